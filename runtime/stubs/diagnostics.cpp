// Neutral debug-server and trace services until the debug server lands: no server, no traces, no
// watches. The published CPU context is real: reports read it.
#include "psx/debug_server.h"

#include "psx/cpu_state.h"
#include "psx/crash_report.h"
#include "psx/host_span.h"

CPUState* debug_cpu_ptr = nullptr;
int32_t g_ram_read_watch_active = 0;

extern "C" void debug_server_set_cpu(CPUState* ctx) { debug_cpu_ptr = ctx; }
extern "C" uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_RA] : 0; }
extern "C" uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_SP] : 0; }
extern "C" void debug_server_poll(void) {}
extern "C" void debug_server_log_sio_write(uint32_t) {}
extern "C" void debug_server_wait_if_paused(void) {}
extern "C" void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
extern "C" void device_trace_note(uint32_t, uint32_t) {}
extern "C" int parity_trace_is_armed(void) { return 0; }
extern "C" void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityWordReader, void*) {}
extern "C" void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}

// No span ring until the diagnostics land: spans cost nothing and record nothing.
extern "C" uint64_t host_span_begin(void) { return 0; }
extern "C" void host_span_end(HostSpanKind, uint64_t, int) {}

// Crash handlers are recorded as installed; the exit origin is kept for the exit trace.
namespace {
int s_crash_handlers_installed = 0;
const char* s_exit_origin = nullptr;
}  // namespace
extern "C" void psx_crash_trace_install_handlers(void) { s_crash_handlers_installed = 1; }
extern "C" void psx_crash_trace_set_exit_origin(const char* origin)
{
    if (origin)
        s_exit_origin = origin;
}
extern "C" const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }
