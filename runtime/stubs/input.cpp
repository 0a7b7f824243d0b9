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
