// Widescreen cull sites: a cross-compiled screen test run by the interpreter at a configured site
// and found by the automatic recogniser, the recognisers on instruction patterns, the value hooks
// at their margins, NCLIP site registration, and the aspect cone's hysteresis sequence.
#include "core_session.h"
#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_shell.h"
#include "psx/memory.h"
#include "psx/dirty_ram.h"
#include "psx/ws_cull.h"
#include "psx/ws_sites.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Margin in pixels added on each side by the wide cases, so the 320-pixel screen becomes 320 + 2 *
// 53 = 426 pixels.
constexpr int32_t M = 53;

// Empties the global site tables, which would otherwise carry over from one test to the next. It
// leaves the keep sites, the cull immediates, the guard pixels and the precise NCLIP switch alone,
// so a test that sets one of those puts it back itself.
void no_sites()
{
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
}

class WsCull : public ::testing::Test {
protected:
    void SetUp() override
    {
        no_sites();
        // A test may change the aspect, so each one starts again from 4:3, with no margin forced
        // by the override below.
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_margin_override(-1);
    }
    void TearDown() override
    {
        no_sites();
        gpu_ws_set_margin_override(-1);
    }
};

// What one run of the guest program left in its result words, plus the cycle count. An executable
// that fails to parse gives an all-zero Sweep, which the check for a nonzero fn catches.
struct Sweep {
    int32_t first, last, count;
    uint64_t cycles;
    uint32_t fn;
};

class WsCullGuest : public WsCull {
protected:
    // Parses the executable anew, then resets, loads and runs in that order. Sites and margins set
    // beforehand stay in force through the reset, so a test configures first and then calls this.
    Sweep run()
    {
        std::string error;
        auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/ws_cull.exe", error);
        EXPECT_TRUE(exe) << error;
        if (!exe)
            return {};
        velmora::tools::core_session_reset(&ctx, {});
        EXPECT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;
        velmora::tools::core_session_run(&ctx);
        return {int32_t(psx_read_word(0x80100004)), int32_t(psx_read_word(0x80100008)),
                int32_t(psx_read_word(0x8010000C)), psx_get_cycle_count(), psx_read_word(0x80100000)};
    }
    // The routine's screen-width compare: SLTIU with immediate 320.
    uint32_t width_test(uint32_t fn)
    {
        // Looks at the first 16 instructions only. The top six bits 0x0B are SLTIU and the low
        // half is the immediate. It reads guest memory, so the program must already be loaded by
        // run(); 0 means no match.
        for (uint32_t a = fn; a < fn + 64; a += 4)
            if ((psx_read_word(a) >> 26) == 0x0B && (psx_read_word(a) & 0xFFFF) == 320)
                return a;
        return 0;
    }
    static inline CPUState ctx;
};

TEST_F(WsCullGuest, ScreenTestWidensAtItsSiteAndStaysIdenticalWithoutMargin)
{
    // The baseline has to come first: it supplies the routine's address, from which the site is
    // found, and the cycle count that the configured 4:3 run must equal.
    const Sweep plain = run();
    ASSERT_NE(plain.fn, 0u);
    EXPECT_EQ(plain.first, 0);
    EXPECT_EQ(plain.last, 319);
    EXPECT_EQ(plain.count, 320);
    const uint32_t site = width_test(plain.fn);
    ASSERT_NE(site, 0u) << "no SLTIU 320 in the compiled routine";

    // Configured (through its KSEG1 alias) but 4:3: the game's own results, cycle for cycle.
    const uint32_t alias = (site & 0x1FFFFFFF) | 0xA0000000u;
    ASSERT_EQ(gpu_ws_set_cull_screen_x_sites(&alias, 1), 1);
    EXPECT_EQ(g_psx_ws_interp_hooks, 1);
    const Sweep same = run();
    EXPECT_EQ(same.first, plain.first);
    EXPECT_EQ(same.last, plain.last);
    EXPECT_EQ(same.cycles, plain.cycles);

    // Widened by 53 pixels: x from -53 to 372.
    gpu_ws_set_margin_override(M);
    const Sweep wide = run();
    EXPECT_EQ(wide.first, -M);
    EXPECT_EQ(wide.last, 319 + M);
    // Both ends are inclusive: -53 to 372 is 372 + 53 + 1 = 426 values.
    EXPECT_EQ(wide.count, 320 + 2 * M);
}

