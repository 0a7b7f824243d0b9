/*
 * Writes small game.toml files and PS-X executables into a private folder, loads them, and
 * compares the resulting configuration or the exact error text. Most tests build their text with
 * game_toml(), put an executable next to it with write_exe() where a header is wanted, and then
 * call load_game_config() directly for a success or through error_of() for a message. The folder
 * in dir is the state they share: SetUp() creates it and TearDown() deletes it, so a test may
 * overwrite game.toml as often as it likes. Tests that change the process's working folder put it
 * back before they check results.
 */
#include "config/game_config.h"

#include "mips/psx_exe_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using VelmoraV4::GameConfig;
using VelmoraV4::load_game_config;

// Every test runs in a fresh folder under /tmp marked as a project root, so nothing of the
// repository (its .git or CMakeLists.txt) can become the root.
class GameConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() writes the generated suffix over the six X characters, so this must be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/velmora_cfg_XXXXXX";
        // A fatal failure in SetUp() keeps the test body from running, so no test works with an
        // empty dir.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The marker for the project root. RelativeExeResolvesAgainstProjectRoot deletes it again
        // to move the root to a subfolder.
        write(dir / "licenses" / "velmora-LICENSE", "test\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a loader opens it.
        std::ofstream(p, std::ios::binary) << text;
    }

    // A PS-X EXE of 0x1234 text bytes (padded to 0x1800 by the writer).
    static void write_exe(const fs::path& p, uint32_t s_addr)
    {
        velmora::tools::PsxExeImage image;
        image.pc0 = 0x80010100;
        image.t_addr = 0x80010000;
        // 0x1234 needs three blocks of 0x800, which gives 0x1800. That is no multiple of 0x1000,
        // so a test can tell the padded size from the page-rounded 0x2000.
        image.text.assign(0x1234, 0x11);
        image.s_addr = s_addr;
        const std::vector<uint8_t> bytes = velmora::tools::psx_exe_build(image);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Supplies the name and the [recompiler] block, so a test writes only the keys it is about.
    // Each call replaces the same game.toml.
    fs::path game_toml(const std::string& game_keys, const std::string& table = "game")
    {
        const fs::path p = dir / "game.toml";
        // game_keys may end with tables of its own, such as [audio], because the [recompiler]
        // header after it closes whatever table was open.
        write(p, "[" + table + "]\nname = \"Test\"\n" + game_keys + "\n[recompiler]\nseeds = \"seeds.json\"\n");
        return p;
    }

    // Returns a marker text when the load succeeds, so that a comparison with an expected message
    // fails and shows why.
    static std::string error_of(const fs::path& p)
    {
        try {
            load_game_config(p);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path dir;
};

// With no load keys in [game], the four load values come from the executable's header; the other
// fields show their defaults.
TEST_F(GameConfigTest, HeaderFillsLoadParameters)
{
    write_exe(dir / "game.exe", 0x801FFF00);
    const GameConfig cfg = load_game_config(game_toml("exe = \"game.exe\""));
    EXPECT_EQ(cfg.config_path, dir / "game.toml");
    EXPECT_EQ(cfg.project_root, dir);
    EXPECT_EQ(cfg.name, "Test");
    EXPECT_EQ(cfg.id, "");
    EXPECT_EQ(cfg.players, 1);
    EXPECT_EQ(cfg.exe_path, dir / "game.exe");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010100u);
    EXPECT_EQ(cfg.text_size, 0x2000u);  // 0x1800 rounded up to whole pages
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_FALSE(cfg.has_disc_crc);
}

// A stack word of 0 in the header counts as no stack given, so the fixed default is used instead.
TEST_F(GameConfigTest, ZeroStackWordGivesDefaultStack)
{
    write_exe(dir / "game.exe", 0);
    EXPECT_EQ(load_game_config(game_toml("exe = \"game.exe\"")).stack_base, 0x801FFFF0u);
}

TEST_F(GameConfigTest, KeysWinOverHeaderAndAreTakenAsWritten)
{
    write_exe(dir / "game.exe", 0x801FFF00);
    // The odd entry address and the size 0x123 come through unchanged: page rounding applies to
    // the header's size, not to a written key. load_address and stack_base have no key here and
    // still come from the header.
    const GameConfig cfg = load_game_config(game_toml("exe = \"game.exe\"\nentry_pc = \"0x80010003\"\ntext_size = \"0x123\""));
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010003u);
    EXPECT_EQ(cfg.text_size, 0x123u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
}

TEST_F(GameConfigTest, WithoutHeaderLoadKeysAreRequired)
{
    // Missing file, then a file that is not a valid PS-X EXE: both just give no header.
    write(dir / "junk.exe", std::string(4096, 'j'));
    // load_address is asked for first, then text_size. Once both are given the load succeeds,
    // since the other two values have fallbacks.
    for (const char* exe : {"missing.exe", "junk.exe"}) {
        SCOPED_TRACE(exe);
        const std::string exe_key = std::string("exe = \"") + exe + "\"\n";
        EXPECT_EQ(error_of(game_toml(exe_key)),
                  "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        // The address has no 0x prefix and still gets past the load_address check.
        EXPECT_EQ(error_of(game_toml(exe_key + "load_address = \"80010000\"")),
                  "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
        const GameConfig cfg = load_game_config(game_toml(exe_key + "load_address = \"80010000\"\ntext_size = \"0x1000\""));
        // Without a header or key, execution starts at the load address.
        EXPECT_EQ(cfg.entry_pc, 0x80010000u);
        EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
    }
}

TEST_F(GameConfigTest, AllFourKeysNeverOpenTheExecutable)
{
    // A folder in place of the executable would fail any read; it is never looked at.
    fs::create_directories(dir / "game.exe");
    const GameConfig cfg = load_game_config(game_toml(
        "exe = \"game.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010008\"\n"
        "text_size = \"0x4000\"\nstack_base = \"0x801FFF00\""));
    EXPECT_EQ(cfg.entry_pc, 0x80010008u);
    EXPECT_EQ(cfg.text_size, 0x4000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
}

TEST_F(GameConfigTest, ProgramTableIsTheSameAndGameWins)
{
    write_exe(dir / "game.exe", 0);
    // "rom" names the executable when "exe" is absent.
    const GameConfig cfg = load_game_config(game_toml("rom = \"game.exe\"\nid = \"SLUS-00001\"", "program"));
    EXPECT_EQ(cfg.id, "SLUS-00001");
    EXPECT_EQ(cfg.exe_path, dir / "game.exe");
    EXPECT_EQ(cfg.load_address, 0x80010000u);

    // Both tables are complete and differ in their name, so the name shows which one was read.
    write(dir / "game.toml", "[program]\nname = \"P\"\nexe = \"game.exe\"\n"
                             "[game]\nname = \"G\"\nexe = \"game.exe\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_EQ(load_game_config(dir / "game.toml").name, "G");

    // Messages say "game" whichever table was used.
    EXPECT_EQ(error_of(game_toml("", "program")), (dir / "game.toml").string() + ": [game] missing 'exe' or 'rom' field");
}

TEST_F(GameConfigTest, GameKeysAreReadAsTheFileSays)
{
    write_exe(dir / "game.exe", 0);
    // The players value is 2^32 + 2, so cutting it to 32 bits leaves 2. The single "disc" key must
    // have no effect while "discs" is present.
    const GameConfig cfg = load_game_config(game_toml(
        "exe = \"game.exe\"\nrom = \"other.exe\"\nregion = \"NTSC-U\"\nplayers = 4294967298\n"
        "discs = [\"disc1.cue\", \"/abs/disc2.cue\", \"sub/disc3.chd\"]\ndisc = \"ignored.cue\"\n"
        "disc_serials = [\"SLUS_000.01\", \"SLUS_000.02\"]\n"
        "disc_crc = \"0\"\ndisc_sha1 = \"ABCDEF0123456789abcdefABCDEF0123456789ZZ\""));
    EXPECT_EQ(cfg.exe_path, dir / "game.exe");  // "exe" is taken before "rom"
    EXPECT_EQ(cfg.region, "NTSC-U");
    EXPECT_EQ(cfg.players, 2);  // low 32 bits
    // Joining the root with an absolute path yields the absolute path alone, so only the first and
    // third entries gain the root.
    EXPECT_EQ(cfg.discs, (std::vector<fs::path>{dir / "disc1.cue", "/abs/disc2.cue", dir / "sub" / "disc3.chd"}));
    EXPECT_EQ(cfg.disc_serials, (std::vector<std::string>{"SLUS_000.01", "SLUS_000.02"}));
    // Zero is a possible checksum, so a separate flag has to tell "0" from a missing key.
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0u);
    // The text is only lower-cased: the ending ZZ is kept as zz.
    EXPECT_EQ(cfg.disc_sha1, "abcdef0123456789abcdefabcdef0123456789zz");
}

TEST_F(GameConfigTest, DiscsArrayWinsOverDiscEvenWhenEmpty)
{
    write_exe(dir / "game.exe", 0);
    // The presence of the "discs" key decides, not its length: an empty array does not fall back
    // to "disc".
    EXPECT_TRUE(load_game_config(game_toml("exe = \"game.exe\"\ndiscs = []\ndisc = \"x.cue\"")).discs.empty());
    EXPECT_EQ(load_game_config(game_toml("exe = \"game.exe\"\ndisc = \"x.cue\"\ndisc_crc = \"DEADBEEF\"")).discs,
              std::vector<fs::path>{dir / "x.cue"});
    // The checksum is read even when no disc is named.
    EXPECT_EQ(load_game_config(game_toml("exe = \"game.exe\"\ndisc_crc = \"DEADBEEF\"")).disc_crc, 0xDEADBEEFu);
}

// Relative paths are taken against the project root: not the process's folder, not game.toml's.
TEST_F(GameConfigTest, RelativeExeResolvesAgainstProjectRoot)
{
    // Removes the marker from SetUp(), so the .git folder created next is the only one within dir.
    fs::remove_all(dir / "licenses");
    fs::create_directories(dir / "root" / ".git");
    write_exe(dir / "root" / "bin" / "game.exe", 0);
    write(dir / "root" / "config" / "game.toml",
          "[game]\nname = \"T\"\nexe = \"bin/game.exe\"\ndisc = \"disc.cue\"\n[recompiler]\nseeds = \"s\"\n");
    // The working folder is neither the root nor the config folder, so a path joined to the wrong
    // base would not lead to the executable.
    fs::create_directories(dir / "elsewhere");
    const fs::path old = fs::current_path();
    // The working folder belongs to the whole process. The load is therefore wrapped in a try
    // block and the folder restored before the ASSERT, which may leave the test.
    fs::current_path(dir / "elsewhere");
    GameConfig cfg;
    std::string error;
    try {
        cfg = load_game_config("../root/config/game.toml");
    } catch (const std::exception& e) {
        error = e.what();
    }
    fs::current_path(old);
    ASSERT_EQ(error, "");
    // The path is made absolute by putting the working folder in front; the ".." stays in it and
    // carries over into project_root.
    EXPECT_EQ(cfg.config_path, dir / "elsewhere" / ".." / "root" / "config" / "game.toml");
    EXPECT_TRUE(cfg.config_path.is_absolute());
    EXPECT_EQ(cfg.project_root, dir / "elsewhere" / ".." / "root");
    // canonical() needs an existing file, which the executable is. The disc image does not exist,
    // so its path is only normalised as text below.
    EXPECT_EQ(fs::canonical(cfg.exe_path), dir / "root" / "bin" / "game.exe");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.discs.at(0).lexically_normal(), dir / "root" / "disc.cue");
}

TEST_F(GameConfigTest, MissingOrNonRegularFileIsNotFound)
{
    EXPECT_EQ(error_of(dir / "nope" / "game.toml"), "game config not found: " + (dir / "nope" / "game.toml").string());
    fs::create_directories(dir / "folder.toml");
    EXPECT_EQ(error_of(dir / "folder.toml"), "game config not found: " + (dir / "folder.toml").string());
    // This path exists and can be opened, but it is a device and not a regular file.
    EXPECT_EQ(error_of("/dev/null"), "game config not found: /dev/null");
}

TEST_F(GameConfigTest, SyntaxErrorNamesTheAbsolutePathFirst)
{
    write(dir / "game.toml", "[game]\nname = \"unterminated\n");
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    const std::string error = error_of("game.toml");
    fs::current_path(old);
    const std::string prefix = "TOML syntax error in " + (dir / "game.toml").string() + ": ";
    // rfind() with position 0 tests for a prefix. What follows is the parser's own wording, so the
    // test only asks that there is some.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size());
}

TEST_F(GameConfigTest, RuntimeBlockPathsResolveAgainstProjectRoot)
{
    write_exe(dir / "game.exe", 0);
    // The [runtime] table starts inside game_keys, so memcard_dir does not land in [game].
    const GameConfig cfg = load_game_config(game_toml("exe = \"game.exe\"\n[runtime]\nmemcard_dir = \"cards\""));
    EXPECT_EQ(cfg.runtime.memcard_dir, dir / "cards");
    EXPECT_TRUE(cfg.runtime.has_memcard_dir);
    EXPECT_EQ(error_of(game_toml("exe = \"game.exe\"\n[audio]\nbuffer_ms = 1")),
              "[audio] buffer_ms out of range (30..500): 1");

    const GameConfig with_presets =
        load_game_config(game_toml("exe = \"game.exe\"\n[quality.high]\nbloom = 1\n[quality.low]\nbloom = 0"));
    ASSERT_EQ(with_presets.quality_presets.size(), 2u);
    // "high" stands first in the file, yet "low" comes first in the result: the presets do not
    // keep file order.
    EXPECT_EQ(with_presets.quality_presets[0].name, "low");
    // One bad preset ends the whole load.
    EXPECT_EQ(error_of(game_toml("exe = \"game.exe\"\n[quality.low]\nbloom = 5.0")),
              "[quality.low]: [video] bloom out of range (0.0..2.0): 5");
}

// The parser recurses once per level; a 40 KB file of brackets used to overflow the stack.
TEST_F(GameConfigTest, DeeplyNestedFileIsRefusedBeforeParsing)
{
    // The brackets all stand on the third line, which is the line the message has to name.
    write(dir / "game.toml", "[game]\nname = \"x\"\nexe = " + std::string(20000, '[') + std::string(20000, ']') + "\n");
    const std::string error = error_of(dir / "game.toml");
    EXPECT_EQ(error, (dir / "game.toml").string() +
                         ": TOML nesting deeper than 100 levels (nested arrays or inline tables) at line 3");
}

TEST_F(GameConfigTest, StructuralFaultsInLoadOrder)
{
    const std::string where = (dir / "game.toml").string();
    write(dir / "game.toml", "[other]\nname = \"x\"\n");
    EXPECT_EQ(error_of(dir / "game.toml"), where + ": missing [game] (or [program]) block");

    EXPECT_EQ(error_of(game_toml("")), where + ": [game] missing 'exe' or 'rom' field");

    // Only the start is compared, up to the bracket that opens the detailed reason.
    const std::string hex_error = error_of(game_toml("exe = \"x.exe\"\nload_address = \"\""));
    EXPECT_EQ(hex_error.rfind("config field 'game.load_address': expected hex string, got '' (", 0), 0u) << hex_error;

    // The checksum needs 33 bits and so does not fit a 32-bit field. Load address and text size
    // are given so that the absent x.exe does not end the load earlier.
    const std::string crc_error = error_of(
        game_toml("exe = \"x.exe\"\nload_address = \"0\"\ntext_size = \"4\"\ndisc_crc = \"0x1FFFFFFFF\""));
    EXPECT_EQ(crc_error.rfind("config field 'game.disc_crc': expected hex string, got '0x1FFFFFFFF' (", 0), 0u)
        << crc_error;
}

// The tables after [game] are checked in load order; a file with several faults reports the first.
TEST_F(GameConfigTest, TableFaultsFollowLoadOrder)
{
    const std::string where = (dir / "game.toml").string();
    // Load address and size are written out, so these cases need no executable on disk.
    const std::string game = "[game]\nname = \"T\"\nexe = \"x.exe\"\nload_address = \"0\"\ntext_size = \"4\"\n";
    const std::string recompiler = "[recompiler]\nseeds = \"seeds.json\"\n";
    // Address 2 is not a multiple of 4, the size of a MIPS instruction; bad_immediate uses the
    // same fault.
    const std::string bad_clamp = "[[draw_distance.clamp]]\naddress = \"2\"\nexpected = \"0\"\nreg = 4\nmax = 1\n";
    const std::string bad_preset = "[quality.low]\nbloom = 5.0\n";
    const std::string bad_immediate = "[[mod_immediate.sites]]\naddress = \"2\"\nexpected = \"0\"\ngroup = 0\nvalues = [1]\n";
    struct Case {
        std::string text;
        std::string message;
    };
    // Each text with several faults expects the message of the one checked first. The first case
    // also lacks [recompiler], so it shows that [netplay] is checked before that block.
    const Case cases[] = {
        {game + "[netplay]\nlocal_viewport = \"x\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'x'"},
        {game, where + ": missing [recompiler] block"},
        {game + recompiler + "[audio]\nbuffer_ms = 1\n" + bad_clamp, "[audio] buffer_ms out of range (30..500): 1"},
        {game + recompiler + bad_clamp + bad_preset + bad_immediate,
         where + ": draw-distance clamp address 0x00000002 is not instruction-aligned"},
        {game + recompiler + bad_preset + bad_immediate, "[quality.low]: [video] bloom out of range (0.0..2.0): 5"},
        {game + recompiler + bad_immediate, where + ": mod_immediate site 0x00000002: address is not instruction-aligned"},
    };
    for (const Case& c : cases) {
        write(dir / "game.toml", c.text);
        EXPECT_EQ(error_of(dir / "game.toml"), c.message) << c.text;
    }

    // The shared base loads without error, so the messages above stem from what each case adds or
    // omits.
    write(dir / "game.toml", game + recompiler);
    EXPECT_EQ(load_game_config(dir / "game.toml").seeds, dir / "seeds.json");
}

TEST_F(GameConfigTest, WrongTypesAreTheLibrarysErrors)
{
    write(dir / "game.toml", "[game]\nexe = \"x.exe\"\n");
    EXPECT_THROW(load_game_config(dir / "game.toml"), std::out_of_range);  // no "name"

    // The message is searched for the cast error's name only, since the rest belongs to the TOML
    // library.
    EXPECT_NE(error_of(game_toml("exe = \"x.exe\"\nplayers = \"two\"")).find("bad_cast"), std::string::npos);
    // The address is a bare number here; hex fields must be quoted strings.
    EXPECT_THROW(load_game_config(game_toml("exe = \"x.exe\"\nload_address = 0x80010000")), toml::type_error);
    EXPECT_THROW(load_game_config(game_toml("exe = \"x.exe\"\nload_address = \"0\"\ntext_size = \"4\"\ndiscs = \"a.cue\"")), toml::type_error);

    // "game" exists but is an integer, which is a type error and not a missing block.
    write(dir / "game.toml", "game = 5\n");
    EXPECT_THROW(load_game_config(dir / "game.toml"), toml::type_error);
}

}  // namespace
