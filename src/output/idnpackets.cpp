/*
 * Turns IDN datagrams into bytes and back; it sends nothing, and callers supply the buffer,
 * sequence numbers and timestamps. A message is laid down from the outside in: packet header,
 * channel header, optional configuration, then for sample data a chunk header and the samples.
 * Message writers work out the full size first and return 0 without touching a buffer that is too
 * small; parsers return nothing for a datagram that does not fit its format. Only FrameFragments
 * keeps state between calls: one object serves one frame, and its fragments must be written in
 * order.
 */
#include "idnpackets.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstring>

namespace idn {

namespace {

// Numbers go out high byte first whatever the host's byte order: 0x1234 becomes 12 34. The buffer
// needs no alignment, as it is written byte by byte.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Writes seven bytes: x and y in two each, then one per colour, keeping only the high byte (0x12FF
// goes out as 0x12). A dark sample keeps its position and loses only its colour, so the path and
// the sample count stay the same.
void PutSample(uint8_t* p, const DacPoint& point, bool dark)
{
    Put16(p, uint16_t(point.x));
    Put16(p + 2, uint16_t(point.y));
    if (dark) {
        p[4] = p[5] = p[6] = 0;
    } else {
        p[4] = uint8_t(point.r >> 8);
        p[5] = uint8_t(point.g >> 8);
        p[6] = uint8_t(point.b >> 8);
    }
}

std::size_t PutPacketHeader(uint8_t* p, Command command, uint8_t group, uint16_t sequence)
{
    p[0] = uint8_t(command);
    p[1] = uint8_t(group & 0x0F);
    Put16(p + 2, sequence);
    return kPacketHeaderSize;
}

// The channel header; `size` counts it and everything after it.
void PutChannelHeader(uint8_t* p, std::size_t size, const ChannelSetup& setup, ChunkType type, bool bit14,
                      uint32_t timestamp)
{
    Put16(p, uint16_t(size));
    // The channel is masked to six bits, so it stays in bits 8 to 13 and cannot reach bit 14 or
    // the message flag: channel 2 adds 0x0200. The low byte is the chunk type.
    Put16(p + 2, uint16_t(kContentChannelMessage | (bit14 ? kContentConfigOrLast : 0) |
                          (setup.channel & 0x3F) << 8 | uint8_t(type)));
    Put32(p + 4, timestamp);
}

// The first byte counts the dictionary in pairs of 16-bit entries, so kDictionary needs an even
// number of them. The caller must also set bit 14 in the channel header, which announces that a
// configuration follows.
std::size_t PutConfig(uint8_t* p, const ChannelSetup& setup, uint8_t flags)
{
    p[0] = uint8_t(kDictionary.size() / 2);
    p[1] = flags;
    p[2] = setup.serviceId;
    p[3] = uint8_t(setup.mode);
    for (std::size_t i = 0; i < kDictionary.size(); ++i)
        Put16(p + kConfigHeaderSize + 2 * i, kDictionary[i]);
    return kConfigSize;
}

// Flags take the top byte and the duration the 24 bits below. The clamp keeps a long duration from
// spilling into the flags, so kMaxDurationUs must stay below 1 << 24.
void PutChunkHeader(uint8_t* p, uint8_t flags, uint32_t durationUs)
{
    Put32(p, uint32_t(flags) << 24 | std::min(durationUs, kMaxDurationUs));
}

// A void message: bare, or with the configuration that closes the channel.
std::size_t WriteVoid(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head, bool close)
{
    const std::size_t size = kPacketHeaderSize + kChannelHeaderSize + (close ? kConfigHeaderSize : 0);
    if (out.size() < size)
        return 0;
    uint8_t* p = out.data();
    PutPacketHeader(p, head.command, head.clientGroup, head.sequence);
    PutChannelHeader(p + kPacketHeaderSize, size - kPacketHeaderSize, setup, ChunkType::Void, close,
                     head.timestamp);
    if (close) {
        // No dictionary, no service, no mode: the channel ends here.
        uint8_t* c = p + kPacketHeaderSize + kChannelHeaderSize;
        c[0] = 0;
        c[1] = kConfigClose;
        c[2] = 0;
        c[3] = 0;
    }
    return size;
}

} // namespace

std::size_t WritePacketHeader(std::span<uint8_t> out, const PacketHeader& header)
{
    if (out.size() < kPacketHeaderSize)
        return 0;
    return PutPacketHeader(out.data(), header.command, header.clientGroup, header.sequence);
}

// Keeps the low four bits of the second byte as the client group and drops the rest. The command
// byte is passed on unchecked, so callers compare it with the one they expect.
std::optional<PacketHeader> ReadPacketHeader(std::span<const uint8_t> datagram)
{
    if (datagram.size() < kPacketHeaderSize)
        return std::nullopt;
    return PacketHeader{Command(datagram[0]), uint8_t(datagram[1] & 0x0F), Get16(datagram.data() + 2)};
}

std::size_t WriteScanRequest(std::span<uint8_t> out, uint16_t sequence)
{
    return WritePacketHeader(out, {Command::ScanRequest, 0, sequence});
}

std::size_t WriteServiceMapRequest(std::span<uint8_t> out, uint16_t sequence)
{
    return WritePacketHeader(out, {Command::ServiceMapRequest, 0, sequence});
}

// Treats the samples as one long run of encoded bytes and fills `out` from byte `first` of it.
// With 7-byte samples, first = 10 and room for 10 bytes, it starts 3 bytes into sample 1, copies
// its last 4 bytes, then the first 6 of sample 2. If the samples run out early, the rest of `out`
// is left as it was.
void EncodeSampleBytes(std::span<uint8_t> out, std::span<const DacPoint> samples, std::size_t first,
                       bool dark)
{
    std::size_t index = first / kSampleSize;
    std::size_t skip = first % kSampleSize;
    uint8_t* p = out.data();
    std::size_t left = out.size();
    while (left > 0 && index < samples.size()) {
        if (skip == 0 && left >= kSampleSize) {
            PutSample(p, samples[index], dark);
            p += kSampleSize;
            left -= kSampleSize;
        } else {
            // A sample split between two fragments.
            uint8_t whole[kSampleSize];
            PutSample(whole, samples[index], dark);
            // Covers both ends: the tail of a sample begun in the fragment before, and the head of
            // one that no longer fits.
            const std::size_t n = std::min(kSampleSize - skip, left);
            std::memcpy(p, whole + skip, n);
            p += n;
            left -= n;
            skip = 0;
        }
        ++index;
    }
}

std::size_t WriteSampleMessage(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head,
                               ChunkType type, uint32_t durationUs, uint8_t chunkFlags,
                               std::span<const DacPoint> samples, bool dark)
{
    const std::size_t config = head.withConfig ? kConfigSize : 0;
    const std::size_t size =
        kPacketHeaderSize + kChannelHeaderSize + config + kChunkHeaderSize + samples.size() * kSampleSize;
    // The channel header holds its size in 16 bits and does not count the packet header, hence the
    // second test. Nothing here holds the message to kMaxDatagram; a frame that may be larger goes
    // through FrameFragments.
    if (out.size() < size || size - kPacketHeaderSize > 0xFFFF)
        return 0;
    uint8_t* p = out.data();
    PutPacketHeader(p, head.command, head.clientGroup, head.sequence);
    p += kPacketHeaderSize;
    PutChannelHeader(p, size - kPacketHeaderSize, setup, type, head.withConfig, head.timestamp);
    p += kChannelHeaderSize;
    if (head.withConfig)
        p += PutConfig(p, setup, kConfigRouting);
    PutChunkHeader(p, chunkFlags, durationUs);
    p += kChunkHeaderSize;
    for (const DacPoint& point : samples) {
        PutSample(p, point, dark);
        p += kSampleSize;
    }
    return size;
}

std::size_t WriteVoidMessage(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head)
{
    return WriteVoid(out, setup, head, false);
}

std::size_t WriteChannelClose(std::span<uint8_t> out, const ChannelSetup& setup, const MessageHead& head)
{
    return WriteVoid(out, setup, head, true);
}

std::size_t WriteSessionClose(std::span<uint8_t> out, uint8_t clientGroup, uint16_t sequence)
{
    return WritePacketHeader(out, {Command::Close, clientGroup, sequence});
}

FrameFragments::FrameFragments(const ChannelSetup& setup, std::span<const DacPoint> samples,
                               uint32_t durationUs, uint8_t chunkFlags, bool withConfig, bool dark)
    : setup(setup), samples(samples), durationUs(durationUs), chunkFlags(chunkFlags), withConfig(withConfig),
      dark(dark), totalBytes(samples.size() * kSampleSize)
{
    // Only the first fragment carries the configuration and the chunk header, so it has less room
    // for samples than the sequels.
    const std::size_t firstRoom = kMaxDatagram - kPacketHeaderSize - kChannelHeaderSize -
                                  (withConfig ? kConfigSize : 0) - kChunkHeaderSize;
    const std::size_t sequelRoom = kMaxDatagram - kPacketHeaderSize - kChannelHeaderSize;
    firstBytes = std::min(totalBytes, firstRoom);
    // Division rounded up: with 2500 bytes left and room for 1000, (2500 + 999) / 1000 gives 3
    // sequels, so 4 fragments. With nothing left it gives 0, so even an empty frame is one
    // message.
    count = 1 + (totalBytes - firstBytes + sequelRoom - 1) / sequelRoom;
}

// Writes the next fragment and moves on. It returns 0 both when the frame is done and when `out`
// is too small; neither changes the state, so after the latter the same fragment can be tried
// again with a larger buffer.
std::size_t FrameFragments::WriteNext(std::span<uint8_t> out, const MessageHead& head)
{
    if (Done())
        return 0;
    const bool first = next == 0;
    const std::size_t config = first && withConfig ? kConfigSize : 0;
    const std::size_t headers =
        kPacketHeaderSize + kChannelHeaderSize + config + (first ? kChunkHeaderSize : 0);
    const std::size_t bytes =
        first ? firstBytes
              : std::min(totalBytes - sentBytes, kMaxDatagram - kPacketHeaderSize - kChannelHeaderSize);
    const std::size_t size = headers + bytes;
    if (out.size() < size)
        return 0;

    uint8_t* p = out.data();
    PutPacketHeader(p, head.command, head.clientGroup, head.sequence);
    p += kPacketHeaderSize;
    if (first) {
        firstTimestamp = head.timestamp;
        // A frame that fits one datagram goes out as a complete chunk, not as a first fragment
        // with no sequel.
        const ChunkType type = count == 1 ? ChunkType::FrameSamples : ChunkType::FrameFirstFragment;
        PutChannelHeader(p, size - kPacketHeaderSize, setup, type, withConfig, head.timestamp);
        p += kChannelHeaderSize;
        if (withConfig)
            p += PutConfig(p, setup, kConfigRouting);
        PutChunkHeader(p, chunkFlags, durationUs);
        p += kChunkHeaderSize;
    } else {
        // In a sequel, bit 14 marks the last fragment; in the first it announces the
        // configuration.
        const bool last = next + 1 == count;
        // Sequels ignore head.timestamp and count up from the first fragment's: 1000 is followed
        // by 1001, then 1002.
        PutChannelHeader(p, size - kPacketHeaderSize, setup, ChunkType::FrameSequelFragment, last,
                         firstTimestamp + uint32_t(next));
        p += kChannelHeaderSize;
    }
    // A fragment may end in the middle of a sample; sentBytes is a byte offset, so the next one
    // resumes exactly there.
    EncodeSampleBytes({p, bytes}, samples, sentBytes, dark);
    sentBytes += bytes;
    ++next;
    return size;
}

// Drops control and format characters and line and paragraph separators, so a name from the
// network cannot break a line or reorder the text around it: "A\nB" becomes "AB". The result can
// be longer than the input, as a broken byte turns into the three bytes of U+FFFD.
std::string CleanName(std::string_view utf8)
{
    // Broken sequences become U+FFFD, so no byte trick survives the decoding.
    const QString decoded = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString kept;
    kept.reserve(decoded.size());
    // Whole code points are judged, not UTF-16 halves; a character beyond U+FFFF would otherwise
    // be seen as two surrogates.
    const QList<uint> points = decoded.toUcs4();
    for (const uint point : points) {
        const char32_t c = point;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            continue;
        default:
            // A lone surrogate is no character either; QString::fromUtf8 never
            // makes one, but the list stays complete.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            kept.append(QChar::fromUcs4(c));
        }
    }
    return kept.toStdString();
}

