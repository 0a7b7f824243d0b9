// Rectangles, sprites, lines, fill and copy.
#include <vector>

#include "sw_test_util.h"

namespace {

using Rects = SwRasterTest;

// Coordinates here are mirror pixels, not VRAM pixels: at scale 2 the block of VRAM pixel (3, 100)
// starts at hr(6, 200). The row stride is g_hr_w, so set the scale before reading.
uint16_t hr(int x, int y) { return sw::g_hr[size_t(y) * size_t(sw::g_hr_w) + size_t(x)]; }

TEST_F(Rects, FlatRectClipsMasksAndBlends)
{
    // Both corners of the area are inclusive. The rectangle covers x 0..3 and y 0..7, which leaves
    // columns 2..3 and rows 1..3.
    sw_set_draw_area(2, 1, 5, 3);
    sw_draw_flat_rect(0, 0, 4, 8, 1);
    EXPECT_EQ(coverage(7, 5), ".......\n"
                              "..##...\n"
                              "..##...\n"
                              "..##...\n"
                              ".......\n");
    // The blending checks lie outside the small area above, so it is opened to the whole VRAM
    // first.
    sw_set_draw_area(0, 0, 1023, 511);
    px(10, 0) = 0x8000 | rgb(20, 20, 20);
    px(11, 0) = rgb(20, 20, 20);
    sw_set_semi_transparency(1, 0);
    // The first flag sets bit 15 on written pixels, the second protects pixels that already have
    // it. Pixel 10 therefore stays as it was, while pixel 11 becomes the average (20 + 10) / 2 =
    // 15 with bit 15 added.
    sw_set_mask_bits(1, 1);
    sw_draw_flat_rect(10, 0, 2, 1, rgb(10, 10, 10));
    EXPECT_EQ(px(10, 0), 0x8000 | rgb(20, 20, 20));
    EXPECT_EQ(px(11, 0), 0x8000 | rgb(15, 15, 15));
    // A zero width or a negative height draws nothing.
    sw_draw_flat_rect(20, 0, 0, 5, 1);
    sw_draw_flat_rect(20, 0, 5, -1, 1);
    EXPECT_EQ(px(20, 0), 0);
}

// Sprite tests sample this page through the page word 0x108. Blue is 1 in every texel, so none is
// 0, the value that would count as transparent.
class Sprites : public SwRasterTest {
protected:
    void SetUp() override
    {
        SwRasterTest::SetUp();
        // 15-bit page at x 512: texel (u, v) = rgb(u & 31, v & 31, 1), bit 15 on odd u.
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 256; ++u)
                px(512 + u, v) = uint16_t(rgb(u & 31, v & 31, 1) | (u & 1 ? 0x8000 : 0));
    }
    // Expected values are read back from the page with bit 15 included, so comparisons also check
    // that a sprite carries that bit over.
    uint16_t texel(int u, int v) { return px(512 + u, v); }
};

TEST_F(Sprites, OneToOneSpriteReproducesTheTextureBlock)
{
    sw_draw_textured_rect(3, 100, 16, 8, 5, 7, 0, 0, 0x108);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(px(3 + j, 100 + i), texel(5 + j, 7 + i)) << j << "," << i;
    // Column 19 is 3 + 16, the first one past the exclusive right edge.
    EXPECT_EQ(px(19, 100), 0);
    // u wraps at 256.
    sw_draw_textured_rect(0, 120, 4, 1, 254, 0, 0, 0, 0x108);
    EXPECT_EQ(px(2, 120), texel(0, 0));
}

TEST_F(Sprites, ScaledSpritesStretchAndMirror)
{
    // The end coordinates are excluded, so 16 texels stretch over 32 columns: u = 16 + j * 16 /
    // 32, and column 31 shows texel 31, not 32.
    sw_draw_textured_rect_scaled(0, 100, 32, 2, 16, 0, 32, 1, 0, 0, 0x108);
    for (int j = 0; j < 32; ++j)
        ASSERT_EQ(px(j, 100), texel(16 + j / 2, 0)) << j;
    EXPECT_EQ(px(0, 101), texel(16, 0));  // v: 0 + (1 * 1) / 2 = 0
    // u from 20 + 15 down to 20 - 1 (excluded): the horizontal flip of texels 20..35.
    sw_draw_textured_rect_scaled(0, 110, 16, 1, 35, 3, 19, 4, 0, 0, 0x108);
    for (int j = 0; j < 16; ++j)
        ASSERT_EQ(px(j, 110), texel(35 - j, 3)) << j;
    // A zero width draws nothing, even though the source range is not empty.
    sw_draw_textured_rect_scaled(0, 120, 0, 5, 0, 0, 8, 8, 0, 0, 0x108);
    EXPECT_EQ(px(0, 120), 0);
}

