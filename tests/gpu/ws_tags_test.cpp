// Widescreen packet tags: guard hashing, ageing, probing and replacement, setter acceptance,
// lookups on the current GP0 command, the backdrop class and the linked-list rank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gpu_state.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_linked_list.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/gr_backend.h"
#include "psx/sw_renderer.h"

namespace {

// Only the low 21 address bits count: 0x80010004 lands at offset 0x10004 of the 2 MiB guest RAM.
// The mask applies to the start address alone, so the block has to end before offset 0x200000.
void ram_words(uint32_t addr, const std::vector<uint32_t>& w)
{
    std::memcpy(g_psx_ram + (addr & 0x1FFFFF), w.data(), w.size() * 4);
}

// The mask clears the low two bits as well as the segment, so the read is word aligned whatever
// the address. memcpy avoids reading the byte array through a uint32_t pointer.
uint32_t ram_read_word(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFC), 4);
    return v;
}

// One command and colour word, then four vertices with y in the high and x in the low half:
// (16,16), (32,16), (16,32), (32,32). Five words in all, which is the word count the mask lookups
// pass.
const std::vector<uint32_t> kFlatQuad = {0x28FF0000, 0x00100010, 0x00100020, 0x00200010, 0x00200020};
const std::vector<uint32_t> kFlatTri = {0x20FF0000, 0x00100010, 0x00100020, 0x00200010};
const std::vector<uint32_t> kShadedQuad = {0x38FF0000, 0x00100010, 0x0000FF00, 0x00100020,
                                           0x000000FF, 0x00200010, 0x00FF0000, 0x00200020};
// Command and colour, position (16,16), texture word with u = 16 in its low byte, then the size:
// 0x00100020 is 16 high and 32 wide. The variants in the setter table change the last two words.
const std::vector<uint32_t> kTexRect = {0x64808080, 0x00100010, 0x7FC00010, 0x00100020};
const std::vector<uint32_t> kTexTri = {0x24808080, 0x00100010, 0x7FC00000, 0x00100020,
                                       0x00080010, 0x00200010, 0x00000010};

// Gives each test a fresh GPU at 16:9 in mode 2, with the frame counter at a known value because
// tags age by it. Tests that need projection mode switch to mode 1 themselves.
class WsTagsTest : public ::testing::Test {
protected:
    uint64_t saved_frame = 0;
    void SetUp() override
    {
        saved_frame = s_frame_count;
        s_frame_count = 10;
        gpu_init();
        gpu_write_gp1(0x08000001);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        g_dbg_mode = 0;
    }
    // These settings, guest RAM and the frame counter are globals that would carry over into the
    // next test, so they are put back here. State a test sets beyond this list, such as the host
    // background arena, has to be reset by that test.
    void TearDown() override
    {
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        g_dbg_mode = 0;
        std::memset(g_psx_ram, 0, 0x200000);
        s_frame_count = saved_frame;
        gpu_init();
    }
    // Places the packet at node + 4 and makes it the current GP0 command from that address.
    static void current(uint32_t node, const std::vector<uint32_t>& w)
    {
        // Both copies are needed. A setter gets just the node address and reads the packet from
        // guest RAM, while the lookups check the words in the command buffer.
        ram_words(node + 4, w);
        std::memcpy(gp0_cmd_buf, w.data(), w.size() * 4);
        gp0_words_needed = int(w.size());
        gp0_cmd_source_addr = node + 4;
    }
    static void frame(uint32_t f) { s_frame_count = f; }
};

TEST(WsGuard, KnownAnswers)
{
    // A null pointer is valid when the count is zero. The two constants pin the hash, so any
    // change to the mixing or the seed shows up here.
    EXPECT_EQ(ws_packet_guard(nullptr, 0), 0x44BD2BD473CCF799ull);
    const uint32_t w[] = {0x20FF0000, 0x00100010, 0x00100020, 0x00200010};
    EXPECT_EQ(ws_packet_guard(w, 4), 0x97A0CCBA82238800ull);
    uint32_t changed[4];
    std::memcpy(changed, w, sizeof w);
    // One flipped colour bit has to change the guard, and so does dropping the last word below.
    // Otherwise a rewritten packet at the same address would still match its old tag.
    changed[0] ^= 0x100;
    EXPECT_NE(ws_packet_guard(changed, 4), ws_packet_guard(w, 4));
    EXPECT_NE(ws_packet_guard(w, 3), ws_packet_guard(w, 4));
}

