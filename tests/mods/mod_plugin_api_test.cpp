// The plug-in interface's services: guest RAM writes and guest calls on the interpreter, the
// command table (also from two threads), the counter table, immediate and clamp patch sites, and
// live options over a catalog package.
#include "config/config_values.h"
#include "config/game_config.h"
#include "core_session.h"
#include "mod_runtime_state.h"
#include "psx/cpu_state.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/memory.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../temp_dir.h"

using namespace VelmoraV4;

namespace {

// Calls the plug-in services directly and checks their results, limits and refusals, running small
// guest programs where the effect shows only in executed code. The command table, counters, patch
// sites and option state belong to the whole process, so tests either put them back or allow for
// what is already there. Immediate selectors follow a fixed order: set the sites, begin a session,
// begin activation, choose selectors, end activation. The live option tests build a package on
// disk, commit it to a plan and then change values over that plan.
TEST(ModPluginApi, HostWriteRamSplitsAtWordsAndRefusesRangesPastRam)
{
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // The odd start makes the write uneven: three bytes finish the first word and the other four
    // fill the next.
    EXPECT_EQ(psx_mod_host_write_ram(0x80100001, bytes, 7), 1);
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x100001, bytes, 7), 0);
    const uint32_t ram = memory_get_ram_bytes();
    testing::internal::CaptureStderr();
    // Seven bytes from six before the end run one byte past RAM. The whole write must be refused
    // up front: a partial one would leave 1 in the byte checked below, not 0.
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000 + ram - 6, bytes, 7), 0);
    // The address just past RAM is refused even for zero bytes, while a null source with zero
    // bytes at a valid address is accepted further down.
    EXPECT_EQ(psx_mod_host_write_ram(0x80000000 + ram, bytes, 0), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0xC0000000, bytes, 1), 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80100000, nullptr, 1), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memory_get_ram_ptr()[ram - 6], 0);
    EXPECT_EQ(psx_mod_host_write_ram(0x80100000, nullptr, 0), 1);
}

TEST(ModPluginApi, AGuestCallLeavesEveryRegisterAsItWas)
{
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    // v0 = a0 + a1 * 2 (through t0); clobbers hi/lo with a multiply.
    const uint32_t code[] = {0x00054040, 0x01044021, 0x00850018, 0x03E00008, 0x01001021};
    // The last word, which moves t0 to v0, sits in the delay slot of the jr before it. A call that
    // stopped at the jump would miss the result.
    for (uint32_t i = 0; i < 5; ++i)
        psx_host_write_word(0x80100000 + 4 * i, code[i]);
    // Gives the registers distinct values so that any change shows. Register 0 is skipped because
    // it is fixed at zero, and register 29, the stack pointer, then gets a RAM address.
    for (uint32_t r = 1; r < 32; ++r)
        ctx.gpr[r] = 0x1000 + r;
    ctx.gpr[29] = 0x801FFF00;
    ctx.hi = 0xAAAA;
    ctx.lo = 0xBBBB;
    ctx.pc = 0x80010000;
    CPUState before = ctx;
    // 10 + 16 * 2 = 42. The result comes back only as the return value, since v0 in the context is
    // restored with the other registers.
    EXPECT_EQ(psx_mod_call_guest(&ctx, 0x80100000, 0x80010000, 10, 16, 0, 0), 42u);
    EXPECT_EQ(std::memcmp(before.gpr, ctx.gpr, sizeof ctx.gpr), 0);
    EXPECT_EQ(ctx.pc, before.pc);
    EXPECT_EQ(ctx.hi, before.hi);
    EXPECT_EQ(ctx.lo, before.lo);

    // Starts at -1 so that the 0 below is known to be written by the call. The cycles are still
    // measured although none are charged.
    int charged = -1;
    uint64_t cycles = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&ctx, 0x80100000, 0x80010000, 1, 1, 0, 0, 0, &charged, &cycles),
              3u);
    EXPECT_EQ(charged, 0);
    EXPECT_GT(cycles, 0u);
    EXPECT_EQ(std::memcmp(before.gpr, ctx.gpr, sizeof ctx.gpr), 0);
}

