/*
 * Decodes IDN realtime packets into timed laser samples and keeps statistics on how well the
 * sender behaves. Feed lets Tick end silent sessions, finds or opens the session for the packet's
 * address, port and client group, checks its sequence number and passes the message on.
 * ChannelMessage applies a configuration before the chunk behind it. SampleChunk and Sequel gather
 * fragmented frames, and complete chunks end in Decode, which places them on the receiver's clock
 * and calls the consumer. The caller supplies the time, which must come from one clock that never
 * runs backwards.
 */
#include "idnreceivercore.h"

#include <algorithm>

namespace Idn {

namespace {

// Applies to waves only; Decode asks no more of a frame than a duration above 0.
constexpr uint32_t kMinWaveDurationUs = 200;
// Matches the six channel bits of a content ID, so the index ChannelMessage takes from them is
// always inside the array.
constexpr int kChannels = 64;
// A timestamp this far from where the stream stood is a sender that started
// its stream anew, not a fault of one chunk.
constexpr int64_t kRestartUs = 1'000'000;

uint16_t Be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// 0x42 and 0x43 lie inside the range but are not accepted; Feed counts them as unknown commands.
bool IsRealtime(uint8_t command)
{
    return command >= CmdRealtime && command <= CmdAbort && command != 0x42 && command != 0x43;
}

} // namespace

// Without a default branch a compiler can warn about an enumerator that has no text. Count is the
// number of kinds, not an error, and shares the "?" with values outside the enumeration.
const char* ErrorName(Error error)
{
    switch (error) {
    case Error::TooShort:
        return "too short";
    case Error::Oversize:
        return "oversize";
    case Error::UnknownCommand:
        return "unknown command";
    case Error::ReservedFlags:
        return "reserved flags";
    case Error::TruncatedMessage:
        return "truncated message";
    case Error::LengthMismatch:
        return "length mismatch";
    case Error::NotChannelMessage:
        return "not a channel message";
    case Error::BadConfiguration:
        return "bad configuration";
    case Error::BadDictionary:
        return "bad dictionary";
    case Error::NotRouted:
        return "not routed";
    case Error::ModeMismatch:
        return "mode mismatch";
    case Error::UnknownChunkType:
        return "unknown chunk type";
    case Error::MissingChunkHeader:
        return "missing chunk header";
    case Error::ConfigMatch:
        return "configuration match";
    case Error::PartialSample:
        return "partial sample";
    case Error::TooFewSamples:
        return "too few samples";
    case Error::TooShortDuration:
        return "too short duration";
    case Error::TimestampEarly:
        return "timestamp early";
    case Error::TimestampGap:
        return "timestamp gap";
    case Error::Late:
        return "late";
    case Error::SequenceGap:
        return "sequence gap";
    case Error::SequenceDuplicate:
        return "sequence duplicate";
    case Error::SequenceReorder:
        return "sequence reorder";
    case Error::ConfigLapse:
        return "configuration lapse";
    case Error::FragmentSequence:
        return "fragment sequence";
    case Error::OrphanSequel:
        return "orphan sequel";
    case Error::IncompleteFrame:
        return "incomplete frame";
    case Error::FrameTooLarge:
        return "frame too large";
    case Error::Count:
        break;
    }
    return "?";
}

const char* SessionStateName(SessionState state)
{
    switch (state) {
    case SessionState::None:
        return "none";
    case SessionState::Open:
        return "open";
    case SessionState::Closed:
        return "closed";
    case SessionState::TimedOut:
        return "timed out";
    case SessionState::Aborted:
        return "aborted";
    }
    return "?";
}

uint64_t Stats::SequenceErrors() const
{
    return Errors(Error::SequenceGap) + Errors(Error::SequenceDuplicate) + Errors(Error::SequenceReorder);
}

// A fragment out of order is found by its timestamp, so FragmentSequence belongs here and not with
// the sequence errors.
uint64_t Stats::TimestampErrors() const
{
    return Errors(Error::TimestampEarly) + Errors(Error::TimestampGap) + Errors(Error::Late) +
           Errors(Error::FragmentSequence);
}

// Adds up faults, not packets: one packet can raise several, such as reserved flags together with
// a late chunk.
uint64_t Stats::TotalErrors() const
{
    uint64_t total = 0;
    for (const uint64_t count : errors)
        total += count;
    return total;
}

} // namespace Idn

