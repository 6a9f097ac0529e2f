// The operator's learned blackout control: a MIDI note or control change from
// either MIDI input, or any controller's button, switches output off in every
// control mode of either side, on its press only; no player's learn takes it,
// and its learn takes no player's control. Stored in ".pong"; a damaged entry
// is none.
#include "blackoutcontrol.h"
#include "controlsfixture.h"

#include <QMenu>
#include <QStatusBar>

namespace {

// Value-initialised, so sticks and triggers stay at zero and only the given buttons are down.
// Pad(0) is therefore the state with everything released, which the tests send after a press so
// that the next press is a change again.
XINPUT_GAMEPAD Pad(std::uint16_t buttons)
{
    XINPUT_GAMEPAD pad{};
    pad.wButtons = buttons;
    return pad;
}

// Builds the text for ".pong": the two mode lines, then `more` as it stands. Each line in `more`
// must bring its own "\n".
QByteArray Lines(const QString& leftMode, const QString& rightMode, const QByteArray& more)
{
    return "ControlModeLeft=" + leftMode.toLatin1() + "\nControlModeRight=" + rightMode.toLatin1() + "\n" +
           more;
}

// Each side in its mode: MIDI with its own device, XBOX with the first pad.
void UseModes(ControlsFixture& f, const QString& left, const QString& right)
{
    // Works on the window's widgets, so it may run only after start(). The mode lines in the file
    // name no device, and useMidi and useController choose one: left gets input 0, right gets
    // input 1. Two XBOX sides share the first pad, which leaves slot 1 without a player.
    for (int side = 0; side < 2; ++side) {
        const QString mode = side == 0 ? left : right;
        if (mode == QLatin1String("MIDI"))
            f.useMidi(side);
        else if (mode == QLatin1String("XBOX"))
            f.useController(side, 1);
        else
            f.setMode(side, "KEYBOARD");
    }
}

} // namespace

// Runs the blackout control through a whole window. Most tests write ".pong", start the window,
// choose modes, switch the enable button on, send a message or pad state, and then read the button
// back: still checked means no blackout happened. The learn tests read the learn button, the
// status bar and the stored keys instead.
class TestBlackoutControl : public QObject
{
    Q_OBJECT

private slots:
    void midiPressInEveryMode_data();
    void midiPressInEveryMode();
    void buttonPressInEveryMode_data();
    void buttonPressInEveryMode();
    void controlChangeCountsAsItCrosses();
    void playerLearnRefusesIt_data();
    void playerLearnRefusesIt();
    void learnTakesAPressNoPlayerHolds();
    void storedKeysAsRead_data();
    void storedKeysAsRead();

private:
    // Output on, as far as the window shows it.
    static void Arm(ControlsFixture& f)
    {
        // Checking a button that is already checked changes nothing, so loops may call Arm before
        // every step. A failing QVERIFY in here leaves only this helper; the test is marked failed
        // but its body runs on.
        f.ui().enableButton->setChecked(true);
        QVERIFY(f.ui().enableButton->isChecked());
    }
    static bool Lit(ControlsFixture& f) { return f.ui().enableButton->isChecked(); }
    // Found by object name among the window's children, and null if there is none with that name.
    static QPushButton* LearnButton(ControlsFixture& f)
    {
        return f.window->findChild<QPushButton*>(QStringLiteral("learnBlackout"));
    }
};

void TestBlackoutControl::midiPressInEveryMode_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("release"); // the value byte of the release
    // In each row the device belongs to a side that is in MIDI mode, input 0 to the left and input
    // 1 to the right, because the test selects devices that way.
    const struct
    {
        const char* left;
        const char* right;
        int device;
    } modes[] = {{"MIDI", "MIDI", 0},     {"MIDI", "MIDI", 1}, {"MIDI", "XBOX", 0},
                 {"MIDI", "KEYBOARD", 0}, {"XBOX", "MIDI", 1}, {"KEYBOARD", "MIDI", 1}};
    for (const auto& m : modes) {
        // 0x9A is a note-on on channel 11 and 0xB3 a control change on channel 4. A note is
        // released here by velocity 0, a controller by the value 10, which lies in the lower half.
        for (const int status : {0x9A, 0xB3})
            QTest::addRow("%s, %s, device %d, %s", m.left, m.right, m.device,
                          status == 0x9A ? "note" : "controller")
                << m.left << m.right << m.device << status << (status == 0x9A ? 0 : 10);
    }
}

