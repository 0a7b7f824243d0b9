// High-resolution window mode on a real window: a budget that stops the full surface at 4x keeps
// VRAM at 1x and the displayed columns at 7x, and the presented display equals the same scene
// drawn on a full 7x surface; tiles are found, rounded, merged, kept apart and refused as the
// budget and the four-tile limit allow; the queue leaves the programs canonical after a flush.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gl_reference_scene.h"
#include "gl_state.h"
#include "gl_test_init.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"

namespace {

using reference_scene::xy;

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// A pipeline at the request under the budget (MiB, "0" none), the GPU on the OpenGL backend with
// a 320x240 display at (0, 0) and the reference drawing environment. Returns the set-up's output.
std::string start(int scale, const char* budget_mib)
{
    EXPECT_TRUE(gl_test_window() && gl_test_resize(640, 480));
    setenv("PSX_GL_VRAM_BUDGET_MB", budget_mib, 1);
    glb_set_scale(scale);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(gl_test_window()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u})
        gpu_write_gp1(w);
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    return out;
}

void gp0(std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words)
        gpu_write_gp0(w);
}

// The reference frame in a display at column dx (drawing area and offset moved there), then
// lines, copies from inside and outside the displayed columns, an upload, and drawing under the
// mask bits.
void frame(int dx)
{
    gp0({0xE3000000u | uint32_t(dx), 0xE4000000u | (239u << 10) | uint32_t(dx + 319), 0xE5000000u | uint32_t(dx)});
    std::vector<uint32_t> f = reference_scene::reference_frame();
    f[1] = xy(dx, 0);
    for (uint32_t w : f)
        gpu_write_gp0(w);
    gp0({0x40FF8020, xy(3, 5), xy(310, 40), 0x4020FF80, xy(100, 230), xy(120, 2), 0x40FFFFFF, xy(50, 50),
         xy(50, 50)});
    gp0({0x80000000, xy(dx + 8, 8), xy(dx + 200, 120), xy(64, 48)});
    gp0({0x80000000, xy(512, 0), xy(dx + 260, 180), xy(48, 40)});
    std::vector<uint32_t> up = {0xA0000000, xy(dx + 100, 150), xy(32, 32)};
    std::mt19937 rng(3);
    for (int i = 0; i < 32 * 32 / 2; ++i)
        up.push_back(rng() & 0x7FFF7FFF);
    for (uint32_t w : up)
        gpu_write_gp0(w);
    // A 15-bit sprite whose texels carry the mask bit in a checkerboard: the stencil is rebuilt
    // from the pixels when checking is switched on.
    std::vector<uint32_t> stp = {0xA0000000, xy(768, 256), xy(16, 16)};
    for (int i = 0; i < 16 * 16 / 2; ++i)
        stp.push_back(((i / 8) & 1 ? 0x80007C1Fu : 0x03E08000u) + uint32_t(i));
    for (uint32_t w : stp)
        gpu_write_gp0(w);
    gp0({0xE100011C, 0x65808080, xy(230, 60), 0, xy(16, 16), 0xE1000008});
    gp0({0xE6000001});
    for (int i = 0; i < 4; ++i)
        gp0({0x7D808080, xy(20 + 40 * i, 200), uint32_t(480 << 6) << 16 | uint32_t(i * 16 << 8 | i * 16)});
    gp0({0xE6000002, 0x30FF0000, xy(10, 190), 0x0000FF00, xy(200, 195), 0x000000FF, xy(60, 236), 0x30FFFF00,
         xy(220, 50), 0x0000FFFF, xy(260, 55), 0x00FF00FF, xy(235, 90), 0xE6000000});
}

std::vector<uint32_t> shown(int dx, int scale)
{
    std::vector<uint32_t> px(size_t(320 * scale) * size_t(240 * scale));
    int w = 0, h = 0;
    EXPECT_EQ(gl_read_display_argb(dx, 0, 320, 240, px.data(), 320 * scale * 4, int(px.size()), &w, &h),
              int(px.size()));
    EXPECT_EQ(w, 320 * scale);
    return px;
}

