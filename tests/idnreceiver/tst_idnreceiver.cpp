// The IDN unit on a local UDP socket: its answers to scan, service map, ping
// and acknowledge requests, the test switches, and a stream taken whole.

#include "idnreceiver.h"
#include "idntestpackets.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <random>

using namespace Idn;
using IdnTest::Line;
using IdnTest::Stream;

namespace {

// Port 0 lets the system pick the port, so a case never depends on a fixed one being free. The
// number is known only after Start, from receiver.Port(). The two names come back in the replies,
// where the cases look for them zero-padded to 20 bytes.
IdnReceiver::Options LocalOptions(IdnReceiver::Answers answers = IdnReceiver::Answers::Normal)
{
    IdnReceiver::Options options;
    options.port = 0; // any free port
    options.unitName = "Test unit 1";
    options.serviceName = "Beam A";
    options.answers = answers;
    return options;
}

// A sender's socket; replies come back to it.
struct Client
{
    // Host and port are read once, here. With port 0 in the options, the client must therefore be
    // built after the receiver has started.
    explicit Client(const IdnReceiver& receiver) : to(receiver.Host()), port(receiver.Port())
    {
        // Keeps a proxy configured for the system or the application out of the way of these
        // loopback datagrams.
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.bind(QHostAddress::LocalHost, 0);
    }
    void Send(const QByteArray& datagram) { socket.writeDatagram(datagram, to, port); }
    // The next reply within `timeoutMs`, or an empty one.
    QNetworkDatagram Reply(int timeoutMs = 5000)
    {
        // QTest::qWait runs the event loop between looks at the socket, so objects of this thread
        // get their events; a plain sleep would hold them up. On a timeout the returned datagram
        // has empty data, just as a received empty datagram would.
        QElapsedTimer waited;
        waited.start();
        while (!socket.hasPendingDatagrams() && waited.elapsed() < timeoutMs)
            QTest::qWait(5);
        return socket.hasPendingDatagrams() ? socket.receiveDatagram() : QNetworkDatagram();
    }
    QUdpSocket socket;
    QHostAddress to;
    quint16 port;
};

// Builds the four-byte packet header, with the command, a zero flags byte and the sequence number
// high byte first, and then the payload. Sequence 0x1234 gives the bytes 12 34. Ping replies have
// the same shape, so the expected ones are built with it too.
QByteArray Request(uint8_t command, uint16_t sequence, const QByteArray& payload = {})
{
    QByteArray out;
    out.append(char(command));
    out.append('\0');
    out.append(char(sequence >> 8));
    out.append(char(sequence & 0xFF));
    return out + payload;
}

// What a sender accepts as a scan response.
bool IsScanResponse(const QByteArray& reply, uint16_t sequence)
{
    // The size is tested first, so the bytes are read only when they exist and an empty reply is
    // simply refused. The 44 bytes are the 4-byte header and a 40-byte body, whose first byte must
    // state its own size, 40.
    return reply.size() == 44 && uint8_t(reply[0]) == CmdScanResponse &&
           uint8_t(reply[2]) == (sequence >> 8) && uint8_t(reply[3]) == (sequence & 0xFF) &&
           uint8_t(reply[4]) == 40;
}

} // namespace

// Each case starts a receiver of its own and works over real loopback datagrams, so no counters or
// sessions pass from one case to the next.
class TestIdnReceiver : public QObject
{
    Q_OBJECT

private slots:
    void answersScan();
    void answersServiceMap();
    void answersPing();
    void acknowledges();
    void occupiedUnit();
    void silentUnit();
    void garbageUnit();
    void takesAStreamAndTimesOut();
    void survivesHostileDatagrams();
    void portInUseIsNamed();
};

void TestIdnReceiver::answersScan()
{
    IdnReceiver receiver(LocalOptions());
    QString error;
    QVERIFY2(receiver.Start(&error), qPrintable(error));
    QVERIFY(receiver.Port() != 0);
    Client client(receiver);
    client.Send(Request(CmdScanRequest, 0x1234));
    const QNetworkDatagram reply = client.Reply();
    const QByteArray data = reply.data();
    QVERIFY2(IsScanResponse(data, 0x1234), data.toHex().constData());
    // The reply has to leave from the port the request was sent to.
    QCOMPARE(reply.senderPort(), int(receiver.Port()));
    QCOMPARE(uint8_t(data[5]), uint8_t(0x10)); // protocol 1.0
    QCOMPARE(uint8_t(data[6]), uint8_t(0x01)); // realtime offered, free
    QCOMPARE(uint8_t(data[8]), uint8_t(7));    // unit ID: 7 bytes follow
    // The ID field is 16 bytes long: the length byte at 8, these seven bytes at 9 to 15 and eight
    // bytes of padding at 16 to 23. The name therefore starts at 24 and ends the reply at 44.
    QCOMPARE(data.mid(9, 7), QByteArray::fromHex("01020000494e01"));
    QCOMPARE(data.mid(16, 8), QByteArray(8, '\0')); // zero-padded
    QCOMPARE(data.mid(24, 20), QByteArray("Test unit 1").leftJustified(20, '\0'));
    QCOMPARE(receiver.ScansAnswered(), 1u);
}

