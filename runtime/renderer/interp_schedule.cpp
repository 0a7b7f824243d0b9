// When each host picture of a guest interval is due and which blend factor it gets, and the
// game's frame cadence as seen from one new-frame signal per vblank.
#include "psx/interp_schedule.h"

#include <cmath>

namespace {

// Limits to 0..1; anything not above 0 (NaN included) gives 0.
double clamp01(double v) { return v > 0.0 ? (v > 1.0 ? 1.0 : v) : 0.0; }

// Rounds half up, so 16683.5 becomes 16684. The argument must not be negative, because converting
// a negative double to uint64_t is undefined.
uint64_t round_tick(double t) { return uint64_t(t + 0.5); }

} // namespace

extern "C" void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s)
{
    if (s)
        *s = {};
}

extern "C" int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now,
                                                  uint64_t ticks_per_second, double source_hz, double target_hz)
{
    return frame_interpolation_schedule_begin_phase(s, now, ticks_per_second, source_hz, target_hz, 0.0, 1.0);
}

// Starts the next guest interval and maps its blend factors onto phase_lo..phase_hi. At 1,000,000
// ticks per second with 50 Hz source and 100 Hz target, P is 20000 ticks and S is 10000, so an
// interval has room for two presents.
extern "C" int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now,
                                                        uint64_t ticks_per_second, double source_hz,
                                                        double target_hz, double phase_lo, double phase_hi)
{
    if (!s)
        return 0;
    const double freq = double(ticks_per_second);
    // Rejected rates zero the whole schedule, and its zero step then makes next, due and consume
    // do nothing.
    if (ticks_per_second == 0 || !std::isfinite(source_hz) || !std::isfinite(target_hz) || source_hz < 1.0 ||
        target_hz > 1000.0 || source_hz > 1000.0 || source_hz > target_hz || freq / source_hz < 1.0 ||
        freq / target_hz < 1.0) {
        *s = {};
        return 0;
    }
    const double P = freq / source_hz, S = freq / target_hz, t = double(now), a = s->anchor;
    // The anchor is where the previous interval ended. If it lies at most one period ahead of now
    // and at most four behind, the new interval starts exactly there and next_due carries over, so
    // call jitter doesn't add up. Otherwise timing restarts from now.
    if (a > 0.0 && a <= t + P && t <= a + 4.0 * P) {
        s->start = a;
        s->anchor = a + P;
    } else {
        s->start = t;
        s->anchor = t + P;
        s->next_due = t + S;
    }
    s->end = s->anchor;
    s->step = S;
    s->phase_lo = clamp01(phase_lo);
    s->phase_hi = std::fmax(s->phase_lo, clamp01(phase_hi));
    // Catch up: at most one late present stays due.
    if (t >= s->next_due + S)
        s->next_due += std::fmax(1.0, std::floor((t - s->next_due) / S)) * S;
    return 1;
}

// Takes the next present of the interval and moves next_due on by one step, so no consume call
// belongs with it.
extern "C" int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                                 float* out_alpha)
{
    // The half tick of slack keeps a present that rounding has pushed just past the end.
    if (!s || !(s->step > 0.0) || s->next_due > s->end + 0.5)
        return 0;
    const double c = s->next_due;
    s->next_due += s->step;
    // A late present is blended for the moment it is really shown. With start 1000, end 2000, due
    // 1500 and now 1600, f is 0.6; phases 0.5..1 turn that into 0.8.
    const double p = std::fmin(std::fmax(double(now), c), s->end);
    const double f = s->end > s->start ? (p - s->start) / (s->end - s->start) : 1.0;
    if (out_tick)
        *out_tick = round_tick(p);
    if (out_alpha)
        *out_alpha = float(s->phase_lo + (s->phase_hi - s->phase_lo) * clamp01(f));
    return 1;
}

// Reports a due present without taking it; the same tick comes back until consume is called.
extern "C" int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit,
                                                uint64_t* out_tick)
{
    if (!s || !(s->step > 0.0) || !(s->next_due > 0.0))
        return 0;
    const double t = double(now);
    // Drops missed steps, but not beyond limit. With next_due 1000, step 100, now 1350 and limit
    // 1250, next_due becomes 1200, which is still due.
    if (t >= s->next_due + s->step && limit >= s->next_due + s->step)
        s->next_due += std::fmax(1.0, std::floor((std::fmin(t, limit) - s->next_due) / s->step)) * s->step;
    if (s->next_due <= t && s->next_due <= limit) {
        if (out_tick)
            *out_tick = round_tick(s->next_due);
        return 1;
    }
    return 0;
}

extern "C" void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s)
{
    if (s && s->step > 0.0)
        s->next_due += s->step;
}

extern "C" uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s)
{
    return s && s->end > 0.0 ? round_tick(s->end) : 0;
}

extern "C" void frame_flip_tracker_reset(FrameFlipTracker* t)
{
    if (t)
        *t = {0, 1, 0};
}

extern "C" int frame_flip_is_new_frame(int geometry_changed, int nothing_valid, int content_changed, int32_t x,
                                       int32_t y, int32_t prev_x, int32_t prev_y)
{
    return geometry_changed || nothing_valid || content_changed || x != prev_x || y != prev_y;
}

extern "C" uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* out_lo, double* out_hi)
{
    if (!t) {
        if (out_lo)
            *out_lo = 0.0;
        if (out_hi)
            *out_hi = 1.0;
        return 0;
    }
    // A zero-filled tracker has cadence 0, which would be a divisor below.
    if (t->cadence == 0)
        t->cadence = 1;
    if (new_frame) {
        // The first flip has no predecessor to measure from. Later flips set the cadence to the
        // vblanks since the last one, held to 1..4.
        if (t->flips != 0)
            t->cadence = t->since_flip == 0 ? 1 : (t->since_flip < 4 ? t->since_flip : 4);
        // Saturates, since wrapping to 0 would read as no flip yet.
        if (t->flips != UINT32_MAX)
            ++t->flips;
        t->since_flip = 0;
    }
    const uint32_t n = new_frame ? 0 : t->since_flip;
    // Each vblank covers one slice of the cadence. At cadence 2 the slices are 0..0.5 and 0.5..1;
    // a further repeat gives 1..1 and holds the picture.
    const double c = double(t->cadence);
    if (out_lo)
        *out_lo = clamp01(double(n) / c);
    if (out_hi)
        *out_hi = clamp01(double(n + 1) / c);
    if (n < 65535)
        t->since_flip = n + 1;
    return n;
}