void TestBlackoutControl::midiPressInEveryMode()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(int, device);
    QFETCH(int, status);
    QFETCH(int, release);
    ControlsFixture f(1);
    // Must be on disk before start(), which does the window's first load. The status goes in as
    // decimal text, 154 for 0x9A or 179 for 0xB3, with data byte 50.
    f.writeSettings(
        Lines(left, right, QStringLiteral("Blackout_0=%1\nBlackout_1=50\n").arg(status).toLatin1()));
    f.start();
    UseModes(f, left, right);
    // A player's learn waiting changes nothing.
    (device == 0 ? f.ui().learnStartL : f.ui().learnStartR)->click();

    Arm(f);
    // The release comes first, while output is on, so a match on status and data byte alone would
    // show up as a blackout.
    QVERIFY(f.send(unsigned(device), status, 50, release));
    // Notes have a second form of release, the note-off status. 0x8A is the one on the same
    // channel as 0x9A, and its velocity 64 must not make it a press.
    if ((status & 0xF0) == 0x90)
        QVERIFY(f.send(unsigned(device), 0x8A, 50, 64));
    // Another note or controller, or the same one on another channel.
    QVERIFY(f.send(unsigned(device), status, 51, 127));
    // Flipping the lowest bit changes only the channel: 0x9A becomes 0x9B and 0xB3 becomes 0xB2.
    QVERIFY(f.send(unsigned(device), status ^ 1, 50, 127));
    // One check covers all the messages above, since nothing between them switches the button on
    // again.
    QVERIFY(Lit(f));
    // A press in both cases: a note with a velocity above 0, or a controller that goes from 10 up
    // to 100 and so crosses into the upper half.
    QVERIFY(f.send(unsigned(device), status, 50, 100));
    QVERIFY(!Lit(f));
    QCOMPARE(f.ui().enableButton->text(), QStringLiteral("Enable Laser Output"));
}

void TestBlackoutControl::buttonPressInEveryMode_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::newRow("XBOX, KEYBOARD") << "XBOX"
                                    << "KEYBOARD";
    QTest::newRow("XBOX, XBOX") << "XBOX"
                                << "XBOX";
    QTest::newRow("KEYBOARD, XBOX") << "KEYBOARD"
                                    << "XBOX";
    // No side plays on a controller here, nor in the MIDI rows below, yet the pad's button still
    // has to switch output off.
    QTest::newRow("KEYBOARD, KEYBOARD") << "KEYBOARD"
                                        << "KEYBOARD";
    QTest::newRow("MIDI, MIDI") << "MIDI"
                                << "MIDI";
    QTest::newRow("MIDI, KEYBOARD") << "MIDI"
                                    << "KEYBOARD";
}

void TestBlackoutControl::buttonPressInEveryMode()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    ControlsFixture f(2);
    // The stored number 1 is button B, the one pressed below.
    f.writeSettings(Lines(left, right, "XBlackout=1\n"));
    f.start();
    UseModes(f, left, right);
    // Any pad: the one a side plays on, and the one nobody plays on.
    for (const std::uint32_t slot : {0u, 1u}) {
        Arm(f);
        // Two other buttons at once, then both released: neither the presses nor the releases may
        // count for B.
        f.pad(Pad(XInputCode::A | XInputCode::Y), slot);
        f.pad(Pad(0), slot);
        QVERIFY(Lit(f));
        f.pad(Pad(XInputCode::B), slot);
        QVERIFY2(!Lit(f), qPrintable(QStringLiteral("pad %1").arg(slot)));
        // Its release is no press.
        Arm(f);
        // Output was switched on again while B was still held, so this change holds nothing but
        // B's release.
        f.pad(Pad(0), slot);
        QVERIFY(Lit(f));
    }
}

