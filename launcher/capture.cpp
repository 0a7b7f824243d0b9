// Binding captures of the controller and hotkey pages: which capture is armed, where a captured key
// or pad code is stored in the settings record, and the map-all walk over the PlayStation buttons.
// The run loop's capture routing decides what an input means and calls these.
#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"

// Map-all order as indices of the PlayStation buttons: d-pad, left stick, face buttons, right stick,
// shoulders, then Start, Select, L3 and R3.
extern "C" const int32_t kPsxGamepadBindOrder[LAUNCHER_BUTTONS] = {0, 1, 2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                                   20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

// How many buttons may be armed. Without a profile it is the 12 that launcher_button_name knows; a
// profile's count is held within the size of the binding arrays.
int capture_limit(const LauncherModel* m)
{
    return m->profile ? std::clamp(m->profile->button_count, 0, LAUNCHER_BUTTONS) : 12;
}

// Out-of-range players are pulled to the nearest valid one, so the result can index the per-player
// arrays directly.
int player_of_index(int player) { return std::clamp(player, 0, LAUNCHER_MAX_PLAYERS - 1); }
int player_of(const LauncherModel* m) { return player_of_index(m->config_player); }

bool psx_profile(const LauncherModel* m)
{
    return m->profile && m->profile->system_id && std::strcmp(m->profile->system_id, "psx") == 0;
}

// The map-all player takes pad inputs when it plays on a gamepad it can be recognised by.
bool map_all_on_pad(const LauncherModel* m)
{
    const int p = player_of(m);
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}

// Starts a controller capture and switches off the hotkey and camera kinds. It always arms for a
// key; pad captures set capture_is_pad afterwards. It leaves the map-all fields alone, so the walk
// can arm each step through it.
void arm(LauncherModel* m, int button, int slot)
{
    m->capture_active = 1;
    m->capture_button = button;
    m->capture_slot = slot;
    // Stays set until the next frame check, so that the click which armed the capture is not taken
    // as its binding.
    m->capture_fresh = 1;
    m->capture_is_pad = 0;
    m->capture_is_shortcut = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 0;
}

}  // namespace

// The number of buttons the player's pad mode really has. A matching mode overrides the profile's
// count; with no match the capture limit stands. A null model gives 0.
extern "C" int launcher_model_active_button_count(const LauncherModel* m, int player)
{
    if (!m)
        return 0;
    int n = capture_limit(m);
    const LauncherSystemProfile* prof = m->profile;
    if (prof && prof->pad_modes && prof->pad_mode_count > 0) {
        // Only two pad kinds are consulted: the first player's, and one shared by all others.
        const int kind = m->settings.pad_kind[player == 0 ? 0 : 1];
        for (int i = 0; i < prof->pad_mode_count; ++i)
            if (prof->pad_modes[i].id == kind) {
                n = prof->pad_modes[i].button_count;
                break;
            }
    }
    return std::clamp(n, 0, LAUNCHER_BUTTONS);
}

extern "C" void launcher_model_begin_capture(LauncherModel* m, int button)
{
    if (m && button >= 0 && button < capture_limit(m))
        arm(m, button, 0);
}

extern "C" void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot)
{
    // Any slot other than 1 means the first.
    if (m && button >= 0 && button < capture_limit(m))
        arm(m, button, slot == 1 ? 1 : 0);
}

// With a valid button this arms a pad capture. With an invalid one, such as -1, it turns a capture
// already armed into a pad capture and keeps its button; if none is armed, nothing happens.
extern "C" void launcher_model_begin_pad_capture(LauncherModel* m, int button)
{
    if (!m)
        return;
    if (button >= 0 && button < capture_limit(m))
        arm(m, button, 0);
    else if (!m->capture_active)
        return;
    // Must follow arm, which resets the flag.
    m->capture_is_pad = 1;
}

extern "C" void launcher_model_begin_assist_capture(LauncherModel* m, int action, int is_pad)
{
    if (!m || action < 0 || action >= m->assist_count)
        return;
    m->capture_active = 1;
    m->capture_is_shortcut = 1;
    m->capture_is_pad = is_pad ? 1 : 0;
    // Holds an action index here, not a controller button; capture_is_shortcut tells
    // store_captured which table it belongs to.
    m->capture_button = action;
    m->capture_slot = 0;
    m->hotkey_capture_active = 0;
}

namespace {

// Writes a code to the armed target, provided the capture is of the same kind, key or pad. The
// capture stays armed; the caller ends it or moves on to the next step.
void store_captured(LauncherModel* m, bool pad, int code)
{
    if (!m || !m->capture_active || (m->capture_is_pad != 0) != pad)
        return;
    const int b = m->capture_button;
    if (m->capture_is_shortcut) {
        // Arming checks assist_count alone, so the 8 is applied here before the tables are
        // indexed.
        if (b >= 0 && b < std::min(m->assist_count, 8))
            (pad ? m->settings.shortcut_pad_binds : m->settings.shortcut_key_binds)[b] = code;
        return;
    }
    const int p = player_of(m);
    // This count follows the pad mode and can be smaller than the limit used for arming; a button
    // the player's mode lacks is then not stored.
    if (b >= 0 && b < launcher_model_active_button_count(m, p))
        (pad ? m->settings.pad_binds : m->settings.key_binds)[p][b] = code;
}

}  // namespace

extern "C" void launcher_model_set_captured_key(LauncherModel* m, int key) { store_captured(m, false, key); }

