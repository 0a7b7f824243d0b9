// The first-run setup wizard and its progress dialog. Until the wizard's pages exist the frame's
// dialog order reaches this empty stand-in, so setup_wizard_open stays set without a window.
#include "launcher/launcher_ui.h"

extern "C" void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme*) {}
