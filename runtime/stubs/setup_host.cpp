// Neutral setup host until it lands: nothing is built beside this program, so nothing is forwarded
// to and no relaunch can start.
#include "psx/setup_host.h"

extern "C" void psx_game_codegen_forward_if_built(int, char**) {}
extern "C" void psx_game_codegen_relaunch_or_exit(const char*) {}
