// The game's wiring with real timers and its real thread: first load, the
// watch on the laser-show application, the ticks, and destruction.
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "statuslog.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

class TestPongThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStatus_data();
    void firstStatus();
    void appearsLater();
    void closesWhileConnected();
    void ticksAndWatchInOneGameThread();
    void destroyedBeforeFirstLoad();
    void destroyedWhileRunning();

private:
    // Creates the game and waits for its first status.
    void Start(StatusLog*& spy);
    static BeyondState StatusAt(StatusLog& spy, int i) { return spy.at(i); }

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

void TestPongThread::Start(StatusLog*& spy)
{
    pong = std::make_unique<Pong>();
    status = std::make_unique<StatusLog>(pong.get());
    spy = status.get();
    QTRY_COMPARE_WITH_TIMEOUT(status->count(), 1, 2000);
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
    StatusLog* spy = nullptr;
    Start(spy);
    // The first load waits about 100 ms after construction.
    QVERIFY(clock.elapsed() >= 90);
    QCOMPARE(int(StatusAt(*spy, 0)), expected);
    if (expected == BeyondConnected)
        QCOMPARE(pong->BeyondVersion(), build);

    // Nothing changes, so the watch stays silent.
    QTest::qWait(1300);
    QCOMPARE(spy->count(), 1);
}

void TestPongThread::appearsLater()
{
    sdk.setReady(0);
    StatusLog* spy = nullptr;
    Start(spy);
    QCOMPARE(StatusAt(*spy, 0), BeyondNotConnected);

    // Too old still does not connect.
    sdk.setReady(1);
    sdk.setBuild(1613);
    QTest::qWait(1300);
    QCOMPARE(spy->count(), 1);

    sdk.setBuild(1614);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 2, 2000);
    QVERIFY(clock.elapsed() < 1200);
    QCOMPARE(StatusAt(*spy, 1), BeyondConnected);
    QCOMPARE(pong->BeyondVersion(), 1614);

    QTest::qWait(1300);
    QCOMPARE(spy->count(), 2);
}

void TestPongThread::closesWhileConnected()
{
    StatusLog* spy = nullptr;
    Start(spy);
    QCOMPARE(StatusAt(*spy, 0), BeyondConnected);

    sdk.setReady(0);
    QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 2, 2000);
    QCOMPARE(StatusAt(*spy, 1), BeyondNotConnected);
    QTest::qWait(2200);
    QCOMPARE(spy->count(), 2);

    // An older build taking its place counts as lost too.
    sdk.setReady(1);
    QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 3, 2000);
    QCOMPARE(StatusAt(*spy, 2), BeyondConnected);
    sdk.setBuild(1600);
    QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 4, 2000);
    QCOMPARE(StatusAt(*spy, 3), BeyondNotConnected);
}

void TestPongThread::ticksAndWatchInOneGameThread()
{
    sdk.setRecording(true);
    StatusLog* spy = nullptr;
    Start(spy);
    QThread* game = PongTestAccess::GameThread(*pong);
    QVERIFY(game);
    QVERIFY(game != QThread::currentThread());
    QCOMPARE(game->objectName(), QStringLiteral("Game"));
    QCOMPARE(pong->thread(), game);
    QCOMPARE(pong->Binding()->thread(), game);

    // Hidden, so every tick sends an empty frame.
    const int sendsBefore = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    const int watchBefore = sdk.entryCalls(BeyondSdk::ldbBeyondExeReady);
    QTest::qWait(2600);
    QCOMPARE(PongTestAccess::GameThread(*pong), game);
    const int sends = sdk.entryCalls(BeyondSdk::ldbSendFrame) - sendsBefore;
    const int watches = sdk.entryCalls(BeyondSdk::ldbBeyondExeReady) - watchBefore;
    QVERIFY2(sends > 100, qPrintable(QString::number(sends)));
    QVERIFY2(watches >= 2 && watches <= 3, qPrintable(QString::number(watches)));

    // Frames and watch calls come from the game thread, the first connection
    // from this one.
    sdk.setRecording(false);
    QSet<uint64_t> frameThreads;
    uint64_t connectThread = 0;
    for (int i = 0; i < sdk.callCount(); ++i) {
        const SdkDoubleCall c = sdk.call(i);
        if (c.entry == BeyondSdk::ldbSendFrame || c.entry == BeyondSdk::ldbBeyondExeReady)
            frameThreads.insert(c.thread);
        if (c.entry == BeyondSdk::ldbCreate && !connectThread)
            connectThread = c.thread;
    }
    QCOMPARE(connectThread, sdk.currentThread());
    frameThreads.remove(connectThread);
    QCOMPARE(frameThreads.size(), 1);
}

void TestPongThread::destroyedBeforeFirstLoad()
{
    sdk.setRecording(true);
    QElapsedTimer clock;
    clock.start();
    pong = std::make_unique<Pong>();
    StatusLog spy(pong.get());
    QTest::qWait(20);
    QVERIFY(!PongTestAccess::HasTimers(*pong));
    QVERIFY(!PongTestAccess::GameThread(*pong));
    pong.reset();
    QVERIFY(clock.elapsed() < 90);
    QTest::qWait(200);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(sdk.callCount(), 0);
}

void TestPongThread::destroyedWhileRunning()
{
    StatusLog* spy = nullptr;
    Start(spy);
    pong->showGame = true;
    QPointer<QThread> game = PongTestAccess::GameThread(*pong);
    QTest::qWait(100);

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
