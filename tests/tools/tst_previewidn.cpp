// laser-preview as an IDN receiver: streams cut into pictures, the window's
// figures, and the process drawing, counting and recording a stream.

#include "ildareader.h"
#include "previewcore.h"
#include "previewtestsupport.h"
#include "previewview.h"
#include "previewwindow.h"

#include "idntestpackets.h"

#include <QLabel>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>

using IdnTest::Pt;
using IdnTest::Stream;

namespace {

// One drawing of the court as a sender streams it: a dark move to the top
// left corner, a red line along the top, a dark move down, a green line
// along the bottom: 100 samples.
std::vector<Pt> Drawing()
{
    std::vector<Pt> points;
    for (int i = 0; i < 10; ++i)
        points.push_back(Pt{int16_t(-20000 + i * 1000), int16_t(20000 - i * 1000), 0, 0, 0});
    for (int i = 0; i < 40; ++i)
        points.push_back(Pt{int16_t(-20000 + i * 1000), 20000, 255, 0, 0});
    for (int i = 0; i < 10; ++i)
        points.push_back(Pt{20000, int16_t(20000 - i * 4000), 0, 0, 0});
    for (int i = 0; i < 40; ++i)
        points.push_back(Pt{int16_t(20000 - i * 1000), -20000, 0, 255, 0});
    return points;
}

// `drawings` drawings end to end, in wave chunks of 50 samples of 2 ms (25,000 samples a second).
std::vector<QByteArray> WaveStream(Stream& s, int drawings)
{
    std::vector<Pt> all;
    for (int i = 0; i < drawings; ++i) {
        const std::vector<Pt> one = Drawing();
        all.insert(all.end(), one.begin(), one.end());
    }
    std::vector<QByteArray> datagrams;
    for (size_t at = 0; at < all.size(); at += 50) {
        const std::vector<Pt> piece(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + 50));
        datagrams.push_back(s.Wave(piece, 2000, datagrams.size() % 25 == 0));
    }
    return datagrams;
}

Idn::Chunk WaveChunk(const std::vector<Pt>& points, int64_t startUs, int64_t sampleUs)
{
    Idn::Chunk chunk;
    chunk.mode = Idn::ModeContinuous;
    chunk.timestampUs = startUs;
    for (size_t i = 0; i < points.size(); ++i) {
        const Pt& p = points[i];
        chunk.samples.push_back(Idn::Sample{startUs + int64_t(i) * sampleUs, p.x, p.y, p.r, p.g, p.b});
    }
    return chunk;
}

bool OnTopLine(const IldaRecord& r)
{
    return r.y == 20000 && r.x >= -20000 && r.x <= 20000;
}

bool OnBottomLine(const IldaRecord& r)
{
    return r.y == -20000 && r.x >= -20000 && r.x <= 20000;
}

// The port a preview started with --idn 127.0.0.1:0 says it took; 0 if none.
quint16 ReadyPort(PreviewProcess& preview)
{
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("ready on 127\\.0\\.0\\.1:(\\d+)"))
            .match(QString::fromUtf8(preview.Errors()));
    return ready.hasMatch() ? quint16(ready.captured(1).toUInt()) : 0;
}

} // namespace

class TestPreviewIdn : public QObject
{
    Q_OBJECT

private slots:
    void cutsStreamIntoDrawings_data();
    void cutsStreamIntoDrawings();
    void cutsUnbrokenLineKeepingItsSegment();
    void framesArePicturesAsTheyAre();
    void addressOption_data();
    void addressOption();
    void windowShowsStreamAndFigures();
    void processDrawsCountsAndRecords();
    void signalStartsFiguresAnew();
    void namesABadAddress_data();
    void namesABadAddress();

private:
    QTemporaryDir runtime;
};

void TestPreviewIdn::cutsStreamIntoDrawings_data()
{
    QTest::addColumn<int>("shift"); // x of each drawing after the one before
    QTest::addColumn<QList<int>>("sizes");
    // The same drawing again and again: one a picture, each from the point where
    // its red line begins; the first holds the way there, the last lacks the way on.
    QTest::newRow("repeated drawing") << 0 << QList<int>{110, 100, 100, 100, 100, 100, 100, 100, 100, 90};
    // A drawing that never comes back to its start: cut at the first
    // dark-to-lit step after 20 ms, where the sixth drawing's line begins.
    QTest::newRow("moving drawing") << 500 << QList<int>{510, 490};
}

