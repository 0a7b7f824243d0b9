// The presentation-request table of the built-in plug-ins, refusing every request until the host
// fills it.
#include "psx/mod_present_upcalls.h"

namespace {

int no_bezel(const char*) { return 0; }
int no_load_acceleration(unsigned, unsigned) { return 0; }
int no_disc_speed(unsigned, unsigned) { return 0; }
int no_interpolation(unsigned) { return 0; }
int not_fast_forwarding() { return 0; }

}  // namespace

// The entries stand in the table's field order, and the three interpolation requests share one
// stub because they have the same signature. Starting with stubs lets callers such as the render
// pass code call through the table without a null test.
PsxModPresentUpcalls g_psx_mod_present_upcalls = {no_bezel,         no_load_acceleration, no_disc_speed,
                                                    no_interpolation, no_interpolation,     no_interpolation,
                                                    not_fast_forwarding};

// Null members are skipped, so calls add up: a host that passes only fast_forward keeps the other
// entries as they were, and no call can put a null into the table.
extern "C" void psx_set_mod_present_upcalls(const PsxModPresentUpcalls* u)
{
    if (!u)
        return;
    PsxModPresentUpcalls& t = g_psx_mod_present_upcalls;
    if (u->set_bezel_artwork)
        t.set_bezel_artwork = u->set_bezel_artwork;
    if (u->set_load_acceleration)
        t.set_load_acceleration = u->set_load_acceleration;
    if (u->set_disc_speed)
        t.set_disc_speed = u->set_disc_speed;
    if (u->set_frame_interpolation)
        t.set_frame_interpolation = u->set_frame_interpolation;
    if (u->set_frame_interpolation_blend)
        t.set_frame_interpolation_blend = u->set_frame_interpolation_blend;
    if (u->set_frame_interpolation_source)
        t.set_frame_interpolation_source = u->set_frame_interpolation_source;
    if (u->fast_forward)
        t.fast_forward = u->fast_forward;
}
