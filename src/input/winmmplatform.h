#pragma once

// MIDI through the Windows multimedia library (midiIn..., midiOut...).

#include "midiplatform.h"

#include <memory>

std::shared_ptr<MidiPlatform> makeWinMmPlatform();
