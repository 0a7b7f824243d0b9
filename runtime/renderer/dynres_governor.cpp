// The resolution and render-rate governors: windows of per-frame samples, a decision at the end
// of each window, and a verification of every step two windows later against the load predicted
// for it. Both predict the load at another level with load(n) = load(c) * ((n/c)^2 * k + (1 - k)),
// k being the learnt share of the load that scales with the pixel count.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "psx/gl_dynres.h"

namespace {

// Far enough in the past that every "has this much time passed" test against it succeeds and every
// relapse test fails, so no separate flag is needed for an event that has not happened.
constexpr double kNever = -1e9;
// Slack for sums of frame periods: thirty periods of 1/60 s can add up to a hair under 0.5 s, and
// without the slack such a window would take one frame more.
constexpr double kEps = 1e-9;

const char* const kStart = "start";
const char* const kForced = "forced";
const char* const kForceReleased = "force released";
const char* const kGap = "gap";
const char* const kHeadroom = "headroom";
const char* const kBusyTwo = "busy for two windows";
const char* const kBusyLate = "busy with late frames";
const char* const kUndo = "undo";
const char* const kNotResolutionBound = "down step did not lower the load (not resolution-bound)";
const char* const kOverInterval = "render cost over the interval";
const char* const kOverBudget = "render cost over budget";
const char* const kQueueFull = "queue full (render thread behind)";
const char* const kFastDescent = "fast descent (predicted from area)";
const char* const kOneStrike = "down step removed less than predicted (one strike)";
const char* const kTwoStrikes = "two down steps did not lower the cost: undone, down steps blocked";
const char* const kOverAtFloor = "over budget at the floor";
const char* const kGuestBound = "guest-bound (no step)";

// With k 0.6, a load of 0.9 at level 4 becomes 0.9 * (0.5625 * 0.6 + 0.4) = 0.664 at level 3: only
// the scaled share shrinks with the area, the rest stays.
double predict(double k, double load, int from, int to)
{
    // A level that is not positive has no area to compare, so the load comes back unchanged and
    // the division below cannot be by zero.
    if (from <= 0 || to <= 0)
        return load;
    const double r = double(to) / double(from);
    return load * (r * r * k + (1.0 - k));
}

// The share k learnt from a verified step: how much of the load followed the pixel count.
double learn_share(double k, double rate, double load, double load_before, int from, int to)
{
    // A load near zero or an unchanged level would put a near-zero divisor below. The negated
    // comparison turns a NaN load away as well.
    if (!(load_before > 0.05) || from == to)
        return k;
    // Solves the load formula for k. A step from 4 to 3 changes the area by -0.4375; a load going
    // from 0.9 to 0.7 changes by -0.222, which gives 0.508. At rate 0.3 a share of 0.6 then moves
    // to 0.572. The clamp stops one noisy window from teaching that the load ignores the pixel
    // count or follows nothing else.
    const double area = double(to) * double(to) / (double(from) * double(from)) - 1.0;
    const double r = std::clamp((load / load_before - 1.0) / area, 0.1, 0.95);
    return k + (r - k) * rate;
}

bool is_finite(double v) { return std::isfinite(v); }

// Set-up common to both governors. The parameters must already be in s->p, because the share and
// the block lengths are read from there.
template <typename State>
void init_common(State* s, int floor, int ceiling, int start)
{
    // The order matters: the floor is limited by the clamped ceiling and the start by both, so
    // floor <= level <= ceiling holds from here on. A floor of 5 with a ceiling of 3 gives 3 for
    // both.
    s->ceiling = std::clamp(ceiling, 1, int(DYNRES_MAX_LEVEL));
    s->floor = std::clamp(floor, 1, s->ceiling);
    s->level = std::clamp(start, s->floor, s->ceiling);
    s->scaled_share = s->p.share_init;
    s->last_change_t = s->last_down_t = kNever;
    // The per-level arrays are indexed by the level itself, so they need DYNRES_MAX_LEVEL + 1
    // entries.
    for (int i = 0; i <= DYNRES_MAX_LEVEL; ++i) {
        s->up_time[i] = kNever;
        s->up_block[i] = s->p.up_block_s;
    }
    s->last_reason = kStart;
}

template <typename State>
void reason(State* s, const char* text, double now)
{
    s->last_reason = text;
    s->last_reason_t = now;
}

// A level's block of steps up returns to its first length once the level has been held long enough
// since the step up into it.
template <typename State>
void age_up_block(State* s, double now)
{
    const int l = s->level;
    // This is also true while up_time is kNever, so a level that was not entered by a step up goes
    // back to the first block length at once.
    if (now - s->up_time[l] >= s->p.up_block_reset_s) {
        s->up_block[l] = s->p.up_block_s;
        s->up_time[l] = kNever;
    }
}

// Leaving a level soon after stepping up into it blocks steps up into it, for doubling lengths.
template <typename State>
void note_relapse(State* s, double now)
{
    // Reads the level being left, so callers must run this before they assign the new level. With
    // the default parameters repeated relapses block for 10, 20, 40, 80 and then 160 s.
    const int l = s->level;
    if (now - s->up_time[l] < s->p.relapse_window_s) {
        s->up_blocked_until[l] = now + s->up_block[l];
        s->up_block[l] = std::min(2.0 * s->up_block[l], s->p.up_block_max_s);
        ++s->relapses;
    }
    // Forgets the step up, so leaving this level again counts as a relapse only after another step
    // up into it.
    s->up_time[l] = kNever;
}

template <typename State>
double up_blocked_s(const State* s, int level, double now)
{
    // The interface functions pass the caller's level straight through, so the range is checked
    // before it becomes an index.
    if (level < 0 || level > DYNRES_MAX_LEVEL)
        return 0.0;
    return std::max(0.0, s->up_blocked_until[level] - now);
}

// --- resolution governor -----------------------------------------------------------------------------

void res_window_reset(DynresState* s)
{
    // Drops the evidence gathered so far, including headroom and a step still waiting for its
    // verdict. A pending undo and the block times survive.
    s->sum_period = s->sum_busy = s->sum_interval = 0;
    s->frames = s->late_frames = 0;
    s->headroom_s = 0;
    s->verify = 0;
    // The mark for "no previous window": -1 lies below any positive load limit, so the two-window
    // busy rule needs two new windows after a reset or a step.
    s->prev_load = -1;
    s->ready = 0;
}

void res_discard_window(DynresState* s)
{
    // Only a window that had already collected frames counts as held, so repeated calls during a
    // hold do not inflate the figure.
    if (s->frames > 0)
        ++s->held_windows;
    res_window_reset(s);
}

void step_up(DynresState* s, double now, double load, int to)
{
    s->verify = 1;
    s->step_from = s->level;
    s->step_to = to;
    s->windows_since_step = 0;
    s->step_was_down = 0;
    s->load_before = load;
    // The prediction must be made while s->level is still the old level. res_verify compares it
    // with the load measured two windows later.
    s->load_predicted = predict(s->scaled_share, load, s->level, to);
    s->level = to;
    // The time of entry lets note_relapse recognise a quick retreat from this level and
    // age_up_block recognise a long stay.
    s->up_time[to] = now;
    s->last_change_t = now;
    s->last_change_up = 1;
    s->headroom_s = 0;
    s->ready = 0;
    s->prev_load = -1;
    ++s->ups;
    reason(s, kHeadroom, now);
}

int step_down(DynresState* s, double now, double load, const char* why)
{
    // Takes the highest lower level whose predicted load meets the target, else the floor. With k
    // 0.6 and a load of 1.1 at level 6, level 5 predicts 0.898 and level 4 predicts 0.733, so a
    // target of 0.8 goes straight to 4.
    int target = s->floor;
    for (int n = s->level - 1; n >= s->floor; --n)
        if (predict(s->scaled_share, load, s->level, n) <= s->p.down_target_load) {
            target = n;
            break;
        }
    // Must come before s->level changes, since the relapse belongs to the level being left.
    note_relapse(s, now);
    s->verify = 1;
    s->step_from = s->level;
    s->step_to = target;
    s->windows_since_step = 0;
    s->step_was_down = 1;
    s->load_before = load;
    s->load_predicted = predict(s->scaled_share, load, s->level, target);
    s->level = target;
    s->last_down_t = s->last_change_t = now;
    s->last_change_up = 0;
    s->headroom_s = 0;
    s->ready = 0;
    s->prev_load = -1;
    ++s->downs;
    reason(s, why, now);
    return target;
}

// The verdict on the step two windows back: a step down that removed too little of its predicted
// drop means the level is not what limits the frame, so it is undone and steps down are blocked.
void res_verify(DynresState* s, double now)
{
    s->verify = 0;
    const double predicted_drop = s->load_before - s->load_predicted;
    // With a load of 1.0 before the step, 0.7 predicted and a fraction of 0.3, the load has to
    // fall by at least 0.09. A measured 0.95 fell by only 0.05 and fails. An ineffective step
    // returns early and teaches no share.
    if (s->step_was_down && predicted_drop > 0 && s->load_before - s->load < s->p.nrb_fraction * predicted_drop) {
        // The block starts over when the last such verdict is older than nrb_reset_s, otherwise it
        // continues from the doubled length: 30, 60, 120 s and so on up to the maximum.
        const double f = now - s->nrb_last_t > s->p.nrb_reset_s ? s->p.nrb_block_s : s->nrb_block;
        s->down_blocked_until = now + f;
        s->nrb_block = std::min(2.0 * f, s->p.nrb_block_max_s);
        s->nrb_last_t = now;
        // Only schedules the undo. close_window carries it out at the first window end at or after
        // undo_t and makes no other decision until then.
        s->undo_level = s->step_from;
        s->undo_t = now + s->p.undo_delay_s;
        reason(s, kNotResolutionBound, now);
        return;
    }
    s->scaled_share = learn_share(s->scaled_share, s->p.share_rate, s->load, s->load_before, s->step_from, s->step_to);
}

int close_window(DynresState* s, double now)
{
    // Kept before the sums are cleared, because headroom is counted in seconds of window time
    // further down.
    const double window_period = s->sum_period;
    s->load = s->sum_busy / s->sum_period;
    s->vblank_hz = s->sum_interval > 0 ? double(s->frames) / s->sum_interval : 0.0;
    s->late = s->late_frames;
    s->has_window = 1;
    ++s->windows;
    s->sum_period = s->sum_busy = s->sum_interval = 0;
    s->frames = s->late_frames = 0;

    bool decide = true;
    if (s->verify) {
        // A step up happens on a sample inside a window, so the first window closed after it can
        // mix frames of both levels. It is measured but neither judged nor used for a decision.
        if (s->windows_since_step == 0) {
            ++s->windows_since_step;
            decide = false;
        } else {
            res_verify(s, now);
        }
    }
    // Zero means that no undo is pending, which works because real levels start at 1.
    if (s->undo_level) {
        if (now < s->undo_t) {
            decide = false;
        } else {
            // When the clamped target is already the current level there is nothing to undo, and
            // the window goes on to a normal decision.
            const int target = std::clamp(int(s->undo_level), s->floor, s->ceiling);
            s->undo_level = 0;
            if (target != s->level) {
                ++s->undos;
                s->level = target;
                s->last_change_t = now;
                s->last_change_up = 1;
                s->prev_load = -1;
                s->headroom_s = 0;
                s->ready = 0;
                reason(s, kUndo, now);
                return target;
            }
        }
    }
    age_up_block(s, now);
    // The previous load is read before it is replaced, and it is replaced even in windows that
    // decide nothing, so the next window has a neighbour to compare with.
    const double prev = s->prev_load;
    s->prev_load = s->load;
    if (!decide)
        return s->level;

    const DynresParams& p = s->p;
    // Busy means either one window with high load and enough late frames, or two windows in a row
    // above the second limit even if no frame was late.
    const bool busy = (s->load >= p.busy_load && s->late >= p.busy_late) || (s->load > p.busy2_load && prev > p.busy2_load);
    if (busy) {
        s->headroom_s = 0;
        s->ready = 0;
        // Steps down keep their spacing unless many frames were late. With the defaults, six late
        // frames in one window override the 2 s wait, but the floor and a block hold regardless.
        if (s->level > s->floor && now >= s->down_blocked_until &&
            (now - s->last_down_t >= p.down_spacing_s || s->late >= p.down_late_now))
            return step_down(s, now, s->load, s->late < p.busy_late ? kBusyTwo : kBusyLate);
        return s->level;
    }
    // Besides clearing the headroom, this return keeps level + 1 within the arrays for the code
    // below.
    if (s->level >= s->ceiling) {
        s->headroom_s = 0;
        s->ready = 0;
        return s->level;
    }
    // Headroom has to be unbroken. With k 0.6, a load of 0.5 at level 4 predicts 0.669 at level 5,
    // under the 0.75 target; six such windows of 0.5 s reach the required 3 s, and one late frame
    // starts the count again.
    if (s->late > 0)
        s->headroom_s = 0;
    else if (predict(s->scaled_share, s->load, s->level, s->level + 1) <= p.up_target_load)
        s->headroom_s += window_period;
    else
        s->headroom_s = 0;
    // The first entry applies after a step up or an undo, the second and by default longer one
    // after a step down.
    const double settle = p.up_settle_s[s->last_change_up ? 0 : 1];
    // Only permission for a step up: dynres_sample takes it on a later frame that has room for the
    // cost of the step.
    s->ready = s->headroom_s >= p.up_headroom_s - kEps && now - s->last_change_t >= settle &&
               now >= s->up_blocked_until[s->level + 1];
    return s->level;
}

// --- render-rate governor ------------------------------------------------------------------------------

void rt_window_reset(DynrtState* s)
{
    // Clears the sums and the running evidence. Strikes, down-step blocks and an armed descent are
    // left alone.
    s->sum_period = s->sum_interval = s->sum_render = s->sum_wait = s->sum_fg = 0;
    s->samples = s->frames = 0;
    s->headroom_s = 0;
    s->verify = 0;
    s->over_run = 0;
}

void rt_discard_window(DynrtState* s)
{
    if (s->samples > 0)
        ++s->held_windows;
    rt_window_reset(s);
}

void rt_step(DynrtState* s, double now, int to, int down, double load, double bp, const char* why)
{
    s->verify = 1;
    s->step_from = s->level;
    s->step_to = to;
    s->windows_since_step = 0;
    s->step_was_down = down;
    s->load_before = load;
    // The queue share before the step lets rt_verify accept a step that emptied the queue although
    // the load hardly moved.
    s->bp_before = bp;
    s->load_predicted = predict(s->scaled_share, load, s->level, to);
    if (down) {
        // Needs the old level and so stands before the assignment below.
        note_relapse(s, now);
        s->last_down_t = now;
        ++s->downs;
    } else {
        s->up_time[to] = now;
        ++s->ups;
    }
    s->level = to;
    s->last_change_t = now;
    s->over_run = 0;
    s->headroom_s = 0;
    reason(s, why, now);
}

int descent_target(const DynrtState* s, double load, int level)
{
    // Assumes that the whole load follows the area, without the learnt share. A load of 1.3 at
    // level 6 gives 0.903 at level 5 and 0.578 at level 4, so a target of 0.78 picks 4.
    for (int n = level - 1; n > s->floor; --n)
        if (s->p.descent_target_load >= double(n) * double(n) * load / (double(level) * double(level)))
            return n;
    // No level above the floor fits. The minimum keeps a level already below the floor from being
    // raised by a descent.
    return std::min(s->floor, level);
}

// Returns false when the verdict ended the window (two strikes undo the step).
bool rt_verify(DynrtState* s, double now, bool* descent_usable)
{
    s->verify = 0;
    const double predicted_drop = s->load_before - s->load_predicted;
    // The wait share went from full to idle, so the step relieved the render thread and earns no
    // strike.
    const bool emptied_queue = s->bp_before >= s->p.bp_share_max && s->bp_share < s->p.bp_share_idle;
    if (s->step_was_down && predicted_drop > 0 && s->load_before - s->load < s->p.strike_fraction * predicted_drop &&
        !emptied_queue) {
        s->descent_armed = 0;
        // Second strike: steps down are blocked for a time that doubles on repeats, and the level
        // goes back to where the failed steps began. After 6 to 5 and then 5 to 4 that is 6.
        if (s->strike) {
            s->strike = 0;
            const double w = now - s->block_last_t > s->p.block_reset_s ? s->p.block_s : s->block;
            s->down_blocked_until = now + w;
            s->block = std::min(2.0 * w, s->p.block_max_s);
            s->block_last_t = now;
            const int back = std::clamp(std::max(int(s->strike_level), int(s->step_from)), s->floor, s->ceiling);
            if (back != s->level) {
                ++s->undos;
                s->last_change_t = now;
                s->level = back;
            }
            s->over_run = 0;
            s->headroom_s = 0;
            reason(s, kTwoStrikes, now);
            return false;
        }
        // A first strike is only noted, with the level to go back to. It withdraws the fast
        // descent for this window, so a further step down goes one level at a time.
        s->strike = 1;
        s->strike_level = s->step_from;
        s->strike_t = now;
        reason(s, kOneStrike, now);
        *descent_usable = false;
        return true;
    }
    // A step down that worked clears the strike, so two strikes must come without a successful
    // step down between them.
    if (s->step_was_down)
        s->strike = 0;
    s->scaled_share = learn_share(s->scaled_share, s->p.share_rate, s->load, s->load_before, s->step_from, s->step_to);
    return true;
}

void rt_over(DynrtState* s, double now, bool descent_usable)
{
    const DynrtParams& p = s->p;
    ++s->over_run;
    s->headroom_s = 0;
    // Only the text changes here, so last_reason_t still gives the time of the last recorded
    // event.
    if (s->level <= s->floor) {
        s->last_reason = kOverAtFloor;
        return;
    }
    if (now < s->down_blocked_until)
        return;
    const bool queue_full = s->bp_share >= p.bp_share_max;
    // A full queue or a render cost of a whole interval acts after one window; a load merely over
    // budget must last over_windows in a row.
    const bool immediate = queue_full || s->load >= p.over_now_load;
    if (!immediate && s->over_run < p.over_windows)
        return;
    const char* text = queue_full ? kQueueFull : immediate ? kOverInterval : kOverBudget;
    int target = s->level - 1;
    if (descent_usable) {
        // A full queue on its own does not justify a jump of several levels, so that case keeps to
        // one step until the load or the length of the run confirms it.
        if (s->load >= p.over_now_load || s->over_run >= p.over_windows) {
            const int w = descent_target(s, s->load, s->level);
            if (w < target) {
                ++s->fast_downs;
                target = w;
                text = kFastDescent;
            }
        }
        s->descent_used = 1;
    }
    rt_step(s, now, target, 1, s->load, s->bp_share, text);
}

void rt_not_over(DynrtState* s, double now, double window_period)
{
    const DynrtParams& p = s->p;
    s->over_run = 0;
    // The descent serves one overload: once it has been used, the first window that is not over
    // ends it.
    if (s->descent_used)
        s->descent_armed = 0;
    if (s->guest_bound)
        s->last_reason = kGuestBound;
    // At the ceiling there is no next level, so this also guards the level + 1 index below.
    if (s->level >= s->ceiling) {
        s->headroom_s = 0;
        return;
    }
    if (s->bp_share < p.bp_share_idle && predict(s->scaled_share, s->load, s->level, s->level + 1) <= p.up_target_load)
        s->headroom_s += window_period;
    else
        s->headroom_s = 0;
    // The step is taken right here at the window end, whereas the resolution governor waits for a
    // frame with room to spare.
    if (s->headroom_s >= p.up_headroom_s - kEps && now - s->last_change_t >= p.up_settle_s &&
        now >= s->up_blocked_until[s->level + 1]) {
        s->descent_armed = 0;
        rt_step(s, now, s->level + 1, 0, s->load, s->bp_share, kHeadroom);
    }
}

int rt_close_window(DynrtState* s, double now)
{
    const DynrtParams& p = s->p;
    ++s->windows;
    const double sum_period = s->sum_period, sum_interval = s->sum_interval, sum_render = s->sum_render,
                 sum_wait = s->sum_wait, sum_fg = s->sum_fg;
    const int samples = s->samples, frames = s->frames;
    s->sum_period = s->sum_interval = s->sum_render = s->sum_wait = s->sum_fg = 0;
    s->samples = s->frames = 0;

    // Too few rendered frames make the cost per frame unreliable. At a ratio of 0.5, 15 samples
    // need at least 8 frames. A thin window also drops a pending verification, so that step goes
    // unjudged.
    if (frames <= 0 || p.thin_ratio * samples > frames) {
        ++s->thin_windows;
        s->over_run = 0;
        s->headroom_s = 0;
        s->verify = 0;
        return s->level;
    }
    // Cost is taken per rendered frame and set against the mean period, so samples without a
    // finished frame do not make the load look lower.
    const double mean_period = sum_period / samples, mean_interval = sum_interval / samples;
    const double per_frame = sum_render / frames;
    s->load = per_frame / mean_period;
    s->base_load = ((sum_render - sum_fg) / frames) / mean_period;
    s->bp_share = sum_interval > 0 ? sum_wait / sum_interval : 0.0;
    s->guest_hz = sum_interval > 0 ? samples / sum_interval : 0.0;
    s->has_window = 1;

    // Zero means armed but not started: the time limit runs from the first window that has enough
    // frames.
    if (s->descent_armed && s->descent_until <= 0)
        s->descent_until = now + p.descent_s;
    if (s->descent_armed && now > s->descent_until)
        s->descent_armed = 0;
    // A copy for this window only, because a first strike in rt_verify can withdraw it.
    bool descent_usable = s->descent_armed != 0;

    // The queue is idle and intervals run late, yet rendering fills only part of them: the delay
    // comes from elsewhere, so a lower level would not help and the window is not treated as over.
    if (s->bp_share < p.bp_share_idle && mean_interval > p.guest_late_factor * mean_period) {
        s->guest_bound = per_frame < p.guest_bound_fraction * mean_interval;
        if (s->guest_bound)
            ++s->guest_bound_windows;
    } else {
        s->guest_bound = 0;
    }

    bool first_after_step = false;
    if (s->verify) {
        if (s->windows_since_step == 0) {
            ++s->windows_since_step;
            first_after_step = true;
        } else if (!rt_verify(s, now, &descent_usable)) {
            return s->level;
        }
    }
    if (!first_after_step && s->strike && now - s->strike_t > p.strike_expiry_s)
        s->strike = 0;
    age_up_block(s, now);
    if (first_after_step)
        return s->level;

    // With the default margin a load of 0.85 counts as over, and so does a wait share of 0.05
    // whatever the load is.
    s->over = !s->guest_bound && (s->load >= 1.0 - p.over_margin || s->bp_share >= p.bp_share_max);
    if (s->over)
        rt_over(s, now, descent_usable);
    else
        rt_not_over(s, now, sum_period);
    return s->level;
}

}  // namespace

