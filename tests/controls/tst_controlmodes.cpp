// Control-mode selection through the real window's radio buttons.
#include "controlsfixture.h"

namespace {

// The state of one side's mode-dependent widgets, in the order of the mode table:
// MIDI combo enabled, controller combo enabled, "14 bits" shown, Move, Up and
// Down learn buttons shown.
struct SideWidgets
{
    // Widgets() and the three constants below fill these six flags by position. They are all bool,
    // so a changed order in one place would still compile and silently compare the wrong widgets.
    bool midiCombo, xboxCombo, bits, move, up, down;
    // Lets one QCOMPARE check all six flags together. On a mismatch the toString() specialization
    // below prints both sides in full.
    bool operator==(const SideWidgets&) const = default;
};

SideWidgets Widgets(Ui::MainWindow& ui, int side)
{
    // isHidden() reports whether the widget itself was hidden, not whether it is on screen, so the
    // flags don't depend on the window being shown or exposed.
    if (side == 0)
        return {ui.midiLComboBox->isEnabled(), ui.xboxLComboBox->isEnabled(), !ui.bitsLCheck->isHidden(),
                !ui.learnCCL->isHidden(),      !ui.learnUpL->isHidden(),      !ui.learnDownL->isHidden()};
    return {ui.midiRComboBox->isEnabled(), ui.xboxRComboBox->isEnabled(), !ui.bitsRCheck->isHidden(),
            !ui.learnCCR->isHidden(),      !ui.learnUpR->isHidden(),      !ui.learnDownR->isHidden()};
}

constexpr SideWidgets kMidi{true, false, true, true, false, false};
// A keyboard side needs no device, so both combos are disabled, and Up and Down take the place of
// the single Move button.
constexpr SideWidgets kKeyboard{false, false, false, false, true, true};
constexpr SideWidgets kXbox{false, true, false, true, false, false};

} // namespace

namespace QTest {
// QCOMPARE calls this for its failure message and releases the result with delete[]. That is why
// the text is copied with qstrdup(), which allocates with new[].
template <> char* toString(const SideWidgets& w)
{
    return qstrdup(qPrintable(QStringLiteral("midi %1 xbox %2 bits %3 move %4 up %5 down %6")
                                  .arg(w.midiCombo)
                                  .arg(w.xboxCombo)
                                  .arg(w.bits)
                                  .arg(w.move)
                                  .arg(w.up)
                                  .arg(w.down)));
}
} // namespace QTest

class TestControlModes : public QObject
{
    Q_OBJECT

private slots:
    void firstStart();
    void midiToKeyboard();
    void everyModeEachSide_data();
    void everyModeEachSide();
    void storedModeWords_data();
    void storedModeWords();
};

// Nothing is stored before the start, so this pins the defaults: both sides on XBOX, with no
// controller chosen.
void TestControlModes::firstStart()
{
    ControlsFixture f(1);
    f.start();
    Ui::MainWindow& ui = f.ui();
    QVERIFY(ui.leftXboxRadio->isChecked());
    QVERIFY(ui.rightXboxRadio->isChecked());
    QCOMPARE(Widgets(ui, 0), kXbox);
    QCOMPARE(Widgets(ui, 1), kXbox);
    QCOMPARE(ui.xboxLComboBox->currentIndex(), 0);
    // Combo item 0 stands for no controller. There is nothing to learn from, so the buttons are
    // disabled but stay in view.
    for (QPushButton* button : {ui.learnCCL, ui.learnStartL, ui.learnCCR, ui.learnStartR})
        QVERIFY(!button->isEnabled());
    QVERIFY(!ui.learnStartL->isHidden());
    f.stop();
    QCOMPARE(f.settingsValue("ControlModeLeft"), QStringLiteral("XBOX"));
    QCOMPARE(f.settingsValue("ControlModeRight"), QStringLiteral("XBOX"));
}

