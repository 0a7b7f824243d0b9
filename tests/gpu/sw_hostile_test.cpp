// Public entry points under hostile arguments: nothing outside VRAM and the surfaces is touched,
// no signed overflow or bad conversion happens (checked by the sanitizer build), and rows outside
// the clip are never walked.
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "sw_test_util.h"

namespace {

using Hostile = SwRasterTest;

TEST_F(Hostile, CoordinatesBeyondTheLimitAreRefused)
{
    const int big = INT_MAX, small = INT_MIN;
    // Differences between these vertices do not fit in an int, so the range has to be checked
    // before any edge is computed.
    sw_draw_flat_triangle(small, small, big, 0, 0, big, 0x7FFF);
    sw_draw_gouraud_triangle(small, 5, 1, 5, big, 2, big, big, 3);
    // One coordinate is enough to refuse a triangle: here a single x lies one past the limit of
    // 2^28, and in the next call a single y lies one below its negative.
    sw_draw_textured_triangle(0, 0, 0, 0, (1 << 28) + 1, 0, 9, 9, 0, 9, 9, 9, 0, 0, 0x100);
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0, 9, 0, 9, 0, 0, 0, -(1 << 28) - 1, 0, 9, 0, 0,
                                     0, 0x100, 0);
    // VRAM starts out zeroed, so a count of zeros equal to its size means no pixel changed.
    EXPECT_EQ(std::count(vram.begin(), vram.end(), 0), long(vram.size()));
}

TEST_F(Hostile, HugeLegalTrianglesWalkOnlyTheClippedRows)
{
    // The largest magnitude still accepted; the test above goes one step further.
    const int l = 1 << 28;
    // Both corners are inclusive, so this clip is 32 columns by 16 rows.
    sw_set_draw_area(100, 200, 131, 215);
    // Covers the whole clip; 2^29 rows tall but only 16 rows are walked.
    sw_draw_flat_triangle(-l, -l, l, -l, 0, l, 0x1111);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            // Pixels outside the clip must still be 0, so this catches spills as well as gaps. The
            // fatal assertion stops at the first mismatch instead of reporting up to 524288 of
            // them.
            const bool inside = x >= 100 && x <= 131 && y >= 200 && y <= 215;
            ASSERT_EQ(px(x, y), inside ? 0x1111 : 0) << x << "," << y;
        }
    // Steep and long edges at the limit keep exact 64-bit arithmetic.
    sw_set_draw_area(0, 0, 1023, 511);
    // No pixels are compared for these two calls; they matter for the arithmetic. Twice this
    // triangle's area is 2^57 - 2^28, far beyond 32 bits.
    sw_draw_gouraud_triangle(-l, 0, 1, l, 1, 2, 0, l, 3);
    // The worst case here: both legs are 2^29 long, so their product is 2^58, which still fits a
    // signed 64-bit value.
    sw_draw_textured_triangle(l, -l, 0, 0, -l, l, 255, 255, l, l, 0, 255, 0, 0, 0x100);
}

