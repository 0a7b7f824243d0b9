// Event, menu and mouse services of the input layer that are not built yet: no guard, no menus, no
// captured UI, and no local mouse policy (the right stick is left as the pad has it).
#include "input/input_services.h"

bool savestate_menu_open = false;

extern "C" int savestate_input_guard_active(void) { return 0; }
extern "C" void psx_local_mouse_reset(void) {}
extern "C" void psx_local_mouse_pad(bool, bool, uint16_t, uint8_t*, uint8_t*) {}
