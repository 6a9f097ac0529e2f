// The picture stream: output off at first and dark at once when switched off,
// the watchdog, the newest frame at each picture boundary, settings from the
// next boundary, bounded steps across pictures, whole pictures for frame
// senders, the test pattern, and no allocation while it plays.

#include "gameframes.h"
#include "pathtesting.h"
#include "picturestream.h"
#include "testpattern.h"

#include <QTest>

#include "allocationcounter.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Hands over whatever the test put there, once.
class FakeSource : public FrameSource
{
public:
    void Hand(const LaserFrame& frame) { handed = &frame; }
    const LaserFrame* TakeNewest() override { return std::exchange(handed, nullptr); }

private:
    const LaserFrame* handed = nullptr;
};

std::vector<DacPoint> Play(PictureStream& stream, int points, int chunk = 150)
{
    std::vector<DacPoint> out(static_cast<size_t>(points));
    for (int i = 0; i < points; i += chunk)
        stream.Fill(std::span<DacPoint>(out).subspan(size_t(i), size_t(std::min(chunk, points - i))));
    return out;
}

bool AnyLit(std::span<const DacPoint> points)
{
    return std::any_of(points.begin(), points.end(), [](const DacPoint& p) { return p.Lit(); });
}

LaserFrame Line(uint32_t colour, int y = 0)
{
    return Polyline({QPoint(-20000, y), QPoint(20000, y)}, colour);
}

// The picture the path makes of `frame` with these settings, as a copy.
std::vector<DacPoint> PictureOf(const LaserFrame& frame, const ProjectorSettings& settings = {},
                                int rate = kDefaultPointRate)
{
    ProjectorPath path(settings, rate);
    const auto picture = path.Build(frame);
    return {picture.begin(), picture.end()};
}

} // namespace

class TestPictureStream : public QObject
{
    Q_OBJECT

private slots:
    void enableAndDisable();
    void blackoutFromAnotherThread();
    void nothingToShow();
    void watchdog_data();
    void watchdog();
    void newestAtBoundary();
    void repeatsItsPicture();
    void settingsAtBoundary();
    void boundedStepsAcrossPictures();
    void wholePictures();
    void testPatternShape();
    void testPatternShown();
    void noAllocationWhilePlaying();
};

void TestPictureStream::enableAndDisable()
{
    FakeSource source;
    PictureStream stream(source);
    QVERIFY(!stream.OutputEnabled());
    const LaserFrame frame = Line(0xFFFFFF);
    // Off at construction: frames come, nothing lit leaves.
    for (int i = 0; i < 100; ++i) {
        source.Hand(frame);
        QVERIFY(!AnyLit(Play(stream, 150)));
    }
    stream.SetOutputEnabled(true);
    source.Hand(frame);
    QVERIFY(AnyLit(Play(stream, 150)));
    // Off again: dark from the very next point, mid-picture, while frames still come.
    stream.SetOutputEnabled(false);
    for (int i = 0; i < 10; ++i) {
        source.Hand(frame);
        const auto chunk = Play(stream, 37, 37);
        QVERIFY(!AnyLit(chunk));
        QVERIFY(!AnyLit(stream.NextPicture()));
    }
}

void TestPictureStream::blackoutFromAnotherThread()
{
    FakeSource source;
    PictureStream stream(source);
    auto blackouts = std::make_shared<std::atomic<uint64_t>>(0);
    stream.WatchBlackouts(blackouts);
    const LaserFrame frame = Line(0xFFFFFF);
    stream.SetOutputEnabled(true);
    source.Hand(frame);
    QVERIFY(AnyLit(Play(stream, 150)));
    // Raised elsewhere, before any switch-off reaches the stream's thread:
    // the next points are dark, and stay dark while frames keep coming.
    std::thread([&] { blackouts->fetch_add(1); }).join();
    for (int i = 0; i < 5; ++i) {
        source.Hand(frame);
        QVERIFY(!AnyLit(Play(stream, 150)));
        QVERIFY(!AnyLit(stream.NextPicture()));
    }
    QVERIFY(!stream.OutputEnabled());
    // Only a new enable lights it again.
    stream.SetOutputEnabled(true);
    source.Hand(frame);
    QVERIFY(AnyLit(Play(stream, 150)));
}

