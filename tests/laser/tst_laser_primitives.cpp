// The points that the drawing operations put into the frame, and the records they become.

#include "badbey.h"
#include "laserpointtesting.h"
#include "nolibrary.h"

#include <QRegularExpression>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Checks the points that lines, rectangles, circles, digits and words leave in a BadBey's frame,
// and the bytes a point turns into for the SDK. The drawing tests each build a fresh BadBey over
// NoLibrary, draw, and read `frame` directly, so nothing has to be connected or sent. Small shapes
// are compared point by point, larger ones by size, corners or a fingerprint, with Polyline
// checking the blanking around a run of points. The last tests push a frame past its limit of 8192
// points.
std::unique_ptr<BadBey> MakeBey()
{
    return std::make_unique<BadBey>(nullptr, std::make_unique<NoLibrary>());
}

// Checks that frame[begin, end) is one polyline: blanking points at both ends at the first and last
// drawn point, repeat 1 on those two points. Stores the drawn points in `drawn` and returns what is
// wrong, empty when nothing is.
QByteArray Polyline(const LaserFrame& frame, qsizetype begin, qsizetype end, LaserFrame& drawn)
{
    // Callers reuse `drawn` for several polylines, so it is cleared before the early returns;
    // otherwise they would leave the previous polyline's points in it.
    drawn.clear();
    if (begin < 0 || end > frame.size())
        return QByteArray("polyline [") + QByteArray::number(begin) + ", " + QByteArray::number(end) +
               ") outside a frame of " + QByteArray::number(frame.size()) + " points";
    // Two blanking points and at least one drawn point are the minimum; with fewer, first() and
    // last() below would have no element to read.
    if (end - begin < 3)
        return "polyline of " + QByteArray::number(end - begin) + " points";
    // Leaves out the blanking point at each end: for [44, 87) this copies 41 points starting at
    // index 45.
    drawn = frame.mid(begin + 1, end - begin - 2);
    if (!(frame[begin] == Blank(drawn.first())) || !(frame[end - 1] == Blank(drawn.last())))
        return "polyline not framed by its blanking points";
    if (drawn.first().repeat != 1 || drawn.last().repeat != 1)
        return "polyline ends not marked";
    return {};
}

// Fails the test unless frame[begin, end) is one polyline; its drawn points go to `drawn`.
#define VERIFY_POLYLINE(drawn, frame, begin, end)                                                            \
    do {                                                                                                     \
        const QByteArray fault = Polyline(frame, begin, end, drawn);                                         \
        QVERIFY2(fault.isEmpty(), fault.constData());                                                        \
    } while (false)

} // namespace

class TestLaserPrimitives : public QObject
{
    Q_OBJECT

private slots:
    void recordBytes_data();
    void recordBytes();
    void lineShapes_data();
    void lineShapes();
    void paddleLinePoints();
    void chains();
    void rectangle();
    void circle();
    void circleAtRangeEdge();
    void digitPointCounts_data();
    void digitPointCounts();
    void digitGeometry();
    void digitPoints_data();
    void digitPoints();
    void words_data();
    void words();
    void frameLimit_data();
    void frameLimit();
    void frameLimitByDrawing();
};

void TestLaserPrimitives::recordBytes_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<uint>("color");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<QByteArray>("bytes");

    // A record is 20 bytes, low byte first: x, y and z as floats, the colour, then four bytes of
    // which the third holds the repeat. Here -32000 is the float 0xC6FA0000, written as 0000fac6.
    QTest::newRow("polyline end") << -32000 << 5000 << 0xFFFFFFu << 1
                                  << QByteArray::fromHex("0000fac6 00409c45 00000000 ffffff00 00000100");
    QTest::newRow("blanking") << -2666 << 10666 << 0u << 3
                              << QByteArray::fromHex("00a026c5 00a82646 00000000 00000000 00000300");
    // The repeat has one byte in the record, so 0x1FF is stored as ff and must not spill into the
    // byte after it. The colour's top byte, ab, is passed on as it is.
    QTest::newRow("colour unchanged, repeat's low byte")
        << 0 << -1 << 0xAB123456u << 0x1FF
        << QByteArray::fromHex("00000000 000080bf 00000000 563412ab 0000ff00");
    QTest::newRow("range ends") << -32768 << 32767 << 0x0030FFu << 0
                                << QByteArray::fromHex("000000c7 00feff46 00000000 ff300000 00000000");
}

