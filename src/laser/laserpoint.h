#pragma once

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One point of a frame as the game draws it, in court units.
struct LaserPoint
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint32_t color = 0;  // 24-bit RGB; 0 is dark (blanking)
    int32_t repeat = 0;  // 0 plain, 1 first/last point of a polyline, 3 blanking
};

// The record that the SDK library takes: 20 bytes, little-endian.
struct BeyondPoint
{
    float x;
    float y;
    float z;
    uint32_t color;
    uint8_t reserved0;
    uint8_t reserved1;
    uint8_t repeat;  // low byte of LaserPoint::repeat
    uint8_t reserved2;
};

static_assert(sizeof(float) == 4, "BeyondPoint needs 32-bit floats");
static_assert(sizeof(BeyondPoint) == 20, "BeyondPoint must be 20 bytes");
static_assert(offsetof(BeyondPoint, x) == 0);
static_assert(offsetof(BeyondPoint, y) == 4);
static_assert(offsetof(BeyondPoint, z) == 8);
static_assert(offsetof(BeyondPoint, color) == 12);
static_assert(offsetof(BeyondPoint, repeat) == 18);
static_assert(std::is_trivially_copyable_v<BeyondPoint>);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "BeyondPoint is handed to the library as little-endian bytes"
#endif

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
