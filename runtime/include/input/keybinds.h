// Keyboard and mouse-button bindings of up to five players onto the console pad (keybinds.ini).
// Codes: 0 unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_KEYBINDS_PLAYERS 5
#define PSX_KEYBINDS_BUTTONS 24
#define PSX_KEYBINDS_MOUSE_FIRST 513
#define PSX_KEYBINDS_CODE_MAX 517

// Sets the file path from argv0 or a directory, merges the file into the bindings (writing it from
// the current bindings when it cannot be opened).
void psx_keybinds_init(const char* argv0_or_dir);
void psx_keybinds_save(void);
// The 5 x 24 primary codes.
const int32_t* psx_keybinds_get(void);
// Active-low pad word of controls 0..15; 0xFFFF for a bad player (1..5) or no keys.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player);
// Held stick keys overwrite their bytes of out (LX LY RX RY); others are left as they are.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t out[4]);
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
// The keyboard state for hotkeys, with player 1's suppressed keys released.
void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst);
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int code);
int psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_set_session_player(int player, const int32_t binds[24]);
void psx_keybinds_clear_session_players(void);
// The file path in use ("keybinds.ini" until init).
const char* psx_keybinds_path(void);

#ifdef __cplusplus
}

// A binding text as a code (scancode names, aliases, mouse buttons); 0 when nothing matches.
int name_to_scancode(const char* text);
// The file's name for a code: "None", "Mouse1".."Mouse5", or SDL's scancode name.
const char* keybinds_code_name(int code);
#endif
