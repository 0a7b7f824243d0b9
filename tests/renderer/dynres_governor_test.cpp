// The resolution and render-rate governors on a simulated clock: busy verdicts, steps down and up,
// the verification of each step with its undo and growing blocks, relapses, the render-rate
// governor's immediate, two-window and fast descents, thin and guest-bound windows, and
// degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "psx/gl_dynres.h"

namespace {

// --- resolution governor ---------------------------------------------------------------------------

// Two samples of a quarter second make one half-second window: the sums stay exact, so loads such as
// 0.9 reach the thresholds exactly.
constexpr double kResPeriod = 0.25;

struct ResSim {
    DynresState s{};
    double now = 0;

    explicit ResSim(int floor, int ceiling, int start, const DynresParams* p = nullptr)
    {
        dynres_init(&s, p, floor, ceiling, start);
    }
    int sample(double load, bool late)
    {
        const double interval = late ? kResPeriod * 1.5 : kResPeriod;
        now += interval;
        const DynresSample x{kResPeriod, interval, load * kResPeriod, 0};
        return dynres_sample(&s, now, &x);
    }
    // One whole window (two samples) with the given number of late ones; the level after it.
    int window(double load, int late = 0)
    {
        sample(load, late > 0);
        return sample(load, late > 1);
    }
};

// Each case runs two windows, a previous one and the one being judged, because one of the busy
// rules looks at both. The reason "start" is the one left by initialisation and shows that no step
// was taken.
TEST(DynresGovernor, BusyVerdictsFollowTheLoadAndLateFrames)
{
    const struct {
        double prev, load;
        int late;
        int level;
        const char* reason;
    } cases[] = {
        {0.5, 0.95, 1, 8, "start"},                  // one late frame and a calm window before: not busy
        {0.93, 0.93, 0, 7, "busy for two windows"},  // above 0.92 twice
        {0.5, 0.9, 2, 7, "busy with late frames"},   // exactly 0.9 with two late frames
        {0.5, 0.89, 2, 8, "start"},
        {0.92, 0.92, 0, 8, "start"},  // 0.92 is not above 0.92
    };
    for (const auto& c : cases) {
        // A fresh simulation per case keeps the windows of one case from counting towards the
        // next.
        ResSim g(1, 8, 8);
        g.window(c.prev);
        EXPECT_EQ(g.window(c.load, c.late), c.level) << c.prev << " then " << c.load << " late " << c.late;
        EXPECT_STREQ(g.s.last_reason, c.reason) << c.prev << " then " << c.load;
    }
}

// Both governors must clamp alike. The ceiling is brought into 1 to 32 first, then the floor is
// held between 1 and the ceiling, then the start between the two: floor 9, ceiling 8, start 3 ends
// as 8, 8, 8.
TEST(DynresGovernor, InitClampsLevelsAndAFloorAtTheCeilingNeverSteps)
{
    const struct {
        int floor, ceiling, start, want_floor, want_ceiling, want_level;
    } cases[] = {{1, 0, 5, 1, 1, 1}, {1, 40, 40, 1, 32, 32}, {-3, 8, 0, 1, 8, 1}, {9, 8, 3, 8, 8, 8}};
    for (const auto& c : cases) {
        DynresState s{};
        dynres_init(&s, nullptr, c.floor, c.ceiling, c.start);
        EXPECT_EQ(s.floor, c.want_floor);
        EXPECT_EQ(s.ceiling, c.want_ceiling);
        EXPECT_EQ(s.level, c.want_level);
        DynrtState r{};
        dynrt_init(&r, nullptr, c.floor, c.ceiling, c.start);
        EXPECT_EQ(r.floor, c.want_floor);
        EXPECT_EQ(r.ceiling, c.want_ceiling);
        EXPECT_EQ(r.level, c.want_level);
    }
    ResSim g(4, 4, 4);
    // Alternating heavy and light windows tempt the governor both ways, yet with floor and ceiling
    // equal there is nowhere to go.
    for (int i = 0; i < 200; ++i)
        g.window(i % 2 ? 0.99 : 0.05, 2);
    EXPECT_EQ(g.s.level, 4);
    EXPECT_EQ(g.s.downs + g.s.ups, 0u);
}

TEST(DynresGovernor, NotResolutionBoundStepIsUndoneAfterOneSecondAndBlocksDoubleUpTo480)
{
    ResSim g(1, 8, 8);
    std::vector<double> blocks;
    double verdict_t = -1;
    bool undo_checked = false;
    // The time bound ends the loop even if the expected verdicts do not come; the comparison of
    // the collected blocks then fails.
    while (blocks.size() < 6 && g.now < 5000) {
        g.window(0.95);  // the load never follows the level
        // The reason text stays in place after the verdict, so its time must equal now for the
        // verdict to count as new. Wrapping one side in std::string compares the characters rather
        // than the pointers.
        if (g.s.last_reason == std::string("down step did not lower the load (not resolution-bound)") &&
            g.s.last_reason_t == g.now && verdict_t != g.now) {
            verdict_t = g.now;
            blocks.push_back(g.s.down_blocked_until - g.now);
            // At the verdict the level is still the lowered one; undo_level only records where the
            // later undo will return to.
            EXPECT_EQ(g.s.undo_level, 8);
            EXPECT_LT(g.s.level, 8);
        }
        if (verdict_t >= 0 && !undo_checked && g.s.last_reason == std::string("undo")) {
            EXPECT_EQ(g.s.level, 8);
            EXPECT_GE(g.now - verdict_t, 1.0);
            EXPECT_LT(g.now - verdict_t, 1.0 + 0.5 + 1e-9) << "the first window closing a second after the verdict";
            undo_checked = true;
        }
    }
    EXPECT_TRUE(undo_checked);
    // Each verdict comes a few seconds after the previous block ended: within 300 s the block
    // doubles; the one after 480 s of block starts again at 30.
    EXPECT_EQ(blocks, (std::vector<double>{30, 60, 120, 240, 480, 30}));
}

// The load depends on the level, which makes a cycle: climb to 8, turn busy, fall back, wait out
// the block. The block doubles with each relapse until it stays at 160 s.
TEST(DynresGovernor, RelapsesBlockStepsUpIntoTheLevelForDoublingTimes)
{
    ResSim g(1, 8, 7);
    std::vector<double> blocks;
    uint64_t relapses = 0;
    while (blocks.size() < 6 && g.now < 5000) {
        // Calm below the top level, busy at it: every climb to 8 falls back within a second or so.
        g.window(g.s.level == 8 ? 0.97 : 0.3);
        // A change in the counter marks a new relapse. The block is measured from the step down
        // that caused it, and the query function must give the same length when asked at that
        // moment.
        if (g.s.relapses != relapses) {
            relapses = g.s.relapses;
            blocks.push_back(g.s.up_blocked_until[8] - g.s.last_down_t);
            EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&g.s, 8, g.s.last_down_t), blocks.back());
        }
    }
    EXPECT_EQ(blocks, (std::vector<double>{10, 20, 40, 80, 160, 160}));

    // A minute at the level after stepping up into it gives the block back its first length.
    while (g.s.level < 8 && g.now < 10000)
        g.window(0.3);
    ASSERT_EQ(g.s.level, 8);
    // 122 windows of half a second are 61 s, just over the minute needed. A load of 0.6 keeps the
    // level at 8 meanwhile.
    for (int i = 0; i < 122; ++i)
        g.window(0.6);
    ASSERT_EQ(g.s.level, 8);
    // Stops at the first step down, so that the relapse count and block length are read right
    // after it.
    for (int i = 0; i < 4 && g.s.level == 8; ++i)
        g.window(0.97);
    ASSERT_LT(g.s.level, 8);
    EXPECT_EQ(g.s.relapses, relapses) << "more than 10 s after the step up: no relapse";
    EXPECT_DOUBLE_EQ(g.s.up_block[8], 10.0);
}

