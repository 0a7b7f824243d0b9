// While a binding capture is armed, the next key, mouse button or gamepad input becomes the binding
// instead of operating the interface. This decides per window event whether the capture ends, what
// code is stored, and where: in the settings record (hosts that keep bindings there, and assist
// actions) or in the binding stores. Pad ids are launcher ids (SDL instance id + 1).
#include <SDL.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"

namespace {

// About 61 percent of SDL's full axis value of 32767, so drift or a light touch binds nothing.
constexpr int kAxisThreshold = 20000;
// The d-pad buttons a PlayStation map-all accepts for its Up, Down, Left and Right steps.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

bool system_is(const LauncherModel* m, const char* id)
{
    return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, id) == 0;
}

int player_index(const LauncherModel* m) { return m->config_player < 0 ? 0 : (m->config_player > 7 ? 7 : m->config_player); }
// The binding stores count players from 1, the settings record from 0.
int store_player(const LauncherModel* m) { return player_index(m) + 1; }

// Hosts keeping bindings in the settings record, except on the PlayStation profile, whose bindings
// always live in its binding files.
bool settings_capture(const LauncherModel* m) { return m->binding_reset_offered && !system_is(m, "psx"); }
// Assist actions go to the settings record even on the PlayStation profile when the host keeps
// bindings there.
bool settings_key_capture(const LauncherModel* m)
{
    return settings_capture(m) || (m->binding_reset_offered && m->capture_is_shortcut);
}
bool two_slot(const LauncherModel* m) { return m->profile && m->profile->key_slots >= 2; }
// Systems on which a pad capture refuses input unless the player's pad is known.
bool strict_profile(const LauncherModel* m) { return system_is(m, "psx") || system_is(m, "n64"); }

// The pad the player chose; when only its GUID survives, the first listed pad with that GUID; else
// 0, meaning any pad.
uint32_t target_pad(const LauncherModel* m, const LauncherPadEntry* pads, int count)
{
    const int p = player_index(m);
    if (m->pad_device_index[p] != 0)
        return uint32_t(m->pad_device_index[p]);
    const char* guid = m->settings.pad_guid[p];
    if (m->settings.player_source[p] != 2 || !guid[0] || !pads)
        return 0;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0)
            return pads[i].id;
    return 0;
}

// The added one keeps 0 free to mean no particular pad: SDL instance 0 becomes 1.
uint32_t pad_of(SDL_JoystickID which) { return uint32_t(which) + 1; }

