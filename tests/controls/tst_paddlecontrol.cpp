// Play through the real window: MIDI messages from the fake driver, key
// events into the window's widgets, controller changes from the fake pads.
#include "controlsfixture.h"

#include <thread>

namespace {

// Builds one controller reading. The value-initialised pad leaves each field not named here at 0,
// so a test passes only the axes it cares about. Axes take the full SHORT range, -32768 to 32767,
// and the two ends differ by one in size, which shows up later in speeds such as 63 and -64.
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

// Hands the event straight to the widget, so a code such as 0 that stands for no real key can be
// sent too. sendEvent runs the handlers before it returns and does not take ownership, which is
// why an event on the stack is enough and the result can be checked on the next line.
void SendKey(QWidget* target, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Everything a key could change in the window's own controls, as one text.
class WindowControls
{
public:
    // Buttons such as Show and Reset may keep no readable value after a click, so their clicks are
    // counted instead. Counting starts when the object is made. The connections hang on the
    // context member, so they end with this object and the lambda cannot run on a dead one. The
    // fixture is held by reference and must outlive it.
    explicit WindowControls(ControlsFixture& f) : f(f)
    {
        Ui::MainWindow& u = f.ui();
        for (QPushButton* button : {u.enableButton, u.showButton, u.resetButton})
            QObject::connect(button, &QPushButton::clicked, &context, [this] { ++clicks; });
    }
    // Two calls are meant to be compared as text: a test takes one before a key and one after, and
    // a difference in any field means the key had an effect. A new control in the window is
    // covered only once its value is added here.
    QString state()
    {
        Ui::MainWindow& u = f.ui();
        QStringList out;
        out << QString::number(clicks);
        for (QAbstractSlider* slider :
             {static_cast<QAbstractSlider*>(u.speedSlider), static_cast<QAbstractSlider*>(u.sensLSlider),
              static_cast<QAbstractSlider*>(u.sensRSlider)})
            out << QString::number(slider->value());
        for (QComboBox* box :
             {u.zoneComboBox, u.midiLComboBox, u.midiRComboBox, u.xboxLComboBox, u.xboxRComboBox})
            out << QString::number(box->currentIndex());
        // The list type is spelled out so that pointers to different button classes convert to
        // their common base; a bare braced list of mixed pointer types could not be deduced.
        for (QAbstractButton* check : std::initializer_list<QAbstractButton*>{
                 u.leftMidiRadio, u.leftXboxRadio, u.leftKeyboardRadio, u.rightMidiRadio, u.rightXboxRadio,
                 u.rightKeyboardRadio, u.bitsLCheck, u.bitsRCheck})
            out << QString::number(check->isChecked());
        // A learn button changes no value of its own that is read above, so pressing one is seen
        // through the learn states.
        const Controls::LearnStates learn = Access::learnStates(*f.window);
        out << QString::number(learn.move) + QString::number(learn.start) + QString::number(learn.up) +
                   QString::number(learn.down);
        return out.join(QLatin1Char(' '));
    }

private:
    ControlsFixture& f;
    QObject context;
    int clicks = 0;
};

// A window connected to a ready BEYOND with three zones, so that the
// operator's buttons are enabled, shown and active, its sides in the modes given.
MainWindow& StartConnected(ControlsFixture& f, const QByteArray& modes)
{
    f.sdk.setReady(1);
    f.sdk.setBuild(1700);
    f.sdk.setZoneCount(3);
    f.writeSettings("[General]\n" + modes);
    MainWindow& w = f.start();
    if (!QTest::qWaitFor([&] { return f.ui().showButton->isEnabled(); }, 5000))
        qWarning("the game did not connect");
    w.show();
    // Focus tests need an active window: QApplication::focusWidget() follows setFocus() only in
    // the window that is active.
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w))
        qWarning("the window did not become active");
    return w;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name. Each test builds its own ControlsFixture, so settings, speeds and
// start counts are not carried over from one to the next.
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
    void midiFloodKeepsStartsAndLastValues();
    void midiStopValueOutlivesWhatFollows_data();
    void midiStopValueOutlivesWhatFollows();

    void keySpeeds_data();
    void keySpeeds();
    void keyReleaseStops();
    void focusLossStopsKeyboardPaddles();
    void keyStartWinsOverUp();
    void keyForBothSidesActsLeft();
    void keyAutoRepeatAddsNoStart();
    void keyCodeZero();
    void keysOutsideKeyboardMode();
    void keysKeptFromTheWindowsControls_data();
    void keysKeptFromTheWindowsControls();
    void keyboardNavigationBackAfterKeyboardMode();

