// The program boots a disc as a player would: a loader ROM built from guest C code reads the disc,
// loads the game's executable and jumps to its entry, which the interpreter runs. What mods, plug-ins
// and translation tables attach to the game's entry and calls must reach the game that way too; the
// frame hook prints the guest's mailbox so the results can be read. The bezel plug-in's artwork is
// looked for in screenshots of a window on a real display.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "gl_window.h"
#include "host_fixtures.h"
#include "mips/mips_elf.h"
#include "mod_runtime_state.h"
#include "psx/mod_runtime.h"
#include "psx/png_write.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

class DiscGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_root();
        fs::copy_file(FRAME_CHECK_PROGRAM, root_ / "velmora");
        fs::permissions(root_ / "velmora", fs::perms::owner_all);
        fs::copy_file(fs::path(VELMORA_FIXTURE_DIR) / "disc_boot.rom", root_ / "loader.bin");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The game: the fixture's executable on a disc and beside the program, described by game.toml.
    void make_game(const std::string& fixture, const std::string& id)
    {
        fixture_ = fixture;
        elf_ = velmora::tools::read_mips_elf(fs::path(VELMORA_FIXTURE_DIR) / (fixture + ".elf"));
        const std::string exe = read_file(fs::path(VELMORA_FIXTURE_DIR) / (fixture + ".exe"));
        ASSERT_FALSE(exe.empty());
        std::string error;
        const auto parsed = Velmora::PS1ExeParser::parse_file(fs::path(VELMORA_FIXTURE_DIR) / (fixture + ".exe"), error);
        ASSERT_TRUE(parsed) << error;
        write_file(root_ / "GAME.EXE", exe);
        char text[512];
        std::snprintf(text, sizeof text,
                      "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Event Game\"\nid = \"%s\"\nexe = \"GAME.EXE\"\nload_address = \"0x%08X\"\n"
                      "entry = \"0x%08X\"\ntext_size = \"0x%X\"\n",
                      id.c_str(), parsed->header.t_addr, parsed->header.pc0, uint32_t(parsed->code.size()));
        write_file(root_ / "game.toml", text);
        // The disc carries the game's id in its first sectors, as a pressed disc its serial, so the
        // launch check passes without a warning (a windowed run would wait on its message box).
        std::string serial = id;
        for (char& c : serial)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(make_iso(root_ / "game.iso",
                             {{"SYSTEM.CNF", "BOOT = cdrom:\\GAME.EXE;1\r\n"}, {"GAME.EXE", exe}, {"SERIAL.TXT", serial}}));
    }

    // An installed package whose one feature is on by default.
    void install(const std::string& id, const std::string& body)
    {
        const fs::path folder = root_ / "mods" / "installed" / id / "1.0.0";
        fs::create_directories(folder);
        write_file(folder / "manifest.toml", "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                                                 "\"\n[[target]]\ngame_id = \"" + fixture_ +
                                                 "\"\n[[feature]]\nid = \"play\"\nname = \"Play\"\n"
                                                 "default_enabled = true\n" + body);
    }

    uint32_t sym(const char* name) const { return elf_.symbol(name); }
    uint32_t word(uint32_t address) const
    {
        for (const velmora::tools::ElfLoad& load : elf_.loads)
            if (address >= load.vaddr && address + 4 <= load.vaddr + load.bytes.size()) {
                uint32_t w;
                std::memcpy(&w, load.bytes.data() + (address - load.vaddr), 4);
                return w;
            }
        ADD_FAILURE() << "no loaded word at " << address;
        return 0;
    }
    static std::string hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }

    // A headless boot of the disc, the words of each (address, count) printed at frame 120; with
    // display, a window on the test's display instead. A fixture game that returns when done stops
    // the guest, which ends the run with kGuestReturnedStatus.
    RunResult boot(const std::vector<std::pair<uint32_t, uint32_t>>& dumps, const std::vector<std::string>& extra = {},
                   bool display = false)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("PSX_", 0) != 0 && kv.rfind("SDL_", 0) != 0 && kv.rfind("FRAME_CHECK_", 0) != 0 &&
                (display || kv.rfind("DISPLAY=", 0) != 0) && (!display || kv.rfind("LSAN_OPTIONS=", 0) != 0))
                env.push_back(kv);
        }
        env.push_back(display ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER=dummy");
        if (display) {
            // As for every windowed run: the GL stack's own leaks are suppressed, the program's are reported.
            env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELMORA_LSAN_GL_SUPP);
            env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
        }
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("FRAME_CHECK_AT=120");
        std::string words = "FRAME_CHECK_WORDS=";
        for (const auto& [address, count] : dumps)
            words += (words.back() == '=' ? "" : ",") + std::to_string(address) + ":" + std::to_string(count);
        env.push_back(words);
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> args{"--no-launcher", "loader.bin", "--disc", "game.iso"};
        if (!display)
            args.insert(args.begin() + 1, "--headless");
        return run_captured(root_ / "velmora", args, std::move(env), root_);
    }

    // The words the frame check printed for address.
    static std::vector<uint32_t> words_of(const std::string& out, uint32_t address)
    {
        char key[40];
        std::snprintf(key, sizeof key, "frame-check: words 0x%08X", address);
        std::vector<uint32_t> got;
        const size_t at = out.find(key);
        if (at == std::string::npos)
            return got;
        const std::string line = out.substr(at + std::strlen(key), out.find('\n', at) - at - std::strlen(key));
        char* p = const_cast<char*>(line.c_str());
        for (char* end = p; *p; p = end) {
            const unsigned long v = std::strtoul(p, &end, 16);
            if (end == p)
                break;
            got.push_back(uint32_t(v));
        }
        return got;
    }
    static size_t count_of(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    fs::path root_;
    std::string fixture_;
    velmora::tools::MipsElf elf_;
};

