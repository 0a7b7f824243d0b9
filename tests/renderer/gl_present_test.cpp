// Pictures in a real window: the displayed area fitted into the window and read back through
// screenshots, skipping of unchanged frames, CPU frames, the bezel, gamma and screenshot bursts.
#include "gl_present_support.h"

#include <cmath>
#include <cstring>
#include <string>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/host_osd.h"

namespace {

// Checks the window pixel by pixel against the surface read back, at 1x and 2x. In a 1280x1024
// window the 4:3 rectangle is 1280x960, which leaves bars of (1024 - 960) / 2 = 32 rows.
TEST(GlPresent, DisplayedAreaFillsThe4x3RectangleWithTheTexelsTheInsetMappingSelects)
{
    for (const int scale : {1, 2}) {
        ASSERT_TRUE(start(scale, 1280, 1024)) << "no GL window";
        run_guest_scene();
        TempDir dir;
        const Image im = present_shot(dir.path / "scene.png", 0, 0, 320, 240, 1);
        ASSERT_EQ(im.w, 1280);
        ASSERT_EQ(im.h, 1024);
        PresentRecord rec{};
        // The newest record is at total - 1; it must describe the present that present_shot just
        // made.
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec), 1);
        EXPECT_EQ(rec.type, 0);
        EXPECT_EQ(rec.dst_x, 0);
        EXPECT_EQ(rec.dst_y, 32);
        EXPECT_EQ(rec.dst_w, 1280);
        EXPECT_EQ(rec.dst_h, 960);

        // The read-back has the renderer's internal size, so at 2x the 320x240 area gives 640x480
        // pixels.
        const int sw = 320 * scale, sh = 240 * scale;
        std::vector<uint32_t> surf(size_t(sw) * size_t(sh));
        int ow = 0, oh = 0;
        // The stride is in bytes and the capacity in pixels. The return value is the number of
        // pixels written.
        ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, surf.data(), sw * 4, sw * sh, &ow, &oh), sw * sh);
        ASSERT_EQ(ow, sw);
        ASSERT_EQ(oh, sh);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 1280; ++x) {
                ASSERT_TRUE(im.black(x, y)) << "top bar " << x << "," << y;
                ASSERT_TRUE(im.black(x, 1023 - y)) << "bottom bar " << x << "," << 1023 - y;
            }
        int checked = 0;
        for (int j = 0; j < 960; ++j) {
            // Rows too close to a texel edge give -1, and the inner loop's condition then skips
            // the whole row. At 1x, window row 0 samples at 0.5 + 0.5 / 960 * 239, about 0.62, so
            // it shows row 0.
            const int ty = mapped_texel(j, 960, 240, scale);
            for (int i = 0; i < 1280 && ty >= 0; ++i) {
                const int tx = mapped_texel(i, 1280, 320, scale);
                if (tx < 0)
                    continue;
                // Surface pixels are 0xAARRGGBB, while the screenshot stores red, green and blue
                // as separate bytes.
                const uint32_t s = surf[size_t(ty) * size_t(sw) + size_t(tx)];
                const uint8_t* p = im.at(i, 32 + j);
                ASSERT_EQ(p[0], (s >> 16) & 0xFF) << "scale " << scale << " at " << i << "," << j;
                ASSERT_EQ(p[1], (s >> 8) & 0xFF) << i << "," << j;
                ASSERT_EQ(p[2], s & 0xFF) << i << "," << j;
                ++checked;
            }
        }
        // Guards against a comparison that skips nearly everything: more than 614400 of the
        // 1228800 picture pixels must have been compared.
        EXPECT_GT(checked, 1280 * 960 / 2);
        gl_renderer_shutdown();
        // run_guest_scene selected the OpenGL backend, which must not carry over to later tests.
        gr_set_backend(GR_KIND_SOFTWARE);
    }
}

