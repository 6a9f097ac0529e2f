// The hand-over of finished frames from the game thread to the output thread.
#include "allocationcounter.h"
#include "framehandover.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A frame whose every point carries `tag`, `length` points long.
std::vector<LaserPoint> Tagged(int32_t tag, int length)
{
    LaserPoint p;
    p.x = tag;
    p.y = -tag;
    p.color = uint32_t(tag) & 0xFFFFFFu;
    p.repeat = length;
    return std::vector<LaserPoint>(size_t(length), p);
}

// The tag of a frame made by Tagged, or -1 when its points disagree.
int32_t TagOf(const LaserFrame& frame)
{
    if (frame.isEmpty())
        return -1;
    const LaserPoint& first = frame.front();
    for (const LaserPoint& p : frame)
        if (p.x != first.x || p.y != -first.x || p.repeat != frame.size())
            return -1;
    return first.x;
}

} // namespace

class TestFrameHandover : public QObject
{
    Q_OBJECT

private slots:
    void newestWins();
    void takenFrameSurvivesLaterPublishes();
    void emptyAndOversizedFrames();
    void publishNeverAllocatesOnceWarm();
    void concurrentFramesArriveWholeAndInOrder();
};

void TestFrameHandover::newestWins()
{
    FrameHandover handover;
    QCOMPARE(handover.TakeNewest(), nullptr);
    for (int tag : {1, 2, 3})
        handover.Publish(Tagged(tag, 4));
    const LaserFrame* taken = handover.TakeNewest();
    QVERIFY(taken);
    QCOMPARE(TagOf(*taken), 3);
    // Nothing new since: nothing to take, the older frames are gone.
    QCOMPARE(handover.TakeNewest(), nullptr);
    handover.Publish(Tagged(4, 2));
    taken = handover.TakeNewest();
    QVERIFY(taken);
    QCOMPARE(TagOf(*taken), 4);
    QCOMPARE(handover.Published(), uint64_t(4));
}

void TestFrameHandover::takenFrameSurvivesLaterPublishes()
{
    // A producer that cycled through every buffer would overwrite the one the
    // consumer still reads.
    FrameHandover handover;
    handover.Publish(Tagged(7, 10));
    const LaserFrame* taken = handover.TakeNewest();
    QVERIFY(taken);
    for (int tag = 100; tag < 110; ++tag)
        handover.Publish(Tagged(tag, 3 + tag % 5));
    QCOMPARE(TagOf(*taken), 7);
    QCOMPARE(taken->size(), 10);
    const LaserFrame* next = handover.TakeNewest();
    QVERIFY(next && next != taken);
    QCOMPARE(TagOf(*next), 109);
}

void TestFrameHandover::emptyAndOversizedFrames()
{
    FrameHandover handover;
    // A hidden game sends empty frames: each still arrives, as a frame.
    handover.Publish({});
    const LaserFrame* taken = handover.TakeNewest();
    QVERIFY(taken);
    QVERIFY(taken->isEmpty());

    handover.Publish(Tagged(1, MAX_FRAME_POINTS));
    taken = handover.TakeNewest();
    QVERIFY(taken);
    QCOMPARE(taken->size(), MAX_FRAME_POINTS);

    handover.Publish(Tagged(2, MAX_FRAME_POINTS + 1));
    taken = handover.TakeNewest();
    QVERIFY(taken);
    QVERIFY(taken->isEmpty());
}

void TestFrameHandover::publishNeverAllocatesOnceWarm()
{
#ifndef RALLYXON_COUNTS_MALLOC
    QSKIP("the allocation hook cannot see malloc in this build");
#else
    FrameHandover handover;
    const std::vector<LaserPoint> big = Tagged(5, 500);
    const std::vector<LaserPoint> small = Tagged(6, 20);
    for (int i = 0; i < 6; ++i) {
        handover.Publish(i % 2 ? big : small);
        handover.TakeNewest();
    }
    AllocationCounter::allocations = 0;
    AllocationCounter::counting = true;
    for (int i = 0; i < 1000; ++i) {
        handover.Publish(i % 2 ? big : small);
        if (i % 3 == 0)
            handover.TakeNewest();
    }
    AllocationCounter::counting = false;
    QCOMPARE(AllocationCounter::allocations.load(), 0L);
#endif
}

void TestFrameHandover::concurrentFramesArriveWholeAndInOrder()
{
    FrameHandover handover;
    constexpr int kFrames = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::atomic<int> seen{0};

    std::thread consumer([&] {
        int32_t last = 0;
        for (;;) {
            const bool finished = done.load(std::memory_order_acquire);
            if (const LaserFrame* frame = handover.TakeNewest()) {
                const int32_t tag = TagOf(*frame);
                if (tag < 0)
                    torn.fetch_add(1);
                else if (tag <= last)
                    backwards.fetch_add(1);
                else
                    last = tag;
                seen.fetch_add(1);
            } else if (finished) {
                break;
            }
        }
        // The last frame published is the last one taken.
        if (last != kFrames)
            backwards.fetch_add(1000000);
    });

    // The producer never waits for the consumer, whatever it does.
    for (int tag = 1; tag <= kFrames; ++tag)
        handover.Publish(Tagged(tag, 1 + tag % 97));
    done.store(true, std::memory_order_release);
    consumer.join();

    QCOMPARE(torn.load(), 0);
    QCOMPARE(backwards.load(), 0);
    QVERIFY(seen.load() >= 1);
}

QTEST_GUILESS_MAIN(TestFrameHandover)
#include "tst_framehandover.moc"
