// The hook tables on a committed plan: activation and its counts, function-entry order, finish and
// filters, instruction and memory-address hooks with their refusals, host-output scope, the game's
// netplay hooks and the saved hook context.
#include "core_session.h"
#include "mod_runtime_state.h"
#include "psx/cpu_state.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../temp_dir.h"

using namespace VelmoraV4;

namespace {

// The hook tests add segment bits to this address: or-ing in 0x20000000 or 0xA0000000 both give
// 0xA0012000, the uncached view of the same physical word 0x00012000.
constexpr uint32_t kFunction = 0x80012000;
constexpr uint32_t kInsn = 0x80013000;
constexpr uint32_t kLoad = 0x8C820000;  // lw $v0, 0($a0)

// The hooks are lambdas without captures, so what they did can reach the test only through globals
// or statics. Each hook appends its label here, and SetUp empties the list.
std::vector<std::string> g_calls;
CPUState g_ctx;

// A name the snapshot does not hold reads as 0, so a counter that was never raised needs no
// special case. The counter checks below compare with a value taken just before the call instead
// of assuming a fresh process.
uint64_t counter(const char* name)
{
    const char* names[128];
    uint64_t counts[128];
    // The returned count is capped at the array size, which keeps the loop inside both arrays even
    // if the snapshot reports more counters than it had room for.
    const int n = std::min(psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr), 128);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0)
            return counts[i];
    return 0;
}

// Package and feature are the same for all plug-ins made here; the id alone ties a plan entry to
// the hooks registered under that id.
ModResolution::Plugin plugin_of(const std::string& id, bool host_output = false)
{
    ModResolution::Plugin p;
    p.id = id;
    p.package_id = "pkg";
    p.feature_id = "f";
    p.netplay_host_output = host_output;
    return p;
}

class ModHooks : public testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        // The tests reuse ids such as a.first, so registrations left by an earlier test would join
        // the next plan that names the id.
        mod_clear_plugins_for_tests();
        g_calls.clear();
        velmora::tools::core_session_reset(&g_ctx, {});
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir.path / "mods", "GAME", 0x80010000, {}, error)) << error;
    }

    void TearDown() override
    {
        // The host-output tests switch this on by hand and never off. Doing it here also covers a
        // test that ended early on a failed assertion.
        mod_runtime_state().netplay_view = false;
        std::string error;
        // The temporary directory is a fixture member and is destroyed only after TearDown, so its
        // path still exists for this second initialisation.
        mod_runtime_initialize(dir.path / "mods", "GAME", 0x80010000, {}, error);
        mod_runtime_activate_plugins();
    }

    // Installs a plan of these plug-ins (plan order) and activates it.
    static void activate(std::vector<ModResolution::Plugin> plugins)
    {
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, 'a');
        // The order of this vector is the plan order that the hook tables follow.
        plan.plugins = std::move(plugins);
        std::string error;
        // A failed assertion returns from this helper only, not from the test that called it; the
        // plug-ins then stay unactivated and the test goes on to its own checks.
        ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
        mod_runtime_activate_plugins();
    }
};

