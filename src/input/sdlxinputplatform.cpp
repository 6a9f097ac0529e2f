/*
 * Answers XInput-style queries from SDL game controllers. A query checks its arguments, takes the
 * mutex, starts SDL on first use, refreshes the devices if the last refresh is old enough, and
 * then looks the controller up by SDL player index, which serves as the XInput user index. The
 * reading is translated into XInput's button bits, trigger bytes and upward y axes. Methods whose
 * names end in Locked expect the caller to hold the mutex, which also guards the controller map,
 * the packet counters and the start-up flags.
 */
#include "sdlxinputplatform.h"

#include "inputlog.h"

#include <SDL.h>

#include <QDebug>

#include <array>
#include <map>
#include <mutex>
#include <set>

namespace {

struct ButtonMap
{
    SDL_GameControllerButton sdl;
    std::uint16_t mask;
};

constexpr ButtonMap kButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, XInputCode::A},
    {SDL_CONTROLLER_BUTTON_B, XInputCode::B},
    {SDL_CONTROLLER_BUTTON_X, XInputCode::X},
    {SDL_CONTROLLER_BUTTON_Y, XInputCode::Y},
    {SDL_CONTROLLER_BUTTON_BACK, XInputCode::Back},
    {SDL_CONTROLLER_BUTTON_START, XInputCode::Start},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XInputCode::LeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XInputCode::RightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XInputCode::LeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XInputCode::RightShoulder},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XInputCode::DpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XInputCode::DpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XInputCode::DpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XInputCode::DpadRight},
};

// SDL's triggers read 0 to 32767; any pull gives a byte above 0.
std::uint8_t triggerByte(Sint16 value)
{
    if (value <= 0)
        return 0;
    // Rounds up and keeps both ends exact: 1 gives (255 + 32766) / 32767 = 1 and 32767 gives 255.
    // Plain division would turn every value up to 128 into 0.
    return static_cast<std::uint8_t>((static_cast<int>(value) * 255 + 32766) / 32767);
}

// SDL's y axes grow downwards, XInput's upwards.
SHORT upwards(Sint16 value)
{
    // Negating -32768 gives 32768, which 16 bits cannot hold, so that one value is clamped.
    return value == -32768 ? SHORT(32767) : static_cast<SHORT>(-value);
}

