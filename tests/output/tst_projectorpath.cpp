// The projector path: settings and their scaling with the point rate, the
// geometry, bounded steps, dwell, corners, colour shift, the static-beam guard,
// thinning to the picture budget, hostile frames, and no allocation per picture.

#include "gameframes.h"
#include "pathtesting.h"
#include "projectorpath.h"

#include <QTest>

#include "allocationcounter.h"

#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

// Drives ProjectorPath and its settings table through Qt Test, mostly as rows of data: a row's
// settings and point rate go into a path, Build turns a frame into DAC points, and LongestRun,
// StepFault and Distance measure the result. Parameters() gives the values scaled to the rate and
// LastBuild() the facts of the latest Build, so each is read before the next SetSettings or Build
// on the same path. Tests that count lit points at a position switch the colour shift off, because
// the shift moves colours along the points while the positions stay. The two metatypes let
// settings and game pictures travel as data columns.
Q_DECLARE_METATYPE(ProjectorSettings)
Q_DECLARE_METATYPE(GameFrames::Picture)

namespace {

// Default settings without the colour shift. With the default shift of 3 points at 30K, the first
// 3 of the 4 lit points held at a line's start would take the dark colour before them, and
// LongestRun would count 1 instead of 4.
ProjectorSettings NoShift()
{
    ProjectorSettings s;
    s.colourShiftUs = 0;
    return s;
}

// Twenty long horizontal lines, top to bottom, each drawn the other way: far
// over the budget, nearly all of it straight.
LaserFrame ManyLines()
{
    LaserFrame frame;
    // The lines lie at y = 30000 down to -27000, each 60000 long. At 30K the lit step is 1200, so
    // a line needs 50 steps and all twenty need 1000, against a budget of 750. At 12K the step is
    // 3000: 20 steps a line, 400 in all, against 300.
    for (int i = 0; i < 20; ++i) {
        const int y = 30000 - i * 3000;
        // Odd lines start on the right, where the even line before them ended, so each dark move
        // between lines is only 3000 straight down.
        const int from = i % 2 ? 30000 : -30000;
        frame.append(Polyline({QPoint(from, y), QPoint(-from, y)}));
    }
    return frame;
}

} // namespace

// Qt Test finds the slots by name: a slot ending in _data fills the table for the slot of the same
// name without the ending, which then runs once per row. Renaming one of a pair without the other
// separates the test from its rows.
class TestProjectorPath : public QObject
{
    Q_OBJECT

private slots:
    void settingsKeys();
    void clampedSettings_data();
    void clampedSettings();
    void derivedWithRate_data();
    void derivedWithRate();
    void geometry_data();
    void geometry();
    void gamePictures_data();
    void gamePictures();
    void dwell_data();
    void dwell();
    void corners_data();
    void corners();
    void colourShift_data();
    void colourShift();
    void staticGuard_data();
    void staticGuard();
    void thinning_data();
    void thinning();
    void hostileFrames_data();
    void hostileFrames();
    void darkSteps();
    void noAllocationPerPicture();
};

void TestProjectorPath::settingsKeys()
{
    // Each key's default is the struct's, names are unique, and what is set reads back.
    const ProjectorSettings defaults;
    for (const ProjectorSettingKey& key : kProjectorSettingKeys) {
        QCOMPARE(key.get(defaults), key.defaultValue);
        // Comparing addresses, not contents, proves the names unique: if two entries shared a
        // name, the look-up could return only one of them and the other would fail here.
        QCOMPARE(FindProjectorSettingKey(key.name), &key);
        QVERIFY2(key.minimum <= key.defaultValue && key.defaultValue <= key.maximum, key.name);
        ProjectorSettings s;
        // Both ends of the range are written and read back. One value alone could equal the
        // default, and a setter that does nothing would then pass.
        key.set(s, key.maximum);
        QCOMPARE(key.get(s), key.maximum);
        key.set(s, key.minimum);
        QCOMPARE(key.get(s), key.minimum);
    }
    // An unknown name and a null name both give a null pointer, so a caller must check the result
    // before using it.
    QCOMPARE(FindProjectorSettingKey("BallSpeed"), nullptr);
    QCOMPARE(FindProjectorSettingKey(nullptr), nullptr);
    QVERIFY(FindProjectorSettingKey("ColourShiftUs"));
    QVERIFY(FindProjectorSettingKey("ProjectorSwapXY"));
}

