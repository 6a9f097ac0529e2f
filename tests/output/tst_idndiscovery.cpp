// IDN discovery against small units on 127.0.0.1, each on an ephemeral port
// of its own: units that answer as they should, ones that answer with
// garbage, one that never answers, and a socket that is no IDN unit.
#include "idndiscovery.h"
#include "idnpackets.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Fits text into a fixed-width field: longer text is cut, shorter text is filled with NULs.
// Field("relay", 20) gives 5 letters and 15 NULs; text of 20 bytes or more leaves no NUL at the
// end.
QByteArray Field(const QByteArray& text, int size)
{
    QByteArray f = text.left(size);
    f.append(QByteArray(size - f.size(), '\0'));
    return f;
}

// One entry of a service map. Type 0x80 is what these tests treat as a laser projector; any entry
// of another type is expected to be left out of the scan's list.
struct FakeService
{
    quint8 id;
    quint8 type;
    QByteArray name;
};

// A scan reply to the request with sequence bytes `seq`.
QByteArray ScanReply(const QByteArray& seq, const QByteArray& id, const QByteArray& name)
{
    // Command, flags and sequence make 4 bytes, the rest 4 + 16 + 20 = 40, which is the 0x28 in
    // the fifth byte. The ID field starts with its own length: a 7-byte ID becomes one length
    // byte, 7 ID bytes and 8 NULs. The literals hold NUL bytes, so their lengths must be passed
    // explicitly.
    return QByteArray("\x11\x00", 2) + seq + QByteArray("\x28\x10\x01\x00", 4) +
           Field(char(id.size()) + id, 16) + Field(name, 20);
}

// A service map: one relay, then the services (all flagged default).
QByteArray MapReply(const QByteArray& seq, const QList<FakeService>& services)
{
    // After the 4 header bytes come the struct size, the entry size, the relay count and the
    // service count. An entry is 4 bytes plus a 20-byte name, hence 24. One relay and three
    // services make 8 + 4 * 24 = 104 bytes. The service count is a single byte, so a list may hold
    // at most 255.
    QByteArray reply = QByteArray("\x13\x00", 2) + seq;
    reply += char(4);
    reply += char(24);
    reply += char(1);
    reply += char(services.size());
    reply += QByteArray("\x00\x00\x00\x01", 4) + Field("relay", 20);
    // Each entry starts from a QByteArray, so that the following chars are appended; char + char
    // would add them up as integers.
    for (const FakeService& s : services)
        reply += QByteArray(1, char(s.id)) + char(s.type) + char(0x01) + char(0) + Field(s.name, 20);
    return reply;
}

// One IDN unit: answers scans and service-map requests as told.
class FakeUnit : public QObject
{
    Q_OBJECT

public:
    // Answer sends the right reply twice, and FromOtherPort sends it once from a second socket.
    // EchoGarbage acts before the command is looked at, so it covers map requests too and the Maps
    // value has no effect there.
    enum class Scans { Answer, Garbage, FromOtherPort, Never, EchoGarbage };
    enum class Maps { Answer, Garbage, Never };

    FakeUnit(QByteArray id, QByteArray name, QList<FakeService> services = {}, Scans scans = Scans::Answer,
             Maps maps = Maps::Answer)
        : id(std::move(id)), name(std::move(name)), services(std::move(services)), scans(scans), maps(maps)
    {
        // Port 0 lets the system choose a free port, so At() and Port() have the real number only
        // after this call has succeeded. Tests check `bound` before they use either.
        bound = socket.bind(QHostAddress::LocalHost, 0);
        other.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, &FakeUnit::Answer);
    }

    IdnDiscovery::Target At() const { return {QHostAddress::LocalHost, socket.localPort()}; }
    quint16 Port() const { return socket.localPort(); }

    bool bound = false;
    // Counts requests, not replies: a Never unit still counts, while an EchoGarbage unit stays at
    // 0 because it leaves the loop earlier.
    int scanRequests = 0;
    int mapRequests = 0;
    QUdpSocket socket;

