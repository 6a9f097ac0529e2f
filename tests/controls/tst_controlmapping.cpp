// The mapping rules on their own: speeds, the MIDI and key rule order, the
// start guard, learn clicks, the learn button looks, the settings keys and the
// blackout control's matching, alone and across threads.
#include "blackoutcontrol.h"
#include "controlmapping.h"
#include "learnbuttons.h"
#include "settingskeys.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace Controls;

// Calls the mapping functions directly with plain values, without a window, a device or an event
// loop. Most tests are tables: a _data method fills the rows, and the method of the same name runs
// once per row. The start guard, the learn clicks and the blackout matcher keep state between
// calls, so their tests depend on the order of the calls.
class TestControlMapping : public QObject
{
    Q_OBJECT

private slots:
    void holders_data();
    void holders();
    void keyAndControllerSpeeds_data();
    void keyAndControllerSpeeds();
    void midiMessage_data();
    void midiMessage();
    void midiRoute_data();
    void midiRoute();
    void keyRuleOrder_data();
    void keyRuleOrder();
    void startGuard();
    void learnClicks();
    void learnButtonLooks_data();
    void learnButtonLooks();
    void learnedAndUnlearnedApartInEveryState();
    void pendingLearnOrder();
    void composedMidiKeys();
    void unsignedReads_data();
    void unsignedReads();
    void blackoutPresses_data();
    void blackoutPresses();
    void blackoutMatchedWhileRelearned();
};

// The divisor is 1024 minus the slider, and a speed is the full deflection divided by it. Slider
// 256 gives 768, and 32767 / 768 is 42; slider 768 gives 256, and 32767 / 256 is 127 while -32768
// / 256 is -128.
void TestControlMapping::keyAndControllerSpeeds_data()
{
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("fullStick");
    QTest::addColumn<int>("fullStickDown");
    QTest::newRow("least sensitive") << 256 << 42 << -42 << 42 << -42;
    QTest::newRow("middle") << 512 << 63 << -64 << 63 << -64;
    QTest::newRow("most sensitive") << 768 << 127 << -128 << 127 << -128;
}

void TestControlMapping::keyAndControllerSpeeds()
{
    QFETCH(int, slider);
    const int divisor = SensitivityDivisor(256, 768, slider);
    // The slider's range is mirrored, 256 + 768 - slider, so a higher setting gives a smaller
    // divisor and a faster paddle. The divisor stays between 256 and 768 over that range, which
    // keeps it away from zero.
    QCOMPARE(divisor, 1024 - slider);
    // Each key is expected to give the same speed as a stick pushed all the way in its direction,
    // so the table holds equal pairs.
    QTEST(KeyUpSpeed(divisor), "up");
    QTEST(KeyDownSpeed(divisor), "down");
    QTEST(ControllerSpeed(32767, divisor), "fullStick");
    QTEST(ControllerSpeed(-32768, divisor), "fullStickDown");
    // Truncation toward zero: a small deflection below the divisor gives 0 either way.
    QCOMPARE(ControllerSpeed(qint16(-(divisor - 1)), divisor), 0);
}

