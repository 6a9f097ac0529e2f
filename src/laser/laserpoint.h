#pragma once

#include "beyondpoint.h"

#include <QList>

#include <cstdint>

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

inline BeyondPoint ToBeyondPoint(const LaserPoint& p)
{
    BeyondPoint b{};
    b.x = static_cast<float>(p.x);
    b.y = static_cast<float>(p.y);
    b.z = static_cast<float>(p.z);
    b.color = p.color;
    b.repeat = static_cast<uint8_t>(p.repeat & 0xFF);
    return b;
}