// A step up takes two stages: a window marks it ready, then a later sample with enough spare time
// for the step's cost carries it out.
TEST(DynresGovernor, StepUpWaitsForASampleWithSpareTimeForTheStep)
{
    ResSim g(1, 4, 1);
    while (g.s.ready == 0 && g.now < 60)
        g.window(0.1);
    ASSERT_EQ(g.s.ready, 1);
    EXPECT_EQ(g.s.level, 1) << "the deciding window only makes the step ready";
    EXPECT_EQ(g.sample(0.1, false), 2);
    EXPECT_STREQ(g.s.last_reason, "headroom");
    EXPECT_EQ(g.s.ups, 1u);

    DynresParams p;
    dynres_default_params(&p);
    // The cost is 0.2525 s against a period of 0.25 s, so even idle frames cannot fit the step and
    // the level stays at 1 for 200 simulated seconds.
    p.step_cost_init_s = kResPeriod * 1.01;  // more than any frame can spare
    ResSim slow(1, 4, 1, &p);
    for (int i = 0; i < 400; ++i)
        slow.window(0.0);
    EXPECT_EQ(slow.s.level, 1);
    // Zero and NaN costs are ignored. A valid one moves the estimate 30 percent of the way: from
    // 0.2525 towards 0.001 gives 0.17705.
    dynres_note_step_cost(&slow.s, 0.0);
    dynres_note_step_cost(&slow.s, std::nan(""));
    EXPECT_DOUBLE_EQ(slow.s.step_cost, kResPeriod * 1.01);
    dynres_note_step_cost(&slow.s, 0.001);
    EXPECT_DOUBLE_EQ(slow.s.step_cost, kResPeriod * 1.01 + (0.001 - kResPeriod * 1.01) * 0.3);
}

