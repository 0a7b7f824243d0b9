// The ordering-table UI pre-pass on guest ordering tables written into RAM: which commands become
// HUD items, how they are kept, grouped and anchored, the caps on damaged lists, the validators
// during a real DMA channel 2 walk, the JSON dump; and the primitive census's CSV dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gpu_state.h"
#include "../temp_dir.h"
#include "psx/cycles.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_linked_list.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/timers.h"

namespace {

constexpr uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;
constexpr uint32_t kDpcr = 0x1F8010F0, kMadr2 = 0x1F8010A0, kBcr2 = 0x1F8010A4, kChcr2 = 0x1F8010A8;

uint32_t flat(uint8_t op, uint16_t c15)
{
    const uint32_t r = (c15 & 31u) << 3, g = ((c15 >> 5) & 31u) << 3, b = ((c15 >> 10) & 31u) << 3;
    return uint32_t(op) << 24 | b << 16 | g << 8 | r;
}
uint32_t ram(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFC), 4);
    return v;
}
void set_ram(uint32_t addr, uint32_t v) { std::memcpy(g_psx_ram + (addr & 0x1FFFFC), &v, 4); }
uint16_t vram(int x, int y) { return gpu_get_vram_ptr()[y * 1024 + x]; }

// An ordering table built node by node in guest RAM, each node linked after the previous one.
struct Ot {
    uint32_t at = 0x10000, first = 0, last = 0;
    uint32_t add(const std::vector<uint32_t>& w)
    {
        const uint32_t node = at;
        set_ram(node, uint32_t(w.size()) << 24 | 0xFFFFFF);
        for (size_t i = 0; i < w.size(); ++i)
            set_ram(node + 4 + 4 * uint32_t(i), w[i]);
        if (last)
            set_ram(last, (ram(last) & 0xFF000000u) | node);
        else
            first = node;
        last = node;
        at += 4 * uint32_t(w.size() + 1);
        return node;
    }
    uint32_t slot() { return add({}); }
};

const WsUiItem* item_of(uint32_t node)
{
    for (uint32_t i = 0; i < ws_ui_prepass_count; ++i)
        if (ws_ui_prepass[i].src == psx_gpu_packet_key(node + 4))
            return &ws_ui_prepass[i];
    return nullptr;
}

class WsPrepass : public ::testing::Test {
protected:
    uint64_t saved_frame = 0;
    uint32_t sr = 0;
    void SetUp() override
    {
        saved_frame = s_frame_count;
        s_frame_count = 100;
        // The stale counters only ever grow in a run: each test counts from zero.
        std::memset(ws_ui_stale_why, 0, sizeof ws_ui_stale_why);
        ws_ui_stale_addr = 0;
        memory_reset();
        mod_memory_reset();
        memory_set_sr_ptr(&sr);
        timers_init();
        dma_init();
        psx_write_word(kDpcr, 0x00000800);
        gr_set_backend(GR_KIND_SOFTWARE);
        gpu_init();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        gpu_write_gp1(0x04000002);  // DMA: CPU to GP0
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);  // widened even without 3D this frame
        gpu_ws_set_auto_ui_squash(1);
        gp0(0xE3000000);
        gp0(0xE4000000 | 239u << 10 | 319u);
        gp0(0xE5000000);
    }
    void TearDown() override
    {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        std::memset(g_psx_ram, 0, 0x200000);
        s_frame_count = saved_frame;
        psx_in_device_service = 0;
        memory_set_sr_ptr(nullptr);  // `sr` goes with the fixture
        gpu_init();
    }
    static void gp0(uint32_t w)
    {
        gpu_set_gp0_source(0xFFFFFFFF);
        gpu_write_gp0(w);
    }
    static void dma_list(uint32_t start)
    {
        psx_write_word(kMadr2, start);
        psx_write_word(kBcr2, 0);
        psx_write_word(kChcr2, 0x01000401);
    }

    // A frame's table: a 3D slot, a panel slot and the HUD slot with candidates of every kind.
    struct Hud {
        uint32_t before, tri3d, panel, far_quad, left, right, part, loose_tri, too_big, wide, full, line, empty,
            skew;
    };
    static Hud build_hud(Ot& ot)
    {
        Hud h{};
        h.before = ot.add({flat(0x60, kRed), xy(10, 10), xy(20, 8)});  // before the first slot
        ot.slot();
        h.tri3d = ot.add({flat(0x20, kGreen), xy(0, 0), xy(100, 0), xy(0, 100)});
        ot.slot();
        h.panel = ot.add({flat(0x28, kGreen), xy(270, 6), xy(320, 6), xy(270, 24), xy(320, 24)});
        h.far_quad = ot.add({flat(0x28, kGreen), xy(100, 100), xy(130, 100), xy(100, 110), xy(130, 110)});
        ot.slot();
        h.left = ot.add({flat(0x60, kBlue), xy(10, 10), xy(40, 8)});
        h.right = ot.add({flat(0x60, kRed), xy(280, 10), xy(40, 8)});
        h.part = ot.add({flat(0x20, kGreen), xy(12, 11), xy(20, 11), xy(12, 16)});
        h.loose_tri = ot.add({flat(0x20, kGreen), xy(150, 150), xy(160, 150), xy(150, 160)});
        h.too_big = ot.add({flat(0x60, kGreen), xy(0, 140), xy(200, 70)});
        h.wide = ot.add({flat(0x60, kGreen), xy(60, 180), xy(200, 50)});
        h.full = ot.add({flat(0x60, kGreen), xy(0, 200), xy(320, 20)});
        h.line = ot.add({flat(0x40, kGreen), xy(0, 0), xy(10, 10)});
        h.empty = ot.add({flat(0x60, kGreen), xy(50, 50), xy(0, 8)});
        h.skew = ot.add({flat(0x28, kGreen), xy(100, 60), xy(120, 65), xy(100, 80), xy(120, 80)});
        return h;
    }
};

TEST_F(WsPrepass, CommandsBeforeTheFirstSlotGiveNoItemsAndNoRank)
{
    Ot ot;
    ot.add({flat(0x60, kRed), xy(10, 10), xy(20, 8)});
    ot.add({flat(0x60, kRed), xy(280, 10), xy(20, 8)});
    const uint32_t gen = ws_ui_prepass_gen;
    gpu_ws_prepass_linked_list(0x80000000 | ot.first);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_node_count, 2u);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
    EXPECT_GT(ws_ui_prepass_gen, gen);
    EXPECT_EQ(ws_ui_prepass_nodes[0].key, ot.first);
    EXPECT_EQ(ws_ui_prepass_nodes[0].count, 3u);

    // Without the squash (or the squeeze) the list is not read at all.
    gpu_ws_set_auto_ui_squash(0);
    ot.slot();
    ot.add({flat(0x60, kRed), xy(280, 10), xy(20, 8)});
    gpu_ws_prepass_linked_list(ot.first);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
}

TEST_F(WsPrepass, HudOfTheLastSlotIsKeptGroupedAndAnchored)
{
    Ot ot;
    const Hud h = build_hud(ot);
    gpu_ws_prepass_linked_list(ot.first);
    EXPECT_EQ(ws_ui_prepass_rank, 2);
    EXPECT_EQ(ws_ui_prepass_node_count, 17u);
    // Kept, in list order: the panel behind the right bar, both bars, the part inside the left bar,
    // and the wide box that is not tall enough to be scenery.
    ASSERT_EQ(ws_ui_prepass_count, 5u);
    const uint32_t order[] = {h.panel, h.left, h.right, h.part, h.wide};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(ws_ui_prepass[i].src, order[i] + 4) << i;
    for (uint32_t n : {h.before, h.tri3d, h.far_quad, h.loose_tri, h.too_big, h.full, h.line, h.empty, h.skew})
        EXPECT_EQ(item_of(n), nullptr) << std::hex << n;
    const uint32_t rejects[9] = {1, 1, 1, 2, 0, 4, 0, 1, 1};  // opcode .. enclosed_parts
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ws_ui_reject[i], rejects[i]) << i;
    ASSERT_EQ(ws_ui_rankdrop_count, 4u);
    EXPECT_EQ(ws_ui_rankdrop[0].opcode, 0x20);
    EXPECT_EQ(ws_ui_rankdrop[0].rank, 0);
    EXPECT_EQ(ws_ui_rankdrop[3].opcode, 0x28);
    EXPECT_EQ(ws_ui_rankdrop[3].w, 20);

    struct Want {
        uint32_t node;
        int32_t x, w, y, h, anchor, anchor_y;
        uint8_t not_axis;
    };
    const Want want[] = {
        {h.panel, 270, 50, 6, 18, 320, 6, 0},   {h.left, 10, 40, 10, 8, 0, 10, 0},
        {h.right, 280, 40, 10, 8, 320, 6, 0},   {h.part, 12, 8, 11, 5, 0, 10, 1},
        {h.wide, 60, 200, 180, 50, 160, 230, 0},
    };
    for (const Want& w : want) {
        const WsUiItem* it = item_of(w.node);
        ASSERT_NE(it, nullptr) << std::hex << w.node;
        EXPECT_EQ(it->x, w.x) << std::hex << w.node;
        EXPECT_EQ(it->w, w.w) << std::hex << w.node;
        EXPECT_EQ(it->y2, w.y) << std::hex << w.node;
        EXPECT_EQ(it->h2, w.h) << std::hex << w.node;
        EXPECT_EQ(it->anchor, w.anchor) << std::hex << w.node;
        EXPECT_EQ(it->anchor_y, w.anchor_y) << std::hex << w.node;
        EXPECT_EQ(it->not_axis, w.not_axis) << std::hex << w.node;
        EXPECT_EQ(it->full_width_area, 1);
    }
    EXPECT_EQ(item_of(h.panel)->root, item_of(h.right)->root);
    EXPECT_EQ(item_of(h.left)->root, item_of(h.part)->root);
    EXPECT_NE(item_of(h.left)->root, item_of(h.right)->root);
    EXPECT_EQ(item_of(h.right)->words, 3u);
    EXPECT_EQ(item_of(h.right)->rank, 2);
    EXPECT_EQ(item_of(h.panel)->rank, 1);
    // Keys: band of the vertical centre, family bit; rectangles hash their size word's top half.
    const uint32_t band14 = uint32_t((14 * 43691) >> 17) & 0xF8;
    EXPECT_EQ(item_of(h.right)->key, (8u * 0x9E3779B1u) ^ band14 ^ 2u);
    EXPECT_EQ(item_of(h.panel)->key, (uint32_t((15 * 43691) >> 17) & 0xF8) ^ 1u);
    EXPECT_EQ(ws_auto_ui_dense, 0);
}