void TestBlackoutControl::controlChangeCountsAsItCrosses()
{
    ControlsFixture f;
    // 176 is 0xB0, a control change on channel 1, here for controller 64.
    f.writeSettings(Lines("MIDI", "XBOX", "Blackout_0=176\nBlackout_1=64\n"));
    f.start();
    f.useMidi(0);
    // Value, and whether it blacks out: the first value in the upper half
    // does (nothing was known before it), then only a crossing into it.
    const std::pair<int, bool> values[] = {{127, true}, {120, false}, {64, false}, {63, false}, {0, false},
                                           {64, true},  {100, false}, {10, false}, {90, true}};
    // Arm resets only the button, while the last controller value carries over from step to step.
    // So 120 and 64 after 127 do nothing, 63 and 0 leave the upper half, and the next 64 is a
    // crossing again; likewise 10 and then 90.
    for (const auto& [value, blacksOut] : values) {
        Arm(f);
        QVERIFY(f.send(0, 0xB0, 64, value));
        QVERIFY2(Lit(f) != blacksOut, qPrintable(QString::number(value)));
    }
}

void TestBlackoutControl::playerLearnRefusesIt_data()
{
    // `data` is the blackout control's own input, which the learn must refuse, and `other` one it
    // must accept. A status of -1 marks a controller row, where both are button codes.
    QTest::addColumn<QString>("learn");
    QTest::addColumn<QByteArray>("blackout");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("other");
    QTest::newRow("Start, the note") << "Start" << QByteArray("Blackout_0=144\nBlackout_1=60\n") << 0x90 << 60
                                     << 100 << "Note 60, channel 1" << 61;
    // The note-off of the blackout note is refused as well, although only its note-on, 144 or
    // 0x90, is stored. Note 61 is then learned from a note-off, so the refusal is not about
    // releases as such.
    QTest::newRow("Start, the note's release") << "Start" << QByteArray("Blackout_0=144\nBlackout_1=60\n")
                                               << 0x80 << 60 << 0 << "Note off 60, channel 1" << 61;
    QTest::newRow("Move, the controller") << "Move" << QByteArray("Blackout_0=176\nBlackout_1=7\n") << 0xB0
                                          << 7 << 127 << "Control change 7, channel 1" << 8;
    QTest::newRow("Start, the button") << "Start" << QByteArray("XBlackout=1\n") << -1 << int(XInputCode::B)
                                       << 0 << "Button B" << int(XInputCode::X);
}

void TestBlackoutControl::playerLearnRefusesIt()
{
    QFETCH(QString, learn);
    QFETCH(QByteArray, blackout);
    QFETCH(int, status);
    QFETCH(int, data);
    QFETCH(int, value);
    QFETCH(QString, name);
    QFETCH(int, other);
    const bool pad = status < 0;
    ControlsFixture f(1);
    f.writeSettings(Lines(pad ? "XBOX" : "MIDI", "KEYBOARD", blackout));
    MainWindow& w = f.start();
    if (pad)
        f.useController(0, 1);
    else
        f.useMidi(0);
    (learn == QLatin1String("Move") ? f.ui().learnCCL : f.ui().learnStartL)->click();
    // Taken after the click, so comparing with it later shows that the refused input left the
    // learn waiting for the same side.
    const Controls::LearnStates armed = Access::learnStates(w);
    // A button is pressed and released, so that the next offer is a fresh press. MIDI rows send
    // one message with the row's status and value.
    const auto offer = [&](int input) {
        if (pad) {
            f.pad(Pad(std::uint16_t(input)));
            f.pad(Pad(0));
        } else {
            QVERIFY(f.send(0, status, input, value));
        }
    };

    offer(data);
    QCOMPARE(w.statusBar()->currentMessage(),
             name + QStringLiteral(" is the blackout control and cannot be learned"));
    QCOMPARE(Access::learnStates(w).start, armed.start);
    QCOMPARE(Access::learnStates(w).move, armed.move);
    // A missing key reads as an empty string. The test wrote none of these keys, so a value in one
    // of them would come from the refused input.
    for (const char* key : {"Start_00", "Start_01", "CC_00", "CC_01", "XStartL"})
        QCOMPARE(f.settingsValue(QLatin1String(key)), QString());

    // Anything else is learned as before.
    offer(other);
    QCOMPARE(Access::learnStates(w).start, Controls::kNoSide);
    QCOMPARE(Access::learnStates(w).move, Controls::kNoSide);
    if (pad)
        QCOMPARE(Access::xStart(w, 0), int(btnX));
    else if (learn == QLatin1String("Move"))
        QCOMPARE(Access::midiMove(w, 0, 1), other);
    else
        QCOMPARE(Access::midiStart(w, 0, 1), other);
}

