#pragma once

// Game controllers through XInput.

#include "xinputplatform.h"

#include <memory>

std::shared_ptr<XInputPlatform> makeWinXInputPlatform();
