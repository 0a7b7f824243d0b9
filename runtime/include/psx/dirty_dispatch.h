// Execution of guest code that has no valid generated function.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// Runs pc through the static game table, a native overlay or the interpreter; 0 when none could.
int dirty_ram_dispatch(struct CPUState* ctx, uint32_t pc, uint32_t stop);
// Where an RFE executed by the interpreter resumes, 0 when none.
extern uint32_t g_async_rfe_resume_pc;

#ifdef __cplusplus
}
#endif
