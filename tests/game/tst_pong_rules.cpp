// The rules and the ball's motion, driven one step or tick at a time in the
// test's own thread; no timer and no game thread are involved.
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"

#include <QtTest>

#include <climits>
#include <memory>

// Two ways to advance the game are used. Step moves the ball and applies the rules whatever the
// connection or visibility; Tick also moves the paddles, but needs the game connected and shown.
// Tests set a state, advance it by a known amount and compare exact positions.
class TestPongRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldServe_data();
    void heldServe();
    void rebound_data();
    void rebound();
    void reachAndMiss_data();
    void reachAndMiss();
    void topAndBottom_data();
    void topAndBottom();
    void paddleClamp_data();
    void paddleClamp();
    void paddleSpeedSides();
    void crossingTakes589Ticks();

    void serveRallyMiss();
    void winnerAtTen();
    void boardDismissedBySideWithScore();
    void startPressesThatDoNothing();
    void hiddenGameFrozen();
    void reset();

private:
    PongState State() { return PongTestAccess::Get(*pong); }
    // Overwrites the complete state, so callers change a copy obtained from State().
    void Set(const PongState& s) { PongTestAccess::Set(*pong, s); }
    // Ball in flight at (x, y) with velocity (vx, vy), both paddles at paddleY.
    void SetFlight(int32_t x, int32_t y, float vx, float vy, int32_t paddleY);

    // Must outlive pong, hence declared first.
    SdkDouble sdk;
    std::unique_ptr<Pong> pong;
};

// Leaves the game hidden and not connected, as constructed. Tests that use Tick or serve a ball
// have to set what they need. Recording is off because no test here looks at single SDK calls.
void TestPongRules::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    sdk.setRecording(false);
    // Constructed and destroyed within the test, long before its first load
    // would run (it needs the event loop).
    pong = std::make_unique<Pong>();
}

void TestPongRules::cleanup()
{
    pong.reset();
}

// Scores and connection state are kept, so a test may set those first and place the ball
// afterwards.
void TestPongRules::SetFlight(int32_t x, int32_t y, float vx, float vy, int32_t paddleY)
{
    PongState s = State();
    s.ballState = 2;
    s.showScore = false;
    s.ballX = x;
    s.ballY = y;
    s.ballVX = vx;
    s.ballVY = vy;
    s.leftPaddleY = paddleY;
    s.rightPaddleY = paddleY;
    Set(s);
}

void TestPongRules::heldServe_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("paddleY");
    QTest::addColumn<int>("x");
    QTest::addColumn<float>("vx");

    // The serve speed is 5.3 times ballSpeed, here 5.3 * 20 = 106, and points away from the
    // serving paddle: positive from the left, negative from the right.
    QTest::newRow("left at 20") << 0 << 20 << 1234 << -31200 << 106.0f;
    // (53 * 15) / 10 truncates to 79; the held rebound gives the exact 79.5.
    QTest::newRow("left at 15") << 0 << 15 << -27000 << -31200 << 79.5f;
    QTest::newRow("right at 20") << 1 << 20 << 500 << 31200 << -106.0f;
    QTest::newRow("right at 15") << 1 << 15 << 27000 << 31200 << -79.5f;
    QTest::newRow("left at 10") << 0 << 10 << 0 << -31200 << 53.0f;
    QTest::newRow("left at 30") << 0 << 30 << 0 << -31200 << 159.0f;
}

// While ballState names a side, each step puts the ball back on that side's paddle and sets its
// velocity anew. Three steps show that it neither drifts nor is released.
void TestPongRules::heldServe()
{
    QFETCH(int, side);
    QFETCH(int, speed);
    QFETCH(int, paddleY);
    QFETCH(int, x);
    QFETCH(float, vx);

    pong->ballSpeed = speed;
    PongState s = State();
    s.ballState = side;
    s.showScore = false;
    s.leftPaddleY = side == 0 ? paddleY : 0;
    s.rightPaddleY = side == 1 ? paddleY : 0;
    // A leftover vertical speed, to show that holding the ball clears it.
    s.ballVY = 7.0f;
    Set(s);

    for (int i = 0; i < 3; ++i) {
        PongTestAccess::Step(*pong);
        const PongState after = State();
        QCOMPARE(after.ballX, x);
        QCOMPARE(after.ballY, paddleY);
        QCOMPARE(after.ballVX, vx);
        QCOMPARE(after.ballVY, 0.0f);
        QCOMPARE(after.ballState, side);
    }
}