void TestPreviewIdn::cutsStreamIntoDrawings()
{
    QFETCH(int, shift);
    QFETCH(QList<int>, sizes);
    std::vector<std::vector<BeyondPoint>> pictures;
    IdnPictures cutter([&](const std::vector<BeyondPoint>& p) { pictures.push_back(p); });
    // Ten drawings of 100 samples at 40 µs: 4 ms each.
    int64_t t = 0;
    for (int i = 0; i < 10; ++i) {
        std::vector<Pt> drawing = Drawing();
        for (Pt& p : drawing)
            p.x = int16_t(p.x + i * shift);
        cutter.Add(WaveChunk(drawing, t, 40));
        t += 4000;
    }
    cutter.Flush();
    QList<int> got;
    for (const auto& picture : pictures)
        got << int(picture.size());
    QCOMPARE(got, sizes);
    for (size_t i = 1; i < pictures.size(); ++i) {
        // No line is cut: each picture after the first begins with a red line's first point.
        QCOMPARE(pictures[i].front().color, 0xFF0000u);
        QCOMPARE(pictures[i].front().y, 20000.0f);
        QCOMPARE(pictures[i - 1].back().color, 0u);
    }
}

void TestPreviewIdn::cutsUnbrokenLineKeepingItsSegment()
{
    std::vector<std::vector<BeyondPoint>> pictures;
    IdnPictures cutter([&](const std::vector<BeyondPoint>& p) { pictures.push_back(p); });
    // A blue line lit for 120 ms: never dark, so cut every 50 ms.
    cutter.Add(WaveChunk(IdnTest::Line(1200, -30000, 0, 50, 0, 0, 0, 255), 0, 100));
    QCOMPARE(pictures.size(), size_t(2));
    QCOMPARE(pictures[0].size(), size_t(500));
    // The next slice starts dark at the last point, so the segment between them is drawn.
    const BeyondPoint& joint = pictures[1].front();
    QCOMPARE(joint.color, 0u);
    QCOMPARE(joint.x, pictures[0].back().x);
    QCOMPARE(pictures[1][1].x, pictures[0].back().x + 50.0f);
    QCOMPARE(pictures[1][1].color, 0x0000FFu);
}

void TestPreviewIdn::framesArePicturesAsTheyAre()
{
    std::vector<std::vector<BeyondPoint>> pictures;
    IdnPictures cutter([&](const std::vector<BeyondPoint>& p) { pictures.push_back(p); });
    cutter.Add(WaveChunk(Drawing(), 0, 40)); // half a slice, handed on before the frame
    Idn::Chunk frame = WaveChunk(Drawing(), 10'000, 40);
    frame.mode = Idn::ModeDiscrete;
    frame.samples[0].r = 255; // the positioning sample stays dark whatever it says
    cutter.Add(frame);
    QCOMPARE(pictures.size(), size_t(2));
    QCOMPARE(pictures[0].size(), size_t(100));
    QCOMPARE(pictures[1].size(), size_t(100));
    QCOMPARE(pictures[1][0].color, 0u);
    QCOMPARE(pictures[1][10].color, 0xFF0000u);
    QCOMPARE(pictures[1][10].y, 20000.0f);
}

void TestPreviewIdn::addressOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "192.168.1.20:7300"
                                   << "192.168.1.20" << 7300;
    QTest::newRow("host alone") << "10.0.0.5"
                                << "10.0.0.5" << 7255;
    QTest::newRow("port alone") << ":0"
                                << "127.0.0.1" << 0;
    QTest::newRow("IPv6") << "[::1]:7256"
                          << "::1" << 7256;
    QTest::newRow("IPv6 alone") << "::1"
                                << "::1" << 7255;
    QTest::newRow("name") << "projector.local:7255"
                          << "" << 0;
    QTest::newRow("port too big") << "127.0.0.1:70000"
                                  << "" << 0;
    QTest::newRow("port not a number") << "127.0.0.1:x"
                                       << "" << 0;
    QTest::newRow("bracket open") << "[::1:7255"
                                  << "" << 0;
}

void TestPreviewIdn::addressOption()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QHostAddress parsedHost;
    quint16 parsedPort = 1;
    QString error;
    const bool ok = PreviewCore::ParseIdnAddress(text, &parsedHost, &parsedPort, &error);
    QCOMPARE(ok, !host.isEmpty());
    if (ok) {
        QCOMPARE(parsedHost, QHostAddress(host));
        QCOMPARE(int(parsedPort), port);
    } else {
        QVERIFY(!error.isEmpty());
    }
}

