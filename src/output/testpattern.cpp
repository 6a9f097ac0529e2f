#include "testpattern.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace TestPattern {

namespace {

struct Corner
{
    int32_t x, y;
};

// A polyline as the drawing code frames one: dark at its first and last
// point, those two held once more.
void AppendFramed(LaserFrame& frame, const LaserFrame& polyline)
{
    const LaserPoint& first = polyline.constFirst();
    const LaserPoint& last = polyline.constLast();
    frame.append(LaserPoint{first.x, first.y, 0, 0, 3});
    const qsizetype start = frame.size();
    frame.append(polyline);
    frame[start].repeat = 1;
    frame.last().repeat = 1;
    frame.append(LaserPoint{last.x, last.y, 0, 0, 3});
}

LaserFrame Through(std::initializer_list<Corner> corners, uint32_t colour)
{
    LaserFrame line;
    for (const Corner& c : corners)
        line.append(LaserPoint{c.x, c.y, 0, colour, 0});
    return line;
}

} // namespace

LaserFrame Frame()
{
    constexpr int32_t r = kHalfSide;
    LaserFrame frame;
    // Clockwise from the top-left corner, back to it.
    AppendFramed(frame, Through({{-r, r}, {r, r}, {r, -r}, {-r, -r}, {-r, r}}, kSquareColour));

    LaserFrame circle;
    for (int i = 0; i <= kCircleSegments; ++i) {
        const double a = 2.0 * std::numbers::pi * (i % kCircleSegments) / kCircleSegments;
        circle.append(LaserPoint{static_cast<int32_t>(std::lround(r * std::cos(a))),
                                 static_cast<int32_t>(std::lround(r * std::sin(a))), 0, kCircleColour, 0});
    }
    AppendFramed(frame, circle);

    AppendFramed(frame, Through({{-kCrossArm, 0}, {kCrossArm, 0}}, kCrossColour));
    AppendFramed(frame, Through({{0, kCrossArm}, {0, -kCrossArm}}, kCrossColour));
    return frame;
}

} // namespace TestPattern
