#pragma once

// Streams a PointSource to one IDN laser-projector service over UDP.
//
// Continuous mode sends wave samples in chunks of a few milliseconds, each
// chunk's timestamp where the one before ended, and only as far ahead of
// real time as the lead: a receiver plays what it holds and then goes dark,
// and samples once sent cannot be called back, so the lead is both how long
// a stalled sender stays lit and how long lit samples play after output goes
// off. The lead is chosen from how punctually this thread wakes: what
// priority it runs at, and how late its timer has fired over the last
// seconds; never above kMaxLitLeadUs, so that output off is dark within 20 ms.
//
// Discrete mode sends each picture as frames, each scanned once, each when
// the one before has had its time, none longer than kMaxFrameUs: a longer
// picture goes as several frames, the next beginning where the last ended.
// So at any point rate nothing lit is queued for longer than one short frame,
// and when output goes off a dark frame follows at once.
//
// The sender switches the light off by itself, until the operator enables
// output again, when the receiver refuses the session (occupied, excluded,
// in error) or stops answering while output is on, and when this computer
// cannot send to it; the status then says so (outputLatchedOff). A receiver
// that could not take one message keeps the session: the stream goes on.
//
// One socket carries the whole session (a receiver knows its client by
// source address and port). The configuration with routing goes with the
// first message and every 100 ms after, an acknowledge is asked for every
// second, and a void message keeps the session alive whenever nothing else
// has gone out for 500 ms.
//
// Threads: lives in the thread that drives it (the "Laser out" thread); every
// call but SetOutputEnabled comes from there.

#include "dacsender.h"
#include "idnpackets.h"
#include "pointsource.h"
#include "threadpriority.h"

#include <QHostAddress>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class QUdpSocket;

struct IdnSenderOptions
{
    enum class Mode {
        Continuous, // wave samples: for every receiver that takes them
        Discrete,   // frames: for receivers that take only frames
    };
    Mode mode = Mode::Continuous;
    // The service to stream to, from the unit's service map; 0 is the unit's
    // default service for the mode.
    uint8_t serviceId = 0;
    uint8_t clientGroup = 0;
    // Continuous: the least lead, however punctual the thread (the lead
    // chosen is never below it, nor above kMaxLitLeadUs), and how much time
    // one datagram carries (the timer fires once a chunk).
    int leadUs = 8'000;
    int chunkUs = 4'000;
    // What the thread runs at; empty: asked of the system when the session
    // opens, in the sender's own thread.
    std::optional<ThreadPriority> priority;
    // Stand-ins for tests: the monotonic clock in µs, and where a datagram
    // goes. Empty means the steady clock and the session's own socket.
    std::function<int64_t()> clockUs;
    std::function<void(std::span<const uint8_t>)> write;
};

class IdnSender : public DacSender
{
    Q_OBJECT

public:
    using Options = IdnSenderOptions;

    // Nothing is ever queued further ahead of real time than this: a stalled
    // program goes dark within it.
    static constexpr int64_t kMaxLeadUs = 50'000;
    // Output off is dark within 20 ms: lit samples already sent play out,
    // and reach the projector a little after their time.
    static constexpr int64_t kMaxLitLeadUs = 18'000;
    // Discrete: the longest frame, so that the lit frame in play when output
    // goes off ends within 20 ms on a receiver that finishes each frame.
    static constexpr int64_t kMaxFrameUs = 15'000;
    // How late the timer fires: the worst of the last kLatenessWindows seconds.
    static constexpr int kLatenessWindows = 10;
    static constexpr int64_t kLatenessWindowUs = 1'000'000;
    // The lead is logged at most this often.
    static constexpr int64_t kLeadLogEveryUs = 1'000'000;
    static constexpr int64_t kConfigEveryUs = 100'000;
    static constexpr int64_t kKeepAliveUs = 500'000;
    static constexpr int64_t kAckEveryUs = 1'000'000;
    // No acknowledge for this long: the receiver is not answering.
    static constexpr int64_t kSilenceUs = 2'000'000;
    // Discrete mode: how often the timer looks whether the next frame is due.
    static constexpr int kFrameTickMs = 2;

    // `name` is what the status line calls the receiver; empty: its address.
    IdnSender(PointSource& source, const QHostAddress& address, quint16 port, const QString& name,
              Options options = {}, QObject* parent = nullptr);
    ~IdnSender() override;

