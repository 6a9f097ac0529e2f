// Learning by example through the real window, and what the learn buttons show.
#include "controlsfixture.h"

#include "learnbuttons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QStatusBar>

namespace {

// The three looks as QString, the type that styleSheet() returns, so QCOMPARE can take them
// directly.
const QString kAssigned = QString::fromLatin1(LearnButtons::kAssignedStyle);
const QString kUnassigned = QString::fromLatin1(LearnButtons::kUnassignedStyle);
const QString kLearning = QString::fromLatin1(LearnButtons::kLearningStyle);

// Builds a controller state with the left stick and buttons given and everything else zero. The
// vertical axis comes last because many calls need just the horizontal one: Pad(0, 0, -32768) is a
// full vertical deflection with no button held.
XINPUT_GAMEPAD Pad(SHORT lx, std::uint16_t buttons = 0, SHORT ly = 0)
{
    XINPUT_GAMEPAD pad{};
    pad.wButtons = buttons;
    pad.sThumbLX = lx;
    pad.sThumbLY = ly;
    return pad;
}

} // namespace

class TestLearnMode : public QObject
{
    Q_OBJECT

private slots:
    void armDisarmAndMove();
    void midiCapture();
    void midiRealTimeNeitherLearnedNorPlayed();
    void moveLearnStopsThePaddle_data();
    void moveLearnStopsThePaddle();
    void moveLearnOnASharedController();
    void keyCapture();
    void controllerMoveLearn();
    void controllerStartLearn();
    void controllerLearnEndedByAnotherClick();
    void controllerLearnSurvivesRewiring_data();
    void controllerLearnSurvivesRewiring();
    void buttonLooks_data();
    void buttonLooks();
    void toolTips_data();
    void toolTips();
    void keyClashRefused_data();
    void keyClashRefused();
    void midiClashRefused_data();
    void midiClashRefused();
    void forget_data();
    void forget();
};

void TestLearnMode::armDisarmAndMove()
{
    ControlsFixture f;
    // The left Move has a stored status byte and the right Move has nothing, so the two buttons
    // return to different looks when their learns end.
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\nCC_00=176\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    Ui::MainWindow& ui = f.ui();

    ui.learnCCL->click();
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Learning Move..."));
    QCOMPARE(ui.learnCCL->styleSheet(), kLearning);
    // A second click disarms: back to the assigned look.
    ui.learnCCL->click();
    // The learn states hold the side that is learning, 0 for left and 1 for right. 2 means that no
    // side is.
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Click to learn Move - "));
    QCOMPARE(ui.learnCCL->styleSheet(), kAssigned);

    // Arming the right Move moves the learn there.
    ui.learnCCL->click();
    ui.learnCCR->click();
    QCOMPARE(Access::learnStates(*f.window).move, 1);
    QCOMPARE(ui.learnCCL->styleSheet(), kAssigned);
    QCOMPARE(ui.learnCCR->text(), QStringLiteral("Learning Move..."));
    // Another control ends it.
    ui.learnStartL->click();
    // Move and Start have separate states, but arming one ends the other: Move falls back to 2
    // while Start takes side 0.
    const Controls::LearnStates states = Access::learnStates(*f.window);
    QCOMPARE(states.move, 2);
    QCOMPARE(states.start, 0);
    // The right Move never received a message, so ending its learn brings back the unassigned
    // look.
    QCOMPARE(ui.learnCCR->styleSheet(), kUnassigned);
    QCOMPARE(ui.learnStartL->text(), QStringLiteral("Learning Start..."));
}

void TestLearnMode::midiCapture()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    // Done before the captures, so that a capture which wrongly played a Start would show up in
    // the count read below.
    f.armStarts(0);

    // A pitch bend is taken by its status and first data byte.
    f.ui().learnCCL->click();
    // 0xE2 is a pitch bend on channel 3. Its second data byte, 64, is the bend's position and is
    // not part of what gets learned.
    QVERIFY(f.send(0, 0xE2, 0, 64));
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 0xE2);
    QCOMPARE(Access::midiMove(*f.window, 0, 1), 0);
    QCOMPARE(f.ui().learnCCL->styleSheet(), kAssigned);

    // A Note On serves as a Start as readily as a Control Change.
    f.ui().learnStartR->click();
    // 0x93 is a Note On for channel 4, and 60 is the note. The velocity of 100 is left out of the
    // assignment.
    QVERIFY(f.send(1, 0x93, 60, 100));
    QCOMPARE(Access::midiStart(*f.window, 1, 0), 0x93);
    QCOMPARE(Access::midiStart(*f.window, 1, 1), 60);
    QCOMPARE(Access::learnStates(*f.window).start, 2);

    // Captures play nothing.
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
    // In these keys the first digit is the side and the second picks the byte: 0 for the status, 1
    // for the first data byte. The numbers are stored in decimal, so 0x93 appears as 147 in
    // Start_10.
    QCOMPARE(Access::settings(*f.window)->value("CC_00").toInt(), 0xE2);
    QCOMPARE(Access::settings(*f.window)->value("Start_10").toInt(), 147);
    QCOMPARE(Access::settings(*f.window)->value("Start_11").toInt(), 60);

    // From now on the learned messages play.
    QVERIFY(f.send(1, 0x93, 60, 0));
    QCOMPARE(f.starts(0), -1); // the right side took the serve
}

