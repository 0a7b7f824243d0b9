// The rollback engine: binds the episode controller, the snapshot ring and the baseline pin to a
// netplay session and the running machine; snapshot cadence, loads and resumption, load-tick
// choice and live realignment. Plain functions over file statics; emulation thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rbe_snap_ring.h"
#include "psx/rnet_hash_confirm.h"
#include "psx/rnet_input_history.h"
#include "psx/rnet_rb.h"

struct CPUState;
typedef struct RNetSession RNetSession;

#ifdef __cplusplus
extern "C" {
#endif

// What the session hands the engine; copied at bind.
typedef struct RNetRbBinding {
    RNetSession** session;
    struct CPUState** cpu;
    RNetInputHistory* input_history;
    RNetHashConfirm* ledger;
    uint32_t* integrity_a;
    uint32_t* integrity_b;
    uint32_t* seats;
    uint32_t* local_slot;
    int32_t* input_delay;
    void (*pre_arm)(uint32_t sim);
    void (*apply_seat_pad)(uint32_t seat, uint32_t sim, uint16_t buttons, uint8_t x, uint8_t y, uint8_t mode,
                           uint8_t axis3, uint8_t axis4);
} RNetRbBinding;

void psx_netplay_rb_bind(const RNetRbBinding* binding);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);

// Where the engine reads and moves the session's sim tick; null = the session service (read only).
void psx_netplay_rb_set_sim_source(uint32_t* sim);

// Safe resume addresses.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
void note_good_bb_pc(uint32_t pc);
int rb_resume_pc_ok(uint32_t pc);
uint32_t rb_canonical_pc(uint32_t pc);
int psx_netplay_rb_recover_null_pc(struct CPUState* cpu, uint32_t* out);
int psx_netplay_rb_top_level_resume_active(void);
uint32_t pick_snap_resume_pc(const struct CPUState* cpu, uint32_t fallback);

// Queries (0 without controller, ring or session).
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_episode_target(void);
// The first tick the active episode replays with corrected input (0 when none): ticks below it
// keep what they ran with.
uint32_t psx_netplay_rb_episode_mismatch(void);
uint32_t psx_netplay_rb_episode_count(void);
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
uint32_t psx_netplay_rb_snap_count(void);
int psx_netplay_rb_load_pending(void);
// The replay's loaded machine waits to resume into its next tick until the tick is armed (which
// needs the tick's local input): a load pending for that alone.
int psx_netplay_rb_replay_resume_pending(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from);

// Episodes between peers. A misprediction at tick mismatch of seat slot begins one (1) or is
// refused/deferred (0: offer it again later). While an episode runs, try_admit says whether the
// next tick may run now as a replayed tick (its pads armed) and finish_frame completes it; the pump
// drives the peers' messages, retransmissions and time-outs and runs at every session service.
int psx_netplay_rb_begin_rewind(uint32_t mismatch, int slot);
// Whether the last refused begin may be taken later at the same tick (no confirmed snapshot yet,
// or put off while a tip-hold holdoff or the peer-frontier gate lasts), not refused for good (the
// ring has moved past its tick, and the like).
int psx_netplay_rb_begin_refusal_clears(void);
int psx_netplay_rb_try_admit(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_pump(void);
// A replayed tick is armed and not yet finished.
int psx_netplay_rb_replay_armed(void);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_digest, uint32_t peer_digest);
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest);
int psx_netplay_rb_rewind_suppressed(void);
// Target extension of a running episode (1 = absorbed) and the ownership step after a replayed tick.
int psx_netplay_rb_tip_extend(uint32_t mismatch, int slot);
void psx_netplay_rb_ownership_step(void);
// The tip hold: ticks past the target it may run, the invented-input allowance while holding (0
// while a re-replay waits), the deferred re-replay and its start, and the quiet-commit block.
uint32_t psx_netplay_rb_tip_runway(void);
uint32_t psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
void psx_netplay_rb_tip_hold_block_quiet(int block);
// A copy of the CPU context for the frame digests, its pc (the resume address) zeroed.
void psx_netplay_rb_cpu_for_present_digest(struct CPUState* out, const struct CPUState* cpu);

// Snapshots, loads and resumption.
void psx_netplay_rb_request_snap(uint32_t sim);
void psx_netplay_rb_poll(struct CPUState* cpu, uint32_t hint);
void psx_netplay_rb_flush_resume(void);
uint32_t psx_netplay_rb_snap_interval(void);
uint32_t psx_netplay_rb_snap_dense(void);
uint32_t psx_netplay_rb_fmv_snap_interval(void);
// The baseline pin: the live machine at tick (also refreshed into the ring, later snapshots
// dropped); 1 on success.
int pin_baseline_from_cpu(uint32_t tick);
// Diagnostics of a replayed tick: the CPU digest split, and the audit line ("fin" records the
// tick's core digest, which a later load of that tick is checked against).
void log_cpu_digest_split(const struct CPUState* cpu, const char* name);
void log_resim_tick_audit(uint32_t sim, const char* name);

