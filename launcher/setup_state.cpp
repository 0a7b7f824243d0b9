// Setup state and BIOS choice of the launcher model. Until the setup wizard lands, there is no BIOS
// state to clear and no BIOS choice blocks play.
#include "launcher/launcher_model.h"

extern "C" void launcher_model_setup_reset(LauncherModel*) {}

extern "C" int launcher_model_bios_blocks_setup(const LauncherModel*) { return 0; }
