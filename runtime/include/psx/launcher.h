// The launcher core's services that start-up uses, and the launcher records that main fills and
// reads back.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The launcher's settings record (the members start-up reads).
typedef struct RecompLauncherCSettings {
    char bios_path[1024];
} RecompLauncherCSettings;

// The launcher's game-description record.
typedef struct RecompLauncherCGameInfo {
    const char* platform_tag;
    const char* title;
} RecompLauncherCGameInfo;

typedef struct RecompLauncherCDiscVerify {
    char disc_fp[65];
    int accepted;
    char detail[256];
} RecompLauncherCDiscVerify;

// Reports the time since the first mark at label when PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING)
// is on.
void launcher_boot_timing_mark(const char* label);
// Runs the launcher window: 0 play, 1 closed, 3 relaunch after a rebuild, anything else no choice.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* exe_dir, const char* disc_text, char* out, size_t out_size);
void recomp_launcher_set_preserve_sdl(int preserve);
// Fingerprint, verdict and detail of a disc image.
void ae_disc_verify(const char* disc_path, RecompLauncherCDiscVerify* out);

#ifdef __cplusplus
}
#endif
