// Widescreen site classification of interpreted code: the backdrop column bounds of a
// cross-compiled routine, the per-address caches and what invalidates them, the rewrite the
// interpreter applies, and the cull classifiers over a stand-in screen-cull recogniser. The
// widescreen engine's hooks are replaced at link time.
#include "support/core_harness.h"

#include "core_session.h"
#include "psx/dirty_ram.h"
#include "psx/interp.h"
#include "psx/ws_sites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velmora::test;

namespace {

struct Fakes {
    int preload = 0;
    int value_calls = 0, flag_at_value = 0;
    std::vector<std::vector<int32_t>> notes;
    int cull_calls = 0, bltz_calls = 0;
    int cull_count = 0, bltz_index = -1;
    uint32_t clip_site = 0;
} g_fakes;

}  // namespace

extern "C" {
int __wrap_psx_ws_backdrop_preload(void) { return g_fakes.preload; }
// Moves a bound 100 columns out and consumes the interpreter's flag, as the engine does.
int32_t __wrap_psx_ws_backdrop_value(int32_t v, int toward_right, int32_t)
{
    ++g_fakes.value_calls;
    g_fakes.flag_at_value = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    return toward_right ? v + 100 : v - 100;
}
void __wrap_psx_ws_backdrop_ring_note(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                                      int32_t cam, int32_t cnt, uint32_t base, uint32_t dl)
{
    g_fakes.notes.push_back({int32_t(pc), k, wc, o, fin, ext, cam, cnt, int32_t(base), int32_t(dl)});
}
// Stand-in recogniser: a window holding SLTI/SLTIU with immediate 320 has a screen cull; the BLTZ
// at n qualifies when the word after it is such a test.
int __wrap_psx_ws_func_has_screen_cull(const uint32_t* words, int count)
{
    ++g_fakes.cull_calls;
    g_fakes.cull_count = count;
    for (int i = 0; i < count; ++i)
        if (((words[i] >> 26) == 0x0A || (words[i] >> 26) == 0x0B) && (words[i] & 0xFFFF) == 320)
            return 1;
    return 0;
}
int __wrap_psx_ws_cull_bltz_at(const uint32_t* words, int count, int n)
{
    ++g_fakes.bltz_calls;
    g_fakes.bltz_index = n;
    return n + 1 < count && (words[n] & 0xFC1F0000u) == 0x04000000u && (words[n + 1] & 0xFFFF) == 320;
}
int __wrap_psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return pc == g_fakes.clip_site; }
int32_t __wrap_psx_ws_clip_edge_x(int32_t v, int32_t width) { return v == 0 ? -53 : v == width ? width + 53 : v; }
}

namespace {

std::optional<Velmora::PS1Executable> fixture(const char* name)
{
    std::string error;
    auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name + ".exe", error);
    EXPECT_TRUE(exe) << error;
    return exe;
}

uint8_t* ram() { return memory_get_ram_ptr(); }
uint32_t word_at(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, ram() + (addr & 0x1FFFFC), 4);
    return w;
}
// Writes code without telling the code-page tracker: only the word check can notice.
void poke(uint32_t addr, uint32_t w) { std::memcpy(ram() + (addr & 0x1FFFFC), &w, 4); }

class WsSitesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fakes = Fakes{};
        ctx = &context;
        ASSERT_TRUE(run());
        fn = psx_read_word(0x80100000);
        ASSERT_NE(fn, 0u);
        // The routine as compiled: LUI/LH of the camera x at +0x00/+0x04, ADDU of the scroll at
        // +0x0C, the reciprocal at +0x10/+0x14, MULT +0x18, MFHI +0x20, SRA by 5 +0x24, the sign
        // fix +0x28, then the bounds ADDIU v0, a1, -1 (+0x2C) and ADDIU a1, a1, 4 (+0x30).
        ASSERT_EQ(word_at(fn + 0x18), 0x00450018u);
        ASSERT_EQ(word_at(fn + 0x24), 0x00052943u);
        ASSERT_EQ(word_at(fn + 0x2C), 0x24A2FFFFu);
        ASSERT_EQ(word_at(fn + 0x30), 0x24A50004u);
    }
    void TearDown() override { g_psx_ws_interp_hooks = 0; }
    bool run()
    {
        const auto exe = fixture("backdrop");
        if (!exe)
            return false;
        velmora::tools::core_session_reset(ctx, {});
        std::string error;
        if (!velmora::tools::core_session_load_exe(ctx, *exe, error))
            return false;
        velmora::tools::core_session_run(ctx);
        return true;
    }
    static int kind(uint32_t pc, int16_t* delta = nullptr) { return ws_backdrop_site_kind(pc, delta); }

    static inline CPUState context;
    CPUState* ctx = nullptr;
    uint32_t fn = 0;
};

TEST_F(WsSitesTest, CompiledBackdropRoutineHasItsTwoColumnBounds)
{
    int16_t delta = 0;
    EXPECT_EQ(kind(fn + 0x2C, &delta), 1);
    EXPECT_EQ(delta, 5);
    EXPECT_EQ(kind(fn + 0x30, &delta), 2);
    EXPECT_EQ(delta, 5);
    // Other ADDIU/ADDU words of the routine are not sites (and cache kind 0).
    for (uint32_t off : {0x0Cu, 0x14u, 0x28u}) {
        EXPECT_EQ(kind(fn + off, &delta), 0) << off;
        EXPECT_EQ(delta, 0);
    }
    // KSEG1 and KUSEG forms of the address are classified alike.
    EXPECT_EQ(kind(((fn + 0x2C) & 0x1FFFFFFF) | 0xA0000000), 1);
    EXPECT_EQ(kind((fn + 0x2C) & 0x1FFFFFFF), 1);

    // The searches over the window the last classification copied: the bound at +0x2C sits 128
    // words in, so the MULT is word 123 and the camera load word 118.
    ASSERT_EQ(kind(fn + 0x2C), 1);
    int32_t c = 0;
    EXPECT_TRUE(psx_ws_bd_constant(123, 75, 5, 4, &c));  // a1 = LUI 0x6666 + 0x6667
    EXPECT_EQ(c, 0x66666667);
    EXPECT_FALSE(psx_ws_bd_constant(123, 75, 5, 1, &c));  // the ADDIU needs a second writer
    EXPECT_TRUE(psx_ws_bd_camera(123, 75, 2, 8));         // v0 = LH 0x176(0x1F800000) + scroll
    EXPECT_FALSE(psx_ws_bd_camera(123, 75, 5, 8));
    EXPECT_FALSE(psx_ws_bd_camera(123, 118, 2, 8));  // the floor hides the load
    EXPECT_TRUE(psx_ws_bd_constant(123, 75, 0, 0, &c));
    EXPECT_EQ(c, 0);
}

// A camera load reached only by a branch past a jump's delay slot, and a sign clamp between the
// column and its bounds.
TEST_F(WsSitesTest, MergePointsAndTheSignClampAreFollowed)
{
    const uint32_t clamp = psx_read_word(0x8010000C);
    ASSERT_EQ(word_at(clamp + 0x10) >> 26, 0x02u);  // J over the load
    int16_t delta = 0;
    EXPECT_EQ(kind(clamp + 0x44, &delta), 1);
    EXPECT_EQ(delta, 5);
    EXPECT_EQ(kind(clamp + 0x48, &delta), 2);
    EXPECT_EQ(kind(clamp + 0x2C), 0);  // the move before the clamp is no bound
    EXPECT_EQ(kind(clamp + 0x38), 0);

    // The branch moved off the merge point: the load's base is no longer known.
    poke(clamp + 0x08, 0x10A00004);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(kind(clamp + 0x44), 0);
    // Two branches onto it (one more just before the routine): no answer either.
    poke(clamp + 0x08, 0x10A00003);
    const uint32_t before = word_at(clamp - 4);
    poke(clamp - 4, 0x10000006);  // B +6 lands on the load
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(kind(clamp + 0x44), 0);
    poke(clamp - 4, before);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(kind(clamp + 0x44), 1);
}

