// The peer session's record, shared by its lifecycle, input and statistics modules.
#pragma once

#include "psx/rnet_ice.h"
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/rnet_transport.h"

#include <cstdint>

struct RNetHubEmitCtx {
    RNetSession* session;
    uint8_t slot;
};

struct RNetLocalConfirm {
    uint32_t tick;
    uint32_t hash;
    uint8_t valid;
    uint64_t sent_ms;  // 0: never sent
};

struct RNetRemoteConfirm {
    uint32_t tick;
    uint32_t hash;
    uint8_t valid;
};

struct RNetArrival {
    uint32_t tick;
    uint64_t ms;  // 0: nothing arrived in this slot
};

// One chunk bit per 1,120 bytes of an 8 MiB blob.
constexpr uint32_t kStateMaxBytes = 8u * 1024u * 1024u;
constexpr uint32_t kStateBitmapBytes = 937;

struct RNetOutXfer {
    uint8_t active, complete, op, value;
    uint32_t id, size, checksum;
    uint8_t* data;
    uint32_t receivers;
    uint32_t acked[RNET_SESSION_MAX_SEATS];
    uint64_t last_progress[RNET_SESSION_MAX_SEATS];  // 0: none
    uint32_t next_offset;
    uint64_t last_begin;
    uint64_t last_log;
    uint32_t last_logged_acked;
    uint8_t logged;
    uint64_t start_ms;
    uint32_t window, chunks, timeout_ms;
};

struct RNetInXfer {
    uint8_t active, complete, op, value;
    uint32_t id, size, checksum, contiguous;
    uint8_t* data;
    uint64_t last_ack_ms;
    uint8_t ack_sent;
    uint8_t bitmap[kStateBitmapBytes];
};

// What a seat last sent; it outlives the record so late duplicates are answered, older ids ignored.
struct RNetInMemo {
    uint32_t id, size, checksum;
    uint8_t op, value, finished;
    uint64_t reack_ms;  // 0: never re-acknowledged
};

struct RNetProbe {
    uint8_t active, mine, pending_reply, reply_value, awaiting_done, answered;
    uint32_t receivers, replied, agreed;
    uint8_t op, value;
    uint32_t size, checksum;
    uint64_t last_send;  // 0: not sent yet
};

struct RNetProbeDone {
    uint8_t valid, op, value;
    uint32_t size, checksum;
};

// A fixed ring of queued control messages, oldest first.
template <class T, uint32_t N>
struct RNetQueue {
    T e[N];
    uint32_t head, count;
    static constexpr uint32_t capacity = N;
    T& at(uint32_t i) { return e[(head + i) % N]; }
    T& oldest() { return e[head]; }
    void pop()
    {
        head = (head + 1) % N;
        --count;
    }
    void push(const T& v)
    {
        e[(head + count) % N] = v;
        ++count;
    }
    void clear() { head = count = 0; }
};

struct RNetRbSyncEntry {
    uint32_t epoch, mismatch_tick, load_tick, target_tick;
    uint8_t corrected_slot, kind, flags, sender;
};
struct RNetRbSealEntry {
    uint32_t epoch, base_tick, target_tick, first_row;
    uint8_t slot;
    uint16_t count;
    RNetSealRow rows[RNET_SEAL_MAX_ROWS];
    uint8_t sender;
};
struct RNetRbBaselineEntry {
    uint32_t epoch, load_tick, digest, ready, digest2, aux;
    uint8_t sender;
};
struct RNetRbPostEntry {
    uint32_t epoch, tip_tick, digest, digest2;
    uint8_t flag, sender;
};
struct RNetRbCommitEntry {
    uint32_t tick, digest;
    uint8_t sender;
};
struct RNetRbResolvedEntry {
    uint32_t tick;
    uint8_t sender;
};
struct RNetSioEntry {
    uint32_t value;
    uint16_t first, second;
    uint8_t channel;
};

struct RNetSession {
    RNetSessionConfig cfg;
    RNetSessionCallbacks cb;
    RNetTransport transport;

    RNetIceAgent* agent;
    RNetIceAgent* hub_agents[RNET_SESSION_MAX_SEATS];
    RNetHubEmitCtx hub_ctx[RNET_SESSION_MAX_SEATS];
    uint32_t hub_mask;

    int state;

    RNetInputRing local_ring;
    RNetInputRing remote_ring[RNET_SESSION_MAX_SEATS];

    uint8_t ready[RNET_SESSION_MAX_SEATS];
    uint64_t seat_rx_ms[RNET_SESSION_MAX_SEATS];  // 0: never heard
    uint32_t tip[RNET_SESSION_MAX_SEATS];         // contiguous tip, UINT32_MAX = none (3+ seats)
    uint32_t peer_held[RNET_SESSION_MAX_SEATS];   // 3+ seats: the seat's contiguous tip of our inputs
    uint8_t peer_held_valid[RNET_SESSION_MAX_SEATS];
    uint32_t peer_held_pair;  // 2 seats: the largest ack tick from the peer

    uint8_t start_sent;
    uint8_t delay;
    uint8_t pending;
    uint8_t pending_delay;
    uint32_t pending_tick;
    uint64_t delay_sync_ms;
    uint8_t delay_sync_sent;
    // Effective tick of the last delay change committed or pending: an older DELAY_SYNC (late or
    // replayed) would otherwise commit at once on one peer only.
    uint32_t delay_change_tick;

