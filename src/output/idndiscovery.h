#pragma once

// Finds IDN laser projectors on the network: a scan by broadcast on every
// IPv4 interface, then the service map of each unit that answered. Also asks
// one typed address whether an IDN unit answers there.
//
// Units are told apart by unit ID, not host name (factory names collide);
// each laser-projector service of a unit is one entry.
//
// Anyone on the network can answer a scan, as often and as much as they
// like: a scan keeps at most kMaxUnits units, kMaxServicesPerUnit services of
// each and kMaxServices in all, drops the rest (counted once in the log) and
// reads no more than a batch of datagrams in one go, so that a flood costs
// bounded memory and never holds the thread for long.
//
// Threads: lives in the thread that made it (the GUI thread); nothing blocks,
// host names are looked up in the background.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

struct IdnService
{
    QByteArray unitId; // the unit ID after its length byte: category, then the ID (often a MAC)
    quint8 serviceId = 0;
    quint8 unitStatus = 0; // the scan's status bits (occupied, offline...)
    bool defaultService = false;
    QString unitName; // the unit's host name
    QString serviceName;
    QHostAddress address;
    quint16 port = 7255;

    // The unit ID in hex, e.g. "01001122334455".
    QString UnitIdText() const { return QString::fromLatin1(unitId.toHex()); }
    // Stable across restarts, address changes and colliding host names.
    QString Key() const { return UnitIdText() + QLatin1Char('/') + QString::number(serviceId); }
    friend bool operator==(const IdnService&, const IdnService&) = default;
};
Q_DECLARE_METATYPE(IdnService)

struct IdnProbeResult
{
    QString typed; // what Probe was given
    bool answers = false;
    // Why not, when it does not: "not an address", "no such host", "not an
    // IPv4 address", "no answer".
    QString error;
    QString unitName;
    QHostAddress address;
    quint16 port = 7255;
    // Its laser-projector services, when its service map came.
    QList<IdnService> services;
};
Q_DECLARE_METATYPE(IdnProbeResult)

class IdnDiscovery : public QObject
{
    Q_OBJECT

public:
    struct Target
    {
        QHostAddress address;
        quint16 port = 7255;
    };
    struct Options
    {
        quint16 port = 7255; // where units listen: the broadcasts' port, and a typed address's default
        // Where scans go; empty: every IPv4 interface's directed broadcast
        // address and 255.255.255.255, at `port`. A reply to a scan must come
        // from one of these ports.
        QList<Target> targets;
        int scanMs = 500;       // replies to a scan are collected this long
        int serviceMapMs = 500; // then service maps, asked again now and then
        int probeMs = 1000;     // a typed address has this long to answer
    };

    static constexpr int kMaxUnits = 32;
    static constexpr int kMaxServicesPerUnit = 16;
    static constexpr int kMaxServices = 64;
    // Datagrams read in one go; more are dropped unread.
    static constexpr int kReadBatch = 256;

    explicit IdnDiscovery(QObject* parent = nullptr);
    explicit IdnDiscovery(Options options, QObject* parent = nullptr);
    ~IdnDiscovery() override;

    // Starts a scan, over in about a second; scanFinished follows when what
    // it found differs from the last scan's. False when one is under way
    // already (its result is coming), or when no socket can be had
    // (Failure() says why).
    bool Scan();
    bool Scanning() const { return scan.phase != Phase::Idle; }
    // The result of the last scan.
    const QList<IdnService>& Services() const { return services; }
    // Why this computer cannot scan ("Cannot open a UDP socket for IDN
    // discovery: <reason>"); empty while it can.
    QString Failure() const { return failure; }

    // Asks `hostAndPort` ("10.0.0.7", "projector.local:7255", "[fe80::1]:7255")
    // whether an IDN unit answers there; probeFinished follows.
    void Probe(const QString& hostAndPort);

    // The scan's own targets on this machine now.
    static QList<QHostAddress> BroadcastTargets();
    // Host and port of a typed address; nothing when it is no address.
    static std::optional<std::pair<QString, quint16>> ParseHostPort(const QString& text,
                                                                    quint16 defaultPort = 7255);

signals:
    void scanFinished(const QList<IdnService>& services);
    void probeFinished(const IdnProbeResult& result);
    // Failure() became something else.
    void failureChanged(const QString& failure);

private:
    enum class Phase { Idle, Resolving, Scanning, Mapping };
    struct Unit
    {
        QByteArray unitId;
        QString name;
        quint8 status = 0;
        QHostAddress address;
        quint16 port = 0;
        uint16_t mapSequence = 0;
        bool mapped = false;
        QList<IdnService> services;
        int droppedServices = 0; // beyond kMaxServicesPerUnit
    };
    struct ScanState
    {
        Phase phase = Phase::Idle;
        uint16_t sequence = 0;
        qint64 phaseStartMs = 0;
        qint64 lastAskMs = 0;
        QList<quint16> ports; // those the scan went to
        std::vector<Unit> units;
        int droppedAnswers = 0; // of units beyond kMaxUnits, or beyond a read batch
        int droppedServices = 0;
    };
    struct ProbeState
    {
        IdnProbeResult result;
        Phase phase = Phase::Resolving;
        uint16_t sequence = 0;
        qint64 phaseStartMs = 0;
        qint64 lastAskMs = 0;
        Unit unit;
    };

    bool EnsureSocket();
    void SetFailure(const QString& text);
    void Send(uint16_t sequence, bool serviceMap, const QHostAddress& to, quint16 port);
    void Read();
    void Take(const QByteArray& datagram, const QHostAddress& from, quint16 fromPort);
    void Tick();
    void AskMaps(qint64 now);
    void FinishScan();
    void StartProbe(const std::shared_ptr<ProbeState>& probe, const QHostAddress& address);
    // By value: the list it is taken from may hold the only other reference.
    void FinishProbe(std::shared_ptr<ProbeState> probe, const QString& error);
    static bool TakeMap(Unit& unit, const QByteArray& datagram);
    qint64 Now() const { return clock.elapsed(); }
    uint16_t NextSequence() { return ++sequence; }

    Options options;
    QUdpSocket* socket = nullptr;
    QTimer ticker;
    QElapsedTimer clock;
    uint16_t sequence;
    ScanState scan;
    std::vector<std::shared_ptr<ProbeState>> probes;
    QList<IdnService> services;
    QString failure;
};
