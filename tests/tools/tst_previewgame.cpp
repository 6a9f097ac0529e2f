// The whole application with the game shown (operated-rallyxon, offscreen)
// while its laser-preview is killed and restarted again and again. Several
// pairs of game and preview run side by side, each in a runtime directory
// of its own, so that the cycles, each bound to two turns of the game's 1 s
// watch, fit the time of a CI run.
//
// RALLYXON_FAULT_RIGS and RALLYXON_FAULT_CYCLES (cycles per pair) change the
// defaults of 4 pairs and 25 cycles, e.g. for a long run outside CI.

#include "previewtestsupport.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <random>
#include <thread>
#include <time.h>

namespace {

qint64 MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int Setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

struct RigResult
{
    QString failure;
    int cycles = 0;
    qint64 upMaxMs = 0;
    qint64 downMaxMs = 0;
    QMap<QString, QString> game; // the game's summary
    qint64 sdkCalls = 0;
    qint64 sdkCallsOver1ms = 0;
    qint64 sdkCallsWaited = 0;
    qint64 slowestSdkCallUs = 0;
    QList<QMap<QString, QString>> previewStats;
};

// One game and its preview, driven from one thread with blocking calls.
class Rig
{
public:
    Rig(int index, int cycles) : index(index), cycles(cycles), random(std::random_device{}()) {}

    RigResult Run()
    {
        if (!runtime.isValid() || !work.isValid())
            return Fail(QStringLiteral("no temporary directory"));
        QProcess game;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(STANDIN_LIBRARY_DIR));
        game.setProcessEnvironment(environment);
        game.setWorkingDirectory(work.path());
        game.setProcessChannelMode(QProcess::SeparateChannels);
        game.start(QStringLiteral(OPERATED_RALLYXON_PATH), {QStringLiteral("--play")});
        if (!game.waitForStarted(5000))
            return Fail(QStringLiteral("the game did not start"));
        if (!WaitStatus(game, "disconnected", 5000))
            return Fail(QStringLiteral("no first status"));

        PreviewProcess preview(runtime.path());
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const bool withStats = cycle % 5 == 4;
            if (!preview.Start(withStats ? QStringList{QStringLiteral("--stats")} : QStringList{}))
                return Fail(QStringLiteral("preview did not start in cycle %1").arg(cycle));
            const qint64 ready = MonotonicMs();
            const qint64 connected = WaitStatus(game, "connected", 3000);
            if (connected == 0)
                return Fail(QStringLiteral("not connected in cycle %1").arg(cycle));
            result.upMaxMs = std::max(result.upMaxMs, connected - ready);

            // Kill at varying points of the watch's second; let frames flow
            // for a while when the preview's figures are wanted.
            std::this_thread::sleep_for(std::chrono::milliseconds(withStats ? 500 : int(random() % 300)));
            const qint64 killed = MonotonicMs();
            if (withStats) {
                if (preview.Stop(SIGTERM) != 0)
                    return Fail(QStringLiteral("preview did not end cleanly in cycle %1").arg(cycle));
                result.previewStats.append(preview.Stats());
            } else {
                preview.Kill();
            }
            const qint64 disconnected = WaitStatus(game, "disconnected", 3000);
            if (disconnected == 0)
                return Fail(QStringLiteral("still connected in cycle %1").arg(cycle));
            result.downMaxMs = std::max(result.downMaxMs, disconnected - killed);
            if (game.state() != QProcess::Running)
                return Fail(QStringLiteral("the game ended in cycle %1").arg(cycle));
            result.cycles = cycle + 1;
        }

        ::kill(pid_t(game.processId()), SIGTERM);
        if (!game.waitForFinished(20000)) {
            game.kill();
            game.waitForFinished(5000);
            return Fail(QStringLiteral("the game hung on SIGTERM"));
        }
        output += game.readAllStandardOutput();
        // The stand-in's own account of its calls, written when it is released.
        const QByteArray errors = game.readAllStandardError();
        const qsizetype account = errors.indexOf("BEYOND stand-in: ");
        if (account < 0)
            return Fail(QStringLiteral("the stand-in gave no account of its calls"));
        const QRegularExpression pattern(QStringLiteral("BEYOND stand-in: (\\d+) calls, (\\d+) over 1 ms "
                                                        "\\((\\d+) of them waiting\\), slowest (\\d+) us"));
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(errors.mid(account)));
        if (!match.hasMatch())
            return Fail(
                QStringLiteral("unreadable account: %1").arg(QString::fromUtf8(errors.mid(account, 100))));
        result.sdkCalls = match.captured(1).toLongLong();
        result.sdkCallsOver1ms = match.captured(2).toLongLong();
        result.sdkCallsWaited = match.captured(3).toLongLong();
        result.slowestSdkCallUs = match.captured(4).toLongLong();
        if (game.exitStatus() != QProcess::NormalExit || game.exitCode() != 0)
            return Fail(QStringLiteral("the game crashed or failed (%1)").arg(game.exitCode()));
        for (const QByteArray& line : output.split('\n')) {
            const qsizetype colon = line.indexOf(": ");
            if (colon > 0)
                result.game.insert(QString::fromUtf8(line.left(colon)),
                                   QString::fromUtf8(line.mid(colon + 2)));
        }
        return result;
    }

