// Pixel pipeline, texel fetch, modulation, filtering and the state setters.
#include <cmath>
#include <limits>

#include "sw_test_util.h"

namespace {

using Pipeline = SwRasterTest;

TEST_F(Pipeline, BlendModesPerChannel)
{
    const uint16_t b = rgb(20, 20, 20), f = rgb(10, 10, 10);
    EXPECT_EQ(blend_pixels(b, f, 0), rgb(15, 15, 15));
    EXPECT_EQ(blend_pixels(b, f, 1), rgb(30, 30, 30));
    EXPECT_EQ(blend_pixels(b, f, 2), rgb(10, 10, 10));
    EXPECT_EQ(blend_pixels(b, f, 3), rgb(22, 22, 22));
    // Saturation and per-channel independence.
    EXPECT_EQ(blend_pixels(rgb(31, 1, 20), rgb(31, 31, 8), 1), rgb(31, 31, 28));
    EXPECT_EQ(blend_pixels(rgb(5, 31, 20), rgb(9, 1, 20), 2), rgb(0, 30, 0));
    EXPECT_EQ(blend_pixels(rgb(30, 0, 31), rgb(31, 3, 31), 3), rgb(31, 0, 31));
    // The result's bit 15 is clear; a mode above 3 leaves the foreground as it is.
    EXPECT_EQ(blend_pixels(0x8000 | b, 0x8000 | f, 0), rgb(15, 15, 15));
    EXPECT_EQ(blend_pixels(b, 0x8000 | f, 4), 0x8000 | f);
}

// Pixel (0,0) of the triangle (0,0),(2,0),(0,2) through the untextured pipeline.
TEST_F(Pipeline, UntexturedPixelRules)
{
    const uint16_t dst = rgb(20, 20, 20), col = rgb(10, 10, 10);
    struct Case {
        int semi, mode, set, check;
        uint16_t dst, colour, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, dst, col, col},
        {1, 0, 0, 0, dst, col, rgb(15, 15, 15)},
        {1, 1, 0, 0, dst, col, rgb(30, 30, 30)},
        {1, 2, 0, 0, dst, col, rgb(10, 10, 10)},
        {1, 3, 0, 0, dst, col, rgb(22, 22, 22)},
        {0, 0, 0, 0, dst, uint16_t(0x8000 | col), uint16_t(0x8000 | col)},  // own bit 15 kept
        {1, 0, 0, 0, dst, uint16_t(0x8000 | col), rgb(15, 15, 15)},         // blended: bit 15 clear
        {0, 0, 1, 0, dst, col, uint16_t(0x8000 | col)},
        {1, 1, 1, 0, dst, col, uint16_t(0x8000 | rgb(30, 30, 30))},
        {0, 0, 0, 1, uint16_t(0x8000 | dst), col, uint16_t(0x8000 | dst)},  // protected
        {0, 0, 1, 1, dst, col, uint16_t(0x8000 | col)},                     // unprotected
    };
    // A Gouraud triangle of one colour follows the same rules; its colour carries no bit 15.
    for (const bool gouraud : {false, true}) {
        for (const Case& c : cases) {
            if (gouraud && (c.colour & 0x8000))
                continue;
            px(0, 0) = c.dst;
            sw_set_semi_transparency(c.semi, c.mode);
            sw_set_mask_bits(c.set, c.check);
            if (gouraud)
                sw_draw_gouraud_triangle(0, 0, c.colour, 2, 0, c.colour, 0, 2, c.colour);
            else
                sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, c.colour);
            EXPECT_EQ(px(0, 0), c.expected) << c.semi << c.mode << c.set << c.check << " gouraud " << gouraud;
        }
    }
}

