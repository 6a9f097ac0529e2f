// The Ether Dream sender in a thread of its own, as in the program, against
// the emulator on the loopback: it plays at the rate without running the DAC
// dry or filling it past 50 ms, goes dark at once when output goes off, stays
// dark after a DAC's own stop or a lost link until the operator enables it,
// waits out a busy DAC, and closes cleanly.
// Its pure parts (the target text, the buffer estimate) are checked first.
#include "circlesource.h"
#include "etherdreamemulator.h"
#include "etherdreamsender.h"
#include "senderthread.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

using namespace etherdream;

// Drives a real EtherDreamSender through Rig and watches it from both ends: the emulator's
// Snapshot tells what reached the DAC, and the status signals tell what the sender reported.
// Points run from the CircleSource through the sender's thread and a loopback TCP link to the
// emulator; calls to the sender go through Rig::Call, and statuses come back to the test thread's
// event loop. That is why the tests wait with the QTRY macros or qWait, which keep that loop
// running. A DAC found by id comes from HeardList, which stands where discovery would. The target
// parser, BufferEstimate and BufferLimits are tested directly, without a thread or a connection.
Q_DECLARE_METATYPE(etherdream::Target::Kind)

namespace {

// Nanoseconds in a millisecond; the times compared here are in nanoseconds.
constexpr qint64 kMs = 1'000'000;

// The DACs a test lets the sender hear.
class HeardList
{
public:
    // The test may replace the list while the sender's thread is asking for it, so both sides take
    // the lock and Get hands out a copy.
    void Set(QList<EtherDreamDac> dacs)
    {
        std::lock_guard lock(mutex);
        list = std::move(dacs);
    }
    QList<EtherDreamDac> Get() const
    {
        std::lock_guard lock(mutex);
        return list;
    }
    // Describes an emulator as discovery would report it. The address can be overridden so that
    // the same id can appear to move.
    static EtherDreamDac Of(const EtherDreamEmulator& dac,
                            const QString& address = QStringLiteral("127.0.0.1"))
    {
        EtherDreamDac d;
        d.id = dac.Id();
        d.address = QHostAddress(address);
        d.streamPort = dac.Port();
        d.bufferCapacity = kSmallestCapacity;
        d.maxPointRate = 100000;
        return d;
    }

private:
    mutable std::mutex mutex;
    QList<EtherDreamDac> list;
};

bool Playing(const EtherDreamEmulator& dac)
{
    return dac.Snapshot().playback == std::uint8_t(Playback::Playing);
}

// A sender in its own "Laser out" thread and what it reported.
class Rig
{
public:
    // The callback captures this and the sender uses source, so both members have to outlive the
    // sender's thread.
    explicit Rig(const QString& target)
        : laserOut(new EtherDreamSender(source, target, [this] { return heard.Get(); })),
          sender(laserOut.sender)
    {
        // The context object lives in the test's thread, so a status emitted in the sender's
        // thread is queued and the lambda runs here. The list therefore needs no lock, but it
        // grows only while the test's event loop is running.
        QObject::connect(sender, &DacSender::statusChanged, &context,
                         [this](const DacStatus& s) { statuses.append(s); });
    }
    template <typename F> void Call(F f) { laserOut.Call(f); }
    void Open()
    {
        Call([this] { sender->Open(); });
    }
    void Enable(bool on)
    {
        Call([this, on] { sender->SetOutputEnabled(on); });
    }
    // Returns false if the DAC is not playing within five seconds. It leaves the emulator's dark
    // expectation as it was, so a test that counts stray light sets that itself.
    bool OpenAndPlay(const EtherDreamEmulator& dac)
    {
        Open();
        Enable(true);
        return QTest::qWaitFor([&] { return Playing(dac); }, 5000);
    }
    // Before the first report this is a default DacStatus, so a test may ask at once and let its
    // QTRY macro repeat the question.
    DacStatus Last() const { return statuses.isEmpty() ? DacStatus{} : statuses.last(); }
    // Searches the whole history. A fault or a lost link can pass between two polls of Last, and
    // this still finds it.
    bool Saw(DacStatus::State state, const QString& text) const
    {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const DacStatus& s) { return s.state == state && s.text == text; });
    }
    int Underflows()
    {
        // The lambda writes a local by reference and the value is read straight after, which
        // relies on Call returning only once the function has run.
        int n = 0;
        Call([&] { n = sender->Underflows(); });
        return n;
    }

    // The declaration order matters. Members are built from top to bottom and destroyed in
    // reverse, so the thread goes down before the source, the heard list, the context and the
    // statuses it uses, and sender can be read from laserOut because it comes after it.
    CircleSource source;
    HeardList heard;
    QObject context;
    QList<DacStatus> statuses;
    SenderThread<EtherDreamSender> laserOut;
    EtherDreamSender* const sender;
};

