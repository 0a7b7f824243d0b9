// Traps that stop the machine, and recovery of dispatches to addresses without code.
#pragma once

#include <stdint.h>

#include "psx/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes message to psx_crash.txt and stops the machine.
[[noreturn]] void trap_crash(const char* message);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* ctx);
[[noreturn]] void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc);
// Recovers a jump stub's target into ctx->pc, ends the dispatch with pc 0, or stops the machine.
void psx_unknown_dispatch(CPUState* ctx, uint32_t pc, uint32_t canonical);

extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;

#ifdef __cplusplus
}
#endif
