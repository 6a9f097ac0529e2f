// The discovery's list, read by a sender's thread while the discovery's own
// thread takes broadcasts in, adds DACs, moves and forgets them.
#include "etherdreamdiscovery.h"

#include <QNetworkProxy>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace etherdream;

// A QtTest case that sets a std::thread looping over Dacs() and Find() against the test thread,
// which drives the discovery through announce, wait and forget rounds. The reader only raises
// atomic flags; the QtTest checks stay on the test thread, which reads the verdict after joining.
class TestEtherDreamThreads : public QObject
{
    Q_OBJECT

private slots:
    void listReadWhileItChanges()
    {
        qint64 nowMs = 0; // only this thread moves the clock
        EtherDreamDiscovery discovery(nullptr, 0, [&] { return nowMs; });
        QVERIFY(discovery.Start());
        QUdpSocket announcer;
        announcer.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(announcer.bind(QHostAddress::LocalHost, 0));

        std::atomic<bool> done{false};
        std::atomic<int> reads{0};
        std::atomic<bool> torn{false};
        std::thread reader([&] {
            while (!done) {
                for (const auto& dac : discovery.Dacs()) {
                    // Each broadcast carries a six-character id and capacity 1799, so other values
                    // mean a half-written entry was read.
                    if (dac.id.size() != 6 || dac.bufferCapacity != 1799)
                        torn = true;
                }
                // An empty result is fine here, since the list is emptied between rounds.
                if (auto dac = discovery.Find(QStringLiteral("3344A0")); dac && dac->id != "3344A0")
                    torn = true;
                ++reads;
            }
        });

        for (int round = 0; round < 40; ++round) {
            for (std::uint8_t n = 0; n < 8; ++n) {
                Broadcast b;
                b.mac = {0, 0x11, 0x22, 0x33, 0x44, std::uint8_t(0xA0 + n)};
                b.bufferCapacity = 1799;
                announcer.writeDatagram(BuildBroadcast(b), QHostAddress::LocalHost, discovery.Port());
            }
            // The retry macro runs the event loop, which lets the discovery take the eight
            // datagrams in.
            QTRY_COMPARE(discovery.Dacs().size(), 8);
            nowMs += 6000;
            discovery.ForgetSilent();
            QCOMPARE(discovery.Dacs().size(), 0);
        }
        QTRY_VERIFY(reads > 100);
        done = true;
        // Joining first makes the check below cover the reader's last pass.
        reader.join();
        QVERIFY(!torn);
    }
};

QTEST_GUILESS_MAIN(TestEtherDreamThreads)
#include "tst_etherdreamthreads.moc"
