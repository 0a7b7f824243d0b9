// Widescreen cull sites: tables of guest instructions that cull or clamp against the 4:3 screen,
// and the hooks that answer for them with the screen widened by the cull margin. The hooks only
// compute; without a margin every one of them returns the game's own result.
#include "psx/frame_count.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_nclip.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps tables of guest instruction addresses and works out the compare, branch or operand result
// a listed instruction should give on a wider screen. Setters load the tables, lookups ask whether
// a pc is listed, and value hooks take the guest's register or immediate and return the adjusted
// one; some tables also store the instruction word and do lookup and answer in one call.
// ws_sites_refresh_hooks sums up the table counts and configuration switches in this flag. Two
// recognisers further down find screen culls in raw instruction words without any table, and the
// backdrop code widens background positions and logs them in a ring. Tables, counters and ring are
// file-level state shared by setters and hooks.
int32_t g_psx_ws_interp_hooks = 0;

namespace {

// Strips the segment bits of a MIPS address, so the cached and uncached views of one instruction
// compare equal: 0x80012340 and 0xA0012340 both become 0x00012340. Stored addresses and looked-up
// ones must both pass through it.
constexpr uint32_t kPhys = 0x1FFFFFFF;
constexpr int kCap = 256;

// Address set searched by bisection. The first n entries of a must be masked with kPhys and in
// ascending order; duplicates do no harm to the search, and n = 0 makes has() return false.
struct AddrTable {
    uint32_t a[kCap];
    int n;
    bool has(uint32_t pc) const
    {
        pc &= kPhys;
        const uint32_t* it = std::lower_bound(a, a + n, pc);
        return it != a + n && *it == pc;
    }
};

AddrTable s_screen_x, s_bias, s_slti, s_range, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip,
    s_bltz, s_bgez, s_branch_keep, s_clip_edge, s_bias_lower;
int32_t s_clip_edge_width = 320;

// The expected word in this and the following site types is the instruction that must stand at
// addr. A lookup needs both to match, so the entry stays silent when other code occupies the same
// address.
struct MaskedRejectSite {
    uint32_t addr, expected, mask;
};
struct KeepSite {
    uint32_t addr, expected, result;
};
// Describes a register compare with one operand to be scaled: operand 1 picks rt and 0 picks rs.
// half is the unwidened half-width that the scale is relative to; zero or less leaves the operand
// unscaled.
struct ScaleSite {
    uint32_t addr, expected, operand;
    int32_t half;
};
struct AngleSite {
    uint32_t addr, expected;
};
struct NclipSite {
    uint32_t addr, expected;
};

MaskedRejectSite s_masked[kCap];
int s_masked_n = 0;
KeepSite s_keep[kCap];
int s_keep_n = 0;
ScaleSite s_scale[kCap];
int s_scale_n = 0;
AngleSite s_angle[kCap];
int s_angle_n = 0;
NclipSite s_nclip[kCap];
// Runs parallel to s_nclip by index. A nonzero entry makes the branch use the previous NCLIP's
// sign instead of the current one.
uint8_t s_nclip_previous[kCap];
int s_nclip_n = 0;
uint32_t s_bound_addr[64], s_bound_expected[64];
int s_bound_n = 0;
uint32_t s_backdrop[16];
int s_backdrop_n = 0;

// Immediates that the recognisers accept as a screen width or height. They are compared with the
// low 16 bits of an instruction, so a larger value in these lists can't match there.
uint32_t s_w_imms[8] = {320, 321}, s_h_imms[8] = {224, 241};
int s_w_n = 2, s_h_n = 2;

uint64_t s_angle_calls = 0, s_angle_43 = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;
uint64_t s_nclip_rescues = 0;

struct BackdropRingEntry {
    uint32_t f, pc;
    int32_t o, fin;
    uint32_t base, dl;
    int32_t k, wc, ext, cam, cnt;
};
// Holds the latest 512 backdrop records. s_bd_ring_seq counts the records written, and its value
// modulo 512 is the next slot to overwrite.
BackdropRingEntry s_bd_ring[512];
uint32_t s_bd_ring_seq = 0;

// Replaces a table's contents and returns the number of distinct addresses kept. A null list or a
// negative count leaves the table empty. Only the first kCap values of the input are read, so
// which sites survive an overlong list depends on the caller's order, not on address.
int ws_explicit_store(AddrTable& t, const uint32_t* values, int count, const char* name)
{
    t.n = 0;
    if (!values || count < 0)
        return 0;
    if (count > kCap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                     "in interpreted code\n",
                     name, count, kCap);
        count = kCap;
    }
    for (int i = 0; i < count; ++i)
        t.a[i] = values[i] & kPhys;
    // Sorting has to come first: std::unique drops only neighbouring duplicates, and has() relies
    // on ascending order. Inputs 0x80012340 and 0x00012340 mask to the same value and end as one
    // entry.
    std::sort(t.a, t.a + count);
    t.n = int(std::unique(t.a, t.a + count) - t.a);
    ws_sites_refresh_hooks();
    return t.n;
}

