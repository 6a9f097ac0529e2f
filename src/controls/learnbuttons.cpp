/*
 * Turns one side's mode and assignments into the look of its learn buttons, and raw key codes,
 * MIDI bytes and controller indices into readable names. The functions touch no widget and keep no
 * state between calls, so the same input gives the same look. ComposeSide picks the fields that
 * matter in the side's mode and leaves the others empty. A pending learn is not part of that look:
 * PendingLearn finds it separately, and the caller lays it over the composed buttons afterwards.
 */
#include "learnbuttons.h"

#include <QKeySequence>

#include <iterator>

namespace LearnButtons {

namespace {

const char* StyleFor(bool assigned)
{
    return assigned ? kAssignedStyle : kUnassignedStyle;
}

// Unlike the button's text, which just ends after the control's name, the tooltip says outright
// that nothing is learned.
QString KeyTip(int key)
{
    return key != 0 ? KeyName(key) : QString::fromLatin1(kNotLearned);
}

// The status byte alone decides whether something is learned, since 0 is a valid data byte: 0x90
// with data 0 is a real note.
QString MidiTip(int status, int data)
{
    return status != 0 ? MidiMessageName(status, data) : QString::fromLatin1(kNotLearned);
}

// Without a stored assignment the play handlers use button A and the left
// stick's x already; the tip says so.
QString ControllerTip(const QString& name, bool stored)
{
    return stored ? name : name + QStringLiteral(" (not learned)");
}

// "Click to learn Up - W"; without an assignment nothing follows.
QString Named(const char* control, const QString& assignment)
{
    const QString base = QStringLiteral("Click to learn ") + QLatin1String(control);
    return assignment.isEmpty() ? base : base + QStringLiteral(" - ") + assignment;
}

// Gives an empty string for nothing learned, which makes Named leave out the dash.
QString MidiName(int status, int data)
{
    return status != 0 ? MidiMessageName(status, data) : QString();
}

} // namespace

// Up and Down are filled in keyboard mode only, Move in the two device modes only; a button
// without values here keeps what it showed before.
SideLook ComposeSide(const SideState& side)
{
    SideLook look;
    switch (side.mode) {
    case InputMode::Xbox:
        // With no device chosen there is no input to learn from, so the buttons cannot be armed.
        look.start.enabled = side.deviceChosen;
        look.move.enabled = side.deviceChosen;
        if (side.deviceChosen) {
            // The text carries the bare index and the tooltip its name: with xStart 0 the button
            // reads "Click to learn Start - Button 0" and the tip "Button A", followed by " (not
            // learned)" if the settings hold no Start.
            look.start.text = QStringLiteral("Click to learn Start - Button ") + QString::number(side.xStart);
            look.move.text =
                QStringLiteral("Click to learn Move - Controller ") + QString::number(side.xMove);
        } else {
            look.start.text = QStringLiteral("Click to learn Start");
            look.move.text = QStringLiteral("Click to learn Move");
        }
        // The colour follows the stored flags and not the values, because index 0 is an assignment
        // like any other.
        look.move.style = StyleFor(side.xMoveStored);
        look.start.style = StyleFor(side.xStartStored);
        look.move.toolTip = ControllerTip(ControllerInputName(side.xMove), side.xMoveStored);
        look.start.toolTip = ControllerTip(ControllerButtonName(side.xStart), side.xStartStored);
        break;
    case InputMode::Keyboard:
        // The keyboard needs no chosen device, so deviceChosen is not looked at in this mode.
        look.start.enabled = true;
        look.up.enabled = true;
        look.down.enabled = true;
        look.start.text = Named("Start", KeyName(side.keys.start));
        look.up.text = Named("Up", KeyName(side.keys.up));
        look.down.text = Named("Down", KeyName(side.keys.down));
        look.up.style = StyleFor(side.keys.up != 0);
        look.down.style = StyleFor(side.keys.down != 0);
        look.start.style = StyleFor(side.keys.start != 0);
        look.up.toolTip = KeyTip(side.keys.up);
        look.down.toolTip = KeyTip(side.keys.down);
        look.start.toolTip = KeyTip(side.keys.start);
        break;
    case InputMode::Midi:
        look.start.enabled = side.deviceChosen;
        look.move.enabled = side.deviceChosen;
        look.start.text = side.deviceChosen
                              ? Named("Start", MidiName(side.midiStartStatus, side.midiStartData))
                              : QStringLiteral("Click to learn Start");
        look.move.text = side.deviceChosen ? Named("Move", MidiName(side.midiMoveStatus, side.midiMoveData))
                                           : QStringLiteral("Click to learn Move");
        // Colour and tooltip show the stored message even while no device is chosen; only the text
        // drops it.
        look.move.style = StyleFor(side.midiMoveStatus != 0);
        look.start.style = StyleFor(side.midiStartStatus != 0);
        look.move.toolTip = MidiTip(side.midiMoveStatus, side.midiMoveData);
        look.start.toolTip = MidiTip(side.midiStartStatus, side.midiStartData);
        break;
    }
    return look;
}

std::optional<LearningButton> PendingLearn(const Controls::LearnStates& states)
{
    using Controls::LearnControl;
    struct Row
    {
        LearnControl control;
        int side;
        const char* text;
    };
    // The order of the rows is the priority: the first match wins. A state of kNoSide (2) equals
    // neither side in the table and so never matches.
    static constexpr Row kRows[] = {
        {LearnControl::Move, 0, "Learning Move..."},   {LearnControl::Move, 1, "Learning Move..."},
        {LearnControl::Start, 0, "Learning Start..."}, {LearnControl::Start, 1, "Learning Start..."},
        {LearnControl::Up, 0, "Learning Up..."},       {LearnControl::Up, 1, "Learning Up..."},
        {LearnControl::Down, 0, "Learning Down..."},   {LearnControl::Down, 1, "Learning Down..."},
    };
    for (const Row& row : kRows) {
        if (states.Of(row.control) == row.side)
            return LearningButton{row.control, row.side, row.text};
    }
    return std::nullopt;
}

// A key for which Qt has no text is shown by its number, so that a learned key never looks like an
// unlearned one; only 0 gives an empty name.
QString KeyName(int key)
{
    if (key == 0)
        return QString();
    const QString name = QKeySequence(key).toString(QKeySequence::NativeText);
    return name.isEmpty() ? QStringLiteral("Key %1").arg(key) : name;
}

QString MidiMessageName(int status, int data)
{
    // The low four bits hold the channel as 0 to 15, shown as 1 to 16. Status 0x93 with data 60
    // gives "Note 60, channel 4".
    const int channel = (status & 0x0F) + 1;
    const char* kind = nullptr;
    switch (status & 0xF0) {
    case 0x80:
        kind = "Note off";
        break;
    case 0x90:
        kind = "Note";
        break;
    case 0xA0:
        kind = "Key pressure";
        break;
    case 0xB0:
        kind = "Control change";
        break;
    case 0xC0:
        kind = "Program change";
        break;
    case 0xD0:
        kind = "Channel pressure";
        break;
    case 0xE0:
        kind = "Pitch bend";
        break;
    // These messages carry no channel, so the whole status byte is shown. Only the digits are put
    // in upper case, which keeps the prefix small: 242 becomes "0xF2".
    case 0xF0:
        return QStringLiteral("System message %1, data %2")
            .arg(QStringLiteral("0x") + QString::number(status, 16).toUpper())
            .arg(data);
    default:
        // Never a status byte; only a damaged file holds it.
        return QStringLiteral("Message %1, data %2").arg(status).arg(data);
    }
    return QStringLiteral("%1 %2, channel %3").arg(QLatin1String(kind)).arg(data).arg(channel);
}

// The index is the number stored when a button is learned, so the order of the names must stay
// that of the controller's button list.
QString ControllerButtonName(int button)
{
    static constexpr const char* kNames[] = {
        "Button A",         "Button B",          "Button X",      "Button Y",
        "Start button",     "Back button",       "D-pad up",      "D-pad down",
        "D-pad left",       "D-pad right",       "Left trigger",  "Right trigger",
        "Left stick press", "Right stick press", "Left shoulder", "Right shoulder",
    };
    // A number from the settings may lie outside the table: 16 or -1 is shown as "Button 16" or
    // "Button -1" instead of being used as an index.
    if (button >= 0 && button < int(std::size(kNames)))
        return QLatin1String(kNames[button]);
    return QStringLiteral("Button %1").arg(button);
}

// The same scheme for the analog inputs: 1 gives "Left stick Y", and 4, past the end of the table,
// gives "Controller 4".
QString ControllerInputName(int input)
{
    static constexpr const char* kNames[] = {"Left stick X", "Left stick Y", "Right stick X",
                                             "Right stick Y"};
    if (input >= 0 && input < int(std::size(kNames)))
        return QLatin1String(kNames[input]);
    return QStringLiteral("Controller %1").arg(input);
}

QString ControlName(Controls::LearnControl control, int side)
{
    // The preset serves Move, so the pointer is never null when the name is built.
    const char* name = "Move";
    switch (control) {
    case Controls::LearnControl::Move:
        break;
    case Controls::LearnControl::Start:
        name = "Start";
        break;
    case Controls::LearnControl::Up:
        name = "Up";
        break;
    case Controls::LearnControl::Down:
        name = "Down";
        break;
    }
    return (side == 0 ? QStringLiteral("Left ") : QStringLiteral("Right ")) + QLatin1String(name);
}

} // namespace LearnButtons
