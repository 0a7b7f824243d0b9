// Dynamic resolution, the host's side: the controller's set-up for a session, level steps, forced
// levels and the reports of the debug server. The per-frame feeding lives in dynres_sampling.cpp.
#include "host/dynres.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "host/host_state.h"
#include "host/session.h"
#include "psx/gl_renderer.h"
#include "psx/host_shell.h"
#include "psx/mod_runtime.h"

// Shared with the per-frame sampling. dynres_setup() replaces it whole, so no field carries over
// from one session to the next.
DynresHostState g_dynres;

namespace {

// The longest up-blocked text that still takes another entry, and its buffer.
constexpr int kUpBlockedLimit = 232;
// The 24 bytes above the limit leave room for a last entry: one begun at 231 may add 24
// characters, ending at 255 with one byte left for the terminator.
constexpr int kUpBlockedBuf = 256;

struct DynresEnv {
    int force = 0;              // PSX_DYNRES_FORCE; 0 = none
    const char* trace = nullptr;  // PSX_DYNRES_TRACE; null = none
};

// The environment is read on the first call and kept, so later changes to the variables have no
// effect.
const DynresEnv& dynres_env(void)
{
    static const DynresEnv env = [] {
        DynresEnv e;
        // Text that is not a number becomes 0, which means no forced level; dynres_setup() ignores
        // negative values too.
        if (const char* v = std::getenv("PSX_DYNRES_FORCE"))
            e.force = std::atoi(v);
        if (const char* v = std::getenv("PSX_DYNRES_TRACE"); v && *v)
            e.trace = v;
        return e;
    }();
    return env;
}

// The origin of this clock is arbitrary, so only differences mean anything. Frame sampling derives
// its time from the same counter, which lets the governors' deadlines be compared with it.
double counter_seconds(void)
{
    return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

// A negative environment value means "not given"; 0 is a real value and overrides the setting.
int dynres_requested(void) { return g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres; }

// The floor level for a resolution code: -1 matches the display's lines, 1 (or anything below 2)
// is native, other values are line counts.
int floor_level(int target, int display_lines, int ref_lines, int ceiling)
{
    const int lines = target == -1 ? display_lines : target;
    if (lines < 2 || lines <= ref_lines)
        return 1;
    // Rounds up so the floor covers the requested lines: 1080 lines over 240 give (1080 + 239) /
    // 240 = 5, and 1440 give exactly 6.
    const int level = (lines + ref_lines - 1) / ref_lines;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    return std::clamp(level, 1, std::max(ceiling, 1));
}

}  // namespace

extern "C" void dynres_setup(void)
{
    DynresHostState& d = g_dynres;
    // The trace must be closed before the reset below, which would lose the handle.
    if (d.trace)
        std::fclose(d.trace);
    d = DynresHostState{};
    if (!g_gl_active)
        return;
    const int ceiling = gl_renderer_dynamic_resolution_ceiling();
    // A ceiling of 1 leaves no range to move in, so the state stays inactive; the message is
    // printed only if the feature was asked for.
    if (ceiling <= 1) {
        if (dynres_requested())
            std::printf("velmora: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    const int floor_request = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
    // The first non-zero value wins: environment, then the mod's request, then the user's setting.
    int internal_res = g_video_internal_res_env;
    if (!internal_res)
        internal_res = psx_mod_internal_resolution_request();
    if (!internal_res)
        internal_res = g_video_internal_res;
    // A floor request of -1 means "use the internal resolution", and if that is 0 as well, the
    // display's lines. A request of 0 passes through and gives the native level.
    const int target = floor_request != -1 ? floor_request : (internal_res ? internal_res : -1);
    // The fallback keeps the divisor in floor_level() above zero.
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    // The primary display's lines, limited by the display-matching cap.
    const int floor = floor_level(target, match_display_px_h(nullptr), ref, ceiling);

    DynresParams vp;
    dynres_default_params(&vp);
    // Both governors get the same range and start at the ceiling. switch_governor() later takes
    // the range from the vblank governor, whichever one was deciding.
    dynres_init(&d.vblank_gov, &vp, floor, ceiling, ceiling);
    DynrtParams rp;
    dynrt_default_params(&rp);
    dynrt_init(&d.rt_gov, &rp, floor, ceiling, ceiling);
    d.active = floor < ceiling;

    const DynresEnv& env = dynres_env();
    // A forced level activates the feature even when floor equals ceiling, and both governors are
    // told because either may come to decide. Stepping the renderer directly, not through
    // dynres_apply_level(), keeps this set-up step out of the learned step cost and the first
    // frame's accounting.
    if (env.force > 0) {
        d.active = true;
        const int level = dynres_force(&d.vblank_gov, env.force);
        dynrt_force(&d.rt_gov, env.force);
        gl_renderer_step_internal_scale_now(level);
    }
    if (env.trace) {
        // Each session truncates the trace file. If it cannot be opened, trace stays null and no
        // rows are written.
        d.trace = std::fopen(env.trace, "w");
        if (d.trace)
            std::fputs("t_s,level,load,late,vblank_hz,decision\n", d.trace);
    }
    d.t0 = counter_seconds();
    std::printf("velmora: dynamic resolution %s: %dx..%dx (%d..%d lines)\n", d.active ? "on" : "inert (floor = ceiling)",
                floor, ceiling, floor * g_video_ref_lines, ceiling * g_video_ref_lines);
}

extern "C" void dynres_apply_level(int level)
{
    DynresHostState& d = g_dynres;
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    // Compares with the renderer's level, not the governor's, so the usual frame without a change
    // costs only a stats query.
    if (level == st.level)
        return;
    const uint64_t t = SDL_GetPerformanceCounter();
    const int stepped = gl_renderer_step_internal_scale_now(level);
    const uint64_t end = SDL_GetPerformanceCounter();
    // A refused step records nothing; the levels still differ, so the next call with this level
    // tries again.
    if (!stepped)
        return;
    const uint64_t ticks = end >= t ? end - t : 0;
    const double seconds = double(ticks) / double(SDL_GetPerformanceFrequency());
    dynres_note_step_cost(&d.vblank_gov, seconds);
    // Accumulates until the next frame sample, which subtracts it so that stepping time is not
    // mistaken for guest work.
    d.step_ticks += ticks;
    d.last_from = st.level;
    d.last_to = level;
    d.last_ms = seconds * 1000.0;
    // Tells the next frame sample to log the step together with the length of the frame that
    // contained it.
    d.step_logged = true;
}

extern "C" int psx_dynres_force(int level)
{
    DynresHostState& d = g_dynres;
    if (!d.active)
        return -1;
    // Only the deciding governor is forced. The value returned is that governor's answer, whether
    // or not the renderer accepted the step.
    const int now_level = d.use_rt_gov ? dynrt_force(&d.rt_gov, level) : dynres_force(&d.vblank_gov, level);
    dynres_apply_level(now_level);
    return now_level;
}

extern "C" void psx_dynres_summary(int* active, int* level, int* floor, int* ceiling)
{
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    // Each output pointer may be null. Level and ceiling come from the renderer even while the
    // feature is inactive, but the floor is then reported as 0.
    if (active)
        *active = g_dynres.active ? 1 : 0;
    if (level)
        *level = st.level;
    if (floor)
        *floor = g_dynres.active ? g_dynres.vblank_gov.floor : 0;
    if (ceiling)
        *ceiling = st.ceiling;
}

// One-shot: the next sampled frame uses the value and clears it. A second request before then
// replaces the first.
extern "C" void host_dynres_request_settle(double seconds) { g_dynres.pending_hold_s = seconds; }

namespace {

// Levels whose step up is still blocked, as JSON members "level":seconds; an entry is added only
// whole and only while the text is shorter than the limit, so it always fits its buffer.
void up_blocked_text(const DynresHostState& d, double now, char (&out)[kUpBlockedBuf])
{
    // Terminated first, so every early exit leaves valid text.
    out[0] = '\0';
    if (!d.active)
        return;
    const int lo = d.use_rt_gov ? d.rt_gov.floor : d.vblank_gov.floor;
    const int hi = d.use_rt_gov ? d.rt_gov.ceiling : d.vblank_gov.ceiling;
    int n = 0;
    for (int level = lo; level <= hi && n < kUpBlockedLimit; ++level) {
        const double s = d.use_rt_gov ? dynrt_up_blocked_s(&d.rt_gov, level, now)
                                       : dynres_up_blocked_s(&d.vblank_gov, level, now);
        // The negated test also rejects NaN, and infinity is skipped because it would not print as
        // a JSON number.
        if (!(s > 0) || !std::isfinite(s))
            continue;
        char entry[64];
        // Levels 3 and 4 blocked for 2.5 and 10 seconds give "3":2.5,"4":10.0, with the comma
        // written only once an entry precedes.
        const int len = std::snprintf(entry, sizeof entry, "%s\"%d\":%.1f", n ? "," : "", level, s);
        if (len <= 0 || len >= int(sizeof entry) || n + len >= kUpBlockedBuf)
            break;
        std::snprintf(out + n, size_t(kUpBlockedBuf - n), "%s", entry);
        n += len;
    }
}

// A deadline already past gives 0 rather than a negative time.
double remaining(double until, double now) { return std::max(until - now, 0.0); }

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

// Writes JSON members without the enclosing braces. The result is snprintf's: the length the full
// text needs without its terminator, so a value of size or more means the text was cut. A call
// with a null buffer just measures.
extern "C" int psx_dynres_status_json(char* buf, int size)
{
    const DynresHostState& d = g_dynres;
    // snprintf accepts a null buffer only together with a size of 0.
    if (!buf || size < 0)
        size = 0;
    const double now = counter_seconds();
    char up_blocked[kUpBlockedBuf];
    up_blocked_text(d, now, up_blocked);
    DynresStats st{};
    gl_renderer_dynres_stats(&st);
    uint64_t costs[6] = {};
    gl_renderer_render_thread_costs(costs);
    // uint64_t is not unsigned long long on every platform, and %llu requires exactly that type.
    const auto ull = [](uint64_t v) { return (unsigned long long)v; };
    const int enabled = d.active ? 1 : 0;
    const int requested = dynres_requested();
    const int lines = st.level * g_video_ref_lines;
    const char* hold = text_or_empty(d.hold_reason);
    char* out = size ? buf : nullptr;
    int n;
    // Only this branch writes a "mode" member, so its absence marks the vblank governor. The
    // arguments must follow the format string in order and type.
    if (d.use_rt_gov) {
        const DynrtState& g = d.rt_gov;
        n = std::snprintf(
            out, size_t(size),
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,"
            "\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
            "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},"
            "\"fast_downs\":%llu,\"descent_armed\":%d",
            enabled, requested, st.ceiling, d.active ? g.floor : 0, st.level, lines, g.forced, g.load,
            1.0 - g.p.over_margin, g.bp_share, g.guest_hz, d.rt_cpu_ms, d.rt_gpu_ms, g.guest_bound, g.over,
            g.scaled_share, hold, remaining(g.hold_until, now), text_or_empty(g.last_reason), ull(g.downs),
            ull(g.ups), ull(g.undos), ull(g.relapses), ull(g.windows), ull(g.held_windows),
            ull(g.guest_bound_windows), ull(g.thin_windows), ull(st.steps), st.last_from, st.last_to, st.last_ms,
            ull(costs[0]), ull(costs[4]), ull(costs[5]), remaining(g.down_blocked_until, now), up_blocked,
            ull(g.fast_downs), g.descent_armed);
    } else {
        const DynresState& g = d.vblank_gov;
        n = std::snprintf(
            out, size_t(size),
            "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
            "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,"
            "\"last_to\":%d,\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
            "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
            "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
            enabled, requested, st.ceiling, d.active ? g.floor : 0, st.level, lines, g.forced, g.load, g.late,
            g.vblank_hz, g.scaled_share, hold, remaining(g.hold_until, now), text_or_empty(g.last_reason),
            ull(g.downs), ull(g.ups), ull(g.undos), ull(g.relapses), ull(g.windows), ull(g.held_windows),
            ull(st.steps), ull(st.deferred), st.last_from, st.last_to, st.last_ms, d.last_interval_ms,
            st.last_prep_ms, st.last_seed_ms, st.last_rects_ms, st.last_wide_ms, ull(st.hr_reallocs),
            ull(st.wide_reallocs), g.step_cost * 1000.0, remaining(g.down_blocked_until, now), up_blocked);
    }
    return n;
}
