// Rewind, a service of the input and in-game menu layer. The feature is not part of this build:
// the entry points keep their shapes and do nothing, except the title-blocked flag.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The user's rewind setting.
extern int g_rewind_enabled;

int psx_rewind_title_blocked(void);
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_snap_count(void);
void psx_rewind_set_depth(int snapshots);
void psx_rewind_set_interval(int frames);
void psx_rewind_set_enabled(int on);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t game_identity);
void psx_rewind_shutdown(void);
int psx_rewind_discard_history(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
void psx_rewind_note_frame(void);
// The rewind poll at the safe point.
void psx_rewind_poll(struct CPUState* ctx, uint32_t pc_hint);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
void psx_rewind_move(int steps);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now);
void psx_rewind_present_tick(uint32_t now);
// The rewind strip over the picture (the on-screen image contract) and its slide-in fraction 0..1.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
double psx_rewind_slide(void);

#ifdef __cplusplus
}
#endif
