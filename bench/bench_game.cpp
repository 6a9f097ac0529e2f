// The game tick: the cost of one frame-composing tick (compose, convert and
// send to the SDK test double), and the tick and frame rates that the running
// game thread keeps, with the machine idle and with every core busy, counting
// ticks by wakes (one tick a wake, as the game once did) and by the clock.
//
// Run with the test double in front of the library search:
//   LD_LIBRARY_PATH=build/tests/sdkdouble/full build/bin/bench_game
// The rates side by side: add --benchmark_filter=BM_TickRateGame
#include "../tests/sdkdouble/sdkdouble.h"
#include "allocationcounter.h"
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

SdkDouble* sdk = nullptr;

enum class Picture { Board, Playing, Winner };

void BM_FrameTick(benchmark::State& state)
{
    const auto picture = static_cast<Picture>(state.range(0));
    Pong pong;
    PongState s = PongTestAccess::Get(pong);
    s.beyondState = BeyondConnected;
    s.showScore = picture != Picture::Playing;
    s.ballState = picture == Picture::Playing ? 2 : 0;
    s.ballVX = 106.0f;
    // Level, so the paddles at 0 return it for ever and no point is scored.
    s.ballVY = 0.0f;
    s.leftScore = picture == Picture::Winner ? 7 : 8;
    s.rightScore = picture == Picture::Winner ? 10 : 9;
    PongTestAccess::Set(pong, s);
    pong.showGame = true;

    // Warm up: the frame and the polyline reach their steady capacity.
    for (int i = 0; i < 30; ++i)
        PongTestAccess::Tick(pong);

    // Every operator new and, where the hook can see them, malloc and realloc
    // (Qt's containers grow through those) made by this thread.
    AllocationCounter::allocations = 0;
    AllocationCounter::counting = true;
    long ticks = 0;
    for (auto _ : state) {
        PongTestAccess::ComposeOnNextTick(pong);
        PongTestAccess::Tick(pong);
        ++ticks;
    }
    AllocationCounter::counting = false;
    state.counters["allocs/tick"] =
        double(AllocationCounter::allocations.load()) / double(std::max(ticks, 1L));
#ifndef RALLYXON_COUNTS_MALLOC
    state.SetLabel("operator new only");
#endif
}
BENCHMARK(BM_FrameTick)->ArgName("board0_playing1_winner2")->Arg(0)->Arg(1)->Arg(2);

// The tick as the game started out: a timer firing in the GUI thread, its
// timeouts queued into a worker thread. Kept to compare with the game's own.
class QueuedTickWorker : public QObject
{
public:
    std::vector<qint64>* stamps = nullptr;
    QElapsedTimer* clock = nullptr;
    void Tick() { stamps->push_back(clock->nsecsElapsed()); }
};

struct RateResult
{
    double ticksPerSecond;
    double p99Ms;
    double maxMs;
};

RateResult Summarise(const std::vector<qint64>& stamps)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < stamps.size(); ++i)
        gaps.push_back(double(stamps[i] - stamps[i - 1]) / 1e6);
    std::sort(gaps.begin(), gaps.end());
    RateResult r{0, 0, 0};
    if (!gaps.empty()) {
        r.ticksPerSecond = double(gaps.size()) * 1e9 / double(stamps.back() - stamps.front());
        r.p99Ms = gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
        r.maxMs = gaps.back();
    }
    return r;
}

// Runs the event loop for `seconds`, keeping this thread busy for 20 ms in
// every 100 ms when `busyGui` is set.
void RunGui(double seconds, bool busyGui)
{
    QEventLoop loop;
    QTimer busy;
    busy.setInterval(100);
    QObject::connect(&busy, &QTimer::timeout, [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20) {
        }
    });
    if (busyGui)
        busy.start();
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void Report(benchmark::State& state, const RateResult& r)
{
    state.counters["ticks/s"] = r.ticksPerSecond;
    state.counters["p99_ms"] = r.p99Ms;
    state.counters["max_ms"] = r.maxMs;
}

constexpr double kRateSeconds = 10.0;

