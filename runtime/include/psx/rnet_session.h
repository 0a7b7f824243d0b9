// The peer session: one match between 2 to 8 seats (plus observers) over a UDP socket, one ICE agent
// or a hub of ICE agents. It takes every peer through HELLO, READY and START to a common tick 0,
// exchanges inputs with redundancy and acknowledgements, proves with INPUT_CONFIRM that every peer
// resolved the same inputs before a tick is admitted, changes the input delay in step, and reports
// liveness and statistics. Free functions over one heap record; no threads, no locks, no allocation
// after creation. A null session gives every operation its neutral result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rnet_ice.h"
#include "psx/rnet_input_history.h"
#include "psx/rnet_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_RING_FRAMES 128
#define RNET_SESSION_MAX_SEATS 8

typedef struct RNetSession RNetSession;

typedef struct RNetSessionConfig {
    uint8_t seats;             // 2..8
    uint8_t local_slot;        // 0..seats; equal to seats makes an observer
    uint8_t relay_slot;        // an observer's sender id on the wire: 0 or at least seats
    uint8_t input_delay;       // initial delay in ticks
    uint8_t input_redundancy;  // newest local ticks every INPUT repeats; widens the windows
    uint32_t session_id;
    uint32_t magic;
    uint32_t occupied_mask;  // bit i: seat i has a peer; 0 = every seat
    // Set: the LAN and relay transports seal every datagram under session_key (psx/rnet_seal.h).
    uint8_t sealed;
    uint8_t session_key[32];
} RNetSessionConfig;

typedef struct RNetSessionCallbacks {
    void (*sample_local)(uint32_t tick, RNetInputFrame* out, void* user);
    void (*publish)(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user);
    uint64_t (*clock_ms)(void* user);  // absent: rnet_os_monotonic_ms
    void (*on_signal)(const RNetIceSignal* signal, void* user);
    void* user;
} RNetSessionCallbacks;

// 128 frames indexed by tick mod 128.
typedef struct RNetInputRing {
    RNetInputFrame frames[RNET_RING_FRAMES];
} RNetInputRing;

void rnet_ring_clear(RNetInputRing* ring);
void rnet_ring_store(RNetInputRing* ring, const RNetInputFrame* frame);
int rnet_ring_get(const RNetInputRing* ring, uint32_t tick, RNetInputFrame* out);
uint32_t rnet_ring_highest_valid(const RNetInputRing* ring);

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

// Admission stall codes.
enum RNetAdmitStall {
    RNET_STALL_OK = 0,
    RNET_STALL_NOT_RUNNING = 1,
    RNET_STALL_STATE_XFER = 2,
    RNET_STALL_SIM_MISMATCH = 3,
    RNET_STALL_DESYNC = 4,
    RNET_STALL_WAIT_LOCAL = 5,
    RNET_STALL_WAIT_REMOTE = 6,
    RNET_STALL_WAIT_CONFIRM = 7,
};

// Session states; running is 3.
enum RNetSessionState {
    RNET_SESSION_CONNECTING = 0,
    RNET_SESSION_HELLO = 1,
    RNET_SESSION_READY = 2,
    RNET_SESSION_RUNNING = 3,
};

// An agent the lobby already connected, adopted into an ICE hub at a guest's slot.
typedef struct RNetIceHubPair {
    int32_t slot;
    RNetIceAgent* agent;
} RNetIceHubPair;

RNetSession* rnet_session_create(const RNetSessionConfig* config, const RNetSessionCallbacks* callbacks);
void rnet_session_destroy(RNetSession* s);

int rnet_session_start_lan(RNetSession* s, const char* bind, const char* peer);
int rnet_session_start_lan_hub(RNetSession* s, const char* bind);
int rnet_session_start_ice(RNetSession* s, const RNetIceConfig* config);
int rnet_session_start_ice_hub(RNetSession* s, const RNetIceConfig* config, uint32_t slot_mask);
int rnet_session_start_ice_hub_adopt(RNetSession* s, const RNetIceHubPair* pairs, int count);
int rnet_session_adopt_ice_agent(RNetSession* s, RNetIceAgent* agent);

