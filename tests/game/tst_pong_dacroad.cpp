// The game's road to a network DAC: the same pictures as for the laser-show
// application, handed over instead of sent, with the library never needed.
// Built twice: against the SDK test double, and with no library at all.
#include "badbey.h"
#include "framehandover.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"
#include "statuslog.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// Ticks until the game has sent one frame; the frame, or nothing.
std::optional<LaserFrame> NextHandedOver(Pong& pong, FrameHandover& frames)
{
    const uint64_t before = frames.Published();
    for (int i = 0; i < 3 && frames.Published() == before; ++i)
        PongTestAccess::Tick(pong);
    const LaserFrame* frame = frames.TakeNewest();
    if (frames.Published() != before + 1 || !frame)
        return std::nullopt;
    return *frame;
}

PongState WithState(PongState s, const char* situation)
{
    const QByteArray which(situation);
    if (which == "board") {
        s.leftScore = 3;
        s.rightScore = 7;
        s.showScore = true;
    } else if (which == "serve") {
        s.showScore = false;
        s.ballState = 1;
        s.rightPaddleY = -20000;
    } else if (which == "rally") {
        s.showScore = false;
        s.ballState = 2;
        s.ballX = 1234;
        s.ballY = -5678;
        s.ballVX = 80.0f;
        s.ballVY = 33.0f;
        s.leftPaddleY = 15000;
    } else if (which == "winner") {
        s.leftScore = 10;
        s.rightScore = 4;
        s.showScore = true;
    }
    return s;
}

} // namespace

class TestPongDacRoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void samePicturesAsTheLaserShowRoad_data();
    void samePicturesAsTheLaserShowRoad();
    void runsWithoutLibraryOrStatus();
    void hiddenAndNoZoneStillHandOverDarkFrames();
    void switchingRoads();

private:
    SdkDouble sdk;
};

void TestPongDacRoad::init()
{
    if (sdk.isLoaded())
        sdk.reset();
}

void TestPongDacRoad::samePicturesAsTheLaserShowRoad_data()
{
    QTest::addColumn<QByteArray>("situation");
    for (const char* situation : {"start", "board", "serve", "rally", "winner"})
        QTest::newRow(situation) << QByteArray(situation);
}

void TestPongDacRoad::samePicturesAsTheLaserShowRoad()
{
    if (!sdk.isLoaded())
        QSKIP("needs the SDK test double to compare with");
    QFETCH(QByteArray, situation);

    Pong beyond;
    FrameHandover frames;
    Pong dac(nullptr, &frames);
    for (Pong* pong : {&beyond, &dac}) {
        PongState s = WithState(PongTestAccess::Get(*pong), situation.constData());
        s.beyondState = pong == &beyond ? BeyondConnected : BeyondNotConnected;
        PongTestAccess::Set(*pong, s);
        pong->showGame = true;
    }

    for (int frame = 0; frame < 4; ++frame) {
        sdk.reset();
        for (int i = 0; i < 3; ++i)
            PongTestAccess::Tick(beyond);
        QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), 1);
        const QList<BeyondPoint> sent = sdk.points(sdk.callCount() - 1);

        const std::optional<LaserFrame> handed = NextHandedOver(dac, frames);
        QVERIFY(handed);
        // The DAC's game never calls into the library.
        QCOMPARE(sdk.callCount(), 1);
        QCOMPARE(handed->size(), sent.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const BeyondPoint expected = ToBeyondPoint(handed->at(i));
            QVERIFY2(std::memcmp(&sent[i], &expected, sizeof expected) == 0,
                     qPrintable(QStringLiteral("frame %1 point %2").arg(frame).arg(i)));
        }
    }
}

void TestPongDacRoad::runsWithoutLibraryOrStatus()
{
    FrameHandover frames;
    auto pong = std::make_unique<Pong>(nullptr, &frames);
    QVERIFY(!pong->Binding()->dllLoaded);
    StatusLog status(pong.get());
    QSignalSpy exit(pong->Binding(), &BadBey::reqExit);
    pong->EnableOutput(false);
    QCOMPARE(pong->ZoneCount(), 0);
    pong->showGame = true;

    // The game thread starts and ticks; the board is handed over about every 9 ms.
    QTRY_VERIFY_WITH_TIMEOUT(PongTestAccess::GameThread(*pong), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(frames.Published() > 20, 5000);
    // Taken as the output thread takes them; the game thread goes on publishing.
    const LaserFrame* frame = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!(frame = frames.TakeNewest()) && waited.elapsed() < 3000)
        QTest::qWait(5);
    QVERIFY(frame);
    QCOMPARE(frame->size(), 339);

    // Past the watch's second: it stays quiet and nothing asks to exit.
    pong->EnableOutput(true);
    QTest::qWait(1300);
    QCOMPARE(status.count(), 0);
    QCOMPARE(exit.count(), 0);
    QVERIFY(!pong->Binding()->dllLoaded);
    if (sdk.isLoaded())
        QCOMPARE(sdk.callCount(), 0);
    pong.reset();
}

void TestPongDacRoad::hiddenAndNoZoneStillHandOverDarkFrames()
{
    FrameHandover frames;
    Pong pong(nullptr, &frames);
    // Hidden: an empty frame on every tick, each one a frame of its own.
    for (int i = 0; i < 5; ++i)
        PongTestAccess::Tick(pong);
    QCOMPARE(frames.Published(), uint64_t(5));
    QVERIFY(frames.TakeNewest()->isEmpty());

    // Shown, but no zone chosen: empty frames at the picture's pace.
    pong.showGame = true;
    pong.SetZone(-1);
    std::optional<LaserFrame> frame = NextHandedOver(pong, frames);
    QVERIFY(frame && frame->isEmpty());
    pong.SetZone(0);
    frame = NextHandedOver(pong, frames);
    QVERIFY(frame && frame->size() == 339);
}

void TestPongDacRoad::switchingRoads()
{
    FrameHandover frames;
    Pong pong(nullptr, &frames);
    StatusLog status(&pong);
    QTRY_VERIFY_WITH_TIMEOUT(PongTestAccess::GameThread(pong), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(frames.Published() > 0, 3000);

    if (!sdk.isLoaded()) {
        // Without the library the laser-show road cannot be taken: the DAC's stays.
        QVERIFY(!pong.UseBeyondOutput());
        QVERIFY(pong.UsesDacOutput());
        const uint64_t before = frames.Published();
        QTRY_VERIFY_WITH_TIMEOUT(frames.Published() > before + 10, 3000);
        QCOMPARE(status.count(), 0);
        return;
    }

    // To the laser-show application: loaded, connected at once, reported.
    QVERIFY(pong.UseBeyondOutput());
    QVERIFY(!pong.UsesDacOutput());
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 3000);
    QCOMPARE(status.at(0), BeyondConnected);
    QTRY_VERIFY_WITH_TIMEOUT(sdk.entryCalls(BeyondSdk::ldbSendFrame) > 10, 3000);
    const uint64_t handed = frames.Published();
    QTest::qWait(50);
    QCOMPARE(frames.Published(), handed);

    // And back: the SDK instance ends, frames come to the hand-over again.
    pong.UseDacOutput(&frames);
    QTRY_VERIFY_WITH_TIMEOUT(frames.Published() > handed + 10, 3000);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbDestroy), 1);
    const int sends = sdk.entryCalls(BeyondSdk::ldbSendFrame);
    QTest::qWait(1300);
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame), sends);
    QCOMPARE(status.count(), 1);
}

QTEST_GUILESS_MAIN(TestPongDacRoad)
#include "tst_pong_dacroad.moc"