void TestPreviewIdn::windowShowsStreamAndFigures()
{
    PreviewCore::Options options;
    options.idn = true;
    options.idnPort = 0;
    PreviewCore core(options);
    QString error;
    QVERIFY2(core.Start(&error), qPrintable(error));
    PreviewWindow window(&core);
    QVERIFY(core.IdnAddress().startsWith(QLatin1String("127.0.0.1:")));
    QLabel* samples = window.IdnFigure(QStringLiteral("Samples per second"));
    QLabel* sequence = window.IdnFigure(QStringLiteral("Sequence errors"));
    QLabel* lead = window.IdnFigure(QStringLiteral("Lead"));
    QVERIFY(samples && sequence && lead && window.IdnFigure(QStringLiteral("Timestamp errors")));
    const QStringList texts = [&] {
        QStringList all;
        for (const QLabel* label : window.SidePanel()->findChildren<QLabel*>())
            all << label->text();
        return all;
    }();
    QVERIFY2(texts.contains(QStringLiteral("Receiving IDN-Stream on %1").arg(core.IdnAddress())),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(texts.contains(QStringLiteral("Session: none yet")));

    QUdpSocket sender;
    sender.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    Stream s;
    const std::vector<QByteArray> stream = WaveStream(s, 12);
    for (const QByteArray& datagram : stream)
        sender.writeDatagram(datagram, QHostAddress::LocalHost, core.IdnInput()->Port());
    QTRY_VERIFY_WITH_TIMEOUT(core.Stats(0).Frames() >= 1, 5000);
    QCOMPARE(sequence->text(), QStringLiteral("0"));
    QVERIFY(core.OutputEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(samples->text() != QLatin1String("0"), 5000);
    QVERIFY(lead->text().endsWith(QLatin1String(" ms")));

    // The picture shows the red line at the top.
    PreviewView view(&core);
    view.resize(400, 400);
    const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor top = picture.pixelColor(200, int((32767.0 - 20000.0) / 65535.0 * 400));
    QVERIFY2(top.red() > 150 && top.green() < 80, qPrintable(top.name()));

    // A gap in the sequence shows in red; the close in the session line.
    ++s.sequence;
    sender.writeDatagram(s.Wave(Drawing(), 4000, false), QHostAddress::LocalHost, core.IdnInput()->Port());
    QTRY_COMPARE_WITH_TIMEOUT(sequence->text(), QStringLiteral("1"), 5000);
    QVERIFY(!sequence->styleSheet().isEmpty());
    sender.writeDatagram(s.CloseChannel(), QHostAddress::LocalHost, core.IdnInput()->Port());
    sender.writeDatagram(s.CloseSession(), QHostAddress::LocalHost, core.IdnInput()->Port());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QLabel* label : window.SidePanel()->findChildren<QLabel*>())
                if (label->text() == QLatin1String("Session: closed by the sender"))
                    return true;
            return false;
        }(),
        5000);
    // The projector is dark once the sender is gone.
    QVERIFY(core.Frame().empty());
    QVERIFY(!core.OutputEnabled());
}

void TestPreviewIdn::processDrawsCountsAndRecords()
{
    QVERIFY(runtime.isValid());
    const QString file = runtime.filePath(QStringLiteral("idn.ild"));
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--idn", "127.0.0.1:0", "--record", file, "--stats"}));
    const quint16 port = ReadyPort(preview);
    QVERIFY2(port != 0, preview.Errors().constData());

    QUdpSocket sender;
    sender.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    Stream s;
    // 40 drawings of 4 ms, sent about as fast as they play, 10 ms ahead.
    const std::vector<QByteArray> stream = WaveStream(s, 40);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 2000 - 10'000));
        sender.writeDatagram(stream[i], QHostAddress::LocalHost, port);
    }
    sender.writeDatagram(s.CloseChannel(), QHostAddress::LocalHost, port);
    sender.writeDatagram(s.CloseSession(), QHostAddress::LocalHost, port);

    // Then another session of frames at the same rate, the last in fragments.
    QUdpSocket frameSender;
    frameSender.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(frameSender.bind(QHostAddress::LocalHost, 0));
    Stream f;
    f.sequence = 60000;
    for (int i = 0; i < 4; ++i) {
        frameSender.writeDatagram(f.Frame(Drawing(), 99 * 40), QHostAddress::LocalHost, port);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    for (const QByteArray& part : f.Fragments(IdnTest::Line(700, -20000, -20000, 50, 0, 0, 255, 0), 699 * 40))
        frameSender.writeDatagram(part, QHostAddress::LocalHost, port);
    frameSender.writeDatagram(f.CloseChannel(), QHostAddress::LocalHost, port);
    frameSender.writeDatagram(f.CloseSession(), QHostAddress::LocalHost, port);
    QTest::qWait(300);
    QCOMPARE(QProcess::execute(QStringLiteral(LASER_PREVIEW_PATH),
                               {"--running", "--idn", QStringLiteral("127.0.0.1:%1").arg(port)}),
             0);
    QCOMPARE(preview.Stop(), 0);
    QCOMPARE(QProcess::execute(QStringLiteral(LASER_PREVIEW_PATH),
                               {"--running", "--idn", QStringLiteral("127.0.0.1:%1").arg(port)}),
             1);
    const QMap<QString, QString> stats = preview.Stats();
    QCOMPARE(stats.value("idn samples"), QStringLiteral("5100"));
    QCOMPARE(stats.value("idn lit samples"), QStringLiteral("4220"));
    QCOMPARE(stats.value("idn frames"), QStringLiteral("5"));
    QCOMPARE(stats.value("idn stream rate"), QStringLiteral("25000"));
    QCOMPARE(stats.value("idn frame rate"), QStringLiteral("25000"));
    QCOMPARE(stats.value("idn session"), QStringLiteral("closed"));
    QCOMPARE(stats.value("idn sessions closed"), QStringLiteral("2"));
    QCOMPARE(stats.value("idn sequence errors"), QStringLiteral("0"));
    QCOMPARE(stats.value("idn error not routed"), QStringLiteral("0"));
    QVERIFY(stats.value("idn max lead ms").toDouble() > 0.0);
    QVERIFY(stats.contains("idn timestamp errors"));
    // One picture a drawing, one a frame.
    const int recorded = stats.value("recorded frames").toInt();
    QCOMPARE(recorded, 45);

    QFile recording(file);
    QVERIFY(recording.open(QIODevice::ReadOnly));
    const IldaFile ilda = ReadIlda(recording.readAll());
    QVERIFY2(ilda.error.isEmpty(), qPrintable(ilda.error));
    QCOMPARE(ilda.frames.size(), recorded);
    int records = 0;
    for (const IldaFrame& frame : ilda.frames) {
        records += frame.records;
        for (const IldaRecord& r : frame.points) {
            if (r.Blanked())
                continue;
            // Lit records are the two lines in their colours; the moves are dark.
            const bool red = r.red == 255 && r.green == 0 && OnTopLine(r);
            const bool green = r.green == 255 && r.red == 0 && OnBottomLine(r);
            QVERIFY2(red || green, qPrintable(QStringLiteral("%1,%2").arg(r.x).arg(r.y)));
        }
    }
    QCOMPARE(records, 5100);
    QCOMPARE(ilda.frames[40].records, 100);
    QCOMPARE(ilda.frames[44].records, 700);
    // A frame's first sample only positions the beam.
    QVERIFY(ilda.frames[44].points[0].Blanked());
    QVERIFY(!ilda.frames[44].points[1].Blanked());
}

