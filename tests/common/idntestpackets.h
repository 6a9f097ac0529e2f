#pragma once

// IDN-Stream datagrams made by hand for the tests of the receiver and the
// preview: one sender's session, big-endian throughout, built field by
// field from the protocol's layout rather than from any sender's code.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace IdnTest {

struct Pt
{
    int16_t x = 0;
    int16_t y = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// X and Y 16-bit, then red, green, blue: 7 bytes a sample.
inline const std::vector<uint16_t> kCommonDictionary = {0x4200, 0x4010, 0x4210, 0x4010,
                                                        0x527E, 0x5214, 0x51CC, 0x0000};

inline void Put16(QByteArray& out, uint16_t value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

inline void Put32(QByteArray& out, uint32_t value)
{
    Put16(out, uint16_t(value >> 16));
    Put16(out, uint16_t(value & 0xFFFF));
}

inline QByteArray CommonSamples(const std::vector<Pt>& points)
{
    QByteArray out;
    for (const Pt& p : points) {
        Put16(out, uint16_t(p.x));
        Put16(out, uint16_t(p.y));
        out.append(char(p.r));
        out.append(char(p.g));
        out.append(char(p.b));
    }
    return out;
}

// `count` samples along a line, lit in `r`, `g`, `b`.
inline std::vector<Pt> Line(int count, int16_t x0, int16_t y0, int16_t dx, int16_t dy, uint8_t r, uint8_t g,
                            uint8_t b)
{
    std::vector<Pt> points;
    for (int i = 0; i < count; ++i)
        points.push_back(Pt{int16_t(x0 + i * dx), int16_t(y0 + i * dy), r, g, b});
    return points;
}

class Stream
{
public:
    uint8_t group = 0;
    uint16_t sequence = 100;
    int channel = 0;
    uint32_t timestamp = 5000;
    uint8_t configMatch = 0;
    std::vector<uint16_t> dictionary = kCommonDictionary;

    // The 4-byte packet header; a realtime packet takes the next sequence number.
    QByteArray Header(uint8_t command)
    {
        QByteArray out;
        out.append(char(command));
        out.append(char(group));
        Put16(out, sequence++);
        return out;
    }

    // A channel message: total size, content ID, timestamp, then `body`.
    QByteArray Message(uint8_t chunkType, bool bit14, uint32_t ts, const QByteArray& body) const
    {
        QByteArray out;
        Put16(out, uint16_t(8 + body.size()));
        Put16(out, uint16_t(0x8000 | (bit14 ? 0x4000 : 0) | ((channel & 0x3F) << 8) | chunkType));
        Put32(out, ts);
        return out + body;
    }

    QByteArray Config(uint8_t mode, uint8_t flags = 0x01) const
    {
        std::vector<uint16_t> tags = dictionary;
        if (tags.size() % 2 != 0)
            tags.push_back(0x0000);
        QByteArray out;
        out.append(char(tags.size() / 2));
        out.append(char(flags | (configMatch << 4)));
        out.append('\0');
        out.append(char(mode));
        for (const uint16_t tag : tags)
            Put16(out, tag);
        return out;
    }

    static QByteArray ChunkHeader(uint8_t flags, uint32_t durationUs)
    {
        QByteArray out;
        Put32(out, (uint32_t(flags) << 24) | (durationUs & 0xFFFFFF));
        return out;
    }

    // A wave chunk starting at the stream's timestamp, which then moves on by its duration.
    QByteArray Wave(const QByteArray& samples, uint32_t durationUs, bool withConfig = true,
                    uint8_t chunkFlags = 0)
    {
        QByteArray body = withConfig ? Config(0x01) : QByteArray();
        body += ChunkHeader(uint8_t(chunkFlags | (configMatch << 4)), durationUs) + samples;
        const QByteArray message = Message(0x01, withConfig, timestamp, body);
        timestamp += durationUs;
        return Header(0x40) + message;
    }
    QByteArray Wave(const std::vector<Pt>& points, uint32_t durationUs, bool withConfig = true)
    {
        return Wave(CommonSamples(points), durationUs, withConfig);
    }

    QByteArray Frame(const std::vector<Pt>& points, uint32_t durationUs, bool once = false,
                     bool withConfig = true)
    {
        QByteArray body = withConfig ? Config(0x02) : QByteArray();
        body += ChunkHeader(uint8_t((once ? 0x01 : 0x00) | (configMatch << 4)), durationUs) +
                CommonSamples(points);
        const QByteArray message = Message(0x02, withConfig, timestamp, body);
        timestamp += durationUs;
        return Header(0x40) + message;
    }

    // A frame cut into a first fragment and sequels of at most `maxDatagram` bytes.
    std::vector<QByteArray> Fragments(const std::vector<Pt>& points, uint32_t durationUs,
                                      int maxDatagram = 1454)
    {
        const QByteArray head = Config(0x02) + ChunkHeader(uint8_t(configMatch << 4), durationUs);
        const QByteArray samples = CommonSamples(points);
        std::vector<QByteArray> datagrams;
        const int firstRoom = maxDatagram - 4 - 8 - int(head.size());
        uint32_t ts = timestamp;
        datagrams.push_back(Header(0x40) + Message(0x03, true, ts, head + samples.left(firstRoom)));
        for (int at = firstRoom; at < samples.size(); at += maxDatagram - 12) {
            const QByteArray piece = samples.mid(at, maxDatagram - 12);
            const bool last = at + piece.size() >= samples.size();
            datagrams.push_back(Header(0x40) + Message(0xC0, last, ++ts, piece));
        }
        timestamp += durationUs;
        return datagrams;
    }

    // The keep-alive: a void message on the channel.
    QByteArray Void() { return Header(0x40) + Message(0x00, false, timestamp, {}); }

    // A void message whose configuration closes the channel.
    QByteArray CloseChannel()
    {
        return Header(0x40) + Message(0x00, true, timestamp, QByteArray("\0\x02\0\0", 4));
    }

    QByteArray CloseSession() { return Header(0x44); }
};

} // namespace IdnTest