void TestLaserPrimitives::recordBytes()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(uint, color);
    QFETCH(int, repeat);
    QFETCH(QByteArray, bytes);
    // Both sides are turned into hex so that a mismatch prints as readable text.
    QCOMPARE(RecordBytes(ToBeyondPoint(LaserPoint{x, y, 0, color, repeat})).toHex(), bytes.toHex());
}

void TestLaserPrimitives::lineShapes_data()
{
    QTest::addColumn<float>("dx");
    QTest::addColumn<float>("dy");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("framePoints");
    QTest::addColumn<QPoint>("first");
    QTest::addColumn<QPoint>("last");

    // 20 steps need 21 points, 500 apart, and the two blanking points bring the frame to 23.
    QTest::newRow("paddle") << 0.0f << 10000.0f << QPoint(-32000, 0) << 20 << 23 << QPoint(-32000, -5000)
                            << QPoint(-32000, 5000);
    // -2666.5 truncates toward zero.
    QTest::newRow("dash") << 5333.0f << 0.0f << QPoint(0, 10666) << 12 << 15 << QPoint(-2666, 10666)
                          << QPoint(2666, 10666);
    QTest::newRow("court edge") << 64000.0f << 0.0f << QPoint(0, 32000) << 50 << 53 << QPoint(-32000, 32000)
                                << QPoint(32000, 32000);
    // The line starts at the centre minus half the vector, so a negative dx puts the start on the
    // right: 0 - (-500) = 500.
    QTest::newRow("leftwards") << -1000.0f << 0.0f << QPoint(0, 0) << 4 << 7 << QPoint(500, 0)
                               << QPoint(-500, 0);
    QTest::newRow("one step") << 0.0f << 1000.0f << QPoint(0, 0) << 1 << 4 << QPoint(0, -500)
                              << QPoint(0, 500);
    // -32768.5 truncates to -32768, which is in range; rounding down would drop it.
    QTest::newRow("lower range edge")
        << 0.0f << 1.0f << QPoint(0, -32768) << 1 << 4 << QPoint(0, -32768) << QPoint(0, -32767);
    // y runs 20000..40000 in steps of 1000: 20000..32000 stay, the rest (and the end point) go.
    QTest::newRow("partly out of range")
        << 0.0f << 20000.0f << QPoint(0, 30000) << 20 << 15 << QPoint(0, 20000) << QPoint(0, 32000);
    QTest::newRow("no steps") << 0.0f << 10000.0f << QPoint(0, 0) << 0 << 0 << QPoint() << QPoint();
    // Negative steps leave only the end point, too few for a polyline.
    QTest::newRow("negative steps") << 0.0f << 10000.0f << QPoint(0, 0) << -3 << 0 << QPoint() << QPoint();
    QTest::newRow("all out of range")
        << 0.0f << 10000.0f << QPoint(40000, 0) << 20 << 0 << QPoint() << QPoint();
    // Every x is NaN here. None may get as far as a point, since converting NaN to an int is
    // undefined behaviour.
    QTest::newRow("not a number") << NAN << 10000.0f << QPoint(0, 0) << 20 << 0 << QPoint() << QPoint();
}

