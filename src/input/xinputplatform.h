#pragma once

// The host's game-controller interface as the poller sees it: a state query
// per user index 0 to 3 that answers connected (0) or not and fills XInput's
// record: button mask, trigger bytes 0 to 255, thumb axes as signed 16-bit
// values with y positive upwards. Free of Qt so that the Windows backend
// builds with nothing but the system headers.

#include <cstdint>
#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <xinput.h>
#else
using SHORT = short;

struct XINPUT_GAMEPAD
{
    std::uint16_t wButtons;
    std::uint8_t bLeftTrigger;
    std::uint8_t bRightTrigger;
    SHORT sThumbLX;
    SHORT sThumbLY;
    SHORT sThumbRX;
    SHORT sThumbRY;
};

struct XINPUT_STATE
{
    std::uint32_t dwPacketNumber;
    XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION
{
    std::uint16_t wLeftMotorSpeed;
    std::uint16_t wRightMotorSpeed;
};
#endif

namespace XInputCode {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t BadArguments = 160;
constexpr std::uint32_t DeviceNotConnected = 1167;
constexpr std::uint32_t UserCount = 4;

// Bits of XINPUT_GAMEPAD::wButtons.
constexpr std::uint16_t DpadUp = 0x0001;
constexpr std::uint16_t DpadDown = 0x0002;
constexpr std::uint16_t DpadLeft = 0x0004;
constexpr std::uint16_t DpadRight = 0x0008;
constexpr std::uint16_t Start = 0x0010;
constexpr std::uint16_t Back = 0x0020;
constexpr std::uint16_t LeftThumb = 0x0040;
constexpr std::uint16_t RightThumb = 0x0080;
constexpr std::uint16_t LeftShoulder = 0x0100;
constexpr std::uint16_t RightShoulder = 0x0200;
constexpr std::uint16_t A = 0x1000;
constexpr std::uint16_t B = 0x2000;
constexpr std::uint16_t X = 0x4000;
constexpr std::uint16_t Y = 0x8000;
} // namespace XInputCode

class XInputPlatform
{
public:
    virtual ~XInputPlatform() = default;
    // Called from several poller threads at once.
    virtual std::uint32_t getState(std::uint32_t userIndex, XINPUT_STATE* state) = 0;
    virtual std::uint32_t setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) = 0;
};

// The platform in use, created on first use: XInput on Windows, SDL's game
// controllers elsewhere.
std::shared_ptr<XInputPlatform> currentXInputPlatform();
// Replaces the platform for pollers made from now on (each poller keeps the
// one it was made with); nullptr returns to the default. Call from the GUI
// thread.
void setXInputPlatform(std::shared_ptr<XInputPlatform> platform);
