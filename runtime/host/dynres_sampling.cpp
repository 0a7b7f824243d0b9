// Dynamic resolution, once per host frame: measure the frame, decide whether the governor must
// hold or ignore it, feed the deciding governor, write trace rows and apply its level.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <SDL.h>

#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/mod_present.h"
#include "host/session.h"
#include "psx/fntrace.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/overlays.h"
#include "psx/pad_ext.h"
#include "psx/render_thread.h"

namespace {

// These reasons are named because sample_render_thread_governor() compares them by pointer. Equal
// string literals need not share an address, so a reason tested there must be assigned from its
// constant.
const char* const kBoot = "boot";
const char* const kGameEntry = "game entry";
const char* const kWindowResize = "window resize";
const char* const kSavestateLoad = "savestate load";

// Under the render-thread governor, entering the game holds only this long: the fast descent
// armed with it finds the level sooner than waiting out the full entry hold would.
constexpr double kRtEntryHoldCap = 0.5;

// A counter that went backwards, for example after a reset, counts as no progress instead of
// wrapping to a huge unsigned value.
uint64_t delta(uint64_t now, uint64_t seen) { return now >= seen ? now - seen : 0; }

struct HoldDecision {
    const char* reason = nullptr;  // null: none
    double hold_s = 0;
    bool held_sample = false;  // the frame must not count
    bool entry_cap = false;    // the hold came from entering the game
};

// Reasons in order of increasing precedence: a later one replaces an earlier one.
HoldDecision decide_hold(DynresHostState& d)
{
    HoldDecision h;
    // Frames before the game starts are left out but begin no timed hold. Clearing game_entered
    // lets the next start trigger the entry hold again.
    if (!fntrace_is_game_started()) {
        h = {kBoot, 0.0, true, false};
        d.game_entered = false;
    } else if (!d.game_entered) {
        // Unlike the held() cases below, entry starts a hold without marking the frame itself as
        // one to skip.
        h.reason = kGameEntry;
        h.hold_s = 5.0;
        d.game_entered = true;
    }
    const auto held = [&h](const char* reason) {
        h.reason = reason;
        h.hold_s = 1.0;
        h.held_sample = true;
    };
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    if (psx_presentation_fast_forward())
        held("fast-forward");
    if (di.depth24 || di.disabled || mdec_recently_active(2))
        held("FMV or no display");
    if (autocompile_busy())
        held("overlay compile");
    // Reading the flag also clears it, so one replay holds one live frame.
    if (std::exchange(d.resim_skipped, false))
        held("resim");
    if (g_sw.window) {
        int w = 0, h_px = 0;
        SDL_GL_GetDrawableSize(g_sw.window, &w, &h_px);
        if (w != d.window_w || h_px != d.window_h) {
            // The first size seen is only recorded; without this the opening of the window would
            // count as a resize.
            const bool first_look = d.window_w == 0;
            d.window_w = w;
            d.window_h = h_px;
            if (!first_look) {
                h.reason = kWindowResize;
                h.hold_s = 1.0;
            }
        }
    }
    // True only if game entry outlived the later checks, since any of them replaces the reason.
    h.entry_cap = !h.held_sample && h.hold_s > 0 && h.reason == kGameEntry;
    if (d.pending_hold_s > 0) {
        h.reason = kSavestateLoad;
        // A longer request replaces the hold's length, a shorter one only its reason. On a frame
        // that counts it also takes the entry cap: a 3 s request lasts 3 s under the vblank
        // governor but 0.5 s under the render-thread one.
        if (d.pending_hold_s > h.hold_s) {
            h.hold_s = d.pending_hold_s;
            h.entry_cap = !h.held_sample;
        }
        d.pending_hold_s = 0;
    }
    return h;
}

// A running total in nanoseconds of both kinds of waiting; callers keep the previous total and use
// the difference.
uint64_t backpressure_ns(void)
{
    RtStats st{};
    rt_get_stats(&st);
    return st.backpressure_ns + st.ring_full_ns;
}

// The render thread started or stopped: the governor that now decides starts afresh from its own
// parameters at the renderer's level, keeping the range and any forced level.
void switch_governor(DynresHostState& d, bool rt_on, HoldDecision& h)
{
    d.use_rt_gov = rt_on;
    // Measuring is switched before the cost counters are read as a baseline below.
    gl_renderer_render_thread_measure(rt_on ? 1 : 0);
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    const int floor = d.vblank_gov.floor, ceiling = d.vblank_gov.ceiling;
    if (rt_on) {
        // The parameters and forced level are copied out first because the init call works on the
        // very struct that holds them.
        const DynrtParams p = d.rt_gov.p;
        const int forced = d.rt_gov.forced;
        dynrt_init(&d.rt_gov, &p, floor, ceiling, st.level);
        if (forced)
            dynrt_force(&d.rt_gov, forced);
        // Fresh baselines keep costs from before the switch out of the first sample.
        gl_renderer_render_thread_costs(d.rt_costs_seen);
        d.bp_ns_seen = backpressure_ns();
    } else {
        const DynresParams p = d.vblank_gov.p;
        const int forced = d.vblank_gov.forced;
        dynres_init(&d.vblank_gov, &p, floor, ceiling, st.level);
        if (forced)
            dynres_force(&d.vblank_gov, forced);
    }
    // A reason already chosen stays, and so does a longer hold: game entry keeps its 5 s, while a
    // frame without a hold gets 1 s.
    if (!h.reason)
        h.reason = rt_on ? "render thread started" : "render thread stopped";
    h.hold_s = std::max(h.hold_s, 1.0);
}

void set_hold_reason(DynresHostState& d, const HoldDecision& h, double now_s, double hold_until)
{
    // The reason remains visible in the status for as long as the hold runs, not just on the frame
    // that caused it.
    if (h.reason)
        d.hold_reason = h.reason;
    else if (now_s >= hold_until)
        d.hold_reason = "";
}

const char* decision_at(const char* reason, double reason_t, double now_s)
{
    // Exact equality is intended: it holds only for a reason stamped with this sample's own time,
    // so an older decision is not repeated in later rows.
    return reason && reason_t == now_s ? reason : "";
}

struct FrameTimes {
    double now_s, period_s, interval_s;
};

int sample_render_thread_governor(DynresHostState& d, const HoldDecision& h, const FrameTimes& t)
{
    DynrtState& g = d.rt_gov;
    // After these events the right level may be far off, so the fast descent is armed. The
    // comparison is by pointer.
    if (h.reason == kSavestateLoad || h.reason == kGameEntry || h.reason == kWindowResize)
        dynrt_arm_descent(&g);
    // Cuts the 5 s entry hold to 0.5 s; holds without entry_cap keep their full length.
    const double hold = h.entry_cap && h.hold_s > kRtEntryHoldCap ? kRtEntryHoldCap : h.hold_s;
    if (hold > 0)
        dynrt_hold(&g, t.now_s, hold);
    set_hold_reason(d, h, t.now_s, g.hold_until);

    uint64_t costs[6] = {};
    gl_renderer_render_thread_costs(costs);
    // The renderer's counters only accumulate, so this frame's share is the difference from the
    // last totals, which are replaced once all differences are taken.
    const uint64_t frames = delta(costs[0], d.rt_costs_seen[0]);
    const uint64_t cost_ns = delta(costs[1], d.rt_costs_seen[1]);
    d.rt_cpu_ms_sum += double(delta(costs[2], d.rt_costs_seen[2])) * 1e-6;
    d.rt_gpu_ms_sum += double(delta(costs[3], d.rt_costs_seen[3])) * 1e-6;
    d.rt_frames_sum += frames;
    d.rt_gpu_frames_sum += delta(costs[4], d.rt_costs_seen[4]);
    std::copy(costs, costs + 6, d.rt_costs_seen);

    // Generated frames are costed at the latest measured rate and handed to the governor with the
    // next sample that has rendered frames of its own.
    uint64_t generated = 0, measured = 0, fg_cost_ns = 0;
    gl_renderer_frame_gen_costs(&generated, &measured, &fg_cost_ns);
    // Two newly measured frames costing 6,000,000 ns together give 0.003 s per frame, so three
    // newly generated ones add 0.009 s below. Without new measurements the last rate stays in use.
    if (measured > d.fg_measured_seen)
        d.fg_cost_per_frame_s =
            double(delta(fg_cost_ns, d.fg_cost_ns_seen)) * 1e-9 / double(measured - d.fg_measured_seen);
    if (generated >= d.fg_generated_seen)
        d.fg_pending_s += double(generated - d.fg_generated_seen) * d.fg_cost_per_frame_s;
    d.fg_generated_seen = generated;
    d.fg_measured_seen = measured;
    d.fg_cost_ns_seen = fg_cost_ns;
    double fg_s = 0;
    // A held frame drops the pending cost. A frame that rendered nothing keeps it for a later
    // sample.
    if (h.held_sample) {
        d.fg_pending_s = 0;
    } else if (frames >= 1) {
        fg_s = d.fg_pending_s;
        d.fg_pending_s = 0;
    }

    const uint64_t bp_total = backpressure_ns();
    DynrtSample s{};
    s.period_s = t.period_s;
    s.interval_s = t.interval_s;
    // Clamped before narrowing, so a large count cannot turn negative.
    s.frames = int32_t(std::min<uint64_t>(frames, INT32_MAX));
    // Includes the generated frames' cost, which is also passed separately in fg_s.
    s.render_s = double(cost_ns) * 1e-9 + fg_s;
    s.wait_s = double(delta(bp_total, d.bp_ns_seen)) * 1e-9;
    s.skip = h.held_sample ? 1 : 0;
    s.fg_s = fg_s;
    d.bp_ns_seen = bp_total;
    // Must be read before sampling, because g refers to the live state that dynrt_sample()
    // changes.
    const int before = g.level;
    const int level = dynrt_sample(&g, t.now_s, &s);

    // The overload test is reached only if the level did not fall. Its threshold is the "budget"
    // of the status report: an over_margin of 0.1 gives 0.9.
    if (level < before)
        gl_renderer_frame_gen_hold(0, 0.25);
    else if (g.over_run >= 1 && g.base_load >= 1.0 - g.p.over_margin)
        gl_renderer_frame_gen_hold(1, 0.1);

    // The averages are renewed only when the governor's window count changes, so the status shows
    // the last window's figures in between.
    if (g.windows != d.rt_windows_logged) {
        d.rt_windows_logged = g.windows;
        // CPU and GPU times are divided by their own frame counts, which can differ; a count of
        // zero gives 0.
        d.rt_cpu_ms = d.rt_frames_sum ? d.rt_cpu_ms_sum / double(d.rt_frames_sum) : 0.0;
        d.rt_gpu_ms = d.rt_gpu_frames_sum ? d.rt_gpu_ms_sum / double(d.rt_gpu_frames_sum) : 0.0;
        d.rt_cpu_ms_sum = d.rt_gpu_ms_sum = 0;
        d.rt_frames_sum = d.rt_gpu_frames_sum = 0;
        if (d.trace) {
            // These rows have other columns than the vblank rows in the same trace, so a header of
            // their own comes once before them.
            if (!d.rt_header_written) {
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                           d.trace);
                d.rt_header_written = true;
            }
            std::fprintf(d.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t.now_s - d.t0, g.level, g.load,
                         g.bp_share, g.guest_hz, d.rt_cpu_ms, d.rt_gpu_ms, g.guest_bound,
                         decision_at(g.last_reason, g.last_reason_t, t.now_s));
            std::fflush(d.trace);
        }
    }
    return level;
}

