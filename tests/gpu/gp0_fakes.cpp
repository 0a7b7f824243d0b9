// Link-time stand-ins (--wrap) for the neighbours of the GP0 machine and the vblank tick: netplay,
// the memory-card hold, the interrupt check's addresses, the transfer histories and the tiled-strip
// step; recording entries in the mod runtime's and text translation's tables.
#include "gp0_fakes.h"

#include "gr_mock.h"
#include "psx/mod_upcalls.h"
#include "psx/state_upcalls.h"
#include "psx/xlate_upcalls.h"

using grmock::rec;

namespace {

void mod_vblank() { rec("mod_vblank"); }
int xlate_upload(int x, int y, int w, int h)
{
    rec("xlate(%d,%d,%d,%d)", x, y, w, h);
    return 0;
}

}  // namespace

// Filled at the first use, after every static registrar of the libraries has run.
gp0fake::Neighbours& gp0fake::neighbours()
{
    static Neighbours n;
    [[maybe_unused]] static const bool filled = [] {
        PsxModVideoUpcalls video{};
        video.vblank = mod_vblank;
        psx_set_mod_video_upcalls(&video);
        const PsxXlateUpcalls xlate = {xlate_upload};
        psx_set_xlate_upcalls(&xlate);
        return true;
    }();
    return n;
}

using gp0fake::neighbours;

extern "C" {

int __wrap_psx_netplay_active(void) { return neighbours().netplay; }
int __wrap_sio_hold_present_for_card(void) { return neighbours().card_hold; }
int __wrap_psx_get_in_exception(void) { return neighbours().in_exception; }
uint32_t __wrap_psx_compiled_irq_resume_pc(void) { return neighbours().resume_pc; }
uint32_t __wrap_psx_last_irq_check_pc(void) { return neighbours().last_check_pc; }
void __wrap_gpu_a0_history_note_start(int x, int y, int w, int h) { rec("a0(%d,%d,%d,%d)", x, y, w, h); }
int __wrap_ws_tiled_strip(int32_t* x, int32_t, int32_t* w, int32_t, int32_t* u)
{
    if (neighbours().tile_w) {
        *x = neighbours().tile_x;
        *w = neighbours().tile_w;
        *u = neighbours().tile_u;
    }
    return neighbours().tiled_done;
}
void __wrap_gpu_c0_history_note_start(int x, int y, int w, int h) { rec("c0(%d,%d,%d,%d)", x, y, w, h); }

}  // extern "C"

namespace gp0fake {

void fill_state_upcalls()
{
    PsxStateUpcalls upcalls{};
    upcalls.rb_sticky_bb_pc = [] { return neighbours().sticky_pc; };
    psx_core_set_state_upcalls(&upcalls);
}

}  // namespace gp0fake
