// The fatal halt every layer may call. It runs the halt the crash reporter registers at start-up;
// without one it writes "FATAL: <reason>" to standard error and exits with status 1.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A registered halt must not return (the plain halt runs if it does).
typedef void (*PsxFatalHaltHandler)(const char* reason);
void psx_fatal_halt_set_handler(PsxFatalHaltHandler handler);

// Stops the machine for good ("(fatal)" when reason is null). Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Writes the crash reporter's last-run report for reason without halting (nothing without one).
typedef void (*PsxFatalReportHandler)(const char* reason);
void psx_fatal_report_set_handler(PsxFatalReportHandler handler);
void psx_fatal_report(const char* reason);

#ifdef __cplusplus
}
#endif