// The plan's writes to the game's executable are made once, when the interpreter reaches the
// game's entry (the loader jumps there); a guard that does not match boots the game unmodified.
TEST_F(DiscGame, ExecutableWritesApplyOnceAtTheGamesEntry)
{
    make_game("mod_value", "mod_value");
    const uint32_t value = sym("k_mod_value") + 4;
    struct Case {
        const char* name;
        const char* expected;
        bool applied;
    } cases[] = {{"guard matches", "07000000", true}, {"guard differs", "08000000", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "mods");
        install("value", "[[patch]]\nfeature = \"play\"\ntarget = \"main_exe\"\naddress = " + std::to_string(value) +
                             "\nexpected = \"" + c.expected + "\"\nreplace = \"2a000000\"\n");
        const RunResult r = boot({{value, 1}});
        ASSERT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
        EXPECT_NE(r.out.find("frame-check: game_started=1"), std::string::npos) << r.out;
        if (c.applied) {
            EXPECT_EQ(count_of(r.out, "velmora: applied mod plan "), 1u) << r.out;
            EXPECT_TRUE(std::regex_search(r.out, std::regex("velmora: applied mod plan [0-9a-f]{64}\n"))) << r.out;
            EXPECT_EQ(words_of(r.out, value), (std::vector<uint32_t>{42}));
        } else {
            char rejected[96];
            std::snprintf(rejected, sizeof rejected, " rejected at 0x%08X (expected-byte guard failed; booting unmodified)",
                          value);
            EXPECT_EQ(count_of(r.err, rejected), 1u) << r.err;
            EXPECT_EQ((r.out + r.err).find("applied mod plan"), std::string::npos) << r.out << r.err;
            EXPECT_EQ(words_of(r.out, value), (std::vector<uint32_t>{7}));
        }
    }
}

// A plug-in's function-entry hook and filter, a guest function it serves, an instruction hook and a
// memory-address hook all act on the running game.
TEST_F(DiscGame, PlugInHooksActOnTheRunningGame)
{
    make_game("mod_hooks", "mod_hooks");
    install("hooks", "[[option]]\nfeature = \"play\"\nid = \"factor\"\nlabel = \"Factor\"\ntype = \"integer\"\n"
                     "min = 1\nmax = 100\ndefault = 9\n[[plugin]]\nfeature = \"play\"\nid = \"test.hooks\"\n");
    const uint32_t pass = sym("mod_pass_insn"), load = sym("mod_load_insn");
    const std::string sites = "FRAME_CHECK_HOOK_SITES=" + hex(sym("mod_add")) + "," + hex(sym("mod_filtered")) + "," +
                              hex(pass) + "," + hex(word(pass)) + "," + hex(load) + "," + hex(word(load)) + "," +
                              hex(sym("mod_redirect"));
    const uint32_t mailbox = sym("mod_mailbox");
    const RunResult r = boot({{mailbox, 8}}, {sites});
    ASSERT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
    EXPECT_NE(r.out.find("frame-check: hook plug-in registered"), std::string::npos) << r.out;
    // 6 * 7 by the entry hook, 300 by the filter (4 + 1 runs), 6 * factor 9 served at 0x8F000000,
    // 41 from the instruction hook, the redirected load's 77; the constant stays.
    EXPECT_EQ(words_of(r.out, mailbox), (std::vector<uint32_t>{42, 300, 5, 54, 41, 77, 0x12345678u, 0xD0D0D0D0u}))
        << r.out << r.err;
}

