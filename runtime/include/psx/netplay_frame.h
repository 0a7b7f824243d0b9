// The netplay frame loop: pump, admission, catch-up budget, end of frame with its frame commit,
// content agreement, and the diagnostics the host shows while it waits. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CPUState;
struct RNetInputRow;

#ifdef __cplusplus
extern "C" {
#endif

// 1: the next tick may run (also when no match is active); 0: not yet. Safe to repeat.
int psx_netplay_poll_admit(void);
int psx_netplay_live_realign_admit(void);
// The engine moved the session back while a tick ran (a live realign): that tick is no longer
// admitted, so neither its end nor the resume at the snapshot takes it for the tick after it.
void psx_netplay_withdraw_admission(void);
// Frames the host may run beyond real time now, and spending one of the recovery burst.
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
// Waits up to ms for a datagram.
void psx_netplay_wait_recv(int ms);
uint32_t psx_netplay_snap_resume_hint(struct CPUState* ctx);
// After the guest's tick: digests, frame commit, session advance.
void psx_netplay_finish_frame(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_rollback_mode(void);
uint32_t psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(uint32_t tick);
uint32_t psx_netplay_frames_finished(void);
// This machine's frame-commit digest of a tick and the peer's from the ledger; 1 when the local one
// is held and, when peer_digest is asked for, the peer's too.
int psx_netplay_tick_digests(uint32_t tick, uint32_t* local_digest, uint32_t* peer_digest);
// 1 when this machine's digest of the tick went to the peers: it ran with every remote row of the
// tick confirmed, and every tick before it went out too. With peer_digest, only when the peers'
// digest of the tick is held too, the last one received, whatever the ledger's watermark.
int psx_netplay_tick_committed(uint32_t tick, uint32_t* local_digest, uint32_t* peer_digest);
// 1 when the peers' digest of the tick is held, whether or not this machine still holds its own.
int psx_netplay_peer_tick_digest(uint32_t tick, uint32_t* peer_digest);

// A received RB_SYNC; 1 when it was a content part and has been consumed.
int psx_netplay_content_note(uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                             uint8_t corrected_slot, uint8_t kind, uint8_t flags);
// The gate's masks and mismatch flag; 1 when satisfied (or not enabled).
int psx_netplay_content_state(uint32_t* agreed, uint32_t* confirmed, int* mismatch);
// The exit reason when a lobby member refused this ICE match's launch ("netplay_launch_refused"), or
// a peer's disc data ("netplay_disc_mismatch") or BIOS image ("netplay_bios_mismatch") differs from
// ours; null otherwise.
const char* psx_netplay_content_refusal(void);
// 1 while starvation is latched; the recovery burst left.
int psx_netplay_starvation_state(int* latched, int* burst);

// Starvation, the part ring, the reconciliation and the log memories back to their state at tick 0
// (shutdown, and the restart of the ticks after a coordinated load); the content agreement stays.
void np_frame_reset(void);
void np_starvation_reset(void);
void np_drain_peer_frame_commits(void);
void np_check_core_diverge(void);
// The part ring entry of a tick: cpu clk tim ram dirty mod core av cd spu mdec aux tick; 0 when gone.
int np_commit_parts(uint32_t tick, uint32_t out[13]);
int np_delay_sync_diag_enabled(void);

// Rollback reconciliation of the peers' wire input with the predictions in the input history; the
// scrub of a release from the predicted rows ahead of edge; the pending deferred rewind (1 when one
// is; np_deferred_rewind_blocked only for one a replay is still to come of: deferred while rewinds
// were blocked, refused for a reason that can clear or handed back by np_rewind_yielded, not
// refused for good; its tick is that of the earliest kept one that waits) and the count of
// wire-requested rewinds; the reset at shutdown. The engine hands back with np_rewind_yielded the
// wrong guess at tick of the seat whose episode yielded a tie-break without another replaying the
// tick.
void np_rollback_reconcile_wire(void);
void np_scrub_ahead_predicted(int seat, uint32_t edge, const struct RNetInputRow* wire_row);
void np_rewind_yielded(uint32_t tick, int seat);
int np_deferred_rewind(uint32_t* tick, int* seat);
int np_deferred_rewind_blocked(uint32_t* tick);
uint32_t np_wire_rewind_count(void);
void np_reconcile_reset(void);
// The rollback engine restarts or clears the persistence of a lasting core fork.
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);

// Coordinated saves and loads, serviced from the pump.
void np_service_saveload(void);
// The rollback engine's media keyframes on the same channel: 1 when a probe or transfer was handled.
int np_media_kf_service(struct RNetSession* s);
void np_maybe_stage_target_save(void);
// A coordinated load was applied here (state 10); the input streams restart after the ready.
void np_enter_load_ready(int slot);
void np_commit_load_sync(void);
int np_savestate_pending(void);

// Diagnostics.
void psx_netplay_diag_tick(void);
const char* np_diag_ice_nat(const char* path);
void psx_netplay_link_diag(char* buffer, size_t size);
void psx_netplay_admit_wait_info(char* buffer, size_t size, uint32_t* sim_tick, int32_t* remote_lead);

// Trace switches (exactly "1") and the CD-ROM bisect.
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
void np_cd_bisect_init(void);
void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t span);
// Closes an armed trace window (the switches stay as read).
void np_cd_trace_reset(void);
void np_cd_bisect_tick(uint32_t sim);

#ifdef __cplusplus
}
#endif