// --- resolution governor: interface ------------------------------------------------------------------

extern "C" void dynres_default_params(DynresParams* out)
{
    if (!out)
        return;
    *out = DynresParams{};
    out->window_s = 0.5;
    out->late_factor = 1.1;
    out->gap_factor = 4.0;
    out->gap_hold_s = 1.0;
    out->busy_load = 0.9;
    out->busy_late = 2;
    out->busy2_load = 0.92;
    // The gap between the limits prevents oscillation: steps down aim below 0.8, steps up must
    // predict 0.75 or less, and busy begins at 0.9.
    out->down_target_load = 0.8;
    out->down_spacing_s = 2.0;
    out->down_late_now = 6;
    out->nrb_fraction = 0.3;
    out->undo_delay_s = 1.0;
    out->nrb_block_s = 30;
    out->nrb_block_max_s = 480;
    out->nrb_reset_s = 300;
    out->up_target_load = 0.75;
    out->up_headroom_s = 3.0;
    out->up_settle_s[0] = 3.0;
    out->up_settle_s[1] = 5.0;
    out->relapse_window_s = 10;
    out->up_block_s = 10;
    out->up_block_max_s = 160;
    out->up_block_reset_s = 60;
    out->share_init = 0.6;
    out->share_rate = 0.3;
    out->step_cost_init_s = 0.004;
}

