// Idle-loop skipping: the interrupt check reports every check target here. A loop that repeats with
// a constant cost, no I/O and at most one kind of countdown is jumped over by whole iterations up
// to the next event the guest could observe.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_IDLE_SITES_MAX 16

// Switches, -1 until decided (the host shell may set them; else PSX_IDLE_SKIP / PSX_IDLE_SKIP_EXT).
extern int32_t g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;
// Set by another subsystem to make every note a no-op.
extern int32_t g_idle_note_suppress;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

typedef void (*PsxIdleHostWriter)(uint32_t addr, uint32_t value);

void psx_idle_note_check(struct CPUState* ctx, uint32_t pc);
int psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn);
// The bus's last-store flag and record; a null pointer selects the private default.
void psx_idle_skip_set_store_tracker(int32_t* flag, const uint32_t* addr, const uint32_t* value);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n);
// Forgets the watched loop (guest time was reset or restored at this cycle).
void psx_idle_skip_forget(uint64_t cycle);
// Cycles to the next device event, at least 1: any event may change what a quiet loop reads (a
// transfer writing RAM with its interrupt line masked), so none is passed over.
uint32_t devices_cycles_to_next_idle_event(void);
uint32_t psx_idle_cycles_to_next_observable_event(void);

#ifdef __cplusplus
}
#endif
