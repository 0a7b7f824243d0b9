// Widened 2D background streaming on a scripted stage in guest RAM: two layers (one scrolling with
// its parent), a tile map of 8 x 4 blocks whose every tile entry names its block, row and column,
// a 64-column ring, and a camera the test moves frame by frame while calling the hooks as the game
// does. The ring is checked against a model of the map computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/ws_bg2d.h"
#include "sw_state.h"
#include "ws_state.h"

namespace {

constexpr uint32_t kLayers = 0x80050000, kRing = 0x80060000, kMapW = 0x80070000, kMapStride = 0x80070004;
constexpr uint32_t kMap = 0x80071000, kTiles = 0x80080000, kCam = 0x80074000;
constexpr uint32_t kRecord = 84, kLayerMap = 0x40, kRingCols = 64;
constexpr int kBlocksWide = 8, kBlocksHigh = 4;
constexpr uint16_t kJunk = 0xDEAD;

void put8(uint32_t a, uint8_t v) { g_psx_ram[a & 0x1FFFFF] = v; }
void put16(uint32_t a, uint16_t v) { std::memcpy(g_psx_ram + (a & 0x1FFFFF), &v, 2); }
uint16_t get16(uint32_t a)
{
    uint16_t v;
    std::memcpy(&v, g_psx_ram + (a & 0x1FFFFF), 2);
    return v;
}
void scratch32(uint32_t off, uint32_t v) { std::memcpy(memory_get_scratchpad_ptr() + off, &v, 4); }

uint32_t ring_at(int layer, uint32_t c, uint32_t r) { return kRing + uint32_t(layer) * kRingCols * 64 + (c + r * kRingCols) * 2; }
uint8_t block_id(int layer, int B, int C) { return uint8_t(1 + layer * 40 + B * 8 + C); }
// The tile entry that belongs at stage pixel column X (a multiple of 16), stage tile row ty.
uint16_t model_tile(int layer, int X, int ty)
{
    return uint16_t(block_id(layer, ty / 16, X / 256) << 8 | (ty % 16) << 4 | (X / 16) % 16);
}

void scroll(int layer, int x, int y)
{
    put16(kLayers + uint32_t(layer) * kRecord + 10, uint16_t(x));
    put16(kLayers + uint32_t(layer) * kRecord + 14, uint16_t(y));
}
void blocks(int layer, int first, int last, uint8_t link)
{
    put8(kLayers + uint32_t(layer) * kRecord + 77, uint8_t(first));
    put8(kLayers + uint32_t(layer) * kRecord + 78, uint8_t(last));
    put8(kLayers + uint32_t(layer) * kRecord + 82, link);
}
void fill_ring(uint16_t v)
{
    for (uint32_t i = 0; i < 2 * kRingCols * 32; ++i)
        put16(kRing + 2 * i, v);
}

// Ring entries of columns sx + 16j (j0 <= j <= j1, stage x >= 0) over the rows a refill writes for
// scroll y sy that differ from the map.
int ring_mismatches(int layer, int sx, int sy, int j0, int j1)
{
    const int y = sy - 16, y0 = y >= 1 ? y : 0, rows = y < 0 ? 17 : 18;
    int bad = 0;
    for (int j = j0; j <= j1; ++j) {
        const int X = sx + 16 * j;
        if (X < 0)
            continue;
        for (int i = 0; i < rows; ++i) {
            const int ty = y0 / 16 + i;
            if (get16(ring_at(layer, uint32_t(X / 16) % kRingCols, uint32_t(ty) % 32)) != model_tile(layer, X, ty))
                ++bad;
        }
    }
    return bad;
}

class WsBg2d : public ::testing::Test {
protected:
    uint64_t saved_frame = 0;
    void SetUp() override
    {
        // Every test starts on frames no earlier test used: the once-per-frame passes (the refill,
        // the view sample, the stage clear) remember the frame they last ran on.
        static uint64_t first_frame = 5000;
        first_frame += 10000;
        saved_frame = s_frame_count;
        s_frame_count = first_frame;
        g_tarn_refill_frame = -1;
        memory_reset();
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x05000000);  // display origin 0, 0
        gpu_write_gp1(0x03000000);  // display on
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapW, kMapStride, kRingCols, 2, kRecord, 1000), 1);
        gpu_ws_set_view_anchor(kCam, kCam + 2, kCam + 4, kCam + 6);
        put16(kCam + 2, 0);
        put16(kCam + 4, kBlocksWide * 256 - 320);
        put8(kCam + 6, 1);
        put8(kMapW, kBlocksWide);
        put16(kMapStride, kLayerMap);
        scratch32(4, kMap);
        scratch32(8, kTiles);
        for (int layer = 0; layer < 2; ++layer)
            for (int B = 0; B < kBlocksHigh; ++B)
                for (int C = 0; C < kBlocksWide; ++C)
                    put8(kMap + uint32_t(layer) * kLayerMap + uint32_t(B * kBlocksWide + C), block_id(layer, B, C));
        for (int F = 0; F < 128; ++F)
            for (int row = 0; row < 16; ++row)
                for (int col = 0; col < 16; ++col)
                    put16(kTiles + uint32_t(F * 512 + row * 32 + col * 2), uint16_t(F << 8 | row << 4 | col));
        blocks(0, 0, kBlocksWide - 1, 0x80);  // scrolls on its own
        blocks(1, 0, kBlocksWide - 1, 0x00);  // scrolls with layer 0
    }
    void TearDown() override
    {
        gpu_ws_bg2d_configure(0x800971F8, 0x800A21B8, 0x800CD338, 0x8008EC10, 64, 3, 84, 1000);
        gpu_ws_bg2d_set_parent_links(1);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_tarn_set_freshfix(1);
        gpu_ws_set_clear_reveal(0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        ws_view_layer = -1;
        ws_view_independent_mask = 0;
        std::memset(ws_view_layers, 0, sizeof ws_view_layers);
        std::memset(g_psx_ram, 0, 0x200000);
        std::memset(memory_get_scratchpad_ptr(), 0, PSX_SCRATCHPAD_SIZE);
        s_frame_count = saved_frame;
        gpu_init();
    }
    // A new frame with the camera (and layer 0) at x.
    static void frame_at(int cam, int sy = 24)
    {
        ++s_frame_count;
        put16(kCam, uint16_t(cam));
        scroll(0, cam, sy);
    }
};