// The first four columns are what a side has learned, d1 to d3 the bytes of a message, and the
// rest the expected result. Without 14 bits the speed is the value byte minus 64, so 64 stops, 127
// gives 63 and 0 gives -64.
void TestControlMapping::midiMessage_data()
{
    QTest::addColumn<int>("moveStatus");
    QTest::addColumn<int>("moveData");
    QTest::addColumn<int>("startStatus");
    QTest::addColumn<int>("startData");
    QTest::addColumn<bool>("bits");
    QTest::addColumn<int>("d1");
    QTest::addColumn<int>("d2");
    QTest::addColumn<int>("d3");
    QTest::addColumn<bool>("move");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("start");

    QTest::newRow("centre stops") << 0xB0 << 7 << 0 << 0 << false << 0xB0 << 7 << 64 << true << 0 << false;
    QTest::newRow("top") << 0xB0 << 7 << 0 << 0 << false << 0xB0 << 7 << 127 << true << 63 << false;
    QTest::newRow("bottom") << 0xB0 << 7 << 0 << 0 << false << 0xB0 << 7 << 0 << true << -64 << false;
    QTest::newRow("other controller")
        << 0xB0 << 7 << 0 << 0 << false << 0xB0 << 8 << 127 << false << 0 << false;
    QTest::newRow("other channel") << 0xB0 << 7 << 0 << 0 << false << 0xB1 << 7 << 127 << false << 0 << false;
    // With 14 bits on, the first data byte carries the position instead of naming a controller:
    // 100 - 64 is 36. It therefore cannot be compared with the learned 7.
    QTest::newRow("14 bits ignores learned data byte")
        << 0xB0 << 7 << 0 << 0 << true << 0xB0 << 100 << 5 << true << 36 << false;
    // The status byte is the only thing left to tell messages apart in this mode, so another
    // channel must not move the paddle.
    QTest::newRow("14 bits needs the status byte")
        << 0xB0 << 7 << 0 << 0 << true << 0xB1 << 7 << 5 << false << 0 << false;
    // Move and Start are matched independently, so one message that fits both reports both.
    QTest::newRow("move and start at once")
        << 0x90 << 60 << 0x90 << 60 << false << 0x90 << 60 << 100 << true << 36 << true;
    QTest::newRow("start press") << 0xB0 << 7 << 0x90 << 36 << false << 0x90 << 36 << 127 << false << 0
                                 << true;
    // The mapper compares status and data byte only, so a note-on with velocity 0 is reported as a
    // start just like a press.
    QTest::newRow("start release") << 0xB0 << 7 << 0x90 << 36 << false << 0x90 << 36 << 0 << false << 0
                                   << true;
    // 200 - 64 would be 136, beyond what a paddle may get. The byte counts as 127 instead, which
    // gives 63; the row below expects the same for the first data byte.
    QTest::newRow("value byte above 127 stays in range")
        << 0xB0 << 7 << 0 << 0 << false << 0xB0 << 7 << 200 << true << 63 << false;
    QTest::newRow("14 bits, data byte above 127")
        << 0xB0 << 7 << 0 << 0 << true << 0xB0 << 255 << 0 << true << 63 << false;
    // Nothing learned is stored as zeros, and the comparison makes no exception for it, so a
    // message of zero bytes matches. A real status byte is at least 0x80, which is why the next
    // row matches nothing.
    QTest::newRow("nothing learned, zero bytes")
        << 0 << 0 << 0 << 0 << false << 0 << 0 << 0 << true << -64 << true;
    QTest::newRow("nothing learned, a real message")
        << 0 << 0 << 0 << 0 << false << 0xB0 << 0 << 0 << false << 0 << false;
    QTest::newRow("nothing learned, 14 bits")
        << 0 << 0 << 0 << 0 << true << 0x80 << 0 << 0 << false << 0 << false;
}

void TestControlMapping::midiMessage()
{
    QFETCH(int, moveStatus);
    QFETCH(int, moveData);
    QFETCH(int, startStatus);
    QFETCH(int, startData);
    QFETCH(bool, bits);
    QFETCH(int, d1);
    QFETCH(int, d2);
    QFETCH(int, d3);
    const MidiPlay play = MapMidiMessage({moveStatus, moveData}, {startStatus, startData}, bits, uchar(d1),
                                         uchar(d2), uchar(d3));
    QTEST(play.move, "move");
    // The speed has a meaning only together with a move, so rows that expect none do not have
    // theirs compared.
    if (play.move)
        QTEST(play.speed, "speed");
    QTEST(play.start, "start");
}

