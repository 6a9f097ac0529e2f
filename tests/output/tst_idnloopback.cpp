// The sender on its real clock, timer and socket, streaming to a receiver
// socket on 127.0.0.1 that answers its acknowledge requests.
#include "idnsenderrig.h"

#include <QNetworkProxy>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

// Runs IdnSender against a plain UDP socket that records what arrives and acknowledges when asked,
// first in the test's own thread and then in a thread of its own. The receiver works from the test
// thread's event loop, so it makes progress only inside the QTRY macros and qWait, and what it
// collects needs no locking.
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
        // Keeps an application-wide proxy away from the loopback traffic.
        receiver.setProxy(QNetworkProxy::NoProxy);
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
                // 0x41 is a message that asks for an acknowledge. The answer is 0x47 with the same
                // sequence bytes, struct size 4, result 0 and no event flags.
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
        // Attached before Open() so that no status change is missed.
        QSignalSpy status(&sender, &DacSender::statusChanged);
        sender.Open();
        QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() >= 100, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sender.Status().state, DacStatus::State::Streaming, 20000);
        // No name was given, so the text shows address and port; the case below passes "Beam" and
        // sees that instead.
        QCOMPARE(sender.Status().text, QString("IDN 127.0.0.1:%1 Streaming").arg(receiver.localPort()));
        sender.Close();
        // The session close is a bare 4-byte header with command 0x44, and it has to be the last
        // datagram sent.
        QTRY_VERIFY_WITH_TIMEOUT(arrivals.back().bytes.size() == 4 && arrivals.back().bytes[0] == 0x44,
                                 20000);

        // The very first datagram must already carry the configuration.
        const WireMessage first = DecodeWire(arrivals.front().bytes);
        QVERIFY(first.hasConfig);
        QCOMPARE(first.serviceMode, uint8_t(discrete ? 0x02 : 0x01));
        uint16_t sequence = first.sequence;
        for (const Arrival& a : arrivals) {
            const WireMessage m = DecodeWire(a.bytes);
            QVERIFY2(m.Ok(), qPrintable(m.error));
            QVERIFY(a.bytes.size() <= 1454);
            // The expected number is 16 bits wide and wraps as the sender's does; a gap, repeat or
            // reordering fails here.
            QCOMPARE(m.sequence, sequence++);
            // One socket from the first datagram to the close.
            QCOMPARE(a.fromPort, arrivals.front().fromPort);
        }
        QCOMPARE(status.last().at(0).value<DacStatus>().state, DacStatus::State::Closed);
    }

    // As the program runs it: the sender in a thread of its own, switched on
    // and off from this one, its status queued back here.
    void inItsOwnThread()
    {
        QUdpSocket receiver;
        receiver.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
        // Plain integers suffice, since the receiver's lambda and the checks run in the same
        // thread.
        int lit = 0;
        int datagrams = 0;
        connect(&receiver, &QUdpSocket::readyRead, this, [&] {
            while (receiver.hasPendingDatagrams()) {
                QHostAddress from;
                quint16 port = 0;
                QByteArray d(int(receiver.pendingDatagramSize()), 0);
                if (receiver.readDatagram(d.data(), d.size(), &from, &port) < 0)
                    break;
                ++datagrams;
                const std::vector<uint8_t> bytes(d.begin(), d.end());
                for (const WireSample& s : DecodeWire(bytes).Samples())
                    lit += s.Lit();
                if (d.size() >= 4 && uchar(d[0]) == 0x41) {
                    const char ack[] = {0x47, 0, d[2], d[3], 4, 0, 0, 0};
                    receiver.writeDatagram(ack, sizeof ack, from, port);
                }
            }
        });

        CountingSource source;
        QThread thread;
        thread.setObjectName("Laser out");
        // Made in its thread, as the program makes it: nothing to move.
        QObject inThread;
        // Serves as the context object that makes the lambda below run in `thread`.
        inThread.moveToThread(&thread);
        thread.start();
        IdnSender* sender = nullptr;
        std::vector<DacStatus> seen;
        // The blocking call returns only after the lambda has run, so `sender` is set from here
        // on.
        QMetaObject::invokeMethod(
            &inThread,
            [&] {
                sender = new IdnSender(source, QHostAddress::LocalHost, receiver.localPort(), "Beam");
                // With `this` as context the status is queued to the test's thread, and `seen` is
                // touched only there.
                connect(sender, &DacSender::statusChanged, this,
                        [&](const DacStatus& s) { seen.push_back(s); });
                sender->Open();
            },
            Qt::BlockingQueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.empty() && seen.back().state == DacStatus::State::Streaming, 20000);
        QCOMPARE(seen.back().text, QString("IDN Beam Streaming"));
        QTRY_VERIFY_WITH_TIMEOUT(datagrams > 50, 20000);
        // More than 50 datagrams have arrived without one lit sample: output stays dark until it
        // is enabled.
        QCOMPARE(lit, 0);
        // Switches the output 20 times from outside the sender's thread. The last round, i = 19,
        // switches it off.
        for (int i = 0; i < 20; ++i) {
            sender->SetOutputEnabled(i % 2 == 0);
            QTest::qWait(5);
        }
        sender->SetOutputEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(lit > 0, 20000);
        // Closed and deleted in its own thread, where its timer and socket live.
        QMetaObject::invokeMethod(
            sender, [sender] { sender->Close(), delete sender; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        // The closing status may still be queued to this thread after the other has ended, so the
        // event loop has to run once more.
        QTRY_VERIFY_WITH_TIMEOUT(!seen.empty() && seen.back().state == DacStatus::State::Closed, 20000);
    }
};

QTEST_GUILESS_MAIN(TestIdnLoopback)
#include "tst_idnloopback.moc"
