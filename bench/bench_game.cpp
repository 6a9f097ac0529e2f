// The game tick: the cost of one frame-composing tick (compose, convert and
// send to the SDK test double), and the tick rate that the running game
// thread achieves over 10 s with an idle and with a busy GUI thread.
//
// Run with the test double in front of the library search:
//   LD_LIBRARY_PATH=build/tests/sdkdouble/full build/bin/bench_game
#include "../tests/sdkdouble/sdkdouble.h"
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
#include <new>
#include <vector>

namespace {
std::atomic<long> allocations{0};
} // namespace

// Counts heap allocations, to show the composing tick allocates nothing.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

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

    const long before = allocations.load();
    long ticks = 0;
    for (auto _ : state) {
        PongTestAccess::ComposeOnNextTick(pong);
        PongTestAccess::Tick(pong);
        ++ticks;
    }
    state.counters["allocs/tick"] = double(allocations.load() - before) / double(std::max(ticks, 1L));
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

void BM_TickRateGame(benchmark::State& state)
{
    const bool busyGui = state.range(0) != 0;
    for (auto _ : state) {
        sdk->reset();
        sdk->setRecording(false);
        QElapsedTimer clock;
        std::vector<qint64> stamps;
        stamps.reserve(8000);
        auto pong = std::make_unique<Pong>();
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
        // Stamped in the game thread, beside each tick.
        std::atomic<bool> recording{false};
        QObject::connect(timer, &QTimer::timeout, timer, [&] {
            if (recording.load())
                stamps.push_back(clock.nsecsElapsed());
        });
        QThread::msleep(50);
        const int sendsBefore = sdk->entryCalls(BeyondSdk::ldbSendFrame);
        clock.start();
        recording = true;
        RunGui(kRateSeconds, busyGui);
        recording = false;
        const int frames = sdk->entryCalls(BeyondSdk::ldbSendFrame) - sendsBefore;
        pong.reset();
        Report(state, Summarise(stamps));
        // A frame on every third tick while shown.
        state.counters["frames/s"] = double(frames) / kRateSeconds;
    }
}
BENCHMARK(BM_TickRateGame)->ArgName("busy_gui")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
