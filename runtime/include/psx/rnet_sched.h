// The rollback pacing scheduler: before each admission whether the tick may run or must stall
// (pacing against the peer, the boot hold); for every missing remote input whether to stall or to
// invent it; around those, the input delay kept in step with the network (automatic proposals and
// the bump after repeated prediction-cap freezes), timesync pacing debt and the input cushion that
// must be rebuilt after every episode. It knows nothing of the rollback engine: it asks through
// the gates of its binding. Emulation thread only; log lines start with "rbe: ".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rnet_session.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_SCHED_TAG_LEN 80

typedef struct RNetSchedBinding {
    RNetSession** session;  // the session handle field; the handle may be null
    int32_t* delay;         // input delay D in ticks
    int32_t* prediction;    // prediction window P in ticks
    int32_t* local_slot;    // seat 0 hosts
    uint32_t relay;         // the connection is forced through a relay
    void* reserved;
    void* gate_ctx;  // passed to every gate
    uint32_t (*now_ms)(void* ctx);  // monotonic, may wrap
    uint32_t (*rtt_ms)(void* ctx);  // 0 until measured
    int (*episode_active)(void* ctx);
    int (*tip_holding)(void* ctx);
    int (*lockstep_no_invent)(void* ctx);
    const char* (*lockstep_stall_tag)(void* ctx);
    int (*media_active)(void* ctx);
    int (*desync_hold)(void* ctx);
    int (*pre_admit_hold)(void* ctx, uint32_t sim, const char** tag);
    uint32_t (*episode_count)(void* ctx);
    uint64_t (*replay_ticks_total)(void* ctx);
} RNetSchedBinding;

void rnet_sched_bind(const RNetSchedBinding* binding);
void rnet_sched_reset_session(void);
int rnet_sched_real_delay_enabled(void);
uint32_t rnet_sched_wire_for_sim(uint32_t sim);
void rnet_sched_sync_delay_from_session(void);
// 1 = stall this admission.
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const RNetSessionStats* stats);
// 1 = stall, 0 = invent; reason (when given) names why.
int rnet_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RNetSessionStats* stats, int pcap,
                              char* reason, size_t reason_size);
void rnet_sched_note_remote_hit(void);
void rnet_sched_post_admit(int invented);
void rnet_sched_set_admit_stall(const char* tag);
void rnet_sched_clear_admit_stall(void);
const char* rnet_sched_admit_stall_tag(void);
void rnet_sched_note_mispredict(uint32_t age_ticks);
void rnet_sched_note_episode_boundary(void);
void rnet_sched_timesync_on_episode_boundary(void);
void rnet_sched_arm_absurd_invent_catchup(void);

#ifdef __cplusplus
}
#endif