void TestProjectorPath::clampedSettings_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("size below 10 %") << QByteArray("ProjectorSizeX") << 0 << 10;
    QTest::newRow("size above 100 %") << QByteArray("ProjectorSizeY") << 250 << 100;
    QTest::newRow("offset past the field") << QByteArray("ProjectorOffsetX") << INT_MIN << -32768;
    QTest::newRow("offset past the field, up") << QByteArray("ProjectorOffsetY") << 99999 << 32767;
    // A flag counts any non-zero value as on. Plain clamping to 0..1 would turn -7 into 0 and lose
    // the inversion.
    QTest::newRow("inversion any non-zero") << QByteArray("ProjectorInvertX") << -7 << 1;
    QTest::newRow("lit step zero") << QByteArray("ProjectorMaxLitStep") << 0 << 100;
    QTest::newRow("dark step huge") << QByteArray("ProjectorMaxDarkStep") << INT_MAX << 32768;
    QTest::newRow("negative dwell") << QByteArray("ProjectorDarkDwellBefore") << -3 << 0;
    QTest::newRow("corner angle zero") << QByteArray("ProjectorCornerAngle") << 0 << 5;
    QTest::newRow("colour shift too long") << QByteArray("ColourShiftUs") << 5000 << 1000;
    // An unknown mode falls back to 0 and not to the nearest valid value: clamping would turn 7
    // into the highest mode instead.
    QTest::newRow("scan mode unknown") << QByteArray("ProjectorScanMode") << 7 << 0;
    QTest::newRow("scan mode discrete") << QByteArray("ProjectorScanMode") << 1 << 1;
}

void TestProjectorPath::clampedSettings()
{
    QFETCH(QByteArray, key);
    QFETCH(int, stored);
    QFETCH(int, expected);
    const ProjectorSettingKey* entry = FindProjectorSettingKey(key.constData());
    QVERIFY(entry);
    ProjectorSettings s;
    // The setter itself must bring the value into range: Clamped is not called between set and
    // get.
    entry->set(s, stored);
    QCOMPARE(entry->get(s), expected);

    // A struct filled by hand with nonsense comes out in range too, and the
    // path built from it works.
    ProjectorSettings wild;
    wild.sizeX = INT_MIN;
    wild.sizeY = INT_MAX;
    wild.offsetX = INT_MAX;
    wild.maxLitStep = -1;
    wild.maxDarkStep = 0;
    wild.darkDwellAfter = INT_MAX;
    wild.lineEndDwell = INT_MIN;
    wild.cornerAngle = 720;
    wild.cornerDwell = INT_MAX;
    wild.colourShiftUs = INT_MIN;
    // The cast makes an enum value that no named mode has, as a raw integer could. It has to come
    // out inside its key's range like the plain integers.
    wild.scanMode = static_cast<ProjectorSettings::ScanMode>(42);
    const ProjectorSettings tame = Clamped(wild);
    for (const ProjectorSettingKey& k : kProjectorSettingKeys) {
        QVERIFY2(k.get(tame) >= k.minimum && k.get(tame) <= k.maximum, k.name);
    }
    // The constructor gets the raw struct and the lowest possible rate, so it must clamp both by
    // itself. Its stored settings have to equal what Clamped gives for the same struct.
    ProjectorPath path(wild, INT_MIN);
    QCOMPARE(path.Settings(), tame);
    QVERIFY(!path.Build(GameFrames::Compose(GameFrames::Picture::Winner)).empty());
}

void TestProjectorPath::derivedWithRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("usedRate");
    QTest::addColumn<int>("litStep");
    QTest::addColumn<int>("darkDwellAfter");
    QTest::addColumn<int>("colourShift");
    QTest::addColumn<int>("budget");
    // Defaults: lit step 1200 and dark dwell 4 at 30K, shift 100 us.
    QTest::newRow("30K") << 30000 << 30000 << 1200 << 4 << 3 << 750;
    // A step in distance grows as the rate falls, while a dwell in points shrinks, which keeps
    // speed and time alike: 1200 * 30000 / 12000 = 3000, and 4 * 12000 / 30000 = 1.6, rounded to
    // 2. The shift is 100 us * 12000 / s = 1.2, so 1 point, and the budget is 12000 / 40 = 300.
    QTest::newRow("12K: longer steps, fewer points") << 12000 << 12000 << 3000 << 2 << 1 << 300;
    QTest::newRow("60K") << 60000 << 60000 << 600 << 8 << 6 << 1500;
    QTest::newRow("100K") << 100000 << 100000 << 360 << 13 << 10 << 2500;
    // A dwell that was asked for never rounds away: 4 * 1000 / 30000 is 0.13 but stays 1. The
    // colour shift has no such floor, so 0.1 point becomes 0.
    QTest::newRow("1K keeps one dwell point") << 1000 << 1000 << 36000 << 1 << 0 << 25;
    QTest::newRow("rate 0 is the lowest") << 0 << 1000 << 36000 << 1 << 0 << 25;
    QTest::newRow("rate too high") << 5000000 << 100000 << 360 << 13 << 10 << 2500;
}

