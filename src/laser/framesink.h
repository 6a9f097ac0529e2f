#pragma once

#include "laserpoint.h"

#include <span>

// Where the binding hands each finished frame while a network DAC, not the
// laser-show application, is the output. The output side implements it, so
// the binding knows nothing of how the frames travel on.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // From the game thread, one frame at a time: `points` is copied before
    // the call returns; an empty frame is drawn dark.
    virtual void Publish(std::span<const LaserPoint> points) = 0;
};
