// Neutral GPU services until the widescreen machinery lands: widescreen is off.
#include "psx/gpu_widescreen.h"

extern "C" int gpu_ws_present_native_43(void) { return 0; }
extern "C" void psx_ws_note_gte_project(int32_t) {}
// Primitive tagging: nothing is tagged, so nothing is backdrop.
extern "C" int psx_ws_prim_in_backdrop(void) { return 0; }
// Widescreen configuration: widescreen off, no reveal clearing, backdrop stretch off.
extern "C" {
int ws_mode = 0;
int ws_clear_reveal = 0;
int g_ws_bd_stretch_on = 0;
int g_ws_bd_stretch_pct = 0;
}
// Native-wide targets and the split layout: widescreen is off, so there is nothing to select.
extern "C" void ws_nw_sync_target(void) {}
extern "C" int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }
// Primitive tagging: nothing is tagged as world geometry.
extern "C" int ws_tagged_world_primitive(void) { return 0; }
// 2D background streaming: no host arena is configured.
extern "C" {
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
}
extern "C" uint32_t ws_bg2d_host_packet(void) { return 0; }
// Scene state and tag tables: none kept yet, so a reset has nothing to clear.
extern "C" void gpu_ws_reset_scene(void) {}
extern "C" void gpu_ws_clear_tag_tables(void) {}
extern "C" void gpu_ws_reset_fmv_cache(void) {}
