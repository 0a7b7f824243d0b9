// SDL's virtual joysticks as gamepads, under the dummy video driver: attach, press, move, detach.
#pragma once

#include <SDL.h>

#include <cstdlib>

namespace input_test {

// Brings SDL up with no real screen or sound device and plays the part of a game controller
// through its virtual joystick calls. sdl_up has to succeed before attach; attach opens the new
// device and keeps its instance id, button and axis change that open joystick, and detach finds it
// again by the id.
inline bool sdl_up(void)
{
    // Set before SDL_Init, which reads the variables when it picks its drivers.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

// One virtual gamepad: its device index at attach time and an open joystick to drive it.
struct VirtualPad {
    SDL_Joystick* js = nullptr;
    SDL_JoystickID instance = -1;

    bool attach(uint16_t vendor, uint16_t product, const char* name)
    {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = vendor;
        d.product_id = product;
        d.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        if (index < 0)
            return false;
        js = SDL_JoystickOpen(index);
        instance = js ? SDL_JoystickInstanceID(js) : -1;
        return js != nullptr;
    }
    void button(int b, bool down)
    {
        SDL_JoystickSetVirtualButton(js, b, down ? 1 : 0);
        // The virtual state reaches readers only through an update, so one runs here at once.
        SDL_JoystickUpdate();
    }
    void axis(int a, int16_t v)
    {
        SDL_JoystickSetVirtualAxis(js, a, v);
        SDL_JoystickUpdate();
    }
    void detach()
    {
        if (!js)
            return;
        // Device indices shift as joysticks come and go, so the index is searched for anew.
        for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
                SDL_JoystickClose(js);
                js = nullptr;
                SDL_JoystickDetachVirtual(i);
                SDL_JoystickUpdate();
                return;
            }
    }
};

}  // namespace input_test