// `play` is the side the message is for. The learn columns hold the side being learned, with 2 for
// nobody.
void TestControlMapping::midiRoute_data()
{
    QTest::addColumn<int>("play");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("learnMove");
    QTest::addColumn<int>("learnStart");
    QTest::addColumn<int>("route");
    QTest::newRow("no learn") << 0 << 0xB0 << 2 << 2 << int(MidiRoute::Play);
    // Both learns wait for side 1, and Move takes the message before Start.
    QTest::newRow("move learn first") << 1 << 0xB0 << 1 << 1 << int(MidiRoute::CaptureMove);
    QTest::newRow("start learn") << 0 << 0x90 << 2 << 0 << int(MidiRoute::CaptureStart);
    QTest::newRow("other side learns") << 1 << 0xB0 << 0 << 0 << int(MidiRoute::Play);
    // Side 2 equals the value for nobody learning. Unless the side's range is checked first, the
    // message would look like one for a waiting learn; the next row tries the same with -1.
    QTest::newRow("bad side") << 2 << 0xB0 << 2 << 2 << int(MidiRoute::Ignore);
    QTest::newRow("negative side") << -1 << 0xB0 << -1 << -1 << int(MidiRoute::Ignore);
    // System messages below the real-time range are learned like any other.
    QTest::newRow("song position learned") << 0 << 0xF2 << 0 << 2 << int(MidiRoute::CaptureMove);
    QTest::newRow("end of exclusive learned") << 0 << 0xF7 << 2 << 0 << int(MidiRoute::CaptureStart);
    // Statuses from 0xF8 up are real-time messages, which a device may send at any moment. They
    // are dropped ahead of the learn check, or a running clock would be learned before the player
    // touched anything.
    QTest::newRow("clock not learned") << 0 << 0xF8 << 0 << 2 << int(MidiRoute::Ignore);
    QTest::newRow("active sensing not learned") << 1 << 0xFE << 2 << 1 << int(MidiRoute::Ignore);
    QTest::newRow("reset not played") << 1 << 0xFF << 2 << 2 << int(MidiRoute::Ignore);
    QTest::newRow("clock not played") << 0 << 0xF8 << 2 << 2 << int(MidiRoute::Ignore);
}

void TestControlMapping::midiRoute()
{
    QFETCH(int, play);
    QFETCH(int, status);
    QFETCH(int, learnMove);
    QFETCH(int, learnStart);
    QTEST(int(RouteMidiMessage(play, uchar(status), learnMove, learnStart)), "route");
}

// The waiting learns come before play, in the order Up, Down, Start, and only for the side whose
// key it is. As above, 2 means that no side is learning.
void TestControlMapping::keyRuleOrder_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("learnUp");
    QTest::addColumn<int>("learnDown");
    QTest::addColumn<int>("learnStart");
    QTest::addColumn<int>("action");
    const int a = Qt::Key_A;
    // Keys of the side: Start S, Up A, Down Z.
    QTest::newRow("up") << 0 << a << 2 << 2 << 2 << int(KeyAction::Up);
    QTest::newRow("down") << 0 << int(Qt::Key_Z) << 2 << 2 << 2 << int(KeyAction::Down);
    QTest::newRow("start") << 1 << int(Qt::Key_S) << 2 << 2 << 2 << int(KeyAction::Start);
    QTest::newRow("unknown") << 0 << int(Qt::Key_Q) << 2 << 2 << 2 << int(KeyAction::None);
    // A is already this side's Up key, yet it is captured rather than played, and by Up although
    // all three learns wait.
    QTest::newRow("up learn wins") << 0 << a << 0 << 0 << 0 << int(KeyAction::CaptureUp);
    QTest::newRow("down learn before start learn") << 1 << a << 2 << 1 << 1 << int(KeyAction::CaptureDown);
    QTest::newRow("start learn before play") << 0 << a << 2 << 2 << 0 << int(KeyAction::CaptureStart);
    QTest::newRow("other side's learn plays") << 0 << a << 1 << 1 << 1 << int(KeyAction::Up);
}

void TestControlMapping::keyRuleOrder()
{
    QFETCH(int, side);
    QFETCH(int, key);
    QFETCH(int, learnUp);
    QFETCH(int, learnDown);
    QFETCH(int, learnStart);
    // The order in SideKeys is Start, Up, Down, unlike that of the learn arguments below, which is
    // Up, Down, Start.
    const SideKeys keys{Qt::Key_S, Qt::Key_A, Qt::Key_Z};
    QTEST(int(MapKeyPress(side, key, keys, learnUp, learnDown, learnStart)), "action");
}

