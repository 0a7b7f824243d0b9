// Round-trip probes for the lobby. The UDP probe exchanges "RNETDJ1" text datagrams with a known
// host and port and answers other probes on the same socket. The ICE probe builds a short-lived ICE
// agent to a room member through the lobby's signalling, falls back to TURN once when the direct
// path does not come up, measures over the selected pair with "RNETIR2" datagrams and tells which
// kind of path was selected.
#pragma once

#include "psx/rnet_ice.h"
#include "psx/rnet_os.h"

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetRttProbe {
    RNetSocket sock;
    struct sockaddr_in peer;
    int32_t peer_known;
} RNetRttProbe;

int rnet_rtt_probe_open(RNetRttProbe** out, const char* bind_text);
void rnet_rtt_probe_close(RNetRttProbe** probe);
// 0 with the peer set, 0 with no peer for an absent or empty text, -1 when it cannot be used.
int rnet_rtt_probe_set_peer(RNetRttProbe* probe, const char* hostport);
int rnet_rtt_probe_peer_known(const RNetRttProbe* probe);
int rnet_rtt_probe_ping_ts(RNetRttProbe* probe, uint64_t* sent_ms);
int rnet_rtt_probe_ping(RNetRttProbe* probe);
// Answers pings and reads pongs until the socket is empty: 1 as soon as a pong gave a round trip,
// 0 when nothing more waits, -1 on a socket error.
int rnet_rtt_probe_pump_ex(RNetRttProbe* probe, int* rtt_ms, uint64_t* echoed_ms);
int rnet_rtt_probe_pump(RNetRttProbe* probe, int* rtt_ms);
// One blocking measurement: 1 with the round trip, else 0.
int rnet_rtt_probe_once(const char* hostport, int timeout_ms, int* rtt_ms);

typedef struct RNetIceRtt {
    RNetIceAgent* agent;
    RNetIceEmitFn emit_fn;
    void* emit_user;
    int32_t pinger;
    int32_t rtt_ms;  // lowest sample; -1 none
    int32_t samples;
    uint64_t ping_due_ms;
    uint64_t started_ms;
    int32_t fallback_tried;
    char path[16];  // "pending", "failed" or the selected pair's type
} RNetIceRtt;

int rnet_ice_rtt_open(RNetIceRtt** out, const RNetIceConfig* config, RNetIceEmitFn emit, void* user);
void rnet_ice_rtt_close(RNetIceRtt** probe);
// Passes a peer's description, candidate, end of candidates or permission to the agent.
void rnet_ice_rtt_push_signal(RNetIceRtt* probe, const RNetIceSignal* signal);
void rnet_ice_rtt_pump(RNetIceRtt* probe);
int rnet_ice_rtt_state(const RNetIceRtt* probe);
int rnet_ice_rtt_ms(const RNetIceRtt* probe);
int rnet_ice_rtt_samples(const RNetIceRtt* probe);
void rnet_ice_rtt_selected_path(const RNetIceRtt* probe, char* out, size_t size);

const char* rnet_ice_state_name(int state);

#ifdef __cplusplus
}
#endif
