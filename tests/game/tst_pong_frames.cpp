// The pictures the game sends, read back from the SDK test double. Ticks are
// driven directly in the test's thread.
#include "badbey.h"
#include "pong.h"
#include "pongtestaccess.h"
#include "sdkdouble.h"

#include <QtTest>

#include <memory>

namespace {
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kYellow = 0xFFFF00;
constexpr uint32_t kBlue = 0x0030FF;
constexpr uint32_t kCyan = 0x00FFFF;
constexpr uint32_t kGreen = 0x00FF00;

// One polyline of a frame, without its two blanking points.
struct Polyline
{
    QList<BeyondPoint> points;
    // Taken from the first point alone; a colour change further along the line would go unnoticed
    // here. An empty polyline gives 0.
    uint32_t colour() const { return points.isEmpty() ? 0 : points.first().color; }
    // Needs at least one point. The coordinates are cut to whole units, so tests can compare them
    // with exact integer corners.
    QPoint first() const { return QPoint(int(points.first().x), int(points.first().y)); }
    QPoint last() const { return QPoint(int(points.last().x), int(points.last().y)); }
};

// Cuts a frame at its blanking points, recognised by a repeat of 3: the first of a pair opens a
// polyline and the second closes it. Each polyline therefore costs two points more than it shows,
// which is where the frame totals in the tests come from. Points outside a pair are dropped.
QList<Polyline> SplitPolylines(const QList<BeyondPoint>& frame)
{
    QList<Polyline> out;
    bool open = false;
    for (const BeyondPoint& p : frame) {
        if (p.repeat == 3) {
            if (!open)
                out.append(Polyline{});
            open = !open;
        } else if (open) {
            out.last().points.append(p);
        }
    }
    return out;
}
} // namespace

// Each test writes a PongState, lets ticks run until a picture goes out, and compares the points
// the SDK double recorded. Pictures are checked as polylines in drawing order, so a change in that
// order breaks the indices used below.
class TestPongFrames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scoreBoardAtZero();
    void scoreBoardDigits_data();
    void scoreBoardDigits();
    void playing();
    void winnerScreen_data();
    void winnerScreen();
    void everyThirdTick();
    void wakesCountTicksByClock_data();
    void wakesCountTicksByClock();
    void hiddenSendsEmptyFrames();
    void notConnectedDoesNothing();
    void zoneChoice();

private:
    // Ticks until one frame has been composed; returns its points.
    QList<BeyondPoint> NextFrame(int* zone = nullptr);
    // A running total, so tests compare it with a value taken beforehand rather than with a fixed
    // number.
    int SendCount() { return sdk.entryCalls(BeyondSdk::ldbSendFrame); }
    int LastSendIndex();
    PongState State() { return PongTestAccess::Get(*pong); }
    // Replaces the whole state. Start from State() and change single fields, or the others lose
    // their current values.
    void Set(const PongState& s) { PongTestAccess::Set(*pong, s); }

    // Declared before pong so that it is destroyed after it; the game may still use the library
    // while it shuts down.
    SdkDouble sdk;
    std::unique_ptr<Pong> pong;
};

// Marks the game connected by hand and shows it, because without both a tick composes no picture.
// The score board is already up in a new game, so tests of play must clear showScore themselves.
void TestPongFrames::init()
{
    QVERIFY2(sdk.isLoaded(), "the SDK test double was not found");
    sdk.reset();
    pong = std::make_unique<Pong>();
    PongState s = State();
    s.beyondState = BeyondConnected;
    Set(s);
    pong->showGame = true;
}

void TestPongFrames::cleanup()
{
    pong.reset();
}

// Searches backwards through the recorded calls, as other SDK calls may follow the last frame.
// Gives -1 if no frame was sent.
int TestPongFrames::LastSendIndex()
{
    for (int i = sdk.callCount() - 1; i >= 0; --i) {
        if (sdk.call(i).entry == BeyondSdk::ldbSendFrame)
            return i;
    }
    return -1;
}

