// The MIPS interpreter: execution-state flags read by diagnostics and the interrupt check.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while interpreted code runs.
extern int32_t g_dirty_interp_active;
// 0 generated code, 1 interpreting, 2 native shadow replay, 3 runtime code running a guest call
// through the dispatcher, 4 the GPU taking a GP0 word. Setters save and restore the previous value.
extern int32_t g_exec_phase;
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);

#ifdef __cplusplus
}
#endif