// The name ends at the first zero byte or, when it fills the field, at the field's end; no
// terminator is required.
std::string ReadName(std::span<const uint8_t> field)
{
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    return CleanName(
        std::string_view(reinterpret_cast<const char*>(field.data()), std::size_t(end - field.begin())));
}

std::optional<ScanReply> ParseScanResponse(std::span<const uint8_t> datagram, uint16_t sequence)
{
    constexpr std::size_t kPayload = 40;
    if (datagram.size() != kPacketHeaderSize + kPayload)
        return std::nullopt;
    // The length test above already guarantees a header, so the result is used without a check;
    // keep that order.
    const auto header = ReadPacketHeader(datagram);
    // The sequence ties a reply to its request, so a late answer to an earlier scan is dropped.
    if (header->command != Command::ScanResponse || header->sequence != sequence)
        return std::nullopt;
    const uint8_t* p = datagram.data() + kPacketHeaderSize;
    if (p[0] != kPayload)
        return std::nullopt;
    ScanReply reply;
    reply.sequence = header->sequence;
    reply.protocolVersion = p[1];
    reply.status = p[2];
    std::memcpy(reply.unitId.data(), p + 4, reply.unitId.size());
    // The length byte counts what follows it; anything longer is no ID.
    if (reply.unitId[0] == 0 || reply.unitId[0] >= reply.unitId.size())
        return std::nullopt;
    reply.hostName = ReadName({p + 20, 20});
    return reply;
}