void TestBlackoutControl::learnTakesAPressNoPlayerHolds()
{
    ControlsFixture f(1);
    // The left Start is 144, 36: note 36 on channel 1, which the blackout learn has to leave to
    // the player.
    f.writeSettings(Lines("MIDI", "KEYBOARD", "Start_00=144\nStart_01=36\n"));
    MainWindow& w = f.start();
    f.useMidi(0);
    QPushButton* learn = LearnButton(f);
    QVERIFY(learn);
    QCOMPARE(learn->text(), QStringLiteral("Learn blackout"));

    // A player's learn ends it, and it ends a player's learn.
    learn->click();
    QCOMPARE(learn->text(), QStringLiteral("Learning blackout..."));
    f.ui().learnStartL->click();
    QCOMPARE(learn->text(), QStringLiteral("Learn blackout"));
    learn->click();
    QCOMPARE(Access::learnStates(w).start, Controls::kNoSide);

    // The player's Start, a release, a message that is no press: not taken.
    QVERIFY(f.send(0, 0x90, 36, 100));
    QCOMPARE(w.statusBar()->currentMessage(),
             QStringLiteral("Note 36, channel 1 is already learned for Left Start"));
    // Three messages that are no press: a note-on with velocity 0, a controller in the lower half,
    // and a pitch bend, which is neither note nor controller.
    QVERIFY(f.send(0, 0x91, 40, 0));
    QVERIFY(f.send(0, 0xB2, 20, 10));
    QVERIFY(f.send(0, 0xE0, 0, 64));
    QCOMPARE(learn->text(), QStringLiteral("Learning blackout..."));
    QCOMPARE(Access::blackoutMidi(w), Controls::BlackoutMidi{});

    QVERIFY(f.send(0, 0xB2, 20, 127));
    QCOMPARE(learn->text(), QStringLiteral("Learn blackout - Control change 20, channel 3"));
    QCOMPARE(Access::blackoutMidi(w), (Controls::BlackoutMidi{0xB2, 20}));
    // Retried until the value is on disk. The two reads that follow are not retried, so they rely
    // on the three keys being written together. 178 is 0xB2.
    QTRY_COMPARE(f.settingsValue("Blackout_0"), QStringLiteral("178"));
    QCOMPARE(f.settingsValue("Blackout_1"), QStringLiteral("20"));
    QCOMPARE(f.settingsValue("XBlackout"), QStringLiteral("-1"));
    // The player's Start plays on.
    f.armStarts(0);
    QVERIFY(f.send(0, 0x90, 36, 100));
    QCOMPARE(f.starts(0), 1);

    // A controller button instead, from a pad nobody plays on; button A is
    // the Start that a controller side plays without a learned one.
    f.setMode(0, "KEYBOARD");
    // Both sides are on the keyboard now, so the pad has no player; its button A is refused all
    // the same.
    learn->click();
    f.pad(Pad(XInputCode::A));
    f.pad(Pad(0));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Button A is already learned for Left Start"));
    f.pad(Pad(XInputCode::Y));
    f.pad(Pad(0));
    QCOMPARE(learn->text(), QStringLiteral("Learn blackout - Button Y"));
    QCOMPARE(Access::blackoutButton(w), int(btnY));
    // Learning a button drops the MIDI control, as learning the controller above wrote -1 for the
    // button: one blackout control at a time.
    QCOMPARE(Access::blackoutMidi(w), Controls::BlackoutMidi{});
    QTRY_COMPARE(f.settingsValue("XBlackout"), QStringLiteral("3"));
    QCOMPARE(f.settingsValue("Blackout_0"), QStringLiteral("0"));

    // Forgotten through its context menu; the next start has none.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2), learn->mapToGlobal(QPoint(2, 2)));
    // sendEvent returns only after the handler has run, so the menu can be looked up at once by
    // its name.
    QApplication::sendEvent(learn, &menuEvent);
    auto* menu = w.findChild<QMenu*>(QStringLiteral("learnButtonMenu"));
    QVERIFY(menu);
    menu->actions().value(0)->trigger();
    QCOMPARE(learn->text(), QStringLiteral("Learn blackout"));
    QCOMPARE(Access::blackoutButton(w), Controls::kNoBlackoutButton);
    // Destroys the window, so `w` and `learn` must not be used after this.
    f.stop();
    // Forgetting removes the keys, whereas replacing one kind by the other writes 0 or -1 into the
    // kind that was dropped.
    QCOMPARE(f.settingsValue("XBlackout"), QString());
    QCOMPARE(f.settingsValue("Blackout_0"), QString());
}

