// The game-controller poller over a fake controller state.
#include "fakexinputplatform.h"
#include "pollerrecorder.h"
#include "xboxcontroller.h"

#include <QtTest>

#include <atomic>
#include <memory>

using Report = PollerRecorder::Report;
using Button = PollerRecorder::Button;
using Axis = PollerRecorder::Axis;
using Reports = std::vector<Report>;
using Values = std::vector<int>;

// Lets a test table hold a Values column, since QTest keeps column data by meta type. The macro
// has to stand at global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(Values)

namespace {

// Arguments left out stay at rest, so a test names just what it deflects. The order is buttons,
// left and right trigger, then left x, left y, right x, right y: padWith(XInputCode::B, 0, 200, 0,
// 12000) holds B, pulls the right trigger to 200 and pushes the left stick's y to 12000.
XINPUT_GAMEPAD padWith(std::uint16_t buttons, std::uint8_t left = 0, std::uint8_t right = 0, SHORT lx = 0,
                       SHORT ly = 0, SHORT rx = 0, SHORT ry = 0)
{
    XINPUT_GAMEPAD pad{};
    pad.wButtons = buttons;
    pad.bLeftTrigger = left;
    pad.bRightTrigger = right;
    pad.sThumbLX = lx;
    pad.sThumbLY = ly;
    pad.sThumbRX = rx;
    pad.sThumbRY = ry;
    return pad;
}

// Changes one axis and leaves the rest of the pad as it was, so a caller can reuse one pad over
// several polls. A value outside the four axes changes nothing.
void setAxis(XINPUT_GAMEPAD& pad, controllerList axis, SHORT value)
{
    switch (axis) {
    case ctrlLeftThumbX:
        pad.sThumbLX = value;
        break;
    case ctrlLeftThumbY:
        pad.sThumbLY = value;
        break;
    case ctrlRightThumbX:
        pad.sThumbRX = value;
        break;
    case ctrlRightThumbY:
        pad.sThumbRY = value;
        break;
    }
}

} // namespace

namespace QTest {
// QCOMPARE finds this specialization when two report lists differ and prints both. It must be
// declared before the first comparison of Reports, or the failure message could not show the
// contents.
template <> char* toString(const Reports& reports)
{
    QByteArray text;
    for (const Report& report : reports) {
        if (const auto* button = std::get_if<Button>(&report))
            text += "button " + QByteArray::number(button->index) + (button->pressed ? " down; " : " up; ");
        else {
            const Axis& axis = std::get<Axis>(report);
            text += "axis " + QByteArray::number(axis.index) + " = " + QByteArray::number(axis.value) + "; ";
        }
    }
    // QTest releases the text with delete[], which matches qstrdup's allocation. An empty list
    // gets a word of its own, so that "no report" is readable in a failure.
    return qstrdup(text.isEmpty() ? "nothing" : text.constData());
}
} // namespace QTest

class TestXboxController : public QObject
{
    Q_OBJECT

private:
    // Shared with the platform hook, so the test can change the pad while a poller reads it. In
    // the threaded tests those reads come from the worker.
    std::shared_ptr<FakeXInputPlatform> fake;

private slots:
    // QtTest calls this before each test function and each data row, so pads and read counts start
    // fresh. The fake must be installed before a poller is constructed, because a poller keeps the
    // platform it was made with.
    void init()
    {
        fake = std::make_shared<FakeXInputPlatform>();
        setXInputPlatform(fake);
    }

    // Runs after a failed check too, so the next row does not inherit this row's pads.
    void cleanup()
    {
        setXInputPlatform(nullptr);
        fake.reset();
    }

    // The polls below run in the test thread: the poller gets its own thread
    // only once an event loop turns.

