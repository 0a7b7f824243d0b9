// Dynamic resolution: the renderer's internal-scale steps with their statistics and the host timing
// ledger, and the two governors that choose the level from per-frame timing samples (pure decision
// functions over a caller-owned state record: no GL, no locks, no allocation, no clock reads).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- renderer ----------------------------------------------------------------------------------------

typedef struct DynresStats {
    int32_t level;    // current scale, 0 while the pipeline is down
    int32_t ceiling;  // largest level while dynamic resolution is on and the pipeline is up, else 0
    int32_t pending;  // level waiting for the next present (0 none, or unknown while recording)
    int32_t reserved;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
} DynresStats;

// Running totals in host-clock ticks (nanoseconds) and counts, kept while dynamic resolution is on;
// read by difference.
typedef struct HostLedger {
    uint64_t idle_ticks, pass_ticks, blend_present_ticks, swap_ticks, blend_presents, swaps;
} HostLedger;

// Turns dynamic resolution on or off; returns the ceiling (0 when unavailable), or the flag when no
// pipeline exists yet (set-up then reads it).
int gl_renderer_set_dynamic_resolution(int on);
// Level (clamped to 1..ceiling) applied after the next present, or recorded for the render thread;
// 0 without a ceiling.
int gl_renderer_request_internal_scale(int level);
// Steps now (or records the step for the render thread); 1 when the scale is now the level.
int gl_renderer_step_internal_scale_now(int level);
void gl_renderer_dynres_stats(DynresStats* out);
void gl_renderer_host_ledger(HostLedger* out);

// --- governors -----------------------------------------------------------------------------------------

enum { DYNRES_MAX_LEVEL = 32 };

typedef struct DynresParams {
    double window_s, late_factor, gap_factor, gap_hold_s, busy_load;
    int32_t busy_late;
    double busy2_load, down_target_load, down_spacing_s;
    int32_t down_late_now;
    double nrb_fraction, undo_delay_s, nrb_block_s, nrb_block_max_s, nrb_reset_s, up_target_load, up_headroom_s;
    double up_settle_s[2];  // after a step up or undo, after a step down (or none)
    double relapse_window_s, up_block_s, up_block_max_s, up_block_reset_s, share_init, share_rate,
        step_cost_init_s;
} DynresParams;

typedef struct DynresState {
    DynresParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    double sum_period, sum_busy, sum_interval;
    int32_t frames, late_frames;
    double load, vblank_hz;
    int32_t late, has_window;
    double prev_load;
    double hold_until;
    double headroom_s;
    int32_t ready;
    double last_change_t, last_down_t;
    int32_t last_change_up;
    double up_time[DYNRES_MAX_LEVEL + 1];
    double up_blocked_until[DYNRES_MAX_LEVEL + 1];
    double up_block[DYNRES_MAX_LEVEL + 1];
    double down_blocked_until, nrb_block, nrb_last_t;
    int32_t verify, step_from, step_to, windows_since_step, step_was_down;
    double load_before, load_predicted;
    int32_t undo_level;
    double undo_t;
    double step_cost;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_t;
} DynresState;

typedef struct DynresSample {
    double period_s, interval_s, busy_s;
    int32_t skip;
} DynresSample;

typedef struct DynrtParams {
    double window_s, over_margin;
    int32_t over_windows;
    double over_now_load, bp_share_max, bp_share_idle, guest_late_factor, guest_bound_fraction, up_target_load,
        up_headroom_s, up_settle_s, strike_fraction, block_s, block_max_s, block_reset_s, strike_expiry_s,
        relapse_window_s, up_block_s, up_block_max_s, up_block_reset_s, share_init, share_rate, gap_factor,
        gap_hold_s, thin_ratio, descent_s, descent_target_load;
} DynrtParams;

typedef struct DynrtState {
    DynrtParams p;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    double sum_period, sum_interval, sum_render, sum_wait, sum_fg;
    int32_t samples, frames;
    double load, bp_share, guest_hz, base_load;
    int32_t has_window, guest_bound, over, over_run;
    double hold_until, headroom_s, last_change_t, last_down_t;
    double up_time[DYNRES_MAX_LEVEL + 1], up_blocked_until[DYNRES_MAX_LEVEL + 1], up_block[DYNRES_MAX_LEVEL + 1];
    double down_blocked_until, block, block_last_t;
    int32_t verify, step_from, step_to, windows_since_step, step_was_down;
    double load_before, load_predicted, bp_before;
    int32_t strike, strike_level;
    double strike_t;
    int32_t descent_armed, descent_used;
    double descent_until;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_t;
} DynrtState;

typedef struct DynrtSample {
    double period_s, interval_s;
    int32_t frames;
    double render_s, wait_s;
    int32_t skip;
    double fg_s;
} DynrtSample;

// Resolution governor (the renderer draws on the emulator thread): load is the busy share of the
// guest frame period.
void dynres_default_params(DynresParams* out);
void dynres_init(DynresState* s, const DynresParams* params, int floor, int ceiling, int start_level);
int dynres_sample(DynresState* s, double now, const DynresSample* sample);
void dynres_hold(DynresState* s, double now, double seconds);
int dynres_force(DynresState* s, int level);
void dynres_note_step_cost(DynresState* s, double seconds);
double dynres_up_blocked_s(const DynresState* s, int level, double now);
double dynres_predict(const DynresState* s, double load, int from, int to);

// Render-rate governor (the render thread runs): render time per frame against the guest period,
// with the emulator's back-pressure share.
void dynrt_default_params(DynrtParams* out);
void dynrt_init(DynrtState* s, const DynrtParams* params, int floor, int ceiling, int start_level);
int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
void dynrt_hold(DynrtState* s, double now, double seconds);
int dynrt_force(DynrtState* s, int level);
void dynrt_arm_descent(DynrtState* s);
int dynrt_descent_target(const DynrtState* s, double load, int level);
double dynrt_predict(const DynrtState* s, double load, int from, int to);
double dynrt_up_blocked_s(const DynrtState* s, int level, double now);

// --- frame generation (render thread) ----------------------------------------------------------------

// Frame-generation cost counters (generated frames, measured frames, their cost in ns) and a hold
// asked for by dynamic resolution (kind 0: stepped down; 1: over budget).
uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
void gl_renderer_frame_gen_hold(int kind, double seconds);

#ifdef __cplusplus
}
#endif