extern "C" void dynres_init(DynresState* s, const DynresParams* params, int floor, int ceiling, int start_level)
{
    if (!s)
        return;
    // Copied out before the state is cleared, so params may point at the parameters inside s
    // itself.
    DynresParams p;
    if (params)
        p = *params;
    else
        dynres_default_params(&p);
    // Zero is the idle value of the forced level, the pending undo, the hold time and the blocks;
    // fields whose idle value differs are set below.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->p = p;
    init_common(s, floor, ceiling, start_level);
    s->prev_load = -1;
    s->nrb_last_t = kNever;
    s->nrb_block = p.nrb_block_s;
    s->step_cost = p.step_cost_init_s;
}

extern "C" int dynres_sample(DynresState* s, double now, const DynresSample* x)
{
    if (!s)
        return 0;
    // An unusable sample changes nothing and returns the current level. The negated comparisons
    // catch NaN too, and a forced level stops all measuring.
    if (s->forced || !x || !(x->period_s > 0) || !is_finite(x->period_s) || !is_finite(x->interval_s) ||
        !(x->interval_s >= 0) || !is_finite(x->busy_s) || !is_finite(now))
        return s->level;
    if (x->skip) {
        res_discard_window(s);
        return s->level;
    }
    if (now < s->hold_until) {
        if (s->frames > 0)
            res_discard_window(s);
        return s->level;
    }
    const DynresParams& p = s->p;
    // An interval of several periods is a stall and not load, so it throws the window away and
    // pauses measuring for a while.
    if (x->interval_s > p.gap_factor * x->period_s) {
        dynres_hold(s, now, p.gap_hold_s);
        s->last_reason = kGap;
        return s->level;
    }
    const double busy = std::max(x->busy_s, 0.0);
    // The step happens only on a frame with enough time left: with a period of 16.7 ms, 10 ms busy
    // and a step cost of 4 ms there are 6.7 ms to spare. The sample itself is not added to the
    // window.
    if (s->ready && s->step_cost <= x->period_s - busy && s->level < s->ceiling) {
        step_up(s, now, s->load, s->level + 1);
        return s->level;
    }
    s->sum_period += x->period_s;
    s->sum_busy += busy;
    s->sum_interval += x->interval_s;
    ++s->frames;
    if (x->interval_s > p.late_factor * x->period_s)
        ++s->late_frames;
    if (s->sum_period >= p.window_s - kEps)
        return close_window(s, now);
    return s->level;
}

