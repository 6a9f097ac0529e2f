// The binding against the SDK double, loaded the ordinary way (LD_LIBRARY_PATH
// points at it): which calls reach the library, in which order, with what.

#include "badbey.h"
#include "laserpointtesting.h"
#include "sdkdouble.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Passes everything to the real library and notes when it is released,
// measured in calls the double had seen by then.
class ReleaseWatch : public BeyondSdkLibrary
{
public:
    // The references point at locals of the test, which must outlive the BadBey that owns this
    // object, because Release() writes to them during destruction.
    ReleaseWatch(SdkDouble& sdk, int& releases, int& releasedAfter)
        : sdk(sdk), releases(releases), releasedAfter(releasedAfter)
    {
    }
    bool Load() override { return real.Load(); }
    void Release() override
    {
        // Both notes are taken before the real release, so releasedAfter is the number of library
        // calls made up to that moment.
        ++releases;
        releasedAfter = sdk.callCount();
        real.Release();
    }
    int32_t Call(BeyondSdk::EntryPoint entry) override { return real.Call(entry); }
    int32_t SendFrame(int32_t a1, int32_t zone, int32_t a3, const char* image, int32_t count,
                      const BeyondPoint* points, void* a7, int32_t a8, int32_t a9) override
    {
        return real.SendFrame(a1, zone, a3, image, count, points, a7, a8, a9);
    }

private:
    QtBeyondSdkLibrary real;
    SdkDouble& sdk;
    int& releases;
    int& releasedAfter;
};

// The full sequence of a successful connection: ask whether the program is ready, create the
// instance, read the build, then switch the laser output off. ConnectBeyond() therefore leaves the
// output disabled.
const QStringList kConnectCalls{"ldbBeyondExeReady", "ldbCreate", "ldbGetBeyondVersion",
                                "ldbDisableLaserOutput"};

} // namespace

class TestBadBey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connect_data();
    void connect();
    void reconnect_data();
    void reconnect();
    void isBeyondReady_data();
    void isBeyondReady();
    void outputAndZones();
    void sendFrame();
    void sendFrameRecords();
    void sendFrameWithoutZone();
    void sendBufferZeroPastFrame();
    void sendFrameLimits_data();
    void sendFrameLimits();
    void destruction_data();
    void destruction();

private:
    // Watches the same loaded library that BadBey calls into, so the binding's calls appear in
    // this log without being passed through it.
    SdkDouble sdk;
};

// A failure here makes QTest skip the whole class, so a missing double gives one clear message
// instead of many failed comparisons.
void TestBadBey::initTestCase()
{
    QVERIFY2(sdk.isLoaded(), "the SDK double is not on LD_LIBRARY_PATH");
}

// Clears the call log before every test and row. The tests also count on a reset double answering
// as ready with build 1620.
void TestBadBey::init()
{
    sdk.reset();
}

// Only the answer 1 counts as ready; 2 and -1 are refused just like 0. Each refusal ends after the
// first call, returns -1 and creates nothing.
void TestBadBey::connect_data()
{
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("created");

    QTest::newRow("not running") << 0 << 1620 << -1 << QStringList{"ldbBeyondExeReady"} << false;
    QTest::newRow("answers 2") << 2 << 1620 << -1 << QStringList{"ldbBeyondExeReady"} << false;
    QTest::newRow("answers -1") << -1 << 1620 << -1 << QStringList{"ldbBeyondExeReady"} << false;
    QTest::newRow("ready, 1620") << 1 << 1620 << 1620 << kConnectCalls << true;
    // Too old still makes an instance; the caller judges the build.
    QTest::newRow("ready, 1613") << 1 << 1613 << 1613 << kConnectCalls << true;
}