// Pixel (0,0) of a textured triangle sampling texel (0,0) of the 15-bit page at x 512.
TEST_F(Pipeline, TexturedPixelRules)
{
    const uint16_t dst = rgb(20, 20, 20), tex = rgb(10, 10, 10);
    struct Case {
        int semi, mode, set, check, raw;
        uint16_t dst, texel, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, dst, 0x0000, dst},                                       // transparent
        {1, 1, 1, 0, 0, dst, 0x0000, dst},
        {0, 0, 0, 0, 0, dst, 0x8000, 0x8000},                                    // black, drawn
        {1, 1, 0, 0, 0, dst, 0x8000, uint16_t(0x8000 | dst)},                    // and blended
        {1, 0, 0, 0, 0, dst, tex, tex},                        // no bit 15: never blended
        {1, 0, 0, 0, 0, dst, uint16_t(0x8000 | tex), uint16_t(0x8000 | rgb(15, 15, 15))},
        {0, 0, 1, 0, 0, dst, tex, uint16_t(0x8000 | tex)},
        {0, 0, 0, 1, 0, uint16_t(0x8000 | dst), tex, uint16_t(0x8000 | dst)},
        {0, 0, 0, 0, 1, dst, uint16_t(0x8000 | tex), uint16_t(0x8000 | tex)},
        // Subtractive and quarter-additive, with channels that tell the operands apart.
        {1, 2, 0, 0, 0, dst, uint16_t(0x8000 | rgb(8, 4, 12)), uint16_t(0x8000 | rgb(12, 16, 8))},
        {1, 3, 0, 0, 0, dst, uint16_t(0x8000 | rgb(8, 4, 12)), uint16_t(0x8000 | rgb(22, 21, 23))},
        {1, 2, 0, 0, 1, dst, uint16_t(0x8000 | rgb(31, 4, 0)), uint16_t(0x8000 | rgb(0, 16, 20))},
    };
    for (const Case& c : cases) {
        px(0, 0) = c.dst;
        px(512, 0) = c.texel;
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.set, c.check);
        sw_set_color_modulation(128, 128, 128, c.raw);
        sw_draw_textured_triangle(0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2, 0, 0, 0x100 | 8);
        EXPECT_EQ(px(0, 0), c.expected) << c.semi << c.mode << c.set << c.check << " texel "
                                        << c.texel;
    }
}

TEST_F(Pipeline, MaskCheckProtectsBit15PixelsFromEveryTriangleKind)
{
    // Texture: 15-bit page at x 512, all texels opaque.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            px(512 + x, y) = rgb(3, 4, 5);
    sw_set_mask_bits(0, 1);
    for (int kind = 0; kind < 4; ++kind) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                px(x, y) = (x + y) % 2 ? uint16_t(0x8000 | rgb(1, 1, 1)) : rgb(1, 1, 1);
        switch (kind) {
        case 0: sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, rgb(31, 0, 0)); break;
        case 1: sw_draw_gouraud_triangle(0, 0, rgb(31, 0, 0), 8, 0, rgb(0, 31, 0), 0, 8, 31 << 10); break;
        case 2: sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 0x108); break;
        case 3:
            sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x808080, 8, 0, 8, 0, 0x808080, 0, 8, 0, 8,
                                             0x808080, 0, 0, 0x108, 0);
            break;
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x + y < 8; ++x) {
                if ((x + y) % 2)
                    EXPECT_EQ(px(x, y), 0x8000 | rgb(1, 1, 1)) << kind << " " << x << "," << y;
                else
                    EXPECT_NE(px(x, y), rgb(1, 1, 1)) << kind << " " << x << "," << y;
            }
    }
}