void TestLaserPrimitives::lineShapes()
{
    QFETCH(float, dx);
    QFETCH(float, dy);
    QFETCH(QPoint, centre);
    QFETCH(int, steps);
    QFETCH(int, framePoints);
    QFETCH(QPoint, first);
    QFETCH(QPoint, last);

    auto bey = MakeBey();
    bey->DrawLine(QVector2D(dx, dy), centre, 0x00FFFF, steps, LineSingle);
    QCOMPARE(bey->frame.size(), framePoints);
    // Rows that expect an empty frame have no first or last point, so their default QPoints are
    // never compared.
    if (framePoints == 0)
        return;
    LaserFrame drawn;
    VERIFY_POLYLINE(drawn, bey->frame, 0, bey->frame.size());
    QCOMPARE(QPoint(drawn.first().x, drawn.first().y), first);
    QCOMPARE(QPoint(drawn.last().x, drawn.last().y), last);
    for (const LaserPoint& p : drawn) {
        QCOMPARE(p.color, 0x00FFFFu);
        QCOMPARE(p.z, 0);
    }
}

void TestLaserPrimitives::paddleLinePoints()
{
    auto bey = MakeBey();
    bey->DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 0), 0xFFFFFF, 20, LineSingle);
    LaserFrame expected;
    // A blanking point has colour 0 and repeat 3, and sits exactly on the end of the line it
    // belongs to.
    expected << LaserPoint{-32000, -5000, 0, 0, 3};
    // With i = 20 the y is -5000 + 500 * 20 = 5000, the far end. Only the two ends carry repeat 1,
    // the points between them 0.
    for (int i = 0; i <= 20; ++i)
        expected << LaserPoint{-32000, -5000 + 500 * i, 0, 0xFFFFFF, (i == 0 || i == 20) ? 1 : 0};
    expected << LaserPoint{-32000, 5000, 0, 0, 3};
    QCOMPARE(bey->frame, expected);
}

void TestLaserPrimitives::chains()
{
    auto bey = MakeBey();
    const QVector2D right(1000.0f, 0.0f), up(0.0f, 1000.0f);

    // Begin, continue, end: one polyline with each joint twice, the earlier copy marked.
    bey->DrawLine(right, QPoint(500, 0), 1, 2, LineBegin);
    bey->DrawLine(up, QPoint(1000, 500), 1, 2, LineContinue);
    // The pieces of a chain are held back until its LineEnd, so two lines have put nothing into
    // the frame yet.
    QVERIFY(bey->frame.isEmpty());
    bey->DrawLine(right, QPoint(1500, 1000), 1, 2, LineEnd);
    // Three lines of two steps give 3 points each, 9 in all, and the blanking makes 11. At the
    // joint (1000, 0) the first line's last point has repeat 1 and the second line's first point
    // repeat 0.
    LaserFrame expected{{0, 0, 0, 0, 3},       {0, 0, 0, 1, 1},       {500, 0, 0, 1, 0},
                        {1000, 0, 0, 1, 1},    {1000, 0, 0, 1, 0},    {1000, 500, 0, 1, 0},
                        {1000, 1000, 0, 1, 1}, {1000, 1000, 0, 1, 0}, {1500, 1000, 0, 1, 0},
                        {2000, 1000, 0, 1, 1}, {2000, 1000, 0, 0, 3}};
    QCOMPARE(bey->frame, expected);

    // An open chain is dropped by the next LineSingle, and a circle in between leaves it alone.
    bey->frame.clear();
    bey->DrawLine(right, QPoint(0, 0), 2, 10, LineBegin);
    bey->DrawCircle(100, QPoint(0, 0), 3, 4);
    QCOMPARE(bey->frame.size(), 7);
    bey->DrawLine(up, QPoint(0, 0), 4, 2, LineSingle);
    // The circle has 4 segments, so 5 points and 2 blanking points make 7; the two-step line adds
    // 3 + 2 = 5. Points of the open chain would show up as extra ones.
    QCOMPARE(bey->frame.size(), 7 + 5);
    // The dropped chain had colour 2, so any point of it left in the frame would fail here, as its
    // drawn points never have repeat 3.
    for (qsizetype i = 7; i < bey->frame.size(); ++i)
        QVERIFY(bey->frame[i].color == 4 || bey->frame[i].repeat == 3);

    // An open chain survives a circle and is drawn whole by its LineEnd.
    bey->frame.clear();
    bey->DrawLine(right, QPoint(500, 0), 2, 2, LineBegin);
    bey->DrawCircle(100, QPoint(0, 0), 3, 4);
    bey->DrawLine(up, QPoint(1000, 500), 2, 2, LineEnd);
    // The circle's 7, then both lines of the chain as a single polyline: 3 + 3 drawn points and 2
    // blanking points make 8.
    QCOMPARE(bey->frame.size(), 7 + 8);

    // A LineContinue without an open chain extends the polyline last drawn and draws it again.
    bey->frame.clear();
    bey->DrawLine(right, QPoint(500, 0), 5, 2, LineSingle);
    bey->DrawLine(up, QPoint(1000, 500), 5, 2, LineEnd);
    // The LineSingle gives 3 + 2 = 5. Its points are still pending afterwards, so the LineEnd adds
    // its own 3 to them and draws all 6 with new blanking, 8 more. A LineBegin or LineSingle is
    // what starts the pending points afresh.
    QCOMPARE(bey->frame.size(), 5 + 8);
    // And a LineBegin left open draws nothing at all.
    bey->frame.clear();
    bey->DrawLine(right, QPoint(500, 0), 5, 2, LineBegin);
    QVERIFY(bey->frame.isEmpty());
}

