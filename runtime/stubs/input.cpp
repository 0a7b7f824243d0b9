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

// No on-screen savestate messages yet: results and refusals go to the log only.
#include "psx/frontend_notify.h"

#include <cstdio>

extern "C" void psx_frontend_on_savestate_notify(int op, int slot, int ok)
{
    std::fprintf(stderr, "velmora: savestate %s slot %d %s\n", op ? "load" : "save", slot, ok ? "ok" : "failed");
}
extern "C" void psx_frontend_on_savestate_refused(int op, int slot, const char* reason)
{
    std::fprintf(stderr, "velmora: savestate %s slot %d refused: %s\n", op ? "load" : "save", slot,
                 reason ? reason : "");
}
extern "C" void psx_frontend_on_savestate_loaded(void) {}
extern "C" void psx_frontend_on_rb_snap_loaded(void) {}
