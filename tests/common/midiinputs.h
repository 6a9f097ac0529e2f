#pragma once

// The two MIDI input devices are globals that outlive every window and every
// test; each test leaves them closed for the next.

#include "midi.h"

inline void CloseMidiInputs()
{
    for (MidiDevIn* device : {&midiInLeft, &midiInRight}) {
        if (device->isOpen()) {
            device->stop();
            device->close();
        }
    }
}