TEST_F(WsTagsTest, TagsLiveThreeFramesAndStopMatchingChangedPackets)
{
    frame(10);
    current(0x80010000, kFlatQuad);
    gpu_ws_tag_screen_mask_quad(0x80010000);
    gpu_ws_tag_hud_prim(0x80010000, -7);
    // Setters take the node address, but the key comes from the packet itself, one word further
    // on.
    const uint32_t key = psx_gpu_packet_key(0x80010004);
    WsTagStats before;
    // The counters are cumulative, so the test compares differences from this point and does not
    // assume they start at zero.
    gpu_ws_get_tag_stats(&before, nullptr);
    struct Step {
        uint32_t f;
        int match;
    };
    // The tags are stamped with frame 10. Ages 0, 1 and 2 match, age 3 is too old, and frame 9
    // lies before the stamp, which must not pass as a huge or negative age.
    for (const Step s : {Step{10, 1}, Step{11, 1}, Step{12, 1}, Step{13, 0}, Step{9, 0}}) {
        frame(s.f);
        EXPECT_EQ(ws_screen_mask_tag_lookup(key, 5, s.f), s.match) << s.f;
        int sign = 0;
        EXPECT_EQ(ws_explicit_hud_anchor(&sign), s.match) << s.f;
        if (s.match) {
            // The setter was given -7, but the lookup reports just the sign.
            EXPECT_EQ(sign, -1);
        }
    }
    WsTagStats st;
    gpu_ws_get_tag_stats(&st, nullptr);
    // Six lookups succeed in the loop, three for the mask and three for the HUD anchor, yet this
    // block rises by three: it counts one of the two kinds.
    EXPECT_EQ(st.hits - before.hits, 3u);
    EXPECT_EQ(st.stale - before.stale, 2u);  // frame 13 too old, frame 9 in the future

    // The game rewrites the colour: the lookup answers "changed" and counts it.
    frame(11);
    std::vector<uint32_t> recoloured = kFlatQuad;
    recoloured[0] = 0x2800FF00;
    // Rewrites the packet without tagging it again, so the stored guard still belongs to the old
    // colour while address and age would both match.
    current(0x80010000, recoloured);
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0);
    EXPECT_EQ(ws_screen_mask_tag_lookup(key, 5, 11), 0);
    gpu_ws_get_tag_stats(&st, nullptr);
    EXPECT_EQ(st.mismatched - before.mismatched, 1u);
    // An unknown source matches nothing.
    gp0_cmd_source_addr = 0xFFFFFFFF;
    EXPECT_EQ(ws_explicit_hud_anchor(nullptr), 0);
}