TEST_F(WsPrepass, BackingPanelJoinsBelowAGapOfFive)
{
    for (const auto& [gap, kept] : {std::pair{4, true}, std::pair{5, false}, std::pair{0, true}}) {
        Ot ot;
        ot.slot();
        // A small flat quad one slot below the HUD, above the bar and overlapping it horizontally.
        const int32_t bottom = 40 - gap;
        const uint32_t panel =
            ot.add({flat(0x28, kGreen), xy(20, bottom - 10), xy(60, bottom - 10), xy(20, bottom), xy(60, bottom)});
        ot.slot();
        const uint32_t bar = ot.add({flat(0x60, kRed), xy(30, 40), xy(40, 8)});
        gpu_ws_prepass_linked_list(ot.first);
        EXPECT_NE(item_of(bar), nullptr) << gap;
        EXPECT_EQ(item_of(panel) != nullptr, kept) << gap;
        EXPECT_EQ(ws_ui_reject[7], kept ? 1u : 0u) << gap;
        std::memset(g_psx_ram, 0, 0x20000);
    }
}

TEST_F(WsPrepass, ThirtyTwoItemsMakeTheHudDenseUnlessTheGteGameModeIsSet)
{
    for (const auto& [count, game_mode, dense] :
         {std::tuple{32, 0, 1}, std::tuple{31, 0, 0}, std::tuple{32, 1, 0}}) {
        gpu_ws_set_gte_game_mode(game_mode);
        Ot ot;
        ot.slot();
        for (int i = 0; i < count; ++i)
            ot.add({flat(0x70, kRed), xy(10 + (i % 8) * 30, 10 + (i / 8) * 20)});
        gpu_ws_prepass_linked_list(ot.first);
        EXPECT_EQ(ws_ui_prepass_count, uint32_t(count));
        EXPECT_EQ(ws_auto_ui_dense, dense) << count << " " << game_mode;
        if (dense) {  // dense: every item keeps to the middle
            EXPECT_EQ(ws_ui_prepass[0].anchor, 160);
        }
    }
}

