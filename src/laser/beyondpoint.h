#pragma once

// Kept free of Qt so that the SDK library's stand-ins can share it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// The record that the SDK library takes: 20 bytes, little-endian.
struct BeyondPoint
{
    float x;
    float y;
    float z;
    uint32_t color;
    uint8_t reserved0;
    uint8_t reserved1;
    uint8_t repeat; // low byte of LaserPoint::repeat
    uint8_t reserved2;
};

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559,
              "BeyondPoint needs IEEE 754 floats");
static_assert(sizeof(BeyondPoint) == 20, "BeyondPoint must be 20 bytes");
static_assert(offsetof(BeyondPoint, x) == 0);
static_assert(offsetof(BeyondPoint, y) == 4);
static_assert(offsetof(BeyondPoint, z) == 8);
static_assert(offsetof(BeyondPoint, color) == 12);
static_assert(offsetof(BeyondPoint, reserved0) == 16);
static_assert(offsetof(BeyondPoint, reserved1) == 17);
static_assert(offsetof(BeyondPoint, repeat) == 18);
static_assert(offsetof(BeyondPoint, reserved2) == 19);
static_assert(std::is_trivially_copyable_v<BeyondPoint>);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "BeyondPoint is handed to the library as little-endian bytes"
#endif
