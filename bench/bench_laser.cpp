// Drawing primitives and frame sending. The send benchmarks need the SDK test
// double on the library path:
//   LD_LIBRARY_PATH=<build>/tests/sdkdouble/full <build>/bin/bench_laser

#include "../tests/sdkdouble/sdkdouble.h"
#include "badbey.h"
#include "qtbenchmain.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The drawing benchmarks do not touch the library, whether one is found or not.
std::unique_ptr<BadBey> DrawingOnly()
{
    return std::make_unique<BadBey>();
}

// A connected binding over the double, which only counts calls, or null (and the benchmark skipped).
std::unique_ptr<BadBey> Connected(benchmark::State& state, SdkDouble& sdk)
{
    if (!sdk.isLoaded()) {
        state.SkipWithError("SDK double not on LD_LIBRARY_PATH");
        return nullptr;
    }
    sdk.reset();
    sdk.setRecording(false);
    auto bey = std::make_unique<BadBey>();
    bey->ConnectBeyond();
    return bey;
}

// The score board at 8 : 8 with paddles and court, the largest of its kind: 343 points.
void DrawScoreBoardFrame(BadBey& bey)
{
    bey.DrawDigit(8, 25, QPoint(-10666, 10666), 0x00FFFF, 80);
    bey.DrawDigit(8, 25, QPoint(10666, 10666), 0x00FFFF, 80);
    bey.DrawLine(QVector2D(5333.0f, 0.0f), QPoint(0, 10666), 0x00FFFF, 12, LineSingle);
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 1200), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(32000, -3400), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, 32000), 0xFFFF00, 50, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, -32000), 0xFFFF00, 50, LineSingle);
}

void BM_DrawLine(benchmark::State& state)
{
    auto bey = DrawingOnly();
    for (auto _ : state) {
        bey->DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 0), 0xFFFFFF, 20, LineSingle);
        bey->frame.clear();
    }
}
BENCHMARK(BM_DrawLine);

void BM_DrawCircle(benchmark::State& state)
{
    auto bey = DrawingOnly();
    for (auto _ : state) {
        bey->DrawCircle(800, QPoint(1234, -5678), 0x0030FF, 20);
        bey->frame.clear();
    }
}
BENCHMARK(BM_DrawCircle);

void BM_DrawDigit(benchmark::State& state)
{
    auto bey = DrawingOnly();
    const int digit = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bey->DrawDigit(digit, 25, QPoint(-10666, 10666), 0x00FFFF, 80);
        bey->frame.clear();
    }
}
BENCHMARK(BM_DrawDigit)->Arg(0)->Arg(1)->Arg(8);

void BM_DrawWinnerWords(benchmark::State& state)
{
    auto bey = DrawingOnly();
    for (auto _ : state) {
        bey->DrawPlay(30, QPoint(-12800, 8000), 0x00FF00, 200);
        bey->DrawWins(30, QPoint(-8000, -8000), 0x00FF00, 250);
        bey->frame.clear();
    }
}
BENCHMARK(BM_DrawWinnerWords);

void BM_DrawScoreBoardFrame(benchmark::State& state)
{
    auto bey = DrawingOnly();
    for (auto _ : state) {
        DrawScoreBoardFrame(*bey);
        if (bey->frame.size() != 343) {
            state.SkipWithError("score board frame is not 343 points");
            break;
        }
        bey->frame.clear();
    }
}
BENCHMARK(BM_DrawScoreBoardFrame);

// Conversion and ldbSendFrame into the double; each round first copies the
// prepared 343 points back into the emptied frame.
void BM_ConvertAndSend343(benchmark::State& state)
{
    SdkDouble sdk;
    auto binding = Connected(state, sdk);
    if (!binding)
        return;
    BadBey& bey = *binding;
    DrawScoreBoardFrame(bey);
    const LaserFrame prepared = bey.frame;
    const int sentBefore = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    for (auto _ : state) {
        bey.frame.append(prepared);
        bey.SendFrame();
    }
    if (sdk.entryCalls(BeyondSdk::ldbSendFrame) - sentBefore != static_cast<int>(state.iterations()))
        state.SkipWithError("frames did not reach the double");
}
BENCHMARK(BM_ConvertAndSend343);

// Drawing, conversion and sending: one whole score-board tick.
void BM_ScoreBoardTick(benchmark::State& state)
{
    SdkDouble sdk;
    auto binding = Connected(state, sdk);
    if (!binding)
        return;
    BadBey& bey = *binding;
    for (auto _ : state) {
        DrawScoreBoardFrame(bey);
        bey.SendFrame();
    }
}
BENCHMARK(BM_ScoreBoardTick);

// The hidden game's empty frame, sent every tick.
void BM_SendEmptyFrame(benchmark::State& state)
{
    SdkDouble sdk;
    auto binding = Connected(state, sdk);
    if (!binding)
        return;
    BadBey& bey = *binding;
    for (auto _ : state)
        bey.SendFrame();
}
BENCHMARK(BM_SendEmptyFrame);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