void TestIdnReceiver::answersServiceMap()
{
    IdnReceiver receiver(LocalOptions());
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    client.Send(Request(CmdServiceMapRequest, 77));
    const QByteArray data = client.Reply().data();
    // Packet header, map header and one 24-byte entry. The entry starts at byte 8, and its 20-byte
    // name at byte 12 runs to the end at 32.
    QCOMPARE(data.size(), 4 + 4 + 24);
    QCOMPARE(uint8_t(data[0]), uint8_t(CmdServiceMapResponse));
    QCOMPARE(uint8_t(data[3]), uint8_t(77));
    QCOMPARE(data.mid(4, 4), QByteArray::fromHex("04180001")); // sizes 4 and 24, no relay, one service
    QCOMPARE(uint8_t(data[9]), uint8_t(0x80));                 // laser projector
    QCOMPARE(uint8_t(data[10]), uint8_t(0x01));                // default of its type
    QVERIFY(uint8_t(data[8]) != 0);                            // a service, not a relay
    QCOMPARE(data.mid(12, 20), QByteArray("Beam A").leftJustified(20, '\0'));
}

void TestIdnReceiver::answersPing()
{
    IdnReceiver receiver(LocalOptions());
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    const QByteArray payload = QByteArray::fromHex("00112233445566778899");
    client.Send(Request(CmdPingRequest, 0xBEEF, payload));
    const QByteArray data = client.Reply().data();
    // Comparing the whole datagram shows that only the command changes: the sequence number and
    // all ten payload bytes come back as sent.
    QCOMPARE(data, Request(CmdPingResponse, 0xBEEF, payload));
}

void TestIdnReceiver::acknowledges()
{
    IdnReceiver receiver(LocalOptions());
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    Stream s;
    QByteArray first = s.Wave(Line(10, 0, 0, 1, 1, 9, 9, 9), 1000);
    // Wave builds a plain realtime packet; changing its first byte turns the same packet into one
    // that asks for an acknowledge.
    first[0] = char(CmdRealtimeAck);
    client.Send(first);
    QByteArray ack = client.Reply().data();
    QCOMPARE(ack.size(), 8);
    QCOMPARE(uint8_t(ack[0]), uint8_t(CmdAcknowledge));
    QCOMPARE(ack.mid(2, 2), first.mid(2, 2));
    QCOMPARE(ack.mid(4, 4), QByteArray::fromHex("04000001")); // ok, new connection

    // A plain realtime packet gets no answer; the next acknowledge tells of
    // the skipped sequence number, and refuses its cut-short configuration.
    client.Send(s.Wave(Line(10, 0, 0, 1, 1, 9, 9, 9), 1000, false));
    // Building a packet uses up a sequence number. If the first packet had n, the plain one had
    // n+1, and this step passes over n+2, so the next one carries n+3.
    ++s.sequence;
    // The stated size is true: 2 + 2 + 4 + 2 bytes make 0x000a. It is thus the configuration, with
    // only two bytes present, that gets refused, not the length.
    QByteArray bad = s.Header(CmdRealtimeAck) + QByteArray::fromHex("000a c001 00000000 0000");
    client.Send(bad);
    ack = client.Reply().data();
    QCOMPARE(ack.mid(4, 2), QByteArray::fromHex("04ee"));
    QCOMPARE(uint8_t(ack[7]) & 0x10, 0x10);
    // Had the plain packet been answered, its reply would have been read in place of the one
    // checked above, or would still be waiting here.
    QVERIFY(!client.socket.hasPendingDatagrams());
    QCOMPARE(receiver.GetStats().SequenceErrors(), 1u);

    // A message it can refuse outright: invalid payload.
    client.Send(s.Header(CmdRealtimeAck) + QByteArray::fromHex("0010 c001 00000000"));
    ack = client.Reply().data();
    // The size field claims 16 bytes where 8 follow. The last two bytes are zero again, so the
    // sequence flag of the previous acknowledge is not repeated.
    QCOMPARE(ack.mid(4, 4), QByteArray::fromHex("04ee0000"));

    // A close asking for an acknowledge is acknowledged and ends the session.
    client.Send(s.Header(CmdCloseAck));
    ack = client.Reply().data();
    QCOMPARE(ack.mid(4, 2), QByteArray::fromHex("0400"));
    QCOMPARE(receiver.GetStats().state, SessionState::Closed);
    // One for each of the four packets that asked; the plain realtime packet adds none.
    QCOMPARE(receiver.AcksSent(), 4u);
}