void TestBadBey::connect()
{
    QFETCH(int, ready);
    QFETCH(int, build);
    QFETCH(int, result);
    QFETCH(QStringList, calls);
    QFETCH(bool, created);

    BadBey bey;
    QVERIFY(bey.dllLoaded);
    // Loading the library in the constructor makes no SDK call, so the log holds only what
    // ConnectBeyond() does.
    QCOMPARE(sdk.callCount(), 0);
    sdk.setReady(ready);
    sdk.setBuild(build);
    QCOMPARE(bey.ConnectBeyond(), result);
    QCOMPARE(sdk.names(), calls);
    QCOMPARE(bey.sdkCreated, created);
    // -5 is the value beyondVersion has until a connection succeeds.
    QCOMPARE(bey.beyondVersion.load(), created ? build : -5);
}

// A second connect first destroys the existing instance and then starts over. If the program has
// gone by then, the old instance is still destroyed and none replaces it.
void TestBadBey::reconnect_data()
{
    QTest::addColumn<int>("readyAgain");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("created");
    QTest::addColumn<int>("result");

    QTest::newRow("still ready") << 1 << (QStringList{"ldbDestroy"} + kConnectCalls) << true << 1630;
    QTest::newRow("gone") << 0 << QStringList{"ldbDestroy", "ldbBeyondExeReady"} << false << -1;
}

void TestBadBey::reconnect()
{
    QFETCH(int, readyAgain);
    QFETCH(QStringList, calls);
    QFETCH(bool, created);
    QFETCH(int, result);

    BadBey bey;
    QCOMPARE(bey.ConnectBeyond(), 1620);
    // Drops the calls of the first connection from the log and puts the double's answers back, so
    // ready and build have to be set after it.
    sdk.reset();
    sdk.setReady(readyAgain);
    sdk.setBuild(1630);
    QCOMPARE(bey.ConnectBeyond(), result);
    QCOMPARE(sdk.names(), calls);
    QCOMPARE(bey.sdkCreated, created);
    // The build of the last successful connection stays.
    QCOMPARE(bey.beyondVersion.load(), created ? 1630 : 1620);
}

// The lowest accepted build is 1614. When the program is not running, the build is not asked for.
void TestBadBey::isBeyondReady_data()
{
    QTest::addColumn<int>("ready");
    QTest::addColumn<int>("build");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("calls");

    const QStringList both{"ldbBeyondExeReady", "ldbGetBeyondVersion"};
    QTest::newRow("not running") << 0 << 1620 << false << QStringList{"ldbBeyondExeReady"};
    QTest::newRow("1613") << 1 << 1613 << false << both;
    QTest::newRow("1614") << 1 << 1614 << true << both;
    QTest::newRow("1620") << 1 << 1620 << true << both;
}

// The query only asks: after it the instance still exists and beyondVersion still holds 1620 from
// the connection, even in the rows where the double now answers 1613 or 1614.
void TestBadBey::isBeyondReady()
{
    QFETCH(int, ready);
    QFETCH(int, build);
    QFETCH(bool, result);
    QFETCH(QStringList, calls);

    BadBey bey;
    QCOMPARE(bey.ConnectBeyond(), 1620);
    sdk.reset();
    sdk.setReady(ready);
    sdk.setBuild(build);
    QCOMPARE(bey.IsBeyondReady(), result);
    QCOMPARE(sdk.names(), calls);
    QVERIFY(bey.sdkCreated);
    QCOMPARE(bey.beyondVersion.load(), 1620);
}

// These calls pass straight to the library without an instance and do not create one. False maps
// to the disable call and true to the enable call.
void TestBadBey::outputAndZones()
{
    BadBey bey;
    // Before any connection, as at start-up.
    bey.SetLaserOutput(false);
    bey.SetLaserOutput(true);
    sdk.setZoneCount(7);
    QCOMPARE(bey.GetZoneCount(), 7);
    QCOMPARE(sdk.names(), (QStringList{"ldbDisableLaserOutput", "ldbEnableLaserOutput", "ldbGetZoneCount"}));
    QCOMPARE(bey.sdkCreated, false);
}

