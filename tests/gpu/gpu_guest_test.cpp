// A guest program drives the GPU through the memory bus: GP1 set-up, environment commands, a fill,
// an upload with the mask bit forced, a copy and a read-back, checked in VRAM and GPUSTAT.
#include <gtest/gtest.h>

#include <string>

#include "config/ps1_exe.h"
#include "core_session.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "vram_png.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

uint16_t vram_at(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }

TEST(GpuGuestTest, PortWritesFromGuestCodeLeaveTheExpectedVramAndStatus)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_ports.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    // Left over from an earlier run: the session's reset must clear it.
    gpu_get_vram_ptr()[0] = 0x1234;
    velmora::tools::core_session_reset(&ctx, {});
    EXPECT_EQ(vram_at(0, 0), 0);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(50'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);

    // Texture page 5, dither, mask forced, display on at 320 wide, ready bits; the field flag
    // depends on how many vblanks passed.
    EXPECT_EQ(ctx.gpr[2] & 0x7FFFFFFF, 0x14020A05u);
    for (int y = 32; y < 48; ++y)
        for (int x = 64; x < 96; ++x)
            ASSERT_EQ(vram_at(x, y), 0x001F) << x << "," << y;
    EXPECT_EQ(vram_at(96, 32), 0);
    EXPECT_EQ(vram_at(64, 48), 0);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const uint16_t p = uint16_t(0x8000 | (j * 16 + i));
            ASSERT_EQ(vram_at(128 + i, 64 + j), p) << i << "," << j;
            ASSERT_EQ(vram_at(200 + i, 100 + j), p) << i << "," << j;
        }
    uint32_t readback = 0;
    ASSERT_EQ(psx_peek_word(0x1F800000, &readback), 1);
    EXPECT_EQ(readback, 0x80018000u);
}

// FNV-1a 64 over the VRAM bytes, little-endian.
uint64_t vram_hash()
{
    uint64_t h = 0xCBF29CE484222325ull;
    const uint16_t* v = gpu_get_vram_ptr();
    for (int i = 0; i < 1024 * 512; ++i) {
        h = (h ^ (v[i] & 0xFF)) * 0x100000001B3ull;
        h = (h ^ (v[i] >> 8)) * 0x100000001B3ull;
    }
    return h;
}

uint16_t texel15(int u, int v)
{
    static const uint16_t clut[4] = {0x0000, 0x001F, 0x83E0, 0x4210};
    int t;
    if (u == 0 || v == 0 || u == 15 || v == 15)
        t = 1;
    else if (u == v || u + v == 15)
        t = 2;
    else
        t = ((u ^ v) & 4) ? 3 : 0;
    return clut[t];
}

void expect_rect(int x0, int y0, int w, int h, uint16_t colour)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            ASSERT_EQ(vram_at(x, y), colour) << x << "," << y;
}

