// Temporal frame blending: each presented guest frame is captured into a texture, and during the
// following guest interval the host shows pictures at the target rate, each a blend of the two
// newest captures (or the newest alone in hold mode), timed on the performance counter. The
// in-between images of render passes are taken from the generation slots when one fits.
#include <SDL.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/cycles.h"
#include "psx/gl_renderer.h"
#include "psx/host_clock.h"
#include "psx/interp_schedule.h"
#include "psx/interrupts.h"
#include "psx/render_pass_plan.h"
#include "psx/openxr.h"
#include "psx/present_telemetry.h"
#include "psx/render_pass.h"
#include "psx/render_thread.h"

// Turns guest frames arriving at one rate into host pictures at another. interp_capture copies a
// new frame into one of two alternating textures and, when following guest flips, marks the
// generation slot that fits it. interp_present_source_interval then opens a schedule for the
// interval, starts the marked slot, and waits for and draws the pictures that fall due.
// gl_renderer_pass_service_presents draws from the same schedule without waiting and consumes what
// it shows. interp_reset empties the captures, schedule and slots together, so one never outlives
// the others.
int s_interp_enabled = 0;

// --- state shared with the render passes (pass_state.h) ---------------------------------------------
double s_interp_source_hz = 0;
int s_interp_suspended = 0, s_interp_source = 0;
// How many captures are held: 0, 1 or 2. Nothing is presented at 0, and the value also decides
// which texture the next capture overwrites.
int s_interp_valid = 0;
// Size of the stored capture, which may be smaller than the scaled source size kept in
// s_interp_src_w and s_interp_src_h.
int32_t s_interp_w = 0, s_interp_h = 0;
int s_interp_source_path = -1;
FrameInterpolationSchedule s_interp_schedule = {};
uint64_t s_intervals_since_plan = 0;
uint64_t s_idle_ticks_accum = 0, s_present_ticks_accum = 0;
double s_present_cost_ema = 0;
// A slot can be shown only while both valid and promoted are set. match_generations picks a valid
// slot, and the next interval promotes it and makes it s_pgen_cur.
PassGeneration s_pgen[3] = {};
GLuint s_pgen_tex[3][kGenImages] = {};
int s_pgen_cur = 0;
uint64_t s_pgen_promotions = 0, s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_unmatched = 0,
         s_pgen_early = 0, s_pgen_late = 0;