QList<BeyondPoint> TestPongFrames::NextFrame(int* zone)
{
    // A picture is due on every third tick, so three ticks reach the next one from any starting
    // phase. The game moves during these ticks: a test that needs the ball's position must read
    // State() afterwards.
    const int before = SendCount();
    for (int i = 0; i < 3 && SendCount() == before; ++i)
        PongTestAccess::Tick(*pong);
    const int index = LastSendIndex();
    // No send, or more than one, gives an empty list, which then fails the caller's size check. An
    // intentionally empty frame looks the same, so hidden frames are tested without this helper.
    if (SendCount() != before + 1 || index < 0)
        return {};
    const SdkDoubleCall call = sdk.call(index);
    // Written only once a single send was found; otherwise the caller's value stays.
    if (zone)
        *zone = call.zone;
    const QList<BeyondPoint> points = sdk.points(index);
    // The count passed to the SDK must agree with the points recorded, or the frame is treated as
    // missing.
    return points.size() == call.count ? points : QList<BeyondPoint>{};
}

void TestPongFrames::scoreBoardAtZero()
{
    const QList<BeyondPoint> frame = NextFrame();
    // The seven polylines hold 84 + 84 + 13 + 21 + 21 + 51 + 51 = 325 points, and two blanking
    // points for each add 14.
    QCOMPARE(frame.size(), 339);

    const QList<Polyline> lines = SplitPolylines(frame);
    QCOMPARE(lines.size(), 7);
    const QList<uint32_t> colours = {kCyan, kCyan, kCyan, kWhite, kWhite, kYellow, kYellow};
    const QList<int> sizes = {84, 84, 13, 21, 21, 51, 51};
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].colour(), colours[i]);
        QCOMPARE(lines[i].points.size(), sizes[i]);
    }
    // The two zeros: rectangles from their top-left corners.
    QCOMPARE(lines[0].first(), QPoint(-10666 - 4000, 10666 + 8000));
    QCOMPARE(lines[1].first(), QPoint(10666 - 4000, 10666 + 8000));
    QCOMPARE(lines[2].first(), QPoint(-2666, 10666));
    QCOMPARE(lines[2].last(), QPoint(2666, 10666));
    // Paddles stand at x = ±32000 and reach 5000 up and down from their centre, which is 0 in a
    // new game.
    QCOMPARE(lines[3].first(), QPoint(-32000, -5000));
    QCOMPARE(lines[3].last(), QPoint(-32000, 5000));
    QCOMPARE(lines[4].first(), QPoint(32000, -5000));
    QCOMPARE(lines[5].first(), QPoint(-32000, 32000));
    QCOMPARE(lines[5].last(), QPoint(32000, 32000));
    QCOMPARE(lines[6].first(), QPoint(-32000, -32000));
    QCOMPARE(lines[6].last(), QPoint(32000, -32000));
}

// Between them the rows use all ten digits, each of them once.
void TestPongFrames::scoreBoardDigits_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::newRow("9 : 8") << 9 << 8;
    QTest::newRow("1 : 7") << 1 << 7;
    QTest::newRow("4 : 0") << 4 << 0;
    QTest::newRow("2 : 3") << 2 << 3;
    QTest::newRow("6 : 5") << 6 << 5;
}

// Compares with what DrawDigit itself produces, so this checks position, size, colour and order of
// the digits, not their shapes.
void TestPongFrames::scoreBoardDigits()
{
    QFETCH(int, left);
    QFETCH(int, right);

    PongState s = State();
    s.leftScore = left;
    s.rightScore = right;
    Set(s);
    const QList<BeyondPoint> frame = NextFrame();

    // The digits as the drawing primitives give them, left score first.
    BadBey reference;
    reference.DrawDigit(left, 25, QPoint(-10666, 10666), kCyan, 80);
    reference.DrawDigit(right, 25, QPoint(10666, 10666), kCyan, 80);
    // Must come before the loop, which indexes the frame by the reference's length.
    QVERIFY(frame.size() > reference.frame.size());
    for (int i = 0; i < reference.frame.size(); ++i) {
        const BeyondPoint expected = ToBeyondPoint(reference.frame[i]);
        QVERIFY2(memcmp(&frame[i], &expected, sizeof expected) == 0, qPrintable(QString::number(i)));
    }
    // Then the dash, the paddles and the court: 167 points.
    QCOMPARE(frame.size(), reference.frame.size() + 167);
    // The point right after the digits is the dash's opening blanking point, so the first visible
    // one is a step further.
    QCOMPARE(frame[reference.frame.size() + 1].color, kCyan);
}

