// Native-widescreen surfaces on llvmpipe: slots and their limits, the wide-local mapping of drawn
// primitives with and without the fast path, clears, the feedback rectangle, read-back and the
// stale-stencil rectangles.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_window.h"
#include "gl_test_init.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu_widescreen.h"
#include "psx/sw_renderer.h"

namespace {

std::vector<uint16_t> g_cpu(1024 * 512);

int init_gl(int scale)
{
    const int ok = gl_test_init_renderer(scale, g_cpu);
    sw_set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    return ok;
}

class GlWide : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(gl_test_window(), nullptr) << "no display or GL visual for the GL tests"; }
    void TearDown() override
    {
        glb_wide_configure(0, 0);
        glb_wide_set_view(0, 0, 0, 0);
        gl_renderer_set_wide_fast(1);
        gl_renderer_set_accurate_blending(1);
        glb_set_semi_transparency(0, 0);
        glb_set_mask_bits(0, 0);
        gl_renderer_shutdown();
        glb_set_scale(1);
    }
};

struct Picture {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The whole surface of base as BGRA words, after drawing every pending batch.
Picture dump(int base)
{
    gl_renderer_flush_cpu_uploads();
    Picture p;
    p.px.resize(size_t(2048) * 4 * 512 * 4);
    const int n = glb_wide_dump_full(p.px.data(), int(p.px.size()), &p.w, &p.h, base);
    p.px.resize(size_t(n > 0 ? n : 0));
    return p;
}

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
constexpr uint32_t kRedPx = 0x00F80000, kGreenPx = 0x0000F800;

TEST_F(GlWide, FourSlotsAtMostAndAMarginChangeKeepsThem)
{
    ASSERT_TRUE(init_gl(1));
    glb_wide_configure(400, 40);
    std::vector<void*> fbos;
    for (int base : {0, 320, 640, 0, 960})
        fbos.push_back(glb_wide_set_target(base));
    EXPECT_NE(fbos[0], nullptr);
    EXPECT_NE(fbos[1], nullptr);
    EXPECT_NE(fbos[2], nullptr);
    EXPECT_EQ(fbos[3], fbos[0]) << "a known base gets its own surface back";
    EXPECT_NE(fbos[4], nullptr);
    EXPECT_EQ(glb_wide_set_target(100), nullptr) << "a fifth base evicts nothing";
    int used = 0, creates = 0;
    gl_test_wide_stats(&used, nullptr, nullptr, &creates);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(creates, 4);

    // Drawing with no surface goes to VRAM only.
    glb_draw_flat_rect(10, 10, 4, 4, kRed);
    gl_test_finish();

    glb_wide_configure(400, 56);
    EXPECT_EQ(glb_wide_set_target(320), fbos[1]);
    gl_test_wide_stats(&used, nullptr, nullptr, &creates);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(creates, 4);

    glb_wide_configure(480, 56);
    gl_test_wide_stats(&used, nullptr, nullptr, nullptr);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no surface: the caller presents 4:3";
}

TEST_F(GlWide, ASurfaceAboveTheGpuLimitIsRefusedWithOneMessagePerWidth)
{
    setenv("PSX_GL_MAX_DIM", "1024", 1);
    const int ok = init_gl(1);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_TRUE(ok);
    const std::string msg = "velmora: GL native-wide surface 1100x512 at 1x exceeds the GPU limit 1024; presenting 4:3\n";
    const struct {
        int width;
        std::string expect;
    } steps[] = {{1100, msg}, {1100, ""}, {1200, ""}, {1100, msg}};
    for (const auto& s : steps) {
        glb_wide_configure(s.width, 40);
        testing::internal::CaptureStdout();
        EXPECT_EQ(glb_wide_set_target(0), nullptr);
        EXPECT_EQ(glb_wide_set_target(0), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (s.width == 1100)
            EXPECT_EQ(out, s.expect);
        else
            EXPECT_NE(out.find("1200x512"), std::string::npos);
    }
    glb_wide_configure(1000, 40);
    EXPECT_NE(glb_wide_set_target(0), nullptr);
}

// A rectangle in the left margin and one in the centre land on their wide-local columns, and the
// picture is the same whether the centre is drawn twice or blitted from VRAM.
TEST_F(GlWide, PrimitivesLandOnWideLocalColumnsWithAndWithoutTheFastPath)
{
    Picture pics[2];
    for (int fast = 0; fast < 2; ++fast) {
        ASSERT_TRUE(init_gl(1));
        gl_renderer_set_wide_fast(fast);
        glb_wide_configure(400, 40);
        ASSERT_NE(glb_wide_set_target(100), nullptr);
        glb_draw_flat_rect(100 - 20, 10, 10, 10, kRed);   // left margin: local 20..29
        glb_draw_flat_rect(110, 10, 10, 10, kGreen);      // centre: local 50..59
        glb_draw_flat_rect(100 + 330, 30, 10, 10, kBlue); // right margin: local 370..379
        glb_set_texture_window(0);
        pics[fast] = dump(100);
        ASSERT_EQ(pics[fast].w, 400);
        EXPECT_EQ(pics[fast].at(20, 10) & 0xFFFFFF, kRedPx);
        EXPECT_EQ(pics[fast].at(29, 19) & 0xFFFFFF, kRedPx);
        EXPECT_EQ(pics[fast].at(30, 15) & 0xFFFFFF, 0u);
        EXPECT_EQ(pics[fast].at(50, 10) & 0xFFFFFF, kGreenPx);
        EXPECT_EQ(pics[fast].at(59, 19) & 0xFFFFFF, kGreenPx);
        EXPECT_EQ(pics[fast].at(370, 30) & 0xFFFFFF, 0x000000F8u);
        EXPECT_EQ(pics[fast].at(369, 30) & 0xFFFFFF, 0u);
        gl_renderer_shutdown();
    }
    EXPECT_EQ(pics[0].px, pics[1].px);
}

// Without the fast path the centre of a surface is its own, not a copy of VRAM.
// A rectangle over the whole 4:3 centre is widened to the full surface; a narrower one is not.
TEST_F(GlWide, ARectangleCoveringTheCentreBecomesAFullWidthBand)
{
    ASSERT_TRUE(init_gl(2));
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(100), nullptr);
    glb_draw_flat_rect(100, 50, 320, 10, kGreen);
    glb_draw_flat_rect(101, 70, 319, 10, kRed);
    const Picture p = dump(100);
    ASSERT_EQ(p.w, 800);
    for (int x : {0, 79, 80, 400, 719, 720, 799}) {
        EXPECT_EQ(p.at(x, 100) & 0xFFFFFF, kGreenPx) << x;
        EXPECT_EQ(p.at(x, 119) & 0xFFFFFF, kGreenPx) << x;
        EXPECT_EQ(p.at(x, 121) & 0xFFFFFF, 0u) << x;
    }
    EXPECT_EQ(p.at(0, 150) & 0xFFFFFF, 0u);
    EXPECT_EQ(p.at(400, 150) & 0xFFFFFF, kRedPx);
    std::vector<uint16_t> vram(1024 * 512);
    ASSERT_EQ(gl_test_read_vram(vram.data(), 0, 0), 1);
    EXPECT_EQ(vram[55 * 1024 + 100], kGreen);
    EXPECT_EQ(vram[55 * 1024 + 419], kGreen);
    EXPECT_EQ(vram[55 * 1024 + 420], 0);
    EXPECT_EQ(vram[55 * 1024 + 99], 0);
}

TEST_F(GlWide, ClearsCoverWholeRowsOrTheChosenMargins)
{
    ASSERT_TRUE(init_gl(1));
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    const struct {
        int sides;
        bool left, right;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& c : cases) {
        glb_wide_clear(0, 0, 512, 0);
        glb_wide_clear_margins(0, 100, 20, kRed | 0x8000, c.sides);
        const Picture p = dump(0);
        ASSERT_EQ(p.w, 400);
        EXPECT_EQ(p.at(0, 100) == (kRedPx | 0xFF000000u), c.left) << c.sides;
        EXPECT_EQ(p.at(39, 119) == (kRedPx | 0xFF000000u), c.left) << c.sides;
        EXPECT_EQ(p.at(360, 110) == (kRedPx | 0xFF000000u), c.right) << c.sides;
        EXPECT_EQ(p.at(399, 119) == (kRedPx | 0xFF000000u), c.right) << c.sides;
        EXPECT_EQ(p.at(200, 110), 0u) << "the centre is kept";
        EXPECT_EQ(p.at(0, 120), 0u) << "rows below are kept";
    }
    glb_wide_clear(0, 200, 2, kGreen);
    Picture p = dump(0);
    for (int x : {0, 200, 399})
        EXPECT_EQ(p.at(x, 201), kGreenPx);
    EXPECT_EQ(p.at(200, 202), 0u);

    // With the fast path the centre shows VRAM, the margins stay the surface's own.
    gl_renderer_set_wide_fast(1);
    p = dump(0);
    EXPECT_EQ(p.at(0, 201), kGreenPx);
    EXPECT_EQ(p.at(200, 201), 0u);
    gl_renderer_set_wide_fast(0);

    // Without a margin nothing is cleared.
    glb_wide_configure(400, 0);
    glb_wide_clear_margins(0, 0, 512, kRed, 3);
    p = dump(0);
    EXPECT_EQ(p.at(0, 0), 0u);
    EXPECT_EQ(p.at(399, 0), 0u);
}

TEST_F(GlWide, ReadBackCutsAtTheLastRowAndForcesOpaqueAlpha)
{
    ASSERT_TRUE(init_gl(2));
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    glb_wide_clear(0, 0, 512, kGreen);  // mask bit clear: alpha 0 on the surface
    std::vector<uint32_t> out(800 * 40, 0x12345678u);
    EXPECT_EQ(glb_render_wide_display(out.data(), 800 * 4, 0, 500, 20), 800 * 24);
    for (size_t i = 0; i < 800 * 24; ++i)
        ASSERT_EQ(out[i], kGreenPx | 0xFF000000u) << i;
    EXPECT_EQ(out[800 * 24], 0x12345678u) << "nothing past the last surface row";
    EXPECT_EQ(glb_render_wide_display(out.data(), 800 * 4, 0, 512, 20), 0);
    EXPECT_EQ(glb_render_wide_display(out.data(), 800 * 4, 4, 0, 20), 0) << "no surface for that base";

    int w = 0, h = 0;
    std::vector<uint32_t> part(800 * 10);
    EXPECT_EQ(glb_wide_dump_full(part.data(), int(part.size()), &w, &h, 0), 800 * 10);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(part[0], kGreenPx) << "the dump keeps alpha";
}

// Feedback from surface 512 into the current surface 0: blend table, 5-bit truncation, the
// transparent texel and the mask bit.
TEST_F(GlWide, FeedbackRectangleBlendsTruncatesAndSkipsTransparentTexels)
{
    ASSERT_TRUE(init_gl(1));
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(512), nullptr);
    const uint16_t src = 16 | 16 << 5 | 16 << 10, dst = 8 | 8 << 5 | 8 << 10;
    const auto channel = [](int k, bool accurate) { return accurate ? k * 8.0 / 255.0 : k / 31.0; };
    const struct {
        int blend;
        bool accurate;
        double (*mix)(double d, double s, bool accurate);
    } cases[] = {
        {-1, true, [](double, double s, bool) { return s; }},
        {0, false, [](double d, double s, bool) { return 0.5 * d + 0.5 * s; }},
        {1, true, [](double d, double s, bool) { return d + s; }},
        {2, true, [](double d, double s, bool) { return d - s > 0 ? d - s : 0.0; }},
        {3, false, [](double d, double s, bool) { return d + 0.25 * s; }},
        {3, true, [](double d, double s, bool) { return d + 64.0 / 255.0 * s; }},
    };
    for (const auto& c : cases) {
        gl_renderer_set_accurate_blending(c.accurate ? 1 : 0);
        glb_wide_clear(512, 0, 512, src);
        glb_wide_clear(512, 0, 4, 0);  // transparent rows 0..3 of the source
        ASSERT_NE(glb_wide_set_target(0), nullptr);
        glb_wide_clear(0, 0, 512, dst);
        // Destination VRAM columns 10..29 read the source's columns 110..129, rows 0..9.
        glb_wide_feedback_rect(512, 110 + 512, 0, 10, 0, 20, 10, 128, 128, 128, 1, c.blend);
        const Picture p = dump(0);
        const double want = c.mix(channel(8, c.accurate), channel(16, c.accurate), c.accurate);
        const int want8 = int(std::min(want, 1.0) * 255.0 + 0.5);
        const uint32_t in = p.at(40 + 15, 6), transparent = p.at(40 + 15, 2), outside = p.at(40 + 35, 6);
        EXPECT_NEAR(int((in >> 16) & 0xFF), want8, 1) << c.blend << " " << c.accurate;
        EXPECT_NEAR(int(in & 0xFF), want8, 1) << c.blend;
        EXPECT_EQ(in >> 24, 0xFFu) << "the feedback sets the mask bit";
        EXPECT_EQ(transparent & 0xFFFFFF, uint32_t(channel(8, c.accurate) * 255.0 + 0.5) * 0x010101u)
            << "a transparent texel keeps the destination";
        EXPECT_EQ(outside >> 24, 0u);
        ASSERT_NE(glb_wide_set_target(512), nullptr);
    }

