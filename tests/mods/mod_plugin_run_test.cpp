// A small real mod end to end: a package archive with a typed LUI/ORI patch and a plug-in entry is
// installed, its options set, the plan committed and activated in the host's order, and the
// cross-compiled guest program runs with the C test plug-in's hooks; the mailbox shows each one.
#include "config/ps1_exe.h"
#include "core_session.h"
#include "hook_plugin.h"
#include "mips/mips_elf.h"
#include "mod_runtime_state.h"
#include "psx/memory.h"
#include "psx/mod_runtime.h"
#include "../temp_dir.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// One scenario runs from fixture files to guest memory. Symbol addresses and instruction words
// read from the ELF feed both the plug-in's hook sites and the generated manifest, while the
// matching EXE is what gets loaded and run. The order matters: the plug-in is registered and the
// archive installed before options are set, the plan is committed after that, and the session
// begins before the guest runs. Results are then read from hook counts, a named counter, captured
// output and guest RAM.
const std::string kFixture = std::string(VELMORA_FIXTURE_DIR) + "/mod_hooks";

// The whole word must lie inside one segment: with 8 bytes loaded at 0x1000, address 0x1004 is
// accepted and 0x1005 is not, since it would end at 0x1009. A miss fails the test but still
// returns 0, so the caller carries on.
uint32_t word_at(const velmora::tools::MipsElf& elf, uint32_t address)
{
    for (const velmora::tools::ElfLoad& load : elf.loads)
        if (address >= load.vaddr && address + 4 <= load.vaddr + load.bytes.size()) {
            uint32_t word;
            std::memcpy(&word, load.bytes.data() + (address - load.vaddr), 4);
            return word;
        }
    ADD_FAILURE() << "no loaded word at " << address;
    return 0;
}

// Bytes come out lowest first, the order they have in little-endian guest memory: the word
// 0x3C021234 becomes "3412023c".
std::string hex_bytes(const velmora::tools::MipsElf& elf, uint32_t address, int words)
{
    std::string out;
    char byte[3];
    for (int w = 0; w < words; ++w) {
        const uint32_t word = word_at(elf, address + 4 * uint32_t(w));
        for (int b = 0; b < 4; ++b) {
            std::snprintf(byte, sizeof byte, "%02x", (word >> (8 * b)) & 0xFF);
            out += byte;
        }
    }
    return out;
}

uint64_t counter(const char* name)
{
    const char* names[128];
    uint64_t counts[128];
    // The cap keeps the loop inside both arrays even if the call returns more than 128. A name
    // that is not found reads as 0, the same as a counter that never counted.
    const int n = std::min(psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr), 128);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0)
            return counts[i];
    return 0;
}

std::string manifest(const velmora::tools::MipsElf& elf)
{
    // Address and expected bytes both come from the ELF, so rebuilding the guest program needs no
    // edit here. Two words are covered, one for the LUI and one for the ORI that together load a
    // 32-bit constant.
    const uint32_t pair = elf.symbol("mod_constant_pair");
    return "format_version = 10\nid = \"hooks\"\nversion = \"1.0.0\"\nname = \"Hooks\"\n"
           "[[target]]\ngame_id = \"mod_hooks\"\n"
           "[[feature]]\nid = \"play\"\nname = \"Play\"\ndefault_enabled = true\n"
           "[[option]]\nfeature = \"play\"\nid = \"factor\"\nlabel = \"Factor\"\ntype = \"integer\"\n"
           "min = 1\nmax = 100\ndefault = 1\n"
           "[[option]]\nfeature = \"play\"\nid = \"constant\"\nlabel = \"Constant\"\ntype = \"integer\"\n"
           "min = 0\nmax = 4294967295\ndefault = 305419896\n"
           "[[patch]]\nfeature = \"play\"\ntarget = \"main_exe\"\naddress = " +
           std::to_string(pair) + "\nexpected = \"" + hex_bytes(elf, pair, 2) +
           "\"\n[patch.replace_from]\noption = \"constant\"\nencoding = \"mips_lui_ori_u32\"\n"
           "[[plugin]]\nfeature = \"play\"\nid = \"" HOOK_PLUGIN_ID "\"\n";
}

