// The output thread's two sides: a sender that switches the light off, or
// stops taking the stream while lit, leaves output off until the operator's
// next enable; a stalled output thread never holds up the caller, and the end
// of the program waits for it only so long.
#include "framehandover.h"
#include "laserout.h"
#include "laseroutput.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// A sender the test speaks for: it says what the test tells it to, and
// remembers what it was told.
class FakeSender : public DacSender
{
public:
    void Open() override { opened = true; }
    void SetOutputEnabled(bool on) override { enabled = on; }
    void Close() override
    {
        if (closes)
            ++*closes;
        // A late word while closing belongs to the session left.
        emit statusChanged(DacStatus{DacStatus::State::Closed, QStringLiteral("closed")});
    }
    void Say(DacStatus::State state, const QString& text, bool latched = false)
    {
        emit statusChanged(DacStatus{state, text, latched});
    }
    bool opened = false;
    bool enabled = false;
    int* closes = nullptr;
};

const DacTarget kTarget{OutputKind::Idn, DacAddress{QStringLiteral("127.0.0.1"), 7255},
                        QStringLiteral("Stage")};

struct Rig
{
    FrameHandover frames;
    FakeSender* sender = nullptr;
    bool makeNone = false;
    int closes = 0;
    LaserOut out{frames, [this](PointSource&, const DacTarget&, const ProjectorSettings&) {
                     std::unique_ptr<DacSender> made;
                     if (!makeNone) {
                         auto fake = std::make_unique<FakeSender>();
                         sender = fake.get();
                         sender->closes = &closes;
                         made = std::move(fake);
                     }
                     return made;
                 }};
    QSignalSpy passed{&out, &LaserOut::statusChanged};

    DacStatus Last() const { return passed.last().at(0).value<DacStatus>(); }
};

using State = DacStatus::State;

} // namespace

class TestLaserOut : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<DacStatus>("DacStatus"); }

    void latchesWhenTheLightGoesOffByItself_data();
    void latchesWhenTheLightGoesOffByItself();
    void nothingToLightWithoutASender();
    void statusesCarryTheirSession();
    void callsNeverWaitForAStalledThread();
    void endWaitsForAStuckThreadOnlySoLong();
};

void TestLaserOut::latchesWhenTheLightGoesOffByItself_data()
{
    QTest::addColumn<bool>("enabled");     // the operator's switch when it happens
    QTest::addColumn<int>("state");        // what the sender says next
    QTest::addColumn<bool>("senderLatch"); // the sender says it switched off itself
    QTest::addColumn<bool>("latched");     // passed on as latched
    QTest::addColumn<QString>("text");     // passed on

    QTest::newRow("sender latches while lit")
        << true << int(State::Fault) << true << true << "IDN Stage emergency stop: output off";
    QTest::newRow("sender latches while dark")
        << false << int(State::Fault) << true << true << "IDN Stage emergency stop: output off";
    QTest::newRow("lost while lit") << true << int(State::NotAnswering) << false << true
                                    << "IDN Stage not answering: output off";
    QTest::newRow("busy while lit") << true << int(State::Busy) << false << true
                                    << "IDN Stage busy: output off";
    QTest::newRow("lost while dark") << false << int(State::NotAnswering) << false << false
                                     << "IDN Stage not answering";
}