extern "C" void dynres_hold(DynresState* s, double now, double seconds)
{
    if (!s)
        return;
    const double d = is_finite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The later end wins, so a short hold cannot cut a longer one short. The window is discarded
    // even when the length comes out as zero.
    if (is_finite(now))
        s->hold_until = std::max(s->hold_until, now + d);
    res_discard_window(s);
}

extern "C" int dynres_force(DynresState* s, int level)
{
    if (!s)
        return 0;
    // Zero or less releases the level: it stays where it is and the governor takes over from
    // there.
    if (level <= 0) {
        s->forced = 0;
        s->last_reason = kForceReleased;
        res_discard_window(s);
        return s->level;
    }
    s->level = s->forced = std::clamp(level, s->floor, s->ceiling);
    // A pending undo would otherwise fire after the release and move the level back to one from
    // before the force.
    s->undo_level = 0;
    s->last_reason = kForced;
    res_discard_window(s);
    return s->level;
}

extern "C" void dynres_note_step_cost(DynresState* s, double seconds)
{
    if (!s || !(seconds > 0) || !is_finite(seconds))
        return;
    // A moving average: an estimate of 4 ms and a new cost of 10 ms give 5.8 ms.
    s->step_cost += (seconds - s->step_cost) * 0.3;
}

extern "C" double dynres_up_blocked_s(const DynresState* s, int level, double now)
{
    return s ? up_blocked_s(s, level, now) : 0.0;
}

