// The lobby-phase ICE hub: a room's host keeps one ICE agent towards every seated guest, a guest one
// towards the host, so a match can start over connections already known to work. The lobby routes
// the hub's signalling through its server (types 131, 133, 135 with the ICE generation as flag),
// describes the room on every update, and takes completed agents out for the match. Completed
// agents carry "RNETHP1" round-trip datagrams; a guest reports its path and restarts a failed or
// stalled agent with the next generation.
#pragma once

#include "psx/rnet_ice.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HOST_ICE_PEERS 8

// Sends one signalling message to a player through the lobby server.
typedef int (*RNetHostIceSignalFn)(const char* to_player_id, int type, int flag, const char* text, void* user);
// Sends a text message (a JSON object) to the lobby server; 0 when it was accepted.
typedef int (*RNetHostIceReportFn)(const char* text, void* user);

struct RNetHostIce;

typedef struct RNetHostIcePeer {
    int32_t in_use;
    struct RNetHostIce* hub;
    char peer_id[64];
    int32_t seat;
    int32_t built_for_slot;
    RNetIceAgent* agent;
    int32_t generation;  // 1..255 in the signal flag; 0: none yet
    uint64_t created_ms;
    char path[8];  // "", "direct" or "fail"
    uint64_t direct_due_ms;
    uint64_t retry_due_ms;  // 0: no rebuild pending
    int32_t rtt_ms;         // smoothed; -1 unknown
    uint64_t ping_due_ms;
} RNetHostIcePeer;

typedef struct RNetHostIce {
    int32_t mode;  // 0 none, 1 host, 2 guest
    uint32_t refused_signals;
    RNetHostIcePeer peers[RNET_HOST_ICE_PEERS];
    RNetSigHold held;
    RNetHostIceSignalFn signal_fn;
    RNetHostIceReportFn report_fn;
    void* user;
    int32_t stun_override;
    char stun_host[128];  // with the override: empty means no STUN server
    uint16_t stun_port;
    char bind_address[64];
    char host_id[64];
    uint32_t reports_sent;
    char last_path[8];
} RNetHostIce;

typedef struct RNetHostIcePlanPeer {
    const char* player_id;
    int32_t seat;
} RNetHostIcePlanPeer;

typedef struct RNetHostIcePlan {
    int32_t active;      // 0 tears everything down
    int32_t is_host;     // non-zero: one agent per guest; zero: one agent towards the host
    int32_t local_slot;  // the local player's seat in the room
    const RNetHostIcePlanPeer* peers;
    int32_t peer_count;
    const char* stun_host;  // absent: the default public STUN service
    uint16_t stun_port;
    const char* bind_address;
    RNetHostIceSignalFn signal_fn;
    RNetHostIceReportFn report_fn;
    void* user;
} RNetHostIcePlan;

typedef struct RNetHostIcePeerStatus {
    char peer_id[64];
    int32_t seat;
    int32_t state;  // ICE state; 0 without an agent
    char pair_type[8];  // completed agents only
    int32_t generation;
} RNetHostIcePeerStatus;

typedef struct RNetHostIceStatus {
    int32_t mode;
    int32_t peer_count;
    int32_t completed_count;
    RNetHostIcePeerStatus peers[RNET_HOST_ICE_PEERS];
    uint32_t held_refused;
    uint32_t refused_signals;
    uint32_t reports_sent;
    char last_path[8];
} RNetHostIceStatus;

int rnet_host_ice_available(void);
RNetHostIce* rnet_host_ice_create(void);
void rnet_host_ice_destroy(RNetHostIce** hub);
// Destroys an agent taken out of the hub.
void rnet_host_ice_destroy_agent(RNetIceAgent* agent);
// 1 for the hub's signal types 131..136.
int rnet_host_ice_sig_is_ours(int type);
// 0 applied or held; -1 refused.
int rnet_host_ice_push_signal(RNetHostIce* hub, const char* from_player_id, int seat, int type, int flag,
                              const char* text);
void rnet_host_ice_update(RNetHostIce* hub, const RNetHostIcePlan* plan);
int rnet_host_ice_peer_rtt_ms(const RNetHostIce* hub, int seat);
void rnet_host_ice_status(const RNetHostIce* hub, RNetHostIceStatus* out);
int rnet_host_ice_held_count(const RNetHostIce* hub, const char* player_id);
int rnet_host_ice_peer_completed(const RNetHostIce* hub, const char* player_id);
// The player's completed agent, frozen and silent, now the caller's; absent when not completed.
RNetIceAgent* rnet_host_ice_take_completed(RNetHostIce* hub, const char* player_id);

#ifdef __cplusplus
}
#endif