TEST_F(WsSitesTest, BrokenPatternsAreNoSite)
{
    struct Case {
        const char* name;
        uint32_t off, word;
    };
    const Case cases[] = {
        {"no SRA by 5", 0x24, 0x00052903},            // SRA a1, a1, 4
        {"another reciprocal", 0x14, 0x24A56668},     // ADDIU a1, a1, 0x6668
        {"not the camera", 0x04, 0x84420178},         // LH v0, 0x178(v0)
        {"equal offsets", 0x30, 0x24A5FFFF},          // ADDIU a1, a1, -1
        {"a branch before MFHI", 0x1C, 0x10000000},   // B +0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t saved = word_at(fn + c.off);
        poke(fn + c.off, c.word);
        ++g_dirty_ram_code_gen;
        EXPECT_EQ(kind(fn + 0x2C), 0);
        poke(fn + c.off, saved);
        ++g_dirty_ram_code_gen;
        EXPECT_EQ(kind(fn + 0x2C), 1);
    }
}

TEST_F(WsSitesTest, CachedKindsLastUntilTheCodeUnderThemChanges)
{
    ASSERT_EQ(kind(fn + 0x2C), 1);
    // A change elsewhere in the window is not seen while the generation and the word hold.
    const uint32_t reciprocal = word_at(fn + 0x14);
    poke(fn + 0x14, 0x24A56668);
    EXPECT_EQ(kind(fn + 0x2C), 1);
    // A new code generation reclassifies.
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(kind(fn + 0x2C), 0);
    poke(fn + 0x14, reciprocal);
    EXPECT_EQ(kind(fn + 0x2C), 0);
    // So does another word at the address itself: ADDIU v0, a1, -3 widens the range to 7.
    poke(fn + 0x2C, 0x24A2FFFD);
    int16_t delta = 0;
    EXPECT_EQ(kind(fn + 0x2C, &delta), 1);
    EXPECT_EQ(delta, 7);
    // Code marked anew by the code-page tracker is reclassified.
    poke(fn + 0x18, 0);  // the MULT gone
    EXPECT_EQ(kind(fn + 0x2C), 1);
    dirty_ram_mark_executable_range(fn & 0x1FFFFFFF, 4);
    EXPECT_EQ(kind(fn + 0x2C), 0);
}

TEST_F(WsSitesTest, ClassificationNearTheStartOfRamUsesAWindowFromZero)
{
    // The routine's first 13 words moved to physical 0x40: its bound then sits at 0x6C.
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 13; ++i)
        words.push_back(word_at(fn + 4 * i));
    for (uint32_t i = 0; i < 13; ++i)
        poke(0x80000040 + 4 * i, words[i]);
    ++g_dirty_ram_code_gen;
    int16_t delta = 0;
    EXPECT_EQ(kind(0x8000006C, &delta), 1);
    EXPECT_EQ(delta, 5);
    int32_t c = 0;
    EXPECT_TRUE(psx_ws_bd_constant(0x58 / 4, 0, 5, 4, &c));  // window index = physical word index
    EXPECT_EQ(c, 0x66666667);
    // Outside RAM nothing is a site.
    EXPECT_EQ(kind(0x1F800000), 0);
    EXPECT_EQ(kind(0xBFC00000), 0);
}

