// The SDK stand-in library against a real `laser-preview --headless`.

#include "badbey.h"
#include "boardframe.h"
#include "previewtestsupport.h"

#include <QVector2D>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace BeyondSdk;

class TestSdkStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsEveryEntryPoint();
    void answersNothingWithoutPreview();
    void waitsAfterRefusedLink();
    void answersWhilePreviewRuns_data();
    void answersWhilePreviewRuns();
    void framesArriveIntactAndInOrder();
    void outputSwitchesReachPreview();
    void boardFrameFromBindingArrivesByteForByte();
    void refusesBadFrameArguments();
    void hungPreviewIsNotReadyAndDropsFrames();
    void callsStayBoundedWhilePreviewComesAndGoes();

private:
    // The tests share this one path, yet count frames from zero. They rely on a preview beginning
    // its journal anew when it starts.
    QString JournalPath() const { return runtime.filePath(QStringLiteral("journal.bin")); }
    // Asks the library itself until it gives the expected answer, 1 for ready or 0 for gone. The
    // time is checked after a failed question, so the library is asked at least once. qWait keeps
    // the event loop running in between.
    bool WaitReady(int expected, int timeoutMs = 3000) const
    {
        QElapsedTimer waited;
        waited.start();
        while (sdk.Call(ldbBeyondExeReady) != expected) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    // Holds the socket and the journal. Declared before the library, so that it is removed only
    // after the library object is gone.
    QTemporaryDir runtime;
    StandinLibrary sdk;
};

void TestSdkStandin::initTestCase()
{
    QVERIFY(runtime.isValid());
    // Read by the library when its worker starts, before any preview runs.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // The environment has to be set before this call: a worker that started earlier would look for
    // the socket in the user's own runtime directory.
    QVERIFY2(sdk.Load(), dlerror());
}

void TestSdkStandin::cleanupTestCase()
{
    sdk.Unload();
}

void TestSdkStandin::exportsEveryEntryPoint()
{
    // The plain entry points share one signature and sit in an array in the order of their names,
    // so the index of a missing one gives its name. The frame call has a signature of its own and
    // is checked apart.
    for (int i = 0; i < kEntryPointCount; ++i)
        QVERIFY2(sdk.plain[size_t(i)] != nullptr, kEntryPointNames[size_t(i)]);
    QVERIFY(sdk.sendFrame != nullptr);
}

void TestSdkStandin::answersNothingWithoutPreview()
{
    // Five rounds, 50 ms apart, last about 250 ms and so span more than one of the library's
    // retries. Failed attempts to connect must not change the answers.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(sdk.Call(ldbBeyondExeReady), 0);
        QCOMPARE(sdk.Call(ldbGetBeyondVersion), 0);
        QCOMPARE(sdk.Call(ldbGetZoneCount), 0);
        QVERIFY(sdk.Send(0, BoardFrame()) != 0);
        QTest::qWait(50);
    }
}

