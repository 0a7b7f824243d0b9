// The built-in file browser. Until it exists its modal host draws nothing; the frame's dialog order
// already reaches it between the optimisation confirmations and the skip-launcher confirmation.
#include "launcher/launcher_ui.h"

extern "C" void draw_builtin_picker_host(LauncherModel*, const LauncherTheme*) {}
