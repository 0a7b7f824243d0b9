// Projection enhancements: widescreen squeeze, sky-dome expansion, field-of-view H, render pose.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "psx/core_upcalls.h"
#include "psx/gte_neighbours.h"
#include "psx/gte_projection.h"
#include "psx/gte_state.h"
#include "psx/log.h"

namespace Velmora::GTE {
namespace {

// Projections carry no guest site of their own: the dome site list is compared with this fixed
// key, and the dome probe files every projection under site 0.
constexpr uint32_t kProjectionSiteKey = 0x1FFFFFF8;
constexpr uint32_t kProbeSite = 0;
constexpr int kMaxDomeSites = 32;
constexpr int kProbeSlots = 48;

// The horizontal squeeze as a fraction, where equal terms mean no squeeze. A 16:9 display stores
// 3/4.
int64_t s_ws_xnum = 1, s_ws_xden = 1;
int64_t s_h_scale_num = 1, s_h_scale_den = 1;
// Depth from which a vertex counts as far, shared by squeeze suppression and the dome test.
int32_t s_ws_far_threshold = 900;
int32_t s_ws_suppress = 0;
// The minimum starts at INT32_MAX so that the first sample replaces it; gte_ws_get_sz_stats
// restores these start values after each read.
int32_t s_ws_sz_min = INT32_MAX, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_ws_dome_on = 0;
int64_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[kMaxDomeSites];
int32_t s_ws_dome_call_sites_n = 0;
int32_t s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
uint32_t s_dome_probe[kProbeSlots][3];  // site, count, largest SZ3
GteRenderPose s_render_pose{};
bool s_render_rotate = false;
// A second copy of the pose's view offset, handed out as a plain array. Both setters must keep it
// equal to s_render_pose.
int32_t s_render_view[3] = {0, 0, 0};
bool s_netplay_warned = false;

// x * num / den truncating, without overflowing the product for extreme factors.
int64_t scale(int64_t x, int64_t num, int64_t den)
{
    int64_t p;
    if (!__builtin_mul_overflow(x, num, &p))
        return p / den;
    // The widened product truncates in the same way, so both paths agree wherever the 64-bit
    // product fits.
    return int64_t(__int128(x) * num / den);
}

void note_depth(uint16_t sz3)
{
    s_ws_sz_min = std::min<int32_t>(s_ws_sz_min, sz3);
    s_ws_sz_max = std::max<int32_t>(s_ws_sz_max, sz3);
    ++s_ws_sz_n;
}

bool dome_site_listed()
{
    for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == kProjectionSiteKey)
            return true;
    return false;
}

int64_t dome_test(int64_t x, uint16_t sz3, bool native43, bool sandbox, GteXFactor* used)
{
    // Refusal returns x as it came and leaves *used at the 1/1 set by the caller. With 48/36
    // stored, a far x of 300 becomes 400.
    if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43 && sz3 >= s_ws_far_threshold) {
        if (!sandbox)
            note_depth(sz3);
        *used = {s_ws_dome_num, s_ws_dome_den};
        return scale(x, s_ws_dome_num, s_ws_dome_den);
    }
    return x;
}

void dome_probe_note(uint16_t sz3)
{
    int free_slot = -1;
    for (int i = 0; i < kProbeSlots; ++i) {
        uint32_t* slot = s_dome_probe[i];
        // A zero count marks a free slot, because site 0 is a real key. The scan continues past
        // free slots so that an existing entry is found before a new one is made.
        if (slot[1] == 0) {
            if (free_slot < 0)
                free_slot = i;
        } else if (slot[0] == kProbeSite) {
            ++slot[1];
            slot[2] = std::max<uint32_t>(slot[2], sz3);
            return;
        }
    }
    // With no match and no free slot, the sample is dropped.
    if (free_slot >= 0) {
        uint32_t* slot = s_dome_probe[free_slot];
        slot[0] = kProbeSite;
        slot[1] = 1;
        slot[2] = sz3;
    }
}

