#pragma once

#include "beyondstate.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class BadBey;
class FrameSink;
class QThread;
class QTimer;

// The game engine. It holds the whole game, owns the laser binding and runs in
// a thread of its own: a 3 ms tick moves the paddles, advances the game and
// sends every third picture; the ticks are counted against a monotonic clock,
// so a late wake catches up instead of losing its tick. The tick timer runs
// only while the laser-show application is connected; a 1 s watch keeps the link to the laser-show
// application alive and reports each change through beyCoStatus.
//
// Threads: the tick, the watch and every binding call run with gameLock held,
// and so does every operation that the GUI thread calls. Each of them thereby
// takes effect whole between two ticks, and the library is never entered from
// two threads at once. showGame, ballSpeed and the paddle speeds are single
// atomics that the tick reads once per run.
//
// With a network DAC as the output the pictures are the same, composed at the
// same moments; they go into a FrameSink instead of the SDK library, the
// tick runs for as long as the DAC is the output, the watch rests and the
// library is not loaded until the laser-show application is chosen.
class Pong : public QObject
{
    Q_OBJECT
    friend struct PongTestAccess;

public:
    // Frames go to `dacFrames` when it is given, else to the laser-show
    // application; `dacFrames` must outlive the game.
    explicit Pong(QObject* parent = nullptr, FrameSink* dacFrames = nullptr);
    ~Pong() override;

    // The output road, GUI thread. UseDacOutput ends any SDK instance and
    // ticks from now on; no beyCoStatus follows. UseBeyondOutput loads the
    // library if need be (false, and nothing changed, when it cannot), then
    // connects at once and reports the result through beyCoStatus.
    void UseDacOutput(FrameSink* frames);
    bool UseBeyondOutput();
    bool UsesDacOutput();

    // Players' controls: GUI thread (MIDI, keyboard) or game thread (controllers).
    void SetPaddleSpeed(int side, int speed);
    void PressStart(int side);

    // Operator's controls, GUI thread.
    void ResetGame();
    // The SDK's answer: 0 when output switched.
    int32_t EnableOutput(bool on);
    int ZoneCount();
    void SetZone(int zone);
    // Build number read at the last connection, for the status line.
    int BeyondVersion();
    // While not connected: ldbCreate's failing answer when the application
    // was ready but refused its SDK instance, else 0.
    int CreateFailure();

    // What the players see, as the game last left it. Read from any thread
    // without the game's lock: the game publishes it as one atomic word.
    struct View
    {
        bool showScore;
        int32_t ballState;
        int32_t leftScore;
        int32_t rightScore;
    };
    View CurrentView() const;

    // The binding, for connecting to its reqExit; its operations are reached
    // only through the calls above.
    BadBey* Binding() const { return beyond; }

    // Written by the main window directly.
    std::atomic<bool> showGame{false};
    std::atomic<int32_t> ballSpeed{20};

signals:
    void killThread();
    void beyCoStatus(BeyondState beState);

private slots:
    void FirstLoad();
    void UpdatePongDisplay();

private:
    void StartGameThread();
    void CheckBeyondStatus();
    // A connection attempt whose result is reported whatever it is; game thread.
    void ConnectAndReport();
    // The following run with gameLock held.
    // Counts ticks from now on and starts the tick timer; game thread.
    void StartTicking();
    // Runs `ticks` game ticks and sends the picture if a frame boundary was crossed.
    void AdvanceGame(int64_t ticks);
    void StepGame();
    void Rebound(int32_t paddleY, int32_t speed);
    void ComposeFrame();
    // Stores the current view into `published`.
    void Publish();

    // A player with this many points has won; the scores stop there.
    static constexpr int32_t kWinningScore = 10;
    static constexpr int64_t kTickNs = 3'000'000;
    // Ticks run by one wake at most, so that a long stall does not fast-forward the game.
    static constexpr int64_t kMaxTicksPerWake = 10;

    QPointer<QThread> gameThread;
    BadBey* beyond = nullptr;
    QTimer* displayTimer = nullptr;
    QTimer* watchTimer = nullptr;
    BeyondState beyondState = BeyondNotConnected;
    // What the last connection attempt returned; a change of reason while
    // not connected is reported as well.
    int32_t connectResult = 0;
    // Frames go to a network DAC: the tick runs without the laser-show application.
    bool dacOutput = false;
    int32_t ballX = 0;
    int32_t ballY = 0;
    int32_t leftPaddleX = -32000;
    int32_t leftPaddleY = 0;
    int32_t rightPaddleX = 32000;
    int32_t rightPaddleY = 0;
    std::atomic<int32_t> leftPaddleSpeed{0};
    std::atomic<int32_t> rightPaddleSpeed{0};
    float ballVX = 53.0f;
    float ballVY = 0.0f;
    int32_t ballState = 0; // 0 held left, 1 held right, 2 in play
    int32_t leftScore = 0;
    int32_t rightScore = 0;
    bool showScore = true;
    int32_t tickCounter = 0;
    // Monotonic nanoseconds; replaced by tests.
    std::function<int64_t()> tickClock;
    // The clock's reading at tick 0, and the ticks counted since then.
    int64_t tickOrigin = 0;
    int64_t ticksCounted = 0;

    // The view packed into one word: scores in bits 0-7 and 8-15, ballState
    // in 16-17, showScore in 18. It starts as the 0 : 0 board.
    std::atomic<uint32_t> published{1u << 18};

    // Guards everything above that is not atomic, and the binding.
    std::mutex gameLock;

    // Set by the game thread as its very last act, after all of Qt's own
    // teardown of that thread; the destructor waits for it.
    // On Windows the thread's own handle, which the system signals once the
    // thread has fully ended.
    struct ThreadEnd
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool running = false;
        std::atomic<void*> handle{nullptr};
    } threadEnd;
};
