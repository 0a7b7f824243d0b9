// The savestate front end: the menu image (twelve slots, three shown, drawn in software with the
// 8x8 font into a 640x480 ARGB image), the action that turns a menu choice into a save or load
// request, and the notifications through which the savestate subsystem reports its results.
#pragma once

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

// Reports of the savestate subsystem: a slot save or load finished; a request was refused; any
// state load completed; the rollback engine or the self-check loaded a snapshot.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
void psx_frontend_on_savestate_refused(int is_load, int slot, const char* reason);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);

// Slot services of the savestate subsystem that the menu reads and asks.
// 1 when slot 0..11 has a non-empty state file.
int savestate_slot_exists(int slot);
// 1 with the file's modification time (seconds since 1970) when the slot exists; *out is zeroed first.
int savestate_slot_mtime(int slot, int64_t* out);
// 1 when the slot's 128x96 ARGB thumbnail was read into buffer.
int savestate_read_thumb(int slot, uint32_t* buffer, int width, int height);
// Asks for a save or load of slot at the next safe point; 1 when queued, 0 when refused.
int savestate_request_save(int slot);
int savestate_request_load(int slot);
// 1 while savestates are blocked for the running title.
int savestate_title_blocked(void);
}
