// The preview's parts on their own: the message check, the statistics and
// the ILDA writer.

#include "boardframe.h"
#include "framestats.h"
#include "ildareader.h"
#include "ildawriter.h"
#include "previewprotocol.h"
#include "recentmaximum.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

using namespace PreviewProtocol;

namespace {

// The declared size is the payload's real size plus sizeAdjust, so a row can make the header lie
// about what follows: Packet(MsgOutputOn, {}, 4) promises four bytes and carries none.
QByteArray Packet(uint16_t type, const QByteArray& payload, int sizeAdjust = 0, uint32_t magic = kMagic)
{
    Header header{magic, type, 0, uint32_t(int(payload.size()) + sizeAdjust)};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// declaredCount goes into the frame header as given, whatever the number of points. The packet
// size always matches the bytes, so a wrong count is the one thing at odds.
QByteArray FramePacket(int declaredCount, const QList<BeyondPoint>& points, int zone = 0)
{
    // The 7 is the sequence number that parseReadsFrame expects back.
    FrameHeader frame{2, zone, 0, 100, -1, 7, declaredCount};
    QByteArray payload(reinterpret_cast<const char*>(&frame), sizeof frame);
    payload += QByteArray(reinterpret_cast<const char*>(points.constData()),
                          points.size() * qsizetype(sizeof(BeyondPoint)));
    return Packet(MsgFrame, payload);
}

} // namespace

class TestPreviewParts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with the test of the same name by the _data suffix, so rename both
    // together or QFETCH finds no columns.
    void parseChecksWholePacket_data();
    void parseChecksWholePacket();
    void parseReadsFrame();
    void privateDirectoryOnly();
    void statsOverLastSecondAndRun();
    void slowestOfTheLastSeconds();
    void ildaRoundTrip();
    void ildaSkipsEmptyFramesAndStopsWhenFull();
};

void TestPreviewParts::parseChecksWholePacket_data()
{
    QTest::addColumn<QByteArray>("packet");
    // The expected ParseError travels as an int; the test casts Parse's result the same way before
    // comparing.
    QTest::addColumn<int>("error");
    const QList<BeyondPoint> three = {Point(1, 2, 0, 3), Point(1, 2, 0xFF, 1), Point(3, 4, 0xFF, 1)};
    const QByteArray good = FramePacket(3, three);
    QTest::newRow("good frame") << good << int(ParseError::None);
    QTest::newRow("empty frame") << FramePacket(0, {}) << int(ParseError::None);
    // With the "8193 points" row below, this pins the limit from both sides: 8192 points pass, one
    // more does not.
    QTest::newRow("largest frame") << FramePacket(MAX_FRAME_POINTS, QList<BeyondPoint>(MAX_FRAME_POINTS))
                                   << int(ParseError::None);
    QTest::newRow("control") << Packet(MsgOutputOn, {}) << int(ParseError::None);
    QTest::newRow("nothing") << QByteArray() << int(ParseError::TooShort);
    QTest::newRow("half a header") << good.left(6) << int(ParseError::TooShort);
    QTest::newRow("wrong magic") << Packet(MsgOutputOn, {}, 0, 0xDEADBEEF) << int(ParseError::BadMagic);
    QTest::newRow("unknown type") << Packet(999, {}) << int(ParseError::UnknownType);
    QTest::newRow("declared size too big") << Packet(MsgOutputOn, {}, 4) << int(ParseError::SizeMismatch);
    QTest::newRow("control with payload") << Packet(MsgOutputOn, "xxxx") << int(ParseError::SizeMismatch);
    QTest::newRow("hello too short") << Packet(MsgHello, "xx") << int(ParseError::SizeMismatch);
    QTest::newRow("frame header cut")
        << Packet(MsgFrame, QByteArray(10, '\0')) << int(ParseError::SizeMismatch);
    // Cuts seven bytes off the last record, then writes the shortened size into the header's size
    // field at byte 8. Without that the row would fail on the declared size, as "declared size too
    // big" does, and never reach the check of the records against the count.
    QTest::newRow("truncated record") << [&] {
        QByteArray p = good.left(good.size() - 7);
        const uint32_t size = uint32_t(p.size() - qsizetype(sizeof(Header)));
        std::memcpy(p.data() + 8, &size, 4);
        return p;
    }() << int(ParseError::SizeMismatch);
    QTest::newRow("more records than counted") << FramePacket(2, three) << int(ParseError::SizeMismatch);
    QTest::newRow("fewer records than counted") << FramePacket(4, three) << int(ParseError::SizeMismatch);
    // Both the count and the size are wrong here, so expecting BadPointCount fixes the order: the
    // count's range is judged before the size is compared with it. Multiplying such a count by the
    // record size would overflow 32 bits.
    QTest::newRow("huge count") << FramePacket(0x7FFFFFFF, three) << int(ParseError::BadPointCount);
    QTest::newRow("negative count") << FramePacket(-3, three) << int(ParseError::BadPointCount);
    // Count and records agree, which leaves the limit itself as the reason for refusal.
    QTest::newRow("8193 points") << FramePacket(MAX_FRAME_POINTS + 1,
                                                QList<BeyondPoint>(MAX_FRAME_POINTS + 1))
                                 << int(ParseError::BadPointCount);
    // Count and size are right in this row and the next, so the coordinate decides. One puts the
    // bad value in x, the other in y, so both axes are covered.
    QTest::newRow("NaN coordinate") << FramePacket(
                                           1, {Point(std::numeric_limits<float>::quiet_NaN(), 0, 0xFF, 0)})
                                    << int(ParseError::BadCoordinate);
    QTest::newRow("infinite coordinate")
        << FramePacket(1, {Point(0, std::numeric_limits<float>::infinity(), 0xFF, 0)})
        << int(ParseError::BadCoordinate);
}

