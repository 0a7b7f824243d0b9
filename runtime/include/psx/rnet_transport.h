// One send and one receive over the ways a session reaches its peers: a UDP socket to one peer
// (given or learned), a UDP hub that binds each guest seat to the address of its first HELLO and
// relays between them, one ICE agent, or
// an ICE hub of up to seven agents. Runs on the thread that pumps the session; never blocks.
#pragma once

#include "psx/rnet_os.h"
#include "psx/rnet_seal.h"

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_TRANSPORT_SEATS 8

enum RNetTransportMode {
    RNET_TRANSPORT_IDLE = 0,
    RNET_TRANSPORT_UDP = 1,
    RNET_TRANSPORT_ICE = 2,
    RNET_TRANSPORT_ICE_HUB = 3,
};

// Send through an agent: a byte count, or negative on failure.
typedef int (*RNetAgentSendFn)(void* agent, const uint8_t* data, int length);
// Take one datagram from an agent: 0 when one was stored (its length in *out_length).
typedef int (*RNetAgentRecvFn)(void* agent, uint8_t* buf, int capacity, int* out_length);

struct RNetNetsim;

typedef struct RNetTransport {
    int32_t mode;
    RNetSocket sock;
    struct sockaddr_in peer;
    struct sockaddr_in pending_peer;
    int32_t peer_known;
    int32_t pending_valid;
    int32_t learn_peer;
    int32_t hub;
    int32_t slot_known[RNET_TRANSPORT_SEATS];
    struct sockaddr_in slot_addr[RNET_TRANSPORT_SEATS];
    RNetAgentSendFn send_fn;
    RNetAgentRecvFn recv_fn;
    void* agent_ctx;
    void* hub_agents[RNET_TRANSPORT_SEATS];
    int32_t next_slot;
    // The LAN hub learns and relays only datagrams that decode with this magic and carry this
    // session id.
    uint32_t hub_magic;
    uint32_t hub_session_id;
    struct RNetNetsim* netsim;
    int32_t netsim_created;
    // Set: the UDP modes seal what they send and take in only datagrams whose seal checks.
    RNetSealKey seal;
} RNetTransport;

void rnet_transport_init(RNetTransport* t);
void rnet_transport_shutdown(RNetTransport* t);
// Binds "host:port" (empty host = any); with a peer text sends to it, without one learns the peer.
int rnet_transport_start_lan(RNetTransport* t, const char* bind_text, const char* peer_text);
int rnet_transport_start_lan_hub(RNetTransport* t, const char* bind_text, uint32_t magic, uint32_t session_id);
// agents has eight entries; entry 0 (the host's own seat) is ignored.
int rnet_transport_start_ice_hub(RNetTransport* t, RNetAgentSendFn send_fn, RNetAgentRecvFn recv_fn,
                                 void* const* agents);
int rnet_transport_send(RNetTransport* t, const uint8_t* data, int length);
// The length of one datagram, 0 when none is waiting, -1 on a socket error or bad arguments.
int rnet_transport_recv(RNetTransport* t, uint8_t* buf, int capacity);
// Seals the UDP modes' datagrams under the session key (RNET_SEAL_KEY_BYTES bytes) from now on;
// null goes back to unsealed datagrams. A start forgets the key.
void rnet_transport_set_session_key(RNetTransport* t, const uint8_t* key);
// Adopts the source of the last datagram as the peer; the session calls it once that datagram
// decoded and carried its session id.
void rnet_transport_accept_pending_peer(RNetTransport* t);

#ifdef __cplusplus
}
#endif
