#pragma once

#include "framesink.h"
#include "laserpoint.h"
#include "picturestream.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

// Carries the game's finished frames to the "Laser out" thread: a triple
// buffer, so neither side ever waits for the other. The game thread writes
// into a slot of its own and swaps it with the middle one; the output thread
// swaps the middle slot with its own when it holds a frame newer than the one
// it took last. A frame that was overwritten before it was taken is lost,
// which is what a projector wants: the newest picture, never a queue.
//
// Threads: Publish from one producer (the game thread), TakeNewest from one
// consumer (the "Laser out" thread). Nothing is locked; after the first few
// frames nothing is allocated either (each slot keeps its capacity).
class FrameHandover : public FrameSource, public FrameSink
{
public:
    FrameHandover();

    // Copies `points` into the producer's slot and makes it the newest
    // frame. A frame longer than MAX_FRAME_POINTS goes as an empty one.
    void Publish(std::span<const LaserPoint> points) override;

    // The newest frame published since the last call, or null when none
    // came since. The frame stays valid, untouched by the producer, until the
    // next call.
    const LaserFrame* TakeNewest() override;

    // Frames published so far, from any thread.
    uint64_t Published() const { return published.load(std::memory_order_relaxed); }

private:
    static constexpr uint8_t kIndexMask = 3;
    static constexpr uint8_t kFresh = 4;

    std::array<LaserFrame, 3> buffers;
    uint8_t producerSlot = 0;
    // The slot in the middle, with kFresh set while it holds a frame the
    // consumer has not taken.
    std::atomic<uint8_t> middle{1};
    uint8_t consumerSlot = 2;
    std::atomic<uint64_t> published{0};
};
