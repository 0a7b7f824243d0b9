/*
 * Pins down the small helpers that turn config input into checked values: hex numbers, output
 * stems, instruction words, patch sites, widescreen keys and the project root. The first four
 * groups are calls on plain values, the widescreen tests parse TOML held in memory, and only the
 * root tests touch the disk, each in its own temporary folder. Messages with an open-ended reason
 * are compared by prefix, the fixed ones in full.
 */
#include "config/config_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace VelmoraV4;

TEST(ConfigValueParseHex, StrtoulRulesWithThe32BitCheck)
{
    struct Case {
        const char* text;
        std::optional<uint32_t> want;  // nullopt: must throw
    };
    // Blanks, a sign and 0x may lead, and reading stops at the first other character. A minus
    // wraps in 32 bits, so -0x10 gives 2^32 - 16 = 0xFFFFFFF0. The size check looks at the number
    // before the sign is applied: -0xFFFFFFFF passes as 1, -0x100000000 is refused.
    const Case cases[] = {
        {"0x80010000", 0x80010000u},
        {"80010000", 0x80010000u},
        {" 0X80010000", 0x80010000u},
        {"\t\n 0x80010000", 0x80010000u},
        {"80010000zz", 0x80010000u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"ffffffff", 0xFFFFFFFFu},
        {"0000000000000001", 1u},  // leading zeros do not count towards overflow
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"+0x10", 0x10u},
        {"-0xFFFFFFFF", 1u},
        {"0xzz", 0u},  // the '0' is the number, "xzz" the rest
        {"0x", 0u},
        {"", std::nullopt},
        {"zz", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"x10", std::nullopt},
        {"0x100000000", std::nullopt},
        {"-0x100000000", std::nullopt},
        {"123456789abcdef01", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // Tests whether a value is there, not whether it is nonzero: "0x" expects 0 and still
        // takes this branch.
        if (c.want) {
            EXPECT_EQ(parse_hex(c.text, "game.load_address"), *c.want);
        } else {
            try {
                parse_hex(c.text, "game.load_address");
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                const std::string prefix =
                    std::string("config field 'game.load_address': expected hex string, got '") + c.text + "' (";
                EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
            }
        }
    }
}

TEST(ConfigValueOutStem, StripsOneExeOrBinSuffixInAnyCase)
{
    EXPECT_EQ(derive_out_stem("GAME.EXE"), "GAME");
    EXPECT_EQ(derive_out_stem("x.Bin"), "x");
    // Other endings such as .45 belong to the name and stay. One suffix goes per call, so
    // a.exe.bin keeps its .exe, and a name that is nothing but a suffix gives an empty stem.
    EXPECT_EQ(derive_out_stem("SLUS_123.45"), "SLUS_123.45");
    EXPECT_EQ(derive_out_stem("a.bin.bak"), "a.bin.bak");
    EXPECT_EQ(derive_out_stem("a.exe.bin"), "a.exe");
    EXPECT_EQ(derive_out_stem("abc"), "abc");
    EXPECT_EQ(derive_out_stem(".exe"), "");
}

// True means that the instruction takes the given register as an ALU operand; being the
// destination, a load's base or a MULT operand does not count.
TEST(ConfigValueClampReads, OnlyAluSourcesCount)
{
    // itype(9, 5, 6) gives 0x24A60040: opcode 9 in the top six bits, then rs, rt and the immediate
    // 0x40.
    auto itype = [](uint32_t op, uint32_t rs, uint32_t rt) { return op << 26 | rs << 21 | rt << 16 | 0x40; };
    // The shift amount, bits 6..10, stays 0; rtype(4, 5, 2, 42) gives 0x0085102A.
    auto rtype = [](uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) {
        return rs << 21 | rt << 16 | rd << 11 | funct;
    };
    EXPECT_TRUE(draw_distance_clamp_reads(itype(9, 5, 6), 5));    // ADDIU from $5
    EXPECT_FALSE(draw_distance_clamp_reads(itype(9, 5, 6), 6));   // its destination
    EXPECT_TRUE(draw_distance_clamp_reads(itype(14, 7, 2), 7));   // XORI
    EXPECT_FALSE(draw_distance_clamp_reads(itype(15, 0, 5), 5));  // LUI
    EXPECT_FALSE(draw_distance_clamp_reads(itype(35, 5, 6), 5));  // LW base
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(4, 5, 2, 42), 5));   // SLT rt
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(4, 5, 2, 43), 4));   // SLTU rs
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(0, 5, 2, 0), 5));    // SLL rt
    // SLL takes its amount from the instruction word, so rs is no operand; SRAV, next, takes its
    // amount from rs.
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(5, 6, 2, 0), 5));   // SLL ignores rs
    EXPECT_TRUE(draw_distance_clamp_reads(rtype(5, 6, 2, 7), 5));    // SRAV rs
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(5, 6, 0, 24), 5));  // MULT
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(5, 6, 2, 40), 5));  // funct 40 is no instruction
    EXPECT_FALSE(draw_distance_clamp_reads(rtype(0, 0, 2, 33), 0));  // $zero never counts
    // 32 cannot occur in a five-bit register field.
    EXPECT_FALSE(draw_distance_clamp_reads(itype(9, 0, 6), 32));
}

