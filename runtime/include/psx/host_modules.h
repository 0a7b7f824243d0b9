// Shared libraries of the running process.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// In sanitizer builds, keeps every library loaded now mapped until the process exits, so that the
// leak check at exit can still scan their data and name their frames. Mesa's DRI driver keeps heap
// blocks in its own globals and is unloaded when the display closes: unpinned, those blocks are
// reported as leaks from an unknown module. Does nothing in other builds.
void host_modules_pin_loaded(void);

// Loads the shared library in the file at path, or in the file open on fd when fd >= 0 (path then
// only says where the file lies), from a copy under a name this process never loaded before. The
// dynamic loader hands back a library already loaded under the same name, or from the same file,
// without reading it again: a module rebuilt in place would otherwise run its old code, and a
// module overwritten in place would change under the code mapped from it. The copy is made beside
// path (in the temporary folder when that folder is not writable) and removed once loaded; the
// mapping keeps it. Thread-safe. Returns the handle, or null with the reason in err.
void* host_modules_open_fresh(const char* path, int fd, int flags, char* err, size_t err_size);

#ifdef __cplusplus
}
#endif
