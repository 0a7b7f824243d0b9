// Neutral services that guest time calls, each until its owning module lands.
#include "psx/guest_time_neighbours.h"

// Owner: the generated-code contract (generated code stores it at block entry).
uint32_t g_psx_last_block = 0;

// Owner: idle-loop skipping. No loop is ever watched yet.
extern "C" void psx_idle_skip_forget(uint64_t) {}

// Owner: the MIPS interpreter. No load-delay slot is ever pending yet.
extern "C" void dirty_ram_ld_delay_discard(void) {}

// Owner: the MIPS interpreter; guest code always counts as generated code yet.
extern "C" int psx_exec_phase(void) { return 0; }

// Owner: interpreted execution of uncompiled code. No interrupt pump runs yet.
extern "C" void dirty_ram_irq_ambient_resync_after_restore(void) {}