// snprintf cuts the text to size and terminates it. The answer 7 tells this callback from
// reply_other, which gives 8.
int reply_name(const char* args, char* reply, int size)
{
    std::snprintf(reply, size_t(size), "echo:%s", args);
    return 7;
}
int reply_other(const char*, char*, int) { return 8; }

TEST(ModPluginApi, CommandTableHoldsSixteenNamesBelowSixtyFourCharacters)
{
    // Eight bytes, small enough to cut a reply, and not empty, so that the unknown command can be
    // seen to clear it.
    char reply[8] = "x";
    EXPECT_EQ(psx_mod_run_command("cmd.0", "", reply, sizeof reply), -1);
    EXPECT_EQ(reply[0], '\0');
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'n').c_str(), reply_name), 0);
    EXPECT_EQ(psx_mod_register_command("", reply_name), 0);
    EXPECT_EQ(psx_mod_register_command("cmd.x", nullptr), 0);
    testing::internal::GetCapturedStderr();
    // A name of 63 characters is the longest accepted. It takes the first of the sixteen places
    // and the loop below fills the other fifteen, which counts on the table being empty at the
    // start.
    EXPECT_EQ(psx_mod_register_command(std::string(63, 'n').c_str(), reply_name), 1);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(psx_mod_register_command(("cmd." + std::to_string(i)).c_str(), reply_name), 1) << i;
    EXPECT_EQ(psx_mod_register_command("cmd.16", reply_name), 0);
    // A known name replaces its callback even when the table is full; only a new name is refused.
    EXPECT_EQ(psx_mod_register_command("cmd.3", reply_other), 1);

    // The reply is cut to the buffer and terminated; a null argument text is "".
    EXPECT_EQ(psx_mod_run_command("cmd.0", "longer text", reply, sizeof reply), 7);
    // Seven characters and the terminator fill the buffer, so "echo:longer text" ends after "lo".
    EXPECT_STREQ(reply, "echo:lo");
    EXPECT_EQ(psx_mod_run_command("cmd.0", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:");
    EXPECT_EQ(psx_mod_run_command("cmd.3", "", reply, sizeof reply), 8);
    EXPECT_EQ(psx_mod_run_command(nullptr, "", reply, sizeof reply), -1);
    std::strcpy(reply, "kept");
    // With no room even for a terminator the command is refused and the buffer is left alone.
    EXPECT_EQ(psx_mod_run_command("cmd.0", "", reply, 0), -1);
    EXPECT_STREQ(reply, "kept");

    // The debug server runs commands from its thread while the emulation thread registers.
    std::atomic<int> ran{0};
    // Looks up one entry 2000 times while the other thread keeps swapping the callback of another.
    // Every lookup must find cmd.1 and get its 7, so a lookup disturbed by a registration lowers
    // the total.
    std::thread debug([&] {
        char r[32];
        for (int i = 0; i < 2000; ++i)
            ran += psx_mod_run_command("cmd.1", "t", r, sizeof r) == 7;
    });
    for (int i = 0; i < 2000; ++i)
        psx_mod_register_command("cmd.2", i % 2 ? reply_name : reply_other);
    debug.join();
    EXPECT_EQ(ran.load(), 2000);
}

TEST(ModPluginApi, CountersKeep128NamesThenOverflow)
{
    // The counter table keeps the name pointers it is given, as the pointer comparison below
    // shows, so the strings must outlive the test. All names are added to the vector before the
    // first is counted, because growth may move short strings and leave the table with dead
    // pointers.
    static std::vector<std::string> names;
    const int existing = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr);
    // Makes one name more than fits, whatever was counted before. With 10 existing names it adds
    // 119, numbers 10 to 128; the last finds the table full and its 2 goes to the overflow.
    for (int i = existing; i < 129; ++i)
        names.push_back("api.test." + std::to_string(i));
    for (const std::string& name : names)
        psx_mod_counter_add(name.c_str(), 2);
    uint64_t overflow = 0;
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, 2u);
    // An existing name keeps counting, found by its text as well as by its pointer.
    const std::string copy = names.front();
    // The same text at another address reaches the same counter: 2 + 3 = 5. The empty and null
    // names that follow are ignored and do not count as overflow either.
    psx_mod_counter_add(copy.c_str(), 3);
    psx_mod_counter_add("", 1);
    psx_mod_counter_add(nullptr, 1);
    const char* got[128];
    uint64_t counts[128];
    ASSERT_EQ(psx_mod_counters_snapshot(got, counts, nullptr, 128, &overflow), 128);
    EXPECT_EQ(got[existing], names.front().c_str());
    EXPECT_EQ(counts[existing], 5u);
    EXPECT_EQ(overflow, 2u);
}