extern "C" double dynres_predict(const DynresState* s, double load, int from, int to)
{
    return s ? predict(s->scaled_share, load, from, to) : load;
}

// --- render-rate governor: interface -----------------------------------------------------------------

extern "C" void dynrt_default_params(DynrtParams* out)
{
    if (!out)
        return;
    *out = DynrtParams{};
    out->window_s = 0.25;
    out->over_margin = 0.15;
    out->over_windows = 2;
    out->over_now_load = 1.0;
    out->bp_share_max = 0.05;
    out->bp_share_idle = 0.01;
    out->guest_late_factor = 1.03;
    out->guest_bound_fraction = 0.9;
    out->up_target_load = 0.7;
    out->up_headroom_s = 3.0;
    out->up_settle_s = 2.0;
    out->strike_fraction = 0.3;
    out->block_s = 20;
    out->block_max_s = 320;
    out->block_reset_s = 300;
    out->strike_expiry_s = 2.0;
    out->relapse_window_s = 10;
    out->up_block_s = 10;
    out->up_block_max_s = 160;
    out->up_block_reset_s = 60;
    out->share_init = 0.8;
    out->share_rate = 0.3;
    out->gap_factor = 4.0;
    out->gap_hold_s = 1.0;
    out->thin_ratio = 0.5;
    out->descent_s = 6.0;
    out->descent_target_load = 0.78;
}

