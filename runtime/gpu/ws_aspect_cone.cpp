// Aspect cone: a game's own view-cone test (cosine between the camera's forward vector and the
// object against a threshold) answered again with the cone widened horizontally by the cull
// margin, with a guard band, hysteresis per object and guards against overfilling object queues.
#include "psx/cpu_state.h"
#include "psx/frame_count.h"
#include "psx/gpu_ws_config.h"
#include "psx/memory.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Re-answers a game's view-cone cull for a picture wider than 4:3. A hooked site passes its pc,
// the game's own verdict (0 keeps the object, anything else drops it) and the object's position,
// and gets back a verdict in the same sense. The site table supplies the threshold and register
// numbers, while a small hash table remembers for each site and object whether the last answer was
// keep, which feeds the hysteresis. Loading a new table through gpu_ws_set_aspect_cone also wipes
// that memory and the statistics.
constexpr uint32_t kPhys = 0x1FFFFFFF;
// kEntries has to stay a power of two, because probing wraps with kEntries - 1 as a bit mask.
constexpr int kSites = 256, kEntries = 512, kProbe = 8;
constexpr uint32_t kLiveFrames = 120;

enum Counter { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutside, kQueue };

// address is stored without its segment bits, so a pc must be masked with kPhys before it is
// compared. counters is indexed by Counter, whose last value, kQueue, is 7.
struct WsAspectConeSite {
    uint32_t address, expected;
    int32_t threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg;
    uint8_t queue_guard;
    uint64_t counters[8];
};

// object 0 marks a free slot, which is why zeroing the table empties it. flag is 1 while the last
// answer for this pair was keep.
struct WsAspectConeEntry {
    uint32_t site, object, last_frame;
    uint8_t flag;
};

WsAspectConeSite ws_aspect_cone_sites[kSites];
int ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0, ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0, ws_aspect_cone_queue_reserve = 0;
uint32_t ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];
WsAspectConeEntry ws_aspect_cone_state[kEntries];
// Set while a positive margin is in use, so the return to margin 0 wipes the table once instead of
// on every call.
uint8_t ws_aspect_cone_wide_latched = 0;
uint64_t ws_aspect_cone_counters[8];
uint32_t ws_aspect_cone_queue_highwater[3];

uint32_t now() { return uint32_t(s_frame_count); }
// Unsigned subtraction keeps the age right across a counter wrap: last_frame 0xFFFFFFF0 and now
// 0x10 give 32.
bool live(const WsAspectConeEntry& e) { return e.object != 0 && now() - e.last_frame <= kLiveFrames; }

void count(WsAspectConeSite& s, Counter c)
{
    ++s.counters[c];
    ++ws_aspect_cone_counters[c];
}

// Looks through at most kProbe neighbouring slots. A live match is refreshed and keeps its flag; a
// free or expired slot is claimed with flag 0. If all eight are live and belong to other pairs,
// the one unused for longest is overwritten and its object loses its hysteresis.
WsAspectConeEntry& entry_for(uint32_t site, uint32_t object)
{
    const uint32_t index = ((object / 4) * 433u ^ (site / 4) * 119u) & (kEntries - 1);
    WsAspectConeEntry* oldest = nullptr;
    for (int i = 0; i < kProbe; ++i) {
        WsAspectConeEntry& e = ws_aspect_cone_state[(index + uint32_t(i)) & (kEntries - 1)];
        if (live(e) && e.site == site && e.object == object) {
            e.last_frame = now();
            return e;
        }
        if (!live(e)) {
            e = {site, object, now(), 0};
            return e;
        }
        if (!oldest || int32_t(e.last_frame - oldest->last_frame) < 0)
            oldest = &e;
    }
    *oldest = {site, object, now(), 0};
    return *oldest;
}

// The first queue whose type mask holds the object's type bit decides alone. With capacity 40 and
// reserve 4 it counts as full from 36 entries on. Types above 31 have no mask bit, and a queue
// without a capacity or a count address does not block.
bool queue_full(uint32_t object)
{
    const uint32_t t = psx_read_byte(object + ws_aspect_cone_object_type_offset) & 0xFF;
    if (t > 31)
        return false;
    for (int q = 0; q < 3; ++q) {
        if (!(ws_aspect_cone_queue_type_masks[q] >> t & 1))
            continue;
        const int32_t cap = int32_t(ws_aspect_cone_queue_capacities[q]);
        if (cap == 0 || ws_aspect_cone_queue_count_addrs[q] == 0)
            return false;
        const int32_t live_count = int32_t(psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFF);
        return live_count >= std::max(cap - ws_aspect_cone_queue_reserve, 0);
    }
    return false;
}

}  // namespace