void TestProjectorPath::derivedWithRate()
{
    QFETCH(int, rate);
    QFETCH(int, usedRate);
    QFETCH(int, litStep);
    QFETCH(int, darkDwellAfter);
    QFETCH(int, colourShift);
    QFETCH(int, budget);
    const PathParameters p = DerivePathParameters(ProjectorSettings{}, rate);
    QCOMPARE(p.pointRate, usedRate);
    // Steps above 65535 would not fit the DAC's range: held there.
    QCOMPARE(p.litStep, std::min(litStep, 65535));
    QCOMPARE(p.darkDwellAfter, darkDwellAfter);
    QCOMPARE(p.colourShift, colourShift);
    QCOMPARE(p.pictureBudget, budget);
    QCOMPARE(PictureBudget(rate), budget);
    // The shift delays colours, so the last lit colours of a line fall on the points after it.
    // Those must still be held at the line's end, or the start of the dark move would show as a
    // lit tail.
    QVERIFY(p.darkDwellBefore >= p.colourShift);
}

void TestProjectorPath::geometry_data()
{
    QTest::addColumn<ProjectorSettings>("settings");
    QTest::addColumn<QPoint>("court");
    QTest::addColumn<QPoint>("expected");
    const ProjectorSettings defaults;
    QTest::newRow("defaults: unchanged") << defaults << QPoint(-32000, 12345) << QPoint(-32000, 12345);
    QTest::newRow("defaults: full-scale corner")
        << defaults << QPoint(-32768, 32767) << QPoint(-32768, 32767);
    QTest::newRow("court past full scale clamped")
        << defaults << QPoint(40000, -99999) << QPoint(32767, -32768);
    ProjectorSettings half = defaults;
    half.sizeX = 50;
    half.sizeY = 25;
    // X and y scale separately about the origin: -32000 * 50 % = -16000 and 12000 * 25 % = 3000.
    QTest::newRow("size") << half << QPoint(-32000, 12000) << QPoint(-16000, 3000);
    ProjectorSettings moved = defaults;
    moved.offsetX = 1000;
    moved.offsetY = -2000;
    QTest::newRow("offset") << moved << QPoint(100, 100) << QPoint(1100, -1900);
    QTest::newRow("offset clamped at full scale") << moved << QPoint(32000, -32000) << QPoint(32767, -32768);
    ProjectorSettings smallMoved = half;
    smallMoved.offsetX = 10000;
    // The order shows in the result: 20000 * 50 % + 10000 = 20000, whereas adding the offset first
    // would give 15000.
    QTest::newRow("size, then offset") << smallMoved << QPoint(20000, 0) << QPoint(20000, 0);
    ProjectorSettings mirrored = defaults;
    mirrored.invertX = true;
    QTest::newRow("invert x") << mirrored << QPoint(500, 600) << QPoint(-500, 600);
    // Negating -32768 gives 32768, one more than 16 bits hold, so the result is clamped to 32767
    // and must not wrap back to -32768.
    QTest::newRow("invert x of the lowest") << mirrored << QPoint(-32768, 0) << QPoint(32767, 0);
    ProjectorSettings mirroredMoved = moved;
    mirroredMoved.invertY = true;
    // The offset is the court's: the inversion that undoes the mounting turns it with the picture.
    QTest::newRow("invert y after offset") << mirroredMoved << QPoint(0, 0) << QPoint(1000, 2000);
    ProjectorSettings swapped = defaults;
    swapped.swapXY = true;
    QTest::newRow("swap") << swapped << QPoint(1, -2) << QPoint(-2, 1);
    ProjectorSettings all = half;
    all.invertX = true;
    all.swapXY = true;
    // Traced in order: the size gives (500, 1000), the inversion (-500, 1000), the swap (1000,
    // -500). Swapping before inverting x would give (-1000, 500).
    QTest::newRow("size, invert, swap") << all << QPoint(1000, 4000) << QPoint(1000, -500);
}

void TestProjectorPath::geometry()
{
    QFETCH(ProjectorSettings, settings);
    QFETCH(QPoint, court);
    QFETCH(QPoint, expected);
    ProjectorPath path(settings);
    const DacPoint p = path.Transform(court.x(), court.y());
    QCOMPARE(QPoint(p.x, p.y), expected);

    // A picture lands where the geometry puts its points.
    const auto picture = path.Build(Polyline({court, court + QPoint(5000, 0)}));
    // The line's start must also be held dark at the transformed position, which shows that Build
    // sends blanking points through the same geometry as Transform.
    QCOMPARE(LongestRun(picture, expected.x(), expected.y(), false) > 0, true);
}

