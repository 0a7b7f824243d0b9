// The dynamic-resolution controller of the host: set-up, per-frame sampling with its hold reasons
// and time accounting, forced levels and the status report, over a scripted renderer and clock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dynres_fakes.h"
#include "host/dynres.h"
#include "host/host_frame.h"
#include "host/host_state.h"
#include "host/session.h"
#include "psx/host_shell.h"

namespace {

// Any non-null value will do: the wrapped size query ignores its window argument, so the pointer
// is not followed there.
SDL_Window* const kFakeWindow = reinterpret_cast<SDL_Window*>(uintptr_t(0x1000));
constexpr double kPeriodMs = 1000.0 / 60.0;

// Starts each test with a native floor, a 60 Hz frame period, a 240-line reference and no window.
// Tests about resizing set the window themselves.
class Dynres : public ::testing::Test {
protected:
    void SetUp() override
    {
        fk = DynresFakes{};
        g_gl_active = 1;
        g_video_dynres = 1;
        g_video_dynres_env = -1;
        g_video_dynres_min = 1;
        g_video_dynres_min_env = 0;
        g_video_internal_res = 0;
        g_video_internal_res_env = 0;
        g_video_ref_lines = 240;
        g_video_match_max_lines = 0;
        g_frame_period_ms = kPeriodMs;
        g_sw.window = nullptr;
    }
    void TearDown() override
    {
        g_sw.window = nullptr;
        // Must come before the set-up call, which without OpenGL ends silently with the controller
        // inactive.
        g_gl_active = 0;
        dynres_setup();  // closes a trace and clears the record
    }
    // Returns what set-up printed, since that line is the visible account of the range it chose.
    static std::string setup()
    {
        ::testing::internal::CaptureStdout();
        dynres_setup();
        return ::testing::internal::GetCapturedStdout();
    }
    // One host frame ms milliseconds after the previous one.
    static void frame(double ms = kPeriodMs)
    {
        // The clock moves first, so the sample sees ms as its interval, plus the cost of any step
        // taken since the last frame.
        advance_ms(ms);
        dynres_frame_sample();
    }
    static nlohmann::json status()
    {
        char buf[4096];
        const int n = psx_dynres_status_json(buf, int(sizeof buf));
        EXPECT_GT(n, 0);
        EXPECT_LT(n, int(sizeof buf));
        EXPECT_EQ(size_t(n), std::strlen(buf));
        // The report is a bare list of members, so braces are added to make an object. With
        // exceptions off, bad text yields a discarded value, which callers test for.
        return nlohmann::json::parse("{" + std::string(buf) + "}", nullptr, false);
    }
};

TEST_F(Dynres, SetupChoosesTheFloorFromTheRequestOrTheDisplay)
{
    struct Case {
        const char* name;
        int ceiling, display, min, min_env, internal_res, internal_env, mod_res;
        int floor;
        bool active;
        const char* line;
    };
    // Small floor requests are scales and large ones are line counts, divided by the 240 reference
    // lines and rounded up: 720 gives 3, and 1080 gives 4.5 and so 5. A request of -1 follows the
    // display, or the internal resolution where one is given, with the environment ahead of the
    // mod and the mod ahead of the setting. The result is capped at the ceiling, so the mod's 1080
    // lines end at 4.
    const Case cases[] = {
        {"display 2160, cap 4", 4, 2160, -1, 0, 0, 0, 0, 4, false,
         "velmora: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
        {"native", 4, 2160, 1, 0, 0, 0, 0, 1, true, "velmora: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {"720 lines", 4, 2160, 720, 0, 0, 0, 0, 3, true, "velmora: dynamic resolution on: 3x..4x (720..960 lines)\n"},
        {"no request", 4, 2160, 0, 0, 0, 0, 0, 1, true, "velmora: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {"display at the reference", 4, 240, -1, 0, 0, 0, 0, 1, true,
         "velmora: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {"no display mode", 4, 0, -1, 0, 0, 0, 0, 1, true, "velmora: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {"display, internal 480", 4, 2160, -1, 0, 480, 0, 0, 2, true,
         "velmora: dynamic resolution on: 2x..4x (480..960 lines)\n"},
        {"internal override over the mod", 4, 2160, -1, 0, 480, 720, 1080, 3, true,
         "velmora: dynamic resolution on: 3x..4x (720..960 lines)\n"},
        {"mod over the setting", 4, 2160, -1, 0, 480, 0, 1080, 4, false,
         "velmora: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
        {"floor override", 8, 2160, 1, 1080, 0, 0, 0, 5, true,
         "velmora: dynamic resolution on: 5x..8x (1200..1920 lines)\n"},
        {"fixed scale", 1, 2160, 1, 0, 0, 0, 0, 0, false,
         "velmora: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or dual "
         "raster)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fk.ceiling = c.ceiling;
        fk.display_lines = c.display;
        fk.mod_internal_res = c.mod_res;
        g_video_dynres_min = c.min;
        g_video_dynres_min_env = c.min_env;
        g_video_internal_res = c.internal_res;
        g_video_internal_res_env = c.internal_env;
        EXPECT_EQ(setup(), c.line);
        EXPECT_EQ(g_dynres.active, c.active);
        // A floor of 0 marks the row where the controller stays off and the governors' ranges are
        // not checked.
        if (c.floor) {
            EXPECT_EQ(g_dynres.vblank_gov.floor, c.floor);
            EXPECT_EQ(g_dynres.vblank_gov.ceiling, c.ceiling);
            // Both governors start at the ceiling and work downwards from there.
            EXPECT_EQ(g_dynres.vblank_gov.level, c.ceiling);
            EXPECT_EQ(g_dynres.rt_gov.floor, c.floor);
            EXPECT_EQ(g_dynres.rt_gov.level, c.ceiling);
        }
        // Set-up alone does not step the renderer, not even in the row with ceiling 8 while the
        // fake still sits at 4.
        EXPECT_TRUE(fk.steps.empty());
    }
}

TEST_F(Dynres, SetupIsSilentWithoutOpenGlOrARequest)
{
    g_gl_active = 0;
    EXPECT_EQ(setup(), "");
    EXPECT_FALSE(g_dynres.active);
    g_gl_active = 1;
    fk.ceiling = 0;
    // Without a request there is nothing to explain, so even a ceiling of 0 prints nothing.
    g_video_dynres = 0;
    EXPECT_EQ(setup(), "");
    g_video_dynres_env = 1;  // the environment asks for it
    // Once requested, the same ceiling of 0 does produce a line, although the controller stays
    // inactive.
    EXPECT_NE(setup(), "");
    EXPECT_FALSE(g_dynres.active);
}

TEST_F(Dynres, SetupStartsAfreshAndForgetsTheLastSession)
{
    setup();
    frame();
    frame();
    // Leaves a pending hold and a forced level behind, the state that the second set-up has to
    // drop.
    host_dynres_request_settle(2.0);
    psx_dynres_force(2);
    setup();
    EXPECT_EQ(g_dynres.last_sample_ticks, 0u);
    EXPECT_EQ(g_dynres.pending_hold_s, 0.0);
    EXPECT_STREQ(g_dynres.hold_reason, "");
    EXPECT_EQ(g_dynres.vblank_gov.forced, 0);
    // The governor is back at the ceiling even though the fake renderer was left at level 2 by the
    // force.
    EXPECT_EQ(g_dynres.vblank_gov.level, 4);
}

TEST_F(Dynres, TheFirstFrameOnlyTakesTheBaseline)
{
    setup();
    fk.level = 2;  // differs from the governors' level: any apply would step
    frame();
    EXPECT_TRUE(fk.vblank_samples.empty());
    EXPECT_TRUE(fk.steps.empty());
    // Zero means that no frame has been seen, so a stored tick count shows that the baseline was
    // taken.
    EXPECT_NE(g_dynres.last_sample_ticks, 0u);
    frame();
    ASSERT_EQ(fk.vblank_samples.size(), 1u);
    // The fake clock rounds 16.6667 ms to 16667 whole ticks, hence the looser tolerance here than
    // for the period, which is not measured.
    EXPECT_NEAR(fk.vblank_samples[0].interval_s, kPeriodMs / 1000.0, 1e-6);
    EXPECT_NEAR(fk.vblank_samples[0].period_s, kPeriodMs / 1000.0, 1e-12);
}

TEST_F(Dynres, HoldReasonsFollowTheirPrecedence)
{
    struct Row {
        const char* what;
        int started, fast_forward, depth24, mdec, compiling, replayed, w;  // replayed: ticks before the frame
        double settle, advance_ms;
        const char* reason;
        double hold;  // -1: no hold asked of the governor
        int skip;
    };
    // Rows run in order on one controller and build on each other: the entry hold of the second is
    // still running in the third, and each width is compared with the row before. Hold and skip
    // are separate: boot skips its sample without a hold, while game entry holds for 5 s without
    // skipping. In the last row the load gives the reason, but the resize gives the length,
    // because 1 s is longer than 0.5 s.
    const Row rows[] = {
        {"boot", 0, 0, 0, 0, 0, 0, 640, 0, kPeriodMs, "boot", -1, 1},
        {"entry", 1, 0, 0, 0, 0, 0, 640, 0, kPeriodMs, "game entry", 5, 0},
        {"entry hold still runs", 1, 0, 0, 0, 0, 0, 640, 0, kPeriodMs, "game entry", -1, 0},
        {"load while fast-forwarding", 1, 1, 0, 0, 0, 0, 640, 2.0, kPeriodMs, "savestate load", 2, 1},
        {"24-bit display", 1, 0, 1, 0, 0, 0, 640, 0, kPeriodMs, "FMV or no display", 1, 1},
        {"compile over a movie", 1, 0, 0, 1, 1, 0, 640, 0, kPeriodMs, "overlay compile", 1, 1},
        {"replays over a compile", 1, 1, 0, 0, 1, 8, 640, 0, kPeriodMs, "resim", 1, 1},
        {"resize", 1, 0, 0, 0, 0, 0, 800, 0, kPeriodMs, "window resize", 1, 0},
        {"quiet after the holds", 1, 0, 0, 0, 0, 0, 800, 0, 7000, "", -1, 0},
        {"short settle under a resize", 1, 0, 0, 0, 0, 0, 1024, 0.5, kPeriodMs, "savestate load", 1, 0},
    };
    setup();
    g_sw.window = kFakeWindow;
    frame();  // baseline; the first window size seen is no resize
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fk.game_started = r.started;
        fk.fast_forward = r.fast_forward;
        fk.display.depth24 = uint32_t(r.depth24);
        fk.mdec_recent = r.mdec;
        fk.compiling = r.compiling;
        fk.drawable_w = r.w;
        if (r.settle > 0)
            host_dynres_request_settle(r.settle);
        // Counts taken before the row's frames, so that the checks see just what this row adds.
        const size_t holds = fk.vblank_holds.size();
        const size_t samples = fk.vblank_samples.size();
        // Replayed ticks are neither sampled nor held; the live frame after them is.
        fk.resim = 1;
        for (int i = 0; i < r.replayed; ++i)
            frame(r.advance_ms);
        fk.resim = 0;
        ASSERT_EQ(fk.vblank_samples.size(), samples);
        EXPECT_EQ(fk.vblank_holds.size(), holds);
        frame(r.advance_ms);
        EXPECT_STREQ(g_dynres.hold_reason, r.reason);
        ASSERT_EQ(fk.vblank_samples.size(), samples + 1);
        EXPECT_EQ(fk.vblank_samples.back().skip, r.skip);
        if (r.hold < 0) {
            EXPECT_EQ(fk.vblank_holds.size(), holds);
        } else {
            ASSERT_EQ(fk.vblank_holds.size(), holds + 1);
            EXPECT_DOUBLE_EQ(fk.vblank_holds.back(), r.hold);
        }
        // A live frame uses up the requested settle time, so it cannot apply again on the next
        // one.
        EXPECT_EQ(g_dynres.pending_hold_s, 0.0);
    }
    // While the render thread is off, its governor must see neither samples nor descents.
    EXPECT_EQ(fk.descents_armed, 0);
    EXPECT_TRUE(fk.rt_samples.empty());
}

TEST_F(Dynres, TheRenderThreadGovernorCapsTheEntryHoldAndArmsTheDescent)
{
    struct Row {
        const char* what;
        int started, fast_forward, w, rt;
        double settle;
        const char* reason;
        double rt_hold, vblank_hold;  // -1: none
        int armed;
    };
    // This governor shortens holds that the other one takes in full: game entry drops from 5 s to
    // 0.5 s, and so does a 2 s load, while also arming the descent. Fast-forwarding during the
    // load keeps the full 2 s. Starting or stopping the thread puts a 1 s hold on the governor
    // that takes over, and at boot the reason stays "boot".
    const Row rows[] = {
        {"boot as the thread starts", 0, 0, 640, 1, 0, "boot", 1.0, -1, 0},
        {"entry", 1, 0, 640, 1, 0, "game entry", 0.5, -1, 1},
        {"load", 1, 0, 640, 1, 2.0, "savestate load", 0.5, -1, 1},
        {"load while fast-forwarding", 1, 1, 640, 1, 2.0, "savestate load", 2.0, -1, 1},
        {"resize", 1, 0, 800, 1, 0, "window resize", 1.0, -1, 1},
        {"fast-forward", 1, 1, 800, 1, 0, "fast-forward", 1.0, -1, 0},
        {"thread stops", 1, 0, 800, 0, 0, "render thread stopped", -1, 1.0, 0},
        {"thread starts again", 1, 0, 800, 1, 0, "render thread started", 1.0, -1, 0},
    };
    setup();
    g_sw.window = kFakeWindow;
    fk.game_started = 0;
    // Takes the baseline with the game not yet started, so that the second row is the one that
    // sees it begin.
    frame();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fk.game_started = r.started;
        fk.fast_forward = r.fast_forward;
        fk.drawable_w = r.w;
        fk.rt_active = r.rt;
        if (r.settle > 0)
            host_dynres_request_settle(r.settle);
        const size_t rt_holds = fk.rt_holds.size(), vb_holds = fk.vblank_holds.size();
        const int armed = fk.descents_armed;
        frame();
        EXPECT_STREQ(g_dynres.hold_reason, r.reason);
        EXPECT_EQ(g_dynres.use_rt_gov, r.rt != 0);
        // The counter runs over the whole test, so each row checks its own increase.
        EXPECT_EQ(fk.descents_armed - armed, r.armed);
        if (r.rt_hold < 0) {
            EXPECT_EQ(fk.rt_holds.size(), rt_holds);
        } else {
            ASSERT_EQ(fk.rt_holds.size(), rt_holds + 1);
            EXPECT_DOUBLE_EQ(fk.rt_holds.back(), r.rt_hold);
        }
        if (r.vblank_hold < 0) {
            EXPECT_EQ(fk.vblank_holds.size(), vb_holds);
        } else {
            ASSERT_EQ(fk.vblank_holds.size(), vb_holds + 1);
            EXPECT_DOUBLE_EQ(fk.vblank_holds.back(), r.vblank_hold);
        }
    }
    // Eight frames produced three calls: measuring is switched when the thread starts or stops,
    // not on each frame.
    EXPECT_EQ(fk.measure_calls, (std::vector<int>{1, 0, 1}));
}

TEST_F(Dynres, GuestTimeIsTheIntervalLessTheHostsOwnWork)
{
    struct Case {
        const char* what;
        double interval_ms, pacer_ms, source_ms, pass_ms, swap_ms;
        uint64_t pairs;
        double blended_ms, steps_ms;
        double guest_ms;
    };
    // Of n pairs, the share (n - 1) / n of the blended present time belongs to the host. Three
    // pairs with 6 ms give 4 ms, so the first row leaves 20 - 3 - 1 - 2 - 4 - 4 - 0.5 = 5.5 ms for
    // the guest. Without a pass, the swap is deducted when the frame is on time but counted as
    // guest time when it is late.
    const Case cases[] = {
        {"three pairs: two thirds of their present", 20, 3, 1, 2, 4, 3, 6, 0.5, 20 - 3 - 1 - 2 - 4 - 4 - 0.5},
        {"two pairs: half", 20, 3, 1, 2, 4, 2, 6, 0, 20 - 3 - 1 - 2 - 4 - 3},
        {"one pair: none", 20, 3, 1, 2, 4, 1, 6, 0, 20 - 3 - 1 - 2 - 4},
        {"late without a pass: the swap was guest time", 20, 3, 1, 0, 4, 0, 0, 0, 20 - 3 - 1},
        {"on time without a pass", 17, 3, 1, 0, 4, 0, 0, 0, 17 - 3 - 1 - 4},
        {"late with a pass", 30, 0, 0, 2, 4, 0, 0, 0, 30 - 2 - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fk = DynresFakes{};
        setup();
        // Puts the limit for a late frame at 1.1 * 16.67 = 18.33 ms, between the 17 ms row and the
        // 20 ms rows.
        g_dynres.vblank_gov.p.late_factor = 1.1;
        // The baseline has to precede the additions below, which count as this frame's work
        // because they are differences from it.
        frame();
        // Ledger times are in nanoseconds, so milliseconds are multiplied by 1e6. The pacer and
        // step times below are in clock ticks of one microsecond and take a factor of 1000.
        fk.ledger.idle_ticks += uint64_t(c.source_ms * 1e6);
        fk.ledger.pass_ticks += uint64_t(c.pass_ms * 1e6);
        fk.ledger.blend_present_ticks += uint64_t(c.blended_ms * 1e6);
        fk.ledger.swap_ticks += uint64_t(c.swap_ms * 1e6);
        fk.ledger.blend_presents += c.pairs;
        fk.ledger.swaps += 1;
        g_dynres.wall_pace_ticks += uint64_t(c.pacer_ms * 1000);
        g_dynres.step_ticks += uint64_t(c.steps_ms * 1000);
        frame(c.interval_ms);
        ASSERT_EQ(fk.vblank_samples.size(), 1u);
        EXPECT_NEAR(fk.vblank_samples[0].busy_s * 1000.0, c.guest_ms, 1e-6);
        // Step time is charged to one frame and then cleared, or the next frame would deduct it
        // again.
        EXPECT_EQ(g_dynres.step_ticks, 0u);
    }
}

TEST_F(Dynres, RenderThreadSamplesCarryCostsBackPressureAndTheGeneratedShare)
{
    setup();
    fk.rt_active = 1;
    // A start from zero here would show up as 100 extra frames in the first sample.
    fk.rt_costs[0] = 100;  // totals from before the thread started do not count
    fk.bp_ns = 50'000'000;
    frame();
    frame();  // the switch and the entry
    g_dynres.pending_hold_s = 0;
    // Six seconds outlast the holds from the switch and the game entry, so the next sample is an
    // ordinary one.
    frame(6000);
    const size_t base = fk.rt_samples.size();

    // Two frames costing 8 ms, 1.5 ms of waits; three generated frames at 2 ms each measured.
    fk.rt_costs[0] += 2;
    fk.rt_costs[1] += 8'000'000;
    fk.rt_costs[2] += 6'000'000;
    fk.rt_costs[3] += 4'000'000;
    fk.rt_costs[4] += 1;
    fk.bp_ns += 1'000'000;
    fk.ring_full_ns += 500'000;
    fk.fg_generated += 3;
    fk.fg_measured += 2;
    fk.fg_cost_ns += 4'000'000;
    fk.close_rt_window = true;
    frame();
    ASSERT_EQ(fk.rt_samples.size(), base + 1);
    DynrtSample s = fk.rt_samples.back();
    EXPECT_EQ(s.frames, 2);
    // Two measured frames took 4 ms, so each counts as 2 ms, and three generated ones come to 6
    // ms.
    EXPECT_NEAR(s.fg_s, 0.006, 1e-12);
    // Generated frames load the same thread, so their 6 ms is added to the 8 ms of the rendered
    // frames.
    EXPECT_NEAR(s.render_s, 0.008 + 0.006, 1e-12);
    // Back-pressure of 1 ms and a full ring of 0.5 ms are reported as one wait.
    EXPECT_NEAR(s.wait_s, 0.0015, 1e-12);
    EXPECT_EQ(s.skip, 0);
    // The two averages have different divisors: 6 ms of CPU time over two frames is 3 ms, but 4 ms
    // of GPU time over the one frame timed is 4 ms.
    EXPECT_NEAR(g_dynres.rt_cpu_ms, 3.0, 1e-9);
    EXPECT_NEAR(g_dynres.rt_gpu_ms, 4.0, 1e-9);

    // A generated frame without a rendered one waits for the next rendered frame.
    fk.fg_generated += 1;
    // The cost of 2 ms per generated frame carries over from the earlier measurement, and it is
    // kept pending because this sample has no rendered frame.
    frame();
    s = fk.rt_samples.back();
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.fg_s, 0.0);
    EXPECT_NEAR(g_dynres.fg_pending_s, 0.002, 1e-12);

    // A held frame drops what was pending.
    fk.fast_forward = 1;
    // A rendered frame would normally collect the pending 2 ms; the skip for fast-forwarding
    // discards it instead.
    fk.rt_costs[0] += 1;
    fk.rt_costs[2] += 2'000'000;
    frame();
    s = fk.rt_samples.back();
    EXPECT_EQ(s.skip, 1);
    EXPECT_EQ(s.fg_s, 0.0);
    EXPECT_EQ(g_dynres.fg_pending_s, 0.0);

    // A window without GPU-timed frames reports 0 ms of GPU time.
    fk.fast_forward = 0;
    fk.rt_costs[0] += 1;
    fk.rt_costs[2] += 4'000'000;
    fk.close_rt_window = true;
    frame();
    // The held frame still counts in the average: 2 ms and 4 ms over two frames give 3 ms. With no
    // frame timed on the GPU, the other average is 0 rather than a division by zero.
    EXPECT_NEAR(g_dynres.rt_cpu_ms, 3.0, 1e-9);
    EXPECT_EQ(g_dynres.rt_gpu_ms, 0.0);
}

TEST_F(Dynres, AnOverBudgetRenderThreadHoldsFrameGeneration)
{
    setup();
    fk.rt_active = 1;
    frame();
    // The first frame takes the baseline and this one hands over to the render-thread governor, so
    // its values are changed after both.
    frame();
    // A margin of 0.15 leaves a budget of 0.85. The load of 0.9 exceeds it and asks for a hold of
    // 0.1 s; 0.8 fits and asks for none.
    g_dynres.rt_gov.p.over_margin = 0.15;
    g_dynres.rt_gov.over_run = 1;
    g_dynres.rt_gov.base_load = 0.9;
    fk.fg_holds.clear();
    frame();
    ASSERT_EQ(fk.fg_holds.size(), 1u);
    EXPECT_EQ(fk.fg_holds[0].first, 1);
    EXPECT_DOUBLE_EQ(fk.fg_holds[0].second, 0.1);
    g_dynres.rt_gov.base_load = 0.8;
    frame();
    EXPECT_EQ(fk.fg_holds.size(), 1u);
}

TEST_F(Dynres, ForcedLevelsStepTheRendererAndRecordTheStep)
{
    setup();
    fk.step_cost_ticks = 3000;
    // An inactive controller must refuse with -1 and touch neither the renderer nor the governor.
    g_dynres.active = false;
    EXPECT_EQ(psx_dynres_force(2), -1);
    EXPECT_TRUE(fk.steps.empty());
    EXPECT_EQ(g_dynres.vblank_gov.forced, 0);

    g_dynres.active = true;
    const double cost_before = g_dynres.vblank_gov.step_cost;
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(fk.steps, std::vector<int>{2});
    EXPECT_EQ(g_dynres.vblank_gov.forced, 2);
    EXPECT_TRUE(g_dynres.step_logged);
    EXPECT_EQ(g_dynres.last_from, 4);
    EXPECT_EQ(g_dynres.last_to, 2);
    EXPECT_NEAR(g_dynres.last_ms, 3.0, 1e-9);
    EXPECT_EQ(g_dynres.step_ticks, 3000u);
    // The cost estimate moves 30% of the way from its old value to the 3 ms just measured, so one
    // slow step does not decide it alone.
    EXPECT_NEAR(g_dynres.vblank_gov.step_cost, cost_before + (0.003 - cost_before) * 0.3, 1e-12);

    // The governor limits 9 to 4 before the renderer is asked, which is why the step list shows 4.
    EXPECT_EQ(psx_dynres_force(9), 4);  // clamped by the governor
    // Zero lifts the force. The governor's level is 4, where the renderer already is, so no step
    // follows.
    EXPECT_EQ(psx_dynres_force(0), 4);  // released: the governor's level, already in force
    EXPECT_EQ(fk.steps, (std::vector<int>{2, 4}));
    EXPECT_EQ(g_dynres.vblank_gov.forced, 0);

    // A refused step leaves the step record as it was.
    fk.refuse_steps = true;
    // Cleared by hand, so that it can be seen to stay false after the refusal.
    g_dynres.step_logged = false;
    // The result is the governor's level, 3, although the renderer did not follow; the last
    // recorded step remains 2 to 4.
    EXPECT_EQ(psx_dynres_force(3), 3);
    EXPECT_FALSE(g_dynres.step_logged);
    EXPECT_EQ(g_dynres.last_from, 2);
    EXPECT_EQ(g_dynres.last_to, 4);

    // The render-thread governor takes the force while it decides.
    fk.refuse_steps = false;
    g_dynres.use_rt_gov = true;
    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(g_dynres.rt_gov.forced, 2);
    // The force of 3 stays with the governor that is not deciding, so the two keep separate forced
    // levels.
    EXPECT_EQ(g_dynres.vblank_gov.forced, 3);

    int active = -1, level = -1, floor = -1, ceiling = -1;
    psx_dynres_summary(&active, &level, &floor, &ceiling);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 4);
    // Each output is optional, so a caller may pass null for those it does not want.
    psx_dynres_summary(nullptr, nullptr, nullptr, nullptr);
    g_dynres.active = false;
    psx_dynres_summary(&active, &level, &floor, &ceiling);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(floor, 0);
}

TEST_F(Dynres, TheRenderThreadSwitchKeepsTheRangeAndTheForcedLevel)
{
    // 480 lines are twice the 240-line reference, which makes the floor 2.
    g_video_dynres_min = 480;
    setup();
    frame();
    fk.rt_active = 1;
    fk.rt_costs[0] = 500;
    frame();
    EXPECT_EQ(psx_dynres_force(3), 3);
    fk.rt_active = 0;
    frame();
    // Handing over passes on the current level but not the force, which stays with the
    // render-thread governor and applies again when the thread returns.
    EXPECT_EQ(g_dynres.vblank_gov.level, 3);
    EXPECT_EQ(g_dynres.vblank_gov.forced, 0);
    EXPECT_EQ(g_dynres.vblank_gov.floor, 2);
    fk.rt_active = 1;
    // The total grew by 400 while the thread was off. The restart must take it as a new baseline,
    // so that the next sample reports the 2 frames added after it.
    fk.rt_costs[0] = 900;
    frame();
    EXPECT_EQ(g_dynres.rt_gov.floor, 2);
    EXPECT_EQ(g_dynres.rt_gov.ceiling, 4);
    EXPECT_EQ(g_dynres.rt_gov.forced, 3);
    EXPECT_EQ(g_dynres.rt_gov.level, 3);
    fk.rt_costs[0] += 2;
    frame();
    EXPECT_EQ(fk.rt_samples.back().frames, 2);
}

TEST_F(Dynres, StatusJsonParsesInBothModes)
{
    setup();
    frame();
    host_dynres_request_settle(2.0);
    // The settle request and the game entry meet in this frame: the load supplies the reason, the
    // entry the length.
    frame();
    psx_dynres_force(3);
    nlohmann::json j = status();
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["enabled"], 1);
    EXPECT_EQ(j["requested"], 1);
    EXPECT_EQ(j["ceiling"], 4);
    EXPECT_EQ(j["floor"], 1);
    EXPECT_EQ(j["level"], 3);
    // Level 3 times the 240 reference lines.
    EXPECT_EQ(j["internal_lines"], 720);
    EXPECT_EQ(j["forced"], 3);
    EXPECT_EQ(j["hold"], "savestate load");
    EXPECT_NEAR(j["hold_s"].get<double>(), 5.0, 0.01);  // the entry hold is the longer
    EXPECT_TRUE(j["up_blocked"].is_object());
    // The mode key appears once the render-thread governor decides, so its absence identifies the
    // other mode.
    EXPECT_FALSE(j.contains("mode"));
    EXPECT_TRUE(j.contains("step_cost_ms"));
    EXPECT_TRUE(j.contains("last_interval_ms"));

    fk.rt_active = 1;
    frame();
    fk.up_blocked = 7.25;
    j = status();
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["mode"], "render_thread");
    EXPECT_EQ(j["hold"], "render thread started");
    EXPECT_NEAR(j["budget"].get<double>(), 1.0 - g_dynres.rt_gov.p.over_margin, 1e-3);
    // One entry for each level from 1 to the ceiling of 4.
    EXPECT_EQ(j["up_blocked"].size(), 4u);
    EXPECT_DOUBLE_EQ(j["up_blocked"]["2"].get<double>(), 7.2);  // "%.1f" rounds to even
    EXPECT_TRUE(j.contains("descent_armed"));

    // When inactive, the report still parses, with a floor of 0 and an empty object of blocked
    // levels.
    g_dynres.active = false;
    j = status();
    EXPECT_EQ(j["enabled"], 0);
    EXPECT_EQ(j["floor"], 0);
    EXPECT_TRUE(j["up_blocked"].empty());
}

TEST_F(Dynres, TheUpBlockedTextStopsBeforeItsLimitAndTheReportFitsAnyBuffer)
{
    // 32 levels are more than the text can hold, so the limit is reached before the levels run
    // out.
    fk.ceiling = 32;
    fk.level = 32;
    setup();
    ASSERT_EQ(g_dynres.vblank_gov.ceiling, 32);
    // Entries are whole: 18 of them reach the limit; one that could never fit is left out.
    struct Case {
        double blocked;
        size_t entries;
    };
    // Levels 1 to 9 take 12 characters each and 10 to 18 take 13, which with 17 commas makes 242.
    // Another 14 for level 19 would reach 256, so it is left out. 1e300 prints over 300
    // characters, so not even the first entry fits.
    for (const Case c : {Case{123456.7, 18}, Case{1e300, 0}}) {
        SCOPED_TRACE(c.blocked);
        fk.up_blocked = c.blocked;
        const nlohmann::json j = status();
        ASSERT_FALSE(j.is_discarded());
        const nlohmann::json& ub = j["up_blocked"];
        ASSERT_TRUE(ub.is_object());
        EXPECT_EQ(ub.size(), c.entries);
        size_t text = 0;
        for (int level = 1; level <= int(c.entries); ++level) {
            const std::string key = std::to_string(level);
            ASSERT_TRUE(ub.contains(key));
            EXPECT_DOUBLE_EQ(ub[key].get<double>(), c.blocked);
            // A comma after the first entry, the key, its two quotes and colon, then the number.
            text += (text ? 1 : 0) + key.size() + 3 + std::strlen("123456.7");
        }
        EXPECT_LT(text, 256u);
    }

    // A short buffer holds a terminated prefix; the result is the length the whole text needs.
    fk.up_blocked = 5;
    char full[4096];
    const int need = psx_dynres_status_json(full, int(sizeof full));
    char small[40];
    // The filler shows whether anything is written beyond the 16 bytes offered.
    std::memset(small, 'Z', sizeof small);
    EXPECT_EQ(psx_dynres_status_json(small, 16), need);
    // 15 characters and the terminator fill the 16 bytes, so index 16 is the first that must stay
    // as it was.
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_EQ(std::string(small), std::string(full, 15));
    EXPECT_EQ(small[16], 'Z');
    // A null buffer of size 0 asks for the length alone, as with snprintf.
    EXPECT_EQ(psx_dynres_status_json(nullptr, 0), need);
}

}  // namespace
