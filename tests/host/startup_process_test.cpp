// The velmora program run as a child in temporary trees: exit codes and lines over command lines,
// environments and files beside the executable.
#include "host_fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "json_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

// Everything of the test's environment except the program's own switches, so a developer's
// PSX_ settings cannot change what a case sees.
std::vector<std::string> base_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("LNG_", 0) == 0 ||
            kv.rfind("XDG_CURRENT_DESKTOP=", 0) == 0 || kv.rfind("GAMESCOPE_", 0) == 0 ||
            kv.rfind("SteamGamepadUI=", 0) == 0 || kv.rfind("DISPLAY=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    return env;
}

class StartupProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_root();
        exe_ = root_ / "velmora";
        // A copy beside which nothing of the source tree lies: game.toml is searched upward.
        fs::copy_file(VELMORA_PROGRAM, exe_);
        fs::permissions(exe_, fs::perms::owner_all);
        write_bytes(root_ / "bios.bin", returning_bios(7));
    }
    void TearDown() override { fs::remove_all(root_); }

    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {})
    {
        // A case's variable replaces one of the base environment of the same name.
        std::vector<std::string> env;
        for (const std::string& kv : base_environment()) {
            const std::string key = kv.substr(0, kv.find('=') + 1);
            bool replaced = false;
            for (const std::string& extra : env_extra)
                replaced = replaced || extra.rfind(key, 0) == 0;
            if (!replaced)
                env.push_back(kv);
        }
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        return run_captured(exe_, args, std::move(env), root_);
    }

    void game_toml(const std::string& game_keys, const std::string& more = "")
    {
        write_file(root_ / "game.exe", std::string(64, '\0'));
        write_file(root_ / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Test Game\"\n"
                                            "id = \"SLUS-00001\"\nexe = \"game.exe\"\n" +
                                            game_keys + "\n" + more);
    }

    fs::path root_;
    fs::path exe_;
};

struct ArgvCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> out_has;
    std::vector<std::string> err_has;
    std::vector<std::string> err_lacks;
};

