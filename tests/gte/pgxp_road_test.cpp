// The whole precise-vertex road in a guest program: RTPT, SWC2 into a packet, the ordering table
// sent by DMA, and the triangle drawn at its sub-pixel positions in the high-resolution mirror while
// native VRAM stays the console's picture.
#include "core_session.h"
#include "pgxp_test_util.h"

#include "config/ps1_exe.h"
#include "psx/gpu.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/sw_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using pgxp_test::mem;

namespace {

constexpr int kScale = 4;
constexpr int kW = 320, kH = 240;

struct Frame {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> hires;
    uint32_t packet = 0;  // guest address of the triangle packet
};

CPUState s_ctx;

uint32_t symbol_packet(const std::vector<uint8_t>& ram)
{
    // The packet is the only RAM word run holding the flat-triangle command after a link word.
    for (uint32_t a = 0x10000; a + 8 <= ram.size(); a += 4) {
        uint32_t cmd;
        std::memcpy(&cmd, &ram[a + 4], 4);
        uint32_t tag;
        std::memcpy(&tag, &ram[a], 4);
        if (cmd == 0x2000FF00u && (tag >> 24) == 4)
            return 0x80000000u | a;
    }
    return 0;
}

Frame run_road(bool precise)
{
    std::string error;
    const auto exe =
        Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/pgxp_road.exe", error);
    EXPECT_TRUE(exe) << error;
    Frame f;
    if (!exe)
        return f;
    velmora::tools::core_session_reset(&s_ctx, {});
    EXPECT_TRUE(velmora::tools::core_session_load_exe(&s_ctx, *exe, error)) << error;
    sw_renderer_set_scale(kScale);
    gte_geometry_correction_set(precise ? 1 : 0);
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&s_ctx);
    velmora::tools::core_session_set_cycle_budget(0);

    const uint16_t* v = gpu_get_vram_ptr();
    f.vram.assign(v, v + 1024 * 512);
    f.hires.resize(size_t(kW * kScale) * kH * kScale);
    EXPECT_EQ(sw_render_display_hires(f.hires.data(), kW * kScale * 4, 0, 0, kW, kH), kW * kH * kScale * kScale);
    const uint8_t* ram = memory_get_ram_ptr();
    f.packet = symbol_packet(std::vector<uint8_t>(ram, ram + memory_get_ram_bytes()));
    return f;
}

// The left-most lit pixel of a high-resolution row, or -1.
int left_edge(const Frame& f, int row)
{
    for (int x = 0; x < kW * kScale; ++x)
        if (f.hires[size_t(row) * kW * kScale + x] & 0x00FFFFFF)
            return x;
    return -1;
}

class PgxpRoad : public ::testing::Test {
protected:
    void TearDown() override
    {
        gte_geometry_correction_set(0);
        sw_renderer_set_scale(1);
    }
};

TEST_F(PgxpRoad, ProjectedTriangleReachesTheMirrorAtItsSubPixelPositions)
{
    const Frame plain = run_road(false);
    const Frame fine = run_road(true);
    ASSERT_NE(fine.packet, 0u);

    // Each stored vertex word carries the unrounded projection: its integer part is the word's.
    int32_t px[3], py[3];
    bool fraction = false;
    for (int i = 0; i < 3; ++i) {
        const uint32_t addr = fine.packet + 8 + 4 * uint32_t(i);
        uint32_t word = 0;
        ASSERT_EQ(psx_peek_word(addr, &word), 1);
        const auto s = mem(addr);
        ASSERT_TRUE(s.current) << i;
        EXPECT_EQ(s.value, word);
        EXPECT_EQ(s.z, 1000);
        EXPECT_EQ(s.x >> 16, int16_t(word & 0xFFFF)) << i;
        EXPECT_EQ(s.y >> 16, int16_t(word >> 16)) << i;
        fraction |= (s.x & 0xFFFF) >= 0x2000 && (s.x & 0xFFFF) <= 0xE000;
        float z;
        ASSERT_EQ(pgxp_get_precise_vertex(addr, word, int16_t(word & 0xFFFF), int16_t(word >> 16), &px[i], &py[i], &z),
                  2);
        EXPECT_EQ(px[i], s.x);
        EXPECT_EQ(py[i], s.y);
    }
    EXPECT_TRUE(fraction);

    // The GPU prepared the triangle with all three vertices precise.
    const PgxpTriangleRecord* ring;
    uint32_t cap;
    const uint64_t total = pgxp_tri_ring(&ring, &cap);
    ASSERT_GT(total, 0u);
    const PgxpTriangleRecord& last = ring[(total - 1) & (cap - 1)];
    EXPECT_EQ(last.precise_mask, 7);
    EXPECT_EQ(last.opcode, 0x20);
    EXPECT_EQ(last.source, (fine.packet + 4) & 0x1FFFFFFFu);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(last.px[i], px[i]);
        EXPECT_EQ(last.py[i], py[i]);
    }

    // Native VRAM is the console's picture either way; the mirror is not.
    EXPECT_EQ(fine.vram, plain.vram);
    EXPECT_NE(fine.hires, plain.hires);

    // The mirror equals the same triangle drawn from those sub-pixel positions directly.
    velmora::tools::core_session_reset(&s_ctx, {});
    sw_renderer_set_scale(kScale);
    sw_set_draw_area(0, 0, kW - 1, kH - 1);
    sw_set_semi_transparency(0, 0);
    sw_fill_rect(0, 0, kW, kH, 0);
    sw_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    sw_draw_flat_triangle(px[0] >> 16, py[0] >> 16, px[1] >> 16, py[1] >> 16, px[2] >> 16, py[2] >> 16, 0x03E0);
    std::vector<uint32_t> reference(fine.hires.size());
    sw_render_display_hires(reference.data(), kW * kScale * 4, 0, 0, kW, kH);
    EXPECT_EQ(reference, fine.hires);

    // Row by row, the left edge lies within one high-resolution pixel of the line between
    // vertices 0 and 2 (the left side of this triangle) placed at their sub-pixel positions, and
    // away from where the integer vertices put it.
    auto hires = [](int32_t v16) { return double((int64_t(v16) * kScale + 0x8000) >> 16); };
    int moved = 0;
    for (int row = int(hires(py[0])) + 2; row < int(hires(py[2])) - 2; row += 7) {
        const double t = (row + 0.5 - hires(py[0])) / (hires(py[2]) - hires(py[0]));
        const double edge = hires(px[0]) + t * (hires(px[2]) - hires(px[0]));
        EXPECT_NEAR(left_edge(fine, row), edge, 1.0) << row;
        moved += left_edge(fine, row) != left_edge(plain, row);
    }
    EXPECT_GT(moved, 0);
}

}  // namespace
