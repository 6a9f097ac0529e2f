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
// since at the rate it plays.
//
// Estimate() takes the time from the response's arrival, after the DAC
// measured it, so it errs high: the buffer never gets more than it can hold.
// Likely() takes it from when the answered command left: on a slow link the
// DAC measured later than that by the time the command took to get there,
// and the points sent since take about as long, so the two cancel and
// Likely() is what the DAC holds whichever way the delay lies; what is left
// is the link's jitter.
class BufferEstimate
{
public:
    // A response arrived at nowNs to a command sent at sentNs; points that
    // it already counts leave the in-flight sum. drainRate is 0 unless the
    // DAC is playing.
    void Report(int fullness, std::uint32_t drainRate, qint64 nowNs, int answeredPoints, qint64 sentNs = -1);
    // Points that went out after the latest response.
    void Sent(int points) { inFlight += points; }
    // 'b' left at sentNs: Likely() drains at rate from then on, before the
    // answer says the DAC plays (Estimate() waits for it).
    void Begin(qint64 sentNs, std::uint32_t rate);
    int Estimate(qint64 nowNs) const;
    int Likely(qint64 nowNs) const;
    int InFlight() const { return inFlight; }
    void Reset() { *this = BufferEstimate(); }

private:
    int reported = 0;
    std::uint32_t rate = 0;
    qint64 reportedAtNs = 0;
    qint64 measuredFromNs = 0;
    int inFlight = 0;
    std::uint32_t beginRate = 0; // 'b' sent, no playing answer yet
    qint64 beginSentNs = 0;
};

// The link's round trip, from each command's send to its answer, smoothed as
// TCP smooths it for its retransmission timer: a sample moves the mean an
// eighth of the way and the variation (the mean deviation) a quarter, so one
// late answer does not move the buffer much, and a jittery link keeps a
// large variation.
class RoundTrip
{
public:
    void Sample(qint64 ns);
    bool Known() const { return known; }
    qint64 SmoothedNs() const { return smoothedNs; }
    qint64 VariationNs() const { return variationNs; }

private:
    bool known = false;
    qint64 smoothedNs = 0;
    qint64 variationNs = 0;
};

// How late the sender's own wake-ups come: the longest gap between two
// top-ups, remembered for a while (it halves in about 3 minutes), since a machine
// that stalled this thread once, a busy host or a virtual machine whose
// processor is taken away, does it again; the DAC plays on meanwhile.
class WakeGaps
{
public:
    void Note(qint64 nowNs);
    qint64 WorstNs() const { return worstNs; }
    void Restart() { lastNs = -1; }

private:
    qint64 lastNs = -1;
    qint64 worstNs = 0;
    qint64 decayedAtNs = 0;
};

// The buffer the sender keeps, in points: it tops up to the ceiling whenever
// the likely fullness has fallen to the floor, so writes are a few
// milliseconds of points each. The floor covers the sender's wake-ups (12 ms,
// about 14 ms held on a LAN, more where they have come later) and four times
// the round trip's variation, which is how much later than the answers' the
// points sent now may arrive; the DAC never holds more than 60 ms nor its
// capacity.
struct BufferLimits
{
    int floor = 0;
    int ceiling = 0;
    int prefill = 0; // points in before 'b'
    // The most the estimate that errs high may reach: the capacity, 60 ms.
    int most = 0;

    static BufferLimits For(std::uint32_t pointRate, int capacity, qint64 roundTripVariationNs = 0,
                            qint64 worstWakeGapNs = 0);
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
    etherdream::RoundTrip LinkRoundTrip() const { return roundTrip; }
    // The longest its own thread was kept from topping up, as remembered.
    qint64 WorstWakeGapNs() const { return wakeGaps.WorstNs(); }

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
    void NoteAnswer(const Pending& answered, qint64 now);
    etherdream::BufferLimits Limits(std::uint32_t rate) const;
    std::size_t MaxPending() const;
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
    etherdream::RoundTrip roundTrip;
    etherdream::WakeGaps wakeGaps;
    qint64 loggedLinkNs = -1; // when the round trip and buffer were logged
    int loggedTargetUs = -1'000'000;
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
