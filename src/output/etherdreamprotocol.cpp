/*
 * Converts between Ether Dream messages and plain structs, byte by byte, so neither struct padding
 * nor the host's byte order reaches the wire. Each parser checks the length once and then lets a
 * Reader walk the fields; the builders append the same fields in the same order to a caller's
 * buffer, so several commands can be gathered into one write. The field order in a read routine
 * and its matching append routine is the format itself and has to change in both together.
 */
#include "etherdreamprotocol.h"

#include <algorithm>

namespace etherdream {

namespace {

// Reads little-endian fields in order; the caller has checked the length.
class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}
    std::uint8_t U8() { return bytes[at++]; }
    std::uint16_t U16()
    {
        // Low byte first: 0x34 then 0x12 gives 0x1234.
        const auto value = std::uint16_t(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        return value;
    }
    std::int16_t I16() { return std::int16_t(U16()); }
    std::uint32_t U32()
    {
        // Read in a statement of its own, because the operands of | have no fixed evaluation order
        // and the low half must be taken first.
        const std::uint32_t low = U16();
        return low | std::uint32_t(U16()) << 16;
    }
    std::span<const std::uint8_t> Rest() const { return bytes.subspan(at); }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

void PutU8(QByteArray& out, std::uint8_t value)
{
    out.append(char(value));
}

void PutU16(QByteArray& out, std::uint16_t value)
{
    PutU8(out, std::uint8_t(value & 0xFF));
    PutU8(out, std::uint8_t(value >> 8));
}

void PutU32(QByteArray& out, std::uint32_t value)
{
    PutU16(out, std::uint16_t(value & 0xFFFF));
    PutU16(out, std::uint16_t(value >> 16));
}

// Consumes exactly kStatusSize bytes: four single bytes, four 16-bit fields and two 32-bit fields,
// 4 + 8 + 8 = 20. Broadcasts and responses both embed this block.
Status ReadStatus(Reader& in)
{
    Status s;
    s.protocol = in.U8();
    s.lightEngineState = in.U8();
    s.playbackState = in.U8();
    s.source = in.U8();
    s.lightEngineFlags = in.U16();
    s.playbackFlags = in.U16();
    s.sourceFlags = in.U16();
    s.bufferFullness = in.U16();
    s.pointRate = in.U32();
    s.pointCount = in.U32();
    return s;
}

// Begin and update share one layout of seven bytes: command, 16-bit mark, 32-bit rate.
void AppendRateCommand(QByteArray& out, std::uint8_t command, std::uint32_t pointRate)
{
    PutU8(out, command);
    PutU16(out, 0); // low-water mark: the firmware ignores it
    PutU32(out, pointRate);
}

} // namespace

QString DacId(const std::array<std::uint8_t, 6>& mac)
{
    // Each byte is padded to two digits, so 0x0A gives "0A" and the id keeps the six characters
    // LooksLikeDacId() requires.
    return QStringLiteral("%1%2%3")
        .arg(mac[3], 2, 16, QLatin1Char('0'))
        .arg(mac[4], 2, 16, QLatin1Char('0'))
        .arg(mac[5], 2, 16, QLatin1Char('0'))
        .toUpper();
}

bool LooksLikeDacId(const QString& text)
{
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
           });
}

std::optional<Broadcast> ParseBroadcast(std::span<const std::uint8_t> bytes)
{
    // The fields read below add up to 6 + 3 * 2 + 4 + 20 = 36 bytes, so this one check covers them
    // all.
    if (bytes.size() < kBroadcastSize)
        return std::nullopt;
    Reader in(bytes);
    Broadcast b;
    for (auto& byte : b.mac)
        byte = in.U8();
    b.hardwareRevision = in.U16();
    b.softwareRevision = in.U16();
    b.bufferCapacity = in.U16();
    b.maxPointRate = in.U32();
    b.status = ReadStatus(in);
    return b;
}

std::optional<Status> ParseStatus(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kStatusSize)
        return std::nullopt;
    Reader in(bytes);
    return ReadStatus(in);
}

std::optional<Response> ParseResponse(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kResponseSize)
        return std::nullopt;
    Reader in(bytes);
    Response r;
    r.reply = in.U8();
    r.command = in.U8();
    r.status = ReadStatus(in);
    return r;
}