int sample_vblank_governor(DynresHostState& d, const HoldDecision& h, const FrameTimes& t, double guest_s)
{
    DynresState& g = d.vblank_gov;
    if (h.hold_s > 0)
        dynres_hold(&g, t.now_s, h.hold_s);
    set_hold_reason(d, h, t.now_s, g.hold_until);
    DynresSample s{};
    s.period_s = t.period_s;
    s.interval_s = t.interval_s;
    s.busy_s = guest_s;
    s.skip = h.held_sample ? 1 : 0;
    const int level = dynres_sample(&g, t.now_s, &s);
    // One row per change of the window count, not per frame; the flush keeps finished rows if the
    // program ends abruptly.
    if (d.trace && g.windows != d.vblank_windows_logged) {
        d.vblank_windows_logged = g.windows;
        std::fprintf(d.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t.now_s - d.t0, g.level, g.load, g.late, g.vblank_hz,
                     decision_at(g.last_reason, g.last_reason_t, t.now_s));
        std::fflush(d.trace);
    }
    return level;
}

}  // namespace

extern "C" void dynres_frame_sample(void)
{
    DynresHostState& d = g_dynres;
    // Replayed ticks draw nothing to measure; the live frame after them spans their time and is held.
    if (psx_netplay_is_resimulating()) {
        // Returning before any baseline moves makes the next live frame's interval include the
        // replay; the flag makes decide_hold() leave that frame out.
        d.resim_skipped = true;
        return;
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    const double f = double(SDL_GetPerformanceFrequency());
    HostLedger lg{};
    gl_renderer_host_ledger(&lg);
    // The code below picks entries by index and compares them with ledger_seen, so this order must
    // not change on its own.
    const uint64_t ledger[6] = {lg.idle_ticks, lg.pass_ticks,     lg.blend_present_ticks,
                                lg.swap_ticks, lg.blend_presents, lg.swaps};
    // The first call has no earlier frame to measure against, so it only records the baselines.
    if (d.last_sample_ticks == 0) {
        d.last_sample_ticks = now;
        std::copy(ledger, ledger + 6, d.ledger_seen);
        d.wall_pace_ticks_seen = d.wall_pace_ticks;
        return;
    }

    FrameTimes t{};
    t.now_s = double(now) / f;
    t.period_s = g_frame_period_ms / 1000.0;
    t.interval_s = double(delta(now, d.last_sample_ticks)) / f;
    // Pacing is counted in performance-counter ticks and so divided by f, unlike the ledger.
    const double pacer = double(delta(d.wall_pace_ticks, d.wall_pace_ticks_seen)) / f;
    // The renderer's ledger counts nanoseconds.
    constexpr double ns = 1e9;
    const double source = double(delta(ledger[0], d.ledger_seen[0])) / ns;
    const double pass = double(delta(ledger[1], d.ledger_seen[1])) / ns;
    double swap = double(delta(ledger[3], d.ledger_seen[3])) / ns;
    // With 3 pairs and 6 ms of present time, 4 ms are taken off as interpolation and 2 ms stay
    // with the frame. Fewer than two pairs take nothing off.
    const uint64_t pairs = delta(ledger[4], d.ledger_seen[4]);
    // Of several interpolated pairs presented in one frame, one pair's present belongs to the frame.
    const double interp = pairs >= 2 ? double(pairs - 1) * double(delta(ledger[2], d.ledger_seen[2])) / ns / double(pairs)
                                     : 0.0;
    // A late frame without a render pass waited on the swap for the guest: that wait is guest time.
    if (pass <= 0 && t.interval_s > d.vblank_gov.p.late_factor * t.period_s)
        swap = 0;
    const double steps = double(d.step_ticks) / f;
    d.last_sample_ticks = now;
    std::copy(ledger, ledger + 6, d.ledger_seen);
    d.wall_pace_ticks_seen = d.wall_pace_ticks;
    // Cleared after being read into steps, so each step is charged to one frame.
    d.step_ticks = 0;

    if (d.step_logged) {
        d.step_logged = false;
        d.last_interval_ms = t.interval_s * 1000.0;
        // The empty fields stand for load, late and vblank_hz, which puts the step text in the
        // decision column.
        if (d.trace)
            std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t.now_s - d.t0, d.last_to,
                         d.last_from, d.last_to, d.last_ms, d.last_interval_ms);
    }

    // Must come before the switch below, which supplies a reason only if none was found here.
    HoldDecision h = decide_hold(d);
    const bool rt_on = gl_renderer_render_thread_active() != 0;
    if (rt_on != d.use_rt_gov)
        switch_governor(d, rt_on, h);

    int level;
    if (d.use_rt_gov) {
        level = sample_render_thread_governor(d, h, t);
    } else {
        // Guest time is what remains of the interval: 16.7 ms less 4 pacing, 1 idle, 0.5 swap and
        // 3 pass leaves 8.2 ms.
        const double guest_s = t.interval_s - pacer - source - swap - pass - interp - steps;
        level = sample_vblank_governor(d, h, t, guest_s);
    }
    // Applied last, after the baselines were taken, so the time a step takes falls into the next
    // interval, where step_ticks removes it.
    dynres_apply_level(level);
}