using namespace Idn;

// One entry of a channel's dictionary that carries data.
struct IdnReceiverCore::Field
{
    enum Role : uint8_t { Other, X, Y, Red, Green, Blue, Intensity };
    Role role = Other;
    // Starts at one byte and grows with each precision tag behind the entry, up to 4.
    uint8_t size = 1;
    uint16_t offset = 0;
};

// The state of one channel of a session: its last accepted configuration, the position of its wave
// stream and the frame being gathered. Samples can be read only while routed is set and sampleSize
// is not 0.
struct IdnReceiverCore::Channel
{
    bool routed = false;
    ServiceMode mode = ModeContinuous;
    uint8_t configMatch = 0;
    std::vector<Field> fields;
    size_t sampleSize = 0;
    int64_t lastConfigUs = 0;
    // Set once a missing configuration has been counted, so a long lapse counts as one error and
    // not one per chunk.
    bool lapsed = false;

    // The continuous stream: where the next chunk must start.
    bool streaming = false;
    // On the sender's clock, unwrapped, and valid only while streaming is set.
    int64_t nextTimestampUs = 0;

    // The frame being put together from fragments.
    bool assembling = false;
    // The exact timestamp the next fragment must carry. The frame's own timestamp, flags and
    // duration are stored beside it because only the first fragment has them.
    int64_t nextSequelUs = 0;
    int64_t frameTimestampUs = 0;
    uint32_t frameFlags = 0;
    uint32_t frameDurationUs = 0;
    std::vector<uint8_t> frameBytes;

    // Forgets the stream position and any half-gathered frame, so that a channel opened again does
    // not continue from either.
    void Unroute()
    {
        routed = false;
        streaming = false;
        assembling = false;
        frameBytes.clear();
    }
};

// One sender's connection. Address, port and client group together form its key, so one socket
// using two groups has two sessions. All channels share the timestamps and the clock offset, which
// keeps them in step with each other.
struct IdnReceiverCore::Session
{
    QHostAddress address;
    quint16 port = 0;
    int group = 0;
    int64_t lastInputUs = 0;
    bool haveSequence = false;
    uint16_t lastSequence = 0;
    bool haveTimestamp = false;
    uint32_t lastRawTimestamp = 0;
    int64_t lastTimestampUs = 0;
    // Receiver's clock minus sender's clock at which chunks play; see Map.
    bool clockKnown = false;
    int64_t offsetUs = 0;
    std::array<Channel, kChannels> channels;

    // Extends the 32-bit microsecond timestamp, which wraps after about 71 minutes, to 64 bits.
    // The signed difference handles the wrap and small steps back: from 0xFFFFFF00 to 0x00000100
    // is +512. Steps have to stay below 2^31 microseconds, about 35 minutes, to be read in the
    // right direction.
    int64_t Unwrap(uint32_t raw)
    {
        if (!haveTimestamp) {
            haveTimestamp = true;
            lastTimestampUs = raw;
        } else {
            lastTimestampUs += int32_t(raw - lastRawTimestamp);
        }
        lastRawTimestamp = raw;
        return lastTimestampUs;
    }
};

IdnReceiverCore::IdnReceiverCore() : IdnReceiverCore(Options{}) {}

IdnReceiverCore::IdnReceiverCore(const Options& options) : options_(options) {}

IdnReceiverCore::~IdnReceiverCore() = default;

// Sessions live on through a reset, so their number and state are carried over. The rate window
// and the time of the last data are cleared with the counters, so that no pause or rate reaches
// back across the reset.
void IdnReceiverCore::ResetStats()
{
    const int active = stats_.activeSessions;
    const SessionState state = stats_.state;
    stats_ = Stats{};
    stats_.activeSessions = active;
    stats_.state = state;
    recent_.clear();
    recentSamples_ = 0;
    lastDataUs_ = -1;
}

// The invalid flag marks a fault in the message, not that it was dropped: a late chunk or one with
// a lapsed configuration is counted here and still decoded.
void IdnReceiverCore::Count(Error error, FeedResult& result)
{
    ++stats_.errors[size_t(error)];
    // Sequence errors are events of the link, not faults of the message.
    if (error != Error::SequenceGap && error != Error::SequenceDuplicate && error != Error::SequenceReorder)
        result.invalid = true;
}