std::optional<WirePoint> ParsePoint(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kPointSize)
        return std::nullopt;
    Reader in(bytes);
    WirePoint p;
    p.control = in.U16();
    p.x = in.I16();
    p.y = in.I16();
    p.r = in.U16();
    p.g = in.U16();
    p.b = in.U16();
    p.i = in.U16();
    p.u1 = in.U16();
    p.u2 = in.U16();
    return p;
}

WirePoint ToWirePoint(const DacPoint& point, bool takeQueuedRate)
{
    WirePoint w;
    w.control = takeQueuedRate ? kControlRateChange : 0;
    w.x = point.x;
    w.y = point.y;
    w.r = point.r;
    w.g = point.g;
    w.b = point.b;
    // A colour of 100, 2000, 300 gives intensity 2000. The two user channels stay 0.
    w.i = std::max({point.r, point.g, point.b});
    return w;
}

void AppendPrepare(QByteArray& out)
{
    PutU8(out, kPrepare);
}

void AppendBegin(QByteArray& out, std::uint32_t pointRate)
{
    AppendRateCommand(out, kBegin, pointRate);
}

void AppendUpdate(QByteArray& out, std::uint32_t pointRate)
{
    AppendRateCommand(out, kUpdate, pointRate);
}

void AppendQueueRate(QByteArray& out, std::uint32_t pointRate)
{
    PutU8(out, kQueueRate);
    PutU32(out, pointRate);
}

void AppendStop(QByteArray& out)
{
    PutU8(out, kStop);
}

void AppendEmergencyStop(QByteArray& out)
{
    PutU8(out, kEmergencyStop);
}

void AppendClearEmergencyStop(QByteArray& out)
{
    PutU8(out, kClearEmergencyStop);
}

void AppendPing(QByteArray& out)
{
    PutU8(out, kPing);
}

void AppendVersion(QByteArray& out)
{
    PutU8(out, kVersion);
}

// Exactly count points must follow through AppendPoint(); with fewer or more, the DAC would take
// point bytes for commands or the reverse.
void AppendDataHeader(QByteArray& out, std::uint16_t count)
{
    PutU8(out, kData);
    PutU16(out, count);
}

void AppendPoint(QByteArray& out, const WirePoint& p)
{
    PutU16(out, p.control);
    // The cast keeps the two's complement bits, so -2 goes out as FE FF and Reader::I16() returns
    // -2.
    PutU16(out, std::uint16_t(p.x));
    PutU16(out, std::uint16_t(p.y));
    PutU16(out, p.r);
    PutU16(out, p.g);
    PutU16(out, p.b);
    PutU16(out, p.i);
    PutU16(out, p.u1);
    PutU16(out, p.u2);
}

void AppendData(QByteArray& out, std::span<const WirePoint> points)
{
    // Limited before the header is written: 65536 cast to 16 bits would announce 0 points. Points
    // past the limit are left out.
    const auto count = std::min<std::size_t>(points.size(), kMaxPointsPerData);
    out.reserve(out.size() + qsizetype(kDataHeaderSize + count * kPointSize));
    AppendDataHeader(out, std::uint16_t(count));
    for (const auto& p : points.first(count))
        AppendPoint(out, p);
}

void AppendStatus(QByteArray& out, const Status& s)
{
    PutU8(out, s.protocol);
    PutU8(out, s.lightEngineState);
    PutU8(out, s.playbackState);
    PutU8(out, s.source);
    PutU16(out, s.lightEngineFlags);
    PutU16(out, s.playbackFlags);
    PutU16(out, s.sourceFlags);
    PutU16(out, s.bufferFullness);
    PutU32(out, s.pointRate);
    PutU32(out, s.pointCount);
}

void AppendResponse(QByteArray& out, const Response& r)
{
    PutU8(out, r.reply);
    PutU8(out, r.command);
    AppendStatus(out, r.status);
}

// Mirrors ParseBroadcast() field by field, so parsing the result yields an equal Broadcast.
QByteArray BuildBroadcast(const Broadcast& b)
{
    QByteArray out;
    out.reserve(qsizetype(kBroadcastSize));
    for (auto byte : b.mac)
        PutU8(out, byte);
    PutU16(out, b.hardwareRevision);
    PutU16(out, b.softwareRevision);
    PutU16(out, b.bufferCapacity);
    PutU32(out, b.maxPointRate);
    AppendStatus(out, b.status);
    return out;
}

} // namespace etherdream
