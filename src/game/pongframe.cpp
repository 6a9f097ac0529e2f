// What one picture of the game shows. The order of the calls is the order in
// which the laser visits the objects.
#include "pong.h"

#include "badbey.h"

namespace {
constexpr uint32_t kPaddleColour = 0xFFFFFF;
constexpr uint32_t kCourtColour = 0xFFFF00;
constexpr uint32_t kBallColour = 0x0030FF;
constexpr uint32_t kBoardColour = 0x00FFFF;
constexpr uint32_t kWinnerColour = 0x00FF00;
constexpr int32_t kBoardX = 10666;
constexpr int32_t kBoardY = 10666;
} // namespace

void Pong::ComposeFrame()
{
    // A won game shows nothing but the winner's text. Testing for equality is enough, since the
    // board goes up with each point and PressStart clears the scores at ten instead of letting
    // play go on.
    if (leftScore == kWinningScore || rightScore == kWinningScore) {
        beyond->DrawPlay(30, QPoint(-12800, 8000), kWinnerColour, 200);
        beyond->DrawDigit(leftScore == kWinningScore ? 1 : 2, 12, QPoint(12800, 8000), kWinnerColour, 60);
        beyond->DrawWins(30, QPoint(-8000, -8000), kWinnerColour, 250);
        beyond->SendFrame();
        return;
    }

    // The board takes the ball's place: StepGame still sets the ball's position while the board is
    // up, but it is not drawn.
    if (showScore) {
        beyond->DrawDigit(leftScore, 25, QPoint(-kBoardX, kBoardY), kBoardColour, 80);
        beyond->DrawDigit(rightScore, 25, QPoint(kBoardX, kBoardY), kBoardColour, 80);
        beyond->DrawLine(QVector2D(5333.0f, 0.0f), QPoint(0, kBoardY), kBoardColour, 12, LineSingle);
    } else {
        beyond->DrawCircle(800, QPoint(ballX, ballY), kBallColour, 20);
    }

    // The length is twice kPaddleReach in pongrules.cpp; change both together, or hits and misses
    // no longer match the paddle the players see.
    const QVector2D paddle(0.0f, 10000.0f);
    beyond->DrawLine(paddle, QPoint(leftPaddleX, leftPaddleY), kPaddleColour, 20, LineSingle);
    beyond->DrawLine(paddle, QPoint(rightPaddleX, rightPaddleY), kPaddleColour, 20, LineSingle);

    const QVector2D edge(64000.0f, 0.0f);
    beyond->DrawLine(edge, QPoint(0, 32000), kCourtColour, 50, LineSingle);
    beyond->DrawLine(edge, QPoint(0, -32000), kCourtColour, 50, LineSingle);

    beyond->SendFrame();
}