TEST_F(WsPrepass, LoopingAndOverlongListsAreAbandonedAndFarLinksStayInRam)
{
    // A HUD item in a two-node loop: the node cap ends the walk and nothing is kept.
    Ot ot;
    ot.slot();
    const uint32_t bar = ot.add({flat(0x60, kRed), xy(280, 10), xy(40, 8)});
    set_ram(bar, (ram(bar) & 0xFF000000u) | ot.first);
    gpu_ws_prepass_linked_list(ot.first);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_node_count, 0u);
    EXPECT_EQ(ws_ui_reject[4], 2048u + 1u);  // the bar's 2049th to 4096th copies, then the node cap
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);

    // 8193 nodes with an end: still over the cap.
    std::memset(g_psx_ram, 0, 0x20000);
    Ot many;
    many.slot();
    many.add({flat(0x60, kRed), xy(280, 10), xy(40, 8)});
    for (int i = 0; i < 8191; ++i)
        many.slot();
    gpu_ws_prepass_linked_list(many.first);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_reject[4], 1u);

    // Links and starts beyond RAM (I/O, the top of the address space) wrap into RAM, like the DMA.
    std::memset(g_psx_ram, 0, 0x90000);
    Ot far;
    far.slot();
    const uint32_t hud = far.add({flat(0x60, kRed), xy(280, 10), xy(40, 8)});
    set_ram(hud, (ram(hud) & 0xFF000000u) | 0xFFFFF0);  // physical 0x1FFFF0 with 2 MiB of RAM
    set_ram(0x1FFFF0, 0x00FFFFFF);
    set_ram(0x1810, 0x00FFFFFF);
    gpu_ws_prepass_linked_list(0x1F801810u);  // the GPU port's address wraps to RAM 0x1810: empty
    EXPECT_EQ(ws_ui_prepass_node_count, 1u);
    gpu_ws_prepass_linked_list(far.first);
    EXPECT_EQ(ws_ui_prepass_node_count, 3u);
    EXPECT_EQ(ws_ui_prepass_count, 1u);
}

// Through the DMA controller: the real walk of an unchanged list keeps the items, and the draw path
// moves the bars to the screen edges.
TEST_F(WsPrepass, DmaWalkOfAnUnchangedListKeepsTheHudAndDrawsItAtTheEdges)
{
    Ot ot;
    const Hud h = build_hud(ot);
    const uint32_t before = uint32_t(ws_auto_ui_transform_count);
    dma_list(ot.first);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(ws_ui_prepass_count, 5u);
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(ws_ui_stale_why[i], 0u) << i;
    EXPECT_GT(ws_auto_ui_transform_count, before);
    // The right bar (280..319) keeps to the right edge squeezed by 3/4; the left bar to the left.
    EXPECT_EQ(vram(300, 12), kRed);
    EXPECT_EQ(vram(319, 12), kRed);
    EXPECT_NE(vram(284, 12), kRed);
    EXPECT_EQ(vram(30, 12), kBlue);
    EXPECT_NE(vram(45, 12), kBlue);
    (void)h;
}

TEST_F(WsPrepass, ChangesDuringTheWalkDropTheItems)
{
    struct Case {
        const char* what;
        int why;
    };
    for (const Case c : {Case{"link", 3}, Case{"count", 3}, Case{"words", 5}}) {
        std::memset(g_psx_ram, 0, 0x20000);
        dma_init();
        psx_write_word(kDpcr, 0x00000800);
        Ot ot;
        const Hud h = build_hud(ot);
        const uint32_t why[6] = {ws_ui_stale_why[0], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3],
                                 ws_ui_stale_why[4], ws_ui_stale_why[5]};
        psx_in_device_service = 1;  // the walk then runs from the device service, after the change
        dma_list(ot.first);
        psx_in_device_service = 0;
        ASSERT_EQ(ws_ui_prepass_count, 5u) << c.what;
        if (c.why == 5) {
            set_ram(h.left + 4, flat(0x60, kGreen));
        } else if (std::string(c.what) == "link") {
            set_ram(h.tri3d, (ram(h.tri3d) & 0xFF000000u) | h.left);  // skip the panel slot
        } else {
            set_ram(h.wide, (ram(h.wide) & 0x00FFFFFFu) | 2u << 24);  // two words only
        }
        dma_advance(1u << 20);
        EXPECT_FALSE(dma_gpu_linked_list_active()) << c.what;
        EXPECT_EQ(ws_ui_prepass_count, 0u) << c.what;
        EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF) << c.what;
        EXPECT_EQ(ws_ui_stale_why[c.why], why[c.why] + 1) << c.what;
        EXPECT_EQ(ws_ui_reject[6], 1u) << c.what;
        const uint32_t changed = c.why == 5 ? h.left : (c.what[0] == 'l' ? h.tri3d : h.wide);
        EXPECT_EQ(ws_ui_stale_addr, changed) << c.what;
    }
}