TEST(ConfigValueImmediateSite, FirstBrokenRuleIsReported)
{
    // Passes every rule, with group at its upper limit of 63; 0x24420010 has opcode 9, ADDIU.
    const ModImmediateSite good{0x80012340, 0x24420010, 63, {1, 2}};
    EXPECT_EQ(mod_immediate_site_error(good), "");

    struct Case {
        ModImmediateSite site;
        const char* error;
    };
    // Each call changes a fresh copy of good, so the cases do not affect one another.
    auto edit = [&](auto f) {
        ModImmediateSite s = good;
        f(s);
        return s;
    };
    // The first entry breaks two rules, and its message shows that alignment is tested before the
    // value count. The addresses mark an 8 MB window: 0xA07FFFFC, its last word through the
    // uncached mirror, passes, and 0x80800000, just past its end in the cached one, fails. Opcodes
    // 15, 38 and 40 pass while 7, 39 and 44 fail, so 39 is a gap inside LB..SW. Fifteen values
    // pass though all are 7, so repeats are allowed.
    const Case cases[] = {
        {edit([](auto& s) { s.address = 0x80012342; s.values.clear(); }), "address is not instruction-aligned"},
        {edit([](auto& s) { s.address = 0x80800000; }), "address is not main RAM"},
        {edit([](auto& s) { s.address = 0xC0001000; }), "address is not main RAM"},
        {edit([](auto& s) { s.address = 0x1F800000; }), "address is not main RAM"},
        {edit([](auto& s) { s.address = 0xA07FFFFC; }), ""},
        {edit([](auto& s) { s.expected = 39u << 26; }),
         "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {edit([](auto& s) { s.expected = 7u << 26; }),
         "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {edit([](auto& s) { s.expected = 44u << 26; }),
         "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
        {edit([](auto& s) { s.expected = 38u << 26; }), ""},
        {edit([](auto& s) { s.expected = 40u << 26; }), ""},
        {edit([](auto& s) { s.expected = 15u << 26; }), ""},
        {edit([](auto& s) { s.group = 64; }), "group must be 0..63"},
        {edit([](auto& s) { s.values.clear(); }), "values must list at least one immediate"},
        {edit([](auto& s) { s.values.assign(15, 7); }), ""},
        {edit([](auto& s) { s.values.assign(16, 7); }), "at most 15 values"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_immediate_site_error(c.site), c.error) << std::hex << c.site.address << " " << c.site.expected;
}

class ConfigValueWidescreenKeys : public ::testing::Test {
protected:
    toml::value parse(const std::string& text)
    {
        std::istringstream in(text);
        return toml::parse(in, "test.toml");
    }
    // Serves the messages only; nothing is created there, and the text comes from parse().
    const fs::path config_path = "/games/x/game.toml";
};

TEST_F(ConfigValueWidescreenKeys, ReadersFillAndCheck)
{
    const toml::value t = parse(R"(
        slti_sites = ["0x80010000", "80010010"]
        forward = ["1", "2", "3"]
        two = ["1", "2"]
        bad = ["0x1", "zz", "3"]
        x_reg = 31
        y_reg = 32
        neg_reg = -1
        base_addr = "0x80100000"
        tiles = 4294967295
        zero = 0
        big = 4294967296
    )");
    const WidescreenKeys keys(t, config_path);

    // The 7 shows that list() appends instead of replacing, and that an absent key leaves the
    // vector as it was.
    std::vector<uint32_t> list{7};
    keys.list("slti_sites", list);
    keys.list("absent", list);
    EXPECT_EQ(list, (std::vector<uint32_t>{7, 0x80010000, 0x80010010}));

    std::array<uint32_t, 3> triple{};
    keys.triple("forward", triple);
    EXPECT_EQ(triple, (std::array<uint32_t, 3>{1, 2, 3}));
    // triple() has no default: an absent key throws, where list() passes it over.
    EXPECT_THROW(keys.triple("absent", triple), std::out_of_range);
    try {
        keys.triple("two", triple);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/games/x/game.toml: [widescreen.cull.aspect_cone] two must contain exactly three values");
    }
    try {
        keys.triple("bad", triple);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("config field 'widescreen.cull.aspect_cone.bad': expected hex string, got 'zz'", 0), 0u)
            << e.what();
    }

    EXPECT_EQ(keys.reg("x_reg", 0), 31u);
    EXPECT_EQ(keys.reg("absent", 4), 4u);
    for (const char* k : {"y_reg", "neg_reg"}) {
        try {
            keys.reg(k, 0);
            ADD_FAILURE() << k;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("/games/x/game.toml: [[widescreen.cull.aspect_cone.sites]] ") + k + " must be in [0, 31]");
        }
    }
    // The default goes through the same range check as a value from the file.
    EXPECT_THROW(keys.reg("absent", 32), std::runtime_error);

    EXPECT_EQ(keys.address("base_addr"), 0x80100000u);
    EXPECT_EQ(keys.address("absent"), 0u);

    // 4294967295 is 2^32 - 1, the largest count. TOML integers have 64 bits, so 4294967296 arrives
    // whole and is refused; cut to 32 bits it would have become 0.
    EXPECT_EQ(keys.count("tiles", 1), 0xFFFFFFFFu);
    EXPECT_EQ(keys.count("absent", 9), 9u);
    for (const char* k : {"zero", "big"}) {
        try {
            keys.count(k, 1);
            ADD_FAILURE() << k;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("widescreen.bg2d.") + k + " must be a positive 32-bit integer");
        }
    }
}