    void firstPollReportsHeldButtonsAndDeflectedAxes()
    {
        // The values sit on the limits: a trigger at 1 already counts as pressed, 2999 lies inside
        // the dead zone and is missing from the expected list, while 3000 and -3000 are just
        // outside and come through unchanged.
        fake->plug(0, padWith(XInputCode::A | XInputCode::Start | XInputCode::DpadLeft, 1, 0, -32768, 2999,
                              3000, -3000));
        // Controllers are numbered from 1 and platform slots from 0, so controller 1 reads slot 0.
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        // The order is part of the check: the buttons come in the poller's own order, not that of
        // the mask above, and the axes follow them.
        const Reports expected{Button{btnDpadLeft, true},    Button{btnA, true},
                               Button{btnStart, true},       Button{btnLeftTrigger, true},
                               Axis{ctrlLeftThumbX, -32768}, Axis{ctrlRightThumbX, 3000},
                               Axis{ctrlRightThumbY, -3000}};
        QCOMPARE(recorder.taken(), expected);
    }

    // The masks are literal bits, so these rows do not lean on the XInputCode constants used
    // elsewhere. Triggers have no mask bit; their rows set the analog byte instead, and 1 and 255
    // must give the same press.
    void eachInputLandsOnItsButton_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("leftTrigger");
        QTest::addColumn<int>("rightTrigger");
        QTest::addColumn<int>("button");
        QTest::newRow("A") << 0x1000 << 0 << 0 << int(btnA);
        QTest::newRow("B") << 0x2000 << 0 << 0 << int(btnB);
        QTest::newRow("X") << 0x4000 << 0 << 0 << int(btnX);
        QTest::newRow("Y") << 0x8000 << 0 << 0 << int(btnY);
        QTest::newRow("start") << 0x0010 << 0 << 0 << int(btnStart);
        QTest::newRow("back") << 0x0020 << 0 << 0 << int(btnBack);
        QTest::newRow("d-pad up") << 0x0001 << 0 << 0 << int(btnDpadUp);
        QTest::newRow("d-pad down") << 0x0002 << 0 << 0 << int(btnDpadDown);
        QTest::newRow("d-pad left") << 0x0004 << 0 << 0 << int(btnDpadLeft);
        QTest::newRow("d-pad right") << 0x0008 << 0 << 0 << int(btnDpadRight);
        QTest::newRow("left trigger touched") << 0 << 1 << 0 << int(btnLeftTrigger);
        QTest::newRow("left trigger pulled") << 0 << 255 << 0 << int(btnLeftTrigger);
        QTest::newRow("right trigger touched") << 0 << 0 << 1 << int(btnRightTrigger);
        QTest::newRow("left stick") << 0x0040 << 0 << 0 << int(btnLeftThumb);
        QTest::newRow("right stick") << 0x0080 << 0 << 0 << int(btnRightThumb);
        QTest::newRow("left shoulder") << 0x0100 << 0 << 0 << int(btnLeftShoulder);
        QTest::newRow("right shoulder") << 0x0200 << 0 << 0 << int(btnRightShoulder);
    }

    void eachInputLandsOnItsButton()
    {
        QFETCH(int, mask);
        QFETCH(int, leftTrigger);
        QFETCH(int, rightTrigger);
        QFETCH(int, button);
        fake->plug(0);
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        // A pad at rest matches the poller's initial state of released buttons and centred axes,
        // so even the first poll is silent.
        QCOMPARE(recorder.taken(), Reports{});

        fake->setGamepad(0,
                         padWith(std::uint16_t(mask), std::uint8_t(leftTrigger), std::uint8_t(rightTrigger)));
        poller.CheckStates();
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments. taken() also empties the recorder, which is why the next comparison sees new
        // reports alone.
        QCOMPARE(recorder.taken(), (Reports{Button{buttonList(button), true}}));
        // Held: nothing new.
        poller.CheckStates();
        QCOMPARE(recorder.taken(), Reports{});

        fake->setGamepad(0, XINPUT_GAMEPAD{});
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (Reports{Button{buttonList(button), false}}));
    }

    // Each raw value gets one poll, and "reported" lists what all those polls emit together.
    void axisDeadZone_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<Values>("raw");
        QTest::addColumn<Values>("reported");
        const char* names[] = {"left x", "left y", "right x", "right y"};
        // The number indexes the names and is also cast to controllerList, so the names must
        // follow that enum's order.
        for (int axis = 0; axis < 4; ++axis) {
            const QByteArray name = names[axis];
            QTest::newRow(name + ": 2999 reads 0") << axis << Values{2999} << Values{};
            QTest::newRow(name + ": -2999 reads 0") << axis << Values{-2999} << Values{};
            QTest::newRow(name + ": 3000 as it is") << axis << Values{3000} << Values{3000};
            QTest::newRow(name + ": -3000 as it is") << axis << Values{-3000} << Values{-3000};
            // -32768 has no positive counterpart in 16 bits, so a dead zone judged by magnitude
            // needs a wider type to keep this value.
            QTest::newRow(name + ": extremes") << axis << Values{-32768, 32767} << Values{-32768, 32767};
            // The dead zone applies before the comparison with the last report: 5000 is sent, 2000
            // becomes 0 and is sent as a change, and 1000 becomes 0 again and is not sent.
            QTest::newRow(name + ": 5000, 2000, 1000") << axis << Values{5000, 2000, 1000} << Values{5000, 0};
            QTest::newRow(name + ": unchanged twice") << axis << Values{-4000, -4000} << Values{-4000};
        }
    }

    void axisDeadZone()
    {
        QFETCH(int, axis);
        QFETCH(Values, raw);
        QFETCH(Values, reported);
        fake->plug(0);
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        Reports expected;
        for (int value : reported)
            expected.push_back(Axis{controllerList(axis), SHORT(value)});
        XINPUT_GAMEPAD pad{};
        for (int value : raw) {
            setAxis(pad, controllerList(axis), SHORT(value));
            fake->setGamepad(0, pad);
            poller.CheckStates();
        }
        QCOMPARE(recorder.taken(), expected);
    }

    // One poll makes 20 reads: 14 mask buttons, 2 triggers and 4 axes, each with a read of its
    // own. The pad may therefore change in the middle of a poll. The read counts in the threaded
    // tests below build on this number.
    void everyInputHasARead()
    {
        fake->plug(2);
        CXBOXController poller(3);
        QCOMPARE(poller.UserIndex(), 2u);
        poller.CheckStates();
        QCOMPARE(fake->reads(2), 20);
        poller.CheckStates();
        QCOMPARE(fake->reads(2), 40);
        QCOMPARE(fake->reads(0), 0);
    }

    void unpluggedPadReadsReleased()
    {
        fake->plug(0, padWith(XInputCode::B, 0, 200, 0, 12000));
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        QCOMPARE(recorder.taken(),
                 (Reports{Button{btnB, true}, Button{btnRightTrigger, true}, Axis{ctrlLeftThumbY, 12000}}));
        // An absent pad reads as all zero, so what was held or deflected is reported once as
        // released or centred.
        fake->unplug(0);
        poller.CheckStates();
        QCOMPARE(recorder.taken(),
                 (Reports{Button{btnB, false}, Button{btnRightTrigger, false}, Axis{ctrlLeftThumbY, 0}}));
        poller.CheckStates();
        QCOMPARE(recorder.taken(), Reports{});
        // The release was recorded while the pad was away, so a B held at replugging counts as a
        // new press.
        fake->plug(0, padWith(XInputCode::B));
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (Reports{Button{btnB, true}}));
    }

    void stateQueries()
    {
        fake->plug(1, padWith(XInputCode::Y, 0, 0, 4321));
        CXBOXController present(2);
        CXBOXController absent(1);
        // Controller 5 would be slot 4, past XInput's slots 0 to 3, and must read as not
        // connected.
        CXBOXController beyond(5);
        QVERIFY(present.isConnected());
        QVERIFY(!absent.isConnected());
        QVERIFY(!beyond.isConnected());
        const XINPUT_STATE state = present.getState();
        QCOMPARE(state.Gamepad.wButtons, XInputCode::Y);
        QCOMPARE(state.Gamepad.sThumbLX, SHORT(4321));
        QCOMPARE(absent.getState().Gamepad.wButtons, std::uint16_t(0));
        QCOMPARE(present.vibrate(1000, 2000), XInputCode::Success);
        QCOMPARE(fake->lastVibration(1).wLeftMotorSpeed, std::uint16_t(1000));
        QCOMPARE(fake->lastVibration(1).wRightMotorSpeed, std::uint16_t(2000));
        QCOMPARE(absent.vibrate(1, 1), XInputCode::DeviceNotConnected);
    }

    void pollerKeepsThePlatformItWasMadeWith()
    {
        fake->plug(0);
        CXBOXController poller(1);
        // The new platform has no pad plugged. A poller that looked the platform up at each call
        // would now find slot 0 empty.
        setXInputPlatform(std::make_shared<FakeXInputPlatform>());
        QVERIFY(poller.isConnected());
    }

    // From here on the poller runs in its own thread.

    void firstLoadGivesTheWorkerThread_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 1 << QStringLiteral("Pad 0");
        QTest::newRow("fourth") << 4 << QStringLiteral("Pad 3");
    }

    void firstLoadGivesTheWorkerThread()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        CXBOXController poller(number);
        // Construction alone makes no thread; QTRY_VERIFY below turns the event loop that lets the
        // first load run.
        QCOMPARE(poller.WorkerThread(), nullptr);
        QTRY_VERIFY(poller.WorkerThread());
        QVERIFY(poller.WorkerThread()->isRunning());
        QCOMPARE(poller.WorkerThread()->objectName(), name);
        // The poller itself has moved to the worker, so queued calls to it run there.
        QCOMPARE(poller.thread(), poller.WorkerThread());
        QVERIFY(poller.WorkerThread() != QThread::currentThread());
    }

    void neverStartedEmitsNothing()
    {
        fake->plug(0, padWith(XInputCode::A, 0, 0, 20000));
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        QTRY_VERIFY(poller.WorkerThread());
        // Long enough to notice polling: the busy-thread test below expects at least 20 polls in
        // 500 ms, so 100 ms would hold several.
        QTest::qWait(100);
        QCOMPARE(fake->reads(0), 0);
        QVERIFY(recorder.reports.empty());
    }

    void pollsInItsThreadWhileStarted()
    {
        fake->plug(0, padWith(XInputCode::A, 0, 0, 20000));
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        // Written in the worker and read here, hence atomic. The direct connection runs the lambda
        // in whichever thread emits, which is what is being measured.
        std::atomic<QThread*> emitter{nullptr};
        connect(
            &poller, &CXBOXController::buttonXbox, &poller,
            [&](buttonList, bool) { emitter = QThread::currentThread(); }, Qt::DirectConnection);
        QTRY_VERIFY(poller.WorkerThread());
        poller.start();
        QVERIFY(poller.isPolling());
        QTRY_COMPARE(recorder.reports.size(), std::size_t(2));
        QCOMPARE(recorder.taken(), (Reports{Button{btnA, true}, Axis{ctrlLeftThumbX, 20000}}));
        // Polled in the worker, delivered queued into the recorder's thread.
        QCOMPARE(emitter.load(), poller.WorkerThread());
        QCOMPARE(recorder.threads.front(), QThread::currentThread());
        // 60 reads are three whole polls, so the poller goes on after its first reports.
        QTRY_VERIFY(fake->reads(0) >= 60);

        poller.stop();
        QVERIFY(!poller.isPolling());
        // Leaves time for a poll already under way to end, so that the count taken next is final.
        QTest::qWait(30);
        const int readsAfterStop = fake->reads(0);
        fake->setGamepad(0, padWith(XInputCode::A | XInputCode::X, 0, 0, 20000));
        QTest::qWait(50);
        QCOMPARE(fake->reads(0), readsAfterStop);

        // The reported states survive a restart: only the difference comes.
        poller.start();
        QTRY_COMPARE(recorder.reports.size(), std::size_t(1));
        // Waits past the first report, so that a repeated A or axis value would also land in the
        // list and fail the comparison.
        QTest::qWait(30);
        QCOMPARE(recorder.taken(), (Reports{Button{btnX, true}}));
    }

    void pollsWhileTheGuiThreadIsBusy()
    {
        fake->plug(0);
        CXBOXController poller(1);
        std::atomic<int> presses{0};
        // Counted directly in the emitting thread, so the count grows while this thread sleeps.
        connect(
            &poller, &CXBOXController::buttonXbox, &poller,
            [&](buttonList, bool pressed) { presses += pressed ? 1 : 0; }, Qt::DirectConnection);
        QTRY_VERIFY(poller.WorkerThread());
        poller.start();
        QTRY_VERIFY(fake->reads(0) > 0);
        // This thread turns no event loop for half a second; the poller's
        // clock is its own.
        const int before = fake->reads(0);
        fake->setGamepad(0, padWith(XInputCode::B));
        QThread::msleep(500);
        // 20 polls of 20 reads in 500 ms, that is one poll at least every 25 ms on average. B
        // stays held throughout, yet counts as one press.
        QVERIFY2(fake->reads(0) - before >= 20 * 20, qPrintable(QString::number(fake->reads(0) - before)));
        QCOMPARE(presses.load(), 1);
    }

    void unplugReportsReleaseWithinOnePoll()
    {
        fake->plug(0, padWith(XInputCode::LeftShoulder));
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        // Counting reads rather than time keeps a slow machine out of it.
        std::atomic<int> readsAtRelease{-1};
        // Direct, so the count is taken at the moment of emission; a handler queued to this thread
        // would include reads made since.
        connect(
            &poller, &CXBOXController::buttonXbox, &poller,
            [&](buttonList, bool pressed) {
                if (!pressed)
                    readsAtRelease = fake->reads(0);
            },
            Qt::DirectConnection);
        QTRY_VERIFY(poller.WorkerThread());
        poller.start();
        QTRY_COMPARE(recorder.reports.size(), std::size_t(1));
        // Empties the recorder of the press, so that the size of 1 awaited below can be the
        // release alone.
        recorder.taken();

        const int readsAtUnplug = fake->reads(0);
        fake->unplug(0);
        QTRY_COMPARE(recorder.reports.size(), std::size_t(1));
        QCOMPARE(recorder.taken(), (Reports{Button{btnLeftShoulder, false}}));
        // The poll under way when the pad went, or the next one, saw it.
        QVERIFY(readsAtRelease.load() > readsAtUnplug);
        // At worst the pad goes just after its shoulder was read: up to 19 reads finish that poll,
        // and the next poll reaches the shoulder within 20 more, so the difference stays within
        // 40.
        QVERIFY2(readsAtRelease.load() - readsAtUnplug <= 40, "the release came later than the next poll");
    }

    void destructionStopsAndWaitsForTheThread()
    {
        fake->plug(0, padWith(XInputCode::A));
        auto* poller = new CXBOXController(1);
        PollerRecorder recorder(poller);
        QTRY_VERIFY(poller->WorkerThread());
        // Becomes null when the QThread object is destroyed, which lets the test ask about it
        // after the poller is gone.
        QPointer<QThread> worker = poller->WorkerThread();
        // The spy records in the emitting thread, so the signal is counted without an event loop
        // turning here.
        QSignalSpy finished(worker.data(), &QThread::finished);
        poller->start();
        QTRY_VERIFY(!recorder.reports.empty());

        delete poller;
        // The thread had ended before the destructor returned.
        QCOMPARE(finished.count(), 1);
        QVERIFY(worker.isNull());
        const int reads = fake->reads(0);
        QTest::qWait(50);
        QCOMPARE(fake->reads(0), reads);
    }

    // There is nothing to compare: the wait turns the event loop, where a first load that outlived
    // the poller would run on a destroyed object.
    void destroyedBeforeFirstLoadMakesNoThread()
    {
        auto* poller = new CXBOXController(1);
        delete poller;
        // The pending first load went with the poller.
        QTest::qWait(10);
    }
};

// A QCoreApplication is enough, since the tests need an event loop for queued reports and the
// first load but no display.
QTEST_GUILESS_MAIN(TestXboxController)
#include "tst_xboxcontroller.moc"