// A press counts if at least 100 ms have passed since the press before it, whether or not that one
// counted.
void TestControlMapping::startGuard()
{
    StartGuard guard;
    QVERIFY(guard.Press(1000));
    // Auto-repeat every 30 ms: never counted, and each press keeps the window open.
    for (qint64 t = 1030; t < 1500; t += 30)
        QVERIFY(!guard.Press(t));
    // The loop's last press is at 1480, so this one comes 89 ms later and is refused, although the
    // last counted press was 569 ms ago.
    QVERIFY(!guard.Press(1569));
    // Exactly 100 ms after the refused press at 1569: the limit itself counts.
    QVERIFY(guard.Press(1669));
    // A first press right at time 0 of the clock counts too.
    StartGuard fresh;
    // Zero must not be mistaken for a last press at time 0, which would swallow this one.
    QVERIFY(fresh.Press(0));
    QVERIFY(!fresh.Press(99));
    // 100 ms after the refused press at 99. Measured from the counted press at 0, it would prove
    // nothing about refused ones.
    QVERIFY(fresh.Press(199));
}

// LearnClick changes the states in place and returns whether a learn is armed afterwards. At most
// one control waits after a click, for one side.
void TestControlMapping::learnClicks()
{
    LearnStates states;
    QVERIFY(LearnClick(states, LearnControl::Move, 0));
    QCOMPARE(states.move, 0);
    // The other side's button moves the learn there.
    QVERIFY(LearnClick(states, LearnControl::Move, 1));
    QCOMPARE(states.move, 1);
    // Another control ends the Move learn.
    QVERIFY(LearnClick(states, LearnControl::Down, 1));
    QCOMPARE(states.move, 2);
    QCOMPARE(states.down, 1);
    // A second click on the armed button cancels without arming anything.
    QVERIFY(!LearnClick(states, LearnControl::Down, 1));
    QCOMPARE(states.down, 2);
    // 2 stands for no side, so four idle controls add up to 8. Any control still armed would hold
    // 0 or 1 and lower the sum.
    QCOMPARE(states.move + states.start + states.up + states.down, 8);
}

// An empty text or list is for a button that the mode leaves alone: Move on the keyboard, Up and
// Down in the other two modes.
void TestControlMapping::learnButtonLooks_data()
{
    using Mode = InputMode;
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("device");
    QTest::addColumn<bool>("assigned");
    QTest::addColumn<QString>("moveText");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QStringList>("upDownTexts");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("xbox with controller")
        << int(Mode::Xbox) << true << true << "Click to learn Move - Controller 2"
        << "Click to learn Start - Button 3" << QStringList{} << true;
    QTest::newRow("xbox without controller") << int(Mode::Xbox) << false << false << "Click to learn Move"
                                             << "Click to learn Start" << QStringList{} << false;
    // The channel shown is the low half of the status plus one: 0xB0 is channel 1 and 0x99 is
    // channel 10.
    QTest::newRow("midi with device")
        << int(Mode::Midi) << true << true << "Click to learn Move - Control change 7, channel 1"
        << "Click to learn Start - Note 60, channel 10" << QStringList{} << true;
    QTest::newRow("midi with device, nothing learned")
        << int(Mode::Midi) << true << false << "Click to learn Move"
        << "Click to learn Start" << QStringList{} << true;
    // Controls are learned but there is no device: the buttons are disabled and their texts leave
    // the assignment out, while the colour still says learned.
    QTest::newRow("midi without device") << int(Mode::Midi) << false << true << "Click to learn Move"
                                         << "Click to learn Start" << QStringList{} << false;
    // The keyboard needs no device, so the buttons stay enabled although none is chosen.
    QTest::newRow("keyboard") << int(Mode::Keyboard) << false << true << QString()
                              << "Click to learn Start - S"
                              << QStringList{"Click to learn Up - W", "Click to learn Down - Space"} << true;
    QTest::newRow("keyboard unassigned")
        << int(Mode::Keyboard) << false << false << QString() << "Click to learn Start"
        << QStringList{"Click to learn Up", "Click to learn Down"} << true;
}