private:
    RigResult Fail(const QString& why)
    {
        result.failure = QStringLiteral("pair %1: %2").arg(index).arg(why);
        return result;
    }

    // The monotonic time of the next status line with `state`, or 0.
    qint64 WaitStatus(QProcess& game, const char* state, int timeoutMs)
    {
        const QByteArray wanted = QByteArray("status ") + state + ' ';
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const qsizetype end = output.indexOf('\n', scanned);
            if (end >= 0) {
                const QByteArray line = output.mid(scanned, end - scanned);
                scanned = end + 1;
                if (line.startsWith(wanted))
                    return line.mid(wanted.size()).toLongLong();
                continue;
            }
            if (waited.elapsed() > timeoutMs || game.state() != QProcess::Running)
                return 0;
            game.waitForReadyRead(20);
            output += game.readAllStandardOutput();
        }
    }

    int index;
    int cycles;
    std::mt19937 random;
    QTemporaryDir runtime;
    QTemporaryDir work;
    QByteArray output;
    qsizetype scanned = 0;
    RigResult result;
};

} // namespace

class TestPreviewGame : public QObject
{
    Q_OBJECT

private slots:
    void gameSurvivesPreviewKilledAndRestarted();
};

void TestPreviewGame::gameSurvivesPreviewKilledAndRestarted()
{
    const int rigs = Setting("RALLYXON_FAULT_RIGS", 4);
    const int cycles = Setting("RALLYXON_FAULT_CYCLES", 25);
    QList<RigResult> results(rigs);
    std::vector<std::thread> threads;
    for (int i = 0; i < rigs; ++i)
        threads.emplace_back([&results, i, cycles] { results[i] = Rig(i, cycles).Run(); });
    for (std::thread& thread : threads)
        thread.join();

    qint64 upMaxMs = 0;
    qint64 downMaxMs = 0;
    qint64 probes = 0;
    qint64 probesOver1ms = 0;
    qint64 slowestProbeUs = 0;
    qint64 sdkCalls = 0;
    qint64 sdkCallsOver1ms = 0;
    qint64 sdkCallsWaited = 0;
    qint64 slowestSdkCallUs = 0;
    for (const RigResult& result : std::as_const(results)) {
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        QCOMPARE(result.cycles, cycles);
        upMaxMs = std::max(upMaxMs, result.upMaxMs);
        downMaxMs = std::max(downMaxMs, result.downMaxMs);
        probes += result.game.value("probes").toLongLong();
        probesOver1ms += result.game.value("probes over 1 ms").toLongLong();
        slowestProbeUs = std::max(slowestProbeUs, result.game.value("slowest probe us").toLongLong());
        sdkCalls += result.sdkCalls;
        sdkCallsOver1ms += result.sdkCallsOver1ms;
        sdkCallsWaited += result.sdkCallsWaited;
        slowestSdkCallUs = std::max(slowestSdkCallUs, result.slowestSdkCallUs);
        // The game drew and the preview received while they were connected.
        for (const auto& stats : result.previewStats) {
            QVERIFY2(stats.value("drawn frames").toInt() >= 20, qPrintable(stats.value("drawn frames")));
            QCOMPARE(stats.value("frames lost"), QStringLiteral("0"));
            QCOMPARE(stats.value("messages rejected"), QStringLiteral("0"));
            QCOMPARE(stats.value("output"), QStringLiteral("enabled"));
        }
        if (kMemoryIsMeaningful) {
            const qint64 grown = result.game.value("resident kB at end").toLongLong() -
                                 result.game.value("resident kB after 5 s").toLongLong();
            QVERIFY2(grown < 4096, qPrintable(QStringLiteral("the game grew by %1 kB").arg(grown)));
        }
    }
    qInfo(
        "%d cycles: connected within %lld ms of the preview's start, disconnected within %lld ms of its end; "
        "SDK calls: %lld, %lld over 1 ms, %lld of them waiting, slowest %lld us; game thread probes: %lld, "
        "%lld waited over 1 ms, "
        "slowest %lld us",
        rigs * cycles, upMaxMs, downMaxMs, sdkCalls, sdkCallsOver1ms, sdkCallsWaited, slowestSdkCallUs,
        probes, probesOver1ms, slowestProbeUs);
    // The watch runs once a second; some slack for a busy machine.
    QVERIFY2(upMaxMs <= 1500, "reconnection took more than about a second");
    QVERIFY2(downMaxMs <= 1500, "the loss was noticed after more than about a second");
    // No SDK call of the game ever waits. How long the slow ones took is the
    // scheduler's doing on a busy machine (reported above, not bounded).
    QVERIFY(sdkCalls > 1000);
    QCOMPARE(sdkCallsWaited, 0);
    // The probes also count the time the scheduler takes to wake the game
    // thread, so they only show that it never hung.
    QVERIFY(probes > 1000);
    QVERIFY2(slowestProbeUs < 1'000'000, "the game thread stalled for a second or more");
}

QTEST_GUILESS_MAIN(TestPreviewGame)
#include "tst_previewgame.moc"