// A preview that takes no more programs accepts each link and closes it at
// once, before any status; the library tries again only after its retry
// interval (100 ms) instead of spinning.
void TestSdkStandin::waitsAfterRefusedLink()
{
    std::string error;
    // The path comes from the same function the protocol provides, so the listener below stands
    // exactly where the library looks for a preview.
    const std::string path = PreviewProtocol::SocketPath(error);
    QVERIFY2(!path.empty(), error.c_str());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating null as well.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding fails if the name already exists in the directory, which is one reason why this test
    // runs before any preview.
    QVERIFY(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(listen(listener, 16) == 0);

    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::thread refuser([&] {
        while (!stop.load()) {
            pollfd wait{listener, POLLIN, 0};
            // The short timeout lets the thread look at the stop flag every 20 ms. A blocking
            // accept would keep join() waiting until the library happened to connect again.
            if (poll(&wait, 1, 20) <= 0)
                continue;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                close(client);
                ++refused;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int inOneSecond = refused.load();
    // An accepted link alone does not count as ready; the preview has to report its status first.
    QCOMPARE(sdk.Call(ldbBeyondExeReady), 0);
    stop.store(true);
    refuser.join();
    close(listener);
    // Closing a listening Unix socket leaves its name in the file system, so it is removed here
    // for the previews of the later tests.
    unlink(path.c_str());
    // About ten; a library that spins makes thousands.
    QVERIFY2(inOneSecond >= 1 && inOneSecond <= 20, qPrintable(QString::number(inOneSecond)));
}

void TestSdkStandin::answersWhilePreviewRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("zones");
    // Without arguments a preview reports build 1700 and one zone; the binding's test below relies
    // on the same build.
    QTest::newRow("defaults") << QStringList{} << 1700 << 1;
    QTest::newRow("old build, many zones") << QStringList{"--build", "1613", "--zones", "12"} << 1613 << 12;
    QTest::newRow("newer build") << QStringList{"--build", "1800", "--zones", "3"} << 1800 << 3;
}

void TestSdkStandin::answersWhilePreviewRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, build);
    QFETCH(int, zones);
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start(arguments));
    QVERIFY(WaitReady(1));
    QCOMPARE(sdk.Call(ldbGetBeyondVersion), build);
    QCOMPARE(sdk.Call(ldbGetZoneCount), zones);
    QCOMPARE(sdk.Call(ldbBeyondExeStarted), 1);
    // Asked to end by SIGTERM, the preview has to finish in order with exit code 0.
    QCOMPARE(preview.Stop(SIGTERM), 0);
    QVERIFY(WaitReady(0, 1000));
    // Build and zone count must fall back to 0 along with readiness; the last preview's values
    // must not linger.
    QCOMPARE(sdk.Call(ldbGetBeyondVersion), 0);
    QCOMPARE(sdk.Call(ldbGetZoneCount), 0);
}

void TestSdkStandin::framesArriveIntactAndInOrder()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--zones", "3", "--journal", JournalPath(), "--stats"}));
    QVERIFY(WaitReady(1));

    // 300 board frames, each a little different, spread over the zones. The
    // library takes each frame (0) or, while the preview is busy, drops it
    // (-3) rather than wait; every frame it took must arrive whole and in order.
    constexpr int kFrames = 300;
    constexpr int32_t kSent = 0;
    constexpr int32_t kDropped = -3;
    // The indices of the frames the library took. The k-th frame in the journal must be
    // BoardFrame(taken[k]), which can be drawn again for the comparison since it depends only on
    // its index.
    QList<int> taken;
    for (int i = 0; i < kFrames; ++i) {
        const int32_t result = sdk.Send(i % 3, BoardFrame(i));
        QVERIFY2(result == kSent || result == kDropped,
                 qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(result)));
        if (result == kSent)
            taken.append(i);
        // Gives the preview time to read, so that the run does not consist mostly of dropped
        // frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QVERIFY(!taken.isEmpty());
    // Sending returns before the preview has written the frame, so the journal is read again and
    // again until the count fits. Stopping at once could cut off the last frames.
    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(JournalPath())).size(), taken.size(), 5000);
    QCOMPARE(preview.Stop(SIGTERM), 0);

    // Read once more after the preview has ended, so that a frame written late would show up as
    // one too many.
    const QList<JournalFrame> frames = JournalFrames(ReadJournal(JournalPath()));
    QCOMPARE(frames.size(), taken.size());
    for (qsizetype k = 0; k < frames.size(); ++k) {
        const int i = taken[k];
        const JournalFrame& frame = frames[k];
        QCOMPARE(frame.header.zone, i % 3);
        QCOMPARE(frame.header.pointCount, 339);
        QCOMPARE(frame.header.mode, 2);
        QCOMPARE(frame.header.option, 0);
        QCOMPARE(frame.header.scanRate, 100);
        QCOMPARE(frame.header.last, -1);
        // Every call numbers its frame, so a dropped frame leaves its gap.
        if (k > 0)
            QCOMPARE(frame.header.sequence - frames[k - 1].header.sequence, uint32_t(i - taken[k - 1]));
        // Compares the points as raw bytes, so a rounded coordinate or a changed flag would be
        // noticed too.
        QVERIFY2(frame.points == Bytes(BoardFrame(i)), qPrintable(QStringLiteral("frame %1 differs").arg(i)));
    }
    const auto stats = preview.Stats();
    QCOMPARE(stats.value("frames lost"), QStringLiteral("0"));
    QCOMPARE(stats.value("messages rejected"), QStringLiteral("0"));
    // The statistics count the shown zone, index 0, which received the frames with i divisible by
    // 3. If none was dropped, that makes 100 of the 300.
    const auto zoneOne = std::count_if(taken.cbegin(), taken.cend(), [](int i) { return i % 3 == 0; });
    QCOMPARE(stats.value("frames"), QString::number(zoneOne)); // zone 1 only
}