// Two frames, each presented: the first present makes the tile, the second frame lands in it.
std::vector<uint32_t> two_frames(int dx, int scale)
{
    for (int i = 0; i < 2; ++i) {
        frame(dx);
        gl_renderer_present_vram(dx, 0, 320, 240, 0, 1);
    }
    return shown(dx, scale);
}

// Exact, or (tolerant) with at most one pixel in 10,000 off by one 5-bit step in a channel: the
// rasteriser interpolates colours in floating point at absolute window positions, so the same
// gradient drawn at another column of a surface rounds differently at a few pixels.
void expect_same(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got, int width, bool tolerant)
{
    ASSERT_EQ(want.size(), got.size());
    size_t diff = 0, first = 0, far = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i])
            continue;
        if (diff++ == 0)
            first = i;
        for (int c = 0; c < 32; c += 8)
            if (std::abs(int((want[i] >> c) & 255) - int((got[i] >> c) & 255)) > 8)
                ++far;
    }
    const std::string at = "first at (" + std::to_string(first % size_t(width)) + ", " +
                           std::to_string(first / size_t(width)) + ")";
    if (!tolerant) {
        EXPECT_EQ(diff, 0u) << at << std::hex << " want " << want[first] << " got " << got[first];
        return;
    }
    EXPECT_EQ(far, 0u) << at;
    EXPECT_LE(diff, want.size() / 10000) << at;
}

class GlHiw : public ::testing::Test {
protected:
    void TearDown() override
    {
        s_hiw_test_queue_cap = -1;
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }
};

TEST_F(GlHiw, WindowAt7xUnderA64MiBBudgetShowsWhatAFull7xSurfaceShows)
{
    for (int dx : {0, 640}) {
        SCOPED_TRACE("display at column " + std::to_string(dx));
        start(7, "0");
        GlScaleInfo info{};
        ASSERT_EQ(gl_renderer_scale_info(&info), 1);
        ASSERT_EQ(info.windowed, 0);
        ASSERT_EQ(info.hr_scale, 7);
        const std::vector<uint32_t> want = two_frames(dx, 7);
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();

        for (int cap : {-1, 0}) {
            SCOPED_TRACE(cap < 0 ? "queued" : "queue refused");
            const std::string out = start(7, "64");
            EXPECT_NE(out.find("the full-VRAM surface stops at 4x here"), std::string::npos) << out;
            s_hiw_test_queue_cap = cap;
            testing::internal::CaptureStdout();
            const std::vector<uint32_t> got = two_frames(dx, 7);
            const std::string log = testing::internal::GetCapturedStdout();
            const std::string tile = "x=[" + std::to_string(dx) + "," + std::to_string(dx + 320) + ")";
            EXPECT_NE(log.find("velmora: GL high-resolution window " + tile + " at 7x: 2240x3584 (61 MiB; 1 tile)"),
                      std::string::npos)
                << log;
            ASSERT_EQ(gl_renderer_scale_info(&info), 1);
            EXPECT_EQ(info.windowed, 1);
            EXPECT_EQ(info.hr_scale, 1);
            EXPECT_EQ(info.fbo_w, 1024);
            EXPECT_EQ(info.out_scale, 7);
            EXPECT_EQ(info.hires_window_tiles, 1);
            EXPECT_EQ(info.hires_window_x, dx);
            EXPECT_EQ(info.hires_window_w, 320);
            EXPECT_EQ(info.hires_fbo_w, 2240);
            EXPECT_EQ(info.hires_fbo_h, 3584);
            EXPECT_EQ(info.hires_window_mib, 61);
            expect_same(want, got, 320 * 7, dx != 0);
            s_hiw_test_queue_cap = -1;
            gr_set_backend(GR_KIND_SOFTWARE);
            gl_renderer_shutdown();
        }
    }
}

