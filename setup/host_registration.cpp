// The setup host's services handed to the host that starts the launcher.
#include "psx/launcher_upcalls.h"
#include "psx/setup_host.h"

extern "C" void setup_register_with_host(void)
{
    const PsxSetupHostUpcalls upcalls = {psx_game_codegen_forward_if_built, psx_game_codegen_setup_apply,
                                         psx_game_codegen_relaunch_or_exit};
    psx_host_set_setup_host_upcalls(&upcalls);
}