TEST_F(WsTagsTest, NinthKeyOnOneHomeSlotReplacesTheHighestStaleProbeElseHome)
{
    // Node addresses 0x10000 apart share the home slot in a 4096-entry table.
    auto node = [](int i) { return 0x80020000u + uint32_t(i) * 0x10000u; };
    // The nodes hold identical words, so the guard cannot tell them apart and a hit depends on key
    // and age. The packet is made current again first because the lookup checks the command
    // buffer.
    auto lookup = [&](int i, uint32_t f) {
        current(node(i), kFlatQuad);
        return ws_screen_mask_tag_lookup(psx_gpu_packet_key(node(i) + 4), 5, f);
    };
    frame(20);
    // With one shared home slot, node i ends up i probes after it, which fills all eight probes.
    for (int i = 0; i < 8; ++i) {
        current(node(i), kFlatQuad);
        gpu_ws_tag_screen_mask_quad(node(i));
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(lookup(i, 20), 1) << i;
    // All eight are fresh: the ninth takes the home slot.
    current(node(8), kFlatQuad);
    // No probe is free or stale, so node 8 overwrites node 0 in the home slot. Nodes 1 to 7 must
    // survive.
    gpu_ws_tag_screen_mask_quad(node(8));
    EXPECT_EQ(lookup(8, 20), 1);
    EXPECT_EQ(lookup(0, 20), 0);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(lookup(i, 20), 1) << i;

    // Renew all but probes 5 and 6 later: the tenth replaces probe 6, the highest stale one.
    frame(30);
    // Entries stamped 20 are ten frames old at frame 30 and count as stale. Node 8 now holds probe
    // 0, so this list renews probes 0 to 4 and 7 and leaves 5 and 6 replaceable.
    for (int i : {8, 1, 2, 3, 4, 7}) {
        current(node(i), kFlatQuad);
        gpu_ws_tag_screen_mask_quad(node(i));
    }
    current(node(9), kFlatQuad);
    gpu_ws_tag_screen_mask_quad(node(9));
    EXPECT_EQ(lookup(9, 30), 1);
    EXPECT_EQ(lookup(6, 30), 0);
    for (int i : {8, 1, 2, 3, 4, 7})
        EXPECT_EQ(lookup(i, 30), 1) << i;
}

TEST_F(WsTagsTest, SettersAcceptOnlyTheirPackets)
{
    // One row of the table: tag receives the node address, found then queries the current command,
    // and expect is the lookup's own result, which for repeat tags is the stored count and not
    // just 1.
    struct Case {
        const char* name;
        std::vector<uint32_t> packet;
        std::function<void(uint32_t)> tag;
        std::function<int()> found;
        int expect;
    };
    // The word count is read when the lambda runs, so it follows whichever packet is current. The
    // literal 10 must equal the frame set before the loop.
    auto mask = [] { return ws_screen_mask_tag_lookup(psx_gpu_packet_key(gp0_cmd_source_addr), uint32_t(gp0_words_needed), 10); };
    auto radial = [] { return ws_radial_screen_mask_tag() != 0.f ? 1 : 0; };
    auto backdrop = [] { return psx_ws_prim_in_backdrop(); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint32_t> semi_tri = kFlatTri;
    // Bit 25 of a GP0 polygon command selects semi-transparency, turning 0x20 into 0x22.
    semi_tri[0] |= 1u << 25;
    std::vector<uint32_t> wide_rect = kTexRect;
    wide_rect[3] = 0x00100101;  // width 257
    std::vector<uint32_t> edge_rect = kTexRect;
    edge_rect[2] = 0x7FC000F0;  // u 240 + width 16 = 256 fits
    edge_rect[3] = 0x00100010;
    std::vector<uint32_t> over_rect = kTexRect;
    over_rect[2] = 0x7FC000F1;  // u 241 + 16 passes the page
    over_rect[3] = 0x00100010;
    // Rows come in pairs around a limit where there is one: factor 64 is accepted and 64.5
    // refused, and u 240 + 16 = 256 fits the texture page while 241 + 16 = 257 does not.
    const std::vector<Case> cases = {
        {"mask on a triangle", kFlatTri, gpu_ws_tag_screen_mask_quad, mask, 0},
        {"mask on a flat quad", kFlatQuad, gpu_ws_tag_screen_mask_quad, mask, 1},
        {"mask on a shaded quad", kShadedQuad, gpu_ws_tag_screen_mask_quad, mask, 0},
        {"radial on a shaded quad", kShadedQuad, [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 2.f); }, radial, 1},
        {"radial factor 0.5", kFlatQuad, [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 0.5f); }, radial, 0},
        {"radial factor NaN", kFlatQuad, [nan](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, nan); }, radial, 0},
        {"radial factor 64", kFlatQuad, [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 64.f); }, radial, 1},
        {"radial factor 64.5", kFlatQuad, [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 64.5f); }, radial, 0},
        {"background opaque triangle", kFlatTri, gpu_ws_tag_background_prim, backdrop, 1},
        {"background semi triangle", semi_tri, gpu_ws_tag_background_prim, backdrop, 0},
        {"background rectangle", kTexRect, gpu_ws_tag_background_prim, backdrop, 1},
        {"repeat 4", kTexRect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 4); }, ws_repeat_rect_tag, 4},
        {"repeat 0", kTexRect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 0); }, ws_repeat_rect_tag, 0},
        {"repeat 4097", kTexRect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 4097); }, ws_repeat_rect_tag, 0},
        {"repeat too wide", wide_rect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 2); }, ws_repeat_rect_tag, 0},
        {"repeat at the page edge", edge_rect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 2); }, ws_repeat_rect_tag, 2},
        {"repeat past the page", over_rect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 2); }, ws_repeat_rect_tag, 0},
        {"feedback on a rectangle", kTexRect, gpu_ws_tag_feedback_rect, ws_feedback_rect_tag, 1},
        {"feedback on a quad", kFlatQuad, gpu_ws_tag_feedback_rect, ws_feedback_rect_tag, 0},
        {"reveal on a rectangle", kTexRect, gpu_ws_tag_black_reveal_rect, ws_reveal_clear_tag, 1},
        {"reveal on a triangle", kFlatTri, gpu_ws_tag_black_reveal_rect, ws_reveal_clear_tag, 0},
    };
    frame(10);
    uint32_t node = 0x80030000;
    for (const Case& c : cases) {
        // A new node for each case keeps a tag left by an earlier row from answering for a setter
        // that refused its packet.
        node += 0x100;
        current(node, c.packet);
        c.tag(node);
        EXPECT_EQ(c.found(), c.expect) << c.name;
    }
    // Closed gate: projection mode, a misaligned or a topmost address, an unreadable packet.
    gpu_ws_configure(16, 9, 0, 0, 1);
    current(0x80031000, kFlatQuad);
    gpu_ws_tag_screen_mask_quad(0x80031000);
    // Mode 2 is restored before the lookup, so the 0 shows that nothing was stored in mode 1 and
    // not merely that the lookup was switched off.
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(mask(), 0);
    gpu_ws_tag_screen_mask_quad(0x80031002);
    EXPECT_EQ(mask(), 0);
    // Taken after the earlier refusals, so that exactly the three calls below are counted.
    const uint64_t refused = gpu_ws_tag_refusals();
    gpu_ws_tag_screen_mask_quad(0xFFFFFFF8);            // outside guest memory
    gpu_ws_tag_radial_screen_mask_quad(0x80031000, nan);  // garbage factor
    gpu_ws_tag_world_primitive(0x80000000, 1);          // key 0
    EXPECT_EQ(gpu_ws_tag_refusals(), refused + 3);
}

