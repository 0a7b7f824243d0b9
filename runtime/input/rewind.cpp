// Rewind entry points of a build without rewind: every one is inert; only the flag that a title
// blocks rewind is kept, since pad shortcuts consult it.
#include "psx/rewind.h"

#include "psx/host_upcalls.h"

int g_rewind_enabled = 0;

namespace {
int s_title_blocked = 0;
}  // namespace

extern "C" int psx_rewind_title_blocked(void) { return s_title_blocked; }
extern "C" void psx_rewind_set_title_blocked(int blocked) { s_title_blocked = blocked ? 1 : 0; }
extern "C" int psx_rewind_snap_count(void) { return 0; }
extern "C" void psx_rewind_set_depth(int) {}
extern "C" void psx_rewind_set_interval(int) {}
extern "C" void psx_rewind_set_enabled(int) {}
extern "C" void psx_rewind_configure(uint32_t, uint32_t) {}
extern "C" void psx_rewind_shutdown(void) {}
extern "C" int psx_rewind_discard_history(void) { return 0; }
extern "C" int psx_rewind_enabled(void) { return 0; }
extern "C" int psx_rewind_is_open(void) { return 0; }
extern "C" int psx_rewind_needs_present(void) { return 0; }
extern "C" void psx_rewind_note_frame(void) {}
extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
extern "C" int psx_rewind_toggle(void) { return 0; }
extern "C" int psx_rewind_cancel(void) { return 0; }
extern "C" int psx_rewind_accept(void) { return 0; }
extern "C" void psx_rewind_move(int) {}
extern "C" void psx_rewind_nav_held(int, int, int, int, uint32_t) {}
extern "C" void psx_rewind_present_tick(uint32_t) {}

extern "C" int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    return 0;
}

extern "C" double psx_rewind_slide(void) { return 0.0; }

namespace {

// The core polls rewind at the safe point, and the presenter, mods and the debug server read its
// state, through the host tables.
[[maybe_unused]] const bool s_upcalls_filled = [] {
    PsxHostPresentUpcalls present = {};
    present.rewind_image = psx_rewind_overlay_image;
    present.rewind_slide = psx_rewind_slide;
    psx_host_set_present_upcalls(&present);
    const PsxRewindUpcalls rewind = {psx_rewind_poll, psx_rewind_enabled, psx_rewind_is_open,
                                     psx_rewind_title_blocked, psx_rewind_snap_count};
    psx_host_set_rewind_upcalls(&rewind);
    return true;
}();

}  // namespace
