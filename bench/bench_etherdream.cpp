// The Ether Dream sender against the emulator in real time: a soak of 60 s
// at 30000 pps (underflows, the fullest the DAC got and its mean fullness,
// the round trip and its variation the sender measured, the sender thread's
// processor time) and reboots (time until points play again).
//
//   bench_etherdream [--soak-seconds=N] [--busy-per-core=N] [--reply-delay=MS]
//                    [--jitter=MS] [benchmark flags]
//
// --busy-per-core starts that many spinning processes per core for the run
// (the loaded figure asks for 4). --reply-delay and --jitter put the DAC
// behind a slow link: each answer comes MS ms after its command left, give
// or take the jitter, half of it on the way there. The sender's thread
// raises itself as the program's "Laser out" thread does.
#include "benchload.h"
#include "circlesource.h"
#include "etherdreamemulator.h"
#include "etherdreamsender.h"
#include "qtbenchmain.h"
#include "senderthread.h"
#include "threadpriority.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

namespace {

int soakSeconds = 60;
int busyPerCore = 0;
int replyDelayMs = 0;
int jitterMs = 0;

// The sender in its own thread, streaming to the emulator.
class Stream
{
public:
    Stream()
        : dac(DeviceOptions()),
          laserOut(new EtherDreamSender(source, Started(dac).Address(), EtherDreamSender::DacList{}),
                   QThread::TimeCriticalPriority)
    {
        laserOut.Call([this] {
            priority = RaiseCurrentThreadPriority();
            laserOut.sender->Open();
            laserOut.sender->SetOutputEnabled(true);
        });
        dac.SetExpectDark(false);
        WaitPlaying();
    }
    bool WaitPlaying(int timeoutMs = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (dac.Snapshot().playback != std::uint8_t(etherdream::Playback::Playing)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Processor time of the sender's thread so far (0 where not known).
    double SenderCpuSeconds()
    {
#if defined(__unix__)
        timespec ts{};
        laserOut.Call([&] { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts); });
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
#else
        return 0;
#endif
    }

    static EtherDreamEmulator::Options DeviceOptions()
    {
        EtherDreamEmulator::Options o;
        o.ownDevicePriority = true;
        o.replyDelayMs = replyDelayMs;
        o.replyJitterMs = jitterMs;
        return o;
    }
    etherdream::RoundTrip RoundTrip()
    {
        etherdream::RoundTrip r;
        laserOut.Call([&] { r = laserOut.sender->LinkRoundTrip(); });
        return r;
    }

    static EtherDreamEmulator& Started(EtherDreamEmulator& dac)
    {
        if (!dac.Start())
            std::abort();
        return dac;
    }

    EtherDreamEmulator dac;
    QString priority;
    CircleSource source;
    SenderThread<EtherDreamSender> laserOut;
};

void BM_EtherDreamSoak(benchmark::State& state)
{
    BusyLoad load(busyPerCore);
    Stream stream;
    for (auto _ : state) {
        const auto before = stream.dac.Snapshot();
        const double cpu0 = stream.SenderCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(soakSeconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = stream.SenderCpuSeconds() - cpu0;
        const auto after = stream.dac.Snapshot();
        state.SetIterationTime(wall);
        const auto link = stream.RoundTrip();
        state.counters["underflows"] = after.underflows - before.underflows;
        state.counters["max_fullness_ms"] = after.maxFullness * 1000.0 / 30000.0;
        const double samples = double(after.fullnessSamples - before.fullnessSamples);
        state.counters["mean_fullness_ms"] =
            samples > 0 ? (after.fullnessSum - before.fullnessSum) / samples * 1000.0 / 30000.0 : 0;
        state.counters["round_trip_ms"] = double(link.SmoothedNs()) / 1e6;
        state.counters["round_trip_variation_ms"] = double(link.VariationNs()) / 1e6;
        state.counters["played_per_s"] = double(after.pointsPlayed - before.pointsPlayed) / wall;
        state.counters["sender_cpu_pct"] = 100.0 * cpu / wall;
        state.counters["emulator_stall_ms"] = after.longestStallNs / 1e6;
        std::fprintf(stderr,
                     "soak %d s, %d busy per core, answers %d ms late, jitter %d ms, sender %s: load average "
                     "%s\n",
                     soakSeconds, busyPerCore, replyDelayMs, jitterMs, qPrintable(stream.priority),
                     LoadAverage().c_str());
    }
}
BENCHMARK(BM_EtherDreamSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_EtherDreamReboot(benchmark::State& state)
{
    BusyLoad load(busyPerCore);
    Stream stream;
    double worst = 0, sum = 0;
    int n = 0;
    for (auto _ : state) {
        stream.dac.Reboot();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A DAC lost while lit keeps output off: the operator enables it
        // again as soon as the sender says the DAC answers.
        bool enabled = false;
        while (stream.dac.Snapshot().playingAfterRebootNs < 0 && std::chrono::steady_clock::now() < until) {
            if (!enabled) {
                stream.laserOut.Call([&] {
                    auto* sender = stream.laserOut.sender;
                    if (sender->CurrentStatus().Usable() && !sender->CurrentStatus().outputLatchedOff) {
                        sender->SetOutputEnabled(true);
                        enabled = true;
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto c = stream.dac.Snapshot();
        const double ms =
            c.playingAfterRebootNs < 0 ? 10000.0 : (c.playingAfterRebootNs - c.lastRebootNs) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        sum += ms;
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    state.counters["reboot_to_playing_ms_max"] = worst;
    state.counters["reboot_to_playing_ms_mean"] = n ? sum / n : 0;
    std::fprintf(stderr, "reboots, %d busy per core: load average %s\n", busyPerCore, LoadAverage().c_str());
}
BENCHMARK(BM_EtherDreamReboot)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The sender's and discovery's debug lines would bury the figures; a DAC
// run empty is shown, with when.
void QuietDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    static const auto start = std::chrono::steady_clock::now();
    if (type != QtDebugMsg || text.contains(QLatin1String("ran empty")))
        std::fprintf(stderr, "%.3f s: %s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                     qPrintable(text));
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(QuietDebug);
    return RunQtBenchmarks(argc, argv,
                           {{"--soak-seconds=", &soakSeconds, 1, 3600},
                            {"--busy-per-core=", &busyPerCore, 0, 64},
                            {"--reply-delay=", &replyDelayMs, 0, 1000},
                            {"--jitter=", &jitterMs, 0, 1000}});
}