// Clock and active sensing stream from a device nobody touches: a learn waits
// for the player's message, and what was learned before keeps playing.
void TestLearnMode::midiRealTimeNeitherLearnedNorPlayed()
{
    ControlsFixture f;
    // 254 is 0xFE, the active sensing status, so the left Start is set to a message that arrives
    // without the player's doing.
    f.writeSettings("[General]\nControlModeLeft=MIDI\nCC_00=176\nCC_01=7\nStart_00=254\nStart_01=0\n");
    f.start();
    f.useMidi(0);
    f.armStarts(0);

    f.ui().learnCCL->click();
    // Clock, start, stop, active sensing and reset: single-byte system real-time messages that
    // belong to no channel or control.
    for (int status : {0xF8, 0xFA, 0xFC, 0xFE, 0xFF})
        QVERIFY(f.send(0, status, 0, 0));
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));
    // While the learn waits, the earlier assignment stays in place, both in the window and in the
    // stored settings.
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 176);
    QCOMPARE(f.settingsValue("CC_00"), QStringLiteral("176"));
    // The second click disarms the learn. Without it the paddle would stay stopped and the control
    // change below would be learned instead of played.
    f.ui().learnCCL->click();

    // A Start stored by an earlier version as active sensing starts nothing.
    QVERIFY(f.send(0, 0xFE, 0, 0));
    QCOMPARE(f.starts(0), 0);
    QVERIFY(f.send(0, 0xB0, 7, 127));
    // The speed is the control value's distance from the middle, 64: 127 - 64 = 63.
    QCOMPARE(f.speed(0), 63);
    // A clock message between two player messages must not reset the paddle, so the speed stays at
    // 63.
    QVERIFY(f.send(0, 0xF8, 0, 0));
    QCOMPARE(f.speed(0), 63);
}

void TestLearnMode::moveLearnStopsThePaddle_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("midi knob") << "MIDI";
    QTest::newRow("controller stick") << "XBOX";
}

// Arming a Move learn stops the side's paddle at once instead of leaving it
// running at its last speed to the edge.
void TestLearnMode::moveLearnStopsThePaddle()
{
    QFETCH(QString, mode);
    ControlsFixture f(1);
    // Holds a learned Move for both sources, so that each row can play before it learns. The row's
    // mode decides which one is used.
    f.writeSettings("[General]\nCC_00=176\nCC_01=7\nXMoveL=0\n");
    f.start();
    if (mode == QLatin1String("MIDI")) {
        f.useMidi(0);
        // Both branches are chosen to reach the same speed. The knob gives 103 - 64 = 39, and the
        // stick gives 20000 / 512 = 39 with the fraction dropped.
        QVERIFY(f.send(0, 0xB0, 7, 103));
    } else {
        f.useController(0, 1);
        f.pad(Pad(20000));
    }
    QCOMPARE(f.speed(0), 39);
    f.ui().learnCCL->click();
    f.syncController();
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));
}

// Both sides on one pad: the side that learns stops, the other plays on.
void TestLearnMode::moveLearnOnASharedController()
{
    ControlsFixture f(1);
    f.start();
    f.useController(0, 1);
    f.useController(1, 1);
    // A single state of the pad drives both sides here, since each has chosen controller 1.
    f.pad(Pad(20000));
    QCOMPARE(f.speed(0), 39);
    QCOMPARE(f.speed(1), 39);

    f.ui().learnCCL->click();
    // The stick is turned the other way, so the right side's change to -39 proves that the state
    // arrived, while the left stays at 0. At 20000 the deflection is still too small to complete
    // the learn.
    f.pad(Pad(-20000));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.speed(1), -39);
    // The vertical axis goes past the limit of 25000 and completes the left learn with input 1,
    // left stick Y. The horizontal axis hasn't changed, so the right side keeps its -39.
    f.pad(Pad(-20000, 0, 30000));
    QCOMPARE(Access::settings(*f.window)->value("XMoveL").toInt(), 1);
    QCOMPARE(f.speed(1), -39);
    // Now the sides read different axes of the same stick: the left follows Y to 63, and the right
    // follows X back to 0.
    f.pad(Pad(0, 0, 32767));
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), 0);
}

