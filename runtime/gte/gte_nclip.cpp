// NCLIP on precise screen positions: when the integer area's sign disagrees with the sign of the
// cross product of the precise FIFO entries, the precise sign may stand in for it. Each NCLIP
// also latches its precise sign so that culling branches on MAC0 can ask for it afterwards.
#include "precision_internal.h"

#include "psx/cpu_state.h"
#include "psx/frame_count.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_nclip.h"
#include "psx/gte_neighbours.h"
#include "psx/pgxp.h"

#include <cstdint>
#include <cstring>

namespace {

// Decides which sign an NCLIP result should have when sub-pixel positions are available.
// gte_nclip_precise_mac0 runs for each NCLIP: it may replace the integer area, moves the last
// latch to the previous one and fills a new latch through latch_native_wide. Culling code later
// passes its MAC0 value to the sign queries, which use a latch only if that value equals the
// latched one. Two hash tables count outcomes per function and per branch site, and replay or
// speculative runs leave the counters alone.
int no_shadow_run() { return 0; }

}  // namespace

int (*g_gte_overlay_shadow_run_active)(void) = no_shadow_run;

namespace {

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }

struct Latch {
    int valid = 0;
    // The MAC0 value handed back to the guest; queries compare against it to recognise their own
    // NCLIP.
    int32_t native = 0;
    int sign = 0;
    // Set when the integer positions agree with the precise ones except where at least one was cut
    // off at the screen limit.
    int saturated = 0;
    // Lets native_wide_sign reject a latch from an earlier geometry generation.
    uint32_t generation = 0;
};

// Open-addressed table of five-word entries keyed by word 0.
struct StatsTable {
    uint32_t e[256][5];
    uint32_t dropped;
    uint32_t* find(uint32_t key)
    {
        // The top eight bits of the multiplicative hash choose the first of 256 slots; probing
        // then wraps around.
        const uint32_t first = (key * 0x9E3779B1u) >> 24;
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t* slot = e[(first + i) & 255];
            if (slot[0] == key)
                return slot;
            // Zero marks a free slot, so a lookup also claims an entry for a new key.
            if (slot[0] == 0) {
                slot[0] = key;
                return slot;
            }
        }
        // All slots belong to other keys: the event is only counted, and callers must handle the
        // null result.
        ++dropped;
        return nullptr;
    }
    int copy(uint32_t (*out)[5], int capacity) const
    {
        int n = 0;
        for (const auto& slot : e)
            if (slot[0] != 0 && out && n < capacity)
                std::memcpy(out[n++], slot, sizeof slot);
        return n;
    }
};

int s_nclip_exact_enabled = 1;
Latch s_last, s_prev;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
StatsTable s_nclip_func{}, s_nclip_site{};

bool quiet()
{
    return Velmora::GTE::s_gte_replay_sandbox || Velmora::GTE::s_speculative_depth > 0;
}

int32_t sx_of(uint32_t w) { return int16_t(w & 0xFFFF); }
int32_t sy_of(uint32_t w) { return int16_t(w >> 16); }

// Precise cross product of the FIFO for native-wide culling, with the saturation latch and the
// per-function statistics.
void latch_native_wide(int32_t mac0, const uint32_t* sxy, const uint16_t* sz, uint32_t hs)
{
    int32_t x[3], y[3];
    for (uint32_t i = 0; i < 3; ++i)
        if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &x[i], &y[i])) {
            // One missing vertex is enough to give up; the caller has already cleared
            // s_last.valid, so no sign is latched.
            ++s_nclip_fallbacks;
            return;
        }
    ++s_nclip_precise_hits;
    const int64_t w = (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(x[2]) - x[0]) * (int64_t(y[1]) - y[0]);
    s_last.sign = sign_of(w);
    s_last.valid = 1;
    s_last.generation = Velmora::GTE::geom_generation();
    bool all_ok = true, any_clamped = false, at_limit = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t sx = sx_of(sxy[i]), sy = sy_of(sxy[i]);
        const int32_t px = x[i] >> 16, py = y[i] >> 16;
        // An integer x of 1023 with a precise x of 1100 counts as clamped, so the mismatch is
        // accepted below.
        const bool clamped = (sx == 1023 && px >= 1024) || (sx == -1024 && px < -1024);
        const bool ok = py == sy && px >= -4095 && px <= 4095 && sz[i] != 0 && sz[i] >= (hs >> 1) &&
                        (clamped || px == sx);
        all_ok = all_ok && ok;
        any_clamped = any_clamped || clamped;
        at_limit = at_limit || sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
    }
    s_last.saturated = all_ok && any_clamped;
    // A zero on the integer side disagrees with either precise sign.
    const bool disagree = (mac0 >= 0 && w < 0) || (mac0 <= 0 && w > 0);
    if (disagree)
        ++s_nclip_disagreements;
    // A zero store address is counted under key 1, because key 0 means an empty slot.
    if (uint32_t* f = s_nclip_func.find(g_debug_last_store_pc ? g_debug_last_store_pc : 1)) {
        ++f[1];
        f[2] += disagree;
        f[3] += at_limit;
        f[4] = uint32_t(s_frame_count);
    }
}

}  // namespace