ModImmediateSite imm(uint32_t address, uint32_t expected, uint32_t group, std::vector<uint16_t> values)
{
    return ModImmediateSite{address, expected, group, std::move(values)};
}

TEST(ModPatchSites, ImmediateSelectorsPatchTheMatchingSite)
{
    const std::vector<ModImmediateSite> sites = {
        imm(0x80011000, 0x24020005, 0, {10, 20}),  // addiu $v0, $zero, 5
        imm(0x00011000, 0x24030005, 1, {30}),      // the same site, user segment, another word
        imm(0x80011004, 0x24040001, 64, {1}),      // group out of range: skipped
        imm(0x80011008, 0x24040001, 2, {}),        // no values: skipped
    };
    // Returns the number of sites kept: two of the four, since the last two are skipped.
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), int(sites.size())), 2);
    psx_mod_immediate_reset();
    psx_mod_immediate_begin_session(0);
    // Selectors are accepted only between begin_activation and end_activation; here the session
    // has begun but activation has not.
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 1), 0);  // not during activation
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    psx_mod_immediate_begin_activation();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 16), 0);
    const std::string rejected = testing::internal::GetCapturedStderr();
    EXPECT_NE(rejected.find("velmora: mod call psx_mod_set_immediate_selector rejected: group or selector out of "
                            "range (1 so far)\n"),
              std::string::npos)
        << rejected;
    // Selectors count from 1, with 0 meaning no patch. Selector 2 of group 0 takes the second
    // value, 20, so 0x24020005 becomes 0x24020014 and only the low half of the word changes.
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 2), 1);
    // Accepted although the group's site has one value; the selector is compared with the list
    // when a word is patched, and the word then stays as it was.
    EXPECT_EQ(psx_mod_set_immediate_selector(1, 3), 1);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    EXPECT_EQ(psx_mod_immediate_selector(0), 2u);
    EXPECT_EQ(psx_mod_immediate_select(64), 0u);

    struct Case {
        uint32_t pc, word, patched;
    } cases[] = {
        {0x80011000, 0x24020005, 0x24020014},  // value 2 of group 0
        {0xA0011000, 0x24020005, 0x24020014},  // any segment
        {0x80011000, 0x24030005, 0x24030005},  // group 1's selector 3 exceeds its single value
        {0x80011000, 0x24050005, 0x24050005},  // no site expects this word
        {0x80011004, 0x24040001, 0x24040001},  // skipped site
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_immediate_patch(c.pc, c.word), c.patched) << std::hex << c.pc << " " << c.word;

    // Online, only selector 0 is taken; a refusal makes the session invalid until the next one.
    psx_mod_immediate_begin_session(1);
    EXPECT_EQ(psx_mod_immediate_selector(0), 0u);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 0), 1);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    // Refused online even during activation, and it also marks the session invalid. Ending the
    // activation does not clear that; beginning a session does.
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 1), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    psx_mod_immediate_begin_session(0);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

    std::vector<ModImmediateSite> many(4097, imm(0x80011000, 1, 0, {1}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(many.data(), int(many.size())), 4096);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: [[mod_immediate.sites]] lists 4097 sites; keeping the first 4096\n");
    // Clears the sites, since a later test running code at these addresses would otherwise meet
    // them.
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_reset();
}