    void controllerReleaseNeverStarts();
    void controllerOtherInputIgnored();
    void controllerBothSidesOnOne();
    void controllerSensitivityNextValue();
};

// Speed is the value byte minus 64, so 0 to 127 becomes -64 to 63 and 64 is standstill. In 14-bit
// mode the first data byte is the value and only the status byte picks out the control: 100 gives
// 36, and the 5 after it plays no part. Rows expecting 11 are messages that must be ignored, 11
// being the speed set beforehand.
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

// The learned bytes are stored in decimal: 176 is 0xB0 and 177 is 0xB1, with 7 as the first data
// byte. Each side listens to its own device, so the side number also serves as the device number
// in send(). The last check makes sure the other paddle was not touched.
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
    // Move and Start are both learned as 144 and 60, that is 0x90 with note 60. One message must
    // then do both jobs: its value 100 gives speed 100 - 64 = 36, and it also counts as one start.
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
    // The same note with value 0 is how many devices report a release. Start matches on the status
    // and first data byte alone, so the value does not matter and the release counts as a second
    // start.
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
    // With nothing learned, the stored bytes must not match real traffic. The list mixes channel
    // messages with the one-byte realtime messages 0xF8 and 0xFE, all with data bytes of 0, the
    // values most easily confused with an empty setting.
    for (int status : {0x80, 0x90, 0xB0, 0xE0, 0xF8, 0xFE})
        QVERIFY(f.send(0, status, 0, 0));
    // A value of 127 would give speed 63 if it were taken as Move, so the speed of 0 checked next
    // shows that it was not.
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
    // Learning is tracked per side. The move state reads 0 while the left side waits for its
    // message and 2 once that message has been stored, so the right side's message in between must
    // leave it at 0.
    f.ui().learnCCL->click();
    QCOMPARE(Access::learnStates(*f.window).move, 0);

    QVERIFY(f.send(1, 0xB0, 1, 127));
    QCOMPARE(f.speed(1), 63);
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));

    // The left device's next message is the left Move, and only that.
    QVERIFY(f.send(0, 0xB0, 1, 0));
    // Played as a Move, the value 0 would have given -64. A speed of 0 shows that the message
    // being learned is stored without also moving the paddle.
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 0xB0);
    QCOMPARE(Access::midiMove(*f.window, 0, 1), 1);
}

// More messages than the window's inbox holds arrive while the GUI thread is
// busy: both Start presses count, and each paddle ends at its knob's last value.
void TestPaddleControl::midiFloodKeepsStartsAndLastValues()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\nCC_00=176\nCC_01=7\n"
                    "Start_00=144\nStart_01=60\nCC_10=177\nCC_11=8\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    f.armStarts(0);
    // Taken as a baseline, since the check below must show that this flood itself overflowed the
    // inbox; without an overflow the test would prove nothing about lost messages.
    const quint64 droppedBefore = Access::midiInbox(*f.window).dropped();

    std::thread driver([&] {
        // A short message is packed with the status in the lowest byte, then the first and second
        // data bytes. Shifts bind tighter than |, so no brackets are needed. This press and the
        // right knob's single value go out first, ahead of everything that could push them out.
        f.midi->sendShort(0, 0x90 | 60 << 8 | 127 << 16);
        f.midi->sendShort(1, 0xB1 | 8 << 8 | 30 << 16);
        for (int i = 0; i < 2 * MidiInbox::kCapacity; ++i) {
            f.midi->sendShort(0, 0xB0 | 7 << 8 | std::uint32_t(i % 128) << 16);
            // By this point more than kCapacity messages have been sent, so the second Start
            // arrives when the inbox has already had more than it can hold.
            if (i == MidiInbox::kCapacity)
                f.midi->sendShort(0, 0x90 | 60 << 8 | 0 << 16);
        }
        // The left knob's final value is 64, which means speed 0. The earlier values run through 0
        // to 127, so stopping on a stale one would usually leave the paddle moving.
        f.midi->sendShort(0, 0xB0 | 7 << 8 | 64 << 16);
    });
    // The test itself runs on the GUI thread. Blocked in join(), it cannot empty the inbox while
    // the driver sends; settle() lets the window catch up only after the last message is in.
    driver.join();
    f.settle();
    QVERIFY(Access::midiInbox(*f.window).dropped() > droppedBefore);
    QCOMPARE(f.starts(0), 2);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.speed(1), 30 - 64);
}

