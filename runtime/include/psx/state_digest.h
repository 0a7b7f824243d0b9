// Fingerprints of the machine state: netplay peers and the self-check compare them. Every digest is
// a standard CRC-32; a "combined" digest is the CRC-32 over a list of u32 part digests. Main thread
// only (the device scratch buffers are shared).
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreDigestParts {
    uint32_t cpu;
    uint32_t clk;
    uint32_t timers;
    uint32_t ram;
    uint32_t dirty;
    uint32_t mod;
    uint32_t core;
} CoreDigestParts;

// The serial-port section's five parts: header, pads, card protocol, state machine and pacing, tail.
typedef struct SioDigestParts {
    uint32_t part[5];
} SioDigestParts;

void netplay_core_digest_parts(const struct CPUState* ctx, CoreDigestParts* out);
uint32_t netplay_core_digest(const struct CPUState* ctx);
uint32_t netplay_av_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
void netplay_sio_digest_parts(SioDigestParts* out);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const struct CPUState* ctx);

#ifdef __cplusplus
}
#endif
