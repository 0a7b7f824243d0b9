// Widescreen scene state consulted outside the GPU.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when this frame is presented at native 4:3 (menus, 2D screens, movies).
int gpu_ws_present_native_43(void);
// Counts vertices projected by the GTE this frame.
void psx_ws_note_gte_project(int32_t n);
// Backdrop class of the primitive being drawn: 0 ordinary, 1 backdrop, 2 textured edge.
int psx_ws_prim_in_backdrop(void);

// Widescreen mode: 0 off, 1 projection (horizontal squeeze), 2 native wide.
extern int ws_mode;
// Clear the revealed margins of 2D stages.
extern int ws_clear_reveal;

// Parts of a GPU reset: the scene bookkeeping (latch, backdrop detector, frame stamps, projection
// and overhang counters), the packet tag tables, and the movie cache with the scene hold.
void gpu_ws_reset_scene(void);
void gpu_ws_clear_tag_tables(void);
void gpu_ws_reset_fmv_cache(void);

// Backdrop stretch on the wide pass: switch, and percentage (0 = fit the wide width).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

#ifdef __cplusplus
}
#endif
