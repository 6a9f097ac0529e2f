// The binding driven as the game drives it: connection, watch and frames from
// the game thread while the GUI thread switches output, reads the zone count,
// picks zones and reads the build number. Meant to run under ThreadSanitizer.

#include "badbey.h"
#include "sdkdouble.h"

#include <QTest>

#include <atomic>
#include <thread>

// Runs one BadBey from two threads against the SDK double. A spawned thread reconnects now and
// then, draws and sends 400 frames, while the test's own thread toggles the output, asks for the
// zone count and writes zoneIndex until an atomic flag says the other is done. After the join, the
// double's call log shows what was sent and from which thread.
class TestBadBeyThreads : public QObject
{
    Q_OBJECT

private slots:
    void gameAndGuiThreads();
};

void TestBadBeyThreads::gameAndGuiThreads()
{
    SdkDouble sdk;
    QVERIFY(sdk.isLoaded());
    sdk.reset();
    BadBey bey;
    QCOMPARE(bey.ConnectBeyond(), 1620);
    const uint64_t guiThread = sdk.currentThread();

    constexpr int kFrames = 400;
    std::atomic<bool> gameDone{false};
    std::atomic<uint64_t> gameThread{0};
    std::thread game([&] {
        gameThread = sdk.currentThread();
        for (int i = 0; i < kFrames; ++i) {
            // True at i = 50, 150, 250 and 350, so the last reconnect reports build 1620 + 350 =
            // 1970.
            if (i % 100 == 50) {
                sdk.setBuild(1620 + i);
                bey.ConnectBeyond();
            }
            bey.IsBeyondReady();
            bey.DrawCircle(800, QPoint(i * 10, 0), 0x0030FF, 20);
            bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, i), 0xFFFFFF, 20, LineSingle);
            bey.SendFrame();
        }
        gameDone = true;
    });

    int enables = 0;
    int lastVersion = 0;
    for (int i = 0; !gameDone; ++i) {
        bey.SetLaserOutput(i % 2 == 0);
        enables += i % 2 == 0;
        QCOMPARE(bey.GetZoneCount(), 4);
        bey.zoneIndex = i % 3;
        const int version = bey.beyondVersion;
        // The game thread only ever raises the build, so a smaller value than last time would be a
        // stale read.
        QVERIFY(version >= lastVersion);
        lastVersion = version;
    }
    game.join();

    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), kFrames);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbEnableLaserOutput), enables);
    QCOMPARE(bey.beyondVersion.load(), 1620 + 350);
    int sends = 0;
    for (int i = 0; i < sdk.callCount(); ++i) {
        const SdkDoubleCall c = sdk.call(i);
        if (c.entry == BeyondSdk::ldbSendFrame) {
            ++sends;
            QCOMPARE(c.thread, gameThread.load());
            // The circle and the line have 20 steps each: 21 drawn points plus two blanking
            // points, so 23 + 23 = 46.
            QCOMPARE(c.count, 46);
            QVERIFY(c.zone >= 0 && c.zone <= 2);
        } else if (c.entry == BeyondSdk::ldbEnableLaserOutput || c.entry == BeyondSdk::ldbGetZoneCount) {
            QCOMPARE(c.thread, guiThread);
        }
    }
    QCOMPARE(sends, kFrames);
}

QTEST_GUILESS_MAIN(TestBadBeyThreads)
#include "tst_badbey_threads.moc"
