// The rules of the game and the motion of ball and paddles, one tick at a time.
#include "pong.h"

#include "gamelog.h"

#include "badbey.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {
// With kPaddleReach added, a paddle at this limit ends at 32000, the height of the court lines.
constexpr int32_t kPaddleLimit = 27000;
constexpr int32_t kPaddleReach = 5000;
// A ball centre beyond this is out: 800, the ball's radius, inside the edges.
constexpr int32_t kBallLimit = 31199;
constexpr int32_t kBallEdge = 31200;
constexpr int kFramePeriodTicks = 3;

int32_t MovePaddle(int32_t y, int32_t speed)
{
    // Widened so that no speed, however large, can overflow before the clamp.
    const int64_t moved = int64_t{y} + speed;
    return static_cast<int32_t>(std::clamp<int64_t>(moved, -kPaddleLimit, kPaddleLimit));
}
} // namespace

// Takes no lock: each speed is one atomic, applied on every game tick until replaced. Sides other
// than 0 and 1 are ignored.
void Pong::SetPaddleSpeed(int side, int speed)
{
    if (side == 0)
        leftPaddleSpeed.store(speed);
    else if (side == 1)
        rightPaddleSpeed.store(speed);
}

// After a won game the first press only clears the scores, the second removes the board and gives
// the ball to the side that pressed, and the third, from that side, serves. After an ordinary
// point either side's press removes the board, and the ball stays where StepGame put it.
void Pong::PressStart(int side)
{
    std::lock_guard lock(gameLock);
    if (showScore) {
        if (leftScore == kWinningScore || rightScore == kWinningScore) {
            ballState = 0;
            leftScore = 0;
            rightScore = 0;
        } else {
            showScore = false;
            if (leftScore == 0 && rightScore == 0 && (side == 0 || side == 1))
                ballState = side;
        }
    } else if (showGame.load() && ((side == 0 && ballState == 0) || (side == 1 && ballState == 1))) {
        ballState = 2;
    }
    Publish();
}

void Pong::ResetGame()
{
    std::lock_guard lock(gameLock);
    ballState = 0;
    leftScore = 0;
    rightScore = 0;
    showScore = true;
    Publish();
}

void Pong::UpdatePongDisplay()
{
    std::lock_guard lock(gameLock);
    // Counted from tickOrigin, not from the last wake, so fractions do not add up to drift: at
    // 20.5 ms with 4 ticks counted, due is 6 and 2 run.
    const int64_t due = (tickClock() - tickOrigin) / kTickNs;
    const int64_t ticks = due - ticksCounted;
    if (ticks <= 0)
        return;
    // Beyond the cap the missed ticks are dropped: the game goes on from now.
    ticksCounted = due;
    AdvanceGame(std::min(ticks, kMaxTicksPerWake));
}

void Pong::AdvanceGame(int64_t ticks)
{
    if (ticks <= 0 || (beyondState == BeyondNotConnected && !dacOutput))
        return;
    if (!showGame.load()) {
        // Nothing was drawn: an empty frame keeps the zone dark.
        beyond->SendFrame();
        return;
    }
    const int32_t leftSpeed = leftPaddleSpeed.load();
    const int32_t rightSpeed = rightPaddleSpeed.load();
    bool frameDue = false;
    for (int64_t i = 0; i < ticks; ++i) {
        leftPaddleY = MovePaddle(leftPaddleY, leftSpeed);
        rightPaddleY = MovePaddle(rightPaddleY, rightSpeed);
        StepGame();
        // The count carries over between wakes: ten ticks from 0 cross three boundaries, send one
        // picture and leave 1.
        if (++tickCounter >= kFramePeriodTicks) {
            tickCounter = 0;
            frameDue = true;
        }
    }
    Publish();
    // One picture of where the game is now, however many boundaries were crossed.
    if (frameDue)
        ComposeFrame();
}

void Pong::Publish()
{
    // Clamped so that a score cannot spill into the neighbouring bits. A 3 : 2 board with the ball
    // held right packs to 0x50203.
    const auto byte = [](int32_t v) { return uint32_t(std::clamp<int32_t>(v, 0, 255)); };
    published.store(byte(leftScore) | byte(rightScore) << 8 | uint32_t(ballState & 3) << 16 |
                        uint32_t(showScore) << 18,
                    std::memory_order_release);
}