TEST_F(ModHooks, EntryHooksRunInPlanOrderUntilOneFinishes)
{
    ASSERT_TRUE(mod_register_function_entry_plugin("b.second", kFunction, [](CPUState*, uint32_t) {
        g_calls.push_back("second");
    }));
    ASSERT_TRUE(mod_register_function_entry_plugin("a.first", kFunction | 0x20000000, [](CPUState* cpu, uint32_t) {
        g_calls.push_back("first");
        // Register 4 is $a0 and steers the hooks of this test: 0 passes through, 1 makes this one
        // finish the function, and 6 and 7 are the two answers of the filter below.
        if (cpu->gpr[4] == 1) {
            EXPECT_EQ(psx_mod_finish_function(cpu), 1);
        }
    }));
    // The filter sits at its own address, so calls to kFunction never reach it and the two entry
    // hooks never see its calls.
    ASSERT_TRUE(mod_register_function_filter_plugin("b.second", kFunction + 0x100, [](CPUState* cpu, uint32_t) {
        g_calls.push_back("filter");
        return int(cpu->gpr[4] == 7);
    }));
    // Plan order, not id order, decides.
    activate({plugin_of("b.second"), plugin_of("a.first"), plugin_of("not.registered")});
    // Two entry hooks and one filter make 3, as filters share this count. The plan's third id has
    // no registration and adds nothing, yet the plan still installs.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 3);
    EXPECT_EQ(g_psx_mod_guest_functions, 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);

    CPUState cpu{};
    // Register 31 is $ra, the address a finished function resumes at. The pc gets an unrelated
    // value, so a skipped function (0x80010040) and an untouched one (0x1234) cannot be confused.
    cpu.gpr[31] = 0x80010040;
    cpu.pc = 0x1234;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(cpu.pc, 0x1234u);

    // The first plug-in of the plan finishes: the guest function is skipped and resumes at ra.
    // Registered under another segment, the hook still serves the physical address.
    g_calls.clear();
    // Registrations outlive a plan, so only the order changes here. a.first was registered second
    // and now runs first, which shows that registration order does not decide either.
    activate({plugin_of("a.first"), plugin_of("b.second")});
    cpu.gpr[4] = 1;
    // The answer 1 means the guest function is skipped. Once a.first has finished it, the
    // remaining hooks at that address are not called.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction | 0xA0000000), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(cpu.pc, 0x80010040u);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);

    // A filter answering 0 lets the guest function run; non-zero resumes at the caller.
    cpu.pc = 0x1234;
    cpu.gpr[4] = 6;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction + 0x100), 0);
    EXPECT_EQ(cpu.pc, 0x1234u);
    cpu.gpr[4] = 7;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction + 0x100), 1);
    EXPECT_EQ(cpu.pc, 0x80010040u);
    // A null CPU is answered with 0 even though hooks are registered for this address.
    EXPECT_EQ(psx_mod_function_entry(nullptr, kFunction), 0);
}

TEST_F(ModHooks, ActivationRunsOnlyThePlansPluginsAndFinishIsRefusedThere)
{
    // Both start at values the callback cannot leave behind (-1 and null), so the checks below
    // also prove that it ran.
    static int finish_answer = -1;
    static const ModResolution::Plugin* seen = nullptr;
    ASSERT_TRUE(mod_register_activation_plugin("a.first", [] {
        seen = mod_runtime_state().current_plugin;
        finish_answer = psx_mod_finish_function(&g_ctx);
        g_calls.push_back("activate");
    }));
    // This plug-in is registered but not in the plan. Its activation callback stays silent, while
    // its session reset still runs, and runs before the activation of a.first.
    ASSERT_TRUE(mod_register_activation_plugin("b.absent", [] { g_calls.push_back("absent"); }));
    ASSERT_TRUE(mod_register_session_reset_plugin("b.absent", [] { g_calls.push_back("reset"); }));
    activate({plugin_of("a.first")});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset", "activate"}));
    EXPECT_EQ(finish_answer, 0);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->id, "a.first");
    EXPECT_EQ(mod_runtime_state().current_plugin, nullptr);
    EXPECT_FALSE(mod_runtime_state().activating);

    // A new plan empties the tables at once; they never point into the plan it replaced.
    ASSERT_TRUE(mod_register_function_entry_plugin("a.first", kFunction, [](CPUState*, uint32_t) {}));
    activate({plugin_of("a.first")});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 1);
    // An empty plan is installed without activating it afterwards, so the count of 0 comes from
    // the installation itself.
    ModResolution plan;
    plan.ok = true;
    std::string error;
    ASSERT_TRUE(install_plan(plan, false, false, &error)) << error;
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
}

