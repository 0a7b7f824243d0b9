// The peer session as the rollback library reads it: its statistics snapshot, its input frames, the
// committed input delay and delay proposals, and input arrival ages.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rnet_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetSession RNetSession;

// Filled completely on every call; every field is zero first.
typedef struct RNetSessionStats {
    uint32_t sim_tick;
    uint8_t delay;
    uint8_t local_slot;
    uint8_t seats;
    uint32_t running;
    uint32_t peer_gone;
    uint64_t peer_rx_age_ms;
    uint32_t remote_wire;  // highest input tick held from any remote seat; 0 without one
    int32_t remote_lead;   // remote_wire - sim_tick; 0 without a remote seat
    uint32_t stall;
    uint32_t consec_stalls;
    uint32_t admit_ok;
    uint32_t stall_streaks;
    uint32_t stall_ms;
    uint32_t stall_max_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_remote_hash;
    uint32_t ice_state;
    char ice_path[16];
    char ice_local[96];
    char ice_remote[96];
    uint32_t recv_drops;
    uint32_t state_busy;
    uint8_t state_op;
    uint32_t xfer_outbound;
    uint32_t xfer_size;
    uint32_t xfer_done;
    uint32_t pkts_rx;
    uint32_t input_sends;
    uint32_t xfer_receivers;
    uint32_t xfer_done_mask;
    uint8_t inbound_mask;
    uint32_t probe_receivers;
    uint32_t probe_replied;
    uint32_t gone_mask;
    int64_t rx_age_ms[8];
} RNetSessionStats;

void rnet_session_get_stats(RNetSession* s, RNetSessionStats* out);
uint32_t rnet_session_committed_delay(RNetSession* s);
// Proposes a new input delay (clamped to 2..20); 1 when a change was started or renewed.
int rnet_session_request_delay_change(RNetSession* s, uint32_t delay);
// Milliseconds since the seat's input for the wire tick arrived; 0xFFFFFFFF when unknown.
uint32_t rnet_session_remote_arrival_age_ms(RNetSession* s, uint32_t seat, uint32_t wire);
int rnet_session_peek_remote_input(RNetSession* s, uint32_t seat, uint32_t wire, RNetInputFrame* out);
// Rollback messages to every peer: a frame commit (tick and core digest) and RB_RESOLVED (tick);
// 1 when sent.
int rnet_session_send_rb_frame_commit(RNetSession* s, uint32_t tick, uint32_t digest);
int rnet_session_send_rb_resolved(RNetSession* s, uint32_t tick);

#ifdef __cplusplus
}
#endif