TEST_F(GlHiw, TilesAreFoundRoundedMergedKeptApartAndRefusedOnce)
{
    start(7, "150");
    ASSERT_EQ(s_hiw, 1);
    ASSERT_EQ(s_out_scale, 7);
    const auto tiles = [] {
        std::string t;
        for (int i = 0; i < s_hiw_n; ++i)
            t += "[" + std::to_string(s_hiw_t[i].x0) + "," + std::to_string(s_hiw_t[i].x1) + ")";
        return t;
    };
    testing::internal::CaptureStdout();
    // The end column goes up to the next multiple of 64; a range inside a tile allocates nothing.
    HiwTile* a = hiw_ensure(0, 300);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tiles(), "[0,320)");
    EXPECT_EQ(hiw_ensure(10, 320), a);
    EXPECT_EQ(s_hiw_grows, 1);
    // Two 320-column tiles fit the budget, one 832-column tile does not.
    HiwTile* b = hiw_ensure(512, 831);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tiles(), "[0,320)[512,832)");
    EXPECT_EQ(s_hiw_grows, 2);
    // A neighbour that fits with the tile it meets is merged with that one only.
    ASSERT_NE(hiw_ensure(300, 400), nullptr);
    EXPECT_EQ(tiles(), "[512,832)[0,448)");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velmora: GL high-resolution window x=[512,832) at 7x: 2240x3584 (61 MiB; 2 tiles)"),
              std::string::npos)
        << out;
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();

    // Four small tiles far apart, then a fifth request: one refusal message, naming four tiles.
    start(7, "128");
    testing::internal::CaptureStdout();
    for (int c : {0, 704, 320, 960})
        ASSERT_NE(hiw_ensure(c, c + 64), nullptr) << c;
    EXPECT_EQ(tiles(), "[0,64)[704,768)[320,384)[960,1024)");
    EXPECT_EQ(hiw_ensure(512, 576), nullptr);
    EXPECT_EQ(hiw_ensure(128, 150), nullptr);
    EXPECT_EQ(hiw_ensure(1000, 1030)->x0, 960) << "the end column is clamped to 1024";
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "does not fit beside"), 1) << out;
    EXPECT_NE(out.find("velmora: GL high-resolution window [512,576) at 7x does not fit beside 4 tiles (GPU limit "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" MiB budget); that display presents at 1x"), std::string::npos) << out;
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.hires_window_tiles, 4);
    EXPECT_EQ(info.hires_window_grows, 4);
    EXPECT_EQ(info.hires_window_mib, 49);
    // Empty ranges and ranges outside VRAM give nothing.
    EXPECT_EQ(hiw_ensure(40, 40), nullptr);
    EXPECT_EQ(hiw_ensure(1024, 1100), nullptr);
}

TEST_F(GlHiw, QueuedDrawsReplayOnlyWhereTheyMeetATileAndLeaveTheProgramsCanonical)
{
    start(7, "64");
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    // A drawing area beside the tile queues nothing; one over it queues the batch.
    gp0({0xE3000000u | 400u, 0xE4000000u | (100u << 10) | 600u, 0x20FF0000, xy(400, 0), xy(500, 0), xy(400, 90)});
    flush_batches(kSiteReadBack);
    EXPECT_EQ(hiw_queued(), 0);
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0x20FF0000, xy(0, 0), xy(100, 0), xy(0, 90)});
    flush_batches(kSiteReadBack);
    EXPECT_EQ(hiw_queued(), 1);
    hiw_flush_queue();
    EXPECT_EQ(hiw_queued(), 0);

    expect_canonical_after_flush(0);
}

}  // namespace

