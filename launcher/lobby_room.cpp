// The lobby room's state shared with the frame and its footer.
#include "launcher/netplay_ui.h"

uint8_t s_lobby_rom_dismissed = 0;
