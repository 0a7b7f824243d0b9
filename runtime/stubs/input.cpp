// Menu services of the input layer that are not built yet: no savestate menu image, requests or
// slot notes.
#include "input/disc_tray.h"
#include "psx/host_osd.h"

extern "C" int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return 0;
}
extern "C" int psx_savestate_menu_needs_present(void) { return 0; }
extern "C" void psx_savestate_menu_note_slots_changed(void) {}

// No savestate requests and no in-game menu host yet.
extern "C" void psx_savestate_menu_set_state(int, int) {}
extern "C" void savestate_menu_submit(int) {}
extern "C" void host_pause_service(void) {}