// recentSamples_ is always the sum of the counts in recent_. As the window is one second long,
// that sum is already the rate per second.
void IdnReceiverCore::UpdateRate(int64_t nowUs)
{
    while (!recent_.empty() && nowUs - recent_.front().first > 1'000'000) {
        recentSamples_ -= recent_.front().second;
        recent_.pop_front();
    }
    stats_.samplesPerSecond = double(recentSamples_);
}

void IdnReceiverCore::Tick(int64_t nowUs)
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // The successor is taken first because EndSession erases the current entry and with it the
        // iterator.
        auto next = std::next(it);
        if (nowUs - it->second->lastInputUs > options_.sessionTimeoutUs)
            EndSession(it, SessionState::TimedOut);
        it = next;
    }
    // Also run without input, so the rate falls to 0 after a stream stops.
    UpdateRate(nowUs);
}

// Returns the existing session or makes a new one. The reference stays good while other sessions
// come and go, since the map owns each through a pointer, but not after EndSession for this key.
IdnReceiverCore::Session& IdnReceiverCore::OpenSession(const Key& key, const QHostAddress& address,
                                                       quint16 port, int group, int64_t nowUs,
                                                       FeedResult& result)
{
    auto found = sessions_.find(key);
    if (found != sessions_.end())
        return *found->second;
    auto session = std::make_unique<Session>();
    session->address = address;
    session->port = port;
    session->group = group;
    session->lastInputUs = nowUs;
    Session& opened = *session;
    sessions_.emplace(key, std::move(session));
    ++stats_.sessionsOpened;
    stats_.activeSessions = int(sessions_.size());
    stats_.state = SessionState::Open;
    result.newSession = true;
    return opened;
}

// Destroys the session, so no reference to it or to its channels may be used after the call. The
// state records the latest event, while activeSessions tells how many others remain.
void IdnReceiverCore::EndSession(std::map<Key, std::unique_ptr<Session>>::iterator it, SessionState state)
{
    sessions_.erase(it);
    stats_.activeSessions = int(sessions_.size());
    stats_.state = state;
    if (state == SessionState::Closed)
        ++stats_.sessionsClosed;
    else if (state == SessionState::TimedOut)
        ++stats_.sessionsTimedOut;
    else if (state == SessionState::Aborted)
        ++stats_.sessionsAborted;
}

// False means the packet must be ignored. Only a packet that moves forward becomes the new
// reference, so one straggler does not make its successors look wrong.
bool IdnReceiverCore::CheckSequence(Session& session, uint16_t sequence, FeedResult& result)
{
    if (!session.haveSequence) {
        session.haveSequence = true;
        session.lastSequence = sequence;
        return true;
    }
    // Arithmetic in 16 bits makes the wrap an ordinary step: 0xFFFF to 0 is 1. From 10 to 13 is 3,
    // a gap, and is accepted; if 11 then arrives, the step is 0xFFFE, which counts as a reorder
    // and is dropped.
    const uint16_t step = uint16_t(sequence - session.lastSequence);
    if (step == 1) {
        session.lastSequence = sequence;
        return true;
    }
    result.sequenceError = true;
    if (step == 0) {
        Count(Error::SequenceDuplicate, result);
        return false;
    }
    if (step >= 0x8000) {
        Count(Error::SequenceReorder, result);
        return false;
    }
    Count(Error::SequenceGap, result);
    session.lastSequence = sequence;
    return true;
}

