// The renderer's pure helpers of render-pass planning: the phase planner, the pass budget and
// cost model, the phase lookup with snapping, and the choice of generation slots.
#include "psx/render_pass_plan.h"

#include <algorithm>
#include <cmath>

// Render-pass helpers used by temporal blending: cost smoothing and the choice among generations
// and among a generation's images.
extern "C" double render_pass_ema(double old_value, double new_value)
{
    // The negated comparison also rejects NaN, so a bad measurement leaves the old average
    // untouched.
    if (!(new_value >= 0.0) || !std::isfinite(new_value))
        return old_value;
    // Zero or less means there is no history yet, so the first good value is taken whole. After
    // that, 100 followed by 200 gives 125.
    if (old_value <= 0.0)
        return new_value;
    return 0.75 * old_value + 0.25 * new_value;
}

// Returns the index of the smallest value among the slots set in the mask, the lowest index on a
// tie, or -1 if no slot qualifies. The scan stops at 32 because a wider shift of the 32-bit mask
// would be undefined.
extern "C" int32_t render_pass_generation_oldest(uint32_t mask, const uint64_t* values, uint32_t count)
{
    if (!values)
        return -1;
    int32_t best = -1;
    for (uint32_t i = 0; i < count && i < 32; ++i)
        if ((mask >> i) & 1u && (best < 0 || values[i] < values[best]))
            best = int32_t(i);
    return best;
}

extern "C" int32_t render_pass_gen_flip_matches(uint32_t flip, int32_t gx, int32_t gy, int32_t gpath, int32_t gw,
                                                int32_t gh, int32_t cx, int32_t cy, int32_t cpath, int32_t cw,
                                                int32_t ch)
{
    if (gpath != cpath || gw != cw || gh != ch)
        return 0;
    const bool same_origin = gx == cx && gy == cy;
    // Flip 0 needs the same origin and flip 1 a different one; any other flip value never matches.
    return (flip == 0 && same_origin) || (flip == 1 && !same_origin);
}

namespace {

// The segment of an ascending 16.16 table around position x (in spans), snapped to an entry
// within 1/256 of it.
void phase_lookup(const uint32_t* phases, uint32_t count, double x, uint32_t& a, uint32_t& b, float& f)
{
    const double p = x * 65536.0;
    a = b = 0;
    f = 0.0f;
    // Positions at or before the first entry, and NaN through the negated test, resolve to entry
    // 0. A one-entry table always returns here or just below, so the segment search has at least
    // two entries.
    if (!(p > double(phases[0])))
        return;
    if (p >= double(phases[count - 1])) {
        a = b = count - 1;
        return;
    }
    uint32_t i = 0;
    while (i + 2 < count && p >= double(phases[i + 1]))
        ++i;
    const double span = double(phases[i + 1]) - double(phases[i]);
    const double g = span != 0.0 ? (p - double(phases[i])) / span : 0.0;
    // Near either end both indices name the same entry and the fraction stays 0, so nothing is
    // blended. With entries 16384 and 49152, x = 0.5 gives p = 32768 and g = 0.5, which blends
    // entries 0 and 1 equally.
    if (g <= 1.0 / 256.0) {
        a = b = i;
    } else if (g >= 255.0 / 256.0) {
        a = b = i + 1;
    } else {
        a = i;
        b = i + 1;
        f = float(g);
    }
}

int32_t answer_lookup(const uint32_t* phases, uint32_t count, double x, int32_t hold, uint32_t* i0, uint32_t* i1,
                      float* fraction)
{
    uint32_t a, b;
    float f;
    phase_lookup(phases, count, x, a, b, f);
    // Holding drops the blend and keeps the lower entry, except that a position already snapped
    // upward keeps the upper one.
    if (hold) {
        b = a;
        f = 0.0f;
    }
    if (i0)
        *i0 = a;
    if (i1)
        *i1 = b;
    if (fraction)
        *fraction = f;
    return 1;
}

}  // namespace

extern "C" int32_t render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* i0, uint32_t* i1,
                                      float* fraction)
{
    if (!phases || count == 0)
        return 0;
    return answer_lookup(phases, count, x, 0, i0, i1, fraction);
}

extern "C" int32_t render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* i0,
                                          uint32_t* i1, float* fraction)
{
    // Unlike render_pass_select, this refuses NaN and positions more than four spans along instead
    // of clamping them. The outputs are not written when 0 is returned.
    if (!(x <= 4.0) || !phases || count == 0)
        return 0;
    return answer_lookup(phases, count, x, 0, i0, i1, fraction);
}

extern "C" int32_t render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int32_t hold,
                                               uint32_t* i0, uint32_t* i1, float* fraction)
{
    if (!(x <= 4.0) || !phases || count == 0)
        return 0;
    return answer_lookup(phases, count, x, hold, i0, i1, fraction);
}

