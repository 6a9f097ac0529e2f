// Cost of the players' play paths in a real main window: one MIDI message
// through ReadMidiData, one key event through the window's filter, and the
// GUI thread's load while a MIDI device sends 10,000 messages a second.
//
// Run with the SDK test double on the library path, for example
//   LD_LIBRARY_PATH=build/tests/sdkdouble/full build/bench/bench_controls
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "mainwindow.h"
#include "midi.h"
#include "pong.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

struct MainWindowTestAccess
{
    static void readMidi(MainWindow& w, int play, uchar d1, uchar d2, uchar d3)
    {
        w.ReadMidiData(play, d1, d2, d3);
    }
    static bool filter(MainWindow& w, QObject* obj, QEvent* event) { return w.eventFilter(obj, event); }
    static void detachMidi(MainWindow& w)
    {
        QObject::disconnect(&midiInLeft, &MidiDevIn::midiReceived, &w, &MainWindow::ReadMidiData);
    }
    static void attachMidi(MainWindow& w)
    {
        QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, &w, &MainWindow::ReadMidiData);
    }
};

namespace {

MainWindow* window = nullptr;

QWidget* KeyTarget()
{
    return window->findChild<QWidget*>(QStringLiteral("centralwidget"));
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A learned Control Change on the left side, a sweep of its value.
void ReadMidiDataPlay(benchmark::State& state)
{
    uchar value = 0;
    for (auto _ : state) {
        MainWindowTestAccess::readMidi(*window, 0, 0xB0, 7, value);
        value = uchar((value + 1) & 0x7F);
    }
}
BENCHMARK(ReadMidiDataPlay);

// A message that matches nothing learned.
void ReadMidiDataUnmatched(benchmark::State& state)
{
    for (auto _ : state)
        MainWindowTestAccess::readMidi(*window, 0, 0xF8, 0, 0);
}
BENCHMARK(ReadMidiDataUnmatched);

// A learned Up key pressed and released through Qt's delivery to a widget of
// the window, where the filter consumes it: two events per iteration.
void KeyEventThroughFilter(benchmark::State& state)
{
    QWidget* target = KeyTarget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier);
    for (auto _ : state) {
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(KeyEventThroughFilter);

// The filter alone, for a learned key and for an event it passes on.
void EventFilterLearnedKey(benchmark::State& state)
{
    QWidget* target = KeyTarget();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
    for (auto _ : state)
        benchmark::DoNotOptimize(MainWindowTestAccess::filter(*window, target, &press));
}
BENCHMARK(EventFilterLearnedKey);

void EventFilterOtherEvent(benchmark::State& state)
{
    QWidget* target = KeyTarget();
    QEvent paint(QEvent::UpdateRequest);
    for (auto _ : state)
        benchmark::DoNotOptimize(MainWindowTestAccess::filter(*window, target, &paint));
}
BENCHMARK(EventFilterOtherEvent);

// 10,000 messages a second from the driver's side for two seconds, queued
// into the GUI thread as the real callback does. Reports the GUI thread's CPU
// share and how late a 5 ms timer fired at worst meanwhile.
void MidiLoad10kPerSecond(benchmark::State& state)
{
    // Argument 1: the messages go to an empty receiver instead of the window,
    // which shows what Qt's queued delivery costs by itself.
    QObject emptyReceiver;
    if (state.range(0) == 1) {
        MainWindowTestAccess::detachMidi(*window);
        QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, &emptyReceiver,
                         [](int, uchar, uchar, uchar) {});
    }
    for (auto _ : state) {
        constexpr int kRate = 10000;
        constexpr int kSeconds = 2;
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};

        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QElapsedTimer sinceTick;
        qint64 worstGapMs = 0;
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });

        QEventLoop loop;
        std::thread driver([&] {
            using clock = std::chrono::steady_clock;
            const auto start = clock::now();
            for (int i = 0; i < kRate * kSeconds; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kRate));
                emit midiInLeft.midiReceived(0, 0xB0, 7, uchar(i & 0x7F));
                sent.fetch_add(1, std::memory_order_relaxed);
            }
            done = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });

        const double cpuBefore = ThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        sinceTick.start();
        probe.start();
        loop.exec();
        QCoreApplication::processEvents();
        probe.stop();
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        const double cpu = ThreadCpuSeconds() - cpuBefore;
        driver.join();

        state.SetIterationTime(seconds);
        state.counters["messages"] = sent.load();
        state.counters["gui_busy_pct"] = 100.0 * cpu / seconds;
        state.counters["worst_timer_gap_ms"] = double(worstGapMs);
    }
    if (state.range(0) == 1) {
        QObject::disconnect(&midiInLeft, &MidiDevIn::midiReceived, &emptyReceiver, nullptr);
        MainWindowTestAccess::attachMidi(*window);
    }
}
BENCHMARK(MidiLoad10kPerSecond)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same two seconds with no MIDI traffic: the window's own idle share.
void IdleBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(wall.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        state.counters["gui_busy_pct"] = 100.0 * (ThreadCpuSeconds() - cpuBefore) / seconds;
    }
}
BENCHMARK(IdleBaseline)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLibrary sdk(QStringLiteral("BEYONDIOx64"));
    if (!sdk.load()) {
        std::fprintf(stderr, "bench_controls: put the SDK test double on LD_LIBRARY_PATH\n");
        return 1;
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    {
        QFile file(QStringLiteral(".pong"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // Left: MIDI, Control Change 7 on channel 1. Right: keys W and S.
        file.write("[General]\nControlModeLeft=MIDI\nControlModeRight=KEYBOARD\nCC_00=176\nCC_01=7\n"
                   "KeyboardUpR=87\nKeyboardDownR=83\n");
    }
    setMidiPlatform(std::make_shared<FakeMidiPlatform>());
    setXInputPlatform(std::make_shared<FakeXInputPlatform>());
    auto main = std::make_unique<MainWindow>();
    window = main.get();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    main.reset();
    setMidiPlatform(nullptr);
    setXInputPlatform(nullptr);
    return 0;
}