void TestLaserPrimitives::rectangle()
{
    auto bey = MakeBey();
    bey->DrawRect(QVector2D(8000.0f, 16000.0f), QPoint(0, 0), 0x00FFFF, 80);
    // The 80 steps are shared by four edges: 20 steps or 21 points each, 84 drawn points, and 86
    // with the blanking.
    QCOMPARE(bey->frame.size(), 86);
    LaserFrame drawn;
    VERIFY_POLYLINE(drawn, bey->frame, 0, 86);
    QCOMPARE(drawn.size(), 84);
    // Clockwise from the top-left corner, 21 points per edge, each corner twice.
    const QList<QPoint> corners{{-4000, 8000}, {4000, 8000}, {4000, -8000}, {-4000, -8000}, {-4000, 8000}};
    for (int edge = 0; edge < 4; ++edge) {
        // Edge 1 runs from index 21 to index 41; its first point lies on the same corner as index
        // 20, the last point of edge 0.
        const LaserPoint& from = drawn[edge * 21];
        const LaserPoint& to = drawn[edge * 21 + 20];
        QCOMPARE(QPoint(from.x, from.y), corners[edge]);
        QCOMPARE(QPoint(to.x, to.y), corners[edge + 1]);
        QCOMPARE(to.repeat, 1);
        // A corner therefore appears with repeat 1 and then with repeat 0. Only edge 0 starts with
        // a marked point, because the polyline itself begins there.
        QCOMPARE(from.repeat, edge == 0 ? 1 : 0);
        QCOMPARE(drawn[edge * 21 + 10].repeat, 0);
    }
    // An odd centre and size: the edges' centres are truncated float sums.
    bey->frame.clear();
    bey->DrawRect(QVector2D(3.0f, 5.0f), QPoint(-1, -1), 7, 4);
    LaserFrame odd;
    VERIFY_POLYLINE(odd, bey->frame, 0, bey->frame.size());
    // Four steps leave one per edge, so each edge is just its two corners: 4 * 2 = 8.
    QCOMPARE(odd.size(), 8);
    QCOMPARE(QPoint(odd[0].x, odd[0].y), QPoint(-2, 1)); // (-1 - 1.5, trunc(-1 + 2.5))
    // The right end is -1 + 1.5 = 0.5, truncated to 0.
    QCOMPARE(QPoint(odd[1].x, odd[1].y), QPoint(0, 1));
}