void TestPictureStream::nothingToShow()
{
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    QVERIFY(stream.Starved());
    QVERIFY(!AnyLit(Play(stream, 30000)));
    const auto idle = stream.NextPicture();
    QVERIFY(!idle.empty());
    QVERIFY(!AnyLit(idle));

    // The hidden game's empty frames: fed, so not starved, and dark.
    const LaserFrame empty;
    for (int i = 0; i < 100; ++i) {
        source.Hand(empty);
        QVERIFY(!AnyLit(Play(stream, 270, 270)));
        QVERIFY(!stream.Starved());
    }
    // A frame that is only a dot is no better.
    const LaserFrame dot = Polyline({QPoint(0, 0), QPoint(50, 50)});
    for (int i = 0; i < 20; ++i) {
        source.Hand(dot);
        QVERIFY(!AnyLit(Play(stream, 270, 270)));
    }
}

void TestPictureStream::watchdog_data()
{
    QTest::addColumn<int>("rate");
    QTest::newRow("30K") << 30000;
    QTest::newRow("12K") << 12000;
    QTest::newRow("100K") << 100000;
}

void TestPictureStream::watchdog()
{
    QFETCH(int, rate);
    FakeSource source;
    PictureStream stream(source, {}, rate);
    stream.SetOutputEnabled(true);
    const LaserFrame frame = GameFrames::Compose(GameFrames::Picture::Playing);
    const int chunk = rate / 200; // 5 ms
    const int window = rate * PictureStream::kWatchdogMs / 1000;
    // Fed every 10 ms for 200 ms: lit throughout, once the first picture began.
    std::vector<DacPoint> fed;
    for (int t = 0; t < 20; ++t) {
        source.Hand(frame);
        const auto part = Play(stream, 2 * chunk, chunk);
        fed.insert(fed.end(), part.begin(), part.end());
    }
    QVERIFY(AnyLit(std::span(fed).last(size_t(window) / 2)));
    // Then nothing: lit until 100 ms after the last frame was taken, dark from then on.
    const auto after = Play(stream, 2 * window, chunk);
    const size_t untilDark = size_t(window - 2 * chunk);
    QVERIFY(AnyLit(std::span(after).first(untilDark)));
    QVERIFY(!AnyLit(std::span(after).subspan(untilDark)));
    QVERIFY(stream.Starved());
    // A frame again: lit again.
    source.Hand(frame);
    QVERIFY(AnyLit(Play(stream, window / 2, chunk)));
    QVERIFY(!stream.Starved());
}

void TestPictureStream::newestAtBoundary()
{
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const LaserFrame red = Line(0xFF0000);
    const LaserFrame green = Line(0x00FF00);
    const LaserFrame blue = Line(0x0000FF);
    source.Hand(red);
    stream.NextPicture();
    std::vector<DacPoint> seen = Play(stream, 10, 10);
    // Green and then blue come within one picture of red: green is never shown.
    source.Hand(green);
    auto more = Play(stream, 10, 10);
    seen.insert(seen.end(), more.begin(), more.end());
    source.Hand(blue);
    more = Play(stream, 3000);
    seen.insert(seen.end(), more.begin(), more.end());
    bool red_ = false, blue_ = false;
    for (const DacPoint& p : seen) {
        QVERIFY2(p.g == 0, "green shown");
        red_ |= p.r != 0;
        blue_ |= p.b != 0;
    }
    QVERIFY(red_);
    QVERIFY(blue_);
    // Red to the end of its picture, then blue for good.
    const auto lastRed = std::find_if(seen.rbegin(), seen.rend(), [](const DacPoint& p) { return p.r; });
    const auto firstBlue = std::find_if(seen.begin(), seen.end(), [](const DacPoint& p) { return p.b; });
    QVERIFY(lastRed.base() <= firstBlue);
}

void TestPictureStream::repeatsItsPicture()
{
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const LaserFrame frame = GameFrames::Compose(GameFrames::Picture::Board);
    const std::vector<DacPoint> picture = PictureOf(frame);
    // The frame is taken at the first boundary, after the short dark picture of nothing.
    Play(stream, 1, 1);
    source.Hand(frame);
    // Within the watchdog's 100 ms.
    const auto played = Play(stream, 2900);
    const auto start = std::search(played.begin(), played.end(), picture.begin(), picture.end());
    QVERIFY(start != played.end());
    // Played whole, again and again.
    for (auto it = start; played.end() - it >= qsizetype(picture.size()); it += qsizetype(picture.size()))
        QVERIFY(std::equal(picture.begin(), picture.end(), it));
    QCOMPARE(stream.PointsPlayed(), 2901);
    QCOMPARE(stream.RefreshHz(), 30000.0 / double(picture.size()));
}