void TestPreviewParts::parseChecksWholePacket()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, error);
    Message message;
    QCOMPARE(int(Parse(reinterpret_cast<const unsigned char*>(packet.constData()), size_t(packet.size()),
                       message)),
             error);
}

void TestPreviewParts::parseReadsFrame()
{
    const QList<BeyondPoint> board = BoardFrame();
    const QByteArray packet = FramePacket(int(board.size()), board, 2);
    Message message;
    QCOMPARE(
        Parse(reinterpret_cast<const unsigned char*>(packet.constData()), size_t(packet.size()), message),
        ParseError::None);
    QCOMPARE(message.type, MsgFrame);
    QCOMPARE(message.frame.zone, 2);
    // A literal instead of board.size(), so that a change in the board's drawing shows up here;
    // ildaRoundTrip counts on 339 points as well.
    QCOMPARE(message.frame.pointCount, 339);
    QCOMPARE(message.frame.sequence, 7u);
    QVERIFY(std::memcmp(message.points, board.constData(), board.size() * sizeof(BeyondPoint)) == 0);
}

void TestPreviewParts::privateDirectoryOnly()
{
    QTemporaryDir dir;
    QVERIFY(IsPrivateDirectory(dir.path().toStdString())); // QTemporaryDir makes it 0700
    // Access for the group alone, with none for others, is already enough to be refused.
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0750) == 0);
    QVERIFY(!IsPrivateDirectory(dir.path().toStdString()));
    // Back to 0700, so that the link below leads to a directory that would pass, and the refusal
    // can come from its being a link.
    QVERIFY(chmod(dir.path().toLocal8Bit().constData(), 0700) == 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(dir.path(), link));
    QVERIFY(!IsPrivateDirectory(link.toStdString()));

    // An unfit runtime directory is passed over for the private one in /tmp.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/tmp");
    std::string error;
    const std::string path = SocketPath(error);
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // /tmp set for the tests after it.
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(QString::fromStdString(path),
             QStringLiteral("/tmp/rallyxon-%1/rallyxon-preview.socket").arg(geteuid()));
}