TEST_F(ModHooks, InstructionHooksNeedTheirWordInMemoryAndKeepThePc)
{
    psx_host_write_word(kInsn, 0x00801021);  // addu $v0, $a0, $zero
    ASSERT_TRUE(mod_register_instruction_plugin("a.first", kInsn, 0x00801021, [](CPUState* cpu, uint32_t pc) {
        cpu->gpr[4] = 41;
        // Register 0 always reads as zero on MIPS, so the value written here must be gone when
        // psx_mod_instruction returns.
        cpu->gpr[0] = 5;
        if (cpu->gpr[5] == 1)
            cpu->pc = 0xBAD;
    }));
    activate({plugin_of("a.first")});
    EXPECT_EQ(g_psx_mod_instruction_hooks, 1);

    CPUState cpu{};
    // The resume pc is already past the hooked instruction; the hook gets the instruction's own
    // address as its second argument.
    cpu.pc = kInsn + 4;
    psx_mod_instruction(&cpu, kInsn, 0x00801021);
    EXPECT_EQ(cpu.gpr[4], 41u);
    EXPECT_EQ(cpu.gpr[0], 0u);

    // The game replaced the code: the hook does not run, whatever word the interpreter passes.
    cpu.gpr[4] = 0;
    psx_host_write_word(kInsn, 0x00A01021);
    // This call passes the registered word while memory holds another; the next passes the word in
    // memory, which is not the registered one. Register 4 staying 0 shows that neither reached the
    // hook.
    psx_mod_instruction(&cpu, kInsn, 0x00801021);
    psx_mod_instruction(&cpu, kInsn, 0x00A01021);
    EXPECT_EQ(cpu.gpr[4], 0u);

    // A hook that moves the resume pc gets it put back, counted and reported.
    psx_host_write_word(kInsn, 0x00801021);
    cpu.gpr[5] = 1;
    const uint64_t before = counter("mod.instruction.pc_changed");
    testing::internal::CaptureStderr();
    psx_mod_instruction(&cpu, kInsn, 0x00801021);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu.pc, kInsn + 4);
    EXPECT_EQ(counter("mod.instruction.pc_changed"), before + 1);
    // The message ends in a running total, so its exact text is known only when this is the first
    // such event in the process.
    if (before == 0) {
        EXPECT_EQ(err, "velmora: mod call psx_mod_instruction rejected: the hook changed the resume pc (1 so far)\n");
    }
}

TEST_F(ModHooks, MemoryAddressHooksChainAndKeepTheAlignment)
{
    psx_host_write_word(kInsn, kLoad);
    ASSERT_TRUE(mod_register_memory_address_plugin("a.first", kInsn, kLoad,
                                                   [](const CPUState*, uint32_t, uint32_t, uint32_t address) {
                                                       return address + 0x100;
                                                   }));
    ASSERT_TRUE(mod_register_memory_address_plugin("b.second", kInsn, kLoad,
                                                   [](const CPUState* cpu, uint32_t, uint32_t, uint32_t address) {
                                                       // Register 5 picks the offset: 0x10 keeps a word
                                                       // address aligned, 2 does not.
                                                       return cpu->gpr[5] ? address + 2 : address + 0x10;
                                                   }));
    activate({plugin_of("a.first"), plugin_of("b.second")});
    // Memory-address hooks share the count of the instruction hooks.
    EXPECT_EQ(g_psx_mod_instruction_hooks, 2);

    CPUState cpu{};
    // Each hook receives the address the one before it returned: 0x80100000 + 0x100 + 0x10 =
    // 0x80100110. The next two calls change the pc or the instruction word, and the address comes
    // back as it went in.
    EXPECT_EQ(psx_mod_memory_address(&cpu, kInsn, kLoad, 0x80100000), 0x80100110u);
    EXPECT_EQ(psx_mod_memory_address(&cpu, kInsn + 4, kLoad, 0x80100000), 0x80100000u);
    EXPECT_EQ(psx_mod_memory_address(&cpu, kInsn, kLoad + 4, 0x80100000), 0x80100000u);

    cpu.gpr[5] = 1;
    const uint64_t before = counter("mod.memory_address.bad_alignment");
    testing::internal::CaptureStderr();
    // Only the offending step is dropped. a.first's 0x80100100 stands, and b.second's 0x80100102
    // is refused because lw needs a multiple of four.
    EXPECT_EQ(psx_mod_memory_address(&cpu, kInsn, kLoad, 0x80100000), 0x80100100u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counter("mod.memory_address.bad_alignment"), before + 1);
}

