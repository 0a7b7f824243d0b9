// Neutral frame generation until it lands: off, so no source records are taken.
#include <cstdint>

#include "psx/gl_renderer.h"

extern "C" int gl_renderer_frame_generation(void) { return 0; }

// No generated frames yet: no costs to report and nothing to hold.
#include <initializer_list>

#include "psx/gl_dynres.h"
extern "C" uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns)
{
    for (uint64_t* p : {generated, measured, cost_ns})
        if (p)
            *p = 0;
    return 0;
}
extern "C" void gl_renderer_frame_gen_hold(int, double) {}
// Held-frame handling of the frame-generation driver: nothing is ever held.
int s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_flushed = 0;
void fg_present_real(void) {}
#include "../renderer/fg_history.h"
// Driver state and cost-model access until the driver lands: replay, nothing reprojected.
int s_fg_reproject = 0;
int s_fg_reprojected_now = 0;
void fg_cost_mark_cold(int) {}