void TestControlMapping::learnButtonLooks()
{
    using namespace LearnButtons;
    QFETCH(int, mode);
    QFETCH(bool, device);
    QFETCH(bool, assigned);
    QFETCH(QString, moveText);
    QFETCH(QString, startText);
    QFETCH(QStringList, upDownTexts);
    QFETCH(bool, enabled);

    SideState side;
    side.mode = InputMode(mode);
    side.deviceChosen = device;
    // Both numbers are set in every row, assigned or not. Only the two stored flags tell whether
    // they were learned, so the unassigned row proves that the flags decide the text.
    side.xStart = 3;
    side.xMove = 2;
    side.xStartStored = side.xMoveStored = assigned;
    // For MIDI the status byte plays that part: 0 means not learned, even with a data byte of 7
    // beside it.
    side.midiMoveStatus = assigned ? 0xB0 : 0;
    side.midiMoveData = 7;
    side.midiStartStatus = assigned ? 0x99 : 0;
    side.midiStartData = 60;
    side.keys = assigned ? SideKeys{Qt::Key_S, Qt::Key_W, Qt::Key_Space} : SideKeys{};
    const SideLook look = ComposeSide(side);
    const char* style = assigned ? kAssignedStyle : kUnassignedStyle;

    QCOMPARE(look.start.text.value_or(QString()), startText);
    // A field that was not set must fail here, so it is replaced by the opposite of what the row
    // expects.
    QCOMPARE(look.start.enabled.value_or(!enabled), enabled);
    QCOMPARE(look.start.style, style);
    if (InputMode(mode) == InputMode::Keyboard) {
        // The Move button is hidden in keyboard mode and left alone.
        QVERIFY(!look.move.text && !look.move.enabled && !look.move.style);
        QCOMPARE((QStringList{look.up.text.value_or(QString()), look.down.text.value_or(QString())}),
                 upDownTexts);
        QCOMPARE(look.up.enabled.value_or(false), true);
        QCOMPARE(look.down.style, style);
    } else {
        QCOMPARE(look.move.text.value_or(QString()), moveText);
        QCOMPARE(look.move.enabled.value_or(!enabled), enabled);
        QCOMPARE(look.move.style, style);
        QVERIFY(!look.up.text && !look.up.enabled && !look.up.style);
        QVERIFY(!look.down.text && !look.down.enabled && !look.down.style);
    }
}

// A player tells a learned button from an unlearned one by its colour, also
// under the mouse and while pressing it.
void TestControlMapping::learnedAndUnlearnedApartInEveryState()
{
    // Turns a style sheet into a map from state to background colour. The key is the suffix of the
    // selector, such as ":hover", and empty for the plain rule.
    const auto colours = [](const char* style) {
        QMap<QString, QString> byState;
        // The [^}]* keeps the search within one rule's braces, so a rule without a background
        // colour cannot borrow that of the next.
        const QRegularExpression rule(
            QStringLiteral(R"(QPushButton(:\w+)?\s*\{[^}]*background-color:(#\w+))"));
        for (auto m = rule.globalMatch(QLatin1String(style)); m.hasNext();) {
            const auto match = m.next();
            // Upper case makes two spellings of one colour equal; otherwise they would pass as
            // different.
            byState.insert(match.captured(1), match.captured(2).toUpper());
        }
        return byState;
    };
    const QMap<QString, QString> learned = colours(LearnButtons::kAssignedStyle);
    const QMap<QString, QString> unlearned = colours(LearnButtons::kUnassignedStyle);
    for (const QString& state : {QString(), QStringLiteral(":hover"), QStringLiteral(":pressed")}) {
        // Presence is checked first because value() gives an empty string for a missing state,
        // which would differ from any real colour and let the comparison pass.
        QVERIFY2(learned.contains(state) && unlearned.contains(state), qPrintable(state));
        QVERIFY2(learned.value(state) != unlearned.value(state), qPrintable(state));
        // Nor does hovering one look like the other at rest.
        QVERIFY(learned.value(state) != unlearned.value(QString()));
        QVERIFY(unlearned.value(state) != learned.value(QString()));
    }
}

