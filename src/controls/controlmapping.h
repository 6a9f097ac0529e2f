#pragma once

#include <QtGlobal>

#include <optional>

// The arithmetic and the decisions of the players' controls, free of widgets,
// so that the window's play paths stay thin and the rules can be checked alone.
// Sides: 0 left, 1 right; a learn state of 2 means nobody is learning.
namespace Controls {

inline constexpr int kNoSide = 2;

// The divisor that scales keyboard and controller speeds: the slider's maximum
// plus minimum minus its value, so the right end of the slider (the most
// sensitive) gives the smallest divisor. Never below 1.
constexpr int SensitivityDivisor(int minimum, int maximum, int value)
{
    const int divisor = maximum + minimum - value;
    return divisor < 1 ? 1 : divisor;
}

// Speeds of a held Up or Down key; integer division truncates toward zero.
constexpr int KeyUpSpeed(int divisor)
{
    return 32767 / divisor;
}
constexpr int KeyDownSpeed(int divisor)
{
    return -32768 / divisor;
}

// Speed from a controller's analog value.
constexpr int ControllerSpeed(qint16 value, int divisor)
{
    return value / divisor;
}

// A controller Move learn takes only a clear deflection, not a resting stick.
constexpr bool IsMoveLearnDeflection(qint16 value)
{
    return value < -24999 || value > 24999;
}

// A learned MIDI message: status byte and first data byte. All zero means
// nothing learned; it never matches, since a status byte is at least 0x80.
struct MidiAssignment
{
    int status = 0;
    int data = 0;
};

// What one MIDI message does in play.
struct MidiPlay
{
    bool move = false;
    int speed = 0; // -64 to +63, valid when move
    bool start = false;
};

// The Move message sets the speed from its value byte (second data byte); with
// "14 bits" the learned first data byte is not compared and the first data
// byte gives the speed. The Start message matches on status and first data
// byte whatever the value, so a button sending press and release starts twice.
// Kept so: a stored Start holds no value byte that could tell a press from a
// release, and players of earlier versions dismiss the board and serve with one push.
constexpr MidiPlay MapMidiMessage(MidiAssignment move, MidiAssignment start, bool fourteenBits, uchar data1,
                                  uchar data2, uchar data3)
{
    // Data bytes are 7-bit; a byte above 127 from a faulty driver still
    // gives a speed within the range of a real message.
    const auto speedOf = [](uchar value) { return value > 127 ? 63 : value - 64; };
    MidiPlay play;
    if (data1 == move.status) {
        if (!fourteenBits && data2 == move.data) {
            play.move = true;
            play.speed = speedOf(data3);
        } else if (fourteenBits) {
            play.move = true;
            play.speed = speedOf(data2);
        }
    }
    play.start = data1 == start.status && data2 == start.data;
    return play;
}

// System real-time messages (clock, active sensing, ...) come by themselves,
// many times a second, from devices nobody touches: they are neither a player's
// input nor something to learn.
constexpr bool IsSystemRealTime(uchar status)
{
    return status >= 0xF8;
}

// Where a MIDI message of one side goes: a pending Move learn of that side
// takes it first, then a pending Start learn, else it is played.
enum class MidiRoute { Ignore, CaptureMove, CaptureStart, Play };

constexpr MidiRoute RouteMidiMessage(int play, uchar status, int learnMoveSide, int learnStartSide)
{
    if ((play != 0 && play != 1) || IsSystemRealTime(status))
        return MidiRoute::Ignore;
    if (learnMoveSide == play)
        return MidiRoute::CaptureMove;
    if (learnStartSide == play)
        return MidiRoute::CaptureStart;
    return MidiRoute::Play;
}

// The learned keys of one side.
struct SideKeys
{
    int start = 0;
    int up = 0;
    int down = 0;
};

enum class KeyAction { None, CaptureUp, CaptureDown, CaptureStart, Start, Up, Down, Stop };

// A key press on a side in keyboard mode, first matching rule wins: pending
// learns (Up, Down, Start), then Start, Up and Down. A key code of 0 matches
// every key that was never learned. Kept so: a key Qt cannot name arrives as 0
// and is learned and stored as 0, which files of earlier versions hold and
// which must keep acting as that key.
constexpr KeyAction MapKeyPress(int side, int key, SideKeys keys, int learnUpSide, int learnDownSide,
                                int learnStartSide)
{
    if (learnUpSide == side)
        return KeyAction::CaptureUp;
    if (learnDownSide == side)
        return KeyAction::CaptureDown;
    if (learnStartSide == side)
        return KeyAction::CaptureStart;
    if (key == keys.start)
        return KeyAction::Start;
    if (key == keys.up)
        return KeyAction::Up;
    if (key == keys.down)
        return KeyAction::Down;
    return KeyAction::None;
}

// Releasing Up or Down stops the paddle, even while the other one is held;
// releasing Start does nothing.
constexpr KeyAction MapKeyRelease(int key, SideKeys keys)
{
    return key == keys.up || key == keys.down ? KeyAction::Stop : KeyAction::None;
}

// Marks a Start key press as counted only when no press of the same key came
// in the window before it; every press, counted or not, reopens the window, so
// keyboard auto-repeat adds no requests.
class StartGuard
{
public:
    static constexpr qint64 kWindowMs = 100;

