// The settings file ".pong" across restarts of the real window.
#include "controlsfixture.h"

#include "learnbuttons.h"
#include "projectorsettings.h"
#include "settingskeys.h"

#include <QDir>
#include <QMessageBox>
#include <QStatusBar>

#include <limits>

namespace {

// Buttons and the two axes are all a test can set; value initialisation leaves the triggers and
// the other thumb axes at zero, so they cannot be mistaken for input.
XINPUT_GAMEPAD Pad(std::uint16_t buttons, SHORT lx = 0, SHORT ry = 0)
{
    XINPUT_GAMEPAD pad{};
    pad.wButtons = buttons;
    pad.sThumbLX = lx;
    pad.sThumbRY = ry;
    return pad;
}

// The key=value lines of the file's [General] section.
QMap<QString, QString> FileLines()
{
    // Inserting into the map replaces an earlier entry, so of a key written twice the last line
    // counts and the number of entries is the number of different keys.
    QMap<QString, QString> lines;
    bool general = false;
    for (const QByteArray& raw : ControlsFixture::fileText().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith('[')) {
            // Each section header switches collecting on or off, so lines before the first header
            // or under another section are left out.
            general = line == QLatin1String("[General]");
            continue;
        }
        // The split is at the first equals sign, so a value may contain more of them. A line
        // without one gives -1 and a line without a key gives 0; both are skipped.
        const qsizetype eq = line.indexOf('=');
        if (general && eq > 0)
            lines.insert(line.left(eq), line.mid(eq + 1));
    }
    return lines;
}

// Whether a stored text has the form its key is read as.
bool HasForm(const SettingsKeys::KeySpec& key, const QString& text)
{
    bool ok = false;
    switch (key.readAs) {
    case SettingsKeys::ReadAs::Int:
        text.toInt(&ok);
        return ok;
    case SettingsKeys::ReadAs::UnsignedInt: {
        // Parsing as unsigned refuses a minus sign, and the upper bound refuses what would not fit
        // an int: 4294967295 parses, but is larger than 2147483647.
        const uint value = text.toUInt(&ok);
        return ok && value <= uint(std::numeric_limits<int>::max());
    }
    case SettingsKeys::ReadAs::String:
        // String keys are told apart by name: the address takes any text, the output one of three
        // words, and every other string key is checked as a control mode. A new string key of
        // another kind needs its own branch before the last return.
        if (QLatin1String(key.name) == SettingsKeys::LaserOutputAddress.key())
            return true; // any text: a host, host:port, or nothing
        if (QLatin1String(key.name) == SettingsKeys::LaserOutput.key())
            return QStringList{SettingsKeys::OutputBeyond, SettingsKeys::OutputIdn,
                               SettingsKeys::OutputEtherDream}
                .contains(text);
        return QStringList{SettingsKeys::ModeMidi, SettingsKeys::ModeXbox, SettingsKeys::ModeKeyboard}
            .contains(text);
    }
    return false;
}

// Numbers are written in plain decimal, the same form as in the file, so the result can be
// compared with a stored text directly.
QString DefaultText(const SettingsKeys::KeySpec& key)
{
    return key.readAs == SettingsKeys::ReadAs::String ? QString::fromLatin1(key.stringDefault)
                                                      : QString::number(key.intDefault);
}

// Xbox is what remains when neither of the two buttons is checked, so a side with no mode chosen
// at all would also read as Xbox.
QString ModeText(QRadioButton* midi, QRadioButton* keyboard)
{
    return QLatin1String(midi->isChecked()       ? SettingsKeys::ModeMidi
                         : keyboard->isChecked() ? SettingsKeys::ModeKeyboard
                                                 : SettingsKeys::ModeXbox);
}

} // namespace

// Qt Test runs the private slots, and a slot with the suffix _data supplies the rows for the slot
// of the same name. Each test makes its own ControlsFixture, and the files it touches are named
// relative to the current folder.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyRoundTrips();
    void missingKeysGiveTheTableDefaults();
    void exampleLines();
    void notPlainNumbers_data();
    void notPlainNumbers();
    void sensitivitiesClampedAndStoredAtExit();
    void sensitivitiesStoredAsTheyChange();
    void unwritableFile();
    void failedWritesInTheStatusLine();
    void anotherProgramInTheFolder();
    void closeWhenSettingsCannotBeWritten_data();
    void closeWhenSettingsCannotBeWritten();
};