void TestControlMapping::pendingLearnOrder()
{
    using namespace LearnButtons;
    // The default states have no learn waiting, which is reported as an empty optional and not as
    // some side.
    QVERIFY(!PendingLearn(LearnStates{}));
    LearnStates states;
    states.down = 1;
    auto pending = PendingLearn(states);
    QVERIFY(pending);
    QCOMPARE(pending->side, 1);
    QCOMPARE(pending->text, "Learning Down...");
    // Only one state is armed in practice; when several are, Move shows first.
    states.start = 1;
    // Down is still armed for side 1 from above, so three controls wait now, and the result must
    // take its side from Move as well as its text.
    states.move = 0;
    pending = PendingLearn(states);
    QVERIFY(pending && pending->control == LearnControl::Move && pending->side == 0);
    QCOMPARE(pending->text, "Learning Move...");
}

// A key is the control's name, an underscore, the side and the byte: "CC_10" is the right side's
// Move status and "CC_11" its data byte. Stored settings are found by these names, so a change to
// the pattern would lose them.
void TestControlMapping::composedMidiKeys()
{
    using namespace SettingsKeys;
    QStringList composed;
    for (MidiControl control : {MidiControl::Move, MidiControl::Start})
        for (int side = 0; side < 2; ++side)
            for (int byte = 0; byte < 2; ++byte)
                composed << MidiKey(control, side, byte).key();
    QCOMPARE(composed, QStringList({"CC_00", "CC_01", "CC_10", "CC_11", "Start_00", "Start_01", "Start_10",
                                    "Start_11"}));
    // Every composed key is in the table, and the table has no key twice.
    QSet<QString> names;
    for (const KeySpec& entry : kAllKeys)
        names.insert(QString::fromLatin1(entry.name));
    // The set drops repeated names, so its size equals the table's only if each name is there
    // once.
    QCOMPARE(names.size(), int(kAllKeys.size()));
    for (const QString& key : composed)
        QVERIFY2(names.contains(key), qPrintable(key));
}

// Only plain decimal text or a number that fits an int is read as it stands; the other rows expect
// 0, with no rounding and no partial reading. "12a" does not become 12, nor "1.5" become 1.
void TestControlMapping::unsignedReads_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("value");
    QTest::newRow("number text") << QVariant(QStringLiteral("176")) << 176;
    QTest::newRow("int") << QVariant(7) << 7;
    QTest::newRow("word") << QVariant(QStringLiteral("abc")) << 0;
    QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << 0;
    QTest::newRow("fraction") << QVariant(QStringLiteral("1.5")) << 0;
    QTest::newRow("hex") << QVariant(QStringLiteral("0x10")) << 0;
    QTest::newRow("trailing text") << QVariant(QStringLiteral("12a")) << 0;
    // 4294967295 still fits 32 unsigned bits but not an int. Converted without a check it would
    // come out as -1.
    QTest::newRow("beyond int") << QVariant(QStringLiteral("4294967295")) << 0;
    QTest::newRow("beyond unsigned") << QVariant(QStringLiteral("99999999999")) << 0;
    QTest::newRow("empty") << QVariant(QString()) << 0;
    QTest::newRow("missing") << QVariant() << 0;
    QTest::newRow("list") << QVariant(QStringList{"1", "2"}) << 0;
}

void TestControlMapping::unsignedReads()
{
    QFETCH(QVariant, stored);
    QTEST(SettingsKeys::ToUnsignedSetting(stored), "value");
}

