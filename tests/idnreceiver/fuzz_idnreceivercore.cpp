// libFuzzer target: a run of datagrams from a few senders into the IDN
// receiver's core. Each record of the input is a control byte (bits 0-1 the
// sender's port, bit 2 a Tick before it), a time step in tenths of a
// millisecond, a big-endian 16-bit length and that many bytes.

#include "idnreceivercore.h"

#include <cstddef>
#include <cstdint>

// Outside the function and not static, so the reads that fill it stay.
uint64_t fuzzSampleSum = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QHostAddress sender(QStringLiteral("192.0.2.9"));
    IdnReceiverCore::Options options;
    options.maxFrameBytes = 64 * 1024;
    IdnReceiverCore core(options);
    core.SetConsumer([](const Idn::Chunk& chunk) {
        // Every sample handed on is read, so a decoding fault shows.
        for (const Idn::Sample& sample : chunk.samples)
            fuzzSampleSum += uint64_t(sample.x + sample.y + sample.r + sample.g + sample.b);
    });
    int64_t now = 0;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t control = data[at];
        now += int64_t(data[at + 1]) * 100;
        const size_t length = (size_t(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        const size_t taken = length < size - at ? length : size - at;
        if ((control & 0x04) != 0)
            core.Tick(now);
        core.Feed(data + at, taken, sender, quint16(7000 + (control & 0x03)), now);
        at += taken;
    }
    const Idn::Stats& stats = core.GetStats();
    if (stats.samples < stats.litSamples || stats.activeSessions < 0)
        __builtin_trap();
    return 0;
}
