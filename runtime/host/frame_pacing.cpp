/*
 * Decides how frames are timed to the screen: by a wall-clock pacer, by driver vsync or by
 * neither. refresh_host_display_cadence probes the display, derives g_frame_period_ms from the
 * guest period, then has apply_present_cadence set the swap mode. The decision functions work only
 * on a CadenceInputs value, which current_cadence_inputs gathers from shared globals.
 * frame_pacer_wait keeps its schedule in the caller's FramePacer and reads time through a
 * PacerClock. frame_pacing_attach has to run first, because the probe returns at once without a
 * window.
 */
#include "host/frame_pacing.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/host_message.h"
#include "host/host_state.h"
#include "host/session.h"
#include "psx/gl_renderer.h"
#include "psx/host_shell.h"
#include "psx/netplay.h"

extern "C" {
double g_host_refresh_hz = 0;
double g_host_refresh_max_hz = 0;
// -1 equals no valid display index, so the first successful lookup counts as a change of display.
int g_host_refresh_display_idx = -1;
// Zero means never probed, which lets the first probe past the one-second throttle.
uint64_t g_host_refresh_last_probe_ms = 0;
int g_present_vsync_disabled = 0;
int g_netplay_vsync_forced_off = 0;
}

namespace {

// A frame this many periods late starts a new schedule instead of catching up; see
// frame_pacer_wait.
constexpr uint64_t kReanchorPeriods = 12;

SDL_Window* s_window = nullptr;
SDL_Renderer* s_renderer = nullptr;

uint64_t counter_freq(void)
{
    static const uint64_t freq = SDL_GetPerformanceFrequency();
    return freq;
}

uint64_t sdl_now(void*) { return SDL_GetPerformanceCounter(); }
void host_sleep(void*, uint32_t ms) { psx_host_sleep_ms(ms); }

double guest_hz(double guest_period_ms) { return guest_period_ms > 0 ? 1000.0 / guest_period_ms : 0.0; }

// Driver vsync is asked for and nothing has taken it away.
bool vsync_allowed(const CadenceInputs& c)
{
    return !c.netplay_forced_off && !c.netplay_active && !c.interpolation && !c.vsync_disabled;
}

}  // namespace

extern "C" uint64_t psx_host_mono_ms(void)
{
    const uint64_t freq = counter_freq();
    if (freq == 0) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    }
    const uint64_t c = SDL_GetPerformanceCounter();
    // The 128-bit product matters: at a 1 GHz counter, c * 1000 would overflow 64 bits after about
    // 213 days.
    return uint64_t((unsigned __int128)c * 1000u / freq);
}

extern "C" void psx_host_sleep_ms(uint32_t ms)
{
    if (ms == 0)
        return;
    // The clamp keeps the product at 1,000,000,000 or less, which fits 32 bits, so one call asks
    // for at most 1000 seconds.
    psx_host_sleep_micros(std::min<uint32_t>(ms, 1000000u) * 1000u);
}

PacerClock host_pacer_clock(void) { return PacerClock{sdl_now, host_sleep, counter_freq(), nullptr}; }

// Gives the whole milliseconds that can be slept before the deadline, less one as a margin for
// late wakeups. With freq 1,000,000, 16,683 ticks left and a cap no smaller, ms is 16 and the
// result is 15. Under 2 ms it returns 0, which tells the caller to stop sleeping.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t cap)
{
    if (now >= deadline || freq == 0)
        return 0;
    const uint64_t ms = uint64_t((unsigned __int128)std::min(deadline - now, cap) * 1000u / freq);
    return ms < 2 ? 0 : uint32_t(std::min<uint64_t>(ms - 1, UINT32_MAX));
}