std::optional<ServiceMap> ParseServiceMapResponse(std::span<const uint8_t> datagram, uint16_t sequence)
{
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 24;
    if (datagram.size() < kPacketHeaderSize + kHeader)
        return std::nullopt;
    const auto header = ReadPacketHeader(datagram);
    if (header->command != Command::ServiceMapResponse || header->sequence != sequence)
        return std::nullopt;
    const std::span<const uint8_t> payload = datagram.subspan(kPacketHeaderSize);
    const std::size_t structSize = payload[0];
    const std::size_t entrySize = payload[1];
    const std::size_t relays = payload[2];
    const std::size_t services = payload[3];
    // Later versions may grow the header or the entries; the fields known
    // here stay where they are.
    if (structSize < kHeader || entrySize < kEntry)
        return std::nullopt;
    // The counts come from the datagram, so the whole table is checked before any entry is read.
    // One relay and two services of 24 bytes after a 4-byte header need 4 + 3 * 24 = 76 bytes;
    // extra bytes at the end are accepted.
    if (payload.size() < structSize + (relays + services) * entrySize)
        return std::nullopt;

    ServiceMap map;
    map.sequence = header->sequence;
    // Steps by the datagram's own entry size, so longer entries are read at the right places and
    // their extra bytes skipped.
    auto read = [&](std::size_t index) {
        const uint8_t* e = payload.data() + structSize + index * entrySize;
        return ServiceEntry{e[0], e[1], e[2], e[3], ReadName({e + 4, 20})};
    };
    map.relays.reserve(relays);
    for (std::size_t i = 0; i < relays; ++i)
        map.relays.push_back(read(i));
    map.services.reserve(services);
    // Relays and services share one table, relays first, so service i is entry relays + i.
    for (std::size_t i = 0; i < services; ++i)
        map.services.push_back(read(relays + i));
    return map;
}

