// Cost of the players' play paths in a real main window: one MIDI message
// through ReadMidiData, one key event through the window's filter, and the
// GUI thread's load and the delivery latency while a MIDI device sends 10,000
// messages a second; one settings write, and one that finds the lock held.
//
// Run with the SDK test double on the library path, for example
//   LD_LIBRARY_PATH=build/tests/sdkdouble/full build/bench/bench_controls
#include "fakemidiplatform.h"
#include "fakexinputplatform.h"
#include "mainwindow.h"
#include "mainwindowtestaccess.h"
#include "midi.h"
#include "midiinbox.h"
#include "pong.h"
#include "settingsfile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLibrary>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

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

// How the driver's messages reach the GUI thread in the MIDI benchmarks.
enum Delivery {
    Inbox = 0,       // the window's own path: batched through its inbox
    QueuedEmpty = 1, // one queued call per message into an empty receiver
    QueuedWindow = 2 // one queued call per message into ReadMidiData
};

// Replaces the window's inbox connection for the other deliveries while it lives.
class DeliveryChoice
{
public:
    explicit DeliveryChoice(Delivery d) : delivery(d)
    {
        if (delivery == Inbox)
            return;
        MainWindowTestAccess::detachMidi(*window);
        if (delivery == QueuedEmpty)
            QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, &emptyReceiver,
                             [](int, uchar, uchar, uchar) {});
        else
            MainWindowTestAccess::attachMidiQueued(*window);
    }
    ~DeliveryChoice()
    {
        if (delivery == Inbox)
            return;
        if (delivery == QueuedEmpty)
            QObject::disconnect(&midiInLeft, &MidiDevIn::midiReceived, &emptyReceiver, nullptr);
        else
            MainWindowTestAccess::detachMidiQueued(*window);
        MainWindowTestAccess::attachMidi(*window);
    }
    DeliveryChoice(const DeliveryChoice&) = delete;
    DeliveryChoice& operator=(const DeliveryChoice&) = delete;

private:
    Delivery delivery;
    QObject emptyReceiver;
};

// 10,000 messages a second from the driver's side for two seconds, emitted in
// a thread of their own as the real callback does. Reports the GUI thread's
// CPU share and how late a 5 ms timer fired at worst meanwhile.
void MidiLoad10kPerSecond(benchmark::State& state)
{
    const DeliveryChoice choice(Delivery(state.range(0)));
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

        const quint64 wakeUpsBefore = MainWindowTestAccess::midiInbox(*window).wakeUps();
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
        // Batches the inbox woke the GUI thread for (none when it is bypassed).
        state.counters["wake_ups"] =
            double(MainWindowTestAccess::midiInbox(*window).wakeUps() - wakeUpsBefore);
    }
}
BENCHMARK(MidiLoad10kPerSecond)
    ->Arg(Inbox)
    ->Arg(QueuedEmpty)
    ->Arg(QueuedWindow)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Time from the driver's emission to the GUI thread's handling, at 10,000
// messages a second for one second: mean, 99th percentile and worst, in
// microseconds. A probe on the path stands for ReadMidiData, which runs just
// before it (inbox) or in its place (queued).
void MidiLatency10kPerSecond(benchmark::State& state)
{
    const auto delivery = Delivery(state.range(0));
    constexpr int kCount = 10000;
    using clock = std::chrono::steady_clock;
    std::vector<clock::time_point> sentAt(kCount);
    std::vector<double> latencyUs;
    latencyUs.reserve(kCount);
    // The message carries its number in its data bytes; the receiver reads
    // the sending time the driver wrote before the emission.
    const auto probe = [&](int, uchar, uchar d2, uchar d3) {
        const int n = d2 << 7 | d3;
        if (n < kCount)
            latencyUs.push_back(std::chrono::duration<double, std::micro>(clock::now() - sentAt[n]).count());
    };
    QObject context;
    if (delivery == Inbox)
        QObject::connect(&MainWindowTestAccess::midiInbox(*window), &MidiInbox::received, &context, probe);
    else
        QObject::connect(&midiInLeft, &MidiDevIn::midiReceived, &context, probe, Qt::QueuedConnection);
    // The window's own connection stays for the inbox; a queued probe needs none.
    if (delivery != Inbox)
        MainWindowTestAccess::detachMidi(*window);

    for (auto _ : state) {
        latencyUs.clear();
        QEventLoop loop;
        std::thread driver([&] {
            const auto start = clock::now();
            for (int i = 0; i < kCount; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 10000));
                sentAt[i] = clock::now();
                emit midiInLeft.midiReceived(0, 0xB0, uchar(i >> 7), uchar(i & 0x7F));
            }
            // Late enough for the last batch to have been delivered.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        QElapsedTimer wall;
        wall.start();
        loop.exec();
        driver.join();
        state.SetIterationTime(double(wall.nsecsElapsed()) * 1e-9);
        std::vector<double> sorted = latencyUs;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double v : sorted)
            sum += v;
        state.counters["received"] = double(sorted.size());
        if (!sorted.empty()) {
            state.counters["mean_us"] = sum / double(sorted.size());
            state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
            state.counters["max_us"] = sorted.back();
        }
    }
    if (delivery != Inbox)
        MainWindowTestAccess::attachMidi(*window);
}
BENCHMARK(MidiLatency10kPerSecond)
    ->Arg(Inbox)
    ->Arg(QueuedWindow)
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

// A value no earlier run has stored: a value equal to the held one is no change.
int NextValue()
{
    static int value = 0;
    return ++value;
}

// One changed key written in the GUI thread: lock, read, merge, replace,
// read back and refresh the last good copy.
void SettingsWrite(benchmark::State& state)
{
    SettingsFile file(QStringLiteral("bench.ini"));
    for (auto _ : state) {
        file.setValue(QStringLiteral("BallSpeed"), NextValue());
        if (!file.Commit())
            state.SkipWithError("the write failed");
    }
}
BENCHMARK(SettingsWrite)->Unit(benchmark::kMillisecond);

// The same write while another program holds the lock: how long the window
// waits before the write fails and is left for the retry.
void SettingsWriteLockHeld(benchmark::State& state)
{
    SettingsFile file(QStringLiteral("bench.ini"));
    QLockFile other(file.lockPath());
    if (!other.tryLock()) {
        state.SkipWithError("the lock could not be taken for the test");
        return;
    }
    for (auto _ : state) {
        file.setValue(QStringLiteral("BallSpeed"), NextValue());
        if (file.Commit())
            state.SkipWithError("the write took a held lock");
    }
}
BENCHMARK(SettingsWriteLockHeld)->Unit(benchmark::kMillisecond);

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