// The expected values follow from reversing vx, adding offset / 50 to vy with the fraction cut
// off, and scaling the result to length K = 106, the speed at the default ballSpeed. For 2500:
// (106, 50) has length 117.2, and scaling by 106 / 117.2 gives (95.87, 45.22).
void TestPongRules::rebound_data()
{
    QTest::addColumn<int>("side"); // paddle that returns the ball
    QTest::addColumn<float>("vx"); // incoming, towards that paddle
    QTest::addColumn<float>("vy");
    QTest::addColumn<int>("offset");  // ball y minus paddle y at the goal line
    QTest::addColumn<float>("outVX"); // magnitude, away from the paddle
    QTest::addColumn<float>("outVY");

    QTest::newRow("2500 above") << 0 << -106.0f << 0.0f << 2500 << 95.87f << 45.22f;
    QTest::newRow("5000 above") << 0 << -106.0f << 0.0f << 5000 << 77.10f << 72.74f;
    // -4999 / 50 is cut towards zero to -99, which gives -72.35. Rounding to -100 would give
    // -72.74, the mirror of the row above.
    QTest::newRow("4999 below") << 0 << -106.0f << 0.0f << -4999 << 77.47f << -72.35f;
    QTest::newRow("49 above, level") << 0 << -106.0f << 0.0f << 49 << 106.00f << 0.00f;
    QTest::newRow("50 below") << 0 << -106.0f << 0.0f << -50 << 106.00f << -1.00f;
    // vy becomes 99 + 100 = 199, and scaling (26.5, 199) to 106 gives (13.99, 105.07). The
    // horizontal part is then raised to 106 / 4 = 26.5 so that the ball keeps crossing the court,
    // while vy stays as it was; the total speed thus ends slightly above 106.
    QTest::newRow("raised to K/4") << 0 << -26.5f << 99.0f << 5000 << 26.5f << 105.07f;
    QTest::newRow("right, 2500 above") << 1 << 106.0f << 0.0f << 2500 << 95.87f << 45.22f;
    QTest::newRow("right, raised to K/4") << 1 << 26.5f << 99.0f << 5000 << 26.5f << 105.07f;
}

void TestPongRules::rebound()
{
    QFETCH(int, side);
    QFETCH(float, vx);
    QFETCH(float, vy);
    QFETCH(int, offset);
    QFETCH(float, outVX);
    QFETCH(float, outVY);

    // Not zero, so that using the ball's absolute height instead of its offset from the paddle
    // would be noticed.
    const int32_t paddleY = -3000;
    // Even the slowest row, 26.5 a step, passes 31200 from here.
    const int32_t startX = side == 0 ? -31180 : 31180;
    // Placed so that this step carries the ball just past the goal line.
    SetFlight(startX, paddleY + offset - static_cast<int32_t>(vy), vx, vy, paddleY);
    PongTestAccess::Step(*pong);

    const PongState s = State();
    QCOMPARE(s.ballState, 2);
    // The ball is set back onto the goal line, not left at the -31286 that a full step of 106
    // would reach.
    QCOMPARE(s.ballX, side == 0 ? -31200 : 31200);
    QCOMPARE(s.ballY, paddleY + offset);
    // Compared in whole hundredths because the table gives two decimals.
    QCOMPARE(qRound(s.ballVX * 100), qRound((side == 0 ? outVX : -outVX) * 100));
    QCOMPARE(qRound(s.ballVY * 100), qRound(outVY * 100));
    QCOMPARE(s.leftScore + s.rightScore, 0);
}

// The reach is 5000 either way with the limit included, which is the half length of the paddle as
// drawn.
void TestPongRules::reachAndMiss_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("returned");

    QTest::newRow("left 5000 above") << 0 << 5000 << true;
    QTest::newRow("left 5000 below") << 0 << -5000 << true;
    QTest::newRow("left 5001 above") << 0 << 5001 << false;
    QTest::newRow("left 5001 below") << 0 << -5001 << false;
    QTest::newRow("right 5000 above") << 1 << 5000 << true;
    QTest::newRow("right 5001 below") << 1 << -5001 << false;
}