int clamp_count(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }
// Lets a setter receive a null companion list, whose fields then read as 0. The list must
// otherwise be as long as the address list.
uint32_t at(const uint32_t* list, int i) { return list ? list[i] : 0; }

// M, or 0 without a margin.
int32_t margin() { return std::max(psx_ws_x_margin(), 0); }

int32_t simm(uint32_t w) { return int16_t(w & 0xFFFF); }

// Rounds num/den to nearest, halves away from zero (den > 0).
int64_t round_div(int64_t num, int64_t den)
{
    // Integer division truncates toward zero, so negative values are mirrored, rounded and
    // mirrored back: -5/2 gives -((5 + 1) / 2) = -3, matching 5/2 = 3.
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

}  // namespace

// Recomputes the interpreter flag from scratch, so emptying one table can't switch the hooks off
// while another still has sites. A new table has to be added to this list or to the condition
// below, or its sites alone won't raise the flag.
extern "C" void ws_sites_refresh_hooks(void)
{
    const AddrTable* tables[] = {&s_screen_x, &s_bias,   &s_slti,  &s_range,       &s_slti_lower,
                                 &s_negsub,   &s_vxrange, &s_depth, &s_plane_nx,    &s_xclip,
                                 &s_bltz,     &s_bgez,    &s_branch_keep, &s_clip_edge, &s_bias_lower};
    int any = ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg || s_masked_n || s_keep_n || s_scale_n || s_angle_n ||
              s_nclip_n || s_bound_n || s_backdrop_n;
    for (const AddrTable* t : tables)
        any |= t->n;
    g_psx_ws_interp_hooks = any || ws_aspect_cone_count() ? 1 : 0;
}

// --- setters -------------------------------------------------------------------------------------

extern "C" int gpu_ws_set_cull_screen_x_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_screen_x, s, n, "screen_x_sites");
}
extern "C" void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                               const uint32_t* range, int range_n)
{
    ws_explicit_store(s_bias, bias, bias_n, "bias_sites");
    ws_explicit_store(s_slti, slti, slti_n, "slti_sites");
    ws_explicit_store(s_range, range, range_n, "range_sites");
}
extern "C" int gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_slti_lower, s, n, "slti_lower_sites");
}
extern "C" int gpu_ws_set_negsub_cull_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_negsub, s, n, "negsub_sites");
}
extern "C" int gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_vxrange, s, n, "vxrange_sites");
}
extern "C" int gpu_ws_set_depth_cull_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_depth, s, n, "depth_sites");
}
extern "C" int gpu_ws_set_plane_nx_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_plane_nx, s, n, "plane_nx_sites");
}
extern "C" int gpu_ws_set_xclip_load_sites(const uint32_t* s, int n)
{
    return ws_explicit_store(s_xclip, s, n, "xclip_load_sites");
}
extern "C" void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                             const uint32_t* keep, int keep_n)
{
    ws_explicit_store(s_bltz, bltz, bltz_n, "bltz_sites");
    ws_explicit_store(s_bgez, bgez, bgez_n, "bgez_sites");
    ws_explicit_store(s_branch_keep, keep, keep_n, "branch_keep_sites");
}
extern "C" int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* s, int n, int width)
{
    ws_explicit_store(s_clip_edge, s, n, "clip_edge_x_load_sites");
    // A width of 0 selects 320. psx_ws_clip_edge_x recognises the right edge by exact equality
    // with the width passed to it, so this value decides which loads count as that edge.
    s_clip_edge_width = width ? width : 320;
    return s_clip_edge_width;
}
extern "C" int gpu_ws_set_bias_lower_cull_sites(const uint32_t* s, int n)
{
    AddrTable& t = s_bias_lower;
    t.n = s ? clamp_count(n, kCap) : 0;
    for (int i = 0; i < t.n; ++i)
        t.a[i] = s[i] & kPhys;
    std::sort(t.a, t.a + t.n);
    ws_sites_refresh_hooks();
    return t.n;
}