void rnet_session_pump(RNetSession* s);
int rnet_session_wait_recv(RNetSession* s, int ms);
int rnet_session_send_bye(RNetSession* s);
void rnet_session_push_signal(RNetSession* s, const RNetIceSignal* signal);
int rnet_session_push_signal_from(RNetSession* s, int slot, const RNetIceSignal* signal);

// 1 after a BYE, or, whatever the timeout, once an ICE link that had come up has failed and no
// TURN fallback can restart it; otherwise by the silence rules.
int rnet_session_peer_disconnected(RNetSession* s, uint64_t timeout_ms);
void rnet_session_touch_peer_liveness(RNetSession* s);
int rnet_session_peer_gone(RNetSession* s, int slot);
uint32_t rnet_session_peer_gone_mask(RNetSession* s);
int64_t rnet_session_peer_rx_age_ms(RNetSession* s, int slot);
int rnet_session_peer_slot_disconnected(RNetSession* s, int slot, uint64_t timeout_ms);
uint32_t rnet_session_disconnected_peers(RNetSession* s, uint64_t timeout_ms);

int rnet_session_local_slot(RNetSession* s);
int rnet_session_is_observer(RNetSession* s);
int rnet_session_state(RNetSession* s);
uint32_t rnet_session_sim_tick(RNetSession* s);
int rnet_session_is_running(RNetSession* s);
uint32_t rnet_session_committed_delay(RNetSession* s);
// 0 while every HELLO carried this build's wire version; else the peer's version, -1 for version 0.
int rnet_session_peer_wire_version_mismatch(RNetSession* s);
uint16_t rnet_session_rb_epoch(RNetSession* s);
const char* rnet_version_string(void);

