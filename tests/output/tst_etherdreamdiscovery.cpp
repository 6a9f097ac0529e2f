// Ether Dream discovery: DACs found by their broadcasts (the emulator's, and
// datagrams made by hand), moved, forgotten when silent, bad datagrams ignored.
#include "etherdreamdiscovery.h"
#include "etherdreamemulator.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

using namespace etherdream;

namespace {

QByteArray BroadcastOf(std::uint8_t last, std::uint16_t capacity = 1799)
{
    Broadcast b;
    b.mac = {0x00, 0x11, 0x22, 0x33, 0x44, last};
    b.bufferCapacity = capacity;
    b.maxPointRate = 100000;
    return BuildBroadcast(b);
}

// Sends datagrams to the discovery from a given address of this machine
// (to that same address, where the discovery listens as on every other).
class Announcer
{
public:
    explicit Announcer(const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) : from(from)
    {
        QVERIFY(socket.bind(from, 0));
    }
    void Send(const QByteArray& datagram, quint16 port)
    {
        QCOMPARE(socket.writeDatagram(datagram, from, port), datagram.size());
    }
    // Where a receiver sees these datagrams come from: not always the
    // address bound (Wine may send from another of the machine's).
    QHostAddress SeenFrom()
    {
        QUdpSocket probe;
        if (!probe.bind(from, 0))
            return {};
        Send("probe", probe.localPort());
        if (!QTest::qWaitFor([&] { return probe.hasPendingDatagrams(); }, 5000))
            return {};
        return probe.receiveDatagram().senderAddress();
    }

private:
    QHostAddress from;
    QUdpSocket socket;
};

// Another address of this machine: one of its interfaces', else a second
// loopback address.
QHostAddress OtherLocalAddress()
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    }
    return QHostAddress(QStringLiteral("127.0.0.2"));
}

} // namespace

class TestEtherDreamDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void findsTheEmulatorByItsBroadcast()
    {
        EtherDreamDiscovery discovery(nullptr, 0);
        QVERIFY(discovery.Start());
        QSignalSpy changed(&discovery, &EtherDreamDiscovery::dacsChanged);
        EtherDreamEmulator::Options options;
        options.capacity = 4000;
        options.maxPointRate = 80000;
        options.broadcastPort = discovery.Port();
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());

        QTRY_COMPARE_WITH_TIMEOUT(discovery.Dacs().size(), 1, 5000);
        const EtherDreamDac found = discovery.Dacs().first();
        QCOMPARE(found.id, QStringLiteral("3344AA"));
        QCOMPARE(found.address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(found.bufferCapacity, 4000);
        QCOMPARE(found.maxPointRate, 80000u);
        QVERIFY(discovery.Find(QStringLiteral("3344aa")));
        QVERIFY(!discovery.Find(QStringLiteral("3344AB")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<QList<EtherDreamDac>>().size(), 1);

        // Its next broadcasts change nothing that a listing shows.
        QTest::qWait(2200);
        QCOMPARE(changed.size(), 1);
    }

    void keepsOrderMovesAndForgets()
    {
        qint64 nowMs = 1000;
        EtherDreamDiscovery discovery(nullptr, 0, [&] { return nowMs; });
        QVERIFY(discovery.Start());
        QSignalSpy changed(&discovery, &EtherDreamDiscovery::dacsChanged);
        Announcer first, moved(OtherLocalAddress());
        const QHostAddress elsewhere = moved.SeenFrom();
        if (elsewhere.isNull() || elsewhere == first.SeenFrom())
            QSKIP("This machine sends from one address only");

        first.Send(BroadcastOf(0xAA), discovery.Port());
        first.Send(BroadcastOf(0xBB, 9000), discovery.Port());
        QTRY_COMPARE(discovery.Dacs().size(), 2);
        QCOMPARE(discovery.Dacs()[0].id, QStringLiteral("3344AA"));
        QCOMPARE(discovery.Dacs()[1].id, QStringLiteral("3344BB"));
        QCOMPARE(discovery.Dacs()[1].bufferCapacity, 9000);

        // The same DAC from another address has moved there.
        const auto before = changed.size();
        nowMs += 3000;
        moved.Send(BroadcastOf(0xAA), discovery.Port());
        QTRY_COMPARE(discovery.Find(QStringLiteral("3344AA"))->address, elsewhere);
        QCOMPARE(discovery.Dacs().size(), 2);
        QVERIFY(changed.size() > before);

        // BB was last heard at 1000, AA at 4000: 5 s of silence forgets each.
        nowMs = 5999;
        discovery.ForgetSilent();
        QCOMPARE(discovery.Dacs().size(), 2);
        nowMs = 6000;
        discovery.ForgetSilent();
        QCOMPARE(discovery.Dacs().size(), 1);
        QCOMPARE(discovery.Dacs()[0].id, QStringLiteral("3344AA"));
        QCOMPARE(changed.last().first().value<QList<EtherDreamDac>>().size(), 1);
        nowMs = 9000;
        discovery.ForgetSilent();
        QVERIFY(discovery.Dacs().isEmpty());
        QVERIFY(changed.last().first().value<QList<EtherDreamDac>>().isEmpty());
    }

    void forgetsOnItsOwnTimer()
    {
        EtherDreamDiscovery discovery(nullptr, 0);
        discovery.SetForgetAfter(300);
        QVERIFY(discovery.Start());
        Announcer dac;
        dac.Send(BroadcastOf(0xAA), discovery.Port());
        QTRY_COMPARE(discovery.Dacs().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(discovery.Dacs().isEmpty(), 5000);
    }

    void ignoresWhatIsNoBroadcast_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte short") << BroadcastOf(0xAA).left(35);
        QTest::newRow("a response") << QByteArray(22, 'a');
    }
    void ignoresWhatIsNoBroadcast()
    {
        QFETCH(QByteArray, datagram);
        EtherDreamDiscovery discovery(nullptr, 0);
        QVERIFY(discovery.Start());
        Announcer dac;
        dac.Send(datagram, discovery.Port());
        // A good one after it shows the bad one was read and passed over.
        dac.Send(BroadcastOf(0xCC), discovery.Port());
        QTRY_COMPARE(discovery.Dacs().size(), 1);
        QCOMPARE(discovery.Dacs()[0].id, QStringLiteral("3344CC"));
    }

    // A network full of ids: a bounded list, few signals, one log line a minute.
    void floodIsBoundedAndCoalesced()
    {
        qint64 nowMs = 1000;
        EtherDreamDiscovery discovery(nullptr, 0, [&] { return nowMs; });
        discovery.SetForgetAfter(10 * 60000);
        QVERIFY(discovery.Start());
        QSignalSpy changed(&discovery, &EtherDreamDiscovery::dacsChanged);
        Announcer dacs;
        const auto broadcastOf = [](int n) {
            Broadcast b;
            b.mac = {0x00, 0x11, 0x22, 0x33, std::uint8_t(n >> 8), std::uint8_t(n)};
            b.bufferCapacity = 1799;
            return BuildBroadcast(b);
        };
        const int sent = EtherDreamDiscovery::kMaxDacs + 8;
        for (int n = 0; n < sent; ++n)
            dacs.Send(broadcastOf(n), discovery.Port());
        QTRY_COMPARE(discovery.Dacs().size(), EtherDreamDiscovery::kMaxDacs);
        QTRY_VERIFY(!changed.isEmpty());
        QTest::qWait(3 * EtherDreamDiscovery::kPublishEveryMs);
        QVERIFY(changed.size() <= 2);
        QCOMPARE(changed.last().first().value<QList<EtherDreamDac>>().size(), EtherDreamDiscovery::kMaxDacs);
        // The first heard are the ones kept.
        QCOMPARE(discovery.Dacs().first().id, QStringLiteral("330000"));
        QCOMPARE(discovery.Dacs().last().id, QStringLiteral("33001F"));

        // All of them announcing themselves again is no news.
        const auto before = changed.size();
        for (int n = 0; n < sent; ++n)
            dacs.Send(broadcastOf(n), discovery.Port());
        dacs.Send(broadcastOf(0), discovery.Port());
        QTest::qWait(3 * EtherDreamDiscovery::kPublishEveryMs);
        QCOMPARE(changed.size(), before);

        // The dropped ones are counted, and told once the minute is over.
        discovery.ForgetSilent();
        nowMs += 60000;
        QTest::ignoreMessage(
            QtWarningMsg,
            "Ether Dream discovery: 16 broadcasts dropped in the last minute beyond the 32 DACs "
            "kept");
        discovery.ForgetSilent();
        discovery.ForgetSilent();
    }

    void portInUseIsNamed()
    {
        // Bound without sharing, the port cannot be had by the discovery.
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        EtherDreamDiscovery discovery(nullptr, holder.localPort());
        QSignalSpy failed(&discovery, &EtherDreamDiscovery::failureChanged);
        const QString text =
            QStringLiteral("Cannot open UDP port %1 for Ether Dream discovery: address in use")
                .arg(holder.localPort());
        QTest::ignoreMessage(QtWarningMsg, text.toUtf8().constData());
        QVERIFY(!discovery.Start());
        QCOMPARE(discovery.Failure(), text);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), text);

        // Once it is free, a new start clears it.
        holder.close();
        QVERIFY(discovery.Start());
        QVERIFY(discovery.Failure().isEmpty());
        QCOMPARE(failed.size(), 2);
    }

    void sharesItsPort()
    {
        QUdpSocket other;
        QVERIFY(
            other.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        EtherDreamDiscovery one(nullptr, other.localPort());
        EtherDreamDiscovery two(nullptr, other.localPort());
        QVERIFY(one.Start());
        QVERIFY(two.Start());
    }
};

QTEST_GUILESS_MAIN(TestEtherDreamDiscovery)
#include "tst_etherdreamdiscovery.moc"
