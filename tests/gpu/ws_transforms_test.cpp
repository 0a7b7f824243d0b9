// Widescreen transforms of the draw path: scripted GP0 scenes drawn by the software rasteriser and
// checked pixel by pixel, on the wide surface in native-wide mode and in VRAM in projection mode;
// plus the arithmetic that is easier to pin down directly (anchors, grouping, spans, the backdrop
// coverage detector).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "gpu_state.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "sw_state.h"

namespace {

constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

void ram_words(uint32_t addr, const std::vector<uint32_t>& w)
{
    std::memcpy(g_psx_ram + (addr & 0x1FFFFF), w.data(), w.size() * 4);
}
uint32_t ram_read_word(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFC), 4);
    return v;
}

void gp0(uint32_t w)
{
    gpu_set_gp0_source(0xFFFFFFFF);
    gpu_write_gp0(w);
}

// The packet of the linked-list node at node + 4, written to RAM and sent word by word from there.
void feed(uint32_t node, const std::vector<uint32_t>& w)
{
    ram_words(node + 4, w);
    for (size_t i = 0; i < w.size(); ++i) {
        gpu_set_gp0_source(node + 4 + 4 * uint32_t(i));
        gpu_write_gp0(w[i]);
    }
}

// Makes the packet the current GP0 command without drawing it.
void current(uint32_t node, const std::vector<uint32_t>& w)
{
    ram_words(node + 4, w);
    std::memcpy(gp0_cmd_buf, w.data(), w.size() * 4);
    gp0_words_needed = int(w.size());
    gp0_cmd_source_addr = node + 4;
}

uint16_t vram(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }

// Pixel of the current wide surface at VRAM position (x, y); x may lie in the margins.
uint16_t wide(int x, int y)
{
    const int64_t col = x + sw::wide_shift();
    if (!sw::g_wide_cur || col < 0 || col >= sw::g_wide_w)
        return 0xDEAD;
    return sw::g_wide_cur[size_t(y) * size_t(sw::g_wide_w) + size_t(col)];
}

// The first x in [x0, x1) of row y whose pixel differs from c, or x1 when the run is whole.
template <class Pixel>
int run_end(Pixel px, int y, int x0, int x1, uint16_t c)
{
    for (int x = x0; x < x1; ++x)
        if (px(x, y) != c)
            return x;
    return x1;
}
int wide_run(int y, int x0, int x1, uint16_t c) { return run_end(wide, y, x0, x1, c); }
int vram_run(int y, int x0, int x1, uint16_t c) { return run_end(vram, y, x0, x1, c); }

uint32_t flat(uint8_t op, uint16_t c15)
{
    const uint32_t r = (c15 & 31u) << 3, g = ((c15 >> 5) & 31u) << 3, b = ((c15 >> 10) & 31u) << 3;
    return uint32_t(op) << 24 | b << 16 | g << 8 | r;
}

void set_draw_area(int x0, int y0, int x1, int y1)
{
    gp0(0xE3000000 | uint32_t(y0) << 10 | uint32_t(x0));
    gp0(0xE4000000 | uint32_t(y1) << 10 | uint32_t(x1));
}