extern "C" void dynrt_init(DynrtState* s, const DynrtParams* params, int floor, int ceiling, int start_level)
{
    if (!s)
        return;
    DynrtParams p;
    if (params)
        p = *params;
    else
        dynrt_default_params(&p);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->p = p;
    init_common(s, floor, ceiling, start_level);
    s->block_last_t = kNever;
    s->block = p.block_s;
    // Armed from the start when a descent time is set. descent_until is zero from the clearing
    // above, so the clock has not started yet.
    s->descent_armed = p.descent_s > 0;
}

extern "C" int dynrt_sample(DynrtState* s, double now, const DynrtSample* x)
{
    if (!s)
        return 0;
    if (s->forced || !x || !(x->period_s > 0) || !is_finite(x->period_s) || !is_finite(x->interval_s) ||
        !(x->interval_s >= 0) || !is_finite(x->render_s) || !is_finite(x->wait_s) || !is_finite(x->fg_s) || !is_finite(now))
        return s->level;
    if (x->skip) {
        rt_discard_window(s);
        return s->level;
    }
    if (now < s->hold_until) {
        if (s->samples > 0)
            rt_discard_window(s);
        return s->level;
    }
    const DynrtParams& p = s->p;
    // Time spent waiting on the queue is taken off first, otherwise heavy back pressure would pass
    // for a stall and the overload would be thrown away.
    if (x->interval_s - std::max(x->wait_s, 0.0) > p.gap_factor * x->period_s) {
        s->hold_until = std::max(s->hold_until, now + std::max(p.gap_hold_s, 0.0));
        rt_discard_window(s);
        s->last_reason = kGap;
        return s->level;
    }
    s->sum_period += x->period_s;
    s->sum_interval += x->interval_s;
    ++s->samples;
    // A sample without a finished frame still counts as a sample, which is what lets
    // rt_close_window recognise a thin window.
    if (x->frames > 0 && x->render_s >= 0) {
        s->frames += x->frames;
        s->sum_render += x->render_s;
        // Limited to the render time of the same sample, so base_load cannot become negative.
        s->sum_fg += std::min(x->render_s, std::max(x->fg_s, 0.0));
    }
    if (x->wait_s > 0)
        s->sum_wait += x->wait_s;
    if (s->sum_period >= p.window_s - kEps)
        return rt_close_window(s, now);
    return s->level;
}