void TestLearnMode::keyCapture()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\nKeyboardUpL=87\n");
    f.start();
    // Key events go to the central widget, as they do when the player presses a key in the window.
    QWidget* target = f.ui().centralwidget;

    // Shift is taken like any other key, and the learning press moves nothing.
    f.ui().learnUpR->click();
    QCOMPARE(f.ui().learnUpR->text(), QStringLiteral("Learning Up..."));
    QTest::keyPress(target, Qt::Key_Shift);
    QCOMPARE(Access::keys(*f.window, 1).up, int(Qt::Key_Shift));
    QCOMPARE(f.speed(1), 0);
    QCOMPARE(f.ui().learnUpR->styleSheet(), kAssigned);
    QCOMPARE(f.ui().learnUpR->text(), QStringLiteral("Click to learn Up - "));
    // The first press was used up by the learn. Releasing the key makes the next press a fresh
    // one, which then moves the paddle.
    QTest::keyRelease(target, Qt::Key_Shift);
    QTest::keyPress(target, Qt::Key_Shift);
    QCOMPARE(f.speed(1), 63);

    // The left Up key is refused as Start; the learn waits for another key,
    // and the press moves nothing.
    f.ui().learnStartL->click();
    // Key_W is 87, the code stored for the left Up above, so this press meets a key that is
    // already taken on the same side.
    QTest::keyPress(target, Qt::Key_W);
    QCOMPARE(Access::keys(*f.window, 0).start, 0);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.window->statusBar()->currentMessage(), QStringLiteral("W is already learned for Left Up"));
    QCOMPARE(f.ui().learnStartL->text(), QStringLiteral("Learning Start..."));
    QTest::keyPress(target, Qt::Key_Space);
    QCOMPARE(Access::keys(*f.window, 0).start, int(Qt::Key_Space));
    // Comes after Space was learned, so the count below covers the press that plays and not the
    // one that was captured.
    f.armStarts(0);
    QTest::keyPress(target, Qt::Key_Space);
    QCOMPARE(f.starts(0), 1);
    // After the refusal W must still work as Up. The refused press neither took the key away from
    // Up nor left it blocked.
    QTest::keyPress(target, Qt::Key_W);
    QCOMPARE(f.speed(0), 63);

    QCOMPARE(Access::settings(*f.window)->value("KeyboardUpR").toInt(), int(Qt::Key_Shift));
    QCOMPARE(Access::settings(*f.window)->value("KeyboardStartL").toInt(), int(Qt::Key_Space));
    QCOMPARE(Access::settings(*f.window)->value("KeyboardUpL").toInt(), int(Qt::Key_W));
}

void TestLearnMode::controllerMoveLearn()
{
    ControlsFixture f(1);
    f.start();
    f.useController(0, 1);
    // With a controller chosen the text names the input in use, even when none is stored: here the
    // default, input 0.
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Click to learn Move - Controller 0"));
    f.ui().learnCCL->click();

    // Small deflections neither complete the learn nor move the paddle.
    f.pad(Pad(24999));
    f.pad(Pad(-24999));
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));

    // The horizontal axis stays one short of the limit while the vertical one just reaches it. The
    // learn must therefore pick input 1 and not the axis that was moved first.
    f.pad(Pad(-24999, 0, 25000));
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::xMove(*f.window, 0), 1);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Click to learn Move - Controller 1"));
    QCOMPARE(f.ui().learnCCL->styleSheet(), kAssigned);
    // The state that completes the learn is not played as well. Otherwise the paddle would jump to
    // 25000 / 512 = 48 at the moment of learning.
    QCOMPARE(f.speed(0), 0);

    // Play again, on the learned input.
    f.pad(Pad(32767, 0, 32767));
    QCOMPARE(f.speed(0), 63);
}

void TestLearnMode::controllerStartLearn()
{
    ControlsFixture f(1);
    f.start();
    f.useController(1, 1);
    // Y is already down when the learn is armed, so the learn has to cope with a button that was
    // pressed before it began.
    f.pad(Pad(0, XInputCode::Y));
    f.ui().learnStartR->click();
    QCOMPARE(f.ui().learnStartR->text(), QStringLiteral("Learning Start..."));
    f.armStarts(1);

    // During a Start learn the paddle still follows the stick.
    f.pad(Pad(32767, XInputCode::Y));
    QCOMPARE(f.speed(1), 63);
    QCOMPARE(Access::learnStates(*f.window).start, 1);
    // Releasing Y completes it.
    f.pad(Pad(32767));
    QCOMPARE(Access::learnStates(*f.window).start, 2);
    QCOMPARE(f.starts(1), 0);
    // Pad() puts XInputCode::Y into wButtons as it is, but the learned value is a separate button
    // number. Y is 3, just as 0 is button A and 15 the right shoulder.
    QCOMPARE(Access::xStart(*f.window, 1), 3);
    QCOMPARE(f.ui().learnStartR->text(), QStringLiteral("Click to learn Start - Button 3"));
    QCOMPARE(f.ui().learnStartR->styleSheet(), kAssigned);

    // In play it is the press that starts, whereas in the learn it was the release. The stick is
    // held at the same place, so the button is the one thing that changes.
    f.pad(Pad(32767, XInputCode::Y));
    QCOMPARE(f.starts(1), 1);
}