private:
    // Takes everything that is waiting, because QUdpSocket emits readyRead no further while a
    // datagram is left unread. The sequence bytes of the request go back unchanged, which ties a
    // reply to its request.
    void Answer()
    {
        while (socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray d(int(socket.pendingDatagramSize()), 0);
            // A request is exactly 4 bytes: command, flags and two sequence bytes. Any other
            // length is dropped, but it has been read by then, so the loop moves on.
            if (socket.readDatagram(d.data(), d.size(), &from, &port) != 4)
                continue;
            const QByteArray seq = d.mid(2, 2);
            if (scans == Scans::EchoGarbage) {
                // Not an IDN unit: says something, never the right thing.
                socket.writeDatagram(QByteArray("HTTP/1.0 400\r\n") + d, from, port);
                continue;
            }
            if (uchar(d[0]) == 0x10) {
                ++scanRequests;
                const QByteArray reply = ScanReply(seq, id, name);
                switch (scans) {
                case Scans::Answer:
                    socket.writeDatagram(reply, from, port);
                    socket.writeDatagram(reply, from, port); // as if heard on two interfaces
                    break;
                case Scans::Garbage:
                    for (const QByteArray& bad : Garbled(reply, 0x11))
                        socket.writeDatagram(bad, from, port);
                    break;
                case Scans::FromOtherPort:
                    // The reply itself is correct; just the sender's port differs from the one
                    // that was asked.
                    other.writeDatagram(reply, from, port);
                    break;
                case Scans::Never:
                // Already handled above the switch; named here so that each enumerator has a case.
                case Scans::EchoGarbage:
                    break;
                }
            } else if (uchar(d[0]) == 0x12) {
                // Counted whatever the reply will be, so a test can see repeated requests to a
                // unit whose map is garbage.
                ++mapRequests;
                const QByteArray reply = MapReply(seq, services);
                if (maps == Maps::Answer)
                    socket.writeDatagram(reply, from, port);
                else if (maps == Maps::Garbage)
                    for (const QByteArray& bad : Garbled(reply, 0x13))
                        socket.writeDatagram(bad, from, port);
            }
        }
    }

    // Every way a reply can be wrong while looking nearly right.
    static QList<QByteArray> Garbled(const QByteArray& good, char command)
    {
        // Each variant starts again from the good reply and spoils one thing, so a check missing
        // in the parser isn't hidden by another that fails first.
        QList<QByteArray> out;
        // One byte short, cut inside the 4-byte header, and an empty datagram.
        out << good.left(good.size() - 1) << good.left(3) << QByteArray();
        if (command == 0x11) // a map may carry more than its entries
            out << good + QByteArray(1, '\0');
        QByteArray d = good;
        // Adding 1 changes the byte whatever its value; 0xFF wraps to 0x00.
        d[3] = char(d[3] + 1); // another request's sequence
        out << d;
        d = good;
        // Turns 0x11 into 0x13, a scan reply posing as a service map, and 0x13 into 0x15.
        d[0] = char(command + 2);
        out << d;
        d = good;
        d[4] = char(0xFF); // struct size
        out << d;
        d = good;
        d[7] = char(0xFF); // claims more than it holds (a map's count, a scan's reserved byte is harmless)
        if (command == 0x13)
            out << d;
        // Same length as the good reply, with a fixed pattern so that runs are repeatable. It
        // begins with 11, 48, 85, so the first byte matches neither 0x11 nor 0x13.
        QByteArray noise(good.size(), '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char(i * 37 + 11);
        out << noise;
        return out;
    }

    QUdpSocket other;
    QByteArray id;
    QByteArray name;
    QList<FakeService> services;
    Scans scans;
    Maps maps;
};

// A peer that answers every scan as `units` units at once, and every
// service-map request with `services` laser-projector services.
class FloodUnit : public QObject
{
    Q_OBJECT

public:
    // IDs run from 1 to count in one byte, and MapReply writes the count in one byte too, so count
    // must not exceed 255.
    FloodUnit(const QHostAddress& at, int units, int count) : units(units)
    {
        for (int k = 1; k <= count; ++k)
            services.append({quint8(k), 0x80, "Laser " + QByteArray::number(k)});
        bound = socket.bind(at, 0);
        connect(&socket, &QUdpSocket::readyRead, this, &FloodUnit::Answer);
    }
    IdnDiscovery::Target At() const { return {socket.localAddress(), socket.localPort()}; }