extern "C" void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks,
                                               int count)
{
    // An overlong list ends the process here, whereas the keep, scale and angle setters cut theirs
    // to the cap.
    if (count > kCap) {
        std::fprintf(stderr, "velmora: invalid masked reject site count %d\n", count);
        std::exit(1);
    }
    s_masked_n = addrs ? clamp_count(count, kCap) : 0;
    // With no mask list the mask is 0, and under a margin such a site never rejects.
    for (int i = 0; i < s_masked_n; ++i)
        s_masked[i] = {addrs[i] & kPhys, at(expected, i), at(masks, i)};
    ws_sites_refresh_hooks();
}
extern "C" void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results,
                                           int count)
{
    s_keep_n = addrs ? clamp_count(count, kCap) : 0;
    // The result is reduced to 0 or 1 because it stands in for the outcome of a compare
    // instruction.
    for (int i = 0; i < s_keep_n; ++i)
        s_keep[i] = {addrs[i] & kPhys, at(expected, i), at(results, i) != 0};
    ws_sites_refresh_hooks();
}
extern "C" void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                            const uint32_t* halves, int count)
{
    s_scale_n = addrs ? clamp_count(count, kCap) : 0;
    for (int i = 0; i < s_scale_n; ++i)
        s_scale[i] = {addrs[i] & kPhys, at(expected, i), at(operands, i) != 0, int32_t(at(halves, i))};
    ws_sites_refresh_hooks();
}
extern "C" void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count)
{
    s_angle_n = addrs ? clamp_count(count, kCap) : 0;
    for (int i = 0; i < s_angle_n; ++i)
        s_angle[i] = {addrs[i] & kPhys, at(expected, i)};
    // The statistics start again with each new site list, so they describe only the sites now
    // registered.
    s_angle_calls = s_angle_43 = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
    ws_sites_refresh_hooks();
}
extern "C" int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count)
{
    s_bound_n = addrs ? clamp_count(count, 64) : 0;
    for (int i = 0; i < s_bound_n; ++i) {
        s_bound_addr[i] = addrs[i] & kPhys;
        s_bound_expected[i] = at(expected, i);
    }
    ws_sites_refresh_hooks();
    return s_bound_n;
}
extern "C" void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count)
{
    s_backdrop_n = 0;
    if (addrs && count > 0) {
        s_backdrop_n = std::min(count, 16);
        for (int i = 0; i < s_backdrop_n; ++i)
            s_backdrop[i] = addrs[i] & kPhys;
    }
    ws_sites_refresh_hooks();
}
extern "C" void gpu_ws_set_cull_imms(const uint32_t* widths, int width_n, const uint32_t* heights, int height_n)
{
    // A null or empty list keeps the current immediates, so widths and heights can be set
    // independently. No hook refresh is needed, since these lists play no part in the flag.
    if (widths && width_n > 0) {
        s_w_n = std::min(width_n, 8);
        std::copy(widths, widths + s_w_n, s_w_imms);
    }
    if (heights && height_n > 0) {
        s_h_n = std::min(height_n, 8);
        std::copy(heights, heights + s_h_n, s_h_imms);
    }
}

namespace {
// Accepts the four branches that test one register against zero. Opcode 1 covers BLTZ (rt 0) and
// BGEZ (rt 1); its other rt codes, such as the linking forms, are refused. BLEZ is opcode 6 and
// BGTZ is 7, both with rt 0.
bool nclip_branch_word(uint32_t w)
{
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    return (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
}
[[noreturn]] void nclip_caller_error(const char* what)
{
    std::fprintf(stderr, "velmora: FATAL: native-wide NCLIP sites: %s\n", what);
    std::exit(1);
}
}  // namespace

extern "C" void psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* words, int count)
{
    if (count < 0 || count > kCap || (count > 0 && (!addrs || !words)))
        nclip_caller_error("more than 256 sites or a missing list");
    // Checks the words before the table is touched. psx_ws_nclip_branch decodes the condition from
    // the stored word and has no case for other instructions.
    for (int i = 0; i < count; ++i)
        if (!nclip_branch_word(words[i]))
            nclip_caller_error("a site's word is not BLTZ, BGEZ, BLEZ or BGTZ");
    for (int i = 0; i < count; ++i)
        s_nclip[i] = {addrs[i] & kPhys, words[i]};
    // Clears the previous-sign marks, so psx_mod_set_native_wide_nclip_previous_site must be
    // called again after each new list.
    std::memset(s_nclip_previous, 0, sizeof s_nclip_previous);
    s_nclip_n = count;
    s_nclip_rescues = 0;
    ws_sites_refresh_hooks();
}
extern "C" void psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t word)
{
    // Marks the first entry matching both address and word, which is also the one
    // psx_ws_nclip_branch will find. An unregistered pair ends the process.
    for (int i = 0; i < s_nclip_n; ++i)
        if (s_nclip[i].addr == (addr & kPhys) && s_nclip[i].expected == word) {
            s_nclip_previous[i] = 1;
            return;
        }
    nclip_caller_error("the previous-NCLIP site is not registered");
}
extern "C" uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

