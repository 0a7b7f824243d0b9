// Precision shadow memory: what the memory bus tells it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A store not made by the CPU (DMA, host) replaced the word at this RAM offset or scratchpad address.
void pgxp_invalidate_word(uint32_t addr);

struct CPUState;
// Precision tracking through CPU instructions (the interpreter's hooks).
void psx_pgxp_alu(struct CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_load(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(struct CPUState* ctx, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_muldiv(struct CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
void psx_pgxp_cop2(struct CPUState* ctx, uint32_t word, uint32_t value, uint32_t addr);

#ifdef __cplusplus
}
#endif