void TestLearnMode::controllerLearnEndedByAnotherClick()
{
    // Two controllers, one per side. A Move learn armed on the left and then
    // moved to the right must leave the left controller playing again, and
    // must not take the left stick as the right side's Move.
    ControlsFixture f(2);
    f.start();
    f.useController(0, 1);
    f.useController(1, 2);
    f.ui().learnCCL->click();
    f.ui().learnCCR->click();

    // A full deflection is well past 25000, so a learn left behind on the first controller would
    // complete here. Instead it has to play at 63.
    f.pad(Pad(32767), 0);
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(Access::learnStates(*f.window).move, 1);
    // Not even the default may be written: the left side's learn ended without an input, so its
    // key stays absent.
    QVERIFY(!Access::settings(*f.window)->contains("XMoveL"));

    // -32768 is the lowest 16-bit value and has no positive counterpart of that size. It still has
    // to count as a clear deflection, and on the second pad it completes the right side's learn
    // with input 1.
    f.pad(Pad(0, 0, -32768), 1);
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::settings(*f.window)->value("XMoveR").toInt(), 1);
    QCOMPARE(f.speed(1), 0);
}

// In three rows the left side stays with the first controller or returns to it, so pad 0 must
// finish the learn. Choosing another item in its own box moves the waiting learn to pad 1.
void TestLearnMode::controllerLearnSurvivesRewiring_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("learningPad"); // the pad whose stick must complete the learn
    QTest::newRow("other side to MIDI") << "right MIDI" << 0;
    QTest::newRow("other side's controller box") << "right box" << 0;
    QTest::newRow("own controller box") << "left box" << 1;
    QTest::newRow("own side to MIDI and back") << "left MIDI and back" << 0;
}

// Anything that wires the controllers anew while a Move learn waits on the
// left controller leaves the learn armed and listening: the stick does not
// drive the paddle, and a clear deflection completes the learn.
void TestLearnMode::controllerLearnSurvivesRewiring()
{
    QFETCH(QString, change);
    QFETCH(int, learningPad);
    ControlsFixture f(2);
    f.start();
    f.useController(0, 1);
    f.useController(1, 2);
    Ui::MainWindow& ui = f.ui();
    ui.learnCCL->click();

    if (change == QLatin1String("right MIDI")) {
        // useMidi() also switches the side to MIDI mode, so the right side lets go of its
        // controller while the left one is learning.
        f.useMidi(1);
    } else if (change == QLatin1String("right box")) {
        ui.xboxRComboBox->setCurrentIndex(0);
    } else if (change == QLatin1String("left box")) {
        // Item 0 is no controller and item n is pad n - 1, so item 2 is pad 1. The right side
        // already uses that pad, so the two sides now share it.
        ui.xboxLComboBox->setCurrentIndex(2);
    } else {
        // The left side leaves its controller altogether and comes back to it, and the learn has
        // to outlast the time in between.
        f.useMidi(0);
        f.setMode(0, "XBOX");
    }
    f.settle();
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Learning Move..."));

    // At 20000 the stick would drive the paddle at 39 but is too weak to be learned. This one
    // state shows both that the paddle is held and that the learn is still open.
    f.pad(Pad(20000), std::uint32_t(learningPad));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    // The size of the deflection counts, not its sign: -30000 on the vertical axis passes the
    // limit, while 20000 on the horizontal one does not.
    f.pad(Pad(20000, 0, -30000), std::uint32_t(learningPad));
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::settings(*f.window)->value("XMoveL").toInt(), 1);
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Click to learn Move - Controller 1"));
    QCOMPARE(f.speed(0), 0);
}

