/*
 * Passes controller queries and vibration straight to the system's XInput library, after refusing
 * user indexes above 3 and null pointers. It holds no state, so it needs no lock of its own when
 * several pollers call at once.
 */
#include "winxinputplatform.h"

namespace {

class WinXInputPlatform : public XInputPlatform
{
public:
    // Bad arguments are answered here: not every XInput library checks them.
    std::uint32_t getState(std::uint32_t userIndex, XINPUT_STATE* state) override
    {
        if (userIndex >= XInputCode::UserCount || !state)
            return XInputCode::BadArguments;
        return XInputGetState(userIndex, state);
    }

    std::uint32_t setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override
    {
        if (userIndex >= XInputCode::UserCount || !vibration)
            return XInputCode::BadArguments;
        return XInputSetState(userIndex, vibration);
    }
};

} // namespace

std::shared_ptr<XInputPlatform> makeWinXInputPlatform()
{
    return std::make_shared<WinXInputPlatform>();
}