void TestProjectorPath::gamePictures_data()
{
    QTest::addColumn<GameFrames::Picture>("picture");
    QTest::addColumn<ProjectorSettings>("settings");
    QTest::addColumn<int>("rate");
    ProjectorSettings tilted;
    tilted.sizeX = 60;
    tilted.sizeY = 80;
    tilted.offsetX = -9000;
    tilted.offsetY = 20000;
    tilted.invertY = true;
    tilted.swapXY = true;
    // Three pictures at three rates, each with default and with tilted settings, make 18 rows. The
    // low rate has the smallest budget and so presses hardest on thinning, the high rate has the
    // finest steps.
    const std::pair<const char*, GameFrames::Picture> pictures[] = {
        {"board", GameFrames::Picture::Board},
        {"playing", GameFrames::Picture::Playing},
        {"winner", GameFrames::Picture::Winner},
    };
    for (const auto& [name, picture] : pictures) {
        for (int rate : {30000, 12000, 100000}) {
            QTest::addRow("%s at %d", name, rate) << picture << ProjectorSettings{} << rate;
            QTest::addRow("%s at %d, moved and turned", name, rate) << picture << tilted << rate;
        }
    }
}

void TestProjectorPath::gamePictures()
{
    QFETCH(GameFrames::Picture, picture);
    QFETCH(ProjectorSettings, settings);
    QFETCH(int, rate);
    const LaserFrame frame = GameFrames::Compose(picture);
    QVERIFY(!frame.isEmpty());

    ProjectorPath path(settings, rate);
    const auto shown = path.Build(frame);
    QVERIFY(!path.LastBuild().truncated);
    QVERIFY(!path.LastBuild().staticBlanked);
    // Which branch runs depends on the picture and the rate, so both outcomes are checked.
    // Thinning must land exactly on the budget, and only an unthinned picture is held to the full
    // step bounds.
    if (path.LastBuild().beforeThinning > path.Parameters().pictureBudget) {
        // Thinned: the steps grow, the budget holds.
        QCOMPARE(int(shown.size()), path.Parameters().pictureBudget);
        // The first and last points must stay dark through thinning, since the picture closes on
        // itself: the join from back to front would otherwise be drawn.
        QVERIFY(!shown.front().Lit() && !shown.back().Lit());
    } else {
        QCOMPARE(int(shown.size()), path.LastBuild().beforeThinning);
        const QByteArray fault = StepFault(shown, path.Parameters());
        QVERIFY2(fault.isEmpty(), fault.constData());
    }

    // Unshifted and unthinned, every lit point of the frame is lit in the picture where the geometry puts it,
    // in its colour.
    ProjectorSettings plain = settings;
    plain.colourShiftUs = 0;
    path.SetSettings(plain, rate);
    const auto unshifted = path.Build(frame);
    // Thinning may drop points inside a line, so a search for every frame point only makes sense
    // when nothing was taken out. A thinned picture ends the test here.
    if (path.LastBuild().beforeThinning != path.LastBuild().points)
        return;
    for (const LaserPoint& lp : frame) {
        if (!lp.color)
            continue;
        const DacPoint at = path.Transform(lp.x, lp.y);
        // Times 257 spreads an 8-bit colour over the full 16 bits: 0xFF * 257 = 65535 and 0 stays
        // 0. Red is compared without a mask, so the frame's colours must have nothing set above
        // bit 23. The search ignores order: it shows that the point is there, not when it is
        // drawn.
        const auto found = std::find_if(unshifted.begin(), unshifted.end(), [&](const DacPoint& p) {
            return p.x == at.x && p.y == at.y && p.g == ((lp.color >> 8) & 0xFF) * 257 &&
                   p.r == (lp.color >> 16) * 257 && p.b == (lp.color & 0xFF) * 257;
        });
        QVERIFY2(found != unshifted.end(), qPrintable(QString("(%1, %2)").arg(lp.x).arg(lp.y)));
    }
}

void TestProjectorPath::dwell_data()
{
    QTest::addColumn<int>("lineEndDwell");
    QTest::addColumn<int>("darkBefore");
    QTest::addColumn<int>("darkAfter");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("litAtEnds");
    QTest::addColumn<int>("darkAtStart");
    QTest::addColumn<int>("darkAtEnd");
    // The frame holds each drawn end for 2 points and each blanking point for 4: the settings only add
    // where they ask for more.
    QTest::newRow("no dwell: the frame's own") << 0 << 0 << 0 << 30000 << 2 << 4 << 4;
    QTest::newRow("defaults") << 3 << 4 << 4 << 30000 << 4 << 4 << 4;
    // Each end is lit for 1 + 10 points. Before and after refer to the dark move, not to the line:
    // a line's start follows a move and is held dark for max(4, 6) points, its end precedes one
    // and is held for max(4, 8).
    QTest::newRow("long dwells") << 10 << 8 << 6 << 30000 << 11 << 6 << 8;
    // The line-end dwell halves to 5, giving 6 lit points. The dark dwells become 4 and 3, neither
    // more than the frame's own 4, so both ends show 4.
    QTest::newRow("long dwells at 15K: half the points") << 10 << 8 << 6 << 15000 << 6 << 4 << 4;
    QTest::newRow("long dwells at 60K") << 10 << 8 << 6 << 60000 << 21 << 12 << 16;
}