void TestPongRules::reachAndMiss()
{
    QFETCH(int, side);
    QFETCH(int, offset);
    QFETCH(bool, returned);

    const int32_t paddleY = 10000;
    // One step of 106 takes the ball from 31150 to 31256, past the goal line at 31200. With no
    // vertical speed the offset at the line is the one set here.
    SetFlight(side == 0 ? -31150 : 31150, paddleY + offset, side == 0 ? -106.0f : 106.0f, 0.0f, paddleY);
    if (!returned) {
        // An expected message that does not arrive fails the test, so these also check the log.
        // The score has inner quotes because QDebug puts them around a QString.
        QTest::ignoreMessage(QtDebugMsg, side == 0 ? "Right scores" : "Left scores");
        QTest::ignoreMessage(QtDebugMsg, side == 0 ? "\"Score LR = 0-1\"" : "\"Score LR = 1-0\"");
    }
    PongTestAccess::Step(*pong);

    const PongState s = State();
    if (returned) {
        QCOMPARE(s.ballState, 2);
        QCOMPARE(s.ballX, side == 0 ? -31200 : 31200);
        QVERIFY(side == 0 ? s.ballVX > 0 : s.ballVX < 0);
        QVERIFY(!s.showScore);
    } else {
        // The player who lost the point serves; the ball stays where it went out.
        QCOMPARE(s.ballState, side);
        QCOMPARE(s.leftScore, side == 1 ? 1 : 0);
        QCOMPARE(s.rightScore, side == 0 ? 1 : 0);
        QVERIFY(s.showScore);
        QCOMPARE(s.ballX, side == 0 ? -31256 : 31256);
    }
}

void TestPongRules::topAndBottom_data()
{
    QTest::addColumn<int>("endY");
    QTest::addColumn<float>("vy");
    QTest::addColumn<float>("outVY");

    // The ball turns once its centre is at 31200, that is when its radius of 800 reaches the court
    // line at 32000.
    QTest::newRow("top at 31200") << 31200 << 40.0f << -40.0f;
    QTest::newRow("top at 31199") << 31199 << 40.0f << 40.0f;
    QTest::newRow("bottom at -31200") << -31200 << -40.0f << 40.0f;
    QTest::newRow("bottom at -31199") << -31199 << -40.0f << -40.0f;
    // Still outside and already turned: it stays turned, moving inwards.
    QTest::newRow("top, turned") << 31230 << -40.0f << -40.0f;
}

void TestPongRules::topAndBottom()
{
    QFETCH(int, endY);
    QFETCH(float, vy);
    QFETCH(float, outVY);

    // Starts one step's travel before endY, so the step ends exactly there: 31160 + 40 = 31200.
    SetFlight(0, endY - static_cast<int32_t>(vy), 106.0f, vy, 0);
    PongTestAccess::Step(*pong);
    const PongState s = State();
    // Only the vertical direction changes. The position is not pulled back to the limit, which is
    // why a ball at 31230 that is already heading inwards must not be turned again.
    QCOMPARE(s.ballY, endY);
    QCOMPARE(s.ballVY, outVY);
    QCOMPARE(s.ballX, 106);
}

void TestPongRules::paddleClamp_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("end");

    // 26990 + 63 = 27053, cut to 27000.
    QTest::newRow("up to the limit") << 26990 << 63 << 27000;
    QTest::newRow("down to the limit") << -26990 << -63 << -27000;
    QTest::newRow("within") << 100 << -63 << 37;
    // 27000 + INT_MAX does not fit into 32 bits; the limit has to hold for such speeds as well,
    // without wrapping to the other end.
    QTest::newRow("largest speed") << 27000 << INT_MAX << 27000;
    QTest::newRow("smallest speed") << -27000 << INT_MIN << -27000;
}

// The right paddle gets the mirrored start and speed, so one row covers both sides and both
// limits. Connection and visibility are set because Tick leaves the paddles alone without them.
void TestPongRules::paddleClamp()
{
    QFETCH(int, start);
    QFETCH(int, speed);
    QFETCH(int, end);

    PongState s = State();
    s.beyondState = BeyondConnected;
    s.leftPaddleY = start;
    s.rightPaddleY = -start;
    Set(s);
    pong->showGame = true;
    pong->SetPaddleSpeed(0, speed);
    // -INT_MIN cannot be represented in an int, so INT_MAX stands for its mirror image.
    pong->SetPaddleSpeed(1, speed == INT_MIN ? INT_MAX : -speed);
    PongTestAccess::Tick(*pong);
    QCOMPARE(State().leftPaddleY, end);
    QCOMPARE(State().rightPaddleY, -end);
}

