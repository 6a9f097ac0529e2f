// Learning by example through the real window, and what the learn buttons show.
#include "controlsfixture.h"

#include "learnbuttons.h"

namespace {

const QString kAssigned = QString::fromLatin1(LearnButtons::kAssignedStyle);
const QString kUnassigned = QString::fromLatin1(LearnButtons::kUnassignedStyle);
const QString kLearning = QString::fromLatin1(LearnButtons::kLearningStyle);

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
};

void TestLearnMode::armDisarmAndMove()
{
    ControlsFixture f;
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
    const Controls::LearnStates states = Access::learnStates(*f.window);
    QCOMPARE(states.move, 2);
    QCOMPARE(states.start, 0);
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
    f.armStarts(0);

    // A pitch bend is taken by its status and first data byte.
    f.ui().learnCCL->click();
    QVERIFY(f.send(0, 0xE2, 0, 64));
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 0xE2);
    QCOMPARE(Access::midiMove(*f.window, 0, 1), 0);
    QCOMPARE(f.ui().learnCCL->styleSheet(), kAssigned);

    // A Note On serves as a Start as readily as a Control Change.
    f.ui().learnStartR->click();
    QVERIFY(f.send(1, 0x93, 60, 100));
    QCOMPARE(Access::midiStart(*f.window, 1, 0), 0x93);
    QCOMPARE(Access::midiStart(*f.window, 1, 1), 60);
    QCOMPARE(Access::learnStates(*f.window).start, 2);

    // Captures play nothing.
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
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
    f.writeSettings("[General]\nControlModeLeft=MIDI\nCC_00=176\nCC_01=7\nStart_00=254\nStart_01=0\n");
    f.start();
    f.useMidi(0);
    f.armStarts(0);

    f.ui().learnCCL->click();
    for (int status : {0xF8, 0xFA, 0xFC, 0xFE, 0xFF})
        QVERIFY(f.send(0, status, 0, 0));
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));
    QCOMPARE(Access::midiMove(*f.window, 0, 0), 176);
    QCOMPARE(f.settingsValue("CC_00"), QStringLiteral("176"));
    f.ui().learnCCL->click();

    // A Start stored by an earlier version as active sensing starts nothing.
    QVERIFY(f.send(0, 0xFE, 0, 0));
    QCOMPARE(f.starts(0), 0);
    QVERIFY(f.send(0, 0xB0, 7, 127));
    QCOMPARE(f.speed(0), 63);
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
    f.writeSettings("[General]\nCC_00=176\nCC_01=7\nXMoveL=0\n");
    f.start();
    if (mode == QLatin1String("MIDI")) {
        f.useMidi(0);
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
    f.pad(Pad(20000));
    QCOMPARE(f.speed(0), 39);
    QCOMPARE(f.speed(1), 39);

    f.ui().learnCCL->click();
    f.pad(Pad(-20000));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.speed(1), -39);
    f.pad(Pad(-20000, 0, 30000));
    QCOMPARE(Access::settings(*f.window)->value("XMoveL").toInt(), 1);
    QCOMPARE(f.speed(1), -39);
    f.pad(Pad(0, 0, 32767));
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(f.speed(1), 0);
}

void TestLearnMode::keyCapture()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\nKeyboardUpL=87\n");
    f.start();
    QWidget* target = f.ui().centralwidget;

    // Shift is taken like any other key, and the learning press moves nothing.
    f.ui().learnUpR->click();
    QCOMPARE(f.ui().learnUpR->text(), QStringLiteral("Learning Up..."));
    QTest::keyPress(target, Qt::Key_Shift);
    QCOMPARE(Access::keys(*f.window, 1).up, int(Qt::Key_Shift));
    QCOMPARE(f.speed(1), 0);
    QCOMPARE(f.ui().learnUpR->styleSheet(), kAssigned);
    QCOMPARE(f.ui().learnUpR->text(), QStringLiteral("Click to learn Up - "));
    QTest::keyRelease(target, Qt::Key_Shift);
    QTest::keyPress(target, Qt::Key_Shift);
    QCOMPARE(f.speed(1), 63);

    // The left Up key learned as Start acts as Start only from then on.
    f.ui().learnStartL->click();
    QTest::keyPress(target, Qt::Key_W);
    QCOMPARE(Access::keys(*f.window, 0).start, int(Qt::Key_W));
    QCOMPARE(f.speed(0), 0);
    f.armStarts(0);
    QTest::keyPress(target, Qt::Key_W);
    QCOMPARE(f.starts(0), 1);
    QCOMPARE(f.speed(0), 0);

    QCOMPARE(Access::settings(*f.window)->value("KeyboardUpR").toInt(), int(Qt::Key_Shift));
    QCOMPARE(Access::settings(*f.window)->value("KeyboardStartL").toInt(), int(Qt::Key_W));
}

