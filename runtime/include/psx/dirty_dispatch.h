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
// Where interpreted code resumes if an interrupt is delivered now (0 = none), and which
// interpreter site made the running interrupt check (0 = none).
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;

#ifdef __cplusplus
}
#endif
