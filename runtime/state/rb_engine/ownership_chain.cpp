// The ownership chain: spans replayed on from the pin without reloading.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// The ownership chain goes on from the agreed tick it already holds: restore it and resume
// without reloading a ring snapshot. False when neither the pin nor the ring could restore it.
bool skip_snap_continue(CPUState* cpu, uint32_t tick, uint32_t a, uint32_t b)
{
    // The pin is tried first because it needs no ring lookup; ok stays false when the pin is for
    // another tick or its load fails, and both cases lead to the ring.
    bool ok = false;
    if (pin_holds(tick))
        ok = boot_state_load_buffer(g_rbe.pin_data, g_rbe.pin_size, a, b, cpu) != 0;
    if (!ok && netplay_snap_ring_load(g_rbe.ring, tick, cpu, a, b)) {
        ok = true;
        // After a ring load the pin is taken again for the same tick, so that pin and machine
        // state agree from here on.
        pin_baseline_from_ring(tick);
    }
    if (!ok) {
        std::fprintf(stderr, "velmora: rb ownership skip-snap FAILED load=%u — fall through\n", tick);
        return false;
    }
    uint32_t pc = cpu->pc;
    // The restored pc is kept when execution can resume there; otherwise another is picked, and 0
    // means none was found.
    if (!pc_resumable(pc))
        pc = pick_snap_resume_pc(cpu, 0);
    if (!pc) {
        std::fprintf(stderr, "velmora: rb ownership skip-snap FAILED load=%u — no safe resume pc\n", tick);
        abort_episode("ownership skip-snap: no resume pc");
        // True here means "handled", not "resumed": the episode is already aborted, so the caller
        // must not fall through to another way of loading. False is kept for the case where
        // nothing was restored.
        return true;
    }
    cpu->pc = pc;
    note_good_bb_pc(pc);
    after_restore(cpu);
    take_audit();
    // The load has just been done, so no pending one may remain to repeat it. The resume is only
    // recorded, as pc plus valid flag, and carried out later.
    g_rbe.pending_load_valid = 0;
    g_rbe.pending_resume_pc = pc;
    g_rbe.pending_resume_valid = 1;
    g_rbe.live_resume_held = 0;
    g_rbe.snap_applied = 1;
    g_rbe.episode_load_tick = tick;
    // The state restored is the one after tick has run, so simulation goes on with the next:
    // load=100 gives sim=101.
    set_sim_tick(tick + 1);
    std::fprintf(stderr,
                 "velmora: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)\n",
                 tick, pc, tick + 1);
    maybe_send_baseline();
    return true;
}