void TestLaserPrimitives::circle()
{
    auto bey = MakeBey();
    bey->DrawCircle(800, QPoint(0, 0), 0x0030FF, 20);
    QCOMPARE(bey->frame.size(), 23);
    LaserFrame drawn;
    VERIFY_POLYLINE(drawn, bey->frame, 0, 23);
    QCOMPARE(drawn.first(), (LaserPoint{800, 0, 0, 0x0030FF, 1}));
    // The closing point has to land exactly on the start, or the outline would show a gap.
    QCOMPARE(drawn.last(), (LaserPoint{800, 0, 0, 0x0030FF, 1}));
    for (int i = 0; i < drawn.size(); ++i) {
        // Truncation moves each coordinate toward zero by less than 1, so a point can fall short
        // of the radius by less than 1.42 and can't lie beyond it.
        const double r = std::hypot(drawn[i].x, drawn[i].y);
        QVERIFY2(r > 798.0 && r <= 800.0, qPrintable(QString::number(i)));
        // Counter-clockwise: the upper half first.
        if (i > 0 && i < 10)
            QVERIFY(drawn[i].y > 0);
        if (i > 10 && i < 20)
            QVERIFY(drawn[i].y < 0);
        if (i > 0 && i < 20)
            QCOMPARE(drawn[i].repeat, 0);
    }
    // Half a turn is 10 of the 20 segments. The sine there isn't exactly zero in floating point,
    // but truncation still gives y = 0.
    QCOMPARE(QPoint(drawn[10].x, drawn[10].y), QPoint(-800, 0));

    // Around a centre, with a negative coordinate truncated toward zero.
    bey->frame.clear();
    bey->DrawCircle(800, QPoint(-31200, 27000), 0x0030FF, 20);
    QCOMPARE(bey->frame.size(), 23);
    // Index 0 is the blanking point, so index 1 is the first drawn point: -31200 + 800 = -30400.
    QCOMPARE(QPoint(bey->frame[1].x, bey->frame[1].y), QPoint(-30400, 27000));
    // cos(0.314..) * 800 - 31200 = -30439.14 -> -30439
    QCOMPARE(bey->frame[2].x, -30439);

    bey->frame.clear();
    bey->DrawCircle(800, QPoint(0, 0), 1, 0);
    QVERIFY(bey->frame.isEmpty());
    // No segments: only the closing point, still framed.
    bey->DrawCircle(800, QPoint(0, 0), 1, -5);
    QCOMPARE(bey->frame, (LaserFrame{{800, 0, 0, 0, 3}, {800, 0, 0, 1, 1}, {800, 0, 0, 0, 3}}));
}

void TestLaserPrimitives::circleAtRangeEdge()
{
    auto bey = MakeBey();
    bey->DrawCircle(800, QPoint(32000, 0), 0x0030FF, 20);
    // The start and closing points (32800) and nothing else fall beyond 32767.
    QCOMPARE(bey->frame.size(), 21);
    LaserFrame drawn;
    // 19 drawn points remain, and the blanking must sit on the first and last of those, not on the
    // dropped start of the circle.
    VERIFY_POLYLINE(drawn, bey->frame, 0, 21);
    for (const LaserPoint& p : drawn)
        QVERIFY(p.x <= 32767);
    QCOMPARE(drawn.first().y, 247); // sin(0.314..) * 800 = 247.2, the second point of the full circle

    bey->frame.clear();
    // Adding a positive offset to the largest int would overflow int arithmetic, so this centre
    // also tests how the sum is formed. No point is in range and the frame stays empty.
    bey->DrawCircle(800, QPoint(std::numeric_limits<int>::max(), 0), 1, 20);
    QVERIFY(bey->frame.isEmpty());
}

void TestLaserPrimitives::digitPointCounts_data()
{
    QTest::addColumn<int>("digit");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("framePoints");

    // The score board's digits.
    const int board[] = {86, 83, 87, 88, 87, 87, 85, 83, 88, 85};
    // The winner screen's digits.
    const int winner[] = {66, 63, 67, 68, 67, 67, 67, 64, 65, 67};
    // The counts follow from the strokes. Digit 1 is one stroke, so 80 steps give 81 + 2 = 83 and
    // 60 steps give 63. Digit 4 at 80 steps is two polylines of 44 and 43 points, 87 together.
    for (int d = 0; d < 10; ++d) {
        QTest::addRow("%d at 25/80", d) << d << 25 << 80 << board[d];
        QTest::addRow("%d at 12/60", d) << d << 12 << 60 << winner[d];
    }
    // The values just outside 0 to 9 must draw nothing.
    QTest::newRow("10") << 10 << 25 << 80 << 0;
    QTest::newRow("-1") << -1 << 25 << 80 << 0;
}