// --- lookups -------------------------------------------------------------------------------------

extern "C" int psx_ws_is_cull_screen_x_site(uint32_t pc) { return s_screen_x.has(pc); }
extern "C" int psx_ws_is_cull_bias_site(uint32_t pc) { return s_bias.has(pc); }
extern "C" int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return s_bias_lower.has(pc); }
extern "C" int psx_ws_is_cull_slti_site(uint32_t pc) { return s_slti.has(pc); }
extern "C" int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return s_slti_lower.has(pc); }
extern "C" int psx_ws_is_cull_range_site(uint32_t pc) { return s_range.has(pc); }
extern "C" int psx_ws_is_cull_negsub_site(uint32_t pc) { return s_negsub.has(pc); }
extern "C" int psx_ws_is_cull_vxrange_site(uint32_t pc) { return s_vxrange.has(pc); }
extern "C" int psx_ws_is_cull_depth_site(uint32_t pc) { return s_depth.has(pc); }
extern "C" int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return s_plane_nx.has(pc); }
extern "C" int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return s_xclip.has(pc); }
extern "C" int psx_ws_is_cull_bltz_site(uint32_t pc) { return s_bltz.has(pc); }
extern "C" int psx_ws_is_cull_bgez_site(uint32_t pc) { return s_bgez.has(pc); }
extern "C" int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return s_branch_keep.has(pc); }
extern "C" int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return s_clip_edge.has(pc); }
extern "C" int32_t psx_ws_clip_edge_width(void) { return s_clip_edge_width; }

extern "C" int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word)
{
    for (int i = 0; i < s_bound_n; ++i)
        if (s_bound_addr[i] == (pc & kPhys) && s_bound_expected[i] == word)
            return 1;
    return 0;
}
extern "C" int psx_ws_is_backdrop_site(uint32_t pc)
{
    return std::find(s_backdrop, s_backdrop + s_backdrop_n, pc & kPhys) != s_backdrop + s_backdrop_n;
}
extern "C" int psx_ws_is_cull_w_imm(uint32_t imm)
{
    return std::find(s_w_imms, s_w_imms + s_w_n, imm) != s_w_imms + s_w_n;
}
extern "C" int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

// --- value hooks ---------------------------------------------------------------------------------

