// Frame-generation pacing: the planner, the output cadence, the circuit breaker, the cost model,
// the ceiling and the guest-boundary pace. No state of its own, no allocation.
#include "psx/fg_pacing.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns guest and display timing into decisions: how many generated frames fit between two real
// ones, when the next picture is due and when generation holds back. The state lives in small
// structs owned by the caller; each is set up by its init function, except FgPace, which anchors
// itself on its first note. Times given to one struct must share one clock and unit. An estimate
// of 0 from the cost model reads as an unknown cost in fg_plan, which then grants at most one
// frame, so an expensive setting can be tried again.
constexpr double kNever = -1e30;
constexpr double kNeverTest = -1e29;
// A slot is usable when the display covers this much of its share of the guest interval.
constexpr double kSlotCover = 0.985;

// floor() of a value that may be huge, infinite or NaN, as an int that cannot overflow.
int floor_int(double v)
{
    if (!(v > -2e9))
        return v != v ? 0 : -2000000000;
    if (v > 2e9)
        return 2000000000;
    return int(std::floor(v));
}

int slot_count(double interval, double refresh)
{
    const double r = 1.0 / (interval * refresh);
    // Takes the smallest count that covers 98.5 % of the refreshes in one interval. At 30 guest
    // frames and 144 Hz there are 4.8 refreshes: 4 slots cover 0.833, so 5 are returned.
    for (int n = 1; n <= 63; ++n)
        if (!(double(n) * r < kSlotCover))
            return n;
    return 64;
}

}  // namespace

extern "C" int fg_slots(double interval, double refresh)
{
    if (!(interval > 0) || !(refresh > 0))
        return 0;
    return slot_count(interval, refresh);
}

extern "C" double fg_plan_hz(double interval, double refresh)
{
    if (!(interval > 0) || !(refresh > 0))
        return refresh;
    return double(slot_count(interval, refresh)) / interval;
}

extern "C" int fg_plan(double interval, double rate, double real_cost, double gen_cost, double fraction, int ceiling)
{
    if (!(rate > 0) || !(interval > 0) || ceiling <= 0)
        return 0;
    const int slots = floor_int(rate * interval + 0.5);
    if (slots < 2)
        return 0;
    // One slot belongs to the real frame. With a 33.3 ms interval, rate 120 and fraction 0.8, 4
    // slots allow at most 3; a 4 ms real frame leaves 22.7 ms, so a 10 ms generated frame fits
    // twice.
    const int most = std::min(slots - 1, ceiling);
    const double budget = interval * fraction;
    const double room = budget - std::max(real_cost, 0.0);
    if (!(room > 0))
        return 0;
    if (!(gen_cost > 0))
        return room >= budget / 3 ? 1 : 0;
    const int fit = floor_int(room / gen_cost);
    return fit >= most ? most : std::max(fit, 0);
}

extern "C" double fg_step_s(double interval, double rate, int n)
{
    if (rate > 0)
        return 1.0 / rate;
    if (n > 0 && interval > 0)
        return interval / (n + 1);
    return std::max(interval, 0.0);
}

extern "C" uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step)
{
    // Less than half a step late keeps the grid: step 100, due 1000, now 1040 gives 1100. From
    // 1050 on, or with due at 0 or still ahead, the grid restarts at now.
    if (due >= 1 && due <= now && now - due < step / 2)
        return due + step;
    return now + step;
}

extern "C" double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t interval)
{
    if (interval == 0)
        return 0;
    const double p = double(elapsed + step) / double(interval);
    return p < kSlotCover ? p : 0;
}

extern "C" void fg_breaker_init(FgBreaker* b, double base, double maximum, double window)
{
    *b = FgBreaker{};
    b->base = base;
    b->max_delay = maximum;
    b->window = window;
    b->open_at = kNever;
    b->last_end = kNever;
}

extern "C" double fg_breaker_trip(FgBreaker* b, double now, const char* reason)
{
    ++b->trips;
    b->reason = reason;
    // A trip during a running delay is counted and updates the reason, but does not lengthen the
    // delay.
    if (b->open_at > now)
        return b->open_at;
    // The window is measured from the end of the last delay. With base 1 and window 10, a trip at
    // 0 ends at 1, and one at 1.5 waits 2.
    if (b->delay > 0 && now - b->last_end <= b->window)
        b->delay = std::min(b->delay * 2, b->max_delay);
    else
        b->delay = b->base;
    b->open_at = b->last_end = now + b->delay;
    return b->delay;
}

