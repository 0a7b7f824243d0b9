// The netplay lobby browser and its "Network Settings" dialog. Stand-ins until the browser's list
// and settings file exist: the dialog's flag stays set without a window.
#include "launcher/netplay_ui.h"

extern "C" void draw_network_settings_dialog(LauncherModel*, const LauncherTheme*) {}
