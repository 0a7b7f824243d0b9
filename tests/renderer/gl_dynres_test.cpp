// Dynamic resolution on a real window: the ceiling and the level clamps, steps that keep every
// VRAM pixel and rescale the displayed area block by block, deferral while a render pass is open,
// refusal when a larger surface cannot be made, the invalidated present tiles, the render thread's
// step records, and the timing line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gl_reference_scene.h"
#include "gl_window.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/render_thread.h"

namespace {

// Every applied step prints its timing line in this process.
const int kTimingOn = setenv("PSX_DYNRES_TIMING", "1", 1);

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A window, a pipeline at the scale with dynamic resolution on, and the reference scene drawn
// into a displayed 320x240 area at (0, 0).
bool start(int scale, bool dynamic = true)
{
    // The scale and the switch are set before the context is created, because the level line
    // checked below is printed during creation. A missing window or a failed resize returns false
    // before any of that, so callers wrap this in ASSERT_TRUE.
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return false;
    glb_set_scale(scale);
    gl_renderer_set_dynamic_resolution(dynamic ? 1 : 0);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(gl_test_window());
    const std::string out = testing::internal::GetCapturedStdout();
    if (dynamic && scale > 1) {
        EXPECT_NE(out.find("velmora: GL dynamic resolution: levels 1x.." + std::to_string(scale) + "x"),
                  std::string::npos)
            << out;
    }
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    // GP1 words in order: display on, display start at (0, 0), horizontal range 0x260 to 0xC60,
    // vertical range 0x10 to 0x100, 320-pixel mode. The horizontal range is 2560 clocks at 8 per
    // pixel, so 320 columns; the vertical one is 256 - 16 = 240 lines.
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u})
        gpu_write_gp1(w);
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    for (uint32_t w : reference_scene::reference_frame())
        gpu_write_gp0(w);
    gl_test_finish();
    return ok == 1;
}

// Returns one 16-bit value per VRAM pixel whatever the level, so results taken at different scales
// can be compared directly.
std::vector<uint16_t> surface_at_top_left(void)
{
    std::vector<uint16_t> v(1024 * 512);
    EXPECT_EQ(gl_test_read_vram(v.data(), 0, 0), 1);
    return v;
}

// The buffer is exactly as large as the picture, and the read must report that many pixels: 1280 *
// 960 at 4x. A surface still at another scale therefore fails here before any pixel is compared.
std::vector<uint32_t> display_hires(int scale)
{
    std::vector<uint32_t> px(size_t(320 * scale) * size_t(240 * scale));
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), int(px.size()));
    EXPECT_EQ(w, 320 * scale);
    EXPECT_EQ(h, 240 * scale);
    return px;
}

// The statistics live as long as the process; the counters are taken relative to the test's start.
DynresStats s_base{};

// Only the five running counters are made relative to s_base. The level, ceiling, pending, rects
// and last_* fields come through as they are, so they describe the current state or the latest
// step, not a sum over the test.
DynresStats stats(void)
{
    DynresStats s{};
    gl_renderer_dynres_stats(&s);
    s.steps -= s_base.steps;
    s.deferred -= s_base.deferred;
    s.refused -= s_base.refused;
    s.hr_reallocs -= s_base.hr_reallocs;
    s.wide_reallocs -= s_base.wide_reallocs;
    return s;
}

// SetUp takes the baseline before a test calls start(), so everything counted from then on belongs
// to that test, even when it starts more than one pipeline.
class GlDynres : public ::testing::Test {
protected:
    void SetUp() override { gl_renderer_dynres_stats(&s_base); }
    // Runs after a failed ASSERT as well, so a test that stops halfway does not leave its
    // simulated pass, surface limit, wide set-up or render thread to the next one. The thread is
    // stopped while the pipeline still exists, before the shutdown.
    void TearDown() override
    {
        gl_test_set_pass_active(0);
        gl_test_fail_surfaces_above(-1);
        glb_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gl_renderer_render_thread_stop();
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
    }
};