TEST_F(WsSitesTest, InterpreterRewritesTheBoundsWhileBackdropsPreload)
{
    // With the hooks off the program computes its own bounds: (1000 + 600) / 80 = 20.
    EXPECT_EQ(int32_t(psx_read_word(0x80100004)), 19);
    EXPECT_EQ(int32_t(psx_read_word(0x80100008)), 24);
    EXPECT_EQ(g_fakes.value_calls, 0);

    g_fakes.preload = 1;
    g_psx_ws_interp_hooks = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(int32_t(psx_read_word(0x80100004)), 19 - 100);
    EXPECT_EQ(int32_t(psx_read_word(0x80100008)), 24 + 100);
    EXPECT_EQ(g_fakes.value_calls, 2);
    EXPECT_EQ(g_fakes.flag_at_value, 1);
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    ASSERT_EQ(g_fakes.notes.size(), 2u);
    // pc, kind, delta, before, after, s7, camera, flag byte, s4, s0
    EXPECT_EQ(g_fakes.notes[0][0], int32_t(fn + 0x2C));
    EXPECT_EQ(std::vector<int32_t>(g_fakes.notes[0].begin() + 1, g_fakes.notes[0].begin() + 5),
              (std::vector<int32_t>{1, 5, 19, 19 - 100}));
    EXPECT_EQ(std::vector<int32_t>(g_fakes.notes[1].begin() + 1, g_fakes.notes[1].begin() + 5),
              (std::vector<int32_t>{2, 5, 24, 24 + 100}));
    EXPECT_EQ(g_fakes.notes[0][6], 1000);
}

TEST_F(WsSitesTest, CullClassifiersCacheTheRecognisersVerdict)
{
    // SLTI v0, a0, 320 / BLTZ a0, +2 / SLTIU v1, a0, 320 at 0x80040000.
    const uint32_t at = 0x80040000;
    poke(at, 0x28820140);
    poke(at + 4, 0x04800002);
    poke(at + 8, 0x2C830140);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_cull_site(at), 1);
    EXPECT_EQ(g_fakes.cull_calls, 1);
    EXPECT_EQ(g_fakes.cull_count, 257);
    EXPECT_EQ(ws_cull_site(at), 1);
    EXPECT_EQ(g_fakes.cull_calls, 1);  // cached

    EXPECT_EQ(ws_cull_bltz_site(at + 4), 1);
    EXPECT_EQ(g_fakes.bltz_index, 128);
    EXPECT_EQ(ws_cull_bltz_site(at + 4), 1);
    EXPECT_EQ(g_fakes.bltz_calls, 1);
    EXPECT_EQ(ws_cull_bltz_site(at + 8), 0);  // not a BLTZ

    // A new word at the address is recognised afresh; a new generation too.
    poke(at, 0x28820100);  // SLTI v0, a0, 256
    EXPECT_EQ(g_fakes.cull_calls, 3);
    EXPECT_EQ(ws_cull_site(at), 1);  // the SLTIU at +8 still makes the window a screen cull
    EXPECT_EQ(g_fakes.cull_calls, 4);
    poke(at + 8, 0x2C830100);
    EXPECT_EQ(ws_cull_site(at), 1);  // cached: neither the word nor the generation changed
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_cull_site(at), 0);

    // The first 512 bytes of RAM: the window starts at 0.
    poke(0x80000040, 0x04800002);
    poke(0x80000044, 0x28820140);
    EXPECT_EQ(ws_cull_bltz_site(0x80000040), 1);
    EXPECT_EQ(g_fakes.cull_count, (0x40 + 512) / 4 + 1);
    EXPECT_EQ(g_fakes.bltz_index, 0x40 / 4);
}

TEST_F(WsSitesTest, ClipEdgeLoadsChangeOnlyAtSites)
{
    g_fakes.clip_site = 0x00050010;
    EXPECT_EQ(ws_clip_edge_load(0x80050000, 320), 320);
    EXPECT_EQ(ws_clip_edge_load(0x80050010, 320), 373);
    EXPECT_EQ(ws_clip_edge_load(0xA0050010, 0), -53);
    EXPECT_EQ(ws_clip_edge_load(0x80050010, 100), 100);
}

}  // namespace
