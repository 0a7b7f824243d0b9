// Rewind, a service of the input and in-game menu layer.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The rewind poll at the safe point.
void psx_rewind_poll(struct CPUState* ctx, uint32_t pc_hint);

#ifdef __cplusplus
}
#endif
