// Process-wide diagnostic values shared by the crash report, the freeze watchdog and the debug
// server. The exit origin and fatal reason are read from signal and watchdog threads.
#include <atomic>

#include "psx/crash_report.h"
#include "psx/debug_server.h"

namespace {
std::atomic<const char*> s_exit_origin{"unknown"};
}  // namespace

std::atomic<const char*> g_psx_fatal_reason{nullptr};

extern "C" void psx_crash_trace_set_exit_origin(const char* origin)
{
    if (origin)
        s_exit_origin.store(origin, std::memory_order_release);
}

extern "C" const char* psx_crash_trace_exit_origin(void) { return s_exit_origin.load(std::memory_order_acquire); }