// Interpreted code runs a patched immediate, whichever path the run loop takes through it.
TEST(ModPatchSites, InterpretedCodeRunsThePatchedImmediateOnEveryPath)
{
    // The site is reached in two ways, by falling into it from above and as the target of the
    // branch. t0 counts four passes, and v1 adds up v0 from each, so a pass that missed the patch
    // would show in the sum.
    constexpr uint32_t kAt = 0x80011000, kSite = kAt + 8;
    const uint32_t code[] = {
        0x34080004u,  // ori t0, zero, 4
        0x00001821u,  // addu v1, zero, zero
        0x24020005u,  // addiu v0, zero, 5: the site
        0x00621821u,  // addu v1, v1, v0
        0x2508FFFFu,  // addiu t0, t0, -1
        0x1500FFFCu,  // bnez t0, the site
        0,
        0x03E00008u,  // jr ra
        0,
    };
    const std::vector<ModImmediateSite> sites = {imm(kSite, 0x24020005, 0, {10, 20})};
    // With a threshold of 3 and four passes of the loop, the last mode can change from
    // interpreting to translated code within one run.
    const struct {
        const char* how;
        bool plain, jit;
        uint32_t threshold;
    } modes[] = {{"plain", true, false, 1}, {"fast", false, false, 1}, {"translated", false, true, 1},
                 {"translated when warm", false, true, 3}};
    for (const bool patched : {false, true}) {
        for (const auto& m : modes) {
            if (m.jit && !psx_jit_available())
                continue;
            const std::string how = std::string(m.how) + (patched ? ", patched" : ", stock");
            CPUState ctx;
            velmora::tools::core_session_reset(&ctx, {});
            for (uint32_t i = 0; i < std::size(code); ++i)
                psx_host_write_word(kAt + 4 * i, code[i]);
            psx_mod_immediate_set_sites(sites.data(), int(sites.size()));
            psx_mod_immediate_reset();
            psx_mod_immediate_begin_session(0);
            // The stock turn goes through activation too but chooses no selector, so the site is
            // listed and stays inactive.
            psx_mod_immediate_begin_activation();
            if (patched) {
                ASSERT_EQ(psx_mod_set_immediate_selector(0, 2), 1);
            }
            psx_mod_immediate_end_activation();
            ASSERT_EQ(g_psx_mod_immediate_live, patched ? 1 : 0);
            // The run settings change only after the last ASSERT and are put back before the
            // EXPECTs, so a failed check cannot leave another test in this mode.
            const int32_t jit_was = g_psx_jit_enabled;
            const uint32_t threshold_was = g_psx_jit_threshold;
            g_interp_plain_stepping = m.plain ? 1 : 0;
            g_psx_jit_enabled = m.jit ? 1 : 0;
            g_psx_jit_threshold = m.threshold;
            // Drops translations of the same addresses from an earlier turn, which could still
            // hold the other immediate.
            psx_jit_flush();
            ctx.pc = kAt;
            ctx.gpr[31] = 0;
            velmora::tools::core_session_run(&ctx);
            g_interp_plain_stepping = 0;
            g_psx_jit_enabled = jit_was;
            g_psx_jit_threshold = threshold_was;
            psx_mod_immediate_set_sites(nullptr, 0);
            psx_mod_immediate_reset();
            EXPECT_EQ(ctx.gpr[2], patched ? 20u : 5u) << how;
            // Four passes add up to 4 * 5 = 20 in stock code and 4 * 20 = 80 when patched. One
            // unpatched pass among the four would give 65.
            EXPECT_EQ(ctx.gpr[3], patched ? 80u : 20u) << how;
        }
    }
}

