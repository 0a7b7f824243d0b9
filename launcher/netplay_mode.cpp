// The netplay mode choice, the sign-in view and the "Player Name" dialog. Stand-in for the dialog
// until those screens exist.
#include "launcher/netplay_ui.h"

extern "C" void draw_player_name_dialog(LauncherModel*, const LauncherTheme*) {}
