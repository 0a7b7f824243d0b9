// The launcher core's services that start-up uses; the records main fills and reads back are
// host/launcher_types.h's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/launcher_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reports the time since the first mark at label when PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING)
// is on.
void launcher_boot_timing_mark(const char* label);
// Runs the launcher window: 0 play, 1 closed, 3 relaunch after a rebuild, anything else no choice.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* exe_dir, const char* disc_text, char* out, size_t out_size);
void recomp_launcher_set_preserve_sdl(int preserve);
// Copies the path to start after a successful rebuild job (the product or its deferred-rebuild
// script) into buf; 0 when buf is null, size is 0 or no job saved one.
int recomp_launcher_relaunch_exe(char* buf, size_t size);
// Fills the host's launcher table (psx/launcher_upcalls.h) with the services above; the program's
// entry point calls it before velmora_main.
void launcher_register_with_host(void);

#ifdef __cplusplus
}
#endif
