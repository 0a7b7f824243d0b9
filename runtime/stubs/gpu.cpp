// Neutral GPU services until the widescreen machinery lands: widescreen is off.

#include "psx/gpu_widescreen.h"

// Backdrop transforms: stretch off.
extern "C" {
int g_ws_bd_stretch_on = 0;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
}
// 2D background streaming: no host arena is configured.
extern "C" {
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
}
extern "C" uint32_t ws_bg2d_host_packet(void) { return 0; }

// --- neutral answers for the GP0 draw path ------------------------------------------------------
extern "C" {
uint32_t g_bg2d_host_generation = 0;
// Primitive census: on from start-up.
int ws_census_on = 1;
// HUD transforms: no shared UI copy is being drawn.
int ws_shared_ui_copy = -1;
// Scene state written by the GP0 pre-dispatch.
int32_t s_bg_phase_frame = -1, s_bg_phase_over = 0, ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
WsBackdropDetector ws_bdx = {};
}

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