void TestSdkStandin::outputSwitchesReachPreview()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--journal", JournalPath(), "--stats"}));
    QVERIFY(WaitReady(1));

    // Each call must become one message, in the order of the calls. The frame between the two
    // pairs of switches shows that frames do not overtake switches or fall behind them.
    sdk.Call(ldbCreate);
    sdk.Call(ldbDisableLaserOutput);
    sdk.Call(ldbEnableLaserOutput);
    sdk.Send(0, BoardFrame());
    sdk.Call(ldbDisableLaserOutput);
    sdk.Call(ldbEnableLaserOutput);
    sdk.Call(ldbDestroy);
    const QList<uint16_t> expected = {PreviewProtocol::MsgCreate,    PreviewProtocol::MsgOutputOff,
                                      PreviewProtocol::MsgOutputOn,  PreviewProtocol::MsgFrame,
                                      PreviewProtocol::MsgOutputOff, PreviewProtocol::MsgOutputOn,
                                      PreviewProtocol::MsgDestroy};
    // Leaves out greetings and call statistics, which do not belong to the calls made above and
    // would otherwise stand between the expected types.
    const auto received = [this] {
        QList<uint16_t> types;
        for (const QByteArray& packet : ReadJournal(JournalPath()))
            if (PacketType(packet) != PreviewProtocol::MsgHello &&
                PacketType(packet) != PreviewProtocol::MsgCallStats)
                types.append(PacketType(packet));
        return types;
    };
    QTRY_COMPARE_WITH_TIMEOUT(received(), expected, 3000);
    QCOMPARE(preview.Stop(SIGINT), 0);
    // The last switch was on, and destroying afterwards does not count as switching off. Two
    // switches off and two on make the four below.
    QCOMPARE(preview.Stats().value("output"), QStringLiteral("enabled"));
    QCOMPARE(preview.Stats().value("output switches"), QStringLiteral("4"));
}

// The game's 0 : 0 board, drawn and sent by the binding itself.
void TestSdkStandin::boardFrameFromBindingArrivesByteForByte()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--journal", JournalPath()}));
    QVERIFY(WaitReady(1));
    BadBey binding(nullptr); // finds the stand-in this test has loaded already
    QVERIFY(binding.dllLoaded);
    QCOMPARE(binding.ConnectBeyond(), 1700);

    // Two zeros, the colon between them and the four border lines come to 339 points, the size of
    // the frame that BoardFrame() gives the other tests.
    binding.DrawDigit(0, 25, QPoint(-10666, 10666), 0x00FFFF, 80);
    binding.DrawDigit(0, 25, QPoint(10666, 10666), 0x00FFFF, 80);
    binding.DrawLine(QVector2D(5333.0f, 0.0f), QPoint(0, 10666), 0x00FFFF, 12, LineSingle);
    binding.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 0), 0xFFFFFF, 20, LineSingle);
    binding.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(32000, 0), 0xFFFFFF, 20, LineSingle);
    binding.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, 32000), 0xFFFF00, 50, LineSingle);
    binding.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, -32000), 0xFFFF00, 50, LineSingle);
    QCOMPARE(binding.frame.size(), 339);
    // Copied before SendFrame(), so the comparison does not depend on what sending leaves in the
    // binding's own frame.
    QList<BeyondPoint> expected;
    for (const LaserPoint& point : std::as_const(binding.frame))
        expected.append(ToBeyondPoint(point));
    binding.SendFrame();

    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(JournalPath())).size(), 1, 3000);
    const JournalFrame frame = JournalFrames(ReadJournal(JournalPath())).first();
    QCOMPARE(frame.header.pointCount, 339);
    QCOMPARE(frame.header.zone, 0);
    // Mode 2, rate 100 and last -1 are also what the frames sent through the test's own helper
    // carry, so both ways of sending agree.
    QCOMPARE(frame.header.mode, 2);
    QCOMPARE(frame.header.scanRate, 100);
    QCOMPARE(frame.header.last, -1);
    QVERIFY(frame.points == Bytes(expected));
    QCOMPARE(preview.Stop(), 0);
}