TEST_F(StartupProcess, CommandLineAndEnvironmentTable)
{
    const std::string bios = (root_ / "bios.bin").string();
    const std::string handoff = "velmora runtime: loading BIOS from " + bios + "\n";
    const std::vector<ArgvCase> cases = {
        {"bios option", {"--headless", "--bios", "bios.bin"}, {}, kGuestReturnedStatus, {handoff, "velmora: renderer backend requested: software (headless)\n"}, {}, {}},
        {"bios as positional", {"--headless", "bios.bin"}, {}, kGuestReturnedStatus, {handoff}, {}, {"ignoring"}},
        {"bios last is not an option",
         {"--headless", "--bios"},
         {},
         1,
         {},
         {"cannot prompt", "velmora: no BIOS selected; exiting.\n"},
         {}},
        {"second positional dropped",
         {"--headless", "bios.bin", "extra.bin"},
         {},
         kGuestReturnedStatus,
         {handoff},
         {"velmora: ignoring unexpected positional argument after BIOS selection: extra.bin\n"},
         {}},
        {"unknown renderer word consumed",
         {"--headless", "--renderer", "software", "--renderer", "vulkan2", "bios.bin"},
         {},
         kGuestReturnedStatus,
         {handoff, "velmora: renderer backend requested: software\n"},
         {},
         {"ignoring"}},
        {"renderer opengl", {"--headless", "--renderer", "opengl", "bios.bin"}, {}, kGuestReturnedStatus, {"velmora: renderer backend requested: software (headless)\n"}, {}, {}},
        {"unknown options ignored", {"--headless", "--no-such-thing", "bios.bin"}, {}, kGuestReturnedStatus, {handoff}, {}, {}},
        {"headless from environment", {"bios.bin"}, {"PSX_HEADLESS=1"}, kGuestReturnedStatus, {handoff}, {}, {}},
        {"PSX_HEADLESS=0 leaves the window, missing BIOS prompts in a hidden run",
         {"--hidden-window"},
         {"PSX_HEADLESS=0"},
         1,
         {},
         {"BIOS needed", "velmora: the window is hidden \u2014 cannot prompt", "no BIOS selected"},
         {"headless"}},
        {"debug port kept", {"--headless", "--debug-port", "5555", "bios.bin"}, {}, kGuestReturnedStatus, {handoff}, {}, {"debug-port"}},
        {"debug port 0", {"--headless", "--debug-port", "0", "bios.bin"}, {}, kGuestReturnedStatus, {handoff},
         {"velmora: --debug-port needs a port number 1..65535\n"}, {}},
        {"debug port 70000", {"--headless", "--debug-port", "70000", "bios.bin"}, {}, kGuestReturnedStatus, {handoff},
         {"velmora: --debug-port needs a port number 1..65535\n"}, {}},
        {"debug port abc", {"--headless", "--debug-port", "abc", "bios.bin"}, {}, kGuestReturnedStatus, {handoff},
         {"velmora: --debug-port needs a port number 1..65535\n"}, {}},
        {"window title", {"--headless", "--window-title", "My Title", "bios.bin"}, {}, kGuestReturnedStatus, {handoff}, {}, {}},
        {"fov scale from environment out of range",
         {"--headless", "bios.bin"},
         {"PSX_GTE_FOV_SCALE=9"},
         kGuestReturnedStatus,
         {handoff},
         {"velmora: PSX_GTE_FOV_SCALE=\"9\" ignored (must be a number > 0 and <= 8)\n"},
         {}},
        {"fov scale from environment with trailing blank", {"--headless", "bios.bin"}, {"PSX_GTE_FOV_SCALE=2 "}, kGuestReturnedStatus,
         {handoff}, {}, {"PSX_GTE_FOV_SCALE"}},
    };
    for (const ArgvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string& s : c.out_has)
            EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks: " << s << "\n" << r.out;
        for (const std::string& s : c.err_has)
            EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks: " << s << "\n" << r.err;
        for (const std::string& s : c.err_lacks)
            EXPECT_EQ(r.err.find(s), std::string::npos) << "stderr has: " << s << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("velmora: main() entered\nvelmora: execution=ENHANCED identity=", 0), 0u) << r.err;
    }
}