// One fixture lives through four runs, so each start reads what the runs before it left in the
// file. The window pointer and the widgets are fetched again after each start, because they belong
// to that run only.
void TestSettingsStore::everyKeyRoundTrips()
{
    ControlsFixture f(2);

    // Run 1: MIDI on both sides, both MIDI controls of each side and the
    // blackout learned.
    MainWindow* w = &f.start();
    f.useMidi(0);
    f.useMidi(1);
    f.ui().speedSlider->setValue(25);
    f.ui().sensLSlider->setValue(300);
    f.ui().sensRSlider->setValue(700);
    // The click arms the learn and the next message is taken. Its status and first data byte
    // become the assignment, here 0xB0 and 7; the last byte, 10, is only the position of the
    // control and is not stored.
    f.ui().learnCCL->click();
    f.send(0, 0xB0, 7, 10);
    f.ui().learnStartL->click();
    f.send(0, 0x90, 36, 127);
    f.ui().learnCCR->click();
    // The right side learns on another channel than the left, 0xB5 instead of 0xB0, so a lost
    // channel or swapped sides would show up in the next run.
    f.send(1, 0xB5, 11, 10);
    f.ui().learnStartR->click();
    f.send(1, 0x95, 38, 127);
    w->findChild<QPushButton*>(QStringLiteral("learnBlackout"))->click();
    f.send(1, 0x99, 40, 100);
    f.stop();

    // Run 2: all of it is back; then the keyboard on both sides.
    w = &f.start();
    QCOMPARE(Access::blackoutMidi(*w), (Controls::BlackoutMidi{0x99, 40}));
    QVERIFY(f.ui().leftMidiRadio->isChecked() && f.ui().rightMidiRadio->isChecked());
    QCOMPARE(f.ui().speedSlider->value(), 25);
    QCOMPARE(f.ui().sensLSlider->value(), 300);
    QCOMPARE(f.ui().sensRSlider->value(), 700);
    // The last index picks the half of the assignment: 0 is the status byte, 1 the data byte.
    QCOMPARE(Access::midiMove(*w, 0, 0), 0xB0);
    QCOMPARE(Access::midiMove(*w, 0, 1), 7);
    QCOMPARE(Access::midiStart(*w, 0, 0), 0x90);
    QCOMPARE(Access::midiStart(*w, 0, 1), 36);
    QCOMPARE(Access::midiMove(*w, 1, 0), 0xB5);
    QCOMPARE(Access::midiMove(*w, 1, 1), 11);
    QCOMPARE(Access::midiStart(*w, 1, 0), 0x95);
    QCOMPARE(Access::midiStart(*w, 1, 1), 38);
    // The devices themselves are chosen anew at every start.
    QCOMPARE(f.ui().midiLComboBox->currentIndex(), 0);
    // The assignment came back but the device did not, so the side needs its device chosen before
    // a message can move it.
    f.useMidi(1);
    f.send(1, 0xB5, 11, 0);
    // The stored pair 0xB5, 11 works without learning it again: the lowest control value, 0, gives
    // -64.
    QCOMPARE(f.speed(1), -64);

    f.setMode(0, "KEYBOARD");
    f.setMode(1, "KEYBOARD");
    QWidget* target = f.ui().centralwidget;
    // Six different keys, so that no two assignments can be confused. Tab is among them although
    // Qt normally moves the focus with it; the learn has to get the key first.
    const std::pair<QPushButton*, Qt::Key> keyLearns[] = {
        {f.ui().learnUpL, Qt::Key_W},      {f.ui().learnDownL, Qt::Key_S},
        {f.ui().learnStartL, Qt::Key_Tab}, {f.ui().learnUpR, Qt::Key_Up},
        {f.ui().learnDownR, Qt::Key_Down}, {f.ui().learnStartR, Qt::Key_Return},
    };
    // Each click must be followed by its key before the next button is clicked, as the key goes to
    // the learn that is armed at that moment.
    for (const auto& [button, key] : keyLearns) {
        button->click();
        QTest::keyClick(target, key);
    }
    f.stop();

    // Run 3: the keys are back; then a controller per side.
    w = &f.start();
    QVERIFY(f.ui().leftKeyboardRadio->isChecked() && f.ui().rightKeyboardRadio->isChecked());
    QCOMPARE(Access::keys(*w, 0).up, int(Qt::Key_W));
    QCOMPARE(Access::keys(*w, 0).down, int(Qt::Key_S));
    QCOMPARE(Access::keys(*w, 0).start, int(Qt::Key_Tab));
    QCOMPARE(Access::keys(*w, 1).up, int(Qt::Key_Up));
    QCOMPARE(Access::keys(*w, 1).down, int(Qt::Key_Down));
    QCOMPARE(Access::keys(*w, 1).start, int(Qt::Key_Return));
    // The earlier target belonged to the window of run 2, so it is pointed at the new central
    // widget before a key is sent.
    QTest::keyPress(target = f.ui().centralwidget, Qt::Key_Down);
    // The divisor is 1024 - 700 = 324, and 32767 / 324 is 101.1, cut to 101. Down is the negative
    // direction.
    QCOMPARE(f.speed(1), -101); // slider 700: divisor 324

    // The choice counts from one and the pad slot from zero: choice 1 is fed by pad 0 below,
    // choice 2 by pad 1.
    f.useController(0, 1);
    f.useController(1, 2);
    f.ui().learnStartL->click();
    f.pad(Pad(XInputCode::X), 0);
    f.ui().learnCCL->click();
    // X stays held in this state, so the thumb axis is the only thing that differs from the state
    // before and the only thing the learn can pick up.
    f.pad(Pad(XInputCode::X, -30000), 0);
    f.ui().learnStartR->click();
    f.pad(Pad(XInputCode::RightShoulder), 1);
    f.ui().learnCCR->click();
    f.pad(Pad(XInputCode::RightShoulder, 0, 30000), 1);
    f.stop();

    // Run 4: everything is back, and the file holds every key of the table.
    w = &f.start();
    QVERIFY(f.ui().leftXboxRadio->isChecked() && f.ui().rightXboxRadio->isChecked());
    QCOMPARE(Access::xStart(*w, 0), int(btnX));
    QCOMPARE(Access::xMove(*w, 0), int(ctrlLeftThumbX));
    QCOMPARE(Access::xStart(*w, 1), int(btnRightShoulder));
    QCOMPARE(Access::xMove(*w, 1), int(ctrlRightThumbY));
    // Keys and MIDI assignments from the earlier runs must survive although both sides now use a
    // controller: changing the mode may not erase what the other modes learned.
    QCOMPARE(Access::keys(*w, 1).start, int(Qt::Key_Return));
    QCOMPARE(Access::midiStart(*w, 1, 1), 38);
    f.stop();

    const QMap<QString, QString> lines = FileLines();
    QStringList missing;
    // The names are collected first, so that a failure lists all missing keys at once instead of
    // just the first.
    for (const SettingsKeys::KeySpec& entry : SettingsKeys::kAllKeys)
        if (!lines.contains(QLatin1String(entry.name)))
            missing << QLatin1String(entry.name);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(' ')));
    // With no table key missing, an equal count means that the file holds no key the table does
    // not know.
    QCOMPARE(lines.size(), int(SettingsKeys::kAllKeys.size()));
    for (const SettingsKeys::KeySpec& entry : SettingsKeys::kAllKeys)
        QVERIFY2(HasForm(entry, lines.value(entry.key())), entry.name);
    // MIDI bytes are stored in decimal: 0xB0 is 176, 0xB5 is 181, 0x90 is 144, 0x95 is 149 and
    // 0x99 is 153. The controller blackout was never learned and stays at -1, and the laser output
    // keys were not touched in any run.
    QMap<QString, QString> expected = {
        {"BallSpeed", "25"},
        {"SensL", "300"},
        {"SensR", "700"},
        {"ControlModeLeft", "XBOX"},
        {"ControlModeRight", "XBOX"},
        {"CC_00", "176"},
        {"CC_01", "7"},
        {"CC_10", "181"},
        {"CC_11", "11"},
        {"Start_00", "144"},
        {"Start_01", "36"},
        {"Start_10", "149"},
        {"Start_11", "38"},
        {"KeyboardUpL", QString::number(Qt::Key_W)},
        {"KeyboardDownL", QString::number(Qt::Key_S)},
        {"KeyboardStartL", QString::number(Qt::Key_Tab)},
        {"KeyboardUpR", QString::number(Qt::Key_Up)},
        {"KeyboardDownR", QString::number(Qt::Key_Down)},
        {"KeyboardStartR", QString::number(Qt::Key_Return)},
        {"XStartL", "2"},
        {"XMoveL", "0"},
        {"XStartR", "15"},
        {"XMoveR", "3"},
        {"Blackout_0", "153"},
        {"Blackout_1", "40"},
        {"XBlackout", "-1"},
        {"LaserOutput", "BEYOND"},
        {"LaserOutputAddress", ""},
        {"PointRate", "30000"},
    };
    // No run changed a projector setting, so each is expected at the default from its own table.
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        expected.insert(QLatin1String(key.name), QString::number(key.defaultValue));
    QCOMPARE(lines, expected);
}