    bool bound = false;
    int mapRequests = 0;

private:
    void Answer()
    {
        while (socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray d(int(socket.pendingDatagramSize()), 0);
            if (socket.readDatagram(d.data(), d.size(), &from, &port) != 4)
                continue;
            const QByteArray seq = d.mid(2, 2);
            if (uchar(d[0]) == 0x10) {
                for (int u = 0; u < units; ++u) {
                    // The last two bytes carry the unit's number, high byte first, giving each
                    // unit of a peer its own 7-byte ID. Peers don't add anything of their own:
                    // unit 5 of one peer has the same ID as unit 5 of the next.
                    const QByteArray id = QByteArray::fromHex("0100aabbcc") + char(u >> 8) + char(u);
                    socket.writeDatagram(ScanReply(seq, id, "Flood"), from, port);
                }
            } else if (uchar(d[0]) == 0x12) {
                ++mapRequests;
                socket.writeDatagram(MapReply(seq, services), from, port);
            }
        }
    }

    int units;
    QList<FakeService> services;
    QUdpSocket socket;
};

const QHostAddress kLocal(QHostAddress::LocalHost);

// Points a scan at the given targets and leaves the other options at their defaults.
IdnDiscovery::Options On(QList<IdnDiscovery::Target> targets)
{
    IdnDiscovery::Options options;
    options.targets = std::move(targets);
    return options;
}

} // namespace

