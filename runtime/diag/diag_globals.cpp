// Process-wide diagnostic values shared by the crash report, the freeze watchdog and the debug
// server. The exit origin and fatal reason are read from signal and watchdog threads.
#include <atomic>

#include "psx/crash_report.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/debug_server.h"

namespace {
std::atomic<const char*> s_exit_origin{"unknown"};
CPUState* s_cpu = nullptr;
}  // namespace

std::atomic<const char*> g_psx_fatal_reason{nullptr};
CPUState* debug_cpu_ptr = nullptr;

extern "C" void psx_crash_trace_set_exit_origin(const char* origin)
{
    if (origin)
        s_exit_origin.store(origin, std::memory_order_release);
}

extern "C" const char* psx_crash_trace_exit_origin(void) { return s_exit_origin.load(std::memory_order_acquire); }

extern "C" void debug_server_set_cpu(CPUState* ctx)
{
    s_cpu = ctx;
    debug_cpu_ptr = ctx;
    guest_cycle_profile_install();
}

extern "C" uint32_t debug_guest_ra(void) { return s_cpu ? s_cpu->gpr[PSX_REG_RA] : 0; }
extern "C" uint32_t debug_guest_sp(void) { return s_cpu ? s_cpu->gpr[PSX_REG_SP] : 0; }
