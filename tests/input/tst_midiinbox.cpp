// The inbox between the MIDI drivers' threads and the GUI thread, fed by
// plain threads as the drivers do.
#include "midiinbox.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Received
{
    int play;
    int value; // data2 << 7 | data3
    bool operator==(const Received& other) const { return play == other.play && value == other.value; }
};

// Everything the inbox hands to the GUI thread, and where it ran.
class Recorder
{
public:
    explicit Recorder(MidiInbox& inbox)
    {
        QObject::connect(&inbox, &MidiInbox::received, &context,
                         [this](int play, uchar d1, uchar d2, uchar d3) {
                             if (QThread::currentThread() != QCoreApplication::instance()->thread())
                                 offThread = true;
                             if (d1 != 0xB0)
                                 badStatus = true;
                             messages.push_back({play, d2 << 7 | d3});
                         });
    }
    QObject context;
    std::vector<Received> messages;
    bool offThread = false;
    bool badStatus = false;
};

bool Push(MidiInbox& inbox, int play, int value)
{
    return inbox.push(play, 0xB0, uchar(value >> 7 & 0x7F), uchar(value & 0x7F));
}

// Debug lines written while it lives, and whether one came from another thread.
class LogRecorder
{
public:
    LogRecorder()
    {
        current = this;
        previous = qInstallMessageHandler(&LogRecorder::handler);
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList lines()
    {
        std::lock_guard lock(mutex);
        return recorded;
    }
    bool offThread()
    {
        std::lock_guard lock(mutex);
        return wrongThread;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (current && type == QtDebugMsg) {
            std::lock_guard lock(current->mutex);
            current->recorded << text;
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                current->wrongThread = true;
        }
        if (current && current->previous)
            current->previous(type, context, text);
    }
    static inline LogRecorder* current = nullptr;
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    QStringList recorded;
    bool wrongThread = false;
};

} // namespace

class TestMidiInbox : public QObject
{
    Q_OBJECT

private slots:
    void arrivalOrderAcrossSides();
    void concurrentProducersKeepTheirOrder();
    void oneWakeUpPerBatch_data();
    void oneWakeUpPerBatch();
    void overflowDropsTheOldestAndReportsOnce();
    void overflowKeepsStartPresses_data();
    void overflowKeepsStartPresses();
    void closeDiscardsAndRefuses();
    void pusherOutlivesTheInbox();
    void closeWhileProducersRun();
};

// One producer alternating the sides, as one driver thread serving both
// devices would: the GUI thread sees exactly that sequence.
void TestMidiInbox::arrivalOrderAcrossSides()
{
    MidiInbox inbox;
    Recorder recorder(inbox);
    std::vector<Received> expected;
    for (int i = 0; i < 3000; ++i)
        expected.push_back({i % 2, i});
    int refused = 0;
    std::thread producer([&] {
        for (const Received& m : expected)
            refused += Push(inbox, m.play, m.value) ? 0 : 1;
    });
    producer.join();
    QCOMPARE(refused, 0);
    QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 5000));
    QVERIFY(recorder.messages == expected);
    QVERIFY(!recorder.offThread);
    QVERIFY(!recorder.badStatus);
}

// Two drivers at once: all of each arrives, each in its own order, while the
// GUI thread drains in between.
void TestMidiInbox::concurrentProducersKeepTheirOrder()
{
    // Small, so that overflows happen while the GUI thread drains.
    MidiInbox inbox(nullptr, 64);
    Recorder recorder(inbox);
    constexpr int kEach = 5000;
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int side = 0; side < 2; ++side) {
        producers.emplace_back([&, side] {
            for (int i = 0; i < kEach; ++i) {
                refused += Push(inbox, side, i) ? 0 : 1;
                if (i % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    for (std::thread& t : producers)
        t.join();
    QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 10000));
    QCOMPARE(refused.load(), 0);
    // Whatever was dropped, each side's messages come in their order, and
    // each side's last one arrives.
    int last[2] = {-1, -1};
    for (const Received& m : recorder.messages) {
        QVERIFY(m.play == 0 || m.play == 1);
        QVERIFY(m.value > last[m.play]);
        last[m.play] = m.value;
    }
    QCOMPARE(last[0], kEach - 1);
    QCOMPARE(last[1], kEach - 1);
    QVERIFY(!recorder.offThread);
    QCOMPARE(recorder.messages.size() + inbox.dropped(), std::size_t(2 * kEach));
}

void TestMidiInbox::oneWakeUpPerBatch_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("spacingUs");
    QTest::newRow("one message") << 1 << 0;
    QTest::newRow("a burst") << 200 << 0;
    QTest::newRow("a sweep") << 10 << 1000;
}

// Messages closer together than the delay share one wake-up, and reach the
// GUI thread together, no earlier than the delay after the first.
void TestMidiInbox::oneWakeUpPerBatch()
{
    QFETCH(int, count);
    QFETCH(int, spacingUs);
    constexpr int kDelayMs = 200;
    MidiInbox inbox(nullptr, MidiInbox::kCapacity, kDelayMs);
    Recorder recorder(inbox);
    QElapsedTimer sinceFirst;
    std::vector<qint64> deliveredAtMs;
    QObject::connect(&inbox, &MidiInbox::received, &recorder.context,
                     [&](int, uchar, uchar, uchar) { deliveredAtMs.push_back(sinceFirst.elapsed()); });

    for (int round = 1; round <= 2; ++round) {
        deliveredAtMs.clear();
        recorder.messages.clear();
        sinceFirst.start();
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) {
                Push(inbox, 0, i);
                std::this_thread::sleep_for(std::chrono::microseconds(spacingUs));
            }
        });
        producer.join();
        QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 5000));
        QCOMPARE(int(recorder.messages.size()), count);
        QCOMPARE(inbox.wakeUps(), quint64(round));
        QVERIFY(deliveredAtMs.front() >= kDelayMs);
        QVERIFY(deliveredAtMs.back() - deliveredAtMs.front() < kDelayMs / 2);
    }
}

