// Once the first frames are done, drawing and sending a frame allocate nothing:
// every operator new is counted, and so is every malloc where no sanitizer
// supplies its own.

#include "badbey.h"
#include "sdkdouble.h"

#include <QTest>

#include "allocationcounter.h"

using AllocationCounter::allocations;
using AllocationCounter::counting;

// Counts heap allocations while a BadBey draws and sends the game's pictures through the SDK
// double. One test proves that the counter notices an allocation; the other warms the buffers up,
// then counts over 100 more rounds and expects zero. The counter and its switch are shared by both
// tests, so each has to leave counting off and start from a count of zero.
class TestLaserAlloc : public QObject
{
    Q_OBJECT

private slots:
    void hookCounts();
    void steadyState();
};

void TestLaserAlloc::hookCounts()
{
    // The hook itself must see what it is meant to catch.
    QVERIFY(AllocationCounter::SeesOperatorNew());
#ifdef RALLYXON_COUNTS_MALLOC
    QList<int> list;
    counting = true;
    list.append(1);
    counting = false;
    QVERIFY(allocations.exchange(0) > 0);
#endif
}

void TestLaserAlloc::steadyState()
{
    SdkDouble sdk;
    QVERIFY(sdk.isLoaded());
    sdk.reset();
    sdk.setRecording(false);

    BadBey bey;
    QCOMPARE(bey.ConnectBeyond(), 1620);
    bey.zoneIndex = 1;

    // The three pictures of the game at their largest.
    auto scoreBoard = [&] {
        bey.DrawDigit(8, 25, QPoint(-10666, 10666), 0x00FFFF, 80);
        bey.DrawDigit(8, 25, QPoint(10666, 10666), 0x00FFFF, 80);
        bey.DrawLine(QVector2D(5333.0f, 0.0f), QPoint(0, 10666), 0x00FFFF, 12, LineSingle);
    };
    auto play = [&] { bey.DrawCircle(800, QPoint(1000, -2000), 0x0030FF, 20); };
    auto winner = [&] {
        bey.DrawPlay(30, QPoint(-12800, 8000), 0x00FF00, 200);
        bey.DrawDigit(2, 12, QPoint(12800, 8000), 0x00FF00, 60);
        bey.DrawWins(30, QPoint(-8000, -8000), 0x00FF00, 250);
    };
    auto court = [&] {
        bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 0), 0xFFFFFF, 20, LineSingle);
        bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(32000, 0), 0xFFFFFF, 20, LineSingle);
        bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, 32000), 0xFFFF00, 50, LineSingle);
        bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, -32000), 0xFFFF00, 50, LineSingle);
    };
    qsizetype sizes[3] = {};
    auto frames = [&] {
        scoreBoard();
        court();
        // Each size is read before SendFrame, because sending empties the frame for the next
        // picture.
        sizes[0] = bey.frame.size();
        bey.SendFrame();
        play();
        court();
        sizes[1] = bey.frame.size();
        bey.SendFrame();
        winner();
        sizes[2] = bey.frame.size();
        bey.SendFrame();
        bey.SendFrame(); // hidden game: an empty frame
    };

    // The warm-up rounds let both buffers grow to the largest picture; counted from the start,
    // that growth would fail the test.
    frames();
    frames();
    const LaserPoint* frameData = bey.frame.constData();
    const LaserPoint* pendingData = bey.pendingPolyline.constData();
    const int sentBefore = sdk.entryCalls(BeyondSdk::ldbSendFrame);

    allocations = 0;
    counting = true;
    for (int i = 0; i < 100; ++i)
        frames();
    counting = false;

    QCOMPARE(allocations.load(), 0);
    // Score board 88 + 88 + 15 and court 23 + 23 + 53 + 53 make 343; the circle's 23 with the same
    // court make 175; PLAY 194, the digit 67 and WINS 221 make 482.
    QCOMPARE(sizes[0], 343);
    QCOMPARE(sizes[1], 175);
    QCOMPARE(sizes[2], 482);
    // Four sends a round, the empty frame included, over 100 rounds.
    QCOMPARE(sdk.entryCalls(BeyondSdk::ldbSendFrame) - sentBefore, 400);
    // Unchanged addresses show that emptying the buffers kept their storage.
    QCOMPARE(bey.frame.constData(), frameData);
    QCOMPARE(bey.pendingPolyline.constData(), pendingData);
}

QTEST_GUILESS_MAIN(TestLaserAlloc)
#include "tst_laser_alloc.moc"
