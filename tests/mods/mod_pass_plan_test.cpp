// Render-pass planning as plug-ins use it: the plan entry's refusals and statistics, the period it
// hands the renderer with the new generation, the frame helper's passes and blend switching, the
// rate activation.
#include "render_pass_fixture.h"

#include "psx/mod_present_upcalls.h"
#include "psx/render_pass.h"

#include <string>
#include <vector>

namespace {

struct HostCalls {
    std::vector<std::string> log;
    int source_result = 1, blend_result = 1, rate_result = 1;
};
HostCalls g_host;

// The host's presentation setters, which the mods library reaches through its presentation table.
int fake_rate(unsigned fps)
{
    g_host.log.push_back("rate " + std::to_string(fps));
    return g_host.rate_result;
}
int fake_blend(unsigned blend)
{
    g_host.log.push_back("blend " + std::to_string(blend));
    return g_host.blend_result;
}
int fake_source(unsigned source)
{
    g_host.log.push_back("source " + std::to_string(source));
    return g_host.source_result;
}

// In the table for the whole program, as the host's would be.
[[maybe_unused]] const bool s_present_filled = [] {
    PsxModPresentUpcalls present{};
    present.set_frame_interpolation = fake_rate;
    present.set_frame_interpolation_blend = fake_blend;
    present.set_frame_interpolation_source = fake_source;
    psx_set_mod_present_upcalls(&present);
    return true;
}();

int keep_pass(CPUState*, void* user, uint32_t)
{
    ++*static_cast<int*>(user);
    return 1;
}

class PassPlan : public RenderPassTest {
protected:
    void SetUp() override
    {
        RenderPassTest::SetUp();
        g_host = HostCalls{};
    }
};

TEST_F(PassPlan, PlanRefusesBadArgumentsAndCountsWhatWasWantedAndPlanned)
{
    uint32_t phases[16];
    struct Bad {
        uint32_t period, offset, capacity;
        bool array;
    };
    for (const Bad& b : {Bad{0, 0, 16, true}, Bad{9, 0, 16, true}, Bad{1, 9, 16, true}, Bad{1, 0, 0, true},
                         Bad{1, 0, 16, false}}) {
        EXPECT_EQ(psx_mod_render_pass_plan(b.period, b.offset, b.array ? phases : nullptr, b.capacity), 0u);
    }
    EXPECT_EQ(g_fake.plan_calls, 0u);
    g_fake.pass_unavailable = 1;  // status not ready
    EXPECT_EQ(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
    EXPECT_EQ(g_fake.plan_calls, 0u);
    g_fake.pass_unavailable = 0;

    // Wanted but nothing fits: refused.
    g_fake.plan_wanted = 3;
    EXPECT_EQ(psx_mod_render_pass_plan(2, 1, phases, 16), 0u);
    EXPECT_EQ(g_fake.last_plan_frames, 2u);
    EXPECT_EQ(g_fake.last_plan_lead, 1u);
    RenderPassStats s = pass_stats();
    EXPECT_EQ(s.wanted, 3u);
    EXPECT_EQ(s.refused, 1u);
    EXPECT_EQ(s.plans, 0u);

    g_fake.plan_phases = {16384, 32768, 49152};
    EXPECT_EQ(psx_mod_render_pass_plan(2, 0, phases, 2), 2u);
    EXPECT_EQ(g_fake.last_plan_max, 2u);
    EXPECT_EQ(phases[1], 32768u);
    s = pass_stats();
    EXPECT_EQ(s.wanted, 6u);
    EXPECT_EQ(s.plans, 1u);
    EXPECT_EQ(s.planned, 2u);

    // The first pass after a plan opens the generation with the plan's period; the next does not.
    int kept = 0;
    const RenderPassDesc d = pass_desc(16384);
    ASSERT_EQ(psx_mod_render_pass(&ctx, &d, keep_pass, &kept), 1);
    EXPECT_EQ(g_fake.last_begin_generation, 1);
    EXPECT_EQ(g_fake.last_begin_frames, 2);
    ASSERT_EQ(psx_mod_render_pass(&ctx, &d, keep_pass, &kept), 1);
    EXPECT_EQ(g_fake.last_begin_generation, 0);
    // A refused plan closes an open generation too.
    EXPECT_EQ(psx_mod_render_pass_plan(3, 0, phases, 16), 3u);
    EXPECT_EQ(psx_mod_render_pass_plan(0, 0, phases, 16), 0u);
    ASSERT_EQ(psx_mod_render_pass(&ctx, &d, keep_pass, &kept), 1);
    EXPECT_EQ(g_fake.last_begin_generation, 0);
}

TEST_F(PassPlan, FrameHelperRunsOnePassPerPhaseAndSwitchesTheBlendOnlyOnAChange)
{
    ASSERT_EQ(psx_mod_activate_render_pass_rate("pkg", "fg", "rate", 0), 1);  // forgets the last blend
    g_host = HostCalls{};
    g_fake.plan_phases = {10000, 30000, 50000};
    g_fake.plan_wanted = 3;
    int calls = 0;
    const RenderPassFrameDesc desc{20, 2, 1, 8, 16, 320, 240};
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, keep_pass, &calls), 3);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(g_fake.pass_phases, (std::vector<uint32_t>{10000, 30000, 50000}));
    EXPECT_EQ(g_fake.last_plan_frames, 2u);
    EXPECT_EQ(g_fake.last_plan_lead, 1u);
    EXPECT_EQ(g_fake.last_plan_max, 16u);
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, keep_pass, &calls), 3);

    g_fake.pass_unavailable = 2;  // the renderer refuses: blend back to linear once
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, keep_pass, &calls), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, keep_pass, &calls), 0);
    g_fake.pass_unavailable = 6;  // busy counts as available
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, keep_pass, &calls), 0);
    EXPECT_EQ(g_host.log, (std::vector<std::string>{"blend 2", "blend 1", "blend 2"}));
    g_fake.pass_unavailable = 0;

    for (RenderPassFrameDesc bad : {RenderPassFrameDesc{19, 1, 0, 0, 0, 320, 240},
                                    RenderPassFrameDesc{20, 0, 0, 0, 0, 320, 240},
                                    RenderPassFrameDesc{20, 1, 0, 0, 0, 0, 240},
                                    RenderPassFrameDesc{20, 1, 0, 0, 0, 320, 0}})
        EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &bad, keep_pass, &calls), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, nullptr, keep_pass, &calls), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&ctx, &desc, nullptr, &calls), 0);
}

TEST_F(PassPlan, RateActivationTakesTheOptionAsAWholeNumber)
{
    struct Case {
        const char* value;  // null: no such option
        const char* rate;
    };
    for (const Case& c : {Case{"120", "rate 120"}, Case{"display", "rate 0"}, Case{nullptr, "rate 0"},
                          Case{"120fps", "rate 0"}, Case{"-60", "rate 0"}, Case{" 90", "rate 0"}}) {
        g_host = HostCalls{};
        g_fake.options.clear();
        if (c.value)
            g_fake.options["pkg/fg/rate"] = c.value;
        EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "fg", "rate", 1), 1) << c.rate;
        EXPECT_EQ(g_host.log, (std::vector<std::string>{"source 1", "blend 2", c.rate})) << (c.value ? c.value : "-");
    }
    g_host = HostCalls{};
    g_host.blend_result = 0;
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "fg", "rate", 0), 0);
    EXPECT_EQ(g_host.log.size(), 2u);  // no rate once a step failed
    g_host = HostCalls{};
    EXPECT_EQ(psx_mod_activate_render_pass_rate("pkg", "fg", "rate", 2), 0);  // flip must be 0 or 1
}

}  // namespace
