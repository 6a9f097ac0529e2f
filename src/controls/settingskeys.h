#pragma once

#include <QString>
#include <QVariant>

#include <array>
#include <limits>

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
    // The range an Int key is read into; a stored value outside it is clamped.
    int minimum = std::numeric_limits<int>::min();
    int maximum = std::numeric_limits<int>::max();

    QString key() const { return QLatin1String(name); }
};

// The mode words stored under ControlModeLeft / ControlModeRight.
inline constexpr char ModeMidi[] = "MIDI";
inline constexpr char ModeXbox[] = "XBOX";
inline constexpr char ModeKeyboard[] = "KEYBOARD";

// The output words stored under LaserOutput; any other word means BEYOND,
// which is also what a file without the key means.
inline constexpr char OutputBeyond[] = "BEYOND";
inline constexpr char OutputIdn[] = "IDN";
inline constexpr char OutputEtherDream[] = "ETHERDREAM";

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
// The operator's blackout control besides Esc: a MIDI note or control change
// (status byte, first data byte; 0 for none) or a controller button (-1 or a
// missing key for none). See Controls::BlackoutMidiFromSettings.
inline constexpr KeySpec Blackout_0{"Blackout_0", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec Blackout_1{"Blackout_1", ReadAs::UnsignedInt, 0, nullptr};
inline constexpr KeySpec XBlackout{"XBlackout", ReadAs::Int, -1, nullptr, -1, 15};
// Where the frames go: the laser-show application or a network DAC.
inline constexpr KeySpec LaserOutput{"LaserOutput", ReadAs::String, 0, OutputBeyond};
// The DAC's "host" or "host:port"; empty for none chosen yet.
inline constexpr KeySpec LaserOutputAddress{"LaserOutputAddress", ReadAs::String, 0, ""};
// Points per second the projector is tuned for.
inline constexpr KeySpec PointRate{"PointRate", ReadAs::Int, 30000, nullptr, 1000, 100000};

// How the projector is driven (see ProjectorSettings, which gives each its
// meaning; the two tables must agree, and a test holds them to it).
inline constexpr KeySpec ProjectorSizeX{"ProjectorSizeX", ReadAs::Int, 100, nullptr, 10, 100};
inline constexpr KeySpec ProjectorSizeY{"ProjectorSizeY", ReadAs::Int, 100, nullptr, 10, 100};
inline constexpr KeySpec ProjectorOffsetX{"ProjectorOffsetX", ReadAs::Int, 0, nullptr, -32768, 32767};
inline constexpr KeySpec ProjectorOffsetY{"ProjectorOffsetY", ReadAs::Int, 0, nullptr, -32768, 32767};
inline constexpr KeySpec ProjectorInvertX{"ProjectorInvertX", ReadAs::Int, 0, nullptr, 0, 1};
inline constexpr KeySpec ProjectorInvertY{"ProjectorInvertY", ReadAs::Int, 0, nullptr, 0, 1};
inline constexpr KeySpec ProjectorSwapXY{"ProjectorSwapXY", ReadAs::Int, 0, nullptr, 0, 1};
inline constexpr KeySpec ProjectorMaxLitStep{"ProjectorMaxLitStep", ReadAs::Int, 1200, nullptr, 100, 16384};
inline constexpr KeySpec ProjectorMaxDarkStep{"ProjectorMaxDarkStep", ReadAs::Int, 2400, nullptr, 100, 32768};
inline constexpr KeySpec ProjectorDarkDwellBefore{
    "ProjectorDarkDwellBefore", ReadAs::Int, 4, nullptr, 0, 100};
inline constexpr KeySpec ProjectorDarkDwellAfter{"ProjectorDarkDwellAfter", ReadAs::Int, 4, nullptr, 0, 100};
inline constexpr KeySpec ProjectorLineEndDwell{"ProjectorLineEndDwell", ReadAs::Int, 3, nullptr, 0, 100};
inline constexpr KeySpec ProjectorCornerAngle{"ProjectorCornerAngle", ReadAs::Int, 45, nullptr, 5, 180};
inline constexpr KeySpec ProjectorCornerDwell{"ProjectorCornerDwell", ReadAs::Int, 8, nullptr, 0, 100};
inline constexpr KeySpec ColourShiftUs{"ColourShiftUs", ReadAs::Int, 100, nullptr, 0, 1000};
inline constexpr KeySpec ProjectorScanMode{"ProjectorScanMode", ReadAs::Int, 0, nullptr, 0, 1};

// All keys the program reads or writes.
inline constexpr std::array kAllKeys = {
    BallSpeed,
    SensL,
    SensR,
    ControlModeLeft,
    ControlModeRight,
    CC_00,
    CC_01,
    CC_10,
    CC_11,
    Start_00,
    Start_01,
    Start_10,
    Start_11,
    KeyboardStartL,
    KeyboardStartR,
    KeyboardUpL,
    KeyboardUpR,
    KeyboardDownL,
    KeyboardDownR,
    XStartL,
    XStartR,
    XMoveL,
    XMoveR,
    Blackout_0,
    Blackout_1,
    XBlackout,
    LaserOutput,
    LaserOutputAddress,
    PointRate,
    ProjectorSizeX,
    ProjectorSizeY,
    ProjectorOffsetX,
    ProjectorOffsetY,
    ProjectorInvertX,
    ProjectorInvertY,
    ProjectorSwapXY,
    ProjectorMaxLitStep,
    ProjectorMaxDarkStep,
    ProjectorDarkDwellBefore,
    ProjectorDarkDwellAfter,
    ProjectorLineEndDwell,
    ProjectorCornerAngle,
    ProjectorCornerDwell,
    ColourShiftUs,
    ProjectorScanMode,
};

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
// the key's default when it is missing. Int keys with a range are clamped
// into it; a value that is not a number reads as the default.
QVariant ReadValue(const KeySpec& key, const QVariant& stored);

// Whether a stored controller assignment counts as one: present, and not the
// -1 that marks none. A stored 0 is button A or the left stick's x.
bool IsAssigned(const QVariant& stored);

} // namespace SettingsKeys
