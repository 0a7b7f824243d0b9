// The launcher's services handed to the host that starts it.
#include "psx/launcher.h"
#include "psx/launcher_upcalls.h"

extern "C" void launcher_register_with_host(void)
{
    const PsxLauncherUpcalls upcalls = {launcher_boot_timing_mark, recomp_launcher_run_window,
                                        recomp_launcher_set_preserve_sdl};
    psx_host_set_launcher_upcalls(&upcalls);
}