    // Starts the session: opens the socket and streams, dark until enabled.
    void Open() override;
    // Any thread. While off every sample goes out dark, whatever the source says.
    void SetOutputEnabled(bool on) override;
    // A dark chunk, the channel's close and the session's close, at once.
    void Close() override;

    // Sends what the clock says is due; the session's timer calls it once a
    // chunk (continuous) or every kFrameTickMs (discrete). A repeating timer:
    // starting one anew each time would allocate in the event dispatcher.
    void Service();
    // One datagram that arrived on the session's socket; only acknowledges
    // from the receiver, to the last request, count.
    void TakeDatagram(std::span<const uint8_t> datagram, const QHostAddress& from, quint16 fromPort);

    const DacStatus& Status() const { return status; }
    bool IsOpen() const { return open; }
    // Continuous: how far ahead of real time the stream runs now, and the
    // latest wake-up of the last seconds that it allows for.
    int64_t LeadUs() const { return leadUs; }
    int64_t LatenessUs() const;

private:
    enum class Extras { ConfigAndAck, AckOnly, None };

    int64_t Now() const;
    idn::MessageHead NextHead(int64_t now, uint32_t timestamp, Extras extras);
    void Emit(std::size_t size, int64_t now);
    void RestartTimeline(int64_t now);
    int64_t Cursor() const;
    void StreamWave(int64_t now);
    void SendWaveChunk(int64_t now, std::size_t samples, bool dark);
    void StreamFrames(int64_t now);
    void SendFrame(int64_t now, std::span<const DacPoint> picture, bool dark);
    void ReadSocket();
    void SetState(DacStatus::State state);
    void Report(DacStatus::State state, const QString& text, bool latchedOff);
    // Output off by the sender's own decision, reported with `text`.
    void LatchOff(DacStatus::State state, const QString& text);
    void LocalFailure(const QString& text);
    void MeasureWakeUp(int64_t now);
    void ChooseLead(int64_t now);
    void CutLitFrame(int64_t now);
    QString Label() const;
    QString AddressText() const;

    PointSource& source;
    const QHostAddress address;
    const quint16 port;
    const QString name;
    const Options options;
    const idn::ChannelSetup setup;
    const int64_t leastLeadUs;
    const int64_t chunkUs;
    int64_t leadUs;

    QUdpSocket* socket = nullptr;
    QTimer timer;
    bool open = false;
    std::atomic<bool> enabled{false};
    DacStatus status;
    // The receiver's last answer refused the session: nothing but keep-alives.
    bool refused = false;
    bool heardOnce = false;
    bool socketBound = false;
    int64_t lastBindTryUs = 0;

    ThreadPriority priority = ThreadPriority::Normal;
    int64_t intervalUs = 0;
    int64_t lastServiceUs = -1;
    // The latest wake-up in each of the last seconds, and which second each holds.
    std::array<int64_t, kLatenessWindows> lateness{};
    std::array<int64_t, kLatenessWindows> latenessSecond{};
    int64_t loggedLeadUs = -1;
    int64_t lastLeadLogUs = 0;
    // Wake-ups that came after the stream had run out, since the last line
    // that said so, and the longest wait among them.
    int dryRuns = 0;
    int64_t dryWorstUs = 0;
    int64_t lastDryLogUs = 0;

    // Discrete: the picture being sent as frames, the first sample of the
    // next frame in it, and whether the last frame out was lit.
    std::span<const DacPoint> picture;
    std::size_t pictureAt = 0;
    bool lastFrameLit = false;

    uint16_t sequence = 0;
    // Where the stream stands: the start of the current timeline on the clock,
    // and the samples (continuous) or sample steps (discrete) sent on it.
    bool timelineStarted = false;
    int rate = 0;
    int64_t timelineStartUs = 0;
    int64_t timelineSamples = 0;
    std::size_t chunkSamples = 1;

    int64_t lastSendUs = 0;
    int64_t lastConfigUs = 0;
    bool configDue = true;
    int64_t lastAckRequestUs = 0;
    bool ackOutstanding = false;
    uint16_t ackSequence = 0;
    int64_t lastHeardUs = 0;
    bool writeFailed = false;
    DacPoint lastPoint;

    std::array<uint8_t, idn::kMaxDatagram> packet{};
    std::array<DacPoint, idn::kMaxSamplesWithoutConfig> points{};
    std::array<uint8_t, 2048> incoming{};
};