TEST_F(WsTagsTest, ScreenTagsInProjectionMode)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    frame(40);
    current(0x80040000, kTexRect);
    // The arguments after the node are anchor, period and tile width. The first two calls each
    // break one limit and must leave no tag behind.
    gpu_ws_tag_tiled_strip(0x80040000, 100, 64, 0);
    int32_t anchor = 0;
    EXPECT_EQ(ws_screen_tag(&anchor), 0);  // tile width 0
    gpu_ws_tag_tiled_strip(0x80040000, 100, 5000, 32);
    EXPECT_EQ(ws_screen_tag(&anchor), 0);  // period over 4096
    gpu_ws_tag_tiled_strip(0x80040000, 100, 64, 32);
    EXPECT_EQ(ws_screen_tag(&anchor), 1);
    EXPECT_EQ(anchor, 100);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);  // scaled mode accepts a matching screen tag
    EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
    // Alters the command buffer and leaves RAM alone, which shows that the guard is checked
    // against the words being executed. Flipping the bit back below makes the same tag match
    // again, so a mismatch does not delete it.
    gp0_cmd_buf[0] ^= 1;  // changed packet
    EXPECT_EQ(ws_screen_tag(&anchor), 0);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    gp0_cmd_buf[0] ^= 1;
    gpu_ws_tag_stretched_prim(0x80040000, 50, 50, 0, 0);  // x0 == x1: refused, old tag stays
    EXPECT_EQ(ws_screen_tag(&anchor), 1);
    EXPECT_EQ(anchor, 100);
    // A valid call on the same node replaces the strip tag, and the anchor now reported is the
    // left end of the target span, -20 and no longer 100.
    gpu_ws_tag_stretched_prim(0x80040000, 10, 50, -20, 300);
    EXPECT_EQ(ws_screen_tag(&anchor), 1);
    EXPECT_EQ(anchor, -20);
    // The tag was stored in frame 40, so it is three frames old here and has expired.
    frame(43);
    EXPECT_EQ(ws_screen_tag(&anchor), 0);
}

uint32_t test_read_word(uint32_t addr) { return ram_read_word(addr); }

