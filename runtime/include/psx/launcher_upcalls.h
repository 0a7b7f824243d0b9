// The launcher and the setup host as start-up and the rematch reach them. The program's entry point
// fills both tables before velmora_main (launcher_register_with_host, setup_register_with_host);
// until then the boot-timing marks and the SDL hand-over do nothing, no setup slots are filled, no
// built program is forwarded to, and where the launcher would open the host reports that this
// build has none and exits with status 1.
#pragma once

#include <stddef.h>

#include "host/launcher_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxLauncherUpcalls {
    // Reports the time since the first mark at label when boot timing is on.
    void (*boot_timing_mark)(const char* label);
    // Runs the launcher window: 0 play, 1 closed, 3 relaunch after a rebuild, anything else no
    // choice. Null while no launcher is registered.
    int (*run_window)(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                      const char* exe_dir, const char* disc_text, char* out, size_t out_size);
    // 1 keeps SDL initialised when the launcher window closes.
    void (*set_preserve_sdl)(int preserve);
} PsxLauncherUpcalls;
extern PsxLauncherUpcalls g_psx_launcher_upcalls;

typedef struct PsxSetupHostUpcalls {
    // Answers the setup self-check or hands over to an already built program and ends the process;
    // returns when neither applies.
    void (*forward_if_built)(int argc, char** argv);
    // Fills the launcher's setup slots of info when this program is the setup host.
    void (*setup_apply)(RecompLauncherCGameInfo* info);
    // Starts the rebuilt program and ends this process (status 1 when nothing could be started).
    // Without a setup host it reports that and exits with status 1.
    void (*relaunch_or_exit)(const char* disc_path);
} PsxSetupHostUpcalls;
extern PsxSetupHostUpcalls g_psx_setup_host_upcalls;

// Entries left null keep the ones held.
void psx_host_set_launcher_upcalls(const PsxLauncherUpcalls* upcalls);
void psx_host_set_setup_host_upcalls(const PsxSetupHostUpcalls* upcalls);
// 1 when a launcher window can be run; 0 after telling the player this build has none.
int psx_host_launcher_available(void);

#ifdef __cplusplus
}
#endif