// Starts without a settings file and compares what the window took with the defaults in the table.
// A key added to the table needs an entry in the map below, or the count check fails.
void TestSettingsStore::missingKeysGiveTheTableDefaults()
{
    ControlsFixture f(1);
    MainWindow& w = f.start();
    // What the window took for each key of the table, none of them stored.
    QMap<QString, QString> taken = {
        {"BallSpeed", QString::number(f.ui().speedSlider->value())},
        {"SensL", QString::number(f.ui().sensLSlider->value())},
        {"SensR", QString::number(f.ui().sensRSlider->value())},
        {"ControlModeLeft", ModeText(f.ui().leftMidiRadio, f.ui().leftKeyboardRadio)},
        {"ControlModeRight", ModeText(f.ui().rightMidiRadio, f.ui().rightKeyboardRadio)},
        {"CC_00", QString::number(Access::midiMove(w, 0, 0))},
        {"CC_01", QString::number(Access::midiMove(w, 0, 1))},
        {"CC_10", QString::number(Access::midiMove(w, 1, 0))},
        {"CC_11", QString::number(Access::midiMove(w, 1, 1))},
        {"Start_00", QString::number(Access::midiStart(w, 0, 0))},
        {"Start_01", QString::number(Access::midiStart(w, 0, 1))},
        {"Start_10", QString::number(Access::midiStart(w, 1, 0))},
        {"Start_11", QString::number(Access::midiStart(w, 1, 1))},
        {"KeyboardStartL", QString::number(Access::keys(w, 0).start)},
        {"KeyboardStartR", QString::number(Access::keys(w, 1).start)},
        {"KeyboardUpL", QString::number(Access::keys(w, 0).up)},
        {"KeyboardUpR", QString::number(Access::keys(w, 1).up)},
        {"KeyboardDownL", QString::number(Access::keys(w, 0).down)},
        {"KeyboardDownR", QString::number(Access::keys(w, 1).down)},
        {"XStartL", QString::number(Access::xStart(w, 0))},
        {"XStartR", QString::number(Access::xStart(w, 1))},
        {"XMoveL", QString::number(Access::xMove(w, 0))},
        {"XMoveR", QString::number(Access::xMove(w, 1))},
        {"Blackout_0", QString::number(Access::blackoutMidi(w).status)},
        {"Blackout_1", QString::number(Access::blackoutMidi(w).data)},
        {"XBlackout", QString::number(Access::blackoutButton(w))},
        {"LaserOutput", OutputKindText(Access::outputKind(w))},
        {"LaserOutputAddress", Access::outputAddressText(w)},
        {"PointRate", QString::number(Access::pointRate(w))},
    };
    const ProjectorSettings projector = Access::projectorSettings(w);
    // Each projector key brings its own getter, so new projector settings are covered here without
    // another entry.
    for (const ProjectorSettingKey& key : kProjectorSettingKeys)
        taken.insert(QLatin1String(key.name), QString::number(key.get(projector)));
    // The equal count, together with the lookup of every table key in the loop, shows that both
    // sides hold the same keys.
    QCOMPARE(taken.size(), int(SettingsKeys::kAllKeys.size()));
    for (const SettingsKeys::KeySpec& entry : SettingsKeys::kAllKeys) {
        QVERIFY2(taken.contains(entry.key()), entry.name);
        QCOMPARE(taken.value(entry.key()), DefaultText(entry));
    }
    f.stop();

    // What the first run writes is in the table, in its form, at its default.
    const QMap<QString, QString> lines = FileLines();
    // The first run need not write the whole table, but without these two an empty file would pass
    // the loop below unnoticed.
    QVERIFY(lines.contains("SensL") && lines.contains("ControlModeRight"));
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        const SettingsKeys::KeySpec* entry = SettingsKeys::Find(line.key());
        // An unknown key gives a null entry; the check leaves the test before the lines below use
        // it.
        QVERIFY2(entry, qPrintable(line.key()));
        QVERIFY2(HasForm(*entry, line.value()), qPrintable(line.key()));
        QCOMPARE(line.value(), DefaultText(*entry));
    }
}