// Takes no expected sequence, unlike the other parsers: the caller matches ack.sequence to what it
// sent.
std::optional<Acknowledge> ParseAcknowledge(std::span<const uint8_t> datagram)
{
    if (datagram.size() < kPacketHeaderSize + 4)
        return std::nullopt;
    const auto header = ReadPacketHeader(datagram);
    if (header->command != Command::Acknowledge)
        return std::nullopt;
    const uint8_t* p = datagram.data() + kPacketHeaderSize;
    const std::size_t structSize = p[0];
    // The struct must lie wholly inside the datagram; the reads below rely on structSize alone.
    if (structSize < 4 || datagram.size() - kPacketHeaderSize < structSize)
        return std::nullopt;
    Acknowledge ack;
    ack.sequence = header->sequence;
    ack.structSize = uint8_t(structSize);
    // The result is signed: 0xFF reads as -1.
    ack.result = int8_t(p[1]);
    ack.inputEventFlags = Get16(p + 2);
    // Fields beyond the short form are read as far as the struct reaches.
    if (structSize >= 6)
        ack.pipelineEventFlags = Get16(p + 4);
    // Status and link quality are taken together or not at all: a struct of 7 bytes leaves both at
    // their defaults.
    if (structSize >= 8) {
        ack.status = p[6];
        ack.linkQuality = p[7];
    }
    if (structSize >= 12)
        ack.latencyUs = Get32(p + 8);
    return ack;
}

} // namespace idn
