// Linker wrappers (--wrap) that answer from the scripted record.
#include "dynres_fakes.h"

#include <SDL.h>

#include "psx/render_thread.h"

// The single record shared by all wrappers. Assigning a fresh DynresFakes restores the defaults,
// so a test sets its answers after that.
DynresFakes fk;

extern "C" {
// Time stands still between calls: it moves when a test advances the counter or a step adds its
// cost.
Uint64 __wrap_SDL_GetPerformanceCounter(void) { return fk.counter; }
Uint64 __wrap_SDL_GetPerformanceFrequency(void) { return fk.freq; }
void __wrap_SDL_GL_GetDrawableSize(SDL_Window*, int* w, int* h)
{
    *w = fk.drawable_w;
    *h = fk.drawable_h;
}

int __wrap_gl_renderer_dynamic_resolution_ceiling(void) { return fk.ceiling; }
// Clears the whole structure first, so unscripted fields read as zero. The step count includes
// refused requests, because it is the length of the request list.
void __wrap_gl_renderer_dynres_stats(DynresStats* out)
{
    *out = DynresStats{};
    out->level = fk.level;
    out->ceiling = fk.ceiling;
    out->steps = fk.steps.size();
}
void __wrap_gl_renderer_host_ledger(HostLedger* out) { *out = fk.ledger; }
// Records the request and charges its time before the refusal check, so a refused step is still
// visible and still costs time. Otherwise the level is clamped to 1..ceiling and the result tells
// whether the request was met exactly: with a ceiling of 4, asking for 9 sets 4 and returns 0.
int __wrap_gl_renderer_step_internal_scale_now(int level)
{
    fk.steps.push_back(level);
    fk.counter += fk.step_cost_ticks;
    if (fk.refuse_steps)
        return 0;
    fk.level = level < 1 ? 1 : level > fk.ceiling ? fk.ceiling : level;
    return fk.level == level;
}
int __wrap_gl_renderer_render_thread_active(void) { return fk.rt_active; }
// Keeps every call in order, so a test can tell switching once from switching on each frame.
int __wrap_gl_renderer_render_thread_measure(int on)
{
    fk.measure_calls.push_back(on);
    return 0;
}
// Running totals, not per-frame amounts: tests add to them, and the controller has to take
// differences.
void __wrap_gl_renderer_render_thread_costs(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i)
        out[i] = fk.rt_costs[i];
}
void __wrap_rt_get_stats(RtStats* out)
{
    *out = RtStats{};
    out->backpressure_ns = fk.bp_ns;
    out->ring_full_ns = fk.ring_full_ns;
}
uint64_t __wrap_gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns)
{
    *generated = fk.fg_generated;
    *measured = fk.fg_measured;
    *cost_ns = fk.fg_cost_ns;
    return fk.fg_cost_ns;
}
void __wrap_gl_renderer_frame_gen_hold(int kind, double seconds) { fk.fg_holds.emplace_back(kind, seconds); }

int __wrap_match_display_px_h(SDL_Window*) { return fk.display_lines; }
int __wrap_psx_mod_internal_resolution_request(void) { return fk.mod_internal_res; }
int __wrap_fntrace_is_game_started(void) { return fk.game_started; }
int __wrap_psx_presentation_fast_forward(void) { return fk.fast_forward; }
void __wrap_gpu_get_display_info(GpuDisplayInfo* out) { *out = fk.display; }
int __wrap_mdec_recently_active(unsigned) { return fk.mdec_recent; }
int __wrap_autocompile_busy(void) { return fk.compiling; }
int __wrap_psx_netplay_is_resimulating(void) { return fk.resim; }

// The linker's --wrap option sends calls to the __wrap_ name and keeps the original reachable as
// __real_. The wrapper notes the sample and passes everything on, so the decision is the
// governor's own.
int __real_dynres_sample(DynresState* s, double now, const DynresSample* sample);
int __wrap_dynres_sample(DynresState* s, double now, const DynresSample* sample)
{
    fk.vblank_samples.push_back(*sample);
    return __real_dynres_sample(s, now, sample);
}
int __real_dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
// Ends a window on request by raising the counter after the real governor has run, so the caller
// sees it grow in this call. The flag works once.
int __wrap_dynrt_sample(DynrtState* s, double now, const DynrtSample* sample)
{
    fk.rt_samples.push_back(*sample);
    const int level = __real_dynrt_sample(s, now, sample);
    if (fk.close_rt_window) {
        fk.close_rt_window = false;
        s->windows += 1;
    }
    return level;
}
void __real_dynres_hold(DynresState* s, double now, double seconds);
// Notes the requested length before the governor can merge it with a hold already running.
void __wrap_dynres_hold(DynresState* s, double now, double seconds)
{
    fk.vblank_holds.push_back(seconds);
    __real_dynres_hold(s, now, seconds);
}
void __real_dynrt_hold(DynrtState* s, double now, double seconds);
void __wrap_dynrt_hold(DynrtState* s, double now, double seconds)
{
    fk.rt_holds.push_back(seconds);
    __real_dynrt_hold(s, now, seconds);
}
void __real_dynrt_arm_descent(DynrtState* s);
void __wrap_dynrt_arm_descent(DynrtState* s)
{
    ++fk.descents_armed;
    __real_dynrt_arm_descent(s);
}
// Both queries answer from the script whatever the level, and the real ones are not called.
double __wrap_dynres_up_blocked_s(const DynresState*, int, double) { return fk.up_blocked; }
double __wrap_dynrt_up_blocked_s(const DynrtState*, int, double) { return fk.up_blocked; }
}