TEST(ModPatchSites, ClampSitesAreFoundByAddressAndWord)
{
    // Listed with the higher address first and in different segments. Lookup ignores the segment,
    // so 0x00012000 finds the site given as 0xA0012000.
    const std::vector<DrawDistanceClampSite> sites = {{0x80012008, 0x2A, 8, 100}, {0xA0012000, 0x1B, 9, 50}};
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 2), 2);
    // The live flag needs both the sites and the switch. Sites alone leave it 0, and clearing them
    // at the end turns it off while the switch is still on.
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    const DrawDistanceClampSite* found = psx_draw_distance_clamp_find(0x00012000, 0x1B);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reg, 9u);
    // Both the address and the word exist in the table but belong to different sites, so the pair
    // must not match.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012000, 0x2A), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012004, 0x1B), nullptr);
    std::vector<DrawDistanceClampSite> many(257, sites[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(many.data(), 257), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora: [[draw_distance.clamp]] lists 257 sites; keeping the first 256\n");
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    psx_mod_set_draw_distance_clamp(0);
}

// A catalog package with one feature and two plug-ins of it that take options live.
class ModLiveOptions : public testing::Test {
protected:
    TempDir dir;
    // Static because the plug-in callbacks capture nothing and could not reach members of the
    // fixture. SetUp therefore has to clear both for every test.
    static inline std::vector<std::string> calls;
    static inline int first_answer = 0;

    void SetUp() override
    {
        calls.clear();
        first_answer = 0;
        const std::filesystem::path folder = dir.path / "mods/installed/live/1.0.0";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "manifest.toml")
            << "format_version = 10\nid = \"live\"\nversion = \"1.0.0\"\nname = \"Live\"\n"
               "[[target]]\ngame_id = \"GAME\"\n"
               "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
               "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\n"
               "max = 999\ndefault = 12\n"
               "[[option]]\nfeature = \"f\"\nid = \"name\"\nlabel = \"Name\"\ntype = \"choice\"\ndefault = \"\"\n"
               "[[option.choice]]\nvalue = \"\"\nlabel = \"None\"\n[[option.choice]]\nvalue = \"abc\"\nlabel = \"Abc\"\n"
               "[[plugin]]\nfeature = \"f\"\nid = \"live.one\"\n[[plugin]]\nfeature = \"f\"\nid = \"live.two\"\n";
        // Kept from an earlier test when the registry was not cleared since.
        mod_register_activation_plugin("live.one", [] {});
        mod_register_activation_plugin("live.two", [] {});
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir.path / "mods", "GAME", 0x80010000, {}, error)) << error;
        ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
        ASSERT_TRUE(mod_runtime_state().committed.ok);
    }

    // Points the runtime at a folder that was never created, so that it lets go of this package
    // before the fixture's temporary directory is destroyed.
    void TearDown() override
    {
        std::string error;
        mod_runtime_initialize(dir.path / "none", "GAME", 0x80010000, {}, error);
    }

    static std::string value(const char* option)
    {
        char buffer[16];
        return psx_mod_option_value("live", "f", option, buffer, sizeof buffer) ? buffer : "<none>";
    }
};

