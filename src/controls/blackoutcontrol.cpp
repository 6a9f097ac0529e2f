/*
 * Reads a learned blackout control from stored values and recognises its press among incoming MIDI
 * messages. Unusable stored values become the "none" value, which the matcher's setters also
 * accept. The setters publish through atomics that MidiPress reads without a lock.
 */
#include "blackoutcontrol.h"

namespace Controls {

namespace {

// A plain whole number in [minimum, maximum], else nothing.
bool WholeNumber(const QVariant& value, int minimum, int maximum, int& number)
{
    if (!value.isValid())
        return false;
    bool ok = false;
    // Going through text accepts a number stored as a string too; "12.5" fails to convert.
    const qlonglong read = value.toString().trimmed().toLongLong(&ok);
    if (!ok || read < minimum || read > maximum)
        return false;
    number = int(read);
    return true;
}

} // namespace

BlackoutMidi BlackoutMidiFromSettings(const QVariant& status, const QVariant& data)
{
    int s = 0;
    int d = 0;
    if (!WholeNumber(status, 0, 0xFF, s) || !WholeNumber(data, 0, 127, d) || !IsBlackoutKind(s, d))
        return {};
    return {s, d};
}

int BlackoutButtonFromSetting(const QVariant& stored)
{
    int button = kNoBlackoutButton;
    if (!WholeNumber(stored, 0, kBlackoutButtonCount - 1, button))
        return kNoBlackoutButton;
    return button;
}

void BlackoutMatcher::SetMidi(BlackoutMidi learned)
{
    // Note-on 0x90 with data 60 packs to 0x903C; a learned status is not 0, so word 0 can mean
    // none.
    const std::uint32_t word =
        learned.Learned() ? std::uint32_t(learned.status) << 8 | std::uint32_t(learned.data) : 0;
    midi.store(word, std::memory_order_release);
    // Values seen for the previous control say nothing about the new one.
    for (std::atomic<int>& value : lastValue)
        value.store(-1, std::memory_order_relaxed);
}

void BlackoutMatcher::SetButton(int index)
{
    button.store(index >= 0 && index < kBlackoutButtonCount ? index : kNoBlackoutButton,
                 std::memory_order_release);
}

BlackoutMidi BlackoutMatcher::Midi() const
{
    const std::uint32_t word = midi.load(std::memory_order_acquire);
    return word == 0 ? BlackoutMidi{} : BlackoutMidi{int(word >> 8), int(word & 0xFF)};
}

bool BlackoutMatcher::MidiPress(int source, uchar status, uchar data1, uchar data2)
{
    const std::uint32_t word = midi.load(std::memory_order_acquire);
    if (word == 0 || status != (word >> 8) || data1 != (word & 0xFF))
        return false;
    if ((status & 0xF0) == 0x90)
        return data2 > 0;
    if (source != 0 && source != 1)
        return false;
    // The values 10, 70, 90, 40, 64 press twice, at 70 and at the final 64.
    const int before = lastValue[source].exchange(data2, std::memory_order_relaxed);
    return data2 >= 64 && before < 64;
}

} // namespace Controls
