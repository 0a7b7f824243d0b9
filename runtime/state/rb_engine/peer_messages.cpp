// Messages from the peers: ABORT, NACK and POST.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/np_sched.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// Turns an abort class into a cooldown. Class 0 clears the cooldown and the mismatch streak; class
// 3 waits 90 ticks, class 2 waits 48 and other classes 24, so class 2 at sim 1000 holds until
// 1048.
void set_cooldown_for_class(uint32_t cls, uint32_t sim, const char* why)
{
    if (cls == 0) {
        g_rbe.bl_mismatch_streak = 0;
        clear_rewind_cooldown(why);
        return;
    }
    raise_cooldown(sim + (cls == 3 ? 90 : cls == 2 ? 48 : 24), why);
}

// Handles a peer's abort in two ways: when its epoch is the running one, the episode is ended and
// the machine realigned; otherwise only the realign and the cooldown are considered.
void on_peer_abort(uint32_t epoch, uint32_t cls, uint32_t realign)
{
    // Repeats of the same abort are dropped here, otherwise each would raise the streak and the
    // cooldown again. Only the last epoch is remembered.
    if (epoch == g_rbe.peer_abort_last_epoch)
        return;
    g_rbe.peer_abort_last_epoch = epoch;
    const uint32_t sim = sim_tick();
    char why[64];
    if (active() && rnet_rb_get_epoch_id(g_rbe.rb) == epoch) {
        std::snprintf(why, sizeof why, "peer abort epoch=%u class=%u", epoch, cls);
        // The tip and the snap_applied flag describe the running episode, so they are taken before
        // abort_episode ends it.
        uint32_t tip = 0;
        const bool picked = pick_realign_tip(&tip) != 0;
        const bool applied = g_rbe.snap_applied != 0;
        // Set just around the call, so that abort_episode can tell a peer's abort from one decided
        // here.
        g_rbe.abort_from_peer = 1;
        abort_episode(why);
        g_rbe.abort_from_peer = 0;
        // The tick the peer asks for comes first. The tip picked here is the fallback, and only
        // when a snapshot was applied; without one the machine was never moved off its live state.
        if (!honor_peer_abort_realign(realign, applied, why) && applied && picked)
            schedule_live_realign(tip, why);
        if (cls == 0) {
            set_cooldown_for_class(0, sim, why);
        } else {
            // Class 2 brings the streak to at least 2: from 0 it becomes 2, while class 1 gives 1;
            // from 3 either gives 4.
            g_rbe.bl_mismatch_streak = std::max(g_rbe.bl_mismatch_streak + 1, cls == 2 ? 2u : 0u);
            set_cooldown_for_class(cls, sim, why);
        }
        return;
    }
    std::snprintf(why, sizeof why, "peer abort (idle) epoch=%u class=%u", epoch, cls);
    if (realign && honor_peer_abort_realign(realign, 0, why)) {
        set_cooldown_for_class(cls, sim, why);
        return;
    }
    // With no episode and no realign, only classes 2 and 3 have an effect; class 0 does not clear
    // a standing cooldown here.
    if (cls == 2 || cls == 3)
        raise_cooldown(sim + (cls == 3 ? 90 : 48), why);
}

