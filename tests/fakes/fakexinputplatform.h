#pragma once

// A game-controller platform for tests: four user slots whose pads are
// plugged, unplugged and moved by the test while pollers read them from their
// threads.

#include "xinputplatform.h"

#include <array>
#include <mutex>

class FakeXInputPlatform : public XInputPlatform
{
public:
    // Plugs a pad into user slot userIndex, with the given state.
    void plug(std::uint32_t userIndex, const XINPUT_GAMEPAD& pad = {});
    void unplug(std::uint32_t userIndex);
    // The state that reads of a plugged slot give from now on.
    void setGamepad(std::uint32_t userIndex, const XINPUT_GAMEPAD& pad);

    // State queries made for userIndex so far.
    int reads(std::uint32_t userIndex) const;
    XINPUT_VIBRATION lastVibration(std::uint32_t userIndex) const;

    std::uint32_t getState(std::uint32_t userIndex, XINPUT_STATE* state) override;
    std::uint32_t setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override;

private:
    struct Slot
    {
        bool connected = false;
        XINPUT_GAMEPAD pad{};
        std::uint32_t packet = 0;
        int reads = 0;
        XINPUT_VIBRATION vibration{};
    };
    mutable std::mutex mutex;
    std::array<Slot, XInputCode::UserCount> userSlots{};
};