void TestPongFrames::playing()
{
    PongState s = State();
    s.showScore = false;
    s.ballState = 0;
    s.leftPaddleY = 27000;
    s.rightPaddleY = -12000;
    Set(s);
    const QList<BeyondPoint> frame = NextFrame();
    QCOMPARE(frame.size(), 175);

    const QList<Polyline> lines = SplitPolylines(frame);
    QCOMPARE(lines.size(), 5);
    const Polyline& ball = lines[0];
    QCOMPARE(ball.colour(), kBlue);
    QCOMPARE(ball.points.size(), 21);
    // A held ball sits at x = -31200 level with the left paddle. Its circle has radius 800, so it
    // touches the paddle line at -32000, and it starts and ends at its rightmost point.
    QCOMPARE(ball.first(), QPoint(-31200 + 800, 27000));
    QCOMPARE(ball.last(), QPoint(-31200 + 800, 27000));
    for (const BeyondPoint& p : ball.points)
        QVERIFY(qAbs(std::hypot(p.x + 31200.0, p.y - 27000.0) - 800.0) < 2.0);

    QCOMPARE(lines[1].colour(), kWhite);
    // At its upper limit of 27000 the paddle ends exactly on the court line at 32000.
    QCOMPARE(lines[1].first(), QPoint(-32000, 22000));
    QCOMPARE(lines[1].last(), QPoint(-32000, 32000));
    QCOMPARE(lines[2].first(), QPoint(32000, -17000));
    QCOMPARE(lines[2].last(), QPoint(32000, -7000));
    QCOMPARE(lines[3].colour(), kYellow);
    QCOMPARE(lines[4].colour(), kYellow);

    // In flight the circle follows the ball.
    s = State();
    s.ballState = 2;
    s.ballX = 1000;
    s.ballY = -2000;
    s.ballVX = 100.0f;
    s.ballVY = -10.0f;
    Set(s);
    const QList<Polyline> later = SplitPolylines(NextFrame());
    QVERIFY(!later.isEmpty());
    // Read after the frame, since the ticks that led to it have moved the ball.
    const PongState now = State();
    QCOMPARE(later[0].first(), QPoint(now.ballX + 800, now.ballY));
}

void TestPongFrames::winnerScreen_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("points");
    QTest::addColumn<QPoint>("digitStart");
    QTest::addColumn<int>("digitPoints");

    // The winner's digit, 3840 wide and 7680 high around (12800, 8000).
    QTest::newRow("left wins") << 10 << 4 << 478 << QPoint(12800, 11840) << 61;
    QTest::newRow("right wins") << 9 << 10 << 482 << QPoint(12800 - 1920, 11840) << 65;
}

void TestPongFrames::winnerScreen()
{
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, points);
    QFETCH(QPoint, digitStart);
    QFETCH(int, digitPoints);

    PongState s = State();
    s.leftScore = left;
    s.rightScore = right;
    s.showScore = true;
    Set(s);
    // A second frame shows that the screen stays up instead of giving way to the game.
    for (int frameNo = 0; frameNo < 2; ++frameNo) {
        const QList<BeyondPoint> frame = NextFrame();
        QCOMPARE(frame.size(), points);
        // White, yellow or cyan here would mean that paddles, court or score were still drawn.
        for (const BeyondPoint& p : frame)
            QVERIFY(p.color == kGreen || p.color == 0);

        // PLAY is six polylines, then the digit, then the four of WINS.
        const QList<Polyline> lines = SplitPolylines(frame);
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines[0].first(), QPoint(-12800, 8000));
        QCOMPARE(lines[6].first(), digitStart);
        QCOMPARE(lines[6].points.size(), digitPoints);
        QCOMPARE(lines[7].first(), QPoint(-8000, -8000 + 1920));
    }
}

void TestPongFrames::everyThirdTick()
{
    const int before = SendCount();
    for (int i = 0; i < 9; ++i)
        PongTestAccess::Tick(*pong);
    // Nine ticks span three full periods, so the count does not depend on the phase at the start.
    QCOMPARE(SendCount(), before + 3);
}