void TestIdnReceiver::occupiedUnit()
{
    IdnReceiver receiver(LocalOptions(IdnReceiver::Answers::Occupied));
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    client.Send(Request(CmdScanRequest, 5));
    const QByteArray scan = client.Reply().data();
    QVERIFY(IsScanResponse(scan, 5));
    QCOMPARE(uint8_t(scan[6]), uint8_t(0x11)); // occupied, realtime offered
    Stream s;
    QByteArray data = s.Wave(Line(10, 0, 0, 1, 1, 255, 0, 0), 1000);
    data[0] = char(CmdRealtimeAck);
    client.Send(data);
    const QByteArray ack = client.Reply().data();
    QCOMPARE(uint8_t(ack[5]), uint8_t(0xEC));
    // Nothing of its stream is taken.
    QCOMPARE(receiver.GetStats().samples, 0u);
    // Only the stream packet counts as refused; the scan before it was answered.
    QCOMPARE(receiver.RefusedWhileOccupied(), 1u);

    // Free again, it takes the stream.
    receiver.SetAnswers(IdnReceiver::Answers::Normal);
    // Nothing was kept from the refused packet, so this one has to bring its own configuration.
    // Ten samples in total show that the first ten were not added later.
    client.Send(s.Wave(Line(10, 0, 0, 1, 1, 255, 0, 0), 1000));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.GetStats().samples, 10u, 5000);
}

void TestIdnReceiver::silentUnit()
{
    IdnReceiver receiver(LocalOptions(IdnReceiver::Answers::Silent));
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    Stream s;
    QByteArray data = s.Wave(Line(10, 0, 0, 1, 1, 255, 0, 0), 1000);
    data[0] = char(CmdRealtimeAck);
    client.Send(Request(CmdScanRequest, 1));
    client.Send(Request(CmdServiceMapRequest, 2));
    client.Send(Request(CmdPingRequest, 3));
    client.Send(data);
    // It still takes the stream, so the last datagram has arrived once it counts.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.GetStats().samples, 10u, 5000);
    // Leaves time for a reply that is merely slow, since the sample count alone does not show that
    // none will follow.
    QTest::qWait(200);
    QVERIFY(!client.socket.hasPendingDatagrams());
}

void TestIdnReceiver::garbageUnit()
{
    IdnReceiver receiver(LocalOptions(IdnReceiver::Answers::Garbage));
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    // Every reply breaks a rule a sender checks, in turn of each way.
    QSet<int> sizes;
    for (uint16_t sequence = 1; sequence <= 30; ++sequence) {
        // One request at a time, each waiting for its reply, so the reply is judged against the
        // sequence number it should carry.
        client.Send(Request(CmdScanRequest, sequence));
        const QByteArray reply = client.Reply().data();
        QVERIFY2(!reply.isEmpty(), "no reply");
        QVERIFY2(!IsScanResponse(reply, sequence), reply.toHex().constData());
        sizes.insert(int(reply.size()));
    }
    // Different sizes show that the replies are broken in several ways, not thirty times in the
    // same one.
    QVERIFY(sizes.size() >= 4);
}