// Checks the raw text instead of parsed lines, so the layout of the file itself is held fixed.
void TestSettingsStore::exampleLines()
{
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\n");
    f.start();
    f.useMidi(0);
    f.ui().learnCCL->click();
    f.send(0, 0xB0, 7, 99);
    f.stop();
    const QByteArray text = ControlsFixture::fileText();
    QVERIFY(text.startsWith("[General]\n"));
    // The line breaks on both sides make this a whole line: CC_00=1760 or a longer key ending in
    // CC_00 would not match.
    QVERIFY(text.contains("\nCC_00=176\n"));
    QVERIFY(text.contains("\nCC_01=7\n"));
}

void TestSettingsStore::notPlainNumbers_data()
{
    // The column type must be the one QFETCH asks for in the test.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("word") << QByteArray("CC_00=abc");
    QTest::newRow("negative") << QByteArray("CC_00=-176");
    QTest::newRow("fraction") << QByteArray("Start_00=144.5");
    QTest::newRow("trailing text") << QByteArray("Start_00=144x");
    QTest::newRow("too large") << QByteArray("CC_00=99999999999");
    // This is the largest 32-bit unsigned number: it parses as unsigned but does not fit an int,
    // so it tests the upper bound and not the parser.
    QTest::newRow("beyond int") << QByteArray("Start_00=4294967295");
    // 0xB0 is the very status the test sends later, so a reader that accepted hex would be caught.
    QTest::newRow("hex") << QByteArray("CC_00=0xB0");
    // In Qt's INI format a bare comma separates list items. The line must count as no number, not
    // as its first item 176.
    QTest::newRow("list") << QByteArray("CC_00=176, 7");
    QTest::newRow("variant") << QByteArray("Start_00=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aUnknown)");
    QTest::newRow("empty") << QByteArray("CC_00=");
}

