// Following a peer's episode: join, refuse, extend.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

uint32_t local_frontier()
{
    const uint32_t oldest = rbe_snap_ring_count(g_rbe.ring) ? rbe_snap_ring_oldest_tick(g_rbe.ring) : 0;
    if (g_rbe.agreed_valid && g_rbe.agreed_through >= oldest)
        return g_rbe.agreed_through;
    const uint32_t r = rnet_hc_resolved_through(ledger());
    if (r >= oldest && confirmed(r))
        return r;
    return 0;
}

bool send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log)
{
    RNetSession* s = session();
    if (!s)
        return false;
    const uint32_t frontier = g_rbe.follow_nack_frontier;
    rnet_session_send_rb_sync(s, epoch, mismatch, load, frontier, uint8_t(slot < 0 ? 0 : slot), 0, 0);
    if (log)
        std::fprintf(stderr, "velmora: rb follow NACK epoch=%u load=%u frontier=%u\n", epoch, load, frontier);
    return true;
}

void arm_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, bool log)
{
    g_rbe.follow_nack_pending = 1;
    g_rbe.follow_nack_epoch = epoch;
    g_rbe.follow_nack_mismatch = mismatch;
    g_rbe.follow_nack_load = load;
    g_rbe.follow_nack_slot = slot;
    g_rbe.follow_nack_sends = 0;
    g_rbe.follow_nack_frontier = local_frontier();
    if (send_follow_nack(epoch, mismatch, load, slot, log))
        g_rbe.follow_nack_sends = 1;
}

void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t, int32_t slot, const char* reason)
{
    const bool fresh = epoch != g_rbe.rf_epoch || load != g_rbe.rf_load;
    if (fresh) {
        if (g_rbe.rf_repeats)
            std::fprintf(stderr, "velmora: rb follow REFUSED (+%u similar epoch=%u load=%u)\n", g_rbe.rf_repeats,
                         g_rbe.rf_epoch, g_rbe.rf_load);
        g_rbe.rf_epoch = epoch;
        g_rbe.rf_load = load;
        g_rbe.rf_repeats = 0;
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — %s\n", epoch, load, reason);
    } else if (++g_rbe.rf_repeats % 32 == 0) {
        std::fprintf(stderr, "velmora: rb follow REFUSED (+%u similar epoch=%u load=%u) — %s\n", g_rbe.rf_repeats, epoch,
                     load, reason);
    }
    if (g_rbe.follow_nack_pending && g_rbe.follow_nack_epoch == epoch && g_rbe.follow_nack_load == load)
        return;
    arm_follow_nack(epoch, mismatch, load, slot, fresh);
}