TEST(ModPluginRun, TheCommittedPlanPatchesAndHooksTheRunningProgram)
{
    const velmora::tools::MipsElf elf = velmora::tools::read_mips_elf(kFixture + ".elf");
    HookPluginSites sites{};
    sites.add = elf.symbol("mod_add");
    sites.filtered = elf.symbol("mod_filtered");
    sites.pass_insn = elf.symbol("mod_pass_insn");
    sites.pass_word = word_at(elf, sites.pass_insn);
    sites.load_insn = elf.symbol("mod_load_insn");
    sites.load_word = word_at(elf, sites.load_insn);
    sites.redirect = elf.symbol("mod_redirect");
    ASSERT_EQ(hook_plugin_register(&sites), 1);

    // Static because the machine keeps a pointer to the context it was reset with.
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(kFixture + ".exe", error);
    ASSERT_TRUE(exe) << error;
    ASSERT_TRUE(velmora::tools::core_session_load_exe(&ctx, *exe, error)) << error;

    TempDir dir;
    const fs::path mods = dir.path / "mods";
    fs::create_directories(mods);
    velmora::test::ZipArchive zip;
    velmora::test::ZipItem item;
    item.name = "manifest.toml";
    item.data = manifest(elf);
    zip.items.push_back(item);
    const fs::path archive = dir.path / "hooks.zip";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // install_archive opens the file.
    std::ofstream(archive, std::ios::binary) << velmora::test::zip_bytes(zip);

    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(mods, "mod_hooks", exe->header.pc0, kFixture + ".exe", error))
        << error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_state().manager.install_archive(archive, nullptr, nullptr, &error)) << error;
    EXPECT_EQ(psx_mod_feature_set_option("hooks", "play", "factor", "9"), 1);
    EXPECT_EQ(psx_mod_feature_set_option("hooks", "play", "constant", "3405643842"), 1);  // 0xCAFE0042
    // 101 is above the option's maximum of 100 and is refused; the factor of 9 checked after
    // activation shows that the earlier value survived.
    EXPECT_EQ(psx_mod_feature_set_option("hooks", "play", "factor", "101"), 0);
    ASSERT_TRUE(VelmoraV4::mod_runtime_commit("", error, true)) << error;
    ASSERT_EQ(mod_runtime_begin_session(0), 1);
    EXPECT_EQ(hook_plugin_activations(), 1);
    EXPECT_EQ(hook_plugin_factor(), 9u);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
    EXPECT_EQ(g_psx_mod_guest_functions, 1);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 2);

    // Taken before the run so that only the difference is checked, whatever the counter already
    // held.
    const uint64_t adds = counter("hook_plugin.add");
    // Capture starts after commit and session begin, so the line looked for below must be printed
    // during the guest run itself.
    testing::internal::CaptureStdout();
    velmora::tools::core_session_run(&ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velmora: applied mod plan "), std::string::npos) << out;

    // Keeping the low 21 bits turns a guest address into an offset in 2 MiB of RAM: 0x80012340
    // becomes 0x12340.
    const uint32_t mailbox = elf.symbol("mod_mailbox") & 0x1FFFFF;
    uint32_t got[8];
    std::memcpy(got, memory_get_ram_ptr() + mailbox, sizeof got);
    // Slot 6 holds the value given to the constant option, so it shows that the patched LUI/ORI
    // pair was executed.
    const uint32_t expected[8] = {42, 300, 5, 54, 41, 77, 0xCAFE0042u, 0xD0D0D0D0u};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(got[i], expected[i]) << "mailbox " << i;
    EXPECT_EQ(counter("hook_plugin.add"), adds + 1);
    EXPECT_EQ(ctx.gpr[2], 0u);

    // The selection was saved with the options, and the next session starts from scratch.
    EXPECT_EQ(psx_mod_save_selection(), 1);
    EXPECT_TRUE(fs::exists(mods / "state.toml"));
    // A mods folder that was never created offers no packages, so the activation that follows must
    // leave no hooks from the previous session.
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(dir.path / "none", "mod_hooks", 0, {}, error)) << error;
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
    EXPECT_EQ(g_psx_mod_instruction_hooks, 0);
}

}  // namespace