extern "C" uint32_t psx_ws_cull_slti(uint32_t rs, uint32_t imm)
{
    return int64_t(int32_t(rs)) < int64_t(int16_t(imm)) + margin();
}
// Moves a left-hand limit outward by subtracting the margin: with 53, x < 0 becomes x < -53, so x
// = -53 itself is no longer culled.
extern "C" uint32_t psx_ws_cull_slti_lower(uint32_t rs, uint32_t word)
{
    return int64_t(int32_t(rs)) < int64_t(simm(word)) - margin();
}
extern "C" uint32_t psx_ws_cull_sltiu(uint32_t rs, uint32_t imm)
{
    const int32_t m = margin();
    const uint32_t imm32 = uint32_t(int32_t(int16_t(imm)));
    // The unwidened case needs its own compare of the full register. The path below reads just the
    // low half, so 0x00010005 would pass as 5 although the game's own compare with 320 fails.
    if (m == 0)
        return rs < imm32;
    // Shifting x by the margin turns the range from -m up to imm + m into one unsigned compare.
    // With m = 53 and imm = 320 the limit is 426: x = -53 gives 0 and passes, 372 gives 425 and
    // passes, 373 gives 426 and fails, and -54 wraps to a huge value and fails.
    return uint32_t(int32_t(int16_t(rs & 0xFFFF)) + m) < imm32 + uint32_t(2 * m);
}
extern "C" uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt)
{
    const int32_t m = margin();
    if (m == 0)
        return rs < rt;
    // Reading the low half as signed lets x just left of the screen pass; an unsigned compare
    // would see it as a huge value. rt is used as the right limit unchanged.
    const int32_t x = int16_t(rs & 0xFFFF);
    return x >= -4 * m && x < int32_t(rt);
}
extern "C" uint32_t psx_ws_cull_vxrange(uint32_t rs, uint32_t word)
{
    const int32_t m = margin();
    const uint32_t imm = uint32_t(int32_t(simm(word)));
    if (m == 0)
        return rs < imm;  // the instruction's own compare of the whole register
    // The sum wraps at 16 bits, so a zero-extended negative works too: 0xFFCB (-53) plus a margin
    // of 53 wraps to 0 and lies inside the range.
    return uint32_t(uint16_t((rs & 0xFFFF) + uint32_t(m))) < imm + uint32_t(2 * m);
}
extern "C" int psx_ws_cull_bltz(uint32_t rs) { return int64_t(int32_t(rs)) < -int64_t(margin()); }
// For coordinates whose whole pixels sit in the upper 16 bits, so the margin is multiplied by
// 65536. The product is taken in 64 bits.
extern "C" int psx_ws_cull_bltz_hi(uint32_t rs) { return int64_t(int32_t(rs)) < -int64_t(margin()) * 65536; }
extern "C" int psx_ws_cull_bgez(uint32_t rs) { return int64_t(int32_t(rs)) >= -int64_t(margin()); }
// Builds the register value of a LUI that loads a limit into the upper half. The sign tells which
// side the limit guards: with a margin of 53, 320 becomes 373 (0x01750000), -320 becomes -373, and
// 0 stays 0.
extern "C" uint32_t psx_ws_cull_lui_hi(uint32_t word)
{
    int32_t h = simm(word);
    const int32_t m = margin();
    if (m > 0)
        h = h > 0 ? h + m : (h < 0 ? h - m : 0);
    return uint32_t(h) << 16;
}
// Scales a depth limit by the configured aspect relative to 4:3. At 16:9 a limit of 1000 becomes
// 1000 * 48 / 36, rounded to 1333.
extern "C" uint32_t psx_ws_depth_bound(uint32_t imm)
{
    if (margin() <= 0 || ws_cfg_den <= 0)
        return imm;
    return uint32_t(int32_t(round_div(int64_t(int32_t(imm)) * ws_cfg_num * 3, int64_t(ws_cfg_den) * 4)));
}
// Shrinks the x part of a plane normal, the inverse of the depth scaling, so the side plane opens
// outward. At 16:9 a value of 1000 becomes 1000 * 36 / 48 = 750. Under a split layout the ratio is
// half over present instead of the configured aspect.
extern "C" uint32_t psx_ws_plane_nx(uint32_t value)
{
    if (margin() <= 0)
        return value;
    const int64_t v = int32_t(value);
    int half = 0, present = 0;
    if (ws_local_viewport_layout(nullptr, &half, &present, nullptr))
        return present > 0 ? uint32_t(int32_t(round_div(v * half, present))) : value;
    const int64_t d = int64_t(ws_cfg_num) * 3;
    return d > 0 ? uint32_t(int32_t(round_div(v * ws_cfg_den * 4, d))) : value;
}
// The largest signed 32-bit value, so a signed test for x beyond the bound can't succeed while
// there is a margin.
extern "C" uint32_t psx_ws_xclip_bound(uint32_t value) { return margin() > 0 ? 0x7FFFFFFFu : value; }
// Moves only values lying exactly on a screen edge. With width 320 and margin 53, 0 becomes -53
// and 320 becomes 373, while a clip edge inside the screen, such as 100, is kept.
extern "C" int32_t psx_ws_clip_edge_x(int32_t value, int32_t width)
{
    const int32_t m = margin();
    if (m <= 0)
        return value;
    return value == 0 ? -m : (value == width ? width + m : value);
}
extern "C" uint32_t psx_ws_screen_x_bound(uint32_t value)
{
    const int32_t v = int32_t(value), m = margin();
    return uint32_t(v < 0 ? v - m : (v > 0 ? v + m : 0));
}
extern "C" uint32_t psx_ws_player_x_bound(uint32_t value)
{
    const int32_t m = margin();
    if (m <= 0)
        return value;
    // Scales the bound by the widened width over 320, truncating toward zero. With a margin of 53,
    // 100 becomes 426 * 100 / 320 = 133. The product is 64-bit, so large bounds don't overflow
    // before the division.
    return uint32_t(int32_t((int64_t(2 * m) + 320) * int32_t(value) / 320));
}