// The bad samples cover a zero, negative or NaN period, a NaN or negative interval and an infinite
// load. None may add to the frame or window counts.
TEST(DynresGovernor, DegenerateSamplesHoldsAndForcesLeaveTheLevel)
{
    ResSim g(1, 8, 8);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const DynresSample bad[] = {{0, 0.25, 0.2, 0},   {-1, 0.25, 0.2, 0},  {nan, 0.25, 0.2, 0},
                                {0.25, nan, 0.2, 0}, {0.25, -1, 0.2, 0},  {0.25, 0.25, inf, 0}};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(dynres_sample(&g.s, g.now += 0.25, nullptr), 8);
        for (const DynresSample& x : bad)
            EXPECT_EQ(dynres_sample(&g.s, g.now, &x), 8);
    }
    EXPECT_EQ(g.s.frames, 0);
    EXPECT_EQ(g.s.windows, 0u);

    // A gap holds for a second: samples inside the hold do not count.
    g.sample(0.99, false);
    // An interval of 1.5 s against a period of 0.25 s counts as a gap, not as a late frame.
    const DynresSample gap{0.25, 1.5, 0.2, 0};
    EXPECT_EQ(dynres_sample(&g.s, g.now += 1.5, &gap), 8);
    EXPECT_STREQ(g.s.last_reason, "gap");
    EXPECT_EQ(g.s.held_windows, 1u);
    EXPECT_DOUBLE_EQ(g.s.hold_until, g.now + 1.0);
    // Two late samples take 0.75 s, so both fall inside the one-second hold and no window closes.
    g.window(0.99, 2);
    EXPECT_EQ(g.s.windows, 0u);

    // A forced level is capped at the ceiling and then withstands busy windows. Forcing 0 releases
    // it, and the level stays where it was.
    EXPECT_EQ(dynres_force(&g.s, 40), 8);
    EXPECT_EQ(dynres_force(&g.s, 3), 3);
    EXPECT_STREQ(g.s.last_reason, "forced");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(g.window(0.99, 2), 3);
    EXPECT_EQ(dynres_force(&g.s, 0), 3);
    EXPECT_STREQ(g.s.last_reason, "force released");
    // Level numbers outside the range are harmless: the prediction returns the load unchanged, and
    // levels 33 and -1 report no block.
    EXPECT_DOUBLE_EQ(dynres_predict(&g.s, 0.5, 0, 4), 0.5);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&g.s, 33, 0), 0.0);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&g.s, -1, 0), 0.0);
}

