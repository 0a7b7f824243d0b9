// The host's dynamic-resolution controller: set-up from the settings and the display, the
// per-frame feeding of the deciding governor, level steps, and the debug server's reports.
#pragma once

#include <cstdint>
#include <cstdio>

#include "psx/gl_dynres.h"

struct DynresHostState {
    bool active = false;  // the controller is on; nothing else runs while it is clear
    DynresState vblank_gov{};
    DynrtState rt_gov{};
    const char* hold_reason = "";  // never null
    int last_from = 0, last_to = 0;
    double last_ms = 0;
    bool step_logged = false;  // a step waits to be written to the trace
    uint64_t step_ticks = 0;   // counter ticks spent stepping since the last sample
    double last_interval_ms = 0;
    std::FILE* trace = nullptr;
    double t0 = 0;  // seconds at set-up; trace times are relative to it
    bool use_rt_gov = false;

    // Kept by the per-frame sampling.
    uint64_t last_sample_ticks = 0;  // 0: no sample yet
    bool resim_skipped = false;      // replayed ticks went unsampled since the last sample
    uint64_t wall_pace_ticks = 0;    // added by the host frame's offline pacing
    uint64_t wall_pace_ticks_seen = 0;
    uint64_t ledger_seen[6] = {};
    int32_t window_w = 0, window_h = 0;
    bool game_entered = false;
    double pending_hold_s = 0;  // a settle asked for from outside; consumed by the next sample
    uint64_t vblank_windows_logged = 0;
    uint64_t rt_costs_seen[6] = {};
    uint64_t bp_ns_seen = 0;
    uint64_t fg_generated_seen = 0, fg_measured_seen = 0, fg_cost_ns_seen = 0;
    double fg_cost_per_frame_s = 0;
    double fg_pending_s = 0;
    uint64_t rt_windows_logged = 0;
    bool rt_header_written = false;
    double rt_cpu_ms = 0, rt_gpu_ms = 0;
    double rt_cpu_ms_sum = 0, rt_gpu_ms_sum = 0;
    uint64_t rt_frames_sum = 0, rt_gpu_frames_sum = 0;
};
extern DynresHostState g_dynres;

extern "C" {
// Sets the controller up for the session from the settings and the display (prints one line).
void dynres_setup(void);
// Steps the renderer to the level and records the step's cost.
void dynres_apply_level(int level);
// Forces a level in the deciding governor (0 or less releases it); the level now in force, or -1
// while the controller is off.
int psx_dynres_force(int level);
// Each output may be null.
void psx_dynres_summary(int* active, int* level, int* floor, int* ceiling);
// The status object's members without braces; returns what the full text needs, like snprintf.
int psx_dynres_status_json(char* buf, int size);
// One frame's sampling; the host frame calls it while the controller is on and OpenGL is active.
void dynres_frame_sample(void);
}