// --- hooks ---------------------------------------------------------------------------------------

TEST_F(WsBg2d, HooksWidenTheGamesStreamingByTheCameraView)
{
    // Mid-stage: 53 pixels revealed on each side, four extra columns each.
    frame_at(500);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    EXPECT_EQ(psx_ws_bg2d_startcol(31, 63), 27u);
    EXPECT_EQ(psx_ws_tarn_bg_startcol(2), 62u);  // 2 - 4 within the 64-column ring
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 0xFF), 0xFEu);
    EXPECT_EQ(psx_ws_tarn_bg_startx(496), 432);
    EXPECT_EQ(psx_ws_bg2d_stream_left(496), 432);
    EXPECT_EQ(psx_ws_tarn_bg_stream_right(816), 880);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), 1);
    EXPECT_EQ(psx_ws_bg2d_undercap(1000, 500), 0);
    EXPECT_EQ(psx_ws_tarn_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_tarn_bg_bufbase(0x80123456u), 0x80123456u);

    // The stage's left end: nothing to reveal on the left, 106 on the right (seven columns).
    frame_at(0);
    EXPECT_EQ(psx_ws_tarn_bg_cols(21), 28);
    EXPECT_EQ(psx_ws_tarn_bg_startcol(0), 0u);
    EXPECT_EQ(psx_ws_bg2d_startx(0), 0);
    EXPECT_EQ(psx_ws_bg2d_stream_right(320), 432);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), 1);

    // A 4:3 frame, or a host arena: the game's own values.
    gpu_ws_configure(4, 3, 0, 0, 0);
    frame_at(500);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_bg2d_startcol(31, 63), 31u);
    EXPECT_EQ(psx_ws_bg2d_stream_right(816), 816);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), 0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_bg2d_set_host_arena(0x80100000, 0x400);
    frame_at(500);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_bg2d_startx(496), 496);
    EXPECT_EQ(g_bg2d_native_cols, 21);
}

