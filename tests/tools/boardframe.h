#pragma once

#include "beyondsdk.h"
#include "laserpoint.h"

#include <QList>

#include <cmath>

inline BeyondPoint Point(float x, float y, uint32_t colour, uint8_t repeat)
{
    BeyondPoint point{};
    point.x = x;
    point.y = y;
    point.color = colour;
    point.repeat = repeat;
    return point;
}

// A frame laid out like the score board at 0 : 0: seven polylines (two
// digits, the dash, two paddles, two court edges), each framed by dark
// blanking points, 339 points in all. `variant` moves it, so consecutive
// frames differ.
inline QList<BeyondPoint> BoardFrame(int variant = 0)
{
    struct Polyline
    {
        int points; // with its two blanking points
        float x0, y0, x1, y1;
        uint32_t colour;
    };
    const float shift = float(variant % 200) * 10.0f;
    const Polyline polylines[] = {
        {86, -14666.0f, 2666.0f, -6666.0f, 18666.0f, 0x00FFFF},
        {86, 6666.0f, 2666.0f, 14666.0f, 18666.0f, 0x00FFFF},
        {15, -2666.0f, 10666.0f, 2666.0f, 10666.0f, 0x00FFFF},
        {23, -32000.0f, -5000.0f + shift, -32000.0f, 5000.0f + shift, 0xFFFFFF},
        {23, 32000.0f, -5000.0f, 32000.0f, 5000.0f, 0xFFFFFF},
        {53, -32000.0f, 32000.0f, 32000.0f, 32000.0f, 0xFFFF00},
        {53, -32000.0f, -32000.0f, 32000.0f, -32000.0f, 0xFFFF00},
    };
    QList<BeyondPoint> frame;
    for (const Polyline& line : polylines) {
        const int lit = line.points - 2;
        const auto at = [&](int i, uint32_t colour, uint8_t repeat) {
            const float t = float(i) / float(lit - 1);
            BeyondPoint point{};
            point.x = std::round(line.x0 + (line.x1 - line.x0) * t);
            point.y = std::round(line.y0 + (line.y1 - line.y0) * t);
            point.color = colour;
            point.repeat = repeat;
            return point;
        };
        frame.append(at(0, 0, 3));
        for (int i = 0; i < lit; ++i)
            frame.append(at(i, line.colour, i == 0 || i == lit - 1 ? 1 : 0));
        frame.append(at(lit - 1, 0, 3));
    }
    return frame;
}
