// The load choice: the snapshot an episode loads for a mismatch.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

bool on_grid(uint32_t n, uint32_t o) { return o <= 1 || n % o == 0; }

bool held(uint32_t n) { return rbe_snap_ring_has(g_rbe.ring, n) != 0; }

bool confirmed(uint32_t n) { return rnet_hc_confirm_through(ledger(), n) != 0; }

bool choose_load_tick_inner(uint32_t m, uint32_t* load)
{
    if (!g_rbe.ring || !rbe_snap_ring_count(g_rbe.ring))
        return false;
    const uint32_t t = rbe_snap_ring_newest_tick(g_rbe.ring), oldest = rbe_snap_ring_oldest_tick(g_rbe.ring);
    const uint32_t o = g_rbe.snap_interval;
    RNetHashConfirm* hc = ledger();
    if (hc)
        rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    // Ledger evidence.
    const uint32_t r = rnet_hc_resolved_through(hc);
    bool ledger_ok = false;
    uint32_t w = 0, hc_iv = 0;
    if (r && confirmed(r)) {
        w = r;
        ledger_ok = true;
        search_down(std::min(r, t), [&](uint32_t n) { return on_grid(n, o) && confirmed(n); }, hc_iv);
    }
    // The base candidate.
    uint32_t h = 0;
    bool evidence = false, nothing = false;
    if (g_rbe.agreed_valid) {
        h = g_rbe.agreed_through;
        evidence = true;
    } else if (hc_iv) {
        h = hc_iv;
        evidence = true;
    } else {
        h = w;
        evidence = w != 0;
        nothing = w == 0;
    }
    const uint32_t p = g_rbe.peer_resolved_through;
    // Raise to what the peers resolved.
    if (!post_tip_hold_holdoff_active()) {
        const uint32_t l = std::max(h, hc_iv);
        const uint32_t m2 = p >= w && g_rbe.snap_dense && l < w ? std::max(held(w) ? w : l, p) : std::max(l, p);
        if (m2) {
            evidence = true;
            if (nothing || h < m2) {
                if (!nothing && g_rbe.log_raise.first(m2))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u "
                                 "peer_resolved=%u)\n",
                                 h, m2, g_rbe.agreed_valid ? g_rbe.agreed_through : 0, hc_iv, held(w) ? w : 0, p);
                h = m2;
            }
        }
    }
    bool walk = evidence;
    if (evidence) {
        const uint32_t rr = rnet_rb_resolved_through(g_rbe.rb);
        if (post_tip_hold_holdoff_active() && rr && rr < h) {
            if (g_rbe.log_clamp_holdoff.first(rr))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)\n",
                             h, rr);
            h = rr;
        }
        if (peer_resolved_gate_blocks(h)) {
            const uint32_t c = std::min(h, std::max(p, hc_iv));
            if (g_rbe.log_clamp_peer.first(c))
                std::fprintf(stderr, "velmora: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)\n", h, c, hc_iv);
            h = c;
        }
    }
    // The walk down from the candidate.
    if (walk && m && h >= oldest) {
        auto late = [&](uint32_t n) { return w >= n && confirmed(n); };
        auto passes = [&](uint32_t n) {
            const bool grid = on_grid(n, o);
            if (g_rbe.agreed_valid) {
                if (n >= g_rbe.agreed_span_lo && n <= g_rbe.agreed_through)
                    return true;
                if (grid) {
                    if (confirmed(n))
                        return true;
                    if (!ledger_ok || p >= n)
                        return p >= n;
                    return late(n);
                }
                return ledger_ok && late(n);
            }
            if (o == 1 || confirmed(n) || grid)
                return true;
            // No media window: the FMV dense range is empty.
            return ledger_ok && late(n);
        };
        const uint32_t start = std::min(h, m - 1);
        const uint32_t lo = std::max(oldest, start >= 255 ? start - 255 : 0u);
        for (uint64_t n = start; n >= lo && start >= lo; --n) {
            if (held(uint32_t(n)) && passes(uint32_t(n))) {
                if (load)
                    *load = uint32_t(n);
                return true;
            }
            if (n == 0)
                break;
        }
        if (g_rbe.agreed_valid)
            return false;
    }
    // Fallback: the grid below the newest snapshot, then any snapshot. A snapshot holds the machine
    // after its tick ran, so the one at the mismatch already carries the wrong input: stay below it.
    const uint32_t below = m ? m - 1 : 0;
    const uint32_t start = t < o || below < t - o ? below : t - o;
    uint32_t n = 0;
    if (search_down(std::min(start, t), [&](uint32_t x) { return on_grid(x, o); }, n) ||
        search_down(std::min(below, t), [](uint32_t) { return true; }, n)) {
        if (load)
            *load = n;
        return true;
    }
    return false;
}

// The newest snapshot below the mismatch and above the peer's NACK floor that the ledger confirmed:
// the peer takes no load at or below its floor, and a confirmed tick is one both machines ran
// alike. Without it an episode the peer refused would pick the same load again for ever.
bool confirmed_past_floor(uint32_t mismatch, uint32_t floor, uint32_t* load)
{
    RNetHashConfirm* hc = ledger();
    if (!hc || !mismatch || !g_rbe.ring)
        return false;
    const uint32_t top = std::min(rnet_hc_resolved_through(hc), mismatch - 1);
    uint32_t n = 0;
    if (top <= floor || !search_down(top, [&](uint32_t t) { return t > floor && confirmed(t); }, n) || n <= floor)
        return false;
    *load = n;
    return true;
}

