#pragma once

#include "dacsender.h"
#include "etherdreamdiscovery.h"
#include "etherdreamprotocol.h"
#include "pointsource.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <vector>

class QTimer;

namespace etherdream {

// Where the stream goes, as the operator writes it: nothing (the first DAC
// heard), a DAC's id ("3344AA", found wherever it moves), or host[:port].
struct Target
{
    enum class Kind { FirstHeard, Id, Address, Invalid };
    Kind kind = Kind::FirstHeard;
    QString id;   // Kind::Id, upper-case
    QString host; // Kind::Address
    quint16 port = kStreamPort;

    static Target Parse(const QString& text);
};

// How many points the DAC holds now, from the fullness its latest response
// reported, the points sent since that it had not counted yet, and the time
// since at the rate it plays. The time is taken from the response's arrival,
// a little after the DAC measured it, so the estimate errs high: the buffer
// never gets more than it can hold.
class BufferEstimate
{
public:
    // A response arrived at nowNs; points that it already counts leave the
    // in-flight sum. drainRate is 0 unless the DAC is playing.
    void Report(int fullness, std::uint32_t drainRate, qint64 nowNs, int answeredPoints);
    // Points that went out after the latest response.
    void Sent(int points) { inFlight += points; }
    int Estimate(qint64 nowNs) const;
    int InFlight() const { return inFlight; }
    void Reset() { *this = BufferEstimate(); }

private:
    int reported = 0;
    std::uint32_t rate = 0;
    qint64 reportedAtNs = 0;
    int inFlight = 0;
};

// The buffer the sender keeps, in points: it tops up to the ceiling whenever
// the estimate has fallen to the floor, so writes are a few milliseconds of
// points each and the DAC never holds more than 45 ms (the margin below the
// promised 50 ms covers the estimate's rounding).
struct BufferLimits
{
    int floor = 0;
    int ceiling = 0;
    int prefill = 0; // points in before 'b'

    static BufferLimits For(std::uint32_t pointRate, int capacity);
};

} // namespace etherdream

// Streams a PointSource to one Ether Dream over TCP.
//
// Lives in the "Laser out" thread; every call and slot runs there, nothing
// blocks it (connect, reads and writes are asynchronous with 1 s limits).
//
// A fault the DAC reports (its emergency stop, over-temperature, a lost
// network link) and a link lost while lit switch output off and keep it off:
// nothing the sender does by itself lights the DAC again, and it never
// clears a DAC's stop unless the operator enables output again.
class EtherDreamSender : public DacSender
{
    Q_OBJECT

public:
    // Monotonic nanoseconds.
    using Clock = std::function<qint64()>;
    // The DACs heard so far; called from the sender's thread, so it must be
    // safe there (EtherDreamDiscovery::Dacs() is).
    using DacList = std::function<QList<EtherDreamDac>()>;

    // target: see etherdream::Target (the "LaserOutputAddress" setting). The
    // source, and the discovery given to the second form, outlive the sender.
    EtherDreamSender(PointSource& source, const QString& target, DacList dacs, QObject* parent = nullptr);
    EtherDreamSender(PointSource& source, const QString& target, const EtherDreamDiscovery* discovery,
                     QObject* parent = nullptr);
    ~EtherDreamSender() override;

    // Tests drive time themselves; set before Open().
    void SetClock(Clock clock);

    void Open() override;
    // On a DAC stopped by a fault, clears its stop once the cause is gone.
    void SetOutputEnabled(bool on) override;
    // Returns at once. The stop goes out on a socket that outlives the
    // sender: it waits up to 500 ms for the DAC's answer, then disconnects
    // gracefully, so no byte of the stop is thrown away.
    void Close() override;

    DacStatus CurrentStatus() const { return status; }
    // DAC stops noticed (underflow, e-stop, anything but our own 's').
    int Restarts() const { return restarts; }
    int Underflows() const { return underflows; }

private:
    enum class Link { Closed, WaitingForDac, Connecting, Greeting, Connected };
    enum class Play { Stopped, Preparing, Starting, Playing };
    struct Pending
    {
        std::uint8_t command = 0;
        int points = 0;
        qint64 sentNs = 0;
    };

    qint64 Now() const;
    void TryConnect();
    void ScheduleReconnect(DacStatus::State state, const QString& why);
    void Drop(DacStatus::State state, const QString& why, bool latchIfLit = true);
    void LocalFailure(const QString& error);
    void Connected();
    void SocketError(QAbstractSocket::SocketError error);
    void ReadResponses();
    void Handle(const etherdream::Response& response, const Pending& answered);
    void Tick();
    void TopUp(qint64 now);
    void SendData(int count);
    bool CheckMoved();
    void StartPlaying();
    void StopPlaying();
    bool HandleFault(const etherdream::Response& response, const Pending& answered);
    void EnableAfterFault();
    void LatchOff(DacStatus::State state, const QString& what);
    void HandOverSocket();
    void Send(std::uint8_t command, int points = 0);
    void Flush();
    void Show(DacStatus::State state, const QString& what, bool latchedText = false);
    void Publish(DacStatus::State state, const QString& text, bool latchedText);
    void ShowStreaming();
    QString Name() const;
    std::uint32_t WantedRate() const;

    PointSource& source;
    etherdream::Target target;
    QString targetText;
    DacList dacs;
    Clock clock;

    QTcpSocket* socket = nullptr;
    QTimer* tick = nullptr;
    QTimer* reconnect = nullptr;
    QTimer* connectLimit = nullptr;

    Link link = Link::Closed;
    Play play = Play::Stopped;
    bool enabled = false;
    QString dacId;    // the DAC streamed to, once known
    QString peerHost; // where it is
    quint16 peerPort = etherdream::kStreamPort;
    int capacity = etherdream::kSmallestCapacity;
    std::uint32_t maxRate = 100000;
    int backoffMs = 100;

    etherdream::Status dacStatus;
    bool statusKnown = false;
    etherdream::BufferEstimate estimate;
    std::deque<Pending> pending;
    QByteArray out;
    QByteArray in;
    std::vector<DacPoint> points;
    qint64 lastSentNs = 0;
    qint64 lastMoveCheckNs = 0;
    // Output switched off by the sender itself; the operator's enable ends it.
    bool latched = false;
    // The reason shown while a link lost while lit has not come back.
    QString lostText;
    // A 'c' the operator's enable sent, not answered yet.
    bool clearing = false;
    qint64 writeStallSinceNs = -1;

    std::uint32_t playingRate = 0; // the rate the DAC plays at
    std::uint32_t queuedRate = 0;  // a rate sent with 'q', taken at the next point marked
    bool markNextPoint = false;

    DacStatus status;
    int restarts = 0;
    int underflows = 0;
};
