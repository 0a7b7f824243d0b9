// Neutral GPU services until the widescreen machinery lands: widescreen is off.
#include <cstring>

#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/host_shell.h"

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
int g_ws_tex_edge_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
}
// Renderer queries: no split viewport, no background composite, flat primitives are not backdrop,
// and the debug gate keeps no counters.
extern "C" int gpu_ws_netplay_local_viewport_width(void) { return 0; }
extern "C" int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }
// Native widescreen is never engaged: no extra width.
extern "C" int ws_nw_extra(void) { return 0; }
extern "C" int gpu_ws_background_requires_full_composite(void) { return 0; }
extern "C" int gpu_ws_nw_flat_backdrop_enabled(void) { return 0; }
extern "C" void psx_ws_dbg_gate_frame_snapshot(void) {}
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
// Scene state: the evidence of the GP0 pre-dispatch and the backdrop detector restart; stamps
// become "long ago".
extern "C" void gpu_ws_reset_scene(void)
{
    const int32_t f = int32_t(uint32_t(s_frame_count));
    s_bg_phase_frame = -1;
    s_bg_phase_over = 0;
    ws_last_3d_stamp = ws_last_ovh_stamp = ws_sust_ovh_stamp = f - 1000;
    ws_ovh_frame = -1;
    ws_ovh_count = ws_ovh_prev = 0;
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
}
// Tag tables: none kept yet, so a reset has nothing to clear.
extern "C" void gpu_ws_clear_tag_tables(void) {}
extern "C" void gpu_ws_reset_fmv_cache(void) {}

// --- neutral answers for the GP0 draw path ------------------------------------------------------
extern "C" {
// Widescreen configuration: no squeeze, no HUD squash, no split view, no camera view.
int ws_xnum = 1, ws_xden = 1;
int ws_hud_sprt = 0;
int ws_precise_nclip_cfg = 0;
int ws_local_viewport_cfg = 0;
uint32_t ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
uint32_t g_bg2d_host_generation = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
// Primitive census: on from start-up.
int ws_census_on = 1;
// HUD transforms: no shared UI copy is being drawn.
int ws_shared_ui_copy = -1;
// Scene state written by the GP0 pre-dispatch.
int32_t s_bg_phase_frame = -1, s_bg_phase_over = 0, ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
WsBackdropDetector ws_bdx = {};
}

// Widescreen configuration: no view is sampled, native wide is off, the split gate never opens.
extern "C" void ws_view_current(WsView* out) { *out = {}; }
extern "C" int ws_nw_configured_offset(void) { return 0; }
extern "C" int ws_disp_w(void)
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? int(di.width) : 320;
}
extern "C" int ws_vertical_split_active(void) { return 0; }
// Primitive tagging: nothing is tagged.
extern "C" int psx_ws_prim_is_tagged(void) { return 0; }
extern "C" int ws_explicit_hud_anchor(int*) { return 0; }
extern "C" int ws_tagged_anchor(int32_t*) { return 0; }
extern "C" int ws_screen_tag(int32_t*) { return 0; }
extern "C" int ws_screen_mask_tag_lookup(uint32_t, uint32_t, uint32_t) { return 0; }
// HUD and UI transforms: no scaling, no shift, no UI items.
extern "C" int ws_auto_ui_transform_part(int32_t*, int32_t*, int) { return 0; }
extern "C" void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
extern "C" int ws_auto_ui_transform_rect(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
extern "C" int32_t ws_sprt_fixed_transform(int32_t*, int32_t, int32_t, int32_t) { return 0; }
extern "C" int32_t ws_nw_hud_shift(int32_t, int32_t) { return 0; }
extern "C" void ws_nw_hud_shift_vertices(int32_t*, int) {}
extern "C" const WsUiItem* ws_auto_ui_item(void) { return nullptr; }
// OT UI pre-pass: no items.
extern "C" int ws_ui_prepass_shared(uint32_t) { return 0; }
// Screen-space and backdrop transforms: nothing is widened, remapped or continued.
extern "C" void ws_view_packet(WsView*) {}
extern "C" void ws_screen_transform_quad(int32_t*) {}
extern "C" void ws_expand_fullscreen_rect(int32_t*, int32_t, int32_t*, int32_t) {}
extern "C" void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
extern "C" int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
extern "C" void ws_screen_mask_extend(const int32_t*, const int32_t*, uint16_t) {}
extern "C" void ws_reveal_clear_rect(int32_t, int32_t) {}
extern "C" int ws_tiled_strip(int32_t*, int32_t, int32_t*, int32_t, int32_t*) { return 0; }
extern "C" void ws_repeat_rect_margins(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
extern "C" void ws_bdx_rect(int32_t, int32_t, int32_t, int32_t) {}
extern "C" void ws_bdx_evaluate(void) {}

// No split-screen detection: a frame is never seen as a vertical split.
extern "C" int gpu_last_frame_vertical_split_screen(void) { return 0; }

// No GPU widescreen rendering: the configuration is taken and no frame is local-view-only.
extern "C" void gpu_ws_configure(int, int, uint32_t, int, int) {}
extern "C" int gpu_ws_local_view_only(void) { return 0; }
extern "C" void gpu_ws_set_auto_ui_proportional(int) {}