// Each follower is something the left side must ignore. Controller 8 with value 100 would give
// speed 36 if it were mistaken for the learned controller 7, and in 14-bit mode 0xB1 differs from
// the learned 0xB0 by its channel.
void TestPaddleControl::midiStopValueOutlivesWhatFollows_data()
{
    QTest::addColumn<bool>("fourteenBits");
    QTest::addColumn<quint32>("follower"); // sent twice the inbox's size after the stop value
    QTest::newRow("MIDI clock") << false << quint32(0xF8);
    QTest::newRow("active sensing") << false << quint32(0xFE);
    QTest::newRow("another knob") << false << quint32(0xB0 | 8 << 8 | 100 << 16);
    QTest::newRow("14 bits, another channel") << true << quint32(0xB1 | 64 << 8 | 5 << 16);
}

// The knob is let go at 64 and the device goes on sending: the paddle stops.
void TestPaddleControl::midiStopValueOutlivesWhatFollows()
{
    QFETCH(bool, fourteenBits);
    QFETCH(quint32, follower);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nCC_00=176\nCC_01=7\n");
    f.start();
    f.useMidi(0);
    f.ui().bitsLCheck->setChecked(fourteenBits);
    // A 14-bit control sends its position in the first data byte.
    const quint32 moving = fourteenBits ? 0xB0 | 127 << 8 : 0xB0 | 7 << 8 | 127 << 16;
    const quint32 stop = fourteenBits ? 0xB0 | 64 << 8 : 0xB0 | 7 << 8 | 64 << 16;
    // The packed message is taken apart again for send(). Either form carries 127 as the position,
    // so the paddle first moves at 63 and a later 0 can only come from the stop value.
    QVERIFY(f.send(0, int(moving & 0xFF), int(moving >> 8 & 0x7F), int(moving >> 16)));
    QCOMPARE(f.speed(0), 63);

    std::thread driver([&] {
        f.midi->sendShort(0, stop);
        for (int i = 0; i < 2 * MidiInbox::kCapacity; ++i)
            f.midi->sendShort(0, follower);
    });
    driver.join();
    f.settle();
    QCOMPARE(f.speed(0), 0);
}

// The expected speeds fit a full stick deflection divided by 1024 minus the slider, with the
// fraction dropped. At 256 the divisor is 768, giving 42 and -42; at 512 it is 512, giving 63 and
// -64; at 768 it is 256, giving 127 and -128.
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
    // Key codes are stored as decimal Qt::Key values: 87 and 83 are W and S, and the two large
    // numbers are the Up and Down arrows. They must agree with the keys chosen below.
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\n"
                    "KeyboardUpL=87\nKeyboardDownL=83\nKeyboardUpR=16777235\nKeyboardDownR=16777237\n");
    f.start();
    (side == 0 ? f.ui().sensLSlider : f.ui().sensRSlider)->setValue(slider);
    const int up = side == 0 ? Qt::Key_W : Qt::Key_Up;
    const int down = side == 0 ? Qt::Key_S : Qt::Key_Down;

    // The events go to a slider and later to a learn button, not to a neutral widget, so the test
    // also shows that the paddle answers whichever control receives the key.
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
    // W is still held here. The latest press decides the direction, so the speed goes from 63
    // straight to -64 without a release in between.
    QTest::keyPress(target, Qt::Key_S);
    QCOMPARE(f.speed(0), -64);
    // Releasing Up stops the paddle although Down is still held.
    QTest::keyRelease(target, Qt::Key_W);
    QCOMPARE(f.speed(0), 0);
}

// The key is let go in another window, so its release never comes here.
void TestPaddleControl::focusLossStopsKeyboardPaddles()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=MIDI\nKeyboardUpL=87\n"
                    "CC_10=177\nCC_11=7\n");
    f.start();
    f.useMidi(1);
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTest::keyPress(f.ui().centralwidget, Qt::Key_W);
    // The right paddle is moved by MIDI as a counterpart: losing focus must stop the left paddle,
    // whose key release may be missed, and leave this one alone.
    QVERIFY(f.send(1, 0xB1, 7, 127));
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), 63);

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The window learns of the focus change through events, so the check is retried for a while
    // instead of being made once.
    QTRY_COMPARE(f.speed(0), 0);
    // A knob holds its value wherever the focus is.
    QCOMPARE(f.speed(1), 63);

    // Back in the window, the held key moves the paddle again with its next repeat.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QTest::keyPress(f.ui().centralwidget, Qt::Key_W);
    QCOMPARE(f.speed(0), 63);
}