// Each bad row spoils one argument of a call that would otherwise fit, so a refusal can be traced
// to that argument.
TEST(GlPresent, ReadBackRefusesAreasOutsideVramAndShortBuffers)
{
    ASSERT_TRUE(start(2, 320, 240));
    std::vector<uint32_t> buf(64 * 64);
    // At 2x an 8x8 area gives 16x16 pixels, so 256 is the smallest capacity and 64 bytes the
    // smallest stride. Column 1020 + 8 passes 1024, row 508 + 8 passes 512, and 255, 62 and 60 are
    // just too small.
    const struct {
        int x, y, w, h, stride, capacity;
    } bad[] = {{-1, 0, 8, 8, 64, 256},   {0, -1, 8, 8, 64, 256},    {0, 0, 0, 8, 64, 256},  {0, 0, 8, -2, 64, 256},
               {1020, 0, 8, 8, 64, 256}, {0, 508, 8, 8, 64, 256},   {0, 0, 8, 8, 64, 255},  {0, 0, 8, 8, 62, 256},
               {0, 0, 8, 8, 60, 256}};
    for (const auto& b : bad)
        EXPECT_EQ(gl_read_display_argb(b.x, b.y, b.w, b.h, buf.data(), b.stride, b.capacity, nullptr, nullptr), 0)
            << b.x << "," << b.y << " " << b.w << "x" << b.h << " stride " << b.stride << " cap " << b.capacity;
    EXPECT_EQ(gl_read_display_argb(0, 0, 8, 8, nullptr, 64, 256, nullptr, nullptr), 0);
    glb_fill_rect(0, 0, 8, 8, 0x001F);
    // The same 256 pixels are accepted when the area and the buffer fit, so the refusals above are
    // not the answer to everything.
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 8, 8, buf.data(), 256, nullptr, nullptr), 256);
    EXPECT_EQ(buf[0], 0xFFF80000u) << "red (31 as 31*8), forced opaque";
    gl_renderer_shutdown();
}

// Each step presents and then reads the counters. The steps depend on each other, since a present
// is skipped only by comparison with the one before it.
TEST(GlPresent, UnchangedAreaIsSkippedUntilDrawnOverInvalidatedOrRegraded)
{
    ASSERT_TRUE(start(1, 640, 480));
    glb_fill_rect(0, 0, 320, 240, 0x7C00);
    uint64_t skip = 0, swap = 0;
    // Reading the probe also resets it, so each expected count covers only the presents since the
    // last take().
    const auto take = [&] { gl_renderer_present_probe_take(&skip, &swap, nullptr, nullptr); };
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 1u);
    EXPECT_EQ(skip, 1u);
    // Drawing outside the area keeps it skipped; inside it does not.
    glb_fill_rect(600, 300, 16, 16, 0x001F);
    // The fill at (600, 300) lies outside the displayed 320x240, so this present is still skipped.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    take();
    EXPECT_EQ(skip, 1u);
    // These 4x4 pixels, columns 300..303 and rows 200..203, are inside the area; a small change is
    // enough to force a swap.
    glb_fill_rect(300, 200, 4, 4, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 1u);
    // Another rectangle is a change as well.
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 1u);

    gl_renderer_invalidate_present();
    // Nine presents, one more than an invalidation forces, so the last one shows that skipping
    // starts again.
    for (int i = 0; i < 9; ++i)
        gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 8u) << "eight forced presents after an invalidation";
    EXPECT_EQ(skip, 1u);

    gl_renderer_set_post_gamma(1.5f);
    // One more present than the gamma change forces; the third is skipped again.
    for (int i = 0; i < 3; ++i)
        gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 2u) << "two forced presents after a gamma change";
    gl_renderer_set_post_gamma(1.5f);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    take();
    EXPECT_EQ(swap, 0u) << "the same gamma again changes nothing";
    // Puts the neutral gamma back, because the setting is shared by the tests of this executable.
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_shutdown();
}