    uint32_t sim_tick;
    uint64_t hello_ms;
    uint64_t ready_ms;
    uint8_t hello_sent;
    uint8_t ready_sent;
    uint64_t bundle_ms;
    uint32_t bundle_tick;
    uint8_t bundle_sent;
    uint64_t confirm_pump_ms;  // the pump's last re-announcement of the confirmations
    uint64_t attempt_ms;       // the last admission attempt

    uint8_t host;
    uint8_t observer;
    uint8_t wire_id;

    RNetLocalConfirm local_confirm[RNET_RING_FRAMES];
    RNetRemoteConfirm remote_confirm[RNET_SESSION_MAX_SEATS][RNET_RING_FRAMES];

    uint8_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_remote_hash;

    uint64_t last_heard_ms;  // 0: nothing heard
    uint64_t created_ms;
    uint8_t bye_received;
    uint32_t gone_mask;

    // Set while a state transfer or probe keeps the link busy; input sending and admission pause.
    uint8_t busy;
    uint8_t suppress_input;
    uint16_t rb_epoch;
    int32_t rb_peer_slot;
    int32_t last_take_slot;  // sender of the last rb message taken
    int32_t taken;           // the taken blob: -1 none, 8 the outgoing one, 0..7 a seat's record

    RNetOutXfer out;
    RNetInXfer in[RNET_SESSION_MAX_SEATS];
    RNetInMemo memo[RNET_SESSION_MAX_SEATS];
    uint32_t xfer_counter;
    uint32_t learned_window, learned_chunks;  // ICE links; 0: nothing learned
    RNetProbe probe;
    RNetProbeDone probe_done;

    // Rollback control queues; emptied by a hard resync.
    RNetQueue<RNetRbSyncEntry, 32> rb_sync_q;
    RNetQueue<RNetRbSealEntry, 32> rb_seal_q;
    RNetQueue<RNetRbBaselineEntry, 32> rb_baseline_q;
    RNetQueue<RNetRbPostEntry, 32> rb_post_q;
    RNetQueue<RNetRbCommitEntry, 256> rb_commit_q;
    RNetQueue<RNetRbResolvedEntry, 32> rb_resolved_q;
    uint32_t rb_dropped;
    RNetQueue<RNetSioEntry, 32> sio_q;
    char modset_text[RNET_MODSET_MAX_TEXT + 1];
    uint8_t modset_present;
    uint8_t modset_ack_status[RNET_SESSION_MAX_SEATS];
    char modset_ack_text[RNET_SESSION_MAX_SEATS][RNET_MODSET_ACK_MAX_TEXT + 1];
    uint32_t modset_ack_mask;

    // Admission statistics.
    uint32_t stall_code;
    uint32_t consec_stalls;
    uint32_t admit_ok;
    uint32_t stall_streaks;
    uint64_t stall_start_ms;
    uint32_t stall_ms;
    uint32_t stall_max_ms;

    RNetArrival arrival[RNET_SESSION_MAX_SEATS][RNET_RING_FRAMES];

    uint64_t ice_start_ms;
    uint64_t ice_connected_ms;
    uint8_t link_lost_logged;
    uint8_t link_adopted;  // the current agents were handed over completed

    uint8_t version_mismatch;
    uint32_t pkts_rx;
    uint32_t input_sends;

    uint8_t rx_buf[RNET_WIRE_BUFFER_BYTES];
    uint8_t tx_buf[RNET_WIRE_BUFFER_BYTES];
    uint8_t tag_buf[RNET_WIRE_BUFFER_BYTES];
    RNetWireMsg msg;
    RNetInputFrame bundle_frames[RNET_INPUT_MAX_FRAMES];
};

namespace rnet_session_detail {

uint64_t now_ms(const RNetSession* s);
bool seat_occupied(const RNetSession* s, uint32_t seat);
void send_encoded(RNetSession* s, int length);
void send_bundle(RNetSession* s, bool ignore_busy);
void announce_confirms(RNetSession* s, uint32_t tick);
void confirm_pump(RNetSession* s);
int encode_bye(RNetSession* s);
void seed_delay_prefix(RNetSession* s);
void on_input(RNetSession* s, const RNetWireMsg& m);
void on_input_confirm(RNetSession* s, const RNetWireMsg& m);
void on_delay_sync(RNetSession* s, const RNetWireMsg& m);
void send_delay_sync(RNetSession* s);
void send_hello(RNetSession* s);
void pump_recv(RNetSession* s);
// State transfers and probes.
void on_state_message(RNetSession* s, const RNetWireMsg& m);
void state_pump(RNetSession* s);
void state_release_all(RNetSession* s);
bool state_xfer_active(const RNetSession* s);
bool state_xfer_incomplete(const RNetSession* s);
void recompute_busy(RNetSession* s);
// Rollback control channel, serial transfers and mod sets.
void on_rb_message(RNetSession* s, const RNetWireMsg& m);
void rb_clear_queues(RNetSession* s);
void apply_pending_delay(RNetSession* s);
// A TURN fallback limit from the environment, read at every check: its default when unset, empty,
// not a decimal number or outside lo..hi.
uint64_t relay_limit(const char* name, uint64_t fallback, uint64_t lo, uint64_t hi);

}  // namespace rnet_session_detail