void TestPongRules::paddleSpeedSides()
{
    pong->SetPaddleSpeed(0, 5);
    pong->SetPaddleSpeed(1, -7);
    // Sides other than 0 and 1 are ignored and must not spill over into either paddle's speed.
    pong->SetPaddleSpeed(2, 99);
    pong->SetPaddleSpeed(-1, 99);
    QCOMPARE(PongTestAccess::PaddleSpeed(*pong, 0), 5);
    QCOMPARE(PongTestAccess::PaddleSpeed(*pong, 1), -7);
    pong->SetPaddleSpeed(0, 0);
    QCOMPARE(PongTestAccess::PaddleSpeed(*pong, 0), 0);
}

void TestPongRules::crossingTakes589Ticks()
{
    PongState s = State();
    s.beyondState = BeyondConnected;
    s.showScore = false;
    Set(s);
    pong->showGame = true;
    // Needed before the press: it puts the ball on the left paddle and gives it the serve
    // velocity. A new game has the ball at x = 0.
    PongTestAccess::Tick(*pong);
    pong->PressStart(0);
    QCOMPARE(State().ballState, 2);

    int ticks = 0;
    // The upper bound ends the loop if the ball never arrives.
    while (State().ballX < 31200 && ticks < 1000) {
        PongTestAccess::Tick(*pong);
        ++ticks;
    }
    // The way from -31200 to 31200 is 62400 units; 62400 / 106 = 588.7, so the 589th tick crosses
    // the line.
    QCOMPARE(ticks, 589);
    // Returned by the right paddle, level.
    QCOMPARE(State().ballVX, -106.0f);
    QCOMPARE(State().ballVY, 0.0f);
}

void TestPongRules::serveRallyMiss()
{
    // Without this the second press below would not release the ball.
    pong->showGame = true;
    QVERIFY(State().showScore);
    QCOMPARE(State().ballState, 0);

    // A new game: whoever presses first serves.
    pong->PressStart(1);
    // On a 0:0 board one press does two things: it removes the board and gives the serve to the
    // side that pressed.
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 1);
    PongTestAccess::Step(*pong);
    QCOMPARE(State().ballX, 31200);

    pong->PressStart(1);
    QCOMPARE(State().ballState, 2);

    PongState s = State();
    // Moved after the serve. The ball travels at y = 0, and 27000 is well beyond the reach of
    // 5000.
    s.leftPaddleY = 27000; // far from the ball's line
    Set(s);
    QTest::ignoreMessage(QtDebugMsg, "Right scores");
    QTest::ignoreMessage(QtDebugMsg, "\"Score LR = 0-1\"");
    int steps = 0;
    while (!State().showScore && steps < 2000) {
        PongTestAccess::Step(*pong);
        ++steps;
    }
    // The same 62400 units as in crossingTakes589Ticks(), this time from right to left and ending
    // in a miss.
    QCOMPARE(steps, 589);
    QCOMPARE(State().rightScore, 1);
    QCOMPARE(State().leftScore, 0);
    QCOMPARE(State().ballState, 0);

    // The score board is dismissed by either side; the serve stays with the loser.
    pong->PressStart(1);
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 0);
    PongTestAccess::Step(*pong);
    // Once the ball is held again, the next step takes it from where it went out to the server's
    // paddle, at that paddle's current height.
    QCOMPARE(State().ballX, -31200);
    QCOMPARE(State().ballY, 27000);
}

void TestPongRules::winnerAtTen()
{
    pong->showGame = true;
    PongState s = State();
    s.leftScore = 9;
    s.rightScore = 7;
    Set(s);
    // Keeps the scores set just before. The paddles at 20000 cannot reach a ball at y = 0.
    SetFlight(31150, 0, 106.0f, 0.0f, 20000);
    QTest::ignoreMessage(QtDebugMsg, "Left scores");
    QTest::ignoreMessage(QtDebugMsg, "\"Score LR = 10-7\"");
    PongTestAccess::Step(*pong);
    QCOMPARE(State().leftScore, 10);
    QVERIFY(State().showScore);

    // Held until a start press clears the scores.
    for (int i = 0; i < 10; ++i)
        PongTestAccess::Step(*pong);
    QCOMPARE(State().leftScore, 10);
    // The serve already belongs to the right, who lost the last point, although the game is over.
    QCOMPARE(State().ballState, 1);

    // After a win the first press clears the scores and leaves a 0:0 board up. It takes another
    // press to dismiss that one, and as this is a new game again, whoever makes it gets the serve.
    pong->PressStart(0);
    QCOMPARE(State().leftScore, 0);
    QCOMPARE(State().rightScore, 0);
    QVERIFY(State().showScore);
    QCOMPARE(State().ballState, 0);

    pong->PressStart(1);
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 1);
}