// A peer refused the load this machine began with. If the load is within the peer's frontier, the
// peer is ahead: its frontier is taken as agreed and a light episode is reopened behind it.
// Otherwise the claims reaching the refused load are lowered and a realign goes to a tick still
// held.
void on_peer_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier)
{
    (void)mismatch;
    if (!local_initiator() || rnet_rb_get_epoch_id(g_rbe.rb) != epoch)
        return;
    const uint32_t live = sim_tick();
    const bool applied = g_rbe.snap_applied != 0;
    char why[96];
    if (load >= 1 && load <= frontier) {
        // The floor only rises here, so a late NACK with a lower load cannot bring back loads
        // already refused.
        if (load > g_rbe.peer_nack_floor) {
            g_rbe.peer_nack_floor = load;
            std::fprintf(stderr, "velmora: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)\n", load,
                         frontier);
        }
        g_rbe.peer_frontier_keep = frontier;
        const int seat = sender_seat();
        apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), frontier);
        // The agreed tick is moved up to the peer's frontier, never down; the span then starts
        // there too, as nothing is known of the ticks before it.
        if (!g_rbe.agreed_valid || g_rbe.agreed_through < frontier) {
            g_rbe.agreed_valid = 1;
            g_rbe.agreed_through = g_rbe.agreed_span_lo = frontier;
        }
        advertise_agreed_resolved(frontier);
        std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
        // The wire class and realign tick are set ahead of abort_episode, which is the point where
        // they are used; later would be too late for this abort.
        g_rbe.abort_wire_class = 1;
        g_rbe.abort_wire_realign_tick = 0;
        // The realign is queued before the abort: aborting an episode whose snapshot is in the
        // machine realigns onto its load, and that drops every later snapshot, the frontier's with
        // them, which the light reopen below then could not load.
        uint32_t to = held(frontier) ? frontier : 0;
        // If the frontier's snapshot is gone, the nearest held one below it serves, tick 0
        // excluded. When there is none, to stays 0 and no realign is queued.
        if (!to)
            search_down(frontier ? frontier - 1 : 0, [](uint32_t t) { return t != 0; }, to);
        g_rbe.lone_realign = applied;
        g_rbe.lone_realign_tick = applied && to ? to : load;
        if (applied && to) {
            std::fprintf(stderr, "velmora: rb NACK peer-ahead realign load=%u → %u (frontier=%u)\n", load, to,
                         frontier);
            schedule_live_realign(to, why);
        }
        abort_episode(why);
        if (!applied)
            std::fprintf(stderr, "velmora: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load,
                         frontier, live);
        // Cleared after the abort, so that no cooldown stands when the reopen is tried just below.
        clear_rewind_cooldown(why);
        g_rbe.peer_ahead_force_load = frontier;
        // The reopen starts past the peer's frontier but not behind the live tick: frontier 200
        // with live 195 gives 201, with live 204 it gives 204.
        const uint32_t m = std::max(frontier + 1, live);
        const uint32_t pc = player_count();
        const int slot = pc && pc < 2 ? int(local_slot()) : local_slot() == 0 ? 1 : 0;
        std::fprintf(stderr, "velmora: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u\n", m, frontier, 4u);
        if (!begin_rewind_at(m, slot, m)) {
            // The forced load was meant for this one begin; left standing, it would apply to a
            // later one.
            g_rbe.peer_ahead_force_load = 0;
            g_rbe.peer_ahead_light_episode = 0;
            std::fprintf(stderr, "velmora: rb peer-ahead light reopen deferred (begin refused)\n");
            // Still live on the guess the aborted episode was to replay: this machine runs it again
            // alone, or its digest goes out as it ran.
            if (!applied && !g_rbe.live_realign_pending)
                realign_lone_below(frontier, "peer-ahead reopen refused");
        }
        return;
    }
    std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
    // Here load is above frontier, or 0. Load 50 with frontier 40 demotes to 40, with frontier 0
    // to 49; load 0 gives 0, which the branches below treat as nothing to realign to.
    uint32_t demote = frontier && frontier + 1 < load ? frontier : load ? load - 1 : 0;
    // A tick whose snapshot is not held is replaced by the nearest held one below. If none is
    // found demote stays as it is, and the held tests below turn the realign down.
    if (!held(demote)) {
        uint32_t below = 0;
        if (demote && search_down(demote - 1, [](uint32_t) { return true; }, below))
            demote = below;
    }
    if (g_rbe.agreed_valid && g_rbe.agreed_through >= load) {
        g_rbe.agreed_through = demote;
        // The lower end goes down along with the upper one, or the span could start after it ends.
        g_rbe.agreed_span_lo = std::min(g_rbe.agreed_span_lo, demote);
    }
    // Resolved mark, hash ledger and pin are all taken back below the refused load, so that none
    // of them still vouches for it.
    rnet_rb_demote_resolved_through(g_rbe.rb, demote);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, demote);
    if (g_rbe.pin_valid && g_rbe.pin_tick >= load)
        pin_free();
    g_rbe.episode_baseline_matched = 0;
    // A rewind is needed only when this machine has run past the refused load or has already
    // restored a snapshot; otherwise its live state is left alone.
    const bool rewind = demote && held(demote) && (load < live || applied);
    // Zero means no realign tick was found. Since rewind is still true then, the middle branch is
    // skipped and the last one aborts without a realign.
    const uint32_t to = rewind ? nack_realign_tick(demote, live) : 0;
    if (rewind && to) {
        g_rbe.abort_wire_class = 0;
        g_rbe.abort_wire_realign_tick = to;
        abort_episode(why);
        std::fprintf(stderr, "velmora: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
                     applied ? "snap was applied" : "live past refused load", demote, to, live, load);
        schedule_live_realign(to, why);
        clear_rewind_cooldown(why);
    } else if (!rewind && demote && held(demote)) {
        g_rbe.abort_wire_class = 0;
        g_rbe.abort_wire_realign_tick = demote;
        abort_episode(why);
        std::fprintf(stderr,
                     "velmora: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                     "rewind)\n",
                     demote, demote, live);
        clear_rewind_cooldown(why);
    } else {
        // With no tick to offer, the abort goes out as class 1 and the cooldown is raised 24
        // ticks; the two branches above use class 0 and clear it.
        g_rbe.abort_wire_class = 1;
        g_rbe.abort_wire_realign_tick = 0;
        abort_episode(why);
        std::fprintf(stderr,
                     "velmora: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                     "rewind)\n",
                     demote, 0u, live);
        raise_cooldown(live + 24, why);
    }
}