FeedResult IdnReceiverCore::Feed(const uint8_t* data, size_t size, const QHostAddress& address, quint16 port,
                                 int64_t nowUs)
{
    FeedResult result;
    ++stats_.datagrams;
    // Comes before the session is looked up: a sender returning after the timeout gets a new
    // session with fresh sequence and clock state instead of reviving the old one.
    Tick(nowUs);
    if (size < 4) {
        Count(Error::TooShort, result);
        return result;
    }
    const uint8_t command = data[0];
    const uint8_t flags = data[1];
    const uint16_t sequence = Be16(data + 2);
    if (command == CmdPingRequest || command == CmdScanRequest || command == CmdServiceMapRequest)
        return result; // requests the socket answers
    if (!IsRealtime(command)) {
        Count(Error::UnknownCommand, result);
        return result;
    }
    result.realtime = true;
    result.wantsAck = command == CmdRealtimeAck || command == CmdCloseAck;
    ++stats_.realtimePackets;
    // Neither an oversized packet nor reserved flags stop the decoding; both only mark the result
    // invalid.
    if (size > kMaxDatagram)
        Count(Error::Oversize, result);
    if ((flags & 0xF0) != 0)
        Count(Error::ReservedFlags, result);

    const int group = flags & 0x0F;
    const Key key{address.toString(), port, group};
    Session& session = OpenSession(key, address, port, group, nowUs, result);
    // Set before the sequence check, so even duplicates keep the session from timing out.
    session.lastInputUs = nowUs;
    // A repeated or overtaken packet ends here, whatever its command, so an old close or abort
    // cannot end a session that has moved on.
    if (!CheckSequence(session, sequence, result))
        return result;

    if (command == CmdAbort) {
        EndSession(sessions_.find(key), SessionState::Aborted);
        return result;
    }
    const bool closing = command == CmdClose || command == CmdCloseAck;
    // A close may be a bare header. Other commands without a message go on and are counted as
    // truncated.
    if (size > 4 || !closing)
        ChannelMessage(session, data + 4, size - 4, nowUs, result);
    // Follows the message, so a last chunk carried by the close is still decoded.
    if (closing)
        EndSession(sessions_.find(key), SessionState::Closed);
    return result;
}

void IdnReceiverCore::ChannelMessage(Session& session, const uint8_t* message, size_t size, int64_t nowUs,
                                     FeedResult& result)
{
    if (size < 8) {
        Count(Error::TruncatedMessage, result);
        return;
    }
    // The length field counts the whole message including its own two bytes, so a message of 8
    // bytes must say 8.
    if (Be16(message) != size) {
        Count(Error::LengthMismatch, result);
        return;
    }
    const uint16_t contentId = Be16(message + 2);
    if ((contentId & 0x8000) == 0) {
        Count(Error::NotChannelMessage, result);
        return;
    }
    // Means two things: on a sequel it marks the last fragment, on the other types that a
    // configuration precedes the chunk.
    const bool bit14 = (contentId & 0x4000) != 0;
    Channel& channel = session.channels[size_t((contentId >> 8) & 0x3F)];
    const uint8_t type = uint8_t(contentId & 0xFF);
    // Reached only by well-formed channel messages, so a damaged one cannot disturb the
    // unwrapping. It does run for messages refused further down, which keeps the reference up to
    // date.
    const int64_t timestampUs = session.Unwrap(Be32(message + 4));
    const uint8_t* at = message + 8;
    const uint8_t* end = message + size;

    if (type == ChunkSequel) {
        Sequel(session, channel, bit14, timestampUs, at, end, nowUs, result);
        return;
    }
    bool closeChannel = false;
    if (bit14) {
        ++stats_.configurations;
        if (end - at < 4) {
            Count(Error::BadConfiguration, result);
            return;
        }
        // Read now because Configure moves at past these bytes; acted upon only after the chunk,
        // so the closing message can still bring samples.
        closeChannel = (at[1] & 0x02) != 0;
        if (!Configure(channel, at, end, result))
            return;
        channel.lastConfigUs = nowUs;
        channel.lapsed = false;
    }
    if (type == ChunkVoid) {
        ++stats_.voids;
        if (!channel.routed) {
            result.closedChannel = true;
            Count(Error::NotRouted, result);
        }
    } else if (type == ChunkWave || type == ChunkFrame || type == ChunkFirstFragment)
        SampleChunk(session, channel, type, timestampUs, at, end, nowUs, result);
    else
        Count(Error::UnknownChunkType, result);
    if (closeChannel)
        channel.Unroute();
}