TEST_F(WsTagsTest, SpriteTagsMakeGameplayAndAnchorPrimitives)
{
    gpu_ws_configure(16, 9, 0x80050000, 0, 1);
    // The fixture switches full 2D on. It must be off here so that the game mode starts at 0 and
    // the sprite tag is what raises it.
    gpu_ws_set_full_2d(0);
    // The anchor is the low halfword read as a signed value: 0xFFF0 is -16.
    ram_words(0x80050000, {0x0000FFF0});  // anchor -16
    frame(60);
    EXPECT_EQ(ws_game_mode(), 0);
    CPUState ctx{};
    ctx.read_word = test_read_word;
    // Register 4 is a0, the first argument in the MIPS calling convention, and carries the
    // sprite's node address.
    ctx.gpr[4] = 0x80060000;
    psx_ws_sprite_tag(&ctx);
    EXPECT_EQ(ws_last_tag_stamp, 60);
    EXPECT_EQ(ws_game_mode(), 1);
    current(0x80060000, kTexRect);  // node header key (first pass)
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // current() adds 4, so passing node - 4 makes the command source equal the tagged address
    // itself. The call above gave node + 4, which matches through the header one word before it.
    current(0x80060000 - 4, kTexRect);  // packet key itself (second pass)
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    current(0x80070000, kTexRect);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    ctx.gpr[4] = 0x80000000;  // key 0: ignored
    psx_ws_sprite_tag(&ctx);
    gpu_ws_configure(16, 9, 0, 0, 1);  // no anchor address: ignored
    ctx.gpr[4] = 0x80070000;
    psx_ws_sprite_tag(&ctx);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

// Walks through the sources of the backdrop class in order of precedence, reusing two nodes: a
// textured triangle at 0x80080000 and a flat one at 0x80081000.
TEST_F(WsTagsTest, BackdropClassOrder)
{
    frame(70);
    current(0x80080000, kTexTri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    // Debug filter: mode 7 takes every primitive, mode 4 only tagged ones.
    g_dbg_mode = 7;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    current(0x80081000, kFlatTri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    g_dbg_mode = 4;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    g_dbg_mode = 8;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    psx_ws_dbg_gate_frame_snapshot();
    // The three matches are the two queries in mode 7 and the one in mode 8; the mode 4 query
    // found no tag. The snapshot publishes the count and starts a new one, so a second snapshot
    // without queries gives 0.
    EXPECT_EQ(g_dbg_match_n, 3u);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u);
    g_dbg_mode = 0;
    // Textured edges, the phase detector and the world tag.
    gpu_ws_set_nw_textured_edges(1, 50);
    current(0x80080000, kTexTri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    current(0x80081000, kFlatTri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_set_nw_phase_backdrop(1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);  // before the frame's first shaded polygon
    // The phase detector still claims this triangle, but the world tag outranks it and the class
    // drops to 0.
    gpu_ws_tag_world_primitive(0x80081000, 1);
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    gpu_ws_tag_hud_primitive(0x80081000, 1);  // same frame: the world flag stays
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    EXPECT_EQ(ws_primitive_role_sign(), 1);
    frame(71);
    gpu_ws_tag_hud_primitive(0x80081000, -1);  // a new frame: the role starts afresh
    EXPECT_EQ(ws_tagged_world_primitive(), 0);
    // 0x30 is the opcode of a shaded triangle. Noting it ends the background phase for this frame,
    // and the call returns the frame in which that happened.
    EXPECT_EQ(ws_bg_phase_note(0x30), 71);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);  // phase over
    // Widescreen off: nothing is backdrop, whatever the tags.
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    current(0x80080000, kTexTri);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(WsTagsTest, GpuResetFreesTagsAndBackgroundUse)
{
    frame(80);
    current(0x80090000, kFlatTri);
    gpu_ws_tag_background_prim(0x80090000);
    EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gpu_reset_state(0);
    // The packet is made current again after the reset, so the misses below come from the emptied
    // tables and not from a missing command.
    current(0x80090000, kFlatTri);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
}

// A snapshot load clears the used-byte tables: every entry stored before goes, wherever its slot,
// and so do entries stored after an earlier clear.
TEST_F(WsTagsTest, ClearFreesEveryStoredEntryOfEveryTable)
{
    // One row per tag table: a packet its setter accepts, the setter, and a lookup that gives
    // non-zero while the entry lives.
    struct Table {
        const char* name;
        std::vector<uint32_t> packet;
        std::function<void(uint32_t)> tag;
        std::function<int()> found;
    };
    const std::vector<Table> tables = {
        {"hud", kFlatQuad, [](uint32_t a) { gpu_ws_tag_hud_prim(a, 3); }, [] { return ws_explicit_hud_anchor(nullptr); }},
        {"mask", kFlatQuad, gpu_ws_tag_screen_mask_quad,
         [] { return ws_screen_mask_tag_lookup(psx_gpu_packet_key(gp0_cmd_source_addr), 5, 10); }},
        {"radial", kFlatQuad, [](uint32_t a) { gpu_ws_tag_radial_screen_mask_quad(a, 2.f); },
         [] { return ws_radial_screen_mask_tag() != 0.f ? 1 : 0; }},
        {"background", kFlatTri, gpu_ws_tag_background_prim, [] { return psx_ws_prim_in_backdrop(); }},
        {"repeat", kTexRect, [](uint32_t a) { gpu_ws_tag_repeat_rect(a, 4); }, ws_repeat_rect_tag},
        {"feedback", kTexRect, gpu_ws_tag_feedback_rect, ws_feedback_rect_tag},
        {"reveal", kTexRect, gpu_ws_tag_black_reveal_rect, ws_reveal_clear_tag},
    };
    // Nodes 0x2C bytes apart spread over every block of the large tables and wrap the small ones.
    auto node_at = [](int i) { return 0x80040000u + uint32_t(i) * 0x2C0u; };
    frame(10);
    for (int round = 0; round < 2; ++round) {
        for (const Table& t : tables)
            for (int i = 0; i < 24; ++i) {
                current(node_at(i), t.packet);
                t.tag(node_at(i));
                // Checked straight after storing, since later nodes may evict earlier ones from
                // the smaller tables. std::string makes this a comparison of text and not of
                // pointers. The repeat lookup returns its count, 4, where the others return 1.
                ASSERT_EQ(t.found(), t.name == std::string("repeat") ? 4 : 1) << t.name << " " << i;
            }
        gpu_ws_clear_tag_tables();
        for (const Table& t : tables)
            for (int i = 0; i < 24; ++i) {
                // Same words, same address and still frame 10, so any entry that survived the
                // clear would match.
                current(node_at(i), t.packet);
                EXPECT_EQ(t.found(), 0) << t.name << " " << i << " round " << round;
            }
    }
}

TEST_F(WsTagsTest, SplitGateAndLinkedListRank)
{
    // Both ages must be at most 8 frames for a split screen to be reported. The right side sits on
    // the limit here and is moved to 9 further down, which is enough to turn the result off.
    split_recent_left_age = 3;
    split_recent_right_age = 8;
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    const uint32_t values[] = {1, 2};
    // The gate lets a split through while the guest word at this address equals one of the listed
    // values. Nothing has been written there yet, so the result is 0 until the word becomes 2.
    gpu_ws_set_local_viewport_state_gate(0x800A0000, values, 2);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    ram_words(0x800A0000, {2});
    int split = -1, left = -1, right = -1;
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(split, 1);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 8);
    split_recent_right_age = 9;
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    // A count of zero removes the gate: the word 7 is in no list, yet the split is reported. It
    // also leaves no gate behind for later tests.
    gpu_ws_set_local_viewport_state_gate(0x800A0000, values, 0);  // no values: no gate
    split_recent_right_age = 0;
    ram_words(0x800A0000, {7});
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);

    gpu_ws_begin_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    // The second argument is the node's word count. An empty node advances the rank, from 0xFFFF
    // (no rank yet) to 0, while the four-word node after it keeps the rank it finds.
    gpu_set_gp0_linked_list_node(0x80001000, 0);
    EXPECT_EQ(gp0_ot_rank, 0);
    gpu_set_gp0_linked_list_node(0x80001004, 4);
    EXPECT_EQ(gp0_ot_rank, 0);
    gpu_set_gp0_linked_list_node(0x80001008, 0);
    EXPECT_EQ(gp0_ot_rank, 1);
    // Restoring 0xFFFF puts the counter back in its starting state, so the next empty node gets
    // rank 0 again and not 2.
    gpu_ws_restore_linked_list_rank(0xFFFF);
    gpu_set_gp0_linked_list_node(0x8000100C, 0);
    EXPECT_EQ(gp0_ot_rank, 0);
    gpu_ws_end_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
}

}  // namespace

namespace {

// A scene drawn in native wide (with a host background arena, which makes 16-bit x possible): the
// world-tagged triangle takes its x from 16 bits and lands in the wide surface's left margin; the
// same words untagged are read from 11 bits.
TEST_F(WsTagsTest, WorldTaggedPrimitivesReachTheWideMargin)
{
    gr_set_backend(GR_KIND_SOFTWARE);
    g_bg2d_host_base = 0x1F0000;
    g_bg2d_host_size = 0x1000;
    frame(90);
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u})
        gpu_write_gp1(w);
    // Each word is sent with its own guest address, as a linked-list transfer would do. The
    // address of the first word is what the tags are matched by.
    auto send = [](uint32_t node, const std::vector<uint32_t>& words) {
        ram_words(node + 4, words);
        for (size_t i = 0; i < words.size(); ++i) {
            gpu_set_gp0_source(node + 4 + uint32_t(i) * 4);
            gpu_write_gp0(words[i]);
        }
    };
    // Drawing area (0,0) to (319,239) and drawing offset 0: 0x3BD3F is 239 << 10 | 319.
    send(0x800B0000, {0xE3000000, 0xE403BD3F, 0xE5000000});
    ASSERT_GT(sw_wide_width(), 320);
    const int32_t margin = (sw_wide_width() - 320) / 2;
    ASSERT_EQ(margin, 53);
    gr_wide_clear(0, 0, 512, 0);  // a surface of this width from an earlier scene outlives the GPU reset
    // x = 0xFFD8 (-40 from 16 bits) tagged; x = 0x0FD8 (-40 from 11 bits, 4056 from 16) once
    // untagged and once tagged.
    auto tri = [](uint32_t x, uint32_t y) {
        // A right triangle with legs of 20 pixels. The mask keeps a carry out of x + 20 from
        // reaching the y half of the word.
        return std::vector<uint32_t>{0x20FFFFFF, y << 16 | x, y << 16 | ((x + 20) & 0xFFFF), (y + 20) << 16 | x};
    };
    // The tag has to be in place before the packet is sent, because the triangle is drawn once its
    // last word arrives. At this point the words are not in RAM yet, so a world tag goes by
    // address alone.
    gpu_ws_tag_world_primitive(0x800B1000, 1);
    send(0x800B1000, tri(0xFFD8, 100));
    send(0x800B2000, tri(0x0FD8, 150));
    gpu_ws_tag_world_primitive(0x800B3000, 1);
    send(0x800B3000, tri(0x0FD8, 200));
    std::vector<uint32_t> out(size_t(4096) * 2048);
    int w = 0, h = 0;
    ASSERT_GT(sw_wide_dump_full(out.data(), int(out.size()), &w, &h, 0), 0);
    // The dump may be larger than the surface by a whole factor. lit() takes surface coordinates,
    // scales them to the dump, and ignores the top byte of the pixel.
    const int scale = w / sw_wide_width();
    auto lit = [&](int x, int y) { return (out[size_t(y * scale) * size_t(w) + size_t(x * scale)] & 0xFFFFFF) != 0; };
    // Surface column margin - 38 is screen x -38, two pixels inside the triangle's left edge at
    // -40, and row 102 is two below its top, so the sample is well clear of the edges.
    EXPECT_TRUE(lit(margin - 38, 102));   // tagged, 16-bit x: in the margin
    EXPECT_TRUE(lit(margin - 38, 152));   // untagged, 11-bit x: the same place
    EXPECT_FALSE(lit(margin - 38, 202));  // tagged, 16-bit x: far off to the right
    EXPECT_EQ(gpu_vram_peek(0, 102) & 0x7FFF, 0u);  // native VRAM keeps its columns
    // The fixture does not reset the arena, and leaving it set would keep 16-bit x possible in
    // later tests.
    g_bg2d_host_base = g_bg2d_host_size = 0;
}

}  // namespace
