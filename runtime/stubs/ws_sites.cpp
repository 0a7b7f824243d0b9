// Neutral widescreen site hooks until the widescreen engine lands: widescreen off, no site is
// recognised and no value is rewritten.
#include "psx/ws_sites.h"

// Answers the widescreen hooks as if widescreen were off. Site tests report no match, branch hooks
// return the decision they were given or compute the ordinary comparison, and bound hooks return
// their operand. The comparisons must keep the exact MIPS signedness and immediate extension,
// because their result stands in for the guest instruction's own. The backdrop value hook is the
// one that changes state, by clearing a flag.
int32_t g_psx_ws_interp_hooks = 0;

extern "C" int psx_ws_auto_cull_on(void) { return 0; }
extern "C" int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
// On 0 the output pointer is left unwritten, so its target holds no result to use.
extern "C" int psx_ws_cull_scale_site(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
extern "C" int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
extern "C" int psx_ws_cull_keep_site(uint32_t, uint32_t, uint32_t, uint32_t*) { return 0; }
extern "C" int psx_ws_is_cull_screen_x_site(uint32_t) { return 0; }
// Unsigned, as in sltu: 0xFFFFFFFF counts as the largest value, not as -1.
extern "C" uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt) { return rs < rt; }
extern "C" int psx_ws_is_cull_bltz_site(uint32_t) { return 0; }
// The cast makes the sign bit decide: 0x80000000 gives 1, 0 gives 0.
extern "C" int psx_ws_cull_bltz(uint32_t rs) { return int32_t(rs) < 0; }
extern "C" int psx_ws_cull_bltz_hi(uint32_t rs) { return int32_t(rs) < 0; }
extern "C" int psx_ws_is_cull_bgez_site(uint32_t) { return 0; }
// Exact complement of the bltz test, so 0 counts as taken.
extern "C" int psx_ws_cull_bgez(uint32_t rs) { return int32_t(rs) >= 0; }
extern "C" int psx_ws_is_cull_branch_keep_site(uint32_t) { return 0; }
// The outcome worked out by the caller passes through untouched.
extern "C" int psx_ws_nclip_branch(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
extern "C" int psx_ws_masked_reject_site(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
extern "C" int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) { return 0; }
extern "C" int psx_ws_is_cull_bias_lower_site(uint32_t) { return 0; }
extern "C" int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
extern "C" int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
extern "C" uint32_t psx_ws_screen_x_bound(uint32_t imm) { return imm; }
extern "C" int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_depth_bound(uint32_t imm) { return imm; }
extern "C" int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_cull_slti_lower(uint32_t, uint32_t) { return 0; }
extern "C" int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
// The 16-bit immediate is sign-extended and compared as signed: with imm 0xFFFF, which is -1, an
// rs of 0xFFFFFFFE gives 1 and an rs of 0 gives 0.
extern "C" uint32_t psx_ws_cull_slti(uint32_t rs, uint32_t imm) { return int32_t(rs) < int32_t(int16_t(imm)); }
extern "C" int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
extern "C" int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_cull_vxrange(uint32_t, uint32_t) { return 0; }
extern "C" int psx_ws_is_cull_range_site(uint32_t) { return 0; }
// Sign-extends first and then compares as unsigned, as sltiu does: imm 0xFFFF becomes 0xFFFFFFFF,
// so an rs of 5 gives 1.
extern "C" uint32_t psx_ws_cull_sltiu(uint32_t rs, uint32_t imm) { return rs < uint32_t(int32_t(int16_t(imm))); }
extern "C" uint32_t psx_ws_player_x_bound(uint32_t value) { return value; }
// Moves the low half of the word to the top, as lui does: 0x3C011234 gives 0x12340000.
extern "C" uint32_t psx_ws_cull_lui_hi(uint32_t word) { return (word & 0xFFFF) << 16; }
extern "C" int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_plane_nx(uint32_t value) { return value; }
extern "C" int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_xclip_bound(uint32_t value) { return value; }
extern "C" int psx_ws_is_backdrop_site(uint32_t) { return 0; }
extern "C" uint32_t psx_ws_backdrop_x(uint32_t value) { return value; }
extern "C" int psx_ws_backdrop_preload(void) { return 0; }

// Screen-cull recognition, clip-edge sites and the backdrop value: nothing is recognised, values
// pass unchanged; the value hook consumes the interpreter's flag as the engine's does.
extern "C" int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
extern "C" int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
extern "C" int psx_ws_is_cull_clip_edge_x_load_site(uint32_t) { return 0; }
extern "C" int32_t psx_ws_clip_edge_x(int32_t value, int32_t) { return value; }
extern "C" int32_t psx_ws_clip_edge_width(void) { return 320; }
extern "C" int32_t psx_ws_backdrop_value(int32_t value, int, int32_t)
{
    // Cleared although the value is unchanged; otherwise a flag raised for this value would still
    // be up at the next call.
    g_ws_bd_from_interp = 0;
    return value;
}
extern "C" void psx_ws_backdrop_ring_note(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          uint32_t, uint32_t)
{
}