// Waits for the pacer's deadline, books the next one, and returns the ticks spent here. A zero
// deadline marks a pacer that has no schedule yet.
uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms, const PacerClock& clock)
{
    const double ticks = period_ms > 0 ? period_ms / 1000.0 * double(clock.freq) : 0.0;
    const uint64_t period = uint64_t(ticks);
    const uint64_t start = clock.now(clock.ctx);
    const uint64_t deadline = pacer->deadline;
    uint64_t base;
    // Too late to catch up, so the schedule restarts from now. With a period of 16,666 ticks and a
    // deadline of 100,000, this happens from tick 299,992 on.
    if (deadline == 0 || start >= deadline + kReanchorPeriods * period) {
        base = start;
    } else if (start >= deadline) {
        // Slightly late: return without waiting but keep the old grid. Starting at 120,000 against
        // a deadline of 100,000 books 116,666, so the following frames run short until the lost
        // time is made up.
        base = deadline;
    } else {
        for (;;) {
            // The clock is read again on each pass, so a sleep that ends early is followed by
            // another one.
            const uint32_t ms = frame_pacing_sleep_ms(clock.now(clock.ctx), deadline, clock.freq, period);
            if (ms == 0)
                break;
            clock.sleep_ms(clock.ctx, ms);
        }
        // Spins through the last stretch, which is too short for a millisecond sleep to hit
        // precisely. A zero frequency skips the spin.
        while (clock.freq != 0 && clock.now(clock.ctx) < deadline) {
        }
        base = deadline;
    }
    // Built on the deadline rather than on the wakeup time, so small oversleeps don't add up to
    // drift.
    pacer->deadline = base + period;
    const uint64_t end = clock.now(clock.ctx);
    return end > start ? end - start : 0;
}

uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms) { return frame_pacer_wait(pacer, period_ms, host_pacer_clock()); }

bool present_should_wall_pace(void)
{
    // No interpolator owns the cadence in this build, so the period alone decides.
    return g_frame_period_ms > 0;
}

CadenceInputs current_cadence_inputs(void)
{
    CadenceInputs c;
    c.vsync = g_video_vsync;
    c.vsync_disabled = g_present_vsync_disabled != 0;
    c.netplay_forced_off = g_netplay_vsync_forced_off != 0;
    c.netplay_active = psx_netplay_active() != 0;
    c.interpolation = g_frame_interpolation != 0;
    c.refresh_hz = g_host_refresh_hz;
    c.pacing_period_ms = g_frame_period_ms;
    c.guest_period_ms = g_guest_frame_period_ms;
    return c;
}


bool cadence_panel_matches(double refresh_hz, double guest_period_ms)
{
    const double hz = guest_hz(guest_period_ms);
    // The tolerance is 2% of the guest rate. A 59.94 Hz guest allows about 1.2 Hz, so 60 and 61 Hz
    // panels match while 62 Hz does not.
    return refresh_hz > 0 && guest_period_ms > 0 && std::fabs(refresh_hz - hz) <= 0.02 * hz;
}

double cadence_pacing_period(double refresh_hz, double guest_period_ms)
{
    // On a match the panel's own period wins: a 60 Hz panel with a 59.94 Hz guest gives 16.6667 ms
    // instead of 16.6834, so the game runs very slightly fast but in step with the panel.
    return cadence_panel_matches(refresh_hz, guest_period_ms) ? 1000.0 / refresh_hz : guest_period_ms;
}

// Returns the swap interval to request: 1, -1 or 0 for off. The panel only has to be fast enough,
// not matched: at a 60 fps pace the limit is 58.8 Hz, so 144 Hz qualifies and 50 Hz gets 0, since
// synchronized swaps there would hold frames back.
int present_swap_mode(const CadenceInputs& c)
{
    const double rate = c.pacing_period_ms > 0 ? 1000.0 / c.pacing_period_ms : 0.0;
    if (vsync_allowed(c) && (c.vsync == 1 || c.vsync == -1) && c.refresh_hz > 0 && rate > 0 &&
        c.refresh_hz >= 0.98 * rate)
        return c.vsync;
    return 0;
}

// Stricter than present_swap_mode, because here the panel must match the guest rate. A 144 Hz
// panel with a 60 Hz guest may still swap in sync, but the wall clock sets the pace.
int vsync_owns_cadence(const CadenceInputs& c)
{
    return c.vsync != 0 && c.vsync != 2 && !c.vsync_disabled && c.pacing_period_ms > 0 && !c.interpolation &&
           !c.netplay_forced_off && !c.netplay_active && cadence_panel_matches(c.refresh_hz, c.guest_period_ms);
}

