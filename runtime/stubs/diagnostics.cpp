// Neutral crash-handler services until the crash handlers land.
#include "psx/crash_report.h"

// No freeze watchdog runs, so host pauses need no notice.
extern "C" void freeze_heartbeat_set_paused(int) {}

// Crash handlers are recorded as installed.
namespace {
int s_crash_handlers_installed = 0;
}  // namespace
extern "C" void psx_crash_trace_install_handlers(void) { s_crash_handlers_installed = 1; }

// No freeze watchdog to start.
extern "C" void freeze_heartbeat_start(const char*) {}
