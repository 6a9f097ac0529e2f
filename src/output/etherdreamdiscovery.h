#pragma once

#include "etherdreamprotocol.h"

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>

#include <functional>
#include <mutex>
#include <optional>

class QTimer;
class QUdpSocket;

// One Ether Dream DAC as its latest broadcast describes it.
struct EtherDreamDac
{
    QString id; // "3344AA": the last three bytes of its MAC
    QHostAddress address;
    quint16 streamPort = etherdream::kStreamPort; // where it takes a stream
    int bufferCapacity = 0;                       // points
    quint32 maxPointRate = 0;
    quint16 hardwareRevision = 0;
    quint16 softwareRevision = 0;
    etherdream::Status status;

    // The same DAC where it was: what a listing shows is unchanged.
    bool SameListing(const EtherDreamDac& other) const
    {
        return id == other.id && address == other.address && bufferCapacity == other.bufferCapacity &&
               maxPointRate == other.maxPointRate;
    }
};
Q_DECLARE_METATYPE(EtherDreamDac)

// Listens for the broadcasts every Ether Dream sends once a second and keeps
// the DACs heard, in the order they were first heard; a DAC silent for
// ForgetAfter() is dropped. The port is shared, so other programs on the
// machine hear the same broadcasts.
//
// Threads: lives in the thread that created it; Dacs() and Find() may be
// called from any thread.
class EtherDreamDiscovery : public QObject
{
    Q_OBJECT

public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    explicit EtherDreamDiscovery(QObject* parent = nullptr, quint16 port = etherdream::kBroadcastPort,
                                 Clock clock = {});
    ~EtherDreamDiscovery() override;

    // Starts listening; false (and a log line) when the port cannot be had.
    bool Start();
    void Stop();
    // The port listened on (the one bound when constructed with port 0).
    quint16 Port() const;

    QList<EtherDreamDac> Dacs() const;
    std::optional<EtherDreamDac> Find(const QString& id) const;

    void SetForgetAfter(int milliseconds);
    int ForgetAfter() const { return forgetAfterMs; }

public slots:
    // Drops the DACs not heard for ForgetAfter(); a timer calls it twice a second.
    void ForgetSilent();

signals:
    // A DAC was found, moved, changed what it announces or was forgotten.
    void dacsChanged(const QList<EtherDreamDac>& dacs);

private:
    struct Heard
    {
        EtherDreamDac dac;
        qint64 lastHeardMs = 0;
    };

    void Receive();
    void Publish();
    qint64 Now() const;

    quint16 port;
    Clock clock;
    int forgetAfterMs = 5000;
    QUdpSocket* socket = nullptr;
    QTimer* forgetTimer = nullptr;
    mutable std::mutex mutex; // guards heard against readers in other threads
    QList<Heard> heard;
};