class WsScene : public ::testing::Test {
protected:
    uint64_t saved_frame = 0;
    virtual int mode() const { return 2; }
    void SetUp() override
    {
        saved_frame = s_frame_count;
        s_frame_count = 100;
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        gpu_ws_configure(16, 9, 0, 0, mode());
        gpu_ws_set_full_2d(1);
        set_draw_area(0, 0, 319, 239);
        gp0(0xE5000000);
        gr_wide_clear(0, 0, 512, 0);  // surfaces of the same width outlive a GPU reset
    }
    void TearDown() override
    {
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_hud_tag_rects(0);
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_auto_ui_proportional(0);
        gpu_ws_set_auto_ui_in_place(0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        ws_shared_ui_copy = -1;
        std::memset(ws_view_layers, 0, sizeof ws_view_layers);
        std::memset(g_psx_ram, 0, 0x200000);
        s_frame_count = saved_frame;
        gpu_init();
    }
    // A 15-bit direct-colour texture page at VRAM x 512 whose first 256 x 16 texels are c.
    static void direct_texture(uint16_t c)
    {
        gp0(0xE1000108);  // page x 512, y 0, 15-bit
        gp0(flat(0x02, c));
        gp0(xy(512, 0));
        gp0(xy(256, 16));
    }
};

class WsScaled : public WsScene {
protected:
    int mode() const override { return 1; }
};

// --- native wide: the wide surface ---------------------------------------------------------------

TEST_F(WsScene, NativeWideSceneHasItsWideTarget)
{
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    ASSERT_NE(sw::g_wide_cur, nullptr);
    EXPECT_EQ(sw::g_wide_w, 426);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsScene, FullScreenRectanglesCoverTheWholeWideSurface)
{
    // One column short of the viewport: drawn as the game drew it.
    feed(0x80010000, {flat(0x60, kGreen), xy(1, 0), xy(319, 240)});
    EXPECT_EQ(wide_run(5, 1, 320, kGreen), 320);
    EXPECT_EQ(wide(0, 5), 0);
    EXPECT_EQ(wide(-1, 5), 0);
    // The whole viewport: 53 further left and 106 wider.
    feed(0x80010100, {flat(0x60, kRed), xy(0, 0), xy(320, 240)});
    for (int y : {0, 120, 239})
        EXPECT_EQ(wide_run(y, -53, 373, kRed), 373) << y;
    EXPECT_EQ(wide(-53, 240), 0);
    EXPECT_EQ(vram_run(100, 0, 320, kRed), 320);

    // A full-screen flat quad takes the same path.
    feed(0x80010200, {flat(0x28, kBlue), xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
    EXPECT_EQ(wide_run(200, -53, 373, kBlue), 373);
}

TEST_F(WsScene, BackdropQuadsStretchFromSixtyFourRowsHigh)
{
    gpu_ws_set_nw_backdrop(1);
    feed(0x80010000, {flat(0x28, kRed), xy(10, 0), xy(310, 0), xy(10, 63), xy(310, 63)});
    EXPECT_EQ(wide(9, 20), 0);
    EXPECT_EQ(wide_run(20, 10, 310, kRed), 310);
    EXPECT_EQ(wide(310, 20), 0);
    // 64 high: stretched about the centre 160 to the widened width, -40 .. 360.
    feed(0x80010100, {flat(0x28, kGreen), xy(10, 100), xy(310, 100), xy(10, 164), xy(310, 164)});
    EXPECT_EQ(wide(-41, 120), 0);
    EXPECT_EQ(wide_run(120, -40, 360, kGreen), 360);
    EXPECT_EQ(wide(360, 120), 0);
    // A vertex in the middle of the box is not a backdrop corner.
    feed(0x80010200, {flat(0x28, kBlue), xy(10, 170), xy(310, 170), xy(160, 234), xy(310, 234)});
    EXPECT_EQ(wide(-40, 171), 0);
    // Switched off: the same quad stays as drawn.
    gpu_ws_set_nw_backdrop(0);
    feed(0x80010300, {flat(0x28, kBlue), xy(10, 100), xy(310, 100), xy(10, 164), xy(310, 164)});
    EXPECT_EQ(wide(9, 120), kGreen);
    EXPECT_EQ(wide_run(120, 10, 310, kBlue), 310);
}

TEST_F(WsScene, RadialMasksGrowAboutTheScreenCentreWhileTheirGuardHolds)
{
    const std::vector<uint32_t> quad = {flat(0x28, kRed), xy(140, 100), xy(180, 100), xy(140, 140), xy(180, 140)};
    ram_words(0x80010004, quad);
    gpu_ws_tag_radial_screen_mask_quad(0x80010000, 2.0f);
    feed(0x80010000, quad);
    // Distances from (160, 120) doubled: 120 .. 200 by 80 .. 160.
    EXPECT_EQ(wide(119, 100), 0);
    EXPECT_EQ(wide_run(100, 120, 200, kRed), 200);
    EXPECT_EQ(wide(200, 100), 0);
    EXPECT_EQ(wide(150, 79), 0);
    EXPECT_EQ(wide(150, 80), kRed);
    EXPECT_EQ(wide(150, 159), kRed);
    EXPECT_EQ(wide(150, 160), 0);

    // Tagged with one colour, drawn with another: the guard fails and the quad is drawn as is.
    const std::vector<uint32_t> other = {flat(0x28, kGreen), xy(240, 180), xy(280, 180), xy(240, 220), xy(280, 220)};
    std::vector<uint32_t> tagged = other;
    tagged[0] = flat(0x28, kBlue);
    ram_words(0x80010104, tagged);
    gpu_ws_tag_radial_screen_mask_quad(0x80010100, 2.0f);
    feed(0x80010100, other);
    EXPECT_EQ(wide(239, 190), 0);
    EXPECT_EQ(wide_run(190, 240, 280, kGreen), 280);
    EXPECT_EQ(wide(280, 190), 0);
}

TEST_F(WsScene, ScreenMaskBandsReachIntoBothMargins)
{
    const std::vector<uint32_t> band = {flat(0x28, kGreen), xy(0, 0), xy(320, 0), xy(0, 20), xy(320, 20)};
    ram_words(0x80010004, band);
    gpu_ws_tag_screen_mask_quad(0x80010000);
    feed(0x80010000, band);
    EXPECT_EQ(wide_run(10, -53, 373, kGreen), 373);
    EXPECT_EQ(wide(-53, 20), 0);
    EXPECT_EQ(wide(0, 20), 0);

    // A band touching both the top and the bottom gets no pieces.
    current(0x80010100, band);
    const int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {-10, -10, 250, 250};
    ws_screen_mask_extend(xs, ys, kRed);
    EXPECT_EQ(wide(-10, 100), 0);
    // A full-height strip at the left edge gets one piece from the margin's edge.
    const int32_t sx[4] = {-10, 40, -10, 40}, sy[4] = {0, 0, 240, 240};
    ws_screen_mask_extend(sx, sy, kRed);
    EXPECT_EQ(wide_run(100, -53, -10, kRed), -10);
    EXPECT_EQ(wide(-10, 100), 0);
}

TEST_F(WsScene, RevealClearsEmptyTheMarginsOfTheTaggedRows)
{
    feed(0x80010000, {flat(0x60, kRed), xy(0, 0), xy(320, 240)});
    ASSERT_EQ(wide(-53, 10), kRed);
    const std::vector<uint32_t> rect = {0x65000000, xy(0, 10), 0x00000000, xy(16, 20)};
    ram_words(0x80010104, rect);
    gpu_ws_tag_black_reveal_rect(0x80010100);
    feed(0x80010100, rect);
    for (int y : {10, 29}) {
        EXPECT_EQ(wide_run(y, -53, 0, 0), 0) << y;
        EXPECT_EQ(wide_run(y, 320, 373, 0), 373) << y;
        EXPECT_EQ(wide(100, y), kRed) << y;
    }
    EXPECT_EQ(wide(-53, 9), kRed);
    EXPECT_EQ(wide(372, 30), kRed);
}

TEST_F(WsScene, RepeatTagsContinueARectangleIntoTheMargins)
{
    direct_texture(kGreen);
    const std::vector<uint32_t> rect = {0x65000000, xy(0, 50), 0x00000000, xy(16, 8)};
    ram_words(0x80010004, rect);
    gpu_ws_tag_repeat_rect(0x80010000, 40);
    feed(0x80010000, rect);
    // The rectangle at 0 .. 15; copies every 40 pixels, drawn only where they reach the margins.
    EXPECT_EQ(wide_run(52, 0, 16, kGreen), 16);
    EXPECT_EQ(wide(40, 52), 0);
    EXPECT_EQ(wide(-41, 52), 0);
    EXPECT_EQ(wide_run(52, -40, -24, kGreen), -24);
    EXPECT_EQ(wide(-24, 52), 0);
    EXPECT_EQ(wide_run(52, 320, 336, kGreen), 336);
    EXPECT_EQ(wide(336, 52), 0);
    EXPECT_EQ(wide(359, 52), 0);
    EXPECT_EQ(wide_run(52, 360, 373, kGreen), 373);

    // A period of one pixel needs more copies than allowed: no margin piece at all.
    const std::vector<uint32_t> dense = {0x65000000, xy(0, 70), 0x00000000, xy(16, 8)};
    ram_words(0x80010104, dense);
    gpu_ws_tag_repeat_rect(0x80010100, 1);
    feed(0x80010100, dense);
    EXPECT_EQ(wide_run(72, 0, 16, kGreen), 16);
    EXPECT_EQ(wide_run(72, -53, 0, 0), 0);
    EXPECT_EQ(wide_run(72, 320, 373, 0), 373);
}

TEST_F(WsScene, FeedbackRectanglesFillTheMarginsFromTheOtherWideFrame)
{
    // Two displayed frames, at VRAM x 0 and 320; the frame at 0 is drawn first, all red.
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x05000000 | 320);
    set_draw_area(0, 0, 319, 239);
    feed(0x80010000, {flat(0x60, kRed), xy(0, 0), xy(320, 240)});
    set_draw_area(320, 0, 639, 239);
    gp0(0xE5000000 | 320);
    ASSERT_EQ(sw::g_wide_cur_base, 320);
    gr_wide_clear(320, 0, 512, 0);
    // A 15-bit page at x 0: texel column u is VRAM column u of the first frame.
    gp0(0xE1000100);
    const std::vector<uint32_t> rect = {0x65000000, xy(-10, 100), 0x00000000 | 60, xy(20, 10)};
    ram_words(0x80010104, rect);
    gpu_ws_tag_feedback_rect(0x80010100);
    feed(0x80010100, rect);
    // The rectangle straddles the left edge: the left margin (VRAM 267 .. 319 of this frame) takes
    // the other frame's picture for its rows.
    for (int x : {267, 300, 319})
        EXPECT_EQ(wide(x, 105) & 0x7FFF, kRed) << x;
    EXPECT_EQ(wide(267, 99), 0);
    EXPECT_EQ(wide(267, 110), 0);
    EXPECT_EQ(wide(640, 105), 0);
}

TEST_F(WsScene, HudCornersShiftOutwardsByTheWideningOnly)
{
    gpu_ws_set_nw_hud_corners(1);
    feed(0x80010000, {flat(0x60, kRed), xy(0, 100), xy(20, 10)});
    feed(0x80010100, {flat(0x60, kRed), xy(150, 100), xy(20, 10)});
    feed(0x80010200, {flat(0x60, kRed), xy(300, 100), xy(20, 10)});
    EXPECT_EQ(wide_run(105, -53, -33, kRed), -33);
    EXPECT_EQ(wide(-33, 105), 0);
    EXPECT_EQ(wide(149, 105), 0);
    EXPECT_EQ(wide_run(105, 150, 170, kRed), 170);
    EXPECT_EQ(wide(352, 105), 0);
    EXPECT_EQ(wide_run(105, 353, 373, kRed), 373);

    // A flat triangle in the right third moves as a whole.
    feed(0x80010300, {flat(0x20, kGreen), xy(280, 150), xy(300, 150), xy(280, 170)});
    EXPECT_EQ(wide(332, 151), 0);
    EXPECT_EQ(wide(333, 151), kGreen);

    // Without the corner switch only an explicit anchor moves a primitive, whatever its place.
    gpu_ws_set_nw_hud_corners(0);
    const std::vector<uint32_t> centre = {flat(0x60, kBlue), xy(100, 200), xy(20, 10)};
    ram_words(0x80010404, centre);
    gpu_ws_tag_hud_prim(0x80010400, +5);
    feed(0x80010400, centre);
    feed(0x80010500, {flat(0x60, kBlue), xy(0, 220), xy(20, 10)});
    EXPECT_EQ(wide(152, 205), 0);
    EXPECT_EQ(wide_run(205, 153, 173, kBlue), 173);
    EXPECT_EQ(wide_run(225, 0, 20, kBlue), 20);
}

uint32_t test_read_word(uint32_t addr) { return ram_read_word(addr); }

TEST_F(WsScene, SpriteTaggedRectanglesShiftOnlyWhenTagRectsAreOn)
{
    gpu_ws_configure(16, 9, 0x80050000, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    CPUState ctx{};
    ctx.read_word = test_read_word;
    for (int on : {0, 1}) {
        gpu_ws_set_nw_hud_tag_rects(on);
        const uint32_t node = 0x80060000 + 0x100 * uint32_t(on);
        ctx.gpr[4] = node;
        psx_ws_sprite_tag(&ctx);
        feed(node, {flat(0x60, kRed), xy(0, 40 + 20 * on), xy(20, 10)});
    }
    EXPECT_EQ(wide(-53, 45), 0);
    EXPECT_EQ(wide_run(45, 0, 20, kRed), 20);
    EXPECT_EQ(wide_run(65, -53, -33, kRed), -33);
}

// --- projection mode: VRAM -----------------------------------------------------------------------

TEST_F(WsScaled, ExplicitAnchorsScaleAboutTheirScreenEdge)
{
    ASSERT_EQ(ws_xnum, 3);
    ASSERT_EQ(ws_xden, 4);
    const std::vector<uint32_t> right = {flat(0x60, kRed), xy(300, 10), xy(20, 10)};
    ram_words(0x80010004, right);
    gpu_ws_tag_hud_prim(0x80010000, 1);
    feed(0x80010000, right);
    EXPECT_EQ(vram(304, 15), 0);
    EXPECT_EQ(vram_run(15, 305, 320, kRed), 320);

    const std::vector<uint32_t> tri = {flat(0x20, kGreen), xy(100, 50), xy(140, 50), xy(100, 90)};
    ram_words(0x80010104, tri);
    gpu_ws_tag_hud_prim(0x80010100, -1);
    feed(0x80010100, tri);
    EXPECT_EQ(vram(74, 50), 0);
    EXPECT_EQ(vram_run(50, 75, 105, kGreen), 105);
    EXPECT_EQ(vram(105, 50), 0);

    // Untagged and no automatic UI: drawn as the game drew it.
    feed(0x80010200, {flat(0x60, kBlue), xy(300, 30), xy(20, 10)});
    EXPECT_EQ(vram_run(35, 300, 320, kBlue), 320);
}

TEST_F(WsScaled, HudSpritesKeepTheirShapeAtTheNearestEdge)
{
    gpu_ws_configure(16, 9, 0, 1, 1);  // HUD sprites anchored by thirds
    direct_texture(kGreen);
    feed(0x80010000, {0x75000000, xy(300, 30), 0});  // 8 x 8 in the right third
    feed(0x80010100, {0x75000000, xy(10, 50), 0});   // and in the left third
    EXPECT_EQ(vram(304, 33), 0);
    EXPECT_EQ(vram_run(33, 305, 311, kGreen), 311);
    EXPECT_EQ(vram(311, 33), 0);
    EXPECT_EQ(vram(7, 53), 0);
    EXPECT_EQ(vram_run(53, 8, 14, kGreen), 14);
    EXPECT_EQ(vram(14, 53), 0);
    // Without the switch a sprite stays where the game put it.
    gpu_ws_configure(16, 9, 0, 0, 1);
    feed(0x80010200, {0x75000000, xy(300, 70), 0});
    EXPECT_EQ(vram_run(73, 300, 308, kGreen), 308);
}

TEST_F(WsScaled, ScreenTagsRemapQuadsPlainOrStretched)
{
    const std::vector<uint32_t> quad = {flat(0x28, kRed), xy(40, 50), xy(280, 50), xy(40, 90), xy(280, 90)};
    ram_words(0x80010004, quad);
    gpu_ws_tag_stretched_prim(0x80010000, 40, 280, 0, 320);
    feed(0x80010000, quad);
    EXPECT_EQ(vram(29, 60), 0);
    EXPECT_EQ(vram_run(60, 30, 290, kRed), 290);
    EXPECT_EQ(vram(290, 60), 0);

    const std::vector<uint32_t> plain = {flat(0x28, kGreen), xy(40, 100), xy(280, 100), xy(40, 140), xy(280, 140)};
    ram_words(0x80010104, plain);
    gpu_ws_tag_screen_prim(0x80010100, 160);
    feed(0x80010100, plain);
    EXPECT_EQ(vram(69, 110), 0);
    EXPECT_EQ(vram_run(110, 70, 250, kGreen), 250);
}

TEST_F(WsScaled, TiledStripsCoverTheWidenedSpanAndFallBackBeyondTheTileLimit)
{
    direct_texture(kGreen);
    const std::vector<uint32_t> strip = {0x65000000, xy(0, 20), 0x00000000, xy(16, 8)};
    ram_words(0x80010004, strip);
    gpu_ws_tag_tiled_strip(0x80010000, 160, 32, 16);
    feed(0x80010000, strip);
    // Tile k spans 32k .. 32k + 16 before scaling about 160 by 3/4: k = 0 lands on 40 .. 52, k = 1 on
    // 64 .. 76, and k = -2 reaches into the screen at 0 .. 4 (the span of the widened view).
    EXPECT_EQ(vram_run(22, 0, 4, kGreen), 4);
    EXPECT_EQ(vram(4, 22), 0);
    EXPECT_EQ(vram(39, 22), 0);
    EXPECT_EQ(vram_run(22, 40, 52, kGreen), 52);
    EXPECT_EQ(vram(52, 22), 0);
    EXPECT_EQ(vram_run(22, 64, 76, kGreen), 76);
    // The last tile, k = 11 at 352 .. 368, lands on 304 .. 316.
    EXPECT_EQ(vram_run(22, 304, 316, kGreen), 316);
    EXPECT_EQ(vram(316, 22), 0);

    // Period 1 would take more than 128 tiles: one tile is drawn as an ordinary rectangle.
    const std::vector<uint32_t> fine = {0x65000000, xy(0, 40), 0x00000000, xy(16, 8)};
    ram_words(0x80010104, fine);
    gpu_ws_tag_tiled_strip(0x80010100, 160, 1, 1);
    feed(0x80010100, fine);
    EXPECT_EQ(vram(39, 42), 0);
    EXPECT_EQ(vram(40, 42), kGreen);
    EXPECT_EQ(vram(41, 42), 0);
}

// Tags come from mods: anchors and spans anywhere in 32 bits draw something or nothing, never overflow.
TEST_F(WsScaled, ExtremeTagValuesStayInRange)
{
    direct_texture(kGreen);
    const std::vector<uint32_t> strip = {0x65000000, xy(0, 60), 0x00000000, xy(16, 8)};
    const std::vector<uint32_t> quad = {flat(0x28, kRed), xy(40, 80), xy(280, 80), xy(40, 90), xy(280, 90)};
    uint32_t node = 0x80010000;
    for (int32_t a : {INT32_MIN, INT32_MAX, -5000, 5000}) {
        ram_words(node + 4, strip);
        gpu_ws_tag_tiled_strip(node, a, 4096, 256);
        feed(node, strip);
        node += 0x100;
        ram_words(node + 4, quad);
        gpu_ws_tag_stretched_prim(node, INT32_MIN, INT32_MAX, a, -a - 1);
        feed(node, quad);
        node += 0x100;
    }
    gpu_ws_configure(1, 0x1FFFFFFF, 0, 0, 1);  // the largest stretch a configuration can give
    ASSERT_EQ(ws_xnum, 0x7FFFFFFC);
    ASSERT_EQ(ws_xden, 3);
    volatile int32_t sink = ws_anchor_scale(INT16_MAX, INT32_MIN) + ws_width_scale(INT32_MAX);
    (void)sink;
    ram_words(node + 4, strip);
    gpu_ws_tag_tiled_strip(node, INT32_MIN, 4096, 1);
    feed(node, strip);
}

class WsAutoUi : public WsScaled {
protected:
    void SetUp() override
    {
        WsScaled::SetUp();
        gpu_ws_set_auto_ui_squash(1);
    }
    // One pre-pass item for the packet of node, anchored at (ax, ay).
    static void item(uint32_t node, const std::vector<uint32_t>& w, int32_t ax, int32_t ay)
    {
        WsUiItem& it = ws_ui_prepass[ws_ui_prepass_count++];
        it = {};
        it.src = psx_gpu_packet_key(node + 4);
        it.words = uint32_t(w.size());
        it.hash = ws_packet_guard(w.data(), uint32_t(w.size()));
        it.anchor = ax;
        it.anchor_y = ay;
    }
};

TEST_F(WsAutoUi, UiItemsMoveToTheirGroupAnchorUnlessScreenSized)
{
    const std::vector<uint32_t> bar = {flat(0x60, kRed), xy(280, 120), xy(40, 10)};
    const std::vector<uint32_t> full = {flat(0x60, kGreen), xy(0, 0), xy(320, 240)};
    const std::vector<uint32_t> big = {flat(0x60, kBlue), xy(0, 140), xy(200, 70)};
    item(0x80010000, bar, 320, 0);
    item(0x80010100, full, 0, 0);
    item(0x80010200, big, 0, 0);
    feed(0x80010100, full);
    feed(0x80010200, big);
    EXPECT_EQ(vram_run(100, 0, 320, kGreen), 320);
    EXPECT_EQ(vram_run(150, 0, 200, kBlue), 200);
    EXPECT_EQ(ws_auto_ui_candidate_count, 0u);
    feed(0x80010000, bar);
    EXPECT_EQ(vram(289, 125), kGreen);
    EXPECT_EQ(vram_run(125, 290, 320, kRed), 320);
    EXPECT_EQ(ws_auto_ui_candidate_count, 1u);
    EXPECT_EQ(ws_auto_ui_transform_count, 1u);

    // Shared split-screen copies land a quarter width left and right of the single-screen place.
    current(0x80010000, bar);
    for (const auto& c : {std::pair{0, 210}, std::pair{1, 370}}) {
        ws_shared_ui_copy = c.first;
        int32_t x = 280, y = 120, w = 40, h = 10;
        EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
        EXPECT_EQ(x, c.second);
        EXPECT_EQ(w, 30);
    }
    ws_shared_ui_copy = -1;
}

TEST_F(WsAutoUi, AChangedPacketDropsThePrePassAndDrawsUntransformed)
{
    const std::vector<uint32_t> bar = {flat(0x60, kRed), xy(280, 120), xy(40, 10)};
    item(0x80010000, bar, 320, 0);
    ws_ui_prepass_rank = 7;
    const uint32_t gen = ws_ui_prepass_gen, stale = ws_ui_stale_why[1], rejects = ws_ui_reject[6];
    std::vector<uint32_t> changed = bar;
    changed[0] = flat(0x60, kGreen);
    feed(0x80010000, changed);
    EXPECT_EQ(vram_run(125, 280, 320, kGreen), 320);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_gen, gen + 1);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
    EXPECT_EQ(ws_ui_stale_why[1], stale + 1);
    EXPECT_EQ(ws_ui_stale_addr, psx_gpu_packet_key(0x80010004));
    EXPECT_EQ(ws_ui_reject[6], rejects + 1);
    EXPECT_EQ(ws_auto_ui_transform_count, 0u);
}

TEST_F(WsAutoUi, ProportionalSizeShrinksBothAxesAroundTheAnchor)
{
    gpu_ws_configure(21, 9, 0, 0, 1);  // squeeze 4/7
    gpu_ws_set_auto_ui_proportional(1);
    const double s = ws_auto_ui_size();
    EXPECT_DOUBLE_EQ(s, std::sqrt(4.0 * (4.0 / 3.0) / 7.0));
    const std::vector<uint32_t> bar = {flat(0x60, kRed), xy(280, 180), xy(40, 10)};
    item(0x80010000, bar, 320, 200);
    current(0x80010000, bar);
    int32_t x = 280, y = 180, w = 40, h = 10;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(y, 183);
    EXPECT_EQ(h, 8);
    // At 16:9 the squeeze times 4/3 is 1: nothing is shrunk.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
}

// --- arithmetic ----------------------------------------------------------------------------------

TEST_F(WsScaled, AnchorScalingRoundsHalvesAwayFromZero)
{
    const struct {
        int32_t x, a, want;
    } cases[] = {{2, 0, 2}, {-2, 0, -2}, {1, 0, 1}, {-1, 0, -1}, {3, 0, 2}, {6, 0, 5}, {-6, 0, -5}, {330, 320, 328}};
    for (const auto& c : cases)
        EXPECT_EQ(ws_anchor_scale(c.x, c.a), c.want) << c.x << " about " << c.a;
    EXPECT_EQ(ws_width_scale(1), 1);
    EXPECT_EQ(ws_width_scale(2), 2);
    EXPECT_EQ(ws_width_scale(40), 30);
    // Thirds of the viewport: t = 6x + 3w against 2W and 4W, the boundary itself is the centre.
    EXPECT_EQ(ws_ui_anchor_for_bounds(100, 0, 300), 150);
    EXPECT_EQ(ws_ui_anchor_for_bounds(99, 1, 300), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(200, 0, 300), 150);
    EXPECT_EQ(ws_ui_anchor_for_bounds(200, 1, 300), 300);
    EXPECT_EQ(ws_thirds_anchor(0, 20), 0);
    EXPECT_EQ(ws_thirds_anchor(300, 20), 320);
    EXPECT_EQ(ws_thirds_anchor(150, 20), 160);
}

TEST(WsUiGroups, JoinRulesAndAnchors)
{
    // Nothing to do.
    WsUiGroupRecord none[1] = {{1, 5, 5, 5, 5, -7, -7}};
    ws_ui_group_assign(none, 0, 320, 0, 0);
    ws_ui_group_assign(none, 1, 0, 0, 0);
    EXPECT_EQ(none[0].anchor, -7);
    EXPECT_EQ(none[0].group, -7);

    // Overlapping in x with a vertical gap of 4 join; of 5 they do not (different classes, apart).
    for (const auto& c : {std::pair{4, true}, std::pair{5, false}}) {
        WsUiGroupRecord r[3] = {{1, 10, 30, 10, 10, 0, 0}, {9, 200, 10, 100, 10, 0, 0},
                                {2, 20, 30, 20 + c.first, 10, 0, 0}};
        ws_ui_group_assign(r, 3, 320, 0, 0);
        EXPECT_EQ(r[0].group == r[2].group, c.second) << c.first;
        EXPECT_NE(r[1].group, r[0].group);
    }
    // Same class within 24 pixels horizontally: one group whose bounds decide the anchor.
    WsUiGroupRecord row[3] = {{3, 200, 20, 10, 10, 0, 0}, {3, 244, 20, 50, 10, 0, 0}, {4, 0, 10, 200, 10, 0, 0}};
    ws_ui_group_assign(row, 3, 320, 0, 0);
    EXPECT_EQ(row[0].group, row[1].group);
    EXPECT_EQ(row[0].anchor, 320);  // 200 .. 264: centre 232 beyond two thirds
    EXPECT_EQ(row[2].anchor, 0);
    ws_ui_group_assign(row, 3, 320, 0, 1);
    EXPECT_EQ(row[0].anchor, 232);
    EXPECT_EQ(row[1].anchor, 232);
    EXPECT_EQ(row[2].anchor, 5);
    // Consecutive items 24 apart in x and 4 in y join even across classes; 25 apart do not.
    WsUiGroupRecord seq[2] = {{5, 100, 10, 10, 10, 0, 0}, {6, 134, 10, 24, 10, 0, 0}};
    ws_ui_group_assign(seq, 2, 320, 0, 0);
    EXPECT_EQ(seq[0].group, seq[1].group);
    seq[1].x = 135;
    ws_ui_group_assign(seq, 2, 320, 0, 0);
    EXPECT_NE(seq[0].group, seq[1].group);
    // Dense: every item alone at the centre.
    ws_ui_group_assign(row, 3, 320, 1, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(row[i].anchor, 160);
        EXPECT_EQ(row[i].group, i);
    }
}

TEST(WsUiGroups, Comparators)
{
    ws_ui_prepass_nodes[0].key = 30;
    ws_ui_prepass_nodes[1].key = 10;
    ws_ui_prepass_nodes[2].key = 30;
    uint16_t order[3] = {2, 0, 1};
    std::qsort(order, 3, sizeof order[0], ws_ui_prepass_order_cmp);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 2);
    uint32_t v[4] = {0xFFFFFFFF, 3, 0x80000000, 1};
    std::qsort(v, 4, sizeof v[0], ws_explicit_cmp_u32);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[3], 0xFFFFFFFFu);
    std::memset(ws_ui_prepass_nodes, 0, sizeof ws_ui_prepass_nodes[0] * 3);
}