TEST_F(GlDynres, CeilingAndLevelClamps)
{
    // setenv returns 0 on success. Without the variable, the timing lines counted in the tests
    // would be missing for a reason unrelated to stepping.
    ASSERT_EQ(kTimingOn, 0);
    ASSERT_TRUE(start(1));
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0) << "nothing to step at 1x";
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    gl_renderer_shutdown();

    ASSERT_TRUE(start(4, false));
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4) << "switched on later";
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);

    testing::internal::CaptureStdout();
    // Both calls resolve to 4x, the current level. They report success, yet print no timing line
    // and leave the step counter alone.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1) << "a step to the current scale";
    EXPECT_EQ(gl_renderer_step_internal_scale_now(40), 1) << "above the ceiling is the ceiling";
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(), "velmora: dynamic resolution"), 0);
    EXPECT_EQ(stats().steps, 0u);

    // Requests are clamped to 1..4, and a pending value of 0 means that nothing waits. Thus -5
    // becomes 1, while 99 becomes 4, the current level, and leaves nothing to do. The order
    // matters: 4 comes right after 3, which shows that asking for the current level withdraws an
    // earlier request.
    const struct {
        int level, pending;
    } requests[] = {{0, 1}, {-5, 1}, {3, 3}, {4, 0}, {99, 0}};
    for (const auto& r : requests) {
        EXPECT_EQ(gl_renderer_request_internal_scale(r.level), 1);
        EXPECT_EQ(stats().pending, r.pending) << r.level;
    }
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    testing::internal::CaptureStdout();
    // A request only records the level; this present carries it out, which is why the timing line
    // is expected in the output captured here.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "velmora: dynamic resolution 4x -> 2x in "), 1) << out;
    const DynresStats s = stats();
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.ceiling, 4);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.steps, 1u);

    // Off returns to the ceiling at the next present, and the ceiling is no longer offered.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stats().level, 4);
}

TEST_F(GlDynres, StepsKeepEveryVramPixelAndTheCpuCopy)
{
    ASSERT_TRUE(start(4));
    gl_renderer_sync_cpu();
    const std::vector<uint16_t> cpu(gpu_get_vram_ptr(), gpu_get_vram_ptr() + 1024 * 512);
    const std::vector<uint16_t> before = surface_at_top_left();
    testing::internal::CaptureStdout();
    // Goes 4x to 2x to 1x to 3x, so it shrinks twice and then grows from the smallest level. Each
    // result is compared with the picture from before the first step, so an error made in one step
    // cannot hide behind the next.
    for (const int level : {2, 1, 3}) {
        EXPECT_EQ(gl_renderer_step_internal_scale_now(level), 1);
        EXPECT_TRUE(surface_at_top_left() == before) << "after the step to " << level << "x";
        gl_renderer_sync_cpu();
        EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), gpu_get_vram_ptr())) << "CPU VRAM after " << level << "x";
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "velmora: dynamic resolution "), 3) << out;
    const DynresStats s = stats();
    EXPECT_EQ(s.steps, 3u);
    EXPECT_EQ(s.hr_reallocs, 3u);
    EXPECT_EQ(s.last_from, 1);
    EXPECT_EQ(s.last_to, 3);
    EXPECT_EQ(s.rects, 1) << "the drawing area lies inside the display";
    EXPECT_GT(s.last_ms, 0.0);
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.out_scale, 3);
    EXPECT_EQ(info.fbo_w, 3 * 1024);
}

