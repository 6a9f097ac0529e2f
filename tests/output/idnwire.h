/*
 * Walks one datagram front to back into a WireMessage: packet header, channel header, optional
 * configuration and dictionary, optional chunk header, then whatever is left as data. The first
 * failed check puts a text in error and ends the decoding, so fields read before it are filled and
 * later ones keep their defaults. Tests therefore look at Ok() and the has flags first, and
 * Samples() then splits the data into points.
 */
#pragma once

// A decoder of IDN channel messages written apart from the sender, for the
// tests to read back what went out: every field at its offset, and the
// checks a strict receiver makes.

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

struct WireSample
{
    int16_t x = 0;
    int16_t y = 0;
    uint8_t r = 0, g = 0, b = 0;
    bool Lit() const { return (r | g | b) != 0; }
};

struct WireMessage
{
    QString error; // empty when the datagram is well formed
    uint8_t command = 0;
    uint8_t flags = 0;
    uint16_t sequence = 0;

    bool channelMessage = false;
    uint16_t totalSize = 0;
    uint16_t contentId = 0;
    int channel = 0;
    uint8_t chunkType = 0;
    bool bit14 = false;
    uint32_t timestamp = 0;

    bool hasConfig = false;
    uint8_t configWords = 0, configFlags = 0, serviceId = 0, serviceMode = 0;
    std::vector<uint16_t> dictionary;

    bool hasChunkHeader = false;
    uint8_t chunkFlags = 0;
    uint32_t durationUs = 0;

    std::vector<uint8_t> data; // the bytes after the headers

    bool Ok() const { return error.isEmpty(); }
    bool Realtime() const { return command == 0x40 || command == 0x41; }
    // Reads 7 bytes a sample: x and y high byte first, then one byte each of red, green and blue.
    // It does not look at chunkType, and a rest shorter than 7 is left out, so 15 bytes give 2
    // samples.
    std::vector<WireSample> Samples() const
    {
        std::vector<WireSample> out;
        for (std::size_t i = 0; i + 7 <= data.size(); i += 7) {
            const uint8_t* p = data.data() + i;
            out.push_back({int16_t(p[0] << 8 | p[1]), int16_t(p[2] << 8 | p[3]), p[4], p[5], p[6]});
        }
        return out;
    }
};

inline WireMessage DecodeWire(std::span<const uint8_t> d)
{
    WireMessage m;
    // Reads high byte first and checks no length, so each use has to come after a size check that
    // covers it.
    auto u16 = [&](std::size_t at) { return uint16_t(d[at] << 8 | d[at + 1]); };
    if (d.size() < 4) {
        m.error = "shorter than a packet header";
        return m;
    }
    m.command = d[0];
    m.flags = d[1];
    m.sequence = u16(2);
    // Other commands come back without an error, only the packet header filled and channelMessage
    // false.
    if (m.command != 0x40 && m.command != 0x41 && m.command != 0x44 && m.command != 0x45)
        return m;
    if (d.size() == 4)
        return m; // a bare close
    if (d.size() < 12) {
        m.error = "channel header cut short";
        return m;
    }
    m.channelMessage = true;
    m.totalSize = u16(4);
    m.contentId = u16(6);
    m.timestamp = uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
    // The total size leaves out the 4 bytes of packet header: a datagram of 100 bytes must say 96.
    if (m.totalSize != d.size() - 4) {
        m.error = QString("total size %1 in a datagram of %2").arg(m.totalSize).arg(d.size());
        return m;
    }
    if (!(m.contentId & 0x8000)) {
        m.error = "content ID without the channel-message bit";
        return m;
    }
    // Content ID 0xC201 gives channel 2, chunk type 0x01 and bit14 set.
    m.channel = m.contentId >> 8 & 0x3F;
    m.chunkType = uint8_t(m.contentId);
    m.bit14 = m.contentId & 0x4000;
    std::size_t at = 12;
    if (m.bit14 && m.chunkType <= 0xBF) {
        if (d.size() < at + 4) {
            m.error = "configuration cut short";
            return m;
        }
        m.hasConfig = true;
        m.configWords = d[at];
        m.configFlags = d[at + 1];
        m.serviceId = d[at + 2];
        m.serviceMode = d[at + 3];
        at += 4;
        // The count is in 32-bit words, each holding two dictionary entries: 4 words are 16 bytes
        // and 8 entries.
        if (d.size() < at + 4 * m.configWords) {
            m.error = "dictionary cut short";
            return m;
        }
        for (int i = 0; i < 2 * m.configWords; ++i)
            m.dictionary.push_back(u16(at + 2 * i));
        at += 4 * m.configWords;
    }
    if (m.chunkType >= 0x01 && m.chunkType <= 0x03) {
        if (d.size() < at + 4) {
            m.error = "chunk header cut short";
            return m;
        }
        m.hasChunkHeader = true;
        m.chunkFlags = d[at];
        // Three bytes, high first: 0x00 0x27 0x10 is 10000 microseconds.
        m.durationUs = uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
        at += 4;
    }
    m.data.assign(d.begin() + at, d.end());
    if ((m.chunkType == 0x01 || m.chunkType == 0x02) && m.data.size() % 7 != 0)
        m.error = QString("%1 sample bytes: no whole number of samples").arg(m.data.size());
    return m;
}

inline WireMessage DecodeWire(const std::vector<uint8_t>& d)
{
    return DecodeWire(std::span<const uint8_t>(d));
}
