#pragma once

// Streams a PointSource to one IDN laser-projector service over UDP.
//
// Continuous mode sends wave samples in chunks of a few milliseconds, each
// chunk's timestamp where the one before ended, and never more than
// `leadUs` (at most 50 ms) of samples ahead of real time: a receiver plays
// what it holds and then goes dark, so a stalled sender leaves the projector
// dark that soon. Discrete mode sends each picture as one frame, scanned
// once, when the one before has had its time.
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

#include <QHostAddress>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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
    // Continuous: how far ahead of real time samples are sent (capped at
    // 50 ms), and how much time one datagram carries.
    int leadUs = 25'000;
    int chunkUs = 4'000;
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

    static constexpr int64_t kMaxLeadUs = 50'000;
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
    QString Label() const;
    QString AddressText() const;

    PointSource& source;
    const QHostAddress address;
    const quint16 port;
    const QString name;
    const Options options;
    const idn::ChannelSetup setup;
    const int64_t leadUs;

    QUdpSocket* socket = nullptr;
    QTimer timer;
    bool open = false;
    std::atomic<bool> enabled{false};
    DacStatus status;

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