TEST_F(GlDynres, KeptRectanglesAreTheDisplayAndADrawingAreaOutsideIt)
{
    ASSERT_TRUE(start(2));
    // GP0 E3 and E4 set the top left and bottom right corners, x in the low ten bits and y from
    // bit 10. Both corners are inclusive: 0..319 is 320 columns. An area with x1 = 50 and x2 = 10
    // is empty.
    const auto area = [](int x1, int y1, int x2, int y2) {
        gpu_write_gp0(0xE3000000u | uint32_t(y1) << 10 | uint32_t(x1));
        gpu_write_gp0(0xE4000000u | uint32_t(y2) << 10 | uint32_t(x2));
    };
    const struct {
        bool display;
        int x1, y1, x2, y2;
        int rects;
    } cases[] = {
        {true, 0, 0, 319, 239, 1},     // inside the display
        {true, 320, 0, 639, 239, 2},   // beside it
        {false, 320, 0, 639, 239, 1},  // the drawing area alone
        {false, 50, 0, 10, 239, 0},    // neither: everything comes from the 1x copy
        {true, 50, 0, 10, 239, 1},
    };
    // Read once, since nothing is drawn in the loop: every later step has to reproduce this same
    // picture, including pixels outside the kept rectangles.
    const std::vector<uint16_t> before = surface_at_top_left();
    testing::internal::CaptureStdout();
    int level = 2;
    for (const auto& c : cases) {
        // Bit 0 of GP1 03 switches the display off, which removes its rectangle from those kept.
        gpu_write_gp1(c.display ? 0x03000000u : 0x03000001u);
        area(c.x1, c.y1, c.x2, c.y2);
        // Alternates 1x and 2x so that each case makes a real step. A step to the current level is
        // not applied, and rects would then still describe the previous case.
        level = level == 2 ? 1 : 2;
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1);
        EXPECT_EQ(stats().rects, c.rects) << c.display << " " << c.x1 << ".." << c.x2;
        EXPECT_TRUE(surface_at_top_left() == before);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(GlDynres, DisplayedAreaIsTheBlockRescaleOfTheOldPicture)
{
    ASSERT_TRUE(start(4));
    const std::vector<uint32_t> big = display_hires(4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const std::vector<uint32_t> small = display_hires(2);
    // diff tests sampling: at 2x, pixel (5, 3) must equal the old 4x pixel (10, 6). replicated
    // compares it with (8, 4) instead, the corner of its 4x4 block, which is what a step through
    // the 1x copy would show. If all pixels matched that too, the scene could not tell the two
    // apart.
    int diff = 0, replicated = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            diff += small[size_t(y) * 640 + size_t(x)] != big[size_t(2 * y) * 1280 + size_t(2 * x)];
            replicated += small[size_t(y) * 640 + size_t(x)] == big[size_t(y / 2 * 4) * 1280 + size_t(x / 2 * 4)];
        }
    EXPECT_EQ(diff, 0);
    EXPECT_LT(replicated, 640 * 480) << "the scene has detail below a VRAM pixel that replication would lose";

    // Up again: each new block samples the old one at the proportional position.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    const std::vector<uint32_t> mid = display_hires(3);
    diff = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 960; ++x) {
            // The block index is scaled by 2 and the offset in the block by 2/3, rounded down, so
            // offsets 0, 1, 2 read old offsets 0, 0, 1. For x = 5: 5 / 3 * 2 = 2, plus 2 * 2 / 3 =
            // 1, gives column 3.
            const int sx = x / 3 * 2 + (x % 3) * 2 / 3, sy = y / 3 * 2 + (y % 3) * 2 / 3;
            diff += mid[size_t(y) * 960 + size_t(x)] != small[size_t(sy) * 640 + size_t(sx)];
        }
    EXPECT_EQ(diff, 0);
}

TEST_F(GlDynres, StepDuringARenderPassWaitsForTheNextPresent)
{
    ASSERT_TRUE(start(4));
    gl_test_set_pass_active(1);
    // Returns 0 because nothing was applied, but the level is kept as pending; the present after
    // the pass has ended performs it without a second call.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    DynresStats s = stats();
    EXPECT_EQ(s.deferred, 1u);
    EXPECT_EQ(s.pending, 2);
    EXPECT_EQ(s.level, 4);
    gl_test_set_pass_active(0);
    testing::internal::CaptureStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
    s = stats();
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(s.steps, 1u);
}

TEST_F(GlDynres, LargerSurfaceThatCannotBeMadeRefusesTheStep)
{
    ASSERT_TRUE(start(4));
    testing::internal::CaptureStdout();
    // Drops to 2x first so that the step to 3x needs a larger surface. This step makes the only
    // new surface in the test, which the hr_reallocs check at the end relies on.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    const std::vector<uint16_t> before = surface_at_top_left();
    // The argument is the largest scale that can still be made: 2 makes 3x fail, 0 makes every
    // scale fail, and the -1 in TearDown lifts the limit.
    gl_test_fail_surfaces_above(2);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velmora: dynamic resolution 2x -> 3x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    DynresStats s = stats();
    EXPECT_EQ(s.level, 2);
    EXPECT_EQ(s.refused, 1u);
    EXPECT_TRUE(surface_at_top_left() == before);

    // Down to a scale that cannot be made either: the larger surface is kept and used in part.
    gl_test_fail_surfaces_above(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    testing::internal::GetCapturedStdout();
    s = stats();
    EXPECT_EQ(s.level, 1);
    EXPECT_EQ(s.hr_reallocs, 1u);
    const std::vector<uint32_t> px = display_hires(1);
    int diff = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            // VRAM holds red in the low five bits, then green, then blue; each goes to the top
            // five bits of its ARGB byte, so 0x001F becomes 0xFFF80000. The mask below drops the
            // low three bits of each channel, so how they are filled does not matter.
            const uint16_t v = before[size_t(y) * 1024 + size_t(x)];
            const uint32_t want = 0xFF000000u | uint32_t(v & 0x1F) << 19 | uint32_t((v >> 5) & 0x1F) << 11 |
                                  uint32_t((v >> 10) & 0x1F) << 3;
            diff += (px[size_t(y) * 320 + size_t(x)] & 0xFFF8F8F8u) != want;
        }
    EXPECT_EQ(diff, 0);
}