TEST_F(WsBg2d, HostArenaMustBeAlignedAndHoldARecord)
{
    const struct {
        uint32_t base, size, want_base, want_size;
    } cases[] = {
        {0x80100000, 0x400, 0x00100000, 0x400},
        {0xA0100020, 32, 0x00100020, 32},
        {0x80100010, 0x400, 0x00100010, 0},  // off the 32-byte grid
        {0x80100000, 31, 0x00100000, 0},
    };
    for (const auto& c : cases) {
        gpu_ws_bg2d_set_host_arena(c.base, c.size);
        EXPECT_EQ(g_bg2d_host_base, c.want_base) << std::hex << c.base;
        EXPECT_EQ(g_bg2d_host_size, c.want_size) << std::hex << c.base;
    }
}

TEST_F(WsBg2d, ConfigurationRefusesARingThatIsNotAPowerOfTwo)
{
    const struct {
        uint32_t ring_cols, layer_count, layer_base;
    } refused[] = {{48, 2, kLayers}, {0, 2, kLayers}, {0x80000001u, 2, kLayers}, {64, 0, kLayers}, {64, 2, 0}};
    for (const auto& c : refused) {
        EXPECT_EQ(gpu_ws_bg2d_configure(c.layer_base, kRing, kMapW, kMapStride, c.ring_cols, c.layer_count, kRecord, 1000), 0)
            << c.ring_cols;
    }
    // The stage set up before still streams: the last good table was kept.
    frame_at(300);
    psx_ws_tarn_bg_cols(21);
    EXPECT_EQ(gpu_ws_tarn_refill_cols(), 2 * 29);
    EXPECT_EQ(ring_mismatches(0, 300, 24, -4, 24), 0);
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapW, kMapStride, 32, 1, kRecord, 1), 1);
}

// --- layer views ---------------------------------------------------------------------------------

