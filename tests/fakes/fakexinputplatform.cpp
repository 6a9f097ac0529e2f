/*
 * Keeps a small record per user slot that the test writes and pollers read through getState, with
 * one mutex guarding every access. Changes to the pad raise the slot's packet number, and
 * vibration set by the code under test is stored for the test to look at.
 */
#include "fakexinputplatform.h"

void FakeXInputPlatform::plug(std::uint32_t userIndex, const XINPUT_GAMEPAD& pad)
{
    std::lock_guard lock(mutex);
    if (userIndex >= userSlots.size())
        return;
    userSlots[userIndex].connected = true;
    userSlots[userIndex].pad = pad;
    // Counts on across unplugging: plug, setGamepad, unplug and plug again give 1, 2, 2, 3, so a
    // poller comparing packet numbers sees the replugged pad as new.
    ++userSlots[userIndex].packet;
}

void FakeXInputPlatform::unplug(std::uint32_t userIndex)
{
    std::lock_guard lock(mutex);
    if (userIndex < userSlots.size())
        userSlots[userIndex].connected = false;
}

// Does not plug the slot in, and a later plug replaces the pad stored here.
void FakeXInputPlatform::setGamepad(std::uint32_t userIndex, const XINPUT_GAMEPAD& pad)
{
    std::lock_guard lock(mutex);
    if (userIndex >= userSlots.size())
        return;
    userSlots[userIndex].pad = pad;
    ++userSlots[userIndex].packet;
}

int FakeXInputPlatform::reads(std::uint32_t userIndex) const
{
    std::lock_guard lock(mutex);
    return userIndex < userSlots.size() ? userSlots[userIndex].reads : 0;
}

XINPUT_VIBRATION FakeXInputPlatform::lastVibration(std::uint32_t userIndex) const
{
    std::lock_guard lock(mutex);
    return userIndex < userSlots.size() ? userSlots[userIndex].vibration : XINPUT_VIBRATION{};
}

std::uint32_t FakeXInputPlatform::getState(std::uint32_t userIndex, XINPUT_STATE* state)
{
    std::lock_guard lock(mutex);
    if (userIndex >= userSlots.size() || !state)
        return XInputCode::BadArguments;
    Slot& slot = userSlots[userIndex];
    // Counted before the connection check, so polls of an empty slot show up in reads too.
    ++slot.reads;
    if (!slot.connected)
        return XInputCode::DeviceNotConnected;
    state->dwPacketNumber = slot.packet;
    state->Gamepad = slot.pad;
    return XInputCode::Success;
}

std::uint32_t FakeXInputPlatform::setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration)
{
    std::lock_guard lock(mutex);
    if (userIndex >= userSlots.size() || !vibration)
        return XInputCode::BadArguments;
    if (!userSlots[userIndex].connected)
        return XInputCode::DeviceNotConnected;
    // Reached only for a plugged slot; the value outlasts an unplug.
    userSlots[userIndex].vibration = *vibration;
    return XInputCode::Success;
}