void Velmora::GTE::nclip_clear_precise_latches()
{
    s_last.valid = 0;
    s_prev.valid = 0;
}

extern "C" int32_t gte_nclip_precise_mac0(int32_t mac0, const uint32_t* sxy, const uint16_t* sz, uint32_t hs)
{
    using namespace Velmora::GTE;
    if (gte_geometry_correction_enabled() && !quiet() && !g_gte_overlay_shadow_run_active()) {
        int64_t v = 0;
        // A precise area of zero never overrides, while an integer zero gives way to any non-zero
        // precise sign.
        if (pgxp_gte_nclip_precise(sxy[0], sxy[1], sxy[2], &v) && v != 0 && sign_of(v) != sign_of(mac0)) {
            const int culling = pgxp_culling();
            if (culling) {
                // The 16.16 cross product scaled back to whole pixels, at least 1 and within 31 bits.
                const uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
                // Adding half before the shift rounds to nearest: 1.5 pixels give 2. A tiny area
                // rounds to 0 and is raised to 1 below, so that its sign survives.
                uint64_t pixels = (mag + (uint64_t(1) << 31)) >> 32;
                if (pixels < 1)
                    pixels = 1;
                if (pixels > 0x7FFFFFFF)
                    pixels = 0x7FFFFFFF;
                mac0 = sign_of(v) * int32_t(pixels);
            }
            // Noted even with culling off, when MAC0 keeps its integer value.
            pgxp_note_nclip(1, culling);
        }
    }
    const int keep_prev_valid = s_prev.valid;
    s_prev = s_last;
    if (quiet())
        s_prev.valid = keep_prev_valid;
    s_last.native = mac0;
    // Cleared before the new attempt, so an early return can't leave the sign of an older triangle
    // behind.
    s_last.valid = 0;
    s_last.saturated = 0;
    if (!quiet() && gpu_ws_precise_nclip_enabled())
        latch_native_wide(mac0, sxy, sz, hs);
    return mac0;
}

extern "C" void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
extern "C" int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

extern "C" int gte_nclip_exact_sign(int32_t mac0, uint32_t site)
{
    // The value must match as well, since MAC0 may have been overwritten since the latch;
    // otherwise the plain integer sign is the answer.
    const bool exact = s_nclip_exact_enabled && s_last.valid && mac0 == s_last.native;
    const int answer = exact ? s_last.sign : sign_of(mac0);
    if (!quiet())
        if (uint32_t* e = s_nclip_site.find(site)) {
            ++e[1];
            e[2] += exact && answer != sign_of(mac0);
            e[3] += !exact;
            e[4] = uint32_t(s_frame_count);
        }
    return answer;
}

static int native_wide_sign(const Latch& l, int32_t mac0, int* sign)
{
    // Answers only for saturated triangles of the current generation. On 0 the output is left
    // untouched and the caller must use its own sign.
    if (!l.valid || !l.saturated || mac0 != l.native || l.generation != Velmora::GTE::geom_generation() || quiet())
        return 0;
    if (sign)
        *sign = l.sign;
    return 1;
}

extern "C" int gte_nclip_native_wide_sign(int32_t mac0, int* sign) { return native_wide_sign(s_last, mac0, sign); }
extern "C" int gte_nclip_native_wide_previous_sign(int32_t mac0, int* sign)
{
    return native_wide_sign(s_prev, mac0, sign);
}

extern "C" void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements)
{
    if (hits)
        *hits = s_nclip_precise_hits;
    if (fallbacks)
        *fallbacks = s_nclip_fallbacks;
    if (disagreements)
        *disagreements = s_nclip_disagreements;
}

extern "C" int gte_nclip_func_stats(uint32_t (*out)[5], int capacity) { return s_nclip_func.copy(out, capacity); }
extern "C" int gte_nclip_site_stats(uint32_t (*out)[5], int capacity) { return s_nclip_site.copy(out, capacity); }
extern "C" uint32_t gte_nclip_stats_dropped(int site_table)
{
    return site_table ? s_nclip_site.dropped : s_nclip_func.dropped;
}

extern "C" void gte_nclip_stats_reset(void)
{
    s_nclip_func = StatsTable{};
    s_nclip_site = StatsTable{};
}
