// The renderer's dynamic-resolution services used by the host: the two level governors (pure
// decisions over caller-owned records), the step statistics, the host timing ledger and the
// render thread's frame-generation costs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DYNRES_MAX_LEVEL = 32 };

// The resolution governor, fed once per guest frame while drawing stays on the emulator thread.
typedef struct DynresParams {
    double window_s, late_factor, gap_factor, gap_hold_s, busy_load;
    int32_t busy_late;
    double busy2_load, down_target_load, down_spacing_s;
    int32_t down_late_now;
    double nrb_fraction, undo_delay_s, nrb_block_s, nrb_block_max_s, nrb_reset_s, up_target_load, up_headroom_s,
        up_settle_s[2], relapse_window_s, up_block_s, up_block_max_s, up_block_reset_s, share_init, share_rate,
        step_cost_init_s;
} DynresParams;

typedef struct DynresState {
    DynresParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    double sum_period, sum_busy, sum_interval;
    int32_t frames, late_frames;
    double load, vblank_hz;
    int32_t late, has_window;
    double prev_load, hold_until, headroom_s;
    int32_t ready;
    double last_change_t, last_down_t;
    int32_t last_change_up;
    double up_time[DYNRES_MAX_LEVEL + 1], up_blocked_until[DYNRES_MAX_LEVEL + 1], up_block[DYNRES_MAX_LEVEL + 1];
    double down_blocked_until, nrb_block, nrb_last_t;
    int32_t verify, step_from, step_to, windows_since_step, step_was_down;
    double load_before, load_predicted;
    int32_t undo_level;
    double undo_t, step_cost;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_t;
} DynresState;

// One guest frame: its period, the wall time since the previous sample, the part of it the host
// spent working, and whether the frame is unrepresentative.
typedef struct DynresSample {
    double period_s, interval_s, busy_s;
    int32_t skip;
} DynresSample;

// The render-rate governor, fed once per guest frame while the render thread runs.
typedef struct DynrtParams {
    double window_s, over_margin;
    int32_t over_windows;
    double over_now_load, bp_share_max, bp_share_idle, guest_late_factor, guest_bound_fraction, up_target_load,
        up_headroom_s, up_settle_s, strike_fraction, block_s, block_max_s, block_reset_s, strike_expiry_s,
        relapse_window_s, up_block_s, up_block_max_s, up_block_reset_s, share_init, share_rate, gap_factor, gap_hold_s,
        thin_ratio, descent_s, descent_target_load;
} DynrtParams;

typedef struct DynrtState {
    DynrtParams params;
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

// One guest frame: frames the render thread finished and their render cost, the time the emulator
// waited on it, and the frame-generation part of the cost.
typedef struct DynrtSample {
    double period_s, interval_s;
    int32_t frames;
    double render_s, wait_s;
    int32_t skip;
    double fg_s;
} DynrtSample;

void dynres_default_params(DynresParams* out);
void dynres_init(DynresState* s, const DynresParams* params, int floor, int ceiling, int level);
void dynres_hold(DynresState* s, double now, double seconds);
int dynres_force(DynresState* s, int level);
int dynres_sample(DynresState* s, double now, const DynresSample* sample);
void dynres_note_step_cost(DynresState* s, double seconds);
double dynres_up_blocked_s(const DynresState* s, int level, double now);

void dynrt_default_params(DynrtParams* out);
void dynrt_init(DynrtState* s, const DynrtParams* params, int floor, int ceiling, int level);
void dynrt_hold(DynrtState* s, double now, double seconds);
int dynrt_force(DynrtState* s, int level);
void dynrt_arm_descent(DynrtState* s);
int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
double dynrt_up_blocked_s(const DynrtState* s, int level, double now);

// The renderer's step statistics.
typedef struct DynresStats {
    int32_t level, ceiling, pending, reserved;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
} DynresStats;

// Running totals of main-thread renderer work, in performance-counter ticks and counts.
typedef struct HostLedger {
    uint64_t idle_ticks;          // presenting interpolation source intervals
    uint64_t pass_ticks;          // render-pass cost
    uint64_t blended_ticks;       // presenting interpolated pairs, without their swaps
    uint64_t swap_ticks;          // buffer swaps
    uint64_t blended_presents;    // interpolated pairs
    uint64_t swaps;
} HostLedger;

void gl_renderer_dynres_stats(DynresStats* out);
void gl_renderer_host_ledger(HostLedger* out);
// Clamps the level to 1..ceiling and switches the internal scale; non-zero when the scale now
// equals the level.
int gl_renderer_step_internal_scale_now(int level);

// Frame-generation cost counters (generated frames, measured frames, their cost in ns) and a hold
// asked for by dynamic resolution (kind 0: stepped down; 1: over budget).
uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
void gl_renderer_frame_gen_hold(int kind, double seconds);

#ifdef __cplusplus
}
#endif
