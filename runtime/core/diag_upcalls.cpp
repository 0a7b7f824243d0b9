// The diagnostics state the machine owns (the published CPU, the read-watch flags) and the table of
// notifications to the debug server, whose entries do nothing until it registers.
#include "psx/diag_upcalls.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"

namespace {

// Holds the CPU pointer that diagnostics read and a table of callbacks that can be called without
// a null test. Each entry starts as a function that does nothing, and psx_core_set_diag_upcalls
// replaces just the entries its caller supplies, so the table stays callable after a partial
// registration.
CPUState* s_cpu = nullptr;

void nothing() {}
void no_watch(uint32_t, uint32_t) {}
void no_io(uint32_t, uint32_t, uint8_t) {}
void no_address(uint32_t) {}

// A null keeps the earlier function, so passing null does not unregister a callback.
template <typename F>
void take(F& slot, F fn)
{
    if (fn)
        slot = fn;
}

}  // namespace

CPUState* debug_cpu_ptr = nullptr;
int32_t g_ram_read_watch_active = 0;
uint64_t g_ram_read_watch_taken = 0;

// Initialised by position: order and signatures must follow the fields of PsxDiagUpcalls.
PsxDiagUpcalls g_psx_diag_upcalls = {nothing,    nothing, no_watch, no_io, no_io, no_address, no_address,
                                     no_watch,   nothing};

extern "C" void psx_core_set_diag_upcalls(const PsxDiagUpcalls* u)
{
    if (!u)
        return;
    PsxDiagUpcalls& t = g_psx_diag_upcalls;
    take(t.poll, u->poll);
    take(t.wait_if_paused, u->wait_if_paused);
    take(t.trace_ram_read_watch, u->trace_ram_read_watch);
    take(t.trace_mmio_read, u->trace_mmio_read);
    take(t.trace_mmio_write, u->trace_mmio_write);
    take(t.log_sio_write, u->log_sio_write);
    take(t.trace_dispatch, u->trace_dispatch);
    take(t.log_probe, u->log_probe);
    take(t.note_savestate_loaded, u->note_savestate_loaded);
}

extern "C" void psx_diag_trace_dispatch(uint32_t target) { g_psx_diag_upcalls.trace_dispatch(target); }
extern "C" void psx_diag_log_probe(uint32_t id, uint32_t value) { g_psx_diag_upcalls.log_probe(id, value); }

extern "C" void debug_server_set_cpu(CPUState* ctx)
{
    s_cpu = ctx;
    debug_cpu_ptr = ctx;
    guest_cycle_profile_install();
}

// Reads 0 until debug_server_set_cpu has published a CPU.
extern "C" uint32_t debug_guest_ra(void) { return s_cpu ? s_cpu->gpr[PSX_REG_RA] : 0; }
extern "C" uint32_t debug_guest_sp(void) { return s_cpu ? s_cpu->gpr[PSX_REG_SP] : 0; }