// Reads a four-byte header and a dictionary of words times four bytes, and leaves at on the chunk
// that follows. On false the channel keeps its earlier configuration, since the new fields are
// built aside and stored only after all checks.
bool IdnReceiverCore::Configure(Channel& channel, const uint8_t*& at, const uint8_t* end, FeedResult& result)
{
    const size_t words = at[0];
    const uint8_t flags = at[1];
    const uint8_t mode = at[3];
    at += 4;
    if (size_t(end - at) < words * 4) {
        Count(Error::BadConfiguration, result);
        return false;
    }
    const uint8_t* dictionary = at;
    at += words * 4;
    // Routing opens a channel; an open one takes configurations without it.
    if (!channel.routed && (flags & 0x01) == 0) {
        result.closedChannel = true;
        Count(Error::NotRouted, result);
        return false;
    }
    if (mode == 0x00) {
        // The void mode configures nothing: a close, or a keep-alive.
        channel.routed = true;
        return true;
    }
    if (mode != ModeContinuous && mode != ModeDiscrete) {
        Count(Error::BadConfiguration, result);
        return false;
    }

    std::vector<Field> fields;
    bool haveX = false;
    bool haveY = false;
    // Tags have two bytes, so there are two per word. As an example, 0x4200, 0x4010, 0x4210,
    // 0x4010, 0x527E, 0x5214, 0x51CC, 0x0000 give X and Y with two bytes each, then red (638),
    // green (532) and blue (460) with one each: offsets 0, 2, 4, 5 and 6 in samples of 7 bytes.
    for (size_t i = 0; i < words * 2; ++i) {
        const uint16_t tag = Be16(dictionary + 2 * i);
        const int category = tag >> 12;
        const int sub = (tag >> 8) & 0x0F;
        const int id = (tag >> 4) & 0x0F;
        const int parameter = tag & 0x0F;
        if (category == 0) {
            // Padding (0x0000), or a tag that says how many tags after it to pass over.
            i += size_t(parameter);
            continue;
        }
        if (category == 4 && sub == 0 && id == 1) {
            // Precision: the field before it is one byte wider.
            if (!fields.empty() && fields.back().size < 4)
                ++fields.back().size;
            continue;
        }
        // The tags with a byte in each sample: a void byte, draw control,
        // positions, colours, and wavelength, intensity and beam brush. The
        // others (breaks, modifiers) shape the dictionary only.
        const bool carriesData = (category == 4 && sub <= 2 && (sub != 0 || id == 0)) ||
                                 (category == 5 && (sub <= 3 || sub == 12));
        if (!carriesData)
            continue;
        Field field;
        if (category == 4 && sub == 2 && parameter == 0 && id == 0) {
            field.role = Field::X;
            haveX = true;
        } else if (category == 4 && sub == 2 && parameter == 0 && id == 1) {
            field.role = Field::Y;
            haveY = true;
        } else if (category == 5 && sub <= 3) {
            // The low ten bits are a wavelength in nanometres, sorted into three bands: from 600
            // red, from 500 green, below that blue.
            const int nm = tag & 0x3FF;
            field.role = nm >= 600 ? Field::Red : nm >= 500 ? Field::Green : Field::Blue;
        } else if (category == 5 && sub == 12 && id == 1) {
            field.role = Field::Intensity;
        }
        fields.push_back(field);
    }
    size_t offset = 0;
    // Offsets are assigned only now, because a precision tag widens a field after it has been
    // added.
    for (Field& field : fields) {
        field.offset = uint16_t(offset);
        offset += field.size;
    }
    if (!haveX || !haveY) {
        Count(Error::BadDictionary, result);
        return false;
    }
    const ServiceMode newMode = ServiceMode(mode);
    // Senders repeat their configuration while streaming, so an equal layout must not reset the
    // stream. After a change of mode or sample size the expected timestamp and the gathered bytes
    // no longer fit and are dropped.
    if (!channel.routed || channel.mode != newMode || channel.sampleSize != offset) {
        channel.streaming = false;
        channel.assembling = false;
        channel.frameBytes.clear();
    }
    channel.routed = true;
    channel.mode = newMode;
    channel.configMatch = uint8_t((flags >> 4) & 0x03);
    channel.fields = std::move(fields);
    channel.sampleSize = offset;
    return true;
}

