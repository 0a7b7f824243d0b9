// The host's reset order for one run of the guest machine.
#include "psx/machine_start.h"

#include "psx/core_upcalls.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/diag_upcalls.h"
#include "psx/dirty_dispatch.h"
#include "psx/dma.h"
#include "psx/frame_count.h"
#include "psx/gpu_vblank.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/timers.h"

namespace {
// These are the hooked accessors, not the raw ones, so accesses through this table take part in
// recording, replay and render passes.
const GuestMemoryAccessors kAccessors = {psx_read_word, psx_write_word, psx_read_half,
                                         psx_write_half, psx_read_byte, psx_write_byte};
}  // namespace

extern "C" void psx_machine_reset_counters(void)
{
    psx_cycles_reset_for_boot();
    // The interpreter's periodic interrupt checks count from here, not from an earlier session.
    dirty_ram_irq_ambient_reset();
    starvation_ring_reset();
    gpu_vblank_clear_deferred_present();
    // The lockstep frame windows compare against this counter, so they count from the start of
    // this run.
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    // The store guards in memory.cpp match this address exactly; 0 is none of their cases.
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}

extern "C" void psx_machine_init_devices(void)
{
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
}

extern "C" void psx_machine_reset_cpu(CPUState* cpu)
{
    psx_cpu_reset(cpu);
    psx_icache_reset();
    psx_cpu_set_accessors(cpu, &kAccessors);
}

extern "C" void psx_machine_enter_reset_vector(CPUState* cpu)
{
    cpu->pc = PSX_RESET_VECTOR;
    cpu->cop0[PSX_COP0_SR] = PSX_RESET_SR;
    // The bus keeps this pointer and reads the status register through it on stores, so cpu must
    // stay at the same address for as long as the machine runs. The interrupt code is given the
    // cause register in the same way.
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(cpu);
}
