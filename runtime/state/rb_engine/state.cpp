// The engine's state and the resets that clear it between episodes, matches and runs.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cycles.h"
#include "psx/scheduler.h"
#include "psx/spu.h"

#include <cstring>

namespace rbe {

// Holds the engine's state in one global, and the functions below put overlapping slices of it
// back to rest for events of different reach. Wide resets call narrow ones: clear_match_state also
// drops the pin, the requests and the media state, and clear_episode_statics ends in
// clear_episode_wire_state. Some fields sit in more than one slice, so a field added here needs a
// place in each reset whose event ends its life.
RbEngine g_rbe;

// Drops the save, load and resume requests together with both live-realign flags. With
// live_resume_held gone, a later restore_held_live_resume has nothing to bring back.
void clear_requests()
{
    g_rbe.pending_save_valid = 0;
    g_rbe.pending_save_tick = 0;
    g_rbe.pending_load_valid = 0;
    g_rbe.pending_load_tick = 0;
    g_rbe.pending_resume_valid = 0;
    g_rbe.pending_resume_pc = 0;
    g_rbe.live_realign_pending = 0;
    g_rbe.live_resume_held = 0;
}

// An episode that ends without a load of its own over a live realign's snapshot still in the
// machine leaves the realign's resume: resumed from anywhere else, the guest would run on from
// where the abandoned tick left the host, over the loaded registers and memory.
void restore_held_live_resume()
{
    // A queued load brings its own machine state, so the held resume is raised again only when
    // none is waiting. pending_resume_pc is not touched: the address stored with the request is
    // still the one to use.
    if (g_rbe.live_resume_held && !g_rbe.pending_load_valid)
        g_rbe.pending_resume_valid = 1;
}

void clear_media_state()
{
    g_rbe.was_in_fmv = 0;
    g_rbe.fmv_media_lo = g_rbe.fmv_media_hi = g_rbe.fmv_media_end_sim = 0;
    g_rbe.fmv_settle_until = g_rbe.fmv_lockstep_until = 0;
    g_rbe.fmv_unmatched_desync = g_rbe.post_fmv_platform_nondet = 0;
    g_rbe.fmv_dense_through = 0;
    g_rbe.media_kf_episode = g_rbe.media_kf_ready = g_rbe.media_kf_host_armed = g_rbe.media_kf_sending = 0;
    g_rbe.logged_fmv_defer = false;
    g_rbe.fmv_core_match_streak = g_rbe.fmv_confirm_seen = 0;
    g_rbe.fmv_lockstep_released = 0;
    g_rbe.fmv_unmatched_desync_arm_sim = 0;
    g_rbe.post_fmv_heal_sticky_until = g_rbe.post_fmv_heal_fork_tick = 0;
    g_rbe.post_fmv_heal_loop_fork = g_rbe.post_fmv_heal_loop_count = 0;
    g_rbe.request_post_fmv_heal = g_rbe.post_fmv_heal_kf = 0;
    g_rbe.post_fmv_platform_keep_tick = g_rbe.platform_kf_next_sim = g_rbe.platform_kf_stream_count = 0;
    // The table goes together with its head, count and match mark, so no count is left standing
    // over blanked rows.
    std::memset(g_rbe.media_crc, 0, sizeof g_rbe.media_crc);
    g_rbe.media_crc_head = g_rbe.media_crc_n = g_rbe.media_crc_peer_match_through = 0;
}

// Leaves the agreement, abort and episode slices alone; clear_agreement, clear_abort_state and
// clear_episode_statics cover those.
void clear_match_state()
{
    g_rbe.tip_dense.clear();
    pin_free();
    clear_requests();
    g_rbe.replay_ticks = 0;
    g_rbe.replay_ticks_total = 0;
    g_rbe.last_good_bb_pc = 0;
    g_rbe.snap_applied = 0;
    g_rbe.episode_load_tick = 0;
    // enter_tip_hold and tip_extend_keep_live raise this with std::max, so a value kept from a
    // long match would outrank the early ticks of the next one.
    g_rbe.auth_snap_through = 0;
    g_rbe.tip_extend_rereplay = 0;
    g_rbe.ownership_skip_snap = 0;
    g_rbe.ownership_chain_hops = 0;
    g_rbe.empty_span_verify = 0;
    g_rbe.replay_progress_ms = 0;
    g_rbe.resim_audit_valid = 0;
    g_rbe.resim_audit_sim = g_rbe.resim_audit_core = 0;
    clear_media_state();
}

void clear_agreement()
{
    g_rbe.agreed_valid = 0;
    g_rbe.agreed_through = 0;
    g_rbe.agreed_span_lo = 0;
    g_rbe.peer_resolved_through = 0;
    std::memset(g_rbe.peer_frontier, 0, sizeof g_rbe.peer_frontier);
    // Also raised through std::max in enter_tip_hold, so it has to fall back to 0 here or old
    // ticks would count as already advertised.
    g_rbe.local_advertised_through = 0;
    g_rbe.bl_fork_cap = 0;
    g_rbe.peer_nack_floor = 0;
    g_rbe.peer_frontier_keep = 0;
    g_rbe.lone_realign = false;
}

// Both sides' digests, their noted flags and the logged flags fall together, so the next exchange
// starts with neither side recorded.
void dig0_clear()
{
    g_rbe.dig0_synced = 0;
    g_rbe.dig0_local_noted = g_rbe.dig0_peer_noted = 0;
    g_rbe.dig0_local = g_rbe.dig0_peer = 0;
    g_rbe.dig0_mismatch_ms = 0;
    g_rbe.dig0_pair_valid = 0;
    g_rbe.dig0_sent_any = 0;
    g_rbe.dig0_sent_ms = 0;
    g_rbe.dig0_logged_local = g_rbe.dig0_logged_peer = g_rbe.dig0_logged_mismatch = false;
}

// Clearing a latch lets its message be logged again for a key it has already seen.
void clear_load_choice_latches()
{
    for (OncePer* l : {&g_rbe.log_bisect, &g_rbe.log_refuse_cap, &g_rbe.log_refuse_floor_cap, &g_rbe.log_refuse_floor, &g_rbe.log_raise,
                       &g_rbe.log_clamp_holdoff, &g_rbe.log_clamp_peer})
        l->clear();
}

void clear_abort_state()
{
    g_rbe.peer_resolved_hb_last_ms = 0;
    g_rbe.peer_resolved_wait_t0_ms = 0;
    g_rbe.peer_resolved_gate_expired = 0;
    g_rbe.post_tip_hold_holdoff_t0_ms = 0;
    g_rbe.post_tip_hold_holdoff_tick = 0;
    g_rbe.fork_streak = g_rbe.fork_streak_tick = 0;
    g_rbe.resim_diverge_tick = g_rbe.resim_diverge_streak = 0;
    g_rbe.bl_mismatch_streak = 0;
    g_rbe.rewind_cooldown_until = 0;
    g_rbe.promote_sweep = 0;
    // The resting class is 1, not 0. maybe_abandon_tip_extend sets 0 together with a realign tick
    // just before it aborts, so zeroing this like its neighbours would leave that case's class in
    // place.
    g_rbe.abort_wire_class = 1;
    g_rbe.abort_wire_realign_tick = 0;
    g_rbe.episode_baseline_matched = 0;
    clear_load_choice_latches();
}

// Wipes the deferred re-replay and the extension's origin and guess. A caller that still needs
// them must copy them first, as finalize_tip_hold does with the start and mismatch ticks.
void clear_tip_hold_state()
{
    g_rbe.tip_hold_block_quiet = 0;
    g_rbe.tip_hold_quiet_t0_ms = 0;
    g_rbe.tip_hold_until = 0;
    g_rbe.tip_hold_enter_ms = 0;
    g_rbe.tip_hold_coalesce_n = 0;
    g_rbe.tip_hold_rereplay_pending = 0;
    g_rbe.tip_hold_rereplay_from = g_rbe.tip_hold_rereplay_mismatch = 0;
    g_rbe.tip_extend_from_tick = 0;
    g_rbe.tip_extend_prime_tick = 0;
    g_rbe.tip_extend_guess = {};
    g_rbe.peer_stale_after = 0;
    g_rbe.tip_extend_rereplay = 0;
}

void clear_episode_wire_state()
{
    // The controller is asked for its epoch only while an episode is active; otherwise both
    // quorums restart under epoch 0.
    const uint32_t epoch = active() ? rnet_rb_get_epoch_id(g_rbe.rb) : 0;
    rnet_rb_quorum_reset(&g_rbe.bl_q, peer_mask(), epoch);
    rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), epoch);
    g_rbe.local_baseline_sent = g_rbe.local_baseline_ready_sent = 0;
    g_rbe.local_baseline_digest = g_rbe.local_baseline_av = g_rbe.local_baseline_aux = 0;
    g_rbe.peer_baseline_ok = g_rbe.peer_baseline_ready = 0;
    g_rbe.peer_baseline_digest = g_rbe.peer_baseline_av = g_rbe.peer_baseline_aux = 0;
    g_rbe.local_post_sent = g_rbe.peer_post_ok = 0;
    g_rbe.peer_post_digest = g_rbe.peer_post_av = 0;
    g_rbe.post_target = 0;
    g_rbe.post_rexmit_logged = 0;
    g_rbe.last_post_rexmit_ms = 0;
    g_rbe.seal_wait_ms = g_rbe.verify_wait_ms = 0;
    g_rbe.replay_progress_ms = 0;
    g_rbe.baseline_handshake_ms = g_rbe.last_baseline_burst_ms = 0;
    g_rbe.baseline_rexmit_logged = g_rbe.wait_peer_bl_logged = g_rbe.seal_wait_logged = g_rbe.ready_ack_logged = 0;
    g_rbe.last_seal_rexmit_ms = g_rbe.last_begin_rexmit_ms = 0;
    g_rbe.seal_rexmit_logged = g_rbe.begin_rexmit_logged = 0;
    g_rbe.stall_logged = 0;
    g_rbe.media_kf_episode = g_rbe.media_kf_ready = 0;
    g_rbe.media_kf_wait_ms = 0;
    std::memset(g_rbe.peer_progress_tip, 0, sizeof g_rbe.peer_progress_tip);
}

