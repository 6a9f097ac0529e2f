// The emulator the sender tests rely on, driven byte by byte from a plain
// socket: it must answer as the open firmware does (and as the document
// does where a switch asks), or the sender tests prove nothing.
#include "etherdreamemulator.h"

#include <QTcpSocket>
#include <QtTest>

using namespace etherdream;

namespace {

// One data command of n points, lit through red alone. With n at 0 it is still a whole command,
// which gets its own reply.
QByteArray Points(int n, bool lit = true)
{
    std::vector<WirePoint> points(static_cast<std::size_t>(n));
    for (auto& p : points)
        p.r = lit ? 0xFFFF : 0;
    QByteArray b;
    AppendData(b, points);
    return b;
}

// Runs one of the append functions on an empty array, so that a command becomes a value that test
// rows can list and join.
QByteArray Cmd(void (*append)(QByteArray&))
{
    QByteArray b;
    append(b);
    return b;
}

QByteArray Rate(void (*append)(QByteArray&, std::uint32_t), std::uint32_t rate)
{
    QByteArray b;
    append(b, rate);
    return b;
}

// A blocking client. The DAC greets each connection it takes with a response nobody asked for, so
// a test has to read that one with Next() before it matches replies to its own commands.
struct Client
{
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(5000);
    }
    // Reads until n bytes are in or the DAC closes the link.
    QByteArray Read(qsizetype n)
    {
        // TCP may deliver a reply in pieces, hence the loop. It asks for no more than is still
        // wanted, so the bytes of the next reply stay in the socket. The 5 s apply to each wait,
        // not to the whole read, and a timeout or a closed link gives a short result.
        QByteArray got;
        while (got.size() < n) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000))
                break;
            got += socket.read(n - got.size());
        }
        return got;
    }
    // A missing or partial reply reaches the parser as too few bytes. The tests count on that
    // giving no value, both to notice a lost reply and to see that a link was refused or closed.
    std::optional<Response> Next()
    {
        const QByteArray b = Read(qsizetype(kResponseSize));
        return ParseResponse({reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())});
    }
    QTcpSocket socket;
    bool connected = false;
};

} // namespace

