/*
 * Gives tests a software game controller that SDL lists like a real one. The constructor attaches
 * and opens it, button() and axis() set its inputs, and detach() or the destructor removes it.
 * SDL's joystick subsystem must be running for the whole lifetime, and valid() should be checked
 * first, since attaching can fail.
 */
#pragma once

#include <SDL.h>

// One virtual controller, attached as a game controller with every SDL
// button and axis.
class VirtualPad
{
public:
    VirtualPad()
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual test pad";
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        // On failure joystick stays null, so valid() is false and detach() does nothing.
        if (device < 0)
            return;
        id = SDL_JoystickGetDeviceInstanceID(device);
        joystick = SDL_JoystickOpen(device);
        // A virtual trigger rests at the bottom of its range.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool valid() const { return joystick != nullptr; }
    int playerIndex() const { return SDL_JoystickGetPlayerIndex(joystick); }

    void button(SDL_GameControllerButton which, bool down)
    {
        SDL_JoystickSetVirtualButton(joystick, which, down ? 1 : 0);
    }
    void axis(SDL_GameControllerAxis which, Sint16 value)
    {
        SDL_JoystickSetVirtualAxis(joystick, which, value);
    }

    void detach()
    {
        if (!joystick)
            return;
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        // Detaching takes a device index, which shifts as devices come and go, so the current one
        // is looked up by the stable instance id.
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    }

private:
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr;
};
