// Frame-generation pacing: slot counts, the planner, the output cadence, the breaker, the cost
// model, the ceiling and the boundary pace.
#include <gtest/gtest.h>

#include "psx/fg_pacing.h"

namespace {

TEST(FgPacing, SlotsAndOutputRateFollowTheDisplayOverTheGuestInterval)
{
    struct Case {
        double interval, refresh;
        int slots;
    } const cases[] = {
        {1.0 / 60, 60, 1},  {1.0 / 60, 120, 2}, {1.0 / 60, 144, 3}, {1.0 / 60, 240, 4}, {1.0, 1.0, 1},
        {1.0, 2.4, 3},      {1.0, 0.5, 1},      {1.0, 100, 64},     {0, 60, 0},         {1.0 / 60, 0, 0},
        {-1, 60, 0},        {1.0 / 60, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " s at " << c.refresh << " Hz");
        EXPECT_EQ(fg_slots(c.interval, c.refresh), c.slots);
        if (c.slots)
            EXPECT_DOUBLE_EQ(fg_plan_hz(c.interval, c.refresh), c.slots / c.interval);
        else
            EXPECT_EQ(fg_plan_hz(c.interval, c.refresh), c.refresh);
    }
}

TEST(FgPacing, PlanFitsTheRoomAndNeverPassesCeilingOrSlots)
{
    const double iv = 1.0 / 30;
    struct Case {
        double interval, rate, real, gen, fraction;
        int ceiling, want;
    } const cases[] = {
        {iv, 30, 0.001, 0.001, 0.85, 8, 0},            // one slot: the display is not faster
        {iv, 0, 0.001, 0.001, 0.85, 8, 0},             // no rate
        {iv, 120, 0.001, 0.001, 0.85, 0, 0},           // no ceiling
        {iv, 120, 0.001, 0.001, 0.85, 8, 3},           // slots 4: at most 3
        {iv, 120, 0.001, 0.001, 0.85, 2, 2},           // the ceiling
        {iv, 120, 0.001, 0.010, 0.85, 8, 2},           // room 0.02733 / 0.01 = 2
        {iv, 120, 0.040, 0.001, 0.85, 8, 0},           // no room
        {1.0, 4, 2.0 / 3, 0, 1.0, 8, 1},               // unknown cost, room exactly a third
        {1.0, 4, 0.7, 0, 1.0, 8, 0},                   // unknown cost, less than a third
        {1.0, 4, -5, 0.2, 1.0, 8, 3},                  // a negative real cost counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz real " << c.real << " gen " << c.gen);
        EXPECT_EQ(fg_plan(c.interval, c.rate, c.real, c.gen, c.fraction, c.ceiling), c.want);
    }
    for (int ceiling = 1; ceiling < 10; ++ceiling)
        for (double rate : {45.0, 60.0, 90.0, 144.0, 240.0, 1000.0}) {
            const int n = fg_plan(iv, rate, 0, 1e-6, 1, ceiling);
            EXPECT_LE(n, ceiling);
            EXPECT_LE(n, int(rate * iv + 0.5) - 1 < 0 ? 0 : int(rate * iv + 0.5) - 1);
        }
}

TEST(FgPacing, StepDueAndPhase)
{
    EXPECT_DOUBLE_EQ(fg_step_s(1.0 / 30, 120, 3), 1.0 / 120);
    EXPECT_DOUBLE_EQ(fg_step_s(0.04, 0, 3), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(0.04, 0, 0), 0.04);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0, 0), 0);

    EXPECT_EQ(fg_next_due(0, 5000, 1000), 6000u);      // no previous due
    EXPECT_EQ(fg_next_due(5000, 5499, 1000), 6000u);   // just under half a step late: cadence kept
    EXPECT_EQ(fg_next_due(5000, 5500, 1000), 6500u);   // half a step: resynchronised on now
    EXPECT_EQ(fg_next_due(6000, 5000, 1000), 6000u);   // due in the future: now + step

    EXPECT_DOUBLE_EQ(fg_clock_phase(250, 250, 1000), 0.5);
    EXPECT_EQ(fg_clock_phase(735, 250, 1000), 0.0);    // exactly 0.985
    EXPECT_DOUBLE_EQ(fg_clock_phase(734, 250, 1000), 0.984);
    EXPECT_EQ(fg_clock_phase(10, 10, 0), 0.0);
}

TEST(FgPacing, BreakerDoublesOnRepeatsAndCountsTripsDuringABlock)
{
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 1);
    EXPECT_TRUE(fg_breaker_open(&b, 0));
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10, "first"), 0.5);
    EXPECT_FALSE(fg_breaker_open(&b, 10.4));
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.2, "during"), 10.5);  // a running block: its open-at time
    EXPECT_EQ(b.trips, 2);
    EXPECT_STREQ(b.reason, "during");
    EXPECT_TRUE(fg_breaker_open(&b, 10.5));
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.6, "second"), 1.0);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 11.7, "third"), 2.0);
    EXPECT_DOUBLE_EQ(b.open_at, 13.7);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 100, "late"), 0.5);  // long after the last block: base again
    fg_breaker_init(&b, 3, 8, 100);
    fg_breaker_trip(&b, 0, "a");
    fg_breaker_trip(&b, 3, "b");
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 9, "c"), 8.0);  // capped at the maximum
}