extern "C" void launcher_model_set_captured_pad(LauncherModel* m, int code) { store_captured(m, true, code); }

// Codes a single button for an assist action. Normally it is the button plus one, which leaves 0
// for unbound: button 4 gives 5. The assist_direct_index action uses the form for held buttons,
// 1000 plus a bit mask: button 4 gives 1000 + 16 = 1016.
extern "C" int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button)
{
    if (!m || button < 0 || button >= 32)
        return 0;
    if (action == m->assist_direct_index)
        return int(1000u + (1u << button));
    return button + 1;
}

// Ends a controller or assist capture and any map-all walk with it. Hotkey and camera captures
// have their own cancels.
extern "C" void launcher_model_cancel_capture(LauncherModel* m)
{
    if (!m)
        return;
    m->capture_active = 0;
    m->capture_is_pad = 0;
    m->capture_is_shortcut = 0;
    m->map_all_active = 0;
    m->map_all_is_pad = 0;
    m->map_all_step = 0;
}

// Switches off the other two kinds, so a key press has a single destination. A bad index leaves
// the present capture as it is.
extern "C" void launcher_model_begin_hk_capture(LauncherModel* m, int index)
{
    if (!m || index < 0 || index >= LAUNCHER_HOTKEYS)
        return;
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = index;
}

extern "C" void launcher_model_cancel_hk_capture(LauncherModel* m)
{
    if (m)
        m->hotkey_capture_active = 0;
}

extern "C" void launcher_model_begin_camera_capture(LauncherModel* m, int index)
{
    if (!m || index < 0 || index >= LAUNCHER_CAMERA_KEYS)
        return;
    m->capture_active = 0;
    m->hotkey_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_capture_index = index;
}

extern "C" void launcher_model_cancel_camera_capture(LauncherModel* m)
{
    if (m)
        m->camera_capture_active = 0;
}

// Starts the walk at button 0, which is also the first entry of kPsxGamepadBindOrder. Does nothing
// on other systems.
extern "C" void launcher_model_begin_map_all(LauncherModel* m)
{
    if (!m || !psx_profile(m))
        return;
    m->map_all_active = 1;
    // Zero, because the first step has no earlier press whose release must be awaited.
    m->map_all_is_pad = 0;
    m->map_all_step = 0;
    if (map_all_on_pad(m))
        launcher_model_begin_pad_capture(m, 0);
    else
        launcher_model_begin_capture(m, 0);
}

// Moves the walk on after a step was bound or cleared. With step 3 just done, the step becomes 4
// and entry 4 of the order, button 16, is armed.
extern "C" void launcher_model_map_all_advance(LauncherModel* m)
{
    if (!m || !m->map_all_active)
        return;
    const int k = m->map_all_step;
    m->map_all_step = k + 1;
    // After the last entry there is nothing left to arm, and reading k + 1 would run past the
    // table.
    if (k >= LAUNCHER_BUTTONS - 1 || k < 0) {
        m->map_all_active = 0;
        m->map_all_is_pad = 0;
        m->map_all_step = 0;
        m->capture_active = 0;
        m->capture_is_pad = 0;
        return;
    }
    const int button = kPsxGamepadBindOrder[k + 1];
    if (map_all_on_pad(m)) {
        // Makes the routing wait until the pad is at rest; otherwise the press that ended this
        // step could bind the next one too.
        m->map_all_is_pad = 1;
        launcher_model_begin_pad_capture(m, button);
    } else {
        m->map_all_is_pad = 0;
        launcher_model_begin_capture(m, button);
    }
}

extern "C" int launcher_model_capture_armed(const LauncherModel* m)
{
    return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}

// Copies both rows, keys and pad, from the defaults. Without loaded defaults, or on a host that
// offers no reset, the bindings stay as they are.
extern "C" void launcher_model_reset_player_bindings(LauncherModel* m, int player)
{
    if (!m || !m->binding_reset_offered || !m->has_defaults)
        return;
    const int p = player_of_index(player);
    std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
    std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

// Needs no has_defaults check, as these defaults have their own arrays in the model. The sizes
// come from the settings side, so both sides must match.
extern "C" void launcher_model_reset_assist_bindings(LauncherModel* m)
{
    if (!m)
        return;
    std::memcpy(m->settings.shortcut_key_binds, m->assist_key_defaults, sizeof m->settings.shortcut_key_binds);
    std::memcpy(m->settings.shortcut_pad_binds, m->assist_pad_defaults, sizeof m->settings.shortcut_pad_binds);
}

// Returns static text and never null, so the caller can print it directly and must not free it.
extern "C" const char* launcher_button_name(int index)
{
    static const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                                 "X",  "Y",    "L",    "R",     "Start", "Select"};
    return index >= 0 && index < 12 ? kButtonNames[index] : "?";
}

extern "C" const char* launcher_hotkey_name(int index)
{
    // The position is the hotkey index. A list shorter than LAUNCHER_HOTKEYS would still compile
    // and leave null names at the end.
    static const char* const kHotkeyNames[LAUNCHER_HOTKEYS] = {
        "Fullscreen",       "Reset",           "Pause",          "Pause (dimmed)",   "Fast-forward",
        "Window bigger",    "Window smaller",  "Volume up",      "Volume down",      "FPS readout",
        "Toggle renderer",  "Solar level up",  "Solar level down", "Resume live solar", "Rewind",
        "Save states menu", "Open launcher",   "Fast-forward toggle"};
    return index >= 0 && index < LAUNCHER_HOTKEYS ? kHotkeyNames[index] : "?";
}
