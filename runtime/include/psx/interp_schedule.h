// The interpolation schedule of one guest interval and the frame-flip tracker: pure helpers of
// temporal frame blending. Times are performance-counter ticks held as doubles.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One guest interval's presents; all zero means no schedule.
typedef struct FrameInterpolationSchedule {
    double anchor;   // end of the interval last begun; the next begin continues from here
    double next_due; // time of the next host present
    double start;    // start of the current guest interval
    double end;      // end of the current guest interval
    double step;     // ticks per target present
    double phase_lo; // blend factor at start, 0..1
    double phase_hi; // blend factor at end, at least phase_lo
} FrameInterpolationSchedule;

// Learns how many vblanks the game shows each of its frames.
typedef struct FrameFlipTracker {
    uint32_t since_flip; // vblanks since the last new frame, saturating at 65535
    uint32_t cadence;    // vblanks per game frame, 1..4
    uint32_t flips;      // new frames seen, saturating
} FrameFlipTracker;

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double source_hz, double target_hz);
// Begins the interval that starts now (or continues from the previous one); 0 and a zeroed record
// for rates out of 1..1000, a source above the target, non-finite rates or a zero frequency.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double source_hz, double target_hz, double phase_lo, double phase_hi);
// The next present of the interval and its blend factor; 0 once the interval is exhausted.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                      float* out_alpha);
// 1 with the due tick when a present is due at now and not after limit (skipping missed ones).
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit, uint64_t* out_tick);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
// The interval's end rounded to a tick; 0 without a schedule.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int geometry_changed, int nothing_valid, int content_changed, int32_t x, int32_t y,
                            int32_t prev_x, int32_t prev_y);
// Notes one vblank; writes the blend factors at its start and end and returns the position of the
// vblank within the current game frame.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* out_lo, double* out_hi);

#ifdef __cplusplus
}
#endif
