// Settings operations of the launcher model. Until the settings panels land, the renderer choice
// is left as stored and there is no BIOS status to refresh.
#include "launcher/launcher_model.h"

extern "C" void launcher_model_apply_renderer_settings(LauncherModel*) {}

extern "C" void launcher_model_refresh_bios_status(LauncherModel*) {}