void TestControlModes::midiToKeyboard()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\n");
    f.start();
    f.useMidi(0);
    f.useMidi(1);
    QVERIFY(f.midi->isInputOpen(0));
    Ui::MainWindow& ui = f.ui();
    QCOMPARE(Widgets(ui, 0), kMidi);
    // Ticked before the left side switches, so that the check further down can tell whether the
    // switch disturbed the right side's own setting.
    ui.bitsRCheck->setChecked(true);

    f.setMode(0, "KEYBOARD");
    QVERIFY(!f.midi->isInputOpen(0));
    QCOMPARE(ui.midiLComboBox->currentIndex(), 0);
    QCOMPARE(Widgets(ui, 0), kKeyboard);
    // Read from the running window's settings: the new mode is recorded at the switch, without
    // waiting for the window to stop.
    QCOMPARE(Access::settings(*f.window)->value("ControlModeLeft").toString(), QStringLiteral("KEYBOARD"));

    // The right side is as it was, device open and all.
    QCOMPARE(Widgets(ui, 1), kMidi);
    QVERIFY(f.midi->isInputOpen(1));
    // useMidi() gives each side its own device, item side + 1, so the right side sits on item 2.
    QCOMPARE(ui.midiRComboBox->currentIndex(), 2);
    QVERIFY(ui.bitsRCheck->isChecked());
    QCOMPARE(Access::settings(*f.window)->value("ControlModeRight").toString(), QStringLiteral("MIDI"));
}

void TestControlModes::everyModeEachSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("mode");
    // Two sides by three modes give six rows, named like "left MIDI" or "right XBOX".
    for (int side = 0; side < 2; ++side)
        for (const char* mode : {"MIDI", "KEYBOARD", "XBOX"})
            QTest::addRow("%s %s", side == 0 ? "left" : "right", mode) << side << QString::fromLatin1(mode);
}

void TestControlModes::everyModeEachSide()
{
    QFETCH(int, side);
    QFETCH(QString, mode);
    ControlsFixture f(1);
    // Start from another mode, so the switch is a real one.
    f.writeSettings(mode == "KEYBOARD" ? "[General]\nControlModeLeft=MIDI\nControlModeRight=MIDI\n"
                                       : "[General]\nControlModeLeft=KEYBOARD\nControlModeRight=KEYBOARD\n");
    f.start();
    Ui::MainWindow& ui = f.ui();
    // Taken after the start but before the switch, so the later comparison shows that changing one
    // side leaves the other side's widgets alone.
    const SideWidgets other = Widgets(ui, 1 - side);
    f.setMode(side, qPrintable(mode));

    const SideWidgets expected = mode == "MIDI" ? kMidi : mode == "KEYBOARD" ? kKeyboard : kXbox;
    QCOMPARE(Widgets(ui, side), expected);
    QCOMPARE(Widgets(ui, 1 - side), other);
    // Start is shown in all three modes, so it has no flag in SideWidgets and is checked
    // separately.
    QVERIFY(!(side == 0 ? ui.learnStartL : ui.learnStartR)->isHidden());
    f.stop();
    QCOMPARE(f.settingsValue(side == 0 ? "ControlModeLeft" : "ControlModeRight"), mode);
}

void TestControlModes::storedModeWords_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("mode");
    // The match is exact: the words MIDI and XBOX are kept, and the other stored values in this
    // table end up as KEYBOARD.
    QTest::newRow("MIDI") << QByteArray("MIDI") << "MIDI";
    QTest::newRow("XBOX") << QByteArray("XBOX") << "XBOX";
    QTest::newRow("KEYBOARD") << QByteArray("KEYBOARD") << "KEYBOARD";
    QTest::newRow("lower-case keyboard") << QByteArray("keyboard") << "KEYBOARD";
    QTest::newRow("lower-case midi") << QByteArray("midi") << "KEYBOARD";
    // The quotes carry the trailing blank into the value, which makes the word differ from XBOX.
    QTest::newRow("trailing blank") << QByteArray("\"XBOX \"") << "KEYBOARD";
    // A key stored with an empty value counts as an unknown word and gives KEYBOARD. A missing key
    // gives XBOX instead, as the left side shows below.
    QTest::newRow("empty") << QByteArray("") << "KEYBOARD";
    QTest::newRow("number") << QByteArray("3") << "KEYBOARD";
}

void TestControlModes::storedModeWords()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, mode);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeRight=" + stored + "\n");
    f.start();
    Ui::MainWindow& ui = f.ui();
    QRadioButton* expected = mode == "MIDI"   ? ui.rightMidiRadio
                             : mode == "XBOX" ? ui.rightXboxRadio
                                              : ui.rightKeyboardRadio;
    QVERIFY(expected->isChecked());
    // No ControlModeLeft was stored, so the left side takes the default, whatever word the right
    // side was given.
    QVERIFY(ui.leftXboxRadio->isChecked());
    f.stop();
    QCOMPARE(f.settingsValue("ControlModeRight"), mode);
    // The raw file must hold the normalized word up to the line end. A stored "midi", for
    // instance, is written back as KEYBOARD.
    QVERIFY(ControlsFixture::fileText().contains("ControlModeRight=" + mode.toLatin1() + "\n"));
}

QTEST_MAIN(TestControlModes)
#include "tst_controlmodes.moc"
