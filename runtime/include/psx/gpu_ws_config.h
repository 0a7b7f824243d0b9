// Widescreen engine: configuration setters, shared arithmetic, the per-frame scene verdicts, the
// packet tag tables and their switches. Everything runs on the main thread; no locks.
#pragma once

#include <stdint.h>

#include "psx/gpu_widescreen.h"

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// --- configuration -------------------------------------------------------------------------------
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int flag);
void gpu_ws_set_auto_ui_squash(int flag);
void gpu_ws_set_auto_ui_in_place(int flag);
void gpu_ws_set_auto_ui_proportional(int flag);
void gpu_ws_set_clear_reveal(int flag);
void gpu_ws_set_gte_game_mode(int flag);
void gpu_ws_set_precise_nclip(int flag);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int len);
void gpu_ws_set_cull_guard_pixels(int n);
void gpu_ws_set_activation_guard_pixels(int n);
void gpu_ws_set_auto_hooks(int cull, int backdrop);
void gpu_ws_set_margin_override(int n);
void gpu_ws_set_local_view_only(int flag);
void gpu_ws_set_local_view_scope(int flag);
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
void gpu_ws_set_local_viewport_native_wide(int flag);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int n);
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
int gpu_ws_set_view_bounds_override(int enable, int32_t min, int32_t max);
// Scene predicates are mod function pointers; the mod runtime clears them before unloading a mod.
typedef int (*WsScenePredicate)(void);
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn);
void psx_mod_set_native_wide_projection_correction(int flag);
void psx_mod_set_native_wide_near_clip(void);
// Backdrop margin mode of the cull hooks: -2 adaptive preload, else 0.
void gpu_ws_set_adaptive_backdrop_preload(int flag);
extern int g_ws_bd_margin;

// Configuration as stored (read by the draw path, the hooks and the debug server).
extern int ws_cfg_num, ws_cfg_den;
extern uint32_t ws_anchor_addr;
extern int ws_margin_override, ws_cull_guard_pixels, ws_activation_guard_pixels;
extern int ws_local_view_only, ws_local_view_scope;
extern int ws_full_2d, ws_auto_ui_squash, ws_auto_ui_in_place, ws_auto_ui_proportional;
extern int ws_gte_game_mode_cfg, ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern int ws_local_viewport_slot, ws_local_viewport_native;
extern int ws_gameplay_state_value_count;
extern uint32_t ws_gameplay_state_addr;
extern int ws_local_width_count;

// --- shared arithmetic and verdicts --------------------------------------------------------------
int gpu_ws_configured_x_reveal(void);
int ws_nw_extra(void);
int ws_native_wide_active(void);
int ws_nw_present_width(void);
int ws_disp_x(void);
int gpu_ws_netplay_local_viewport_base_x(void);
int ws_game_mode(void);
int gpu_ws_precise_nclip_enabled(void);
void ws_view_sample(void);
void gpu_pgxp_rederive_enable(void);
int gpu_ws_native_wide_projection_correction(uint64_t* vertices);
int gpu_ws_local_view_only(void);

// Scene stamps (low 32 bits of the host frame counter).
extern int32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts, ws_last_gte_stamp;
extern int32_t ws_last_world3d_stamp, ws_sust_world3d_stamp, ws_last_tag_stamp;

typedef struct WsDebugInfo {
    int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
    int32_t squash[2];
    int32_t mode, nw_extra, view_anchor;
    WsView view;
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone[8];
    uint32_t aspect_cone_high[3];
    uint64_t angle_calls, angle_43_identity;
    uint32_t angle_max_vanilla, angle_max_widened;
    int32_t bd_veto;
    uint32_t bd_eval_frame, bd_rects, bd_last_short;
    int32_t bd_full, bd_short;
    int32_t bd_x[2];
    int32_t bd_reveal;
    uint32_t bd_canon_pct, bd_left_pct, bd_right_pct;
    uint64_t bd_evaluations, bd_short_frames;
} WsDebugInfo;
void gpu_ws_get_debug(WsDebugInfo* out);

// --- packet tags ---------------------------------------------------------------------------------
void gpu_ws_tag_hud_prim(uint32_t addr, int32_t anchor);
void gpu_ws_tag_background_prim(uint32_t addr);
void gpu_ws_tag_black_reveal_rect(uint32_t addr);
void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t repeats);
void gpu_ws_tag_feedback_rect(uint32_t addr);
void gpu_ws_tag_screen_mask_quad(uint32_t addr);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float factor);
void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor_x);
void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor_x, int32_t period, int32_t tile_w);
void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor);
void psx_ws_sprite_tag(struct CPUState* ctx);
void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t anchor);
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag);
// Setter calls refused for bad input (bad address, unreadable or wrong packet, bad value).
uint64_t gpu_ws_tag_refusals(void);

// Guard hash of n command words.
uint64_t ws_packet_guard(const uint32_t* words, uint32_t n);
// 1 with the words and count of the drawing command at addr, else 0.
int ws_hud_command_words(uint32_t addr, uint32_t* words, uint32_t* count);

typedef struct WsTagStats {
    uint64_t calls, rejected, hits, stale, mismatched;
    uint32_t last_tag_frame, last_hit_frame;
} WsTagStats;
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
int gpu_ws_background_stretch_active(void);
int gpu_ws_display_width(void);
// Value of a live repeat or feedback rectangle tag on the current command, 0 when none.
int ws_repeat_rect_tag(void);
int ws_feedback_rect_tag(void);
int ws_reveal_clear_tag(void);
// Scale factor of a live radial screen-mask tag on the current command, 0 when none.
float ws_radial_screen_mask_tag(void);
// Anchor sign of the current packet's live role tag (node-header key); 0 when none.
int ws_primitive_role_sign(void);

// Switches.
void gpu_ws_set_nw_hud_corners(int flag);
int gpu_ws_set_nw_hud_tag_rects(int flag);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int flag);
void gpu_ws_set_nw_flat_backdrop(int flag);
void gpu_ws_set_nw_phase_backdrop(int flag);
void gpu_ws_set_nw_textured_edges(int flag, int percent);
extern int ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop,
    ws_nw_textured_edges;

// Split screen.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* split, int* left_age, int* right_age);

// Debug filter of the backdrop class.
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
int32_t ws_bg_phase_note(uint32_t opcode);
// Rank of the current node in an ordering-table walk, 0xFFFF outside one.
extern uint16_t gp0_ot_rank;

#ifdef __cplusplus
}
#endif
