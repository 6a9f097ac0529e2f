// laser-preview as a process: what it records, and how it stands hostile
// clients on its socket.

#include "boardframe.h"
#include "ildareader.h"
#include "previewtestsupport.h"

#include <QDir>
#include <QtTest>

#include <chrono>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace BeyondSdk;
using namespace PreviewProtocol;

namespace {

int ConnectRaw(const QString& socketPath, int type = SOCK_SEQPACKET)
{
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int bufferSize = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    return fd;
}

QByteArray Packet(uint16_t type, const QByteArray& payload, uint32_t declared)
{
    const Header header{kMagic, type, 0, declared};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

QByteArray FramePacket(int zone, int declaredCount, const QList<BeyondPoint>& points)
{
    const FrameHeader frame{2, zone, 0, 100, -1, 0, declaredCount};
    const QByteArray payload =
        QByteArray(reinterpret_cast<const char*>(&frame), sizeof frame) + Bytes(points);
    return Packet(MsgFrame, payload, uint32_t(payload.size()));
}

} // namespace

class TestPreviewProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsZoneAsIlda_data();
    void recordsZoneAsIlda();
    void secondPreviewRefused();
    void namesWhatIsWrongWithItsOptions_data();
    void namesWhatIsWrongWithItsOptions();
    void survivesHostileClients();
    void refusesOtherUsers();
    void refusalsPastTheLimitLoggedSparingly();

private:
    QString SocketPath() const { return runtime.filePath(QStringLiteral("rallyxon-preview.socket")); }
    QString Journal() const { return runtime.filePath(QStringLiteral("journal.bin")); }
    bool WaitReady() const
    {
        QElapsedTimer waited;
        waited.start();
        while (sdk.Call(ldbBeyondExeReady) != 1 && waited.elapsed() < 3000)
            QTest::qWait(5);
        return sdk.Call(ldbBeyondExeReady) == 1;
    }

    QTemporaryDir runtime;
    StandinLibrary sdk;
};

void TestPreviewProcess::initTestCase()
{
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QVERIFY2(sdk.Load(), dlerror());
}

void TestPreviewProcess::cleanupTestCase()
{
    sdk.Unload();
}

void TestPreviewProcess::recordsZoneAsIlda_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("terminated") << int(SIGTERM);
}

void TestPreviewProcess::recordsZoneAsIlda()
{
    QFETCH(int, signalNumber);
    const QString file = runtime.filePath(QStringLiteral("game.ild"));
    PreviewProcess preview(runtime.path());
    QVERIFY(
        preview.Start({"--zones", "2", "--zone", "2", "--record", file, "--stats", "--journal", Journal()}));
    QVERIFY(WaitReady());
    // Output on, so the frames are recorded lit as they were sent.
    sdk.Call(ldbEnableLaserOutput);

    // Zone 2 (index 1) gets board frames, a winner-sized frame and empty
    // frames between them; zone 1 gets frames that must not be recorded.
    QList<QList<BeyondPoint>> recorded;
    int sent = 0;
    for (int i = 0; i < 20; ++i) {
        QList<BeyondPoint> frame =
            i == 7 ? QList<BeyondPoint>(482, Point(100.0f, -200.0f, 0x00FF00, 0)) : BoardFrame(i);
        QCOMPARE(sdk.Send(1, frame), 0);
        recorded.append(frame);
        QCOMPARE(sdk.Send(1, {}), 0);
        QCOMPARE(sdk.Send(0, BoardFrame(100 + i)), 0);
        sent += 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(Journal())).size(), sent, 5000);
    QCOMPARE(preview.Stop(signalNumber), 0);
    QCOMPARE(preview.Stats().value("recorded frames"), QString::number(recorded.size()));

    QFile recording(file);
    QVERIFY(recording.open(QIODevice::ReadOnly));
    const IldaFile ilda = ReadIlda(recording.readAll());
    QVERIFY2(ilda.closed, qPrintable(ilda.error));
    QVERIFY2(ilda.error.isEmpty(), qPrintable(ilda.error));
    QCOMPARE(ilda.frames.size(), recorded.size());
    QCOMPARE(ilda.closingTotal, int(recorded.size()));
    for (int f = 0; f < recorded.size(); ++f) {
        const IldaFrame& frame = ilda.frames[f];
        const QList<BeyondPoint>& sentFrame = recorded[f];
        QCOMPARE(frame.format, 5);
        QCOMPARE(frame.number, f);
        QCOMPARE(frame.total, int(recorded.size()));
        QCOMPARE(frame.records, int(sentFrame.size()));
        for (int i = 0; i < frame.records; ++i) {
            const IldaRecord& r = frame.points[i];
            const BeyondPoint& p = sentFrame[i];
            QCOMPARE(int(r.x), int(p.x));
            QCOMPARE(int(r.y), int(p.y));
            QCOMPARE((r.red << 16) | (r.green << 8) | r.blue, int(p.color));
            QCOMPARE(r.Blanked(), p.color == 0);
            QCOMPARE(r.Last(), i == frame.records - 1);
        }
    }
}

