// The binding when the SDK library cannot be used: run once with a library that
// lacks an entry point on LD_LIBRARY_PATH and once with no library anywhere.

#include "badbey.h"
#include "sdkdouble.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

class TestBadBeyUnusable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectAsksToExit();
    void reqExitFromOwnThread();
    void otherOperationsAreHarmless();

private:
    SdkDouble sdk;
};

void TestBadBeyUnusable::initTestCase()
{
    if (sdk.isLoaded()) {
        // The variant found must really lack an entry point, or this tests nothing.
        QVERIFY(sdk.exports("ldbSendFrame"));
        QVERIFY(!sdk.exports("ldbGetProjectorSerial"));
    }
    qInfo() << (sdk.isLoaded() ? "library lacking an entry point:" : "no library") << sdk.fileName();
}

void TestBadBeyUnusable::init()
{
    sdk.reset();
}

void TestBadBeyUnusable::connectAsksToExit()
{
    BadBey bey;
    QVERIFY(!bey.dllLoaded);
    QSignalSpy exits(&bey, &BadBey::reqExit);

    QTest::ignoreMessage(QtDebugMsg, "DLL Not found");
    QCOMPARE(bey.ConnectBeyond(), -2);
    // Not from inside ConnectBeyond: its caller finishes first.
    QCOMPARE(exits.count(), 0);
    QTRY_COMPARE(exits.count(), 1);

    // Every attempt asks again.
    QTest::ignoreMessage(QtDebugMsg, "DLL Not found");
    QCOMPARE(bey.ConnectBeyond(), -2);
    QTRY_COMPARE(exits.count(), 2);
    QCOMPARE(bey.sdkCreated, false);
    QCOMPARE(bey.beyondVersion.load(), -5);
    QCOMPARE(sdk.callCount(), 0);
}

void TestBadBeyUnusable::reqExitFromOwnThread()
{
    // As in the game: the binding lives in another thread when it first connects.
    QThread game;
    game.start();
    auto* bey = new BadBey;
    bey->moveToThread(&game);
    QThread* emittedIn = nullptr;
    QObject::connect(
        bey, &BadBey::reqExit, bey, [&emittedIn] { emittedIn = QThread::currentThread(); },
        Qt::DirectConnection);
    QSignalSpy exits(bey, &BadBey::reqExit);

    QTest::ignoreMessage(QtDebugMsg, "DLL Not found");
    QCOMPARE(bey->ConnectBeyond(), -2);
    QTRY_COMPARE(exits.count(), 1);
    QCOMPARE(emittedIn, &game);

    game.quit();
    QVERIFY(game.wait(5000));
    delete bey;
}

void TestBadBeyUnusable::otherOperationsAreHarmless()
{
    {
        BadBey bey;
        bey.SetLaserOutput(false);
        bey.SetLaserOutput(true);
        QCOMPARE(bey.GetZoneCount(), 0);
        QCOMPARE(bey.IsBeyondReady(), false);
        bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(0, 0), 1, 20, LineSingle);
        bey.SendFrame();
        QVERIFY(bey.frame.isEmpty());
    }
    // Not one call into the library, not even from the destructor.
    for (int entry = 0; entry < BeyondSdk::kEntryPointCount; ++entry)
        QCOMPARE(sdk.entryCalls(static_cast<BeyondSdk::EntryPoint>(entry)), 0);
}

QTEST_GUILESS_MAIN(TestBadBeyUnusable)
#include "tst_badbey_unusable.moc"