void TestProjectorPath::dwell()
{
    QFETCH(int, lineEndDwell);
    QFETCH(int, darkBefore);
    QFETCH(int, darkAfter);
    QFETCH(int, rate);
    QFETCH(int, litAtEnds);
    QFETCH(int, darkAtStart);
    QFETCH(int, darkAtEnd);
    ProjectorSettings s = NoShift();
    s.lineEndDwell = lineEndDwell;
    s.darkDwellBefore = darkBefore;
    s.darkDwellAfter = darkAfter;
    ProjectorPath path(s, rate);
    // Two lines, so there is a dark move between them and one back home.
    LaserFrame frame = Polyline({QPoint(-10000, 0), QPoint(0, 0), QPoint(10000, 0)});
    frame.append(Polyline({QPoint(10000, 20000), QPoint(-10000, 20000)}));
    const auto picture = path.Build(frame);

    QCOMPARE(LongestRun(picture, -10000, 0, true), litAtEnds);
    QCOMPARE(LongestRun(picture, 10000, 0, true), litAtEnds);
    QCOMPARE(LongestRun(picture, 10000, 20000, true), litAtEnds);
    // The middle point lies on a straight line, so it is neither an end nor a corner and is passed
    // once without any hold.
    QCOMPARE(LongestRun(picture, 0, 0, true), 1);
    QCOMPARE(LongestRun(picture, -10000, 0, false), darkAtStart);
    QCOMPARE(LongestRun(picture, 10000, 20000, false), darkAtStart);
    QCOMPARE(LongestRun(picture, 10000, 0, false), darkAtEnd);
    QCOMPARE(LongestRun(picture, -10000, 20000, false), darkAtEnd);
    const QByteArray fault = StepFault(picture, path.Parameters());
    QVERIFY2(fault.isEmpty(), fault.constData());

    // A lit path in a frame that has no blanking points of its own gets its dark dwell from the settings.
    LaserFrame bare = {LaserPoint{-5000, -5000, 0, 0xFF0000, 0}, LaserPoint{5000, -5000, 0, 0xFF0000, 0}};
    const auto own = path.Build(bare);
    QCOMPARE(LongestRun(own, -5000, -5000, false), std::max(path.Parameters().darkDwellAfter, 1));
    QCOMPARE(LongestRun(own, 5000, -5000, false), std::max(path.Parameters().darkDwellBefore, 1));
    QCOMPARE(LongestRun(own, -5000, -5000, true), 1 + path.Parameters().lineEndDwell);
}

void TestProjectorPath::corners_data()
{
    QTest::addColumn<int>("turn");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("held");
    // Default corner dwell: 8 extra points at a full reversal, in proportion to the turn.
    QTest::newRow("slight bend") << 10 << 45 << 30000 << 1;
    QTest::newRow("just under the threshold") << 43 << 45 << 30000 << 1;
    // Past the threshold the hold follows the whole turn, not the excess over the threshold: 8 *
    // 50 / 180 = 2.2, so 2 extra points besides the corner itself.
    QTest::newRow("just over") << 50 << 45 << 30000 << 1 + 2;
    QTest::newRow("right angle") << 90 << 45 << 30000 << 1 + 4;
    QTest::newRow("sharp") << 135 << 45 << 30000 << 1 + 6;
    QTest::newRow("reversal") << 180 << 45 << 30000 << 1 + 8;
    QTest::newRow("right angle under a higher threshold") << 80 << 90 << 30000 << 1;
    QTest::newRow("over a higher threshold") << 100 << 90 << 30000 << 1 + 4;
    QTest::newRow("reversal at 15K") << 180 << 45 << 15000 << 1 + 4;
    // The full dwell is 4 at this rate, and 4 * 50 / 180 = 1.1 gives 1 extra point.
    QTest::newRow("just over at 15K keeps one") << 50 << 45 << 15000 << 1 + 1;
}

