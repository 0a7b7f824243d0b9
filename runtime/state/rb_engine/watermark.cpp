// The agreed watermark: the newest tick both machines ran alike.
#include "rb_engine_state.h"

#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"

#include <algorithm>
#include <cstdio>

extern "C" {

// Keeps the agreed tick moving forward and tells the peer about it. The usual path is
// advance_agreed_watermark_from_hc, which picks a confirmed snapshot tick and passes it to
// advertise_agreed_resolved. When the snapshot behind the watermark has left the ring,
// heal_agreed_watermark_if_aged_out picks a new one, falling back on
// raise_agreed_to_newest_interval_snap, which does not advertise. All of them work on the shared
// g_rbe, and the last two functions copy its agreement fields out and back in.
void advertise_agreed_resolved(uint32_t tick)
{
    if (!tick || !g_rbe.rb)
        return;
    rnet_rb_set_peer_convergence(g_rbe.rb, tick);
    // Read before the send overwrites it, because the test at the end needs the earlier value to
    // tell whether this tick is new.
    const uint32_t before = g_rbe.local_advertised_through;
    if (RNetSession* s = session()) {
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_resolved(s, tick);
        g_rbe.local_advertised_through = tick;
        const int64_t now = now_ms();
        // The stamp is never stored as zero, even when the clock reads 0.
        g_rbe.peer_resolved_hb_last_ms = now ? uint64_t(now) : 1;
    }
    // With 100 advertised before and the peer at 110, tick 120 restarts the wait for the peer,
    // while tick 105 leaves the running wait alone.
    if (tick > before && tick > g_rbe.peer_resolved_through) {
        g_rbe.peer_resolved_gate_expired = 0;
        g_rbe.peer_resolved_wait_t0_ms = 0;
    }
}

void advance_agreed_watermark_from_hc(void)
{
    RNetHashConfirm* hc = ledger();
    // The watermark stays put during an episode or tip hold, while a load, resume or realign is
    // pending, in the holdoff after a hold, and while the ring is empty.
    if (!g_rbe.ring || !hc || rnet_rb_is_active(g_rbe.rb) || rnet_rb_is_tip_holding(g_rbe.rb))
        return;
    if (g_rbe.pending_load_valid || g_rbe.pending_resume_valid || g_rbe.live_realign_pending)
        return;
    if (post_tip_hold_holdoff_active() || !rbe_snap_ring_count(g_rbe.ring))
        return;
    const uint32_t cur = g_rbe.agreed_valid ? g_rbe.agreed_through : 0;
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    if ((g_rbe.agreed_valid && hc_t <= cur) || !confirmed(hc_t))
        return;
    uint32_t n = 0;
    const uint32_t o = g_rbe.snap_interval;
    // Starts at the older of the ledger's tick and the newest snapshot, since the watermark needs
    // both. With the watermark at 120, the ledger at 150 and the newest snapshot at 145, the
    // search starts from 145 and accepts nothing at or below 120.
    if (!search_down(std::min(hc_t, rbe_snap_ring_newest_tick(g_rbe.ring)),
                     [&](uint32_t t) { return (!g_rbe.agreed_valid || t > cur) && on_grid(t, o) && confirmed(t); }, n))
        return;
    if (g_rbe.agreed_valid && n <= cur)
        return;
    g_rbe.agreed_valid = 1;
    // The span collapses to the single tick just agreed.
    g_rbe.agreed_through = g_rbe.agreed_span_lo = n;
    std::fprintf(stderr, "velmora: rb agreed ADVANCE %u→%u (hc=%u live confirm)\n", cur, n, hc_t);
    // Zero means no cap. If the watermark reaches 140, a cap of 130 is retired and one of 150
    // stays.
    if (g_rbe.bl_fork_cap && g_rbe.bl_fork_cap <= n) {
        std::fprintf(stderr, "velmora: rb fork cap %u retired (agreed %u live confirm)\n", g_rbe.bl_fork_cap, n);
        g_rbe.bl_fork_cap = 0;
    }
    advertise_agreed_resolved(n);
}

// Takes the newest held tick on the interval grid without asking the ledger; hc is only logged. It
// never lowers a valid watermark.
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t hc)
{
    // The loop below stops only on meeting oldest, so a reversed range has to be turned away here.
    if (!g_rbe.ring || newest < oldest)
        return;
    uint32_t n = 0;
    bool found = false;
    for (uint64_t t = newest;; --t) {
        if (held(uint32_t(t)) && on_grid(uint32_t(t), interval)) {
            n = uint32_t(t);
            found = true;
            break;
        }
        // Tested before the decrement, so a range that starts at tick 0 ends there instead of
        // wrapping round.
        if (t == oldest)
            break;
    }
    if (!found || (g_rbe.agreed_valid && g_rbe.agreed_through >= n))
        return;
    const uint32_t old = g_rbe.agreed_valid ? g_rbe.agreed_through : 0;
    g_rbe.agreed_through = g_rbe.agreed_span_lo = n;
    g_rbe.agreed_valid = 1;
    std::fprintf(stderr, "velmora: rb agreed %s %u→%u (hc=%u oldest=%u)\n", label ? label : "?", old, n, hc, oldest);
}