extern "C" int fg_breaker_open(const FgBreaker* b, double now) { return now >= b->open_at ? 1 : 0; }

extern "C" void fg_cost_init(FgCostModel* c, double probe_base, double probe_max)
{
    *c = FgCostModel{};
    c->probe_wait = c->probe_base = probe_base;
    c->probe_max = probe_max;
    c->over_since = -1.0;
}

extern "C" void fg_cost_cold(FgCostModel* c, int n) { c->cold = std::max(c->cold, n); }

extern "C" void fg_cost_add(FgCostModel* c, double sample, double budget)
{
    if (!(sample > 0))
        return;
    if (c->cold > 0) {
        --c->cold;
        ++c->skipped;
        return;
    }
    ++c->samples;
    if (c->probing) {
        c->estimate = sample;
        c->probing = 0;
        if (budget > 0 && sample > budget)
            c->probe_wait = std::min(c->probe_wait * 2, c->probe_max);
        else
            c->probe_wait = c->probe_base;
    } else if (c->estimate <= 0) {
        c->estimate = sample;
    } else {
        if (c->clamp_outliers && sample > 4 * c->estimate)
            sample = 4 * c->estimate;
        // With clamping, a sample of 20 against an estimate of 2 counts as 8 and gives 3.2.
        c->estimate = 0.2 * sample + 0.8 * c->estimate;
    }
    if (budget <= 0 || c->estimate <= budget)
        c->over_since = -1.0;
}

extern "C" double fg_cost_estimate(FgCostModel* c, double now, double budget)
{
    if (c->estimate <= 0)
        return 0;
    if (c->probing) {
        if (now - c->probe_time < c->probe_wait)
            return c->estimate;
        // The probe ran out without a sample: over budget from now on.
        c->probing = 0;
        c->over_since = now;
    }
    // Staying over budget for probe_wait returns 0 once, which starts a probe; fg_cost_add then
    // replaces the estimate with the next counted sample.
    if (budget > 0 && c->estimate > budget) {
        if (c->over_since < 0) {
            c->over_since = now;
            return c->estimate;
        }
        if (now - c->over_since >= c->probe_wait) {
            c->over_since = now;
            c->probing = 1;
            c->probe_time = now;
            ++c->probes;
            return 0;
        }
        return c->estimate;
    }
    c->over_since = -1.0;
    return c->estimate;
}

extern "C" int fg_pace_note(FgPace* p, double now, double interval, double slack)
{
    if (!(interval > 0))
        return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = now + interval;
        return 0;
    }
    if (now > p->expected + slack) {
        p->expected = now + interval;
        return 1;
    }
    // Expected times advance on a fixed grid, so small delays do not shift it; a call more than
    // one interval early restarts it.
    if (now < p->expected - interval)
        p->expected = now + interval;
    else
        p->expected += interval;
    return 0;
}

extern "C" void fg_ceiling_init(FgCeiling* c, int n, double hold)
{
    c->current = c->maximum = n;
    c->changed_at = kNever;
    c->hold = hold;
}

extern "C" void fg_ceiling_trip(FgCeiling* c, int failed, double now)
{
    if (failed <= 0)
        return;
    // A trip cannot lower the ceiling below 1: a failure at 1 counts as 2, and 2 leaves 1.
    const int m = failed <= 2 ? 2 : failed;
    if (c->current >= m)
        c->current = m - 1;
    c->changed_at = now;
}

extern "C" int fg_ceiling_get(FgCeiling* c, double now)
{
    if (c->current >= c->maximum)
        return c->current;
    // A hold of 0 or less steps all the way up in one call: the same end, without the loop.
    if (c->hold <= 0 && now - c->changed_at >= c->hold) {
        c->current = c->maximum;
        c->changed_at = now;
        return c->current;
    }
    // Leftover time is kept. With hold 10, a change at 100 and a call at 125, two steps are taken
    // and changed_at becomes 120.
    while (now - c->changed_at >= c->hold && c->current < c->maximum) {
        ++c->current;
        c->changed_at = c->changed_at < kNeverTest ? now : c->changed_at + c->hold;
    }
    return c->current;
}
