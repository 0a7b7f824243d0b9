// Fatal halt: the one way the machine stops on an unrecoverable error.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The reason given to the first fatal halt, or null while none has happened.
extern const char* g_psx_fatal_reason;

// Stops the machine for good: keeps the first reason ("(fatal)" when reason is null), writes
// "FATAL: <reason>" to standard error and exits with status 1. Never returns. psx_crash.txt is
// the caller's business.
[[noreturn]] void psx_fatal_halt(const char* reason);

#ifdef __cplusplus
}
#endif