TEST_F(Pipeline, TexelFetchDepthsPagesPalettesAndWindow)
{
    // 4-bit, page x 1: texel u 5 is nibble 1 (bits 4-7) of the word at x 64 + 1.
    px(65, 3) = 0x0A30;
    px(32 + 3, 480) = 0x1234;
    EXPECT_EQ(texel_fetch(5, 3, 1, 32, 480), 0x1234);
    px(32 + 0xA, 480) = 0x4321;  // u 6: bits 8-11
    EXPECT_EQ(texel_fetch(6, 3, 1, 32, 480), 0x4321);

    // 8-bit, page x 2: even u in the low byte, odd u in the high byte.
    px(128 + 3, 4) = 0xAB12;
    px(16 + 0x12, 481) = 0x0111;
    px(16 + 0xAB, 481) = 0x0222;
    EXPECT_EQ(texel_fetch(6, 4, 0x80 | 2, 16, 481), 0x0111);
    EXPECT_EQ(texel_fetch(7, 4, 0x80 | 2, 16, 481), 0x0222);

    // 15-bit (depth 2, and the reserved depth 3 too), page x 15 wraps at column 1024.
    px(36, 5) = 0x7001;
    EXPECT_EQ(texel_fetch(100, 5, 0x100 | 15, 0, 0), 0x7001);
    EXPECT_EQ(texel_fetch(100, 5, 0x180 | 15, 0, 0), 0x7001);

    // Page y 256.
    px(64 + 2, 256 + 200) = 0x5555;
    EXPECT_EQ(texel_fetch(2, 200, 0x100 | 0x10 | 1, 0, 0), 0x5555);

    // An 8-bit palette at x 1008 wraps index 16 to column 0 of its row.
    px(0, 490) = 0x6666;
    px(960 + 8, 7) = 0x0010;  // page x 15, u 16 -> word 960 + 8, low byte 0x10
    EXPECT_EQ(texel_fetch(16, 7, 0x80 | 15, 1008, 490), 0x6666);

    // Texture window: mask x 1, offset x 1 turns u 0 into 8; mask y 2, offset y 3 turns v 0 into 16.
    px(8, 16) = 0x7777;
    sw_set_texture_window(1 | (2 << 5) | (1 << 10) | (3 << 15));
    EXPECT_EQ(texel_fetch(0, 0, 0x100, 0, 0), 0x7777);
    sw_set_texture_window(0);
    EXPECT_EQ(texel_fetch(8, 16, 0x100, 0, 0), 0x7777);

    // With coordinates of their own: the masked bits (mask * 8) are replaced by the offset's, the
    // others kept.
    const struct {
        int mask_x, mask_y, off_x, off_y, u, v, wu, wv;
    } windows[] = {
        {3, 4, 2, 7, 0x2D, 0x47, 0x35, 0x67},   // u 101101 -> 110101, v 1000111 -> 1100111
        {3, 4, 0, 0, 0x3F, 0x67, 0x27, 0x47},   // offset 0 clears the masked bits
        {0x1F, 0, 0x15, 0, 0xFF, 0x12, 0xAF, 0x12},
    };
    for (const auto& w : windows) {
        px(w.wu, w.wv) = 0x1357;
        sw_set_texture_window(uint32_t(w.mask_x | w.mask_y << 5 | w.off_x << 10 | w.off_y << 15));
        EXPECT_EQ(texel_fetch(w.u, w.v, 0x100, 0, 0), 0x1357) << w.u << "," << w.v;
        px(w.wu, w.wv) = 0;
    }
    sw_set_texture_window(0);
}

TEST_F(Pipeline, ModulationScalesChannelsAndSaturates)
{
    EXPECT_EQ(sw::modulate(0x8000 | rgb(7, 19, 31), 16, 16, 16), rgb(7, 19, 31));
    EXPECT_EQ(sw::modulate(rgb(16, 17, 3), 31, 31, 31), rgb(31, 31, 5));
    EXPECT_EQ(sw::modulate(rgb(16, 16, 16), 8, 0, 31), rgb(8, 0, 31));

    // Through a triangle: colour 128 leaves the texel, 248 turns channel 16 into 31.
    px(512, 0) = rgb(16, 20, 4);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_triangle(0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2, 0, 0, 0x108);
    EXPECT_EQ(px(0, 0), rgb(16, 20, 4));
    sw_set_color_modulation(248, 248, 248, 0);
    sw_draw_textured_triangle(0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2, 0, 0, 0x108);
    EXPECT_EQ(px(0, 0), rgb(31, 31, 7));
    // Shaded textured takes its 24-bit colour per vertex.
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x404040, 2, 0, 2, 0, 0x404040, 0, 2, 0, 2, 0x404040,
                                     0, 0, 0x108, 0);
    EXPECT_EQ(px(0, 0), rgb(8, 10, 2));
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x404040, 2, 0, 2, 0, 0x404040, 0, 2, 0, 2, 0x404040,
                                     0, 0, 0x108, 1);
    EXPECT_EQ(px(0, 0), rgb(16, 20, 4));
}