TEST_F(StartupProcess, LauncherDecision)
{
    // The boot timing marks show whether the launcher path (SDL set-up and the window) ran.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool launcher;
    } cases[] = {
        {"launcher by default", {"bios.bin"}, {}, true},
        {"PSX_NO_LAUNCHER=0 still skips it", {"bios.bin"}, {"PSX_NO_LAUNCHER=0"}, false},
        {"PSX_NO_LAUNCHER empty skips it", {"bios.bin"}, {"PSX_NO_LAUNCHER="}, false},
        {"--no-launcher", {"--no-launcher", "bios.bin"}, {}, false},
        {"--launcher wins over --headless", {"--launcher", "--headless", "bios.bin"}, {}, true},
        {"PSX_HIDDEN_WINDOW does not skip it", {"bios.bin"}, {"PSX_HIDDEN_WINDOW=1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("PSX_LAUNCHER_BOOT_TIMING=1");
        env.push_back("PSX_HIDDEN_WINDOW=1");  // no message boxes in any case
        const RunResult r = run(c.args, env);
        EXPECT_NE(r.err.find("host:main_enter"), std::string::npos);
        EXPECT_NE(r.err.find("host:game_config_done"), std::string::npos);
        EXPECT_EQ(r.err.find("host:before_run_window") != std::string::npos, c.launcher) << r.err;
        // Session set-up follows either way (the dummy driver then has no OpenGL window to give).
        EXPECT_NE(r.out.find("velmora runtime: loading BIOS from"), std::string::npos);
    }
    // A broken SDL video driver skips the launcher instead of ending start-up; the session's own
    // SDL start then fails with its message.
    const RunResult r = run({"bios.bin"}, {"PSX_LAUNCHER_BOOT_TIMING=1", "PSX_HIDDEN_WINDOW=1",
                                           "SDL_VIDEODRIVER=no-such-driver"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("host:before_sdl_init"), std::string::npos);
    EXPECT_EQ(r.err.find("host:after_sdl_init"), std::string::npos);
}

TEST_F(StartupProcess, AProgramWithoutALauncherSaysSoWhereItWouldOpen)
{
    fs::remove(exe_);
    fs::copy_file(NO_LAUNCHER_PROGRAM, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    const std::vector<std::string> env = {"PSX_LAUNCHER_BOOT_TIMING=1", "PSX_HIDDEN_WINDOW=1"};
    const RunResult none = run({"bios.bin"}, env);
    EXPECT_EQ(none.code, 1) << none.err;
    EXPECT_NE(none.err.find("velmora: this build has no launcher (start it with --no-launcher)\n"), std::string::npos)
        << none.err;
    EXPECT_EQ(none.out.find("velmora runtime: loading BIOS from"), std::string::npos) << none.out;
    // Without the launcher asked for, the session starts as in any build.
    const RunResult direct = run({"--no-launcher", "bios.bin"}, env);
    EXPECT_EQ(direct.err.find("no launcher"), std::string::npos) << direct.err;
    EXPECT_NE(direct.out.find("velmora runtime: loading BIOS from"), std::string::npos) << direct.out;
}

TEST_F(StartupProcess, PluginAudit)
{
    // Package folders: one declaring every plug-in the program has, one whose manifest does not
    // read, one whose manifest nests too deep.
    std::string every = "format_version = 10\nid = \"all\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\n"
                        "game_id = \"SLUS-00000\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"})
        every += std::string("[[plugin]]\nfeature = \"f\"\nid = \"") + id + "\"\n";
    write_file(root_ / "good/all/1.0.0/manifest.toml", every);
    write_file(root_ / "bad/manifest.toml", "[mod\nid = \n");
    write_file(root_ / "deep/manifest.toml", "a = " + std::string(20000, '[') + std::string(20000, ']') + "\n");
    write_file(root_ / "plain.toml", "a = 1\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> out_has;
    } cases[] = {
        {{"--audit-mod-plugins"},
         1,
         {"mod plugin audit: 0 manifest(s), 0 declared id(s), 6 registered id(s)\n",
          "  UNDECLARED (can never run): psx.8mb-ram\n", "mod plugin audit: FAIL\n"}},
        {{"--headless", "--audit-mod-plugins", "good", "--bios", "x"},
         0,
         {"mod plugin audit: 1 manifest(s), 6 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n"}},
        {{"--audit-mod-plugins", "good", "bad"},
         1,
         {"mod plugin audit: 1 manifest(s), 6 declared id(s)", "  manifest error: bad/manifest.toml: ",
          "mod plugin audit: FAIL\n"}},
        {{"--audit-mod-plugins", "good", "deep"}, 1, {"  manifest error: deep/manifest.toml: ", "FAIL\n"}},
        {{"--audit-mod-plugins", "good", "missing"}, 1, {"  manifest error: missing: not a directory\n", "FAIL\n"}},
        {{"--audit-mod-plugins", "good", "plain.toml"}, 1, {"  manifest error: plain.toml: not a directory\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string& s : c.out_has)
            EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        // The audit ends the run before anything else of start-up.
        EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
    }
}

TEST_F(StartupProcess, HelpListsTheOptionsAndStartsNothing)
{
    // No BIOS beside the program: asking for help must not ask for one.
    fs::remove(root_ / "bios.bin");
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const RunResult r = run({flag});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: velmora [OPTIONS] [BIOS]\n", 0), 0u) << r.out;
        for (const char* option : {"--bios PATH", "--disc PATH", "--no-launcher", "--headless", "--help"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
        EXPECT_EQ(r.err.find("BIOS"), std::string::npos) << r.err;
    }
}

TEST_F(StartupProcess, SetupSelfCheckOutsideAProjectSaysWhatItLookedFor)
{
    // The copy lies in a temporary folder: no generator project above it or the working folder.
    const RunResult r = run({"--setup-selfcheck"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.rfind("{\"error\": \"project root not found\", \"hint\": \"looked for a folder holding ", 0), 0u)
        << r.out;
    const size_t at = r.err.find("velmora-codegen: project root not found: looked for a folder holding ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(" in " + root_.string() + ", in " + root_.string() + " and in their parent folders; set "),
              std::string::npos) << line;
    EXPECT_NE(line.find(" to that folder to point the setup host at it"), std::string::npos) << line;
}

TEST_F(StartupProcess, MemcardDirectory)
{
    RunResult r = run({"--headless", "--memcard-dir", "saves/deep", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
    EXPECT_TRUE(fs::is_directory(root_ / "saves" / "deep"));
    EXPECT_NE(r.out.find("velmora: CLI writable-state directory = " + (root_ / "saves/deep").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_regular_file(root_ / "saves/deep/card1.mcd"));
    EXPECT_TRUE(fs::is_regular_file(root_ / "saves/deep/card2.mcd"));

    // Without the option the cards live beside the executable.
    r = run({"--headless", "bios.bin"});
    EXPECT_TRUE(fs::is_regular_file(root_ / "card1.mcd")) << r.out;

    write_file(root_ / "plain", "x");
    r = run({"--headless", "--memcard-dir", "plain/cards", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora: cannot create --memcard-dir " + (root_ / "plain/cards").string() +
                         ": Not a directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
}

// Temporaries that a run killed while saving left beside the settings go at the next start;
// those of a process still running stay.
TEST_F(StartupProcess, StaleTemporariesOfKilledRunsAreRemoved)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
    for (const char* name : {"settings.toml", "keybinds.ini", "input.ini", "bios.cfg"})
        write_file(root_ / (std::string(name) + ".tmp-" + dead + "-0"), "partial");
    write_file(root_ / ("settings.toml.tmp-" + live + "-2"), "in progress");
    const RunResult r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
    for (const char* name : {"settings.toml", "keybinds.ini", "input.ini", "bios.cfg"})
        EXPECT_FALSE(fs::exists(root_ / (std::string(name) + ".tmp-" + dead + "-0"))) << name;
    EXPECT_TRUE(fs::exists(root_ / ("settings.toml.tmp-" + live + "-2")));
}

TEST_F(StartupProcess, BrokenSettingsFileIsMovedAsideAndStartupGoesOn)
{
    std::string huge = "[video]\nrenderer = \"software\"\n";
    huge.resize(3u << 20, '#');
    const struct {
        std::string text, why, mend;
    } cases[] = {
        {"[disc\npath = ", "settings.toml has a TOML syntax error, so ALL settings", "Fix the syntax error"},
        {huge,
         "settings.toml is 3145728 bytes, more than the 2 MiB a settings file may have, so it was not read and ALL "
         "settings",
         "Shorten it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(root_ / "settings.toml", c.text);
        write_file(root_ / "settings.toml.bad", "older broken file");
        const RunResult r = run({"--headless", "bios.bin"});
        EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
        EXPECT_FALSE(fs::exists(root_ / "settings.toml"));
        EXPECT_TRUE(read_file(root_ / "settings.toml.bad") == c.text);
        EXPECT_NE(r.err.find("Settings file ignored: " + c.why +
                             " in it were ignored this run (renderer, BIOS/disc paths, everything).\n\nThe broken file "
                             "was preserved as:\n" +
                             (root_ / "settings.toml.bad").string() + "\n\n" + c.mend +
                             " and restore the file, or set your options again from the in-game menu"),
                  std::string::npos)
            << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find("launcher ("), std::string::npos) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(kGuestReturnedLine), std::string::npos) << r.err;
    }
}

TEST_F(StartupProcess, GameConfiguration)
{
    // A syntax error ends start-up, also when the file was found by the default search.
    write_file(root_ / "game.toml", "[game\nname = 1\n");
    RunResult r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora: failed to load --game " + (root_ / "game.toml").string() + ": "), std::string::npos)
        << r.err;

    // The overlay limits of the game's text; a configuration makes the disc mandatory.
    game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"");
    r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("velmora: loaded game config " + (root_ / "game.toml").string() +
                         " (Test Game, SLUS-00001)\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("velmora: overlay_region_floor = 0x60000 (game text end), text_image_lo = 0x10000\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("velmora: no disc image selected; exiting.\n"), std::string::npos) << r.err;
    // A game without an id: the line names the title alone.
    write_file(root_ / "game.toml", "[recompiler]\nseeds = \"seeds.json\"\n[game]\nname = \"Test Game\"\n"
                                     "exe = \"game.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x50000\"\n");
    r = run({"--headless", "bios.bin"});
    EXPECT_NE(r.out.find("velmora: loaded game config " + (root_ / "game.toml").string() + " (Test Game)\n"),
              std::string::npos)
        << r.out << r.err;

    // The floor from the environment: below 0x10000 ignored, segment bits masked off.
    ASSERT_TRUE(make_iso(root_ / "disc.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"");
    r = run({"--headless", "bios.bin"}, {"PSX_OVERLAY_REGION_FLOOR=0x8000"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
    EXPECT_NE(r.out.find("overlay_region_floor = 0x60000"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(kGuestReturnedLine), std::string::npos) << r.err;
    r = run({"--headless", "bios.bin"}, {"PSX_OVERLAY_REGION_FLOOR=0x80070000"});
    EXPECT_NE(r.out.find("overlay_region_floor = 0x70000"), std::string::npos) << r.out;

    // A rejected --disc does not fall back to the configured disc.
    r = run({"--headless", "--disc", "missing.iso", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora: no disc image selected; exiting.\n"), std::string::npos) << r.err;
}

// Save states are kept in a folder named for the BIOS that runs: a user's open image (no retail
// dump's CRC) keeps them under "openbios", never under a retail model's name. States an earlier
// build kept for that image under "scph1001" stay where they load.
TEST_F(StartupProcess, SaveStatesLiveInTheFolderOfTheBiosThatRuns)
{
    ASSERT_TRUE(make_iso(root_ / "disc.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"");
    const fs::path cards = root_ / "cards";
    RunResult r = run({"--headless", "--memcard-dir", "cards", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(cards / "openbios")) << r.out;
    EXPECT_FALSE(fs::exists(cards / "scph1001")) << r.out;

    // A state's header: magic, version, the BIOS's word sum.
    const std::vector<uint8_t> bios = returning_bios(7);
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= bios.size(); i += 4)
        sum += uint32_t(bios[i]) | uint32_t(bios[i + 1]) << 8 | uint32_t(bios[i + 2]) << 16 | uint32_t(bios[i + 3]) << 24;
    struct Case {
        uint32_t bios_sum;
        bool stays;
    };
    for (const Case c : {Case{sum, true}, Case{sum + 1, false}}) {
        fs::remove_all(cards / "openbios");
        fs::remove_all(cards / "scph1001");
        const uint32_t head[3] = {0x50535842u, 10u, c.bios_sum};
        write_bytes(cards / "scph1001" / "state_80010000_slot01.pst",
                    std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(head),
                                         reinterpret_cast<const uint8_t*>(head) + sizeof head));
        r = run({"--headless", "--memcard-dir", "cards", "bios.bin"});
        EXPECT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
        EXPECT_EQ(fs::exists(cards / "openbios"), !c.stays) << c.bios_sum;
    }
}

// Game options beside the game configuration are armed against a values file named after the game
// in the card directory, and written back from guest RAM at exit; a broken definitions file is
// reported and the game still runs.
TEST_F(StartupProcess, GameOptionsPersistBesideTheCards)
{
    ASSERT_TRUE(make_iso(root_ / "disc.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"");
    write_file(root_ / "game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"0x800F0000\"\nsize = 1\n"
                                             "min = 0\nmax = 10\n\n[[option]]\nname = \"stage\"\n"
                                             "addr = \"0x800F0002\"\nsize = 2\n");
    const fs::path values = root_ / "cards" / "SLUS-00001.options";
    fs::create_directories(values.parent_path());
    // Loaded values make the exit write every field, zeros included.
    write_file(values, "format_version=1\nvolume=7\nstage=300\n");
    RunResult r = run({"--headless", "--memcard-dir", "cards", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
    EXPECT_NE(r.out.find("velmora: game options persistence armed (2 field(s)) -> " + values.string() + "\n"),
              std::string::npos)
        << r.out;
    const std::string saved = read_file(values);
    EXPECT_NE(saved.find("\nformat_version=1\nvolume=0\nstage=0\n"), std::string::npos) << saved;

    struct Broken {
        const char* name;
        const char* text;
        const char* reason;
    } broken[] = {
        {"syntax", "[[option]\nname = 1\n", ""},
        {"size", "[[option]]\nname = \"wide\"\naddr = \"0x800F0000\"\nsize = 4\n", "size must be 1 or 2: 4"},
        {"range", "[[option]]\nname = \"r\"\naddr = \"0x800F0000\"\nsize = 1\nmin = 5\nmax = 2\n",
         "max (2) < min (5)"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        write_file(root_ / "game_options.toml", b.text);
        r = run({"--headless", "bios.bin"});
        EXPECT_EQ(r.code, kGuestReturnedStatus) << r.out << r.err;
        EXPECT_NE(r.err.find("velmora: game_options.toml ignored: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(b.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("game options persistence armed"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(kGuestReturnedLine), std::string::npos) << r.err;
    }
    // No definitions file: nothing is armed and nothing is said.
    fs::remove(root_ / "game_options.toml");
    r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
    EXPECT_EQ((r.out + r.err).find("game option"), std::string::npos) << r.out << r.err;
}

TEST_F(StartupProcess, LobbyQueryAnswers)
{
    const std::vector<std::string> env = {"PSX_HIDDEN_WINDOW=1"};
    struct Case {
        const char* name;
        const char* query;
        std::vector<std::string> keys;
        std::map<std::string, std::string> strings;
    } cases[] = {
        {"identity",
         R"({"handoff_query":"identity","handoff_disc":"x.cue"})",
         {"v", "engine", "handoff", "join_fields", "disc_ok", "disc_detail", "ready", "start"},
         {{"engine", "velmora"}, {"disc_detail", ""}}},
        {"settle without a seat",
         R"({"handoff_query":"settle","handoff_player_id":"p1","handoff_room":{"op":"lobby_update"}})",
         {"v", "engine", "handoff", "error"},
         {{"error", "the launch record has no seat"}}},
        {"settle without a player",
         R"({"handoff_query":"settle","player":"p1"})",
         {"v", "engine", "handoff", "error"},
         {{"error", "the launch record names no player"}}},
        // The room replayed from the record carries its caps into the start message.
        {"settle from a replayed room",
         R"({"handoff_query":"settle","handoff_player_id":"p2","handoff_seat":{"op":"joined","lobby_id":"L1",)"
         R"("local_slot":1,"host_player_id":"p1","match_caps":{"v":1,"input_delay":3,"language":"fr"},)"
         R"("slots":[{"slot":0,"player_id":"p1","display_name":"A }"},{"slot":1,"player_id":"p2"}]}})",
         {"v", "engine", "handoff", "start"},
         {}},
        {"unknown", R"({"handoff_query":"what"})", {"v", "engine", "handoff", "error"}, {{"error", "unknown query"}}},
        {"not JSON", "garbage", {"v", "engine", "handoff", "error"}, {{"error", "unknown query"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(root_ / "q.json", c.query);
        const RunResult r = run({"--netplay-query", "q.json", "bios.bin"}, env);
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string answer = read_file(root_ / "q.json.answer");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.back(), '\n');
        EXPECT_EQ(answer.find('\n'), answer.size() - 1);
        json_reader::Object obj;
        ASSERT_TRUE(json_reader::parse_object(answer, obj)) << answer;
        EXPECT_EQ(obj.keys, c.keys) << answer;
        EXPECT_EQ(obj.numbers["v"], 1);
        EXPECT_EQ(obj.numbers["handoff"], 1);
        for (const auto& [k, v] : c.strings)
            EXPECT_EQ(obj.strings[k], v) << k;
        if (std::string(c.name) == "settle from a replayed room") {
            EXPECT_NE(answer.find("\"start\":{\"op\":\"start\",\"match_caps\":{\"v\":1,\"aspect_num\":4"),
                      std::string::npos)
                << answer;
            EXPECT_NE(answer.find("\"input_delay\":3,"), std::string::npos) << answer;
            EXPECT_NE(answer.find("\"language\":\"fr\""), std::string::npos) << answer;
        }
        // The launcher window is never shown for a query.
        EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
    }

    // An unreadable query file is empty text; an answer that cannot be written is exit 1.
    for (const char* unreadable : {"dirquery", "absent.json"}) {
        SCOPED_TRACE(unreadable);
        if (std::string(unreadable) == "dirquery")
            fs::create_directories(root_ / unreadable);
        const RunResult r = run({"--netplay-query", unreadable}, env);
        EXPECT_EQ(r.code, 0) << r.err;
        json_reader::Object obj;
        ASSERT_TRUE(json_reader::parse_object(read_file(root_ / (std::string(unreadable) + ".answer")), obj));
        EXPECT_EQ(obj.strings["error"], "unknown query");
    }
    const RunResult r = run({"--netplay-query", "no/such/dir/q.json"}, env);
    EXPECT_EQ(r.code, 1);
}

// The identity a lobby asks for is the launcher's verdict on the user's own disc: a two-player game
// publishes the disc's fingerprint, and a disc of another game is not accepted.
TEST_F(StartupProcess, LobbyIdentityJudgesTheUsersDisc)
{
    ASSERT_TRUE(make_iso(root_ / "disc.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    ASSERT_TRUE(make_iso(root_ / "other.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLES_999.99;1\r\n"}}));
    write_file(root_ / "junk.iso", std::string(70000, 'j'));
    const struct {
        const char* players;
        const char* disc;
        bool ok;
        bool fingerprint;
    } cases[] = {
        {"2", "disc.iso", true, true},
        {"2", "other.iso", false, true},
        {"2", "junk.iso", false, true},  // a track layout of its own, but no game
        {"1", "disc.iso", true, false},  // no netplay: nothing to publish
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " players " + c.players);
        game_toml(std::string("players = ") + c.players +
                  "\nload_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"");
        write_file(root_ / "q.json", std::string(R"({"handoff_query":"identity","handoff_disc":")") +
                                         (root_ / c.disc).string() + "\"}");
        const RunResult r = run({"--netplay-query", "q.json", "bios.bin"}, {"PSX_HIDDEN_WINDOW=1"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string answer = read_file(root_ / "q.json.answer");
        EXPECT_NE(answer.find(std::string("\"disc_ok\":") + (c.ok ? "true" : "false")), std::string::npos) << answer;
        const size_t fp = answer.find("\"disc_fp\":\"");
        ASSERT_NE(fp, std::string::npos) << answer;
        const size_t end = answer.find('"', fp + 11);
        EXPECT_EQ(end - (fp + 11), c.fingerprint ? 64u : 0u) << answer;
    }
}

// The mods beside the program are resolved for the game and its disc before the session; a
// selection that cannot be resolved stops the launch with every reason, one per line.
TEST_F(StartupProcess, SelectedModsAreResolvedBeforeTheSession)
{
    ASSERT_TRUE(make_iso(root_ / "disc.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"\ndisc = \"disc.iso\"");
    const auto package = [&](const std::string& id, const std::string& game, const std::string& body) {
        write_file(root_ / "mods/installed" / id / "1.0.0/manifest.toml",
                   "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                       "\"\n[[target]]\ngame_id = \"" + game + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                       "default_enabled = true\n" + body);
    };
    package("fine", "SLUS-00001", "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                                  "expected = \"00\"\nreplace = \"01\"\n");
    RunResult r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, kGuestReturnedStatus) << r.err;
    EXPECT_NE(r.err.find(kGuestReturnedLine), std::string::npos) << r.err;

    package("other", "SLUS-99999", "");
    package("plug", "*", "[[plugin]]\nfeature = \"f\"\nid = \"no.such.plugin\"\n");
    r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora: cannot launch with selected mods: package does not target this game/image: other\n"),
              std::string::npos)
        << r.err;
    fs::remove_all(root_ / "mods/installed/other");
    r = run({"--headless", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmora: cannot launch with selected mods: plug/f: trusted plugin is unavailable: "
                         "no.such.plugin\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(StartupProcess, NetplayLaunchRefusalsAndATakenPortEndWithCodeOne)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    ASSERT_TRUE(make_iso(root_ / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\n"}}));
    struct Case {
        std::vector<std::string> args;
        std::string err_has;
        bool policy = false;  // game.toml asks for a .cue dump
    } cases[] = {
        {{"--net-bind", taken}, "velmora: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                                "supported .cue dump)\n"},
        {{"--net-bind", taken, "--disc", "game.iso"}, "velmora: netplay refused \xE2\x80\x94 disc mount not valid for "
                                                      "online (",
         true},
        {{"--net-bind", taken, "--disc", "game.iso"}, "velmora: netplay start failed (-3) \xE2\x80\x94 "},
        {{"--net-bind", taken, "--disc", "game.iso"},
         "[system: Address already in use] (slot=0 bind=" + taken + " peer=)"},
        {{"--net-bind", taken, "--net-slot", "3", "--disc", "game.iso"},
         "velmora: netplay refused \xE2\x80\x94 local slot 3 is beyond"},
        {{"--net-bind", "", "--disc", "game.iso"}, "velmora: netplay refused \xE2\x80\x94 empty bind (bind='' peer=''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err_has);
        if (c.policy)
            game_toml("load_address = \"0x80010000\"\ntext_size = \"0x50000\"", "[netplay]\nrequire_cue = true\n");
        else
            fs::remove(root_ / "game.toml");
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("bios.bin");
        const RunResult r = run(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("lockstep armed"), std::string::npos) << r.out;
    }
    ::close(fd);
}

// Without content negotiation a netplay session keeps only the mods of this player's own view: a
// selection that would refuse an offline launch leaves the vanilla plan, and the launch goes on
// to the netplay start.
TEST_F(StartupProcess, NetplayWithoutNegotiationCommitsTheOwnViewPlan)
{
    write_file(root_ / "mods/installed/plug/1.0.0/manifest.toml",
               "format_version = 10\nid = \"plug\"\nversion = \"1.0.0\"\nname = \"plug\"\n[[target]]\n"
               "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
               "[[plugin]]\nfeature = \"f\"\nid = \"no.such.plugin\"\nnetplay = \"local_view\"\n");
    const RunResult offline = run({"--headless", "bios.bin"});
    EXPECT_EQ(offline.code, 1);
    EXPECT_NE(offline.err.find("velmora: cannot launch with selected mods: "), std::string::npos) << offline.err;

    const RunResult r = run({"--headless", "--net-bind", "", "bios.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("velmora: mods cleared for netplay (vanilla session)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("netplay mods"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velmora: netplay refused \xE2\x80\x94 "), std::string::npos) << r.err;
}

}  // namespace