// A board counts as a new game's only when both scores are zero. At 3:0 the left player's press
// removes it, but the serve stays with the right.
void TestPongRules::boardDismissedBySideWithScore()
{
    PongState s = State();
    s.leftScore = 3;
    s.rightScore = 0;
    s.ballState = 1;
    Set(s);
    pong->PressStart(0);
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 1);
}

void TestPongRules::startPressesThatDoNothing()
{
    pong->showGame = true;
    pong->PressStart(0);
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 0);

    // The right player cannot serve the left player's ball.
    pong->PressStart(1);
    QCOMPARE(State().ballState, 0);

    // A side that is neither dismisses a new game's board but takes no serve,
    // and never serves.
    PongState s = State();
    // Scores are still 0:0, so this is again the board on which a press from side 0 or 1 would
    // take the serve.
    s.showScore = true;
    s.ballState = 1;
    Set(s);
    pong->PressStart(2);
    QVERIFY(!State().showScore);
    QCOMPARE(State().ballState, 1);
    // With the board gone a press means a serve, and neither of these sides matches the ball's
    // holder.
    pong->PressStart(2);
    pong->PressStart(-1);
    QCOMPARE(State().ballState, 1);
}

void TestPongRules::hiddenGameFrozen()
{
    PongState s = State();
    s.beyondState = BeyondConnected;
    s.leftPaddleY = 100;
    s.rightPaddleY = -100;
    Set(s);
    pong->SetPaddleSpeed(0, 50);
    pong->SetPaddleSpeed(1, -50);
    QVERIFY(!pong->showGame);

    for (int i = 0; i < 6; ++i)
        PongTestAccess::Tick(*pong);
    // Six ticks at a speed of 50 would have moved the paddles by 300.
    QCOMPARE(State().leftPaddleY, 100);
    QCOMPARE(State().rightPaddleY, -100);
    QCOMPARE(State().ballX, 0);

    // Presses still dismiss the board, but the serve needs the game shown.
    pong->PressStart(0);
    QVERIFY(!State().showScore);
    pong->PressStart(0);
    QCOMPARE(State().ballState, 0);

    pong->showGame = true;
    PongTestAccess::Tick(*pong);
    // The ball is at the paddle's new height within the same tick, so paddles move before the held
    // ball is placed: 100 + 50 = 150 for both.
    QCOMPARE(State().leftPaddleY, 150);
    QCOMPARE(State().ballX, -31200);
    QCOMPARE(State().ballY, 150);
    pong->PressStart(0);
    QCOMPARE(State().ballState, 2);

    pong->showGame = false;
    // Taken with the ball in flight, so this covers a moving ball as well as the held one above.
    const PongState frozen = State();
    for (int i = 0; i < 6; ++i)
        PongTestAccess::Tick(*pong);
    QCOMPARE(State().ballX, frozen.ballX);
    QCOMPARE(State().leftPaddleY, frozen.leftPaddleY);
}

// Resets from the middle of a rally at 4:9. The serve goes to the left whatever the score was, and
// the board comes up as in a new game.
void TestPongRules::reset()
{
    pong->showGame = true;
    SetFlight(1000, 2000, 50.0f, 20.0f, 0);
    PongState s = State();
    s.leftScore = 4;
    s.rightScore = 9;
    Set(s);

    pong->ResetGame();
    const PongState r = State();
    QCOMPARE(r.ballState, 0);
    QCOMPARE(r.leftScore, 0);
    QCOMPARE(r.rightScore, 0);
    QVERIFY(r.showScore);
    PongTestAccess::Step(*pong);
    // Checked after a step because that is what places a held ball; it does so even while the
    // score board is up.
    QCOMPARE(State().ballX, -31200);
}

QTEST_GUILESS_MAIN(TestPongRules)
#include "tst_pong_rules.moc"
