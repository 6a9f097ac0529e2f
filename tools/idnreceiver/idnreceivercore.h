#pragma once

// The receiving end of IDN-Stream without any socket: datagrams go in with
// where they came from and when they arrived; decoded samples and counts of
// everything a receiver refuses come out. Built for every platform, so that
// tests anywhere can check a sender against it.

#include <QHostAddress>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace Idn {

// Commands of the packet header.
enum Command : uint8_t {
    CmdPingRequest = 0x08,
    CmdPingResponse = 0x09,
    CmdScanRequest = 0x10,
    CmdScanResponse = 0x11,
    CmdServiceMapRequest = 0x12,
    CmdServiceMapResponse = 0x13,
    CmdRealtime = 0x40,
    CmdRealtimeAck = 0x41,
    CmdClose = 0x44,
    CmdCloseAck = 0x45,
    CmdAbort = 0x46,
    CmdAcknowledge = 0x47,
};

enum ChunkType : uint8_t {
    ChunkVoid = 0x00,
    ChunkWave = 0x01,
    ChunkFrame = 0x02,
    ChunkFirstFragment = 0x03,
    ChunkSequel = 0xC0,
};

enum ServiceMode : uint8_t {
    ModeContinuous = 0x01,
    ModeDiscrete = 0x02,
};

inline constexpr uint16_t kPort = 7255;
// The largest datagram that crosses an Ethernet link without IP fragments.
inline constexpr size_t kMaxDatagram = 1454;

// Everything the core refuses or warns about, each counted on its own.
enum class Error : int {
    TooShort,           // fewer than the 4 bytes of a packet header
    Oversize,           // longer than kMaxDatagram (still decoded)
    UnknownCommand,     // a command a receiver does not take from a sender
    ReservedFlags,      // upper bits of the header's flags set
    TruncatedMessage,   // a channel message shorter than its 8-byte header
    LengthMismatch,     // total size is not the datagram's length - 4
    NotChannelMessage,  // content ID without bit 15
    BadConfiguration,   // configuration header cut short, dictionary past the end, unknown mode
    BadDictionary,      // a dictionary without X or Y, or samples on a channel opened without one
    NotRouted,          // a message on a channel no routing configuration opened (or after its close)
    ModeMismatch,       // wave samples on a discrete channel or frame samples on a continuous one
    UnknownChunkType,   // a chunk type this receiver cannot decode
    MissingChunkHeader, // a sample chunk without its 4-byte header
    ConfigMatch,        // chunk's service configuration match differs from the configuration's
    PartialSample,      // sample bytes not a whole number of samples
    TooFewSamples,      // wave: none; frame: fewer than 2
    TooShortDuration,   // wave: below 200 µs; frame: 0
    TimestampEarly,     // wave chunk starts before the previous one ended: dropped
    TimestampGap,       // wave chunk starts after the previous one ended: a hole in the stream
    Late,               // wave chunk arrived after its start was due: the receiver had gone dark
    SequenceGap,        // packets missing before this one
    SequenceDuplicate,  // the previous packet's sequence number again: dropped
    SequenceReorder,    // an older sequence number: dropped
    ConfigLapse,        // data with no configuration for longer than the configuration interval
    FragmentSequence,   // a sequel whose timestamp is not the previous + 1: frame dropped
    OrphanSequel,       // a sequel with no frame being assembled
    IncompleteFrame,    // a new frame started before the last sequel of the previous one
    FrameTooLarge,      // a reassembled frame beyond any sensible size: dropped
    Count
};
inline constexpr int kErrorCount = int(Error::Count);
// The name of an error kind, as in the preview's statistics ("timestamp gap").
const char* ErrorName(Error error);

enum class SessionState { None, Open, Closed, TimedOut, Aborted };
const char* SessionStateName(Idn::SessionState state);

struct Sample
{
    int64_t timestampUs = 0; // sender's clock, unwrapped
    int16_t x = 0;
    int16_t y = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool Lit() const { return (r | g | b) != 0; }
};

// One decoded chunk: a piece of a continuous stream, or a whole frame.
struct Chunk
{
    QHostAddress address;
    quint16 port = 0;
    int group = 0;
    int channel = 0;
    ServiceMode mode = ModeContinuous;
    bool once = false;       // frames: scan once, do not repeat
    int64_t timestampUs = 0; // sender's clock, unwrapped
    uint32_t durationUs = 0;
    int64_t receivedUs = 0; // receiver's clock
    int64_t playUs = 0;     // when it starts on the receiver's clock
    std::vector<Sample> samples;
};

struct Stats
{
    std::array<uint64_t, kErrorCount> errors{};
    uint64_t datagrams = 0;
    uint64_t realtimePackets = 0;
    uint64_t configurations = 0;
    uint64_t voids = 0;
    uint64_t chunks = 0; // accepted wave chunks and whole frames
    uint64_t frames = 0; // of them frames
    uint64_t samples = 0;
    uint64_t litSamples = 0;
    // Accepted wave samples over their stream time: the sender's point rate.
    uint64_t waveSamples = 0;
    uint64_t waveDurationUs = 0;
    // Accepted frames: their timed samples (all but the first) over their durations.
    uint64_t frameTimedSamples = 0;
    uint64_t frameDurationUs = 0;
    // Samples arrived during the second before the last Feed or Tick.
    double samplesPerSecond = 0.0;

