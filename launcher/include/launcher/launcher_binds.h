// The launcher's binding back end: every read and write of a binding file by the launcher's screens
// goes through these operations, which keep the model's label tables in step with the files. Each
// operation branches on the model's system profile; a null model, profile or system id does nothing.
// Players are numbered 1..8 unless an index 0..7 is named. No operation reports an error: a file
// that cannot be read gives defaults, one that cannot be written is left as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loading and display. Null or empty paths stand for "config.ini" and "keybinds.ini" in the
// working folder; the PlayStation pad file is "input.ini" beside the keybinds file.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// The input.ini path derived from the remembered keybinds path (a static buffer).
const char* psx_input_ini_path(void);

// Keyboard bindings; code is a scancode, 513..517 a mouse button, 0 clears.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int row, int slot, int code);
void launcher_binds_set_button(LauncherModel* model, int player, int row, int code);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);

// Gamepad bindings: kind 0 clears, 1 button index, 2 axis index in the direction of sign.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int row, int kind, int index, int sign);
void launcher_binds_reset_player(LauncherModel* model, int player);

// PlayStation pad profiles in input.ini.
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int i, char* guid_out, int guid_cap, char* name_out, int name_cap);
int launcher_binds_psx_name_is_custom(const char* guid);

// Pad assignment: every launcher frame after the pads were polled, and before the game starts.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadEntry* pads, int count);
int psx_guid_claimed_by_other(const LauncherModel* model, int index, const char* guid);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadEntry* pads, int count);

// Hotkeys (all profiles): action 0..17, an SDL keycode (0 clears) and an SDL modifier mask.
void launcher_binds_set_hotkey(LauncherModel* model, int action, int keycode, int modifiers);
extern const char* const kHotkeyKey[LAUNCHER_HOTKEYS];

// Sets "key = value" inside one section of a text file, keeping every other line; see the
// definition for the replace, uncomment and insert rules. The result is published atomically.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// The label of a keyboard binding code: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name.
const char* scancode_label(int code);
// The display name of a pad without a usable name, made from its GUID.
void launcher_generated_pad_name(const char* guid, char* out, size_t size);

// SNES gamepad order in config.ini (player index 0 or 1; 12 tokens of up to 47 characters).
#define SNES_ORDER_COUNT 12
#define SNES_TOKEN_SIZE 48
void snes_gamepad_read_config_order(int player_index, char order[SNES_ORDER_COUNT][SNES_TOKEN_SIZE]);
void snes_gamepad_write_config_order(int player_index, const char order[SNES_ORDER_COUNT][SNES_TOKEN_SIZE]);
void snes_gamepad_reset_player(int player_index);
// The order in launcher row order.
void snes_gamepad_read_controls(int player_index, char out[SNES_ORDER_COUNT][SNES_TOKEN_SIZE]);
void snes_gamepad_label(const char* token, char out[32]);
int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadEntry* pads, int count);

// The two-player keyboard store of consoles without one of their own (keybinds.ini): per player 16
// scancodes in the order a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3.
#define RECOMPUI_KEYBINDS_BUTTONS 16
typedef struct RecompuiKeybinds {
    int32_t player[2][RECOMPUI_KEYBINDS_BUTTONS];
} RecompuiKeybinds;
void recompui_keybinds_init(const char* source_path);
const RecompuiKeybinds* recompui_keybinds_get(void);
int recompui_keybinds_button_count(void);
const char* recompui_keybinds_button_name(int row);
// player 2 is the second record, any other value the first.
int recompui_keybinds_get_button(int player, int row);
void recompui_keybinds_set_button(int player, int row, int scancode);
void recompui_keybinds_reset_player(int player);
void recompui_keybinds_save(void);
// Buttons held per the SDL keyboard state, active high: bit 11 b, 10 y, 9 select, 8 start, 7 up,
// 6 down, 5 left, 4 right, 3 a, 2 x, 1 l, 0 r.
uint16_t recompui_keybinds_read_player(const uint8_t* keyboard_state, int player);

// N64 (input.cfg beside an input.ini pad store), "n64" profile.
#define N64_INPUT_COUNT 18
// device 0 "kb", 1 "pad"; kind 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-.
void rui_n64_binds_init(const char* path);
void rui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value);
void rui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value);
void rui_n64_binds_reset_device(const char* path, int device);
void rui_n64_binds_label(int kind, int value, char* buf, size_t size);
const char* n64_input_ini_path(void);
void launcher_binds_set_field(LauncherModel* model, int player, int row, int slot, int kind, int value);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

// NES keybinds file (four players' keys, the Zapper, twelve camera keys), "nes" profile.
#define NES_KEY_COUNT 8
int nes_kb_name_to_scancode(const char* name);
void rui_nes_binds_init(const char* path);
int rui_nes_binds_get(const char* path, int player, int key);
void rui_nes_binds_set(const char* path, int player, int key, int scancode);
void rui_nes_binds_reset(const char* path, int player);
void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void rui_nes_zapper_set(const char* path, int mouse, int crosshair);
int rui_nes_camera_bind_get(const char* path, int index);
void rui_nes_camera_bind_set(const char* path, int index, int scancode);
void rui_nes_camera_bind_reset(const char* path);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel* model, int index, int scancode);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);

// Genesis settings.ini sections [input.p1]..[input.p4], "genesis" profile.
#define GENESIS_BUTTON_COUNT 12
void rui_genesis_binds_init(const char* path);
int rui_genesis_binds_get_key(const char* path, int player, int button);
void rui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* sign);
void rui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void rui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int sign);
void rui_genesis_binds_reset(const char* path, int player);
void genesis_pad_label(int kind, int index, int sign, char out[32]);

// Game Boy runtime_prefs.ini keyboard lines, "gb" and "gbc" profiles (one player, two slots).
#define GB_BUTTON_COUNT 8
void rui_gb_binds_init(const char* path);
int rui_gb_binds_get_slot(const char* path, int button, int slot);
int rui_gb_binds_get(const char* path, int button);
void rui_gb_binds_set_slot(const char* path, int button, int slot, int scancode);
void rui_gb_binds_set(const char* path, int button, int scancode);
void rui_gb_binds_reset(const char* path);

#ifdef __cplusplus
}
#endif