std::string present_cadence_line(const CadenceInputs& c)
{
    char line[192];
    const double rate = c.pacing_period_ms > 0 ? 1000.0 / c.pacing_period_ms : 0.0;
    if (vsync_owns_cadence(c)) {
        std::snprintf(line, sizeof line,
                      "velmora: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                      c.refresh_hz, c.pacing_period_ms);
    } else if (c.pacing_period_ms <= 0) {
        std::snprintf(line, sizeof line, "velmora: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (c.vsync == 0 || c.interpolation || c.netplay_forced_off) {
        std::snprintf(line, sizeof line, "velmora: present cadence: wall-clock pacer (%.4f ms/frame)\n",
                      c.pacing_period_ms);
    } else if (!c.netplay_active && !c.vsync_disabled && (c.vsync == 1 || c.vsync == -1) && c.refresh_hz > 0 &&
               rate > 0 && c.refresh_hz >= 0.98 * rate) {
        std::snprintf(line, sizeof line,
                      "velmora: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz "
                      "panel\n",
                      c.pacing_period_ms, c.refresh_hz);
    } else if (c.refresh_hz > 0) {
        std::snprintf(line, sizeof line,
                      "velmora: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                      c.pacing_period_ms, c.refresh_hz);
    } else {
        std::snprintf(line, sizeof line,
                      "velmora: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                      "unknown)\n",
                      c.pacing_period_ms);
    }
    return line;
}

void frame_pacing_attach(SDL_Window* window, SDL_Renderer* renderer)
{
    s_window = window;
    s_renderer = renderer;
    // The rule gathers its inputs on every call, so later changes to the globals take effect
    // without registering it again.
    psx_present_set_cadence_rule([] { return vsync_owns_cadence(current_cadence_inputs()); });
}

// probe_now skips the one-second throttle, while force skips only the later test for an unchanged
// display and rate. A new guest period on an unchanged display therefore needs force to reach
// g_frame_period_ms.
void refresh_host_display_cadence(int force, int probe_now)
{
    if (!s_window)
        return;
    uint64_t now = SDL_GetTicks64();
    const int display = SDL_GetWindowDisplayIndex(s_window);
    if (!probe_now && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        now - g_host_refresh_last_probe_ms < 1000)
        return;
    // Stores 1 for a tick count of 0, because 0 is reserved for never probed.
    g_host_refresh_last_probe_ms = now ? now : 1;

    // SDL2 reports whole hertz.
    double refresh = 0, max = 0;
    SDL_DisplayMode mode{};
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
        refresh = mode.refresh_rate;
        max = refresh;
        const int n = SDL_GetNumDisplayModes(display);
        // Only modes of the current size count, so a faster rate at a lower resolution doesn't
        // raise the maximum.
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == mode.w && m.h == mode.h)
                max = std::max(max, double(m.refresh_rate));
        }
    }
    // The overrides come after the probe, so they also work when SDL reports no rate. Text that
    // atof reads as zero or less is ignored.
    if (const char* v = std::getenv("PSX_HOST_REFRESH_HZ"); v && std::atof(v) > 0)
        refresh = std::atof(v);
    if (const char* v = std::getenv("PSX_HOST_REFRESH_MAX_HZ"); v && std::atof(v) > 0)
        max = std::atof(v);
    g_host_refresh_max_hz = std::max(refresh, max);

    if (!force && display == g_host_refresh_display_idx && std::fabs(refresh - g_host_refresh_hz) <= 0.05)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = refresh;
    // Must be set before apply_present_cadence below, which reads it back through
    // current_cadence_inputs.
    g_frame_period_ms = cadence_pacing_period(refresh, g_guest_frame_period_ms);
    const double hz = guest_hz(g_guest_frame_period_ms);
    if (cadence_panel_matches(refresh, g_guest_frame_period_ms))
        std::printf("velmora: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                    g_frame_period_ms);
    else if (refresh > 0)
        std::printf("velmora: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh, hz);
    else
        std::printf("velmora: host refresh unknown; keeping %.2f Hz pacing\n", hz);
    apply_present_cadence();
}

void apply_present_cadence(void)
{
    const int mode = present_swap_mode(current_cadence_inputs());
    if (g_gl_active)
        gl_renderer_set_swap_interval(mode);
    else if (s_renderer)
        SDL_RenderSetVSync(s_renderer, mode != 0 ? 1 : 0);
    latency_ring_set_present_mode(mode);
}

void log_present_cadence(void)
{
    std::fputs(present_cadence_line(current_cadence_inputs()).c_str(), stdout);
}