    // How far ahead of the projector the sender streams: the end of the
    // newest chunk on the receiver's clock minus its arrival. Valid once a
    // chunk came in. The sender's timestamps are mapped to the receiver's
    // clock with one offset per session, as a unit plays them: the first
    // chunk plays on arrival (offset = arrival - timestamp); later chunks
    // play at timestamp + offset. A chunk that arrives after that time (by
    // more than lateToleranceUs) found the unit dark: it counts as late and
    // plays on arrival, so the offset grows to its arrival - timestamp. The
    // offset is thus the smallest with which no chunk came after its time,
    // and network jitter within the tolerance leaves it alone. A stream that
    // played out, or that jumps more than a second, starts the mapping anew.
    bool leadKnown = false;
    int64_t leadUs = 0;
    int64_t minLeadUs = 0;
    int64_t maxLeadUs = 0;
    // The longest time between two datagrams that brought samples.
    int64_t largestPauseUs = 0;

    SessionState state = SessionState::None; // of the most recent session
    int activeSessions = 0;
    uint64_t sessionsOpened = 0;
    uint64_t sessionsClosed = 0;
    uint64_t sessionsTimedOut = 0;
    uint64_t sessionsAborted = 0;

    // Receiver's clock of the first and the last lit sample's arrival.
    bool anyLit = false;
    int64_t firstLitUs = 0;
    int64_t lastLitUs = 0;

    uint64_t Errors(Error error) const { return errors[size_t(error)]; }
    uint64_t SequenceErrors() const;
    uint64_t TimestampErrors() const;
    uint64_t TotalErrors() const;
    double StreamRate() const
    {
        return waveDurationUs > 0 ? double(waveSamples) * 1e6 / double(waveDurationUs) : 0.0;
    }
    double FrameRate() const
    {
        return frameDurationUs > 0 ? double(frameTimedSamples) * 1e6 / double(frameDurationUs) : 0.0;
    }
};

// What the processing of one datagram found, for the acknowledge a sender may ask for.
struct FeedResult
{
    bool realtime = false;   // a realtime packet (0x40..0x46)
    bool wantsAck = false;   // 0x41 or 0x45
    bool newSession = false; // this packet opened the session
    bool invalid = false;    // refused in part or whole
    bool sequenceError = false;
    bool closedChannel = false; // data on a channel that is not routed
    bool late = false;
};

} // namespace Idn

class IdnReceiverCore
{
public:
    using Chunk = Idn::Chunk;
    using Stats = Idn::Stats;
    using FeedResult = Idn::FeedResult;

    struct Options
    {
        int64_t sessionTimeoutUs = 1'000'000;
        // The configuration must come again within this time; a little over
        // 200 ms, so that a sender keeping the interval exactly is not
        // punished for the jitter of its timer.
        int64_t configIntervalUs = 220'000;
        // A wave chunk counts as late when its start was due this long before it arrived.
        int64_t lateToleranceUs = 2'000;
        // Samples of one reassembled frame at most.
        size_t maxFrameBytes = 1 << 20;
    };
    using Consumer = std::function<void(const Chunk&)>;

    IdnReceiverCore();
    explicit IdnReceiverCore(const Options& options);
    ~IdnReceiverCore();
    IdnReceiverCore(const IdnReceiverCore&) = delete;
    IdnReceiverCore& operator=(const IdnReceiverCore&) = delete;

    void SetConsumer(Consumer consumer) { consumer_ = std::move(consumer); }

    // One datagram of `size` bytes from `address`:`port`, arrived at `nowUs`
    // (any monotonic microsecond clock, the same for every call).
    FeedResult Feed(const uint8_t* data, size_t size, const QHostAddress& address, quint16 port,
                    int64_t nowUs);
    // Ends the sessions that have been silent too long and refreshes the rates.
    void Tick(int64_t nowUs);

    const Stats& GetStats() const { return stats_; }
    void ResetStats();

private:
    struct Field;
    struct Channel;
    struct Session;
    using Key = std::tuple<QString, quint16, int>;

    Session& OpenSession(const Key& key, const QHostAddress& address, quint16 port, int group, int64_t nowUs,
                         FeedResult& result);
    void EndSession(std::map<Key, std::unique_ptr<Session>>::iterator it, Idn::SessionState state);
    bool CheckSequence(Session& session, uint16_t sequence, FeedResult& result);
    void ChannelMessage(Session& session, const uint8_t* message, size_t size, int64_t nowUs,
                        FeedResult& result);
    bool Configure(Channel& channel, const uint8_t*& at, const uint8_t* end, FeedResult& result);
    void SampleChunk(Session& session, Channel& channel, uint8_t type, int64_t timestampUs, const uint8_t* at,
                     const uint8_t* end, int64_t nowUs, FeedResult& result);
    void Sequel(Session& session, Channel& channel, bool last, int64_t timestampUs, const uint8_t* at,
                const uint8_t* end, int64_t nowUs, FeedResult& result);
    void Decode(Session& session, Channel& channel, uint8_t type, uint32_t chunkFlags, uint32_t durationUs,
                int64_t timestampUs, const uint8_t* samples, size_t size, int64_t nowUs, FeedResult& result);
    void Count(Idn::Error error, FeedResult& result);
    void UpdateRate(int64_t nowUs);

    Options options_;
    Consumer consumer_;
    std::map<Key, std::unique_ptr<Session>> sessions_;
    Stats stats_;
    // Arrival of each datagram with samples over the last second: time and count.
    std::deque<std::pair<int64_t, uint32_t>> recent_;
    uint64_t recentSamples_ = 0;
    int64_t lastDataUs_ = -1;
    Chunk chunk_; // reused for every decoded chunk
};
