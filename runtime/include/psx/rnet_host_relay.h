// The client's side of the lobby's direct-or-relayed decision: the host keeps its game port mapped
// and advertises the public endpoint; a guest probes that endpoint and reports the path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/rnet_host_port.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HOST_PROBE_PREFIX "OMBRA_HOSTPROBE1 "
#define RNET_HOST_PROBE_ANSWER_PREFIX "OMBRA_HOSTPROBE1_ACK "

typedef struct RNetHostProbe RNetHostProbe;

enum { RNET_HOST_RELAY_IDLE = 0, RNET_HOST_RELAY_HOST = 1, RNET_HOST_RELAY_GUEST = 2 };

typedef struct RNetHostRelayStatus {
    uint32_t role;
    RNetHostPortStatus port_status;
    char advertised_endpoint[64];
    uint32_t probing;
    char host_endpoint[64];
    char path_result[8];  // "direct" or "fail"
    int32_t path_reports;
} RNetHostRelayStatus;

typedef struct RNetHostRelay RNetHostRelay;

// Sends one JSON text to the lobby server: 0 on success.
typedef int (*RNetHostRelaySend)(const char* json, void* user);

typedef struct RNetHostRelayInput {
    uint32_t active;  // in a room where the decision matters
    uint32_t is_host;
    uint16_t game_port;
    const char* host_endpoint;  // the endpoint the server gave out for the room's host, or null
    const char* stun_server;    // null: the built-in server
    RNetHostRelaySend send;
    void* user;
} RNetHostRelayInput;

// Max sends <= 0 means 6. 0 started, -1 failed.
int rnet_host_probe_open(RNetHostProbe** out, const char* endpoint, int32_t max_sends);
// 1 answered, 0 waiting, -1 gave up (or no probe).
int rnet_host_probe_pump(RNetHostProbe* probe);
void rnet_host_probe_close(RNetHostProbe** probe);

RNetHostRelay* rnet_host_relay_create(void);
void rnet_host_relay_update(RNetHostRelay* relay, const RNetHostRelayInput* input);
void rnet_host_relay_status(const RNetHostRelay* relay, RNetHostRelayStatus* out);
// Frees the port job without deleting its router mapping, so the match can bind the game port.
void rnet_host_relay_release_port(RNetHostRelay* relay);
// Deletes the router mapping, frees the port job and the probe, and forgets the room.
void rnet_host_relay_leave(RNetHostRelay* relay);
void rnet_host_relay_destroy(RNetHostRelay** relay);
// A guest with a recorded path and no probe in flight probes again on the next update.
void rnet_host_relay_path_cleared(RNetHostRelay* relay);

#ifdef __cplusplus
}
#endif
