#pragma once

// Game controllers through SDL2's GameController API, answered the way
// XInput answers: any controller SDL knows reads as an XInput pad.

#include "xinputplatform.h"

#include <chrono>
#include <memory>

// SDL's devices are refreshed at most once per minUpdateInterval, so the
// twenty reads of one poll share one refresh.
std::shared_ptr<XInputPlatform>
makeSdlXInputPlatform(std::chrono::microseconds minUpdateInterval = std::chrono::milliseconds(1));
