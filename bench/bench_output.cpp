// The projector path and the picture stream: the cost of turning each of the
// game's pictures into a DAC picture (goal for the winner screen, the largest:
// 30 us, no allocation), the points and refresh rate of each picture at
// 30000 and 12000 points per second, and the stream's Fill in the chunks a
// sender asks for, as a share of one core at the stream's rate.
//   build/bin/bench_output

#include "allocationcounter.h"
#include "gameframes.h"
#include "picturestream.h"
#include "projectorpath.h"
#include "testpattern.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>
#include <vector>

namespace {

enum class Shown { Board, Playing, Winner, Pattern };

LaserFrame FrameOf(Shown shown)
{
    switch (shown) {
    case Shown::Board:
        return GameFrames::Compose(GameFrames::Picture::Board);
    case Shown::Playing:
        return GameFrames::Compose(GameFrames::Picture::Playing);
    case Shown::Winner:
        return GameFrames::Compose(GameFrames::Picture::Winner);
    case Shown::Pattern:
        return TestPattern::Frame();
    }
    return {};
}

// Counts every allocation the loop's thread makes; reported per iteration.
class CountAllocations
{
public:
    CountAllocations()
    {
        AllocationCounter::allocations = 0;
        AllocationCounter::counting = true;
    }
    void Report(benchmark::State& state)
    {
        AllocationCounter::counting = false;
        state.counters["allocs/iter"] = double(AllocationCounter::allocations.exchange(0)) /
                                        double(std::max<benchmark::IterationCount>(state.iterations(), 1));
#ifndef RALLYXON_COUNTS_MALLOC
        state.SetLabel("operator new only");
#endif
    }
};

void BM_PathPicture(benchmark::State& state)
{
    const auto shown = static_cast<Shown>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    const LaserFrame frame = FrameOf(shown);
    ProjectorPath path({}, rate);
    path.Build(frame);
    CountAllocations count;
    for (auto _ : state)
        benchmark::DoNotOptimize(path.Build(frame).data());
    count.Report(state);
    const ProjectorPath::BuildInfo& info = path.LastBuild();
    state.counters["in"] = double(frame.size());
    state.counters["points"] = info.points;
    state.counters["unthinned"] = info.beforeThinning;
    state.counters["refresh_hz"] = double(rate) / double(info.points);
}
BENCHMARK(BM_PathPicture)
    ->ArgNames({"board0_playing1_winner2_pattern3", "rate"})
    ->ArgsProduct({{0, 1, 2, 3}, {30000, 12000}})
    ->Unit(benchmark::kMicrosecond);

// A new winner screen every 9 ms of stream time, as the game sends them.
class EveryNinthMillisecond : public FrameSource
{
public:
    EveryNinthMillisecond(const LaserFrame& f, int rate) : frame(f), interval(rate * 9 / 1000) {}
    void Advance(int points)
    {
        due += points;
        if (due >= interval) {
            due -= interval;
            handed = &frame;
        }
    }
    const LaserFrame* TakeNewest() override { return std::exchange(handed, nullptr); }

private:
    const LaserFrame& frame;
    const int interval;
    int due = 0;
    const LaserFrame* handed = nullptr;
};

void BM_StreamFill(benchmark::State& state)
{
    const int chunk = static_cast<int>(state.range(0));
    constexpr int rate = 30000;
    const LaserFrame frame = FrameOf(Shown::Winner);
    EveryNinthMillisecond source(frame, rate);
    PictureStream stream(source, {}, rate);
    stream.SetOutputEnabled(true);
    std::vector<DacPoint> out(static_cast<size_t>(chunk));
    for (int i = 0; i < rate / chunk; ++i) {
        source.Advance(chunk);
        stream.Fill(out);
    }
    CountAllocations count;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        source.Advance(chunk);
        stream.Fill(out);
        benchmark::DoNotOptimize(out.data());
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    count.Report(state);
    // The wall time a chunk takes over the time it lasts when played.
    const double perChunk =
        spent.count() / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["core_%"] = 100.0 * perChunk / (double(chunk) / rate);
}
BENCHMARK(BM_StreamFill)->ArgName("points")->Arg(30)->Arg(150)->Arg(1500)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