// Three things are told apart here. The style follows what is stored, whereas the enabled state
// and the text after the dash follow the chosen device. Controller and MIDI rows list two buttons,
// keyboard rows three.
void TestLearnMode::buttonLooks_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("device"); // combo item chosen for the side's mode
    // Expected for Move (or Up in keyboard mode), Start, and Down: text, enabled, style.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<QStringList>("styles");

    const QString a = kAssigned;
    const QString u = kUnassigned;
    // The text shows the defaults, input 0 and button 0, but the look stays unassigned because
    // neither was stored.
    QTest::newRow("xbox, controller, nothing learned")
        << QByteArray("ControlModeLeft=XBOX\n") << 0 << 1
        << QStringList{"Click to learn Move - Controller 0", "Click to learn Start - Button 0"}
        << QList<bool>{true, true} << QStringList{u, u};
    // XMoveR=0 has the same value as the default, yet it gives the assigned look. What counts is
    // that the key exists, not that its value differs from zero.
    QTest::newRow("xbox, controller, stored 0 counts")
        << QByteArray("ControlModeRight=XBOX\nXMoveR=0\nXStartR=15\n") << 1 << 1
        << QStringList{"Click to learn Move - Controller 0", "Click to learn Start - Button 15"}
        << QList<bool>{true, true} << QStringList{a, a};
    // Without a controller the buttons are disabled and lose the part after the dash. The stored
    // Move keeps its assigned look all the same.
    QTest::newRow("xbox, no controller") << QByteArray("ControlModeLeft=XBOX\nXMoveL=2\n") << 0 << 0
                                         << QStringList{"Click to learn Move", "Click to learn Start"}
                                         << QList<bool>{false, false} << QStringList{a, u};
    // A stored status byte is enough for the assigned look, even though CC_01 is absent. MIDI
    // texts end after the dash, and the message itself is named in the tool tip.
    QTest::newRow("midi, device") << QByteArray("ControlModeLeft=MIDI\nCC_00=176\n") << 0 << 1
                                  << QStringList{"Click to learn Move - ", "Click to learn Start - "}
                                  << QList<bool>{true, true} << QStringList{a, u};
    QTest::newRow("midi, no device") << QByteArray("ControlModeRight=MIDI\nStart_10=144\n") << 1 << 0
                                     << QStringList{"Click to learn Move", "Click to learn Start"}
                                     << QList<bool>{false, false} << QStringList{u, a};
    // Keyboard buttons are enabled without any device. The 0 in the device column is not used for
    // these rows.
    QTest::newRow("keyboard") << QByteArray("ControlModeRight=KEYBOARD\nKeyboardUpR=65\nKeyboardDownR=66\n")
                              << 1 << 0
                              << QStringList{"Click to learn Up - ", "Click to learn Start - ",
                                             "Click to learn Down - "}
                              << QList<bool>{true, true, true} << QStringList{a, u, a};
    QTest::newRow("keyboard, start only")
        << QByteArray("ControlModeLeft=KEYBOARD\nKeyboardStartL=32\n") << 0 << 0
        << QStringList{"Click to learn Up - ", "Click to learn Start - ", "Click to learn Down - "}
        << QList<bool>{true, true, true} << QStringList{u, a, u};
}

void TestLearnMode::buttonLooks()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, side);
    QFETCH(int, device);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, enabled);
    QFETCH(QStringList, styles);

    ControlsFixture f(1);
    f.writeSettings("[General]\n" + ini);
    f.start();
    Ui::MainWindow& ui = f.ui();
    // The mode is read off the row's ini text, so each row has to name its mode there unless it is
    // to run on a controller.
    const bool keyboard = ini.contains("KEYBOARD");
    // The MIDI device differs by side: a row with a device chooses item 1 on the left and item 2
    // on the right. Controller rows use the device column as the item itself.
    if (ini.contains("MIDI"))
        (side == 0 ? ui.midiLComboBox : ui.midiRComboBox)->setCurrentIndex(device ? side + 1 : 0);
    else if (!keyboard)
        (side == 0 ? ui.xboxLComboBox : ui.xboxRComboBox)->setCurrentIndex(device);
    f.settle();

    // The order has to match the lists in the data table: Move or Up first, then Start, then Down.
    QList<QPushButton*> buttons;
    if (keyboard)
        buttons = side == 0 ? QList<QPushButton*>{ui.learnUpL, ui.learnStartL, ui.learnDownL}
                            : QList<QPushButton*>{ui.learnUpR, ui.learnStartR, ui.learnDownR};
    else
        buttons = side == 0 ? QList<QPushButton*>{ui.learnCCL, ui.learnStartL}
                            : QList<QPushButton*>{ui.learnCCR, ui.learnStartR};
    // The loop runs over the buttons and indexes the expected lists with the same number, so each
    // list needs one entry per button.
    for (int i = 0; i < buttons.size(); ++i) {
        QCOMPARE(buttons[i]->text(), texts[i]);
        QCOMPARE(buttons[i]->isEnabled(), enabled[i]);
        QCOMPARE(buttons[i]->styleSheet(), styles[i]);
        QVERIFY(!buttons[i]->isHidden());
    }

    // Arming shows the learning look until the learn ends.
    if (buttons[1]->isEnabled()) {
        buttons[1]->click();
        QCOMPARE(buttons[1]->text(), QStringLiteral("Learning Start..."));
        QCOMPARE(buttons[1]->styleSheet(), kLearning);
        buttons[1]->click();
        QCOMPARE(buttons[1]->text(), texts[1]);
        QCOMPARE(buttons[1]->styleSheet(), styles[1]);
    }
}