class TestEtherDreamEmulator : public QObject
{
    Q_OBJECT

private slots:
    // Each row lists commands, the reply and command bytes expected back as pairs, and the
    // playback state and buffer fullness in the status of the last reply.
    void answersAsTheFirmware_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<QByteArray>>("commands");
        // One reply per command: reply byte, command byte.
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<int>("playback");
        QTest::addColumn<int>("fullness");
        const auto prepare = Cmd(AppendPrepare);
        const auto stop = Cmd(AppendStop);
        const auto ping = Cmd(AppendPing);
        const auto clear = Cmd(AppendClearEmergencyStop);
        using L = QList<QByteArray>;
        QTest::newRow("data while idle: dropped, 'I'")
            << false << 1799 << L{Points(3)} << QByteArray("Id") << 0 << 0;
        QTest::newRow("prepare, data")
            << false << 1799 << L{prepare, Points(3)} << QByteArray("apad") << 1 << 3;
        QTest::newRow("no points is fine")
            << false << 1799 << L{prepare, Points(0)} << QByteArray("apad") << 1 << 0;
        // The second prepare is refused, yet the state stays prepared (1) rather than falling back
        // to idle.
        QTest::newRow("prepare twice")
            << false << 1799 << L{prepare, prepare} << QByteArray("apIp") << 1 << 0;
        QTest::newRow("stop while idle") << false << 1799 << L{stop} << QByteArray("Is") << 0 << 0;
        // The first 6 points fit in the 10, and of the next 6 only 4 do: the reply is 'I', but the
        // fullness is 10, not 6.
        QTest::newRow("overfull keeps what fits")
            << false << 10 << L{prepare, Points(6), Points(6)} << QByteArray("apadId") << 1 << 10;
        // The options leave the maximum rate at its default, so this row needs that default to be
        // below 100001. The refusal keeps the DAC prepared with its 3 points.
        QTest::newRow("begin above the maximum")
            << false << 1799 << L{prepare, Points(3), Rate(AppendBegin, 100001)} << QByteArray("apadIb") << 1
            << 3;
        // An acknowledge alone does not mean that playing began: the playback state is still 0.
        QTest::newRow("begin unprepared: firmware acknowledges")
            << false << 1799 << L{Rate(AppendBegin, 30000)} << QByteArray("ab") << 0 << 0;
        QTest::newRow("begin unprepared: document refuses")
            << true << 1799 << L{Rate(AppendBegin, 30000)} << QByteArray("Ib") << 0 << 0;
        QTest::newRow("queue rate while idle: firmware acknowledges")
            << false << 1799 << L{Rate(AppendQueueRate, 20000)} << QByteArray("aq") << 0 << 0;
        QTest::newRow("queue rate while idle: document refuses")
            << true << 1799 << L{Rate(AppendQueueRate, 20000)} << QByteArray("Iq") << 0 << 0;
        // Stop goes back to idle but the 2 points still count in the fullness, which the ping
        // afterwards reads.
        QTest::newRow("stop after prepare") << false << 1799 << L{prepare, Points(2), stop, ping}
                                            << QByteArray("apadas"
                                                          "a?")
                                            << 0 << 2;
        // The length of 10 is given because the reply holds a zero byte, where a plain literal
        // would end. In pairs: prepare taken, stop taken, prepare refused, clear taken, prepare
        // taken again.
        QTest::newRow("e-stop 0x00, cleared")
            << false << 1799 << L{prepare, QByteArray(1, '\0'), prepare, clear, prepare}
            << QByteArray("apa\0Ipacap", 10) << 1 << 0;
        QTest::newRow("e-stop 0xFF") << false << 1799 << L{QByteArray(1, '\xFF'), prepare}
                                     << QByteArray("a\xFFIp") << 0 << 0;
    }
    void answersAsTheFirmware()
    {
        QFETCH(bool, document);
        QFETCH(int, capacity);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QByteArray, replies);
        QFETCH(int, playback);
        QFETCH(int, fullness);
        EtherDreamEmulator::Options options;
        options.capacity = capacity;
        options.documentRefusals = document;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.connected);
        const auto greeting = client.Next();
        QVERIFY(greeting);
        QCOMPARE(greeting->reply, std::uint8_t(kAck));
        QCOMPARE(greeting->command, std::uint8_t(kPing));
        QVERIFY(greeting->status.Idle());

        // Sent in one write: the DAC takes commands however they are split.
        client.socket.write(commands.join());
        std::optional<Response> last;
        // Two characters a reply. Every row expects at least one pair, so last holds a response
        // once the loop is done.
        for (qsizetype i = 0; i + 1 < replies.size(); i += 2) {
            last = client.Next();
            QVERIFY2(last, qPrintable(QStringLiteral("reply %1 missing").arg(i / 2)));
            QCOMPARE(char(last->reply), replies[i]);
            QCOMPARE(char(last->command), replies[i + 1]);
        }
        // Only the status of the last reply is compared, so a row that cares about an earlier
        // state has to end there.
        QCOMPARE(int(last->status.playbackState), playback);
        QCOMPARE(int(last->status.bufferFullness), fullness);
        // Refused commands must leave the link open, unlike unknown ones.
        QVERIFY(client.socket.state() == QAbstractSocket::ConnectedState);
    }

    void commandsSplitAcrossWrites()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.Next());
        const QByteArray all = Cmd(AppendPrepare) + Points(4) + Rate(AppendUpdate, 1000);
        for (char byte : all) {
            // One byte a write, flushed at once, so that the point data and the rate also arrive
            // in fragments the DAC has to put together.
            client.socket.write(&byte, 1);
            client.socket.flush();
        }
        QCOMPARE(client.Next()->command, std::uint8_t(kPrepare));
        const auto data = client.Next();
        QCOMPARE(data->reply, std::uint8_t(kAck));
        QCOMPARE(data->status.bufferFullness, std::uint16_t(4));
        const auto update = client.Next();
        QCOMPARE(update->command, std::uint8_t(kUpdate));
        // The update shows in the status although nothing was begun and the DAC is only prepared.
        QCOMPARE(update->status.pointRate, 1000u);
    }

    void closesOnUnknownCommands_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("closes");
        QTest::newRow("'e' is no command") << false << QByteArray("e") << true;
        // The command byte and a 32-bit rate, low byte first: 0x2710 is 10000. The explicit length
        // keeps the two zero bytes.
        QTest::newRow("0x74, the document's queue rate") << false << QByteArray("t\x10\x27\0\0", 5) << true;
        QTest::newRow("0x74 with the document's switch") << true << QByteArray("t\x10\x27\0\0", 5) << false;
    }
    void closesOnUnknownCommands()
    {
        QFETCH(bool, document);
        QFETCH(QByteArray, command);
        QFETCH(bool, closes);
        EtherDreamEmulator::Options options;
        options.documentQueueRateByte = document;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.Next());
        // The ping behind it tells closing from skipping: a DAC that merely passed over the
        // unknown byte would still answer the ping.
        client.socket.write(command + Cmd(AppendPing));
        const auto answer = client.Next();
        if (closes) {
            QVERIFY(!answer);
            QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(dac.Snapshot().unknownCommandCloses, 1);
        } else {
            QVERIFY(answer);
            QCOMPARE(answer->command, std::uint8_t(0x74));
        }
    }

    // The version comes as bare bytes, not as a response. The ping sent after it proves the
    // length, since a byte too many or too few would shift the response that follows.
    void versionIs32Bytes()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.Next());
        client.socket.write(Cmd(AppendVersion) + Cmd(AppendPing));
        const QByteArray version = client.Read(qsizetype(kVersionSize));
        QCOMPARE(version.size(), qsizetype(kVersionSize));
        QVERIFY(version.endsWith('\0'));
        QCOMPARE(client.Next()->command, std::uint8_t(kPing));
    }

    void playsAtTheRateUntilItRunsDry()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.Next());
        // 50 points at 1000 pps last 50 ms; the rate change marked on the
        // 20th makes the rest play at 2000.
        std::vector<WirePoint> points(50);
        for (auto& p : points)
            p.g = 1;
        // Index 19 is the 20th point. It is due about 20 ms after the begin, and the queued rate
        // must be there by then, which is why the whole script goes out in one write.
        points[19].control = kControlRateChange;
        QByteArray script = Cmd(AppendPrepare);
        AppendData(script, points);
        script += Rate(AppendBegin, 1000) + Rate(AppendQueueRate, 2000);
        client.socket.write(script);
        // One reply each for prepare, data, begin and queue rate. The greeting was read above.
        for (int i = 0; i < 4; ++i)
            QVERIFY(client.Next());
        // Playing takes real time, so this polls until the buffer runs dry. The counters are read
        // only after that, when all 50 points are through.
        QTRY_COMPARE(dac.Snapshot().underflows, 1);
        const auto c = dac.Snapshot();
        QCOMPARE(c.pointsPlayed, 50u);
        QCOMPARE(c.rates, (std::vector<std::uint32_t>{1000, 2000}));
        client.socket.write(Cmd(AppendPing));
        const auto after = client.Next();
        QVERIFY(after->status.Idle());
        QVERIFY(after->status.playbackFlags & kFlagUnderflow);
        QCOMPARE(after->status.pointCount, 0u);
        // Lit points played while the test expected dark are counted.
        QCOMPARE(c.litWhileExpectedDark, 50u);
    }

    void lightEngineFlags_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("flags");
        QTest::newRow("firmware: the state in the flags") << false << 3;
        QTest::newRow("document: the e-stop input bit") << true << int(kFlagEstopInput);
    }
    // The stop is tripped from the DAC's side and not by a command, so a ping is needed to fetch
    // the status. The switch changes the flags only: both rows expect the same light engine state.
    void lightEngineFlags()
    {
        QFETCH(bool, document);
        QFETCH(int, flags);
        EtherDreamEmulator::Options options;
        options.documentLightEngineFlags = document;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Client client(dac.Port());
        QVERIFY(client.Next());
        dac.TripEmergencyStop();
        client.socket.write(Cmd(AppendPing));
        const auto s = client.Next()->status;
        QCOMPARE(s.lightEngineState, std::uint8_t(LightEngine::EmergencyStop));
        QCOMPARE(int(s.lightEngineFlags), flags);
    }

    void oneClientAtATimeAndReboot()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Client first(dac.Port());
        QVERIFY(first.Next());
        Client second(dac.Port());
        // The second client gets no greeting. The first must keep its link through this, which the
        // prepare below shows.
        QVERIFY(!second.Next());
        QTRY_COMPARE(dac.Snapshot().refusedConnections, 1);

        first.socket.write(Cmd(AppendPrepare));
        QVERIFY(first.Next()->status.playbackState == std::uint8_t(Playback::Prepared));
        dac.Reboot();
        QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
        Client again(dac.Port());
        // The greeting must say idle although the DAC was prepared before the reboot: no playback
        // state survives it.
        const auto greeting = again.Next();
        QVERIFY(greeting);
        QVERIFY(greeting->status.Idle());

        // Turning busy also drops the client already connected, not just new ones.
        dac.SetBusy(true);
        QTRY_COMPARE(again.socket.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, dac.Port());
        // Either outcome counts as refused: no connection at all, or one that the system accepts
        // but on which no greeting arrives within 500 ms.
        QVERIFY(!refused.waitForConnected(5000) || !refused.waitForReadyRead(500));
    }
};

// A QCoreApplication is enough for the sockets and timers, so the test runs without a display.
QTEST_GUILESS_MAIN(TestEtherDreamEmulator)
#include "tst_etherdreamemulator.moc"