void TestBadBey::sendFrame()
{
    BadBey bey;
    bey.zoneIndex = 2;
    // A playing frame: ball, two paddles, two court edges.
    bey.DrawCircle(800, QPoint(0, 0), 0x0030FF, 20);
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(-32000, 0), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(32000, 0), 0xFFFFFF, 20, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, 32000), 0xFFFF00, 50, LineSingle);
    bey.DrawLine(QVector2D(64000.0f, 0.0f), QPoint(0, -32000), 0xFFFF00, 50, LineSingle);
    // Copied first because SendFrame() empties the frame, and the sent records are compared with
    // these points below.
    const LaserFrame drawn = bey.frame;
    QCOMPARE(drawn.size(), 175);
    const qsizetype capacity = bey.frame.capacity();

    bey.SendFrame();

    QCOMPARE(sdk.names(), QStringList{"ldbSendFrame"});
    const SdkDoubleCall c = sdk.call(0);
    // The zone index goes out twice, as the first argument and as the zone.
    QCOMPARE(c.arg1, 2);
    QCOMPARE(c.zone, 2);
    QCOMPARE(c.arg3, 0);
    QCOMPARE(QByteArray(c.image), QByteArray("SingleZone"));
    QCOMPARE(c.imageLength, 10);
    QCOMPARE(c.count, 175);
    QVERIFY(c.points != 0);
    QCOMPARE(c.arg7, uintptr_t{0});
    QCOMPARE(c.arg8, 100);
    QCOMPARE(c.arg9, -1);
    const QList<BeyondPoint> sent = sdk.points(0);
    QCOMPARE(sent.size(), 175);
    for (qsizetype i = 0; i < sent.size(); ++i)
        QCOMPARE(RecordBytes(sent[i]), RecordBytes(ToBeyondPoint(drawn[i])));

    // Emptied, and ready for the next frame without growing again.
    QVERIFY(bey.frame.isEmpty());
    QCOMPARE(bey.frame.capacity(), capacity);

    // The zone is read at every send.
    bey.zoneIndex = 0;
    // An empty frame is still sent, with a count of 0; it is not skipped.
    bey.SendFrame();
    QCOMPARE(sdk.call(1).zone, 0);
    QCOMPARE(sdk.call(1).count, 0);
}

// Pins the exact bytes of a record, 20 for each point, so a change in field order, padding or
// number conversion shows even if ToBeyondPoint() and the sender change together.
void TestBadBey::sendFrameRecords()
{
    BadBey bey;
    bey.frame << LaserPoint{-32000, 5000, 0, 0xFFFFFF, 1} << LaserPoint{-2666, 10666, 0, 0, 3};
    bey.SendFrame();
    const QList<BeyondPoint> sent = sdk.points(0);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(RecordBytes(sent[0]).toHex(), QByteArray("0000fac600409c4500000000ffffff0000000100"));
    QCOMPARE(RecordBytes(sent[1]).toHex(), QByteArray("00a026c500a82646000000000000000000000300"));
}

// A negative zone means no call at all, yet the frame is emptied, so undelivered points do not
// pile up into the next frame.
void TestBadBey::sendFrameWithoutZone()
{
    BadBey bey;
    bey.zoneIndex = -1;
    bey.DrawLine(QVector2D(0.0f, 10000.0f), QPoint(0, 0), 1, 20, LineSingle);
    bey.SendFrame();
    QCOMPARE(sdk.callCount(), 0);
    QVERIFY(bey.frame.isEmpty());
}

void TestBadBey::sendBufferZeroPastFrame()
{
    // A long frame, then shorter ones: nothing of an earlier frame may stay
    // in the records past the points of the latest send.
    BadBey bey;
    // The frame of 300 fills records that the later ones do not reach. Each point has nonzero
    // coordinates, so any leftover would show.
    for (const int points : {300, 40, 0, 40}) {
        for (int i = 0; i < points; ++i)
            bey.frame << LaserPoint{i + 1, -i - 1, 7, 0xFFFFFF, 1};
        bey.SendFrame();
    }
    QCOMPARE(sdk.callCount(), 4);
    const SdkDoubleCall last = sdk.call(3);
    QCOMPARE(last.count, 40);
    // Reads the sender's own buffer through the address it passed, which is valid only while bey
    // is alive. The first 40 records belong to the last frame; everything from there to
    // MAX_FRAME_POINTS must be zero.
    const auto* records = reinterpret_cast<const unsigned char*>(last.points) + 40 * sizeof(BeyondPoint);
    const size_t tail = (MAX_FRAME_POINTS - 40) * sizeof(BeyondPoint);
    QVERIFY(std::all_of(records, records + tail, [](unsigned char b) { return b == 0; }));
}