namespace {

// With the wide fast path the centre of a native-wide surface is a copy of the displayed VRAM
// columns: in window mode it comes from the tile at 7x, not from the 1x surface. Without it the
// surface draws its own centre at 7x, lines through the pixel centres as in the tile.
TEST_F(GlHiw, WideCentreMatchesTheTile)
{
    for (int fast = 1; fast >= 0; --fast) {
        SCOPED_TRACE(fast ? "fast path" : "drawn on the wide surface");
        start(7, "64");
        ASSERT_NE(hiw_ensure(0, 320), nullptr);
        gl_renderer_set_wide_fast(fast);
        glb_wide_configure(400, 40);
        ASSERT_NE(glb_wide_set_target(0), nullptr);
        gp0({0x30FF0000, xy(10, 10), 0x0000FF00, xy(300, 30), 0x000000FF, xy(40, 230), 0x4020FF80, xy(100, 230),
             xy(120, 2)});
        flush_batches(kSiteReadBack);
        const std::vector<uint32_t> tile = shown(0, 7);
        const int w = 400 * 7, rows = 240 * 7;
        std::vector<uint32_t> wide(size_t(w) * size_t(rows)), centre;
        int dw = 0, dh = 0;
        ASSERT_EQ(glb_wide_dump_full(wide.data(), int(wide.size()), &dw, &dh, 0), w * rows);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 320 * 7; ++x)
                centre.push_back(wide[size_t(y) * size_t(w) + size_t(40 * 7 + x)] | 0xFF000000u);
        expect_same(tile, centre, 320 * 7, fast == 0);
        glb_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }
}

// In window mode a wide pass is queued while the queue holds entries (here the tile's own records)
// and replayed by the tail: the wide surface equals the one drawn directly when no tile exists.
TEST_F(GlHiw, WideRecordsQueuedBehindTileRecordsDrawWhatDirectDrawsDraw)
{
    std::vector<uint32_t> got[2];
    for (int tiled = 0; tiled < 2; ++tiled) {
        SCOPED_TRACE(tiled ? "queued behind the tile" : "drawn directly");
        start(7, "64");
        if (tiled) {
            ASSERT_NE(hiw_ensure(0, 320), nullptr);
        }
        gl_renderer_set_wide_fast(0);
        glb_wide_configure(400, 40);
        ASSERT_NE(glb_wide_set_target(0), nullptr);
        glb_set_draw_area(0, 0, 1023, 511);
        glb_set_draw_offset(0, 0);
        glb_draw_flat_triangle(-35, 5, -2, 20, -30, 60, 0x001F);
        glb_set_semi_transparency(1, 1);
        glb_draw_flat_triangle(-40, 40, 20, 50, -30, 100, 0x03E0);
        flush_batches(kSiteReadBack);
        EXPECT_EQ(hiw_queued(), tiled ? 3 : 0);
        glb_set_semi_transparency(0, 0);
        glb_draw_gouraud_triangle(-30, 110, 0x001F, 350, 130, 0x03E0, -10, 230, 0x7C00);
        glb_set_mask_bits(1, 0);
        glb_draw_flat_rect(-40, 120, 40, 40, 0x7FFF);
        glb_set_mask_bits(0, 1);
        glb_draw_flat_triangle(-40, 100, 0, 160, -20, 200, 0x3DEF);
        glb_set_mask_bits(0, 0);
        glb_draw_flat_rect(0, 200, 320, 10, 0x4210);
        flush_batches(kSiteReadBack);
        got[tiled].resize(size_t(400 * 7) * 512 * 7);
        int w = 0, h = 0;
        ASSERT_EQ(glb_wide_dump_full(got[tiled].data(), int(got[tiled].size()), &w, &h, 0), 400 * 7 * 512 * 7);
        EXPECT_EQ(hiw_queued(), 0);
        glb_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gr_set_backend(GR_KIND_SOFTWARE);
        gl_renderer_shutdown();
    }
    expect_same(got[0], got[1], 400 * 7, false);
    EXPECT_NE(got[0][size_t(7 * 30) * 400 * 7 + 7 * 20], 0u);
}

}  // namespace