// A heal keyframe carries the whole machine, so its load needs no snapshot in the ring. Once the
// ring has moved past every tick the peers resolved, the pinned baseline at or below their
// frontier is such a load; any later one the peer-resolved gate would hold for ever.
bool heal_load_from_pin(uint32_t mismatch, uint32_t* load)
{
    const uint32_t p = g_rbe.peer_resolved_through, t = g_rbe.pin_tick, floor = g_rbe.peer_nack_floor;
    if (!pin_holds(t) || !g_rbe.pin_size || t > p || t >= mismatch || (floor && t <= floor))
        return false;
    uint32_t n = 0;
    if (search_down(p, [&](uint32_t x) { return x > t; }, n))
        return false;
    *load = t;
    return true;
}

}  // namespace rbe

extern "C" {

uint32_t hc_provable_through(void)
{
    const uint32_t r = rnet_hc_resolved_through(ledger());
    return confirmed(r) ? r : 0;
}

int post_tip_hold_holdoff_active(void)
{
    if (!g_rbe.post_tip_hold_holdoff_t0_ms)
        return 0;
    // Nor longer than its 300 ms take at the console's frame rate: a machine running ticks faster
    // than that would otherwise leave the agreed watermark behind the input history meanwhile, and
    // every later episode would have to load a snapshot whose inputs are gone.
    const uint32_t sim = sim_tick();
    if (sim >= g_rbe.post_tip_hold_holdoff_tick && sim - g_rbe.post_tip_hold_holdoff_tick >= kHoldoffTicks)
        return 0;
    const int64_t now = now_ms();
    return now < g_rbe.post_tip_hold_holdoff_t0_ms || now - g_rbe.post_tip_hold_holdoff_t0_ms < 300;
}

int peer_resolved_gate_blocks(uint32_t want)
{
    const uint32_t p = g_rbe.peer_resolved_through;
    if (!p)
        return 0;
    if (p >= want)
        return 0;
    if (g_rbe.peer_resolved_gate_expired)
        return 0;
    const int64_t now = now_ms();
    if (!g_rbe.peer_resolved_wait_t0_ms || now < g_rbe.peer_resolved_wait_t0_ms) {
        g_rbe.peer_resolved_wait_t0_ms = now ? now : 1;
        return 1;
    }
    const int64_t waited = now - g_rbe.peer_resolved_wait_t0_ms;
    if (waited < 500)
        return 1;
    std::fprintf(stderr,
                 "velmora: rb peer RESOLVED stall force — waited %u ms want=%u peer=%u (open begin; NACK recoverable)\n",
                 uint32_t(waited), want, p);
    g_rbe.peer_resolved_gate_expired = 1;
    g_rbe.peer_resolved_wait_t0_ms = 0;
    return 0;
}

int choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* load)
{
    // Keyframe heals need media keyframes, which this engine does not take yet.
    if (!want_heal_kf(mismatch, mismatch ? mismatch - 1 : 0))
        return 0;
    return choose_load_tick_inner(mismatch, load) ? 1 : 0;
}

int choose_load_tick(uint32_t mismatch, uint32_t* load)
{
    const uint32_t cap = g_rbe.bl_fork_cap, floor = g_rbe.peer_nack_floor;
    uint32_t l = 0;
    if (cap) {
        if (choose_load_tick_inner(std::min(mismatch, cap), &l)) {
            if (l >= cap) {
                if (g_rbe.log_refuse_cap.first(cap))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below "
                                 "the mismatched baseline)\n",
                                 l, cap);
            } else if (floor && l <= floor) {
                if (g_rbe.log_refuse_floor_cap.first(l))
                    std::fprintf(stderr,
                                 "velmora: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no "
                                 "mutually-loadable snap)\n",
                                 l, floor, cap);
            } else {
                if (g_rbe.log_bisect.first(l))
                    std::fprintf(stderr, "velmora: rb choose_load bisect load=%u (< fork cap %u)\n", l, cap);
                if (load)
                    *load = l;
                return 1;
            }
        }
        return choose_load_fork_cap_heal_bypass(mismatch, load);
    }
    if (!choose_load_tick_inner(mismatch, &l))
        return 0;
    if (floor && l <= floor) {
        uint32_t past = 0;
        if (confirmed_past_floor(mismatch, floor, &past)) {
            if (g_rbe.log_refuse_floor.first(l))
                std::fprintf(stderr, "velmora: rb choose_load raise %u→%u past peer NACK floor %u (ledger confirmed)\n",
                             l, past, floor);
            l = past;
        } else {
            if (g_rbe.log_refuse_floor.first(l))
                std::fprintf(stderr, "velmora: rb choose_load refuse load=%u ≤ peer NACK floor %u\n", l, floor);
            return 0;
        }
    }
    if (load)
        *load = l;
    return 1;
}

}  // extern "C"