void TestPictureStream::settingsAtBoundary()
{
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const LaserFrame frame = Line(0xFFFFFF);
    source.Hand(frame);
    stream.NextPicture();
    const std::vector<DacPoint> full = PictureOf(frame);
    // Into the picture of the line, so a boundary is still ahead.
    const auto begun = Play(stream, int(full.size()) / 2, 1);
    ProjectorSettings half;
    half.sizeX = 50;
    stream.SetSettings(half, 12000);
    QCOMPARE(stream.PointRate(), 30000);
    const auto rest = Play(stream, int(full.size()) - int(begun.size()) - 1, 1);
    QCOMPARE(stream.PointRate(), 30000);
    // The line's picture runs to its end untouched; the next one is half as wide, at the new rate.
    for (const DacPoint& p : rest)
        QVERIFY(std::find(full.begin(), full.end(), p) != full.end());
    const std::vector<DacPoint> narrow = PictureOf(frame, half, 12000);
    const auto next = Play(stream, 3 * int(narrow.size()), 1);
    QCOMPARE(stream.PointRate(), 12000);
    QVERIFY(std::search(next.begin(), next.end(), narrow.begin(), narrow.end()) != next.end());
    QCOMPARE(stream.Settings().sizeX, 50);
}

void TestPictureStream::boundedStepsAcrossPictures()
{
    // The game's pictures one after another every 9 ms, each drawn somewhere else, and never a
    // long step in between: the beam moves dark into each new picture.
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const LaserFrame frames[] = {
        GameFrames::Compose(GameFrames::Picture::Board),
        GameFrames::Compose(GameFrames::Picture::Playing),
        GameFrames::Compose(GameFrames::Picture::Winner),
        TestPattern::Frame(),
        Polyline({QPoint(30000, 30000), QPoint(31000, 30000)}),
        LaserFrame(),
    };
    std::vector<DacPoint> played;
    for (int i = 0; i < 60; ++i) {
        source.Hand(frames[(i * 7) % std::size(frames)]);
        const auto part = Play(stream, 270, 90);
        played.insert(played.end(), part.begin(), part.end());
    }
    PathParameters params = DerivePathParameters({}, 30000);
    for (size_t i = 1; i < played.size(); ++i) {
        const bool lit = played[i].Lit() && played[i - 1].Lit();
        QVERIFY2(Distance(played[i - 1], played[i]) <= (lit ? params.litStep : params.darkStep),
                 qPrintable(QString("step %1 at %2").arg(Distance(played[i - 1], played[i])).arg(i)));
    }
}

void TestPictureStream::wholePictures()
{
    FakeSource source;
    PictureStream stream(source);
    const LaserFrame frame = GameFrames::Compose(GameFrames::Picture::Winner);
    const std::vector<DacPoint> picture = PictureOf(frame);
    source.Hand(frame);
    // Off: the picture's positions, dark.
    auto dark = stream.NextPicture();
    QCOMPARE(dark.size(), picture.size());
    QVERIFY(!AnyLit(dark));
    for (size_t i = 0; i < picture.size(); ++i)
        QVERIFY(dark[i].x == picture[i].x && dark[i].y == picture[i].y);
    stream.SetOutputEnabled(true);
    // The same frame plays on; whole pictures count as played time.
    for (int i = 0; i < 3; ++i) {
        const auto shown = stream.NextPicture();
        QVERIFY(std::equal(shown.begin(), shown.end(), picture.begin(), picture.end()));
    }
    QCOMPARE(stream.PointsPlayed(), 4 * qsizetype(picture.size()));
    // Without frames the watchdog darkens whole pictures too.
    while (!stream.Starved())
        QVERIFY(AnyLit(stream.NextPicture()));
    QVERIFY(!AnyLit(stream.NextPicture()));
    QVERIFY(stream.PointsPlayed() >= 3000);
}