void TestLaserOut::latchesWhenTheLightGoesOffByItself()
{
    QFETCH(bool, enabled);
    QFETCH(int, state);
    QFETCH(bool, senderLatch);
    QFETCH(bool, latched);
    QFETCH(QString, text);

    Rig rig;
    rig.out.Open(kTarget, 7);
    QVERIFY(rig.sender && rig.sender->opened);
    rig.sender->Say(State::Streaming, QStringLiteral("IDN Stage Streaming"));
    rig.out.SetOutputEnabled(enabled);
    QCOMPARE(rig.out.Stream().OutputEnabled(), enabled);

    const QString said = senderLatch                 ? QStringLiteral("IDN Stage emergency stop: output off")
                         : state == int(State::Busy) ? QStringLiteral("IDN Stage busy")
                                                     : QStringLiteral("IDN Stage not answering");
    rig.sender->Say(State(state), said, senderLatch);
    QCOMPARE(rig.Last().outputLatchedOff, latched);
    QCOMPARE(rig.Last().text, text);
    QCOMPARE(rig.passed.last().at(1).value<quint64>(), quint64(7));
    // Dark at once, the sender told so too.
    QVERIFY(!rig.out.Stream().OutputEnabled());
    QVERIFY(!rig.sender->enabled);

    // The device comes back: still dark, until the operator enables again.
    rig.sender->Say(State::Streaming, QStringLiteral("IDN Stage Streaming"));
    QVERIFY(!rig.Last().outputLatchedOff);
    QVERIFY(!rig.out.Stream().OutputEnabled());
    QVERIFY(!rig.sender->enabled);
    rig.out.SetOutputEnabled(true);
    QVERIFY(rig.out.Stream().OutputEnabled());
    QVERIFY(rig.sender->enabled);
}

void TestLaserOut::nothingToLightWithoutASender()
{
    Rig rig;
    rig.makeNone = true;
    rig.out.Open(kTarget, 1);
    QCOMPARE(rig.Last().state, State::Fault);
    rig.out.SetOutputEnabled(true);
    QVERIFY(!rig.out.Stream().OutputEnabled());
    QVERIFY(!rig.out.Sender());

    // Closed: the enable that follows lights nothing either.
    rig.makeNone = false;
    rig.out.Open(kTarget, 2);
    rig.out.Close(3);
    QVERIFY(!rig.out.Sender());
    rig.out.SetOutputEnabled(true);
    QVERIFY(!rig.out.Stream().OutputEnabled());
}

void TestLaserOut::statusesCarryTheirSession()
{
    Rig rig;
    rig.out.Open(kTarget, 1);
    const qsizetype before = rig.passed.size();
    rig.out.Open(kTarget, 2);
    QCOMPARE(rig.closes, 1);
    QCOMPARE(rig.passed.size(), before);
    rig.sender->Say(State::Streaming, QStringLiteral("IDN Stage Streaming"));
    QCOMPARE(rig.passed.size(), before + 1);
    QCOMPARE(rig.passed.last().at(1).value<quint64>(), quint64(2));
}

void TestLaserOut::callsNeverWaitForAStalledThread()
{
    LaserOutput output;
    QObject inThread;
    inThread.moveToThread(output.Thread());
    QMetaObject::invokeMethod(&inThread, [] { QThread::msleep(1500); });
    QElapsedTimer clock;
    clock.start();
    output.Open(kTarget);
    output.SetOutputEnabled(true);
    output.Blackout();
    output.Close();
    output.Open(DacTarget{OutputKind::Idn, DacAddress{QStringLiteral("localhost"), 7255}, QString()});
    output.Close();
    // Each returns at once; the stall is the thread's own business.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QMetaObject::invokeMethod(
        &inThread, [&inThread] { inThread.moveToThread(nullptr); }, Qt::BlockingQueuedConnection);
}

void TestLaserOut::endWaitsForAStuckThreadOnlySoLong()
{
    auto output = std::make_unique<LaserOutput>();
    QThread* thread = output->Thread();
    output->Open(kTarget);
    QObject inThread;
    inThread.moveToThread(thread);
    static constexpr int kStuckMs = LaserOutput::kThreadEndMs + 1500;
    QMetaObject::invokeMethod(&inThread, [&inThread] {
        QThread::msleep(kStuckMs);
        inThread.moveToThread(nullptr);
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not end within")));
    QElapsedTimer clock;
    clock.start();
    output.reset();
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= LaserOutput::kThreadEndMs - 100 && waited < kStuckMs,
             qPrintable(QString::number(waited)));
    // Once it comes back it still closes the session and ends.
    QVERIFY(thread->wait(QDeadlineTimer(kStuckMs)));
    delete thread;
}

QTEST_MAIN(TestLaserOut)
#include "tst_laserout.moc"