// The fake units live on the test's own thread, so they answer only while the event loop runs,
// that is inside a spy's wait() or a QTRY macro. A fake must therefore stay in scope until the
// scan or probe is over.
class TestIdnDiscovery : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The spies store signal arguments as QVariant, which needs these
    // types to be known to the meta-type system.
    void initTestCase()
    {
        qRegisterMetaType<QList<IdnService>>();
        qRegisterMetaType<IdnProbeResult>();
    }

    void scanListsProjectorServicesPerUnit()
    {
        // Two units with the same factory host name; one of them also
        // offers a service that is no laser projector.
        FakeUnit a(QByteArray::fromHex("01001122334455"), "IDN-Unit",
                   {{1, 0x80, "Laser left"}, {2, 0x05, "DMX"}, {3, 0x80, "Laser right"}});
        FakeUnit b(QByteArray::fromHex("01001122334466"), "IDN-Unit", {{1, 0x80, "Projector"}});
        QVERIFY(a.bound && b.bound);
        IdnDiscovery discovery(On({a.At(), b.At()}));
        QSignalSpy finished(&discovery, &IdnDiscovery::scanFinished);
        QVERIFY(discovery.Scan());
        QVERIFY(discovery.Scanning());
        QVERIFY(!discovery.Scan()); // one at a time
        // wait() looks for a signal emitted after it is called, so the scan has to finish from the
        // event loop and not inside Scan().
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.count(), 1);

        const QList<IdnService> found = discovery.Services();
        QCOMPARE(found.size(), 3);
        QStringList keys;
        for (const IdnService& s : found) {
            keys << s.Key();
            QCOMPARE(s.unitName, QString("IDN-Unit"));
            QCOMPARE(s.address, kLocal);
        }
        // Compares an ordered list: services stand by unit and then by service ID. Service 2 of
        // the first unit is absent because its type is not 0x80.
        QCOMPARE(keys, (QStringList{"01001122334455/1", "01001122334455/3", "01001122334466/1"}));
        QCOMPARE(found[0].serviceName, QString("Laser left"));
        QCOMPARE(found[0].port, a.Port());
        QVERIFY(found[0].defaultService);
        QCOMPARE(found[2].serviceName, QString("Projector"));
        QCOMPARE(found[2].port, b.Port());
        // The signal must carry the same list that Services() returns afterwards.
        QCOMPARE(finished.at(0).at(0).value<QList<IdnService>>(), found);
        // Each unit was asked for its map though it answered the scan twice.
        QCOMPARE(a.scanRequests, 1);
        // The map may be requested more than once, unlike the scan, which must reach the unit a
        // single time.
        QVERIFY(a.mapRequests >= 1);
        QVERIFY(!discovery.Scanning());
    }

    // Every unit here offers a valid laser service, so one that is absent from the list is absent
    // because of how it replied. The distinct names show which unit got through.
    void garbageAndSilenceListNothing()
    {
        FakeUnit good(QByteArray::fromHex("01000102030405"), "Good", {{1, 0x80, "Laser"}});
        FakeUnit garbled(QByteArray::fromHex("01000a0b0c0d0e"), "Garbled", {{1, 0x80, "Laser"}},
                         FakeUnit::Scans::Garbage);
        FakeUnit badMap(QByteArray::fromHex("01000a0b0c0d0f"), "BadMap", {{1, 0x80, "Laser"}},
                        FakeUnit::Scans::Answer, FakeUnit::Maps::Garbage);
        FakeUnit otherPort(QByteArray::fromHex("01000a0b0c0d10"), "OtherPort", {{1, 0x80, "Laser"}},
                           FakeUnit::Scans::FromOtherPort);
        FakeUnit silent(QByteArray::fromHex("01000a0b0c0d11"), "Silent", {{1, 0x80, "Laser"}},
                        FakeUnit::Scans::Never);
        QVERIFY(good.bound && garbled.bound && badMap.bound && otherPort.bound && silent.bound);
        IdnDiscovery discovery(On({good.At(), garbled.At(), badMap.At(), otherPort.At(), silent.At()}));
        QSignalSpy finished(&discovery, &IdnDiscovery::scanFinished);
        QVERIFY(discovery.Scan());
        QVERIFY(finished.wait(10000));
        QCOMPARE(discovery.Services().size(), 1);
        QCOMPARE(discovery.Services()[0].unitName, QString("Good"));
        // The unit whose map was garbage was asked again before giving up on it.
        QVERIFY(badMap.mapRequests >= 2);
        // Has to be checked before the next scan, which asks this same unit again.
        QCOMPARE(silent.scanRequests, 1);

        // Nobody at all: the scan ends in time, and an empty list that was
        // empty before is no news.
        IdnDiscovery lonely(On({silent.At()}));
        QSignalSpy none(&lonely, &IdnDiscovery::scanFinished);
        QVERIFY(lonely.Scan());
        // Polls Scanning() because no scanFinished is expected; waiting on the spy would use up
        // the whole timeout and fail.
        QTRY_VERIFY_WITH_TIMEOUT(!lonely.Scanning(), 10000);
        QCOMPARE(none.count(), 0);
        QVERIFY(lonely.Services().isEmpty());

        // The same units answering the same again: no news either.
        QVERIFY(discovery.Scan());
        QTRY_VERIFY_WITH_TIMEOUT(!discovery.Scanning(), 10000);
        // Still the one signal from the first scan, as the spy has been counting since then.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(discovery.Services().size(), 1);
    }

    // Peers answering as hundreds of units with dozens of services each:
    // what is kept stays within the bounds, what is dropped is counted once.
    void floodIsBounded()
    {
        // Held by pointer because a QObject can be neither copied nor moved, which a growing
        // vector would require.
        std::vector<std::unique_ptr<FloodUnit>> peers;
        QList<IdnDiscovery::Target> targets;
        // Four peers with 100 units each give 400 scan answers against 32 kept units, and the 80
        // services of a single map already exceed the 64 kept in total. Both limits are therefore
        // passed.
        for (int k = 1; k <= 4; ++k) {
            peers.push_back(std::make_unique<FloodUnit>(QHostAddress(QStringLiteral("127.0.0.1")), 100, 80));
            QVERIFY(peers.back()->bound);
            targets << peers.back()->At();
        }
        IdnDiscovery discovery(On(targets));
        QSignalSpy finished(&discovery, &IdnDiscovery::scanFinished);
        // Must be set up before the scan. Qt Test fails the test if an expected message never
        // appears, so this also proves that both warnings are given.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^IDN discovery: \\d+ answers dropped in the last scan beyond "
                                             "the 32 units kept$"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^IDN discovery: \\d+ more services than the 64 "
                                                "kept dropped in the last scan$"));
        QVERIFY(discovery.Scan());
        QVERIFY(finished.wait(10000));
        const QList<IdnService> found = discovery.Services();
        // Equal, not merely at most: the limit has to be filled, or a scan that dropped too much
        // would pass.
        QCOMPARE(found.size(), IdnDiscovery::kMaxServices);
        QMap<QString, int> perUnit;
        for (const IdnService& s : found)
            ++perUnit[s.UnitIdText() + s.address.toString()];
        for (const int n : perUnit)
            QVERIFY(n <= IdnDiscovery::kMaxServicesPerUnit);
        // Only kept units were asked for their maps.
        int asked = 0;
        // A map request doesn't say which unit it is meant for, so only the sum over the peers can
        // be held against the limit.
        for (const auto& peer : peers)
            asked += peer->mapRequests;
        QVERIFY(asked > 0);
        // Allows three requests for each kept unit: 32 * 3 = 96, far below the 400 that asking
        // every answering unit once would take.
        QVERIFY(asked <= IdnDiscovery::kMaxUnits * 3);
    }

