// Neutral crash-handler services until the crash handlers land.
#include "psx/crash_report.h"

// No freeze watchdog runs, so host pauses need no notice.
extern "C" void freeze_heartbeat_set_paused(int) {}

// Crash handlers are recorded as installed.
namespace {
int s_crash_handlers_installed = 0;
}  // namespace
extern "C" void psx_crash_trace_install_handlers(void) { s_crash_handlers_installed = 1; }

// No server and no watchdog until the debug server lands; the requested port is only kept.
namespace {
int s_debug_port_requested = 0;
}  // namespace
extern "C" void debug_server_init(int port) { s_debug_port_requested = port; }
extern "C" void debug_server_shutdown(void) { s_debug_port_requested = 0; }
extern "C" void freeze_heartbeat_start(const char*) {}