void TestLaserPrimitives::digitPointCounts()
{
    QFETCH(int, digit);
    QFETCH(int, scale);
    QFETCH(int, steps);
    QFETCH(int, framePoints);
    auto bey = MakeBey();
    bey->DrawDigit(digit, scale, QPoint(-10666, 10666), 0x00FFFF, steps);
    QCOMPARE(bey->frame.size(), framePoints);
    for (const LaserPoint& p : bey->frame) {
        // At scale 25 a digit reaches 4000 to each side of its centre and 8000 up and down. At
        // scale 12 it is smaller, so the same box holds for those rows too.
        QVERIFY(p.x >= -10666 - 4000 && p.x <= -10666 + 4000);
        QVERIFY(p.y >= 10666 - 8000 && p.y <= 10666 + 8000);
    }
}

void TestLaserPrimitives::digitGeometry()
{
    auto bey = MakeBey();
    // 1: one stroke down the middle.
    bey->DrawDigit(1, 12, QPoint(12800, 8000), 0x00FF00, 60);
    LaserFrame drawn;
    VERIFY_POLYLINE(drawn, bey->frame, 0, bey->frame.size());
    // Half the height is 320 per unit of scale: 12 * 320 = 3840, just as 25 * 320 = 8000 on the
    // score board.
    QCOMPARE(QPoint(drawn.first().x, drawn.first().y), QPoint(12800, 8000 + 3840));
    QCOMPARE(QPoint(drawn.last().x, drawn.last().y), QPoint(12800, 8000 - 3840));

    // 4: TL down to ML and across to MR, then TR down to BR.
    bey->frame.clear();
    bey->DrawDigit(4, 25, QPoint(0, 0), 0x00FFFF, 80);
    // The first polyline joins two strokes of 20 steps, 21 + 21 + 2 = 44. The second is one stroke
    // of 40 steps, 41 + 2 = 43, so both move at the same 200 per step vertically.
    QCOMPARE(bey->frame.size(), 44 + 43);
    VERIFY_POLYLINE(drawn, bey->frame, 0, 44);
    QCOMPARE(QPoint(drawn[0].x, drawn[0].y), QPoint(-4000, 8000));
    QCOMPARE(QPoint(drawn[20].x, drawn[20].y), QPoint(-4000, 0));
    // The joint at ML takes indices 20 and 21, so the second stroke ends at 41, not at 40.
    QCOMPARE(QPoint(drawn[41].x, drawn[41].y), QPoint(4000, 0));
    VERIFY_POLYLINE(drawn, bey->frame, 44, 87);
    QCOMPARE(QPoint(drawn.first().x, drawn.first().y), QPoint(4000, 8000));
    QCOMPARE(QPoint(drawn.last().x, drawn.last().y), QPoint(4000, -8000));

    // 8: the rectangle, then the middle bar from left to right.
    bey->frame.clear();
    bey->DrawDigit(8, 25, QPoint(0, 0), 0x00FFFF, 80);
    // The rectangle fills indices 0 to 73, its 72 drawn points and two blanking points. The bar
    // has the remaining 14, so 12 drawn points or 11 steps.
    VERIFY_POLYLINE(drawn, bey->frame, 74, 88);
    QCOMPARE(QPoint(drawn.first().x, drawn.first().y), QPoint(-4000, 0));
    QCOMPARE(QPoint(drawn.last().x, drawn.last().y), QPoint(4000, 0));
}

