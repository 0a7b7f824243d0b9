// Menu services of the input layer that are not built yet: no fallback game menu, no savestate
// menu image.
#include "psx/host_osd.h"

extern "C" int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height)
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

// No fallback game menu, no savestate requests, no disc roster and no in-game menu host yet.
#include "input/input_services.h"

extern "C" int psx_runtime_menu_open(void) { return 0; }
extern "C" void psx_runtime_menu_close(void) {}
extern "C" int psx_runtime_menu_is_open(void) { return 0; }
extern "C" void psx_runtime_menu_input(unsigned, int) {}
extern "C" void psx_savestate_menu_set_state(int, int) {}
extern "C" void savestate_menu_submit(int) {}
// A reinsert of the one disc is what a single-disc game gets; nothing is remounted yet.
extern "C" int psx_disc_tray_cycle(int, int) { return 0; }
extern "C" void host_pause_service(void) {}