TEST(WsFeedback, SpansAtTheViewportEdges)
{
    WsFeedbackSpan s[2];
    ASSERT_EQ(ws_feedback_rect_spans(-10, 20, 100, 0, 320, 53, s), 1);
    EXPECT_EQ(s[0].dst_x, -53);
    EXPECT_EQ(s[0].src_x, 57);
    EXPECT_EQ(s[0].w, 53);
    ASSERT_EQ(ws_feedback_rect_spans(310, 10, 100, 0, 320, 53, s), 1);
    EXPECT_EQ(s[0].dst_x, 320);
    EXPECT_EQ(s[0].src_x, 110);
    ASSERT_EQ(ws_feedback_rect_spans(0, 320, 0, 0, 320, 53, s), 2);
    EXPECT_EQ(s[0].src_x, -53);
    EXPECT_EQ(s[1].src_x, 320);
    EXPECT_EQ(ws_feedback_rect_spans(20, 100, 0, 0, 320, 53, s), 0);
    EXPECT_EQ(ws_feedback_rect_spans(320, 10, 0, 0, 320, 53, s), 0);  // starts at the right edge
}

TEST_F(WsScene, PacketViewsComeFromLiveLayersCoveringTheSource)
{
    gpu_ws_set_view_anchor(0x80040000, 0x80040002, 0x80040004, 0x80040006);
    ws_view_layers[2] = {0x10000, 0x10100, 100, {1, 2, 3, 4, 5}};
    gp0_cmd_source_addr = 0x80010040;
    WsView v{};
    ws_view_packet(&v);
    EXPECT_EQ(v.shift, 3);
    EXPECT_EQ(v.pad_right, 5);
    for (const auto& c : {std::pair{0x80010100u, 100u}, std::pair{0x80010040u, 102u}}) {
        gp0_cmd_source_addr = c.first;
        s_frame_count = c.second;
        ws_view_packet(&v);
        EXPECT_EQ(v.shift, 0);
        EXPECT_EQ(v.left, 53);
    }
}

