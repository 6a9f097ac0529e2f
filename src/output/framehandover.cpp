/*
 * Passes frames between two threads by swapping slot indices through one atomic: producerSlot,
 * middle and consumerSlot always hold 0, 1 and 2 in some order, so no slot is read while it is
 * written.
 */
#include "framehandover.h"

#include <algorithm>

FrameHandover::FrameHandover()
{
    for (LaserFrame& slot : buffers)
        slot.reserve(MAX_FRAME_POINTS);
}

void FrameHandover::Publish(std::span<const LaserPoint> points)
{
    LaserFrame& slot = buffers[producerSlot];
    slot.clear();
    if (points.size() <= size_t(MAX_FRAME_POINTS)) {
        slot.resize(qsizetype(points.size()));
        std::copy(points.begin(), points.end(), slot.begin());
    }
    // Release: the consumer that sees the fresh mark sees the points written above.
    const uint8_t previous = middle.exchange(uint8_t(producerSlot | kFresh), std::memory_order_acq_rel);
    producerSlot = previous & kIndexMask;
    published.fetch_add(1, std::memory_order_relaxed);
}

const LaserFrame* FrameHandover::TakeNewest()
{
    if ((middle.load(std::memory_order_acquire) & kFresh) == 0)
        return nullptr;
    // Storing the bare index clears kFresh, so a second call before the next Publish returns null.
    const uint8_t previous = middle.exchange(consumerSlot, std::memory_order_acq_rel);
    consumerSlot = previous & kIndexMask;
    return &buffers[consumerSlot];
}
