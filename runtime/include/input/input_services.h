// Services of the host's event, menu and mouse layer that the pad sampling consults.
#pragma once

#include <stdint.h>

// The savestate menu is open.
extern bool savestate_menu_open;

extern "C" {
// 1 while the post-load input guard holds.
int savestate_input_guard_active(void);
int psx_rewind_is_open(void);
// A title may block rewind; the setter answers 1 when accepted.
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);
// 1 while a host UI takes the input.
int psx_host_ui_capture_active(void);
// Local mouse policy: forgets its state; folds the mouse into player 1's right stick.
void psx_local_mouse_reset(void);
void psx_local_mouse_pad(bool present, bool analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
}
