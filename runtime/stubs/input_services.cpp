// Event, menu and mouse services of the input layer that are not built yet: no guard, no menus, no
// captured UI, and no local mouse policy (the right stick is left as the pad has it).
#include "input/input_services.h"

bool savestate_menu_open = false;

extern "C" int savestate_input_guard_active(void) { return 0; }
extern "C" int psx_rewind_is_open(void) { return 0; }
extern "C" int psx_host_ui_capture_active(void) { return 0; }
extern "C" void psx_local_mouse_reset(void) {}
extern "C" void psx_local_mouse_pad(bool, bool, uint16_t, uint8_t*, uint8_t*) {}

// No rewind: a title's block is kept and accepted.
static int s_rewind_title_blocked = 0;
extern "C" int psx_rewind_set_title_blocked(int blocked)
{
    s_rewind_title_blocked = blocked != 0;
    return 1;
}
extern "C" int psx_rewind_title_blocked(void) { return s_rewind_title_blocked; }
