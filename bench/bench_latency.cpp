// From a paddle key to the light it changes, on both DAC roads, as the
// program runs them: the game in its own thread (Pong, a tick of 3 ms, a
// picture every third), the hand-over, the "Laser out" thread (LaserOutput
// with its picture stream, projector path and sender) and a device that
// plays in real time and notes when each point plays: the Ether Dream
// emulator (its 1 ms timer), or the IDN receiver core (each sample's time
// from the stream's timestamps).
//
//   bench_latency [--presses=N] [--busy-per-core=N] [benchmark flags]
//
// A press is what the window's keyboard filter does for a paddle key:
// Pong::SetPaddleSpeed from the GUI thread. The latency is from that call
// to the playing time of the first lit point that was not in the picture
// before it (the board stands still between presses: nobody pressed Start).
// Presses come at random times, so that they fall anywhere in a tick, a
// picture and a top-up. Counters: median, p90 and max in ms over the
// presses, presses whose change never played (missed), and the median of
// the game's part: from the press to the first changed frame handed over.
#include "benchload.h"
#include "etherdreamemulator.h"
#include "framesink.h"
#include "idnreceiver.h"
#include "laseroutput.h"
#include "pong.h"
#include "projectorsettings.h"
#include "qtbenchmain.h"
#include "receiverthread.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