TEST_F(WsCullGuest, AutomaticCullingFindsTheUnlistedScreenTest)
{
    gpu_ws_set_margin_override(M);
    const Sweep plain = run();  // hooks on, no sites: nothing changes
    EXPECT_EQ(plain.count, 320);
    gpu_ws_set_auto_hooks(1, 0);
    const Sweep wide = run();
    EXPECT_EQ(wide.first, -M);
    EXPECT_EQ(wide.last, 319 + M);
    // A height immediate the game does not use: the routine is no screen test.
    const uint32_t heights[] = {240};
    gpu_ws_set_cull_imms(nullptr, 0, heights, 1);
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(run().count, 320);
    // no_sites() does not touch the immediates, so the two heights are put back here; with only
    // 240 in the table, later tests would no longer recognise this routine.
    const uint32_t defaults[] = {224, 241};
    gpu_ws_set_cull_imms(nullptr, 0, defaults, 2);
}

TEST_F(WsCull, RecognisersOnInstructionPatterns)
{
    // These four all test register a0. The width immediate 0x140 is 320 and the height immediate
    // 0xE0 is 224.
    constexpr uint32_t SLTI_W = 0x28820140, SLTIU_W = 0x2C830140, SLTI_H = 0x288200E0, BLTZ = 0x04800002;
    constexpr uint32_t ADDU = 0x00A62021;  // addu a0, a1, a2
    constexpr uint32_t SUBU = 0x00A63823;  // subu a3, a1, a2
    constexpr uint32_t SLTIU_A3 = 0x2CE20140, NOP = 0;
    // One window of instructions: n is the index of the word being asked about, and bltz is the
    // expected answer for it.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int n;
        int bltz;
    };
    // In the accepted sum and difference pair the width test sits one word after the SUBU and
    // three after the BLTZ; in the refused one it sits three and four words after. The ADDU case
    // fails because its result goes to v0 while the BLTZ tests a0.
    const Case cases[] = {
        {"BLTZ then a width test", {BLTZ, SLTIU_W}, 0, 1},
        {"BLTZ then a height test", {BLTZ, SLTI_H}, 0, 0},
        {"not a BLTZ", {SLTI_W, SLTIU_W}, 0, 0},
        {"a + b < 0, then a - b < width", {ADDU, BLTZ, NOP, SUBU, SLTIU_A3}, 1, 1},
        {"the subtraction's test too far", {ADDU, BLTZ, SUBU, NOP, NOP, SLTIU_A3}, 1, 0},
        {"ADDU into another register", {0x00A61021, BLTZ, SUBU, SLTIU_A3}, 1, 0},
        {"the window ends", {BLTZ}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), int(c.words.size()), c.n), c.bltz) << c.what;
    // A function counts as a screen cull only with both a height and a width test; two width tests
    // are not enough.
    const uint32_t both[] = {SLTI_H, NOP, SLTIU_W};
    const uint32_t width_only[] = {SLTI_W, SLTIU_W};
    EXPECT_EQ(psx_ws_func_has_screen_cull(both, 3), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(width_only, 2), 0);
}