extern "C" int ws_aspect_cone_count(void) { return ws_aspect_cone_n; }

// The cone's half-angle has cosine g/1024, and t is its tangent: g 512 gives 0.5 and about 1.73.
// The vertical limit stays at depth * t, while the sideways limit grows by (margin + 160) / 160,
// so margin 53 widens it by about a third.
extern "C" int psx_ws_aspect_cone_contains(double p0, double p1, double p2, double f0, double f1, double f2,
                                           int32_t g, int32_t margin)
{
    // g 0 would divide by zero below, and g above 1024 would take the root of a negative number.
    if (g < 1 || g > 1023 || margin < 0)
        return 0;
    // Horizontal length of the forward vector. Both side offsets are divided by it, so a camera
    // looking straight up or down gets no widened cone.
    const double o = std::hypot(f0, f1);
    if (o < 1)
        return 0;
    const double depth = (p0 * f0 + p1 * f1 + p2 * f2) / 4096.0;
    if (depth <= 0)
        return 0;
    const double w = g / 1024.0;
    const double t = std::sqrt((1 - w * w) / (w * w));
    if (std::fabs((f0 * f2 * p0 + f1 * f2 * p1 - o * o * p2) / (4096.0 * o)) > depth * t)
        return 0;
    return std::fabs((p0 * f1 - p1 * f0) / o) <= (margin + 160.0) / 160.0 * depth * t;
}

// Returns 0 to keep and 1 to drop, or the game's own value when the pc is unknown or there is no
// margin. The tests run from cheapest claim to weakest: kept by the game, inside the visible cone,
// inside the guard band, then inside the hysteresis band if kept last time.
extern "C" uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                              int32_t y)
{
    pc &= kPhys;
    WsAspectConeSite* site = nullptr;
    for (int i = 0; i < ws_aspect_cone_n && !site; ++i)
        if (ws_aspect_cone_sites[i].address == pc)
            site = &ws_aspect_cone_sites[i];
    if (!site)
        return vanilla;
    count(*site, kCalls);
    const int32_t m = gpu_ws_local_view_only() ? 0 : psx_ws_x_margin();
    if (m <= 0) {
        count(*site, kIdentity);
        if (ws_aspect_cone_wide_latched) {
            std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
            ws_aspect_cone_wide_latched = 0;
        }
        return vanilla;
    }
    ws_aspect_cone_wide_latched = 1;
    for (int q = 0; q < 3; ++q)
        if (ws_aspect_cone_queue_count_addrs[q])
            ws_aspect_cone_queue_highwater[q] =
                std::max(ws_aspect_cone_queue_highwater[q], psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFF);
    WsAspectConeEntry& e = entry_for(pc, object);
    // An object the game itself keeps is never dropped here, and it skips the queue guard.
    if (vanilla == 0) {
        e.flag = 1;
        count(*site, kVanillaKeep);
        return 0;
    }
    const uint32_t f = ws_aspect_cone_forward_addr;
    const double f0 = int16_t(psx_read_half(f)), f1 = int16_t(psx_read_half(f + 2)), f2 = int16_t(psx_read_half(f + 4));
    const int32_t g = site->threshold;
    auto inside = [&](int32_t margin) { return psx_ws_aspect_cone_contains(x, z, y, f0, f1, f2, g, margin) != 0; };
    // The margin already includes the guard pixels, so taking them off gives the cone that is
    // really on screen.
    if (inside(std::max(m - ws_cull_guard_pixels, 0))) {
        e.flag = 1;
        count(*site, kVisibleKeep);
        return 0;
    }
    const bool in_guard = inside(m);
    // Hysteresis only extends an earlier keep: an object with flag 0 must come inside the plain
    // margin first, which stops flicker at the edge.
    if (!in_guard && !(e.flag && inside(m + ws_aspect_cone_hysteresis_pixels))) {
        e.flag = 0;
        count(*site, kOutside);
        return 1;
    }
    // Only objects in the guard or hysteresis band reach this point, so a crowded queue sacrifices
    // those before anything visible.
    if (site->queue_guard && (object == 0 || queue_full(object))) {
        e.flag = 0;
        count(*site, kQueue);
        return 1;
    }
    e.flag = 1;
    count(*site, in_guard ? kGuardKeep : kHysteresisKeep);
    return 0;
}

