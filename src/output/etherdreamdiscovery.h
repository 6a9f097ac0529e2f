#pragma once

#include "etherdreamprotocol.h"

#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>

#include <functional>
#include <mutex>
#include <optional>

class QNetworkDatagram;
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
// Anyone on the network can broadcast: at most kMaxDacs are kept (others
// are dropped and counted in the log once a minute), no more than a batch of
// datagrams is read in one go, and dacsChanged comes at most every
// kPublishEveryMs.
//
// Threads: lives in the thread that created it; Dacs(), Find() and Failure()
// may be called from any thread.
class EtherDreamDiscovery : public QObject
{
    Q_OBJECT

public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    static constexpr int kMaxDacs = 32;
    static constexpr int kPublishEveryMs = 250;
    // Datagrams read in one go; more are dropped unread.
    static constexpr int kReadBatch = 256;

    explicit EtherDreamDiscovery(QObject* parent = nullptr, quint16 port = etherdream::kBroadcastPort,
                                 Clock clock = {});
    ~EtherDreamDiscovery() override;

    // Starts listening; false when the port cannot be had: Failure() then
    // says why, and the log and failureChanged too.
    bool Start();
    void Stop();
    // The port listened on (the one bound when constructed with port 0).
    quint16 Port() const;

    QList<EtherDreamDac> Dacs() const;
    std::optional<EtherDreamDac> Find(const QString& id) const;
    // Why this computer cannot listen ("Cannot open UDP port 7654 for Ether
    // Dream discovery: address in use"); empty while it listens or has not tried.
    QString Failure() const;

    void SetForgetAfter(int milliseconds);
    int ForgetAfter() const { return forgetAfterMs; }

public slots:
    // Drops the DACs not heard for ForgetAfter(); a timer calls it twice a second.
    void ForgetSilent();

signals:
    // A DAC was found, moved, changed what it announces or was forgotten.
    void dacsChanged(const QList<EtherDreamDac>& dacs);
    // Failure() became something else.
    void failureChanged(const QString& failure);

private:
    struct Heard
    {
        EtherDreamDac dac;
        qint64 lastHeardMs = 0;
    };

    void Receive();
    void Take(const QNetworkDatagram& datagram, bool& changed);
    void SetFailure(const QString& text);
    // Publishes now, or when kPublishEveryMs have passed since the last.
    void Changed();
    void Publish();
    void ReportDropped(qint64 now);
    qint64 Now() const;

    quint16 port;
    Clock clock;
    int forgetAfterMs = 5000;
    QUdpSocket* socket = nullptr;
    QTimer* forgetTimer = nullptr;
    QTimer* publishTimer = nullptr;
    qint64 lastPublishMs = 0;
    bool published = false;
    QList<EtherDreamDac> lastPublished;
    int dropped = 0; // broadcasts of DACs beyond kMaxDacs or a read batch, since the last report
    qint64 droppedSinceMs = 0;
    mutable std::mutex mutex; // guards heard and failure against readers in other threads
    QList<Heard> heard;
    QString failure;
};
