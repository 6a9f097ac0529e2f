// The DAC output's road as the program runs it.
//   Refresh       how often each game picture is drawn by the projector at a
//                 point rate: the board, a rally and the winner screen, each
//                 through the picture stream and the projector path
//                 (counter refresh_hz; the time is that of one picture's build)
//   LaserOutLive  the "Laser out" thread for one wall-clock second an
//                 iteration, streaming the game's frames (a rally, a new frame
//                 every 9 ms as the game sends them) over IDN to 127.0.0.1;
//                 the time shown is that thread's CPU time (Linux), so
//                 10 ms an iteration is 1 % of a core
#include "framehandover.h"
#include "laseroutput.h"
#include "picturestream.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "qtbenchmain.h"

#include <QCoreApplication>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <thread>
#include <time.h>

#include <benchmark/benchmark.h>

namespace {

enum Picture { Board = 0, Rally = 1, Winner = 2 };

// One frame of the game in the given situation, as the game composes it.
LaserFrame GameFrame(Picture picture)
{
    FrameHandover frames;
    Pong pong(nullptr, &frames);
    PongState s = PongTestAccess::Get(pong);
    s.showScore = picture != Rally;
    s.ballState = picture == Rally ? 2 : 0;
    s.ballX = 4000;
    s.ballY = -9000;
    s.leftScore = picture == Winner ? 10 : 3;
    s.rightScore = 7;
    PongTestAccess::Set(pong, s);
    pong.showGame = true;
    PongTestAccess::ComposeOnNextTick(pong);
    PongTestAccess::Tick(pong);
    const LaserFrame* frame = frames.TakeNewest();
    return frame ? *frame : LaserFrame{};
}

class OneFrame : public FrameSource
{
public:
    explicit OneFrame(LaserFrame frame) : frame(std::move(frame)) {}
    const LaserFrame* TakeNewest() override { return &frame; }

private:
    LaserFrame frame;
};

void Refresh(benchmark::State& state)
{
    const int rate = int(state.range(0));
    OneFrame source(GameFrame(Picture(state.range(1))));
    PictureStream stream(source, ProjectorSettings{}, rate);
    stream.SetOutputEnabled(true);
    std::vector<DacPoint> out(size_t(rate / 10));
    stream.Fill(out); // past the first boundary, at the set rate
    for (auto _ : state)
        benchmark::DoNotOptimize(stream.NextPicture().size());
    state.counters["refresh_hz"] = stream.RefreshHz();
    state.counters["points"] = double(stream.CurrentPicture().points);
}
BENCHMARK(Refresh)
    ->ArgNames({"rate", "picture"})
    ->ArgsProduct({{30000, 12000}, {Board, Rally, Winner}})
    ->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void LaserOutLive(benchmark::State& state)
{
    const int rate = int(state.range(0));
    QUdpSocket sink;
    sink.bind(QHostAddress::LocalHost, 0);
    LaserOutput output;
    output.SetSettings(ProjectorSettings{}, rate);
    output.Open(DacTarget{OutputKind::Idn, DacAddress{QStringLiteral("127.0.0.1"), sink.localPort()},
                          QStringLiteral("bench")});
    output.SetOutputEnabled(true);

    // The game's side: a rally frame every 9 ms, never waiting.
    const LaserFrame rally = GameFrame(Rally);
    std::atomic<bool> running{true};
    std::thread game([&] {
        while (running.load()) {
            output.Frames().Publish(std::span<const LaserPoint>(rally.constData(), size_t(rally.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(9));
        }
    });

    QObject probe;
    probe.moveToThread(output.Thread());
    for (auto _ : state) {
        double before = 0, after = 0;
        QMetaObject::invokeMethod(
            &probe, [&] { before = ThreadCpuSeconds(); }, Qt::BlockingQueuedConnection);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        char buffer[2048];
        while (std::chrono::steady_clock::now() < until) {
            while (sink.hasPendingDatagrams())
                sink.readDatagram(buffer, sizeof buffer);
            QThread::msleep(5);
        }
        QMetaObject::invokeMethod(
            &probe, [&] { after = ThreadCpuSeconds(); }, Qt::BlockingQueuedConnection);
        state.SetIterationTime(after - before);
    }
    running = false;
    game.join();
    QMetaObject::invokeMethod(
        &probe, [&probe] { probe.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    output.Close();
}
BENCHMARK(LaserOutLive)
    ->ArgName("rate")
    ->Arg(30000)
    ->Arg(12000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
