// One ICE agent per peer connection: candidates are gathered and checked on the agent's own thread,
// whose events become queues the main thread drains; local descriptions and candidates leave as
// signalling messages and the peer's are applied. A force-relay mode keeps only TURN-relayed
// candidates, and a one-time restart into it is the TURN fallback. Also the hold store for
// signalling messages that arrive before their agent exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetIceConfig {
    const char* stun_host;  // absent or empty: no STUN server
    uint16_t stun_port;     // 0: 3478
    const char* turn_host;  // absent or empty: no TURN server
    uint16_t turn_port;     // 0: 3478
    const char* turn_user;
    const char* turn_pass;
    const char* bind_address;  // absent or empty: any
    uint16_t local_port;       // 0: any
    uint8_t offerer;           // 1: gather and describe at once; 0: wait for the peer or a permission
    uint8_t force_relay;       // 1: relayed candidates only
} RNetIceConfig;

enum RNetIceSignalKind {
    RNET_ICE_SIG_LOCAL_DESCRIPTION = 1,
    RNET_ICE_SIG_REMOTE_DESCRIPTION = 2,
    RNET_ICE_SIG_LOCAL_CANDIDATE = 3,
    RNET_ICE_SIG_REMOTE_CANDIDATE = 4,
    RNET_ICE_SIG_END_OF_CANDIDATES = 5,
    RNET_ICE_SIG_GATHER_PERMISSION = 6,
};

#define RNET_ICE_SIGNAL_TEXT 2050
#define RNET_ICE_SLOT_SELF 255

typedef struct RNetIceSignal {
    uint32_t kind;
    uint8_t flag;
    uint8_t slot;  // 255 when the agent emits it
    char text[RNET_ICE_SIGNAL_TEXT];
} RNetIceSignal;

enum RNetIceState {
    RNET_ICE_IDLE = 0,
    RNET_ICE_GATHERING = 1,
    RNET_ICE_CONNECTING = 2,
    RNET_ICE_CONNECTED = 3,
    RNET_ICE_COMPLETED = 4,
    RNET_ICE_FAILED = 5,
};

#define RNET_ICE_RECV_SLOTS 256
#define RNET_ICE_DATAGRAM_BYTES 2048
#define RNET_ICE_CANDIDATE_SLOTS 32
#define RNET_ICE_CANDIDATE_CHARS 280

typedef struct RNetIceAgent RNetIceAgent;
typedef void (*RNetIceEmitFn)(const RNetIceSignal* signal, void* user);

RNetIceAgent* rnet_ice_agent_create(const RNetIceConfig* config, RNetIceEmitFn emit, void* emit_user);
void rnet_ice_agent_destroy(RNetIceAgent* agent);
int rnet_ice_agent_start_gathering(RNetIceAgent* agent);
// Main thread: emits the queued local candidates and the end of gathering.
void rnet_ice_agent_poll(RNetIceAgent* agent);
void rnet_ice_agent_push_signal(RNetIceAgent* agent, const RNetIceSignal* signal);
void rnet_ice_agent_set_emit(RNetIceAgent* agent, RNetIceEmitFn emit, void* emit_user);
int rnet_ice_agent_state(const RNetIceAgent* agent);
int rnet_ice_agent_send(RNetIceAgent* agent, const uint8_t* data, int length);
// 0 when the oldest datagram was copied (cut to the capacity) and removed; -1 when none waits.
int rnet_ice_agent_recv(RNetIceAgent* agent, uint8_t* buf, int capacity, int* out_length);
int rnet_ice_agent_recv_at(RNetIceAgent* agent, uint8_t* buf, int capacity, int* out_length,
                           uint64_t* out_arrival_ms);
uint32_t rnet_ice_agent_recv_drops(RNetIceAgent* agent);
void rnet_ice_agent_freeze(RNetIceAgent* agent);
int rnet_ice_agent_is_frozen(const RNetIceAgent* agent);
int rnet_ice_agent_has_turn(const RNetIceAgent* agent);
int rnet_ice_agent_is_force_relay(const RNetIceAgent* agent);
int rnet_ice_agent_remote_only_private(const RNetIceAgent* agent);
int rnet_ice_agent_relay_fallback_done(const RNetIceAgent* agent);
void rnet_ice_agent_mark_relay_fallback_done(RNetIceAgent* agent);
// The TURN fallback: restarts ICE with relayed candidates only, once per agent. 0 or -1.
int rnet_ice_agent_restart_force_relay(RNetIceAgent* agent);
// The selected pair's type ("relay", "srflx", "prflx", "host" or "unknown") and addresses.
void rnet_ice_agent_selected_info(RNetIceAgent* agent, char* type, size_t type_size, char* local,
                                  size_t local_size, char* remote, size_t remote_size);

// Drops candidate lines ("a=candidate:" or "candidate:") that are not " typ relay"; every kept
// line ends in LF. 0, or -1 when the result does not fit below size - 2.
int ice_sdp_strip_non_relay(const char* in, char* out, size_t size);

// Adapters for the transport's agent function pointers.
int rnet_ice_agent_send_fn(void* agent, const uint8_t* data, int length);
int rnet_ice_agent_recv_fn(void* agent, uint8_t* buf, int capacity, int* out_length);

#define RNET_SIG_HOLD_KEYS 8
#define RNET_SIG_HOLD_ITEMS 24

typedef struct RNetSigHoldItem {
    RNetIceSignal signal;
    int32_t value;
} RNetSigHoldItem;

typedef struct RNetSigHoldEntry {
    char key[64];
    RNetSigHoldItem* items;  // in use while present
    int32_t count;
    uint64_t created_ms;
} RNetSigHoldEntry;

typedef struct RNetSigHold {
    RNetSigHoldEntry entries[RNET_SIG_HOLD_KEYS];
    uint32_t refused;
} RNetSigHold;

int rnet_sig_hold_push(RNetSigHold* store, const char* key, int32_t value, const RNetIceSignal* signal,
                       uint64_t now_ms);
int rnet_sig_hold_count(const RNetSigHold* store, const char* key);
const RNetSigHoldItem* rnet_sig_hold_get(const RNetSigHold* store, const char* key, int index);
void rnet_sig_hold_drop(RNetSigHold* store, const char* key);
void rnet_sig_hold_clear(RNetSigHold* store);
void rnet_sig_hold_expire(RNetSigHold* store, uint64_t now_ms, uint64_t max_age_ms);

#ifdef __cplusplus
}
#endif