// --- render-rate governor ----------------------------------------------------------------------------

constexpr double kRtPeriod = 0.125;

// Drives the render-rate governor. The load is per rendered frame, and bp is the share of the
// interval spent in back-pressure. Fast descent is switched off by default through descent_s, so
// tests of single steps are not overtaken by a jump of several levels.
struct RtSim {
    DynrtState s{};
    double now = 0;

    explicit RtSim(int floor, int ceiling, int start, bool descent = false)
    {
        DynrtParams p;
        dynrt_default_params(&p);
        if (!descent)
            p.descent_s = 0;
        dynrt_init(&s, &p, floor, ceiling, start);
    }
    int sample(double load, double bp, int frames = 1, double interval = kRtPeriod)
    {
        now += interval;
        // With frames at 0 the cost is still that of one frame, so a thin window carries a load
        // but no frames to judge it by.
        const DynrtSample x{kRtPeriod, interval, frames, load * kRtPeriod * (frames > 0 ? frames : 1),
                            bp * interval, 0, 0};
        return dynrt_sample(&s, now, &x);
    }
    int window(double load, double bp = 0, int frames = 1, double interval = kRtPeriod)
    {
        sample(load, bp, frames, interval);
        return sample(load, bp, frames, interval);
    }
};

// The windows column says which window takes the step; the ones before it must leave the level at
// 8. Back-pressure of 5 percent is enough by itself, although the load is only 0.5.
TEST(DynrtGovernor, OverBudgetStepsAtOnceOrAfterTwoWindows)
{
    const struct {
        double load, bp;
        int windows;
        const char* reason;
    } cases[] = {
        {0.5, 0.05, 1, "queue full (render thread behind)"},
        {0.9, 0.0, 2, "render cost over budget"},
        {1.0, 0.0, 1, "render cost over the interval"},
    };
    for (const auto& c : cases) {
        RtSim g(1, 8, 8);
        for (int w = 1; w < c.windows; ++w)
            EXPECT_EQ(g.window(c.load, c.bp), 8) << c.reason;
        EXPECT_EQ(g.window(c.load, c.bp), 7) << c.reason;
        EXPECT_STREQ(g.s.last_reason, c.reason);
        EXPECT_EQ(g.s.downs, 1u);
    }
    RtSim calm(1, 8, 8);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(calm.window(0.8), 8);
}