#ifdef Q_OS_UNIX
    // No descriptor left for a socket: the scan says why instead of finding nothing.
    void noSocketIsNamed()
    {
        IdnDiscovery discovery(On({{kLocal, 9}}));
        QSignalSpy failed(&discovery, &IdnDiscovery::failureChanged);
        QSignalSpy finished(&discovery, &IdnDiscovery::scanFinished);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // No new descriptor at all; those open stay.
        rlimit tight = saved;
        // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
        // again without privileges.
        tight.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const QString text = QStringLiteral("Cannot open a UDP socket for IDN discovery: out of sockets");
        QTest::ignoreMessage(QtWarningMsg, text.toUtf8().constData());
        // The result is stored and the limit restored before it is checked: a failing QVERIFY
        // returns at once and would leave the following tests without descriptors.
        const bool started = discovery.Scan();
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QVERIFY(!started);
        QVERIFY(!discovery.Scanning());
        QCOMPARE(discovery.Failure(), text);
        QCOMPARE(failed.size(), 1);

        // With descriptors again the next scan works, and the failure is gone.
        QVERIFY(discovery.Scan());
        QVERIFY(discovery.Failure().isEmpty());
        // The second signal comes from clearing the failure; the first came from setting it.
        QCOMPARE(failed.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!discovery.Scanning(), 10000);
        // The list was empty before and is empty after both attempts, so scanFinished stays
        // silent.
        QCOMPARE(finished.size(), 0);
    }