void TestPictureStream::testPatternShape()
{
    const LaserFrame pattern = TestPattern::Frame();
    constexpr int r = TestPattern::kHalfSide;
    // Four framed polylines: square, circle, two bars.
    int polylines = 0;
    int circleMaxX = INT_MIN, circleMinY = INT_MAX;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const LaserPoint& p = pattern[i];
        if (p.color == 0) {
            QCOMPARE(p.repeat, 3);
            ++polylines;
            continue;
        }
        if (p.color == TestPattern::kCircleColour) {
            QVERIFY(std::abs(std::hypot(double(p.x), double(p.y)) - r) <= 1.0);
            circleMaxX = std::max(circleMaxX, p.x);
            circleMinY = std::min(circleMinY, p.y);
        } else {
            // Square corners lie on the square, the cross on the axes within its arm.
            const bool onSquare = std::abs(p.x) == r && std::abs(p.y) == r;
            const bool onCross = (p.x == 0 && std::abs(p.y) == TestPattern::kCrossArm) ||
                                 (p.y == 0 && std::abs(p.x) == TestPattern::kCrossArm);
            QVERIFY(onSquare || onCross);
        }
    }
    QCOMPARE(polylines, 2 * 4);
    // The circle touches the square's right and bottom sides.
    QCOMPARE(circleMaxX, r);
    QCOMPARE(circleMinY, -r);

    // Through the path at 30K and 12K: within the budget, square corners held, the circle not.
    for (int rate : {30000, 12000}) {
        ProjectorPath path({}, rate);
        const auto picture = path.Build(pattern);
        QVERIFY(int(picture.size()) <= path.Parameters().pictureBudget);
        QCOMPARE(path.LastBuild().beforeThinning, int(picture.size()));
        QVERIFY(LongestRun(picture, r, -r, true) > 1);
        QVERIFY(LongestRun(picture, -r, -r, true) > 1);
        QCOMPARE(LongestRun(picture, 0, r, true), 1);
        QCOMPARE(LongestRun(picture, 0, -r, true), 1);
    }
}

void TestPictureStream::testPatternShown()
{
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const std::vector<DacPoint> pattern = PictureOf(TestPattern::Frame());
    stream.SetTestPattern(true);
    QVERIFY(!stream.TestPatternShown());
    // No game frames at all, and still shown: the watchdog is for the game.
    const auto played = Play(stream, 30000);
    QVERIFY(stream.TestPatternShown());
    QVERIFY(!stream.Starved());
    QVERIFY(std::search(played.begin(), played.end(), pattern.begin(), pattern.end()) != played.end());
    QVERIFY(AnyLit(std::span(played).last(3000)));
    // The game's frames meanwhile are taken and not shown.
    const LaserFrame red = Line(0xFF0000);
    source.Hand(red);
    for (const DacPoint& p : Play(stream, 3000))
        QVERIFY(!p.r || p.g);
    // Output off darkens the pattern too.
    stream.SetOutputEnabled(false);
    QVERIFY(!AnyLit(Play(stream, 3000)));
    // Back to the game: nothing new came, so dark until a frame does.
    stream.SetOutputEnabled(true);
    stream.SetTestPattern(false);
    Play(stream, 1000);
    QVERIFY(!AnyLit(Play(stream, 3000)));
    source.Hand(red);
    Play(stream, 1000);
    const auto game = Play(stream, 1000);
    QVERIFY(std::any_of(game.begin(), game.end(), [](const DacPoint& p) { return p.r && !p.g; }));
}

void TestPictureStream::noAllocationWhilePlaying()
{
    QVERIFY(AllocationCounter::SeesOperatorNew());
    FakeSource source;
    PictureStream stream(source);
    stream.SetOutputEnabled(true);
    const LaserFrame frames[] = {GameFrames::Compose(GameFrames::Picture::Winner),
                                 GameFrames::Compose(GameFrames::Picture::Board), LaserFrame()};
    std::vector<DacPoint> chunk(150);
    ProjectorSettings other;
    other.sizeX = 70;
    AllocationCounter::allocations = 0;
    AllocationCounter::counting = true;
    for (int i = 0; i < 400; ++i) {
        if (i % 2 == 0)
            source.Hand(frames[(i / 2) % 3]);
        if (i == 100)
            stream.SetSettings(other, 12000);
        if (i == 200)
            stream.SetTestPattern(true);
        if (i == 300)
            stream.SetTestPattern(false);
        stream.Fill(chunk);
        if (i % 50 == 0)
            stream.NextPicture();
    }
    AllocationCounter::counting = false;
    QCOMPARE(AllocationCounter::allocations.load(), 0L);
}

QTEST_GUILESS_MAIN(TestPictureStream)
#include "tst_picturestream.moc"
