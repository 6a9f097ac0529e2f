// What the preview's recordings keep: lit frames while output is enabled,
// dark ones while it is disabled, one frame per period with --record-fps, and
// a warning for a recording without a frame. Driven through the preview's
// core as its socket would drive it.

#include "boardframe.h"
#include "ildareader.h"
#include "previewcore.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 kMs = 1'000'000;

// What one stretch of the game sends: `frames` board frames (or empty ones)
// `intervalMs` apart, with output on or off.
struct Stretch
{
    int frames;
    int intervalMs;
    bool output;
    bool empty = false;
};

// Frames of a file: how many, and how many of them are wholly dark.
struct Recorded
{
    int frames = 0;
    int dark = 0;
    bool coordinatesKept = true;
};

} // namespace

Q_DECLARE_METATYPE(QList<Stretch>)

class TestPreviewRecording : public QObject
{
    Q_OBJECT

private slots:
    void keptFrames_data();
    void keptFrames();
    void recordingWithoutFramesWarns();
};

void TestPreviewRecording::keptFrames_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<QList<Stretch>>("stretches");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("dark");

    // The game sends a frame about every 9 ms, 111 a second.
    QTest::newRow("every frame, output on") << 0 << QList<Stretch>{{100, 9, true}} << 100 << 0;
    QTest::newRow("every frame, output off") << 0 << QList<Stretch>{{100, 9, false}} << 100 << 100;
    QTest::newRow("output switched off midway")
        << 0 << QList<Stretch>{{40, 9, true}, {60, 9, false}, {10, 9, true}} << 110 << 60;
    QTest::newRow("hidden game: empty frames left out")
        << 0 << QList<Stretch>{{30, 9, true}, {50, 9, true, true}, {20, 9, true}} << 50 << 0;
    // 3 s at 111 a second kept at 30 a second: 90 frames, the first at 0.
    QTest::newRow("30 fps from 111") << 30 << QList<Stretch>{{333, 9, true}} << 90 << 0;
    QTest::newRow("25 fps, dark part") << 25 << QList<Stretch>{{111, 9, true}, {111, 9, false}} << 50 << 25;
    // Slower than the chosen rate: every frame is kept, none twice.
    QTest::newRow("30 fps from 20") << 30 << QList<Stretch>{{40, 50, true}} << 40 << 0;
    // A pause (frames not sent at all) restarts the grid instead of a burst:
    // 30 in the first second, the frame after the pause, 29 in the 999 ms after it.
    QTest::newRow("30 fps across a pause")
        << 30 << QList<Stretch>{{111, 9, true}, {1, 2000, true}, {111, 9, true}} << 60 << 0;
}

void TestPreviewRecording::keptFrames()
{
    QFETCH(int, fps);
    QFETCH(QList<Stretch>, stretches);
    QFETCH(int, frames);
    QFETCH(int, dark);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("game.ild"));
    PreviewCore::Options options;
    options.recordFps = fps;
    options.zones = 2;
    PreviewCore core(options);
    QString error;
    QVERIFY2(core.StartRecording(path, 0, &error), qPrintable(error));

    qint64 sentNs = 1'700'000'000LL * 1'000'000'000LL;
    int sent = 0;
    for (const Stretch& stretch : stretches) {
        core.OnOutput(stretch.output);
        for (int i = 0; i < stretch.frames; ++i, ++sent) {
            sentNs += stretch.intervalMs * kMs;
            const QList<BeyondPoint> frame = stretch.empty ? QList<BeyondPoint>{} : BoardFrame(sent);
            core.OnFrame(0, frame.constData(), int(frame.size()), sentNs);
            // Another zone's frames never reach the file.
            core.OnFrame(1, frame.constData(), int(frame.size()), sentNs);
        }
    }
    QVERIFY(core.StopRecording());
    QCOMPARE(core.RecordedFrames(), frames);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const IldaFile ilda = ReadIlda(file.readAll());
    QVERIFY2(ilda.closed && ilda.error.isEmpty(), qPrintable(ilda.error));
    QCOMPARE(int(ilda.frames.size()), frames);
    int darkFrames = 0;
    const QList<BeyondPoint> board = BoardFrame(0);
    for (const IldaFrame& frame : ilda.frames) {
        // The picture's path is kept, only its light goes.
        QCOMPARE(frame.records, int(board.size()));
        bool allDark = true;
        for (const IldaRecord& r : frame.points)
            allDark = allDark && r.Blanked() && r.red == 0 && r.green == 0 && r.blue == 0;
        darkFrames += allDark ? 1 : 0;
        QCOMPARE(int(frame.points[1].x), int(board[1].x));
    }
    QCOMPARE(darkFrames, dark);
}

void TestPreviewRecording::recordingWithoutFramesWarns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.ild"));
    PreviewCore core(PreviewCore::Options{});
    QString error;
    QVERIFY(core.StartRecording(path, 0, &error));
    core.OnOutput(true);
    core.OnFrame(0, nullptr, 0, 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("empty\\.ild holds no frame")));
    QVERIFY(core.StopRecording());
    QCOMPARE(core.RecordedFrames(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(ReadIlda(file.readAll()).closed);
}

QTEST_GUILESS_MAIN(TestPreviewRecording)
#include "tst_previewrecording.moc"