void TestProjectorPath::corners()
{
    QFETCH(int, turn);
    QFETCH(int, threshold);
    QFETCH(int, rate);
    QFETCH(int, held);
    ProjectorSettings s = NoShift();
    s.cornerAngle = threshold;
    ProjectorPath path(s, rate);
    const double a = turn * std::numbers::pi / 180.0;
    // Rounding keeps the leg's end on the exact grid point where cosine or sine comes out a hair
    // off: at 180 degrees it is (-10000, 0), straight back over the first leg.
    const QPoint after(static_cast<int>(std::lround(10000 * std::cos(a))),
                       static_cast<int>(std::lround(10000 * std::sin(a))));
    const auto picture = path.Build(Polyline({QPoint(-10000, 0), QPoint(0, 0), after}));
    QCOMPARE(LongestRun(picture, 0, 0, true), held);
}

void TestProjectorPath::colourShift_data()
{
    QTest::addColumn<int>("micros");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("points");
    QTest::newRow("default at 30K") << 100 << 30000 << 3;
    // 50 us at 30000 points per second is 1.5 points, which becomes 2. Truncating would give 1.
    QTest::newRow("half a point rounds up") << 50 << 30000 << 2;
    QTest::newRow("default at 12K") << 100 << 12000 << 1;
    QTest::newRow("none") << 0 << 30000 << 0;
    QTest::newRow("longest at the highest rate") << 1000 << 100000 << 100;
}

void TestProjectorPath::colourShift()
{
    QFETCH(int, micros);
    QFETCH(int, rate);
    QFETCH(int, points);
    // The dark dwell outlasts every shift here, so the positions do not change with it.
    ProjectorSettings s;
    // The path keeps its dark dwell at least as long as the shift. With a short dwell, a long
    // shift would add points, and the two pictures could no longer be compared index by index.
    s.darkDwellBefore = 100;
    s.colourShiftUs = 0;
    LaserFrame frame = Polyline({QPoint(-20000, 0), QPoint(0, 0)}, 0xFF0000);
    frame.append(Polyline({QPoint(0, 5000), QPoint(20000, 5000)}, 0x00FF00));
    ProjectorPath path(s, rate);
    const auto built = path.Build(frame);
    // The points are copied out, so the comparison does not depend on what the second Build does
    // to the storage behind the first result.
    const std::vector<DacPoint> reference(built.begin(), built.end());

    s.colourShiftUs = micros;
    path.SetSettings(s, rate);
    QCOMPARE(path.Parameters().colourShift, points);
    const auto shifted = path.Build(frame);
    QCOMPARE(shifted.size(), reference.size());
    const size_t n = reference.size();
    for (size_t i = 0; i < n; ++i) {
        // The shift goes round the picture: with 3 points, index 0 takes its colour from index n -
        // 3. Adding n first keeps the unsigned subtraction from going below zero.
        const DacPoint& was = reference[(i + n - size_t(points)) % n];
        QCOMPARE(shifted[i].x, reference[i].x);
        QCOMPARE(shifted[i].y, reference[i].y);
        QCOMPARE(shifted[i].r, was.r);
        QCOMPARE(shifted[i].g, was.g);
        QCOMPARE(shifted[i].b, was.b);
    }
    const QByteArray fault = StepFault(shifted, path.Parameters());
    QVERIFY2(fault.isEmpty(), fault.constData());
}

void TestProjectorPath::staticGuard_data()
{
    QTest::addColumn<LaserFrame>("frame");
    QTest::addColumn<int>("sizePercent");
    QTest::addColumn<bool>("lit");
    auto circle = [](int radius) {
        LaserFrame f;
        LaserFrame ring;
        // Index 24 repeats index 0, which closes the ring with 25 points. The dark points before
        // and after sit at the same place, so they add nothing to its extent.
        for (int i = 0; i <= 24; ++i) {
            const double a = i * 2 * std::numbers::pi / 24;
            ring.append(LaserPoint{int(radius * std::cos(a)), int(radius * std::sin(a)), 0, 0x0030FF, 0});
        }
        ring.first().repeat = ring.last().repeat = 1;
        f.append(LaserPoint{radius, 0, 0, 0, 3});
        f.append(ring);
        f.append(LaserPoint{radius, 0, 0, 0, 3});
        return f;
    };
    QTest::newRow("ball alone, 1200 across") << circle(600) << 100 << false;
    QTest::newRow("ring 1400 across") << circle(700) << 100 << true;
    QTest::newRow("a dot") << Polyline({QPoint(100, 100), QPoint(100, 100)}) << 100 << false;
    // Only lit points count towards the extent. If the dark point at (30000, 30000) counted, the
    // small ring would pass as a large figure and stay lit.
    LaserFrame withDarkMove = circle(600);
    withDarkMove.append(LaserPoint{30000, 30000, 0, 0, 3});
    QTest::newRow("small ring and a far dark point") << withDarkMove << 100 << false;
    const LaserFrame line = Polyline({QPoint(-5000, 0), QPoint(5000, 0)});
    QTest::newRow("long line") << line << 100 << true;
    // The guard measures after the geometry: the 10000 long line at 10 % is 1000 across and goes
    // dark, while at 14 % it is 1400 and stays lit.
    QTest::newRow("long line shrunk to 1000") << line << 10 << false;
    QTest::newRow("long line shrunk to 1400") << line << 14 << true;
}