TEST_F(WsCull, AddressTablesMaskSortAndCap)
{
    // The first two addresses differ only in their segment bits, so they collapse into one entry
    // and three inputs give a count of 2. Lookups are masked the same way, so any alias finds its
    // site.
    const uint32_t sites[] = {0x80012345, 0xA0012345, 0x00011000};
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(sites, 3), 2);
    EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x00012345));
    EXPECT_TRUE(psx_ws_is_cull_screen_x_site(0x80011000));
    EXPECT_FALSE(psx_ws_is_cull_screen_x_site(0x80012349));
    std::vector<uint32_t> many(300);
    for (uint32_t i = 0; i < 300; ++i)
        many[i] = 0x80020000 + (299 - i) * 4;
    testing::internal::CaptureStderr();
    gpu_ws_set_branch_cull_sites(many.data(), 300, nullptr, 0, nullptr, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bltz_sites: 300 sites exceed the interpreter cap of 256"), std::string::npos) << err;
    // The addresses were given in descending order, so this shows that the cap keeps the first 256
    // as passed, not the 256 lowest: many[0] is the highest address and stays, many[256] is lower
    // and is dropped.
    EXPECT_TRUE(psx_ws_is_cull_bltz_site(many[0]));
    EXPECT_TRUE(psx_ws_is_cull_bltz_site(many[255]));
    EXPECT_FALSE(psx_ws_is_cull_bltz_site(many[256]));
}

TEST_F(WsCull, ValueHooksAtTheMargin)
{
    // 4:3: the game's own results.
    EXPECT_EQ(psx_ws_cull_slti(uint32_t(-1), 0), 1u);
    EXPECT_EQ(psx_ws_cull_bltz(uint32_t(-1)), 1);
    EXPECT_EQ(psx_ws_cull_lui_hi(0x3C020140), 0x01400000u);
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 320);
    EXPECT_EQ(psx_ws_angle_widen(512), 512u);
    EXPECT_EQ(psx_ws_cull_vxrange(0x10005, 0x2C820140), 0u);  // the whole register, as SLTIU compares

    gpu_ws_set_margin_override(M);
    // The word is SLTIU v0, a0, 320. An unsigned compare alone would see -53 as a huge number and
    // reject it; the widened range accepts it.
    EXPECT_EQ(psx_ws_cull_vxrange(uint32_t(-53), 0x2C820140), 1u);
    EXPECT_EQ(psx_ws_cull_vxrange(373, 0x2C820140), 0u);
    for (int32_t x : {-54, -53, 0, 372, 373}) {
        const bool inside = x >= -M && x <= 319 + M;
        EXPECT_EQ(psx_ws_cull_sltiu(uint32_t(x), 320), uint32_t(inside)) << x;
    }
    // The zero bound moves to -53, so -53 no longer counts as negative and -54 still does. The
    // BGEZ hook gives the opposite answer for the same value.
    EXPECT_EQ(psx_ws_cull_bltz(uint32_t(-53)), 0);
    EXPECT_EQ(psx_ws_cull_bltz(uint32_t(-54)), 1);
    EXPECT_EQ(psx_ws_cull_bgez(uint32_t(-53)), 1);
    EXPECT_EQ(psx_ws_cull_slti(uint32_t(372), 320), 1u);
    // 0x140 + 53 is 373, or 0x175, so the loaded constant becomes 0x01750000.
    EXPECT_EQ(psx_ws_cull_lui_hi(0x3C020140), uint32_t(0x0140 + M) << 16);
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), -53);
    EXPECT_EQ(psx_ws_screen_x_bound(uint32_t(-10)), uint32_t(-10 - M));
    EXPECT_EQ(psx_ws_xclip_bound(100), 0x7FFFFFFFu);
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 100 * (160 + M) / 160);
    EXPECT_EQ(psx_ws_masked_reject(0x10, 0x0F), 0);
    // The tangent is widened, not the angle itself. With 4096 units to a turn, 512 is 45 degrees;
    // its tangent 1 times 213 / 160 is 1.331, which is about 53.1 degrees or 604 units. Large
    // angles stop at 1023, just short of a quarter turn.
    EXPECT_EQ(psx_ws_angle_widen(512), 604u);
    EXPECT_EQ(psx_ws_angle_widen(0), 0u);
    EXPECT_EQ(psx_ws_angle_widen(2000), 1023u);
    // These two follow the aspect ratio, not the pixel margin: 1000 * 4 / 3 is 1333 and 1000 * 3 /
    // 4 is 750, whereas 213 / 160 would have given 1331 for the first.
    gpu_ws_configure(16, 9, 0, 0, 0);
    EXPECT_EQ(psx_ws_depth_bound(1000), 1333u);
    EXPECT_EQ(psx_ws_plane_nx(1000), 750u);
}

