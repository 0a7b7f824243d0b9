// Widescreen hooks that interpreted guest code consults at recognised sites: the site tests and
// value rewrites of the widescreen engine, and the interpreter's own pattern classifiers.
#pragma once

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

// The interpreter's own classifiers of code it has no site list for.
int ws_cull_bltz_site(uint32_t pc);
int ws_cull_site(uint32_t pc);
int32_t ws_clip_edge_load(uint32_t pc, int32_t value);
// Rewrites ADDI/ADDIU/ADDU/OR at a recognised backdrop site; 1 when it did (the instruction is done).
int ws_backdrop_rewrite(struct CPUState* ctx, uint32_t pc, uint32_t word);

#ifdef __cplusplus
}
#endif