void TestProjectorPath::staticGuard()
{
    QFETCH(LaserFrame, frame);
    QFETCH(int, sizePercent);
    QFETCH(bool, lit);
    ProjectorSettings s;
    s.sizeX = s.sizeY = sizePercent;
    ProjectorPath path(s);
    const auto picture = path.Build(frame);
    const bool anyLit =
        std::any_of(picture.begin(), picture.end(), [](const DacPoint& p) { return p.Lit(); });
    QCOMPARE(anyLit, lit);
    // The flag has to agree with the points themselves, so a caller can tell a blanked picture
    // without searching it for light.
    QCOMPARE(path.LastBuild().staticBlanked, !lit);
    // The positions still move as drawn.
    QVERIFY(picture.size() > 4);
}

void TestProjectorPath::thinning_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("30K: 750 points") << 30000;
    QTest::newRow("12K: 300 points") << 12000;
}

void TestProjectorPath::thinning()
{
    QFETCH(int, rate);
    ProjectorSettings s = NoShift();
    ProjectorPath path(s, rate);
    const LaserFrame frame = ManyLines();
    const auto picture = path.Build(frame);
    const int budget = PictureBudget(rate);
    QVERIFY(path.LastBuild().beforeThinning > budget);
    QCOMPARE(int(picture.size()), budget);
    // The budget is there to keep the repeat rate up: 30000 / 750 and 12000 / 300 both give 40
    // pictures per second.
    QVERIFY(double(rate) / double(picture.size()) >= 40.0);
    // Ends and their dwell stay whole, and the way between lines stays dark.
    for (int i = 0; i < 20; ++i) {
        const int y = 30000 - i * 3000;
        // Every end has a y of its own, so a run at it belongs to one line only. At 30K it is 1 +
        // 3 = 4 points, just as in a picture that was not thinned: the points taken away come from
        // the straight parts.
        QCOMPARE(LongestRun(picture, -30000, y, true), 1 + path.Parameters().lineEndDwell);
        QCOMPARE(LongestRun(picture, 30000, y, true), 1 + path.Parameters().lineEndDwell);
    }
    // The lines had points enough to give: the dark moves keep their bound.
    for (size_t i = 1; i < picture.size(); ++i) {
        // Each line is level, so two lit neighbours with different y would mean a lit stroke from
        // one line to the next.
        if (picture[i].y != picture[i - 1].y)
            QVERIFY(!picture[i].Lit() || !picture[i - 1].Lit());
        if (!picture[i].Lit() || !picture[i - 1].Lit())
            QVERIFY(Distance(picture[i - 1], picture[i]) <= path.Parameters().darkStep);
    }

    // Corners keep their dwell however much is thinned: a square spiral.
    LaserFrame spiral;
    LaserFrame turns;
    // Nineteen rounds, r from 30000 down to 3000. Each round's last point stops 1500 short of its
    // left edge, which is the next round's edge, so every turn between rounds is a right angle
    // too.
    for (int r = 30000; r > 2000; r -= 1500) {
        turns.append(LaserPoint{-r, r, 0, 0xFFFFFF, 0});
        turns.append(LaserPoint{r, r, 0, 0xFFFFFF, 0});
        turns.append(LaserPoint{r, -r, 0, 0xFFFFFF, 0});
        turns.append(LaserPoint{-r + 1500, -r, 0, 0xFFFFFF, 0});
    }
    const auto squares = path.Build(turns);
    QVERIFY(path.LastBuild().beforeThinning > budget);
    // Half the full dwell, as 90 is half of 180 degrees: at 30K that is 1 + 4 = 5 points. The
    // inner max keeps one extra point when a low rate makes the half very small.
    const int rightAngle = 1 + std::max(1, int(std::lround(path.Parameters().cornerDwellMax * 0.5)));
    // One corner from the outermost round and one from the round with r = 6000, so the hold is
    // seen to survive on long sides and on short ones.
    QCOMPARE(LongestRun(squares, 30000, 30000, true), rightAngle);
    QCOMPARE(LongestRun(squares, 6000, -6000, true), rightAngle);

    // Under the budget nothing is taken away.
    const auto small = path.Build(Polyline({QPoint(-3000, 0), QPoint(3000, 0)}));
    QCOMPARE(int(small.size()), path.LastBuild().beforeThinning);
}