void TestPreviewParts::statsOverLastSecondAndRun()
{
    FrameStats stats;
    // Timestamps are in nanoseconds.
    constexpr int64_t ms = 1'000'000;
    // Two seconds of a shown game: a 175-point frame every 9 ms, one late.
    int64_t t = 0;
    for (int i = 0; i < 222; ++i) {
        t += i == 100 ? 20 * ms : 9 * ms;
        stats.Add(t, 175);
    }
    // Then hidden: empty frames every 3 ms for half a second.
    for (int i = 0; i < 166; ++i) {
        t += 3 * ms;
        stats.Add(t, 0);
    }
    // 222 drawn and 166 empty frames. The empty ones count here but must not touch the drawn
    // figures below: their 3 ms gaps would pull the median down from 9.
    QCOMPARE(stats.Frames(), 388u);
    QCOMPARE(stats.DrawnFrames(), 222u);
    QCOMPARE(stats.PointsPerDrawnFrame(), 175.0);
    QCOMPARE(stats.DrawnIntervalPercentileMs(50), 9.0);
    // 222 drawn frames have 221 intervals between them, and one is late. That is under half a
    // percent, so the 99th percentile still reads 9 ms and the 100th finds the 20.
    QCOMPARE(stats.DrawnIntervalPercentileMs(99), 9.0);
    QCOMPARE(stats.DrawnIntervalPercentileMs(100), 20.0);
    QCOMPARE(stats.DrawnIntervalMaxMs(), 20.0);
    // 221 intervals of 9 ms plus the 11 extra of the late one make 2000 ms, so 110.5 frames per
    // second. Dividing 222 frames by that time would be one too many.
    QVERIFY(std::abs(stats.DrawnFramesPerSecond() - 221.0 * 1000.0 / (221.0 * 9.0 + 11.0)) < 1e-6);
    // The last second: 166 empty frames over 498 ms, and the 56 drawn ones
    // of the 502 ms before them.
    QCOMPARE(stats.FramesPerSecond(t), 166.0 + 56.0);
    QCOMPARE(stats.PointsPerSecond(t), 56.0 * 175.0);
    // Unlike PointsPerDrawnFrame, the live average divides by the empty frames too: 9800 points
    // over 222 frames, about 44.
    QCOMPARE(stats.PointsPerFrame(t), 56.0 * 175.0 / 222.0);
    // Long after, nothing is live.
    QCOMPARE(stats.FramesPerSecond(t + 2000 * ms), 0.0);
    // No frames in the window must give 0, not the NaN of 0 / 0.
    QCOMPARE(stats.PointsPerFrame(t + 2000 * ms), 0.0);
}

// A slow call at the start stops counting once it is five seconds old.
void TestPreviewParts::slowestOfTheLastSeconds()
{
    constexpr int64_t s = 1'000'000'000;
    RecentMaximum slowest(5 * s);
    QCOMPARE(slowest.Max(0), 0u);
    slowest.Add(0, 900);
    slowest.Add(1 * s, 40);
    slowest.Add(2 * s, 70);
    slowest.Add(3 * s, 50);
    QCOMPARE(slowest.Max(3 * s), 900u);
    // The window includes its far edge: a value exactly five seconds old still counts, and one
    // nanosecond later it is gone.
    QCOMPARE(slowest.Max(5 * s), 900u);
    QCOMPARE(slowest.Max(5 * s + 1), 70u);
    // The 50 was added after the 70 and was hidden behind it. It has to be kept all the same,
    // since it outlives the 70; the 40, older and smaller than the 70, can never surface again.
    QCOMPARE(slowest.Max(7 * s + 1), 50u);
    slowest.Add(8 * s, 60);
    QCOMPARE(slowest.Max(8 * s), 60u);
    QCOMPARE(slowest.Max(20 * s), 0u);
}

