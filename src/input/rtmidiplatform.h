#pragma once

// MIDI through RtMidi, on the ALSA sequencer or on a running JACK server.

#include "midiplatform.h"

#include <memory>

enum class RtMidiApi {
    // The ALSA sequencer: the default on Linux.
    Alsa,
    // A JACK server that must already run: RtMidi's JACK client is never
    // used without one.
    Jack,
};

std::shared_ptr<MidiPlatform> makeRtMidiPlatform(RtMidiApi api);