TEST_F(WsScene, HostBackgroundPacketsCarryTheirOwnView)
{
    g_bg2d_host_base = 0x00030000;
    g_bg2d_host_size = 0x100;
    const uint32_t s = 0x80030024;  // the packet of the second record
    ram_words(s + 12, {0x0000FFF6, 3, 4, 0x51374248});  // stage x -10 (16-bit), view values, marker
    current(s - 4, {0x7D808080, 0x000007FF, 0});
    EXPECT_EQ(ws_bg2d_host_packet(), 0x00030020u);
    WsView v{};
    ws_view_packet(&v);
    EXPECT_EQ(v.shift, 43);  // -10 + 53
    EXPECT_EQ(v.pad_left, 3);
    EXPECT_EQ(v.pad_right, 4);
    EXPECT_EQ(v.left, 40);
    EXPECT_EQ(v.right, 106 - 47);
    int32_t x, y;
    parse_vertex(0x000007FF, &x, &y);
    EXPECT_EQ(x, 2047);  // host packets have 16-bit x
    // With the other marker the stage x is the whole word.
    ram_words(s + 12, {0x0000FFF6, 3, 4, 0x51374247});
    ws_view_packet(&v);
    EXPECT_EQ(v.shift, 0xFFF6 + 53);
    // Not a record: no marker, off the 32-byte grid, or past the arena.
    for (const uint32_t src : {s + 32, s + 4, 0x80030104u}) {
        current(src - 4, {0x7D808080, 0x000007FF, 0});
        EXPECT_EQ(ws_bg2d_host_packet(), 0u) << std::hex << src;
    }
    parse_vertex(0x000007FF, &x, &y);
    EXPECT_EQ(x, -1);
    g_bg2d_host_base = g_bg2d_host_size = 0;
}