// Needs no window, because the value is only stored and read back.
TEST(GlPresent, PostGammaIsClampedAndSnappedToOne)
{
    // Values very close to 1 become exactly 1: 1.004 does, 1.006 does not. The range is 0.5..3,
    // but NaN and infinity give 1 and not a limit.
    const struct {
        float in, out;
    } cases[] = {{1.004f, 1.0f}, {0.996f, 1.0f}, {1.006f, 1.006f}, {0.1f, 0.5f}, {5.0f, 3.0f},
                 {NAN, 1.0f},    {INFINITY, 1.0f}, {2.2f, 2.2f}};
    for (const auto& c : cases) {
        gl_renderer_set_post_gamma(c.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.out) << c.in;
    }
    gl_renderer_set_post_gamma(1.0f);
}

TEST(GlPresent, BezelFillsOnlyAroundAPictureThatDoesNotCoverTheWindow)
{
    // The 4:3 picture leaves 32 rows free above and below, which is where the bezel must show.
    ASSERT_TRUE(start(1, 1280, 1024));
    glb_fill_rect(0, 0, 320, 240, 0x03E0);
    // Two by two pixels in RGBA byte order, all opaque red.
    const uint8_t red[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    ASSERT_EQ(gl_renderer_set_bezel(red, 2, 2), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    TempDir dir;
    // Draw calls are counted to tell a bezel that is not drawn from one that is drawn and then
    // hidden by the picture.
    uint64_t draws = gl_test_draw_calls();
    Image im = present_shot(dir.path / "bezel.png", 0, 0, 320, 240, 1);
    EXPECT_EQ(gl_test_draw_calls() - draws, 2u) << "bezel and picture, once: the hold is a copy of the source";
    ASSERT_EQ(im.w, 1280);
    // Row 10 lies in the top bar of 32 rows; row 512 below is the middle of the picture.
    const uint8_t* bar = im.at(640, 10);
    EXPECT_EQ(bar[0], 255);
    EXPECT_EQ(bar[1], 0);
    const uint8_t* pic = im.at(640, 512);
    EXPECT_EQ(pic[0], 0);
    EXPECT_EQ(pic[1], 248) << "the picture lies over the bezel";

    // A picture that covers the window leaves no room for the bezel: it is not drawn.
    gl_renderer_set_display_aspect(5, 4);
    draws = gl_test_draw_calls();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_test_draw_calls() - draws, 1u);
    gl_renderer_set_display_aspect(0, 0);

    // No pixels removes the bezel.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    // With the bezel gone, the bar must be black again, with no red left from the earlier present.
    im = present_shot(dir.path / "plain.png", 0, 0, 320, 240, 1);
    EXPECT_TRUE(im.black(640, 10));
    gl_renderer_shutdown();
}

// Declared here because two tests use it before its definition further down.
std::vector<uint32_t> frame_pattern(int w, int h);

// An on-screen message is uploaded when its pixels change, not at every present, and new text of
// the same size in the same image buffer still reaches the window.
TEST(GlPresent, OnScreenImagesUploadOnlyWhenTheirPixelsChange)
{
    ASSERT_TRUE(start(1, 640, 480));
    // Messages are shared state; clearing them first keeps other tests' texts out of the counts
    // and pictures.
    host_osd_reset();
    glb_fill_rect(0, 0, 320, 240, 0x0000);
    TempDir dir;
    // The counter keeps running, so the checks use the difference from this value.
    const uint64_t before = gl_test_osd_uploads();
    host_osd_push("AAAA", 60000);
    const Image a = present_shot(dir.path / "a.png", 0, 0, 320, 240, 1);
    for (int i = 0; i < 3; ++i) {
        // Without the invalidation the repeated presents could be skipped as unchanged, and the
        // test would not show that a real present reuses the uploaded message.
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    EXPECT_EQ(gl_test_osd_uploads() - before, 1u) << "four presents of one message";
    host_osd_push("BBBB", 60000);
    const Image b = present_shot(dir.path / "b.png", 0, 0, 320, 240, 1);
    EXPECT_EQ(gl_test_osd_uploads() - before, 2u);
    ASSERT_EQ(a.w, 640);
    ASSERT_EQ(b.w, 640);
    int lit = 0, differ = 0;
    // Only the top left corner, where the message is, is examined. The picture is black there, so
    // a lit pixel comes from the message.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 160; ++x) {
            lit += !a.black(x, y);
            differ += std::memcmp(a.at(x, y), b.at(x, y), 3) != 0;
        }
    EXPECT_GT(lit, 0) << "the message is drawn";
    EXPECT_GT(differ, 0) << "the new text is shown";
    host_osd_reset();
    gl_renderer_shutdown();
}


// A repeat of the held picture shows the window exactly as the last present left it, whatever
// was drawn and set since: letterboxed over a bezel, filtered, with gamma applied once, with the
// scan lines and display aspect of that present, resolved down from a higher scale, for a CPU
// frame of few lines and for a native-wide surface.
TEST(GlPresent, HeldPictureRepeatsTheLastPresentedWindow)
{
    TempDir dir;
    const uint8_t blue[4 * 4] = {0, 0, 200, 255, 0, 0, 200, 255, 0, 0, 200, 255, 0, 0, 200, 255};
    const std::vector<uint32_t> px = frame_pattern(320, 120);
    // The members with defaults come last, so a row lists only what differs from 1x in an 800x480
    // window without scan lines.
    struct Case {
        const char* name;
        int bezel, linear;
        float gamma;
        int source;  // 0 VRAM, 1 CPU frame, 2 native-wide surface
        int scale = 1, window_w = 800, window_h = 480;
        bool scanlines = false, wide_aspect = false;  // changed between the present and the repeat
    };
    // At 800x480 a 4:3 picture is 640x480 with 80 free columns on each side, and a 16:9 one is
    // 800x450 with 15 free rows above and below. The 2x cases shrink a 640x480 surface into a
    // 320x240 rectangle.
    const Case cases[] = {{"letterboxed", 0, 0, 1.0f, 0},
                          {"bezel", 1, 0, 1.0f, 0},
                          {"filtered", 0, 1, 1.0f, 0},
                          {"gamma", 0, 0, 1.8f, 0},
                          {"scan lines", 1, 0, 1.0f, 0, 1, 800, 480, true},
                          {"display aspect", 1, 1, 1.0f, 0, 1, 800, 480, false, true},
                          {"resolved at 2x", 1, 0, 1.0f, 0, 2, 400, 240},
                          {"resolved and filtered at 2x", 0, 1, 1.0f, 0, 2, 400, 240, true},
                          {"cpu frame", 1, 1, 1.8f, 1},
                          {"wide", 1, 0, 1.0f, 2}};
    for (const Case& c : cases) {
        // Each case starts a new context, because start() sets the scale before it creates the
        // context.
        ASSERT_TRUE(start(c.scale, c.window_w, c.window_h)) << c.name;
        gl_renderer_set_bezel(c.bezel ? blue : nullptr, c.bezel ? 2 : 0, c.bezel ? 2 : 0);
        gl_renderer_set_post_gamma(c.gamma);
        gl_renderer_set_scanlines(c.scanlines, 0.6f);
        gl_renderer_set_display_aspect(c.wide_aspect ? 16 : 4, c.wide_aspect ? 9 : 3);
        if (c.source == 2) {
            glb_wide_configure(400, 40);
            ASSERT_NE(glb_wide_set_target(0), nullptr);
            // With the picture at VRAM column 0, columns -40..-1 are the left margin of the wide
            // surface.
            glb_draw_flat_rect(-40, 0, 40, 240, 0x001F);
            glb_draw_flat_rect(100, 50, 60, 60, 0x03E0);
        } else {
            glb_fill_rect(0, 0, 320, 240, 0x4210);
            glb_fill_rect(40, 30, 100, 80, 0x7C1F);
            glb_fill_rect(200, 150, 7, 50, 0x03E0);
            // White in the last shown column against red in the first one beyond it makes
            // filtering across the picture's edge visible.
            glb_fill_rect(319, 0, 1, 240, 0x7FFF);
            glb_fill_rect(320, 0, 1, 240, 0x001F);  // beside the picture, where filtering may reach
        }
        const fs::path shown = dir.path / (std::string(c.name) + "_shown.png");
        // The request has to be pending when the present runs; the invalidation ensures that it is
        // not skipped.
        present_shot_request(shown.c_str());
        gl_renderer_invalidate_present();
        if (c.source == 2)
            ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, c.linear), 1);
        else if (c.source == 1)
            gl_renderer_present(px.data(), 320, 120, c.linear, 1, 0);
        else
            gl_renderer_present_vram(0, 0, 320, 240, c.linear, c.wide_aspect ? 0 : 1);
        // Everything set or drawn from here to the repeat must not show. The fill overwrites the
        // 320 columns of the picture and the 10 beside them, so a repeat that sampled VRAM again
        // would differ.
        glb_fill_rect(0, 0, 330, 240, 0x001F);
        // The scan lines are inverted and the aspect is set to 4:3, so a repeat built with the
        // present settings would change the picture.
        gl_renderer_set_scanlines(!c.scanlines, 0.3f);
        gl_renderer_set_display_aspect(4, 3);
        const fs::path held = dir.path / (std::string(c.name) + "_held.png");
        present_shot_request(held.c_str());
        ASSERT_EQ(gl_renderer_present_hold_last(), 1) << c.name;
        int last = -1;
        shots_done(&last);
        ASSERT_EQ(last, 1) << c.name;
        const Image a = load_png(shown), b = load_png(held);
        ASSERT_EQ(a.w, c.window_w);
        ASSERT_EQ(b.w, a.w);
        ASSERT_EQ(b.h, a.h);
        size_t differ = 0;
        for (size_t i = 0; i < a.rgb.size(); ++i)
            differ += a.rgb[i] != b.rgb[i];
        // Not one channel byte may differ. Gamma applied a second time would already show here in
        // the 1.8 cases.
        EXPECT_EQ(differ, 0u) << c.name;
        size_t lit = 0;
        for (const uint8_t v : a.rgb)
            lit += v != 0;
        // Two black images would be equal as well, so more than a sixteenth of the bytes must be
        // non-zero: 72000 of 1152000 at 800x480.
        EXPECT_GT(lit, a.rgb.size() / 16) << c.name << ": the picture is shown";
        // These settings belong to one case only and are cleared before the next one starts.
        glb_wide_configure(0, 0);
        gl_renderer_set_bezel(nullptr, 0, 0);
        gl_renderer_set_post_gamma(1.0f);
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_shutdown();
    }
}

