// Idle-loop skipping: the interrupt check reports every check target here.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

void psx_idle_note_check(struct CPUState* ctx, uint32_t pc);
int psx_idle_skip_is_enabled(void);
// Forgets the watched loop (guest time was reset or restored at this cycle).
void psx_idle_skip_forget(uint64_t cycle);

#ifdef __cplusplus
}
#endif
