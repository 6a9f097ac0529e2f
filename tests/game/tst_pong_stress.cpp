// Every call that crosses into the game while its thread ticks and sends,
// hammered for a few seconds; meant to run under ThreadSanitizer.
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "statuslog.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {
bool Valid(const PongState& s)
{
    return qAbs(s.leftPaddleY) <= 27000 && qAbs(s.rightPaddleY) <= 27000 && s.leftScore >= 0 &&
           s.leftScore <= 10 && s.rightScore >= 0 && s.rightScore <= 10 && s.ballState >= 0 &&
           s.ballState <= 2;
}
} // namespace

class TestPongStress : public QObject
{
    Q_OBJECT

private slots:
    void hammerWhileTicking();
};

void TestPongStress::hammerWhileTicking()
{
    SdkDouble sdk;
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    sdk.setRecording(false);
    sdk.setZoneCount(3);

    auto pong = std::make_unique<Pong>();
    StatusLog status(pong.get());
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 3000);
    QCOMPARE(status.at(0), BeyondConnected);
    pong->showGame = true;

    // Stands in for the game-controller handlers, which call from another thread.
    std::atomic<bool> stop{false};
    std::thread controller([&] {
        int i = 0;
        while (!stop.load()) {
            pong->SetPaddleSpeed(i & 1, (i % 200) - 100);
            pong->PressStart((i / 3) & 1);
            ++i;
            std::this_thread::yield();
        }
    });

    const int sendsBefore = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    bool allValid = true;
    // BEYOND goes away for a while, so the watch reconnects during the run.
    bool gone = false, back = false;
    while (clock.elapsed() < 3500) {
        if (!gone && clock.elapsed() > 600) {
            sdk.setReady(0);
            gone = true;
        }
        if (!back && clock.elapsed() > 1900) {
            sdk.setReady(1);
            back = true;
        }
        pong->showGame = (i % 7) != 0;
        pong->ballSpeed = 10 + i % 21;
        pong->SetPaddleSpeed(i % 3, (i % 2) ? 30000 : -30000);
        pong->PressStart(i % 3);
        if (i % 5 == 0)
            pong->SetZone(i % 95 == 0 ? -1 : i % 3);
        if (i % 11 == 0)
            pong->ResetGame();
        if (i % 13 == 0)
            pong->EnableOutput(i & 1);
        if (pong->ZoneCount() != 3 || pong->BeyondVersion() != 1620)
            allValid = false;
        if (!Valid(PongTestAccess::Get(*pong)))
            allValid = false;
        if (i % 64 == 0)
            QCoreApplication::processEvents();
        ++i;
        std::this_thread::yield();
    }
    stop = true;
    controller.join();
    QVERIFY(allValid);
    QVERIFY(Valid(PongTestAccess::Get(*pong)));
    // The game thread went on ticking and sending all along.
    QVERIFY2(sdk.entryCalls(BeyondSdk::ldbSendFrame) - sendsBefore > 100,
             qPrintable(QString::number(sdk.entryCalls(BeyondSdk::ldbSendFrame) - sendsBefore)));
    QTRY_VERIFY_WITH_TIMEOUT(status.count() >= 3, 2000);
    QCOMPARE(status.at(1), BeyondNotConnected);
    QCOMPARE(status.last(), BeyondConnected);

    // Destroyed while ticking: nothing reaches the library afterwards.
    pong.reset();
    const int calls = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QTest::qWait(30);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), calls);
}

QTEST_GUILESS_MAIN(TestPongStress)
#include "tst_pong_stress.moc"