void TestMidiInbox::overflowDropsTheOldestAndReportsOnce()
{
    LogRecorder log;
    MidiInbox inbox(nullptr, 8);
    Recorder recorder(inbox);
    std::vector<bool> accepted(20);
    std::thread producer([&] {
        for (int i = 0; i < 20; ++i)
            accepted[std::size_t(i)] = Push(inbox, 1, i);
    });
    producer.join();
    QCOMPARE(inbox.dropped(), quint64(12));
    for (int i = 0; i < 20; ++i)
        QVERIFY(accepted[std::size_t(i)]);
    QVERIFY(log.lines().isEmpty());

    // The last values of a sweep are the ones that arrive.
    QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 5000));
    std::vector<Received> expected;
    for (int i = 12; i < 20; ++i)
        expected.push_back({1, i});
    QVERIFY(recorder.messages == expected);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("MIDI inbox full, 12 messages dropped")});
    QVERIFY(!log.offThread());

    // Room again, and the count starts over for the report.
    std::thread again([&] {
        for (int i = 0; i < 9; ++i)
            Push(inbox, 0, 100 + i);
    });
    again.join();
    QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 5000));
    QCOMPARE(recorder.messages.size(), std::size_t(16));
    QCOMPARE(inbox.dropped(), quint64(13));
    QCOMPARE(log.lines().last(), QStringLiteral("MIDI inbox full, 1 messages dropped"));
}

void TestMidiInbox::overflowKeepsStartPresses_data()
{
    // Pushed into an inbox of 4 with no drain in between: "s<side>" a Start
    // press of that side, "m<side>" a knob value; what arrives, in order.
    QTest::addColumn<QStringList>("pushed");
    QTest::addColumn<QStringList>("arrived");
    QTest::addColumn<int>("dropped");
    QTest::newRow("start first") << QStringList{"s0", "m0", "m0", "m0", "m0", "m0"}
                                 << QStringList{"s0", "m0", "m0", "m0"} << 2;
    QTest::newRow("start in the middle")
        << QStringList{"m0", "m0", "s1", "m1", "m1", "m1", "m1"} << QStringList{"m0", "s1", "m1", "m1"} << 3;
    QTest::newRow("both sides' starts")
        << QStringList{"s0", "s1", "m0", "m1", "m0", "m1"} << QStringList{"s0", "s1", "m0", "m1"} << 2;
    // Each side's latest value stays, however many the other side sends.
    QTest::newRow("each side's latest")
        << QStringList{"m0", "m1", "m1", "m1", "m1", "m1"} << QStringList{"m0", "m1", "m1", "m1"} << 2;
    QTest::newRow("latest of a side sent between")
        << QStringList{"m1", "m1", "m0", "m1", "m1", "m1"} << QStringList{"m0", "m1", "m1", "m1"} << 2;
    // The other side's Start message is a plain message of this side.
    QTest::newRow("other side's start message")
        << QStringList{"x0", "x0", "m1", "m1", "m1"} << QStringList{"m0", "m1", "m1", "m1"} << 1;
    QTest::newRow("full of starts, a knob value goes")
        << QStringList{"s0", "s0", "s1", "s0", "m0"} << QStringList{"s0", "s0", "s1", "s0"} << 1;
    QTest::newRow("full of starts, a start displaces the oldest")
        << QStringList{"s0", "s1", "s0", "s1", "s0"} << QStringList{"s1", "s0", "s1", "s0"} << 1;
    // "o<side>" another knob than the learned Move, "c<side>" MIDI clock
    // (0xF8), "a<side>" active sensing (0xFE): the paddle's last value stays
    // whatever follows it, and real-time bytes never take a place.
    QTest::newRow("another knob after the last value")
        << QStringList{"m0", "o0", "o0", "o0", "o0", "o0"} << QStringList{"m0", "o0", "o0", "o0"} << 2;
    QTest::newRow("clock and sensing after the last value")
        << QStringList{"m0", "c0", "c0", "a0", "c0", "c0", "a0", "m1"} << QStringList{"m0", "m1"} << 0;
    QTest::newRow("a stop value among clock and another knob")
        << QStringList{"m0", "m0", "c0", "o0", "c0", "o0", "o0", "c0", "o0"}
        << QStringList{"m0", "o0", "o0", "o0"} << 2;
}