TEST_F(GlDynres, EveryPresentTileIsDirtyAfterAStep)
{
    ASSERT_TRUE(start(2));
    // The first present establishes the shown frame and the second repeats it. That one has to be
    // skipped, or the swap after the step would prove nothing.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_reset();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skip = 0, swap = 0, marks = 0;
    int force = 0;
    gl_renderer_present_probe_take(&skip, &swap, &marks, &force);
    ASSERT_EQ(skip, 1u) << "an unchanged frame is skipped";
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    testing::internal::GetCapturedStdout();
    // Resets the probe after the step so that the counts cover the next present alone. VRAM has
    // not changed in between, so the step is the only cause for the swap.
    gl_renderer_present_probe_reset();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_take(&skip, &swap, &marks, &force);
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(swap, 1u);
}

TEST_F(GlDynres, RenderThreadAppliesRecordedStepsInOrder)
{
    ASSERT_TRUE(start(4));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // Read before any sync, so the level must already change when the step is recorded, not when
    // the render thread carries it out.
    EXPECT_EQ(stats().level, 2) << "the emulator side sees the recorded level";
    EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
    // No present is made here: after this sync both the step and the request count as applied.
    // That last_from is 2 and not 4 shows that they ran in the order of recording.
    gl_renderer_render_thread_sync("test");
    testing::internal::GetCapturedStdout();
    DynresStats s = stats();
    EXPECT_EQ(s.steps, 2u);
    EXPECT_EQ(s.last_from, 2);
    EXPECT_EQ(s.last_to, 3);
    EXPECT_EQ(s.rects, 1) << "the display rectangle came with the record";
    gl_renderer_render_thread_stop();
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.out_scale, 3);
}

// One VRAM-row colour per surface row band: every row of the wide surface is different, so a band
// written before it was read shows.
uint32_t row_colour(int y) { return uint32_t(y & 31) << 19 | uint32_t(y >> 5) << 11; }

// Checks four columns of each surface row: both edges, one near the left and the middle. Row y /
// scale gives the expected colour, so at 3x rows 300 to 302 all show VRAM row 100. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expect_wide_rows(int scale, const char* what)
{
    std::vector<uint32_t> px(size_t(400 * scale) * size_t(512 * scale));
    int w = 0, h = 0;
    ASSERT_EQ(glb_wide_dump_full(px.data(), int(px.size()), &w, &h, 0), int(px.size())) << what;
    ASSERT_EQ(w, 400 * scale);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x : {0, 7, 200 * scale, w - 1})
            bad += px[size_t(y) * size_t(w) + size_t(x)] != row_colour(y / scale);
    EXPECT_EQ(bad, 0) << what;
}

TEST_F(GlDynres, WideSurfacesAreRescaledNewOrInPlaceInBands)
{
    ASSERT_TRUE(start(4));
    // With the fast path on, the centre would be a copy of the displayed VRAM columns. Switching
    // it off makes the surface hold its own pixels across the full width, including the middle
    // column that is checked.
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    // The 15-bit colour works out to y itself: row 100 gives 4 | 3 << 5 = 100. Its low five bits
    // land in red and the rest in green, which is what row_colour builds.
    for (int y = 0; y < 512; ++y)
        glb_wide_clear(0, y, 1, uint16_t((y & 31) | (y >> 5) << 5));
    expect_wide_rows(4, "before");
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    EXPECT_EQ(stats().wide_reallocs, 1u);
    expect_wide_rows(3, "new surface at 3x");

    // No new surface can be made: the 3x one is rescaled where it is, downwards top first and
    // upwards bottom first.
    gl_test_fail_surfaces_above(0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    expect_wide_rows(1, "in place 3x -> 1x");
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    expect_wide_rows(2, "in place 1x -> 2x");
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    expect_wide_rows(3, "in place 2x -> 3x");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stats().wide_reallocs, 1u);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The stale rectangle is in VRAM units, not surface pixels: its bottom is 512 although the
    // surface has 1536 rows at 3x. After the steps it must cover the full 400 columns and all
    // rows.
    ASSERT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y0, 0);
    EXPECT_GE(x1, 400);
    EXPECT_EQ(y1, 512);
}

TEST_F(GlDynres, LedgerCountsSwapsWhileOn)
{
    ASSERT_TRUE(start(2));
    HostLedger a{}, b{};
    gl_renderer_host_ledger(&a);
    // Forces the next present to swap; an unchanged frame could be skipped and would leave the
    // ledger as it was.
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_host_ledger(&b);
    EXPECT_EQ(b.swaps - a.swaps, 1u);
    EXPECT_GT(b.swap_ticks, a.swap_ticks);
    // Both queries must accept a null pointer. There is no result to compare; returning normally
    // is the check.
    gl_renderer_host_ledger(nullptr);
    gl_renderer_dynres_stats(nullptr);
}

}  // namespace
