// The game's watch on the laser-show application, driven one run at a time,
// and its wiring with real timers and its real thread: first load, the ticks
// and the watch in the game thread, and destruction.
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "statuslog.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// What the application answers at one run of the watch.
struct Answer
{
    int ready;
    int build;
};
} // namespace

Q_DECLARE_METATYPE(QList<Answer>)

class TestPongThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void watch_data();
    void watch();
    void firstStatus_data();
    void firstStatus();
    void ticksOnlyWhileConnected();
    void destroyedBeforeFirstLoad();
    void destroyedWhileRunning();

private:
    // Creates the game and waits for its first status.
    void Start();

    SdkDouble sdk;
    std::unique_ptr<Pong> pong;
    std::unique_ptr<StatusLog> status;
};

void TestPongThread::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    sdk.setRecording(false);
}

void TestPongThread::cleanup()
{
    status.reset();
    pong.reset();
}

void TestPongThread::Start()
{
    pong = std::make_unique<Pong>();
    status = std::make_unique<StatusLog>(pong.get());
    QTRY_COMPARE_WITH_TIMEOUT(status->count(), 1, 2000);
}

void TestPongThread::watch_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QList<Answer>>("answers");
    // The status emitted by each run, -1 for none.
    QTest::addColumn<QList<int>>("emitted");

    constexpr int none = -1;
    constexpr int up = BeyondConnected;
    constexpr int down = BeyondNotConnected;
    QTest::newRow("appears later") << false
                                   << QList<Answer>{{0, 1620}, {1, 1613}, {2, 1620}, {1, 1614}, {1, 1614}}
                                   << QList<int>{none, none, none, up, none};
    QTest::newRow("closes while connected")
        << true << QList<Answer>{{1, 1614}, {0, 1614}, {0, 1614}, {1, 1614}, {1, 1614}}
        << QList<int>{none, down, none, up, none};
    // An older build taking the place of the running one counts as lost.
    QTest::newRow("older build takes its place")
        << true << QList<Answer>{{1, 1600}, {1, 1600}, {1, 1700}} << QList<int>{down, none, up};
}

void TestPongThread::watch()
{
    QFETCH(bool, connected);
    QFETCH(QList<Answer>, answers);
    QFETCH(QList<int>, emitted);

    // No event loop runs, so the first load never comes and the watch is driven by hand.
    pong = std::make_unique<Pong>();
    PongState s = PongTestAccess::Get(*pong);
    s.beyondState = connected ? BeyondConnected : BeyondNotConnected;
    PongTestAccess::Set(*pong, s);
    StatusLog log(pong.get());
    QList<int> seen;
    for (const Answer& a : answers) {
        sdk.setReady(a.ready);
        sdk.setBuild(a.build);
        const int before = log.count();
        PongTestAccess::Watch(*pong);
        QVERIFY(log.count() - before <= 1);
        seen << (log.count() > before ? int(log.last()) : -1);
        QCOMPARE(int(PongTestAccess::Get(*pong).beyondState),
                 seen.last() == -1 ? int(s.beyondState) : seen.last());
        s.beyondState = PongTestAccess::Get(*pong).beyondState;
        if (seen.last() == BeyondConnected)
            QCOMPARE(pong->BeyondVersion(), a.build);
    }
    QCOMPARE(seen, emitted);
}

void TestPongThread::firstStatus_data()
{
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("expected");

    QTest::newRow("build 1614") << 1 << 1614 << int(BeyondConnected);
    QTest::newRow("build 1613") << 1 << 1613 << int(BeyondNotConnected);
    QTest::newRow("not running") << 0 << 1620 << int(BeyondNotConnected);
    QTest::newRow("ready answers 2") << 2 << 1620 << int(BeyondNotConnected);
}

