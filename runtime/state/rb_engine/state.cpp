// The engine's state and the resets that clear it between episodes, matches and runs.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"

#include <cstring>

namespace rbe {

RNetRbBinding g_bind{};

uint8_t g_bound = 0;

RNetRb* g_rb = nullptr;

RbeSnapRing* g_ring = nullptr;

uint32_t* g_sim_source = nullptr;

uint32_t g_last_good_bb_pc = 0;

std::deque<uint32_t> g_tip_dense;

uint8_t g_pending_save_valid = 0;

uint32_t g_pending_save_tick = 0;

uint8_t g_pending_load_valid = 0;

uint32_t g_pending_load_tick = 0;

uint8_t g_pending_resume_valid = 0;

uint32_t g_pending_resume_pc = 0;

uint8_t g_live_realign_pending = 0;

uint8_t g_snap_applied = 0;

uint32_t g_episode_load_tick = 0;

uint32_t g_auth_snap_through = 0;

// The pending load belongs to a re-replay of the held tip.
uint8_t g_tip_extend_rereplay = 0;

// An ownership chain continues from the pin instead of reloading; hops of the running chain.
uint32_t g_ownership_skip_snap = 0;

uint32_t g_ownership_chain_hops = 0;

// The hop that begins the next span of an ownership chain, the tip the chain began at, and the
// window after a live exit in which no chain hop is taken.
uint8_t g_ownership_chain = 0;

uint32_t g_ownership_chain_frontier = 0, g_ownership_chain_origin_tip = 0;

uint32_t g_chain_suppress_until_tip = 0;

int64_t g_chain_suppress_until_ms = 0;

uint8_t g_empty_span_verify = 0;

int64_t g_replay_progress_ms = 0;

// The core digest of the machine when a replayed tick finished.
uint8_t s_resim_audit_valid = 0;

uint32_t s_resim_audit_sim = 0;

uint32_t s_resim_audit_core = 0;

// Media state the snapshot cadence reads; the media windows move it.
uint8_t g_was_in_fmv = 0;

uint32_t g_fmv_media_lo = 0, g_fmv_media_hi = 0, g_fmv_media_end_sim = 0;

uint32_t g_fmv_settle_until = 0, g_fmv_lockstep_until = 0;

uint8_t g_fmv_unmatched_desync = 0, g_post_fmv_platform_nondet = 0;

uint32_t g_fmv_dense_through = 0;

uint8_t g_media_kf_episode = 0, g_media_kf_ready = 0, g_media_kf_host_armed = 0, g_media_kf_sending = 0;

int64_t g_media_kf_wait_ms = 0;  // since when the state channel has been idle with no keyframe in place

bool g_logged_fmv_defer = false;

// After media: ticks the ledger confirmed since media end, the lockstep's release and the desync
// hold armed when the cores never matched again.
uint32_t g_fmv_core_match_streak = 0, g_fmv_confirm_seen = 0;

uint8_t g_fmv_lockstep_released = 0;

uint32_t g_fmv_unmatched_desync_arm_sim = 0;

// Healing a fork after media with a keyframe episode, and the platform-nondeterminism state.
uint32_t g_post_fmv_heal_sticky_until = 0, g_post_fmv_heal_fork_tick = 0;

uint32_t g_post_fmv_heal_loop_fork = 0, g_post_fmv_heal_loop_count = 0;

uint8_t g_request_post_fmv_heal = 0, g_post_fmv_heal_kf = 0;

uint32_t g_post_fmv_platform_keep_tick = 0, g_platform_kf_next_sim = 0, g_platform_kf_stream_count = 0;

MediaCrc g_media_crc[kMediaCrcCap] = {};

uint32_t g_media_crc_head = 0, g_media_crc_n = 0, g_media_crc_peer_match_through = 0;

uint8_t g_agreed_valid = 0;

uint32_t g_agreed_through = 0;

uint32_t g_agreed_span_lo = 0;

uint32_t g_peer_resolved_through = 0;

uint32_t g_peer_frontier[16] = {};

uint32_t g_local_advertised_through = 0;

uint8_t g_pin_valid = 0;

uint32_t g_pin_tick = 0;

uint8_t* g_pin_data = nullptr;

uint64_t g_pin_size = 0;

uint32_t g_episode_count = 0;

uint64_t g_replay_ticks = 0;

uint64_t g_replay_ticks_total = 0;

uint32_t g_bl_fork_cap = 0;

uint32_t g_peer_nack_floor = 0;

// The agreed tick of the peer whose NACK raised the floor: the peer holds it and takes a load there,
// so its snapshot stays in the ring while loads must lie above the floor.
uint32_t g_peer_frontier_keep = 0;

// A realign onto this tick is this machine's alone: the peer refused the episode and stays on its
// timeline, so its digests of the ticks run again still count.
uint32_t g_lone_realign_tick = 0;

bool g_lone_realign = false;

// Class and realign tick the next ABORT carries.
uint32_t g_abort_wire_class = 1, g_abort_wire_realign_tick = 0;

// Log latches.
bool g_logged_save_ok = false;

bool g_logged_save_fail = false;

bool g_logged_defer = false;

bool g_logged_drop = false;

// Settings latched once per process.
uint32_t g_snap_interval = 16;

uint32_t g_snap_dense = 8;

uint32_t g_fmv_snap_interval = 2;

int64_t (*g_clock)(void) = nullptr;

// A line printed once per value: the latch remembers the last value it let through, for one match
// (the engine's start opens a new generation, and a latch of an older one lets any value through).
uint32_t g_latch_generation = 0;

// Boot digest gate.
uint8_t g_dig0_synced = 0;

uint8_t g_dig0_local_noted = 0, g_dig0_peer_noted = 0;

uint32_t g_dig0_local = 0, g_dig0_peer = 0;

int64_t g_dig0_mismatch_ms = 0;

uint8_t g_dig0_pair_valid = 0;

uint32_t g_dig0_pair_local = 0, g_dig0_pair_peer = 0;

uint8_t g_dig0_sent_any = 0;

int64_t g_dig0_sent_ms = 0;

bool g_dig0_logged_local = false, g_dig0_logged_peer = false, g_dig0_logged_mismatch = false;

// Agreement with the peers, cooldowns and fork state.
uint64_t g_peer_resolved_hb_last_ms = 0;

int64_t g_peer_resolved_wait_t0_ms = 0;

uint8_t g_peer_resolved_gate_expired = 0;

uint8_t g_past_frontier_sticky = 0;

int64_t g_post_tip_hold_holdoff_t0_ms = 0;

uint32_t g_post_tip_hold_holdoff_tick = 0;  // the sim tick when the holdoff began

uint32_t g_fork_streak = 0, g_fork_streak_tick = 0;

uint32_t g_resim_diverge_tick = 0, g_resim_diverge_streak = 0;

uint32_t g_bl_mismatch_streak = 0;

uint32_t g_rewind_cooldown_until = 0;

// The sim tick the cooldown last saw and when it moved there: a cooldown counts sim ticks, so one
// raised while the sim stands still (the match's last tick, a long stall) ends after a while anyway.
uint32_t g_cooldown_seen_sim = 0;

int64_t g_cooldown_seen_ms = 0;

uint8_t g_promote_sweep = 0;

uint8_t g_episode_baseline_matched = 0;

OncePer g_log_bisect, g_log_refuse_cap, g_log_refuse_floor_cap, g_log_refuse_floor, g_log_raise, g_log_clamp_holdoff,
    g_log_clamp_peer;

uint32_t g_epoch = 0;

int64_t g_last_begin_mismatch = -1;

uint32_t g_replay_catchup_cap = 0;

uint8_t g_needs_advance = 0;

uint8_t g_abort_from_peer = 0;

uint32_t g_platform_accepted_fork = 0;

uint8_t g_tip_hold_block_quiet = 0;

int64_t g_tip_hold_quiet_t0_ms = 0;

// Tip hold: how far it keeps running live, its timers, the corrections folded into it and a
// re-replay deferred until it ends; the tip before the last extension and the tick after which
// peer frame digests are suspect.
uint32_t g_tip_hold_until = 0;

int64_t g_tip_hold_enter_ms = 0;

uint32_t g_tip_hold_coalesce_n = 0;

uint8_t g_tip_hold_rereplay_pending = 0;

uint32_t g_tip_hold_rereplay_from = 0, g_tip_hold_rereplay_mismatch = 0;

uint32_t g_tip_extend_from_tick = 0;

uint32_t g_tip_extend_prime_tick = 0;

// A re-replay this machine did not need (its replay had not reached the new mismatch yet): the
// peers' digests of the ticks after this one may still come from their earlier pass.
uint32_t g_peer_stale_after = 0;

uint8_t g_stall_logged = 0;

// Verify at the tip.
uint32_t g_post_digest = 0, g_post_av = 0, g_post_target = 0;

uint8_t g_local_post_sent = 0, g_peer_post_ok = 0, g_post_rexmit_logged = 0;

int64_t g_last_post_rexmit_ms = 0;

uint32_t g_peer_post_digest = 0, g_peer_post_av = 0;

int64_t g_verify_wait_ms = 0;

RNetRbQuorum g_post_q{};

uint32_t g_rb_rtt_ema_ms = 0;

uint32_t g_post_stale_logged_tip = kNone;

// After a re-replay the peer may still send the POST of its pass before the correction: until
// then a differing POST is set aside instead of ending the episode.
int64_t g_post_mismatch_grace_until_ms = 0;

ResimMismatch g_resim_mismatch{};

// The tip the POSTs in the quorum were sent for: the tip can move after they came in.
uint32_t g_post_q_tip = 0xFFFFFFFFu;

// Baselines.
RNetRbQuorum g_bl_q{};

uint8_t g_local_baseline_sent = 0, g_local_baseline_ready_sent = 0;

uint32_t g_local_baseline_digest = 0, g_local_baseline_av = 0, g_local_baseline_aux = 0;

uint8_t g_peer_baseline_ok = 0, g_peer_baseline_ready = 0;

uint32_t g_peer_baseline_digest = 0, g_peer_baseline_av = 0, g_peer_baseline_aux = 0;

int64_t g_baseline_handshake_ms = 0, g_last_baseline_burst_ms = 0;

uint8_t g_baseline_rexmit_logged = 0, g_wait_peer_bl_logged = 0, g_seal_wait_logged = 0, g_ready_ack_logged = 0;

uint32_t g_peer_bl_log[7] = {};

uint8_t g_peer_bl_log_any = 0;

// Seal rows and BEGIN retransmission.
int64_t g_seal_wait_ms = 0, g_last_seal_rexmit_ms = 0, g_last_begin_rexmit_ms = 0;

uint8_t g_seal_rexmit_logged = 0, g_seal_export_logged = 0, g_begin_rexmit_logged = 0;

uint32_t g_peer_progress_tip[8] = {};

StashedRows g_stash_seal_rows[8] = {};

uint8_t g_stash_seal_rows_logged = 0, g_stash_bl_logged = 0;

uint32_t g_stash_bl_seat[8][7] = {};

HeldBegin g_stash_begin{}, g_join{};

uint8_t g_stash_begin_logged = 0, g_joining = 0;

uint8_t g_follow_nack_pending = 0;

uint32_t g_follow_nack_epoch = 0, g_follow_nack_mismatch = 0, g_follow_nack_load = 0, g_follow_nack_sends = 0;

int32_t g_follow_nack_slot = 0;

uint32_t g_last_commit_epoch = kNone;

// The last episode this machine aborted, with what its ABORT said: a BEGIN of it sent again
// (retransmitted before the initiator heard the ABORT) is answered, never followed.
uint32_t g_last_abort_epoch = kNone, g_last_abort_class = 1, g_last_abort_realign = 0;

uint32_t g_peer_abort_last_epoch = kNone, g_peer_commit_epoch = kNone, g_peer_commit_tick = 0;

uint32_t g_peer_ahead_force_load = 0;

uint8_t g_peer_ahead_light_episode = 0;

// Log suppression state.
int64_t g_refused_mismatch = -1;

uint32_t g_refused_similar = 0;

OncePer g_log_cooldown_sim, g_log_holdoff_sim, g_log_gate_sim, g_log_rows_wait;

uint32_t g_tb_our = kNone, g_tb_peer = kNone, g_tb_repeats = 0;

uint32_t g_rf_epoch = kNone, g_rf_load = kNone, g_rf_repeats = 0;

// The frontier a NACK reports is the one the refusal was made on, in every copy: a later one at or
// past the load would tell the initiator this machine had resolved past its load (a zombie
// BEGIN), so it would keep live and floor its loads above the one agreed snapshot it can use.
uint32_t g_follow_nack_frontier = 0;

OncePer g_log_fmv_media_sim, g_log_fmv_extend_sim, g_log_heal_hold_sim;

OncePer g_log_kf_no_snap;

void clear_requests()
{
    g_pending_save_valid = 0;
    g_pending_save_tick = 0;
    g_pending_load_valid = 0;
    g_pending_load_tick = 0;
    g_pending_resume_valid = 0;
    g_pending_resume_pc = 0;
    g_live_realign_pending = 0;
}

void clear_media_state()
{
    g_was_in_fmv = 0;
    g_fmv_media_lo = g_fmv_media_hi = g_fmv_media_end_sim = 0;
    g_fmv_settle_until = g_fmv_lockstep_until = 0;
    g_fmv_unmatched_desync = g_post_fmv_platform_nondet = 0;
    g_fmv_dense_through = 0;
    g_media_kf_episode = g_media_kf_ready = g_media_kf_host_armed = g_media_kf_sending = 0;
    g_logged_fmv_defer = false;
    g_fmv_core_match_streak = g_fmv_confirm_seen = 0;
    g_fmv_lockstep_released = 0;
    g_fmv_unmatched_desync_arm_sim = 0;
    g_post_fmv_heal_sticky_until = g_post_fmv_heal_fork_tick = 0;
    g_post_fmv_heal_loop_fork = g_post_fmv_heal_loop_count = 0;
    g_request_post_fmv_heal = g_post_fmv_heal_kf = 0;
    g_post_fmv_platform_keep_tick = g_platform_kf_next_sim = g_platform_kf_stream_count = 0;
    std::memset(g_media_crc, 0, sizeof g_media_crc);
    g_media_crc_head = g_media_crc_n = g_media_crc_peer_match_through = 0;
}

void clear_match_state()
{
    g_tip_dense.clear();
    pin_free();
    clear_requests();
    g_replay_ticks = 0;
    g_replay_ticks_total = 0;
    g_last_good_bb_pc = 0;
    g_snap_applied = 0;
    g_episode_load_tick = 0;
    g_auth_snap_through = 0;
    g_tip_extend_rereplay = 0;
    g_ownership_skip_snap = 0;
    g_ownership_chain_hops = 0;
    g_empty_span_verify = 0;
    g_replay_progress_ms = 0;
    s_resim_audit_valid = 0;
    s_resim_audit_sim = s_resim_audit_core = 0;
    clear_media_state();
}

void clear_agreement()
{
    g_agreed_valid = 0;
    g_agreed_through = 0;
    g_agreed_span_lo = 0;
    g_peer_resolved_through = 0;
    std::memset(g_peer_frontier, 0, sizeof g_peer_frontier);
    g_local_advertised_through = 0;
    g_bl_fork_cap = 0;
    g_peer_nack_floor = 0;
    g_peer_frontier_keep = 0;
    g_lone_realign = false;
}

void dig0_clear()
{
    g_dig0_synced = 0;
    g_dig0_local_noted = g_dig0_peer_noted = 0;
    g_dig0_local = g_dig0_peer = 0;
    g_dig0_mismatch_ms = 0;
    g_dig0_pair_valid = 0;
    g_dig0_sent_any = 0;
    g_dig0_sent_ms = 0;
    g_dig0_logged_local = g_dig0_logged_peer = g_dig0_logged_mismatch = false;
}

void clear_load_choice_latches()
{
    for (OncePer* l : {&g_log_bisect, &g_log_refuse_cap, &g_log_refuse_floor_cap, &g_log_refuse_floor, &g_log_raise,
                       &g_log_clamp_holdoff, &g_log_clamp_peer})
        l->clear();
}

void clear_abort_state()
{
    g_peer_resolved_hb_last_ms = 0;
    g_peer_resolved_wait_t0_ms = 0;
    g_peer_resolved_gate_expired = 0;
    g_past_frontier_sticky = 0;
    g_post_tip_hold_holdoff_t0_ms = 0;
    g_post_tip_hold_holdoff_tick = 0;
    g_fork_streak = g_fork_streak_tick = 0;
    g_resim_diverge_tick = g_resim_diverge_streak = 0;
    g_bl_mismatch_streak = 0;
    g_rewind_cooldown_until = 0;
    g_promote_sweep = 0;
    g_abort_wire_class = 1;
    g_abort_wire_realign_tick = 0;
    g_episode_baseline_matched = 0;
    clear_load_choice_latches();
}

void clear_tip_hold_state()
{
    g_tip_hold_block_quiet = 0;
    g_tip_hold_quiet_t0_ms = 0;
    g_tip_hold_until = 0;
    g_tip_hold_enter_ms = 0;
    g_tip_hold_coalesce_n = 0;
    g_tip_hold_rereplay_pending = 0;
    g_tip_hold_rereplay_from = g_tip_hold_rereplay_mismatch = 0;
    g_tip_extend_from_tick = 0;
    g_tip_extend_prime_tick = 0;
    g_peer_stale_after = 0;
    g_tip_extend_rereplay = 0;
}

void clear_episode_wire_state()
{
    const uint32_t epoch = active() ? rnet_rb_get_epoch_id(g_rb) : 0;
    rnet_rb_quorum_reset(&g_bl_q, peer_mask(), epoch);
    rnet_rb_quorum_reset(&g_post_q, peer_mask(), epoch);
    g_local_baseline_sent = g_local_baseline_ready_sent = 0;
    g_local_baseline_digest = g_local_baseline_av = g_local_baseline_aux = 0;
    g_peer_baseline_ok = g_peer_baseline_ready = 0;
    g_peer_baseline_digest = g_peer_baseline_av = g_peer_baseline_aux = 0;
    g_local_post_sent = g_peer_post_ok = 0;
    g_peer_post_digest = g_peer_post_av = 0;
    g_post_target = 0;
    g_post_rexmit_logged = 0;
    g_last_post_rexmit_ms = 0;
    g_seal_wait_ms = g_verify_wait_ms = 0;
    g_replay_progress_ms = 0;
    g_baseline_handshake_ms = g_last_baseline_burst_ms = 0;
    g_baseline_rexmit_logged = g_wait_peer_bl_logged = g_seal_wait_logged = g_ready_ack_logged = 0;
    g_last_seal_rexmit_ms = g_last_begin_rexmit_ms = 0;
    g_seal_rexmit_logged = g_begin_rexmit_logged = 0;
    g_stall_logged = 0;
    g_media_kf_episode = g_media_kf_ready = 0;
    g_media_kf_wait_ms = 0;
    std::memset(g_peer_progress_tip, 0, sizeof g_peer_progress_tip);
}

void clear_episode_statics()
{
    g_epoch = 0;
    g_last_begin_mismatch = -1;
    g_replay_catchup_cap = 0;
    g_needs_advance = 0;
    g_abort_from_peer = 0;
    g_platform_accepted_fork = 0;
    clear_tip_hold_state();
    g_ownership_chain = 0;
    g_ownership_chain_frontier = g_ownership_chain_origin_tip = 0;
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    g_post_digest = g_post_av = 0;
    g_rb_rtt_ema_ms = 0;
    g_resim_mismatch = {};
    g_post_stale_logged_tip = kNone;
    g_peer_bl_log_any = 0;
    std::memset(g_stash_seal_rows, 0, sizeof g_stash_seal_rows);
    std::memset(g_stash_bl_seat, 0, sizeof g_stash_bl_seat);
    g_stash_seal_rows_logged = g_stash_bl_logged = 0;
    g_stash_begin = HeldBegin{};
    g_join = HeldBegin{};
    g_stash_begin_logged = g_joining = 0;
    g_follow_nack_pending = 0;
    g_follow_nack_sends = 0;
    g_last_commit_epoch = kNone;
    g_last_abort_epoch = kNone;
    g_last_abort_class = 1;
    g_last_abort_realign = 0;
    g_peer_abort_last_epoch = g_peer_commit_epoch = kNone;
    g_peer_commit_tick = 0;
    g_peer_ahead_force_load = 0;
    g_peer_ahead_light_episode = 0;
    g_refused_mismatch = -1;
    g_refused_similar = 0;
    for (OncePer* l : {&g_log_cooldown_sim, &g_log_holdoff_sim, &g_log_gate_sim, &g_log_rows_wait})
        l->clear();
    g_tb_our = g_tb_peer = kNone;
    g_tb_repeats = 0;
    g_rf_epoch = g_rf_load = kNone;
    g_rf_repeats = 0;
    rnet_rb_quorum_reset(&g_bl_q, 0, 0);
    rnet_rb_quorum_reset(&g_post_q, 0, 0);
    clear_episode_wire_state();
}

// The episode's state beside the controller, cleared when it ends either way.
void clear_episode_locals()
{
    if (!g_live_realign_pending)
        g_pending_load_valid = 0;
    g_pending_resume_valid = 0;
    g_empty_span_verify = 0;
    g_snap_applied = 0;
    g_needs_advance = 0;
    g_episode_baseline_matched = 0;
    clear_tip_hold_state();
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    g_ownership_skip_snap = 0;
    g_replay_catchup_cap = 0;
    g_ownership_chain_hops = 0;
    g_ownership_chain_origin_tip = 0;
    g_peer_ahead_light_episode = 0;
}

void clear_chain()
{
    g_replay_catchup_cap = 0;
    g_ownership_chain_hops = 0;
    g_ownership_chain_origin_tip = 0;
}

void clear_post_handshake()
{
    rnet_rb_quorum_reset(&g_post_q, peer_mask(), active() ? rnet_rb_get_epoch_id(g_rb) : 0);
    g_post_q_tip = kNone;
    g_local_post_sent = g_peer_post_ok = 0;
    g_peer_post_digest = g_peer_post_av = 0;
    g_post_target = 0;
    g_post_rexmit_logged = 0;
    g_last_post_rexmit_ms = 0;
    g_verify_wait_ms = 0;
    g_post_mismatch_grace_until_ms = 0;
}

}  // namespace rbe