TEST_F(ModHooks, HostOutputPluginsWatchWithoutChangingTheGuest)
{
    static uint32_t read_back = 0;
    static int scope_inside = -1;
    psx_host_write_word(0x80100000, 0x11223344);
    ASSERT_TRUE(mod_register_function_entry_plugin("a.watch", kFunction, [](CPUState* cpu, uint32_t) {
        scope_inside = psx_mod_host_output_scope();
        // The write through the CPU and the one through the mod call must both leave guest memory
        // alone, so the reads below see neither value.
        cpu->write_word(0x80100000, 0xDEAD);
        psx_mod_write_word(0x80100000, 0xBEEF);
        EXPECT_EQ(psx_mod_call_guest(cpu, kFunction, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), 0u);
        // Memory is little-endian, so 0x11223344 lies as 44 33 22 11: the half at offset 2 is
        // 0x1122 and the byte at offset 1 is 0x33. The shift binds before the or, giving
        // 0x00331122.
        read_back = cpu->read_half(0x80100002) | psx_mod_read_byte(0x80100001) << 16;
        cpu->gpr[2] = 99;
        EXPECT_EQ(psx_mod_finish_function(cpu), 0);
        g_calls.push_back("watch");
    }));
    ASSERT_TRUE(mod_register_function_entry_plugin("b.other", kFunction, [](CPUState*, uint32_t) {
        g_calls.push_back("other");
    }));
    // Only a.watch is marked as host output. With the netplay view on, b.other is passed over
    // although it is in the plan and hooks the same function.
    activate({plugin_of("a.watch", true), plugin_of("b.other")});
    mod_runtime_state().netplay_view = true;

    // A copy of g_ctx, so that the register the hook overwrites can be compared with the original
    // afterwards.
    CPUState cpu = g_ctx;
    cpu.pc = 0x1234;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"watch"}));
    EXPECT_EQ(scope_inside, 1);
    EXPECT_EQ(read_back, 0x1122u | 0x33u << 16);
    EXPECT_EQ(psx_read_word(0x80100000), 0x11223344u);
    EXPECT_EQ(cpu.gpr[2], g_ctx.gpr[2]);
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);
}

TEST_F(ModHooks, HostOutputPluginsCannotChangeTheSpuOrTheTexturePack)
{
    // The answers start at 0, the value expected of them, so they cannot show that the hook ran.
    // active_inside can: it starts non-zero and is set last.
    static int answers[6];
    static uint32_t active_inside = 0xFFFFFFFF;
    ASSERT_TRUE(mod_register_function_entry_plugin("a.watch", kFunction, [](CPUState*, uint32_t) {
        static const uint8_t bank[16] = {0, 1};
        static const uint16_t params[8] = {0x3FFF, 0x3FFF, 0x1000};
        answers[0] = psx_mod_spu_sample_bank(5, bank, 16);
        answers[1] = psx_mod_spu_bind_voice_bank(0, 0);
        answers[2] = psx_mod_spu_private_voice_play(0, 5, params, 0);
        answers[3] = psx_mod_spu_private_voice_volume(0, 1, 1);
        answers[4] = psx_mod_set_hd_texture_pack("pack", 1, 0);
        answers[5] = psx_mod_reload_hd_texture_pack();
        active_inside = psx_mod_spu_private_voice_active();
    }));
    activate({plugin_of("a.watch", true)});
    mod_runtime_state().netplay_view = true;
    CPUState cpu = g_ctx;
    // These refusals are silent, unlike the rejected calls in other tests that write a line.
    testing::internal::CaptureStderr();
    psx_mod_function_entry(&cpu, kFunction);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(answers[i], 0) << i;
    EXPECT_EQ(active_inside, 0u);
    // Outside the scope the same bank is taken.
    static const uint8_t bank[16] = {0, 1};
    // The netplay view is still on here. The same arguments now give 1, so the earlier 0 came from
    // being inside the hook and not from the bank.
    EXPECT_EQ(psx_mod_spu_sample_bank(5, bank, 16), 1);
}

