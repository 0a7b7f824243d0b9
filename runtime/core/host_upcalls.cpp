// The tables through which the layers below the host call it, with their neutral answers.
#include "psx/host_upcalls.h"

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
double no_slide() { return 0.0; }
int no() { return 0; }
void nothing() {}
void no_draw(int, int) {}
void no_poll(CPUState*, uint32_t) {}

template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

PsxHostPresentUpcalls g_psx_host_present_upcalls = {no_image, no_image, no_image, no_image,
                                                     no_slide, no,       nothing,  no_draw};
PsxRewindUpcalls g_psx_rewind_upcalls = {no_poll, no, no, no, no};

extern "C" void psx_host_set_present_upcalls(const PsxHostPresentUpcalls* u)
{
    if (!u)
        return;
    PsxHostPresentUpcalls& t = g_psx_host_present_upcalls;
    take(t.osd_image, u->osd_image);
    take(t.volume_image, u->volume_image);
    take(t.rewind_image, u->rewind_image);
    take(t.menu_image, u->menu_image);
    take(t.rewind_slide, u->rewind_slide);
    take(t.needs_present, u->needs_present);
    take(t.present_done, u->present_done);
    take(t.overlay_draw, u->overlay_draw);
}

extern "C" void psx_host_set_rewind_upcalls(const PsxRewindUpcalls* u)
{
    if (!u)
        return;
    PsxRewindUpcalls& t = g_psx_rewind_upcalls;
    take(t.poll, u->poll);
    take(t.enabled, u->enabled);
    take(t.is_open, u->is_open);
    take(t.title_blocked, u->title_blocked);
    take(t.snap_count, u->snap_count);
}