extern "C" void dynrt_hold(DynrtState* s, double now, double seconds)
{
    if (!s)
        return;
    const double d = is_finite(seconds) ? std::max(seconds, 0.0) : 0.0;
    if (is_finite(now))
        s->hold_until = std::max(s->hold_until, now + d);
    rt_discard_window(s);
}

extern "C" int dynrt_force(DynrtState* s, int level)
{
    if (!s)
        return 0;
    if (level <= 0) {
        s->forced = 0;
        s->last_reason = kForceReleased;
        rt_discard_window(s);
        return s->level;
    }
    s->level = s->forced = std::clamp(level, s->floor, s->ceiling);
    s->last_reason = kForced;
    rt_discard_window(s);
    return s->level;
}

extern "C" void dynrt_arm_descent(DynrtState* s)
{
    if (!s || !(s->p.descent_s > 0))
        return;
    s->descent_armed = 1;
    s->descent_used = 0;
    // Clears the old deadline so that the next window with enough frames starts a new one.
    s->descent_until = 0;
}

extern "C" int dynrt_descent_target(const DynrtState* s, double load, int level)
{
    return s ? descent_target(s, load, level) : level;
}

extern "C" double dynrt_predict(const DynrtState* s, double load, int from, int to)
{
    return s ? predict(s->scaled_share, load, from, to) : load;
}

extern "C" double dynrt_up_blocked_s(const DynrtState* s, int level, double now)
{
    return s ? up_blocked_s(s, level, now) : 0.0;
}
