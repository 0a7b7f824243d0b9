// Log lines: a prefix, a blank, the text. Severity is part of the text ("FATAL: ", "ERROR: ").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_LOG_PREFIX "velmora: "

// Line-buffers standard output and standard error with 512-byte buffers. Call once at start-up,
// before anything is written to either stream.
void psx_log_init_streams(void);

// Writes "velmora: <text>\n" to standard error.
void psx_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