// Finds a button by its object name, so that the tables can name buttons as plain text. A wrong
// name ends the whole run through qFatal(), which is why callers use the result without a null
// check.
QPushButton* LearnButton(Ui::MainWindow& ui, const QString& name)
{
    auto* button = ui.centralwidget->findChild<QPushButton*>(name);
    if (!button)
        qFatal("no button %s", qPrintable(name));
    return button;
}

void TestLearnMode::toolTips_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("toolTip");
    // These are Qt key codes: 16777235 is the up arrow, 16777237 the down arrow, 16777248 Shift,
    // 32 Space and 87 W. KeyboardStartL is left out for the row that expects "Not learned".
    const QByteArray keys =
        "ControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\nKeyboardUpL=16777235\n"
        "KeyboardDownL=16777237\nKeyboardStartR=32\nKeyboardUpR=16777248\nKeyboardDownR=87\n";
    QTest::newRow("up arrow") << keys << "learnUpL"
                              << "Up";
    QTest::newRow("down arrow") << keys << "learnDownL"
                                << "Down";
    QTest::newRow("space") << keys << "learnStartR"
                           << "Space";
    QTest::newRow("shift") << keys << "learnUpR"
                           << "Shift";
    QTest::newRow("letter") << keys << "learnDownR"
                            << "W";
    QTest::newRow("key not learned") << keys << "learnStartL"
                                     << "Not learned";
    // The high half of the status byte is the kind of message and the low half the channel,
    // counted from 0. So 153 is 0x99, a Note On for channel 10, and 226 is 0xE2, a pitch bend on
    // channel 3.
    const QByteArray midi = "ControlModeLeft=MIDI\nControlModeRight=MIDI\nCC_00=176\nCC_01=7\n"
                            "Start_10=153\nStart_11=60\nStart_00=128\nStart_01=36\nCC_10=226\nCC_11=0\n";
    QTest::newRow("control change") << midi << "learnCCL"
                                    << "Control change 7, channel 1";
    QTest::newRow("note") << midi << "learnStartR"
                          << "Note 60, channel 10";
    QTest::newRow("note off") << midi << "learnStartL"
                              << "Note off 36, channel 1";
    QTest::newRow("pitch bend") << midi << "learnCCR"
                                << "Pitch bend 0, channel 3";
    QTest::newRow("message not learned") << QByteArray("ControlModeLeft=MIDI\n") << "learnCCL"
                                         << "Not learned";
    // No mode is stored, so both sides run on the default, XBOX. XMoveR is missing as well: a
    // controller Move then names its default stick and adds that it isn't learned, since the
    // default is in use.
    const QByteArray pads = "XStartL=0\nXMoveL=1\nXStartR=15\n";
    QTest::newRow("button a") << pads << "learnStartL"
                              << "Button A";
    QTest::newRow("left stick y") << pads << "learnCCL"
                                  << "Left stick Y";
    QTest::newRow("right shoulder") << pads << "learnStartR"
                                    << "Right shoulder";
    QTest::newRow("stick not learned") << pads << "learnCCR"
                                       << "Left stick X (not learned)";
}

// Each learn button names what it holds, in the side's current mode.
void TestLearnMode::toolTips()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, button);
    QFETCH(QString, toolTip);
    ControlsFixture f(1);
    f.writeSettings("[General]\n" + ini);
    f.start();
    // No device was chosen before this check, so the tool tip has to come from the stored settings
    // alone.
    QCOMPARE(LearnButton(f.ui(), button)->toolTip(), toolTip);
}

// The rows play against one fixed set of keys: W and S are the left Up and Down, the up arrow and
// Space are the right Up and Start. An empty message marks a key that must be accepted.
void TestLearnMode::keyClashRefused_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::newRow("the other side's Up")
        << "learnUpL" << int(Qt::Key_Up) << "Up is already learned for Right Up";
    QTest::newRow("the other side's Start")
        << "learnDownL" << int(Qt::Key_Space) << "Space is already learned for Right Start";
    QTest::newRow("own Down as Up") << "learnUpL" << int(Qt::Key_S) << "S is already learned for Left Down";
    QTest::newRow("own Start as Down")
        << "learnDownR" << int(Qt::Key_Space) << "Space is already learned for Right Start";
    // The other side's key counts while that side is on another source too.
    QTest::newRow("a key the other side keeps")
        << "learnStartR" << int(Qt::Key_W) << "W is already learned for Left Up";
    // A control may be given the key it already holds. The search for a clash must leave out the
    // control that is learning.
    QTest::newRow("the same key again") << "learnUpR" << int(Qt::Key_Up) << QString();
    QTest::newRow("a free key") << "learnUpL" << int(Qt::Key_A) << QString();
}