TEST_F(Sprites, SemiTransparencyBlendsOnlyTexelsWithBit15)
{
    for (int j = 0; j < 4; ++j)
        px(j, 100) = rgb(20, 20, 20);
    // Mode 1 adds the texel to the background. Texel (9, 0) is (9, 0, 1) with bit 15, so over (20,
    // 20, 20) it gives (29, 20, 21).
    sw_set_semi_transparency(1, 1);
    sw_draw_textured_rect(0, 100, 4, 1, 8, 0, 0, 0, 0x108);
    EXPECT_EQ(px(0, 100), texel(8, 0));  // even u: opaque
    EXPECT_EQ(px(1, 100), 0x8000 | rgb(29, 20, 21));
}

TEST_F(Sprites, FilterLimitsOfSprites)
{
    sw_set_texture_filter(1);
    // g_uv_lim holds min u, min v, max u, max v. A range that would wrap opens to the full 0..255,
    // as u does here; v stays at 10 .. 10 + 16 - 1.
    sw_draw_textured_rect(0, 100, 16, 16, 250, 10, 0, 0, 0x108);
    EXPECT_EQ(sw::g_uv_lim[0], 0);  // 250 .. 265 crosses 256
    EXPECT_EQ(sw::g_uv_lim[2], 255);
    EXPECT_EQ(sw::g_uv_lim[1], 10);
    EXPECT_EQ(sw::g_uv_lim[3], 25);
    // The excluded end must stay out of the limits in either direction: u falls from 40 towards
    // 20, so its minimum is 21; v rises from 10 towards 30, so its maximum is 29.
    sw_draw_textured_rect_scaled(0, 100, 16, 16, 40, 10, 20, 30, 0, 0, 0x108);
    EXPECT_EQ(sw::g_uv_lim[0], 21);  // mirrored: min raised
    EXPECT_EQ(sw::g_uv_lim[2], 40);
    EXPECT_EQ(sw::g_uv_lim[1], 10);
    EXPECT_EQ(sw::g_uv_lim[3], 29);
}

TEST_F(Sprites, SpriteAtScale2ShowsTexelBlocks)
{
    sw_renderer_set_scale(2);
    sw_draw_textured_rect(3, 100, 8, 4, 5, 7, 0, 0, 0x108);
    // The 8x4 sprite at (3, 100) fills mirror columns 6..21 and rows 200..207, each texel as a 2x2
    // block.
    for (int y = 200; y < 208; ++y)
        for (int x = 6; x < 22; ++x)
            ASSERT_EQ(hr(x, y), texel(5 + (x - 6) / 2, 7 + (y - 200) / 2)) << x << "," << y;
    EXPECT_EQ(hr(22, 200), 0);
    // Three by two pixels at (50, 50) become mirror columns 100..105 and rows 100..103; the checks
    // below sit on both sides of those edges.
    sw_draw_flat_rect(50, 50, 3, 2, 0x1234);
    EXPECT_EQ(hr(100, 100), 0x1234);
    EXPECT_EQ(hr(105, 103), 0x1234);
    EXPECT_EQ(hr(106, 103), 0);
    EXPECT_EQ(hr(105, 104), 0);
}