    constexpr bool Press(qint64 nowMs)
    {
        const bool counted = !pressed || nowMs - lastPressMs >= kWindowMs;
        pressed = true;
        lastPressMs = nowMs;
        return counted;
    }

private:
    bool pressed = false;
    qint64 lastPressMs = 0;
};

// The four learn states; a learn click leaves at most one of them other than 2.
enum class LearnControl { Move, Start, Up, Down };

struct LearnStates
{
    int move = kNoSide;
    int start = kNoSide;
    int up = kNoSide;
    int down = kNoSide;

private:
    template <typename Self> static constexpr auto& Field(Self& self, LearnControl control)
    {
        switch (control) {
        case LearnControl::Move:
            return self.move;
        case LearnControl::Start:
            return self.start;
        case LearnControl::Up:
            return self.up;
        case LearnControl::Down:
            break;
        }
        return self.down;
    }

public:
    constexpr int Of(LearnControl control) const { return Field(*this, control); }
    constexpr int& Of(LearnControl control) { return Field(*this, control); }
};

// A click on the learn button of a control for a side: a second click on the
// armed button cancels; any other click arms that button and ends every other
// learn. Returns true when the click armed.
constexpr bool LearnClick(LearnStates& states, LearnControl control, int side)
{
    int& state = states.Of(control);
    if (state == side) {
        state = kNoSide;
        return false;
    }
    states = LearnStates{};
    states.Of(control) = side;
    return true;
}

// A control that already holds an input that is being learned elsewhere.
struct Holder
{
    LearnControl control;
    int side;
};

// Who else holds `key`: another key control of either side. Every stored key
// counts, whatever the side's mode, since a side takes its keys back with the
// keyboard radio.
constexpr std::optional<Holder> KeyHolder(const SideKeys (&keys)[2], int key, LearnControl control, int side)
{
    if (key == 0)
        return std::nullopt;
    for (int s = 0; s < 2; ++s) {
        const struct
        {
            LearnControl control;
            int key;
        } held[] = {{LearnControl::Start, keys[s].start},
                    {LearnControl::Up, keys[s].up},
                    {LearnControl::Down, keys[s].down}};
        for (const auto& h : held) {
            if (h.key == key && !(s == side && h.control == control))
                return Holder{h.control, s};
        }
    }
    return std::nullopt;
}

// Who else holds a MIDI message: the side's other MIDI control, and the other
// side's controls when both sides listen to the same device (`sameDevice`),
// where the one message reaches both.
constexpr std::optional<Holder> MidiHolder(const MidiAssignment (&move)[2], const MidiAssignment (&start)[2],
                                           bool sameDevice, int status, int data, LearnControl control,
                                           int side)
{
    for (int s : {side, 1 - side}) {
        if (s != side && !sameDevice)
            break;
        if ((s != side || control != LearnControl::Move) && move[s].status == status && move[s].data == data)
            return Holder{LearnControl::Move, s};
        if ((s != side || control != LearnControl::Start) && start[s].status == status &&
            start[s].data == data)
            return Holder{LearnControl::Start, s};
    }
    return std::nullopt;
}

} // namespace Controls