// Under a margin only the reject bits in mask still count. For v = 1 and mask = 0xC the object is
// kept, though without a margin any nonzero v rejects it.
extern "C" int psx_ws_masked_reject(uint32_t v, uint32_t mask) { return margin() > 0 ? (v & mask) != 0 : v != 0; }
extern "C" int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t v, int vanilla)
{
    for (int i = 0; i < s_masked_n; ++i)
        if (s_masked[i].addr == (pc & kPhys) && s_masked[i].expected == word)
            return psx_ws_masked_reject(v, s_masked[i].mask);
    return vanilla;
}

extern "C" uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t result)
{
    return margin() > 0 ? result : vanilla;
}
// Returns 1 when the site matches, even without a margin; out then receives the vanilla result. On
// a miss out is not written, so the caller must check the return value.
extern "C" int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out)
{
    for (int i = 0; i < s_keep_n; ++i)
        if (s_keep[i].addr == (pc & kPhys) && s_keep[i].expected == word) {
            if (out)
                *out = psx_ws_cull_keep_result(vanilla, s_keep[i].result);
            return 1;
        }
    return 0;
}

// Stretches v by (half + m) / half. With half 160 and margin 53, 100 becomes 100 * 213 / 160 = 133
// after truncation. Results beyond 32 bits are clamped so they can't wrap and flip the sign of the
// compare that follows.
extern "C" int32_t psx_ws_cull_scale(int32_t v, int32_t half)
{
    const int32_t m = margin();
    if (half <= 0 || m <= 0)
        return v;
    const int64_t r = int64_t(v) * (int64_t(half) + m) / half;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
extern "C" int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out)
{
    for (int i = 0; i < s_scale_n; ++i) {
        const ScaleSite& s = s_scale[i];
        if (s.addr != (pc & kPhys) || s.expected != word)
            continue;
        if (s.operand)
            rt = uint32_t(psx_ws_cull_scale(int32_t(rt), s.half));
        else
            rs = uint32_t(psx_ws_cull_scale(int32_t(rs), s.half));
        // Function code 0x2A is SLT and compares signed; any other word is treated as an unsigned
        // compare. The scaled operand goes through the same compare as the untouched one.
        if (out)
            *out = (word & 0x3F) == 0x2A ? int32_t(rs) < int32_t(rt) : rs < rt;
        return 1;
    }
    return 0;
}

// Widens a half-angle given in 4096ths of a turn. An angle grows with its tangent, not linearly,
// so the tangent is scaled by (m + 160) / 160 and turned back into an angle. For a = 512 (45
// degrees) and m = 160, the tangent goes from 1 to 2 and the result is 722, not 1024.
extern "C" int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m)
{
    if (a == 0)
        return 0;
    // 1024 is a quarter turn, where the tangent has no finite value, so angles stop one step below
    // it. The final clamp also keeps a small positive angle from rounding to 0.
    if (a > 1023)
        return 1023;
    constexpr double kTurn = 6.283185307179586;
    const double t = std::tan(a * kTurn / 4096.0) * (m + 160) / 160.0;
    const long c = std::lround(std::atan(t) * 4096.0 / kTurn);
    return int32_t(std::clamp<long>(c, 1, 1023));
}
extern "C" uint32_t psx_ws_angle_widen(uint32_t angle)
{
    ++s_angle_calls;
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle_43;
        return angle;
    }
    const int32_t c = psx_ws_widen_angle_q12(int32_t(angle), m);
    s_angle_max_vanilla = std::max(s_angle_max_vanilla, angle);
    s_angle_max_widened = std::max(s_angle_max_widened, uint32_t(c));
    return uint32_t(c);
}
extern "C" int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out)
{
    for (int i = 0; i < s_angle_n; ++i)
        if (s_angle[i].addr == (pc & kPhys) && s_angle[i].expected == word) {
            // The angle is the instruction's own immediate, sign-extended, so the caller has no
            // register value to pass.
            if (out)
                *out = psx_ws_angle_widen(uint32_t(simm(word)));
            return 1;
        }
    return 0;
}
extern "C" void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla,
                                       uint32_t* max_widened)
{
    if (calls)
        *calls = s_angle_calls;
    if (identity)
        *identity = s_angle_43;
    if (max_vanilla)
        *max_vanilla = s_angle_max_vanilla;
    if (max_widened)
        *max_widened = s_angle_max_widened;
}

