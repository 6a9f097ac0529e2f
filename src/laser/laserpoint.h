#pragma once

#include "beyondpoint.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstring>

// One point of a frame as the game draws it, in court units.
struct LaserPoint
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint32_t color = 0; // 24-bit RGB; 0 is dark (blanking)
    int32_t repeat = 0; // 0 plain, 1 first/last point of a polyline, 3 blanking
};

// A frame never holds more points than this when it is sent.
inline constexpr int MAX_FRAME_POINTS = 8192;

using LaserFrame = QList<LaserPoint>;

// Writes the record for `p` straight into `b`, every byte of it: the four
// bytes after the colour go as one little-endian word, repeat's low byte third.
inline void WriteBeyondPoint(BeyondPoint& b, const LaserPoint& p)
{
    b.x = static_cast<float>(p.x);
    b.y = static_cast<float>(p.y);
    b.z = static_cast<float>(p.z);
    b.color = p.color;
    const uint32_t tail = (static_cast<uint32_t>(p.repeat) & 0xFFu) << 16;
    std::memcpy(reinterpret_cast<unsigned char*>(&b) + offsetof(BeyondPoint, reserved0), &tail, sizeof tail);
}

inline BeyondPoint ToBeyondPoint(const LaserPoint& p)
{
    BeyondPoint b;
    WriteBeyondPoint(b, p);
    return b;
}