namespace {
// FNV-1a over every field of every point, in order.
quint64 Fingerprint(const LaserFrame& frame)
{
    // An empty frame returns this start value unchanged.
    quint64 h = 14695981039346656037ull;
    for (const LaserPoint& p : frame) {
        // The braces need one element type, so the unsigned colour is cast to int32_t; its bits
        // stay the same.
        for (const int32_t v : {p.x, p.y, p.z, int32_t(p.color), p.repeat}) {
            for (int b = 0; b < 4; ++b) {
                // Takes the bytes by shifting, lowest first, so the result doesn't depend on the
                // byte order of the machine: 0x0030FF goes in as FF, 30, 00, 00. The unsigned cast
                // keeps the shift plain for negative coordinates.
                h ^= (uint32_t(v) >> (8 * b)) & 0xFF;
                // The product is meant to wrap modulo 2^64, which unsigned arithmetic defines.
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}
} // namespace

void TestLaserPrimitives::digitPoints_data()
{
    QTest::addColumn<int>("digit");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<quint64>("fingerprint");

    // Every point of every digit as drawn for the board, for the winner and at an odd size, steps
    // and centre that leave remainders in each division of the steps.
    const quint64 board[10] = {7283214992475871159ull,  3942435505495626632ull,  7237299548509624268ull,
                               11124956328253623373ull, 13754723019432440083ull, 7579669845094613780ull,
                               4465936488828599560ull,  17793112976928154897ull, 13788650902481029828ull,
                               15009819431482215682ull};
    const quint64 winner[10] = {8981819984231510252ull,  5829197730376300001ull,  1890932641597853078ull,
                                15055442055579680067ull, 16441412819087905192ull, 9645131292696246662ull,
                                6413129167213446048ull,  17829706156154997112ull, 14074914163563438691ull,
                                13262939500786913059ull};
    const quint64 odd[10] = {1307258599143536536ull,  12870648251021397802ull, 276228329915361630ull,
                             15016187560558445132ull, 15212115803442504103ull, 4424574496941910934ull,
                             8883714695784439304ull,  9356197246583054222ull,  13724806458795087477ull,
                             7735752473554893702ull};
    for (int d = 0; d < 10; ++d) {
        QTest::addRow("%d board", d) << d << 25 << 80 << QPoint(-10666, 10666) << board[d];
        QTest::addRow("%d winner", d) << d << 12 << 60 << QPoint(12800, 8000) << winner[d];
        QTest::addRow("%d odd", d) << d << 7 << 97 << QPoint(-3, 5) << odd[d];
    }
}

void TestLaserPrimitives::digitPoints()
{
    QFETCH(int, digit);
    QFETCH(int, scale);
    QFETCH(int, steps);
    QFETCH(QPoint, centre);
    QFETCH(quint64, fingerprint);
    auto bey = MakeBey();
    bey->DrawDigit(digit, scale, centre, 0x00FFFF, steps);
    // Catches a single point that moves by one or changes place, which the point counts can't see.
    // A mismatch shows only two numbers, and any deliberate change to a digit's points needs new
    // values in the table.
    QCOMPARE(Fingerprint(bey->frame), fingerprint);
}

void TestLaserPrimitives::words_data()
{
    QTest::addColumn<bool>("play");
    QTest::addColumn<QPoint>("ref");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("framePoints");
    QTest::addColumn<int>("right");

    // `right` is the largest x of the word: PLAY spans 5440 + 12800 = 18240 from its reference
    // point, WINS 7840 + 8000 = 15840.
    QTest::newRow("PLAY") << true << QPoint(-12800, 8000) << 200 << 194 << 5440;
    QTest::newRow("WINS") << false << QPoint(-8000, -8000) << 250 << 221 << 7840;
}

void TestLaserPrimitives::words()
{
    QFETCH(bool, play);
    QFETCH(QPoint, ref);
    QFETCH(int, steps);
    QFETCH(int, framePoints);
    QFETCH(int, right);
    auto bey = MakeBey();
    if (play)
        bey->DrawPlay(30, ref, 0x00FF00, steps);
    else
        bey->DrawWins(30, ref, 0x00FF00, steps);
    QCOMPARE(bey->frame.size(), framePoints);
    // The limits start at the opposite extremes so that the first point replaces all four.
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    for (const LaserPoint& p : bey->frame) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    QCOMPARE(minX, ref.x());
    QCOMPARE(maxX, right);
    // The reference point is at the word's left edge and half its height, so the letters reach
    // equally far above and below it.
    QCOMPARE(minY, ref.y() - 1920);
    QCOMPARE(maxY, ref.y() + 1920);
    // Each word starts at its first letter's first point.
    const QPoint start = play ? ref : QPoint(ref.x(), ref.y() + 1920);
    // PLAY starts half way up its left edge, WINS at the top of it. Index 0 holds the blanking
    // point, so the first drawn point is index 1.
    QCOMPARE(QPoint(bey->frame[1].x, bey->frame[1].y), start);
}

void TestLaserPrimitives::frameLimit_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("polyline");
    QTest::addColumn<int>("after");

    // 8000 + 190 + 2 blanking points = 8192, which still fits.
    QTest::newRow("exactly full") << 8000 << 190 << 8192;
    // 8000 + 191 + 2 = 8193 is one too many, and the points already in the frame go as well, not
    // just the new polyline.
    QTest::newRow("one over") << 8000 << 191 << 0;
    // A polyline can be too long by itself: 8191 + 2 = 8193, even with an empty frame.
    QTest::newRow("one long polyline") << 0 << 8191 << 0;
}

void TestLaserPrimitives::frameLimit()
{
    QFETCH(int, before);
    QFETCH(int, polyline);
    QFETCH(int, after);
    auto bey = MakeBey();
    // Only the number of points matters here, so default ones take up the room.
    bey->frame.resize(before);
    const LaserFrame points(polyline, LaserPoint{1, 2, 0, 0xFF, 0});
    // The debug message must name the size the frame would have had, 8193 in both overflowing
    // rows. The word boundaries keep it from matching inside a longer number, and Qt Test fails
    // the test if the message doesn't come.
    if (after == 0)
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("\\b%1\\b").arg(before + polyline + 2)));
    bey->AddPolyline(points);
    QCOMPARE(bey->frame.size(), after);
}