void TestBlackoutControl::storedKeysAsRead_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("button");
    QTest::newRow("none") << QByteArray() << 0 << 0 << -1;
    QTest::newRow("note") << QByteArray("Blackout_0=144\nBlackout_1=60\n") << 144 << 60 << -1;
    // The top of both ranges: 191 is 0xBF, a control change on channel 16, and 127 is the highest
    // data byte. The program change row below, 192, is the first status past it.
    QTest::newRow("controller") << QByteArray("Blackout_0=191\nBlackout_1=127\n") << 191 << 127 << -1;
    QTest::newRow("button") << QByteArray("XBlackout=15\n") << 0 << 0 << 15;
    QTest::newRow("button none") << QByteArray("XBlackout=-1\n") << 0 << 0 << -1;
    QTest::newRow("both: the MIDI one")
        << QByteArray("Blackout_0=144\nBlackout_1=60\nXBlackout=2\n") << 144 << 60 << -1;
    QTest::newRow("note-off") << QByteArray("Blackout_0=128\nBlackout_1=60\n") << 0 << 0 << -1;
    QTest::newRow("program change") << QByteArray("Blackout_0=192\nBlackout_1=5\n") << 0 << 0 << -1;
    QTest::newRow("no first data byte") << QByteArray("Blackout_0=144\n") << 0 << 0 << -1;
    QTest::newRow("data byte 128") << QByteArray("Blackout_0=144\nBlackout_1=128\n") << 0 << 0 << -1;
    // 400 is 256 + 144 and -112 is 144 - 256. Cut down to a byte, both would turn into a valid
    // note-on, so the range has to be checked on the whole number.
    QTest::newRow("status 400") << QByteArray("Blackout_0=400\nBlackout_1=60\n") << 0 << 0 << -1;
    QTest::newRow("status 400 - 256") << QByteArray("Blackout_0=-112\nBlackout_1=60\n") << 0 << 0 << -1;
    QTest::newRow("text") << QByteArray("Blackout_0=note\nBlackout_1=60\nXBlackout=B\n") << 0 << 0 << -1;
    QTest::newRow("button 16") << QByteArray("XBlackout=16\n") << 0 << 0 << -1;
    QTest::newRow("button 2.5") << QByteArray("XBlackout=2.5\n") << 0 << 0 << -1;
}

void TestBlackoutControl::storedKeysAsRead()
{
    QFETCH(QByteArray, lines);
    QFETCH(int, status);
    QFETCH(int, data);
    QFETCH(int, button);
    ControlsFixture f;
    f.writeSettings(lines);
    MainWindow& w = f.start();
    QCOMPARE(Access::blackoutMidi(w), (Controls::BlackoutMidi{status, data}));
    QCOMPARE(Access::blackoutButton(w), button);
    // The button may carry the plain text only if neither kind was read, so a damaged entry must
    // look the same as none.
    QCOMPARE(LearnButton(f)->text() == QLatin1String("Learn blackout"), status == 0 && button < 0);
    // What was read is left as it was.
    f.stop();
    const QByteArray text = ControlsFixture::fileText();
    // Splitting leaves an empty piece after the last "\n", and any text contains that, so only the
    // real lines are tested. Damaged entries have to survive too.
    for (const QByteArray& line : lines.split('\n'))
        QVERIFY2(text.contains(line), line.constData());
}

// Creates the QApplication that the window's widgets need before any test runs.
QTEST_MAIN(TestBlackoutControl)
#include "tst_blackoutcontrol.moc"
