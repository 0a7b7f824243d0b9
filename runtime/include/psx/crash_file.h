// psx_crash.txt: the last fatal message, one line, in the working folder.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CRASH_FILE "psx_crash.txt"

// Replaces psx_crash.txt with message and a newline. Returns 1 on success, 0 when the file
// could not be written (the caller is stopping anyway; nothing else is reported).
int psx_crash_file_write(const char* message);

#ifdef __cplusplus
}
#endif