    // Modulation after the 5-bit re-expansion: k = 1 at 255/128 doubles.
    gl_renderer_set_accurate_blending(1);
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    glb_wide_clear(0, 0, 512, 0);
    glb_wide_clear(512, 0, 512, 1 | 1 << 5 | 1 << 10);
    glb_wide_feedback_rect(512, 512, 0, 0, 0, 4, 4, 255, 255, 255, 0, -1);
    Picture p = dump(0);
    // 8/255 modulated by 255/128: 15.9, stored as 16.
    EXPECT_NEAR(int((p.at(41, 1) >> 16) & 0xFF), 16, 1);

    // From the current target itself or a base without a surface: nothing.
    const uint64_t before = gl_test_draw_calls();
    glb_wide_feedback_rect(0, 0, 0, 0, 0, 4, 4, 128, 128, 128, 1, -1);
    glb_wide_feedback_rect(7, 0, 0, 0, 0, 4, 4, 128, 128, 128, 1, -1);
    glb_wide_feedback_rect(512, 0, 0, 0, 0, 0, 4, 128, 128, 128, 1, -1);
    EXPECT_EQ(gl_test_draw_calls(), before);
}

TEST_F(GlWide, StaleStencilRectanglesGrowFromDrawsAndDeferTheCentre)
{
    ASSERT_TRUE(init_gl(2));
    glb_wide_configure(400, 40);
    void* fbo = glb_wide_set_target(0);
    ASSERT_NE(fbo, nullptr);
    int x0, y0, x1, y1;
    EXPECT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 0);

    const float tri[] = {10.2f, 5.0f, 0, 0, 0, 0, 20.7f, 9.0f, 0, 0, 0, 0, 15.0f, 7.0f, 0, 0, 0, 0};
    gl_test_wide_note_draw(fbo, tri, 3, 6, 40.0f, 1.0f, 0.0f, 1);
    EXPECT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 0) << "mask-checked draws keep the stencil";
    gl_test_wide_note_draw(fbo, tri, 3, 6, 40.0f, 1.0f, 0.0f, 0);
    ASSERT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x0, 48);
    EXPECT_EQ(x1, 64);
    EXPECT_EQ(y0, 3);
    EXPECT_EQ(y1, 12);

    // A stretched draw maps x like the vertex stage: (x - 100) * 2 + 100.
    const float far[] = {150.0f, 0.0f, 0, 0, 0, 0, 160.0f, 0.0f, 0, 0, 0, 0};
    gl_test_wide_note_draw(fbo, far, 2, 6, 0.0f, 2.0f, 100.0f, 0);
    ASSERT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x1, 223);
    EXPECT_EQ(y0, 0);

    // Margins only: the left part [30, 40) is rebuilt, the centre part stays stale.
    uint64_t rebuilds = 0, deferred = 0;
    gl_test_wide_stats(nullptr, &rebuilds, &deferred, nullptr);
    const float wide[] = {-10.0f, 0.0f, 0, 0, 0, 0, 50.0f, 20.0f, 0, 0, 0, 0};
    gl_test_wide_note_draw(glb_wide_set_target(320), wide, 2, 6, 42.0f, 1.0f, 0.0f, 0);
    gl_test_wide_rebuild(1, 1);
    uint64_t r2 = 0, d2 = 0;
    gl_test_wide_stats(nullptr, &r2, &d2, nullptr);
    EXPECT_EQ(r2, rebuilds + 1);
    EXPECT_EQ(d2, deferred + 1);
    ASSERT_EQ(gl_test_wide_stale_rect(1, &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x0, 40);
    EXPECT_EQ(x1, 95);
    gl_test_wide_rebuild(1, 0);
    EXPECT_EQ(gl_test_wide_stale_rect(1, &x0, &y0, &x1, &y1), 0);

    // A feedback rectangle marks what it wrote.
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    gl_test_wide_rebuild(0, 0);
    glb_wide_feedback_rect(320, 0, 0, 300, 100, 50, 10, 128, 128, 128, 1, -1);
    ASSERT_EQ(gl_test_wide_stale_rect(0, &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x0, 340);
    EXPECT_EQ(x1, 390);
    EXPECT_EQ(y0, 100);
    EXPECT_EQ(y1, 110);
}

// The mask bit drawn on the wide surface with the check off is honoured by a later checked draw
// once the stale rectangle is rebuilt.
TEST_F(GlWide, MaskCheckedDrawsSeeTheMaskBitOfEarlierWideDraws)
{
    ASSERT_TRUE(init_gl(2));
    gl_renderer_set_wide_fast(0);
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    glb_set_mask_bits(1, 0);
    glb_draw_flat_rect(-30, 0, 20, 20, kRed);  // margin, mask bit set
    gl_test_finish();
    glb_set_mask_bits(0, 1);
    glb_draw_flat_rect(-40, 0, 40, 40, kGreen);
    const Picture p = dump(0);
    ASSERT_EQ(p.w, 800);
    EXPECT_EQ(p.at(2 * 15, 2 * 10), kRedPx | 0xFF000000u) << "protected by its mask bit";
    EXPECT_EQ(p.at(2 * 35, 2 * 10) & 0xFFFFFF, kGreenPx);
    EXPECT_EQ(p.at(2 * 5, 2 * 30) & 0xFFFFFF, kGreenPx);
}

TEST_F(GlWide, PresentShowsTheSurfaceAndRecoveryCountsOnlyWithATarget)
{
    ASSERT_TRUE(init_gl(1));
    glb_wide_configure(400, 40);
    const uint64_t base_count = gl_renderer_wide_triangle_recovery_count();
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), base_count);
    ASSERT_NE(glb_wide_set_target(0), nullptr);
    gl_renderer_note_wide_triangle_recovery(0);
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count(), base_count + 1);

    glb_draw_flat_rect(-40, 0, 40, 240, kRed);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(4, 0, 240, 0), 0);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    gl_renderer_set_wide_fast(0);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
}