// A measurement leaves out its warm-up: after SIGUSR1 only what came later
// counts, and the open session goes on as before.
void TestPreviewIdn::signalStartsFiguresAnew()
{
    QVERIFY(runtime.isValid());
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--idn", "127.0.0.1:0", "--stats"}));
    const quint16 port = ReadyPort(preview);
    QVERIFY2(port != 0, preview.Errors().constData());

    QUdpSocket sender;
    sender.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    Stream s;
    const std::vector<QByteArray> stream = WaveStream(s, 40);
    // 10 drawings, a pause in which the figures start anew, then 30 more.
    const size_t warmUp = 20;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < stream.size(); ++i) {
        if (i == warmUp) {
            QTest::qWait(300);
            preview.Signal(SIGUSR1);
            QTest::qWait(300);
            start = std::chrono::steady_clock::now() - std::chrono::microseconds(int64_t(i) * 2000);
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 2000 - 10'000));
        sender.writeDatagram(stream[i], QHostAddress::LocalHost, port);
    }
    sender.writeDatagram(s.CloseChannel(), QHostAddress::LocalHost, port);
    sender.writeDatagram(s.CloseSession(), QHostAddress::LocalHost, port);
    QTest::qWait(300);
    QCOMPARE(preview.Stop(), 0);
    const QMap<QString, QString> stats = preview.Stats();
    QCOMPARE(stats.value("idn samples"), QStringLiteral("3000"));
    QCOMPARE(stats.value("idn lit samples"), QStringLiteral("2400"));
    QCOMPARE(stats.value("idn stream rate"), QStringLiteral("25000"));
    QCOMPARE(stats.value("idn sessions opened"), QStringLiteral("0"));
    QCOMPARE(stats.value("idn sessions closed"), QStringLiteral("1"));
    QCOMPARE(stats.value("idn session"), QStringLiteral("closed"));
    QCOMPARE(stats.value("idn sequence errors"), QStringLiteral("0"));
}

void TestPreviewIdn::namesABadAddress_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("host name") << QStringList{"--idn", "projector.local"}
                               << "--idn: \"projector.local\" is no IP address";
    QTest::newRow("port") << QStringList{"--idn=127.0.0.1:99999"} << "\"99999\" is no port number";
    QTest::newRow("a second argument")
        << QStringList{"--idn", "127.0.0.1", "game.ild"} << "unexpected argument \"game.ild\"";
}

void TestPreviewIdn::namesABadAddress()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QProcess process;
    process.start(QStringLiteral(LASER_PREVIEW_PATH), QStringList{"--headless"} + arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(says), qPrintable(errors));
}

QTEST_MAIN(TestPreviewIdn)
#include "tst_previewidn.moc"