// The common end of an accepted binding: a map-all walk goes on to its next button, a single
// capture is disarmed.
void step_end(LauncherModel* m)
{
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// Unbinds whatever is armed by storing zeros, then ends the capture just as a real binding would.
// In a map-all walk this clears one button and moves on to the next.
void clear_binding(LauncherModel* m)
{
    if (m->camera_capture_active) {
        launcher_binds_set_camera(m, m->camera_capture_index, 0);
        launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active) {
        launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
        launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active && m->capture_is_pad) {
        // Assist actions have no place in the binding stores, so they take the settings path on
        // every host.
        if (settings_capture(m) || m->capture_is_shortcut)
            launcher_model_set_captured_pad(m, 0);
        else
            launcher_binds_set_pad_button(m, store_player(m), m->capture_button, 0, 0, 0);
        step_end(m);
    } else if (m->capture_active) {
        if (settings_capture(m) || m->capture_is_shortcut)
            launcher_model_set_captured_key(m, 0);
        else if (two_slot(m) && system_is(m, "psx"))
            launcher_binds_set_button_slot(m, store_player(m), m->capture_button, m->capture_slot, 0);
        else if (two_slot(m))
            launcher_binds_set_field(m, store_player(m), m->capture_button, m->capture_slot, 0, -1);
        else
            launcher_binds_set_button(m, store_player(m), m->capture_button, 0);
        step_end(m);
    }
}

// Stores a key or mouse button for the armed controller button or assist action. The store call
// depends on where the host keeps bindings, on the number of key slots and on the system.
void key_capture(LauncherModel* m, const SDL_Event& e)
{
    if (e.type == SDL_MOUSEBUTTONDOWN) {
        const int b = e.button.button;
        // Until the frame checks after arming, a click may still be the one that armed the capture
        // (or the second press of a quick double click); it binds nothing.
        if (two_slot(m) && !m->capture_fresh && b >= 1 && b <= 5) {
            // Mouse buttons are stored from 513 upwards, above SDL's scancodes, so both fit one
            // field: the left button, 1, becomes 513.
            launcher_binds_set_button_slot(m, store_player(m), m->capture_button, m->capture_slot, 512 + b);
            step_end(m);
        }
        return;
    }
    // During map-all a held key would otherwise fill the following steps with its repeats.
    if (e.type != SDL_KEYDOWN || (m->map_all_active && e.key.repeat))
        return;
    // The scancode names the physical key, so the binding does not depend on the keyboard layout.
    const int code = e.key.keysym.scancode;
    if (settings_key_capture(m))
        launcher_model_set_captured_key(m, code);
    else if (!two_slot(m))
        launcher_binds_set_button(m, store_player(m), m->capture_button, code);
    else if (system_is(m, "n64"))
        launcher_binds_set_field(m, store_player(m), m->capture_button, m->capture_slot, 1, code);
    else
        launcher_binds_set_button_slot(m, store_player(m), m->capture_button, m->capture_slot, code);
    step_end(m);
}

// Takes an axis, a single button or several held together for an assist action.
void assist_pad_capture(LauncherModel* m, const SDL_Event& e)
{
    int code = 0;
    if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int v = e.caxis.value;
        if (v < kAxisThreshold && v > -kAxisThreshold)
            return;
        // Two codes per axis, the higher for the positive side: axis 4 pushed positive gives 100 +
        // 8 + 1 = 109, axis 0 pushed negative gives 100.
        code = 100 + 2 * e.caxis.axis + (v > 0 ? 1 : 0);
    } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int button = e.cbutton.button;
        uint32_t mask = launcher_input_gamepad_button_mask(pad_of(e.cbutton.which));
        // The button of this event is added in case the polled mask does not show it yet.
        if (button < 32)
            mask |= 1u << button;
        // Two or more held buttons are stored together as 1000 plus their mask: buttons 0 and 4
        // give 1000 + 17 = 1017. Select can thus be part of a combination although it is ignored
        // alone.
        if (std::popcount(mask) >= 2)
            code = int(1000u + mask);
        else if (std::strcmp(settings_pad_button_label(button), "select") == 0)  // Select alone opens the menu
            return;
        else
            code = launcher_model_assist_pad_button_capture_binding(m, m->capture_button, button);
    } else {
        return;
    }
    launcher_model_set_captured_pad(m, code);
    // Assist actions are not part of a map-all walk, so the capture simply ends.
    launcher_model_cancel_capture(m);
}

// Binds a pad input to a controller button after three filters: it must come from the right pad,
// the pad must have come to rest since the last map-all step, and on the PlayStation the input
// must suit the button.
void controller_pad_capture(LauncherModel* m, const SDL_Event& e, const LauncherPadEntry* pads, int count)
{
    SDL_JoystickID which = 0;
    if (e.type == SDL_CONTROLLERAXISMOTION)
        which = e.caxis.which;
    else if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP)
        which = e.cbutton.which;
    else
        return;
    const uint32_t pad = pad_of(which);
    const uint32_t target = target_pad(m, pads, count);
    // With a known pad, others are ignored. With none known, most systems accept any pad, but the
    // strict ones accept nothing.
    if (target != 0 ? pad != target : strict_profile(m))
        return;
    const bool psx = system_is(m, "psx");
    const int button = m->capture_button;

    if (e.type == SDL_CONTROLLERAXISMOTION) {
        // While waiting for rest, an event serves only to check for it. Even the event that ends
        // the wait binds nothing.
        if (m->map_all_is_pad) {
            if (launcher_input_gamepad_at_rest(pad))
                m->map_all_is_pad = 0;
            return;
        }
        const int v = e.caxis.value;
        const int axis = e.caxis.axis;
        if (v < kAxisThreshold && v > -kAxisThreshold)
            return;
        // Sticks bind only to stick directions; the triggers bind to any button.
        if (psx && axis < SDL_CONTROLLER_AXIS_TRIGGERLEFT && (button < 16 || button > 23))
            return;
        if (settings_capture(m))
            launcher_model_set_captured_pad(m, 100 + 2 * axis + (v >= 0 ? 1 : 0));
        else
            launcher_binds_set_pad_button(m, store_player(m), button, 2, axis, v >= 0 ? 1 : -1);
        step_end(m);
        return;
    }
    // A release never binds; it matters only for ending the wait for rest.
    if (e.type == SDL_CONTROLLERBUTTONUP) {
        if (m->map_all_is_pad && launcher_input_gamepad_at_rest(pad))
            m->map_all_is_pad = 0;
        return;
    }
    if (m->map_all_is_pad) {
        if (launcher_input_gamepad_at_rest(pad))
            m->map_all_is_pad = 0;
        return;
    }
    const int pressed = e.cbutton.button;
    if (psx) {
        const bool dpad = pressed >= SDL_CONTROLLER_BUTTON_DPAD_UP && pressed <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
        // The four d-pad buttons take only their own direction, and all other buttons refuse the
        // d-pad. This holds for single captures as well as for map-all.
        if (button >= 0 && button <= 3 ? pressed != kExpect[button] : dpad)
            return;
    }
    if (settings_capture(m))
        launcher_model_set_captured_pad(m, pressed + 1);
    else
        launcher_binds_set_pad_button(m, store_player(m), button, 1, pressed, 0);
    step_end(m);
}

}  // namespace