namespace {

// --- settings ------------------------------------------------------------------------------------------
double s_interp_host_hz = 0, s_interp_target_hz = 0;
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_diag = 0;
int s_interp_xr_gated = 0;

// --- captures ------------------------------------------------------------------------------------------
GLuint s_interp_fbo = 0;
uint32_t s_interp_cur = 0, s_interp_prev = 0;
int32_t s_interp_src_w = 0, s_interp_src_h = 0;
// Taken from the latest capture and reused for every picture drawn from it.
int s_interp_force_4_3 = 0, s_interp_linear = 0;
int32_t s_interp_origin_x = -1, s_interp_origin_y = -1;
// The part of the source interval handed to the schedule: the full 0 to 1 unless the flip tracker
// narrows it.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameFlipTracker s_interp_flip = {0, 1, 0};

uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;

// Cadence log: time and counts at the last line.
bool s_diag_started = false;
uint64_t s_diag_t = 0, s_diag_captures = 0, s_diag_swaps = 0;

// --- render-pass generations ---------------------------------------------------------------------------
int s_pgen_promote = -1;
char s_pdump_dir[400] = {};
int s_pdump_left = 0;

bool has_context(void) { return s_ctx != nullptr && s_win != nullptr; }

// An OpenXR session starting or ending drops what blending holds; 1 while one is active.
int xr_gate(void)
{
    const int xr = psx_openxr_session_active() ? 1 : 0;
    // Acts on both edges, so pictures from before a session are not blended with those captured
    // after it.
    if (xr != s_interp_xr_gated) {
        s_interp_xr_gated = xr;
        interp_reset();
    }
    return xr;
}

// Waits until the counter reaches due: sleeps while more than 300 us remain, waking 200 us early,
// then spins. The waited ticks go to the idle ledgers.
void wait_until(uint64_t due, uint64_t freq)
{
    const uint64_t t0 = SDL_GetPerformanceCounter();
    for (;;) {
        const uint64_t now = SDL_GetPerformanceCounter();
        if (now >= due)
            break;
        // The remaining time is recomputed on every pass, so a sleep that ends early or late is
        // corrected by the next one.
        const uint64_t us = (due - now) * 1000000ull / freq;
        // At 301 us left this sleeps 101 us; at 300 it spins. The one-second cap keeps the value
        // within 32 bits, and longer waits take several passes.
        if (us >= 301)
            psx_host_sleep_micros(uint32_t(std::min<uint64_t>(us - 200, 1000000)));
    }
    const uint64_t waited = SDL_GetPerformanceCounter() - t0;
    s_idle_ticks_accum += waited;
    if (s_dyn_on)
        dyn_ledger_note_idle(waited);
}

// Returns 1 only when a picture was drawn, and only then are the counters and cost average
// updated. The two textures may be the same, which shows one image unblended.
int interp_present_pair(GLuint tex_prev, GLuint tex_curr, float alpha, int blend_mode)
{
    if (!has_context() || !s_interp_enabled)
        return 0;
    if (xr_gate() || s_interp_suspended || s_interp_valid <= 0)
        return 0;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    if (!present_blend_draw(tex_prev, tex_curr, alpha, blend_mode, s_interp_force_4_3, s_interp_linear,
                            s_interp_src_h, s_interp_w, s_interp_h))
        return 0;
    ++s_interp_swaps;
    const uint64_t dt = SDL_GetPerformanceCounter() - t0;
    s_present_ticks_accum += dt;
    s_present_cost_ema = render_pass_ema(s_present_cost_ema, double(dt));
    // The swap's own ticks are taken out of the cost reported to the ledger. The comparison keeps
    // the unsigned subtraction from wrapping when the swap time is the larger.
    if (s_dyn_on)
        dyn_ledger_note_blend(dt > s_dyn_last_swap_ticks ? dt - s_dyn_last_swap_ticks : 0);
    return 1;
}

// Draws the picture for time due from the current generation. On 0 nothing was shown, and the
// interval loop falls back to the captures.
int pass_gen_present(uint64_t due)
{
    PassGeneration& g = s_pgen[s_pgen_cur];
    // The path and size must still equal those of the captures, because interp_present_pair draws
    // with the captures' dimensions. The negated comparison also rejects a NaN span before the
    // division.
    if (!g.valid || !g.promoted || !(g.t_span > 0) || g.path != s_interp_source_path || g.img_w != s_interp_w ||
        g.img_h != s_interp_h)
        return 0;
    // Position within the generation: with t_start 1000 and t_span 2000, a due time of 2500 gives
    // 0.75.
    const double x = (double(due) - g.t_start) / g.t_span;
    uint32_t i0 = 0, i1 = 0;
    float f = 0;
    // A refusal here retires the slot, so later pictures go straight to the captures. A failed
    // draw below leaves it valid for another try.
    if (!render_pass_gen_select_mode(g.phase, std::min<uint32_t>(g.count, kGenImages), x, s_interp_hold, &i0, &i1,
                                     &f)) {
        g.valid = 0;
        ++s_pgen_expired;
        return 0;
    }
    if (!interp_present_pair(s_pgen_tex[s_pgen_cur][i0], s_pgen_tex[s_pgen_cur][i1], f, s_interp_blend_mode))
        return 0;
    ++s_pgen_presents;
    if (i0 != i1)
        ++s_pgen_blends;
    // Counts pictures placed more than 1/64 of the span past its end.
    if (x > 1.015625)
        ++s_pgen_late;
    return 1;
}

// Looks for a waiting generation whose flip, origin, path and size agree with the frame being
// captured. It runs only for new frames, before the capture is stored.
void match_generations(int32_t origin_x, int32_t origin_y, int path, int cw, int ch)
{
    uint32_t mask = 0;
    uint64_t orders[3] = {};
    for (int k = 0; k < 3; ++k) {
        PassGeneration& g = s_pgen[k];
        orders[k] = g.order;
        if (!g.valid || g.promoted)
            continue;
        // A waiting slot lives for four times its frame count in vblanks: 2 frames give 8 vblanks,
        // and a count of 0 is treated as 1.
        const uint64_t span = uint64_t(std::max<uint32_t>(g.frames, 1)) * g_psx_vblank_cycles * 4;
        // A cycle counter behind the slot's stamp means the clock went backwards. Testing that
        // first also keeps the subtraction from wrapping.
        if (psx_cycle_count < g.cycle || psx_cycle_count - g.cycle > span) {
            g.valid = 0;
            continue;
        }
        if (render_pass_gen_flip_matches(g.flip, g.origin_x, g.origin_y, g.path, g.img_w, g.img_h, origin_x,
                                         origin_y, path, cw, ch))
            mask |= 1u << k;
    }
    // Each bit is one slot, so matches in slots 0 and 2 give mask 5, and the order values decide
    // between them.
    s_pgen_promote = render_pass_generation_oldest(mask, orders, 3);
    // With no match the current generation would show images unrelated to the new frame, so it is
    // ended at once. With a match it stays current until the next interval starts.
    if (s_pgen_promote < 0) {
        if (s_pgen[s_pgen_cur].valid)
            ++s_pgen_unmatched;
        s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
    }
}

void log_cadence(uint64_t freq)
{
    const uint64_t now = SDL_GetPerformanceCounter();
    // The first call only records a baseline, as there is no earlier point to measure from.
    if (!s_diag_started) {
        s_diag_started = true;
    } else if (!freq || !s_interp_diag || now - s_diag_t < 5 * freq) {
        return;
    } else {
        // Rates use the time really elapsed, not a nominal 5 seconds: 300 captures over 6 seconds
        // print as 50.00.
        const double secs = double(now - s_diag_t) / double(freq);
        std::printf("velmora: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    double(s_interp_captures - s_diag_captures) / secs, double(s_interp_swaps - s_diag_swaps) / secs);
        std::fflush(stdout);
    }
    s_diag_t = now;
    s_diag_captures = s_interp_captures;
    s_diag_swaps = s_interp_swaps;
}

}  // namespace

// --- state ---------------------------------------------------------------------------------------------

void interp_reset(void)
{
    // Textures keep their storage and s_interp_cur is left alone. The zero sizes make the next
    // accepted capture count as a geometry change, which reallocates both textures and restarts at
    // index 0.
    s_interp_valid = 0;
    s_interp_h = s_interp_w = s_interp_src_h = s_interp_src_w = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_y = s_interp_origin_x = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
    for (PassGeneration& g : s_pgen)
        g.valid = g.promoted = 0;
    s_pgen_promote = -1;
}

// Clears the stored GL names without deleting the objects. The framebuffer is generated again by
// the next capture that needs scaling.
void interp_forget(void)
{
    s_interp_fbo = 0;
    std::memset(s_pgen_tex, 0, sizeof s_pgen_tex);
    interp_reset();
}

// Returns 1 when the frame is accounted for, including a duplicate that copies nothing, and 0 when
// blending is off or cannot take it.
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int content_changed)
{
    if (!s_interp_enabled)
        return 0;
    // Evaluated before the argument checks so that a session change is noticed even on a call that
    // is then turned down.
    const int xr = xr_gate();
    if (h <= 0 || w <= 0 || fbo == 0 || xr || s_interp_suspended || !has_context())
        return 0;
    const int scale = s_out_scale;
    const int sw = w * scale, sh = h * scale;
    int cw = sw, ch = sh;
    if (s_hiw) {
        int fx = 0, fy = 0, fw = 0, fh = 0;
        present_window_fit(force_4_3, &fx, &fy, &fw, &fh);
        // The capture only ever shrinks. A 1280x960 source in a 640x480 fit is stored at 640x480,
        // while a larger fit keeps the source size. The 64-bit products avoid overflow.
        if (fw > 0 && fh > 0 && int64_t(fw) * fh < int64_t(sw) * sh) {
            cw = fw;
            ch = fh;
        }
    }
    if (cw <= 0 || ch <= 0)
        return 0;
    const bool geometry_changed = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w ||
                                  sh != s_interp_src_h || path != s_interp_source_path ||
                                  force_4_3 != s_interp_force_4_3;
    if (s_interp_source == 1) {
        // Compares against the previous origins, so it must run before they are replaced below.
        const int new_frame = frame_flip_is_new_frame(geometry_changed, s_interp_valid == 0, content_changed,
                                                      origin_x, origin_y, s_interp_origin_x, s_interp_origin_y);
        s_interp_origin_x = origin_x;
        s_interp_origin_y = origin_y;
        frame_flip_tracker_vblank(&s_interp_flip, new_frame, &s_interp_phase_lo, &s_interp_phase_hi);
        // The tracker has already counted this vblank. Storing the repeat would push out the older
        // frame and leave two identical images to blend.
        if (!new_frame) {
            ++s_interp_duplicates;
            return 1;
        }
        match_generations(origin_x, origin_y, path, cw, ch);
    } else {
        s_interp_phase_lo = 0.0;
        s_interp_phase_hi = 1.0;
    }
    if (geometry_changed) {
        // Reallocation leaves the texture contents undefined, so the old captures no longer count.
        s_interp_valid = 0;
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_src_w = sw;
        s_interp_src_h = sh;
        // Both indices start at 0, so while one capture is held a blend mixes that image with
        // itself.
        s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The first capture goes to 0 and the second to 1. After that the older one is overwritten,
    // giving 0, 1, 0, 1, while the newest stays intact.
    const uint32_t target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    if (cw == sw && ch == sh) {
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * scale, y * scale, sw, sh);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo)
            p_glGenFramebuffers(1, &s_interp_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
        // A blit is clipped by the scissor box of the draw framebuffer, which would leave stale
        // pixels in the capture. The test is not switched back on here.
        glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(x * scale, y * scale, x * scale + sw, y * scale + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                            linear ? GL_LINEAR : GL_NEAREST);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_interp_valid != 0) {
        // The old current index must be saved before it is replaced below.
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
    }
    s_interp_cur = target;
    s_interp_linear = linear;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = path;
    ++s_interp_captures;
    return 1;
}