// Each present publishes the backdrop batches stretched and the primitives drawn since the one
// before, with the wide target it found, and starts both counts again.
TEST_F(GlWide, PresentPublishesBackdropStretchCounts)
{
    const int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, mode = g_ws_bd_phase_mode,
              thresh = g_ws_bd_phase_thresh;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_mode = 0;
    g_ws_bd_phase_thresh = 0;
    ASSERT_TRUE(init_gl(1));
    glb_wide_configure(400, 40);
    ASSERT_NE(glb_wide_set_target(100), nullptr);

    // Stretch off: drawn, none stretched.
    g_ws_bd_stretch_on = 0;
    glb_draw_flat_rect(110, 10, 10, 10, kGreen);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const int per_rect = g_bdg_prims.load();
    EXPECT_GE(per_rect, 1);
    EXPECT_EQ(g_bdg_applied.load(), 0);
    EXPECT_EQ(g_bdg_clearx.load(), -999999);
    EXPECT_EQ(g_bdg_cur.load(), 1);
    EXPECT_EQ(g_bdg_base.load(), 100);
    EXPECT_EQ(g_bdg_w.load(), 400);
    EXPECT_EQ(g_bdg_off.load(), 40);

    // Stretch on: a backdrop batch inside the centre is stretched, one past its left edge is not.
    g_ws_bd_stretch_on = 1;
    glb_draw_flat_rect(110, 10, 10, 10, kGreen);
    gl_renderer_present_vram(0, 0, 320, 200, 0, 0);
    EXPECT_EQ(g_bdg_prims.load(), per_rect);
    EXPECT_EQ(g_bdg_applied.load(), 1);
    glb_draw_flat_rect(80, 10, 10, 10, kRed);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_bdg_prims.load(), per_rect);
    EXPECT_EQ(g_bdg_applied.load(), 0);

    // Nothing drawn since: both counts start again; with the wide surfaces gone there is no target.
    glb_wide_configure(0, 0);
    gl_renderer_present_vram(0, 0, 320, 200, 0, 0);
    EXPECT_EQ(g_bdg_prims.load(), 0);
    EXPECT_EQ(g_bdg_applied.load(), 0);
    EXPECT_EQ(g_bdg_cur.load(), 0);
    EXPECT_EQ(g_bdg_w.load(), 0);

    g_ws_bd_stretch_on = on;
    g_ws_bd_stretch_pct = pct;
    g_ws_bd_phase_mode = mode;
    g_ws_bd_phase_thresh = thresh;
}

}  // namespace