TEST_F(WsPrepass, ValidatorsFindNodesByKeyAndCompareCountAndContent)
{
    Ot ot;
    const Hud h = build_hud(ot);
    const auto fresh = [&] {
        gpu_ws_prepass_linked_list(ot.first);
        ASSERT_EQ(ws_ui_prepass_count, 5u);
    };
    const uint32_t why2 = ws_ui_stale_why[2], why4 = ws_ui_stale_why[4], why5 = ws_ui_stale_why[5];
    fresh();
    // Matching headers and nodes, in any order, leave everything in place.
    gpu_ws_validate_linked_list_node(h.right, 3);
    gpu_ws_validate_linked_list_header(h.left, ram(h.left));
    gpu_ws_validate_linked_list_node(h.panel - 4, 0);  // the slot before the panel
    EXPECT_EQ(ws_ui_prepass_count, 5u);
    EXPECT_EQ(ws_packet_guard(nullptr, 0), 0x44BD2BD473CCF799ull);  // the hash of an empty node
    gpu_ws_validate_linked_list_node(0x90000, 0);  // never seen
    EXPECT_EQ(ws_ui_stale_why[2], why2 + 1);
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    fresh();
    gpu_ws_validate_linked_list_node(h.right, 2);
    EXPECT_EQ(ws_ui_stale_why[4], why4 + 1);
    fresh();
    set_ram(h.right + 8, xy(100, 10));
    gpu_ws_validate_linked_list_node(h.right, 3);
    EXPECT_EQ(ws_ui_stale_why[5], why5 + 1);
    // With no items nothing is checked.
    gpu_ws_validate_linked_list_node(0x90000, 0);
    EXPECT_EQ(ws_ui_stale_why[2], why2 + 1);
}

TEST_F(WsPrepass, JsonHeadIsExactAndSmallBuffersKeepAValidPrefix)
{
    gpu_ws_prepass_linked_list(0x1000);  // empty memory: one empty node, nothing kept
    for (int i = 0; i < 9; ++i)
        ws_ui_reject[i] = uint32_t(i + 1);
    for (int i = 1; i <= 5; ++i)
        ws_ui_stale_why[i] = uint32_t(i);
    ws_ui_stale_addr = 0x1234;
    char buf[4096];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    const std::string want =
        "\"active\":1,\"squash\":1,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
        "\"rejected\":{\"opcode\":1,\"not_axis\":2,\"degenerate\":3,\"too_big\":4,\"cap\":5,\"rank\":6,\"stale\":7},"
        "\"stale_why\":[1,2,3,4,5],\"stale_addr\":\"0x00001234\",\"backing_panels\":8,\"enclosed_parts\":9,\"n\":0,"
        "\"rank_dropped\":[],\"items\":[]";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, int(want.size()));

    Ot ot;
    const Hud h = build_hud(ot);
    gpu_ws_prepass_linked_list(ot.first);
    const int full = psx_ws_ui_groups_json(buf, sizeof buf);
    ASSERT_LT(full, int(sizeof buf));
    const std::string all(buf);
    EXPECT_NE(all.find("\"rank\":2,"), std::string::npos);
    EXPECT_NE(all.find("{\"op\":\"20\",\"rank\":0,\"x\":0,\"w\":100,\"y\":0,\"h\":100}"), std::string::npos);
    char src[16];
    std::snprintf(src, sizeof src, "%08x", h.right + 4);
    EXPECT_NE(all.find("{\"i\":2,\"op\":\"60\",\"key\":\""), std::string::npos);
    EXPECT_NE(all.find(std::string("\"x\":280,\"w\":40,\"y\":10,\"h\":8,\"band\":0,\"family\":2,\"anchor\":320,\"src\":\"") +
                       src + "\"}"),
              std::string::npos);
    EXPECT_EQ(all.back(), ']');
    const size_t head = all.find("\"rank_dropped\"");
    ASSERT_NE(head, std::string::npos);
    for (size_t size : {size_t(0), size_t(1), size_t(40), size_t(400), size_t(700)}) {
        std::vector<char> small(size + 1, '\x7F');
        const int r = psx_ws_ui_groups_json(size ? small.data() : nullptr, size);
        EXPECT_EQ(small[size], '\x7F') << size;  // nothing past the buffer
        if (!size)
            continue;
        const std::string got(small.data());
        EXPECT_EQ(got.size(), std::min(size_t(r), size - 1)) << size;
        const size_t same = std::min(got.size(), head);  // the head is the same whatever the space
        EXPECT_EQ(got.substr(0, same), all.substr(0, same)) << size;
        if (size_t(r) < size) {  // it fit: a whole document, the lists shortened where space ran low
            EXPECT_EQ(got.back(), ']') << size;
        }
    }
}