// --- backdrop coverage detector ------------------------------------------------------------------

class WsDetector : public WsScene {
protected:
    // A textured rectangle in the first frame primitive sets the detector up.
    void start(int num, int den)
    {
        ++s_frame_count;
        gpu_ws_configure(num, den, 0, 0, 2);
        feed(0x80010000, {0x65000000, xy(0, 0), 0, xy(1, 1)});
    }
    static void column(int c, int bands = 32)
    {
        const int x = ws_bdx.x0 + 8 * c;
        ws_bdx_rect(x, 0, x + 8, bands * ws_bdx.band_h);
    }
};

TEST_F(WsDetector, GridFollowsTheWideningAndTheDisplay)
{
    start(28, 15);
    ASSERT_EQ(ws_nw_configured_offset(), 64);
    EXPECT_EQ(ws_bdx.x0, -64);
    EXPECT_EQ(ws_bdx.columns, 56);
    EXPECT_EQ(ws_bdx.band_h, 8);
    EXPECT_EQ(ws_bdx.bands, 30);
    start(104, 3);
    ASSERT_EQ(ws_nw_configured_offset(), 4000);
    EXPECT_EQ(ws_bdx.x0, -3936);
    EXPECT_EQ(ws_bdx.columns, 1024);
}

TEST_F(WsDetector, ColumnsCountWhereTheirFifthPixelIsCovered)
{
    start(28, 15);
    std::memset(ws_bdx.masks, 0, sizeof ws_bdx.masks);
    ws_bdx_rect(0, 0, 4, 240);  // pixels 0..3 of column 8
    EXPECT_EQ(ws_bdx.masks[8], 0u);
    ws_bdx_rect(0, 4, 5, 12);  // pixel 4, rows 4..11: only band 0's centre row 4
    EXPECT_EQ(ws_bdx.masks[8], 1u);
    EXPECT_EQ(ws_bdx.masks[7], 0u);
    ws_bdx_rect(-1000, 0, 1000, 240);  // clipped to the grid
    EXPECT_EQ(ws_bdx.masks[0], 0x3FFFFFFFu);
    EXPECT_EQ(ws_bdx.masks[55], 0x3FFFFFFFu);
    EXPECT_EQ(ws_bdx.masks[56], 0u);
    EXPECT_EQ(ws_bdx.leftmost, -1000);
    EXPECT_EQ(ws_bdx.rightmost, 1000);
}

