// The background overlay compiler: one external compile command at a time over the capture store,
// its published modules prepared on a worker thread and committed one per host frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUTOCOMPILE_CMD_MAX 8191
#define AUTOCOMPILE_PATH_MAX 511
#define AUTOCOMPILE_PUBLISH_PATH_MAX 767

// Stores the command and its working directory ("" or null inherits). user_text is set for
// command text the user wrote: it runs through /bin/sh -c. A command the program built (every
// path in double quotes) is split into arguments at its quotes and blanks and runs without a
// shell. Returns 1 when a command is stored, 0 when none is (empty or over the limit).
int autocompile_configure(const char* cmd, const char* cwd, int user_text);
// The cache root and capture store path handed to the command's environment (cut to 511).
void autocompile_set_cache_paths(const char* cache_root, const char* captures);
int autocompile_configured(void);
// Starts one compile run; 1 when it started.
int autocompile_request(void);
// Once per host frame on the main thread: commits at most one prepared module and finishes an
// ended run.
void autocompile_poll_main(void);
// Stops a run (the command's whole process group is killed) and discards pending publications.
void autocompile_shutdown(void);
// The status object; returns the formatted length (as snprintf).
int autocompile_status_json(char* buf, size_t size);
// Records a reason unless one is recorded already.
void autocompile_set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// 0 when the toolchain's header names another codegen hash than expected.
int autocompile_check_toolchain_hash(const char* include_dir, uint32_t expected);
// 1 when an executable gcc, cc or clang is on PATH (decided once).
int autocompile_toolchain_available(void);
// Counts a failed run and schedules the next one.
void autocompile_note_failure(void);
// The compiler tier for the backend choice (overlay_backend_resolve).
int code_provider_init(const char* backend, int gcc_available);
// JSON string escaping of len bytes of text into dst (always terminated).
void json_escape_into(char* dst, size_t cap, const char* text, size_t len);

// Tests: a clock in milliseconds in place of the host's (null restores it), and a fresh state
// (any run stopped first).
void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void));
void autocompile_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
