#pragma once

#include <QString>
#include <QVariant>

#include <array>

// The keys of the settings file ".pong". Key names, value forms and defaults
// must stay as they are: files written by earlier versions of the program are
// read with this table and files written now must stay readable by them.
namespace SettingsKeys {

inline constexpr char BallSpeed[] = "BallSpeed";
inline constexpr char SensL[] = "SensL";
inline constexpr char SensR[] = "SensR";
inline constexpr char ControlModeLeft[] = "ControlModeLeft";
inline constexpr char ControlModeRight[] = "ControlModeRight";
inline constexpr char KeyboardStartL[] = "KeyboardStartL";
inline constexpr char KeyboardStartR[] = "KeyboardStartR";
inline constexpr char KeyboardUpL[] = "KeyboardUpL";
inline constexpr char KeyboardUpR[] = "KeyboardUpR";
inline constexpr char KeyboardDownL[] = "KeyboardDownL";
inline constexpr char KeyboardDownR[] = "KeyboardDownR";
inline constexpr char XStartL[] = "XStartL";
inline constexpr char XStartR[] = "XStartR";
inline constexpr char XMoveL[] = "XMoveL";
inline constexpr char XMoveR[] = "XMoveR";

// The mode words stored under ControlModeLeft / ControlModeRight.
inline constexpr char ModeMidi[] = "MIDI";
inline constexpr char ModeXbox[] = "XBOX";
inline constexpr char ModeKeyboard[] = "KEYBOARD";

// How a stored value is read back.
enum class ReadAs { Int, UnsignedInt, String };

struct KeySpec
{
    const char* name;
    ReadAs readAs;
    int intDefault;            // for Int and UnsignedInt
    const char* stringDefault; // for String
};

// All keys the program reads or writes. The controller keys default to 0 where
// the controller wiring reads them; the learn buttons read them with -1 to tell
// a stored 0 from a missing key.
inline constexpr std::array<KeySpec, 23> kAllKeys = {{
    {BallSpeed, ReadAs::Int, 20, nullptr},
    {SensL, ReadAs::Int, 512, nullptr},
    {SensR, ReadAs::Int, 512, nullptr},
    {ControlModeLeft, ReadAs::String, 0, ModeXbox},
    {ControlModeRight, ReadAs::String, 0, ModeXbox},
    {"CC_00", ReadAs::UnsignedInt, 0, nullptr},
    {"CC_01", ReadAs::UnsignedInt, 0, nullptr},
    {"CC_10", ReadAs::UnsignedInt, 0, nullptr},
    {"CC_11", ReadAs::UnsignedInt, 0, nullptr},
    {"Start_00", ReadAs::UnsignedInt, 0, nullptr},
    {"Start_01", ReadAs::UnsignedInt, 0, nullptr},
    {"Start_10", ReadAs::UnsignedInt, 0, nullptr},
    {"Start_11", ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardStartL, ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardStartR, ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardUpL, ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardUpR, ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardDownL, ReadAs::UnsignedInt, 0, nullptr},
    {KeyboardDownR, ReadAs::UnsignedInt, 0, nullptr},
    {XStartL, ReadAs::Int, 0, nullptr},
    {XStartR, ReadAs::Int, 0, nullptr},
    {XMoveL, ReadAs::Int, 0, nullptr},
    {XMoveR, ReadAs::Int, 0, nullptr},
}};

// Which learned MIDI message a composed key belongs to.
enum class MidiControl { Move, Start };

// "CC_" or "Start_", the side as a digit (0 left, 1 right), then 0 for the
// status byte or 1 for the first data byte: "CC_01", "Start_10".
QString MidiKey(MidiControl control, int side, int byteIndex);

// An unsigned setting as the learned controls read it: anything that is not a
// plain non-negative number (text, a negative value, too large) gives 0, which
// counts as nothing learned.
int ToUnsignedSetting(const QVariant& value);

} // namespace SettingsKeys
