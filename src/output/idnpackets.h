#pragma once

// Byte layouts of the IDN datagrams this program sends and the replies it
// reads: pure functions over caller-provided buffers, so the streaming path
// builds every datagram without allocating and tests can check each byte.
// Every multi-byte field is big-endian.
//
// Writers return the number of bytes written, or 0 when `out` is too small.
// Parsers check the layout of what they are given (length, command, sequence
// where the caller knows it, the struct sizes inside) and return nothing for
// anything malformed. Where a datagram came from (address, source port) is
// not in its bytes: the socket side checks that.

#include "dacpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace idn {

inline constexpr uint16_t kDefaultPort = 7255;
// Larger datagrams would be fragmented by IP on a common Ethernet path.
inline constexpr std::size_t kMaxDatagram = 1454;

inline constexpr std::size_t kPacketHeaderSize = 4;
inline constexpr std::size_t kChannelHeaderSize = 8;
inline constexpr std::size_t kConfigHeaderSize = 4;
inline constexpr std::size_t kChunkHeaderSize = 4;

enum class Command : uint8_t {
    PingRequest = 0x08,
    PingResponse = 0x09,
    ScanRequest = 0x10,
    ScanResponse = 0x11,
    ServiceMapRequest = 0x12,
    ServiceMapResponse = 0x13,
    Message = 0x40,
    MessageAckRequest = 0x41,
    Close = 0x44,
    CloseAckRequest = 0x45,
    Abort = 0x46,
    Acknowledge = 0x47,
};

enum class ServiceMode : uint8_t {
    Continuous = 0x01, // graphic, wave samples played end to end
    Discrete = 0x02,   // graphic, whole frames
};

enum class ChunkType : uint8_t {
    Void = 0x00,
    WaveSamples = 0x01,
    FrameSamples = 0x02,
    FrameFirstFragment = 0x03,
    FrameSequelFragment = 0xC0,
};

// Content ID bits of a channel message.
inline constexpr uint16_t kContentChannelMessage = 0x8000;
inline constexpr uint16_t kContentConfigOrLast = 0x4000;

// Configuration flags.
inline constexpr uint8_t kConfigRouting = 0x01;
inline constexpr uint8_t kConfigClose = 0x02;

// Sample chunk flag: scan the frame once, do not repeat it.
inline constexpr uint8_t kChunkOnce = 0x01;

// The one sample layout sent: X and Y 16-bit signed, then red (638 nm),
// green (532 nm) and blue (460 nm) one byte each, padded to whole words.
inline constexpr std::array<uint16_t, 8> kDictionary = {0x4200, 0x4010, 0x4210, 0x4010,
                                                        0x527E, 0x5214, 0x51CC, 0x0000};
inline constexpr std::size_t kSampleSize = 7;
inline constexpr std::size_t kConfigSize = kConfigHeaderSize + kDictionary.size() * 2;

// Samples that fit one datagram beside the headers, with and without the
// configuration.
inline constexpr std::size_t kMaxSamplesWithConfig =
    (kMaxDatagram - kPacketHeaderSize - kChannelHeaderSize - kConfigSize - kChunkHeaderSize) / kSampleSize;
inline constexpr std::size_t kMaxSamplesWithoutConfig =
    (kMaxDatagram - kPacketHeaderSize - kChannelHeaderSize - kChunkHeaderSize) / kSampleSize;

// Chunk durations are 24 bits of microseconds.
inline constexpr uint32_t kMaxDurationUs = 0xFFFFFF;

// Status bits of a scan response.
inline constexpr uint8_t kUnitMalfunction = 0x80;
inline constexpr uint8_t kUnitOffline = 0x40;
inline constexpr uint8_t kUnitGroupExcluded = 0x20;
inline constexpr uint8_t kUnitOccupied = 0x10;
inline constexpr uint8_t kUnitRealtime = 0x01;

inline constexpr uint8_t kServiceLaserProjector = 0x80;

// Acknowledge results.
enum class AckResult : int8_t {
    Ok = 0x00,              // and any other result >= 0
    NotConnected = -0x15,   // 0xEB
    Occupied = -0x14,       // 0xEC
    GroupExcluded = -0x13,  // 0xED
    InvalidPayload = -0x12, // 0xEE
    Error = -0x11,          // 0xEF
};

struct PacketHeader
{
    Command command = Command::Message;
    uint8_t clientGroup = 0; // 0-15
    uint16_t sequence = 0;
};

// What every channel message of a session shares.
struct ChannelSetup
{
    uint8_t channel = 0;   // 0-63
    uint8_t serviceId = 0; // 0: the unit's default service for the mode
    ServiceMode mode = ServiceMode::Continuous;
};

// The per-datagram part of a channel message.
struct MessageHead
{
    Command command = Command::Message; // Message, or MessageAckRequest to ask for an acknowledge
    uint8_t clientGroup = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;  // µs, the sender's monotonic clock
    bool withConfig = false; // a configuration with routing follows the channel header
};

