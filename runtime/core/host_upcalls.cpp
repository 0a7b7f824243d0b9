// The tables through which the layers below the host call it, with their neutral answers.
#include "psx/host_upcalls.h"

namespace {

// Each out-pointer may be null on its own. Those given are cleared, so a caller that ignores the 0
// result still reads a null image of size 0 by 0.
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
int refused(const char*) { return 0; }
// The out-pointer is cleared as well as 0 returned, so no stale pointer is left with the caller.
uint64_t no_log(void** out)
{
    if (out)
        *out = nullptr;
    return 0;
}
const char* unknown(unsigned) { return "unknown"; }
int no_roster(int, int) { return 1; }  // PSX_DISC_TRAY_NO_ROSTER
void no_input(unsigned, int) {}
int no_disc(int) { return 0; }

// Null means "keep what is held", so a setter can replace an entry but never empty it. Both
// parameters share F, so a function of another signature does not compile.
template <typename F>
void take(F& held, F given)
{
    if (given)
        held = given;
}

}  // namespace

// Initialisers go by position and must follow the struct's member order; swapping two of the same
// type would still compile.
PsxHostPresentUpcalls g_psx_host_present_upcalls = {no_image, no_image, no_image, no_image,
                                                     no_slide, no,       nothing,  no_draw, nothing};
PsxRewindUpcalls g_psx_rewind_upcalls = {no_poll, no, no, no, no};
PsxHostPauseUpcalls g_psx_host_pause_upcalls = {refused, nothing, no};
PsxDiscTrayUpcalls g_psx_disc_tray_upcalls = {no_log, unknown, unknown, no, no_roster, no,      nothing,
                                              no,     no_input, no_disc, no, no};

extern "C" void psx_host_set_present_upcalls(const PsxHostPresentUpcalls* u)
{
    // A null table changes nothing; it does not bring the neutral answers back.
    if (!u)
        return;
    PsxHostPresentUpcalls& t = g_psx_host_present_upcalls;
    // Only the function pointers are copied, so the caller's table may go away after the call.
    take(t.osd_image, u->osd_image);
    take(t.volume_image, u->volume_image);
    take(t.rewind_image, u->rewind_image);
    take(t.menu_image, u->menu_image);
    take(t.rewind_slide, u->rewind_slide);
    take(t.needs_present, u->needs_present);
    take(t.present_done, u->present_done);
    take(t.netplay_force_sw_gpu, u->netplay_force_sw_gpu);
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

// Tables merge across calls: one holding only push, given first, leaves pop doing nothing and
// depth answering 0.
extern "C" void psx_host_set_pause_upcalls(const PsxHostPauseUpcalls* u)
{
    if (!u)
        return;
    PsxHostPauseUpcalls& t = g_psx_host_pause_upcalls;
    take(t.push, u->push);
    take(t.pop, u->pop);
    take(t.depth, u->depth);
}

// A member added to the struct needs a take here too, or the host's function for it is silently
// ignored.
extern "C" void psx_host_set_disc_tray_upcalls(const PsxDiscTrayUpcalls* u)
{
    if (!u)
        return;
    PsxDiscTrayUpcalls& t = g_psx_disc_tray_upcalls;
    take(t.log, u->log);
    take(t.origin_name, u->origin_name);
    take(t.result_name, u->result_name);
    take(t.mounted_disc, u->mounted_disc);
    take(t.cycle, u->cycle);
    take(t.menu_open, u->menu_open);
    take(t.menu_close, u->menu_close);
    take(t.menu_is_open, u->menu_is_open);
    take(t.menu_input, u->menu_input);
    take(t.menu_select_disc, u->menu_select_disc);
    take(t.menu_selected_disc, u->menu_selected_disc);
    take(t.menu_insert, u->menu_insert);
}