TEST_F(ModHooks, GameNetplayHooksStayOffOfflineAndRegisterOnce)
{
    static int runs = 0;
    const auto filter = [](CPUState*, uint32_t) {
        ++runs;
        return 1;
    };
    // The game's hooks are counted together with the plug-ins' entry hooks, so the checks work
    // from the count at this point.
    const int32_t before = g_psx_mod_function_entry_hooks;
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFunction, filter), 1);
    // kFunction already has the top bit set, so this repeats the same address and filter: it is
    // answered with 1 but adds no second entry.
    EXPECT_EQ(psx_game_register_netplay_function_filter(kFunction | 0x80000000, filter), 1);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, before + 1);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0, filter), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(kFunction, nullptr), 0);
    // Activation leaves the game's table alone; offline without the probe switch it never runs.
    activate({});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, before + 1);
    CPUState cpu{};
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFunction), 0);
    // The filter would have answered 1, so a count of 0 shows that it was not called at all,
    // rather than called and overruled.
    EXPECT_EQ(runs, 0);
}

// The switch is read once per process, so each value is tried in a fresh run of this test binary.
TEST(ModGameHooksProbe, OnlyExactlyOneRunsTheGameHooksOffline)
{
    // This style starts the binary again for each death test. A plain fork would inherit a switch
    // value the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run_with = [](const char* value) {
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", value, 1);
        psx_game_register_netplay_function_filter(kFunction, [](CPUState*, uint32_t) { return 1; });
        CPUState cpu{};
        // The exit code carries the result out of the child: 0 when the game's filter skipped the
        // function, 3 when it did not run. _Exit leaves without running static destructors or
        // atexit handlers.
        std::_Exit(psx_mod_function_entry(&cpu, kFunction) == 1 ? 0 : 3);
    };
    EXPECT_EXIT(run_with("1"), testing::ExitedWithCode(0), "");
    for (const char* value : {"1x", "true", "0", ""})
        EXPECT_EXIT(run_with(value), testing::ExitedWithCode(3), "") << value;
}

TEST_F(ModHooks, TheSavedContextComesBackWhole)
{
    ModHookContext saved_outer;
    const ModResolution::Plugin plugin = plugin_of("a.first");
    RuntimeMods& mods = mod_runtime_state();
    // Entering returns the context that was current before, and mod_hook_leave needs it back. The
    // state now points at the local plug-in, so leaving must come before that object goes out of
    // scope.
    saved_outer = mod_hook_enter(&plugin, &g_ctx);
    mods.finished = true;
    ModFunctionEntryContext record;
    EXPECT_EQ(mod_runtime_function_entry_context_save(&record), 1);
    // Restoring an empty record wipes the live state first; otherwise the checks after the second
    // restore would pass even if it did nothing.
    const ModFunctionEntryContext empty = {};
    mod_runtime_function_entry_context_restore(&empty);
    EXPECT_EQ(mods.current_plugin, nullptr);
    EXPECT_FALSE(mods.finished);
    mod_runtime_function_entry_context_restore(&record);
    EXPECT_EQ(mods.current_plugin, &plugin);
    EXPECT_EQ(mods.current_cpu, &g_ctx);
    EXPECT_TRUE(mods.finished);
    mod_hook_leave(saved_outer);
    EXPECT_EQ(mods.current_plugin, nullptr);
}

TEST_F(ModHooks, RegistrationRefusalsAreCountedLines)
{
    testing::internal::CaptureStderr();
    // The other tests register through the mod_register calls and look at the result alone. The
    // psx_mod_register calls used here also write a line that says why they refused.
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, kFunction, [](CPUState*, uint32_t) {}), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("a.first", 0x80012000, [](CPUState*, uint32_t) {}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The search stops at the opening bracket because the count after it depends on earlier
    // refusals in the same process.
    EXPECT_NE(err.find("velmora: mod call psx_mod_register_function_entry_plugin rejected: null plug-in id ("),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("velmora: mod call psx_mod_register_guest_function_plugin rejected: the registry refused the "
                       "hook ("),
              std::string::npos)
        << err;
}

}  // namespace