void clear_episode_statics()
{
    g_rbe.epoch = 0;
    // Tick 0 could be a real mismatch, so none is written as -1, here and in refused_mismatch.
    g_rbe.last_begin_mismatch = -1;
    g_rbe.replay_catchup_cap = 0;
    g_rbe.needs_advance = 0;
    g_rbe.abort_from_peer = 0;
    g_rbe.platform_accepted_fork = 0;
    clear_tip_hold_state();
    g_rbe.ownership_chain = 0;
    g_rbe.ownership_chain_frontier = g_rbe.ownership_chain_origin_tip = 0;
    g_rbe.chain_suppress_until_tip = 0;
    g_rbe.chain_suppress_until_ms = 0;
    g_rbe.post_digest = g_rbe.post_av = 0;
    g_rbe.rb_rtt_ema_ms = 0;
    g_rbe.resim_mismatch = {};
    g_rbe.post_stale_logged_tip = kNone;
    g_rbe.peer_bl_log_any = 0;
    std::memset(g_rbe.stash_seal_rows, 0, sizeof g_rbe.stash_seal_rows);
    std::memset(g_rbe.stash_bl_seat, 0, sizeof g_rbe.stash_bl_seat);
    g_rbe.stash_seal_rows_logged = g_rbe.stash_bl_logged = 0;
    g_rbe.stash_begin = HeldBegin{};
    g_rbe.stash_begin_left_ms = 0;
    g_rbe.join = HeldBegin{};
    g_rbe.stash_begin_logged = g_rbe.joining = 0;
    g_rbe.follow_nack_pending = 0;
    g_rbe.follow_nack_sends = 0;
    // The resting epoch above is 0, so "no commit yet" and "no abort yet" need kNone to stay
    // distinct from it.
    g_rbe.last_commit_epoch = kNone;
    g_rbe.last_abort_epoch = kNone;
    g_rbe.last_abort_class = 1;
    g_rbe.last_abort_realign = 0;
    std::memset(g_rbe.begun_count, 0, sizeof g_rbe.begun_count);
    std::memset(g_rbe.joined_count, 0, sizeof g_rbe.joined_count);
    // maybe_abandon_tip_extend wants a matching epoch and a nonzero tick before it believes a
    // peer's commit; this pair fails both tests.
    g_rbe.peer_abort_last_epoch = g_rbe.peer_commit_epoch = kNone;
    g_rbe.peer_commit_tick = 0;
    g_rbe.peer_ahead_force_load = 0;
    g_rbe.peer_ahead_light_episode = 0;
    g_rbe.refused_mismatch = -1;
    g_rbe.refused_similar = 0;
    for (OncePer* l : {&g_rbe.log_cooldown_sim, &g_rbe.log_holdoff_sim, &g_rbe.log_gate_sim, &g_rbe.log_rows_wait})
        l->clear();
    g_rbe.tb_our = g_rbe.tb_peer = kNone;
    g_rbe.tb_repeats = 0;
    g_rbe.rf_epoch = g_rbe.rf_load = kNone;
    g_rbe.rf_repeats = 0;
    rnet_rb_quorum_reset(&g_rbe.bl_q, 0, 0);
    rnet_rb_quorum_reset(&g_rbe.post_q, 0, 0);
    clear_episode_wire_state();
}

