#pragma once

#include "settingskeys.h"

#include <QString>

// The input source of one side: a MIDI device, a game controller or the
// keyboard. The side's radio buttons are the only place the mode lives; the
// settings keep its word so that the next start opens with it.
enum class InputMode { Midi, Xbox, Keyboard };

// The word stored under ControlModeLeft / ControlModeRight.
constexpr const char* InputModeText(InputMode mode)
{
    switch (mode) {
    case InputMode::Midi:
        return SettingsKeys::ModeMidi;
    case InputMode::Xbox:
        return SettingsKeys::ModeXbox;
    case InputMode::Keyboard:
        break;
    }
    return SettingsKeys::ModeKeyboard;
}

// The mode a stored word selects at start: the exact words "MIDI" and "XBOX";
// anything else, in whatever case or with blanks, is the keyboard, which the
// next store then writes out in full.
inline InputMode InputModeFromText(const QString& text)
{
    if (text == QLatin1String(SettingsKeys::ModeMidi))
        return InputMode::Midi;
    if (text == QLatin1String(SettingsKeys::ModeXbox))
        return InputMode::Xbox;
    return InputMode::Keyboard;
}

// A side's mode from its radio buttons: the controller is what is left when
// neither the MIDI nor the keyboard radio is on.
constexpr InputMode InputModeOfRadios(bool midiChecked, bool keyboardChecked)
{
    return midiChecked ? InputMode::Midi : keyboardChecked ? InputMode::Keyboard : InputMode::Xbox;
}