// Each row spoils either CC_00 or Start_00 and leaves the other out, so a spoiled line must end up
// just like a missing one: value 0 and the button shown as unassigned.
void TestSettingsStore::notPlainNumbers()
{
    QFETCH(QByteArray, line);
    ControlsFixture f;
    f.writeSettings("[General]\nControlModeLeft=MIDI\n" + line + "\n");
    MainWindow& w = f.start();
    f.useMidi(0);
    QCOMPARE(Access::midiMove(w, 0, 0), 0);
    QCOMPARE(Access::midiStart(w, 0, 0), 0);
    QCOMPARE(f.ui().learnCCL->styleSheet(), QString::fromLatin1(LearnButtons::kUnassignedStyle));
    QCOMPARE(f.ui().learnStartL->styleSheet(), QString::fromLatin1(LearnButtons::kUnassignedStyle));
    // Nothing learned: no message plays.
    f.armStarts(0);
    // The statuses are the ones the spoiled lines come close to, 176 and 144, and one next to
    // them. The starts were armed before, as otherwise a count of zero would prove nothing.
    for (int status : {0xB0, 0x90, 0xB0 + 1})
        f.send(0, status, 7, 127);
    QCOMPARE(f.speed(0), 0);
    QCOMPARE(f.starts(0), 0);
}

