// Neutral guest time until the cycle model lands: one cycle per instruction, batched and flushed,
// no instruction cache, no GTE latencies, no devices to service.
#include "psx/cycles.h"

#include "psx/memory.h"

uint32_t* g_psx_cyc_local_acc = nullptr;
int32_t psx_in_device_service = 0;
int32_t g_psx_guest_time_frozen = 0;

namespace {
uint64_t s_cycles = 0;
uint32_t s_batch = 0;
}  // namespace

extern "C" uint64_t psx_get_cycle_count(void) { return s_cycles + s_batch; }

extern "C" void psx_cyc_batch_flush(void)
{
    s_cycles += s_batch;
    s_batch = 0;
}

extern "C" void psx_cyc_batch_drop(void) { s_batch = 0; }
extern "C" void psx_cyc_step(CPUState*, uint32_t) { ++s_batch; }
extern "C" void psx_icache_fetch(CPUState*, uint32_t) {}
extern "C" uint32_t psx_gte_cmd_latency(uint32_t) { return 0; }
extern "C" void psx_gte_set(CPUState*, uint32_t) {}
extern "C" void psx_devices_mmio_sync(void) {}
extern "C" void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}
extern "C" void psx_guest_cycle_scale_vblank(void) {}
extern "C" uint32_t psx_cyc_load_word(CPUState*, uint32_t addr, uint32_t, uint32_t) { ++s_batch; return psx_read_word(addr); }
extern "C" uint32_t psx_cyc_load_half(CPUState*, uint32_t addr, uint32_t, uint32_t) { ++s_batch; return psx_read_half(addr); }
extern "C" uint32_t psx_cyc_load_byte(CPUState*, uint32_t addr, uint32_t, uint32_t) { ++s_batch; return psx_read_byte(addr); }
extern "C" uint32_t psx_cyc_lwc2_read(CPUState*, uint32_t addr) { ++s_batch; return psx_read_word(addr); }
extern "C" uint32_t psx_mult_latency_s(uint32_t) { return 0; }
extern "C" uint32_t psx_mult_latency_u(uint32_t) { return 0; }
extern "C" void psx_muldiv_set(CPUState*, uint32_t) {}
extern "C" void psx_muldiv_stall(CPUState*) {}
extern "C" void psx_gte_stall(CPUState*) {}
extern "C" void psx_gte_read(CPUState*, uint32_t) {}