// Decides a facing branch again from the wide NCLIP sign. The game's decision stands when there is
// no margin, the precise mode is off, the site isn't listed or no wide sign is available for this
// register value.
extern "C" int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t reg, int vanilla)
{
    if (s_nclip_n == 0 || psx_ws_x_margin() <= 0 || !gpu_ws_precise_nclip_enabled())
        return vanilla;
    for (int i = 0; i < s_nclip_n; ++i) {
        if (s_nclip[i].addr != (pc & kPhys) || s_nclip[i].expected != word)
            continue;
        int s = 0;
        const int got = s_nclip_previous[i] ? gte_nclip_native_wide_previous_sign(int32_t(reg), &s)
                                            : gte_nclip_native_wide_sign(int32_t(reg), &s);
        if (!got)
            return vanilla;
        const uint32_t op = word >> 26;
        // Repeats the four branch conditions on the wide sign. Bit 16 is the lowest bit of rt,
        // which separates BGEZ from BLTZ under opcode 1.
        const bool taken = op == 7 ? s > 0 : op == 6 ? s <= 0 : (word & 0x10000) ? s >= 0 : s < 0;
        // Counts only branches whose direction really changed. The flag may be any nonzero value,
        // so it is reduced to a boolean first.
        if (taken != (vanilla != 0))
            ++s_nclip_rescues;
        return taken;
    }
    return vanilla;
}

// --- automatic recognisers -----------------------------------------------------------------------

namespace {
bool is_slti_any(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }
bool in_list(const uint32_t* l, int n, uint32_t v) { return std::find(l, l + n, v) != l + n; }
bool width_test(uint32_t w) { return is_slti_any(w) && in_list(s_w_imms, s_w_n, w & 0xFFFF); }
}  // namespace

// Requires both a width and a height immediate in SLTI or SLTIU, in either order, since one such
// constant alone is weak evidence of a screen test. An immediate found in both lists counts as a
// width only.
extern "C" int psx_ws_func_has_screen_cull(const uint32_t* words, int count)
{
    bool width = false, height = false;
    for (int i = 0; words && i < count; ++i) {
        const uint32_t w = words[i];
        if (!is_slti_any(w))
            continue;
        if (in_list(s_w_imms, s_w_n, w & 0xFFFF))
            width = true;
        else if (in_list(s_h_imms, s_h_n, w & 0xFFFF))
            height = true;
        if (width && height)
            return 1;
    }
    return 0;
}

// Tells whether the BLTZ at words[n] is the left half of a screen x test. It is when the next
// word, the delay slot, tests a width, or when the branch tests the sum of an ADDU just before it
// and a matching SUBU leads to a width test.
extern "C" int psx_ws_cull_bltz_at(const uint32_t* words, int count, int n)
{
    // The mask keeps the opcode and rt but not the register, so a BLTZ on any register qualifies.
    if (!words || n < 0 || n >= count || (words[n] & 0xFC1F0000u) != 0x04000000u)
        return 0;
    if (n + 1 < count && width_test(words[n + 1]))
        return 1;
    if (n < 1)
        return 0;
    const uint32_t add = words[n - 1];
    const uint32_t rs = (words[n] >> 21) & 31;
    // The ADDU (function 0x21) must write the register that the branch tests; otherwise the sum
    // has nothing to do with this branch.
    if ((add >> 26) != 0 || (add & 0x3F) != 0x21 || ((add >> 11) & 31) != rs)
        return 0;
    // a + b < 0, then a - b against the width: the SUBU with the ADDU's operands, then the test.
    for (int i = n + 1; i <= n + 4 && i < count; ++i) {
        const uint32_t w = words[i];
        if ((w >> 26) != 0 || (w & 0x3F) != 0x23 || ((w >> 21) & 31) != ((add >> 21) & 31) ||
            ((w >> 16) & 31) != ((add >> 16) & 31))
            continue;
        for (int j = i + 1; j <= i + 2 && j < count; ++j)
            if (width_test(words[j]))
                return 1;
    }
    return 0;
}

// --- backdrops -----------------------------------------------------------------------------------

namespace {
// Centre and width of the backdrop's screen: the split layout's half, else the display.
void backdrop_frame(int32_t* base, int32_t* width)
{
    int b = 0, half = 0;
    if (ws_local_viewport_layout(&b, &half, nullptr, nullptr)) {
        *base = b;
        *width = half;
        return;
    }
    *base = 0;
    *width = gpu_ws_display_width() > 0 ? gpu_ws_display_width() : 320;
}

void bd_ring_put(const BackdropRingEntry& e) { s_bd_ring[s_bd_ring_seq++ % 512] = e; }
}  // namespace