bool is_identity(const GteRenderPose& p)
{
    // 4096 is one in the fixed point of the matrix, so this accepts just the exact unit matrix.
    return p.m00 == 4096 && p.m11 == 4096 && p.m22 == 4096 && p.m01 == 0 && p.m02 == 0 &&
           p.m10 == 0 && p.m12 == 0 && p.m20 == 0 && p.m21 == 0;
}

}  // namespace

uint32_t gte_h_scaled_with(uint32_t h, bool netplay_active)
{
    if (s_h_scale_num == s_h_scale_den || h == 0)
        return h;
    if (netplay_active) {
        // Both ends of a session must project alike, whatever each side configured.
        if (!s_netplay_warned) {
            s_netplay_warned = true;
            psx_log("fov_scale ignored while netplay is active");
        }
        return h;
    }
    // The product is taken in 64 bits, since a large h times a large numerator exceeds 32.
    const int64_t p = int64_t(h) * s_h_scale_num;
    // A nonzero h never scales down to 0: h = 1 at 1/2 gives p = 1, below the denominator, and
    // returns 1.
    if (p < s_h_scale_den)
        return 1;
    // The upper bound keeps the result within 16 bits: 40000 at 2/1 would be 80000 and returns
    // 65535.
    return uint32_t(std::min<int64_t>(p / s_h_scale_den, 0xFFFF));
}

uint32_t gte_h_scaled(uint32_t h)
{
    // Repeats the test of gte_h_scaled_with so that the netplay upcall is made only when a scale
    // could apply.
    if (s_h_scale_num == s_h_scale_den || h == 0)
        return h;
    return gte_h_scaled_with(h, g_psx_netplay_upcalls.active() != 0);
}

bool gte_ws_factors_active()
{
    return s_ws_xnum != s_ws_xden || (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den);
}

bool gte_ws_path_active() { return gte_ws_factors_active() || s_dome_probe_on; }

// A vertex gets the squeeze or the dome expansion, never both, and *used reports the fraction
// applied, 1/1 for neither. At 3/4 a squeezed x of 320 becomes 240. In sandbox mode the depth
// statistics and the probe table stay untouched.
int64_t gte_ws_project_x(int64_t x, uint16_t sz3, bool native43, bool sandbox, GteXFactor* used)
{
    *used = {1, 1};
    const bool wide = s_ws_xnum != s_ws_xden && !native43;
    int64_t out;
    bool squeeze = false;
    // A listed site skips the squeeze but still reaches dome_test below.
    if (s_ws_dome_call_sites_n > 0 && dome_site_listed()) {
        squeeze = false;
    } else if (s_ws_suppress && wide) {
        if (!sandbox) {
            note_depth(sz3);
            if (sz3 >= s_ws_far_threshold)
                ++s_ws_sz_far;
        }
        // Under suppression near vertices are still squeezed; those at or beyond the threshold go
        // on to dome_test.
        squeeze = sz3 < s_ws_far_threshold;
    } else {
        squeeze = wide;
    }
    if (squeeze) {
        *used = {s_ws_xnum, s_ws_xden};
        out = scale(x, s_ws_xnum, s_ws_xden);
    } else {
        out = dome_test(x, sz3, native43, sandbox, used);
    }
    // The probe looks at depth alone, whichever branch produced the result.
    if (!sandbox && s_dome_probe_on && sz3 >= s_dome_probe_thr)
        dome_probe_note(sz3);
    return out;
}

const GteRenderPose& gte_render_pose_current() { return s_render_pose; }
bool gte_render_rotate_on() { return s_render_rotate; }
const int32_t* gte_render_view_current() { return s_render_view; }

}  // namespace Velmora::GTE

using namespace Velmora::GTE;

extern "C" void gte_set_display_aspect(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // 64-bit: 4h and 3w overflow 32 bits for absurd window sizes.
    const int64_t a = 4 * int64_t(h), b = 3 * int64_t(w);
    // 1280x720 gives 2880 and 3840, whose divisor 960 leaves 3/4. A display narrower than 4:3
    // gives a fraction above one, which widens x.
    const int64_t g = std::gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
}

// The pair is stored unreduced. Any equal terms switch scaling off, and a non-positive term resets
// to 1/1.
extern "C" void gte_set_fov_scale(int32_t num, int32_t den)
{
    if (num <= 0 || den <= 0) {
        s_h_scale_num = s_h_scale_den = 1;
        return;
    }
    s_h_scale_num = num;
    s_h_scale_den = den;
}

