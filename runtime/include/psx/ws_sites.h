// Widescreen hooks that interpreted guest code consults at recognised sites: the site tests and
// value rewrites of the widescreen engine, and the interpreter's own pattern classifiers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while any hook below (engine sites or the interpreter's classifiers) could claim or
// rewrite an interpreted instruction. While it is 0 every site test answers 0 and every value
// passes unchanged, and the interpreter's fast path skips them all.
extern int32_t g_psx_ws_interp_hooks;

// 4:3 pixels by which the screen is widened (0 = the game's own values), and the cull activation margin.
int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);
int psx_ws_auto_cull_on(void);

int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
int psx_ws_aspect_cone_site(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t result, uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t result, uint32_t* out);
int psx_ws_is_cull_screen_x_site(uint32_t pc);
uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_cull_bltz(uint32_t rs);
int psx_ws_cull_bltz_hi(uint32_t rs);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_cull_bgez(uint32_t rs);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t rs, int taken);
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t rs, int taken);
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
uint32_t psx_ws_screen_x_bound(uint32_t imm);
int psx_ws_is_cull_depth_site(uint32_t pc);
uint32_t psx_ws_depth_bound(uint32_t imm);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
uint32_t psx_ws_cull_slti_lower(uint32_t rs, uint32_t word);
int psx_ws_is_cull_slti_site(uint32_t pc);
uint32_t psx_ws_cull_slti(uint32_t rs, uint32_t imm);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
uint32_t psx_ws_cull_vxrange(uint32_t rs, uint32_t word);
int psx_ws_is_cull_range_site(uint32_t pc);
uint32_t psx_ws_cull_sltiu(uint32_t rs, uint32_t imm);
uint32_t psx_ws_player_x_bound(uint32_t value);
uint32_t psx_ws_cull_lui_hi(uint32_t word);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
uint32_t psx_ws_local_viewport_width(uint32_t value);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
uint32_t psx_ws_plane_nx(uint32_t value);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
uint32_t psx_ws_xclip_bound(uint32_t value);
int psx_ws_is_backdrop_site(uint32_t pc);
uint32_t psx_ws_backdrop_x(uint32_t value);
int psx_ws_backdrop_preload(void);

// Screen-cull recognition over a window of instruction words: the window holds a screen test
// (a width and a height compare), and the word at n is such a test's BLTZ.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int n);
// Clip-edge x loads: the site test, the widened value and the screen width compared against.
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int32_t psx_ws_clip_edge_x(int32_t value, int32_t width);
int32_t psx_ws_clip_edge_width(void);
// A backdrop column bound moved out by the margin (toward_right: the upper bound), and the trace
// entry the interpreter writes for each bound it rewrites.
int32_t psx_ws_backdrop_value(int32_t value, int toward_right, int32_t delta);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                               int32_t cnt, uint32_t base, uint32_t dl);

// The interpreter's own classifiers of code it has no site list for.
int ws_cull_bltz_site(uint32_t pc);
int ws_cull_site(uint32_t pc);
int32_t ws_clip_edge_load(uint32_t pc, int32_t value);
// Backdrop column bound at pc: 0 none, 1 the lower bound, 2 the upper; *delta the distance between
// the two bounds' immediates.
int ws_backdrop_site_kind(uint32_t pc, int16_t* delta);
// Backward searches over the window the last backdrop classification copied: reg holds a known
// constant (*out) just before word index, or a value derived from the camera x halfword. The walk
// stops at floor and follows at most depth writers.
bool psx_ws_bd_constant(int index, int floor, int reg, int depth, int32_t* out);
bool psx_ws_bd_camera(int index, int floor, int reg, int depth);
// Rewrites ADDI/ADDIU/ADDU/OR at a recognised backdrop site; 1 when it did (the instruction is done).
int ws_backdrop_rewrite(struct CPUState* ctx, uint32_t pc, uint32_t word);
// Set when the interpreter rewrites a backdrop value (the value hook reads and clears it), and the
// guest range of the backdrop column table last seen.
extern int32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;

#ifdef __cplusplus
}
#endif