TEST_F(Rects, LinesPlotBresenhamPointsWithBothEnds)
{
    // The points are listed in drawing order for the reader, but only the set is compared.
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    };
    // Reversed pairs must hit the same pixels. Exact halves move on in the drawing direction: from
    // (4, 0) to (0, 2) the true y at x 3 is 0.5, and the point lands on row 1.
    const std::vector<Case> cases = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {5, 5, 5, 5, {{5, 5}}},
        {2, 0, 3, 3, {{2, 0}, {2, 1}, {3, 2}, {3, 3}}},
        {3, 3, 2, 0, {{3, 3}, {3, 2}, {2, 1}, {2, 0}}},
        {0, 2, 2, 0, {{0, 2}, {1, 1}, {2, 0}}},
        {4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
        {0, 4, 1, 0, {{0, 4}, {0, 3}, {1, 2}, {1, 1}, {1, 0}}},
        {6, 2, 6, 5, {{6, 2}, {6, 3}, {6, 4}, {6, 5}}},
    };
    for (const Case& c : cases) {
        // Blending adds to what is there, so leftovers from the previous case would read as double
        // plots.
        std::fill(vram.begin(), vram.end(), 0);
        sw_set_semi_transparency(1, 1);  // additive: a point plotted twice would read 2
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 1);
        // Same layout as coverage(8, 8): eight cells and a newline per row, hence the stride of 9.
        std::string expected(8 * 9, '.');
        for (int y = 0; y < 8; ++y)
            expected[size_t(y) * 9 + 8] = '\n';
        for (auto [x, y] : c.points)
            expected[size_t(y) * 9 + size_t(x)] = '#';
        EXPECT_EQ(coverage(8, 8), expected) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // The text shows 1 and 2 alike as '#', so this count is what finds a point drawn twice.
        EXPECT_EQ(std::count_if(vram.begin(), vram.end(), [](uint16_t p) { return p > 1; }), 0);
    }
}

TEST_F(Rects, ShadedLinesStepTheColourWithTruncation)
{
    sw_draw_shaded_line(0, 0, rgb(0, 31, 4), 1, 0, rgb(31, 0, 4));
    EXPECT_EQ(px(0, 0), rgb(0, 31, 4));
    EXPECT_EQ(px(1, 0), rgb(31, 0, 4));
    // Step i of 3 gives i * 10 / 3 truncated: 0, 3, 6, 10.
    sw_draw_shaded_line(0, 1, rgb(0, 0, 0), 3, 1, rgb(10, 0, 0));
    EXPECT_EQ(px(0, 1), rgb(0, 0, 0));
    EXPECT_EQ(px(1, 1), rgb(3, 0, 0));
    EXPECT_EQ(px(2, 1), rgb(6, 0, 0));
    EXPECT_EQ(px(3, 1), rgb(10, 0, 0));
    // Truncation makes the direction matter: x 2 is red 7 here, but 6 on the same line drawn left
    // to right above.
    sw_draw_shaded_line(3, 2, rgb(10, 0, 0), 0, 2, rgb(0, 0, 0));
    EXPECT_EQ(px(2, 2), rgb(7, 0, 0));  // 10 + (1 * -10) / 3 truncates towards zero
}

TEST_F(Rects, LineBlocksOnTheMirrorFollowTheirOwnPixels)
{
    sw_renderer_set_scale(2);
    sw_set_mask_bits(0, 1);
    // Written straight into vram, so the mirror block at columns 2..3 does not receive bit 15 and
    // its own mask test passes.
    px(1, 0) = 0x8000;  // protects the native pixel only
    // The right limit 2 is inclusive and covers mirror columns up to 5, so the line's last point
    // is clipped in both images.
    sw_set_draw_area(0, 0, 2, 511);
    sw_draw_line(0, 0, 3, 0, 0x1111);
    EXPECT_EQ(px(0, 0), 0x1111);
    EXPECT_EQ(px(1, 0), 0x8000);
    EXPECT_EQ(px(3, 0), 0);  // outside the drawing area
    EXPECT_EQ(hr(2, 0), 0x1111);  // block of the protected native pixel
    EXPECT_EQ(hr(3, 1), 0x1111);
    EXPECT_EQ(hr(5, 1), 0x1111);
    EXPECT_EQ(hr(6, 0), 0);  // clipped by the scaled drawing area
}

TEST_F(Rects, FillWrapsAndIgnoresDrawAreaMaskAndBlending)
{
    sw_set_draw_area(100, 100, 200, 200);
    sw_set_mask_bits(1, 1);
    sw_set_semi_transparency(1, 1);
    // A protected pixel inside the fill; it must be overwritten all the same.
    px(1020, 5) = 0x8000 | 5;
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // Columns 1020..1027 wrap to 0..3 on the same row. The value arrives without bit 15, so the
    // set-mask flag is ignored too.
    sw_fill_rect(1020, 5, 8, 2, 0x0123);
    for (int y = 5; y < 7; ++y) {
        for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3})
            EXPECT_EQ(px(x, y), 0x0123) << x << "," << y;
        EXPECT_EQ(px(4, y), 0);
        EXPECT_EQ(px(1019, y), 0);
    }
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
    sw_fill_rect(0, 510, 1, 4, 0x8001);  // rows 510, 511, 0, 1; own bit 15 kept
    EXPECT_EQ(px(0, 511), 0x8001);
    EXPECT_EQ(px(0, 1), 0x8001);
    EXPECT_EQ(px(0, 2), 0);
}

