// Services of modules not built yet that guest time calls; their neutral definitions live in
// runtime/stubs/guest_time_neighbours.cpp until the owning module replaces them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Idle-loop skipping: forget the watched loop (head 0, streak 0, no snapshot, no usable pattern,
// last cycle = cycle).
void psx_idle_skip_forget(uint64_t cycle);
// MIPS interpreter: drop the pending load-delay slot without writing it.
void dirty_ram_ld_delay_discard(void);
// Interpreted execution: resynchronise the interrupt pump after a state restore.
void dirty_ram_irq_ambient_resync_after_restore(void);
// MIPS interpreter: 0 generated code, 1 interpreting, 2 native shadow replay, 3 runtime guest
// call, 4 the GPU taking a GP0 word.
int psx_exec_phase(void);
// Generated code: guest address of the basic block entered last.
extern uint32_t g_psx_last_block;

#ifdef __cplusplus
}
#endif
