// The display description: widths from the horizontal range, the visible lines of NTSC and PAL,
// 480-line doubling and the 24-bit frame fields.
#include <gtest/gtest.h>

#include "psx/gpu.h"

namespace {

// Raw fields of the GP1 0x08 display mode word, kept as numbers so that describe() can shift them
// into place.
struct Mode {
    uint32_t hres1, hres2, vres, pal, depth24;
};
// Horizontal bounds are in video clock cycles and vertical ones in scanlines, in the units of GP1
// 0x06 and 0x07.
struct Range {
    uint32_t x1, x2, y1, y2;
};
struct Expect {
    uint32_t width, height, frame_height, frame_top, skip_rows;
    int32_t offset;
};
struct Case {
    const char* what;
    Mode mode;
    Range range;
    Expect out;
};

// Resetting first keeps one case from inheriting the ranges or mode of the one before. The second
// bound starts at bit 12 in the horizontal word and at bit 10 in the vertical one.
GpuDisplayInfo describe(const Mode& m, const Range& r)
{
    gpu_reset_state(0);
    gpu_write_gp1(0x08000000 | m.hres1 | (m.vres << 2) | (m.pal << 3) | (m.depth24 << 4) | (m.hres2 << 6));
    gpu_write_gp1(0x06000000 | r.x1 | (r.x2 << 12));
    gpu_write_gp1(0x07000000 | r.y1 | (r.y2 << 10));
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info;
}

TEST(GpuDisplayInfo, WidthsAndVisibleLines)
{
    // 0xC60 - 0x260 is 2560 cycles, which divides evenly by 8, 10, 5 and 4 into widths 320, 256,
    // 512 and 640. The 368 mode divides by 7: 365, then (365 + 2) & ~3 = 364.
    constexpr Range kStd = {0x260, 0xC60, 16, 256};
    const Case cases[] = {
        // Widths: ((x2 - x1) / divisor + 2) & ~3, the default without a range, 4 for nothing.
        {"320 from the range", {1, 0, 0, 0, 0}, kStd, {320, 240, 240, 0, 0, 0}},
        {"256", {0, 0, 0, 0, 0}, kStd, {256, 240, 240, 0, 0, 0}},
        {"512", {2, 0, 0, 0, 0}, kStd, {512, 240, 240, 0, 0, 0}},
        {"640", {3, 0, 0, 0, 0}, kStd, {640, 240, 240, 0, 0, 0}},
        {"368 mode from the range", {1, 1, 0, 0, 0}, kStd, {364, 240, 240, 0, 0, 0}},
        {"empty range: default 320", {1, 0, 0, 0, 0}, {0x500, 0x500, 16, 256}, {320, 240, 240, 0, 0, 0}},
        {"reversed range: default 368", {0, 1, 0, 0, 0}, {0x600, 0x500, 16, 256}, {368, 240, 240, 0, 0, 0}},
        {"two cycles in 368 mode: 4", {0, 1, 0, 0, 0}, {0x200, 0x202, 16, 256}, {4, 240, 240, 0, 0, 0}},
        {"capped at 640", {3, 0, 0, 0, 0}, {0, 0xFFF, 16, 256}, {640, 240, 240, 0, 0, 0}},
        // NTSC lines: first 16, limit 256.
        {"NTSC from line 0", {1, 0, 0, 0, 0}, {0x260, 0xC60, 0, 240}, {320, 224, 224, 0, 0, -8}},
        {"NTSC from line 0, 24-bit", {1, 0, 0, 0, 1}, {0x260, 0xC60, 0, 240}, {320, 224, 240, 0, 16, -8}},
        {"NTSC odd sum truncates to 0", {1, 0, 0, 0, 0}, {0x260, 0xC60, 16, 255}, {320, 239, 239, 0, 0, 0}},
        {"NTSC low picture", {1, 0, 0, 0, 1}, {0x260, 0xC60, 100, 300}, {320, 156, 240, 84, 0, 42}},
        {"NTSC range below the limit", {1, 0, 0, 0, 0}, {0x260, 0xC60, 300, 400}, {320, 0, 0, 0, 0, 0}},
        {"NTSC range below the limit, 24-bit", {1, 0, 0, 0, 1}, {0x260, 0xC60, 300, 400}, {320, 0, 240, 0, 0, 0}},
        {"NTSC 480 lines", {1, 0, 1, 0, 0}, kStd, {320, 480, 480, 0, 0, 0}},
        {"NTSC 480 lines from line 0, 24-bit", {1, 0, 1, 0, 1}, {0x260, 0xC60, 0, 240}, {320, 448, 480, 0, 32, -16}},
        // PAL lines: first 20, limit 308, frame 288.
        {"PAL full", {1, 0, 0, 1, 0}, {0x260, 0xC60, 20, 308}, {320, 288, 288, 0, 0, 1}},
        {"PAL NTSC-like range", {1, 0, 0, 1, 0}, {0x260, 0xC60, 16, 256}, {320, 236, 236, 0, 0, -25}},
        {"PAL NTSC-like range, 24-bit", {1, 0, 0, 1, 1}, {0x260, 0xC60, 16, 256}, {320, 236, 288, 0, 4, -25}},
        {"PAL inset, 24-bit", {1, 0, 0, 1, 1}, {0x260, 0xC60, 40, 300}, {320, 260, 288, 20, 0, 7}},
        {"PAL past the limit", {1, 0, 0, 1, 0}, {0x260, 0xC60, 40, 1000}, {320, 268, 268, 0, 0, 11}},
        {"PAL 480 lines caps at 512", {1, 0, 1, 1, 0}, {0x260, 0xC60, 20, 308}, {320, 512, 512, 0, 0, 2}},
        {"PAL 480 lines, 24-bit", {1, 0, 1, 1, 1}, {0x260, 0xC60, 20, 308}, {320, 576, 576, 0, 0, 2}},
        // An empty vertical range shows 240 lines whatever the standard.
        {"NTSC empty", {1, 0, 0, 0, 0}, {0x260, 0xC60, 100, 100}, {320, 240, 240, 0, 0, 0}},
        {"PAL empty, 24-bit", {1, 0, 0, 1, 1}, {0x260, 0xC60, 200, 100}, {320, 240, 240, 0, 0, 0}},
        {"PAL empty, 480 lines", {1, 0, 1, 1, 0}, {0x260, 0xC60, 200, 100}, {320, 480, 480, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const GpuDisplayInfo info = describe(c.mode, c.range);
        EXPECT_EQ(info.width, c.out.width) << c.what;
        // The range is first cut to the visible lines: NTSC 0 to 240 becomes 16 to 240, or 224
        // lines. The 480-line mode doubles the result.
        EXPECT_EQ(info.height, c.out.height) << c.what;
        // In 15-bit modes the frame is just the picture. In 24-bit modes it is the full 240 or 288
        // lines, doubled in 480-line mode, and PAL then reaches 576 where 15-bit stops at 512. An
        // empty range gives 240 even for PAL.
        EXPECT_EQ(info.frame_height, c.out.frame_height) << c.what;
        EXPECT_EQ(info.frame_top, c.out.frame_top) << c.what;
        EXPECT_EQ(info.skip_rows, c.out.skip_rows) << c.what;
        EXPECT_EQ(info.screen_offset_y, c.out.offset) << c.what;
        EXPECT_EQ(info.depth24, c.mode.depth24) << c.what;
        EXPECT_EQ(gpu_display_is_depth24(), int(c.mode.depth24)) << c.what;
    }
}

TEST(GpuDisplayInfo, PositionAndDisplayOffAreCopied)
{
    gpu_reset_state(0);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A reset leaves the display off, but its size is still reported.
    EXPECT_EQ(info.disabled, 1u);
    EXPECT_EQ(info.width, 256u);  // reset range 0x200-0xC00 at divisor 10
    EXPECT_EQ(info.height, 240u);
    gpu_write_gp1(0x03000000);
    // x takes the low ten bits and y starts at bit 10. The info is a snapshot, so it has to be
    // fetched again after the writes.
    gpu_write_gp1(0x05000000 | 640 | (256u << 10));
    gpu_get_display_info(&info);
    EXPECT_EQ(info.disabled, 0u);
    EXPECT_EQ(info.display_x, 640u);
    EXPECT_EQ(info.display_y, 256u);
}

}  // namespace