void TestSettingsStore::sensitivitiesClampedAndStoredAtExit()
{
    ControlsFixture f(1);
    f.writeSettings("[General]\nSensL=1000\nSensR=abc\n");
    f.start();
    // 1000 is above the range and comes back as its upper end, 768; the text abc is no number and
    // comes out as 256.
    QCOMPARE(f.ui().sensLSlider->value(), 768);
    QCOMPARE(f.ui().sensRSlider->value(), 256);
    // The controller handlers use the clamped value from the start.
    f.useController(0, 1);
    f.pad(Pad(0, 32767));
    // With the slider at 768 the divisor is 1024 - 768 = 256, and 32767 / 256 is 127.99, cut to
    // 127. An unclamped 1000 would divide by 24.
    QCOMPARE(f.speed(0), 127);
    f.stop();
    // No slider was moved, yet the file now holds the corrected values in place of 1000 and abc.
    QCOMPARE(f.settingsValue("SensL"), QStringLiteral("768"));
    QCOMPARE(f.settingsValue("SensR"), QStringLiteral("256"));
}

void TestSettingsStore::unwritableFile()
{
    ControlsFixture f;
    // A folder where the file should be: nothing can be written or read.
    QVERIFY(QDir().mkdir(QStringLiteral(".pong")));
    MainWindow& w = f.start();
    f.setMode(0, "KEYBOARD");
    f.ui().learnUpL->click();
    QTest::keyClick(f.ui().centralwidget, Qt::Key_W);
    // The learned key works for the session.
    QCOMPARE(Access::keys(w, 0).up, int(Qt::Key_W));
    QCOMPARE(f.ui().learnUpL->styleSheet(), QString::fromLatin1(LearnButtons::kAssignedStyle));
    QTest::keyPress(f.ui().centralwidget, Qt::Key_W);
    // Up gives a positive speed, which shows that the key drives the paddle and not just the
    // button's colour.
    QCOMPARE(f.speed(0), 63);
    f.stop();
    // The window must leave the folder in place, neither removing it nor putting a file there
    // instead.
    QVERIFY(QFileInfo(QStringLiteral(".pong")).isDir());
}