// Blocks for the interval. If the schedule does not begin, it returns at once and a pending
// promotion stays pending.
void interp_present_source_interval(void)
{
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, SDL_GetPerformanceCounter(), freq,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_phase_lo,
                                                  s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    if (s_pgen_promote >= 0) {
        // The outgoing slot is cleared while s_pgen_cur still points to it. All this precedes the
        // loop because pass_gen_present refuses a slot that is not promoted.
        s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
        s_pgen_cur = s_pgen_promote;
        s_pgen_promote = -1;
        PassGeneration& g = s_pgen[s_pgen_cur];
        g.promoted = 1;
        g.t_start = s_interp_schedule.start;
        // One generation may cover several intervals: 2 frames with an interval from 1000 to 1500
        // span 1000 ticks, so the second interval continues at 0.5.
        g.t_span = double(g.frames) * (s_interp_schedule.end - s_interp_schedule.start);
        ++s_pgen_promotions;
    }
    uint64_t due = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&s_interp_schedule, SDL_GetPerformanceCounter(), &due, &alpha)) {
        if (freq && due)
            wait_until(due, freq);
        latency_ring_mark(2);
        if (!pass_gen_present(due))
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur],
                                s_interp_hold ? 1.0f : alpha, s_interp_blend_mode);
        latency_ring_mark(3);
    }
    const uint64_t end = frame_interpolation_schedule_end(&s_interp_schedule);
    // Waits out the rest after the last picture, so the call ends with the interval rather than
    // with its final draw.
    if (freq && end)
        wait_until(end, freq);
    log_cadence(freq);
}