extern "C" void gte_ws_set_suppress(int32_t flag) { s_ws_suppress = flag; }
extern "C" void gte_ws_set_far_threshold(int32_t sz3) { s_ws_far_threshold = sz3; }
extern "C" int32_t gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

extern "C" void gte_ws_get_sz_stats(int32_t* out_min, int32_t* out_max, int32_t* out_count,
                                    int32_t* out_far)
{
    // Each output pointer may be null. With no samples the minimum reads 0 instead of the
    // INT32_MAX start value.
    if (out_min)
        *out_min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (out_max)
        *out_max = s_ws_sz_max;
    if (out_count)
        *out_count = s_ws_sz_n;
    if (out_far)
        *out_far = s_ws_sz_far;
    // Reading ends the sampling period, so a second call straight after returns zeros.
    s_ws_sz_min = INT32_MAX;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

extern "C" void gte_ws_set_dome_expand(int32_t on, int32_t a, int32_t b)
{
    s_ws_dome_on = on;
    const int64_t num = 3 * int64_t(a), den = 4 * int64_t(b);
    // Only a factor above one is kept: 16 and 9 give 48/36, while 4 and 3 give 12/12 and fall back
    // to 1/1, which disables the expansion even when on is set.
    if (a > 0 && b > 0 && den < num) {
        s_ws_dome_num = num;
        s_ws_dome_den = den;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

extern "C" void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n)
{
    // Entries beyond the table size are ignored, and a negative count or a null list empties the
    // table.
    n = std::clamp(n, 0, kMaxDomeSites);
    if (!sites)
        n = 0;
    // Dropping the top three address bits makes mirrored addresses equal: 0x80010000 is stored as
    // 0x00010000.
    for (int32_t i = 0; i < n; ++i)
        s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFF;
    s_ws_dome_call_sites_n = n;
}

// Switching on clears old counts, while switching off keeps them for a later dump. A threshold of
// zero or less leaves the previous one in force.
extern "C" void gte_dome_probe(int32_t on, int32_t threshold)
{
    s_dome_probe_on = on;
    if (threshold > 0)
        s_dome_probe_thr = threshold;
    if (on)
        std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Packs the used slots to the front of the arrays, any of which may be null, and returns how many
// entries were written. It does not clear the table.
extern "C" int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* max_sz3,
                                       int32_t capacity)
{
    int32_t n = 0;
    for (int i = 0; i < kProbeSlots && n < capacity; ++i) {
        if (s_dome_probe[i][1] == 0)
            continue;
        if (sites)
            sites[n] = s_dome_probe[i][0];
        if (counts)
            counts[n] = s_dome_probe[i][1];
        if (max_sz3)
            max_sz3[n] = s_dome_probe[i][2];
        ++n;
    }
    return n;
}

extern "C" void gte_render_pose_set(const GteRenderPose* pose)
{
    if (!pose)
        return;
    s_render_pose = *pose;
    // The flag is worked out once here, so an enabled identity pose counts as no rotation. The
    // view offset below is copied even when the pose is disabled.
    s_render_rotate = pose->enabled != 0 && !is_identity(*pose);
    s_render_view[0] = pose->view_x;
    s_render_view[1] = pose->view_y;
    s_render_view[2] = pose->view_z;
}

extern "C" void gte_render_pose_get(GteRenderPose* pose)
{
    if (pose)
        *pose = s_render_pose;
}

// Changes the offset in both copies, so gte_render_pose_get agrees with it; the matrix and the
// rotation flag stay as they were.
extern "C" void gte_render_view_set(const int32_t* xyz)
{
    if (!xyz)
        return;
    s_render_view[0] = s_render_pose.view_x = xyz[0];
    s_render_view[1] = s_render_pose.view_y = xyz[1];
    s_render_view[2] = s_render_pose.view_z = xyz[2];
}

extern "C" void gte_render_view_get(int32_t* xyz)
{
    if (xyz)
        std::memcpy(xyz, s_render_view, sizeof s_render_view);
}