// Learning a key another control holds is refused, naming the holder; the
// learn stays armed and nothing is stored.
void TestLearnMode::keyClashRefused()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, message);
    ControlsFixture f;
    // This row is picked out by its name, so the text here and in the data table must stay the
    // same. If they differed, the left side would run on the keyboard and the row would repeat an
    // ordinary clash.
    const bool leftOnPad = QTest::currentDataTag() == QByteArray("a key the other side keeps");
    f.writeSettings(QByteArray("[General]\nControlModeLeft=") + (leftOnPad ? "XBOX" : "KEYBOARD") +
                    "\nControlModeRight=KEYBOARD\nKeyboardUpL=87\nKeyboardDownL=83\n"
                    "KeyboardUpR=16777235\nKeyboardStartR=32\n");
    f.start();
    QPushButton* learn = LearnButton(f.ui(), button);
    learn->click();
    // Read after the learn was armed, so the comparison at the end covers the key press alone.
    const QByteArray before = ControlsFixture::fileText();
    const QString tipBefore = learn->toolTip();
    QTest::keyClick(f.ui().centralwidget, Qt::Key(key));
    // For an accepted key the learn has ended and the tool tip names the new key. The checks after
    // this block apply to refusals.
    if (message.isEmpty()) {
        QVERIFY(!learn->text().startsWith(QLatin1String("Learning")));
        QCOMPARE(learn->toolTip(), LearnButtons::KeyName(key));
        return;
    }
    QCOMPARE(f.window->statusBar()->currentMessage(), message);
    QVERIFY(learn->text().startsWith(QLatin1String("Learning")));
    QCOMPARE(learn->toolTip(), tipBefore);
    QCOMPARE(ControlsFixture::fileText(), before);
    // The refused key may be a working Up or Down of either side, so both paddles are checked:
    // while a learn is armed, the press must not play for its holder.
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.speed(1), 0);
}

void TestLearnMode::midiClashRefused_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("message");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    // 0x90 is 144, so together with note 60 this is the message stored as the left Start. The
    // velocity plays no part in the clash.
    QTest::newRow("own Start as Move")
        << "learnCCL" << QList<int>{0x90, 60, 100} << "Note 60, channel 1 is already learned for Left Start";
    QTest::newRow("own Move as Start") << "learnStartR" << QList<int>{0xB1, 8, 0}
                                       << "Control change 8, channel 2 is already learned for Right Move";
    // 0xB0 with 7 is the left Move, but here it arrives from the right side's device. The same
    // bytes from another device are another control, so the message is accepted.
    QTest::newRow("the other side's Move, own device") << "learnCCR" << QList<int>{0xB0, 7, 3} << QString();
    // Repeating the control's own message is no clash, just as with keys. It ends the learn with
    // the assignment it had.
    QTest::newRow("same message again") << "learnCCL" << QList<int>{0xB0, 7, 127} << QString();
}

// The same for MIDI; a message of the other side's own device is no clash
// (both sides on one device: the holder table in tst_controlmapping).
void TestLearnMode::midiClashRefused()
{
    QFETCH(QString, button);
    QFETCH(QList<int>, message);
    QFETCH(QString, refusal);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\nCC_00=176\nCC_01=7\n"
                    "Start_00=144\nStart_01=60\nCC_10=177\nCC_11=8\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    // The last letter of the button's name gives the side, which is also the number of the device
    // that sends the message.
    const int side = button.endsWith(QLatin1Char('R')) ? 1 : 0;
    QPushButton* learn = LearnButton(f.ui(), button);
    learn->click();
    QVERIFY(f.send(unsigned(side), message[0], message[1], message[2]));
    if (refusal.isEmpty()) {
        QVERIFY(!learn->text().startsWith(QLatin1String("Learning")));
        QCOMPARE(learn->toolTip(), LearnButtons::MidiMessageName(message[0], message[1]));
        return;
    }
    QCOMPARE(f.window->statusBar()->currentMessage(), refusal);
    QVERIFY(learn->text().startsWith(QLatin1String("Learning")));
    const Controls::LearnStates states = Access::learnStates(*f.window);
    // A refusal leaves the learn armed on the same side. Which state to look at depends on whether
    // the button is a Move or a Start.
    QCOMPARE(button.startsWith(QLatin1String("learnCC")) ? states.move : states.start, side);
}