TEST_F(WsCull, AngleAndKeepSitesMatchTheirExpectedWord)
{
    gpu_ws_set_margin_override(M);
    // The ADDIU loads 0x200, which is 512, into a0, so the angle site must deliver 604, the
    // widened value of 512. The SLT compares a0 with a1, and its keep value is 1.
    const uint32_t addr[] = {0x80030000}, addiu[] = {0x24040200}, slt[] = {0x0085102A}, one[] = {1};
    gpu_ws_set_angle_sites(addr, addiu, 1);
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x00030000, 0x24040200, &out), 1);
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_site(0x00030000, 0x24040201, &out), 0);  // patched instruction
    gpu_ws_set_cull_keep_sites(addr, slt, one, 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000, 0x0085102A, 0, &out), 1);
    EXPECT_EQ(out, 1u);
    // Without a margin the keep site still reports itself as handled, but passes on the game's own
    // result, here 0.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_cull_keep_site(0x80030000, 0x0085102A, 0, &out), 1);
    EXPECT_EQ(out, 0u);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
}

TEST_F(WsCull, NclipBranchKeepsTheGameDecisionWithoutAPreciseSign)
{
    const uint32_t addr[] = {0x80040000}, bltz[] = {0x04400003};
    psx_mod_set_native_wide_nclip_sites(addr, bltz, 1);
    gpu_ws_set_margin_override(M);
    gpu_ws_set_precise_nclip(1);
    // The last argument is the game's branch decision. No precise sign has been recorded for these
    // values, so it comes back unchanged both times and the rescue counter stays at zero.
    EXPECT_EQ(psx_ws_nclip_branch(0x80040000, 0x04400003, uint32_t(-5), 1), 1);
    EXPECT_EQ(psx_ws_nclip_branch(0x80040000, 0x04400003, 5, 0), 0);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    gpu_ws_set_precise_nclip(0);
    const uint32_t not_a_branch[] = {0x24040200};
    // The exit happens in the death test's child process, so the site registered above is
    // unaffected in this one.
    EXPECT_EXIT(psx_mod_set_native_wide_nclip_sites(addr, not_a_branch, 1), ::testing::ExitedWithCode(1),
                "not BLTZ, BGEZ, BLEZ or BGTZ");
    EXPECT_EXIT(psx_mod_set_native_wide_nclip_previous_site(0x80050000, 0x04400003), ::testing::ExitedWithCode(1),
                "not registered");
}

// --- aspect cone ---------------------------------------------------------------------------------

constexpr uint32_t kForward = 0x80110000, kSite = 0x80060000, kObject = 0x80120000, kQueue = 0x80130000;

// Writes straight into RAM; the mask reduces the address to a 2 MiB offset, so 0x80130000 lands at
// 0x130000.
void put_half(uint32_t addr, uint16_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 2); }