int presses = 40;
int busyPerCore = 0;
constexpr int kPointRate = 30000;
// A key's paddle speed, per tick; a press moves the paddle a good way.
constexpr int kKeySpeed = 300;
constexpr auto kHold = std::chrono::milliseconds(120);

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lit points as they played, from the device's thread.
class PlayLog
{
public:
    void Add(qint64 ns, int x, int y)
    {
        std::lock_guard lock(mutex);
        points.push_back({ns, x, y});
        while (!points.empty() && points.front().ns < ns - 2'000'000'000)
            points.pop_front();
    }
    struct Point
    {
        qint64 ns;
        int x;
        int y;
    };
    std::vector<Point> Since(qint64 fromNs) const
    {
        std::lock_guard lock(mutex);
        std::vector<Point> out;
        for (const auto& p : points) {
            if (p.ns >= fromNs)
                out.push_back(p);
        }
        return out;
    }

private:
    mutable std::mutex mutex;
    std::deque<Point> points;
};

// Between the game and the hand-over: notes when a frame differs from the
// one before it. Publish runs in the game thread.
class ChangeWatch : public FrameSink
{
public:
    explicit ChangeWatch(FrameSink& next) : next(next) {}
    void Publish(std::span<const LaserPoint> points) override
    {
        const qint64 now = NowNs();
        const bool changed =
            points.size() != last.size() ||
            !std::equal(points.begin(), points.end(), last.begin(), [](const auto& a, const auto& b) {
                return a.x == b.x && a.y == b.y && a.color == b.color;
            });
        if (changed) {
            last.assign(points.begin(), points.end());
            std::lock_guard lock(mutex);
            changes.push_back(now);
            if (changes.size() > 4096)
                changes.pop_front();
        }
        next.Publish(points);
    }
    // The first change at or after fromNs; -1 when none.
    qint64 FirstChange(qint64 fromNs) const
    {
        std::lock_guard lock(mutex);
        for (const qint64 t : changes) {
            if (t >= fromNs)
                return t;
        }
        return -1;
    }

private:
    FrameSink& next;
    std::vector<LaserPoint> last; // game thread only
    mutable std::mutex mutex;
    std::deque<qint64> changes;
};

void RunEvents(std::chrono::nanoseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto at = std::size_t(std::clamp(p * double(v.size() - 1) + 0.5, 0.0, double(v.size() - 1)));
    return v[at];
}

// The game streaming to `target` with output on; presses measured against `log`.
void MeasurePresses(benchmark::State& state, const DacTarget& target, PlayLog& log, const char* road)
{
    LaserOutput output;
    output.SetSettings(ProjectorSettings(), kPointRate);
    bool streaming = false;
    QObject context;
    QObject::connect(&output, &LaserOutput::statusChanged, &context,
                     [&](const DacStatus& s) { streaming = s.Usable(); });
    output.Open(target);
    ChangeWatch watch(output.Frames());
    Pong pong(nullptr, &watch);
    pong.showGame = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!streaming && std::chrono::steady_clock::now() < until)
        RunEvents(std::chrono::milliseconds(10));
    output.SetOutputEnabled(true);
    RunEvents(std::chrono::seconds(2));
    if (log.Since(NowNs() - 100'000'000).empty()) {
        state.SkipWithError("the device plays no lit points");
        return;
    }

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pauseUs(150'000, 260'000);
    std::vector<double> latencies, gameParts;
    int missed = 0;
    for (auto _ : state) {
        for (int i = 0; i < presses; ++i) {
            RunEvents(std::chrono::microseconds(pauseUs(random)));
            // What the standing board lights: every point of its last pictures.
            std::set<std::pair<int, int>> before;
            for (const auto& p : log.Since(NowNs() - 80'000'000))
                before.insert({p.x, p.y});
            const qint64 pressNs = NowNs();
            pong.SetPaddleSpeed(0, i % 2 ? -kKeySpeed : kKeySpeed);
            RunEvents(kHold);
            pong.SetPaddleSpeed(0, 0);
            RunEvents(std::chrono::milliseconds(60));
            bool seen = false;
            for (const auto& p : log.Since(pressNs)) {
                if (!before.count({p.x, p.y})) {
                    latencies.push_back(double(p.ns - pressNs) / 1e6);
                    seen = true;
                    break;
                }
            }
            missed += seen ? 0 : 1;
            if (const qint64 frameNs = watch.FirstChange(pressNs); seen && frameNs >= 0)
                gameParts.push_back(double(frameNs - pressNs) / 1e6);
        }
        state.SetIterationTime(1);
    }
    output.Close();
    state.counters["presses"] = double(latencies.size());
    state.counters["missed"] = missed;
    state.counters["median_ms"] = Percentile(latencies, 0.5);
    state.counters["p90_ms"] = Percentile(latencies, 0.9);
    state.counters["game_median_ms"] = Percentile(gameParts, 0.5);
    state.counters["max_ms"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    std::fprintf(stderr, "%s: %d presses, %d busy per core, load average %s\n", road, presses, busyPerCore,
                 LoadAverage().c_str());
}

DacTarget Loopback(OutputKind kind, quint16 port)
{
    DacTarget target;
    target.kind = kind;
    target.address = DacAddress{QStringLiteral("127.0.0.1"), port};
    target.name = target.address.host;
    return target;
}

void BM_KeyToLightEtherDream(benchmark::State& state)
{
    BusyLoad load(busyPerCore);
    PlayLog log;
    EtherDreamEmulator::Options options;
    options.ownDevicePriority = true;
    options.played = [&log](qint64 ns, const etherdream::WirePoint& p) {
        if (p.Lit())
            log.Add(ns, p.x, p.y);
    };
    EtherDreamEmulator dac(options);
    if (!dac.Start()) {
        state.SkipWithError("the emulator cannot listen");
        return;
    }
    dac.SetExpectDark(false);
    MeasurePresses(state, Loopback(OutputKind::EtherDream, dac.Port()), log, "Ether Dream");
}
BENCHMARK(BM_KeyToLightEtherDream)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_KeyToLightIdn(benchmark::State& state)
{
    BusyLoad load(busyPerCore);
    PlayLog log;
    IdnReceiver::Options options;
    options.port = 0;
    ReceiverThread receiver(options);
    if (!receiver.Started()) {
        state.SkipWithError(qPrintable(receiver.Error()));
        return;
    }
    receiver.Call([&](IdnReceiver& r) {
        // In the receiver's thread, as each chunk is decoded.
        QObject::connect(
            &r, &IdnReceiver::chunkReceived, &r,
            [&log](const Idn::Chunk& chunk) {
                const auto n = qint64(chunk.samples.size());
                for (qint64 i = 0; i < n; ++i) {
                    const auto& s = chunk.samples[std::size_t(i)];
                    if (s.Lit())
                        log.Add((chunk.playUs * 1000) +
                                    i * qint64(chunk.durationUs) * 1000 / std::max<qint64>(1, n),
                                s.x, s.y);
                }
            },
            Qt::DirectConnection);
    });
    MeasurePresses(state, Loopback(OutputKind::Idn, receiver.Port()), log, "IDN");
}
BENCHMARK(BM_KeyToLightIdn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

// The program's debug lines would bury the figures.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietDebug);
    return RunQtBenchmarks(argc, argv,
                           {{"--presses=", &presses, 1, 100000}, {"--busy-per-core=", &busyPerCore, 0, 64}});
}