void TestLearnMode::controllerMoveLearn()
{
    ControlsFixture f(1);
    f.start();
    f.useController(0, 1);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Click to learn Move - Controller 0"));
    f.ui().learnCCL->click();

    // Small deflections neither complete the learn nor move the paddle.
    f.pad(Pad(24999));
    f.pad(Pad(-24999));
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Learning Move..."));

    f.pad(Pad(-24999, 0, 25000));
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::xMove(*f.window, 0), 1);
    QCOMPARE(f.ui().learnCCL->text(), QStringLiteral("Click to learn Move - Controller 1"));
    QCOMPARE(f.ui().learnCCL->styleSheet(), kAssigned);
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
    QCOMPARE(Access::xStart(*f.window, 1), 3);
    QCOMPARE(f.ui().learnStartR->text(), QStringLiteral("Click to learn Start - Button 3"));
    QCOMPARE(f.ui().learnStartR->styleSheet(), kAssigned);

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

    f.pad(Pad(32767), 0);
    QCOMPARE(f.speed(0), 63);
    QCOMPARE(Access::learnStates(*f.window).move, 1);
    QVERIFY(!Access::settings(*f.window)->contains("XMoveL"));

    f.pad(Pad(0, 0, -32768), 1);
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::settings(*f.window)->value("XMoveR").toInt(), 1);
    QCOMPARE(f.speed(1), 0);
}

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
        f.useMidi(1);
    } else if (change == QLatin1String("right box")) {
        ui.xboxRComboBox->setCurrentIndex(0);
    } else if (change == QLatin1String("left box")) {
        ui.xboxLComboBox->setCurrentIndex(2);
    } else {
        f.useMidi(0);
        f.setMode(0, "XBOX");
    }
    f.settle();
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Learning Move..."));

    f.pad(Pad(20000), std::uint32_t(learningPad));
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(Access::learnStates(*f.window).move, 0);
    f.pad(Pad(20000, 0, -30000), std::uint32_t(learningPad));
    QCOMPARE(Access::learnStates(*f.window).move, 2);
    QCOMPARE(Access::settings(*f.window)->value("XMoveL").toInt(), 1);
    QCOMPARE(ui.learnCCL->text(), QStringLiteral("Click to learn Move - Controller 1"));
    QCOMPARE(f.speed(0), 0);
}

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
    QTest::newRow("xbox, controller, nothing learned")
        << QByteArray("ControlModeLeft=XBOX\n") << 0 << 1
        << QStringList{"Click to learn Move - Controller 0", "Click to learn Start - Button 0"}
        << QList<bool>{true, true} << QStringList{u, u};
    QTest::newRow("xbox, controller, stored 0 counts")
        << QByteArray("ControlModeRight=XBOX\nXMoveR=0\nXStartR=15\n") << 1 << 1
        << QStringList{"Click to learn Move - Controller 0", "Click to learn Start - Button 15"}
        << QList<bool>{true, true} << QStringList{a, a};
    QTest::newRow("xbox, no controller") << QByteArray("ControlModeLeft=XBOX\nXMoveL=2\n") << 0 << 0
                                         << QStringList{"Click to learn Move", "Click to learn Start"}
                                         << QList<bool>{false, false} << QStringList{a, u};
    QTest::newRow("midi, device") << QByteArray("ControlModeLeft=MIDI\nCC_00=176\n") << 0 << 1
                                  << QStringList{"Click to learn Move - ", "Click to learn Start - "}
                                  << QList<bool>{true, true} << QStringList{a, u};
    QTest::newRow("midi, no device") << QByteArray("ControlModeRight=MIDI\nStart_10=144\n") << 1 << 0
                                     << QStringList{"Click to learn Move", "Click to learn Start"}
                                     << QList<bool>{false, false} << QStringList{u, a};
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
    const bool keyboard = ini.contains("KEYBOARD");
    if (ini.contains("MIDI"))
        (side == 0 ? ui.midiLComboBox : ui.midiRComboBox)->setCurrentIndex(device ? side + 1 : 0);
    else if (!keyboard)
        (side == 0 ? ui.xboxLComboBox : ui.xboxRComboBox)->setCurrentIndex(device);
    f.settle();

    QList<QPushButton*> buttons;
    if (keyboard)
        buttons = side == 0 ? QList<QPushButton*>{ui.learnUpL, ui.learnStartL, ui.learnDownL}
                            : QList<QPushButton*>{ui.learnUpR, ui.learnStartR, ui.learnDownR};
    else
        buttons = side == 0 ? QList<QPushButton*>{ui.learnCCL, ui.learnStartL}
                            : QList<QPushButton*>{ui.learnCCR, ui.learnStartR};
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

QTEST_MAIN(TestLearnMode)
#include "tst_learnmode.moc"
