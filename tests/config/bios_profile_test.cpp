/*
 * Checks load_bios_config by writing TOML text into a scratch project and comparing the
 * BiosProfile it returns or the message it throws. SetUp gives each test its own folder, and
 * load() rewrites the same profile file, so one test can load many variants in turn. kMinimal
 * leaves the optional keys out and is the base for the alias and error variants. Expected paths
 * hang off dir_, the root, not off the bios folder that holds the profile.
 */
#include "config/bios_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::BiosInstallSlot;
using VelmoraV4::BiosProfile;
using VelmoraV4::load_bios_config;

// A fresh folder marked as a project root, so nothing of the repository can become the root.
class BiosProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/velmora_bios_profile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The profile sits one folder down; the root is found upward by its marker.
        write(dir_ / ".gitignore", "build/\n");
        profile_ = dir_ / "bios" / "scph1001.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        // Binary mode keeps the line ends as given, and the temporary stream closes at the
        // semicolon, so the text is written before load() reads it.
        std::ofstream(p, std::ios::binary) << text;
    }

    BiosProfile load(const std::string& text)
    {
        write(profile_, text);
        return load_bios_config(profile_);
    }

    // What load() throws, empty when it loads.
    std::string failure(const std::string& text)
    {
        // std::exception covers the loader's own errors and those of the TOML library; anything
        // else thrown escapes and fails the test.
        try {
            load(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    fs::path dir_;
    fs::path profile_;
};

// Ends in a newline with [recompiler] open, so a case can append further blocks directly.
const std::string kMinimal = R"([program]
name = "SCPH-1001"
rom = "roms/SCPH1001.BIN"
load_address = "0xBFC00000"
text_size = "0x80000"

[recompiler]
seeds = "bios/seeds.txt"
)";

// Top-level keys with a default get another value here, such as strict = false or an entry_pc
// 0x100 past the load address, so a key the loader ignored would show. The load address without 0x
// and the lower-case mask check that spelling does not matter.
TEST_F(BiosProfileTest, FullProfileFillsEveryMember)
{
    const BiosProfile p = load(R"([program]
name = "SCPH-1001"
id = "scph1001"
rom = "roms/SCPH1001.BIN"
load_address = "bfc00000"
entry_pc = "0xBFC00100"
text_size = "0x80000"
image = { sha256 = "abc123", redistributable = true }

[recompiler]
seeds = "bios/seeds.txt"
out_dir = "gen/bios"
strict = false
out_stem = "bios1001"

[[recompiler.bios_vectors]]
ram_addr = "0x000000A0"
index_reg = 9
table_rom_addr = "0xBFC10000"
table_count = 192
table_ram_addr = "0x00000200"

[[recompiler.bios_vectors]]
ram_addr = "0x000000B0"
index_reg = 9
table_rom_addr = "0xBFC10300"
table_count = 94

[[recompiler.bios_aliases]]
ram_addr = "0x80000A00"
target_key = "0xBFC01000"

[recompiler.address_model]
normalize_mask = "0x1fffffff"

[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "0xBFC10000"
rom_hi = "0xBFC18000"
ram_lo = "0x00000500"
runtime_base = "0x80000500"
dispatch_key = "ram"
kernel_bless = true

[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "0xBFC18000"
rom_hi = "0xBFC60000"
ram_lo = "0x00030000"
runtime_base = "0x80030000"
dispatch_key = "rom"

[[recompiler.install_slots]]
ram_addr = "0x00000C80"

[[recompiler.install_slots]]
ram_addr = "0x00000CC0"
len = "0x20"
resume = "fallthrough"

[[recompiler.install_slots]]
ram_addr = "0x00000D00"
resume = "none"

[recompiler.runtime_exports]
shell_entry_phys = "0x00030000"
deliver_event_ret = "0xBFC0D850"
)");
    EXPECT_EQ(p.profile_path, profile_);
    EXPECT_EQ(p.project_root, dir_);
    EXPECT_EQ(p.name, "SCPH-1001");
    EXPECT_EQ(p.id, "scph1001");
    EXPECT_EQ(p.image_path, dir_ / "roms" / "SCPH1001.BIN");  // nothing there: kept as resolved
    EXPECT_EQ(p.load_address, 0xBFC00000u);
    EXPECT_EQ(p.entry_pc, 0xBFC00100u);
    EXPECT_EQ(p.text_size, 0x80000u);
    EXPECT_EQ(p.sha256, "abc123");
    EXPECT_TRUE(p.redistributable);
    // Written as bios/seeds.txt; taken against the profile's own folder it would have become
    // bios/bios/seeds.txt.
    EXPECT_EQ(p.seeds, dir_ / "bios" / "seeds.txt");
    EXPECT_EQ(p.out_dir, dir_ / "gen" / "bios");
    EXPECT_FALSE(p.strict);
    EXPECT_EQ(p.out_stem, "bios1001");

    // ASSERT stops the test on a wrong count, since indexing past the end below would be
    // undefined.
    ASSERT_EQ(p.vector_tables.size(), 2u);
    EXPECT_EQ(p.vector_tables[0], (VelmoraV4::BiosVectorTable{0xA0, 9, 0xBFC10000, 192, 0x200}));
    EXPECT_EQ(p.vector_tables[1], (VelmoraV4::BiosVectorTable{0xB0, 9, 0xBFC10300, 94, 0}));
    ASSERT_EQ(p.aliases.size(), 1u);
    EXPECT_EQ(p.aliases[0], (VelmoraV4::BiosAlias{0x80000A00, 0xBFC01000}));
    ASSERT_EQ(p.address_copies.size(), 2u);
    EXPECT_EQ(p.address_copies[0],
              (VelmoraV4::BiosAddrCopy{"kernel", 0xBFC10000, 0xBFC18000, 0x500, 0x80000500, true, true}));
    // The two flags at the end follow dispatch_key and kernel_bless: "rom" and an absent key both
    // give false.
    EXPECT_EQ(p.address_copies[1],
              (VelmoraV4::BiosAddrCopy{"shell", 0xBFC18000, 0xBFC60000, 0x30000, 0x80030000, false, false}));
    ASSERT_EQ(p.install_slots.size(), 3u);
    // With only ram_addr given, the length falls back to 0x10 and resume to jalr. The third slot
    // shows that setting resume alone leaves the default length in place.
    EXPECT_EQ(p.install_slots[0], (BiosInstallSlot{0xC80, 0x10, BiosInstallSlot::kJalr}));
    EXPECT_EQ(p.install_slots[1], (BiosInstallSlot{0xCC0, 0x20, BiosInstallSlot::kFallthrough}));
    EXPECT_EQ(p.install_slots[2], (BiosInstallSlot{0xD00, 0x10, BiosInstallSlot::kNone}));
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    EXPECT_EQ(p.deliver_event_ret, 0xBFC0D850u);
}

TEST_F(BiosProfileTest, MinimalProfileTakesTheDefaults)
{
    const BiosProfile p = load(kMinimal);
    EXPECT_EQ(p.entry_pc, p.load_address);
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.sha256, "");
    EXPECT_FALSE(p.redistributable);
    EXPECT_EQ(p.out_dir, dir_ / "generated");
    EXPECT_TRUE(p.strict);
    EXPECT_EQ(p.out_stem, "SCPH1001");  // the ROM's file name less ".BIN"
    EXPECT_TRUE(p.vector_tables.empty());
    EXPECT_TRUE(p.install_slots.empty());
    EXPECT_EQ(p.shell_entry_phys, 0u);
    EXPECT_EQ(p.deliver_event_ret, 0u);

    // [game] stands for [program], and "exe" for "rom".
    std::string alias = kMinimal;
    // 9 and 6 are the lengths of the replaced texts. A loader that missed either spelling would
    // throw on the absent block or field.
    alias.replace(alias.find("[program]"), 9, "[game]");
    alias.replace(alias.find("rom = "), 6, "exe = ");
    EXPECT_EQ(load(alias).name, "SCPH-1001");
}

TEST_F(BiosProfileTest, ImageIsFoundByItsModelTokenBesideTheNamedFile)
{
    // The profile names SCPH1001.BIN, the user keeps dumps named otherwise; the first by name wins.
    write(dir_ / "roms" / "psx-scph1001.img", "x");
    // The match ignores case, SCPH1001 against scph1001, and the text around the token.
    // psx-scph1001.bin is written last yet sorts before the other two, so creation order cannot
    // explain the result.
    write(dir_ / "roms" / "zz-scph1001.rom", "x");
    write(dir_ / "roms" / "psx-scph1001.bin", "x");
    EXPECT_EQ(load(kMinimal).image_path, dir_ / "roms" / "psx-scph1001.bin");
}

TEST_F(BiosProfileTest, ProblemsAreRefusedWithTheirMessage)
{
    const std::string where = profile_.string() + ": ";
    // Changes the first match in its own copy, so kMinimal stays intact. If from does not occur,
    // find gives npos and replace throws std::out_of_range, so a stale case cannot slip through as
    // the unchanged profile.
    auto with = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // One defect per entry ties the message to it. Block and key errors open with the profile's
    // path, hex errors with the field's name. "RAM" is refused, so dispatch_key is case-sensitive,
    // and the slot given as 0xc80 is reported as 0x00000C80. The last three lack load_address,
    // give name as a number and lack index_reg.
    const struct {
        std::string text;
        std::string message;  // empty: an error of the TOML library
    } cases[] = {
        {kMinimal + "[runtime]\nfast_boot = true\n",
         where + "a BIOS profile has no [runtime] block — it describes an image, not a preference. Runtime options "
                 "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
                 "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
                 "kernel-call HLE tier.)"},
        {with(kMinimal, "[program]", "[firmware]"), where + "missing [program] (or [game]) block"},
        {with(kMinimal, "rom = ", "image_file = "), where + "[program] missing 'rom' or 'exe' field"},
        {with(kMinimal, "[recompiler]", "[generator]"), where + "missing [recompiler] block"},
        {with(kMinimal, "seeds = ", "seed = "), where + "[recompiler] missing 'seeds' field"},
        {kMinimal + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         where + "address_model.normalize_mask must be 0x1FFFFFFF"},
        {kMinimal + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"1\"\nram_lo = \"2\"\n"
                    "runtime_base = \"3\"\ndispatch_key = \"RAM\"\n",
         where + "address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {kMinimal + "[[recompiler.install_slots]]\nram_addr = \"0xc80\"\nresume = \"jump\"\n",
         where + "install_slots 0x00000C80: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {with(kMinimal, "text_size = \"0x80000\"", "text_size = \"size\""),
         "config field 'program.text_size': expected hex string, got 'size' (no hexadecimal digits)"},
        {kMinimal + "[[recompiler.bios_aliases]]\nram_addr = \"0xA0\"\ntarget_key = \"q\"\n",
         "config field 'bios_aliases.target_key': expected hex string, got 'q' (no hexadecimal digits)"},
        {with(kMinimal, "load_address = \"0xBFC00000\"\n", ""), ""},
        {with(kMinimal, "name = \"SCPH-1001\"", "name = 1001"), ""},
        {kMinimal + "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\ntable_rom_addr = \"0\"\ntable_count = 1\n", ""},
    };
    for (const auto& c : cases) {
        const std::string got = failure(c.text);
        EXPECT_FALSE(got.empty()) << "accepted:\n" << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(got, c.message);
        }
    }

    write(profile_, "[program\n");
    try {
        load_bios_config(profile_);
        // Reached only when nothing was thrown; without it the try block would pass in silence.
        ADD_FAILURE() << "a syntax error was accepted";
    } catch (const std::runtime_error& e) {
        // rfind with start 0 can match only at the front, which makes this a prefix test; the
        // library's own wording behind it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + profile_.string() + ": ", 0), 0u) << e.what();
    }
    const fs::path missing = dir_ / "absent.toml";
    try {
        load_bios_config(missing);
        ADD_FAILURE() << "a missing profile was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
    }
}

}  // namespace