// One round of calls to every entry point. Cheap rounds keep coordinates at the extremes or near
// the origin and buffers small, so a million of them finish quickly even under the sanitizers.
void hostile_calls(std::mt19937& rng, int iterations, bool cheap)
{
    // Both sides of the 2^28 limit, of the VRAM width and height and of the int range, so
    // off-by-one checks are hit often.
    const int edges[] = {INT_MIN, INT_MIN + 1, -(1 << 28) - 1, -(1 << 28), -70000, -1024, -1, 0, 1,
                         511, 512, 1023, 1024, 70000, 1 << 28, (1 << 28) + 1, INT_MAX - 1, INT_MAX};
    // Zeros, infinities, NaN and a denormal exercise division and float-to-int conversion, where
    // an out-of-range value would be undefined behaviour.
    const float fedges[] = {0.0f, -0.0f, 1e-30f, 1e-12f, 1.0f, 3.5f, 1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
    // The order matters: the five negative values come first, because size() below picks from the
    // first five only.
    const int extremes[] = {INT_MIN, INT_MIN + 1, -(1 << 28) - 1, -(1 << 28), -70000,
                            70000,   1 << 28,     (1 << 28) + 1,  INT_MAX - 1, INT_MAX};
    // In cheap rounds, half the values are extremes and half lie between -32 and 31.
    auto any = [&]() -> int {
        if (cheap)
            return rng() % 2 ? extremes[rng() % std::size(extremes)] : int(rng() % 64) - 32;
        // In full rounds, a third are edge values, a third lie between -200 and 1199, around the
        // visible range, and a third are arbitrary 32-bit patterns.
        switch (rng() % 3) {
        case 0: return edges[rng() % std::size(edges)];
        case 1: return int(rng() % 1400) - 200;
        default: return int(rng());
        }
    };
    // Sizes: anything in full rounds; in cheap rounds small, or extreme and negative.
    auto size = [&]() -> int {
        if (!cheap)
            return any();
        // Three in four sizes are 0 to 15 and the rest are negative extremes. Large positive sizes
        // are left out because they could make a single call walk a huge area.
        return rng() % 4 ? int(rng() % 16) : extremes[rng() % 5];
    };
    // The ordinary half runs from 0 to about 142.7, so valid weights are mixed with the special
    // ones.
    auto anyf = [&] { return rng() % 2 ? fedges[rng() % std::size(fedges)] : float(rng() % 1000) / 7.0f; };
    // Bounds the transfer sizes below: cheap rounds reach 8 by 5, full rounds 1100 by 551, which
    // is more than VRAM in both directions.
    const int span = cheap ? 8 : 1100;
    for (int i = 0; i < iterations; ++i) {
        // State is not reset between iterations, so each draw runs under whatever combination of
        // settings earlier rounds left behind.
        switch (rng() % 12) {
        case 0:
            // Scale and wide-surface changes reallocate whole surfaces: full rounds only.
            if (!cheap)
                sw_renderer_set_scale(any() % 3);
            break;
        case 1: sw_set_texture_filter(any()); break;
        case 2: sw_set_faithful_authority(int(rng() % 2)); break;
        case 3: sw_set_semi_transparency(any(), any()); break;
        case 4: sw_set_mask_bits(any(), any()); break;
        case 5: sw_set_texture_window(rng()); break;
        case 6: sw_set_color_modulation(any(), any(), any(), any()); break;
        case 7: sw_set_draw_area(any(), any(), any(), any()); break;
        // This and the perspective input are set before the draw in the same round, so a triangle
        // that follows can pick them up.
        case 8: sw_set_precise_triangle(1, any(), any(), any(), any(), any(), any()); break;
        case 9: sw_set_perspective_triangle(1, anyf(), anyf(), anyf()); break;
        default: break;
        }
        // Keep most triangles within reach of the clip so the pixel paths run; cheap rounds keep the
        // clip small so extreme shapes cost little.
        if (cheap) {
            // The largest corner is 999 + 15 = 1014 by 479 + 15 = 494, so the 16 by 16 clip always
            // lies inside VRAM. It replaces any area that case 7 has just set.
            const int x = int(rng() % 1000), y = int(rng() % 480);
            sw_set_draw_area(x, y, x + 15, y + 15);
        } else if (rng() % 4 == 0) {
            // The corners are drawn independently, so the second may lie before the first and the
            // clip may be inverted.
            sw_set_draw_area(int(rng() % 1024), int(rng() % 512), int(rng() % 1024), int(rng() % 512));
        }
        switch (rng() % 8) {
        case 0: sw_draw_flat_triangle(any(), any(), any(), any(), any(), any(), uint16_t(rng())); break;
        case 1:
            sw_draw_gouraud_triangle(any(), any(), uint16_t(rng()), any(), any(), uint16_t(rng()), any(),
                                     any(), uint16_t(rng()));
            break;
        case 2:
            sw_draw_textured_triangle(any(), any(), any(), any(), any(), any(), any(), any(), any(),
                                      any(), any(), any(), uint16_t(rng()), uint16_t(rng()),
                                      uint16_t(rng()));
            break;
        case 3:
            sw_draw_shaded_textured_triangle(any(), any(), any(), any(), rng(), any(), any(), any(),
                                             any(), rng(), any(), any(), any(), any(), rng(),
                                             uint16_t(rng()), uint16_t(rng()), uint16_t(rng()),
                                             any());
            break;
        case 4: sw_draw_flat_rect(any(), any(), size(), size(), uint16_t(rng())); break;
        case 5:
            sw_draw_textured_rect(any(), any(), size(), size(), any(), any(), uint16_t(rng()),
                                  uint16_t(rng()), uint16_t(rng()));
            break;
        case 6:
            sw_draw_textured_rect_scaled(any(), any(), size(), size(), any(), any(), any(), any(),
                                         uint16_t(rng()), uint16_t(rng()), uint16_t(rng()));
            break;
        default:
            if (rng() % 2)
                sw_draw_line(any(), any(), any(), any(), uint16_t(rng()));
            else
                sw_draw_shaded_line(any(), any(), uint16_t(rng()), any(), any(), uint16_t(rng()));
            break;
        }
        switch (rng() % 16) {
        case 0: sw_fill_rect(any(), any(), size(), size(), uint16_t(rng())); break;
        case 1: sw_copy_rect(any(), any(), any(), any(), size(), size()); break;
        case 2: sw_vram_write(any(), any(), uint16_t(rng())); break;
        case 3: (void)sw_vram_read(any(), any()); break;
        case 4: {
            // Sizes are the caller's buffer contract; positions are anything.
            const int w = 1 + int(rng() % span), h = 1 + int(rng() % (span / 2 + 1));
            // Sized to exactly w * h pixels, so a transfer that goes one element too far leaves
            // the allocation and the address sanitizer can report it.
            std::vector<uint16_t> buf(size_t(w) * size_t(h), uint16_t(rng()));
            if (rng() % 2)
                sw_vram_transfer_in(any(), any(), w, h, buf.data());
            else
                sw_vram_transfer_out(any(), any(), w, h, buf.data());
            break;
        }
        case 5: {
            // Room for 64 by 64 pixels at the highest scale of 4: 256 * 256 = 65536 words. The
            // pitch passed below, 64 * 4 * 4 = 1024 bytes, is one row of 256 four-byte pixels.
            static std::vector<uint32_t> out(size_t(64) * 64 * 16);
            if (rng() % 2)
                sw_render_display(out.data(), 64 * 4 * 4, any(), any(), 64, 64);
            else
                sw_render_display_hires(out.data(), 64 * 4 * 4, any(), any(), 16, 16);
            break;
        }
        case 6:
            if (!cheap)
                sw_wide_configure(rng() % 4 ? int(rng() % 900) : any(), any() % 2000);
            break;
        // The remainder keeps the sign of any(), so these arguments run from -3999 to 3999 and
        // from -399 to 399.
        case 7: sw_wide_set_view(int(rng() % 2), any() % 4000, any() % 400, any() % 400); break;
        case 8: sw_wide_set_target(any()); break;
        // A selected target stays in force for later rounds until another call changes it or case
        // 14 disables it.
        case 9: sw_wide_clear(any(), any(), size(), uint16_t(rng())); break;
        case 10: sw_wide_clear_margins(any(), any(), any(), uint16_t(rng()), any()); break;
        case 11:
            sw_wide_feedback_rect(any(), any(), any(), any(), any(), any(), any(), any(), any(), any(),
                                  any(), any());
            break;
        case 12: {
            if (cheap)
                break;
            // One row of the pitch below is 8192 * 4 = 32768 words, so the buffer holds 8 rows:
            // the greatest height passed, 2, at scale 4. Being static, it is allocated once.
            static std::vector<uint32_t> out(size_t(8192) * 4 * 8);
            int w, h;
            sw_render_wide_display(out.data(), 8192 * 4 * 4, any(), any(), 1 + int(rng() % 2));
            sw_wide_dump_full(out.data(), int(out.size()), &w, &h, any());
            break;
        }
        case 13:
            sw_wide_emit_tile(any(), any(), any(), any(), any(), uint16_t(rng()), uint16_t(rng()),
                              uint16_t(rng()), rng(), any(), any(), any());
            break;
        case 14: sw_wide_disable_target(); break;
        default: break;
        }
        // Filled as minimum u, minimum v, maximum u, maximum v.
        int lim[4];
        sw_tri_uv_limits(any(), any(), any(), any(), any(), any(), any(), any(), any(), any(), any(),
                         any(), any(), lim);
        // Whatever the vertices, the limits must be an ordered range within 0 to 255, since
        // filtering clamps texel coordinates to them. A fatal assertion returns from this function
        // at once, which is why it returns void and why a failure skips the remaining rounds.
        ASSERT_TRUE(lim[0] >= 0 && lim[0] <= lim[2] && lim[2] <= 255);
        ASSERT_TRUE(lim[1] >= 0 && lim[1] <= lim[3] && lim[3] <= 255);
        ASSERT_GE(sw_renderer_scale(), 1);
        ASSERT_LE(sw_renderer_scale(), 4);
    }
}

TEST_F(Hostile, RandomCallsStayInBounds)
{
    // The fixed seed makes a failure repeatable with the same build. The order in which function
    // arguments are evaluated is unspecified, so another compiler may hand the same random numbers
    // to different parameters.
    std::mt19937 rng(99);
    hostile_calls(rng, 10000, false);
}

TEST_F(Hostile, AMillionExtremeCallsFinishClean)
{
    std::mt19937 rng(7);
    hostile_calls(rng, 1000000, true);
}

}  // namespace