TEST_F(ConfigValueWidescreenKeys, NonTableIsTheLibrarysTypeError)
{
    const toml::value root = parse("cull = 5\n");
    // cull is an integer here. Construction still goes through; the type error comes when a key is
    // read, even for an absent key that would otherwise give its default.
    const WidescreenKeys keys(toml::find(root, "cull"), config_path);
    std::vector<uint32_t> list;
    EXPECT_THROW(keys.list("slti_sites", list), toml::type_error);
    EXPECT_THROW(keys.address("x"), toml::type_error);
    EXPECT_THROW(keys.count("x", 1), toml::type_error);
}

class ConfigValueProjectRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora_root_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
    }
    void TearDown() override { fs::remove_all(top); }
    static void touch(const fs::path& p)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('\n');
    }
    fs::path top;
};

TEST_F(ConfigValueProjectRoot, LicenceMarkerBeatsAParentRepository)
{
    fs::create_directories(top / ".git");
    touch(top / "game" / "licenses" / "velmora-LICENSE");
    EXPECT_EQ(find_project_root(top / "game" / "game.toml"), top / "game");
}

TEST_F(ConfigValueProjectRoot, MarkersAreFoundWithinEightFolders)
{
    touch(top / "CMakeLists.txt");
    const fs::path three = top / "a" / "b" / "c";
    fs::create_directories(three);
    // Starting in c, the walk reaches top as its fourth folder.
    EXPECT_EQ(find_project_root(three / "game.toml"), top);

    // .gitignore is tested before CMakeLists.txt in every folder, and the nearest folder wins.
    touch(top / "a" / ".gitignore");
    EXPECT_EQ(find_project_root(three / "game.toml"), top / "a");
}

TEST_F(ConfigValueProjectRoot, TooDeepFallsBackToOwnFolder)
{
    fs::create_directories(top / ".git");
    fs::path dir = top;
    for (int i = 0; i < 7; ++i)
        dir /= "d" + std::to_string(i);
    fs::create_directories(dir);
    // Seven folders below top: the walk's 8th folder is top itself.
    EXPECT_EQ(find_project_root(dir / "game.toml"), top);
    const fs::path deeper = dir / "d7";
    fs::create_directories(deeper);
    // Now top is the ninth folder, one past the limit, so its .git is not seen and the answer is
    // the folder of game.toml itself.
    EXPECT_EQ(find_project_root(deeper / "game.toml"), deeper);
}

TEST_F(ConfigValueProjectRoot, RelativePathIsTakenAgainstTheCurrentFolder)
{
    touch(top / "licenses" / "velmora-LICENSE");
    const fs::path old = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the check and
    // before TearDown deletes top.
    fs::current_path(top);
    const fs::path root = find_project_root("game.toml");
    fs::current_path(old);
    EXPECT_EQ(root, top);
}

}  // namespace
