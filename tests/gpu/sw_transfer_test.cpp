// Single pixels, block transfers and scan-out.
#include <numeric>
#include <vector>

#include "sw_test_util.h"

namespace {

using Transfers = SwRasterTest;

uint16_t hr(int x, int y) { return sw::g_hr[size_t(y) * size_t(sw::g_hr_w) + size_t(x)]; }

// Values wrap after 0xFFFF, so a ramp over the whole VRAM runs through all 65536 values eight
// times.
std::vector<uint16_t> ramp(size_t n, uint16_t first)
{
    std::vector<uint16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST_F(Transfers, SinglePixelsWrapAndReachTheMirror)
{
    sw_renderer_set_scale(2);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_mask_bits(1, 1);
    // Coordinates wrap at 1024 and 512, so this is pixel (0, 0), and at scale 2 its block reaches
    // hr(1, 1).
    sw_vram_write(1024, 512, 0x8123);
    EXPECT_EQ(px(0, 0), 0x8123);
    EXPECT_EQ(hr(1, 1), 0x8123);
    sw_vram_write(-1, 3, 0x0042);  // mask bits do not apply
    EXPECT_EQ(px(1023, 3), 0x0042);
    EXPECT_EQ(sw_vram_read(-1, 515), 0x0042);
    // Rows 0 and 3; the read marks nothing.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
}

TEST_F(Transfers, TransferInWrapsAndKeepsSourceBits)
{
    sw_set_mask_bits(1, 1);
    // A protected pixel in the target, which the transfer must overwrite despite the mask bits.
    px(1021, 10) = 0x8000;
    const auto src = ramp(16, 0x7FF8);  // 0x7FF8 .. 0x8007: bit 15 from the source
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // The source is packed row by row, 8 values each. Columns 1020..1027 wrap to 0..3 of the same
    // row, so column 4 stays empty.
    sw_vram_transfer_in(1020, 10, 8, 2, src.data());
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(px((1020 + i) % 1024, 10 + j), src[size_t(j * 8 + i)]) << i << "," << j;
    EXPECT_EQ(px(4, 10), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);

    std::vector<uint16_t> back(16);
    sw_vram_transfer_out(1020, 10, 8, 2, back.data());
    EXPECT_EQ(back, src);
    sw_vram_transfer_out(1020, 10, 2, 1, back.data());
    EXPECT_EQ(back[1], src[1]);
}

TEST_F(Transfers, WholeVramTransferMarksEverythingAndRebuildsTheMirror)
{
    sw_renderer_set_scale(3);
    const auto src = ramp(1024 * 512, 1);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(0, 0, 1024, 512, src.data());
    EXPECT_EQ(vram, src);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    // Walks the rising diagonal of each 3x3 block, touching every row and column of it.
    for (auto [x, y] : {std::pair{0, 0}, {1023, 511}, {500, 200}})
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(hr(3 * x + k, 3 * y + 2 - k), px(x, y)) << x << "," << y;
    std::vector<uint16_t> back(1024 * 512);
    sw_vram_transfer_out(0, 0, 1024, 512, back.data());
    EXPECT_EQ(back, src);
}

TEST_F(Transfers, PartialTransferMarksOnlyItsRowsAndFillsMirrorBlocks)
{
    const auto src = ramp(12, 100);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_vram_transfer_in(5, 30, 4, 3, src.data());
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    // Last pixel of the 4x3 block: source index 2 * 4 + 3 = 11, value 100 + 11.
    EXPECT_EQ(px(8, 32), 111);
    sw_renderer_set_scale(2);
    sw_vram_transfer_in(5, 30, 4, 3, src.data());
    // Far corner of the block of VRAM pixel (8, 32): 2 * 8 + 1 and 2 * 32 + 1. Column 18 already
    // belongs to pixel 9.
    EXPECT_EQ(hr(17, 65), 111);
    EXPECT_EQ(hr(18, 65), 0);
}

TEST_F(Transfers, OversizedTransfersLeaveWhatTheLastWritesLeave)
{
    // 513 rows: row 512 of the source lands on the same VRAM row as row 0 and wins.
    std::vector<uint16_t> src(size_t(2) * 513);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(i);
    sw_vram_transfer_in(0, 0, 2, 513, src.data());
    // Source row 512 starts at index 512 * 2 = 1024. Row 1 is written once and keeps src[3].
    EXPECT_EQ(px(0, 0), src[1024]);
    EXPECT_EQ(px(1, 1), src[3]);
    // 1030 columns: the last six wrap onto columns 0..5.
    std::vector<uint16_t> wide(1030);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint16_t(i + 7);
    sw_vram_transfer_in(0, 20, 1030, 1, wide.data());
    EXPECT_EQ(px(0, 20), wide[1024]);
    EXPECT_EQ(px(6, 20), wide[6]);
}

TEST_F(Transfers, ScanOutExpandsChannelsAndDropsTheMaskBit)
{
    px(0, 0) = 0x7FFF;
    px(1, 0) = 0x001F;
    px(2, 0) = 0x8000;
    px(3, 0) = rgb(1, 16, 30);
    px(0, 1) = 0x03E0;
    uint32_t out[2 * 6] = {};
    // The pitch is in bytes and may exceed the width: rows are 6 pixels apart with 4 written. The
    // result is the number of pixels written, 4 * 2.
    EXPECT_EQ(sw_render_display(out, 6 * 4, 0, 0, 4, 2), 8);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFFFF0000u);
    EXPECT_EQ(out[2], 0xFF000000u);
    // Five bits widen to eight as (c << 3) | (c >> 2): 1 becomes 0x08, 16 becomes 0x84, 30 becomes
    // 0xF7. Red goes to the high colour byte, and alpha is 0xFF.
    EXPECT_EQ(out[3], 0xFF0884F7u);
    EXPECT_EQ(out[6], 0xFF00FF00u);
    EXPECT_EQ(out[4], 0u);  // beyond w: untouched padding
    // An empty width writes nothing and returns 0.
    EXPECT_EQ(sw_render_display(out, 16, 0, 0, 0, 2), 0);
}

TEST_F(Transfers, HighResolutionScanOut)
{
    std::vector<uint32_t> out(size_t(640) * 480);
    // Position and size are in VRAM pixels and the output grows with the scale: 320 * 240 = 76800
    // at scale 1, four times that at scale 2.
    EXPECT_EQ(sw_render_display_hires(out.data(), 320 * 4, 0, 0, 320, 240), 76800);
    sw_renderer_set_scale(2);
    // Changed in the mirror only, so finding it in the output shows that the mirror is the source.
    sw::g_hr[size_t(3) * sw::g_hr_w + 5] = 0x001F;
    EXPECT_EQ(sw_render_display_hires(out.data(), 640 * 4, 0, 0, 320, 240), 307200);
    EXPECT_EQ(out[3 * 640 + 5], 0xFFFF0000u);
    EXPECT_EQ(out[3 * 640 + 4], 0xFF000000u);
    // Source columns wrap at the mirror's width.
    sw::g_hr[0] = 0x7C00;
    // VRAM column 1023 starts at mirror column 2046, so an output row reads columns 2046, 2047, 0,
    // 1 and the blue pixel comes third.
    EXPECT_EQ(sw_render_display_hires(out.data(), 4 * 4, 1023, 0, 2, 2), 16);
    EXPECT_EQ(out[2], 0xFF0000FFu);
    EXPECT_EQ(out[1], 0xFF000000u);
}

}  // namespace