// Leaves the chain by passing through tip-hold and finalizing it at once, so the usual commit work
// is done without waiting there. With no episode active, the agreed range is set to the tip by
// hand. The arm argument decides whether a new suppress window starts.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool arm)
{
    std::fprintf(stderr, "velmora: rb ownership Live tip=%u frontier=%u (%s) — no TipHold\n", tip, frontier, reason);
    settle_post_fmv_heal(tip, "post-FMV heal KF Live", "heal Live past platform keep");
    if (active())
        drop_stash_of(rnet_rb_get_epoch_id(g_rbe.rb));
    clear_chain();
    if (rnet_rb_is_tip_holding(g_rbe.rb)) {
        finalize_tip_hold();
    } else if (active()) {
        // Entering tip-hold may not end in the holding state, so it is asked again before
        // finalizing.
        enter_tip_hold(tip);
        if (rnet_rb_is_tip_holding(g_rbe.rb))
            finalize_tip_hold();
    } else {
        ++g_rbe.episode_count;
        g_rbe.agreed_valid = 1;
        // The agreed span collapses to the tip alone, and the hash ledger is primed to go on after
        // it.
        g_rbe.agreed_through = g_rbe.agreed_span_lo = tip;
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, tip);
        advertise_agreed_resolved(tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    // The suppress path passes false: arming there would push the end of the window out at each
    // match, and chaining might not come back.
    if (!arm)
        return;
    const uint32_t ticks = rb_chain_suppress_ticks(), ms = rb_chain_suppress_ms();
    // Zero in either field means that limit is not in force. With tip=500 and 30 ticks, the tick
    // limit ends at tip 530; the time limit runs beside it on its own.
    g_rbe.chain_suppress_until_tip = ticks ? tip + ticks : 0;
    g_rbe.chain_suppress_until_ms = ms ? now_ms() + ms : 0;
    std::fprintf(stderr, "velmora: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n",
                 g_rbe.chain_suppress_until_tip, ms, tip);
}

// Commits the span that ended at tip, resets the session and lets seat 0 open the next span right
// behind it. The other seats wait for that begin. The caller has checked that the frontier lies
// beyond tip.
void ownership_chain_next_span(uint32_t tip, uint32_t frontier)
{
    // Both values belong to the finished episode, so they are read before rnet_rb_session_reset
    // below.
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rbe.rb), load = rnet_rb_get_load_tick(g_rbe.rb);
    ++g_rbe.episode_count;
    g_rbe.agreed_valid = 1;
    g_rbe.agreed_through = tip;
    g_rbe.agreed_span_lo = std::min(load, tip);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, tip);
    advertise_agreed_resolved(tip);
    g_rbe.last_commit_epoch = epoch;
    drop_stash_of(epoch);
    // The commit goes out three times against loss. The receiver in psx_netplay_rb_pump acts only
    // on a new epoch or a higher tick, so the repeats do nothing there; it ignores tick 0, which
    // is why tip 0 is not sent.
    if (RNetSession* s = session(); s && tip)
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(s, epoch, 0, tip, 0, 0, 3, 0);
    // A pin already at this tip is kept as it is; only otherwise is a new one taken from the CPU
    // state.
    if (g_rbe.pin_valid && g_rbe.pin_data && g_rbe.pin_tick == tip) {
        g_rbe.auth_snap_through = std::max(g_rbe.auth_snap_through, tip);
        std::fprintf(stderr, "velmora: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, size_t(g_rbe.pin_size));
    } else if (!pin_baseline_from_cpu(tip)) {
        std::fprintf(stderr, "velmora: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)\n", tip);
    }
    rnet_rb_session_reset(g_rbe.rb);
    clear_tip_hold_state();
    g_rbe.needs_advance = 0;
    // Set only when the pin really stands at tip, so a failed CPU pin makes the next span load in
    // the ordinary way.
    g_rbe.ownership_skip_snap = g_rbe.pin_valid && g_rbe.pin_tick == tip ? 1 : 0;
    g_rbe.snap_applied = g_rbe.empty_span_verify = g_rbe.episode_baseline_matched = 0;
    clear_episode_wire_state();
    clear_post_handshake();
    g_rbe.bl_mismatch_streak = 0;
    g_rbe.fork_streak = g_rbe.fork_streak_tick = 0;
    g_rbe.bl_fork_cap = 0;
    g_rbe.peer_nack_floor = 0;
    // The origin is set on the first hop and kept on later ones, because ownership_on_post_match
    // measures the tick budget from it. Zero means no origin yet.
    if (!g_rbe.ownership_chain_origin_tip)
        g_rbe.ownership_chain_origin_tip = tip;
    ++g_rbe.ownership_chain_hops;
    psx_netplay_timesync_on_episode_boundary();
    const uint32_t local = local_slot();
    if (local != 0) {
        std::fprintf(stderr,
                     "velmora: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)\n",
                     tip, frontier, int(local), g_rbe.ownership_skip_snap ? 1 : 0, g_rbe.ownership_chain_hops);
        // The begin for the next span may have arrived while this episode was still running, so
        // the stash is looked at right away.
        apply_stashed_begin();
        return;
    }
    // The flag and the frontier stand only around begin_rewind_at and are cleared at the end on
    // success and failure alike, so a later, unrelated rewind does not see them.
    g_rbe.ownership_chain = 1;
    g_rbe.ownership_chain_frontier = frontier;
    // With tip=120 and frontier=128 the next span starts at mismatch 121, directly behind the
    // committed tip.
    const uint32_t m = std::min(tip + 1, frontier);
    std::fprintf(stderr,
                 "velmora: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; "
                 "skip-snap pin=%d hop=%u)\n",
                 tip, frontier, m, g_rbe.ownership_skip_snap ? 1 : 0, g_rbe.ownership_chain_hops);
    if (!begin_rewind_at(m, seat_count() <= 1 ? 0 : 1, m)) {
        std::fprintf(stderr, "velmora: rb ownership chain FAILED tip=%u frontier=%u — tip-hold\n", tip, frontier);
        // Without a new span the tip just committed is still good, so the chain ends in an
        // ordinary tip-hold on it.
        g_rbe.ownership_skip_snap = 0;
        clear_chain();
        enter_tip_hold(tip);
    }
    g_rbe.ownership_chain = 0;
    g_rbe.ownership_chain_frontier = 0;
}