TEST(FgPacing, CostModelDropsColdSamplesBlendsAndProbes)
{
    FgCostModel c;
    fg_cost_init(&c, 1.0, 4.0);
    EXPECT_EQ(fg_cost_estimate(&c, 0, 0.01), 0.0);
    fg_cost_cold(&c, 3);
    fg_cost_cold(&c, 2);
    for (double s : {0.5, 0.5, 0.5, 0.004})
        fg_cost_add(&c, s, 0.01);
    EXPECT_EQ(c.skipped, 3);
    EXPECT_EQ(c.samples, 1);
    EXPECT_DOUBLE_EQ(c.estimate, 0.004);
    fg_cost_add(&c, -1, 0.01);
    fg_cost_add(&c, 0.009, 0.01);
    EXPECT_DOUBLE_EQ(c.estimate, 0.2 * 0.009 + 0.8 * 0.004);
    c.clamp_outliers = 1;
    const double before = c.estimate;
    fg_cost_add(&c, 1.0, 0);
    EXPECT_DOUBLE_EQ(c.estimate, 0.2 * 4 * before + 0.8 * before);

    // Over budget: the estimate stands until the probe wait has passed, then one probe (0).
    fg_cost_init(&c, 1.0, 4.0);
    fg_cost_add(&c, 0.02, 0.01);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 10, 0.01), 0.02);
    EXPECT_DOUBLE_EQ(c.over_since, 10);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 10.5, 0.01), 0.02);
    EXPECT_EQ(fg_cost_estimate(&c, 11, 0.01), 0.0);
    EXPECT_EQ(c.probing, 1);
    EXPECT_EQ(c.probes, 1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 11.5, 0.01), 0.02);  // probe open, no sample yet
    fg_cost_add(&c, 0.03, 0.01);                              // failed probe: wait doubles
    EXPECT_EQ(c.probing, 0);
    EXPECT_DOUBLE_EQ(c.estimate, 0.03);
    EXPECT_DOUBLE_EQ(c.probe_wait, 2.0);
    fg_cost_add(&c, 0.03, 0.01);
    // A probe that runs out without a sample closes and restarts the over-budget clock.
    fg_cost_init(&c, 1.0, 4.0);
    fg_cost_add(&c, 0.02, 0.01);
    fg_cost_estimate(&c, 0, 0.01);
    fg_cost_estimate(&c, 1, 0.01);
    ASSERT_EQ(c.probing, 1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 2, 0.01), 0.02);
    EXPECT_EQ(c.probing, 0);
    EXPECT_DOUBLE_EQ(c.over_since, 2);
    // Back under budget.
    fg_cost_add(&c, 0.001, 0.01);
    fg_cost_add(&c, 0.001, 0.01);
    for (int i = 0; i < 20; ++i)
        fg_cost_add(&c, 0.001, 0.01);
    EXPECT_LT(fg_cost_estimate(&c, 3, 0.01), 0.01);
    EXPECT_DOUBLE_EQ(c.over_since, -1.0);
}

TEST(FgPacing, CeilingDropsBelowTheFailedCountAndClimbsOnePerHold)
{
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    fg_ceiling_trip(&c, 1, 10);
    EXPECT_EQ(c.current, 1);
    fg_ceiling_init(&c, 15, 2);
    fg_ceiling_trip(&c, 15, 10);
    EXPECT_EQ(c.current, 14);
    fg_ceiling_init(&c, 3, 2);
    fg_ceiling_trip(&c, 8, 10);
    EXPECT_EQ(c.current, 3);
    fg_ceiling_trip(&c, 0, 11);
    EXPECT_DOUBLE_EQ(c.changed_at, 10);

    fg_ceiling_init(&c, 4, 2);
    fg_ceiling_trip(&c, 2, 10);
    EXPECT_EQ(fg_ceiling_get(&c, 10), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 11.9), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 12), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 13.9), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 16.5), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 100), 4);
    fg_ceiling_init(&c, 1000000, 0);
    fg_ceiling_trip(&c, 1, 0);
    EXPECT_EQ(fg_ceiling_get(&c, 0), 1000000);  // no hold: back at the maximum at once
}

TEST(FgPacing, PaceFlagsLateBoundariesAndResyncsWhenEarly)
{
    FgPace p{};
    EXPECT_EQ(fg_pace_note(&p, 1.0, 0, 0), 0);
    EXPECT_EQ(p.started, 0);
    EXPECT_EQ(fg_pace_note(&p, 1.0, 0.1, 0.2), 0);
    EXPECT_DOUBLE_EQ(p.expected, 1.1);
    EXPECT_EQ(fg_pace_note(&p, 1.1, 0.1, 0.2), 0);
    EXPECT_DOUBLE_EQ(p.expected, 1.2);
    EXPECT_EQ(fg_pace_note(&p, 1.41, 0.1, 0.2), 1);
    EXPECT_DOUBLE_EQ(p.expected, 1.51);
    EXPECT_EQ(fg_pace_note(&p, 1.3, 0.1, 0.2), 0);  // more than one interval early
    EXPECT_DOUBLE_EQ(p.expected, 1.4);
}

}  // namespace