TEST_F(Pipeline, ScaleFaithfulAuthorityAndPendingInputs)
{
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(sw::g_hr, nullptr);
    sw_renderer_set_scale(9);
    EXPECT_EQ(sw_renderer_scale(), 4);
    ASSERT_NE(sw::g_hr, nullptr);
    EXPECT_EQ(sw::g_hr_w, 4096);
    EXPECT_EQ(sw::g_hr_h, 2048);
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw::g_hr, nullptr);
    EXPECT_EQ(sw::g_hr_w, 1024);

    EXPECT_EQ(sw_set_texture_filter(5), 1);
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(sw_set_faithful_authority(1), 0);
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(sw_set_texture_filter(1), 1);  // requested, not effective
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(sw_faithful_authority(), 1);
    EXPECT_EQ(sw_set_faithful_authority(0), 1);
    EXPECT_EQ(sw_texture_filter(), 1);

    // Pending inputs: dropped by authority, refused while it is on; weights counted regardless.
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sw::g_precise_valid, 1);
    EXPECT_EQ(sw::g_perspective_valid, 1);
    sw_set_faithful_authority(1);
    EXPECT_EQ(sw::g_precise_valid, 0);
    EXPECT_EQ(sw::g_perspective_valid, 0);
    const uint64_t count = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(sw::g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), count + 1);
    sw_set_faithful_authority(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {0.0f, -1.0f, nan}) {
        sw_set_perspective_triangle(1, 1.0f, bad, 1.0f);
        EXPECT_EQ(sw::g_perspective_valid, 0);
    }
    sw_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sw::g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), count + 1);
}

TEST_F(Pipeline, SubPixelVerticesRoundHalfAwayFromZero)
{
    EXPECT_EQ(sw::subpixel_round(2, -98304), -3);  // -1.5
    EXPECT_EQ(sw::subpixel_round(2, 81920), 3);    // 1.25 -> 2.5
    EXPECT_EQ(sw::subpixel_round(2, -81920), -3);
    EXPECT_EQ(sw::subpixel_round(1, 32767), 0);
    EXPECT_EQ(sw::subpixel_round(4, INT32_MIN), -131072);
    EXPECT_EQ(sw::subpixel_round(4, INT32_MAX), 131072);
}

TEST_F(Pipeline, DrawAreaIsClampedAndClipsTriangles)
{
    sw_set_draw_area(-5, -1, 5000, 900);
    int x1, y1, x2, y2;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 511);
    sw_set_draw_area(2, 1, 4, 2);
    sw_draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    EXPECT_EQ(coverage(8, 4), "........\n"
                              "..###...\n"
                              "..###...\n"
                              "........\n");
}

