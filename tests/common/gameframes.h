#pragma once

// The game's pictures as the drawing code makes them, through the same calls
// as the game's composition, on a binding that has no library behind it.

#include "badbey.h"
#include "nolibrary.h"

#include <memory>

namespace GameFrames {

enum class Picture { Board, Playing, Winner };

inline void DrawCourt(BadBey& bey, int leftPaddleY, int rightPaddleY)
{
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, leftPaddleY), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(32000, rightPaddleY), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, 32000), 0xFFFF00, 50, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, -32000), 0xFFFF00, 50, LineSingle);
}

// The score board at 8 : 8, the ball in play, or the winner screen ("PLAY 1 WINS"), the largest.
inline LaserFrame Compose(Picture picture)
{
    BadBey bey(nullptr, std::make_unique<NoLibrary>());
    switch (picture) {
    case Picture::Board:
        bey.DrawDigit(8, 25, QPoint(-10666, 10666), 0x00FFFF, 80);
        bey.DrawDigit(8, 25, QPoint(10666, 10666), 0x00FFFF, 80);
        bey.DrawLine(QVector2D(5333.0f, 0.0f), QPoint(0, 10666), 0x00FFFF, 12, LineSingle);
        DrawCourt(bey, 1200, -3400);
        break;
    case Picture::Playing:
        bey.DrawCircle(800, QPoint(1000, -2000), 0x0030FF, 20);
        DrawCourt(bey, 1200, -3400);
        break;
    case Picture::Winner:
        bey.DrawPlay(30, QPoint(-12800, 8000), 0x00FF00, 200);
        bey.DrawDigit(1, 12, QPoint(12800, 8000), 0x00FF00, 60);
        bey.DrawWins(30, QPoint(-8000, -8000), 0x00FF00, 250);
        break;
    }
    return bey.frame;
}

} // namespace GameFrames
