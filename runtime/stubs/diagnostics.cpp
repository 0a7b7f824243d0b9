// Neutral debug-server services until the debug server lands: no server, no watches.
#include "psx/debug_server.h"

#include "psx/crash_report.h"

int32_t g_ram_read_watch_active = 0;

extern "C" void debug_server_poll(void) {}
extern "C" void debug_server_log_sio_write(uint32_t) {}
extern "C" void debug_server_wait_if_paused(void) {}
extern "C" void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
// No freeze watchdog runs, so host pauses need no notice.
extern "C" void freeze_heartbeat_set_paused(int) {}

// Crash handlers are recorded as installed.
namespace {
int s_crash_handlers_installed = 0;
}  // namespace
extern "C" void psx_crash_trace_install_handlers(void) { s_crash_handlers_installed = 1; }
