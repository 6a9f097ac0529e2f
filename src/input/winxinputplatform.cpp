#include "winxinputplatform.h"

namespace {

class WinXInputPlatform : public XInputPlatform
{
public:
    std::uint32_t getState(std::uint32_t userIndex, XINPUT_STATE* state) override
    {
        return XInputGetState(userIndex, state);
    }

    std::uint32_t setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override
    {
        return XInputSetState(userIndex, vibration);
    }
};

} // namespace

std::shared_ptr<XInputPlatform> makeWinXInputPlatform()
{
    return std::make_shared<WinXInputPlatform>();
}
