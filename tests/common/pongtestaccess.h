#pragma once

// Tests reach the game's private state through this struct. Every access
// takes the game's lock, so it is safe while the game thread runs.

#include "pong.h"

#include <QMetaObject>

#include <mutex>

struct PongState
{
    int32_t ballX, ballY;
    int32_t leftPaddleY, rightPaddleY;
    float ballVX, ballVY;
    int32_t ballState;
    int32_t leftScore, rightScore;
    bool showScore;
    BeyondState beyondState;
};

struct PongTestAccess
{
    static PongState Get(Pong& p)
    {
        std::lock_guard lock(p.gameLock);
        return {p.ballX,     p.ballY,     p.leftPaddleY, p.rightPaddleY, p.ballVX,     p.ballVY,
                p.ballState, p.leftScore, p.rightScore,  p.showScore,    p.beyondState};
    }

    static void Set(Pong& p, const PongState& s)
    {
        std::lock_guard lock(p.gameLock);
        p.ballX = s.ballX;
        p.ballY = s.ballY;
        p.leftPaddleY = s.leftPaddleY;
        p.rightPaddleY = s.rightPaddleY;
        p.ballVX = s.ballVX;
        p.ballVY = s.ballVY;
        p.ballState = s.ballState;
        p.leftScore = s.leftScore;
        p.rightScore = s.rightScore;
        p.showScore = s.showScore;
        p.beyondState = s.beyondState;
    }

    static void Step(Pong& p)
    {
        std::lock_guard lock(p.gameLock);
        p.StepGame();
    }

    // One tick in the calling thread, whatever the clock says.
    static void Tick(Pong& p)
    {
        std::lock_guard lock(p.gameLock);
        p.AdvanceGame(1);
    }

    // The tick timer's wake, in the calling thread: as many ticks as the clock has passed.
    static void Wake(Pong& p) { p.UpdatePongDisplay(); }

    // Replaces the monotonic clock (nanoseconds) and counts ticks from its reading now;
    // for a game whose thread has not started.
    static void UseClock(Pong& p, std::function<int64_t()> clock)
    {
        std::lock_guard lock(p.gameLock);
        p.tickClock = std::move(clock);
        p.StartTicking();
    }

    static int32_t PaddleSpeed(Pong& p, int side)
    {
        return side == 0 ? p.leftPaddleSpeed.load() : p.rightPaddleSpeed.load();
    }

    // The next tick that runs the game also composes and sends a frame.
    static void ComposeOnNextTick(Pong& p)
    {
        std::lock_guard lock(p.gameLock);
        p.tickCounter = 2;
    }

    // Ticks counted by the clock since ticking started (the tick timer's wakes have run them).
    static int64_t TicksCounted(Pong& p)
    {
        std::lock_guard lock(p.gameLock);
        return p.ticksCounted;
    }

    // One run of the 1 s watch in the calling thread.
    static void Watch(Pong& p) { p.CheckBeyondStatus(); }

    static QTimer* DisplayTimer(Pong& p) { return p.displayTimer; }
    static QThread* GameThread(Pong& p) { return p.gameThread.data(); }
    static bool HasTimers(Pong& p) { return p.displayTimer || p.watchTimer; }
};
