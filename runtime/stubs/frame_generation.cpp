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
// No depth reprojection yet: no moving HUD pieces are found and no primitive counts as a moving object.
#include "../renderer/fg_history.h"
uint8_t* s_rp_needle = nullptr;
int64_t s_rp_needle_n = 0;
int rp_is_car(const FgPrimSet*, int) { return 0; }
// Driver state and cost-model access until the driver lands: replay, nothing reprojected.
int s_fg_reproject = 0;
int s_fg_reprojected_now = 0;
void fg_cost_mark_cold(int) {}
// No depth reprojection yet: no captures, no resources, every request falls back to replay.
void rp_capture_last_scene(int) {}
int rp_resources(void) { return 0; }
int fg_reproject(const FgHistorySlot*, const FgHistorySlot*, double, uint32_t, int, int, int, int, int, int)
{
    return 0;
}
void rp_free(void) {}
uint64_t s_rp_older_frames = 0, s_rp_frames = 0, s_rp_fallback = 0;
float s_rp_pzs_last = 0.0f;
double s_rp_t_z = 0.0, s_rp_t_w = 0.0;
uint32_t s_rp_zn = 0;