void TestPreviewProcess::secondPreviewRefused()
{
    PreviewProcess first(runtime.path());
    QVERIFY(first.Start());
    PreviewProcess second(runtime.path());
    QVERIFY(!second.Start());
    QVERIFY(second.Errors().contains("already runs"));
    // And what to do about it.
    QVERIFY(second.Errors().contains("Record... button"));
    QVERIFY(first.Running());
    QVERIFY(WaitReady());
    QCOMPARE(first.Stop(), 0);
}

void TestPreviewProcess::namesWhatIsWrongWithItsOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'" << 2;
    // Qt's own options are Qt's: no preview answers in this runtime folder.
    QTest::newRow("Qt's options pass")
        << QStringList{"-geometry", "300x300+0+0", "-style=fusion", "--running"} << "" << 1;
    QTest::newRow("stray argument") << QStringList{"game.ild"} << "unexpected argument \"game.ild\"" << 2;
    QTest::newRow("zone 2 of 1") << QStringList{"--zone", "2"} << "add --zones 2 to offer zone 2" << 2;
    QTest::newRow("zone 5 of 3") << QStringList{"--zones", "3", "--zone", "5"}
                                 << "add --zones 5 to offer zone 5" << 2;
    QTest::newRow("record rate 0") << QStringList{"--record-fps", "0"}
                                   << "--record-fps must be a number from 1" << 2;
}

void TestPreviewProcess::namesWhatIsWrongWithItsOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QFETCH(int, exitCode);
    // Without a display: the option is named first, not the display.
    QProcess preview;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    preview.setProcessEnvironment(environment);
    preview.start(QStringLiteral(LASER_PREVIEW_PATH), arguments);
    QVERIFY(preview.waitForFinished(10000));
    const QString errors = QString::fromLocal8Bit(preview.readAllStandardError());
    QCOMPARE(preview.exitCode(), exitCode);
    QVERIFY2(errors.contains(says), qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("no display")), qPrintable(errors));
}

// Random bytes, absurd counts, cut and oversized packets from one client,
// while the program's frames keep coming through the library: every bad
// packet is counted and dropped, every good frame arrives, memory stays put.
void TestPreviewProcess::survivesHostileClients()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--journal", Journal(), "--stats"}));
    QVERIFY(WaitReady());

    const int hostile = ConnectRaw(SocketPath());
    QVERIFY(hostile >= 0);
    QCOMPARE(ConnectRaw(SocketPath(), SOCK_STREAM), -1); // wrong kind of socket
    std::mt19937 random(12345);
    const QList<BeyondPoint> board = BoardFrame();
    const QByteArray good = FramePacket(0, int(board.size()), board);
    QList<QByteArray> bad = {
        FramePacket(0, 0x7FFFFFFF, board),
        FramePacket(0, -1, board),
        FramePacket(0, 338, board),
        FramePacket(0, 340, board),
        FramePacket(5, int(board.size()), board), // no such zone
        FramePacket(0, 1, {Point(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0xFF, 0)}),
        good.left(good.size() - 9),
        good.left(20),
        Packet(MsgStatus, QByteArray(8, '\0'), 8),
        Packet(MsgOutputOn, {}, 1000),
        Packet(0x7777, {}, 0),
        QByteArray(int(kMaxMessageSize) + 100, 'x'),
    };
    for (int i = 0; i < 300; ++i) {
        QByteArray noise(int(random() % 2000) + 1, '\0');
        for (char& c : noise)
            c = char(random());
        bad.append(noise);
    }

    qint64 memoryBefore = 0;
    int goodSent = 0;
    for (int round = 0; round < 20; ++round) {
        for (const QByteArray& packet : bad) {
            QCOMPARE(send(hostile, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL),
                     ssize_t(packet.size()));
            if (sdk.Send(0, board) == 0)
                ++goodSent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (round == 1)
            memoryBefore = ResidentKb(preview.Pid());
    }
    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(Journal())).size(), goodSent, 5000);
    const qint64 memoryAfter = ResidentKb(preview.Pid());
    QVERIFY(preview.Running());
    // Good frames may be dropped while the preview is flooded, never queued; most go through.
    QVERIFY2(goodSent > 20 * bad.size() / 2, qPrintable(QString::number(goodSent)));
    // Descriptors passed along (pipes here) are not kept. Only pipes are
    // counted: the preview's sockets come and go with its clients.
    const auto openDescriptors = [&preview] {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(preview.Pid()));
        qsizetype pipes = 0;
        for (const QFileInfo& fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System))
            pipes += fd.symLinkTarget().contains(QLatin1String("pipe:")) ? 1 : 0;
        return pipes;
    };
    const qsizetype descriptorsBefore = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        int passed[2] = {-1, -1};
        QVERIFY(pipe(passed) == 0);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
        iovec part{const_cast<char*>(good.constData()), size_t(good.size())};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof passed);
        std::memcpy(CMSG_DATA(rights), passed, sizeof passed);
        QCOMPARE(sendmsg(hostile, &message, MSG_NOSIGNAL), ssize_t(good.size()));
        close(passed[0]);
        close(passed[1]);
    }
    // The 100 descriptors passed must be gone; a pipe or two of the preview's
    // own may come and go meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptorsBefore + 4, 3000);
    // The same client may still send good frames.
    QCOMPARE(send(hostile, good.constData(), size_t(good.size()), MSG_NOSIGNAL), ssize_t(good.size()));
    QTRY_COMPARE_WITH_TIMEOUT(JournalFrames(ReadJournal(Journal())).size(), goodSent + 1, 3000);
    close(hostile);

    QCOMPARE(preview.Stop(), 0);
    QCOMPARE(preview.Stats().value("messages rejected"), QString::number(20 * bad.size() + 50));
    for (const JournalFrame& frame : JournalFrames(ReadJournal(Journal())))
        QVERIFY(frame.points == Bytes(board));
    if (kMemoryIsMeaningful)
        QVERIFY2(memoryAfter - memoryBefore < 2048,
                 qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(memoryBefore).arg(memoryAfter)));
    // Refusals are logged, but not one line per packet.
    const QByteArray errors = preview.Errors();
    QVERIFY(errors.contains("dropped a malformed message"));
    QVERIFY(errors.count('\n') < 200);
}