Pong::View Pong::CurrentView() const
{
    const uint32_t word = published.load(std::memory_order_acquire);
    return View{(word >> 18 & 1) != 0, int32_t(word >> 16 & 3), int32_t(word & 0xFF),
                int32_t(word >> 8 & 0xFF)};
}

void Pong::StepGame()
{
    const int32_t speed = ballSpeed.load();

    switch (ballState) {
    // A held ball rides on its paddle with the serve velocity ready: speed 20 gives 106 a tick. It
    // lies just beyond kBallLimit, so the paddle check below runs for it too, and passes because
    // the heights are equal.
    case 0:
        ballX = -kBallEdge;
        ballY = leftPaddleY;
        ballVX = static_cast<float>((53 * speed) / 10);
        ballVY = 0.0f;
        break;
    case 1:
        ballX = kBallEdge;
        ballY = rightPaddleY;
        ballVX = -static_cast<float>((53 * speed) / 10);
        ballVY = 0.0f;
        break;
    default:
        ballX = static_cast<int32_t>(std::trunc(static_cast<float>(ballX) + ballVX));
        ballY = static_cast<int32_t>(std::trunc(static_cast<float>(ballY) + ballVY));
        // Rebound keeps the sign of ballVX, so turning it here is what sends a returned ball
        // inwards.
        if (ballX < -kBallLimit)
            ballVX = std::fabs(ballVX);
        else if (ballX > kBallLimit)
            ballVX = -std::fabs(ballVX);
        break;
    }

    // The position is not pulled back, so the ball may still be outside next tick; fabs keeps it
    // heading inwards where a plain sign change would turn it out again.
    if (ballY < -kBallLimit)
        ballVY = std::fabs(ballVY);
    else if (ballY > kBallLimit)
        ballVY = -std::fabs(ballVY);

    if (ballX < -kBallLimit) {
        if (leftPaddleY - kPaddleReach <= ballY && ballY <= leftPaddleY + kPaddleReach) {
            ballX = -kBallEdge;
            Rebound(leftPaddleY, speed);
        } else {
            // The side that missed holds the ball next, which also keeps the following tick from
            // scoring again.
            showScore = true;
            ++rightScore;
            ballState = 0;
            qCDebug(lcGame) << "Right scores";
            qCDebug(lcGame) << QStringLiteral("Score LR = %1-%2").arg(leftScore).arg(rightScore);
        }
    } else if (ballX > kBallLimit) {
        if (rightPaddleY - kPaddleReach <= ballY && ballY <= rightPaddleY + kPaddleReach) {
            ballX = kBallEdge;
            Rebound(rightPaddleY, speed);
        } else {
            showScore = true;
            ++leftScore;
            ballState = 1;
            qCDebug(lcGame) << "Left scores";
            qCDebug(lcGame) << QStringLiteral("Score LR = %1-%2").arg(leftScore).arg(rightScore);
        }
    }
}

// The further from the paddle's centre, the steeper the return; dividing by h then restores the
// overall speed. At speed 20, a level ball with ballVX 106 hitting 2500 above centre gets vy 50
// and h about 117.2, and leaves at about 95.9 across and 45.2 up.
void Pong::Rebound(int32_t paddleY, int32_t speed)
{
    // All in single precision, in this order, so that every build gives the
    // same ball path.
    const int32_t d = (ballY - paddleY) / 50;
    const float vy = static_cast<float>(d) + ballVY;
    const float h = std::hypot(ballVX, vy);
    const float s = static_cast<float>(speed);
    ballVX = ballVX * 53.0f * s / 10.0f / h;
    ballVY = vy * 53.0f * s / 10.0f / h;
    // At least about a quarter of the speed stays horizontal, so a steep ball still crosses the
    // court: at speed 20 anything below 26 is raised to 26.5.
    const float minimum = static_cast<float>((53 * speed) / 40);
    if (minimum > std::fabs(ballVX)) {
        const float sign = ballVX < 0.0f ? -1.0f : 1.0f;
        ballVX = sign * 53.0f * s / 10.0f * 0.25f;
    }
}
