// Widescreen parts this build does not have: the backdrop stretch is off and the ordering-table UI
// pre-pass finds no items; the draw path's scene-state words start neutral.

#include "psx/gpu_widescreen.h"

// Backdrop transforms: stretch off.
extern "C" {
int g_ws_bd_stretch_on = 0;
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
}
// --- neutral answers for the GP0 draw path ------------------------------------------------------
extern "C" {
// Scene state written by the GP0 pre-dispatch.
int32_t s_bg_phase_frame = -1, s_bg_phase_over = 0, ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
}

// OT UI pre-pass: no items.
extern "C" int ws_ui_prepass_shared(uint32_t) { return 0; }
