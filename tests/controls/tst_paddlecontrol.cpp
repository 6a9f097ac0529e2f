// Play through the real window: MIDI messages from the fake driver, key
// events into the window's widgets, controller changes from the fake pads.
#include "controlsfixture.h"

namespace {

XINPUT_GAMEPAD Stick(SHORT lx, SHORT ly = 0, SHORT rx = 0, SHORT ry = 0, std::uint16_t buttons = 0)
{
    XINPUT_GAMEPAD pad{};
    pad.wButtons = buttons;
    pad.sThumbLX = lx;
    pad.sThumbLY = ly;
    pad.sThumbRX = rx;
    pad.sThumbRY = ry;
    return pad;
}

void SendKey(QWidget* target, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestPaddleControl : public QObject
{
    Q_OBJECT

private slots:
    void midiMove_data();
    void midiMove();
    void midiMoveAndStartInOneMessage();
    void midiStartOnPressAndRelease();
    void midiNothingLearned();
    void midiRightPlaysWhileLeftLearns();

    void keySpeeds_data();
    void keySpeeds();
    void keyReleaseStops();
    void keyStartWinsOverUp();
    void keyForBothSidesActsLeft();
    void keyAutoRepeatAddsNoStart();
    void keyCodeZero();
    void keysOutsideKeyboardMode();

    void controllerReleaseNeverStarts();
    void controllerOtherInputIgnored();
    void controllerBothSidesOnOne();
    void controllerSensitivityNextValue();
};

void TestPaddleControl::midiMove_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("d1");
    QTest::addColumn<int>("d2");
    QTest::addColumn<int>("speed");
    // Learned: Control Change 7 on channel 1 (left) and 2 (right).
    QTest::newRow("centre stops") << 0 << false << 0xB0 << 7 << 64 << 0;
    QTest::newRow("top") << 0 << false << 0xB0 << 7 << 127 << 63;
    QTest::newRow("bottom") << 0 << false << 0xB0 << 7 << 0 << -64;
    QTest::newRow("right top") << 1 << false << 0xB1 << 7 << 127 << 63;
    QTest::newRow("other controller") << 0 << false << 0xB0 << 8 << 127 << 11;
    QTest::newRow("other channel") << 0 << false << 0xB1 << 7 << 127 << 11;
    QTest::newRow("14 bits ignores the learned byte") << 0 << true << 0xB0 << 100 << 5 << 36;
    QTest::newRow("14 bits right") << 1 << true << 0xB1 << 0 << 127 << -64;
    QTest::newRow("14 bits other status") << 0 << true << 0xB2 << 7 << 127 << 11;
}

void TestPaddleControl::midiMove()
{
    QFETCH(int, side);
    QFETCH(bool, bits);
    QFETCH(int, status);
    QFETCH(int, d1);
    QFETCH(int, d2);

    ControlsFixture f;
    f.writeSettings("[General]\nCC_00=176\nCC_01=7\nCC_10=177\nCC_11=7\nControlModeLeft=MIDI\n"
                    "ControlModeRight=MIDI\n");
    f.start();
    f.useMidi(side);
    (side == 0 ? f.ui().bitsLCheck : f.ui().bitsRCheck)->setChecked(bits);
    // A known speed first, so a message that must not move leaves it visible.
    f.pong().SetPaddleSpeed(side, 11);
    QVERIFY(f.send(unsigned(side), status, d1, d2));
    QTEST(f.speed(side), "speed");
    QCOMPARE(f.speed(1 - side), 0);
}

void TestPaddleControl::midiMoveAndStartInOneMessage()
{
    ControlsFixture f;
    f.writeSettings("[General]\nCC_00=144\nCC_01=60\nStart_00=144\nStart_01=60\nControlModeLeft=MIDI\n");
    f.start();
    f.useMidi(0);
    f.armStarts(0);
    QVERIFY(f.send(0, 0x90, 60, 100));
    QCOMPARE(f.speed(0), 36);
    QCOMPARE(f.starts(0), 1);
}

void TestPaddleControl::midiStartOnPressAndRelease()
{
    ControlsFixture f;
    f.writeSettings("[General]\nStart_10=153\nStart_11=36\nControlModeRight=MIDI\n");
    f.start();
    f.useMidi(1);
    f.armStarts(1);
    QVERIFY(f.send(1, 0x99, 36, 127));
    QCOMPARE(f.starts(1), 1);
    QVERIFY(f.send(1, 0x99, 36, 0));
    QCOMPARE(f.starts(1), 2);
}

void TestPaddleControl::midiNothingLearned()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\n");
    f.start();
    f.useMidi(0);
    f.armStarts(0);
    for (int status : {0x80, 0x90, 0xB0, 0xE0, 0xF8, 0xFE})
        QVERIFY(f.send(0, status, 0, 0));
    QVERIFY(f.send(0, 0xB0, 0, 127));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
    // Bytes of 0 that no device sends match "nothing learned" exactly; a
    // side that is not 0 or 1 is dropped before that.
    Access::readMidi(*f.window, 2, 0, 0, 0);
    Access::readMidi(*f.window, -1, 0, 0, 0);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
}

