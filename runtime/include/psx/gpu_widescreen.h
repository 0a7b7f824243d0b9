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

// Re-selects the backend's native-wide render target after the draw area or configuration changed.
void ws_nw_sync_target(void);
// 1 when the netplay split layout applies; fills the non-null outputs (VRAM x of the local half,
// half width, presented width, side offset).
int ws_local_viewport_layout(int* base_x, int* half_w, int* present_w, int* side);
// 1 when the current GP0 packet is tagged as world geometry.
int ws_tagged_world_primitive(void);
// Record address of the current GP0 command when it comes from the host background arena, else 0.
uint32_t ws_bg2d_host_packet(void);
// The host background arena (29-bit base, size in bytes; size 0 = none).
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_size;

// Backdrop stretch on the wide pass: switch, and percentage (0 = fit the wide width).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

#ifdef __cplusplus
}
#endif