// Handles keys first, for all kinds of capture, then passes mouse and pad events to controller and
// assist captures only. With nothing armed, an event changes no binding.
extern "C" void launcher_capture_route_event(LauncherModel* m, const SDL_Event* event, const LauncherPadEntry* pads,
                                             int pad_count)
{
    if (!m || !event)
        return;
    const SDL_Event& e = *event;
    if (e.type == SDL_KEYDOWN) {
        const SDL_Keycode key = e.key.keysym.sym;
        // Escape abandons every kind of capture and so cannot be bound itself.
        if (key == SDLK_ESCAPE) {
            launcher_model_cancel_capture(m);
            launcher_model_cancel_hk_capture(m);
            launcher_model_cancel_camera_capture(m);
            return;
        }
        // Repeats are left out so that holding Backspace does not clear one map-all step after
        // another.
        if (key == SDLK_BACKSPACE && !e.key.repeat) {
            clear_binding(m);
            return;
        }
        if (m->camera_capture_active) {
            launcher_binds_set_camera(m, m->camera_capture_index, e.key.keysym.scancode);
            launcher_model_cancel_camera_capture(m);
        } else if (m->capture_active) {
            // Keys pressed during a pad capture are swallowed without ending it.
            if (!m->capture_is_pad)
                key_capture(m, e);
        } else if (m->hotkey_capture_active) {
            const int sc = e.key.keysym.scancode;
            // Modifiers alone do not finish a hotkey. For Ctrl+F the Ctrl press is passed over,
            // and the F press arrives with Ctrl in its mod field.
            if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI)
                return;
            launcher_binds_set_hotkey(m, m->hotkey_capture_index, key, e.key.keysym.mod);
            launcher_model_cancel_hk_capture(m);
        }
        return;
    }
    // Camera and hotkey captures listen to the keyboard alone.
    if (!m->capture_active || m->camera_capture_active)
        return;
    if (!m->capture_is_pad)
        key_capture(m, e);
    else if (m->binding_reset_offered && m->capture_is_shortcut)
        assist_pad_capture(m, e);
    else
        controller_pad_capture(m, e, pads, pad_count);
}

// Has to run once per frame: it lets mouse clicks bind again after arming and catches pad states
// that bring no new event.
extern "C" void launcher_capture_frame_checks(LauncherModel* m)
{
    if (!m)
        return;
    m->capture_fresh = 0;
    if (!m->capture_active || !m->capture_is_pad)
        return;
    // Only a pad with a device index can be polled here; one known by GUID alone is left to the
    // event path.
    const uint32_t pad = uint32_t(m->pad_device_index[player_index(m)]);
    if (m->map_all_is_pad) {
        // Polling ends the wait even if no further event comes from the pad. Held directions are
        // looked at from the next frame on.
        if (pad != 0 && launcher_input_gamepad_at_rest(pad))
            m->map_all_is_pad = 0;
        return;
    }
    const int button = m->capture_button;
    if (button < 0 || button > 3 || !system_is(m, "psx") || pad == 0)
        return;
    // A d-pad direction already held when its step began counts without a new press.
    if (launcher_input_gamepad_button_mask(pad) & (1u << kExpect[button])) {
        launcher_binds_set_pad_button(m, store_player(m), button, 1, kExpect[button], 0);
        step_end(m);
    }
}