void TestIdnReceiver::takesAStreamAndTimesOut()
{
    IdnReceiver receiver(LocalOptions());
    QVERIFY(receiver.Start(nullptr));
    QSignalSpy chunks(&receiver, &IdnReceiver::chunkReceived);
    QSignalSpy sessions(&receiver, &IdnReceiver::sessionChanged);
    Client client(receiver);
    Stream s;
    // 50 chunks of 20 samples, 1 ms each, then four frames, one in fragments.
    for (int i = 0; i < 50; ++i)
        client.Send(s.Wave(Line(20, int16_t(i * 100), 0, 10, 10, uint8_t(i), 0, 0), 1000, i % 10 == 0));
    for (int i = 0; i < 3; ++i)
        client.Send(s.Frame(Line(50, 0, 0, 1, 1, 0, 255, 0), 2000));
    for (const QByteArray& part : s.Fragments(Line(700, 0, 0, 1, 1, 0, 0, 255), 25'000))
        client.Send(part);
    // 50 wave chunks, 3 whole frames and 1 reassembled frame: the fragments together make a single
    // chunk.
    QTRY_COMPARE_WITH_TIMEOUT(chunks.count(), 54, 5000);
    const Stats& stats = receiver.GetStats();
    QCOMPARE(stats.SequenceErrors(), 0u);
    QCOMPARE(stats.Errors(Error::FragmentSequence), 0u);
    QCOMPARE(stats.samples, uint64_t(50 * 20 + 3 * 50 + 700));
    // 20 samples in each 1,000 us chunk. The frames that follow run at other rates and leave this
    // figure as it is.
    QCOMPARE(stats.StreamRate(), 20'000.0);
    QCOMPARE(stats.state, SessionState::Open);
    QCOMPARE(sessions.count(), 1);
    const std::vector<Sample> samples = receiver.TakeSamples();
    QCOMPARE(samples.size(), size_t(stats.samples));
    // Index 20 is the first sample of the second chunk, which was built with i = 1 and so starts
    // at x = 100 with red 1.
    QCOMPARE(samples[20].x, int16_t(100));
    QCOMPARE(samples[20].r, uint8_t(1));
    QCOMPARE(samples.back().b, uint8_t(255));
    QVERIFY(receiver.SamplesKept().empty());

    // Silence: about a second later the session has timed out.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.GetStats().state, SessionState::TimedOut, 10000);
    // The first signal was the opening, the second is the timeout; the 54 chunks in between raised
    // none.
    QCOMPARE(sessions.count(), 2);
    QCOMPARE(sessions.last().first().value<SessionState>(), SessionState::TimedOut);
}

void TestIdnReceiver::survivesHostileDatagrams()
{
    IdnReceiver receiver(LocalOptions());
    QVERIFY(receiver.Start(nullptr));
    Client client(receiver);
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::minstd_rand random(42);
    const QList<QByteArray> hostile = {
        QByteArray(),                                        // empty
        QByteArray(1, '\x40'),                               // a header's first byte
        Request(CmdRealtime, 1) + QByteArray(60000, '\xFF'), // far beyond one Ethernet frame
        Request(CmdScanResponse, 2) + QByteArray(40, '\0'),  // a reply sent to the unit
        Request(CmdAcknowledge, 3) + QByteArray("\x04\0\0\0", 4),
        Request(0xFF, 4),
    };
    for (const QByteArray& datagram : hostile)
        client.Send(datagram);
    for (int i = 0; i < 200; ++i) {
        QByteArray noise(int(random() % 1500), '\0');
        for (char& byte : noise)
            byte = char(random());
        client.Send(noise);
    }
    // It still answers, and counted what it refused.
    client.Send(Request(CmdPingRequest, 0x7777, "still there"));
    QElapsedTimer waited;
    waited.start();
    QByteArray pong;
    // Noise may happen to form a valid request and draw a reply of its own, so other replies are
    // passed over until the right one comes.
    while (waited.elapsed() < 10000 && pong != Request(CmdPingResponse, 0x7777, "still there"))
        pong = client.Reply().data();
    QCOMPARE(pong, Request(CmdPingResponse, 0x7777, "still there"));
    const Stats& stats = receiver.GetStats();
    // The empty and the one-byte datagram are too short, the one of 60,004 bytes is oversize, and
    // the two replies and command 0xFF are unknown commands. These are lower limits because the
    // noise adds to the counts. Of 207 datagrams sent only 200 must have arrived, as UDP may drop
    // some.
    QVERIFY(stats.Errors(Error::TooShort) >= 2);
    QVERIFY(stats.Errors(Error::Oversize) >= 1);
    QVERIFY(stats.Errors(Error::UnknownCommand) >= 3);
    QVERIFY(stats.datagrams >= 200);
}

void TestIdnReceiver::portInUseIsNamed()
{
    IdnReceiver first(LocalOptions());
    QVERIFY(first.Start(nullptr));
    IdnReceiver::Options options = LocalOptions();
    options.port = first.Port();
    IdnReceiver second(options);
    QString error;
    // The first receiver is still alive and holds the port, so binding must fail here, and the
    // message must name the address and port concerned.
    QVERIFY(!second.Start(&error));
    QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1").arg(first.Port())), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestIdnReceiver)
#include "tst_idnreceiver.moc"