// Input exchange and lockstep admission.
int rnet_session_try_admit(RNetSession* s, uint32_t tick);
const char* rnet_admit_stall_name(uint32_t code);
void rnet_session_advance(RNetSession* s);
void rnet_session_set_sim_tick(RNetSession* s, uint32_t tick);
int rnet_session_input_desync(RNetSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
// Proposes a new input delay (clamped to 2..20); 1 when a change was started or renewed.
int rnet_session_request_delay_change(RNetSession* s, uint32_t delay);
int rnet_session_prepare_local_tip(RNetSession* s, uint32_t tick);
void rnet_session_prime_delay_inputs(RNetSession* s, const uint8_t* data, uint32_t length);
int rnet_session_peek_input(RNetSession* s, uint32_t seat, uint32_t tick, RNetInputFrame* out);
int rnet_session_peek_remote_input(RNetSession* s, uint32_t seat, uint32_t wire, RNetInputFrame* out);
int rnet_session_remote_tip(RNetSession* s, uint32_t seat, uint32_t* tick);
// Milliseconds since the seat's input for the wire tick arrived; 0xFFFFFFFF when unknown.
uint32_t rnet_session_remote_arrival_age_ms(RNetSession* s, uint32_t seat, uint32_t wire);
void rnet_session_clear_remote_inputs(RNetSession* s);
void rnet_session_hard_resync(RNetSession* s);
void rnet_session_set_input_send_suppress(RNetSession* s, int on);
// The confirmation hash every peer computes for a tick over the seats' frames in seat order.
uint32_t rnet_session_confirm_hash(uint32_t tick, const RNetInputFrame* frames, uint32_t seats);

// Bulk state transfer: one blob of 1..8 MiB from the host to its guests (ops 0..4 and 6) or from a
// guest to the host (op 5), in 1,120-byte chunks with per-receiver acknowledgements and an FNV check.
#define RNET_STATE_MAX_BYTES (8u * 1024u * 1024u)
int rnet_session_state_begin(RNetSession* s, uint8_t op, uint8_t value, const void* data, uint32_t size);
int rnet_session_state_busy(RNetSession* s);
int rnet_session_state_take_ready(RNetSession* s, uint8_t* op, uint8_t* value, const uint8_t** data, uint32_t* size);
int rnet_session_state_take_ready_from(RNetSession* s, int* slot, uint8_t* op, uint8_t* value, const uint8_t** data,
                                       uint32_t* size);
void rnet_session_state_finish(RNetSession* s, int resync);
void rnet_session_state_finish_from(RNetSession* s, int slot, int resync);
int rnet_session_state_drop_peer(RNetSession* s, int slot);
int rnet_session_state_progress(RNetSession* s, int slot, uint32_t* acked, uint32_t* size);
uint32_t rnet_session_state_pending_receivers(RNetSession* s);
uint32_t rnet_session_state_inbound_mask(RNetSession* s);

// State probes: the host asks whether the receivers already hold a blob, so its transfer can be skipped.
int rnet_session_state_probe(RNetSession* s, uint8_t op, uint8_t value, uint32_t size, uint32_t checksum);
int rnet_session_state_probe_take_reply(RNetSession* s, int* all_agree);
int rnet_session_state_probe_take_reply_from(RNetSession* s, int slot, int* agree);
int rnet_session_state_probe_replies(RNetSession* s, uint32_t* asked, uint32_t* replied, uint32_t* agreed);
int rnet_session_state_probe_pending(RNetSession* s, uint8_t* op, uint8_t* value, uint32_t* size, uint32_t* checksum);
int rnet_session_state_probe_reply(RNetSession* s, int agree);
void rnet_session_state_probe_finish(RNetSession* s);

// Rollback control channel: send operations need a running session; each take returns the oldest
// queued message of its kind and remembers its sender.
int rnet_session_send_rb_sync(RNetSession* s, uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick,
                              uint32_t target_tick, uint8_t corrected_slot, uint8_t kind, uint8_t flags);
int rnet_session_send_rb_seal_rows(RNetSession* s, uint32_t epoch_id, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t row_slot, uint32_t first_row, const RNetInputRow* rows, uint16_t count);
int rnet_session_send_rb_baseline(RNetSession* s, uint32_t epoch_id, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t digest2, uint32_t aux);
int rnet_session_send_rb_post(RNetSession* s, uint32_t epoch_id, uint32_t tip_tick, uint32_t digest,
                              uint32_t digest2, uint8_t flag);
int rnet_session_send_rb_frame_commit(RNetSession* s, uint32_t tick, uint32_t digest);
int rnet_session_send_rb_resolved(RNetSession* s, uint32_t resolved_tick);
int rnet_session_take_rb_sync(RNetSession* s, uint32_t* epoch_id, uint32_t* mismatch_tick, uint32_t* load_tick,
                              uint32_t* target_tick, uint8_t* corrected_slot, uint8_t* kind, uint8_t* flags);
int rnet_session_take_rb_seal_rows(RNetSession* s, uint32_t* epoch_id, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* row_slot, uint32_t* first_row, RNetInputRow* rows,
                                   uint16_t* count);
int rnet_session_take_rb_baseline(RNetSession* s, uint32_t* epoch_id, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* digest2, uint32_t* aux);
int rnet_session_take_rb_post(RNetSession* s, uint32_t* epoch_id, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* digest2, uint8_t* flag);
int rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest);
int rnet_session_take_rb_resolved(RNetSession* s, uint32_t* resolved_tick);
int rnet_session_rb_last_take_from(RNetSession* s);
uint32_t rnet_session_rb_ctrl_dropped(RNetSession* s);
void rnet_session_set_rb_peer_slot(RNetSession* s, int slot);

// Serial-transfer records and mod-set texts between peers.
int rnet_session_send_sio_multi_xfer(RNetSession* s, uint8_t channel, uint32_t value, uint16_t first,
                                     uint16_t second);
int rnet_session_poll_sio_multi_xfer(RNetSession* s, uint8_t* channel, uint32_t* value, uint16_t* first,
                                     uint16_t* second);
int rnet_session_send_modset(RNetSession* s, const char* text);
int rnet_session_take_modset(RNetSession* s, char* buffer, size_t size);
int rnet_session_send_modset_ack(RNetSession* s, uint8_t status, const char* text);
int rnet_session_take_modset_ack(RNetSession* s, uint8_t* status, char* buffer, size_t size);

// Statistics.
void rnet_session_get_stats(RNetSession* s, RNetSessionStats* out);
uint32_t rnet_session_ice_state(RNetSession* s);

#ifdef __cplusplus
}
#endif
