// The shapes that frames are made of. Every position is computed in single
// precision in a fixed order and truncated toward zero, so the same call always
// yields the same points; this file is built without floating-point contraction.

#include "badbey.h"

#include "laserlog.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr int32_t kCoordMin = -32768;
constexpr int32_t kCoordMax = 32767;

// truncate(v) lies in -32768..32767 exactly when v does in the open interval (-32769, 32768);
// NaN fails both tests.
bool InRange(float v)
{
    return v > -32769.0f && v < 32768.0f;
}

bool InRange(double v)
{
    return v > -32769.0 && v < 32768.0;
}

bool InRange(int64_t v)
{
    return v >= kCoordMin && v <= kCoordMax;
}

// Truncation toward zero that saturates instead of overflowing; anything that far out is dropped later.
int32_t TruncToInt(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t ClampToInt(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Appends what make(i, point) writes for i in [0, count) to `list`, straight
// into its storage: make returns whether it wrote a point (one out of range
// is left out). The list grows once per block rather than once per point,
// and never by more than a block beyond the points kept.
template <typename Make> void AppendInPlace(LaserFrame& list, int64_t count, Make make)
{
    constexpr int64_t kBlock = 256;
    qsizetype used = list.size();
    for (int64_t i = 0; i < count;) {
        const int64_t block = std::min(kBlock, count - i);
        list.resize(used + qsizetype(block));
        LaserPoint* const start = list.data() + used;
        LaserPoint* out = start;
        for (const int64_t end = i + block; i < end; ++i)
            out += make(i, *out) ? 1 : 0;
        used += out - start;
    }
    list.resize(used);
}

} // namespace

void BadBey::AddPolyline(const LaserFrame& polyline)
{
    if (polyline.isEmpty())
        return;
    if (&polyline == &frame) {
        // Growing the frame would move the points being copied.
        const LaserFrame copy = polyline;
        AddPolyline(copy);
        return;
    }
    const qsizetype before = frame.size();
    const qsizetype total = before + polyline.size() + 2;
    if (total > MAX_FRAME_POINTS) {
        qCDebug(lcLaser) << "Frame over the point limit, emptied:" << total << "points";
        frame.clear();
        return;
    }
    const LaserPoint& first = polyline.constFirst();
    const LaserPoint& last = polyline.constLast();
    // Within the capacity reserved for a full frame: written in place.
    frame.resize(total);
    LaserPoint* out = frame.data() + before;
    *out++ = LaserPoint{first.x, first.y, first.z, 0, 3};
    out = std::copy(polyline.cbegin(), polyline.cend(), out);
    *out = LaserPoint{last.x, last.y, last.z, 0, 3};
}

void BadBey::DrawLine(QVector2D extent, QPoint centre, uint32_t colour, int steps, int mode)
{
    if (mode == LineSingle || mode == LineBegin)
        pendingPolyline.clear();
    if (steps == 0)
        return;
    const float dx = extent.x();
    const float dy = extent.y();
    const float hx = dx * 0.5f;
    const float hy = dy * 0.5f;
    const auto cx = static_cast<float>(centre.x());
    const auto cy = static_cast<float>(centre.y());
    const auto fsteps = static_cast<float>(steps);
    const float ex = cx + hx;
    const float ey = cy + hy;
    // The steps' points, then the end point (the only one of a negative count).
    const int64_t stepPoints = std::max(steps, 0);
    AppendInPlace(pendingPolyline, stepPoints + 1, [&](int64_t i, LaserPoint& out) {
        float px = ex;
        float py = ey;
        if (i < stepPoints) {
            const auto fi = static_cast<float>(i);
            py = fi * dy / fsteps - hy + cy;
            px = fi * dx / fsteps - hx + cx;
        }
        if (!InRange(px) || !InRange(py))
            return false;
        out = LaserPoint{static_cast<int32_t>(px), static_cast<int32_t>(py), 0, colour, 0};
        return true;
    });
    if (pendingPolyline.size() < 2)
        return;
    pendingPolyline.first().repeat = 1;
    pendingPolyline.last().repeat = 1;
    if (mode == LineSingle || mode == LineEnd)
        AddPolyline(pendingPolyline);
}

void BadBey::DrawRect(QVector2D extent, QPoint centre, uint32_t colour, int steps)
{
    const float w = extent.x();
    const float h = extent.y();
    const auto x = static_cast<float>(centre.x());
    const auto y = static_cast<float>(centre.y());
    const int q = steps / 4;
    DrawLine(QVector2D(w, 0.0f), QPoint(centre.x(), TruncToInt(y + h * 0.5f)), colour, q, LineBegin);
    DrawLine(QVector2D(0.0f, -h), QPoint(TruncToInt(x + w * 0.5f), centre.y()), colour, q, LineContinue);
    DrawLine(QVector2D(-w, 0.0f), QPoint(centre.x(), TruncToInt(y - h * 0.5f)), colour, q, LineContinue);
    DrawLine(QVector2D(0.0f, h), QPoint(TruncToInt(x - w * 0.5f), centre.y()), colour, q, LineEnd);
}

void BadBey::DrawCircle(int radius, QPoint centre, uint32_t colour, int segments)
{
    if (segments == 0)
        return;
    circlePoints.clear();
    const double r = radius;
    const double cx = centre.x();
    const double cy = centre.y();
    AppendInPlace(circlePoints, std::max(segments, 0), [&](int64_t i, LaserPoint& out) {
        const double angle = static_cast<int>(i) * 6.283185307 / segments;
        const double px = std::cos(angle) * r + cx;
        const double py = std::sin(angle) * r + cy;
        if (!InRange(px) || !InRange(py))
            return false;
        out = LaserPoint{static_cast<int32_t>(px), static_cast<int32_t>(py), 0, colour, 0};
        return true;
    });
    const int64_t endX = int64_t{centre.x()} + radius;
    if (InRange(endX) && InRange(int64_t{centre.y()}))
        circlePoints.append(LaserPoint{static_cast<int32_t>(endX), centre.y(), 0, colour, 0});
    if (circlePoints.isEmpty())
        return;
    circlePoints.first().repeat = 1;
    circlePoints.last().repeat = 1;
    AddPolyline(circlePoints);
}

void BadBey::DrawSegment(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, uint32_t colour, int steps,
                         int mode)
{
    const QVector2D extent(static_cast<float>(toX - fromX), static_cast<float>(toY - fromY));
    const QPoint middle(ClampToInt((fromX + toX) / 2), ClampToInt((fromY + toY) / 2));
    DrawLine(extent, middle, colour, steps, mode);
}

namespace {

// The corners and edge middles of a digit's box.
enum DigitCorner : uint8_t { TL, TM, TR, ML, MR, BL, BM, BR };

// One straight piece of a digit, drawn with (stepsNum * steps) / stepsDen steps.
struct DigitLeg
{
    DigitCorner from, to;
    int stepsNum, stepsDen;
    int mode;
};

struct DigitShape
{
    int count;
    DigitLeg legs[5];
};

// Each digit as the laser draws it; 0 and 8 go round the box clockwise from the top-left corner.
constexpr DigitShape kDigits[10] = {
    // 0
    {4,
     {{TL, TR, 1, 4, LineBegin},
      {TR, BR, 1, 4, LineContinue},
      {BR, BL, 1, 4, LineContinue},
      {BL, TL, 1, 4, LineEnd}}},
    // 1
    {1, {{TM, BM, 1, 1, LineSingle}}},
    // 2
    {5,
     {{TL, TR, 1, 5, LineBegin},
      {TR, MR, 1, 5, LineContinue},
      {MR, ML, 1, 5, LineContinue},
      {ML, BL, 1, 5, LineContinue},
      {BL, BR, 1, 5, LineEnd}}},
    // 3 and its middle bar
    {4,
     {{TL, TR, 1, 5, LineBegin},
      {TR, BR, 2, 5, LineContinue},
      {BR, BL, 1, 5, LineEnd},
      {ML, MR, 1, 5, LineSingle}}},
    // 4 and its stem
    {3, {{TL, ML, 1, 4, LineBegin}, {ML, MR, 1, 4, LineEnd}, {TR, BR, 1, 2, LineSingle}}},
    // 5
    {5,
     {{TR, TL, 1, 5, LineBegin},
      {TL, ML, 1, 5, LineContinue},
      {ML, MR, 1, 5, LineContinue},
      {MR, BR, 1, 5, LineContinue},
      {BR, BL, 1, 5, LineEnd}}},
    // 6
    {5,
     {{TR, TL, 1, 6, LineBegin},
      {TL, BL, 1, 3, LineContinue},
      {BL, BR, 1, 6, LineContinue},
      {BR, MR, 1, 6, LineContinue},
      {MR, ML, 1, 6, LineEnd}}},
    // 7
    {2, {{TL, TR, 1, 3, LineBegin}, {TR, BR, 2, 3, LineEnd}}},
    // 8: the box with six sevenths of the steps, then the middle bar
    {5,
     {{TL, TR, 6, 28, LineBegin},
      {TR, BR, 6, 28, LineContinue},
      {BR, BL, 6, 28, LineContinue},
      {BL, TL, 6, 28, LineEnd},
      {ML, MR, 1, 7, LineSingle}}},
    // 9
    {5,
     {{MR, ML, 1, 6, LineBegin},
      {ML, TL, 1, 6, LineContinue},
      {TL, TR, 1, 6, LineContinue},
      {TR, BR, 1, 3, LineContinue},
      {BR, BL, 1, 6, LineEnd}}},
};

} // namespace

void BadBey::DrawDigit(int digit, int scale, QPoint centre, uint32_t colour, int steps)
{
    if (digit < 0 || digit > 9)
        return;
    const int64_t u = int64_t{160} * scale;
    const int64_t x = centre.x();
    const int64_t y = centre.y();
    const int64_t cornerX[] = {x - u, x, x + u, x - u, x + u, x - u, x, x + u};
    const int64_t cornerY[] = {y + 2 * u, y + 2 * u, y + 2 * u, y, y, y - 2 * u, y - 2 * u, y - 2 * u};
    const DigitShape& shape = kDigits[digit];
    for (int i = 0; i < shape.count; ++i) {
        const DigitLeg& leg = shape.legs[i];
        // Widened so that no step count, however large, overflows on the way.
        const auto legSteps = static_cast<int>(int64_t{leg.stepsNum} * steps / leg.stepsDen);
        DrawSegment(cornerX[leg.from], cornerY[leg.from], cornerX[leg.to], cornerY[leg.to], colour, legSteps,
                    leg.mode);
    }
}

void BadBey::DrawWord(const WordLeg* legs, size_t count, int scale, QPoint ref, uint32_t colour)
{
    const int64_t s = scale;
    for (size_t i = 0; i < count; ++i) {
        const WordLeg& leg = legs[i];
        DrawSegment(ref.x() + leg.fromX * s, ref.y() + leg.fromY * s, ref.x() + leg.toX * s,
                    ref.y() + leg.toY * s, colour, leg.steps, leg.mode);
    }
}

void BadBey::DrawPlay(int scale, QPoint ref, uint32_t colour, int steps)
{
    const int a = steps / 20;
    const int b = steps / 10;
    const WordLeg legs[] = {
        // P
        {0, 0, 128, 0, a, LineBegin},
        {128, 0, 128, 64, a, LineContinue},
        {128, 64, 0, 64, a, LineContinue},
        {0, 64, 0, -64, b, LineEnd},
        // L
        {160, 64, 160, -64, b, LineBegin},
        {160, -64, 288, -64, b, LineEnd},
        // A and its bar
        {320, -64, 384, 64, b, LineBegin},
        {384, 64, 448, -64, b, LineEnd},
        {352, 0, 416, 0, a, LineSingle},
        // Y and its stem
        {480, 64, 544, 0, a, LineBegin},
        {544, 0, 608, 64, a, LineEnd},
        {544, 0, 544, -64, a, LineSingle},
    };
    DrawWord(legs, std::size(legs), scale, ref, colour);
}

void BadBey::DrawWins(int scale, QPoint ref, uint32_t colour, int steps)
{
    const int a = steps / 12;
    const int c = steps / 25;
    const WordLeg legs[] = {
        // W
        {0, 64, 0, -64, a, LineBegin},
        {0, -64, 64, 0, a, LineContinue},
        {64, 0, 128, -64, a, LineContinue},
        {128, -64, 128, 64, a, LineEnd},
        // I
        {184, 64, 184, -64, c, LineSingle},
        // N
        {240, -64, 240, 64, a, LineBegin},
        {240, 64, 368, -64, a, LineContinue},
        {368, -64, 368, 64, a, LineEnd},
        // S
        {528, 64, 400, 64, c, LineBegin},
        {400, 64, 400, 0, c, LineContinue},
        {400, 0, 528, 0, c, LineContinue},
        {528, 0, 528, -64, c, LineContinue},
        {528, -64, 400, -64, c, LineEnd},
    };
    DrawWord(legs, std::size(legs), scale, ref, colour);
}
