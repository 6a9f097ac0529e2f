#pragma once

// Frames to feed the projector path and checks of the pictures it makes.

#include "dacpoint.h"
#include "laserpoint.h"
#include "projectorsettings.h"

#include <QByteArray>
#include <QPoint>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

inline char* toString(const DacPoint& p)
{
    return QTest::toString("DacPoint(" + QByteArray::number(p.x) + ", " + QByteArray::number(p.y) + ", " +
                           QByteArray::number(p.r) + ", " + QByteArray::number(p.g) + ", " +
                           QByteArray::number(p.b) + ")");
}

// A polyline through `points` as the game frames one: a blanking point at
// each end, the drawn ends marked.
inline LaserFrame Polyline(std::initializer_list<QPoint> points, uint32_t colour = 0xFFFFFF)
{
    LaserFrame frame;
    const QPoint first = *points.begin();
    const QPoint last = *(points.end() - 1);
    frame.append(LaserPoint{first.x(), first.y(), 0, 0, 3});
    for (const QPoint& p : points)
        frame.append(LaserPoint{p.x(), p.y(), 0, colour, 0});
    frame[1].repeat = 1;
    frame.last().repeat = 1;
    frame.append(LaserPoint{last.x(), last.y(), 0, 0, 3});
    return frame;
}

inline double Distance(const DacPoint& a, const DacPoint& b)
{
    return std::hypot(double(a.x) - b.x, double(a.y) - b.y);
}

// What is wrong with the steps of a picture, empty when nothing: it starts
// dark, no step between lit points is longer than the lit bound, no other step
// longer than the dark bound (or the lit one, if that is longer), and the way
// from its end back to its start is a dark step too.
inline QByteArray StepFault(std::span<const DacPoint> picture, const PathParameters& params)
{
    if (picture.empty())
        return "empty picture";
    if (picture.front().Lit())
        return "starts lit";
    if (picture.back().Lit())
        return "ends lit";
    for (size_t i = 0; i < picture.size(); ++i) {
        const DacPoint& a = picture[i];
        const DacPoint& b = picture[(i + 1) % picture.size()];
        const bool lit = a.Lit() && b.Lit();
        // The colour shift darkens the first lit steps of a path, so a dark step may be as long as a lit one.
        const double bound = lit ? params.litStep : std::max(params.litStep, params.darkStep);
        if (Distance(a, b) > bound)
            return QByteArray(lit ? "lit" : "dark") + " step of " + QByteArray::number(Distance(a, b)) +
                   " at point " + QByteArray::number(qulonglong(i)) + " over " + QByteArray::number(bound);
    }
    return {};
}

// The longest run of consecutive points at (x, y) that are lit (or dark).
inline int LongestRun(std::span<const DacPoint> picture, int x, int y, bool lit)
{
    int best = 0;
    int run = 0;
    for (const DacPoint& p : picture) {
        run = p.x == x && p.y == y && p.Lit() == lit ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}
