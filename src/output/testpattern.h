#pragma once

#include "laserpoint.h"

// The calibration picture, in court coordinates and framed as the game frames
// its polylines, so that it goes through the same path as the game: a square,
// the circle inscribed in it, and a cross at the centre. The square's corners
// are held, the circle is not: when the scanners keep up with the point rate
// the circle touches the square's sides; when they lag, it shrinks away from
// them. Size and offset are tuned until the square fills the wanted area.
namespace TestPattern {

inline constexpr int kHalfSide = 24000; // the square's half side and the circle's radius
inline constexpr int kCrossArm = 4800;  // each arm of the centre cross
inline constexpr int kCircleSegments = 128;
inline constexpr uint32_t kSquareColour = 0xFFFFFF;
inline constexpr uint32_t kCircleColour = 0x00FF00;
inline constexpr uint32_t kCrossColour = 0xFFFFFF;

LaserFrame Frame();

} // namespace TestPattern
