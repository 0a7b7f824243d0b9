// The setup choice files, the game config's disc set, the disc-set tool and the BIOS handed to
// the generator.
#include "setup/setup_fixtures.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "psx/hash.h"

namespace {

class SetupChoices : public SetupHostTest {
protected:
    fs::path root, build, dist;  // the product lies in dist, apart from the build folder

    void SetUp() override
    {
        SetupHostTest::SetUp();
        root = tmp.path / "a" / "b" / "proj";
        build = root / "build-release";
        dist = root / "dist";
        make_project_root(root);
        fs::create_directories(build);
        fs::create_directories(dist);
        std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
        std::snprintf(codegen::g_build_dir, sizeof codegen::g_build_dir, "%s", build.c_str());
        std::snprintf(codegen::g_exe_path, sizeof codegen::g_exe_path, "%s", (dist / "Zorvek_1_Recompiled").c_str());
        std::snprintf(codegen::g_game_toml, sizeof codegen::g_game_toml, "%s", (root / "game.toml").c_str());
    }

    std::vector<fs::path> four_places(const char* name) const
    {
        return {root / name, tmp.path / "cwd" / name, dist / name, build / name};
    }
};

// 524288 bytes whose CRC-32 is forced to want by the last four bytes.
std::vector<uint8_t> bios_image(uint32_t want, uint8_t fill)
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::vector<uint8_t> image(524288, fill);
    uint32_t reg = crc32_update(0xFFFFFFFFu, image.data(), image.size() - 4);
    // Walk back from the wanted register to the four table rows the last bytes must select.
    uint32_t back = ~want;
    uint8_t rows[4];
    for (int k = 3; k >= 0; --k) {
        for (uint32_t i = 0; i < 256; ++i)
            if ((table[i] >> 24) == (back >> 24)) {
                rows[k] = uint8_t(i);
                back = (back ^ table[i]) << 8;
                break;
            }
    }
    for (int k = 0; k < 4; ++k) {
        image[image.size() - 4 + size_t(k)] = uint8_t((reg ^ rows[k]) & 0xFF);
        reg = (reg >> 8) ^ table[rows[k]];
    }
    return image;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST_F(SetupChoices, DiscSetFromTheGameConfig)
{
    struct Case {
        const char* name;
        std::string toml;
        std::vector<std::string> want;
    };
    const std::string nine = "[game]\ndiscs = [\"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\", \"9\"]\n";
    const Case cases[] = {
        {"split over lines with a comment",
         "title = \"x\"\n[game]\n  discs = [\n  \"/d/one.cue\", # boot disc\n  \"/d/two.cue\"\n]\n",
         {"/d/one.cue", "/d/two.cue"}},
        {"nine keep eight", nine, {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"one disc is no set", "[game]\ndiscs = [\"/d/one.cue\"]\n", {}},
        {"outside [game]", "[other]\ndiscs = [\"/a\", \"/b\"]\n", {}},
        {"unclosed quote drops the rest of its line", "[game]\ndiscs = [\"/a\", \"/b\n\"/c\", \"/d\"]\n",
         {"/a", "/c", "/d"}},
        {"CRLF and tabs", "[game]\r\n\tdiscs\t= [ \"/a\",\r\n \"/b\" ]\r\n", {"/a", "/b"}},
        {"the bracket ends the reading", "[game]\ndiscs = [\"/a\", \"/b\"]\ndiscs = [\"/c\", \"/d\"]\n",
         {"/a", "/b"}},
        {"a later section", "[game]\n[more]\ndiscs = [\"/a\", \"/b\"]\n", {}},
        {"key prefix only", "[game]\ndiscs_extra = [\"/a\", \"/b\"]\n", {}},
        {"no array at all", "[game]\nname = \"x\"\n", {}},
    };
    for (const Case& c : cases) {
        write_file(root / "game.toml", c.toml);
        RecompLauncherCGameInfo info{};
        const RecompLauncherCDisc keep{9, nullptr, "main's"};
        info.discs = &keep;
        info.disc_count = 1;
        const int n = codegen::load_disc_set(&info);
        const size_t want = c.want.size();
        EXPECT_EQ(n, int(want)) << c.name;
        if (want < 2) {
            EXPECT_EQ(info.discs, &keep) << c.name << ": main's fields stay";
            EXPECT_EQ(info.disc_count, 1) << c.name;
            EXPECT_EQ(info.persist_setup_discs, nullptr) << c.name;
            EXPECT_EQ(codegen::g_num_discs, 0) << c.name;
            continue;
        }
        ASSERT_EQ(info.disc_count, int(want)) << c.name;
        EXPECT_EQ(info.persist_setup_discs, &host_persist_setup_discs);
        for (size_t i = 0; i < want; ++i) {
            EXPECT_EQ(info.discs[i].number, int(i + 1)) << c.name;
            EXPECT_EQ(info.discs[i].label, nullptr);
            const std::string expect = c.want[i][0] == '/' ? c.want[i] : (root / c.want[i]).string();
            EXPECT_EQ(std::string(info.discs[i].path), expect) << c.name;
        }
    }
    fs::remove(root / "game.toml");
    EXPECT_EQ(codegen::load_disc_set(nullptr), 0) << "a missing config is no set";
}

TEST_F(SetupChoices, PersistWritesEveryPlaceAndAnEmptyBiosDeletes)
{
    write_file(tmp.path / "cwd" / "scph.bin", "bios");
    host_persist_setup(nullptr, "/games/zorvek.cue", "scph.bin");
    const std::string bios_line = (tmp.path / "cwd" / "scph.bin").string() + "\n";
    for (const fs::path& p : four_places("disc.cfg"))
        EXPECT_EQ(read_file(p), "/games/zorvek.cue\n") << p;
    for (const fs::path& p : four_places("bios.cfg"))
        EXPECT_EQ(read_file(p), bios_line) << p << ": the full path";
    EXPECT_EQ(fs::path(codegen::g_wizard_bios), tmp.path / "cwd" / "scph.bin");

    // Null leaves a part alone; an empty disc writes nothing.
    host_persist_setup(nullptr, "", nullptr);
    for (const fs::path& p : four_places("bios.cfg"))
        EXPECT_TRUE(fs::exists(p)) << p;
    for (const fs::path& p : four_places("disc.cfg"))
        EXPECT_EQ(read_file(p), "/games/zorvek.cue\n") << p;

    // OpenBIOS: every bios.cfg goes, and the retail search is not consulted.
    write_bytes(tmp.path / "a" / "bios" / "SCPH1001.BIN", bios_image(0x37157331, 0x11));
    host_persist_setup(nullptr, "", "");
    for (const fs::path& p : four_places("bios.cfg"))
        EXPECT_FALSE(fs::exists(p)) << p;
    char out[1100] = "junk";
    EXPECT_EQ(codegen::resolve_bios_arg(out), 0);
    EXPECT_STREQ(out, "");

    // A BIOS that does not resolve counts as no BIOS.
    host_persist_setup(nullptr, nullptr, "missing.bin");
    EXPECT_STREQ(codegen::g_wizard_bios, "");
    EXPECT_FALSE(fs::exists(root / "bios.cfg"));
}

TEST_F(SetupChoices, DiscSetChoiceFile)
{
    const char* two[] = {"/d/one.cue", "/d/two.cue"};
    host_persist_setup_discs(nullptr, two, 2, nullptr);
    for (const fs::path& p : four_places("disc.cfg"))
        EXPECT_EQ(read_file(p), "/d/one.cue\n/d/two.cue\n") << p;
    EXPECT_EQ(codegen::g_wizard_disc_count, 2);
    EXPECT_FALSE(fs::exists(root / "bios.cfg")) << "a null BIOS is left alone";

    const char* first_empty[] = {"", "/d/two.cue", nullptr};
    host_persist_setup_discs(nullptr, first_empty, 3, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg"), "\n/d/two.cue\n\n");
    EXPECT_EQ(codegen::g_wizard_disc_count, 2) << "one past the last non-empty entry";

    // Too long for one choice file, or nothing at all: the last file stays as it was.
    const std::string big(2100, 'p');
    const char* long_set[] = {big.c_str(), big.c_str(), big.c_str(), big.c_str()};
    host_persist_setup_discs(nullptr, long_set, 4, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg"), "\n/d/two.cue\n\n");
    const char* none[] = {"", ""};
    host_persist_setup_discs(nullptr, none, 2, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg"), "\n/d/two.cue\n\n");

    // At the limit: 8237 bytes of text plus its line end and terminator.
    const std::string a(4118, 'a'), b(4118, 'b');
    const char* edge[] = {a.c_str(), b.c_str()};
    host_persist_setup_discs(nullptr, edge, 2, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg").size(), 8238u);

    std::vector<std::string> nine;
    std::vector<const char*> nine_ptr;
    for (int i = 0; i < 9; ++i)
        nine.push_back("/d/" + std::to_string(i));
    for (auto& s : nine)
        nine_ptr.push_back(s.c_str());
    host_persist_setup_discs(nullptr, nine_ptr.data(), 9, nullptr);
    EXPECT_EQ(read_file(root / "disc.cfg"), "/d/0\n/d/1\n/d/2\n/d/3\n/d/4\n/d/5\n/d/6\n/d/7\n");
}

TEST_F(SetupChoices, DiscSetToolGetsTheWizardDiscs)
{
    const fs::path tool = root / "velmora" / "tools" / "new_project_layout" / "update_disc_set.py";
    const fs::path args = tmp.path / "args";
    // The "interpreter" is the shell and the "tool" a shell script that records its arguments.
    write_file(tool, "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\nexit \"$TOOL_EXIT\"\n");
    std::snprintf(codegen::g_python, sizeof codegen::g_python, "/bin/sh");
    std::snprintf(codegen::g_cli_path, sizeof codegen::g_cli_path, "%s", (root / "velmora" / "velmora_cli.py").c_str());
    std::vector<std::string> notes;
    auto progress = [](void* user, float fraction, const char* text) {
        EXPECT_FLOAT_EQ(fraction, 0.03f);
        static_cast<std::vector<std::string>*>(user)->push_back(text);
    };

    const char* one[] = {"/d/only.cue"};
    host_persist_setup_discs(nullptr, one, 1, nullptr);
    codegen::host_update_disc_set(progress, &notes);
    EXPECT_TRUE(notes.empty()) << "a single disc is not recorded";

    const char* two[] = {"/d/one.cue", "/d/two words.cue"};
    host_persist_setup_discs(nullptr, two, 2, nullptr);
    codegen::env_set("TOOL_EXIT", "0");
    codegen::host_update_disc_set(progress, &notes);
    EXPECT_EQ(read_file(args), "--game-toml\n" + (root / "game.toml").string() + "\n/d/one.cue\n/d/two words.cue\n");
    EXPECT_EQ(notes, std::vector<std::string>{"Recording the disc set\u2026"});

    notes.clear();
    codegen::env_set("TOOL_EXIT", "2");
    codegen::host_update_disc_set(progress, &notes);
    EXPECT_EQ(notes, (std::vector<std::string>{"Recording the disc set\u2026",
                                               "Could not record every disc \u2014 continuing with the boot disc."}));

    notes.clear();
    fs::remove(tool);
    codegen::host_update_disc_set(progress, &notes);
    EXPECT_TRUE(notes.empty()) << "no tool, nothing happens";
}

TEST_F(SetupChoices, RetailBiosSearchAdoptsAMatchNearTheProject)
{
    const fs::path wrong = tmp.path / "a" / "bios" / "SCPH1001.BIN";
    write_bytes(wrong, bios_image(0x12345678, 0x22));
    char out[1100] = "junk";
    EXPECT_EQ(codegen::resolve_bios_arg(out), 0) << "same name, other content";
    EXPECT_STREQ(out, "");

    // A later candidate name in the same folder, two levels above the root.
    const fs::path good = tmp.path / "a" / "bios" / "scph-1001.bin";
    const std::vector<uint8_t> image = bios_image(0x37157331, 0x33);
    ASSERT_EQ(crc32_compute(image.data(), image.size()), 0x37157331u);
    write_bytes(good, image);
    testing::internal::CaptureStderr();
    ASSERT_EQ(codegen::resolve_bios_arg(out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velmora-codegen: setup adopted retail BIOS " + good.string() + "\n");
    EXPECT_EQ(fs::path(out), good);
    EXPECT_EQ(fs::path(codegen::g_wizard_bios), good);
    for (const fs::path& p : {root / "bios.cfg", tmp.path / "cwd" / "bios.cfg", dist / "bios.cfg"})
        EXPECT_EQ(read_file(p), good.string() + "\n") << p;
    EXPECT_FALSE(fs::exists(build / "bios.cfg")) << "three places, the build folder not among them";

    // From now on the choice file answers.
    codegen::g_wizard_bios[0] = '\0';
    fs::remove(root / "bios.cfg");
    fs::remove(tmp.path / "cwd" / "bios.cfg");
    write_bytes(good, bios_image(0x37157331, 0x44));
    ASSERT_EQ(codegen::resolve_bios_arg(out), 1);
    EXPECT_EQ(fs::path(out), good);

    // A choice file that does not resolve stops the search.
    write_file(dist / "bios.cfg", "/gone/scph1001.bin\n");
    EXPECT_EQ(codegen::resolve_bios_arg(out), 0);

    // A staged wizard BIOS wins over everything.
    write_file(tmp.path / "cwd" / "mine.bin", "m");
    std::snprintf(codegen::g_wizard_bios, sizeof codegen::g_wizard_bios, "mine.bin");
    ASSERT_EQ(codegen::resolve_bios_arg(out), 1);
    EXPECT_EQ(fs::path(out), tmp.path / "cwd" / "mine.bin");
    EXPECT_EQ(fs::path(codegen::g_wizard_bios), tmp.path / "cwd" / "mine.bin");
}

TEST_F(SetupChoices, RetailBiosSearchStopsFiveFoldersUpAndSkipsOddFiles)
{
    char out[1300];
    const fs::path base = tmp.path / "s" / "1" / "2" / "3" / "4" / "5" / "6";
    fs::create_directories(base);
    write_bytes(tmp.path / "s" / "firmware" / "SCPH1001.BIN", bios_image(0x37157331, 0x55));
    EXPECT_EQ(codegen::discover_retail_bios_c(base.c_str(), out, sizeof out), 0) << "six levels up";
    EXPECT_EQ(codegen::discover_retail_bios_c((tmp.path / "s" / "1" / "2" / "3" / "4" / "5").c_str(), out, sizeof out),
              1);
    EXPECT_EQ(fs::path(out), tmp.path / "s" / "firmware" / "SCPH1001.BIN");

    const fs::path odd = tmp.path / "o";
    std::vector<uint8_t> longer = bios_image(0x37157331, 0x66);
    longer.push_back(0);
    write_bytes(odd / "SCPH1001.BIN", longer);
    fs::create_directories(odd / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(codegen::discover_retail_bios_c(odd.c_str(), out, sizeof out), 0);
    char tiny[8];
    write_bytes(odd / "system" / "scph1001.bin", bios_image(0x37157331, 0x77));
    EXPECT_EQ(codegen::discover_retail_bios_c(odd.c_str(), tiny, sizeof tiny), 0) << "the answer must fit";
    EXPECT_EQ(codegen::discover_retail_bios_c(odd.c_str(), out, sizeof out), 1);
}

}  // namespace