void TestPreviewProcess::refusesOtherUsers()
{
    if (geteuid() != 0)
        QSKIP("needs root to connect as another user");
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start({"--journal", Journal()}));
    // Open the way for the other user, so that only the peer check stands.
    QVERIFY(chmod(runtime.path().toLocal8Bit().constData(), 0755) == 0);
    QVERIFY(chmod(SocketPath().toLocal8Bit().constData(), 0777) == 0);
    const QList<BeyondPoint> board = BoardFrame();
    const QByteArray good = FramePacket(0, int(board.size()), board);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int fd = ConnectRaw(SocketPath());
        if (fd < 0)
            _exit(11);
        [[maybe_unused]] const auto sent = send(fd, good.constData(), size_t(good.size()), MSG_NOSIGNAL);
        char byte = 0;
        // The preview closes the connection at once and answers nothing.
        _exit(recv(fd, &byte, 1, 0) <= 0 ? 0 : 12);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(chmod(runtime.path().toLocal8Bit().constData(), 0700) == 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(preview.Stop(), 0);
    QCOMPARE(JournalFrames(ReadJournal(Journal())).size(), 0);
    QVERIFY(preview.Errors().contains("refused a connection from user 65534"));
}

// A program that reconnects at once when the preview is full must not flood
// its log: a few refusals a second are logged, the rest counted.
void TestPreviewProcess::refusalsPastTheLimitLoggedSparingly()
{
    PreviewProcess preview(runtime.path());
    QVERIFY(preview.Start());
    // The preview takes eight programs (this test's library may be one of
    // them); every link past those is accepted and closed at once.
    std::vector<int> links;
    for (int i = 0; i < 120; ++i) {
        const int fd = ConnectRaw(SocketPath());
        QVERIFY(fd >= 0);
        links.push_back(fd);
    }
    QTest::qWait(1100);
    // One more after the second is over: logged again, after the count of the rest.
    const int last = ConnectRaw(SocketPath());
    QVERIFY(last >= 0);
    pollfd closed{last, POLLIN, 0};
    QVERIFY(poll(&closed, 1, 3000) == 1);
    char byte = 0;
    QCOMPARE(recv(last, &byte, 1, 0), ssize_t(0));
    close(last);
    for (const int fd : links)
        close(fd);
    QCOMPARE(preview.Stop(), 0);

    const QByteArray errors = preview.Errors();
    const qsizetype logged = errors.count("programs are connected already");
    QVERIFY2(logged >= 11 && logged <= 21, errors.constData());
    // Every refusal is either logged or counted: 121 links, at most eight
    // taken, and this test's library, when refused, trying again every 100 ms.
    qsizetype counted = 0;
    const QRegularExpression more(QStringLiteral("refused (\\d+) more connections"));
    for (auto it = more.globalMatch(QString::fromLocal8Bit(errors)); it.hasNext();)
        counted += it.next().captured(1).toInt();
    QVERIFY2(counted > 0, errors.constData());
    QVERIFY2(logged + counted >= 121 - 8 && logged + counted <= 121 + 20, errors.constData());
}

QTEST_GUILESS_MAIN(TestPreviewProcess)
#include "tst_previewprocess.moc"
