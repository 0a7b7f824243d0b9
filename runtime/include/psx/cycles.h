// Guest time: the cycle count, the per-instruction batch and instruction-cache charging.
#pragma once

#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// The one guest clock: guest CPU cycles since boot, batched cycles included.
uint64_t psx_get_cycle_count(void);
// Charges the batched instruction cycles into the cycle count.
void psx_cyc_batch_flush(void);
// Drops the batched cycles without charging them (scheduler restart).
void psx_cyc_batch_drop(void);
// One instruction's fetch cycle; deps is the mask of registers it reads.
void psx_cyc_step(struct CPUState* ctx, uint32_t deps);
// Timed loads: fetch cycle, load-delay bookkeeping for reg, memory wait; return the value.
uint32_t psx_cyc_load_word(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_load_half(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_load_byte(struct CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
uint32_t psx_cyc_lwc2_read(struct CPUState* ctx, uint32_t addr);
// Multiply/divide and GTE result latencies and stalls.
uint32_t psx_mult_latency_s(uint32_t x);
uint32_t psx_mult_latency_u(uint32_t x);
void psx_muldiv_set(struct CPUState* ctx, uint32_t latency);
void psx_muldiv_stall(struct CPUState* ctx);
void psx_gte_stall(struct CPUState* ctx);
void psx_gte_read(struct CPUState* ctx, uint32_t reg);
// Instruction-cache check and miss cost for an instruction fetch at pc.
void psx_icache_fetch(struct CPUState* ctx, uint32_t pc);

// Brings guest time and the devices up to date before an I/O register access.
void psx_devices_mmio_sync(void);
// A store while the cache is isolated: instruction-cache tag writes.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);

// Cycles a GTE command takes, and the record of when the running command finishes.
uint32_t psx_gte_cmd_latency(uint32_t cmd);
void psx_gte_set(struct CPUState* ctx, uint32_t latency);

// An external cycle accumulator (native overlays): the word it points to is charged at flushes.
extern uint32_t* g_psx_cyc_local_acc;
// Time is frozen (render pass or uncharged window).
extern int32_t g_psx_guest_time_frozen;
// Re-checks the cycle scale's RAM gates (the vblank event).
void psx_guest_cycle_scale_vblank(void);
// Non-zero while devices are being serviced.
extern int32_t psx_in_device_service;

#ifdef __cplusplus
}
#endif