// The gone column lists every settings key that one Forget removes. A MIDI assignment is stored as
// a status and a data byte, so it loses two keys at once, while the others lose one.
void TestLearnMode::forget_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QString>("toolTip");
    const QByteArray keys = "ControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\nKeyboardUpL=87\n"
                            "KeyboardDownR=83\nKeyboardStartR=32\n";
    QTest::newRow("key Up") << keys << "learnUpL" << QStringList{"KeyboardUpL"} << "Not learned";
    QTest::newRow("key Down") << keys << "learnDownR" << QStringList{"KeyboardDownR"} << "Not learned";
    QTest::newRow("key Start") << keys << "learnStartR" << QStringList{"KeyboardStartR"} << "Not learned";
    const QByteArray midi = "ControlModeLeft=MIDI\nCC_00=176\nCC_01=7\nStart_00=144\nStart_01=60\n";
    QTest::newRow("MIDI Move") << midi << "learnCCL" << QStringList{"CC_00", "CC_01"} << "Not learned";
    QTest::newRow("MIDI Start") << midi << "learnStartL" << QStringList{"Start_00", "Start_01"}
                                << "Not learned";
    const QByteArray pads = "XStartR=3\nXMoveR=2\n";
    // Forgetting a controller input brings the default back into use. The tool tip therefore goes
    // from the stored input 2 to "Left stick X", marked as not learned.
    QTest::newRow("controller Move") << pads << "learnCCR" << QStringList{"XMoveR"}
                                     << "Left stick X (not learned)";
    QTest::newRow("controller Start")
        << pads << "learnStartR" << QStringList{"XStartR"} << "Button A (not learned)";
}

// A right-click on a learn button offers Forget, which removes that one
// assignment from ".pong" and gives the button its unassigned look.
void TestLearnMode::forget()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, button);
    QFETCH(QStringList, gone);
    QFETCH(QString, toolTip);
    ControlsFixture f(1);
    f.writeSettings("[General]\n" + ini);
    f.start();
    // The device is chosen for the side that the row's button is on: the MIDI rows use the left
    // side, the controller rows the right one. Keyboard rows need none.
    if (ini.contains("MIDI"))
        f.useMidi(0);
    else if (!ini.contains("KEYBOARD"))
        f.useController(1, 1);
    QPushButton* learn = LearnButton(f.ui(), button);
    QCOMPARE(learn->styleSheet(), kAssigned);
    SettingsFile* settings = Access::settings(*f.window);
    // Taken after the device was chosen, so keys written by that choice are already in the list
    // and don't blur the comparison below.
    const QStringList keysBefore = settings->allKeys();

    // Opens the context menu as a right-click would and returns its action, or null unless the
    // menu holds exactly one entry called Forget. sendEvent() delivers at once, so the menu must
    // exist when it returns. The button is captured by reference, which lets the second call use
    // the one looked up after the restart.
    const auto forgetAction = [&]() -> QAction* {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), learn->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(learn, &event);
        auto* menu = f.window->findChild<QMenu*>(QStringLiteral("learnButtonMenu"));
        if (!menu)
            return nullptr;
        const QList<QAction*> actions = menu->actions();
        return actions.size() == 1 && actions[0]->text() == QLatin1String("Forget") ? actions[0] : nullptr;
    };
    QAction* action = forgetAction();
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    action->trigger();
    // The action's parent is the menu. Closing it and then delivering the pending deletions clears
    // away a menu that deletes itself on closing, so the next search by name can't find the old
    // one.
    qobject_cast<QWidget*>(action->parent())->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (const QString& key : gone)
        QVERIFY2(!settings->contains(key), qPrintable(key));
    // The expected list is the old one without the forgotten keys, in the same order. This also
    // catches a Forget that removes a neighbour or writes a new key.
    QStringList expected = keysBefore;
    for (const QString& key : gone)
        expected.removeAll(key);
    QCOMPARE(settings->allKeys(), expected);
    QCOMPARE(learn->styleSheet(), kUnassigned);
    QCOMPARE(learn->toolTip(), toolTip);
    // On the disk too, once the window has written its file.
    f.stop();
    // The '=' ties the search to a complete key name, so text that merely begins with the same
    // letters doesn't count.
    for (const QString& key : gone)
        QVERIFY2(!ControlsFixture::fileText().contains(key.toLatin1() + '='), qPrintable(key));

    // Nothing left to forget: the offer stays, disabled.
    f.start();
    if (ini.contains("MIDI"))
        f.useMidi(0);
    else if (!ini.contains("KEYBOARD"))
        f.useController(1, 1);
    // Looked up again after the restart instead of relying on the pointer from the first run. The
    // lambda sees the new value.
    learn = LearnButton(f.ui(), button);
    action = forgetAction();
    QVERIFY(action);
    QVERIFY(!action->isEnabled());
}

QTEST_MAIN(TestLearnMode)
#include "tst_learnmode.moc"
