// Fatal halt, crash reports and the crash ring of dispatches to addresses without code.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
// The reason given to the first fatal halt, or null while none has happened. Atomic: the signal
// handlers and the freeze watchdog read it from their own threads.
extern std::atomic<const char*> g_psx_fatal_reason;

extern "C" {
#endif

#define PSX_RUN_REPORT_FILE "psx_last_run_report.json"

// Stops the machine for good: keeps the first reason ("(fatal)" when reason is null), writes
// "FATAL: <reason>" to standard error and exits with status 1. Never returns. psx_crash.txt is
// the caller's business.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Installs the process's crash and termination handlers (once).
void psx_crash_trace_install_handlers(void);
// Why the process is exiting ("sdl_window_close", "menu_quit", ...); null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
// The stored exit origin; "unknown" when nobody set one.
const char* psx_crash_trace_exit_origin(void);

// Writes psx_last_run_report.json: the reason and the published CPU context.
// exception_record is the platform's fault record, or null.
void psx_crash_trace_dump(const char* reason, const void* exception_record);

typedef struct UnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr;
    uint32_t phys;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame;
} UnknownDispatchRecord;

#define PSX_UNKNOWN_RING_SIZE 65536u
#define PSX_UNKNOWN_UNIQUE_SLOTS 1024u

// Books a dispatch to an address without code.
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Copies ring slot (index mod 65536).
void crash_trace_unknown_get(UnknownDispatchRecord* out, uint32_t index);
uint64_t crash_trace_unknown_seq_get(void);
// Hit count of a distinct physical target, 0 when never seen.
uint64_t crash_trace_unknown_hits(uint32_t phys);
// Number of distinct physical targets booked.
uint32_t crash_trace_unknown_unique_count(void);
// This system keeps no ring of ordinary dispatches: both are always 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);

#ifdef __cplusplus
}
#endif
