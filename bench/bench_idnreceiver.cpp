// The IDN receiver's core: how many samples a second it checks and decodes,
// for a continuous stream and for frames in fragments.

#include "idnreceivercore.h"
#include "idntestpackets.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const QHostAddress kSender(QStringLiteral("192.0.2.1"));

// Feeds `datagrams` over and over, 1 ms of arrival time apart.
void Run(benchmark::State& state, const std::vector<QByteArray>& datagrams, int samplesPerRound)
{
    IdnReceiverCore core;
    uint64_t sum = 0;
    core.SetConsumer([&sum](const Idn::Chunk& chunk) { sum += chunk.samples.back().x; });
    int64_t now = 0;
    for (auto _ : state) {
        for (const QByteArray& datagram : datagrams) {
            now += 1000;
            core.Feed(reinterpret_cast<const uint8_t*>(datagram.constData()), size_t(datagram.size()),
                      kSender, 7255, now);
        }
        // Every round starts a new session, so the stream's rules hold throughout.
        core.Tick(now + 2'000'000);
        now += 2'000'000;
    }
    benchmark::DoNotOptimize(sum);
    if (core.GetStats().TotalErrors() != 0)
        state.SkipWithError("the stream was refused");
    state.SetItemsProcessed(int64_t(state.iterations()) * samplesPerRound);
}

void BM_WaveStream(benchmark::State& state)
{
    IdnTest::Stream stream;
    std::vector<QByteArray> datagrams;
    // 200 chunks of 140 samples (1,000-byte datagrams) at 30,000 samples a second.
    for (int i = 0; i < 200; ++i)
        datagrams.push_back(
            stream.Wave(IdnTest::Line(140, -20000, 0, 100, 50, 255, 128, 0), 4667, i % 40 == 0));
    Run(state, datagrams, 200 * 140);
}
BENCHMARK(BM_WaveStream);

void BM_FragmentedFrames(benchmark::State& state)
{
    IdnTest::Stream stream;
    std::vector<QByteArray> datagrams;
    // 20 frames of 1,000 samples, five datagrams each.
    for (int i = 0; i < 20; ++i)
        for (const QByteArray& part :
             stream.Fragments(IdnTest::Line(1000, -20000, 0, 30, 20, 0, 255, 0), 33'300))
            datagrams.push_back(part);
    Run(state, datagrams, 20 * 1000);
}
BENCHMARK(BM_FragmentedFrames);

} // namespace

BENCHMARK_MAIN();