// The window is not stopped before the checks, so the values cannot come from the writing at exit.
// The write follows the change with some delay, hence the polling.
void TestSettingsStore::sensitivitiesStoredAsTheyChange()
{
    ControlsFixture f;
    f.start();
    f.ui().sensLSlider->setValue(700);
    f.ui().sensRSlider->setValue(300);
    // On disk while the program runs: a program that is killed keeps them.
    QTRY_COMPARE_WITH_TIMEOUT(f.settingsValue("SensL"), QStringLiteral("700"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.settingsValue("SensR"), QStringLiteral("300"), 10000);
}

void TestSettingsStore::failedWritesInTheStatusLine()
{
    ControlsFixture f;
    // A folder with the name of the lock file makes each write fail, and it can be taken away
    // again while the window runs.
    QVERIFY(QDir().mkdir(QStringLiteral(".pong.lock")));
    f.start();
    QStatusBar* bar = f.ui().statusbar;
    f.ui().speedSlider->setValue(27);
    QTRY_VERIFY_WITH_TIMEOUT(bar->currentMessage().startsWith(QStringLiteral(
                                 "Settings could not be written: .pong.lock is a folder, not a lock file")),
                             10000);
    QVERIFY(f.settingsValue("BallSpeed").isEmpty());
    // A message of its own keeps the line while it lasts; then the failure
    // is told again.
    const QString refusal = QStringLiteral("Up is already learned for Right Up");
    // Shown without a timeout, so the message stays until it is cleared below.
    bar->showMessage(refusal);
    // Two retry periods are long enough for a write to fail again while the other message is
    // showing; that failure must not replace it.
    QTest::qWait(2 * SettingsFile::kRetryMs);
    QCOMPARE(bar->currentMessage(), refusal);
    bar->clearMessage();
    QTRY_VERIFY_WITH_TIMEOUT(
        bar->currentMessage().startsWith(QStringLiteral("Settings could not be written")), 10000);

    QVERIFY(QDir().rmdir(QStringLiteral(".pong.lock")));
    // The slider is not moved again: the change that failed earlier has been kept and is written
    // by a later retry.
    QTRY_COMPARE_WITH_TIMEOUT(f.settingsValue("BallSpeed"), QStringLiteral("27"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QStringLiteral("Settings written"), 10000);
}

void TestSettingsStore::anotherProgramInTheFolder()
{
    ControlsFixture f;
    // The first program, in this folder before the window starts.
    SettingsFile first(QStringLiteral(".pong"));
    f.start();
    QCOMPARE(f.ui().statusbar->currentMessage(),
             QStringLiteral(
                 "Another Rallyxon (process %1) uses these settings: each one writes only what it changes")
                 .arg(QCoreApplication::applicationPid()));
    // What each one changes is kept.
    first.setValue("SensR", 333);
    QVERIFY(first.Commit());
    f.ui().speedSlider->setValue(12);
    f.stop();
    // The window started before 333 was written and never changed SensR, so at exit it may not put
    // its older value over it.
    QCOMPARE(f.settingsValue("SensR"), QStringLiteral("333"));
    QCOMPARE(f.settingsValue("BallSpeed"), QStringLiteral("12"));
}

void TestSettingsStore::closeWhenSettingsCannotBeWritten_data()
{
    QTest::addColumn<bool>("retry");
    // With true the test frees the lock and expects the value in the file; with false the folder
    // stays and nothing may be stored.
    QTest::newRow("retry once the lock is free") << true;
    QTest::newRow("close without them") << false;
}

// The operator closes the window while the settings cannot be written: a
// box says so before the window goes, and Retry writes them.
void TestSettingsStore::closeWhenSettingsCannotBeWritten()
{
    QFETCH(bool, retry);
    ControlsFixture f;
    QVERIFY(QDir().mkdir(QStringLiteral(".pong.lock")));
    MainWindow& w = f.start();
    // The window has to be visible first, or the later check that it has gone would hold without
    // any closing.
    w.show();
    f.ui().sensLSlider->setValue(600);
    QStringList texts;
    // Closing blocks in the event loop of the modal box, so the answer has to come from a timer
    // that fires inside that loop.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts << box->text() + '|' + box->informativeText();
        QCOMPARE(box->parent(), nullptr);
        // Only the first box is answered with Retry. A second one would get Close, so a failed
        // retry ends the test with a wrong count instead of asking forever.
        if (retry && texts.size() == 1) {
            // The folder goes before the click, because Retry writes at once.
            QVERIFY(QDir().rmdir(QStringLiteral(".pong.lock")));
            box->button(QMessageBox::Retry)->click();
        } else {
            box->button(QMessageBox::Close)->click();
        }
    });
    answer.start();
    // Returns only after the timer has answered the box, so the texts are complete from here on.
    w.close();
    answer.stop();
    QVERIFY(!w.isVisible());
    QCOMPARE(texts.size(), 1);
    // The bar at the end is the separator added above, so the main text must end exactly there.
    QVERIFY2(texts.first().startsWith(
                 QStringLiteral("Settings could not be written: .pong.lock is a folder, not a lock file|")),
             qPrintable(texts.first()));
    // The box also has to name the setting that would be lost.
    QVERIFY2(texts.first().contains(QStringLiteral("SensL")), qPrintable(texts.first()));
    QCOMPARE(f.settingsValue("SensL"), retry ? QStringLiteral("600") : QString());
    f.stop();
}

// Supplies a main function with the QApplication that widgets need. The include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