void TestPongThread::firstStatus()
{
    QFETCH(int, ready);
    QFETCH(int, build);
    QFETCH(int, expected);

    sdk.setReady(ready);
    sdk.setBuild(build);
    QElapsedTimer clock;
    clock.start();
    Start();
    // The first load waits about 100 ms after construction; a timer never fires early.
    QVERIFY(clock.elapsed() >= 90);
    QCOMPARE(int(status->at(0)), expected);
    if (expected == BeyondConnected)
        QCOMPARE(pong->BeyondVersion(), build);
}

// The one case on the real clock: the tick timer wakes only while connected,
// and ticks and watch run in one game thread.
void TestPongThread::ticksOnlyWhileConnected()
{
    sdk.setReady(0);
    Start();
    QCOMPARE(status->at(0), BeyondNotConnected);
    QThread* game = PongTestAccess::GameThread(*pong);
    QVERIFY(game);
    QVERIFY(game != QThread::currentThread());
    QCOMPARE(game->objectName(), QStringLiteral("Game"));
    QCOMPARE(pong->thread(), game);
    QCOMPARE(pong->Binding()->thread(), game);

    std::atomic<int> wakes{0};
    QTimer* timer = PongTestAccess::DisplayTimer(*pong);
    QVERIFY(timer);
    connect(
        timer, &QTimer::timeout, timer, [&wakes] { ++wakes; }, Qt::DirectConnection);
    // Not connected: the watch runs (it tries to connect), the tick timer does not.
    QTRY_VERIFY_WITH_TIMEOUT(sdk.entryCalls(BeyondSdk::ldbBeyondExeReady) >= 2, 3000);
    QCOMPARE(wakes.load(), 0);

    // Hidden, so every tick sends an empty frame, from the game thread.
    sdk.setReady(1);
    sdk.setRecording(true);
    QTRY_COMPARE_WITH_TIMEOUT(status->count(), 2, 3000);
    QCOMPARE(status->at(1), BeyondConnected);
    const int sendsBefore = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QTRY_VERIFY_WITH_TIMEOUT(sdk.entryCalls(BeyondSdk::ldbSendFrame) - sendsBefore >= 10, 3000);
    QVERIFY(wakes.load() > 0);

    // Gone again: the timer stops before the status is sent.
    sdk.setReady(0);
    QTRY_COMPARE_WITH_TIMEOUT(status->count(), 3, 3000);
    QCOMPARE(status->at(2), BeyondNotConnected);
    const int wakesAfter = wakes.load();
    const int sendsAfter = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QTest::qWait(50);
    QCOMPARE(wakes.load(), wakesAfter);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), sendsAfter);

    // Frames, watch calls and the reconnection all come from the game thread.
    sdk.setRecording(false);
    QSet<uint64_t> gameThreads;
    for (int i = 0; i < sdk.callCount(); ++i) {
        const SdkDoubleCall c = sdk.call(i);
        if (c.entry == BeyondSdk::ldbSendFrame || c.entry == BeyondSdk::ldbBeyondExeReady ||
            c.entry == BeyondSdk::ldbCreate)
            gameThreads.insert(c.thread);
    }
    QCOMPARE(gameThreads.size(), 1);
    QVERIFY(!gameThreads.contains(sdk.currentThread()));
}

void TestPongThread::destroyedBeforeFirstLoad()
{
    sdk.setRecording(true);
    pong = std::make_unique<Pong>();
    StatusLog spy(pong.get());
    QCoreApplication::processEvents();
    QVERIFY(!PongTestAccess::HasTimers(*pong));
    QVERIFY(!PongTestAccess::GameThread(*pong));
    pong.reset();
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(sdk.callCount(), 0);
}

void TestPongThread::destroyedWhileRunning()
{
    Start();
    pong->showGame = true;
    QPointer<QThread> game = PongTestAccess::GameThread(*pong);
    QTRY_VERIFY(sdk.entryCalls(BeyondSdk::ldbSendFrame) > 3);

    status.reset();
    pong.reset();
    QVERIFY(game.isNull());
    // No tick reaches the library once the game is gone.
    const int sends = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QTest::qWait(50);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), sends);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbDestroy), 1);
}

QTEST_GUILESS_MAIN(TestPongThread)
#include "tst_pong_thread.moc"