void IdnReceiverCore::SampleChunk(Session& session, Channel& channel, uint8_t type, int64_t timestampUs,
                                  const uint8_t* at, const uint8_t* end, int64_t nowUs, FeedResult& result)
{
    if (!channel.routed) {
        result.closedChannel = true;
        Count(Error::NotRouted, result);
        return;
    }
    if (channel.sampleSize == 0) {
        // Opened in the void mode: no dictionary to read samples with.
        Count(Error::BadDictionary, result);
        return;
    }
    // Waves need a continuous channel, frames and first fragments a discrete one. Either mix fails
    // this comparison.
    if ((type == ChunkWave) != (channel.mode == ModeContinuous)) {
        Count(Error::ModeMismatch, result);
        return;
    }
    if (end - at < 4) {
        Count(Error::MissingChunkHeader, result);
        return;
    }
    // Counts the lapse but decodes on with the old configuration; the next accepted one clears the
    // flag in ChannelMessage.
    if (!channel.lapsed && nowUs - channel.lastConfigUs > options_.configIntervalUs) {
        channel.lapsed = true;
        Count(Error::ConfigLapse, result);
    }
    // Eight flag bits above a 24-bit duration, so at most about 16.8 seconds. 0x10002710 has flags
    // 0x10, hence configuration match 1, and lasts 10000 microseconds.
    const uint32_t header = Be32(at);
    const uint32_t flags = header >> 24;
    const uint32_t durationUs = header & 0xFFFFFF;
    at += 4;
    // A chunk made for another configuration would be read with the wrong dictionary, so it is
    // refused.
    if (((flags >> 4) & 0x03) != channel.configMatch) {
        Count(Error::ConfigMatch, result);
        return;
    }
    if (type != ChunkFirstFragment) {
        // A complete chunk in the midst of fragments means the rest of that frame is not coming,
        // so what was gathered is given up.
        if (channel.assembling) {
            Count(Error::IncompleteFrame, result);
            channel.assembling = false;
            channel.frameBytes.clear();
        }
        Decode(session, channel, type, flags, durationUs, timestampUs, at, size_t(end - at), nowUs, result);
        return;
    }
    // A new first fragment replaces the unfinished frame; assign below overwrites its bytes.
    if (channel.assembling)
        Count(Error::IncompleteFrame, result);
    channel.assembling = true;
    channel.nextSequelUs = timestampUs + 1;
    channel.frameTimestampUs = timestampUs;
    channel.frameFlags = flags;
    channel.frameDurationUs = durationUs;
    channel.frameBytes.assign(at, end);
}

void IdnReceiverCore::Sequel(Session& session, Channel& channel, bool last, int64_t timestampUs,
                             const uint8_t* at, const uint8_t* end, int64_t nowUs, FeedResult& result)
{
    if (!channel.routed) {
        result.closedChannel = true;
        Count(Error::NotRouted, result);
        return;
    }
    if (!channel.assembling) {
        Count(Error::OrphanSequel, result);
        return;
    }
    // Each fragment is stamped one microsecond after the one before: a frame at 5000 continues
    // with 5001 and 5002. If one is missing the bytes would not line up, so the whole frame goes,
    // and its later fragments count as orphans.
    if (timestampUs != channel.nextSequelUs) {
        Count(Error::FragmentSequence, result);
        channel.assembling = false;
        channel.frameBytes.clear();
        return;
    }
    // Tested before the insert, so a sender that never marks a last fragment cannot make the
    // buffer grow without end.
    if (channel.frameBytes.size() + size_t(end - at) > options_.maxFrameBytes) {
        Count(Error::FrameTooLarge, result);
        channel.assembling = false;
        channel.frameBytes.clear();
        return;
    }
    channel.frameBytes.insert(channel.frameBytes.end(), at, end);
    channel.nextSequelUs = timestampUs + 1;
    if (!last)
        return;
    channel.assembling = false;
    // Decode reads from the channel's own buffer, which nothing touches until it returns.
    std::vector<uint8_t> bytes;
    bytes.swap(channel.frameBytes);
    // The frame is decoded as if it had come in one piece, with the flags, duration and timestamp
    // of its first fragment.
    Decode(session, channel, ChunkFrame, channel.frameFlags, channel.frameDurationUs,
           channel.frameTimestampUs, bytes.data(), bytes.size(), nowUs, result);
    bytes.clear();
    channel.frameBytes.swap(bytes); // keeps the buffer for the next frame
}