#endif

    // Column names and types must match the QFETCH lines in probe(). Placeholders are needed
    // because the ports are known only once the sockets are bound, which happens anew for each
    // row.
    void probe_data()
    {
        // {unit}, {silent}, {stranger} and {free} stand for the ports of this test's sockets.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("error");
        QTest::newRow("unit") << "127.0.0.1:{unit}" << true << "";
        QTest::newRow("unit by host name") << "localhost:{unit}" << true << "";
        QTest::newRow("silent unit") << "127.0.0.1:{silent}" << false << "no answer";
        // This peer does reply, but with text that is no IDN answer, so the result must be the
        // same as for silence.
        QTest::newRow("no IDN unit") << "127.0.0.1:{stranger}" << false << "no answer";
        QTest::newRow("nobody there") << "127.0.0.1:{free}" << false << "no answer";
        // The .invalid top-level domain is reserved and never resolves.
        QTest::newRow("no such host") << "no-such-host.invalid:{unit}" << false << "no such host";
        QTest::newRow("port out of range") << "127.0.0.1:70000" << false << "not an address";
        QTest::newRow("port missing") << "127.0.0.1:" << false << "not an address";
        QTest::newRow("words") << "my projector" << false << "not an address";
        QTest::newRow("empty") << "" << false << "not an address";
        // Well formed, so it gets an error of its own instead of "not an address".
        QTest::newRow("IPv6") << "[::1]:{unit}" << false << "not an IPv4 address";
    }
    void probe()
    {
        QFETCH(QString, typed);
        QFETCH(bool, answers);
        QFETCH(QString, error);
        // Service ID 2 on a unit with a single service shows that the ID is taken from the map and
        // not from the position in the list.
        FakeUnit unit(QByteArray::fromHex("01000102030405"), "Unit-7", {{2, 0x80, "Laser"}});
        FakeUnit silent(QByteArray::fromHex("01000a0b0c0d11"), "Silent", {}, FakeUnit::Scans::Never);
        FakeUnit stranger(QByteArray::fromHex("01000a"), "", {}, FakeUnit::Scans::EchoGarbage);
        quint16 free = 0;
        {
            // Finds a port where nobody listens: the system assigns one, and the end of the block
            // closes the socket again. The number must be read before that.
            QUdpSocket closed;
            QVERIFY(closed.bind(kLocal, 0));
            free = closed.localPort();
        }
        QVERIFY(unit.bound && silent.bound && stranger.bound);
        // Changes `typed` itself, so the later comparison with result.typed uses the text with
        // real port numbers.
        typed.replace("{unit}", QString::number(unit.Port()))
            .replace("{silent}", QString::number(silent.Port()))
            .replace("{stranger}", QString::number(stranger.Port()))
            .replace("{free}", QString::number(free));

        IdnDiscovery discovery;
        QSignalSpy finished(&discovery, &IdnDiscovery::probeFinished);
        discovery.Probe(typed);
        // This holds for refused text as well: even "not an address" must be reported from the
        // event loop, after Probe() has returned, or wait() would miss it.
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        const IdnProbeResult result = finished.at(0).at(0).value<IdnProbeResult>();
        QCOMPARE(result.typed, typed);
        QCOMPARE(result.answers, answers);
        QCOMPARE(result.error, error);
        if (answers) {
            QCOMPARE(result.unitName, QString("Unit-7"));
            QCOMPARE(result.address, kLocal);
            QCOMPARE(result.port, unit.Port());
            QCOMPARE(result.services.size(), 1);
            QCOMPARE(result.services[0].serviceId, quint8(2));
            QCOMPARE(result.services[0].Key(), QString("01000102030405/2"));
        }
    }

    // Rows without a port expect the default 7255. In refused rows the port column is a filler
    // that is never compared.
    void hostAndPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("address") << "10.0.0.7"
                                 << "10.0.0.7" << 7255;
        // Blanks around the text are ignored.
        QTest::newRow("address and port") << " 10.0.0.7:7300 "
                                          << "10.0.0.7" << 7300;
        QTest::newRow("host name") << "laser-1.local"
                                   << "laser-1.local" << 7255;
        QTest::newRow("bracketed IPv6") << "[fe80::1]:99"
                                        << "fe80::1" << 99;
        // Without brackets, several colons mean that the whole text is the address; the final 1
        // must not be taken for a port.
        QTest::newRow("bare IPv6") << "fe80::1"
                                   << "fe80::1" << 7255;
        QTest::newRow("port 0") << "10.0.0.7:0"
                                << "" << 0;
        // Refused for the sign alone, as 5 would be a valid port.
        QTest::newRow("signed port") << "10.0.0.7:+5"
                                     << "" << 0;
        QTest::newRow("two ports") << "[fe80::1]:1:2"
                                   << "" << 0;
        QTest::newRow("unclosed bracket") << "[fe80::1"
                                          << "" << 0;
        QTest::newRow("slash") << "10.0.0.7/24"
                               << "" << 0;
        QTest::newRow("only a port") << ":7255"
                                     << "" << 0;
    }
    void hostAndPort()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = IdnDiscovery::ParseHostPort(text);
        // An empty host column stands for refusal, so a parser that accepts such text fails here
        // before any value is read.
        QCOMPARE(parsed.has_value(), !host.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->first, host);
            QCOMPARE(int(parsed->second), port);
        }
    }

    void broadcastTargetsEndWithTheLimitedBroadcast()
    {
        const QList<QHostAddress> targets = IdnDiscovery::BroadcastTargets();
        // Comes first because last() may not be called on an empty list.
        QVERIFY(!targets.isEmpty());
        QCOMPARE(targets.last(), QHostAddress(QHostAddress::Broadcast));
        for (const QHostAddress& t : targets)
            QCOMPARE(t.protocol(), QAbstractSocket::IPv4Protocol);
    }
};

// Provides a QCoreApplication, whose event loop the sockets need, without a GUI. The moc output
// has to be included after it because the Q_OBJECT classes are defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestIdnDiscovery)
#include "tst_idndiscovery.moc"