// A translation table swaps the string the game hands to its print function for the translated
// copy, and the glyph labels in the game's RAM are patched at its calls.
TEST_F(DiscGame, TranslationSwapsTextAtTheGamesCalls)
{
    make_game("xlate_print", "xlate_print");
    const uint32_t label = sym("xlate_label");
    fs::create_directories(root_ / "translations");
    write_file(root_ / "translations" / "t.toml",
               "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hi\"\n"
               "[[glyph_label]]\naddr = " + std::to_string(label) + "\nsrc_hex = \"81408140\"\nen = \"A\"\n");
    const RunResult r = boot({{0x80100000, 8}, {label, 1}});
    ASSERT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
    // What the function read from the start of the string: the translated copy, full-width "Hi".
    const std::vector<uint32_t> box = words_of(r.out, 0x80100000);
    ASSERT_EQ(box.size(), 8u) << r.out;
    EXPECT_EQ(box[1], label);
    EXPECT_EQ(box[4], 0x89826782u) << r.out << r.err;
    EXPECT_EQ(box[5] & 0xFF, 0u);
    // The label: a full-width "A" (low byte first) and a full-width space.
    EXPECT_EQ(words_of(r.out, label), (std::vector<uint32_t>{0x81408260u})) << r.out;
}

// An in-place text longer than the game's room is cut to it, and the log says so with its name.
TEST_F(DiscGame, AnInPlaceTextCutToTheSourceIsNamedInTheLog)
{
    make_game("xlate_print", "xlate_print");
    const uint32_t label = sym("xlate_label");
    fs::create_directories(root_ / "translations");
    write_file(root_ / "translations" / "t.toml", "[[entry]]\nsrc_hex = \"81408140\"\nen = \"Hello\"\nram_addr = " +
                                                      std::to_string(label) + "\n");
    const RunResult r = boot({{label, 1}});
    ASSERT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
    // Full-width "He", low byte first.
    EXPECT_EQ(words_of(r.out, label), (std::vector<uint32_t>{0x82858267u})) << r.out;
    char line[160];
    std::snprintf(line, sizeof line,
                  "[xlate] in-place \"Hello\" at 0x%08X: 10 bytes as full-width codes, cut to the source's 4 (2 of "
                  "5 characters kept)\n",
                  label);
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// The bezel plug-in's artwork fills the screen around the 4:3 picture of a 5:4 full-screen window, on
// the OpenGL renderer's present of its own picture and on its present of frames drawn in software.
TEST_F(DiscGame, TheBezelFramesThePictureOnBothPresents)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display";
    make_game("cpu_frames", "cpu_frames");
    install("bezel", "[[resource]]\nfeature = \"play\"\nid = \"artwork\"\nlabel = \"Artwork\"\nformat = \"file\"\n"
                     "[[plugin]]\nfeature = \"play\"\nid = \"psx.bezel\"\n");
    // A solid magenta frame, chosen for the feature as the launcher's mods page would.
    std::vector<uint8_t> rgb(64 * 36 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 0xFF;
        rgb[i + 2] = 0xFF;
    }
    const fs::path art = root_ / "frame.png";
    ASSERT_EQ(png_publish_rgb(art.c_str(), rgb.data(), 64, 36), 1);
    std::string error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(root_ / "mods", "cpu_frames", 0, {}, error)) << error;
    ASSERT_TRUE(VelmoraV4::mod_runtime_state().manager.set_feature_resource_path("bezel", "play", "artwork", art, &error))
        << error;
    ASSERT_EQ(psx_mod_save_selection(), 1);
    write_file(root_ / "settings.toml", "[video]\nfullscreen = 1\n");
    for (const char* present : {"PSX_GL_FORCE_CPU_PRESENT=0", "PSX_GL_FORCE_CPU_PRESENT=1"}) {
        SCOPED_TRACE(present);
        const fs::path shot = root_ / "shot.png";
        fs::remove(shot);
        const RunResult r = boot({}, {std::string("DISPLAY=") + std::getenv("DISPLAY"), "FRAME_CHECK_SHOT=" + shot.string(),
                                      "PSX_AA_MODE=off", present},
                                 true);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("velmora: mod selected bezel artwork " + art.string()), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("velmora: bezel artwork 64x36 from " + art.string()), std::string::npos) << r.out;
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason() << "\n" << r.out << r.err;
        const auto at = [&](int x, int y) {
            const stbi_uc* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        };
        // The bars above and below the 4:3 picture are the artwork's; the picture's middle is not.
        ASSERT_LT(w * 3, h * 4) << w << "x" << h;
        EXPECT_EQ(at(w / 2, 2), 0xFF00FFu) << w << "x" << h;
        EXPECT_EQ(at(w / 2, h - 3), 0xFF00FFu) << w << "x" << h;
        EXPECT_NE(at(w / 2, h / 2), 0xFF00FFu);
        stbi_image_free(px);
    }
}

}  // namespace