TEST_F(Rects, FillReachesTheMirrorWithWrapping)
{
    sw_renderer_set_scale(2);
    sw_fill_rect(1023, 511, 2, 2, 0x7777);
    // The 2x2 fill wraps on both axes, so its blocks land in all four corners of the mirror,
    // columns 2046, 2047, 0, 1 and rows 1022, 1023, 0, 1.
    for (auto [x, y] : {std::pair{2046, 1022}, {2047, 1023}, {0, 0}, {1, 1}, {2047, 0}, {0, 1023}})
        EXPECT_EQ(hr(x, y), 0x7777) << x << "," << y;
    EXPECT_EQ(hr(2, 0), 0);
}

TEST_F(Rects, CopyReadsEachRowBeforeWritingIt)
{
    for (int x = 0; x < 4; ++x)
        px(x, 0) = uint16_t(10 + x);
    // Source and destination overlap by three pixels. Copying pixel by pixel from the left would
    // spread 10 over the whole row.
    sw_copy_rect(0, 0, 1, 0, 4, 1);
    EXPECT_EQ(px(0, 0), 10);
    EXPECT_EQ(px(1, 0), 10);
    EXPECT_EQ(px(2, 0), 11);
    EXPECT_EQ(px(3, 0), 12);
    EXPECT_EQ(px(4, 0), 13);

    // Rows are copied top to bottom, so a copy one row down smears the first row.
    for (int y = 20; y < 24; ++y)
        px(50, y) = uint16_t(y);
    sw_copy_rect(50, 20, 50, 21, 1, 3);
    for (int y = 20; y < 24; ++y)
        EXPECT_EQ(px(50, y), 20) << y;
}

TEST_F(Rects, CopyObeysMaskBitsButNotTheDrawArea)
{
    // The area excludes both rectangles, so any copied pixel shows that it is not applied.
    sw_set_draw_area(500, 500, 501, 501);
    px(0, 40) = 0x0001;
    px(1, 40) = 0x8002;
    px(2, 40) = 0x0003;
    px(1, 41) = 0x8000;  // protected destination
    sw_set_mask_bits(1, 1);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // Source 0x0001 gains bit 15, the protected middle pixel keeps 0x8000 instead of taking
    // 0x8002, and the row still counts as dirty.
    sw_copy_rect(0, 40, 0, 41, 3, 1);
    EXPECT_EQ(px(0, 41), 0x8001);
    EXPECT_EQ(px(1, 41), 0x8000);
    EXPECT_EQ(px(2, 41), 0x8003);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
    // Source columns and destination rows wrap.
    sw_set_mask_bits(0, 0);
    px(1023, 7) = 0x0042;
    // Source columns are 1023 and 0, destination rows 511 and 0.
    sw_copy_rect(1023, 7, 10, 511, 2, 2);
    EXPECT_EQ(px(10, 511), 0x0042);
    EXPECT_EQ(px(11, 511), px(0, 7));
}

TEST_F(Rects, CopyCarriesTheMirrorBlocks)
{
    sw_renderer_set_scale(2);
    sw_fill_rect(0, 0, 2, 1, 0x0101);
    // Index 1 is the second mirror pixel of VRAM pixel (0, 0). Rebuilding the destination block
    // from the VRAM colour would lose it; it has to turn up at mirror column 201.
    sw::g_hr[1] = 0x0202;  // a detail only the mirror has
    sw_copy_rect(0, 0, 100, 50, 2, 1);
    EXPECT_EQ(px(100, 50), 0x0101);
    EXPECT_EQ(hr(200, 100), 0x0101);
    EXPECT_EQ(hr(201, 100), 0x0202);
    EXPECT_EQ(hr(203, 101), 0x0101);
}

}  // namespace