TEST_F(WsDetector, CoverageMarginsAndSustainedShortfalls)
{
    start(28, 15);
    // Native columns 8..47 (40), 30 bands: 1068 of 1200 bits is 89 %, not covered, no margin test.
    std::memset(ws_bdx.masks, 0, sizeof ws_bdx.masks);
    for (int c = 8; c < 43; ++c)
        column(c);
    column(43, 18);
    ws_bdx_evaluate();
    EXPECT_EQ(ws_bdx.r_percent, 89);
    EXPECT_EQ(ws_bdx.r_covered, 0);
    EXPECT_EQ(ws_bdx.r_incomplete, 0);
    EXPECT_EQ(ws_bdx.incomplete_evaluations, 0u);

    // 90 % of the native area but bare margins: covered and short.
    column(43);
    ws_bdx_evaluate();
    EXPECT_EQ(ws_bdx.r_covered, 1);
    EXPECT_EQ(ws_bdx.r_left_percent, 0);
    EXPECT_EQ(ws_bdx.r_incomplete, 1);
    EXPECT_EQ(ws_bdx.r_sustained, 0);
    // Short again three frames later: sustained.
    s_frame_count = 103;
    ws_bdx.frame = 103;
    ws_bdx_evaluate();
    EXPECT_EQ(ws_bdx.r_sustained, 1);
    EXPECT_EQ(ws_bdx.r_sustained_frame, 103);
    EXPECT_EQ(ws_bdx.incomplete_evaluations, 2u);

    // Everything covered, margins included.
    ws_bdx_rect(-64, 0, 384, 240);
    ws_bdx_evaluate();
    EXPECT_EQ(ws_bdx.r_percent, 100);
    EXPECT_EQ(ws_bdx.r_left_percent, 100);
    EXPECT_EQ(ws_bdx.r_right_percent, 100);
    EXPECT_EQ(ws_bdx.r_incomplete, 0);
}

}  // namespace