void TestSdkStandin::refusesBadFrameArguments()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--journal", JournalPath()}));
    QVERIFY(WaitReady(1));
    const QList<BeyondPoint> frame = BoardFrame();
    // In turn a negative count, a count one above the limit, and ten points without a pointer to
    // them. Each must be refused before any point is read.
    QVERIFY(sdk.sendFrame(2, 0, 0, kImageName, -1, frame.constData(), nullptr, 100, -1) != 0);
    QVERIFY(sdk.sendFrame(2, 0, 0, kImageName, MAX_FRAME_POINTS + 1, frame.constData(), nullptr, 100, -1) !=
            0);
    QVERIFY(sdk.sendFrame(2, 0, 0, kImageName, 10, nullptr, nullptr, 100, -1) != 0);
    // The largest frame and an empty one go through.
    QList<BeyondPoint> largest(MAX_FRAME_POINTS, Point(1.0f, -1.0f, 0xFF0000, 0));
    // The limit itself is still allowed. A null pointer is accepted in the next call only because
    // the count is 0.
    QCOMPARE(sdk.Send(0, largest), 0);
    QCOMPARE(sdk.sendFrame(2, 0, 0, kImageName, 0, nullptr, nullptr, 100, -1), 0);
    // Exactly two frames: the three refused calls must not have reached the preview.
    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(JournalPath())).size(), 2, 3000);
    const QList<JournalFrame> frames = JournalFrames(ReadJournal(JournalPath()));
    QCOMPARE(frames[0].header.pointCount, MAX_FRAME_POINTS);
    QVERIFY(frames[0].points == Bytes(largest));
    QCOMPARE(frames[1].header.pointCount, 0);
    QCOMPARE(preview.Stop(), 0);
}

void TestSdkStandin::hungPreviewIsNotReadyAndDropsFrames()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start());
    QVERIFY(WaitReady(1));
    // A stopped process keeps its socket open, so the library sees no closed link. It can only
    // tell from the missing status messages that the preview hangs.
    preview.Signal(SIGSTOP);
    // Frames fill the socket and are then dropped; no call waits.
    QElapsedTimer clock;
    clock.start();
    int dropped = 0;
    int waited = 0;
    // Frames of the largest size fill the socket's buffer after few calls, so drops are certain to
    // occur within the 1.5 s.
    const QList<BeyondPoint> frame(MAX_FRAME_POINTS, Point(0.0f, 0.0f, 0xFFFFFF, 0));
    while (clock.elapsed() < 1500) {
        rusage before{};
        // ru_nvcsw counts how often this thread gave up the processor of its own accord, as it
        // does when it blocks. Only the call to Send() lies between the two readings; the pause
        // below sleeps and would count.
        getrusage(RUSAGE_THREAD, &before);
        dropped += sdk.Send(0, frame) != 0;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        waited += after.ru_nvcsw != before.ru_nvcsw;
        QTest::qWait(2);
    }
    QVERIFY(dropped > 0);
    QCOMPARE(waited, 0);
    QCOMPARE(sdk.Call(ldbBeyondExeReady), 0); // silent for over a second
    preview.Signal(SIGCONT);
    // Once it runs again, the preview must become ready without a restart of either side.
    QVERIFY(WaitReady(1));
    QCOMPARE(preview.Stop(), 0);
}