// Chooses what follows a verified tip: Live for the two special episodes, tip-hold when nothing is
// confirmed beyond it, Live when the lead is small, suppressed or over budget, and another span
// otherwise.
void ownership_on_post_match(uint32_t tip)
{
    const uint32_t f = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (g_rbe.peer_ahead_light_episode) {
        // Cleared before leaving, so that the mark counts for this one episode.
        g_rbe.peer_ahead_light_episode = 0;
        std::fprintf(stderr, "velmora: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)\n", tip, f);
        ownership_exit_to_live(tip, f, "peer-ahead light", true);
        return;
    }
    if (g_rbe.post_fmv_heal_kf) {
        std::fprintf(stderr, "velmora: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)\n", tip, f);
        ownership_exit_to_live(tip, f, "post-FMV heal KF", true);
        return;
    }
    // Bit 0 of bound guards the read through bind.input_delay; without it, or with no delay
    // pointer, a delay of 2 is used.
    const uint32_t min_ahead = rb_chain_min_ahead((g_rbe.bound & 1) && g_rbe.bind.input_delay ? *g_rbe.bind.input_delay : 2);
    // With tip=100 and min_ahead=4, a missing frontier or 100 goes to tip-hold, 101 to 104 go
    // Live, and 105 or more may chain.
    if (f == kNone || f <= tip + min_ahead) {
        if (f == kNone || f <= tip) {
            std::fprintf(stderr, "velmora: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold\n", tip, f,
                         min_ahead);
            clear_chain();
            settle_post_fmv_heal(tip, "post-FMV heal KF tip-hold", "heal tip-hold past platform keep");
            drop_stash_of(rnet_rb_get_epoch_id(g_rbe.rb));
            enter_tip_hold(tip);
        } else {
            std::fprintf(stderr, "velmora: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)\n",
                         tip, f, min_ahead);
            ownership_exit_to_live(tip, f, "final confirmed ahead", true);
        }
        return;
    }
    const uint32_t max_hops = rb_chain_max_hops(), max_ticks = rb_chain_max_ticks();
    const uint32_t origin = g_rbe.ownership_chain_origin_tip;
    // The origin <= tip test keeps the unsigned subtraction from wrapping when the tip lies below
    // the origin.
    const uint32_t span = origin && origin <= tip ? tip - origin : 0;
    // Each limit is dropped when its own end is reached, and suppression lasts until both are
    // zero, so the longer one decides.
    if (g_rbe.chain_suppress_until_tip && tip >= g_rbe.chain_suppress_until_tip)
        g_rbe.chain_suppress_until_tip = 0;
    if (g_rbe.chain_suppress_until_ms && now_ms() >= g_rbe.chain_suppress_until_ms)
        g_rbe.chain_suppress_until_ms = 0;
    if (g_rbe.chain_suppress_until_tip || g_rbe.chain_suppress_until_ms) {
        std::fprintf(stderr,
                     "velmora: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live\n", tip,
                     f, min_ahead, g_rbe.chain_suppress_until_tip);
        ownership_exit_to_live(tip, f, "chain suppress", false);
        return;
    }
    // max_hops of 0 means no hop limit. With max_hops=4, hops 0 to 3 go on and 4 ends the chain.
    // The tick budget counts only once an origin is set.
    if ((max_hops == 0 || g_rbe.ownership_chain_hops < max_hops) && (!origin || span < max_ticks)) {
        ownership_chain_next_span(tip, f);
        return;
    }
    std::fprintf(stderr,
                 "velmora: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) → "
                 "Live\n",
                 tip, f, g_rbe.ownership_chain_hops, span, max_hops, max_ticks);
    ownership_exit_to_live(tip, f, "chain budget", true);
}

}  // namespace rbe

extern "C" {

// Moves the target of a running replay forward over inputs that have been confirmed meanwhile, so
// that one episode covers more ticks and fewer chained spans are needed.
void psx_netplay_rb_ownership_step(void)
{
    if (!(g_rbe.bound & 1) || !g_rbe.rb || !active() || phase() != RNET_RB_REPLAY)
        return;
    const uint32_t sim = sim_tick(), target = target_tick();
    const uint32_t f = psx_netplay_rb_confirmed_frontier(sim + 1);
    // Both the simulated tick and the target must lie below the frontier, or there is nothing
    // confirmed to add.
    if (f == kNone || !(sim < f && target < f))
        return;
    // The end is the nearest of the frontier, 23 ticks past the seal base and the catch-up cap, if
    // one is set. Seal base 100 with frontier 140 gives 123; a cap of 110 lowers that to 110.
    uint32_t end = std::min(f, rnet_rb_get_seal_base_tick(g_rbe.rb) + 23);
    if (g_rbe.replay_catchup_cap && end >= g_rbe.replay_catchup_cap)
        end = g_rbe.replay_catchup_cap;
    if (target >= end)
        return;
    const uint32_t local = local_slot();
    const uint32_t peer = seat_count() <= 1 ? local : (local == 0 ? 1 : 0);
    // Inputs for the added ticks are promoted for both seats before the target moves over them.
    // With a single seat, peer equals local and the second call is skipped.
    for (uint32_t t = target + 1; t <= end; ++t) {
        host_promote_from_session(int(peer), t, nullptr);
        if (local != peer)
            host_promote_from_session(int(local), t, nullptr);
    }
    if (rnet_rb_can_extend_target(g_rbe.rb, end)) {
        std::fprintf(stderr, "velmora: rb ownership extend sim=%u target %u→%u frontier=%u\n", sim, target, end, f);
        psx_netplay_rb_tip_extend(end, int(peer));
    } else {
        std::fprintf(stderr,
                     "velmora: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
                     "chain)\n",
                     sim, target, end, f);
    }
}

}  // extern "C"