class WsAspectCone : public WsCull {
protected:
    void SetUp() override
    {
        // The base set-up clears the cone and the margin, so it has to run before configure() and
        // the override below.
        WsCull::SetUp();
        memory_reset();
        saved_frame = s_frame_count;
        s_frame_count = 5000;
        // Looking down +z; the game's half cone has cosine 0.8 (tangent 0.75).
        put_half(kForward, 0);
        // The vector is stored in the order x, z, y, matching the arguments of the cone test, and
        // 4096 stands for 1.0.
        put_half(kForward + 2, 4096);
        put_half(kForward + 4, 0);
        gpu_ws_set_cull_guard_pixels(8);
        configure(1);
        gpu_ws_set_margin_override(M);
    }
    void TearDown() override
    {
        s_frame_count = saved_frame;
        gpu_ws_set_cull_guard_pixels(0);
        WsCull::TearDown();
    }
    // Registers one site whose expected word is SLTI with 0x333, the threshold 819, or 0.8 of
    // 1024. The register lists are null because call() passes the values directly. The 16 is the
    // hysteresis in pixels and the 2 the queue reserve.
    void configure(uint32_t guard)
    {
        const uint32_t addr[] = {kSite}, expected[] = {0x28420333}, threshold[] = {819}, guards[] = {guard};
        const uint32_t counts[] = {kQueue, 0, 0}, caps[] = {10, 0, 0}, masks[] = {1u << 3, 0, 0};
        gpu_ws_set_aspect_cone(addr, expected, threshold, nullptr, nullptr, nullptr, nullptr, guards, 1, kForward, 4,
                               16, 2, counts, caps, masks);
        // This byte of the object selects its queue: the value 3 matches bit 3 of the first mask,
        // so kQueue holds the count that applies.
        memory_get_ram_ptr()[(kObject + 4) & 0x1FFFFF] = 3;
    }
    // x at depth 1000: the 4:3 half width is 750; margin m widens it to 750 * (160 + m) / 160.
    static int32_t edge(int32_t m) { return 750 * (160 + m) / 160; }
    // For both the vanilla argument and the result, 1 means reject and 0 means keep.
    uint32_t call(int32_t x, uint32_t vanilla = 1, uint32_t object = kObject)
    {
        return psx_ws_aspect_cone_result(kSite, vanilla, object, x, 1000, 0);
    }
    uint64_t saved_frame = 0;
};

TEST_F(WsAspectCone, ConeTestWidensHorizontallyOnly)
{
    // edge(53) is 750 * 213 / 160 = 998, so x = 998 is inside and 1001 is outside. Height is not
    // widened: 800 exceeds the unchanged 750.
    EXPECT_TRUE(psx_ws_aspect_cone_contains(edge(M), 1000, 0, 0, 4096, 0, 819, M));
    EXPECT_FALSE(psx_ws_aspect_cone_contains(edge(M) + 3, 1000, 0, 0, 4096, 0, 819, M));
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 800, 0, 4096, 0, 819, M));  // above the cone
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 819, M));   // behind
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, M));
    EXPECT_FALSE(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 819, -1));
}

TEST_F(WsAspectCone, HysteresisSequence)
{
    // In numbers: inner is 955 (limit 960), guard 995 (limit 998), band 1068 (limit 1073) and out
    // 1093. The few units of slack keep each x clear of rounding at its limit.
    const int32_t inner = edge(M - 8) - 5, guard = edge(M) - 3, band = edge(M + 16) - 5, out = edge(M + 16) + 20;
    struct Step {
        int32_t x;
        uint32_t vanilla, expected;
        const char* what;
    };
    // All steps use the same object and therefore the same history entry, so each result depends
    // on the steps before it and the order must not change.
    const Step steps[] = {
        {band, 1, 1, "hysteresis band without a kept history: rejected"},
        {guard, 1, 0, "guard band: kept"},
        {band, 1, 0, "hysteresis band after a keep: kept"},
        {out, 1, 1, "beyond the hysteresis band: rejected"},
        {band, 1, 1, "back into the band: still rejected"},
        {inner, 1, 0, "inside the inner cone"},
        {band, 1, 0, "the band again: kept"},
        {out, 0, 0, "the game keeps it: kept"},
        {band, 1, 0, "the game's keep set the flag"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(call(s.x, s.vanilla), s.expected) << s.what;
    uint64_t c[8];
    uint32_t high[3];
    gpu_ws_get_aspect_cone_stats(c, high);
    // Each call ends in exactly one outcome, so the checked counters add up: 1 + 1 + 1 + 3 + 3 =
    // 9.
    EXPECT_EQ(c[0], 9u);  // calls
    EXPECT_EQ(c[2], 1u);  // vanilla_keep
    EXPECT_EQ(c[3], 1u);  // visible_keep
    EXPECT_EQ(c[4], 1u);  // guard_keep
    EXPECT_EQ(c[5], 3u);  // hysteresis_keep
    EXPECT_EQ(c[6], 3u);  // outside_reject
    uint32_t dbg[18];
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, dbg), 1);
    EXPECT_EQ(dbg[0], (kSite & 0x1FFFFFFF) | 0x80000000u);
    EXPECT_EQ(dbg[2], 9u);

    // After 121 frames without a call the entry starts again without its flag.
    s_frame_count += 121;
    EXPECT_EQ(call(band), 1u);
    // 4:3 answers the game's result and forgets every entry.
    EXPECT_EQ(call(guard), 0u);
    // The guard call just above set the keep flag. Had it outlived the spell without margin, the
    // final band call would be kept instead of rejected.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(call(band, 1), 1u);
    EXPECT_EQ(call(band, 0), 0u);
    gpu_ws_set_margin_override(M);
    EXPECT_EQ(call(band), 1u);
}