// --- settings and diagnostics --------------------------------------------------------------------------

extern "C" void gl_renderer_set_interpolation(int enable, double host_hz, double target_hz, double source_hz,
                                              int blend)
{
    gl_rth_acquire("set_interpolation");
    const char* d = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = d && d[0] && d[0] != '0';
    double target = target_hz > 0 ? target_hz : host_hz;
    // The target never drops below the source rate: target 30 with source 60 becomes 60, and
    // target 0 with host 144 becomes 144.
    target = std::fmax(target, source_hz);
    const int on = enable != 0 && source_hz >= 1 && source_hz <= 1000 && source_hz <= target && target <= 1000;
    // The stored rates are 0 while blending is off, so switching on always resets. A change of
    // blend mode alone keeps the captures.
    if (on != s_interp_enabled || !(source_hz == s_interp_source_hz) || !(target == s_interp_target_hz))
        interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_target_hz = on ? target : 0;
    s_interp_source_hz = on ? source_hz : 0;
    s_interp_blend_mode = blend == 1;
    s_interp_hold = blend == 2;
    if (!on)
        std::printf("velmora: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    else
        std::printf("velmora: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    target, source_hz,
                    s_interp_hold         ? "hold, in-between frames from render passes"
                    : s_interp_blend_mode ? "change-adaptive blend"
                                          : "linear blend");
}

// Takes effect with the next picture and drops nothing. Values other than 1 and 2 select the
// linear blend, and the result is 1 only for hold.
extern "C" int gl_renderer_set_interpolation_blend(int blend)
{
    gl_rth_acquire("set_interpolation_blend");
    s_interp_blend_mode = blend == 1;
    s_interp_hold = blend == 2;
    return s_interp_hold;
}

extern "C" void gl_renderer_set_interpolation_suspended(int suspended)
{
    if (rth_record_mode()) {
        const uint32_t v = suspended ? 1 : 0;
        // In record mode the change is queued in order with the other commands. If no command
        // space is returned, the code acquires the renderer and applies it directly.
        if (void* p = rt_cmd_begin(30, 0, sizeof v)) {
            std::memcpy(p, &v, sizeof v);
            rt_cmd_commit();
            return;
        }
        gl_rth_acquire("set_interpolation_suspended");
    }
    // Compared as 0 or 1, so repeating the same state, even with another nonzero value, keeps the
    // captures.
    if ((suspended ? 1 : 0) != s_interp_suspended)
        interp_reset();
    s_interp_suspended = suspended ? 1 : 0;
}

// Only 1 selects flip following; other values turn it off. A real change resets, since the tracker
// and origins are maintained only in that mode.
extern "C" void gl_renderer_set_interpolation_source(int source)
{
    gl_rth_acquire("set_interpolation_source");
    if ((source == 1) != (s_interp_source == 1))
        interp_reset();
    s_interp_source = source == 1;
    if (source == 1 && s_interp_enabled)
        std::printf("velmora: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// More than a query: the gate inside may reset the blending state if an OpenXR session has just
// started or ended.
extern "C" int gl_renderer_interpolation_owns_cadence(void)
{
    if (!s_ctx || !s_interp_enabled)
        return 0;
    return !xr_gate() && !s_interp_suspended;
}

// Any pointer may be null to skip that value. Duplicates are repeated guest frames, which are not
// included in captures.
extern "C" void gl_renderer_interpolation_source_diag(int32_t* source, int32_t* cadence, uint64_t* captures,
                                                      uint64_t* duplicates)
{
    gl_rth_acquire("interpolation_source_diag");
    if (source)
        *source = s_interp_source;
    if (cadence)
        *cadence = int32_t(s_interp_flip.cadence);
    if (captures)
        *captures = s_interp_captures;
    if (duplicates)
        *duplicates = s_interp_duplicates;
}

extern "C" void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* valid,
                                               double* host_hz, double* target_hz, uint64_t* swaps)
{
    gl_rth_acquire("interpolation_diag");
    if (enabled)
        *enabled = uint32_t(s_interp_enabled);
    if (suspended)
        *suspended = uint32_t(s_interp_suspended);
    if (valid)
        *valid = s_interp_valid;
    if (host_hz)
        *host_hz = s_interp_host_hz;
    if (target_hz)
        *target_hz = s_interp_target_hz;
    if (swaps)
        *swaps = s_interp_swaps;
}

extern "C" unsigned gl_renderer_set_ws_ablate(unsigned level)
{
    gl_rth_acquire("set_ws_ablate");
    // Levels 0 to 3 are accepted and anything higher becomes 0, so the returned level can differ
    // from the one asked for.
    s_ws_ablate = level < 4 ? int(level) : 0;
    return unsigned(s_ws_ablate);
}

extern "C" unsigned gl_renderer_get_ws_ablate(void) { return unsigned(s_ws_ablate); }

extern "C" int gl_renderer_pass_dump_arm(const char* folder, int count)
{
    gl_rth_acquire("pass_dump_arm");
    if (folder && folder[0] && count > 0) {
        // A path longer than 399 characters is cut to fit and stays terminated.
        std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", folder);
        s_pdump_left = count;
    } else {
        s_pdump_left = 0;
    }
    return s_pdump_left;
}

// Shows pictures that are already due, from the current generation only, and never waits. It does
// nothing while a pass is active.
extern "C" void gl_renderer_pass_service_presents(void)
{
    gl_rth_acquire("pass_service_presents");
    if (!gl_renderer_pass_ready() || s_pass_active || !(s_interp_source_hz > 0))
        return;
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Reaches one source interval beyond the end of the schedule: at 10,000,000 ticks per second
    // and 50 Hz that is 200,000 ticks. The check above keeps the divisor positive.
    const double limit = s_interp_schedule.end + double(freq) / s_interp_source_hz;
    uint64_t due = 0;
    while (frame_interpolation_schedule_due(&s_interp_schedule, SDL_GetPerformanceCounter(), limit, &due)) {
        latency_ring_mark(2);
        const int shown = pass_gen_present(due);
        latency_ring_mark(3);
        if (!shown)
            break;
        // Consumed only after a successful draw, so a picture the slot could not supply is left in
        // the schedule.
        frame_interpolation_schedule_consume(&s_interp_schedule);
        ++s_pgen_early;
    }
}