// The initiator extended the running episode to target (and maybe re-replays from mismatch).
void follow_tip_extend(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint8_t flags)
{
    const uint32_t d = target_tick(), ph = phase(), runway = tip_runway(), local = local_slot();
    const bool holding = ph == RNET_RB_TIP_HOLD;
    // 1.
    rb_in_fmv_defer_rewind_window();
    if (rb_in_fmv_lockstep_window()) {
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (tip-hold commit)\n",
                         epoch, d, target);
            finalize_tip_hold();
        } else {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (keep target)\n",
                         epoch, d, target);
        }
        return;
    }
    const bool grows = target > d;
    if (grows && !rnet_rb_can_extend_target(g_rbe.rb, target)) {
        // 6.
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit\n", epoch, d,
                         target);
            if (!flush_tip_hold_deferred_rereplay())
                finalize_tip_hold();
        }
        return;
    }
    // 2.
    clear_post_handshake();
    const int seat = slot < 0 ? 0 : slot;
    if (grows) {
        for (uint32_t t = d + 1; t <= target; ++t) {
            host_promote_from_session(seat, t, nullptr);
            if (int(local) != seat)
                host_promote_from_session(int(local), t, nullptr);
        }
        host_promote_from_session(seat, mismatch, nullptr);
        if (!rnet_rb_extend_target(g_rbe.rb, target))
            return;
        rnet_rb_resign_slot_range(g_rbe.rb, uint32_t(seat), d + 1, target);
    } else {
        host_promote_from_session(seat, mismatch, nullptr);
    }
    rnet_rb_resign_slot_range(g_rbe.rb, uint32_t(seat), mismatch, mismatch);
    export_local_seals();
    const bool rereplay = (flags & 2) || (holding && sim_tick() > d);
    std::fprintf(stderr, "velmora: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d\n", epoch, d, target, slot,
                 rereplay ? 1 : 0);
    const uint32_t from = mismatch ? mismatch : d + 1;
    if (rereplay) {
        // 3.
        if (grows && holding) {
            if (!g_rbe.tip_hold_rereplay_pending) {
                g_rbe.tip_hold_rereplay_pending = 1;
                g_rbe.tip_hold_rereplay_from = d;
                g_rbe.tip_extend_from_tick = d;
            } else {
                g_rbe.tip_extend_from_tick = g_rbe.tip_hold_rereplay_from;
            }
            if (mismatch && (!g_rbe.tip_hold_rereplay_mismatch || mismatch < g_rbe.tip_hold_rereplay_mismatch))
                g_rbe.tip_hold_rereplay_mismatch = mismatch;
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", epoch,
                         g_rbe.tip_hold_rereplay_from, target, slot);
        } else if (holding) {
            g_rbe.tip_hold_rereplay_pending = 0;
            g_rbe.tip_hold_rereplay_from = g_rbe.tip_hold_rereplay_mismatch = 0;
            g_rbe.tip_extend_from_tick = mismatch ? mismatch - 1 : d;
            schedule_episode_rereplay(from);
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n",
                         epoch, from, target, slot);
        } else if (ph == RNET_RB_REPLAY || ph == RNET_RB_VERIFY) {
            if (!grows && ph == RNET_RB_REPLAY && (g_rbe.tip_extend_rereplay || g_rbe.tip_extend_prime_tick)) {
                std::fprintf(stderr,
                             "velmora: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                             "repairing)\n",
                             epoch, from, target);
            } else {
                g_rbe.tip_extend_from_tick = from - 1;
                schedule_episode_rereplay(from);
                std::fprintf(stderr, "velmora: rb tip-extend FOLLOW rereplay epoch=%u %u→%u prefer_plus=%u (phase=%d)\n",
                             epoch, d, target, from, int(ph));
            }
        }
    } else {
        // 4.
        if (grows && ph == RNET_RB_VERIFY) {
            g_rbe.tip_extend_from_tick = d;
            if (!g_rbe.live_realign_pending)
                g_rbe.pending_load_valid = 0;
            g_rbe.tip_extend_rereplay = 0;
            g_rbe.pending_resume_valid = 0;
            g_rbe.snap_applied = 1;
            rnet_rb_set_phase(g_rbe.rb, RNET_RB_REPLAY);
            set_sim_tick(d + 1);
            if (rb_arm_rows_ready(d + 1))
                arm_replay_tick(d + 1);
            else
                g_rbe.needs_advance = 0;
            std::fprintf(stderr, "velmora: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)\n",
                         epoch, d, target, d + 1);
            return;
        }
        if (!holding)
            return;
    }
    // 5.
    g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, target + runway);
    if (!holding && rereplay)
        g_rbe.tip_hold_quiet_t0_ms = 0;
    if (holding)
        ++g_rbe.tip_hold_coalesce_n;
    g_rbe.tip_hold_block_quiet = 0;
}

YieldedGuess own_guess()
{
    YieldedGuess y;
    if (const uint32_t m = rnet_rb_get_mismatch_tick(g_rbe.rb);
        local_initiator() && m && rnet_rb_get_corrected_slot(g_rbe.rb) >= 0)
        y = YieldedGuess{true, m, rnet_rb_get_corrected_slot(g_rbe.rb)};
    // The episode's own guess may be verified already (agreed past it) where a later one its
    // extensions found is not: the earliest guess past the agreed tick is the one still to run.
    const uint32_t agreed = g_rbe.agreed_valid ? g_rbe.agreed_through : 0;
    if (const YieldedGuess& x = g_rbe.tip_extend_guess;
        x.valid && x.tick > agreed && (!y.valid || y.tick <= agreed || x.tick < y.tick))
        return x;
    return y;
}

