// Fatal halt, crash reports and the crash ring of dispatches to addresses without code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx/fatal_halt.h"
#include "psx/unknown_dispatch.h"

#ifdef __cplusplus
#include <atomic>
// The reason given to the first fatal halt, or null while none has happened. Atomic: the signal
// handlers and the freeze watchdog read it from their own threads.
extern std::atomic<const char*> g_psx_fatal_reason;

extern "C" {
#endif

#define PSX_RUN_REPORT_FILE "psx_last_run_report.json"

// psx_fatal_halt (fatal_halt.h), as this module registers it: the first reason ("(fatal)" when
// reason is null) is kept, written to the last-run report and a fatal freeze dump. Without a
// listening debug server it writes "FATAL: <reason>" to standard error and exits with status 1;
// with one, the emulator thread serves post-mortem debug requests until the process is ended
// (another thread asks the emulator thread to do so and waits). psx_crash.txt is the caller's
// business.
// Called at the emulator's safe points: enters post-mortem serving when another thread halted,
// and ends the process with the termination status when a termination signal asked for it.
void psx_fatal_halt_poll(void);
// Asks the emulator thread to call exit at its next safe point; 1 while asked, 2 once that
// thread has begun to exit.
int psx_crash_request_exit(void);
// The status the process ends with after a termination request: 128 + the signal's number, as
// shells report a process ended by that signal; 0 until a request names one.
void psx_crash_set_exit_status(int status);
int psx_crash_exit_status(void);

// Installs the process handlers once: SIGINT, SIGTERM and SIGHUP on a signal thread (exit origin,
// then exit(0)), SIGABRT, the fault signals on an alternate stack, and the exit handler that
// writes the report. Returns the result of registering the exit handler (0 on success).
int psx_crash_trace_install_handlers(void);
// Why the process is exiting ("sdl_window_close", "menu_quit", ...); null is ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
// The stored exit origin; "unknown" when nobody set one.
const char* psx_crash_trace_exit_origin(void);

// A fault met by a signal handler: the signal, its siginfo address and the interrupted context
// (a ucontext_t).
typedef struct PsxFaultRecord {
    int signal;
    const void* fault_addr;
    const void* ucontext;
} PsxFaultRecord;

// Composes the last-run report and publishes psx_last_run_report.json (twice: once before the
// native stack scan, once complete). fault is null outside the fault handler. Allocates nothing.
void psx_crash_trace_dump(const char* reason, const PsxFaultRecord* fault);
// Report buffer pieces: formatted text at *pos (dropped whole when it does not fit), and a RAM
// window record {"addr","len","hex"} of at most 64 bytes from the scratchpad or RAM.
int append_fmt(uint64_t* pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_ram_peek(uint64_t* pos, const char* name, uint32_t addr, unsigned len, int comma);
// The report buffer (text up to the last write position).
const char* psx_crash_report_text(void);
// "signal_<n>" in a static buffer.
const char* psx_crash_signal_reason(int sig);

// Recent guest functions (written at index i mod 64) and the recursion guard's function: read by
// the report; nothing in this build writes them.
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;

#ifdef __cplusplus
}
#endif
