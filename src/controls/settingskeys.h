#pragma once

#include <QString>
#include <QVariant>

#include <array>

// The keys of the settings file ".pong". Key names, value forms and defaults
// must stay as they are: files written by earlier versions of the program are
// read with this table and files written now must stay readable by them.
// Every read and write of the file goes through these entries.
namespace SettingsKeys {

// How a stored value is read back.
enum class ReadAs { Int, UnsignedInt, String };

struct KeySpec
{
    const char* name;
    ReadAs readAs;
    int intDefault;            // for Int and UnsignedInt
    const char* stringDefault; // for String

    QString key() const { return QLatin1String(name); }
};

// The mode words stored under ControlModeLeft / ControlModeRight.
inline constexpr char ModeMidi[] = "MIDI";
inline constexpr char ModeXbox[] = "XBOX";
inline constexpr char ModeKeyboard[] = "KEYBOARD";

inline constexpr KeySpec BallSpeed{"BallSpeed", ReadAs::Int, 20, nullptr};
inline constexpr KeySpec SensL{"SensL", ReadAs::Int, 512, nullptr};
inline constexpr KeySpec SensR{"SensR", ReadAs::Int, 512, nullptr};
inline constexpr KeySpec ControlModeLeft{"ControlModeLeft", ReadAs::String, 0, ModeXbox};
inline constexpr KeySpec ControlModeRight{"ControlModeRight", ReadAs::String, 0, ModeXbox};
inline constexpr KeySpec CC_00{"CC_00", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec CC_01{"CC_01", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec CC_10{"CC_10", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec CC_11{"CC_11", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec Start_00{"Start_00", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec Start_01{"Start_01", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec Start_10{"Start_10", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec Start_11{"Start_11", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardStartL{"KeyboardStartL", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardStartR{"KeyboardStartR", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardUpL{"KeyboardUpL", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardUpR{"KeyboardUpR", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardDownL{"KeyboardDownL", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec KeyboardDownR{"KeyboardDownR", ReadAs::UnsignedInt, 0, nullptr};
// The controller wiring plays a missing key as 0 (button A, left stick x); the
// learn buttons ask whether the key is stored at all (see IsAssigned).
inline constexpr KeySpec XStartL{"XStartL", ReadAs::Int, 0, nullptr};
inline constexpr KeySpec XStartR{"XStartR", ReadAs::Int, 0, nullptr};
inline constexpr KeySpec XMoveL{"XMoveL", ReadAs::Int, 0, nullptr};
inline constexpr KeySpec XMoveR{"XMoveR", ReadAs::Int, 0, nullptr};

// All keys the program reads or writes.
inline constexpr std::array<KeySpec, 23> kAllKeys = {{
    BallSpeed,     SensL,          SensR,          ControlModeLeft, ControlModeRight, CC_00,
    CC_01,         CC_10,          CC_11,          Start_00,        Start_01,         Start_10,
    Start_11,      KeyboardStartL, KeyboardStartR, KeyboardUpL,     KeyboardUpR,      KeyboardDownL,
    KeyboardDownR, XStartL,        XStartR,        XMoveL,          XMoveR,
}};

// The table's entry of a key name, or null for a name the program does not use.
const KeySpec* Find(const QString& name);

// Which learned MIDI message a composed key belongs to.
enum class MidiControl { Move, Start };

// "CC_" or "Start_", the side as a digit (0 left, 1 right), then 0 for the
// status byte or 1 for the first data byte: "CC_01", "Start_10".
const KeySpec& MidiKey(MidiControl control, int side, int byteIndex);

// An unsigned setting as the learned controls read it: anything that is not a
// plain non-negative number (text, a negative value, too large) gives 0, which
// counts as nothing learned.
int ToUnsignedSetting(const QVariant& value);

// What the program takes from a stored value (invalid when the key is
// missing): an int for Int and UnsignedInt keys, a string for String keys,
// the key's default when it is missing.
QVariant ReadValue(const KeySpec& key, const QVariant& stored);

// Whether a stored controller assignment counts as one: present, and not the
// -1 that marks none. A stored 0 is button A or the left stick's x.
bool IsAssigned(const QVariant& stored);

} // namespace SettingsKeys