// Aborts the running episode to give way to the peer's; the guess of this machine's own it was to
// replay, if any, for hand_back_unreplayed.
static YieldedGuess abort_yielding(const char* why)
{
    const YieldedGuess y = own_guess();
    g_rbe.abort_wire_class = 0;
    g_rbe.abort_wire_realign_tick = 0;
    abort_episode(why);
    return y;
}

// A local episode that yields a tie-break leaves its wrong guess to the episode it yields to, which
// may be refused (its load behind this machine's agreed tick) or replay a span short of the guess.
// Unless that episode or a realign from below runs the tick again, reconciliation keeps the guess
// and asks for its episode again once none runs: its row is already promoted, so nothing else
// would, and the tick's digest would go out as it ran on the guess.
void hand_back_unreplayed(const YieldedGuess& y, const char* why)
{
    if (!y.valid)
        return;
    const bool replayed = (active() && rnet_rb_get_load_tick(g_rbe.rb) < y.tick && y.tick <= target_tick()) ||
                          (g_rbe.live_realign_pending && g_rbe.pending_load_tick < y.tick);
    if (replayed)
        return;
    std::fprintf(stderr, "velmora: rb %s leaves mismatch=%u slot=%d unreplayed — asked again when idle\n", why, y.tick,
                 y.seat);
    g_psx_rb_netplay_upcalls.rewind_yielded(y.tick, y.seat);
}

// A peer counts its epochs past every one it took part in and begins an episode only while it runs
// none. So a BEGIN is a late copy of an episode its initiator has ended when it is counted before
// another BEGIN of that initiator, or no later than an episode the initiator sent seal rows for.
static bool late_begin_copy(uint32_t epoch)
{
    const uint32_t count = epoch >> 3;
    return count < g_rbe.begun_count[epoch & 7] || count <= g_rbe.joined_count[epoch & 7];
}

void note_seat_joined(int seat, uint32_t epoch)
{
    if (seat >= 0 && seat < 8)
        g_rbe.joined_count[seat] = std::max(g_rbe.joined_count[seat], epoch >> 3);
}

void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags)
{
    YieldedGuess y;
    follow_begin(epoch, mismatch, load, target, slot, flags, y);
    hand_back_unreplayed(y, "tie-break yield");
}