void TestPaddleControl::midiRightPlaysWhileLeftLearns()
{
    ControlsFixture f;
    f.writeSettings("[General]\nCC_10=176\nCC_11=1\nControlModeLeft=MIDI\nControlModeRight=MIDI\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    f.ui().learnCCL->click();
    QCOMPARE(Access::learnStates(*f.window).move, 0);

    QVERIFY(f.send(1, 0xB0, 1, 127));
    QCOMPARE(f.speed(1), 63);
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));

    // The left device's next message is the left Move, and only that.
    QVERIFY(f.send(0, 0xB0, 1, 0));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 0xB0);
    QCOMPARE(Access::midiMove(*f.window, 0, 1), 1);
}

void TestPaddleControl::keySpeeds_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::newRow("left least sensitive") << 0 << 256 << 42 << -42;
    QTest::newRow("left middle") << 0 << 512 << 63 << -64;
    QTest::newRow("left most sensitive") << 0 << 768 << 127 << -128;
    QTest::newRow("right most sensitive") << 1 << 768 << 127 << -128;
    QTest::newRow("right least sensitive") << 1 << 256 << 42 << -42;
}

void TestPaddleControl::keySpeeds()
{
    QFETCH(int, side);
    QFETCH(int, slider);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\n"
                    "KeyboardUpL=87\nKeyboardDownL=83\nKeyboardUpR=16777235\nKeyboardDownR=16777237\n");
    f.start();
    (side == 0 ? f.ui().sensLSlider : f.ui().sensRSlider)->setValue(slider);
    const int up = side == 0 ? Qt::Key_W : Qt::Key_Up;
    const int down = side == 0 ? Qt::Key_S : Qt::Key_Down;

    QTest::keyPress(f.ui().speedSlider, Qt::Key(up));
    QTEST(f.speed(side), "up");
    QTest::keyRelease(f.ui().speedSlider, Qt::Key(up));
    QCOMPARE(f.speed(side), 0);
    QTest::keyPress(f.ui().learnStartR, Qt::Key(down));
    QTEST(f.speed(side), "down");
    QCOMPARE(f.speed(1 - side), 0);
}

void TestPaddleControl::keyReleaseStops()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nKeyboardUpL=87\nKeyboardDownL=83\n");
    f.start();
    QWidget* target = f.ui().centralwidget;
    QTest::keyPress(target, Qt::Key_W);
    QCOMPARE(f.speed(0), 63);
    QTest::keyPress(target, Qt::Key_S);
    QCOMPARE(f.speed(0), -64);
    // Releasing Up stops the paddle although Down is still held.
    QTest::keyRelease(target, Qt::Key_W);
    QCOMPARE(f.speed(0), 0);
}

void TestPaddleControl::keyStartWinsOverUp()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nKeyboardUpL=65\nKeyboardStartL=65\n");
    f.start();
    f.armStarts(0);
    QTest::keyPress(f.ui().centralwidget, Qt::Key_A);
    QCOMPARE(f.starts(0), 1);
    QCOMPARE(f.speed(0), 0);
}

void TestPaddleControl::keyForBothSidesActsLeft()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\nKeyboardUpL=65\n"
                    "KeyboardUpR=65\n");
    f.start();
    QTest::keyPress(f.ui().centralwidget, Qt::Key_A);
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), 0);
    QTest::keyRelease(f.ui().centralwidget, Qt::Key_A);

    // With the left side off the keyboard the key is the right side's.
    f.setMode(0, "XBOX");
    QTest::keyPress(f.ui().centralwidget, Qt::Key_A);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.speed(1), 63);
}