void heal_agreed_watermark_if_aged_out(void)
{
    RNetHashConfirm* hc = ledger();
    if (!g_rbe.ring || !rbe_snap_ring_count(g_rbe.ring) || !hc)
        return;
    const uint32_t o = g_rbe.snap_interval;
    rnet_hc_heal_stale_gap(hc);
    // Read after the gap heal, so that any progress it makes counts here.
    const uint32_t hc_t = rnet_hc_resolved_through(hc);
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbe.ring), newest = rbe_snap_ring_newest_tick(g_rbe.ring);
    if (g_rbe.agreed_valid) {
        uint32_t any = 0;
        // Any snapshot accepted at or below the watermark means there is still something to rewind
        // to, so nothing changes.
        if (search_down(std::min(g_rbe.agreed_through, newest), [](uint32_t) { return true; }, any))
            return;
        uint32_t n = 0;
        if (confirmed(hc_t) && hc_t > g_rbe.agreed_through &&
            search_down(std::min(hc_t, newest), [&](uint32_t t) { return on_grid(t, o) && confirmed(t); }, n)) {
            std::fprintf(stderr, "velmora: rb agreed HEAL %u→%u (aged out of ring; hc=%u oldest=%u)\n",
                         g_rbe.agreed_through, n, hc_t, oldest);
            g_rbe.agreed_through = g_rbe.agreed_span_lo = n;
            advertise_agreed_resolved(n);
            return;
        }
        // Last resort, without ledger confirmation. With the watermark at 100, the ring holding
        // 160 to 220 and the ledger at 90, the confirmed path above is not taken and the watermark
        // jumps to a held tick in that range.
        if (g_rbe.agreed_through < oldest)
            raise_agreed_to_newest_interval_snap(oldest, newest, o, "HEAL-FORCE", hc_t);
        return;
    }
    // A confirmed tick inside the ring's range is left for the normal advance to adopt; only
    // without one is the first watermark taken straight from the ring.
    if (hc_t >= oldest && confirmed(hc_t))
        return;
    raise_agreed_to_newest_interval_snap(oldest, newest, o, "BOOTSTRAP", hc_t);
}

// The braced list is positional, so a field added to RbAgreementState must be added here at the
// same place and in the setter below.
void psx_netplay_rb_agreement(RbAgreementState* out)
{
    if (!out)
        return;
    *out = RbAgreementState{g_rbe.agreed_valid,         g_rbe.agreed_through,       g_rbe.agreed_span_lo,
                            g_rbe.local_advertised_through, g_rbe.peer_resolved_through, g_rbe.bl_fork_cap,
                            g_rbe.peer_nack_floor,      g_rbe.rewind_cooldown_until, g_rbe.promote_sweep,
                            g_rbe.bl_mismatch_streak,   g_rbe.fork_streak,          g_rbe.fork_streak_tick,
                            g_rbe.episode_baseline_matched, g_rbe.episode_load_tick, g_rbe.post_tip_hold_holdoff_t0_ms,
                            g_rbe.peer_frontier_keep};
}

// Overwrites the fields as given, with no range check, no comparison with the current watermark
// and no message to the peer.
void psx_netplay_rb_set_agreement(const RbAgreementState* in)
{
    if (!in)
        return;
    g_rbe.agreed_valid = in->agreed_valid;
    g_rbe.agreed_through = in->agreed_through;
    g_rbe.agreed_span_lo = in->agreed_span_lo;
    g_rbe.local_advertised_through = in->local_advertised_through;
    g_rbe.peer_resolved_through = in->peer_resolved_through;
    g_rbe.bl_fork_cap = in->fork_cap;
    g_rbe.peer_nack_floor = in->peer_nack_floor;
    g_rbe.rewind_cooldown_until = in->rewind_cooldown_until;
    // Not part of the copied state, so it starts again from zero beside the restored cooldown.
    g_rbe.cooldown_seen_ms = 0;
    g_rbe.promote_sweep = in->promote_sweep;
    g_rbe.bl_mismatch_streak = in->bl_mismatch_streak;
    g_rbe.fork_streak = in->fork_streak;
    g_rbe.fork_streak_tick = in->fork_streak_tick;
    g_rbe.episode_baseline_matched = in->episode_baseline_matched;
    g_rbe.episode_load_tick = in->episode_load_tick;
    g_rbe.post_tip_hold_holdoff_t0_ms = in->post_tip_hold_holdoff_t0_ms;
    g_rbe.peer_frontier_keep = in->peer_frontier_keep;
}

}  // extern "C"
