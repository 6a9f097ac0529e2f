// The game without a usable SDK library: it asks to exit and reports no status.
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"

#include <QSignalSpy>
#include <QtTest>

class TestPongNoLibrary : public QObject
{
    Q_OBJECT

private slots:
    void exitRequestedWithoutStatus();
};

void TestPongNoLibrary::exitRequestedWithoutStatus()
{
    Pong pong;
    QVERIFY(!pong.Binding()->dllLoaded);
    QSignalSpy status(&pong, &Pong::beyCoStatus);
    QSignalSpy exit(pong.Binding(), &BadBey::reqExit);
    // Harmless before and after the first load.
    pong.EnableOutput(false);
    QCOMPARE(pong.ZoneCount(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(exit.count(), 1, 2000);
    QVERIFY(PongTestAccess::GameThread(pong));
    pong.showGame = true;
    pong.EnableOutput(true);
    pong.SetZone(0);
    QCOMPARE(pong.ZoneCount(), 0);

    // The watch is off for good: no status and no further exit request.
    QTest::qWait(2300);
    QCOMPARE(status.count(), 0);
    QCOMPARE(exit.count(), 1);
    QCOMPARE(PongTestAccess::Get(pong).beyondState, BeyondNotConnected);
    QCOMPARE(PongTestAccess::Get(pong).ballX, 0);
}

QTEST_GUILESS_MAIN(TestPongNoLibrary)
#include "tst_pong_nolibrary.moc"