namespace {
// A Qt message handler is a plain function and can't capture anything, so the texts are collected
// in this global. The test clears it before installing the handler.
QStringList capturedLog;
void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    capturedLog << text;
}
} // namespace

void TestLaserPrimitives::frameLimitByDrawing()
{
    auto bey = MakeBey();
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CaptureMessage);
    // 103 points per line: the 80th takes the frame to 8240.
    for (int i = 0; i < 79; ++i)
        bey->DrawLine(QVector2D(0.0f, 10000.0f), QPoint(i * 100, 0), 1, 100, LineSingle);
    // The sizes are only stored while the handler is installed and compared later: a failing
    // QCOMPARE returns at once and would leave the handler in place for whatever runs next.
    const qsizetype full = bey->frame.size();
    bey->DrawLine(QVector2D(0.0f, 10000.0f), QPoint(0, 0), 1, 100, LineSingle);
    const qsizetype emptied = bey->frame.size();
    // Drawing goes on into the emptied frame.
    bey->DrawLine(QVector2D(0.0f, 10.0f), QPoint(0, 0), 2, 2, LineSingle);
    qInstallMessageHandler(previous);

    // 79 * 103 = 8137 is below the limit of 8192; one more line would make 8240.
    QCOMPARE(full, 8137);
    QCOMPARE(emptied, 0);
    // Two steps give 3 points and 2 blanking points, so the emptied frame holds this line alone.
    QCOMPARE(bey->frame.size(), 5);
    // One overflow gives one message; the lines that fit, before and after it, log nothing.
    QCOMPARE(capturedLog.size(), 1);
    QVERIFY2(capturedLog.first().contains(QRegularExpression(QStringLiteral("\\b8240\\b"))),
             qPrintable(capturedLog.first()));
}

QTEST_GUILESS_MAIN(TestLaserPrimitives)
#include "tst_laser_primitives.moc"