// Compares the peers' view of the tip with the local one. Both digests must match for the tip to
// count as verified and the ownership chain to decide what comes next.
void compare_post(uint32_t tip, uint32_t core, uint32_t av)
{
    if (core == g_rbe.post_digest && av == g_rbe.post_av) {
        ownership_on_post_match(tip);
        return;
    }
    if (g_rbe.post_mismatch_grace_until_ms && now_ms() < g_rbe.post_mismatch_grace_until_ms) {
        std::fprintf(stderr,
                     "velmora: rb post set aside tip=%u peer=%08x local=%08x (re-replayed tip; the peer's earlier "
                     "pass)\n",
                     tip, core, g_rbe.post_digest);
        // The votes are emptied along with the stored digests, so that the peer's POST for its new
        // pass is counted afresh and not mixed with the old one.
        rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), rnet_rb_get_epoch_id(g_rbe.rb));
        g_rbe.peer_post_ok = 0;
        g_rbe.peer_post_digest = g_rbe.peer_post_av = 0;
        return;
    }
    char why[96];
    if (core != g_rbe.post_digest)
        std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", g_rbe.post_digest, core);
    else
        std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", g_rbe.post_av, av);
    rnet_rb_on_post_diverge(g_rbe.rb);
    abort_episode_realign(why);
}