// Planning of render-pass generations: which present times get a pass picture.
extern "C" uint32_t render_pass_plan_phases(const RenderPassPlan* plan, uint32_t* phases, uint32_t* candidates)
{
    // Cleared before validation, and later set to the count before limits, so a caller can tell
    // "nothing due" from "due but not affordable".
    if (candidates)
        *candidates = 0;
    if (!plan || !phases || plan->maximum == 0 || !(plan->span > 0) || !std::isfinite(plan->span) ||
        !(plan->step > 0) || !std::isfinite(plan->step) || !std::isfinite(plan->start) ||
        !std::isfinite(plan->next_due))
        return 0;
    const double first_phase = 1.0 / 64.0, end = plan->start + plan->span;
    // The first due time at or after the lowest phase, on the schedule's grid.
    double t = plan->next_due;
    const double lowest = plan->start + plan->span * first_phase;
    // Advances by whole steps to stay on the grid: with start 0, span 64, step 10 and next_due -5,
    // lowest is 1 and t becomes 5.
    if (t < lowest)
        t += std::ceil((lowest - t) / plan->step) * plan->step;
    double found[64];
    uint32_t count = 0;
    for (; t < end && count < 64; t += plan->step) {
        const double phase = (t - plan->start) / plan->span;
        if (phase >= first_phase && phase < 1.0)
            found[count++] = phase;
    }
    if (candidates)
        *candidates = count;
    uint32_t n = std::min<uint32_t>({count, plan->maximum, 16u});
    // A negative budget means no cost limit. With an unknown cost, a positive budget still allows
    // one phase, so that a pass can be measured.
    if (plan->budget >= 0) {
        if (plan->cost > 0)
            n = uint32_t(std::min<double>(n, std::floor(plan->budget / plan->cost)));
        else if (plan->budget > 0)
            n = std::min<uint32_t>(n, 1);
        else
            n = 0;
    }
    uint32_t stored = 0;
    int64_t last = -1;
    for (uint32_t j = 0; j < n; ++j) {
        // When fewer phases fit than are due, picks the middle of n equal shares: 10 candidates
        // and n = 3 give indices 1, 5 and 8.
        const int64_t i = n < count ? int64_t((j + 0.5) * double(count) / double(n)) : int64_t(j);
        if (i == last || i >= int64_t(count))
            continue;
        last = i;
        const double q = std::floor(found[i] * 65536.0 + 0.5);
        // Rounding can lift a phase just under 1 to 65536; the clamp keeps it below a full span.
        phases[stored++] = uint32_t(std::clamp(q, 1.0, 65535.0));
    }
    return stored;
}

extern "C" double render_pass_budget(double free_ticks, double pass_ticks, double span, double fraction)
{
    if (!(span > 0) || !(fraction > 0))
        return 0;
    // Negative tick counts add nothing and the fraction is capped at 1. Pass 100, free 300 and
    // fraction 0.5 give 200, if the span is at least that long.
    return std::min(span, (std::max(pass_ticks, 0.0) + std::max(free_ticks, 0.0)) * std::min(1.0, fraction));
}

extern "C" void render_pass_cost_add(RenderPassCostModel* m, double ticks, int32_t allocated)
{
    if (!m || !(ticks >= 0) || !std::isfinite(ticks))
        return;
    // A pass that created GL objects is not typical; only a long run of them counts.
    if (allocated && m->skipped_allocating < 8) {
        ++m->skipped_allocating;
        return;
    }
    // A measured pass restarts the count of plans without one.
    m->skipped_allocating = 0;
    m->plans = 0;
    // Once three samples exist, each new cost moves the estimate by a quarter of the difference.
    if (m->sample_count >= 3) {
        m->estimate = m->estimate <= 0 ? ticks : 0.25 * ticks + 0.75 * m->estimate;
        return;
    }
    m->samples[m->sample_count++] = ticks;
    if (m->sample_count < 3)
        return;
    double s[3] = {m->samples[0], m->samples[1], m->samples[2]};
    std::sort(s, s + 3);
    const double median = s[1];
    // Judges the last re-measurement. A drop to 75% or less of the old estimate restores the
    // default interval; otherwise the wait grows through 60, 120, 240, 480 and 960 plans, where it
    // stops.
    if (m->estimate_before_rewarm > 0) {
        if (median <= 0.75 * m->estimate_before_rewarm)
            m->rewarm_interval = 0;
        else if (m->rewarm_interval < 60)
            m->rewarm_interval = 60;
        else if (m->rewarm_interval <= 480)
            m->rewarm_interval *= 2;
        m->estimate_before_rewarm = 0;
    }
    // The median of three keeps a single outlier out of the starting estimate.
    m->estimate = median;
}

extern "C" double render_pass_cost_estimate(const RenderPassCostModel* m)
{
    // Reads as 0, meaning unknown, until three samples are in, even though the old estimate is
    // still stored during re-measurement.
    return m && m->sample_count >= 3 ? m->estimate : 0.0;
}

extern "C" int32_t render_pass_cost_note_plan(RenderPassCostModel* m)
{
    if (!m || m->sample_count < 3)
        return 0;
    // Counts plans since the last measured pass. If a high estimate keeps passes from running, no
    // new sample can correct it, so after 30 plans, or the longer interval, the samples are
    // discarded and measuring starts again.
    ++m->plans;
    if (m->plans < (m->rewarm_interval ? m->rewarm_interval : 30u))
        return 0;
    m->estimate_before_rewarm = m->estimate;
    m->sample_count = 0;
    m->plans = 0;
    return 1;
}

// Picks a slot to overwrite, never the current one: the first invalid slot, else the one with the
// lowest order. Without orders it takes the first other slot, and it returns -1 when there is
// none.
extern "C" int32_t render_pass_generation_write(int32_t current, uint32_t valid_mask, const uint64_t* orders,
                                                uint32_t count)
{
    count = std::min<uint32_t>(count, 32);
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t(i) != current && !((valid_mask >> i) & 1u))
            return int32_t(i);
    int32_t best = -1;
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t(i) != current && (best < 0 || (orders && orders[i] < orders[best])))
            best = int32_t(i);
    return best;
}

extern "C" int32_t render_pass_stereo_pair_fresh(uint64_t stamp, uint64_t now, uint32_t vblank_cycles)
{
    // The order test comes first because the unsigned subtraction would wrap for a stamp in the
    // future. The limit is inclusive, and 24ull makes the product 64-bit so it cannot overflow.
    return now >= stamp && now - stamp <= 24ull * vblank_cycles ? 1 : 0;
}