void BM_TickRateGuiTimer(benchmark::State& state)
{
    const bool busyGui = state.range(0) != 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        std::vector<qint64> stamps;
        stamps.reserve(8000);
        QThread worker;
        QueuedTickWorker ticker;
        ticker.stamps = &stamps;
        ticker.clock = &clock;
        ticker.moveToThread(&worker);
        worker.start();
        QTimer timer;
        timer.setInterval(3);
        QObject::connect(&timer, &QTimer::timeout, &ticker, &QueuedTickWorker::Tick, Qt::QueuedConnection);
        clock.start();
        timer.start();
        RunGui(kRateSeconds, busyGui);
        timer.stop();
        worker.quit();
        worker.wait();
        Report(state, Summarise(stamps));
    }
}
BENCHMARK(BM_TickRateGuiTimer)->ArgName("busy_gui")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Keeps every core busy while it lives, as a stress program would.
class CoreLoad
{
public:
    explicit CoreLoad(bool on)
    {
        if (!on)
            return;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            spinners.emplace_back([this] {
                volatile unsigned long sink = 0;
                while (!stop.load(std::memory_order_relaxed))
                    sink = sink + 1;
            });
    }
    ~CoreLoad()
    {
        stop = true;
        for (std::thread& t : spinners)
            t.join();
    }
    CoreLoad(const CoreLoad&) = delete;
    CoreLoad& operator=(const CoreLoad&) = delete;

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
};

constexpr double kGameRateSeconds = 5.0;

// The running game, shown, with its own timer and thread. by_clock 0 gives it a
// clock that moves one tick on each reading, so that every wake counts one
// tick whenever it comes, as the game did before it counted by the clock.
void BM_TickRateGame(benchmark::State& state)
{
    const bool byClock = state.range(0) != 0;
    const bool loaded = state.range(1) != 0;
    for (auto _ : state) {
        sdk->reset();
        sdk->setRecording(false);
        auto pong = std::make_unique<Pong>();
        if (!byClock) {
            // Set before the first load, the only time the game thread is not yet reading it.
            PongTestAccess::UseClock(*pong, [ticks = int64_t{0}]() mutable { return ++ticks * 3'000'000; });
        }
        pong->showGame = true;
        QTimer* timer = nullptr;
        // The first load, about 100 ms on, makes the timer and the thread.
        QElapsedTimer wait;
        wait.start();
        while (!(timer = PongTestAccess::DisplayTimer(*pong)) && wait.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (!timer) {
            state.SkipWithError("the game did not start");
            return;
        }
        // Run in the game thread after each wake's tick: the ticks it ran, and
        // a stamp when it sent a frame.
        QElapsedTimer clock;
        std::vector<qint64> frameStamps;
        frameStamps.reserve(4000);
        std::atomic<bool> recording{false};
        std::atomic<int64_t> ticks{0};
        std::atomic<int> wakes{0};
        int64_t counted = -1;
        int sends = 0;
        Pong* game = pong.get();
        QObject::connect(timer, &QTimer::timeout, timer, [&, game] {
            const int64_t now = PongTestAccess::TicksCounted(*game);
            const int sent = sdk->entryCalls(BeyondSdk::ldbSendFrame);
            if (recording.load() && counted >= 0) {
                ticks += std::min<int64_t>(now - counted, 10);
                ++wakes;
                if (sent != sends)
                    frameStamps.push_back(clock.nsecsElapsed());
            }
            counted = now;
            sends = sent;
        });
        QThread::msleep(50);
        {
            CoreLoad load(loaded);
            QThread::msleep(50);
            clock.start();
            recording = true;
            RunGui(kGameRateSeconds, false);
            recording = false;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        pong.reset();
        const RateResult frames = Summarise(frameStamps);
        state.counters["ticks/s"] = double(ticks.load()) / seconds;
        state.counters["wakes/s"] = double(wakes.load()) / seconds;
        state.counters["frames/s"] = double(frameStamps.size()) / seconds;
        state.counters["frame_p99_ms"] = frames.p99Ms;
        state.counters["frame_max_ms"] = frames.maxMs;
    }
}
BENCHMARK(BM_TickRateGame)
    ->ArgNames({"by_clock", "all_cores_busy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The game's debug lines (build numbers, scores) would break up the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    });
    SdkDouble double_;
    if (!double_.isLoaded()) {
        std::fprintf(stderr, "The SDK test double was not found: run with "
                             "LD_LIBRARY_PATH=<build>/tests/sdkdouble/full\n");
        return 1;
    }
    double_.reset();
    double_.setRecording(false);
    sdk = &double_;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