// Collects one vote per seat for the episode's tip and compares once all the expected seats are in
// and this machine is verifying too.
void on_peer_post(uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av)
{
    if (!active() || rnet_rb_get_epoch_id(g_rbe.rb) != epoch)
        return;
    const uint32_t target = rnet_rb_get_target_tick(g_rbe.rb);
    // A POST that arrives while we still replay counts once we reach the tip.
    if (tip != target || phase() < RNET_RB_REPLAY) {
        // Logged once per target, as a peer repeats its POST.
        if (g_rbe.post_stale_logged_tip != target) {
            g_rbe.post_stale_logged_tip = target;
            std::fprintf(stderr, "velmora: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tip, target,
                         core);
        }
        return;
    }
    // The target can be extended while the epoch stays the same, so votes are tied to the tip as
    // well; those for an earlier tip are thrown away.
    if (g_rbe.post_q.epoch != epoch || g_rbe.post_q_tip != tip) {
        rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), epoch);
        g_rbe.post_q_tip = tip;
    }
    const int seat = sender_seat();
    if (seat >= 0) {
        const uint32_t v[4] = {core, av, 0, 0};
        rnet_rb_quorum_note(&g_rbe.post_q, uint32_t(seat), epoch, v, 0);
    }
    // Votes that complete during replay stay in the quorum; nothing is compared before the verify
    // phase.
    if (!rnet_rb_quorum_complete(&g_rbe.post_q) || phase() != RNET_RB_VERIFY)
        return;
    g_rbe.peer_post_ok = 1;
    const uint32_t ref[4] = {g_rbe.post_digest, g_rbe.post_av, 0, 0};
    uint32_t view[4] = {};
    rnet_rb_quorum_view(&g_rbe.post_q, g_rbe.local_post_sent ? ref : nullptr, view, nullptr);
    g_rbe.peer_post_digest = view[0];
    g_rbe.peer_post_av = view[1];
    if (!g_rbe.local_post_sent)
        return;
    if (g_rbe.verify_wait_ms) {
        const int64_t wait = now_ms() - g_rbe.verify_wait_ms;
        // Waits outside 0 to 2000 ms are ignored. The first sample is taken as it is, later ones
        // weigh a quarter: an average of 80 with a wait of 120 gives (120 + 240) / 4 = 90.
        if (wait >= 0 && wait <= 2000)
            g_rbe.rb_rtt_ema_ms = g_rbe.rb_rtt_ema_ms ? uint32_t((wait + 3 * int64_t(g_rbe.rb_rtt_ema_ms)) / 4) : uint32_t(wait);
    }
    compare_post(tip, g_rbe.peer_post_digest, g_rbe.peer_post_av);
}

// Runs on each pump while a peer's POST is missing: it repeats the local POST at a set pace and
// gives up when the seats still owing stop making progress.
void verify_wait_step()
{
    if (maybe_abandon_tip_extend())
        return;
    if (!g_rbe.post_rexmit_logged) {
        g_rbe.post_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb verify wait peer POST core=%08x\n", g_rbe.post_digest);
    }
    // Paced like every other retransmission: a POST each pump floods a slow link with thousands a
    // second, and the queue they build delays or drops the inputs behind them.
    const int64_t now = now_ms();
    if (pace_due(g_rbe.last_post_rexmit_ms, now)) {
        // Zero stands for "not set" in these time fields, so a clock reading of 0 is stored as 1.
        g_rbe.last_post_rexmit_ms = now ? now : 1;
        rnet_session_send_rb_post(session(), rnet_rb_get_epoch_id(g_rbe.rb), rnet_rb_get_target_tick(g_rbe.rb), g_rbe.post_digest,
                                  g_rbe.post_av, 1);
    }
    // The first call only starts the clock; the timeout is judged from the next one on.
    if (!g_rbe.verify_wait_ms) {
        g_rbe.verify_wait_ms = now ? now : 1;
        return;
    }
    bool progress = false;
    const uint32_t missing = rnet_rb_quorum_missing(&g_rbe.post_q), target = rnet_rb_get_target_tick(g_rbe.rb);
    for (uint32_t seat = 0; seat < 8; ++seat) {
        uint32_t tip = 0;
        if (!((missing >> seat) & 1) || !rnet_session_remote_tip(session(), seat, &tip))
            continue;
        if (tip > g_rbe.peer_progress_tip[seat]) {
            // The first tip seen from a seat is just a starting point. After that, a rise up to
            // the target counts as progress; a seat already beyond the target gains no more time.
            if (g_rbe.peer_progress_tip[seat] && tip <= target)
                progress = true;
            g_rbe.peer_progress_tip[seat] = tip;
        }
    }
    // Progress restarts the wait, so the timeout measures silence and not the whole replay of a
    // slow peer. It also restarts the time that on_peer_post uses for its round-trip sample.
    if (progress)
        g_rbe.verify_wait_ms = now ? now : 1;
    else if (elapsed(g_rbe.verify_wait_ms, kVerifyTimeoutMs))
        abort_episode_realign("verify timeout (peer POST missing)");
}

}  // namespace rbe
