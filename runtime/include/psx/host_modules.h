// Shared libraries of the running process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// In sanitizer builds, keeps every library loaded now mapped until the process exits, so that the
// leak check at exit can still scan their data and name their frames. Mesa's DRI driver keeps heap
// blocks in its own globals and is unloaded when the display closes: unpinned, those blocks are
// reported as leaks from an unknown module. Does nothing in other builds.
void host_modules_pin_loaded(void);

#ifdef __cplusplus
}
#endif