extern "C" int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out)
{
    for (int i = 0; i < ws_aspect_cone_n; ++i) {
        const WsAspectConeSite& s = ws_aspect_cone_sites[i];
        // word 0 skips the instruction check; otherwise a site whose code in RAM differs from the
        // expected word does not match.
        if (s.address != (pc & kPhys) || (word != 0 && s.expected != word))
            continue;
        if (out && ctx) {
            const uint32_t* r = ctx->gpr;
            *out = psx_ws_aspect_cone_result(pc, vanilla, r[s.object_reg], int16_t(r[s.x_reg] & 0xFFFF),
                                             int16_t(r[s.z_reg] & 0xFFFF), int16_t(r[s.y_reg] & 0xFFFF));
        }
        return 1;
    }
    return 0;
}

extern "C" void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* thresholds,
                                       const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                                       const uint32_t* y_regs, const uint32_t* queue_guards, int count,
                                       uint32_t forward_addr, uint32_t type_offset, uint32_t hysteresis_pixels,
                                       uint32_t queue_reserve, const uint32_t* count_addrs,
                                       const uint32_t* capacities, const uint32_t* type_masks)
{
    // A null address list loads an empty table, which turns the widened test off.
    count = addrs ? std::clamp(count, 0, kSites) : 0;
    std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    auto at = [](const uint32_t* l, int i) { return l ? l[i] : 0u; };
    for (int i = 0; i < count; ++i) {
        WsAspectConeSite& s = ws_aspect_cone_sites[i];
        s.address = addrs[i] & kPhys;
        s.expected = at(expected, i);
        s.threshold = int32_t(at(thresholds, i));
        s.object_reg = uint8_t(at(object_regs, i) & 31);
        s.x_reg = uint8_t(at(x_regs, i) & 31);
        s.z_reg = uint8_t(at(z_regs, i) & 31);
        s.y_reg = uint8_t(at(y_regs, i) & 31);
        // Without a list the guard is on for every site, unlike the other optional lists, whose
        // missing values read as 0.
        s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    ws_aspect_cone_n = count;
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = type_offset;
    ws_aspect_cone_hysteresis_pixels = int32_t(hysteresis_pixels);
    ws_aspect_cone_queue_reserve = int32_t(queue_reserve);
    for (int q = 0; q < 3; ++q) {
        ws_aspect_cone_queue_count_addrs[q] = at(count_addrs, q);
        ws_aspect_cone_queue_capacities[q] = at(capacities, q);
        ws_aspect_cone_queue_type_masks[q] = at(type_masks, q);
    }
    std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = 0;
    std::memset(ws_aspect_cone_counters, 0, sizeof ws_aspect_cone_counters);
    std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
    // Has to come last, once the new site table is in place.
    ws_sites_refresh_hooks();
}

extern "C" int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint32_t* out)
{
    if (!out)
        return 0;
    for (int i = 0; i < ws_aspect_cone_n; ++i) {
        const WsAspectConeSite& s = ws_aspect_cone_sites[i];
        if (s.address != (pc & kPhys))
            continue;
        // The caller's buffer must hold 18 words: the address, one word left 0, then eight 64-bit
        // counters in 16 words.
        std::memset(out, 0, 18 * sizeof(uint32_t));
        out[0] = s.address | 0x80000000u;
        std::memcpy(out + 2, s.counters, sizeof s.counters);
        return 1;
    }
    return 0;
}

extern "C" void gpu_ws_get_aspect_cone_stats(uint64_t counters[8], uint32_t highwater[3])
{
    if (counters)
        std::memcpy(counters, ws_aspect_cone_counters, sizeof ws_aspect_cone_counters);
    if (highwater)
        std::memcpy(highwater, ws_aspect_cone_queue_highwater, sizeof ws_aspect_cone_queue_highwater);
}