void TestPaddleControl::keyStartWinsOverUp()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nKeyboardUpL=65\nKeyboardStartL=65\n");
    f.start();
    f.armStarts(0);
    // Code 65 is A, stored for both Up and Start. Start is matched first and ends the handling of
    // the key, so the speed stays at 0.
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
    // The release is sent while the left side still plays by keyboard, so its paddle is stopped
    // before the mode changes and the 0 expected below is not disturbed by a held key.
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
    // The presses come 20 ms apart and count as one start. They are plain presses from Qt Test,
    // not marked as auto-repeat, so it is their spacing that makes them one; the later press,
    // after a 130 ms pause, counts again.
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
    // A speed that no key gives here, so the next check can tell that the press was used as Start
    // and did not also act as Down.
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
    // W and Space are learned for the left side, but that side is in MIDI mode, so the stored
    // codes must have no effect.
    QTest::keyPress(f.ui().centralwidget, Qt::Key_W);
    QTest::keyPress(f.ui().centralwidget, Qt::Key_Space);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
}

// Every case yields two rows with the same widget and key: one with no side on the keyboard, where
// the key must work the control, and one with a keyboard side, where it must not. The first row
// proves that the key really can change the control, without which the second would pass for
// nothing.
void TestPaddleControl::keysKeptFromTheWindowsControls_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<bool>("acts");

    struct Case
    {
        const char* widget;
        Qt::Key key;
        const char* left;
        const char* right;
        // Where a control belongs to one side's MIDI or XBOX mode, the keyboard goes to the other
        // side, so the control's own side keeps its mode and the control can still take focus.
        int keyboardSide; // the side that plays by keyboard in the guarded row
    };
    static constexpr Case kCases[] = {
        {"enableButton", Qt::Key_Space, "XBOX", "XBOX", 0},
        {"showButton", Qt::Key_Space, "XBOX", "XBOX", 1},
        {"resetButton", Qt::Key_Space, "MIDI", "XBOX", 0},
        {"zoneComboBox", Qt::Key_Down, "XBOX", "XBOX", 1},
        {"zoneComboBox", Qt::Key_Up, "XBOX", "XBOX", 0},
        {"speedSlider", Qt::Key_Right, "XBOX", "XBOX", 0},
        {"speedSlider", Qt::Key_Down, "XBOX", "XBOX", 1},
        {"sensLSlider", Qt::Key_Left, "XBOX", "XBOX", 0},
        {"sensRSlider", Qt::Key_Up, "XBOX", "XBOX", 0},
        {"leftMidiRadio", Qt::Key_Space, "XBOX", "XBOX", 1},
        {"leftXboxRadio", Qt::Key_Down, "XBOX", "XBOX", 1},
        {"rightKeyboardRadio", Qt::Key_Space, "XBOX", "MIDI", 0},
        {"rightMidiRadio", Qt::Key_Down, "XBOX", "MIDI", 0},
        {"midiLComboBox", Qt::Key_Down, "MIDI", "XBOX", 1},
        {"midiRComboBox", Qt::Key_Down, "XBOX", "MIDI", 0},
        {"xboxLComboBox", Qt::Key_Down, "XBOX", "XBOX", 1},
        {"xboxRComboBox", Qt::Key_Up, "XBOX", "XBOX", 0},
        {"bitsRCheck", Qt::Key_Space, "XBOX", "MIDI", 0},
        {"learnStartL", Qt::Key_Space, "XBOX", "XBOX", 1},
    };
    for (const Case& c : kCases) {
        const QByteArray key = QKeySequence(c.key).toString().toLatin1();
        const QByteArray free =
            QByteArray("ControlModeLeft=") + c.left + "\nControlModeRight=" + c.right + "\n";
        QByteArray guarded = free;
        // Swaps one side's mode by its text, which works only when the two modes differ: MIDI and
        // XBOX with side 0 become KEYBOARD and XBOX.
        guarded.replace(c.keyboardSide == 0 ? c.left : c.right, "KEYBOARD");
        // With equal modes the replacement above hits both sides, so XBOX and XBOX would become
        // KEYBOARD twice. The text is built again here with only the chosen side changed.
        if (c.left == c.right)
            guarded = c.keyboardSide == 0
                          ? QByteArray("ControlModeLeft=KEYBOARD\nControlModeRight=") + c.right + "\n"
                          : QByteArray("ControlModeLeft=") + c.left + "\nControlModeRight=KEYBOARD\n";
        QTest::addRow("%s %s", c.widget, key.constData()) << c.widget << int(c.key) << free << true;
        QTest::addRow("%s %s, keyboard play", c.widget, key.constData())
            << c.widget << int(c.key) << guarded << false;
    }
}

