// One second of IDN streaming at 30000 points per second, as the "Laser out"
// thread does it: the sender's wake-up once a chunk (2 ms chunks, as the
// program sends them) on a simulated clock, a trivial source. The time a benchmark iteration takes is the
// share of one core the stream costs (1 ms per iteration = 0.1 %).
//   BuildOnly   the datagrams are built and dropped
//   Loopback    they go out through the session's socket to 127.0.0.1
//   LiveThread  the real thing for one wall-clock second a iteration: the
//               sender in a thread of its own on its own timer and clock;
//               the time shown is that thread's CPU time (Linux)

#include "idnsender.h"
#include "qtbenchmain.h"

#include <QCoreApplication>
#include <QThread>
#include <QUdpSocket>

#include <time.h>

#include <benchmark/benchmark.h>

namespace {

// The program's chunk: its timer wakes once a chunk.
constexpr int kChunkUs = 2'000;

class RampSource : public PointSource
{
public:
    int PointRate() const override { return 30000; }
    void Fill(std::span<DacPoint> out) override
    {
        for (DacPoint& p : out) {
            p = {int16_t(n), int16_t(-n), 65535, 32768, 0};
            ++n;
        }
    }
    std::span<const DacPoint> NextPicture() override { return picture; }

    int16_t n = 0;
    std::vector<DacPoint> picture = std::vector<DacPoint>(300);
};

void StreamOneSecond(benchmark::State& state, bool loopback, IdnSenderOptions::Mode mode)
{
    RampSource source;
    int64_t clock = 1'000'000;
    int64_t bytes = 0;
    IdnSenderOptions options;
    options.mode = mode;
    options.chunkUs = kChunkUs;
    options.clockUs = [&] { return clock; };
    QUdpSocket sink;
    if (loopback)
        sink.bind(QHostAddress::LocalHost, 0);
    else
        options.write = [&](std::span<const uint8_t> d) { bytes += int64_t(d.size()); };
    IdnSender sender(source, QHostAddress::LocalHost, loopback ? sink.localPort() : 7255, "bench", options);
    sender.SetOutputEnabled(true);
    sender.Open();
    for (auto _ : state) {
        // The timer wakes once a chunk, or every kFrameTickMs for frames.
        const int tickUs =
            mode == IdnSenderOptions::Mode::Discrete ? IdnSender::kFrameTickMs * 1000 : kChunkUs;
        for (int tick = 0; tick < 1'000'000 / tickUs; ++tick) {
            clock += tickUs;
            sender.Service();
        }
        if (loopback) {
            // What the receiver would have read; keeps the socket's buffer from filling.
            state.PauseTiming();
            char buffer[2048];
            while (sink.hasPendingDatagrams())
                bytes += sink.readDatagram(buffer, sizeof buffer);
            state.ResumeTiming();
        }
    }
    sender.Close();
    state.SetBytesProcessed(bytes);
}

void BuildOnly(benchmark::State& state)
{
    StreamOneSecond(state, false, IdnSenderOptions::Mode::Continuous);
}
BENCHMARK(BuildOnly)->Unit(benchmark::kMicrosecond);

void Loopback(benchmark::State& state)
{
    StreamOneSecond(state, true, IdnSenderOptions::Mode::Continuous);
}
BENCHMARK(Loopback)->Unit(benchmark::kMicrosecond);

void DiscreteLoopback(benchmark::State& state)
{
    StreamOneSecond(state, true, IdnSenderOptions::Mode::Discrete);
}
BENCHMARK(DiscreteLoopback)->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void LiveThread(benchmark::State& state, IdnSenderOptions::Mode mode)
{
    QUdpSocket sink;
    sink.bind(QHostAddress::LocalHost, 0);
    RampSource source;
    QThread thread;
    thread.setObjectName("Laser out");
    thread.start(QThread::TimeCriticalPriority);
    IdnSenderOptions options;
    options.mode = mode;
    options.chunkUs = kChunkUs;
    auto* sender = new IdnSender(source, QHostAddress::LocalHost, sink.localPort(), "bench", options);
    sender->moveToThread(&thread);
    QMetaObject::invokeMethod(
        sender, [sender] { sender->SetOutputEnabled(true), sender->Open(); }, Qt::BlockingQueuedConnection);
    for (auto _ : state) {
        double before = 0, after = 0;
        QMetaObject::invokeMethod(
            sender, [&] { before = ThreadCpuSeconds(); }, Qt::BlockingQueuedConnection);
        QThread::msleep(1000);
        QMetaObject::invokeMethod(
            sender, [&] { after = ThreadCpuSeconds(); }, Qt::BlockingQueuedConnection);
        state.SetIterationTime(after - before);
        char buffer[2048];
        while (sink.hasPendingDatagrams())
            sink.readDatagram(buffer, sizeof buffer);
    }
    QMetaObject::invokeMethod(
        sender, [sender] { sender->Close(), delete sender; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
BENCHMARK_CAPTURE(LiveThread, Continuous, IdnSenderOptions::Mode::Continuous)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LiveThread, Discrete, IdnSenderOptions::Mode::Discrete)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