void draw_scene_and_check()
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_scene.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    EXPECT_EQ(ctx.gpr[2] & 0x1FF, 0x028u);  // the last page set by the list
    uint32_t readback = 0;
    ASSERT_EQ(psx_peek_word(0x1F800000, &readback), 1);
    EXPECT_EQ(readback, 0x03E003E0u);  // GPUREAD of the flat quad's first two pixels

    const uint16_t bg = 0x1842;  // 0x301010
    EXPECT_EQ(vram_at(0, 0), bg);
    EXPECT_EQ(vram_at(319, 239), bg);
    EXPECT_EQ(vram_at(320, 0), 0);
    EXPECT_EQ(vram_at(0, 240), 0);
    expect_rect(60, 10, 40, 30, 0x03E0);  // flat quad
    EXPECT_EQ(vram_at(59, 10), bg);
    EXPECT_EQ(vram_at(100, 39), bg);
    EXPECT_EQ(vram_at(60, 40), bg);
    expect_rect(230, 10, 30, 20, 0x03FF);  // flat rectangle
    expect_rect(230, 40, 8, 8, 0x7C1F);    // 8x8
    expect_rect(250, 40, 16, 16, 0x7FE0);  // 16x16
    EXPECT_EQ(vram_at(300, 40), 0x7FFF);   // dot
    EXPECT_EQ(vram_at(301, 40), bg);
    expect_rect(176, 120, 32, 16, 0x0010);  // fill in the list
    expect_rect(50, 120, 100, 50, uint16_t(bg + 0x2108));  // additive quad, blended once
    for (int x = 10; x <= 300; ++x)
        ASSERT_EQ(vram_at(x, 200), 0x7FFF) << x;
    EXPECT_EQ(vram_at(9, 200), bg);
    EXPECT_EQ(vram_at(301, 200), bg);
    // Sprites: the 16x16 and the 1:1 textured quad show the texture; transparent texels show the fill.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) {
            const uint16_t t = texel15(u, v);
            ASSERT_EQ(vram_at(30 + u, 110 + v), t ? t : bg) << u << "," << v;
            ASSERT_EQ(vram_at(60 + u, 60 + v), t ? t : bg) << u << "," << v;
            ASSERT_EQ(vram_at(270 + u, 10 + v), t ? t : bg) << u << "," << v;
            if (u < 8 && v < 8) {
                ASSERT_EQ(vram_at(10 + u, 110 + v), t ? t : bg) << u << "," << v;
            }
        }
    // Pixels of the two triangles worked out by hand from the edge and span rules. Gouraud: left
    // edge red->blue at x 110, right edge green->blue from (150,10) to (110,50), t = (y - 10) / 40.
    const struct {
        int x, y;
        uint16_t colour;
    } gouraud[] = {
        {110, 10, 0x001F},  // red vertex
        {130, 10, 0x01F0},  // s 1/2: red 31 + (int)(-15.5) = 16, green 15
        {149, 10, 0x03C1},  // s 39/40: red 1, green 30
        {120, 30, 0x3D08},  // edges (16,0,15) and (0,16,15): red 8, green 8, blue 15
        {129, 30, 0x3DE1},  // s 19/20: red 16 + (int)(-15.2) = 1, green 15, blue 15
        {130, 30, bg},      // the right edge is exclusive
        {150, 10, bg},
    };
    for (const auto& p : gouraud)
        EXPECT_EQ(vram_at(p.x, p.y), p.colour) << p.x << "," << p.y;
    // Textured, neutral modulation: on row 75 the left edge has (u, v) = (0, 7.5) at x 10 and the
    // right edge (7.5, 7.5) at x 25, so u = 7.5 * (x - 10) / 15 and v = 7.
    const struct {
        int x, u;
    } textured[] = {{10, 0}, {13, 1}, {16, 3}, {22, 6}, {24, 7}};
    for (const auto& p : textured) {
        const uint16_t t = texel15(p.u, 7);
        EXPECT_EQ(vram_at(p.x, 75), t ? t : bg) << p.x;
    }
    EXPECT_EQ(vram_at(25, 75), bg);
    EXPECT_EQ(vram_at(24, 75), 0x83E0);  // texel (7, 7) keeps its own bit 15

    // Everything else, gouraud and textured triangles included, as reviewed; a changed picture is
    // written as a PNG for review.
    const uint64_t hash = vram_hash();
    if (hash != 0x465E94DA2A001B1Aull) {
        char path[] = "/tmp/gpu_scene_XXXXXX.png";
        const int fd = mkstemps(path, 4);
        if (fd >= 0) {
            close(fd);
            velmora::tools::vram_png_write(path, error);
            std::fprintf(stderr, "VRAM written to %s\n", path);
        }
    }
    EXPECT_EQ(hash, 0x465E94DA2A001B1Aull);
}

TEST(GpuGuestTest, OrderingTableSentByDmaDrawsEveryPrimitiveFamily) { draw_scene_and_check(); }

