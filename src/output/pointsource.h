#pragma once

#include "dacpoint.h"

#include <cstddef>
#include <span>

// The endless point stream a sender plays, one point per 1 / PointRate()
// seconds. A sender asks for as many points as its clock says are due; it
// never waits, and the source never blocks or allocates.
//
// Threads: only the "Laser out" thread calls it.
class PointSource
{
public:
    virtual ~PointSource() = default;

    // Points per second the stream is made for.
    virtual int PointRate() const = 0;

    // Writes the next `out.size()` points of the stream into `out`. Picture
    // boundaries fall wherever they fall: a continuous sender does not care.
    virtual void Fill(std::span<DacPoint> out) = 0;

    // The next whole picture, from its first point, for senders that send
    // frames (IDN's discrete mode). Valid until the next call of either
    // operation. Never empty: a dark picture when there is nothing to show.
    virtual std::span<const DacPoint> NextPicture() = 0;
};
