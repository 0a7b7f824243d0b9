// The digest ledger of a netplay match: local and peer state digests by tick (slot = tick mod 128)
// and the resolved-through watermark over the unbroken run of ticks on which all of them agree.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_HC_SLOTS 128
#define RNET_HC_PEERS 8

typedef struct RNetHashConfirm {
    uint32_t local_tick[RNET_HC_SLOTS];
    uint32_t local_digest[RNET_HC_SLOTS];
    uint8_t local_present[RNET_HC_SLOTS];
    uint32_t peer_tick[RNET_HC_SLOTS];
    uint32_t peer_digest[RNET_HC_SLOTS];  // the agreed peer digest when several peers report
    uint8_t peer_present[RNET_HC_SLOTS];
    uint32_t resolved_through;
    uint8_t resolved_valid;
    uint32_t peer_mask;  // peers 0..7 that report separately; 0 = one peer
    uint32_t collect_tick[RNET_HC_SLOTS];
    uint8_t collect_mask[RNET_HC_SLOTS];
    uint8_t disagree[RNET_HC_SLOTS];
    uint32_t peer_digests[RNET_HC_SLOTS][RNET_HC_PEERS];
    // The ticks a heal passed on its way to a fork beyond them: below the watermark, yet only
    // those whose digests were compared and agree count as confirmed.
    uint32_t unproven_lo, unproven_hi;
    uint8_t unproven_valid;
} RNetHashConfirm;

void rnet_hc_reset(RNetHashConfirm* hc);
void rnet_hc_prime_after(RNetHashConfirm* hc, uint32_t tick);
// This machine alone went back to `tick` and runs the ticks after it again: the watermark becomes
// `tick` and the local digests after it are dropped, but the peers' digests stay, since the peers
// stayed on their timeline and do not send those ticks again.
void rnet_hc_rerun_after(RNetHashConfirm* hc, uint32_t tick);
// Drops the peers' digests of the ticks after `tick` (they describe a timeline the peers left);
// local digests and the watermark stay.
void rnet_hc_forget_peer_after(RNetHashConfirm* hc, uint32_t tick);
void rnet_hc_note_local(RNetHashConfirm* hc, uint32_t tick, uint32_t digest);
void rnet_hc_note_peer(RNetHashConfirm* hc, uint32_t tick, uint32_t digest);
void rnet_hc_note_peer_from(RNetHashConfirm* hc, uint32_t peer, uint32_t tick, uint32_t digest);
void rnet_hc_set_peer_mask(RNetHashConfirm* hc, uint32_t mask);
uint32_t rnet_hc_peer_mask(const RNetHashConfirm* hc);
uint32_t rnet_hc_resolved_through(const RNetHashConfirm* hc);
int rnet_hc_confirm_through(const RNetHashConfirm* hc, uint32_t tick);
int rnet_hc_local_digest(const RNetHashConfirm* hc, uint32_t tick, uint32_t* out);
int rnet_hc_peer_digest(const RNetHashConfirm* hc, uint32_t tick, uint32_t* out);
int rnet_hc_peek_mismatch(const RNetHashConfirm* hc, uint32_t* tick, uint32_t* local_digest, uint32_t* peer_digest);
int rnet_hc_heal_stale_gap(RNetHashConfirm* hc);

#ifdef __cplusplus
}
#endif