// An overflow drops the oldest knob values, but never a Start press while
// there is a knob value to drop, nor a side's latest value while there is an
// older one.
void TestMidiInbox::overflowKeepsStartPresses()
{
    QFETCH(QStringList, pushed);
    QFETCH(QStringList, arrived);
    QFETCH(int, dropped);
    MidiInbox inbox(nullptr, 4);
    inbox.keepStart(0, 0x90, 60);
    inbox.keepStart(1, 0xB1, 20);
    inbox.keepMove(0, 0xB0, 7, false);
    inbox.keepMove(1, 0xB0, 7, false);
    QStringList received;
    QObject context;
    QObject::connect(&inbox, &MidiInbox::received, &context, [&](int play, uchar d1, uchar d2, uchar) {
        const bool start = play == 0 ? d1 == 0x90 && d2 == 60 : d1 == 0xB1 && d2 == 20;
        const bool otherKnob = d1 == 0xB0 && d2 == 8;
        received << QStringLiteral("%1%2")
                        .arg(start       ? QLatin1Char('s')
                             : otherKnob ? QLatin1Char('o')
                                         : QLatin1Char('m'))
                        .arg(play);
    });
    std::thread producer([&] {
        for (const QString& m : pushed) {
            const int side = m.at(1).digitValue();
            switch (m.at(0).toLatin1()) {
            case 's':
                inbox.push(side, side == 0 ? 0x90 : 0xB1, side == 0 ? 60 : 20, 127);
                break;
            case 'x':
                inbox.push(side, 0xB1, 20, 127);
                break;
            case 'o':
                inbox.push(side, 0xB0, 8, 30);
                break;
            case 'c':
                inbox.push(side, 0xF8, 0, 0);
                break;
            case 'a':
                inbox.push(side, 0xFE, 0, 0);
                break;
            default:
                inbox.push(side, 0xB0, 7, 64);
            }
        }
    });
    producer.join();
    QVERIFY(QTest::qWaitFor([&] { return inbox.isIdle(); }, 5000));
    QCOMPARE(received, arrived);
    QCOMPARE(inbox.dropped(), quint64(dropped));
}

// Shutdown: what waits is never delivered, nothing later gets in, and the
// wake-up still posted finds nothing to start.
void TestMidiInbox::closeDiscardsAndRefuses()
{
    MidiInbox inbox;
    Recorder recorder(inbox);
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i)
            Push(inbox, 0, i);
    });
    producer.join();
    QVERIFY(!inbox.isIdle());
    inbox.close();
    QVERIFY(inbox.isIdle());
    bool refused = false;
    std::thread late([&] { refused = !Push(inbox, 0, 99); });
    late.join();
    QVERIFY(refused);
    QTest::qWait(3 * MidiInbox::kDelayMs + 20);
    QVERIFY(recorder.messages.empty());
    QVERIFY(inbox.isIdle());
    QCOMPARE(inbox.dropped(), quint64(0));
    inbox.drain();
    QVERIFY(recorder.messages.empty());
}

// A driver's emission that raced with the disconnection still holds the
// pusher; calling it after the inbox is gone does nothing.
void TestMidiInbox::pusherOutlivesTheInbox()
{
    auto inbox = std::make_unique<MidiInbox>();
    const MidiInbox::Pusher pusher = inbox->pusher();
    pusher(0, 0xB0, 7, 1);
    inbox.reset();
    std::thread late([&] {
        for (int i = 0; i < 100; ++i)
            pusher(0, 0xB0, 7, uchar(i));
    });
    late.join();
    // The wake-up posted for the first message went with the inbox.
    QCoreApplication::processEvents();
}

// Producers still pushing while the GUI thread drains and then closes: no
// delivery after close() has returned.
void TestMidiInbox::closeWhileProducersRun()
{
    MidiInbox inbox;
    Recorder recorder(inbox);
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int side = 0; side < 2; ++side) {
        producers.emplace_back([&, side] {
            int i = 0;
            while (!stop.load())
                Push(inbox, side, i++ & 0x3FFF);
        });
    }
    const bool delivered = QTest::qWaitFor([&] { return recorder.messages.size() > 1000; }, 5000);
    inbox.close();
    const std::size_t atClose = recorder.messages.size();
    QTest::qWait(20);
    stop = true;
    for (std::thread& t : producers)
        t.join();
    QCoreApplication::processEvents();
    QVERIFY(delivered);
    QCOMPARE(recorder.messages.size(), atClose);
    QVERIFY(inbox.isIdle());
}

QTEST_MAIN(TestMidiInbox)
#include "tst_midiinbox.moc"