// Media: a 24-bit display, a recent movie decode or an XA stream; media keyframes switch.
int rb_fmv_media_active(void);
int rb_media_kf_enabled(void);
// The windows around media (each brings the media state up to the sim tick first): rewinds wait,
// remote input is not invented, a tick is unsafe to load or mismatch into, a heal may start.
int rb_in_fmv_defer_rewind_window(void);
int rb_in_fmv_lockstep_window(void);
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
int rb_post_fmv_heal_eligible(void);
void rb_clear_fmv_desync_hold(const char* why);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_media_kf_busy(void);
// Returns and clears the request that the session promote the wire's input rows again.
int psx_netplay_rb_take_promote_sweep(void);
void psx_netplay_rb_clear_fmv_desync_hold(const char* why);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
// Media keyframes: the peer's probe of this machine's keyframe (1 = same bytes, now sealed), a
// keyframe received from seat 0 (checked, then installed; a refused one aborts the episode), and
// the local seal of the snapshot of tick (the ring's, else the pinned baseline's).
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const void* blob, size_t bytes);
int rb_media_kf_seal_local(uint32_t tick);
// An episode whose replay made no progress for 5 s is aborted.
void psx_netplay_rb_poll_replay_stall(void);
uint32_t psx_netplay_rb_baseline_fork_cap(void);
// The checksum recorded for a snapshot taken while media played; 0 when none is.
int psx_netplay_rb_media_checksum(uint32_t tick, uint32_t* size, uint32_t* checksum);
// Ownership-chain limits, read from the environment at every use.
uint32_t rb_chain_min_ahead(int32_t input_delay);
uint32_t rb_chain_max_hops(void);
uint32_t rb_chain_max_ticks(void);
uint32_t rb_chain_suppress_ticks(void);
uint32_t rb_chain_suppress_ms(void);

// Test seams: the controller, and an episode load of tick (flags below) applied now; returns 1
// when a resume is pending afterwards.
RNetRb* psx_netplay_rb_controller(void);
enum {
    RB_TEST_LOAD_REREPLAY = 1,
    RB_TEST_LOAD_SKIP_SNAP = 2,
    RB_TEST_LOAD_MEDIA_KF = 4,
    RB_TEST_LOAD_MEDIA_KF_READY = 8,
};
int psx_netplay_rb_test_load(struct CPUState* cpu, uint32_t tick, uint32_t flags);

// Queues a realign of the live machine onto the snapshot of tick; 0 when none is held.
int schedule_live_realign(uint32_t tick, const char* why);
RbeSnapRing* psx_netplay_rb_ring(void);

// Host milliseconds for the engine's timers; null = the rollback library's monotonic clock.
void psx_netplay_rb_set_clock(int64_t (*clock)(void));

// Boot digest gate: 1 holds the session's admissions until both machines booted alike.
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
int psx_netplay_rb_boot_dig0_gate(void);
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);

// Load-tick choice for an episode that corrects the tick mismatch.
int choose_load_tick(uint32_t mismatch, uint32_t* load);
int choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* load);
int peer_resolved_gate_blocks(uint32_t want);
uint32_t hc_provable_through(void);
int post_tip_hold_holdoff_active(void);

// The agreed watermark and realignment.
void advance_agreed_watermark_from_hc(void);
void advertise_agreed_resolved(uint32_t tick);
void heal_agreed_watermark_if_aged_out(void);
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t hc);
int pick_realign_tip(uint32_t* tick);
int honor_peer_abort_realign(uint32_t tick, int applied, const char* reason);
void clear_rewind_cooldown(const char* reason);
void abort_episode_realign(const char* reason);
uint32_t remote_wire_hole_end_after(uint32_t demote, uint32_t end);
// The realign tick after a follower refused the load: demote, or past a hole in the remote input
// after it (0 when no snapshot is held).
uint32_t nack_realign_tick(uint32_t demote, uint32_t live);

// The agreement and abort state, read and seeded by the session's diagnostics and by tests.
typedef struct RbAgreementState {
    uint8_t agreed_valid;
    uint32_t agreed_through;
    uint32_t agreed_span_lo;
    uint32_t local_advertised_through;
    uint32_t peer_resolved_through;
    uint32_t fork_cap;
    uint32_t peer_nack_floor;
    uint32_t rewind_cooldown_until;
    uint8_t promote_sweep;
    uint32_t bl_mismatch_streak;
    uint32_t fork_streak;
    uint32_t fork_streak_tick;
    uint8_t episode_baseline_matched;
    uint32_t episode_load_tick;
    int64_t post_tip_hold_holdoff_t0_ms;
    uint32_t peer_frontier_keep;
} RbAgreementState;
void psx_netplay_rb_agreement(RbAgreementState* out);
void psx_netplay_rb_set_agreement(const RbAgreementState* in);

#ifdef __cplusplus
}
#endif
