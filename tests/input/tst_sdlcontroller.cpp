// The SDL game-controller backend with SDL's virtual controllers: each SDL
// input reaches the poller as the XInput input of the same place, with
// XInput's signs.
#include "pollerrecorder.h"
#include "sdlxinputplatform.h"
#include "virtualpad.h"
#include "xboxcontroller.h"

#include <SDL.h>

#include <QtTest>

#include <chrono>

using Report = PollerRecorder::Report;
using Button = PollerRecorder::Button;
using Axis = PollerRecorder::Axis;
using Reports = std::vector<Report>;

// Plugs in virtual pads, moves their controls and compares what comes out with XInput's
// conventions, either directly through getState() or through a CXBOXController whose reports a
// PollerRecorder collects. Most poller tests take one reading at rest, change a control, call
// CheckStates() and expect one report. Each pad lives inside its test and is gone when the test
// ends, so slots are free again for the next one. SDL and the backend are set up once for the
// whole class.
class TestSdlController : public QObject
{
    Q_OBJECT

private:
    // One backend serves all tests: they query it directly, and the pollers reach it through
    // setXInputPlatform().
    std::shared_ptr<XInputPlatform> platform;

private slots:
    void initTestCase()
    {
        // Set before SDL starts, because SDL decides at initialisation whether to install its own
        // handlers for SIGINT and SIGTERM.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Skipping in initTestCase() skips every test in the class, so a machine without SDL
        // controller support does not count as a failure.
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            QSKIP(qPrintable(
                QStringLiteral("SDL's game controllers cannot start here: %1").arg(SDL_GetError())));
        // Every read refreshes SDL, so a change made here is seen by the next read.
        platform = makeSdlXInputPlatform(std::chrono::microseconds(0));
        setXInputPlatform(platform);
    }

    void cleanupTestCase()
    {
        // The layer and the test both drop the backend before SDL's controller subsystem is shut
        // down beneath it.
        setXInputPlatform(nullptr);
        platform.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // Indices 0 to 3 are valid slots that happen to be empty, while 4 is outside the range. The
    // two cases must give different codes.
    void nothingAttachedReadsNotConnected()
    {
        XINPUT_STATE state{};
        for (std::uint32_t index = 0; index < 4; ++index)
            QCOMPARE(platform->getState(index, &state), XInputCode::DeviceNotConnected);
        QCOMPARE(platform->getState(4, &state), XInputCode::BadArguments);
    }

    // A button of -1 marks an SDL button without an XInput counterpart, for which no report is
    // expected.
    void buttonsLandOnTheirButton_data()
    {
        QTest::addColumn<int>("sdlButton");
        QTest::addColumn<int>("button");
        QTest::newRow("A") << int(SDL_CONTROLLER_BUTTON_A) << int(btnA);
        QTest::newRow("B") << int(SDL_CONTROLLER_BUTTON_B) << int(btnB);
        QTest::newRow("X") << int(SDL_CONTROLLER_BUTTON_X) << int(btnX);
        QTest::newRow("Y") << int(SDL_CONTROLLER_BUTTON_Y) << int(btnY);
        QTest::newRow("back") << int(SDL_CONTROLLER_BUTTON_BACK) << int(btnBack);
        QTest::newRow("start") << int(SDL_CONTROLLER_BUTTON_START) << int(btnStart);
        QTest::newRow("left stick") << int(SDL_CONTROLLER_BUTTON_LEFTSTICK) << int(btnLeftThumb);
        QTest::newRow("right stick") << int(SDL_CONTROLLER_BUTTON_RIGHTSTICK) << int(btnRightThumb);
        QTest::newRow("left shoulder") << int(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) << int(btnLeftShoulder);
        QTest::newRow("right shoulder") << int(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) << int(btnRightShoulder);
        QTest::newRow("d-pad up") << int(SDL_CONTROLLER_BUTTON_DPAD_UP) << int(btnDpadUp);
        QTest::newRow("d-pad down") << int(SDL_CONTROLLER_BUTTON_DPAD_DOWN) << int(btnDpadDown);
        QTest::newRow("d-pad left") << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << int(btnDpadLeft);
        QTest::newRow("d-pad right") << int(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) << int(btnDpadRight);
        // Buttons XInput has no place for give nothing.
        QTest::newRow("guide") << int(SDL_CONTROLLER_BUTTON_GUIDE) << -1;
        QTest::newRow("paddle") << int(SDL_CONTROLLER_BUTTON_PADDLE1) << -1;
    }

    void buttonsLandOnTheirButton()
    {
        QFETCH(int, sdlButton);
        QFETCH(int, button);
        VirtualPad pad;
        QVERIFY(pad.valid());
        // Poller numbers start at 1, while getState() counts from 0: poller 1 reads user index 0.
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        QVERIFY(poller.isConnected());
        // The first poll sees a pad at rest and must report nothing, so that what follows comes
        // only from the change made below.
        poller.CheckStates();
        QCOMPARE(recorder.taken(), Reports{});

        pad.button(SDL_GameControllerButton(sdlButton), true);
        poller.CheckStates();
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments. buttonList() is applied only when there is a button to expect.
        QCOMPARE(recorder.taken(), (button < 0 ? Reports{} : Reports{Button{buttonList(button), true}}));
        // The release must give a report of its own; taken() has already handed out and cleared
        // the press.
        pad.button(SDL_GameControllerButton(sdlButton), false);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (button < 0 ? Reports{} : Reports{Button{buttonList(button), false}}));
    }