// Writes each pixel's position into its colour: the row in green, the low eight bits of the column
// in red and its ninth bit in blue. Column 300 gives red 44 and blue 0x80. It holds up to 512
// columns and 256 rows; beyond that the fields overlap.
std::vector<uint32_t> frame_pattern(int w, int h)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y) << 8 |
                                                    uint32_t(x >> 8) * 0x80u;
    return px;
}

// Uses frames whose colours name their own pixels, so the window shows which row and column were
// sampled.
TEST(GlPresent, CpuFramesOfFewLinesAreCentredAndVisibleWidthCropsTheRight)
{
    ASSERT_TRUE(start(1, 640, 480));
    TempDir dir;
    int last = -1;

    // 120 lines in a 480-high rectangle: 240 high, centred.
    std::vector<uint32_t> px = frame_pattern(320, 120);
    present_shot_request((dir.path / "short.png").c_str());
    PsxVideoTelemetrySnapshot before{}, after{};
    psx_video_telemetry_snapshot(&before);
    gl_renderer_present(px.data(), 320, 120, 0, 1, 0);
    psx_video_telemetry_snapshot(&after);
    EXPECT_EQ(after.presents, before.presents + 1) << "a swap counts as a present";
    EXPECT_EQ(after.errors, before.errors);
    shots_done(&last);
    ASSERT_EQ(last, 1);
    PresentRecord rec{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec), 1);
    // A CPU frame is recorded as type 2, where a VRAM present is type 0.
    EXPECT_EQ(rec.type, 2);
    EXPECT_EQ(rec.src_w, 320);
    EXPECT_EQ(rec.src_h, 120);
    // 120 lines take 120 / 240 of the 480 rows, which is 240, and centring puts them at (480 -
    // 240) / 2 = 120.
    EXPECT_EQ(rec.dst_x, 0);
    EXPECT_EQ(rec.dst_y, 120);
    EXPECT_EQ(rec.dst_w, 640);
    EXPECT_EQ(rec.dst_h, 240);
    Image im = load_png(dir.path / "short.png");
    ASSERT_EQ(im.h, 480);
    // Rows 119 and 360 are the first ones outside the picture, which covers 120..359.
    EXPECT_TRUE(im.black(320, 119));
    EXPECT_TRUE(im.black(320, 360));
    for (int k = 0; k < 240; ++k) {
        const int row = mapped_texel(k, 240, 120, 1);
        if (row >= 0) {
            // Green holds the source row. For k = 1 the sample is at 0.5 + 1.5 / 240 * 119, about
            // 1.24, so row 1 is expected.
            ASSERT_EQ(im.at(0, 120 + k)[1], row) << "window row " << 120 + k;
        }
    }

    // Visible width 256 of 320: 0.8 of the width, left-aligned, without the right 64 columns.
    px = frame_pattern(320, 240);
    present_shot_request((dir.path / "crop.png").c_str());
    // The last argument is the visible width; the 0 passed earlier means the whole frame.
    gl_renderer_present(px.data(), 320, 240, 0, 1, 256);
    shots_done(&last);
    ASSERT_EQ(last, 1);
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &rec), 1);
    EXPECT_EQ(rec.dst_x, 0);
    // 640 * 256 / 320 = 512, so the visible columns keep their size and are not stretched over the
    // window.
    EXPECT_EQ(rec.dst_w, 512);
    EXPECT_EQ(rec.dst_h, 480);
    im = load_png(dir.path / "crop.png");
    for (int i = 0; i < 640; ++i) {
        const uint8_t* p = im.at(i, 240);
        if (i >= 512) {
            ASSERT_TRUE(im.black(i, 240)) << i;
            continue;
        }
        // The mapping runs over the 256 visible columns only; a frame squeezed from all 320 would
        // give other numbers.
        const int col = mapped_texel(i, 512, 256, 1);
        if (col >= 0) {
            // Rebuilds the column from red and the blue flag, so a column from the cropped part
            // would read as 256 or more.
            ASSERT_EQ(p[0] + (p[2] ? 256 : 0), col) << "window column " << i;
        }
    }

    // Frames without pixels or of impossible sizes show black and still swap.
    uint64_t swap = 0;
    // Empties the counter, so the five calls below are counted alone.
    gl_renderer_present_probe_take(nullptr, &swap, nullptr, nullptr);
    const uint32_t one = 0xFFFFFFFFu;
    gl_renderer_present(px.data(), 0, 240, 0, 1, 0);
    gl_renderer_present(px.data(), 320, -5, 0, 1, 0);
    gl_renderer_present(nullptr, 320, 240, 0, 1, 0);
    // Only one pixel lies behind the pointer, so a width of 1 << 20 must be refused before the
    // pixels are read.
    gl_renderer_present(&one, 1 << 20, 1, 1, 1, 0);
    gl_renderer_present(&one, 1, 1, 1, 0, -7);
    gl_renderer_present_probe_take(nullptr, &swap, nullptr, nullptr);
    EXPECT_EQ(swap, 5u);
    gl_renderer_shutdown();
}