void follow_begin(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags,
                  YieldedGuess& yielded)
{
    if (!g_rbe.rb)
        return;
    if (g_psx_rb_netplay_upcalls.coordinated_load_open()) {
        static OncePer s_log;
        if (s_log.first(epoch))
            std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — coordinated load open\n", epoch, load);
        return;
    }
    const bool act = active();
    const uint32_t cur_epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    // 1. The initiator moved the tip of a running episode.
    if (act && epoch == cur_epoch && load == rnet_rb_get_load_tick(g_rbe.rb) &&
        (target > rnet_rb_get_target_tick(g_rbe.rb) || ((flags & 2) && target >= rnet_rb_get_target_tick(g_rbe.rb)))) {
        follow_tip_extend(epoch, mismatch, target, slot, flags);
        return;
    }
    // A late copy neither ends a tip hold, nor wins a tie-break, nor is followed. While idle, a copy
    // of the episode last committed or aborted here is still answered below.
    if ((!act || epoch != cur_epoch) && late_begin_copy(epoch) &&
        (act || (epoch != g_rbe.last_commit_epoch && epoch != g_rbe.last_abort_epoch))) {
        static OncePer s_log;
        if (s_log.first(epoch))
            std::fprintf(stderr, "velmora: rb follow DROPPED epoch=%u load=%u — late copy of an episode the peer ended\n",
                         epoch, load);
        return;
    }
    uint32_t& begun = g_rbe.begun_count[epoch & 7];
    begun = std::max(begun, epoch >> 3);
    // 2.
    if (act && epoch != cur_epoch && rnet_rb_is_tip_holding(g_rbe.rb)) {
        std::fprintf(stderr, "velmora: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit\n", epoch,
                     cur_epoch);
        finalize_tip_hold();
    }
    // A peer begins an episode only while it runs none, and counts its epochs past every one it
    // took part in. Past the handshake (its baseline is in) the peer joined the running episode, so a
    // BEGIN counted past it means the peer has left it. Unless the episode's own end is on the way
    // (a POST or COMMIT the BEGIN overtook), it would wait on the peer for rows or a POST that never
    // come while the peer's new episode waits on this machine: kept, it is followed once the
    // running episode has had a round trip to end (yield_to_peer_begin).
    if (active() && epoch != cur_epoch && (epoch >> 3) > (cur_epoch >> 3) &&
        (phase() == RNET_RB_REPLAY || phase() == RNET_RB_VERIFY)) {
        if (!(g_rbe.stash_begin.valid && g_rbe.stash_begin.epoch == epoch && g_rbe.stash_begin_left_ms)) {
            std::fprintf(stderr, "velmora: rb peer left epoch=%u for its epoch=%u — following it after a round trip\n",
                         cur_epoch, epoch);
            g_rbe.stash_begin_left_ms = std::max<int64_t>(now_ms(), 1);
        }
        g_rbe.stash_begin = HeldBegin{1, epoch, mismatch, load, target, slot, flags};
        return;
    }
    // 3. Dual initiation: the lower initiator slot wins. A BEGIN of the episode this machine last
    // committed is a late copy, not a rival: yielding to it would abort the running episode only
    // to refuse the copy as a zombie below.
    if (active() && epoch != cur_epoch && epoch != g_rbe.last_commit_epoch && (epoch & 7) != (cur_epoch & 7)) {
        const uint32_t ph = phase();
        if ((epoch & 7) < (cur_epoch & 7) && (ph == RNET_RB_SEALING || ph == RNET_RB_BASELINE)) {
            std::fprintf(stderr, "velmora: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n",
                         cur_epoch, epoch, epoch & 7, cur_epoch & 7, g_rbe.snap_applied ? "; post-snap" : "");
            yielded = abort_yielding("tie-break yield (dual initiation)");
            clear_rewind_cooldown("tie-break yield");
        } else if ((epoch & 7) > (cur_epoch & 7)) {
            if (g_rbe.tb_our == cur_epoch && g_rbe.tb_peer == epoch) {
                ++g_rbe.tb_repeats;
            } else {
                if (g_rbe.tb_repeats)
                    std::fprintf(stderr, "velmora: rb tie-break WIN (suppressed %u repeats)\n", g_rbe.tb_repeats);
                g_rbe.tb_our = cur_epoch;
                g_rbe.tb_peer = epoch;
                g_rbe.tb_repeats = 0;
                std::fprintf(stderr,
                             "velmora: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n",
                             cur_epoch, epoch, cur_epoch & 7, epoch & 7);
            }
            return;
        }
    }
    // 4. Zombies.
    if (!active()) {
        if (epoch == g_rbe.last_abort_epoch) {
            static OncePer s_log;
            if (s_log.first(epoch))
                std::fprintf(stderr, "velmora: rb follow IGNORED epoch=%u load=%u — aborted here%s\n", epoch, load,
                             g_rbe.last_abort_class == kNone ? "" : " (ABORT sent again)");
            if (g_rbe.last_abort_class != kNone && session())
                rnet_session_send_rb_sync(session(), epoch, g_rbe.last_abort_class, g_rbe.last_abort_realign, 0, 0, 2, 0);
            return;
        }
        if (epoch == g_rbe.last_commit_epoch) {
            follow_refuse_nack(epoch, mismatch, load, target, slot, "already committed (zombie epoch)");
            return;
        }
        if (g_rbe.agreed_valid && load < g_rbe.agreed_through && !g_rbe.joining) {
            char why[64];
            std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", g_rbe.agreed_through);
            follow_refuse_nack(epoch, mismatch, load, target, slot, why);
            return;
        }
    } else {
        // 5. Busy: keep the newest BEGIN of another epoch until idle.
        if (epoch == rnet_rb_get_epoch_id(g_rbe.rb) || epoch == g_rbe.last_commit_epoch)
            return;
        // An older copy does not replace the BEGIN that says the peer left the running episode.
        if (g_rbe.stash_begin_left_ms && g_rbe.stash_begin.valid && (epoch >> 3) < (g_rbe.stash_begin.epoch >> 3))
            return;
        const bool same = g_rbe.stash_begin.valid && g_rbe.stash_begin.epoch == epoch;
        g_rbe.stash_begin = HeldBegin{1, epoch, mismatch, load, target, slot, flags};
        if (!same) {
            g_rbe.stash_begin_logged = 1;
            std::fprintf(stderr,
                         "velmora: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply "
                         "when idle)\n",
                         epoch, load, target);
        }
        return;
    }
    // 6. Media: an episode asked for media, or one a keyframe heals, may run inside the windows
    // only with keyframes on; any other waits out the lockstep.
    const bool kf = rb_media_kf_enabled() != 0;
    const bool media = (flags & 4) != 0;
    const bool heal = want_heal_kf(mismatch, load);
    const bool by_keyframe = kf && (media || heal);
    if (rb_in_fmv_lockstep_window() && !by_keyframe) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s\n", epoch, load,
                     g_rbe.fmv_unmatched_desync ? " [DESYNC hold]" : "");
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    if (media && !kf) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u — MEDIA-KF disabled but peer requested media episode\n",
                     epoch);
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    // 7. The snapshot; a keyframe or the chain's pinned baseline stands in for a missing one.
    if (!held(load)) {
        if (!(g_rbe.agreed_valid && load == g_rbe.agreed_through && g_rbe.ownership_skip_snap) && !by_keyframe) {
            if (sim_tick() <= load) {
                if (!(g_rbe.join.valid && g_rbe.join.epoch == epoch))
                    std::fprintf(stderr,
                                 "velmora: rb follow DEFER epoch=%u load=%u — not reached yet (sim=%u); joining when "
                                 "it arrives\n",
                                 epoch, load, sim_tick());
                g_rbe.join = HeldBegin{1, epoch, mismatch, load, target, slot, flags};
                return;
            }
            std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — snap missing (ring count=%u newest=%u)\n",
                         epoch, load, rbe_snap_ring_count(g_rbe.ring), rbe_snap_ring_newest_tick(g_rbe.ring));
            arm_follow_nack(epoch, mismatch, load, slot, true);
            return;
        }
        std::fprintf(stderr, "velmora: rb follow skip-snap load=%u (ownership chain tip)\n", load);
    }
    // 8. The frontier.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    bool known = g_rbe.agreed_valid != 0;
    uint32_t frontier = g_rbe.agreed_valid ? g_rbe.agreed_through : 0;
    if (!known && confirmed(rnet_hc_resolved_through(ledger()))) {
        frontier = rnet_hc_resolved_through(ledger());
        known = true;
    }
    if (known && (!rbe_snap_ring_count(g_rbe.ring) || frontier >= rbe_snap_ring_oldest_tick(g_rbe.ring))) {
        frontier = std::max(frontier, rnet_rb_resolved_through(g_rbe.rb));
        if (load > frontier) {
            if (kf && (media || rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(mismatch))) {
                std::fprintf(stderr, "velmora: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n",
                             load, frontier);
            } else {
                std::fprintf(stderr,
                             "velmora: rb follow REFUSED epoch=%u load=%u — past frontier=%u (unconfirmed tip)\n", epoch,
                             load, frontier);
                arm_follow_nack(epoch, mismatch, load, slot, true);
                return;
            }
        }
    }
    uint32_t aged = 0;
    if (local_rows_aged_out(load, target, aged)) {
        std::fprintf(stderr, "velmora: rb follow REFUSED epoch=%u load=%u — local inputs from %u aged out of the history\n",
                     epoch, load, aged);
        arm_follow_nack(epoch, mismatch, load, slot, true);
        return;
    }
    // 9. Follow.
    g_rbe.epoch = std::max(g_rbe.epoch, epoch >> 3);
    RNetRbEpisodeBegin b{};
    b.epoch_id = epoch;
    b.mismatch_tick = mismatch;
    b.load_tick = load;
    b.target_tick = target;
    b.corrected_slot = slot;
    b.local_begin = 0;
    b.from_peer = 1;
    b.corr_flags = flags & 1;
    rnet_rb_begin_episode(g_rbe.rb, &b);
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();
    if (by_keyframe) {
        g_rbe.media_kf_episode = 1;
        g_rbe.media_kf_ready = g_rbe.media_kf_host_armed = g_rbe.media_kf_sending = 0;
    }
    if (kf && media) {
        // A short span just past its load heals a fork that came after media.
        g_rbe.post_fmv_heal_kf =
            target >= load && target <= load + 4 && load < mismatch && rb_post_fmv_heal_eligible() ? 1 : 0;
        if (g_rbe.post_fmv_heal_kf)
            g_rbe.post_fmv_heal_fork_tick = mismatch;
    } else {
        g_rbe.post_fmv_heal_kf = 0;
    }
    g_rbe.snap_applied = 0;
    g_rbe.pending_resume_valid = 0;
    g_rbe.empty_span_verify = 0;
    g_rbe.needs_advance = 0;
    g_rbe.seal_export_logged = 0;
    g_rbe.follow_nack_pending = 0;
    g_rbe.replay_catchup_cap = target;
    if (g_rbe.stash_begin.valid && g_rbe.stash_begin.epoch == epoch)
        g_rbe.stash_begin.valid = 0;
    g_rbe.stash_begin_logged = 0;
    rnet_rb_seal_inputs(g_rbe.rb, load, target);
    g_rbe.seal_wait_ms = now_ms();
    export_local_seals();
    std::fprintf(stderr,
                 "velmora: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
                 epoch, mismatch, load, target, g_rbe.media_kf_episode, rbe_snap_ring_count(g_rbe.ring),
                 int(local_slot()));
    for (StashedRows& e : g_rbe.stash_seal_rows) {
        if (!e.valid)
            continue;
        e.valid = 0;
        if (e.epoch != epoch)
            continue;
        std::fprintf(stderr, "velmora: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", e.epoch, e.slot,
                     e.first, e.count);
        rnet_rb_apply_peer_seal_rows(g_rbe.rb, e.epoch, e.base, e.target, e.slot, e.first, e.rows, e.count);
    }
    g_rbe.stash_seal_rows_logged = 0;
    if (phase() == RNET_RB_SEALING) {
        if (rnet_rb_all_peer_seal_rows_complete(g_rbe.rb))
            enter_awaiting_baseline();
        else
            apply_stashed_baseline();
    }
}