TEST(WsBg2dViews, LayerExtentRefinesTheCameraView)
{
    const struct {
        const char* what;
        int32_t s, lo, hi, W, O, arena;
        WsView in, want;
    } cases[] = {
        {"covers, reveal kept", 300, 0, 1024, 320, 53, 0, {53, 53, 0, 0, 0}, {53, 53, 0, 0, 0}},
        {"covers, clamped at the right end", 150, 0, 512, 320, 53, 0, {53, 53, 0, 0, 0}, {64, 42, 11, 0, 0}},
        {"covers, clamped at the left end", 20, 0, 512, 320, 53, 0, {53, 53, 0, 0, 0}, {20, 86, -33, 0, 0}},
        {"narrower, host arena: deficit 5", 10, 0, 256, 255, 3, 1, {1, 2, 3, 4, 5}, {10, 0, 9, 2, 3}},
        {"narrower without an arena", 10, 0, 256, 255, 3, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"scrolled off the layer", 900, 0, 1024, 320, 53, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"empty layer", 0, 512, 256, 320, 53, 1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        WsView v = c.in;
        ws_bg2d_refine_view(&v, c.s, c.lo, c.hi, c.W, c.O, c.arena);
        EXPECT_EQ(v.left, c.want.left) << c.what;
        EXPECT_EQ(v.right, c.want.right) << c.what;
        EXPECT_EQ(v.shift, c.want.shift) << c.what;
        EXPECT_EQ(v.pad_left, c.want.pad_left) << c.what;
        EXPECT_EQ(v.pad_right, c.want.pad_right) << c.what;
    }
}

TEST_F(WsBg2d, ViewLayersRecordTheirPacketRangeAndView)
{
    blocks(0, 0, 1, 0x80);  // 512 pixels wide
    frame_at(500);
    scroll(0, 150, 24);
    ws_view_sample();
    gpu_ws_bg2d_begin_view_layer(0, 0x80012340, 1);
    EXPECT_EQ(ws_view_layer, 0);
    EXPECT_EQ(ws_view_layers[0].lo, 0x00012340u);
    EXPECT_EQ(ws_view_layers[0].hi, 0x00012340u);
    EXPECT_EQ(ws_view_layers[0].frame, uint32_t(s_frame_count));
    EXPECT_EQ(ws_bg2d_left_cols(), 4);  // 64 pixels: the layer ends 64 pixels right of the widened view
    gpu_ws_bg2d_end_view_layer(0, 0x80012400);
    EXPECT_EQ(ws_view_layer, -1);
    EXPECT_EQ(ws_view_layers[0].hi, 0x00012400u);
    const WsView& v = ws_view_layers[0].view;
    EXPECT_EQ(v.left, 64);
    EXPECT_EQ(v.right, 42);
    EXPECT_EQ(v.shift, 11);

    // The draw path applies the layer's view to packets from its range.
    gp0_cmd_source_addr = 0x80012380;
    WsView p{};
    ws_view_packet(&p);
    EXPECT_EQ(p.shift, 11);

    // Outside the mask, or not independent: the camera view.
    WsView out{};
    ASSERT_EQ(gpu_ws_bg2d_get_view(0, &out), 320);
    EXPECT_EQ(out.left, 64);
    ws_view_independent_mask = 0;
    gpu_ws_bg2d_get_view(0, &out);
    EXPECT_EQ(out.left, 53);
    EXPECT_EQ(out.shift, 0);
    EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);

    // No record beyond the eight layers, none in a 4:3 frame.
    gpu_ws_bg2d_begin_view_layer(8, 0x80020000, 0x1FF);
    EXPECT_EQ(ws_view_layer, -1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_bg2d_begin_view_layer(1, 0x80020000, 2);
    EXPECT_EQ(ws_view_layer, -1);
    EXPECT_EQ(ws_view_layers[1].lo, 0u);
    EXPECT_EQ(gpu_ws_bg2d_get_view(1, &out), 0);
}

TEST_F(WsBg2d, HostArenaCountsLayerZeroOpenings)
{
    gpu_ws_bg2d_set_host_arena(0x80100000, 0x400);
    const uint32_t g0 = g_bg2d_host_generation;
    gpu_ws_bg2d_begin_view_layer(0, 0x80100004, 0);
    gpu_ws_bg2d_end_view_layer(0, 0x80100104);
    gpu_ws_bg2d_begin_view_layer(1, 0x80100104, 0);
    gpu_ws_bg2d_end_view_layer(1, 0x80100204);
    EXPECT_EQ(g_bg2d_host_generation, g0 + 1);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_bg2d_begin_view_layer(0, 0x80100004, 0);
    EXPECT_EQ(g_bg2d_host_generation, g0 + 1);
}

// --- ring columns and the refill -----------------------------------------------------------------

TEST_F(WsBg2d, OneColumnAnswersAndTheRowsItWrites)
{
    blocks(0, 1, 3, 0x80);  // blocks 1..3: stage x 256 .. 1023
    const struct {
        const char* what;
        int32_t x, y, layer_x;
        int want;
        uint32_t ring_col, first_row;
        int rows;
        int block_col;
    } cases[] = {
        {"negative x", -16, 8, 0, 0, 0, 0, 0, 0},
        {"left of the first block", 200, 8, 0, 2, 0, 0, 0, 0},
        {"past the last block, layer past it too", 1100, 8, 1024, 2, 0, 0, 0, 0},
        {"past the last block wraps to the first", 1100, 8, 900, 1, 4, 0, 18, 1},
        {"y 8: 18 rows from ring row 0", 512, 8, 0, 1, 32, 0, 18, 2},
        {"y -8: 17 rows from ring row 0", 512, -8, 0, 1, 32, 0, 17, 2},
        {"y 300: 18 rows from ring row 18, wrapping", 768, 300, 0, 1, 48, 18, 18, 3},
    };
    for (const auto& c : cases) {
        fill_ring(kJunk);
        EXPECT_EQ(bg2d_fill_column(0, c.x, c.y, c.layer_x, 1, nullptr, nullptr), c.want) << c.what;
        int written = 0;
        for (uint32_t r = 0; r < 32; ++r)
            for (uint32_t col = 0; col < kRingCols; ++col)
                if (get16(ring_at(0, col, r)) != kJunk) {
                    ++written;
                    EXPECT_EQ(col, c.ring_col) << c.what;
                }
        EXPECT_EQ(written, c.rows) << c.what;
        for (int i = 0; i < c.rows; ++i) {
            const int ty = (c.y >= 1 ? c.y : 0) / 16 + i;
            const uint16_t want = uint16_t(block_id(0, ty / 16, c.block_col) << 8 | (ty % 16) << 4 | (c.x / 16) % 16);
            EXPECT_EQ(get16(ring_at(0, c.ring_col, (c.first_row + uint32_t(i)) % 32)), want) << c.what << " row " << i;
        }
    }
    // Compare mode counts entries and differences and writes nothing.
    int count = 0, stats = 0;
    EXPECT_EQ(bg2d_fill_column(0, 512, 8, 0, 0, &count, &stats), 1);
    EXPECT_EQ(count, 18);
    EXPECT_EQ(stats, 18);
    EXPECT_EQ(get16(ring_at(0, 32, 0)), kJunk);
    // Without a map width or a map base, nothing is done.
    put8(kMapW, 0);
    EXPECT_EQ(bg2d_fill_column(0, 512, 8, 0, 1, nullptr, nullptr), 0);
    put8(kMapW, kBlocksWide);
    scratch32(4, 0);
    EXPECT_EQ(bg2d_fill_column(0, 512, 8, 0, 1, nullptr, nullptr), 0);
    // Pointers outside guest RAM read as nothing, and the ring is left as it was where it is not RAM.
    scratch32(4, 0x1F801800);
    EXPECT_EQ(bg2d_fill_column(0, 512, 8, 0, 1, nullptr, nullptr), 1);
    EXPECT_EQ(get16(ring_at(0, 32, 0)), uint16_t(0x00 << 8 | 0 << 4 | 0));
}

TEST_F(WsBg2d, ScriptedScrollKeepsTheWidenedRingOnTheMap)
{
    fill_ring(kJunk);
    for (int cam = 0; cam <= 760; cam += 19) {
        const int sy = 24 + cam / 2;  // crosses a block row and wraps the ring rows on the way
        frame_at(cam, sy);
        scroll(1, -cam / 2, 0);  // layer 1 follows layer 0 at half speed
        const int left = std::min(cam, 53), right = 106 - left;
        const int lc = (left + 15) / 16, rc = (right + 15) / 16;
        ASSERT_EQ(psx_ws_tarn_bg_cols(21), 21 + lc + rc) << cam;
        EXPECT_EQ(psx_ws_tarn_bg_startcol(uint32_t(cam / 16) & 63), uint32_t(cam / 16 - lc) & 63) << cam;
        EXPECT_EQ(ring_mismatches(0, cam, sy, -lc, 20 + rc), 0) << cam;
        EXPECT_EQ(ring_mismatches(1, cam - cam / 2, sy, -lc, 20 + rc), 0) << cam;
        int bad = -1;
        EXPECT_EQ(gpu_ws_tarn_validate(&bad), 2 * 21 * 18) << cam;
        EXPECT_EQ(bad, 0) << cam;
    }

    // The pass runs once per frame: a damaged ring stays damaged until the next frame.
    put16(ring_at(0, 50, 30), kJunk);  // stage x 800, tile row 30: inside the game's own columns
    psx_ws_tarn_bg_cols(21);
    int bad = 0;
    gpu_ws_tarn_validate(&bad);
    EXPECT_EQ(bad, 1);
    frame_at(760, 24 + 380);
    psx_ws_tarn_bg_cols(21);
    gpu_ws_tarn_validate(&bad);
    EXPECT_EQ(bad, 0);

    // Switched off, the ring is left to the game.
    EXPECT_EQ(gpu_ws_tarn_set_freshfix(0), 0);
    fill_ring(0);
    frame_at(300, 24);
    scroll(1, -150, 0);
    EXPECT_EQ(psx_ws_tarn_bg_cols(21), 29);
    EXPECT_EQ(gpu_ws_tarn_validate(&bad), 2 * 21 * 18);
    EXPECT_EQ(bad, 2 * 21 * 18);
    EXPECT_EQ(gpu_ws_tarn_set_freshfix(1), 1);
    frame_at(301, 24);
    psx_ws_tarn_bg_cols(21);
    EXPECT_EQ(gpu_ws_tarn_refill_cols(), 2 * 29);
    gpu_ws_tarn_validate(&bad);
    EXPECT_EQ(bad, 0);
}

TEST_F(WsBg2d, RefillClearsColumnsLeftOfTheStage)
{
    gpu_ws_bg2d_set_parent_links(0);
    fill_ring(kJunk);
    frame_at(500, 8);  // layer 1 stays at x 0: its four left columns lie at x -64 .. -16
    psx_ws_tarn_bg_cols(21);
    for (uint32_t c = 60; c < 64; ++c) {
        for (uint32_t r = 0; r < 17; ++r)
            EXPECT_EQ(get16(ring_at(1, c, r)), 0) << c << " " << r;
        EXPECT_EQ(get16(ring_at(1, c, 17)), kJunk) << c;  // scroll y below 16: 17 rows
    }
    EXPECT_EQ(ring_mismatches(1, 0, 0, 0, 24), 0);
    EXPECT_EQ(gpu_ws_tarn_refill_cols(), 29 + 25);
}

TEST_F(WsBg2d, StageInitClearsTheRevealedMarginsOncePerFrame)
{
    for (const uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u}) {
        gpu_set_gp0_source(0xFFFFFFFF);
        gpu_write_gp0(w);
    }
    ws_nw_sync_target();
    ASSERT_NE(sw::g_wide_cur, nullptr);
    const auto wide = [](int x, int y) { return sw::g_wide_cur[size_t(y) * size_t(sw::g_wide_w) + size_t(x + sw::wide_shift())]; };
    const auto paint = [&] {
        for (int y = 0; y < 240; ++y)
            for (int x = -53; x < 373; ++x)
                sw::g_wide_cur[size_t(y) * size_t(sw::g_wide_w) + size_t(x + sw::wide_shift())] = 0x1234;
    };
    paint();
    const uint32_t g0 = g_tarn_void_generation;
    psx_ws_tarn_bg_stage_init();  // clear_reveal off
    EXPECT_EQ(g_tarn_void_generation, g0);
    gpu_ws_set_clear_reveal(1);
    psx_ws_tarn_bg_stage_init();
    psx_ws_tarn_bg_stage_init();
    EXPECT_EQ(g_tarn_void_generation, g0 + 1);
    EXPECT_EQ(wide(-53, 10), 0);
    EXPECT_EQ(wide(-1, 200), 0);
    EXPECT_EQ(wide(372, 100), 0);
    EXPECT_EQ(wide(0, 100), 0x1234);
    EXPECT_EQ(wide(319, 100), 0x1234);
    // With a host arena the generation still grows, but the margins are the host's.
    paint();
    gpu_ws_bg2d_set_host_arena(0x80100000, 0x400);
    ++s_frame_count;
    psx_ws_tarn_bg_stage_init();
    EXPECT_EQ(g_tarn_void_generation, g0 + 2);
    EXPECT_EQ(wide(-53, 10), 0x1234);
}

}  // namespace