// Gamma and scanlines reach the window on the VRAM and the CPU-frame paths, and with neither the
// source comes through unchanged: one grey (128) in a window twice its height.
TEST(GlPresent, GammaAndScanlinesShapeThePictureAndWithoutThemItIsTheSource)
{
    ASSERT_TRUE(start(1, 640, 480));
    TempDir dir;
    // 0x4210 has 16 in each channel, which is shown as 16 * 8 = 128, the same grey as the CPU
    // frame below.
    glb_fill_rect(0, 0, 320, 240, 0x4210);
    const std::vector<uint32_t> grey(320 * 240, 0xFF808080u);
    struct Case {
        const char* name;
        float gamma;
        int lines;
        int darkest_lo, darkest_hi, brightest;  // of the green channel down one column, +-1
    };
    // The expected value for gamma 2 is the square root curve: 128 / 255 is about 0.502, its root
    // 0.708, and times 255 that rounds to 181.
    const int lifted = int(std::lround(std::pow(128.0 / 255.0, 1.0 / 2.0) * 255.0));
    // Scan lines may darken only the rows between the lines: the darkest row must be within
    // 64..100, while the brightest keeps the source's 128.
    const Case cases[] = {{"neither", 1.0f, 0, 128, 128, 128},
                          {"gamma", 2.0f, 0, lifted, lifted, lifted},
                          {"scanlines", 1.0f, 1, 64, 100, 128}};
    // Both paths are held to the same numbers, so they must also match each other within the
    // tolerance.
    for (const int cpu : {0, 1})
        for (const Case& c : cases) {
            gl_renderer_set_post_gamma(c.gamma);
            gl_renderer_set_scanlines(c.lines, 0.5f);
            const fs::path file = dir.path / (std::string(c.name) + (cpu ? "_cpu.png" : "_vram.png"));
            Image im;
            if (cpu) {
                present_shot_request(file.c_str());
                gl_renderer_present(grey.data(), 320, 240, 0, 1, 0);
                int last = -1;
                shots_done(&last);
                ASSERT_EQ(last, 1) << c.name;
                im = load_png(file);
            } else {
                im = present_shot(file, 0, 0, 320, 240, 1);
            }
            ASSERT_EQ(im.h, 480) << c.name;
            int lo = 255, hi = 0;
            // The 4:3 picture fills this window, so the column has no bars that would pull the
            // minimum to 0.
            for (int y = 0; y < 480; ++y) {
                lo = std::min<int>(lo, im.at(320, y)[1]);
                hi = std::max<int>(hi, im.at(320, y)[1]);
            }
            const std::string at = std::string(c.name) + (cpu ? " cpu frame" : " vram");
            EXPECT_GE(lo, c.darkest_lo - 1) << at;
            EXPECT_LE(lo, c.darkest_hi + 1) << at;
            EXPECT_NEAR(hi, c.brightest, 1) << at;
        }
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_shutdown();
}