void TestProjectorPath::hostileFrames_data()
{
    QTest::addColumn<LaserFrame>("frame");
    LaserFrame corners;
    // The different remainders mix the extremes, so the largest and smallest positions meet lit
    // and dark colours and both huge and negative repeats. Arithmetic on these in plain int would
    // overflow.
    for (int i = 0; i < 9000; ++i)
        corners.append(LaserPoint{i % 2 ? INT_MAX : INT_MIN, i % 3 ? INT_MIN : INT_MAX, 0,
                                  i % 4 ? 0xFFFFFFFFu : 0u, i % 5 ? INT_MAX : INT_MIN});
    QTest::newRow("far corners, huge repeats, over the point limit") << corners;
    LaserFrame dots;
    for (int i = 0; i < 8192; ++i)
        dots.append(LaserPoint{(i * 7919) % 65536 - 32768, (i * 104729) % 65536 - 32768, 0,
                               i % 2 ? 0xFFFFFFu : 0u, 0});
    QTest::newRow("scattered points lit and dark") << dots;
    // Over the budget at the lowest rate, with little to thin but the way home.
    QTest::newRow("a long-held point far out")
        << LaserFrame{LaserPoint{-114112, -41124, 0, 0x5757D7, 87}, LaserPoint{89436, 54620, 0, 0xFF, 0}};
    // The colour is not zero, yet its red, green and blue bytes are. A test of the whole value and
    // a test of the three channels disagree on whether such a point is lit.
    QTest::newRow("colour bits above 24 only")
        << LaserFrame{LaserPoint{0, 0, 0, 0xFF000000u, 0}, LaserPoint{20000, 0, 0, 0xFF000000u, 0}};
}

void TestProjectorPath::hostileFrames()
{
    QFETCH(LaserFrame, frame);
    for (int rate : {kMinPointRate, kDefaultPointRate, kMaxPointRate}) {
        ProjectorSettings s;
        // Small dark steps make each jump cost many points, which presses on the capacity. The
        // lowest rate gets the largest step instead, so that its small budget meets few dark
        // points to thin.
        s.maxDarkStep = rate == kMinPointRate ? 32768 : 100;
        s.colourShiftUs = 1000;
        ProjectorPath path(s, rate);
        const auto picture = path.Build(frame);
        QVERIFY(!picture.empty());
        QVERIFY(picture.size() <= size_t(ProjectorPath::kCapacity));
        QVERIFY(!picture.front().Lit());
        QVERIFY(!picture.back().Lit());
        // Cut short or not, the way home is dark and in bounded steps where nothing was thinned.
        if (path.LastBuild().beforeThinning == path.LastBuild().points) {
            const QByteArray fault = StepFault(picture, path.Parameters());
            QVERIFY2(fault.isEmpty(), fault.constData());
        }
    }
}

void TestProjectorPath::darkSteps()
{
    ProjectorPath path;
    DacPoint from;
    from.x = -30000;
    from.y = -30000;
    DacPoint to;
    to.x = 30000;
    to.y = 30000;
    DacPoint between[200];
    const int n = path.DarkSteps(from, to, between);
    QVERIFY(n > 0);
    DacPoint last = from;
    for (int i = 0; i < n; ++i) {
        QVERIFY(!between[i].Lit());
        QVERIFY(Distance(last, between[i]) <= path.Parameters().darkStep);
        last = between[i];
    }
    // The list holds neither end, so the gap from its last point to the target is checked apart.
    // It also shows that 200 places were enough: a list cut short would leave a larger gap here.
    QVERIFY(Distance(last, to) <= path.Parameters().darkStep);
    QCOMPARE(path.DarkSteps(from, from, between), 0);
    // A short buffer is filled and the count stops at its size. The result tells how many points
    // were written, not how many the move needs.
    QCOMPARE(path.DarkSteps(from, to, std::span<DacPoint>(between, 3)), 3);
}

void TestProjectorPath::noAllocationPerPicture()
{
    // Checked first, because a counter that does not see operator new would report zero whatever
    // Build does.
    QVERIFY(AllocationCounter::SeesOperatorNew());
    const LaserFrame winner = GameFrames::Compose(GameFrames::Picture::Winner);
    const LaserFrame lines = ManyLines();
    const LaserFrame empty;
    ProjectorPath path;
    // The frames and the path are made before counting starts, so only Build is measured. The
    // first round counts as well: storage has to be ready from construction and may not be set up
    // by the first picture.
    AllocationCounter::allocations = 0;
    AllocationCounter::counting = true;
    for (int i = 0; i < 10; ++i) {
        path.Build(winner);
        path.Build(lines);
        path.Build(empty);
    }
    // Counting stops before the comparison, so that nothing the test framework allocates is
    // charged to Build.
    AllocationCounter::counting = false;
    QCOMPARE(AllocationCounter::allocations.load(), 0L);
}

QTEST_GUILESS_MAIN(TestProjectorPath)
#include "tst_projectorpath.moc"
