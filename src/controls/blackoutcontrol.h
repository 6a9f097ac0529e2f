#pragma once

#include <QVariant>
#include <QtGlobal>

#include <atomic>
#include <cstdint>

// The operator's learned blackout control, besides Esc: a MIDI note or control
// change from either MIDI input, or a button of any game controller. Only its
// press blacks out (a note-on with a velocity, a control change crossing into
// its upper half, a button going down), never its release.
namespace Controls {

// A learned MIDI blackout: status byte and first data byte; status 0 is none.
struct BlackoutMidi
{
    int status = 0;
    int data = 0;

    constexpr bool Learned() const { return status != 0; }
    friend constexpr bool operator==(BlackoutMidi, BlackoutMidi) = default;
};

inline constexpr int kNoBlackoutButton = -1;
// The controller's buttons are numbered 0 to 15 (see buttonList).
inline constexpr int kBlackoutButtonCount = 16;

// A note-on or a control change with a 7-bit number: what can be a blackout.
constexpr bool IsBlackoutKind(int status, int data)
{
    return (status == (status & 0xFF)) && ((status & 0xF0) == 0x90 || (status & 0xF0) == 0xB0) && data >= 0 &&
           data <= 127;
}

// What the blackout learn takes: a note-on with a velocity or a control change
// in its upper half, the press of a key, pad or pedal.
constexpr bool IsBlackoutLearnPress(uchar status, uchar data1, uchar data2)
{
    if (!IsBlackoutKind(status, data1))
        return false;
    return (status & 0xF0) == 0x90 ? data2 > 0 : data2 >= 64;
}

// Whether a player's MIDI control (status and first data byte as learned)
// would take the blackout's message: the same controller, or the same note on
// or off, on the same channel.
constexpr bool IsBlackoutMessage(BlackoutMidi blackout, int status, int data)
{
    if (!blackout.Learned() || data != blackout.data)
        return false;
    if (status == blackout.status)
        return true;
    // A note's release comes as note-off.
    return (blackout.status & 0xF0) == 0x90 && status == (0x80 | (blackout.status & 0x0F));
}

// The stored keys as the blackout reads them: anything but a note-on or
// control change with a 7-bit number is none.
BlackoutMidi BlackoutMidiFromSettings(const QVariant& status, const QVariant& data);
// A stored button: anything but a whole number 0 to 15 is none.
int BlackoutButtonFromSetting(const QVariant& stored);

// The learned control as the input threads match it. The GUI thread learns and
// sets it; the MIDI driver threads and the controller pollers ask it, each
// asking thread about its own source, at any time and without a lock.
class BlackoutMatcher
{
public:
    BlackoutMatcher() = default;
    BlackoutMatcher(const BlackoutMatcher&) = delete;
    BlackoutMatcher& operator=(const BlackoutMatcher&) = delete;

    void SetMidi(BlackoutMidi midi);
    void SetButton(int button);
    BlackoutMidi Midi() const;
    int Button() const { return button.load(std::memory_order_acquire); }

    // A message from MIDI input `source` (0 left, 1 right): true when it is a
    // press of the learned control. A control change counts once as it
    // crosses into its upper half; its first value there counts too, since the
    // value before it is unknown.
    bool MidiPress(int source, uchar status, uchar data1, uchar data2);
    // A controller's button change.
    bool ButtonPress(int index, bool pressed) const
    {
        return pressed && index >= 0 && index == button.load(std::memory_order_acquire);
    }

private:
    // Status byte above the first data byte, in one word, so that a thread
    // never matches against half of an old control and half of a new one.
    std::atomic<std::uint32_t> midi{0};
    std::atomic<int> button{kNoBlackoutButton};
    // Per MIDI input: the learned control change's last value, -1 unknown.
    std::atomic<int> lastValue[2] = {-1, -1};
};

} // namespace Controls