TEST_F(Pipeline, FilterLimitsForTriangles)
{
    int lim[4];
    // u grows with x only, v with y only.
    sw_tri_uv_limits(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, lim);
    EXPECT_EQ(lim[0], 10);
    EXPECT_EQ(lim[1], 0);
    EXPECT_EQ(lim[2], 39);
    EXPECT_EQ(lim[3], 29);
    // Mirrored: u falls with x, so the minimum is raised instead.
    sw_tri_uv_limits(0, 0, 40, 0, 30, 0, 10, 0, 0, 30, 40, 30, 0, lim);
    EXPECT_EQ(lim[0], 11);
    EXPECT_EQ(lim[2], 40);
    // Clockwise winding flips the sign.
    sw_tri_uv_limits(0, 0, 10, 0, 0, 30, 10, 30, 30, 0, 40, 0, 0, lim);
    EXPECT_EQ(lim[0], 10);
    EXPECT_EQ(lim[2], 39);
    // With perspective weights the plain bounds stand.
    sw_tri_uv_limits(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 1, lim);
    EXPECT_EQ(lim[2], 40);
    EXPECT_EQ(lim[3], 30);
    // A range across a 256-texel boundary opens the axis; otherwise both ends are taken mod 256.
    sw_tri_uv_limits(0, 0, 250, 300, 30, 0, 260, 300, 0, 30, 250, 310, 1, lim);
    EXPECT_EQ(lim[0], 0);
    EXPECT_EQ(lim[2], 255);
    EXPECT_EQ(lim[1], 300 - 256);
    EXPECT_EQ(lim[3], 310 - 256);

    // A filtered triangle stores them; an unfiltered one leaves them alone.
    sw_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, 0, 0x100);
    EXPECT_EQ(sw::g_uv_lim[2], 255);
    sw_set_texture_filter(1);
    sw_draw_textured_triangle(0, 0, 10, 0, 30, 0, 40, 0, 0, 30, 10, 30, 0, 0, 0x100);
    EXPECT_EQ(sw::g_uv_lim[0], 10);
    EXPECT_EQ(sw::g_uv_lim[1], 0);
    EXPECT_EQ(sw::g_uv_lim[2], 39);
    EXPECT_EQ(sw::g_uv_lim[3], 29);
}

TEST_F(Pipeline, BilinearWeightsAndTransparentNeighbours)
{
    // 2x2 texels of the 15-bit page 0: A B / C D.
    const uint16_t a = rgb(4, 0, 0), b = rgb(8, 4, 0), c = rgb(12, 8, 4), d = rgb(16, 12, 8);
    px(0, 0) = uint16_t(0x8000 | a);
    px(1, 0) = uint16_t(0x8000 | b);
    px(0, 1) = c;
    px(1, 1) = d;
    // At the shared corner all four weigh the same; half the weight carries bit 15.
    EXPECT_EQ(texel_fetch_bilinear(1.0f, 1.0f, 0x100, 0, 0), 0x8000 | rgb(10, 6, 3));
    // At a texel centre only that texel counts.
    EXPECT_EQ(texel_fetch_bilinear(1.5f, 1.5f, 0x100, 0, 0), d);
    // A quarter of the way: weights 3/4 base and 1/4 neighbour on the u axis.
    EXPECT_EQ(texel_fetch_bilinear(1.25f, 1.5f, 0x100, 0, 0), rgb(15, 11, 7));
    // A transparent neighbour drops out of the weights (and of the bit 15 share).
    px(0, 0) = 0;
    EXPECT_EQ(texel_fetch_bilinear(1.0f, 1.0f, 0x100, 0, 0), rgb(12, 8, 4));
    // A transparent base texel is transparent.
    EXPECT_EQ(texel_fetch_bilinear(0.5f, 0.5f, 0x100, 0, 0), 0);
    // Without a window the base and neighbours are clamped to the limits: u 1..1 keeps column 1.
    sw::g_uv_lim[0] = 1;
    sw::g_uv_lim[2] = 1;
    EXPECT_EQ(texel_fetch_bilinear(0.5f, 1.5f, 0x100, 0, 0), d);
    // With a window the neighbour wraps at 256 instead.
    px(255, 1) = rgb(0, 0, 16);
    px(0, 1) = rgb(16, 0, 0);
    sw_set_texture_window(1 << 5);  // mask y only: u untouched
    EXPECT_EQ(texel_fetch_bilinear(0.0f, 1.5f, 0x100, 0, 0), rgb(8, 0, 8));
}

}  // namespace