// --- census -------------------------------------------------------------------------------------

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST_F(WsPrepass, CensusDumpWritesTheFramesAskedForOldestFirst)
{
    EXPECT_EQ(gpu_ws_census_set(1), 1);
    const TempDir dir;
    const std::string path = (dir.path / "ws_census_test.csv").string();
    const uint64_t seq0 = gpu_ws_census_seq();
    for (uint32_t f : {40u, 41u, 42u}) {
        s_frame_count = f;
        const uint32_t node = 0x20000 + f * 0x40;
        const std::vector<uint32_t> w = {flat(0x60, kRed), xy(int(f), 7), xy(4, 4)};
        for (size_t i = 0; i < w.size(); ++i) {
            set_ram(node + 4 + 4 * uint32_t(i), w[i]);
            gpu_set_gp0_source(node + 4 + 4 * uint32_t(i));
            gpu_write_gp0(w[i]);
        }
    }
    ASSERT_EQ(gpu_ws_census_seq(), seq0 + 3);
    EXPECT_EQ(gpu_ws_census_dump(41, 42, path.c_str()), 2);
    const auto rows = lines_of(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_EQ(rows[1], "41,0x00020A44,0,0,41,7,41,41,0,0x60,0");
    EXPECT_EQ(rows[2], "42,0x00020A84,0,0,42,7,42,42,0,0x60,0");
    // A range the ring no longer holds: the header only.
    EXPECT_EQ(gpu_ws_census_dump(900000, 900001, path.c_str()), 0);
    EXPECT_EQ(lines_of(path).size(), 1u);
    EXPECT_EQ(gpu_ws_census_dump(0, 100, "/nonexistent-dir/x/census.csv"), -1);

    // Switched off, nothing is recorded.
    EXPECT_EQ(gpu_ws_census_set(0), 0);
    gp0(0x70000000);
    gp0(xy(1, 1));
    EXPECT_EQ(gpu_ws_census_seq(), seq0 + 3);
    EXPECT_EQ(gpu_ws_census_set(5), 1);
}

TEST_F(WsPrepass, CensusRingWrapsAndDumpsTheNewestRecordsInOrder)
{
    gp0(0x70000000);  // makes sure the ring exists
    gp0(xy(1, 1));
    ASSERT_NE(ws_census, nullptr);
    const uint64_t saved = ws_census_seq;
    for (uint32_t i = 0; i < WS_CENSUS_RECORDS; ++i)
        ws_census[i].frame = 0;
    // Written WS_CENSUS_RECORDS + 3 records: the three newest overwrote slots 0..2, slot 3 is oldest.
    ws_census_seq = uint64_t(WS_CENSUS_RECORDS) + 3;
    for (uint32_t i = 0; i < 3; ++i)
        ws_census[i].frame = 7000 + i;
    ws_census[3].frame = 6000;
    ws_census[WS_CENSUS_RECORDS - 1].frame = 6500;
    const TempDir dir;
    const std::string path = (dir.path / "ws_census_wrap.csv").string();
    EXPECT_EQ(gpu_ws_census_dump(6000, 8000, path.c_str()), 5);
    const auto rows = lines_of(path);
    ASSERT_EQ(rows.size(), 6u);
    const char* frames[] = {"6000,", "6500,", "7000,", "7001,", "7002,"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rows[size_t(i) + 1].rfind(frames[i], 0), 0u) << rows[size_t(i) + 1];
    ws_census_seq = saved;
}

}  // namespace
