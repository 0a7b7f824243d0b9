// Wide surfaces: configuration, targets, clears, feedback, scan-out and the wide pass of draws.
#include <vector>

#include "sw_test_util.h"

namespace {

class Wide : public SwRasterTest {
protected:
    // The whole surface for key, looked up without allocating; empty when there is none.
    std::vector<uint32_t> dump(int key, int* w = nullptr, int* h = nullptr)
    {
        std::vector<uint32_t> out(size_t(1) << 20);
        const int n = sw_wide_dump_full(out.data(), int(out.size()), w, h, key);
        out.resize(size_t(n));
        return out;
    }
    static uint16_t at(const void* surf, int width, int x, int y)
    {
        return static_cast<const uint16_t*>(surf)[size_t(y) * size_t(width) + size_t(x)];
    }
};

TEST_F(Wide, SameWidthKeepsContentOtherWidthsFreeEverything)
{
    sw_wide_configure(426, 53);
    EXPECT_EQ(sw_wide_width(), 426);
    auto* surf = static_cast<uint16_t*>(sw_wide_set_target(0));
    ASSERT_NE(surf, nullptr);
    sw_wide_clear(0, 0, 512, 0x1234);
    sw_wide_configure(426, 40);
    EXPECT_EQ(sw::g_wide_off, 40);
    EXPECT_EQ(sw_wide_set_target(0), surf);
    EXPECT_EQ(at(surf, 426, 425, 511), 0x1234);
    sw_wide_configure(428, 54);
    EXPECT_EQ(sw::g_wide_cur, nullptr);
    EXPECT_TRUE(dump(0).empty());
    surf = static_cast<uint16_t*>(sw_wide_set_target(0));
    EXPECT_EQ(at(surf, 428, 0, 0), 0);
}

TEST_F(Wide, FourKeysAtMostUntilReconfigured)
{
    sw_wide_configure(400, 40);
    for (int key : {0, 320, 640, 960})
        EXPECT_NE(sw_wide_set_target(key), nullptr) << key;
    EXPECT_EQ(sw_wide_set_target(100), nullptr);
    EXPECT_EQ(sw::g_wide_cur_base, 100);
    EXPECT_NE(sw_wide_set_target(320), nullptr);  // existing keys still found
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_width(), 0);
    EXPECT_EQ(sw_wide_set_target(0), nullptr);  // width 0: no surfaces at all
    sw_wide_configure(400, 40);
    EXPECT_NE(sw_wide_set_target(100), nullptr);
    // A scale change frees them too.
    sw_renderer_set_scale(2);
    EXPECT_EQ(sw::g_wide_cur, nullptr);
    EXPECT_TRUE(dump(100).empty());
    // Widths beyond any display are refused instead of allocated.
    sw_wide_configure(1 << 20, 0);
    EXPECT_EQ(sw_wide_set_target(0), nullptr);
}

TEST_F(Wide, ClearsAndMarginClears)
{
    sw_renderer_set_scale(2);
    sw_wide_configure(100, 10);
    auto* surf = static_cast<uint16_t*>(sw_wide_set_target(0));
    sw_wide_clear(0, 510, 10, 0x0001);  // rows 1020..1023 only
    EXPECT_EQ(at(surf, 200, 199, 1020), 0x0001);
    EXPECT_EQ(at(surf, 200, 0, 1019), 0);
    sw_wide_clear_margins(0, 0, 2, 0x0002, 3);
    EXPECT_EQ(at(surf, 200, 19, 3), 0x0002);
    EXPECT_EQ(at(surf, 200, 20, 3), 0);
    EXPECT_EQ(at(surf, 200, 179, 3), 0);
    EXPECT_EQ(at(surf, 200, 180, 3), 0x0002);
    EXPECT_EQ(at(surf, 200, 19, 4), 0);
    sw_wide_clear_margins(0, 0, 2, 0x0003, 1);
    EXPECT_EQ(at(surf, 200, 0, 0), 0x0003);
    EXPECT_EQ(at(surf, 200, 199, 0), 0x0002);
    // A margin of 0 or of half the width or more changes nothing.
    for (int margin : {0, 50, 70}) {
        sw_wide_configure(100, margin);
        sw_wide_clear_margins(0, 0, 512, 0x0004, 3);
        EXPECT_EQ(at(surf, 200, 0, 100), 0) << margin;
        EXPECT_EQ(at(surf, 200, 199, 100), 0) << margin;
    }
}

TEST_F(Wide, ScanOutClampsRowsAndDumpNeedsFullCapacity)
{
    sw_renderer_set_scale(2);
    sw_wide_configure(50, 5);
    auto* surf = static_cast<uint16_t*>(sw_wide_set_target(7));
    surf[0] = 0x001F;
    surf[100] = 0x03E0;  // row 1
    std::vector<uint32_t> out(size_t(100) * 8, 0xDEADBEEF);
    EXPECT_EQ(sw_render_wide_display(out.data(), 100 * 4, 7, -2, 4), 800);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(out[size_t(r) * 100], 0xFFFF0000u) << r;  // rows -4..-1 repeat row 0
    EXPECT_EQ(out[size_t(5) * 100], 0xFF00FF00u);
    EXPECT_EQ(sw_render_wide_display(out.data(), 400, 8, 0, 4), 0);  // unknown key, no allocation
    EXPECT_TRUE(dump(8).empty());

    std::vector<uint32_t> full(size_t(100) * 1024, 0xDEADBEEF);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(full.data(), int(full.size()) - 1, &w, &h, 7), 0);
    EXPECT_EQ(full[0], 0xDEADBEEFu);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(sw_wide_dump_full(full.data(), int(full.size()), &w, &h, 7), 102400);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(full[0], 0xFFFF0000u);
}