extern "C" int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && ws_native_wide_active(); }

// Rescales a backdrop x about the screen centre. Without native wide output it is multiplied by
// ws_xnum / ws_xden, and at a ratio of 3/4 on a 320 screen x = 0 moves to 40. With it, x is spread
// to cover the configured reveal on both sides.
extern "C" uint32_t psx_ws_backdrop_x(uint32_t value)
{
    const int64_t v = int16_t(value & 0xFFFF);
    int32_t base = 0, w = 320;
    backdrop_frame(&base, &w);
    // The base serves as the left edge here, so the centre lies half a width to its right.
    const int64_t c = base + w / 2;
    const bool native43 = gpu_ws_present_native_43() != 0;
    if (!ws_native_wide_active()) {
        if (ws_xnum == ws_xden || native43 || ws_xden <= 0)
            return value;
        const int64_t d = (v - c) * ws_xnum;
        return uint32_t(int32_t(c + (d >= 0 ? (d + ws_xden / 2) : (d - ws_xden / 2)) / ws_xden));
    }
    if (w <= 0)
        return value;
    // With w = 320 and a reveal of 53, x = 0 gives 426 * -160 / 320 = -213 from the centre, which
    // is -53. Half a divisor is added with the sign of d, so both sides round alike.
    const int64_t d = (int64_t(w) + 2 * gpu_ws_configured_x_reveal()) * (v - c);
    return uint32_t(int32_t(c + (d >= 0 ? d + w / 2 : d - w / 2) / w));
}

extern "C" int32_t psx_ws_backdrop_value(int32_t v, int toward_right, int32_t delta)
{
    if (!psx_ws_backdrop_preload())
        return v;
    int32_t result = v;
    // Only this setting changes the value; with others v passes through but may still be logged.
    if (g_ws_bd_margin == -2) {
        const int64_t m = gpu_ws_local_view_only() ? 0 : std::max(psx_ws_x_margin(), 0);
        int32_t base = 0, w = 320;
        backdrop_frame(&base, &w);
        int64_t h = 0;
        const int64_t ad = delta < 0 ? -int64_t(delta) : delta;
        // Converts the margin from pixels to backdrop units, delta units per screen width,
        // rounding up so the edge is fully covered. With margin 53, delta 64 and width 320 this is
        // 10.6, so 11: v = 100 becomes 111 toward the right and 89 toward the left.
        if (delta != 0 && m >= 1 && w >= 1)
            h = std::min<int64_t>((m * ad + w - 1) / w, 0x3FFF);
        result = int32_t(std::clamp<int64_t>(toward_right ? int64_t(v) + h : int64_t(v) - h, 0, 0x7FFF));
    }
    // The flag suppresses one record and is then cleared, so it must be set again before each call
    // that should not log here.
    if (g_ws_bd_from_interp)
        g_ws_bd_from_interp = 0;
    else
        bd_ring_put({uint32_t(s_frame_count), 0, v, result, 0, 0, toward_right ? 2 : 1,
                     int32_t(delta < 0 ? -int64_t(delta) : delta), 0, 0, 0});
    return result;
}

extern "C" void psx_ws_backdrop_ring_note(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                                          int32_t cam, int32_t cnt, uint32_t base, uint32_t dl)
{
    bd_ring_put({uint32_t(s_frame_count), pc, o, fin, base, dl, k, wc, ext, cam, cnt});
}

// Writes the records oldest first as a JSON fragment without outer braces, for the caller to
// embed. Returns the length from snprintf, which can reach or exceed size if even the header
// doesn't fit.
extern "C" int psx_ws_backdrop_ring_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const uint32_t n = std::min<uint32_t>(s_bd_ring_seq, 512);
    int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, int(n));
    // The longest possible entry takes under 200 characters, so the reserve means an entry is
    // either written whole or not begun, with room left for the closing bracket.
    for (uint32_t i = 0; i < n && len >= 0 && len < size - 200; ++i) {
        const BackdropRingEntry& e = s_bd_ring[(s_bd_ring_seq - n + i) % 512];
        len += std::snprintf(buf + len, size_t(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                             "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", e.f, e.pc, e.k, e.wc, int(int16_t(e.o)), int(int16_t(e.fin)), e.ext, e.cam,
                             e.cnt, e.base, e.dl);
    }
    if (len >= 0 && len < size)
        len += std::snprintf(buf + len, size_t(size - len), "]");
    return len;
}
