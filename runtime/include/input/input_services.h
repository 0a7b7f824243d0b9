// Services of the host's event, menu and mouse layer that the pad sampling consults.
#pragma once

#include <stdint.h>

// The savestate menu is open.
extern bool savestate_menu_open;

extern "C" {
// 1 while the post-load input guard holds.
int savestate_input_guard_active(void);
int psx_rewind_is_open(void);
// 1 while a host UI takes the input.
int psx_host_ui_capture_active(void);
// Local mouse policy: forgets its state; folds the mouse into player 1's right stick.
void psx_local_mouse_reset(void);
void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
}

// The fallback game menu, the savestate menu's image and requests, the disc tray and the in-game
// menu host's per-frame service, which the host's loops and hotkeys drive.
extern "C" {
int psx_runtime_menu_open(void);
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
void psx_runtime_menu_input(unsigned code, int repeat);
void psx_savestate_menu_set_state(int open, int slot);
void savestate_menu_submit(int save);
int psx_disc_tray_cycle(int disc, int origin);
void host_pause_service(void);
}