TEST_F(Wide, FeedbackCopiesNonZeroPixelsBetweenSurfacesAndRestoresBlending)
{
    sw_wide_configure(40, 4);
    auto* src = static_cast<uint16_t*>(sw_wide_set_target(100));
    // Source column for native x: x + 4 - 100.
    src[5 * 40 + 6] = rgb(8, 8, 8);  // native x 102, row 5
    src[5 * 40 + 7] = 0;
    src[5 * 40 + 8] = rgb(31, 0, 0);
    auto* dst = static_cast<uint16_t*>(sw_wide_set_target(200));
    dst[6 * 40 + 14] = rgb(4, 4, 4);
    dst[6 * 40 + 15] = 0x0101;
    sw_set_semi_transparency(0, 2);
    sw_wide_feedback_rect(100, 102, 5, 210, 6, 3, 1, 128, 128, 128, 0, 1);
    // Target column for native x: x + 4 - 200.
    EXPECT_EQ(dst[6 * 40 + 14], 0x8000 | rgb(12, 12, 12));  // added
    EXPECT_EQ(dst[6 * 40 + 15], 0x0101);                     // source 0 skipped
    EXPECT_EQ(dst[6 * 40 + 16], 0x8000 | rgb(31, 0, 0));
    EXPECT_EQ(sw::g_semi_trans_enabled, 0);
    EXPECT_EQ(sw::g_semi_trans_mode, 2);
    // Onto itself, or from a key without a surface: nothing.
    sw_wide_feedback_rect(200, 210, 6, 211, 6, 3, 1, 128, 128, 128, 0, -1);
    EXPECT_EQ(dst[6 * 40 + 15], 0x0101);
    sw_wide_feedback_rect(300, 0, 0, 0, 0, 40, 512, 128, 128, 128, 0, -1);
    EXPECT_TRUE(dump(300).empty());  // the source is never allocated
}

TEST_F(Wide, PrimitivesDrawTheirWidePass)
{
    sw_wide_configure(426, 53);
    auto* surf = static_cast<uint16_t*>(sw_wide_set_target(0));
    sw_set_draw_area(0, 0, 319, 239);
    // A rectangle spanning the whole 4:3 picture covers the full wide width, margins included.
    sw_draw_flat_rect(0, 0, 320, 240, 0x0011);
    EXPECT_EQ(at(surf, 426, 0, 0), 0x0011);
    EXPECT_EQ(at(surf, 426, 425, 239), 0x0011);
    EXPECT_EQ(at(surf, 426, 0, 240), 0);
    // Other primitives move by D = margin - key; a native x left of the drawing area still lands
    // on the margin.
    sw_draw_flat_rect(-20, 100, 10, 1, 0x0022);
    EXPECT_EQ(px(0, 100), 0x0011);
    EXPECT_EQ(at(surf, 426, 33, 100), 0x0022);
    EXPECT_EQ(at(surf, 426, 42, 100), 0x0022);
    EXPECT_EQ(at(surf, 426, 43, 100), 0x0011);
    sw_draw_flat_triangle(-30, 200, -10, 200, -30, 202, 0x0033);
    EXPECT_EQ(at(surf, 426, 23, 200), 0x0033);
    sw_draw_line(-50, 150, -48, 150, 0x0044);
    EXPECT_EQ(at(surf, 426, 3, 150), 0x0044);
    EXPECT_EQ(at(surf, 426, 5, 150), 0x0044);
    // View paddings narrow the horizontal clip.
    sw_wide_set_view(1, 0, 10, 0);
    sw_draw_flat_rect(-53, 50, 20, 1, 0x0055);
    EXPECT_EQ(at(surf, 426, 9, 50), 0x0011);
    EXPECT_EQ(at(surf, 426, 10, 50), 0x0055);
    // Wide writes are never reported as VRAM rows.
    sw_wide_set_view(0, 0, 0, 0);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_draw_flat_rect(-40, 300, 5, 1, 0x0066);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(at(surf, 426, 13, 300), 0);  // row 300 is outside the drawing area
}

TEST_F(Wide, EmitTileDrawsASixteenPixelTileAndKeepsItsState)
{
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u)
            px(512 + u, v) = uint16_t(rgb(u, v, 1));
    sw_wide_configure(100, 10);
    auto* surf = static_cast<uint16_t*>(sw_wide_set_target(0));
    sw_wide_emit_tile(0, -8, 232, 0, 0, 0, 0, 0x108, 0x808080, 1, 5, 0);
    EXPECT_EQ(at(surf, 100, 2, 232), rgb(0, 0, 1));
    EXPECT_EQ(at(surf, 100, 17, 239), rgb(15, 7, 1));
    EXPECT_EQ(at(surf, 100, 17, 240), 0);  // rows stop at y_top + 240
    EXPECT_EQ(sw::g_semi_trans_enabled, 1);
    EXPECT_EQ(sw::g_semi_trans_mode, 1);
    EXPECT_EQ(sw::g_mod_r, 16);
}

}  // namespace
