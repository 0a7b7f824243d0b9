// Keyboard hotkeys (the KeyMap section of config.ini) and port 1's gamepad hotkey chords.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum HotkeyActionId {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_TURBO = 1,
    HOTKEY_VOLUME_UP = 2,
    HOTKEY_VOLUME_DOWN = 3,
    HOTKEY_DISPLAY_PERF = 4,
    HOTKEY_REWIND = 5,
    HOTKEY_SAVE_STATE_MENU = 6,
    HOTKEY_SCANLINES = 7,
    HOTKEY_TURBO_TOGGLE = 8,
    HOTKEY_CAPTURE_MARK = 9,
    HOTKEY_OPEN_LAUNCHER = 10,
    HOTKEY_ACTION_COUNT = 11,
};

// SDL modifier bits of the three classes.
constexpr int kHotkeyModShift = 0x0003;
constexpr int kHotkeyModCtrl = 0x00C0;
constexpr int kHotkeyModAlt = 0x0300;

struct HotkeyBinding {
    int32_t keycode;
    int32_t scancode;  // 0 when the key name has none
    int32_t mods;
};

struct HotkeyAction {
    HotkeyBinding bindings[4];
    int32_t count;
    int32_t unbound;  // named in the file without a usable key: no defaults
};

// Clears every action, reads the KeyMap section of path (null, empty or unreadable: nothing), then
// gives actions that the file did not name their defaults.
void host_keymap_load(const char* path);
void apply_defaults(void);
// Whole-text comparison ignoring case; a null b is false.
bool ieq(const char* a, const char* b);
bool host_keymap_match_event(int action, int keycode, int scancode, int mods);
bool host_keymap_match(int action, int keycode, int mods);
// keys: SDL keyboard state of 512 entries.
bool host_keymap_down(int action, const uint8_t* keys, int mods);
const char* host_keymap_label(int action, char* buf, size_t size);
// The action's key in the [KeyMap] section ("Rewind", "Turbo" ...); "" for no action.
const char* host_keymap_key(int action);
const HotkeyAction* host_keymap_action(int action);

// Whether a pad hotkey code (action 0 rewind, 1 savestate menu, 2 fast forward, 3 fast-forward
// toggle) is held on port 1's gamepad.
bool hotkey_shortcut_down(int action, int code);
// The same test over given button and axis states (bit n = SDL button n; axes 0..5).
bool hotkey_code_held(int action, int code, uint32_t buttons, const int16_t axes[6]);