    // SDL's Y axes grow downwards and XInput's upwards, so Y values change sign and X values pass
    // unchanged.
    void sticksHaveXInputSigns_data()
    {
        QTest::addColumn<int>("sdlAxis");
        QTest::addColumn<int>("sdlValue");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("value");
        QTest::newRow("left x right")
            << int(SDL_CONTROLLER_AXIS_LEFTX) << 20000 << int(ctrlLeftThumbX) << 20000;
        QTest::newRow("left x far left")
            << int(SDL_CONTROLLER_AXIS_LEFTX) << -32768 << int(ctrlLeftThumbX) << -32768;
        QTest::newRow("left y down") << int(SDL_CONTROLLER_AXIS_LEFTY) << 20000 << int(ctrlLeftThumbY)
                                     << -20000;
        // Negating -32768 gives 32768, one more than a 16-bit axis can hold, so the result is held
        // at 32767.
        QTest::newRow("left y fully up")
            << int(SDL_CONTROLLER_AXIS_LEFTY) << -32768 << int(ctrlLeftThumbY) << 32767;
        // The other end needs no limit: 32767 simply becomes -32767.
        QTest::newRow("left y fully down")
            << int(SDL_CONTROLLER_AXIS_LEFTY) << 32767 << int(ctrlLeftThumbY) << -32767;
        QTest::newRow("right x left")
            << int(SDL_CONTROLLER_AXIS_RIGHTX) << -5000 << int(ctrlRightThumbX) << -5000;
        QTest::newRow("right y up") << int(SDL_CONTROLLER_AXIS_RIGHTY) << -12000 << int(ctrlRightThumbY)
                                    << 12000;
        // A deflection of 3000 is still reported. The row below, with 2999, expects silence, and
        // its axis of -1 says so.
        QTest::newRow("right y down")
            << int(SDL_CONTROLLER_AXIS_RIGHTY) << 3000 << int(ctrlRightThumbY) << -3000;
        // Inside the dead zone: nothing changes.
        QTest::newRow("left x barely") << int(SDL_CONTROLLER_AXIS_LEFTX) << 2999 << -1 << 0;
    }

