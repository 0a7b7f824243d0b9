// Precision shadow memory: what the memory bus tells it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A store not made by the CPU (DMA, host) replaced the word at this RAM offset or scratchpad address.
void pgxp_invalidate_word(uint32_t addr);

#ifdef __cplusplus
}
#endif