// Cost is predicted from area, which goes with the square of the level: load 2.0 at level 8
// becomes about 0.78 at 5 and 0.5 at 4. A load of 100 would be too much even at level 1, so the
// target stops at the floor.
TEST(DynrtGovernor, FastDescentAfterArmingGoesFrom8To4AtLoad2)
{
    RtSim g(1, 8, 8, true);
    dynrt_arm_descent(&g.s);
    EXPECT_EQ(g.window(2.0), 4);
    EXPECT_STREQ(g.s.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(g.s.fast_downs, 1u);
    EXPECT_EQ(dynrt_descent_target(&g.s, 2.0, 8), 4);
    EXPECT_EQ(dynrt_descent_target(&g.s, 100.0, 8), 1);

    RtSim unarmed(1, 8, 8);
    EXPECT_EQ(unarmed.window(2.0), 7);
}

// The load stays at 1.0 whatever the level, so lowering it does not help. The window after a step
// is skipped, the next one gives the verdict: 8, 7, 7, 6, 6, and the second failure returns to 8.
TEST(DynrtGovernor, TwoFailedStepsDownAreUndoneAndBlockFurtherSteps)
{
    RtSim g(1, 8, 8);
    EXPECT_EQ(g.window(1.0), 7);
    EXPECT_EQ(g.window(1.0), 7) << "first window after the step: no decision";
    EXPECT_EQ(g.window(1.0), 6) << "one strike, and still over the interval";
    EXPECT_EQ(g.s.strike, 1);
    EXPECT_EQ(g.s.strike_level, 8);
    g.window(1.0);
    EXPECT_EQ(g.window(1.0), 8);
    EXPECT_STREQ(g.s.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_DOUBLE_EQ(g.s.down_blocked_until - g.now, 20.0);
    EXPECT_EQ(g.s.undos, 1u);
    const double until = g.s.down_blocked_until;
    // Runs the windows that close before the block ends. The next one closes exactly at its end,
    // and may step down again.
    while (g.now + 2 * kRtPeriod < until)
        ASSERT_EQ(g.window(1.0), 8) << "blocked at " << g.now;
    EXPECT_EQ(g.window(1.0), 7);
}

TEST(DynrtGovernor, ThinAndGuestBoundWindowsTakeNoStep)
{
    RtSim g(1, 8, 8);
    ASSERT_EQ(g.window(1.0), 7);
    ASSERT_EQ(g.s.verify, 1);
    // A load of 3.0 would force a step at once if the window held any frames.
    EXPECT_EQ(g.window(3.0, 0, 0), 7);
    EXPECT_EQ(g.s.thin_windows, 1u);
    EXPECT_EQ(g.s.verify, 0) << "a thin window abandons the verification";

    // The guest runs slow with no back-pressure and renders well within its interval.
    RtSim slow(1, 8, 8);
    // The work is 0.95 of the period, enough to step down after two windows, but the interval is
    // 1.2 periods, so it fills only about 0.79 of the real time.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(slow.window(0.95, 0, 1, kRtPeriod * 1.2), 8);
    EXPECT_EQ(slow.s.guest_bound, 1);
    EXPECT_EQ(slow.s.over, 0);
    EXPECT_EQ(slow.s.guest_bound_windows, 10u);
    EXPECT_STREQ(slow.s.last_reason, "guest-bound (no step)");
    // The reason text changes without a step, while its time keeps the initial 0.
    EXPECT_DOUBLE_EQ(slow.s.last_reason_t, 0.0);
}

TEST(DynrtGovernor, HeadroomStepsUpAtOnceAndDegenerateSamplesAreIgnored)
{
    RtSim g(1, 4, 2);
    int level = 2;
    while (level == 2 && g.now < 30)
        level = g.window(0.2);
    EXPECT_EQ(level, 3);
    EXPECT_STREQ(g.s.last_reason, "headroom");
    EXPECT_NEAR(g.now, 3.0, 1e-9) << "3 s of headroom, taken on the deciding window";

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DynrtSample bad[] = {{0, 0.1, 1, 0.1, 0, 0, 0}, {nan, 0.1, 1, 0.1, 0, 0, 0}, {0.1, -0.1, 1, 0.1, 0, 0, 0},
                               {0.1, 0.1, 1, nan, 0, 0, 0}, {0.1, 0.1, 1, 0.1, nan, 0, 0}};
    for (const DynrtSample& x : bad)
        EXPECT_EQ(dynrt_sample(&g.s, g.now, &x), 3);
    EXPECT_EQ(dynrt_sample(&g.s, g.now, nullptr), 3);
    // Rejected samples must not enter the window that is being gathered.
    EXPECT_EQ(g.s.samples, 0);
    // A negative level does not force anything. 99 is capped at the ceiling of 4, which then holds
    // against a load of 5.0.
    EXPECT_EQ(dynrt_force(&g.s, -2), 3);
    EXPECT_EQ(dynrt_force(&g.s, 99), 4);
    EXPECT_EQ(g.window(5.0), 4);
}

}  // namespace
