// The sender on its real clock, timer and socket, streaming to a receiver
// socket on 127.0.0.1 that answers its acknowledge requests.
#include "idnsenderrig.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

class TestIdnLoopback : public QObject
{
    Q_OBJECT

private slots:
    void streamsOverOneSocket_data()
    {
        QTest::addColumn<bool>("discrete");
        QTest::newRow("continuous") << false;
        QTest::newRow("discrete") << true;
    }
    void streamsOverOneSocket()
    {
        QFETCH(bool, discrete);
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        struct Arrival
        {
            std::vector<uint8_t> bytes;
            quint16 fromPort;
        };
        std::vector<Arrival> arrivals;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            while (receiver.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 port = 0;
                QByteArray d(int(receiver.pendingDatagramSize()), 0);
                const qint64 n = receiver.readDatagram(d.data(), d.size(), &from, &port);
                if (n < 0)
                    break;
                d.resize(int(n));
                arrivals.push_back({std::vector<uint8_t>(d.begin(), d.end()), port});
                if (n >= 4 && uchar(d[0]) == 0x41) {
                    const char ack[] = {0x47, 0, d[2], d[3], 4, 0, 0, 0};
                    receiver.writeDatagram(ack, sizeof ack, from, port);
                }
            }
        });

        CountingSource source;
        IdnSenderOptions options;
        options.mode = discrete ? IdnSenderOptions::Mode::Discrete : IdnSenderOptions::Mode::Continuous;
        IdnSender sender(source, QHostAddress::LocalHost, receiver.localPort(), QString(), options);
        QSignalSpy status(&sender, &DacSender::statusChanged);
        sender.Open();
        QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 100, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sender.Status().state, DacStatus::State::Streaming, 20000);
        QCOMPARE(sender.Status().text, QString("IDN 127.0.0.1:%1 Streaming").arg(receiver.localPort()));
        sender.Close();
        QTRY_VERIFY_WITH_TIMEOUT(arrivals.back().bytes.size() == 4 && arrivals.back().bytes[0] == 0x44,
                                 20000);

        const WireMessage first = DecodeWire(arrivals.front().bytes);
        QVERIFY(first.hasConfig);
        QCOMPARE(first.serviceMode, uint8_t(discrete ? 0x02 : 0x01));
        uint16_t sequence = first.sequence;
        for (const Arrival& a : arrivals) {
            const WireMessage m = DecodeWire(a.bytes);
            QVERIFY2(m.Ok(), qPrintable(m.error));
            QVERIFY(a.bytes.size() <= 1454);
            QCOMPARE(m.sequence, sequence++);
            // One socket from the first datagram to the close.
            QCOMPARE(a.fromPort, arrivals.front().fromPort);
        }
        QCOMPARE(status.last().at(0).value<DacStatus>().state, DacStatus::State::Closed);
    }
};

QTEST_GUILESS_MAIN(TestIdnLoopback)
#include "tst_idnloopback.moc"