// Lets the DAC play for ms and reports how many points it played then.
std::uint64_t PlayedOver(const EtherDreamEmulator& dac, int ms, qint64& elapsedNs)
{
    // The time is measured, not assumed, because qWait may overrun. The counts are read just
    // outside the timed span, so they can include slightly more playing than elapsedNs covers.
    const auto before = dac.Snapshot().pointsPlayed;
    const qint64 start = EtherDreamEmulator::NowNs();
    QTest::qWait(ms);
    elapsedNs = EtherDreamEmulator::NowNs() - start;
    return dac.Snapshot().pointsPlayed - before;
}

} // namespace

class TestEtherDreamSender : public QObject
{
    Q_OBJECT

private slots:
    // A queued signal copies its argument, so the type has to be registered before the first
    // status crosses threads.
    void initTestCase() { qRegisterMetaType<DacStatus>(); }

    // The forms a target text may take: nothing, an id, or a host with an optional port. Invalid
    // rows expect an empty host and the default port, so a rejected text leaves no half-read
    // result behind.
    void targets_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Target::Kind>("kind");
        QTest::addColumn<QString>("what"); // the id or the host
        QTest::addColumn<int>("port");
        using K = Target::Kind;
        QTest::newRow("empty: first heard") << "" << K::FirstHeard << "" << 7765;
        QTest::newRow("blank: first heard") << "  " << K::FirstHeard << "" << 7765;
        // The id is stored in upper case, which makes it comparable with the text DacId produces.
        QTest::newRow("id") << "3344aa" << K::Id << "3344AA" << 7765;
        QTest::newRow("host") << "10.0.0.7" << K::Address << "10.0.0.7" << 7765;
        QTest::newRow("host and port") << "10.0.0.7:9000" << K::Address << "10.0.0.7" << 9000;
        QTest::newRow("name and port") << "dac.local:7765" << K::Address << "dac.local" << 7765;
        // Without brackets the colons belong to the address and the whole text is the host. A port
        // after an IPv6 address needs the brackets, as in the next row.
        QTest::newRow("IPv6") << "fe80::1" << K::Address << "fe80::1" << 7765;
        QTest::newRow("IPv6 and port") << "[fe80::1]:7000" << K::Address << "fe80::1" << 7000;
        QTest::newRow("port zero") << "10.0.0.7:0" << K::Invalid << "" << 7765;
        // One more than the largest TCP port, 65535.
        QTest::newRow("port too big") << "10.0.0.7:65536" << K::Invalid << "" << 7765;
        QTest::newRow("port not a number") << "10.0.0.7:http" << K::Invalid << "" << 7765;
        QTest::newRow("no host") << ":7765" << K::Invalid << "" << 7765;
        QTest::newRow("space inside") << "10.0 .0.7" << K::Invalid << "" << 7765;
        QTest::newRow("open bracket") << "[fe80::1" << K::Invalid << "" << 7765;
        // Several colons are accepted without brackets only if the text really is an IPv6 address.
        QTest::newRow("colons, no address") << "a:b:c" << K::Invalid << "" << 7765;
    }
    void targets()
    {
        QFETCH(QString, text);
        QFETCH(Target::Kind, kind);
        QFETCH(QString, what);
        QFETCH(int, port);
        const Target t = Target::Parse(text);
        QCOMPARE(t.kind, kind);
        // Only an id target fills id. The other kinds are compared by host, which is empty for
        // first heard and for invalid texts.
        QCOMPARE(kind == Target::Kind::Id ? t.id : t.host, what);
        QCOMPARE(int(t.port), port);
    }

    // Report takes the fullness, the rate, the time of the answer and the number of sent points
    // that this answer already includes. The estimate is the reported fullness, drained at the
    // rate since then, plus what is still unanswered.
    void estimateCountsEachPointOnce()
    {
        BufferEstimate e;
        const qint64 t0 = 1000 * kMs;
        // Points count from the moment they are sent, before an answer arrives, so a slow reply
        // cannot lead the sender to send the same allowance twice.
        e.Sent(300);
        e.Sent(200);
        QCOMPARE(e.Estimate(t0), 500);
        // The first data's answer counts its 300 (and 100 that were there);
        // the second's 200 are still on their way.
        e.Report(400, 30000, t0, 300);
        // 500 were on their way and the answer accounts for 300, so 200 remain; with the 400
        // reported that makes 600. Ten milliseconds later the 400 have drained to 100, which gives
        // 300.
        QCOMPARE(e.Estimate(t0), 600);
        // 10 ms at 30000 pps drain 300.
        QCOMPARE(e.Estimate(t0 + 10 * kMs), 300);
        // Never below what is on its way.
        QCOMPARE(e.Estimate(t0 + 1000 * kMs), 200);
        // The second answer counts the 200; a DAC not playing drains nothing.
        e.Report(550, 0, t0 + 5 * kMs, 200);
        QCOMPARE(e.Estimate(t0 + 500 * kMs), 550);
        // An answer counting more than was on its way leaves nothing negative.
        e.Report(0, 0, t0, 10000);
        QCOMPARE(e.Estimate(t0), 0);
        // Five new points must read as five. Had the answer for 10000 left a negative balance,
        // they would vanish in it and the sender would overfill the DAC.
        e.Sent(5);
        QCOMPARE(e.Estimate(t0), 5);
    }

    void limitsStayWithinTheLeadAndTheCapacity_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("variationMs"); // of the round trip
        QTest::newRow("30k, first model") << 30000 << 1799 << 0;
        QTest::newRow("12k") << 12000 << 1799 << 0;
        QTest::newRow("30k, jittery link") << 30000 << 16000 << 5;
        QTest::newRow("30k, wild link: the lead bounds") << 30000 << 16000 << 40;
        QTest::newRow("100k, first model: the capacity bounds") << 100000 << 1799 << 0;
        QTest::newRow("100k, big buffer") << 100000 << 16000 << 0;
        QTest::newRow("1 pps") << 1 << 1799 << 0;
        QTest::newRow("capacity of one") << 30000 << 1 << 0;
    }
    void limitsStayWithinTheLeadAndTheCapacity()
    {
        QFETCH(int, rate);
        QFETCH(int, capacity);
        QFETCH(int, variationMs);
        const auto l = BufferLimits::For(std::uint32_t(rate), capacity, variationMs * kMs);
        const auto ms = [rate](int n) { return rate * n / 1000; };
        QVERIFY(l.ceiling >= 1);
        QVERIFY(l.ceiling <= l.most);
        QVERIFY(l.most <= capacity);
        QVERIFY(l.most <= std::max(1, ms(60)));
        QVERIFY(l.floor >= 0 && l.floor < l.ceiling);
        QVERIFY(l.prefill >= 1 && l.prefill <= l.ceiling);
        if (rate < 1000 || ms(60) > capacity)
            return;
        // A late wake-up of the sender does not run it dry, and whatever
        // the link's jitter may hold back is covered as far as the lead lets.
        QVERIFY(l.floor >= std::min(ms(8 + 4 * variationMs), l.most - ms(5)));
        // On a LAN a key press is not held back behind a long buffer.
        if (variationMs == 0)
            QVERIFY(l.ceiling <= ms(17));
    }

    void playsAtTheRate_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("burst");
        QTest::newRow("firmware") << false << 0;
        QTest::newRow("as documented") << true << 0;
        QTest::newRow("answers in bursts") << false << 24;
    }
    void playsAtTheRate()
    {
        QFETCH(bool, document);
        QFETCH(int, burst);
        EtherDreamEmulator::Options options;
        options.documentRefusals = document;
        options.documentLightEngineFlags = document;
        options.burstResponses = burst;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Rig rig(dac.Address());
        rig.Open();
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 ready"));
        QVERIFY(rig.Last().Usable());
        rig.Enable(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 Playing 30 kpps"),
                                  5000);
        dac.SetExpectDark(false);

        qint64 elapsed = 0;
        const auto played = PlayedOver(dac, 3000, elapsed);
        const double expected = double(elapsed) * 30000 / 1e9;
        QVERIFY2(played > expected * 0.95 && played < expected * 1.02,
                 qPrintable(QStringLiteral("%1 played, %2 due").arg(played).arg(expected)));
        const auto c = dac.Snapshot();
        // The buffer is sized for the stalls this thread has seen: the first
        // one longer than it (a loaded machine, Wine) may run it dry once,
        // and the sender then holds more. Never twice.
        qint64 worstWakeNs = 0;
        rig.Call([&] { worstWakeNs = rig.sender->WorstWakeGapNs(); });
        const int allowed = worstWakeNs > 12 * kMs ? 1 : 0;
        QVERIFY2(c.underflows <= allowed,
                 qPrintable(QStringLiteral("%1 underflows, the thread held up to %2 ms")
                                .arg(c.underflows)
                                .arg(worstWakeNs / kMs)));
        QCOMPARE(rig.Underflows(), c.underflows);
        QCOMPARE(c.rate, 30000u);
        QVERIFY2(c.maxFullness <= 1800, qPrintable(QString::number(c.maxFullness)));
        QCOMPARE(c.dataOverfull, 0);
        QCOMPARE(c.connections, 1);
        QCOMPARE(c.unknownCommandCloses, 0);
    }

    void keepsWithinASmallCapacity()
    {
        // 600 points are 20 ms at 30000 pps: the capacity, not the time, bounds.
        EtherDreamEmulator::Options options;
        options.capacity = 600;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        // The target is an id, so the sender finds the DAC in the heard list, and that entry is
        // what carries the capacity of 600.
        Rig rig(dac.Id());
        EtherDreamDac heard = HeardList::Of(dac);
        // Of fills in its standard capacity, so the entry is corrected to match the emulator.
        // Filling to 50 ms, 1500 points, would overrun this buffer.
        heard.bufferCapacity = 600;
        rig.heard.Set({heard});
        QVERIFY(rig.OpenAndPlay(dac));
        QTest::qWait(1500);
        const auto c = dac.Snapshot();
        QCOMPARE(c.dataOverfull, 0);
        QVERIFY(c.maxFullness <= 600);
        QVERIFY(Playing(dac));
    }

    void reconnectWaitGrowsToTwoSeconds()
    {
        // Taken and dropped at once, as a DAC that another host holds.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        std::vector<qint64> attempts;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // emptied each time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                attempts.push_back(EtherDreamEmulator::NowNs());
                s->abort();
                s->deleteLater();
            }
        });
        Rig rig(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        rig.Open();
        // Eight attempts give seven gaps. The waits alone add up to 7.1 s, so the limit of 20 s
        // leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 8, 20000);
        QCOMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 busy"));
        for (std::size_t i = 1; i < 8; ++i) {
            // The wait doubles from 100 ms up to a cap: 100, 200, 400, 800, 1600, then 2000 and
            // 2000, where doubling alone would give 3200 and 6400.
            const qint64 wanted = std::min<qint64>(100 << (i - 1), 2000) * kMs;
            const qint64 gap = attempts[i] - attempts[i - 1];
            // A gap may be a fifth short or a second long, since it is measured where connections
            // are accepted and includes scheduling delays.
            QVERIFY2(gap >= wanted * 8 / 10 && gap <= wanted + 1000 * kMs,
                     qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(gap / 1e6)));
        }
    }

    // Follows one connection through off, on, off and on again. The command counts tell a link
    // that is merely kept alive by pings from one that has been prepared to play.
    void darkBeforeEnableAndAfterDisable()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Rig rig(dac.Address());
        rig.Open();
        QTRY_VERIFY(rig.Last().Usable());
        // Connected, output off: pinged, never prepared, nothing played.
        QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().commands[kPing] >= 3, 5000);
        auto c = dac.Snapshot();
        // The counts are indexed by command byte.
        QCOMPARE(c.commands[kPrepare], 0);
        QCOMPARE(c.commands[kBegin], 0);
        QCOMPARE(c.pointsPlayed, 0u);

        // The expectation is lifted before output goes on, as lit points played while darkness is
        // expected are counted against the sender.
        dac.SetExpectDark(false);
        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(Playing(dac), 5000);
        // Playing alone is not enough, because the points may be dark; this waits for visible
        // ones.
        QTRY_VERIFY(dac.Snapshot().litPointsPlayed > 0);

        qint64 offAt = 0;
        // The time is taken inside the sender's thread, right before the switch, so the delay of
        // getting the call there is not charged to the sender.
        rig.Call([&] {
            offAt = EtherDreamEmulator::NowNs();
            rig.sender->SetOutputEnabled(false);
        });
        QTRY_VERIFY(!dac.Snapshot().stopTimesNs.empty());
        // The emulator notes the 's' when its thread reads it: as late as
        // that thread was ever late, which a loaded machine adds.
        const auto stopped = dac.Snapshot();
        const qint64 stopAfter = stopped.stopTimesNs.front() - offAt;
        // The sender is allowed 20 ms, plus the longest delay the emulator saw in its own thread.
        // With a stall of 5 ms, a stop noted after up to 25 ms passes.
        QVERIFY2(stopAfter <= 20 * kMs + stopped.longestStallNs,
                 qPrintable(QStringLiteral("'s' after %1 ms, the emulator late by up to %2 ms")
                                .arg(stopAfter / 1e6)
                                .arg(stopped.longestStallNs / 1e6)));
        QVERIFY(!Playing(dac));
        // Set once the stop has arrived and playback has ended; points played between the switch
        // and the stop are covered by the time limit above.
        dac.SetExpectDark(true);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 ready"));

        // Disabled: the link stays, pinged, and nothing more plays.
        const int pings = dac.Snapshot().commands[kPing];
        QTest::qWait(600);
        c = dac.Snapshot();
        QCOMPARE(c.litWhileExpectedDark, 0u);
        QVERIFY(c.commands[kPing] > pings);
        QCOMPARE(c.connections, 1);
        QVERIFY(c.clientConnected);
        // Still the one prepare from the first start. Preparing again while output is off would be
        // a step towards playing.
        QCOMPARE(c.commands[kPrepare], 1);

        dac.SetExpectDark(false);
        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(Playing(dac), 5000);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 Playing 30 kpps"));
        // The stop ended the earlier preparation, so enabling again needs a second prepare on the
        // same link.
        QCOMPARE(dac.Snapshot().commands[kPrepare], 2);
        QCOMPARE(dac.Snapshot().underflows, 0);
    }

    void lostWhilePlayingStaysDarkUntilEnabled_data()
    {
        QTest::addColumn<int>("downMs");
        QTest::newRow("back at once") << 0;
        QTest::newRow("silent while it boots") << 700;
    }
    void lostWhilePlayingStaysDarkUntilEnabled()
    {
        QFETCH(int, downMs);
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Rig rig(dac.Id());
        rig.heard.Set({HeardList::Of(dac)});
        rig.Open();
        rig.Enable(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 3344AA Playing 30 kpps"),
                                  5000);

        dac.Reboot(downMs);
        const QString lost = QStringLiteral(
            "Ether Dream 3344AA lost while playing: output off. Enable output again once it answers.");
        QTRY_VERIFY_WITH_TIMEOUT(rig.Saw(DacStatus::State::NotAnswering, lost), 5000);
        const auto latched = std::count_if(rig.statuses.begin(), rig.statuses.end(),
                                           [](const DacStatus& s) { return s.outputLatchedOff; });
        QCOMPARE(latched, 1);
        // Back and answering, and still dark: only the operator lights it.
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 3344AA ready"), 10000);
        QTest::qWait(400);
        auto c = dac.Snapshot();
        QVERIFY(c.connections >= 2);
        QCOMPARE(c.playingAfterRebootNs, qint64(-1));
        QCOMPARE(c.playback, std::uint8_t(Playback::Idle));

        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().playingAfterRebootNs > 0, 5000);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 3344AA Playing 30 kpps"));
        QCOMPARE(dac.Snapshot().underflows, 0);
    }

    void busyWhileAnotherHostHoldsIt()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        dac.SetBusy(true);
        Rig rig(dac.Address());
        rig.Open();
        rig.Enable(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 busy"), 5000);
        QCOMPARE(rig.Last().state, DacStatus::State::Busy);
        QVERIFY(!rig.Last().Usable());
        // Nothing else is told to the sender; it has to get in by its own retries.
        dac.SetBusy(false);
        QTRY_VERIFY_WITH_TIMEOUT(Playing(dac), 5000);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 Playing 30 kpps"));

        // A second host is turned away; the stream goes on.
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, dac.Port());
        // The emulator counts turned-away hosts apart from accepted ones, which is why connections
        // is still 1 below.
        QTRY_COMPARE(dac.Snapshot().refusedConnections, 1);
        QTest::qWait(200);
        QVERIFY(Playing(dac));
        QCOMPARE(dac.Snapshot().connections, 1);
    }

    void busyWhileAnotherClientIsConnected()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, dac.Port());
        // The other client must hold the DAC before the rig opens, or the sender could win the
        // race and never be refused.
        QTRY_VERIFY(dac.Snapshot().clientConnected);
        Rig rig(dac.Address());
        rig.Open();
        rig.Enable(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 busy"), 5000);
        // Dropping the link frees the DAC, and the sender's next attempt succeeds.
        other.abort();
        QTRY_VERIFY_WITH_TIMEOUT(Playing(dac), 5000);
    }

    // A stop raised at the DAC while it plays: dark at once and kept dark,
    // never cleared by the sender; the operator's enable clears it only once
    // its cause is gone. A firmware that does not say whether the cause lasts
    // gets the 'c' and refuses it.
    void faultAtTheDacLatchesOutputOff_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<bool>("heat"); // else the stop input
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("advice");
        const QString estop = QStringLiteral("emergency stop");
        const QString clear = QStringLiteral("Clear the projector's stop");
        QTest::newRow("stop input, as documented") << true << false << estop << clear;
        QTest::newRow("stop input, firmware") << false << false << estop << clear;
        QTest::newRow("over temperature, as documented") << true << true << QStringLiteral("over temperature")
                                                         << QStringLiteral("Let the projector cool down");
        QTest::newRow("over temperature, firmware: no cause given") << false << true << estop << clear;
    }
    void faultAtTheDacLatchesOutputOff()
    {
        QFETCH(bool, document);
        QFETCH(bool, heat);
        QFETCH(QString, what);
        QFETCH(QString, advice);
        EtherDreamEmulator::Options options;
        options.documentLightEngineFlags = document;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        const auto raise = [&](bool on) {
            if (heat)
                dac.SetOverTemperature(on);
            else
                dac.SetEmergencyStopInput(on);
        };
        Rig rig(dac.Id());
        rig.heard.Set({HeardList::Of(dac)});
        QVERIFY(rig.OpenAndPlay(dac));
        QTRY_VERIFY(dac.Snapshot().litPointsPlayed > 0);

        raise(true);
        const QString off =
            QStringLiteral("Ether Dream 3344AA %1: output off. %2, then enable output.").arg(what, advice);
        QTRY_COMPARE(rig.Last().text, off);
        QCOMPARE(rig.Last().state, DacStatus::State::Fault);
        QVERIFY(rig.Last().outputLatchedOff);
        // No 'c', nothing lit.
        QTest::qWait(500);
        auto c = dac.Snapshot();
        QVERIFY(c.clearTimesNs.empty());
        QCOMPARE(c.litAfterFault, 0u);
        QCOMPARE(rig.Last().text, off);
        QCOMPARE(std::count_if(rig.statuses.begin(), rig.statuses.end(),
                               [](const DacStatus& s) { return s.outputLatchedOff; }),
                 1);

        // Enabled while the cause lasts: still dark, and said so.
        rig.Enable(true);
        const QString still =
            QStringLiteral("Ether Dream 3344AA %1 still active: output off. %2, then enable output.")
                .arg(what, advice);
        QTRY_COMPARE(rig.Last().text, still);
        QVERIFY(rig.Last().outputLatchedOff);
        QTest::qWait(300);
        c = dac.Snapshot();
        QCOMPARE(c.clearTimesNs.size(), std::size_t(document ? 0 : 1));
        QCOMPARE(c.litAfterFault, 0u);
        QCOMPARE(c.commands[kPrepare], 1);

        // The cause gone: the DAC stays stopped until the operator enables.
        raise(false);
        QTest::qWait(400);
        c = dac.Snapshot();
        QCOMPARE(c.clearTimesNs.size(), std::size_t(document ? 0 : 1));
        QCOMPARE(c.litAfterFault, 0u);
        QCOMPARE(rig.Last().text, still);

        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().litAfterFault > 0, 5000);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 3344AA Playing 30 kpps"));
        QCOMPARE(dac.Snapshot().clearTimesNs.size(), std::size_t(document ? 1 : 2));
        QVERIFY(!rig.Last().outputLatchedOff);
    }

    void linkLostAtTheDacLatchesOutputOff()
    {
        EtherDreamEmulator::Options options;
        options.documentLightEngineFlags = true;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Rig rig(dac.Address());
        QVERIFY(rig.OpenAndPlay(dac));
        dac.LoseLink();
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 link lost: output off. Check the "
                                                     "network cable, then enable output."));
        QVERIFY(rig.Last().outputLatchedOff);
        QTest::qWait(300);
        QVERIFY(dac.Snapshot().clearTimesNs.empty());
        QCOMPARE(dac.Snapshot().litAfterFault, 0u);
        // Nothing lasts that a 'c' cannot clear: the enable clears it at once.
        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(dac.Snapshot().litAfterFault > 0, 5000);
        QCOMPARE(dac.Snapshot().clearTimesNs.size(), std::size_t(1));
    }

    // A DAC already stopped when the sender connects is shown stopped and
    // left so; output enabled before is switched off.
    void foundStoppedIsNotCleared_data()
    {
        QTest::addColumn<bool>("enabledFirst");
        QTest::newRow("output off") << false;
        QTest::newRow("output enabled before the link") << true;
    }
    void foundStoppedIsNotCleared()
    {
        QFETCH(bool, enabledFirst);
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        dac.TripEmergencyStop();
        Rig rig(dac.Address());
        if (enabledFirst)
            rig.Enable(true);
        rig.Open();
        const QString off = QStringLiteral("Ether Dream 127.0.0.1 emergency stop: output off. Clear the "
                                           "projector's stop, then enable output.");
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, off, 5000);
        QCOMPARE(rig.Last().outputLatchedOff, enabledFirst);
        QTest::qWait(500);
        QVERIFY(dac.Snapshot().clearTimesNs.empty());
        QCOMPARE(dac.Snapshot().pointsPlayed, 0u);

        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(Playing(dac), 5000);
        QCOMPARE(dac.Snapshot().clearTimesNs.size(), std::size_t(1));
    }

    void rateChangesTakeEffectAtAPoint()
    {
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        Rig rig(dac.Address());
        QVERIFY(rig.OpenAndPlay(dac));
        // The new rate comes from the source; the sender is given no call and has to notice it in
        // what it plays.
        rig.source.rate = 20000;
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().text, QStringLiteral("Ether Dream 127.0.0.1 Playing 20 kpps"),
                                  5000);
        auto c = dac.Snapshot();
        QCOMPARE(c.rate, 20000u);
        // One queued rate and still just the first begin: the change travels with the stream and
        // playback is not restarted.
        QCOMPARE(c.commands[kQueueRate], 1);
        QCOMPARE(c.commands[kBegin], 1);
        QCOMPARE(c.rates, (std::vector<std::uint32_t>{30000, 20000}));
        rig.source.rate = 45000;
        QTRY_COMPARE(dac.Snapshot().rate, 45000u);
        QTest::qWait(500);
        c = dac.Snapshot();
        QCOMPARE(c.underflows, 0);
        // A twentieth of a second at the new rate is 2250 points. The current level is checked,
        // half a second after the change, when the old rate's points have played out.
        QVERIFY2(c.fullness <= 45000 / 20, qPrintable(QString::number(c.fullness)));
    }

    // Two emulators answer to the same id at different addresses, as if one DAC had been given a
    // new address.
    void followsItsIdToANewAddress()
    {
        EtherDreamEmulator first;
        QVERIFY(first.Start());
        EtherDreamEmulator::Options options;
        // A second loopback address, which Linux accepts without any setup.
        options.listenAddress = QHostAddress(QStringLiteral("127.0.0.2"));
        EtherDreamEmulator moved(options);
        QVERIFY(moved.Start());

        // An empty target means the first DAC heard. From then on the sender has to hold on to
        // that one's id.
        Rig rig(QString{});
        rig.Open();
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream: no DAC found"));
        rig.heard.Set({HeardList::Of(first)});
        rig.Enable(true);
        QTRY_VERIFY_WITH_TIMEOUT(Playing(first), 5000);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 3344AA Playing 30 kpps"));

        // The old address still works and is still playing, so the heard list is the only sign of
        // the move. The sender must leave the first link, which the check on clientConnected
        // confirms.
        rig.heard.Set({HeardList::Of(moved, QStringLiteral("127.0.0.2"))});
        QTRY_VERIFY_WITH_TIMEOUT(Playing(moved), 5000);
        QTRY_VERIFY(!first.Snapshot().clientConnected);
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 3344AA Playing 30 kpps"));
    }

    // With an id that is not in the list there is no address to try, and the status names the id
    // so the user can see which DAC is meant.
    void notAnsweringWhileItsIdIsNotHeard()
    {
        Rig rig(QStringLiteral("ABCDEF"));
        rig.Open();
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream ABCDEF not answering"));
        QCOMPARE(rig.Last().state, DacStatus::State::NotAnswering);
    }

    // Retrying cannot help a malformed port, so the state is Fault and not NotAnswering, and the
    // text repeats what was typed.
    void unusableAddressIsShown()
    {
        Rig rig(QStringLiteral("10.0.0.7:http"));
        rig.Open();
        QTRY_COMPARE(rig.Last().text, QStringLiteral("Ether Dream 10.0.0.7:http address not usable"));
        QCOMPARE(rig.Last().state, DacStatus::State::Fault);
    }

    void unreachableFromThisComputerIsLocal()
    {
        // No host takes a stream at the broadcast address: the connect fails
        // here, without a packet sent.
        Rig rig(QStringLiteral("255.255.255.255"));
        rig.Open();
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().state, DacStatus::State::LocalFailure, 5000);
        const QString text = rig.Last().text;
        QVERIFY2(
            text.startsWith(QStringLiteral("Ether Dream: this computer cannot reach 255.255.255.255: ")) &&
                text.size() > 58,
            qPrintable(text));
        QVERIFY(!rig.Saw(DacStatus::State::NotAnswering,
                         QStringLiteral("Ether Dream 255.255.255.255 not answering")));
    }

    void hostileOrSilentServer_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("garbage") << QByteArray(64, '\xA5');
        // Twenty-two bytes, the full length of a response: a valid acknowledgement of a data
        // command the sender has not sent. Length alone would let it through, so the command byte
        // has to be checked as well.
        QTest::newRow("answer to a command not sent") << QByteArray("ad").append(20, '\0');
        // The length is right and the command byte is that of a ping; the reply byte alone is
        // wrong.
        QTest::newRow("unknown reply") << QByteArray("Z?").append(20, '\0');
    }
    void hostileOrSilentServer()
    {
        QFETCH(QByteArray, greeting);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        QList<QTcpSocket*> clients;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                // The server keeps its sockets open, so it must be the sender that gives up the
                // link. For the silent row the write below adds nothing.
                clients.append(s);
                s->write(greeting);
            }
        });
        Rig rig(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        rig.Open();
        rig.Enable(true);
        // Dropped within the second it may wait, then tried again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.Last().state, DacStatus::State::NotAnswering, 5000);
        // A second connection proves that the sender both dropped the first and came back.
        QTRY_VERIFY_WITH_TIMEOUT(connections >= 2, 8000);
        QVERIFY(!rig.Last().Usable());
    }

    // The stop reaches the DAC before its link ends, and Close() does not
    // wait for it: however soon the sender goes, however slow the DAC.
    void closeWritesTheStopBeforeTheLinkEnds_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<int>("stallMs");
        QTest::newRow("closed") << false << 0;
        QTest::newRow("sender destroyed at once") << true << 0;
        QTest::newRow("slow receiver") << false << 600;
        QTest::newRow("slow receiver, sender destroyed") << true << 300;
    }
    void closeWritesTheStopBeforeTheLinkEnds()
    {
        QFETCH(bool, destroy);
        QFETCH(int, stallMs);
        EtherDreamEmulator dac;
        QVERIFY(dac.Start());
        auto rig = std::make_unique<Rig>(dac.Address());
        QVERIFY(rig->OpenAndPlay(dac));
        if (stallMs > 0)
            dac.StallFor(stallMs);
        qint64 took = 0;
        rig->Call([&] {
            const qint64 start = EtherDreamEmulator::NowNs();
            rig->sender->Close();
            took = EtherDreamEmulator::NowNs() - start;
        });
        if (destroy)
            rig.reset();
        QVERIFY2(took < 50 * kMs + stallMs * kMs / 2, qPrintable(QStringLiteral("%1 ms").arg(took / 1e6)));
        QTRY_VERIFY_WITH_TIMEOUT(!dac.Snapshot().clientConnected, 3000);
        const auto c = dac.Snapshot();
        QCOMPARE(c.stopTimesNs.size(), std::size_t(1));
        QVERIFY(c.stopTimesNs.front() <= c.clientGoneNs);
        QCOMPARE(c.playback, std::uint8_t(Playback::Idle));
        QCOMPARE(c.unknownCommandCloses, 0);
        if (!destroy) {
            QTRY_COMPARE(rig->Last().text, QStringLiteral("Ether Dream 127.0.0.1 closed"));
            QCOMPARE(rig->Last().state, DacStatus::State::Closed);
        }
        QTest::qWait(300);
        QCOMPARE(dac.Snapshot().connections, 1);
    }

    // --- a slow link: answers late by a round trip that jitters

    void slowLinkKeepsPlaying_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("jitterMs");
        QTest::newRow("LAN") << 0 << 0;
        QTest::newRow("10 ms late, 5 ms jitter") << 10 << 5;
        QTest::newRow("25 ms late, 10 ms jitter") << 25 << 10;
    }
    void slowLinkKeepsPlaying()
    {
        QFETCH(int, delayMs);
        QFETCH(int, jitterMs);
        // A buffer larger than the lead may reach, so that the lead bounds.
        constexpr int kCapacity = 4000;
        EtherDreamEmulator::Options options;
        options.capacity = kCapacity;
        options.replyDelayMs = delayMs;
        options.replyJitterMs = jitterMs;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Rig rig(dac.Id());
        EtherDreamDac heard = HeardList::Of(dac);
        heard.bufferCapacity = kCapacity;
        rig.heard.Set({heard});
        QVERIFY(rig.OpenAndPlay(dac));

        qint64 elapsed = 0;
        const auto played = PlayedOver(dac, 2500, elapsed);
        const double expected = double(elapsed) * 30000 / 1e9;
        QVERIFY2(played > expected * 0.97,
                 qPrintable(QStringLiteral("%1 played, %2 due").arg(played).arg(expected)));
        const auto c = dac.Snapshot();
        QCOMPARE(c.underflows, 0);
        QCOMPARE(rig.Underflows(), 0);
        QCOMPARE(c.dataOverfull, 0);
        QVERIFY2(c.maxFullness <= 30000 * 60 / 1000, qPrintable(QString::number(c.maxFullness)));
        // A key press waits behind little on a LAN: 25 ms, and as much more
        // as this thread was seen kept off the processor (a loaded machine).
        qint64 worstWakeNs = 0;
        rig.Call([&] { worstWakeNs = rig.sender->WorstWakeGapNs(); });
        const qint64 lanBound = 30000 * (25 + worstWakeNs / kMs) / 1000;
        if (delayMs == 0)
            QVERIFY2(c.maxFullness <= lanBound,
                     qPrintable(QStringLiteral("%1 points, the thread held up to %2 ms")
                                    .arg(c.maxFullness)
                                    .arg(worstWakeNs / kMs)));
    }

    void roundTripFollowsTheLink()
    {
        EtherDreamEmulator::Options options;
        options.replyDelayMs = 5;
        EtherDreamEmulator dac(options);
        QVERIFY(dac.Start());
        Rig rig(dac.Address());
        QVERIFY(rig.OpenAndPlay(dac));
        const auto roundTripMs = [&] {
            RoundTrip r;
            rig.Call([&] { r = rig.sender->LinkRoundTrip(); });
            return double(r.SmoothedNs()) / 1e6;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(roundTripMs() - 5) < 2, qPrintable(QString::number(roundTripMs())),
                                  20000);
        dac.SetReplyDelay(25, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(roundTripMs() - 25) < 3,
                                  qPrintable(QString::number(roundTripMs())), 20000);
        dac.SetReplyDelay(0, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(roundTripMs() < 2, qPrintable(QString::number(roundTripMs())), 20000);
        // (A link 20 ms slower at a stroke may run it dry once: the first
        // late answer comes only after the points it held have played.)
        QVERIFY(Playing(dac));
    }

    void aLateWakeRaisesTheFloorForAWhile()
    {
        WakeGaps gaps;
        qint64 t = 1000 * kMs;
        const auto tickFor = [&](qint64 spanNs) {
            for (const qint64 end = t + spanNs; t < end; t += 2 * kMs)
                gaps.Note(t);
        };
        const auto floorMs = [&] { return BufferLimits::For(30000, 16000, 0, gaps.WorstNs()).floor / 30.0; };
        tickFor(200 * kMs);
        const double quiet = floorMs();
        QVERIFY(quiet <= 12);
        // The thread kept off the processor for 12 ms: the same again would
        // leave the DAC a tick to spare.
        t += 12 * kMs;
        gaps.Note(t);
        QVERIFY2(floorMs() >= 16, qPrintable(QString::number(floorMs())));
        tickFor(10'000 * kMs);
        QVERIFY(floorMs() >= 15);
        // Minutes without a stall bring it back down.
        tickFor(300'000 * kMs);
        QCOMPARE(floorMs(), quiet);
    }

    void oneLateAnswerMovesTheRoundTripLittle()
    {
        RoundTrip r;
        for (int i = 0; i < 50; ++i)
            r.Sample(1 * kMs);
        r.Sample(100 * kMs);
        QVERIFY(r.SmoothedNs() < 15 * kMs);
        // ... yet the buffer grows at once for a link that may do it again.
        QVERIFY(r.VariationNs() > 20 * kMs);
        for (int i = 0; i < 50; ++i)
            r.Sample(1 * kMs);
        QVERIFY(r.SmoothedNs() < 2 * kMs);
        QVERIFY(r.VariationNs() < 1 * kMs);
    }
};

QTEST_GUILESS_MAIN(TestEtherDreamSender)
#include "tst_etherdreamsender.moc"
