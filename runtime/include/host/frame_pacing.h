// Frame pacing: the deadline pacer on the performance counter, the display-cadence probe and the
// swap-interval rule that decide whether the panel or the pacer keeps the guest's time.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
extern double g_host_refresh_hz;      // refresh of the window's display; 0 unknown
extern double g_host_refresh_max_hz;  // highest refresh at the display's current size
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_present_vsync_disabled;   // slow presents switched vsync off for good
extern int g_netplay_vsync_forced_off;

uint64_t psx_host_mono_ms(void);
void psx_host_sleep_ms(uint32_t ms);
}

// The pacer: the next deadline in counter ticks, 0 before the first wait.
struct FramePacer {
    uint64_t deadline = 0;
};

// The clock a pacer waits on; tests inject their own.
struct PacerClock {
    uint64_t (*now)(void* ctx);
    void (*sleep_ms)(void* ctx, uint32_t ms);
    uint64_t freq;
    void* ctx;
};

// The real clock: SDL's performance counter and the host sleep.
PacerClock host_pacer_clock(void);

// Milliseconds to sleep before the spin: 0 when due (or no frequency), else min(left, cap) in ms
// less one, and 0 below 2 ms.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t cap);
// Waits for the pacer's deadline and schedules the next one a period later; 12 or more periods
// late re-anchors on now. Returns the counter ticks spent waiting.
uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms, const PacerClock& clock);
uint64_t frame_pacer_wait(FramePacer* pacer, double period_ms);

bool present_should_wall_pace(void);

// What decides the cadence, gathered so the rules are pure.
struct CadenceInputs {
    int vsync = 1;                 // the user's setting: 0 off, 1 on, -1 adaptive, 2 variable
    bool vsync_disabled = false;   // by slow presents
    bool netplay_forced_off = false;
    bool netplay_active = false;
    bool interpolation = false;
    double refresh_hz = 0;
    double pacing_period_ms = 0;
    double guest_period_ms = 0;
};
CadenceInputs current_cadence_inputs(void);

// The panel is within 2 % of the guest rate.
bool cadence_panel_matches(double refresh_hz, double guest_period_ms);
// The pacing period for a probed refresh: the panel's own when it matches, else the guest's.
double cadence_pacing_period(double refresh_hz, double guest_period_ms);
// The swap interval: the vsync setting when granted, else 0.
int present_swap_mode(const CadenceInputs& c);
int vsync_owns_cadence(const CadenceInputs& c);
// The cadence line (with its newline).
std::string present_cadence_line(const CadenceInputs& c);

// Probes the window's display (at most once a second unless probe_now) and re-decides the period.
void refresh_host_display_cadence(int force, int probe_now);
void apply_present_cadence(void);
void log_present_cadence(void);
// The presenter the swap interval goes to (the session's SDL renderer, or null).
struct SDL_Window;
struct SDL_Renderer;
void frame_pacing_attach(SDL_Window* window, SDL_Renderer* renderer);
