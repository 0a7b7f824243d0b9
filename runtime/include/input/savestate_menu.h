// The savestate front end: the menu image (twelve slots, three shown, drawn in software with the
// 8x8 font into a 640x480 ARGB image), the action that turns a menu choice into a save or load
// request, and the notifications through which the savestate subsystem reports its results.
#pragma once

#include "psx/frontend_notify.h"
#include "psx/savestate.h"

#include <stdint.h>

constexpr int kSavestateMenuW = 640;
constexpr int kSavestateMenuH = 480;
constexpr int kSavestateSlots = 12;
constexpr int kSavestateThumbW = 128;
constexpr int kSavestateThumbH = 96;

extern "C" {
// Mirrors the menu's state into the image (slot clamped to 0..11); a change forces a redraw.
void psx_savestate_menu_set_state(int open, int slot);
// Slot files changed (a save, a disc change): the next image is drawn again.
void psx_savestate_menu_note_slots_changed(void);
// 1 while the menu is shown.
int psx_savestate_menu_needs_present(void);
// The open menu's image (drawn again only after a change): 1 with the image, or 0 with null, 0, 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

// Saves (save != 0) or loads the menu's selected slot; refusals are shown on screen.
void savestate_menu_submit(int save);

}
