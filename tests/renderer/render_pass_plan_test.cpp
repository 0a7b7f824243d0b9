// The renderer's planning as render passes use it: the phase lookup, the cost model's remeasure
// and the phase plan's threshold, thinning and budget edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "psx/render_pass_plan.h"

namespace {

TEST(RenderPassSelect, SnapsWithinOne256thAndRefusesBadPositions)
{
    const uint32_t table[] = {16384, 32768, 49152};
    struct Case {
        double x;
        uint32_t i0, i1;
        float f;
    };
    const Case cases[] = {
        {0.0, 0, 0, 0},
        {0.25, 0, 0, 0},
        {0.25 + 1.0 / 512 * 0.25, 0, 0, 0},  // 1/512 of the segment past an entry: that entry
        {0.375, 0, 1, 0.5f},
        {0.5 - 1.0 / 1024, 1, 1, 0},  // within 1/256 of the end
        {0.625, 1, 2, 0.5f},
        {0.75, 2, 2, 0},
        {3.9, 2, 2, 0},
    };
    for (const Case& c : cases) {
        uint32_t a = 99, b = 99;
        float f = -1;
        ASSERT_EQ(render_pass_select(table, 3, c.x, &a, &b, &f), 1) << c.x;
        EXPECT_EQ(a, c.i0) << c.x;
        EXPECT_EQ(b, c.i1) << c.x;
        EXPECT_FLOAT_EQ(f, c.f) << c.x;
        uint32_t ga, gb;
        float gf;
        ASSERT_EQ(render_pass_gen_select(table, 3, c.x, &ga, &gb, &gf), 1) << c.x;
        EXPECT_EQ(ga, a);
        EXPECT_EQ(gb, b);
        EXPECT_EQ(gf, f);
    }
    uint32_t a, b;
    float f;
    EXPECT_EQ(render_pass_gen_select(table, 3, 4.5, &a, &b, &f), 0);
    EXPECT_EQ(render_pass_gen_select(table, 3, NAN, &a, &b, &f), 0);
    EXPECT_EQ(render_pass_select(table, 3, 4.5, &a, &b, &f), 1);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(render_pass_select(table, 3, NAN, &a, &b, &f), 1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(render_pass_select(table, 0, 0.5, &a, &b, &f), 0);
    EXPECT_EQ(render_pass_select(nullptr, 3, 0.5, &a, &b, &f), 0);
    // Hold keeps the first image alone.
    ASSERT_EQ(render_pass_gen_select_mode(table, 3, 0.375, 1, &a, &b, &f), 1);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(f, 0.0f);
}

// Plans that meet no pass (the estimate starves the budget) re-measure; measured passes put the
// count back to zero.
TEST(RenderPassCostPlans, OnlyPlansWithoutMeasuredPassesLeadToARemeasure)
{
    RenderPassCostModel m{};
    for (double v : {10.0, 30.0, 20.0})
        render_pass_cost_add(&m, v, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 20.0);
    render_pass_cost_add(&m, 40, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 25.0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(render_pass_cost_note_plan(&m), 0) << i;
        render_pass_cost_add(&m, 25, 0);
    }
    for (int i = 0; i < 29; ++i)
        ASSERT_EQ(render_pass_cost_note_plan(&m), 0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
}

TEST(RenderPassPhases, ThresholdEvenChoiceAndBudgetEdges)
{
    uint32_t phases[16], wanted = 0;
    // Presents every 1/11 of the span from 1/128 on: 1/128 is below 1/64 and is skipped.
    RenderPassPlan p{1.0 / 128, 1.0 / 11, 0, 1, 0, -1, 16};
    const uint32_t n = render_pass_plan_phases(&p, phases, &wanted);
    EXPECT_EQ(wanted, 10u);
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(phases[0], uint32_t(std::floor((1.0 / 128 + 1.0 / 11) * 65536 + 0.5)));
    p.next_due = 1.0 / 64;
    render_pass_plan_phases(&p, phases, &wanted);
    EXPECT_EQ(phases[0], 1024u);  // exactly 1/64 is a candidate
    // Ten candidates, four passes: candidates 1, 3, 6 and 8.
    uint32_t all[16];
    p = RenderPassPlan{0.0625, 0.09375, 0, 1, 0, -1, 16};
    ASSERT_EQ(render_pass_plan_phases(&p, all, &wanted), 10u);
    p.maximum = 4;
    ASSERT_EQ(render_pass_plan_phases(&p, phases, &wanted), 4u);
    EXPECT_EQ(phases[0], all[1]);
    EXPECT_EQ(phases[1], all[3]);
    EXPECT_EQ(phases[2], all[6]);
    EXPECT_EQ(phases[3], all[8]);
    // A budget of 0 plans nothing; a positive budget without a cost estimate plans one pass.
    p.maximum = 16;
    p.budget = 0;
    p.cost = 5;
    EXPECT_EQ(render_pass_plan_phases(&p, phases, &wanted), 0u);
    EXPECT_EQ(wanted, 10u);
    p.budget = 1;
    p.cost = 0;
    EXPECT_EQ(render_pass_plan_phases(&p, phases, &wanted), 1u);
}

}  // namespace