TEST_F(ModLiveOptions, EveryPluginOfTheFeatureIsAskedAndARefusalIsUndone)
{
    // Activation plug-ins alone do not make a feature live; until an option callback is
    // registered, a live change is refused.
    EXPECT_EQ(psx_mod_option_live_capable("live", "f"), 0);
    EXPECT_EQ(psx_mod_set_option_live("live", "f", "speed", "30"), 0);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.one", [](const char* option, const char* v) {
                  calls.push_back(std::string("one:") + option + "=" + v);
                  char own[16];
                  // The new value is already in place while the plug-ins are being asked, so a
                  // callback may read it back before anyone has accepted it.
                  EXPECT_EQ(psx_mod_current_option_value("speed", own, sizeof own), 1);
                  calls.push_back(std::string("sees:") + own);
                  return first_answer;
              }),
              1);
    ASSERT_EQ(psx_mod_register_option_changed_plugin("live.two", [](const char* option, const char* v) {
                  calls.push_back(std::string("two:") + option + "=" + v);
                  return int(std::strcmp(v, "40") != 0);
              }),
              1);
    EXPECT_EQ(psx_mod_option_live_capable("live", "f"), 1);
    EXPECT_EQ(psx_mod_option_live_capable("live", "g"), 0);
    EXPECT_EQ(value("speed"), "12");

    EXPECT_EQ(psx_mod_set_option_live("live", "f", "speed", "30"), 1);
    // The first plug-in answers 0 here, yet the second is still asked and the change stands: one
    // acceptance is enough.
    EXPECT_EQ(calls, (std::vector<std::string>{"one:speed=30", "sees:30", "two:speed=30"}));
    EXPECT_EQ(value("speed"), "30");
    // Both refuse: the older live value stands again.
    EXPECT_EQ(psx_mod_set_option_live("live", "f", "speed", "40"), 0);
    // The value returns to the previous live 30, not to the default 12 of the committed plan.
    EXPECT_EQ(value("speed"), "30");
    first_answer = 1;
    EXPECT_EQ(psx_mod_set_option_live("live", "f", "speed", "40"), 1);
    EXPECT_EQ(value("speed"), "40");

    // Values need room for their terminator; an empty value is no value.
    char exact[2];
    // "40" needs three bytes with its terminator. It is refused instead of cut, and the buffer is
    // left empty.
    EXPECT_EQ(psx_mod_option_value("live", "f", "speed", exact, sizeof exact), 0);
    EXPECT_EQ(exact[0], '\0');
    EXPECT_EQ(value("name"), "<none>");
    EXPECT_EQ(psx_mod_current_option_value("speed", exact, sizeof exact), 0);

    // A new plan drops the live values.
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    EXPECT_EQ(value("speed"), "12");
}

TEST_F(ModLiveOptions, SelectionChangesWaitForTheNextCommitAndSave)
{
    EXPECT_EQ(psx_mod_feature_set_option("live", "f", "speed", "77"), 1);
    // One above the option's maximum of 999. The refusal sets last_error, which the next
    // successful change clears.
    EXPECT_EQ(psx_mod_feature_set_option("live", "f", "speed", "1000"), 0);
    EXPECT_FALSE(mod_runtime_state().last_error.empty());
    EXPECT_EQ(psx_mod_feature_set_option("live", "f", "name", "abc"), 1);
    EXPECT_TRUE(mod_runtime_state().last_error.empty());
    EXPECT_TRUE(mod_runtime_state().display_plan.plugins.empty());  // no disc: an empty display plan
    // The committed plan still answers with the default, because 77 has so far reached the
    // selection only.
    EXPECT_EQ(value("speed"), "12");
    EXPECT_EQ(psx_mod_feature_enable("live", "f", 0), 1);
    EXPECT_EQ(psx_mod_feature_enable(nullptr, "f", 0), 0);
    EXPECT_EQ(psx_mod_save_selection(), 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    // With its one feature disabled, the package adds no plug-ins to the plan.
    EXPECT_TRUE(mod_runtime_state().committed.plugins.empty());
    ASSERT_EQ(psx_mod_feature_enable("live", "f", 1), 1);
    ASSERT_TRUE(mod_runtime_commit("", error, true)) << error;
    // 77 was kept while the feature was off, and the refused 1000 did not replace it.
    EXPECT_EQ(value("speed"), "77");
    EXPECT_EQ(value("name"), "abc");
}

}  // namespace
