#pragma once

// An IdnSender on a clock the test moves, its datagrams caught with the time
// each left, and the source it plays: lit points that count up, and a
// picture of the test's choosing.

#include "idnsender.h"
#include "idnwire.h"

#include <QHostAddress>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CountingSource : public PointSource
{
public:
    int rate = 30000;
    std::vector<DacPoint> picture = std::vector<DacPoint>(150, DacPoint{100, -100, 65535, 32768, 256});
    int64_t filled = 0;
    int pictures = 0;

    int PointRate() const override { return rate; }
    void Fill(std::span<DacPoint> out) override
    {
        for (DacPoint& p : out) {
            p = {int16_t(filled % 20000), int16_t(-(filled % 15000)), 65535, 65535, 65535};
            ++filled;
        }
    }
    std::span<const DacPoint> NextPicture() override
    {
        ++pictures;
        return picture;
    }
};

struct Sent
{
    int64_t atUs;
    std::vector<uint8_t> bytes;
    WireMessage message;
};

class SenderRig
{
public:
    static inline const QHostAddress kAddress{QStringLiteral("10.0.0.7")};

    explicit SenderRig(IdnSenderOptions options = {}, bool capture = true)
        : sender(source, kAddress, 7255, "Beam", Fake(options, capture))
    {
    }

    // Moves the clock on to `untilUs` in steps, letting the sender work after
    // each, and answering each request at once while `answer` holds a result.
    void RunUntil(int64_t untilUs, int64_t stepUs = 1000)
    {
        while (clock < untilUs) {
            clock = std::min(clock + stepUs, untilUs);
            sender.Service();
            if (answer && LastAckRequest() != answered) {
                answered = LastAckRequest();
                answeredAt = clock;
                Acknowledge(*answer);
            }
        }
    }
    void RunFor(int64_t us, int64_t stepUs = 1000) { RunUntil(clock + us, stepUs); }

    // The receiver's acknowledge of the last request, with this result.
    void Acknowledge(int8_t result, quint16 fromPort = 7255, const QHostAddress& from = kAddress)
    {
        const uint16_t seq = LastAckRequest();
        const uint8_t ack[] = {0x47, 0, uint8_t(seq >> 8), uint8_t(seq), 4, uint8_t(result), 0, 0};
        sender.TakeDatagram(ack, from, fromPort);
    }
    uint16_t LastAckRequest() const { return lastRequest; }

    std::vector<const Sent*> Chunks(uint8_t type) const
    {
        std::vector<const Sent*> out;
        for (const Sent& s : sent)
            if (s.message.channelMessage && s.message.chunkType == type)
                out.push_back(&s);
        return out;
    }

    int64_t clock = 5'000'000;
    std::optional<int8_t> answer;
    int answered = -1;
    int64_t answeredAt = 0;
    uint16_t lastRequest = 0;
    int64_t writtenBytes = 0;
    std::vector<Sent> sent;
    // Runs after each datagram, e.g. to move the clock as if the thread
    // were held between two of them.
    std::function<void()> afterWrite;
    CountingSource source;
    IdnSender sender;

private:
    IdnSenderOptions Fake(IdnSenderOptions options, bool capture)
    {
        options.clockUs = [this] { return clock; };
        options.write = [this, capture](std::span<const uint8_t> d) {
            if (d.size() >= 4 && d[0] == 0x41)
                lastRequest = uint16_t(d[2] << 8 | d[3]);
            writtenBytes += int64_t(d.size());
            if (capture) {
                std::vector<uint8_t> bytes(d.begin(), d.end());
                sent.push_back({clock, bytes, DecodeWire(bytes)});
            }
            if (afterWrite)
                afterWrite();
        };
        return options;
    }
};