// Widescreen configured without a wider aspect changes nothing in VRAM.
TEST(GpuGuestTest, SceneIsIdenticalWithProjectionModeAt43)
{
    gpu_ws_configure(4, 3, 0, 0, 1);
    draw_scene_and_check();
    gpu_ws_configure(4, 3, 0, 0, 2);
    draw_scene_and_check();
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// Geometry correction on: no vertex of this scene came from the GTE, so every lookup falls back to
// the integer position and the picture is the console's.
TEST(GpuGuestTest, SceneIsIdenticalWithGeometryCorrectionOn)
{
    gte_geometry_correction_set(1);
    draw_scene_and_check();
    gte_geometry_correction_set(0);
}

// 100 flat triangles by linked-list DMA, timed by the guest with root counters 1 (hblanks) and 2
// (system clock / 8): one ordering table waited for by polling, and one list per triangle chained
// from the DMA interrupt handler. The console draws this scene in about 10.5 ms (165 hblanks);
// neither way may take more than 1.5 times that, and a chained list may not wait out an interrupt
// hold-off because its completion arrived while the handler that started it was still running.
TEST(GpuGuestTest, ListDrawingTimeSeenByTheGuestStaysWithinTheConsolesBound)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/gpu_list_time.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    ASSERT_EQ(ctx.gpr[2], 0x600Du);

    uint32_t out[5] = {};
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(psx_peek_word(0x1F800000 + 4 * i, &out[i]), 1);
    EXPECT_EQ(out[4], 100u);  // every list completed through the handler
    const uint32_t bound_hblanks = 165 * 3 / 2;
    EXPECT_LE(out[0], bound_hblanks) << "one ordering table";
    EXPECT_LE(out[2], bound_hblanks) << "lists chained from the handler";
    // Per chained list: the handler and the list's own words, far below the 8192-cycle hold-off.
    EXPECT_LT(out[3] * 8 / 100, 1000u) << out[3];
    EXPECT_NE(vram_at(100, 60), 0x0000u);  // the triangles were drawn
}

// A guest program links its HUD into the last slot of its ordering table and sends the table by
// DMA: with the picture squeezed for 16:9 and the HUD kept whole, the pre-pass finds the panel and
// both bars, the walk confirms them, and the bars are drawn at their screen edges.
TEST(GpuGuestTest, GuestOrderingTableHudIsFoundAndDrawnAtTheEdges)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/ws_ui_list.exe", error);
    ASSERT_TRUE(exe) << error;
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
    velmora::tools::core_session_set_cycle_budget(20'000'000);
    velmora::tools::core_session_run(&ctx);
    velmora::tools::core_session_set_cycle_budget(0);
    uint32_t left = 0, right = 0;
    ASSERT_EQ(psx_peek_word(0x1F800000, &left), 1);
    ASSERT_EQ(psx_peek_word(0x1F800004, &right), 1);

    EXPECT_EQ(ws_ui_prepass_rank, 1);
    EXPECT_EQ(ws_ui_prepass_node_count, 6u);
    ASSERT_EQ(ws_ui_prepass_count, 3u);  // the panel, then the bars
    EXPECT_EQ(ws_ui_prepass[1].src, left + 4);
    EXPECT_EQ(ws_ui_prepass[1].anchor, 0);
    EXPECT_EQ(ws_ui_prepass[2].src, right + 4);
    EXPECT_EQ(ws_ui_prepass[2].anchor, 320);
    EXPECT_EQ(ws_ui_reject[6], 0u);  // the walk found every node as read
    EXPECT_EQ(ws_ui_reject[5], 1u);  // the scenery triangle
    // Squeezed by 3/4 towards their anchors: the left bar 10..49 to 8..37, the right 280..319 to 290..319.
    EXPECT_EQ(vram_at(30, 12), 0x7C00);
    EXPECT_NE(vram_at(45, 12), 0x7C00);
    EXPECT_EQ(vram_at(290, 12), 0x001F);
    EXPECT_NE(vram_at(285, 12), 0x001F);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

}  // namespace