// The running episode the peer has left (a BEGIN of the peer's counted past it is kept) ends once
// it had a round trip to end otherwise, and the kept BEGIN is followed. A guess of this machine's
// own that the new episode does not replay is asked for again, as after a tie-break.
void yield_to_peer_begin()
{
    if (!g_rbe.stash_begin_left_ms)
        return;
    if (!g_rbe.stash_begin.valid || !active()) {
        g_rbe.stash_begin_left_ms = 0;
        return;
    }
    if ((phase() != RNET_RB_REPLAY && phase() != RNET_RB_VERIFY) ||
        !elapsed(g_rbe.stash_begin_left_ms,
                 std::clamp<int64_t>(2 * int64_t(g_rbe.rb_rtt_ema_ms), kPostGraceMinMs, kPostGraceMaxMs)))
        return;
    g_rbe.stash_begin_left_ms = 0;
    const YieldedGuess y = abort_yielding("the peer began a later epoch (left this one)");
    apply_stashed_begin();
    hand_back_unreplayed(y, "episode the peer left");
}

void apply_stashed_begin()
{
    if (active() || !g_rbe.stash_begin.valid)
        return;
    const HeldBegin b = g_rbe.stash_begin;
    g_rbe.stash_begin.valid = 0;
    if (b.epoch == g_rbe.last_commit_epoch)
        return;
    std::fprintf(stderr, "velmora: rb BEGIN unstash epoch=%u load=%u target=%u\n", b.epoch, b.load, b.target);
    begin_follower(b.epoch, b.mismatch, b.load, b.target, b.slot, b.flags);
}

}  // namespace rbe