void TestControlMapping::holders_data()
{
    // Learning `control` of `side` from `input`; who already holds it.
    QTest::addColumn<bool>("midi");
    QTest::addColumn<bool>("sameDevice");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("input");         // a key, or a MIDI status << 8 | data
    QTest::addColumn<int>("holderControl"); // -1: nobody
    QTest::addColumn<int>("holderSide");
    const int move = int(LearnControl::Move);
    const int start = int(LearnControl::Start);
    const int up = int(LearnControl::Up);
    const int down = int(LearnControl::Down);
    // Keys: left Start 32, Up 87, Down 83; right Up 16777235, nothing else.
    QTest::newRow("key free") << false << false << up << 0 << 65 << -1 << -1;
    // Learning the key a control already has is no conflict, so the control being learned is left
    // out of the search.
    QTest::newRow("key own") << false << false << up << 0 << 87 << -1 << -1;
    QTest::newRow("key own other control") << false << false << start << 0 << 83 << down << 0;
    QTest::newRow("key other side") << false << false << down << 0 << 16777235 << up << 1;
    QTest::newRow("key other side's start") << false << false << up << 1 << 32 << start << 0;
    // 0 means no key. The right side has neither Start nor Down, and without this rule the empty
    // Down would count as the holder.
    QTest::newRow("key 0 never") << false << false << start << 1 << 0 << -1 << -1;
    // MIDI: left Move B0 07, Start 90 3C; right Move B0 07, Start 0.
    QTest::newRow("midi own") << true << false << move << 0 << 0xB007 << -1 << -1;
    QTest::newRow("midi own other control") << true << false << move << 0 << 0x903C << start << 0;
    // On separate devices the same bytes come from different inputs, so the left Start does not
    // stand in the way of the right one. The next row has one device for both sides, and there it
    // does.
    QTest::newRow("midi other side, own device") << true << false << start << 1 << 0x903C << -1 << -1;
    QTest::newRow("midi other side, one device") << true << true << start << 1 << 0x903C << start << 0;
    // Both sides' Move fits this input, and the learning side's own is the one reported.
    QTest::newRow("midi own move as start, one device") << true << true << start << 0 << 0xB007 << move << 0;
    // The left Move is the control being learned and is skipped, so the equal one on the right is
    // found.
    QTest::newRow("midi the other side's same move, one device")
        << true << true << move << 0 << 0xB007 << move << 1;
    QTest::newRow("midi free") << true << true << move << 1 << 0xB008 << -1 << -1;
}

void TestControlMapping::holders()
{
    QFETCH(bool, midi);
    QFETCH(bool, sameDevice);
    QFETCH(int, control);
    QFETCH(int, side);
    QFETCH(int, input);
    QFETCH(int, holderControl);
    QFETCH(int, holderSide);
    std::optional<Holder> holder;
    if (midi) {
        const MidiAssignment moves[2] = {{0xB0, 7}, {0xB0, 7}};
        const MidiAssignment starts[2] = {{0x90, 60}, {0, 0}};
        // Splits the row's number again: 0x903C is status 0x90 and data byte 0x3C, which is 60.
        holder = MidiHolder(moves, starts, sameDevice, input >> 8, input & 0xFF, LearnControl(control), side);
    } else {
        const SideKeys keys[2] = {{32, 87, 83}, {0, 16777235, 0}};
        holder = KeyHolder(keys, input, LearnControl(control), side);
    }
    // Whether there is a holder is settled first, so the optional is read only when it has a
    // value.
    QCOMPARE(holder.has_value(), holderControl >= 0);
    if (holder) {
        QCOMPARE(int(holder->control), holderControl);
        QCOMPARE(holder->side, holderSide);
    }
}