void TestPaddleControl::keyAutoRepeatAddsNoStart()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeRight=KEYBOARD\nKeyboardStartR=32\n");
    f.start();
    f.armStarts(1);
    for (int i = 0; i < 5; ++i)
        QTest::keyPress(f.ui().centralwidget, Qt::Key_Space, Qt::NoModifier, 20);
    QCOMPARE(f.starts(1), 1);
    // Releasing Start does nothing; a press after a pause counts again.
    QTest::keyRelease(f.ui().centralwidget, Qt::Key_Space);
    QTest::qWait(130);
    QTest::keyPress(f.ui().centralwidget, Qt::Key_Space);
    QCOMPARE(f.starts(1), 2);
}

void TestPaddleControl::keyCodeZero()
{
    ControlsFixture f;
    // Up learned, Start and Down not: a key code of 0 is taken as Start.
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nKeyboardUpL=87\n");
    f.start();
    f.armStarts(0);
    QWidget* target = f.ui().centralwidget;
    f.pong().SetPaddleSpeed(0, 11);
    SendKey(target, QEvent::KeyPress, 0);
    QCOMPARE(f.starts(0), 1);
    QCOMPARE(f.speed(0), 11);
    // Its release matches the unlearned Down key.
    SendKey(target, QEvent::KeyRelease, 0);
    QCOMPARE(f.speed(0), 0);
    // An unlearned ordinary key does nothing.
    QTest::keyPress(target, Qt::Key_Q);
    QTest::keyRelease(target, Qt::Key_Q);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 1);
}

void TestPaddleControl::keysOutsideKeyboardMode()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nKeyboardUpL=87\nKeyboardStartL=32\n");
    f.start();
    f.armStarts(0);
    QTest::keyPress(f.ui().centralwidget, Qt::Key_W);
    QTest::keyPress(f.ui().centralwidget, Qt::Key_Space);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
}

void TestPaddleControl::controllerReleaseNeverStarts()
{
    ControlsFixture f(1);
    f.writeSettings("[General]\nXStartL=3\n");
    f.start();
    f.useController(0, 1);
    f.armStarts(0);
    f.pad(Stick(0, 0, 0, 0, XInputCode::Y));
    QCOMPARE(f.starts(0), 1);
    f.pad(Stick(0));
    QCOMPARE(f.starts(0), 1);
    // Another button starts nothing either.
    f.pad(Stick(0, 0, 0, 0, XInputCode::A));
    QCOMPARE(f.starts(0), 1);
    f.pad(Stick(0, 0, 0, 0, XInputCode::Y));
    QCOMPARE(f.starts(0), 2);
}

void TestPaddleControl::controllerOtherInputIgnored()
{
    ControlsFixture f(1);
    f.writeSettings("[General]\nXMoveL=1\n");
    f.start();
    f.useController(0, 1);
    f.pad(Stick(0, 16000));
    QCOMPARE(f.speed(0), 31);
    f.pad(Stick(-32768, 16000, 32767, -32768));
    QCOMPARE(f.speed(0), 31);
    // Back at rest, the paddle stops.
    f.pad(Stick(-32768, 2999, 32767, -32768));
    QCOMPARE(f.speed(0), 0);
}

void TestPaddleControl::controllerBothSidesOnOne()
{
    ControlsFixture f(1);
    // Left: button A and the left stick's x; right: button B and the right stick's y.
    f.writeSettings("[General]\nXStartL=0\nXMoveL=0\nXStartR=1\nXMoveR=3\n");
    f.start();
    f.useController(0, 1);
    f.useController(1, 1);

    f.pad(Stick(32767));
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), 0);
    f.pad(Stick(32767, 0, 0, -32768));
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), -64);

    f.armStarts(1);
    f.pad(Stick(32767, 0, 0, -32768, XInputCode::B));
    QCOMPARE(f.starts(1), 1);
    f.armStarts(0);
    f.pad(Stick(32767, 0, 0, -32768, XInputCode::A));
    QCOMPARE(f.starts(0), 1);
}

void TestPaddleControl::controllerSensitivityNextValue()
{
    ControlsFixture f(1);
    f.start();
    f.useController(0, 1);
    f.pad(Stick(32767));
    QCOMPARE(f.speed(0), 63);
    f.ui().sensLSlider->setValue(768);
    f.syncController();
    QCOMPARE(f.speed(0), 63);
    f.pad(Stick(32000));
    QCOMPARE(f.speed(0), 125);
    f.ui().sensLSlider->setValue(256);
    f.pad(Stick(-32768));
    QCOMPARE(f.speed(0), -42);
}

QTEST_MAIN(TestPaddleControl)
#include "tst_paddlecontrol.moc"
