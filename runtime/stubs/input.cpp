// Input and in-game menu services used by the machine core and the host: rewind polls do nothing,
// on-screen messages are dropped, the master volume is a plain setting.
#include "psx/host_osd.h"
#include "psx/host_volume.h"
#include "psx/rewind.h"

extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
extern "C" void host_osd_push(const char*, int) {}

namespace {
int s_host_volume = 100;  // master volume: full until the in-game menus can set it
}  // namespace
extern "C" int host_volume_get(void) { return s_host_volume; }
extern "C" void host_volume_set(int percent) { s_host_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

// No on-screen images until the on-screen display and menus land.
namespace {
int no_image(const uint32_t** pixels, int* width, int* height)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return 0;
}
}  // namespace
extern "C" int host_osd_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
extern "C" int host_osd_volume_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
extern "C" int psx_host_menu_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
extern "C" int psx_rewind_overlay_image(const uint32_t** p, int* w, int* h) { return no_image(p, w, h); }
extern "C" double psx_rewind_slide(void) { return 0.0; }
extern "C" int host_osd_needs_present(void) { return 0; }
extern "C" void host_osd_present_done(void) {}