// The loop tells a request that is served and fails from one that is never taken, by the request's
// return value and the sequence number.
TEST(GlPresent, ScreenshotFailuresAreReportedAndThePresentGoesOn)
{
    ASSERT_TRUE(start(1, 320, 240));
    TempDir dir;
    int last = -1;
    uint64_t swap = 0;
    const uint64_t before = shots_done(&last);
    // An unwritable path is served and fails; an overlong or empty one is refused at the request.
    struct Case {
        std::string path;
        int accepted;
    };
    // The first path names a folder that does not exist; the second has a file name of 600
    // characters.
    const Case cases[] = {{(dir.path / "missing" / "x.png").string(), 1},
                          {(dir.path / std::string(600, 'a')).string() + ".png", 0},
                          {std::string(), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(present_shot_request(c.path.c_str()), c.accepted) << c.path;
        // A blank present serves a waiting request too, so no picture is needed.
        gl_renderer_present_blank();
        shots_done(&last);
        EXPECT_EQ(last, 0) << c.path;
    }
    // Only the accepted request advances the sequence; the two refused ones leave it unchanged.
    EXPECT_EQ(shots_done(&last) - before, 1u);
    gl_renderer_present_probe_take(nullptr, &swap, nullptr, nullptr);
    // start() reset the probe, so these are the three blank presents: a failed screenshot does not
    // cost a swap.
    EXPECT_EQ(swap, 3u);
    EXPECT_TRUE(fs::is_empty(dir.path)) << "no partial file is left";
    // The held picture can be shown again.
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    gl_renderer_shutdown();
    // The held picture goes away with the renderer, and the call then reports 0.
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

}  // namespace