void IdnReceiverCore::Decode(Session& session, Channel& channel, uint8_t type, uint32_t chunkFlags,
                             uint32_t durationUs, int64_t timestampUs, const uint8_t* samples, size_t size,
                             int64_t nowUs, FeedResult& result)
{
    // sampleSize cannot be 0 here: SampleChunk turns such channels away, and a frame being
    // gathered is dropped when Configure changes the size.
    if (size % channel.sampleSize != 0) {
        Count(Error::PartialSample, result);
        return;
    }
    const size_t count = size / channel.sampleSize;
    const bool wave = type == ChunkWave;
    // A frame needs two samples, since its duration is spread over count - 1 steps and one sample
    // would mean dividing by 0. An empty chunk fails for either type.
    if (count < (wave ? 1u : 2u)) {
        Count(Error::TooFewSamples, result);
        return;
    }
    if (wave ? durationUs < kMinWaveDurationUs : durationUs == 0) {
        Count(Error::TooShortDuration, result);
        return;
    }

    // The playing clock: a chunk plays at its timestamp + offsetUs on the
    // receiver's clock. The first chunk plays on arrival, which sets the
    // offset. A later chunk that arrives after it was due (by more than the
    // tolerance a receiver's buffer absorbs) found the receiver dark: it is
    // late, and plays on arrival, which moves the offset on. The offset is so
    // the smallest that no chunk ever arrived after its playing time; network
    // jitter within the tolerance does not move it.
    bool restart = !session.clockKnown;
    // With 50000 expected, a 10000 microsecond chunk at 49000 is early and dropped, but moves the
    // expectation to 59000, where the sender's next chunk fits again.
    if (wave && channel.streaming) {
        const int64_t expected = channel.nextTimestampUs;
        // The next chunk is checked against this one whether it is taken or
        // not, as a unit does: a sender that stepped back once loses a chunk,
        // not its stream.
        channel.nextTimestampUs = timestampUs + durationUs;
        if (timestampUs < expected) {
            Count(Error::TimestampEarly, result);
            return;
        }
        // With 100000 expected and an offset of 500000, the stream ran dry at 600000 on the
        // receiver's clock. A chunk arriving later than that plus the tolerance restarts the clock
        // and is counted as a gap but not as late.
        if (timestampUs > expected) {
            Count(Error::TimestampGap, result);
            // A stream that had played out, or one that jumped far ahead,
            // starts again on arrival rather than after a long dark wait.
            restart = restart || expected + session.offsetUs + options_.lateToleranceUs < nowUs ||
                      timestampUs > expected + kRestartUs;
        }
    } else if (wave && session.clockKnown) {
        // A channel's first stream after others: it starts on arrival if it would otherwise be late.
        restart = timestampUs + session.offsetUs + options_.lateToleranceUs < nowUs;
    }
    if (restart) {
        session.clockKnown = true;
        // Makes this chunk play right now: timestamp 1000 arriving at 501000 gives 500000, so a
        // chunk stamped 11000 is due at 511000.
        session.offsetUs = nowUs - timestampUs;
    } else if (timestampUs + session.offsetUs + options_.lateToleranceUs < nowUs) {
        // A late frame moves the offset without an error: only waves promise an unbroken stream.
        if (wave) {
            result.late = true;
            Count(Error::Late, result);
        }
        session.offsetUs = nowUs - timestampUs;
    }
    if (wave) {
        channel.streaming = true;
        channel.nextTimestampUs = timestampUs + durationUs;
    }

    // One member is reused for every chunk to save allocations, so a consumer that needs the data
    // after it returns has to copy it.
    Chunk& chunk = chunk_;
    chunk.address = session.address;
    chunk.port = session.port;
    chunk.group = session.group;
    // The distance from the start of the array is the channel number, which is why channel must be
    // an element of this session's array.
    chunk.channel = int(&channel - session.channels.data());
    chunk.mode = wave ? ModeContinuous : ModeDiscrete;
    chunk.once = !wave && (chunkFlags & 0x01) != 0;
    chunk.timestampUs = timestampUs;
    chunk.durationUs = durationUs;
    chunk.receivedUs = nowUs;
    chunk.playUs = timestampUs + session.offsetUs;
    chunk.samples.resize(count);

    uint64_t lit = 0;
    // resize keeps values of the previous chunk, so each sample has to be written in full. X and Y
    // always are, because Configure accepts no dictionary without both.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = samples + i * channel.sampleSize;
        Sample& out = chunk.samples[i];
        // -1 stands for a dictionary without intensity, as 0 is a real value that blanks the
        // sample.
        int intensity = -1;
        uint8_t r = 0, g = 0, b = 0;
        for (const Field& field : channel.fields) {
            const uint8_t* v = s + field.offset;
            switch (field.role) {
            case Field::X:
            case Field::Y: {
                // Positions are signed with the high byte first. A single byte becomes the high
                // one, so 0x80 gives -32768 and 0x7F gives 32512; bytes after the second are
                // ignored.
                const int16_t value = field.size == 1 ? int16_t(uint16_t(v[0]) << 8) : int16_t(Be16(v));
                (field.role == Field::X ? out.x : out.y) = value;
                break;
            }
            case Field::Red:
                // A dictionary can hold several wavelengths of one band; the strongest wins. Wider
                // colour fields are cut to their high byte.
                r = std::max(r, v[0]);
                break;
            case Field::Green:
                g = std::max(g, v[0]);
                break;
            case Field::Blue:
                b = std::max(b, v[0]);
                break;
            case Field::Intensity:
                intensity = v[0];
                break;
            case Field::Other:
                break;
            }
        }
        if (intensity >= 0) {
            // Scales with rounding: 200 at intensity 128 gives 100, and at 255 it stays 200.
            r = uint8_t((r * intensity + 127) / 255);
            g = uint8_t((g * intensity + 127) / 255);
            b = uint8_t((b * intensity + 127) / 255);
        }
        out.r = r;
        out.g = g;
        out.b = b;
        // A wave's samples share its duration evenly: four in 1000 microseconds start at 0, 250,
        // 500 and 750. A frame's first sample is only the starting position and takes no time:
        // five in 4000 microseconds stand at 0, 0, 1000, 2000 and 3000.
        if (wave)
            out.timestampUs = timestampUs + int64_t(i) * durationUs / int64_t(count);
        else
            out.timestampUs =
                i == 0 ? timestampUs : timestampUs + int64_t(i - 1) * durationUs / int64_t(count - 1);
        if (out.Lit())
            ++lit;
    }

    ++stats_.chunks;
    if (wave) {
        stats_.waveSamples += count;
        stats_.waveDurationUs += durationUs;
    } else {
        ++stats_.frames;
        // Leaves out the first sample, which has no time of its own, so that dividing by the
        // duration gives the true rate.
        stats_.frameTimedSamples += count - 1;
        stats_.frameDurationUs += durationUs;
    }
    stats_.samples += count;
    stats_.litSamples += lit;
    if (lit > 0) {
        if (!stats_.anyLit)
            stats_.firstLitUs = nowUs;
        stats_.anyLit = true;
        stats_.lastLitUs = nowUs;
    }
    // How long the output stays supplied after this arrival. A chunk that plays on arrival has a
    // lead equal to its duration.
    const int64_t leadUs = chunk.playUs + durationUs - nowUs;
    stats_.leadUs = leadUs;
    // The first chunk sets both extremes, so the initial values of the stats never count as a
    // measured lead.
    stats_.minLeadUs = stats_.leadKnown ? std::min(stats_.minLeadUs, leadUs) : leadUs;
    stats_.maxLeadUs = stats_.leadKnown ? std::max(stats_.maxLeadUs, leadUs) : leadUs;
    stats_.leadKnown = true;
    if (lastDataUs_ >= 0)
        stats_.largestPauseUs = std::max(stats_.largestPauseUs, nowUs - lastDataUs_);
    // Negative until the first chunk after construction or a reset, so the wait before it is not
    // taken for a pause.
    lastDataUs_ = nowUs;
    recent_.emplace_back(nowUs, uint32_t(count));
    recentSamples_ += count;
    UpdateRate(nowUs);

    // Called last, so a consumer that reads the stats finds this chunk already counted.
    if (consumer_)
        consumer_(chunk);
}