TEST_F(WsAspectCone, QueueGuardRejectsOnlyOutsideTheInnerCone)
{
    put_half(kQueue, 8);  // capacity 10 less reserve 2: full
    EXPECT_EQ(call(edge(M) - 3), 1u);
    EXPECT_EQ(call(edge(M - 8) - 5), 0u);
    put_half(kQueue, 7);
    EXPECT_EQ(call(edge(M) - 3), 0u);
    // x lies in the guard band, which needs a queue with room; with a null object the call is
    // rejected although the queue has space.
    EXPECT_EQ(call(edge(M) - 3, 1, 0), 1u);  // no object
    uint64_t c[8];
    uint32_t high[3];
    gpu_ws_get_aspect_cone_stats(c, high);
    // The two rejections are the full queue and the null object. The high mark stays at 8, the
    // largest count seen so far.
    EXPECT_EQ(c[7], 2u);
    EXPECT_EQ(high[0], 8u);
    configure(0);  // unguarded site
    // A count of 9 would block a guarded site, but with the guard flag 0 the queue is not
    // consulted.
    put_half(kQueue, 9);
    EXPECT_EQ(call(edge(M) - 3), 0u);
}

TEST_F(WsAspectCone, SiteReadsItsRegisters)
{
    const uint32_t addr[] = {kSite}, expected[] = {0x0085102A}, threshold[] = {819};
    // These are register numbers: a0 holds the object, a1 x, a2 z and a3 y. The last stays 0 from
    // the zeroed state.
    const uint32_t obj[] = {4}, x[] = {5}, z[] = {6}, y[] = {7};
    gpu_ws_set_aspect_cone(addr, expected, threshold, obj, x, z, y, nullptr, 1, kForward, 4, 16, 2, nullptr, nullptr,
                           nullptr);
    CPUState ctx{};
    ctx.gpr[4] = kObject;
    ctx.gpr[5] = 0xABCD0000u | uint16_t(edge(M) - 3);  // only the low halfword counts
    ctx.gpr[6] = 1000;
    uint32_t out = 7;
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, 0x0085102B, 1, &out), 0);
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, 0x0085102A, 1, &out), 1);
    EXPECT_EQ(out, 0u);
    ctx.gpr[5] = uint32_t(edge(M) + 200);
    // An instruction word of 0 skips the comparison with the expected word, so the site still
    // answers. Here x is 1198, past the hysteresis limit of 1073, so the earlier keep does not
    // save it.
    EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, 0, 1, &out), 1);
    EXPECT_EQ(out, 1u);
}

}  // namespace