// A frame of exactly MAX_FRAME_POINTS goes out whole. One point more is not cut down to fit: the
// call is still made, but with a count of 0.
void TestBadBey::sendFrameLimits_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("sent");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("full") << MAX_FRAME_POINTS << MAX_FRAME_POINTS;
    // Only a direct write can make this; it is never sent.
    QTest::newRow("over the limit") << MAX_FRAME_POINTS + 1 << 0;
}

void TestBadBey::sendFrameLimits()
{
    QFETCH(int, points);
    QFETCH(int, sent);
    BadBey bey;
    for (int i = 0; i < points; ++i)
        bey.frame << LaserPoint{i % 30000, -(i % 20000), 0, uint32_t(i), i % 4};
    const LaserFrame drawn = bey.frame;
    // The expected message has to be announced before SendFrame() prints it. QTest also fails the
    // test if it never comes.
    if (points > MAX_FRAME_POINTS)
        QTest::ignoreMessage(QtDebugMsg,
                             qPrintable(QStringLiteral("Frame of %1 points not sent").arg(points)));
    bey.SendFrame();
    QCOMPARE(sdk.names(), QStringList{"ldbSendFrame"});
    QCOMPARE(sdk.call(0).count, sent);
    const QList<BeyondPoint> records = sdk.points(0);
    QCOMPARE(records.size(), sent);
    if (sent > 0) {
        // Comparing the last and the first record catches a frame that is shifted or cut short,
        // without checking every point.
        QCOMPARE(RecordBytes(records.last()), RecordBytes(ToBeyondPoint(drawn[sent - 1])));
        QCOMPARE(RecordBytes(records.first()), RecordBytes(ToBeyondPoint(drawn[0])));
    }
    QVERIFY(bey.frame.isEmpty());
}

// With an instance, destruction disables the output before destroying it. Without one neither call
// is made, so the readiness check from the failed connect stays the last entry.
void TestBadBey::destruction_data()
{
    QTest::addColumn<int>("ready");
    QTest::addColumn<QStringList>("lastCalls");

    QTest::newRow("connected") << 1 << QStringList{"ldbDisableLaserOutput", "ldbDestroy"};
    QTest::newRow("not connected") << 0 << QStringList{"ldbBeyondExeReady"};
}

void TestBadBey::destruction()
{
    QFETCH(int, ready);
    QFETCH(QStringList, lastCalls);
    int releases = 0;
    int releasedAfter = -1;
    {
        // BadBey takes ownership of the watch. The inner block ends its life before the checks, so
        // the log and the counters include everything the destructor does.
        auto bey =
            std::make_unique<BadBey>(nullptr, std::make_unique<ReleaseWatch>(sdk, releases, releasedAfter));
        QVERIFY(bey->dllLoaded);
        sdk.setReady(ready);
        bey->ConnectBeyond();
    }
    const QStringList names = sdk.names();
    // Compares only the tail of the log, as the connect calls come before it. When connected that
    // is the last two of six calls.
    QCOMPARE(names.mid(names.size() - lastCalls.size()), lastCalls);
    // Released once, after its last call.
    QCOMPARE(releases, 1);
    // Equal counts mean no call followed the release: 6 when connected, 1 when not.
    QCOMPARE(releasedAfter, names.size());
}

QTEST_GUILESS_MAIN(TestBadBey)
#include "tst_badbey.moc"