// The preview killed and restarted over and over while two threads keep
// calling, as the game does: every call returns at once, readiness follows
// the preview, nothing leaks.
void TestSdkStandin::callsStayBoundedWhilePreviewComesAndGoes()
{
    constexpr int kCycles = 100;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> slowestNs{0};
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> over1ms{0};
    std::atomic<int64_t> waited{0};
    // Wraps one library call and records its duration and whether the thread blocked in it. The
    // counters are read outside the timed span, so reading them does not lengthen the measured
    // time. Both threads use it at once, hence the atomic totals.
    const auto timed = [&](auto&& call) {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        const auto start = std::chrono::steady_clock::now();
        call();
        const int64_t ns = (std::chrono::steady_clock::now() - start).count();
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        calls.fetch_add(1);
        if (ns > 1'000'000)
            over1ms.fetch_add(1);
        // Blocking anywhere in the call (a lock, a full socket) gives up the processor.
        if (after.ru_nvcsw != before.ru_nvcsw)
            waited.fetch_add(1);
        // Keeps the maximum without a lock. If the other thread stores a value first, the failed
        // exchange reloads slowest: with 5 to store over 3 and 7 written meanwhile, the loop sees
        // 7 and stops.
        int64_t slowest = slowestNs.load();
        while (ns > slowest && !slowestNs.compare_exchange_weak(slowest, ns)) {
        }
    };
    // The game thread: frames every 3 ms and the watch's questions.
    std::thread game([&] {
        const QList<BeyondPoint> frame = BoardFrame();
        while (!stop.load()) {
            timed([&] { sdk.Send(0, frame); });
            timed([&] { sdk.Call(ldbBeyondExeReady); });
            timed([&] { sdk.Call(ldbGetBeyondVersion); });
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // The GUI thread: output switches and zone counts.
    std::thread gui([&] {
        bool on = false;
        while (!stop.load()) {
            // The flag is flipped before it is used, so the first call enables the output and the
            // calls then alternate.
            timed([&] { sdk.Call((on = !on) ? ldbEnableLaserOutput : ldbDisableLaserOutput); });
            timed([&] { sdk.Call(ldbGetZoneCount); });
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });

    PreviewProcess preview(runtime.path());
    qint64 memoryAfterWarmUp = 0;
    qint64 downMaxMs = 0;
    qint64 upMaxMs = 0;
    // Failures are noted here instead of checked in the loop. A failing QVERIFY returns at once,
    // and destroying threads that were not joined would end the whole program.
    QString failure;
    for (int cycle = 0; cycle < kCycles && failure.isEmpty(); ++cycle) {
        QElapsedTimer phase;
        phase.start();
        if (!preview.Start()) {
            failure = QStringLiteral("preview did not start in cycle %1").arg(cycle);
            break;
        }
        if (!WaitReady(1, 2000))
            failure = QStringLiteral("not ready in cycle %1").arg(cycle);
        upMaxMs = std::max(upMaxMs, phase.elapsed());
        QTest::qWait(20);
        // Killed outright mostly; now and then ended as a user would.
        phase.restart();
        // Cycles 3, 7, 11 and so on end by SIGTERM, 25 of the 100. The others are killed and get
        // no chance to say goodbye or clean up.
        if (cycle % 4 == 3)
            preview.Stop(SIGTERM);
        else
            preview.Kill();
        // Waiting for 0 also keeps the cycles apart: otherwise the next WaitReady(1) could be
        // answered by the preview just ended.
        if (failure.isEmpty() && !WaitReady(0, 1000))
            failure = QStringLiteral("still ready after the kill in cycle %1").arg(cycle);
        downMaxMs = std::max(downMaxMs, phase.elapsed());
        // The tenth cycle sets the baseline, so memory taken once at the start does not count as a
        // leak. The remaining 90 cycles may add less than 4096 kB together, about 45 kB each.
        if (cycle == 9)
            memoryAfterWarmUp = ResidentKb(QCoreApplication::applicationPid());
    }
    // Both threads are joined before the first check that can leave the function, and the totals
    // are final from here on.
    stop.store(true);
    game.join();
    gui.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const qint64 memoryAtEnd = ResidentKb(QCoreApplication::applicationPid());
    // Printed before the checks on these figures, so they are in the log even if one of them
    // fails.
    qInfo("%lld calls, %lld waited, slowest %.3f ms, %lld over 1 ms; ready after start within %lld ms, not "
          "ready after kill within %lld ms; resident %lld kB after 10 cycles, %lld kB after %d",
          static_cast<long long>(calls.load()), static_cast<long long>(waited.load()),
          double(slowestNs.load()) / 1e6, static_cast<long long>(over1ms.load()), upMaxMs, downMaxMs,
          memoryAfterWarmUp, memoryAtEnd, kCycles);
    // Makes sure that the threads really worked; without calls, zero waits would mean nothing.
    QVERIFY(calls.load() > 1000);
    // No call ever waits: a call that blocks (a lock, a full socket) gives up
    // the processor. How long a call takes on the wall clock is the
    // scheduler's matter on a shared machine, so it is reported, not bounded.
    QCOMPARE(waited.load(), 0);
    if (kMemoryIsMeaningful)
        QVERIFY2(memoryAtEnd - memoryAfterWarmUp < 4096, "memory grew by 4 MB or more");
}

QTEST_GUILESS_MAIN(TestSdkStandin)
#include "tst_sdkstandin.moc"