// Three questions about one message. Play asks whether it presses the learned control, the learn
// whether it is a press at all, and a player's learn whether it belongs to the learned control in
// any form. The learned data byte is 60 wherever something is learned.
void TestControlMapping::blackoutPresses_data()
{
    QTest::addColumn<int>("learnedStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("press");      // the matcher, in play
    QTest::addColumn<bool>("learnPress"); // what the learn takes
    QTest::addColumn<bool>("playerHeld"); // a player's control on this message takes it
    QTest::newRow("note on") << 0x93 << 0x93 << 60 << 1 << true << true << true;
    // Velocity 0 is a release, so nothing is pressed; the message still belongs to the blackout
    // note, and a player may not have it. The note-off row below is the same case with its own
    // status.
    QTest::newRow("note on, velocity 0") << 0x93 << 0x93 << 60 << 0 << false << false << true;
    QTest::newRow("note off") << 0x93 << 0x83 << 60 << 64 << false << false << true;
    // The learn does not look at what is learned now, so another note is a press it would take in
    // place of the old one.
    QTest::newRow("another note") << 0x93 << 0x93 << 61 << 100 << false << true << false;
    QTest::newRow("another channel") << 0x93 << 0x94 << 60 << 100 << false << true << false;
    QTest::newRow("key pressure") << 0x93 << 0xA3 << 60 << 100 << false << false << false;
    // 64 is the lowest value that counts as pressed, and 63 in the next row the highest that does
    // not.
    QTest::newRow("controller, upper half") << 0xB0 << 0xB0 << 60 << 64 << true << true << true;
    QTest::newRow("controller, lower half") << 0xB0 << 0xB0 << 60 << 63 << false << false << true;
    QTest::newRow("controller, note of that number") << 0xB0 << 0x90 << 60 << 127 << false << true << false;
    QTest::newRow("program change") << 0xB0 << 0xC0 << 60 << 0 << false << false << false;
    // Data byte 0 equals that of an empty assignment, so only the status can keep this note from
    // matching when nothing is learned.
    QTest::newRow("nothing learned") << 0 << 0x90 << 0 << 100 << false << true << false;
}

void TestControlMapping::blackoutPresses()
{
    QFETCH(int, learnedStatus);
    QFETCH(int, status);
    QFETCH(int, data);
    QFETCH(int, value);
    QFETCH(bool, press);
    QFETCH(bool, learnPress);
    QFETCH(bool, playerHeld);
    const BlackoutMidi learned = learnedStatus ? BlackoutMidi{learnedStatus, 60} : BlackoutMidi{};
    // Each row gets a fresh matcher, so no controller value from an earlier row can bear on the
    // result.
    BlackoutMatcher matcher;
    matcher.SetMidi(learned);
    QCOMPARE(matcher.Midi(), learned);
    QCOMPARE(matcher.MidiPress(0, uchar(status), uchar(data), uchar(value)), press);
    QCOMPARE(IsBlackoutLearnPress(uchar(status), uchar(data), uchar(value)), learnPress);
    QCOMPARE(IsBlackoutMessage(learned, status, data), playerHeld);
    // A learned button is matched on its press alone, from any pad.
    matcher.SetButton(1);
    QVERIFY(matcher.ButtonPress(1, true));
    QVERIFY(!matcher.ButtonPress(1, false));
    QVERIFY(!matcher.ButtonPress(0, true));
    // 99 is no button, and setting it leaves none learned rather than keeping button 1.
    matcher.SetButton(99);
    QCOMPARE(matcher.Button(), kNoBlackoutButton);
    // -1 is also the value for no button, so a plain comparison would call this a press.
    QVERIFY(!matcher.ButtonPress(-1, true));
}

void TestControlMapping::blackoutMatchedWhileRelearned()
{
    // The GUI thread learns while a driver's thread matches: every answer is
    // about one whole control, an old or a new one, never a mix of the two.
    BlackoutMatcher matcher;
    // The two controls differ in both bytes, so a torn read gives a pair that belongs to neither:
    // 0x90 with 20, or 0xB1 with 10.
    const BlackoutMidi a{0x90, 10};
    const BlackoutMidi b{0xB1, 20};
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    // Mixed answers are counted and judged after the join, because a failing QVERIFY in here would
    // only return from the lambda.
    std::thread driver([&] {
        while (!done.load()) {
            // Status of one, data byte of the other.
            if (matcher.MidiPress(0, 0x90, 20, 127) || matcher.MidiPress(1, 0xB1, 10, 127))
                ++mixed;
            // These two can match, depending on which control is set at that moment, so their
            // results are not checked; they keep the matching path busy during the changes.
            matcher.MidiPress(0, 0x90, 10, 127);
            matcher.MidiPress(1, 0xB1, 20, 127);
            const BlackoutMidi seen = matcher.Midi();
            // The empty assignment is allowed because the thread may read before the loop below
            // has set anything.
            if (!(seen == a || seen == b || seen == BlackoutMidi{}))
                ++mixed;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        matcher.SetMidi(i % 2 ? a : b);
        // The button changes along with the MIDI control, through 0 to 15, and must not disturb
        // what the thread reads.
        matcher.SetButton(i % 16);
    }
    // Has to come before the join, since the thread's loop ends only on this flag. The check waits
    // for the join too: it returns on failure, and destroying a thread that was not joined ends
    // the program.
    done = true;
    driver.join();
    QCOMPARE(mixed.load(), 0);
}

// Runs without an application object, which is enough as long as the tests need no widgets and no
// event loop.
QTEST_APPLESS_MAIN(TestControlMapping)
#include "tst_controlmapping.moc"