// While a side plays by keyboard no key reaches the window's own controls,
// learned or not; otherwise the keys work them as usual.
void TestPaddleControl::keysKeptFromTheWindowsControls()
{
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(QByteArray, modes);
    QFETCH(bool, acts);

    ControlsFixture f(2);
    StartConnected(f, modes);
    Ui::MainWindow& u = f.ui();
    // Each XBOX side on its own pad, the middle item so arrows can go both ways.
    if (u.leftXboxRadio->isChecked())
        u.xboxLComboBox->setCurrentIndex(1);
    if (u.rightXboxRadio->isChecked())
        u.xboxRComboBox->setCurrentIndex(1);
    // Changes still on their way from the setup must land before the first state is taken, or they
    // would be counted as an effect of the key.
    f.settle();
    auto* target = f.window->findChild<QWidget*>(widget);
    QVERIFY(target);
    // A disabled or hidden control ignores keys anyway, which would make a guarded row pass
    // without testing anything.
    QVERIFY(target->isEnabled() && target->isVisible());
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);

    WindowControls controls(f);
    const QString before = controls.state();
    // Press and release are both needed: a button reacts to Space only when the key comes up.
    QTest::keyClick(target, Qt::Key(key));
    f.settle();
    // One comparison serves both kinds of row, since acts is true where a change is expected and
    // false where none may happen. Guarded rows also require that the focus has not moved, because
    // the state text does not include it.
    QCOMPARE(controls.state() != before, acts);
    if (!acts)
        QCOMPARE(QApplication::focusWidget(), target);
}

void TestPaddleControl::keyboardNavigationBackAfterKeyboardMode()
{
    ControlsFixture f;
    StartConnected(f, "ControlModeLeft=KEYBOARD\nKeyboardStartL=32\n");
    Ui::MainWindow& u = f.ui();
    u.enableButton->setFocus();
    f.armStarts(0);
    QTest::keyClick(u.enableButton, Qt::Key_Space);
    // Space has become the left Start, so the focused button stays unchecked while the start is
    // counted.
    QVERIFY(!u.enableButton->isChecked());
    QCOMPARE(f.starts(0), 1);
    // Tab moves no focus either.
    QTest::keyClick(u.enableButton, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), u.enableButton);

    // The mouse still works while the keys are the players'.
    QTest::mouseClick(u.enableButton, Qt::LeftButton);
    QVERIFY(u.enableButton->isChecked());
    // Selecting MIDI takes the only keyboard side off the keyboard, which gives the keys back to
    // the window.
    QTest::mouseClick(u.leftMidiRadio, Qt::LeftButton);
    QVERIFY(u.leftMidiRadio->isChecked());
    f.settle();

    // Nobody on the keyboard: Space and Tab are the window's again.
    u.enableButton->setFocus();
    QTest::keyClick(u.enableButton, Qt::Key_Space);
    // The mouse click left the button checked, so finding it unchecked shows that Space toggled
    // it.
    QVERIFY(!u.enableButton->isChecked());
    QTest::keyClick(u.enableButton, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != u.enableButton);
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
    // An all-zero reading releases Y. Only the change from up to down is a start, unlike a MIDI
    // pad, whose release counts too.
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
    // Only the left stick's y is learned. At the middle sensitivity 16000 / 512 is 31.25, which
    // gives 31.
    f.pad(Stick(0, 16000));
    QCOMPARE(f.speed(0), 31);
    // The other three axes go to their ends while the learned one stays at 16000, so the speed
    // must not change.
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
    // Both sides read the same pad, each through its own axis. The right stick's y at -32768 gives
    // the right paddle -64, while the left one keeps its 63.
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
    // Moving the slider alone does not rescale a paddle already in motion. The new sensitivity
    // applies from the next stick value: 32000 / 256 gives 125, and later -32768 / 768 gives -42.
    f.ui().sensLSlider->setValue(768);
    f.syncController();
    QCOMPARE(f.speed(0), 63);
    f.pad(Stick(32000));
    QCOMPARE(f.speed(0), 125);
    f.ui().sensLSlider->setValue(256);
    f.pad(Stick(-32768));
    QCOMPARE(f.speed(0), -42);
}

// Creates the application object that the widgets need and runs the tests. The moc include after
// it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestPaddleControl)
#include "tst_paddlecontrol.moc"