void TestPreviewParts::ildaRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("game.ild"));
    IldaWriter writer;
    QString error;
    // The zone is given as an index from 0, so 1 appears in the file as "Zone 2".
    QVERIFY(writer.Open(path, 1, &error));
    const QList<BeyondPoint> first = BoardFrame(0);
    // In turn: the ends of the 16-bit range, values beyond it with a black point, and fractions
    // with a filled top colour byte.
    const QList<BeyondPoint> second = {Point(-32768.0f, 32767.0f, 0x123456, 1),
                                       Point(40000.0f, -40000.0f, 0, 3),
                                       Point(0.4f, -0.6f, 0xFF000000 | 0x0030FF, 0)};
    QCOMPARE(writer.Write(first.constData(), int(first.size())), IldaWriter::Result::Written);
    QCOMPARE(writer.Write(second.constData(), int(second.size())), IldaWriter::Result::Written);
    // Close has to come before reading. The first frame's header must hold a total of 2, which is
    // not known when that frame is written.
    QVERIFY(writer.Close());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const IldaFile ilda = ReadIlda(file.readAll());
    QVERIFY2(ilda.error.isEmpty() || ilda.closed, qPrintable(ilda.error));
    QVERIFY(ilda.closed);
    QCOMPARE(ilda.frames.size(), 2);
    QCOMPARE(ilda.closingTotal, 2);
    for (int f = 0; f < 2; ++f) {
        const IldaFrame& frame = ilda.frames[f];
        QCOMPARE(frame.format, 5);
        QCOMPARE(frame.number, f);
        QCOMPARE(frame.total, 2);
        // The explicit length keeps the two padding NULs; without it the QByteArray would end at
        // the first one and hold six bytes.
        QCOMPARE(frame.name, QByteArray("Zone 2\0\0", 8));
        QCOMPARE(frame.company, QByteArray("Rallyxon"));
    }
    const IldaFrame& board = ilda.frames[0];
    QCOMPARE(board.records, 339);
    for (int i = 0; i < 339; ++i) {
        const IldaRecord& r = board.points[i];
        // int() cuts fractions off where the writer rounds, so this comparison relies on the board
        // having whole coordinates.
        QCOMPARE(int(r.x), int(first[i].x));
        QCOMPARE(int(r.y), int(first[i].y));
        QCOMPARE(r.red, uint8_t(first[i].color >> 16));
        QCOMPARE(r.green, uint8_t(first[i].color >> 8));
        QCOMPARE(r.blue, uint8_t(first[i].color));
        QCOMPARE(r.Blanked(), first[i].color == 0);
        QCOMPARE(r.Last(), i == 338);
        // Blanking and last point use the two top bits of the status byte; the other six must stay
        // clear.
        QCOMPARE(r.status & 0x3F, 0);
    }
    // Out-of-range coordinates are clamped and fractions rounded; the top byte of the colour is not colour.
    const IldaFrame& edge = ilda.frames[1];
    QCOMPARE(int(edge.points[0].x), -32768);
    QCOMPARE(int(edge.points[0].y), 32767);
    QCOMPARE(int(edge.points[1].x), 32767);
    QCOMPARE(int(edge.points[1].y), -32768);
    QVERIFY(edge.points[1].Blanked());
    QCOMPARE(int(edge.points[2].x), 0);
    // -0.6 rounds to -1; plain truncation would give 0.
    QCOMPARE(int(edge.points[2].y), -1);
    QVERIFY(!edge.points[2].Blanked());
    QCOMPARE(edge.points[2].blue, uint8_t(0xFF));
    QCOMPARE(edge.points[2].green, uint8_t(0x30));
    QCOMPARE(edge.points[2].red, uint8_t(0));
}

void TestPreviewParts::ildaSkipsEmptyFramesAndStopsWhenFull()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.ild"));
    IldaWriter writer;
    QString error;
    QVERIFY(writer.Open(path, 0, &error));
    const BeyondPoint point = Point(5.0f, 6.0f, 0xFFFFFF, 0);
    // In ILDA a header with no records marks the end of the file, so an empty frame written out
    // would hide all that follow. Skipping it also uses up no number or room: kMaxFrames frames
    // still fit afterwards.
    QCOMPARE(writer.Write(nullptr, 0), IldaWriter::Result::Skipped);
    for (int i = 0; i < IldaWriter::kMaxFrames; ++i)
        QCOMPARE(writer.Write(&point, 1), IldaWriter::Result::Written);
    // Full refuses this frame but does not spoil the recording: Close still succeeds and the file
    // reads back complete.
    QCOMPARE(writer.Write(&point, 1), IldaWriter::Result::Full);
    QVERIFY(writer.Close());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const IldaFile ilda = ReadIlda(file.readAll());
    QVERIFY(ilda.closed);
    QCOMPARE(ilda.frames.size(), IldaWriter::kMaxFrames);
    // Frames are numbered from 0, so the last number is one below the total.
    QCOMPARE(ilda.frames.last().number, IldaWriter::kMaxFrames - 1);
    QCOMPARE(ilda.frames.first().total, IldaWriter::kMaxFrames);
    QCOMPARE(ilda.frames.last().total, IldaWriter::kMaxFrames);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestPreviewParts)
#include "tst_previewparts.moc"
