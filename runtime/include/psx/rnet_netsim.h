// Link simulator for the receive side of a transport: latency, jitter and loss from the RNET_SIM_
// variables, read when the simulator is created. Each peer simulates only its own receive direction.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_NETSIM_SLOTS 256
#define RNET_NETSIM_MAX_DATAGRAM 1200
#define RNET_NETSIM_TAG_BYTES 16
#define RNET_NETSIM_MAX_LATENCY_MS 2000u
#define RNET_NETSIM_MAX_LOSS_PCT 90u
#define RNET_NETSIM_DEFAULT_SEED 0x5EED1234u
#define RNET_NETSIM_HEARTBEAT_MS 10000u

typedef struct RNetNetsimSlot {
    uint8_t data[RNET_NETSIM_MAX_DATAGRAM];
    uint32_t length;
    uint64_t due_ms;
    uint8_t tag[RNET_NETSIM_TAG_BYTES];
    uint8_t in_use;
} RNetNetsimSlot;

typedef struct RNetNetsim {
    RNetNetsimSlot slots[RNET_NETSIM_SLOTS];
    uint32_t latency_ms, jitter_ms, loss_pct;
    uint32_t rng;
    uint64_t next_heartbeat_ms;
    uint64_t held, overflowed, dropped;
    uint32_t queued, peak_queued;
} RNetNetsim;

// Null when latency and loss are both 0, when the latency is above the ceiling, or on no memory.
RNetNetsim* rnet_netsim_create(void);
// 1 when the simulator took the datagram (held or lost), 0 when the caller must deliver it now.
int rnet_netsim_hold(RNetNetsim* sim, const uint8_t* data, int length, const uint8_t* tag);
// The same for a datagram that reached this side at arrived_ms (monotonic): it is due the delay
// after that, not after the read.
int rnet_netsim_hold_at(RNetNetsim* sim, const uint8_t* data, int length, const uint8_t* tag, uint64_t arrived_ms);
// The length of the earliest due datagram copied to out (its tag to out_tag), or 0.
int rnet_netsim_due(RNetNetsim* sim, uint8_t* out, int capacity, uint8_t* out_tag);
void rnet_netsim_heartbeat(RNetNetsim* sim);
void rnet_netsim_destroy(RNetNetsim* sim);

#ifdef __cplusplus
}
#endif