bool samePad(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b)
{
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger &&
           a.bRightTrigger == b.bRightTrigger && a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY &&
           a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

class SdlXInputPlatform : public XInputPlatform
{
public:
    explicit SdlXInputPlatform(std::chrono::microseconds minUpdateInterval)
        : minUpdateInterval(minUpdateInterval)
    {
    }

    ~SdlXInputPlatform() override
    {
        std::lock_guard lock(mutex);
        if (!initialised)
            return;
        // Controllers are closed while the subsystem still runs. The quit below balances the one
        // successful SDL_InitSubSystem, so a backend that was never queried makes no SDL call
        // here.
        for (const auto& [id, controller] : controllers)
            SDL_GameControllerClose(controller);
        controllers.clear();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    std::uint32_t getState(std::uint32_t userIndex, XINPUT_STATE* state) override
    {
        if (userIndex >= XInputCode::UserCount || !state)
            return XInputCode::BadArguments;
        std::lock_guard lock(mutex);
        SDL_GameController* controller = controllerLocked(userIndex);
        if (!controller)
            return XInputCode::DeviceNotConnected;

        XINPUT_GAMEPAD pad{};
        for (const ButtonMap& button : kButtons) {
            if (SDL_GameControllerGetButton(controller, button.sdl))
                pad.wButtons |= button.mask;
        }
        pad.bLeftTrigger =
            triggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        pad.bRightTrigger =
            triggerByte(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        pad.sThumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        pad.sThumbLY = upwards(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
        pad.sThumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        pad.sThumbRY = upwards(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));

        // As XInput does, the packet number moves on whenever the state changed.
        if (!samePad(pad, lastPads[userIndex])) {
            // Both arrays start at zero, so a pad first read at rest answers packet 0. They belong
            // to the user index and not to a device: the count carries on when another controller
            // takes the slot.
            lastPads[userIndex] = pad;
            ++packets[userIndex];
        }
        state->dwPacketNumber = packets[userIndex];
        state->Gamepad = pad;
        return XInputCode::Success;
    }

    std::uint32_t setState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override
    {
        if (userIndex >= XInputCode::UserCount || !vibration)
            return XInputCode::BadArguments;
        std::lock_guard lock(mutex);
        SDL_GameController* controller = controllerLocked(userIndex);
        if (!controller)
            return XInputCode::DeviceNotConnected;
        // XInput's vibration lasts until it is changed; SDL's longest is about a minute.
        SDL_GameControllerRumble(controller, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed, 0xFFFF);
        return XInputCode::Success;
    }

private:
    // Starts SDL on the first query instead of in the constructor. A failure is remembered and not
    // retried, so from then on each query with valid arguments answers DeviceNotConnected.
    bool initialiseLocked()
    {
        if (initialised)
            return true;
        if (initFailed)
            return false;
        // Hints come before the init, which is when SDL acts on them. The first keeps SDL from
        // taking over SIGINT and SIGTERM; without the second, SDL drops controller input while the
        // program has no focused SDL window.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            qCDebug(lcInput).noquote() << "SDL game controllers unavailable:" << SDL_GetError();
            initFailed = true;
            return false;
        }
        // Nobody reads SDL's event queue; with events on it would grow without bound.
        SDL_GameControllerEventState(SDL_IGNORE);
        SDL_JoystickEventState(SDL_IGNORE);
        initialised = true;
        return true;
    }

    // Brings SDL's devices up to date: new controllers are opened, so that
    // SDL gives them a player slot, and departed ones closed.
    void refreshLocked()
    {
        const auto now = std::chrono::steady_clock::now();
        // The flag lets the very first call through, whatever the clock reads, since lastRefresh
        // holds no real time yet.
        if (refreshed && now - lastRefresh < minUpdateInterval)
            return;
        refreshed = true;
        lastRefresh = now;

        // Button and axis reads return what the last update stored, and the update is also where
        // SDL notices devices that came or went. It therefore precedes the attached check and the
        // device count.
        SDL_GameControllerUpdate();
        for (auto it = controllers.begin(); it != controllers.end();) {
            if (SDL_GameControllerGetAttached(it->second)) {
                ++it;
                continue;
            }
            SDL_GameControllerClose(it->second);
            it = controllers.erase(it);
        }
        // Each device is judged once: asking SDL whether a device is a game
        // controller searches its mapping list, which grows with every ask.
        bool openedAny = false;
        std::set<SDL_JoystickID> present;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            // The index i is just a position in the current list and shifts as devices come and
            // go. The instance ID stays with a device while it is connected, so the map and the
            // set are keyed by it.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            if (id < 0)
                continue;
            present.insert(id);
            if (controllers.count(id) || notControllers.count(id))
                continue;
            SDL_GameController* controller = SDL_IsGameController(i) ? SDL_GameControllerOpen(i) : nullptr;
            if (!controller) {
                // A controller that failed to open lands here too, and is not tried again while it
                // stays plugged in.
                notControllers.insert(id);
                continue;
            }
            controllers.emplace(id, controller);
            openedAny = true;
        }
        // IDs of departed devices are dropped, which keeps the set no larger than the list of
        // devices present.
        std::erase_if(notControllers, [&](SDL_JoystickID id) { return !present.count(id); });
        // A controller just opened has not been read yet.
        if (openedAny)
            SDL_GameControllerUpdate();
    }

    // The returned pointer is good only while the mutex is held, because a refresh from another
    // thread may close the controller. Null covers a failed start, an empty player slot and a
    // controller that has gone.
    SDL_GameController* controllerLocked(std::uint32_t userIndex)
    {
        if (!initialiseLocked())
            return nullptr;
        refreshLocked();
        SDL_GameController* controller = SDL_GameControllerFromPlayerIndex(static_cast<int>(userIndex));
        if (!controller || !SDL_GameControllerGetAttached(controller))
            return nullptr;
        return controller;
    }

    const std::chrono::microseconds minUpdateInterval;
    // Every SDL call of this backend runs under it: the pollers read from
    // threads of their own.
    std::mutex mutex;
    bool initialised = false;
    bool initFailed = false;
    bool refreshed = false;
    std::chrono::steady_clock::time_point lastRefresh;
    std::map<SDL_JoystickID, SDL_GameController*> controllers;
    std::set<SDL_JoystickID> notControllers;
    std::array<XINPUT_GAMEPAD, XInputCode::UserCount> lastPads{};
    std::array<std::uint32_t, XInputCode::UserCount> packets{};
};

} // namespace

std::shared_ptr<XInputPlatform> makeSdlXInputPlatform(std::chrono::microseconds minUpdateInterval)
{
    return std::make_shared<SdlXInputPlatform>(minUpdateInterval);
}
