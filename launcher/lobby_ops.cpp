// The lobby operations behind the netplay pages: list refresh, the advertised address, the match
// hand-off and the player's own copy of the game. Stand-ins until the netplay pages exist; each
// leaves the model as it found it.
#include "launcher/netplay_ui.h"

extern "C" void np_refresh_lobby_list(LauncherModel*) {}
extern "C" void np_refresh_host_ip(LauncherModel*) {}
extern "C" void np_try_launch(LauncherModel*) {}
extern "C" void lobby_pick_game_rom(LauncherModel*) {}