std::size_t WritePacketHeader(std::span<uint8_t> out, const PacketHeader& header);
std::optional<PacketHeader> ReadPacketHeader(std::span<const uint8_t> datagram);

// Requests of discovery: the packet header alone.
std::size_t WriteScanRequest(std::span<uint8_t> out, uint16_t sequence);
std::size_t WriteServiceMapRequest(std::span<uint8_t> out, uint16_t sequence);

// The bytes of `samples` from byte `first` of their encoding, `out.size()`
// bytes of it (a fragment may end or start inside a sample). Colour bytes are
// zero when `dark`.
void EncodeSampleBytes(std::span<uint8_t> out, std::span<const DacPoint> samples, std::size_t first,
                       bool dark);

// One channel message carrying a whole chunk of samples: wave samples
// (continuous) or a whole frame (discrete), with the chunk header's duration
// and flags (`kChunkOnce` for a frame scanned once).
std::size_t WriteSampleMessage(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head,
                               ChunkType type, uint32_t durationUs, uint8_t chunkFlags,
                               std::span<const DacPoint> samples, bool dark);

// A void channel message: the keep-alive when nothing else goes out. It never
// carries a configuration (`head.withConfig` is not looked at).
std::size_t WriteVoidMessage(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head);

// The graceful end: a void message whose configuration closes the channel,
// then a bare close packet that ends the session.
std::size_t WriteChannelClose(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head);
std::size_t WriteSessionClose(std::span<uint8_t> out, uint8_t clientGroup, uint16_t sequence);

// A frame as the datagrams that carry it: one frame-samples message when it
// fits, else a first fragment and sequel fragments, none above kMaxDatagram.
// Holds a view of `samples`, which must outlive it.
class FrameFragments
{
public:
    FrameFragments(const ChannelSetup& setup, std::span<const DacPoint> samples, uint32_t durationUs,
                   uint8_t chunkFlags, bool withConfig, bool dark);

    std::size_t DatagramCount() const { return count; }
    bool Done() const { return next == count; }
    // Writes the next datagram. Sequels take the timestamp of the first + 1,
    // + 2, ... whatever `head.timestamp` says; the configuration only ever
    // goes with the first.
    std::size_t WriteNext(std::span<uint8_t> out, const MessageHead& head);

private:
    ChannelSetup setup;
    std::span<const DacPoint> samples;
    uint32_t durationUs;
    uint8_t chunkFlags;
    bool withConfig;
    bool dark;
    std::size_t totalBytes;
    std::size_t firstBytes;
    std::size_t count;
    std::size_t next = 0;
    std::size_t sentBytes = 0;
    uint32_t firstTimestamp = 0;
};

// The microseconds that `samples` samples last at `rate` per second, rounded
// down. Chunk durations taken as differences of this carry the remainder, so
// a long stream keeps the exact rate.
constexpr int64_t SamplesToUs(int64_t samples, int rate)
{
    return samples * 1'000'000 / rate;
}

struct ScanReply
{
    uint16_t sequence = 0;
    uint8_t protocolVersion = 0;
    uint8_t status = 0;
    std::array<uint8_t, 16> unitId{}; // [0] length of what follows, [1] category, then the ID
    std::string hostName;             // without the zero padding
};
// A scan response to the request with `sequence`: 44 bytes, command 0x11.
std::optional<ScanReply> ParseScanResponse(std::span<const uint8_t> datagram, uint16_t sequence);

struct ServiceEntry
{
    uint8_t serviceId = 0;
    uint8_t serviceType = 0;
    uint8_t flags = 0;
    uint8_t relayNumber = 0;
    std::string name;
};
struct ServiceMap
{
    uint16_t sequence = 0;
    std::vector<ServiceEntry> relays;
    std::vector<ServiceEntry> services;
};
// A service-map response to the request with `sequence`; every entry must
// lie inside the datagram.
std::optional<ServiceMap> ParseServiceMapResponse(std::span<const uint8_t> datagram, uint16_t sequence);

struct Acknowledge
{
    uint16_t sequence = 0;
    uint8_t structSize = 0;
    int8_t result = 0;
    uint16_t inputEventFlags = 0;
    // Read as far as the struct reaches (the 12-byte form has them all).
    uint16_t pipelineEventFlags = 0;
    uint8_t status = 0;
    uint8_t linkQuality = 0;
    uint32_t latencyUs = 0;
};
// An acknowledge (command 0x47) in its 4, 10 or 12-byte form, or a longer
// one of which the known fields are read. Which request it answers is the
// caller's to check against `sequence`.
std::optional<Acknowledge> ParseAcknowledge(std::span<const uint8_t> datagram);

// Text from the network made fit to show: UTF-8 with broken sequences
// replaced (U+FFFD), and without control or format characters or line and
// paragraph separators, which could reorder or hide what is shown beside it
// (a direction override makes one unit's name read as another's).
std::string CleanName(std::string_view utf8);
// A name field: up to the first zero byte, then cleaned as above.
std::string ReadName(std::span<const uint8_t> field);

} // namespace idn
