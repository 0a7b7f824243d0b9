// The rollback engine's side of the pacing scheduler: the binding of session control and the
// forwarders named after the scheduler's operations, and the gates through which the scheduler
// asks the engine about episodes, tip holds and movie windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rnet_session.h"

#ifdef __cplusplus
extern "C" {
#endif

// What session control binds: the addresses of its session handle field, input delay, prediction
// window and local seat, and whether the connection is forced through a relay.
typedef struct NpSchedBindArgs {
    RNetSession** session;
    int32_t* delay;
    int32_t* prediction;
    int32_t* local_slot;
    uint32_t relay;
} NpSchedBindArgs;

void np_sched_bind(const NpSchedBindArgs* args);

void np_sched_reset_session(void);
uint32_t np_sched_wire_for_sim(uint32_t sim);
int np_sched_real_delay_enabled(void);
void np_sched_sync_delay_from_session(void);
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetSessionStats* stats);
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* stats, int pcap,
                            char* reason, size_t reason_size);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(int invented);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
const char* np_sched_admit_stall_tag(void);
void np_sched_note_mispredict(uint32_t age_ticks);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);

uint32_t np_gate_now_ms(void* ctx);
uint32_t np_gate_rtt_ms(void* ctx);
int np_gate_episode_active(void* ctx);
int np_gate_tip_holding(void* ctx);
int np_gate_lockstep_no_invent(void* ctx);
const char* np_gate_lockstep_stall_tag(void* ctx);
int np_gate_media_active(void* ctx);
int np_gate_desync_hold(void* ctx);
int np_gate_pre_admit_hold(void* ctx, uint32_t sim, const char** tag);
uint32_t np_gate_episode_count(void* ctx);
uint64_t np_gate_replay_ticks_total(void* ctx);

#ifdef __cplusplus
}
#endif