    void sticksHaveXInputSigns()
    {
        QFETCH(int, sdlAxis);
        QFETCH(int, sdlValue);
        QFETCH(int, axis);
        QFETCH(int, value);
        VirtualPad pad;
        QVERIFY(pad.valid());
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), Reports{});

        pad.axis(SDL_GameControllerAxis(sdlAxis), Sint16(sdlValue));
        poller.CheckStates();
        QCOMPARE(recorder.taken(),
                 (axis < 0 ? Reports{} : Reports{Axis{controllerList(axis), SHORT(value)}}));
        // Returning to the centre must report 0, or a receiver would keep the last deflection. A
        // move that was never reported needs no such report.
        pad.axis(SDL_GameControllerAxis(sdlAxis), 0);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (axis < 0 ? Reports{} : Reports{Axis{controllerList(axis), 0}}));
    }

    void triggersReadAsBytes_data()
    {
        QTest::addColumn<int>("sdlAxis");
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(SDL_CONTROLLER_AXIS_TRIGGERLEFT) << int(btnLeftTrigger);
        QTest::newRow("right") << int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) << int(btnRightTrigger);
    }

    void triggersReadAsBytes()
    {
        QFETCH(int, sdlAxis);
        QFETCH(int, button);
        VirtualPad pad;
        QVERIFY(pad.valid());
        // Reads the trigger byte straight from the backend, because the poller reports triggers
        // only as pressed or released.
        auto trigger = [&] {
            XINPUT_STATE state{};
            platform->getState(0, &state);
            return sdlAxis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? state.Gamepad.bLeftTrigger
                                                              : state.Gamepad.bRightTrigger;
        };
        QCOMPARE(trigger(), std::uint8_t(0));
        // The virtual axis spans the trigger's whole travel from -32768 up; a light
        // touch still reads above 0.
        pad.axis(SDL_GameControllerAxis(sdlAxis), 32767);
        QCOMPARE(trigger(), std::uint8_t(255));
        // This is 68 steps above the bottom of a 65535-step travel. Scaled to 255 that is about
        // 0.26, which would cut down to 0, yet a touched trigger has to read at least 1.
        pad.axis(SDL_GameControllerAxis(sdlAxis), -32700);
        QCOMPARE(trigger(), std::uint8_t(1));

        // The trigger is still at its lightest touch here, so the first poll shows that a byte of
        // 1 already counts as pressed.
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (Reports{Button{buttonList(button), true}}));
        // Only the bottom of the travel reads 0 and gives the release.
        pad.axis(SDL_GameControllerAxis(sdlAxis), -32768);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (Reports{Button{buttonList(button), false}}));
    }

    void userIndicesFollowSdlsPlayerSlots()
    {
        // Held by pointer so that this pad can be unplugged in the middle of the test while the
        // second stays attached.
        auto first = std::make_unique<VirtualPad>();
        VirtualPad second;
        QVERIFY(first->valid() && second.valid());
        // Different buttons are held so that each slot's state shows which pad it came from.
        first->button(SDL_CONTROLLER_BUTTON_A, true);
        second.button(SDL_CONTROLLER_BUTTON_B, true);
        QCOMPARE(first->playerIndex(), 0);
        QCOMPARE(second.playerIndex(), 1);

        XINPUT_STATE state{};
        QCOMPARE(platform->getState(0, &state), XInputCode::Success);
        QCOMPARE(state.Gamepad.wButtons, XInputCode::A);
        QCOMPARE(platform->getState(1, &state), XInputCode::Success);
        QCOMPARE(state.Gamepad.wButtons, XInputCode::B);
        QCOMPARE(platform->getState(2, &state), XInputCode::DeviceNotConnected);

        // A pad that is gone reads as not connected; the other keeps its slot.
        CXBOXController poller(1);
        PollerRecorder recorder(&poller);
        poller.CheckStates();
        QCOMPARE(recorder.taken(), (Reports{Button{btnA, true}}));
        // Destroying the pad unplugs it while A is still held down.
        first.reset();
        QVERIFY(!poller.isConnected());
        poller.CheckStates();
        // The poller must release A by itself once the pad is gone, or the button would stay
        // pressed for its receivers.
        QCOMPARE(recorder.taken(), (Reports{Button{btnA, false}}));
        // The second pad must not move down into the free slot 0.
        QCOMPARE(platform->getState(1, &state), XInputCode::Success);
        QCOMPARE(state.Gamepad.wButtons, XInputCode::B);
    }

    void packetNumberMovesWithTheState()
    {
        VirtualPad pad;
        QVERIFY(pad.valid());
        XINPUT_STATE before{};
        XINPUT_STATE same{};
        XINPUT_STATE after{};
        QCOMPARE(platform->getState(0, &before), XInputCode::Success);
        // Read again with nothing changed in between. Even though each read refreshes SDL, the
        // number must stay the same.
        QCOMPARE(platform->getState(0, &same), XInputCode::Success);
        pad.button(SDL_CONTROLLER_BUTTON_X, true);
        QCOMPARE(platform->getState(0, &after), XInputCode::Success);
        QCOMPARE(same.dwPacketNumber, before.dwPacketNumber);
        // Only a difference is required, not a step of a particular size.
        QVERIFY(after.dwPacketNumber != before.dwPacketNumber);
    }

    void pollersReadConcurrently()
    {
        VirtualPad first;
        VirtualPad second;
        QVERIFY(first.valid() && second.valid());
        // Declared after the pads and before the recorders, so at the end the recorders go first,
        // then the pollers, then the pads.
        CXBOXController left(1);
        CXBOXController right(2);
        PollerRecorder leftReports(&left);
        PollerRecorder rightReports(&right);
        // Waits for both pollers to have their worker thread before either is started.
        QTRY_VERIFY(left.WorkerThread() && right.WorkerThread());
        left.start();
        right.start();
        first.axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
        second.axis(SDL_CONTROLLER_AXIS_RIGHTX, 15000);
        // Looks at the list itself, since taken() would empty it while waiting. QTRY_COMPARE keeps
        // the event loop running between attempts.
        QTRY_COMPARE(leftReports.reports.size(), std::size_t(1));
        QTRY_COMPARE(rightReports.reports.size(), std::size_t(1));
        // The vertical axis arrives with its sign changed, from -20000 to 20000, and each recorder
        // holds only its own pad's movement.
        QCOMPARE(leftReports.taken(), (Reports{Axis{ctrlLeftThumbY, 20000}}));
        QCOMPARE(rightReports.taken(), (Reports{Axis{ctrlRightThumbX, 15000}}));
    }
};

QTEST_GUILESS_MAIN(TestSdlController)
#include "tst_sdlcontroller.moc"