// The episode's state beside the controller, cleared when it ends either way.
void clear_episode_locals()
{
    // A load queued for a live realign belongs to the realign and not to the episode that is
    // ending, so it survives.
    if (!g_rbe.live_realign_pending)
        g_rbe.pending_load_valid = 0;
    // The order of these steps matters. The episode's load is dropped first, then its resume, and
    // only then may the held resume come back. With a load pending, no realign pending and a
    // resume held, the load goes and the resume ends up raised; clearing the resume last would
    // lose it.
    g_rbe.pending_resume_valid = 0;
    restore_held_live_resume();
    g_rbe.empty_span_verify = 0;
    g_rbe.snap_applied = 0;
    g_rbe.needs_advance = 0;
    g_rbe.episode_baseline_matched = 0;
    clear_tip_hold_state();
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    g_rbe.ownership_skip_snap = 0;
    g_rbe.replay_catchup_cap = 0;
    g_rbe.ownership_chain_hops = 0;
    g_rbe.ownership_chain_origin_tip = 0;
    g_rbe.peer_ahead_light_episode = 0;
}

// Clears the chain's counters but not ownership_chain or its frontier, which clear_episode_statics
// resets.
void clear_chain()
{
    g_rbe.replay_catchup_cap = 0;
    g_rbe.ownership_chain_hops = 0;
    g_rbe.ownership_chain_origin_tip = 0;
}

// Rearms the post quorum for the current epoch and forgets what was sent and heard. post_digest
// and post_av keep their values, but the sent flag, post_target and verify_wait_ms do not, so
// enter_tip_hold takes its copies of those beforehand.
void clear_post_handshake()
{
    rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), active() ? rnet_rb_get_epoch_id(g_rbe.rb) : 0);
    g_rbe.post_q_tip = kNone;
    g_rbe.local_post_sent = g_rbe.peer_post_ok = 0;
    g_rbe.peer_post_digest = g_rbe.peer_post_av = 0;
    g_rbe.post_target = 0;
    g_rbe.post_rexmit_logged = 0;
    g_rbe.last_post_rexmit_ms = 0;
    g_rbe.verify_wait_ms = 0;
    g_rbe.post_mismatch_grace_until_ms = 0;
}

}  // namespace rbe