void TestPongFrames::wakesCountTicksByClock_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QList<double>>("wakesMs");
    // Sends since the start of the test, accumulated after each wake, not per wake.
    QTest::addColumn<QList<int>>("sendsAfter");
    QTest::addColumn<int>("ticks");

    using Ms = QList<double>;
    using Sends = QList<int>;
    // A tick is due every 3 ms. The third one, at 9 ms, brings the first picture.
    QTest::newRow("on time") << true << Ms{3, 6, 9} << Sends{0, 0, 1} << 3;
    // At 13.5 ms four ticks are due (3, 6, 9 and 12), and the last wake makes up the two that are
    // missing.
    QTest::newRow("late wake catches up") << true << Ms{0, 3, 6, 13.5} << Sends{0, 0, 0, 1} << 4;
    QTest::newRow("early and repeated wakes") << true << Ms{2.9, 3, 4, 5.9, 6} << Sends{0, 0, 0, 0, 0} << 2;
    // Three frame boundaries crossed by one wake still give one picture, of the latest state.
    QTest::newRow("two frames late") << true << Ms{3, 12} << Sends{0, 1} << 4;
    // A long stall runs ten ticks, and the game goes on from there.
    QTest::newRow("stall capped") << true << Ms{3, 300, 303} << Sends{0, 1, 2} << 12;
    // The wake at 4 ms finds no tick due and sends nothing. The one at 9.5 ms has two due but
    // sends a single empty frame, and the game does not advance.
    QTest::newRow("hidden: one empty frame per wake with a tick due")
        << false << Ms{3, 4, 9.5, 30} << Sends{1, 1, 2, 3} << 0;
}

void TestPongFrames::wakesCountTicksByClock()
{
    QFETCH(bool, shown);
    QFETCH(QList<double>, wakesMs);
    QFETCH(QList<int>, sendsAfter);
    QFETCH(int, ticks);

    PongState s = State();
    s.ballState = 2;
    s.showScore = false;
    s.ballX = 0;
    s.ballY = 0;
    // At 100 units a tick from x = 0, ballX counts the ticks that ran. Twelve ticks reach 1200,
    // far from either goal line.
    s.ballVX = 100.0f;
    s.ballVY = 0.0f;
    Set(s);
    pong->showGame = shown;
    // In nanoseconds. Shared with the lambda because the game keeps the clock until cleanup(),
    // after this function has returned.
    auto now = std::make_shared<int64_t>(0);
    PongTestAccess::UseClock(*pong, [now] { return *now; });
    const int before = SendCount();
    for (qsizetype i = 0; i < wakesMs.size(); ++i) {
        *now = int64_t(wakesMs[i] * 1e6);
        const int sendsBefore = SendCount();
        PongTestAccess::Wake(*pong);
        QCOMPARE(SendCount() - before, sendsAfter[i]);
        // Hidden frames have no points, and a wake without a send has no new picture to look at.
        if (!shown || SendCount() == sendsBefore)
            continue;
        // The picture shows the ball where the ticks of this wake left it.
        const QList<Polyline> lines = SplitPolylines(sdk.points(LastSendIndex()));
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first().first(), QPoint(State().ballX + 800, 0));
    }
    QCOMPARE(State().ballX, 100 * ticks);
}

void TestPongFrames::hiddenSendsEmptyFrames()
{
    pong->showGame = false;
    const int before = SendCount();
    for (int i = 0; i < 5; ++i) {
        PongTestAccess::Tick(*pong);
        // Unlike pictures, empty frames go out on each tick, not on every third.
        QCOMPARE(SendCount(), before + i + 1);
        QCOMPARE(sdk.call(LastSendIndex()).count, 0);
    }
}

void TestPongFrames::notConnectedDoesNothing()
{
    PongState s = State();
    s.beyondState = BeyondNotConnected;
    s.ballState = 2;
    s.showScore = false;
    s.ballX = 100;
    s.ballVX = 50.0f;
    Set(s);
    pong->SetPaddleSpeed(0, 100);
    // Taken after the setup, and over all SDK entries, so any call made by the ticks below would
    // show.
    const int calls = sdk.callCount();
    for (int i = 0; i < 9; ++i)
        PongTestAccess::Tick(*pong);
    pong->showGame = false;
    for (int i = 0; i < 3; ++i)
        PongTestAccess::Tick(*pong);
    QCOMPARE(sdk.callCount(), calls);
    QCOMPARE(State().ballX, 100);
    QCOMPARE(State().leftPaddleY, 0);
}

void TestPongFrames::zoneChoice()
{
    // A value no step here sets as a zone, so a frame that never arrived cannot pass for zone 0.
    int zone = -5;
    QVERIFY(!NextFrame(&zone).isEmpty());
    QCOMPARE(zone, 0);

    pong->SetZone(2);
    QVERIFY(!NextFrame(&zone).isEmpty());
    QCOMPARE(zone, 2);

    // A negative zone stops sending altogether; nine ticks would otherwise give three pictures.
    pong->SetZone(-1);
    const int before = SendCount();
    for (int i = 0; i < 9; ++i)
        PongTestAccess::Tick(*pong);
    QCOMPARE(SendCount(), before);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPongFrames)
#include "tst_pong_frames.moc"
