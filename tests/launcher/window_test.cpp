// The launcher window and its hand-off, through a host program that fills the records and prints
// what came back; the window runs on a private Xvfb with Mesa's software rasteriser.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "../host/host_fixtures.h"
#include "../renderer/gl_window.h"
#include <SDL.h>

#include "input/hotkeys.h"
#include "input/keybinds.h"
#include "launcher/launcher_ui.h"

namespace {

namespace fs = std::filesystem;
using host_fixtures::RunResult;

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-launcher-window-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult run(std::vector<std::string> env_extra, std::vector<std::string> args = {"cfg/config.ini"})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (kv.rfind("LNG_", 0) == 0 || kv.rfind("RECOMP_", 0) == 0 || kv.rfind("FIXTURE_", 0) == 0 ||
                kv.rfind("HOME=", 0) == 0 || kv.rfind("PSX_", 0) == 0)
                continue;
            // A variable the case sets itself (PATH) replaces the inherited one.
            const std::string key = kv.substr(0, kv.find('=') + 1);
            if (std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
                continue;
            env.push_back(kv);
        }
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("LP_NUM_THREADS=0");
        env.insert(env.end(), env_extra.begin(), env_extra.end());
        fs::create_directories(dir_ / "cfg");
        return host_fixtures::run_captured(LAUNCHER_FIXTURE_HOST, args, std::move(env), dir_);
    }

    static std::string line(const RunResult& r, const std::string& key)
    {
        const std::string want = key + "=";
        size_t at = r.out.find("\n" + want);
        if (r.out.rfind(want, 0) == 0)
            at = 0;
        else if (at != std::string::npos)
            ++at;
        else
            return "(missing)";
        const size_t end = r.out.find('\n', at);
        return r.out.substr(at + want.size(), end - at - want.size());
    }

    static std::string read(const fs::path& p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    fs::path dir_;
};

TEST_F(LauncherProgram, NetplayHandOffWithoutAWindow)
{
    struct Case {
        const char* what;
        const char* mode;
        long record_size;  // -1 none, -2 a directory, -3 a FIFO
        int want_result;
        const char* want_status;
    };
    const Case cases[] = {
        {"accepted", "ok", 100, 0, "{\"ok\":true}\n"},
        {"exactly 4 MiB", "ok", 4L << 20, 0, "{\"ok\":true}\n"},
        {"4 MiB + 1", "ok", (4L << 20) + 1, 1, "{\"ok\":false,\"why\":\"the launch record REC is empty or too large\"}\n"},
        {"empty", "ok", 0, 1, "{\"ok\":false,\"why\":\"the launch record REC is empty or too large\"}\n"},
        {"missing", "ok", -1, 1, "{\"ok\":false,\"why\":\"cannot read the launch record REC\"}\n"},
        {"a directory", "ok", -2, 1, "{\"ok\":false,\"why\":\"cannot read the launch record REC\"}\n"},
        {"a FIFO never blocks", "ok", -3, 1, "{\"ok\":false,\"why\":\"cannot read the launch record REC\"}\n"},
        {"refused with a reason", "refuse", 10, 1, "{\"ok\":false,\"why\":\"the record names another game\"}\n"},
        {"refused silently", "refuse_silent", 10, 1, "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n"},
        {"not settled", "fill_fail", 10, 1,
         "{\"ok\":false,\"why\":\"the game could not settle the match: no seat for this machine\"}\n"},
        {"no hand-off slots", "none", 10, 1,
         "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; update "
         "the game\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path rec = dir_ / "launch.rec";
        fs::remove_all(rec);
        fs::remove(dir_ / "launch.rec.status");
        if (c.record_size >= 0) {
            std::ofstream(rec) << std::string(size_t(c.record_size), 'x');
        } else if (c.record_size == -2) {
            fs::create_directory(rec);
        } else if (c.record_size == -3) {
            ASSERT_EQ(mkfifo(rec.c_str(), 0600), 0);
        }
        const RunResult r = run({"RECOMP_NETPLAY_LAUNCH=" + rec.string(), std::string("FIXTURE_NETPLAY=") + c.mode});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), std::to_string(c.want_result)) << r.err;
        std::string want = c.want_status;
        if (const size_t at = want.find("REC"); at != std::string::npos)
            want.replace(at, 3, rec.string());
        EXPECT_EQ(read(dir_ / "launch.rec.status"), want);
        EXPECT_EQ(r.err.find("[launcher] SDL"), std::string::npos) << "no window for a hand-off";
        if (c.want_result == 0) {
            EXPECT_EQ(line(r, "ingest"), std::to_string(c.record_size));
            EXPECT_EQ(line(r, "netplay_launch.valid"), "1");
            EXPECT_EQ(line(r, "netplay_launch.session_id"), "4242");
            EXPECT_EQ(line(r, "out_path"), "game.cue");
            EXPECT_EQ(line(r, "cleared_pending"), "1");
            EXPECT_NE(r.err.find("netplay handoff: " + rec.string() + " -> session 4242, slot 1"), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(line(r, "out_path"), "unchanged");
            EXPECT_NE(r.err.find("netplay handoff: "), std::string::npos) << r.err;
        }
        // The hand-off never goes through the model: the settings come back as given.
        EXPECT_EQ(line(r, "window_width"), "1000");
    }
}

TEST_F(LauncherProgram, NetplayHandOffCommitsTheGamesMods)
{
    const fs::path rec = dir_ / "launch.rec";
    std::ofstream(rec) << "record";
    // A refused commit fails the hand-off before the pending start is cleared.
    RunResult r = run({"RECOMP_NETPLAY_LAUNCH=" + rec.string(), "FIXTURE_NETPLAY=ok", "FIXTURE_MOD_COMMIT=fail"});
    EXPECT_EQ(line(r, "result"), "1");
    EXPECT_EQ(line(r, "mod_commit_disc"), "game.cue");
    EXPECT_EQ(line(r, "cleared_pending"), "0");
    EXPECT_EQ(line(r, "out_path"), "unchanged");
    EXPECT_EQ(read(dir_ / "launch.rec.status"),
              "{\"ok\":false,\"why\":\"the game's mods could not be cleared for the match\"}\n");
    r = run({"RECOMP_NETPLAY_LAUNCH=" + rec.string(), "FIXTURE_NETPLAY=ok", "FIXTURE_MOD_COMMIT=ok"});
    EXPECT_EQ(line(r, "result"), "0");
    EXPECT_EQ(line(r, "mod_commit_disc"), "game.cue");
    EXPECT_EQ(line(r, "cleared_pending"), "1");
    EXPECT_EQ(read(dir_ / "launch.rec.status"), "{\"ok\":true}\n");
}

TEST_F(LauncherProgram, StatusReasonsAreEscapedForJson)
{
    const fs::path rec = dir_ / "launch.rec";
    std::ofstream(rec) << "record";
    const RunResult r = run({"RECOMP_NETPLAY_LAUNCH=" + rec.string(), "FIXTURE_NETPLAY=refuse",
                             "FIXTURE_REFUSAL=say \"no\"\\\tthen\x01 caf\xc3\xa9"});
    EXPECT_EQ(line(r, "result"), "1");
    EXPECT_EQ(read(dir_ / "launch.rec.status"), "{\"ok\":false,\"why\":\"say \\\"no\\\"\\\\ then  caf\xc3\xa9\"}\n");
}

TEST_F(LauncherProgram, WindowRunsEndByScriptAndSmokeLimitAndKeepTheSize)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    // A smoke run of three frames ends with the quit request: the host is told to quit, the settings
    // come back through the model and a stale netplay record is cleared.
    RunResult r = run({"LNG_SMOKE_FRAMES=3", "LNG_FORCE_USABLE_BOUNDS=1920x1080"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_EQ(line(r, "window_width"), "960");
    EXPECT_EQ(line(r, "vsync"), "1");
    EXPECT_EQ(line(r, "netplay_launch.valid"), "0");
    EXPECT_EQ(line(r, "relaunch"), "0");
    EXPECT_EQ(line(r, "out_path"), "unchanged");
    EXPECT_EQ(read(dir_ / "cfg/launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");

    // The next run opens at the stored size; the script's screenshot is the drawn frame.
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=900\nlogical_height=700\n";
    r = run({"LNG_SCRIPT=wait:2;shot:a.png;quit", "LNG_FORCE_USABLE_BOUNDS=1920x1080", "LNG_BOOT_TIMING=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_NE(r.err.find("[dbg] script: 3 commands"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[dbg] shot -> a.png (900x700)"), std::string::npos) << r.err;
    for (const char* mark : {"rui:run_window:enter", "rui:platform_open:window+gl_ready", "rui:fonts_built",
                             "rui:first_swap", "rui:backend_closed", "rui:platform_closed"})
        EXPECT_NE(r.err.find(mark), std::string::npos) << mark;
    int w = 0, h = 0, n = 0;
    unsigned char* png = stbi_load((dir_ / "a.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 700);
    // The bottom-left corner lies outside every window and the backdrop's bands end in colour 0.
    const unsigned char* corner = png + (size_t(h - 1) * size_t(w)) * 3;
    EXPECT_NEAR(corner[0], 10, 1);
    EXPECT_NEAR(corner[1], 12, 1);
    EXPECT_NEAR(corner[2], 20, 1);
    stbi_image_free(png);
    EXPECT_EQ(read(dir_ / "cfg/launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");

    // Play starts the game with the image the host proposed; no relaunch path is left behind.
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    r = run({"LNG_SCRIPT=wait:1;click:746,648;wait:5", "LNG_FORCE_USABLE_BOUNDS=1920x1080"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_EQ(line(r, "out_path"), "game.cue");
    EXPECT_EQ(line(r, "relaunch"), "0");
}

// Play through its gates: the image and the BIOS must be usable (a BIOS that needs preparing opens
// the prompt instead, whose OpenBIOS button makes Play start), and the mods are committed before the
// game may start.
TEST_F(LauncherProgram, PlayChecksTheGatesAndCommitsTheMods)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        bool disc;
        std::vector<std::string> env;
        const char* result;
        const char* commits;
        const char* bios_path = "";
        const char* script = "wait:1;click:746,648;wait:3;quit";
    };
    const Case cases[] = {
        {"no disc", false, {"FIXTURE_MOD_COMMIT=ok"}, "1", "0"},
        {"mods commit", true, {"FIXTURE_MOD_COMMIT=ok"}, "0", "1"},
        {"mods refuse", true, {"FIXTURE_MOD_COMMIT=fail"}, "1", "1"},
        {"bios ok", true, {"FIXTURE_MOD_COMMIT=ok", "FIXTURE_BIOS=ok"}, "0", "1", "scph.bin"},
        {"bios needs preparing", true, {"FIXTURE_MOD_COMMIT=ok", "FIXTURE_BIOS=needs_prepare"}, "1", "0", "scph.bin"},
        {"bios unusable", true, {"FIXTURE_MOD_COMMIT=ok", "FIXTURE_BIOS=bad"}, "1", "0", "scph.bin"},
        // The prompt's "Use OpenBIOS" (its middle button), then Play again.
        {"bios prompt, then OpenBIOS", true, {"FIXTURE_MOD_COMMIT=ok", "FIXTURE_BIOS=needs_prepare"}, "0", "1", "",
         "wait:1;click:746,648;wait:3;click:500,452;wait:3;click:746,648;wait:3;quit"},
        // Its "Cancel" keeps the BIOS and Play stays with the prompt.
        {"bios prompt, cancelled", true, {"FIXTURE_MOD_COMMIT=ok", "FIXTURE_BIOS=needs_prepare"}, "1", "0", "scph.bin",
         "wait:1;click:746,648;wait:3;click:630,452;wait:3;click:746,648;wait:3;quit"},
    };
    fs::create_directories(dir_ / "cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "game.cue");
        if (c.disc)
            std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
        std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=900\nlogical_height=700\n";
        std::vector<std::string> env = c.env;
        env.push_back(std::string("LNG_SCRIPT=") + c.script);
        env.push_back("LNG_FORCE_USABLE_BOUNDS=1920x1080");
        const RunResult r = run(env);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), c.result) << r.err;
        EXPECT_EQ(line(r, "mod_launch_commits"), c.commits);
        EXPECT_EQ(line(r, "bios_path"), c.bios_path);
        if (std::string(c.commits) == "1") {
            EXPECT_EQ(fs::path(line(r, "mod_launch_disc")).filename(), "game.cue");
        }
    }

    // A refused commit keeps the launcher open on the mods view, which tells the provider's reason
    // at the top of its body in the warning colour.
    const RunResult r = run({"FIXTURE_MOD_COMMIT=fail", "LNG_FORCE_USABLE_BOUNDS=1920x1080",
                             "LNG_SCRIPT=wait:1;click:746,648;wait:3;shot:refused.png;quit"});
    ASSERT_EQ(r.code, 0) << r.err;
    int w = 0, h = 0, n = 0;
    unsigned char* png = stbi_load((dir_ / "refused.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    int warm = 0;
    for (int y = 100; y < 135 && y < h; ++y)
        for (int x = 20; x < 320 && x < w; ++x) {
            const unsigned char* px = png + (size_t(y) * size_t(w) + size_t(x)) * 3;
            warm += px[0] > 180 && px[1] > 110 && px[2] < 90;
        }
    stbi_image_free(png);
    EXPECT_GT(warm, 50);
}

// A player turns a mod feature on in the mods view and presses Play: the launch commit runs with the
// feature enabled, and the view's switch shows it ticked before Play.
TEST_F(LauncherProgram, AModFeatureEnabledOnTheModsViewReachesTheCommit)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=900\nlogical_height=700\n";
    // The list holds "Remixed music" then "Widescreen" (sorted by name); the second row's checkbox.
    const RunResult r = run({"FIXTURE_MOD_COMMIT=ok", "FIXTURE_MODS=features", "LNG_FORCE_USABLE_BOUNDS=1920x1080",
                             "LNG_SCRIPT=view:mods;wait:2;click:65,348;wait:2;click:770,638;wait:3;quit"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_EQ(line(r, "mod_launch_commits"), "1");
    EXPECT_EQ(line(r, "mod_launch_enabled"), "widescreen");

    // Without the click nothing is enabled when Play commits.
    const RunResult plain = run({"FIXTURE_MOD_COMMIT=ok", "FIXTURE_MODS=features", "LNG_FORCE_USABLE_BOUNDS=1920x1080",
                                 "LNG_SCRIPT=view:mods;wait:2;click:770,638;wait:3;quit"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(line(plain, "result"), "0");
    EXPECT_EQ(line(plain, "mod_launch_enabled"), "");
}

// A provider that prepares in the background gets its commit on the launcher's worker thread as soon
// as the window shows; a close asked for meanwhile (the script's next step) waits for the commit to
// end, and the launcher returns only after it has.
TEST_F(LauncherProgram, ACloseDuringABackgroundCommitWaitsForIt)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    const RunResult r = run({"FIXTURE_MOD_COMMIT=ok", "FIXTURE_MOD_PREPARE=background", "LNG_SCRIPT=wait:1;quit",
                             "LNG_FORCE_USABLE_BOUNDS=1920x1080", "LNG_BOOT_TIMING=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_EQ(line(r, "mod_launch_commits"), "1");
    EXPECT_EQ(fs::path(line(r, "mod_launch_disc")).filename(), "game.cue");
    // The screen loop ended after the commit, not while it ran.
    const size_t done = r.err.find("fixture: mod commit done");
    const size_t loop_end = r.err.find("rui:action_requested");
    ASSERT_NE(done, std::string::npos) << r.err;
    ASSERT_NE(loop_end, std::string::npos) << r.err;
    EXPECT_LT(done, loop_end) << r.err;
}

// The settings a player edits reach the host when Play starts the game; the footer's two
// confirmations change nothing until confirmed. The window lies wholly on the test display so every
// click lands where the script says.
// A player chooses the disc and both memory cards, once through the launcher's own browser (no
// dialog program on PATH) and once through a stand-in zenity, then plays: the choices come back and
// the new card is a whole blank image. The browser starts in the folder of RECOMP_APPIMAGE_PATH.
TEST_F(LauncherProgram, ADiscAndTwoCardsArePickedWithAndWithoutTheDesktopDialog)
{
    const fs::path discs = dir_ / "discs";
    const fs::path sub = discs / "Sub Folder";
    fs::create_directories(sub);
    fs::create_directories(dir_ / "tools");
    std::ofstream(discs / "a.cue") << "FILE \"a.bin\" BINARY\n";
    std::ofstream(discs / "b.CUE") << "FILE \"b.bin\" BINARY\n";
    std::ofstream(discs / "readme.txt") << "not listed";
    std::ofstream(discs / "old.mcr") << std::string(131072, '\0');
    const std::string path = "PATH=" + (dir_ / "tools").string();
    const std::string start = "RECOMP_APPIMAGE_PATH=" + (discs / "velmora.AppImage").string();
    // A 1100x880 window, as the clicks expect; the cards sit under the controller card once the
    // dashboard's growing columns have settled.
    const std::string bounds = "LNG_FORCE_USABLE_BOUNDS=1280x1024";

    // Built-in: "(built-in)", a.cue, use it; slot 1 New into Sub Folder as card1.mcd; slot 2 Browse,
    // old.mcr; PLAY OFFLINE.
    RunResult r = run({path, start, bounds,
                       "LNG_SCRIPT=wait:8;click:224,642;wait:2;click:280,373;wait:2;click:303,721;wait:2;"
                       "click:666,667;wait:2;click:280,347;wait:2;click:550,665;wait:1;text:card1.mcd;wait:2;"
                       "click:303,721;wait:3;click:852,667;wait:2;click:280,373;wait:2;click:303,721;wait:2;"
                       "shot:builtin.png;click:970,818;wait:5"});
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_EQ(line(r, "out_path"), (discs / "a.cue").string());
    EXPECT_EQ(line(r, "memcard_path0"), (sub / "card1.mcd").string());
    EXPECT_EQ(line(r, "memcard_path1"), (discs / "old.mcr").string());
    std::error_code ec;
    EXPECT_EQ(fs::file_size(sub / "card1.mcd", ec), 131072u);

    // The desktop dialog: one answer per kind of request.
    const fs::path zenity = dir_ / "tools" / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in\n"
                          << "--save) printf '%s\\n' '" << (sub / "z1.mcd").string() << "'; exit 0;;\n"
                          << "'--title=Select memory card image') printf '%s\\n' '" << (discs / "old.mcr").string()
                          << "'; exit 0;;\nesac; done\nprintf '%s\\n' '" << (discs / "b.CUE").string() << "'\n";
    fs::permissions(zenity, fs::perms::owner_all);
    r = run({path, start, bounds,
             "LNG_SCRIPT=wait:8;click:224,658;wait:2;click:666,667;wait:2;click:852,667;wait:2;shot:zenity.png;"
             "click:970,818;wait:5"});
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_EQ(line(r, "out_path"), (discs / "b.CUE").string());
    EXPECT_EQ(line(r, "memcard_path0"), (sub / "z1.mcd").string());
    EXPECT_EQ(line(r, "memcard_path1"), (discs / "old.mcr").string());
    EXPECT_EQ(fs::file_size(sub / "z1.mcd", ec), 131072u);
}

TEST_F(LauncherProgram, PlayCarriesTheEditedSettingsAndTheFooterConfirms)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    const char* volume_up = "view:settings;wait:3;click:1036,214;wait:1;click:1036,214;wait:1;";
    struct Case {
        const char* name;
        std::string script;
        const char* result;
        const char* volume;
        const char* skip;
        const char* bios_path = "";
        std::vector<std::string> env = {};
    };
    const Case cases[] = {
        {"volume up twice, then Play", std::string(volume_up) + "click:970,818;wait:3", "0", "10", "0"},
        {"skip confirmed", "wait:2;click:40,818;wait:2;click:519,488;wait:2;click:970,818;wait:3", "0", "0", "1"},
        {"skip cancelled", "wait:2;click:40,818;wait:2;click:373,488;wait:2;click:970,818;wait:3", "0", "0", "0"},
        {"defaults restored", std::string(volume_up) + "click:99,818;wait:2;click:525,479;wait:2;click:970,818;wait:3",
         "0", "70", "0"},
        {"restore cancelled", std::string(volume_up) + "click:99,818;wait:2;click:374,479;wait:2;click:970,818;wait:3",
         "0", "10", "0"},
        // The system panel's "Use OpenBIOS" forgets the chosen file.
        {"BIOS kept", "view:settings;wait:3;click:970,818;wait:3", "0", "0", "0", "scph.bin", {"FIXTURE_BIOS=ok"}},
        {"OpenBIOS chosen", "view:settings;wait:3;click:710,478;wait:2;click:970,818;wait:3", "0", "0", "0", "",
         {"FIXTURE_BIOS=ok"}},
    };
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
        std::vector<std::string> env = c.env;
        env.push_back("LNG_SCRIPT=" + c.script);
        env.push_back("LNG_FORCE_USABLE_BOUNDS=1280x1024");
        const RunResult r = run(env);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), c.result) << r.err;
        EXPECT_EQ(line(r, "volume"), c.volume);
        EXPECT_EQ(line(r, "skip_launcher"), c.skip);
        EXPECT_EQ(line(r, "bios_path"), c.bios_path);
    }
}

// The header's Assist Tools button opens the page; its switch and speed slider reach the settings the
// host gets back, and Credits opens its page and leads back to the dashboard.
TEST_F(LauncherProgram, AssistToolsAndCreditsOpenFromTheHeader)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        const char* script;
        const char* assist;
        const char* speed;
    } cases[] = {
        {"assist switched on at 8x", "wait:2;click:905,47;wait:2;click:40,148;wait:1;click:380,290;wait:1;"
                                     "click:970,818;wait:3",
         "1", "8"},
        {"credits and back, nothing changed", "wait:2;click:1020,47;wait:2;click:1020,47;wait:2;click:40,148;"
                                              "wait:1;click:970,818;wait:3",
         "0", "2"},
    };
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir_ / "cfg");
        std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
        const RunResult r = run({"FIXTURE_PAGES=1", std::string("LNG_SCRIPT=") + c.script,
                                 "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), "0") << r.err;
        EXPECT_EQ(line(r, "assist_enabled"), c.assist);
        EXPECT_EQ(line(r, "fast_forward_speed"), c.speed);
    }
}

// Panels of other consoles' profiles, reached by the profile their system name picks: the solar
// sensor's light source and postal code on the settings page, the online name on the dashboard.
TEST_F(LauncherProgram, SolarAndIdentityPanelsEditTheSettings)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        const char* system;
        const char* script;
        const char* source;
        const char* zip;
        const char* identity;
    } cases[] = {
        {"fixed light", "GAME BOY ADVANCE", "view:settings;wait:3;click:990,462;wait:2;click:970,818;wait:3", "1", "",
         ""},
        {"postal code saved", "GAME BOY ADVANCE",
         "view:settings;wait:3;click:999,516;wait:2;click:750,516;wait:2;text: 94103 ;wait:1;click:904,516;wait:2;"
         "click:970,818;wait:3",
         "0", "94103", ""},
        {"online name", "NINTENDO DS", "wait:3;click:760,256;wait:2;text:Ace;wait:2;click:970,818;wait:3", "0", "",
         "Ace"},
    };
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir_ / "cfg");
        std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
        const RunResult r = run({"FIXTURE_PAGES=1", "FIXTURE_PLATFORM=", std::string("FIXTURE_SYSTEM=") + c.system,
                                 std::string("LNG_SCRIPT=") + c.script, "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), "0") << r.err;
        EXPECT_EQ(line(r, "solar_source"), c.source);
        EXPECT_EQ(line(r, "solar_zip"), c.zip);
        EXPECT_EQ(line(r, "identity_name"), c.identity);
    }
}

// A host sitting in a room with a guest 34 ms away presses the room footer's PLAY: the table gets the
// start in order, with the room's default rollback, 4 frames of input delay and a prediction of 8.
TEST_F(LauncherProgram, TheRoomHostStartsTheMatchFromTheFooter)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    const RunResult r = run({"FIXTURE_NETPLAY=room_host", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                             "LNG_SCRIPT=wait:3;click:970,818;wait:2;quit"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_EQ(line(r, "room_calls"), "rollback_set 1,input_delay_set 4,input_prediction_set 8,set_ready 1,request_start");
}

// Online in the lobby browser: the server chat shows its lines; an emoji typed between words goes
// out as its plain bytes, with the blanks around the line dropped.
TEST_F(LauncherProgram, ServerChatSendsATypedEmojiAsItsPlainBytes)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    const RunResult r = run({"FIXTURE_NETPLAY=server_chat", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                             "LNG_SCRIPT=view:netplay;wait:4;click:500,735;wait:2;text:  hi ;text:\U0001F642;"
                             "text: there  ;wait:2;click:1039,735;wait:3;shot:chat.png;quit"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "chat_sent"), "hi \U0001F642 there") << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "chat.png"));
}

// A full room drawn in the window: the host kicks P2 with the row's boot button.
TEST_F(LauncherProgram, TheRoomHostKicksFromTheSeatsTable)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    const RunResult r = run({"FIXTURE_NETPLAY=room_full", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                             "LNG_SCRIPT=wait:3;shot:room.png;click:647,256;wait:2;quit"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_EQ(line(r, "room_calls"), "kick_member 1");
    EXPECT_TRUE(fs::exists(dir_ / "room.png"));
}

// The room's dialogs from the footer: the host of a LAN room opens Settings, switches the input delay
// to manual and raises it, and the table gets the new delay at once; a guest opens View Mods and
// presses Download for the one mod he lacks.
TEST_F(LauncherProgram, TheRoomDialogsReachTheTableFromTheFooter)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* calls;
    } cases[] = {
        {"host: manual delay 6 + 1",
         {"FIXTURE_NETPLAY=room_host", "FIXTURE_LAN_ENDPOINT=192.168.1.20:7790",
          "LNG_SCRIPT=wait:3;click:248,818;wait:2;click:331,512;wait:1;click:486,512;wait:1;click:373,646;wait:1;quit"},
         "input_delay_set 7"},
        {"guest: download the missing mod",
         {"FIXTURE_NETPLAY=room_guest_mods", "FIXTURE_MOD_COMMIT=ok",
          "LNG_SCRIPT=wait:3;click:365,818;wait:2;click:389,672;wait:2;quit"},
         "lobby_mods_download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("LNG_FORCE_USABLE_BOUNDS=1280x1024");
        const RunResult r = run(env);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(line(r, "result"), "1") << r.err;
        EXPECT_EQ(line(r, "room_calls"), c.calls);
    }
}

TEST_F(LauncherProgram, AConsoleWithASettingsFileReadsItAndRewritesNothingUnchanged)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    fs::create_directories(dir_ / "cfg");
    const std::string text = "; kept as written\n[sound]\nvolume=80 # loud\nVSync = off\n";
    std::ofstream(dir_ / "cfg/config.ini") << text;
    RunResult r = run({"LNG_SMOKE_FRAMES=2", "LNG_FORCE_USABLE_BOUNDS=1920x1080", "FIXTURE_SYSTEM=Super Nintendo"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    EXPECT_EQ(line(r, "volume"), "80");
    // The model's own adjustments (vsync 0 becomes 1) are not changes the user made.
    EXPECT_EQ(line(r, "vsync"), "1");
    EXPECT_EQ(read(dir_ / "cfg/config.ini"), text);
}

TEST_F(LauncherProgram, AnArmedCaptureTakesTheNextKeyInsteadOfTheInterface)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    // Cross takes K; Escape ends the Triangle capture, so the J after it reaches the interface.
    RunResult r = run({"LNG_SCRIPT=capbtn:6;wait:1;key:k;capbtn:4;key:escape;key:j;wait:1;quit",
                       "LNG_FORCE_USABLE_BOUNDS=1920x1080"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "1") << r.err;
    const std::string binds = read(dir_ / "keybinds.ini");
    const size_t player1 = binds.find("[player1]");
    ASSERT_NE(player1, std::string::npos) << binds;
    EXPECT_EQ(binds.find("cross     = K\n", player1), binds.find("cross", player1)) << binds;
    EXPECT_EQ(binds.find("= J"), std::string::npos) << binds;
}

TEST_F(LauncherProgram, AClickedHotkeyTakesTheNextKeyAndTheGameReadsIt)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    // Settings view: the "FPS readout" hotkey's button, a key, then Play.
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    RunResult r = run({"LNG_SCRIPT=view:settings;wait:3;click:818,590;wait:2;shot:armed.png;key:g;wait:2;"
                       "click:970,818;wait:3",
                       "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "armed.png"));
    host_keymap_load((dir_ / "cfg/config.ini").c_str());
    EXPECT_TRUE(host_keymap_match(HOTKEY_DISPLAY_PERF, SDLK_g, 0)) << read(dir_ / "cfg/config.ini");
    EXPECT_FALSE(host_keymap_match(HOTKEY_DISPLAY_PERF, SDLK_f, 0)) << "the new key replaces the default";
}

// The controller page's keyboard table: a click on Cross's first key, a key press, then Play; the
// game's own key-binding reader finds the new key.
TEST_F(LauncherProgram, AClickedKeySlotTakesTheNextKeyAndTheGameReadsIt)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    RunResult r = run({"LNG_SCRIPT=view:controller;wait:3;click:604,364;wait:2;shot:slot.png;key:m;wait:2;"
                       "click:970,818;wait:3",
                       "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "result"), "0") << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "slot.png"));
    psx_keybinds_init((dir_.string() + "/").c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_M) << read(dir_ / "keybinds.ini");
}

// Map All on the controller page with an SDL virtual gamepad that the host program drives: every
// step takes the next input only once the pad has been at rest, and each lands in the pad's own
// section of input.ini.
TEST_F(LauncherProgram, MapAllWithAVirtualGamepadBindsEveryButtonInOrder)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg/launcher-window.ini") << "logical_width=1100\nlogical_height=880\n";
    // Other test windows on the shared display may hold the focus, and SDL drops pad events of an
    // unfocused window unless told otherwise.
    RunResult r = run({"FIXTURE_VIRTUAL_PAD=mapall.png", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
                       "LNG_SCRIPT=view:controller;wait:3;click:128,674;wait:2;shot:mapall.png;wait:20000",
                       "LNG_FORCE_USABLE_BOUNDS=1280x1024"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(line(r, "pad_instance"), "0");
    EXPECT_EQ(line(r, "pad_steps"), "24") << r.err;
    EXPECT_EQ(line(r, "pad_rest_broken"), "0") << "a press while the pad was held counted";
    EXPECT_TRUE(fs::exists(dir_ / "mapall.png"));
    const std::string ini = read(dir_ / "input.ini");
    const size_t section = ini.find("[mapping." + line(r, "pad_guid") + "]");
    ASSERT_NE(section, std::string::npos) << ini;
    const std::string mine = ini.substr(section, ini.find("\n\n", section) - section);
    // The inputs the host program pressed for each button (sticks and faces swapped on purpose).
    const std::pair<const char*, const char*> rows[] = {
        {"up", "dpup"},          {"down", "dpdown"},       {"left", "dpleft"},      {"right", "dpright"},
        {"ls_up", "righty-"},    {"ls_down", "righty+"},   {"ls_left", "rightx-"},  {"ls_right", "rightx+"},
        {"cross", "b"},          {"circle", "a"},          {"square", "y"},         {"triangle", "x"},
        {"rs_up", "lefty-"},     {"rs_down", "lefty+"},    {"rs_left", "leftx-"},   {"rs_right", "leftx+"},
        {"l1", "rightshoulder"}, {"l2", "righttrigger+"},  {"r1", "leftshoulder"},  {"r2", "lefttrigger+"},
        {"start", "back"},       {"select", "start"},      {"l3", "rightstick"},    {"r3", "leftstick"},
    };
    for (const auto& [row, want] : rows) {
        const size_t at = mine.find("\n" + std::string(row) + " ");
        ASSERT_NE(at, std::string::npos) << row << "\n" << mine;
        const size_t eq = mine.find("= ", at);
        const size_t end = mine.find('\n', eq);
        EXPECT_EQ(mine.substr(eq + 2, end - eq - 2), want) << row;
    }
}

TEST(LauncherWindowSizeFile, BothValuesOrTheDefault)
{
    struct Case {
        const char* text;
        int w, h;
    };
    const Case cases[] = {
        {"logical_width=1280\nlogical_height=720\n", 1280, 720},
        {"# comment\nlogical_width=1280 \t\r\nother=5\nlogical_height=720", 1280, 720},
        {"logical_width=1280\nlogical_height=199\n", 0, 0},
        {"logical_width=1280abc\nlogical_height=720\n", 0, 0},
        {"logical_width=16385\nlogical_height=720\n", 0, 0},
        {"logical_width=16384\nlogical_height=200\n", 16384, 200},
        {"logical_width=-1280\nlogical_height=720\n", 0, 0},
        {"logical_width=\nlogical_height=720\n", 0, 0},
        {"logical_height=720\n", 0, 0},
        {"junk\x01\xff\n", 0, 0},
    };
    char tmpl[] = "/tmp/velmora-launcher-size-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / "launcher-window.ini";
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        int w = -1, h = -1;
        const int got = launcher_window_size_read(file.c_str(), &w, &h);
        EXPECT_EQ(got, c.w != 0) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    // A line longer than any value, and a directory in place of the file.
    std::ofstream(file, std::ios::trunc) << "logical_width=1280" << std::string(5000, ' ') << "x\nlogical_height=720\n";
    int w = 0, h = 0;
    EXPECT_EQ(launcher_window_size_read(file.c_str(), &w, &h), 0);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(launcher_window_size_read(file.c_str(), &w, &h), 0);

    char path[64];
    launcher_window_size_path("/games/x/config.ini", path, sizeof path);
    EXPECT_STREQ(path, "/games/x/launcher-window.ini");
    launcher_window_size_path("config.ini", path, sizeof path);
    EXPECT_STREQ(path, "launcher-window.ini");
    launcher_window_size_path(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "launcher-window.ini");
    launcher_window_size_path(("/" + std::string(60, 'd') + "/config.ini").c_str(), path, sizeof path);
    EXPECT_STREQ(path, "") << "a folder too long for the buffer is refused, never cut";
    fs::remove_all(tmpl);
}

TEST(LauncherPlacement, FitsTheUsableArea)
{
    struct Fit {
        int uw, uh, w, h, want_w, want_h;
    };
    const Fit fits[] = {
        {1920, 1080, 1100, 880, 1100, 880},  // fits with room to spare
        {1280, 800, 1100, 880, 920, 736},    // scaled to the available height
        {900, 700, 1100, 880, 820, 636},     // the 820 floor on a large enough area
        {800, 600, 1100, 880, 670, 536},     // smaller areas keep the scaled size
        {64, 1000, 1100, 880, 1100, 880},    // a side below 65: the request stands
        {0, 0, 1100, 880, 1100, 880},
    };
    for (const Fit& f : fits) {
        int w = 0, h = 0;
        launcher_fit_initial_size(f.uw, f.uh, f.w, f.h, &w, &h);
        EXPECT_EQ(w, f.want_w) << f.uw << "x" << f.uh;
        EXPECT_EQ(h, f.want_h) << f.uw << "x" << f.uh;
    }

    struct Place {
        const char* what;
        int ux, uy, uw, uh, top, left, bottom, right, w, h;
        float scale;
        LauncherPlacement want;
    };
    const Place places[] = {
        {"centred with room", 0, 0, 1920, 1080, 30, 2, 2, 2, 1100, 880, 1.0f, {410, 114, 1100, 880, 0}},
        {"offset usable area", 100, 50, 1920, 1080, 0, 0, 0, 0, 1100, 880, 1.0f, {510, 150, 1100, 880, 0}},
        {"too tall: shrunk and maximised", 0, 0, 1920, 900, 30, 2, 2, 2, 1100, 880, 1.0f, {410, 46, 1100, 836, 1}},
        {"scale 2 doubles the wanted size", 0, 0, 3840, 2160, 0, 0, 0, 0, 1100, 880, 2.0f,
         {820, 200, 2200, 1760, 0}},
        {"both rooms shrink", 0, 0, 1000, 500, 30, 0, 0, 0, 1100, 880, 1.0f, {16, 46, 968, 438, 1}},
        {"no room: never above the top border", 0, 0, 1000, 40, 30, 0, 0, 0, 1100, 880, 1.0f, {0, 30, 1100, 880, 0}},
    };
    for (const Place& p : places) {
        const LauncherPlacement got = launcher_place_window(p.ux, p.uy, p.uw, p.uh, p.top, p.left, p.bottom, p.right,
                                                            p.w, p.h, p.scale);
        EXPECT_EQ(got.x, p.want.x) << p.what;
        EXPECT_EQ(got.y, p.want.y) << p.what;
        EXPECT_EQ(got.width, p.want.width) << p.what;
        EXPECT_EQ(got.height, p.want.height) << p.what;
        EXPECT_EQ(got.maximise, p.want.maximise) << p.what;
    }
}

TEST(LauncherScript, ParsesAndStepsOneCommandPerFrame)
{
    LauncherModel m{};
    setenv("LNG_SCRIPT", " ; ;  ;", 1);
    launcher_debug_init();
    EXPECT_FALSE(launcher_debug_active());
    EXPECT_FALSE(launcher_debug_step(nullptr, &m));

    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += "wait:0;";
    setenv("LNG_SCRIPT", seventy.c_str(), 1);
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_command_count(), 64);

    setenv("LNG_SCRIPT", "  view:settings ;wait:3;quit", 1);
    launcher_debug_init();
    ASSERT_EQ(launcher_debug_command_count(), 3);
    EXPECT_STREQ(launcher_debug_command(0), "view:settings ") << "trailing blanks stay";
    // Without a model a view command waits for a step that has one.
    EXPECT_FALSE(launcher_debug_step_pending(nullptr));
    EXPECT_FALSE(launcher_debug_step(nullptr, &m));  // "view:settings " names no view
    EXPECT_EQ(m.view, 0);
    EXPECT_FALSE(launcher_debug_step(nullptr, &m));  // wait:3
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(launcher_debug_step(nullptr, &m)) << "counting down " << i;
    EXPECT_EQ(m.action, 0);
    EXPECT_TRUE(launcher_debug_step(nullptr, &m));
    EXPECT_EQ(m.action, 2);
    // A model with an action keeps the runner idle.
    EXPECT_FALSE(launcher_debug_step(nullptr, &m));

    setenv("LNG_SCRIPT", "view:settings;player:12;size:0x300;click:5;quit ;bogus", 1);
    launcher_debug_init();
    LauncherModel n{};
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(launcher_debug_step(nullptr, &n)) << i;
    EXPECT_EQ(n.view, LAUNCHER_VIEW_SETTINGS);
    EXPECT_EQ(n.config_player, 7);
    EXPECT_TRUE(launcher_debug_step(nullptr, &n)) << "a finished script quits";
    unsetenv("LNG_SCRIPT");
}

// Writes an uncompressed true-colour TGA of w x h pixels of depth 24 or 32, bottom-up.
void write_tga(const fs::path& path, int w, int h, int depth, const std::vector<uint8_t>& bgra, bool truncate = false)
{
    std::vector<uint8_t> file(18, 0);
    file[2] = 2;
    file[12] = uint8_t(w);
    file[13] = uint8_t(w >> 8);
    file[14] = uint8_t(h);
    file[15] = uint8_t(h >> 8);
    file[16] = uint8_t(depth);
    file[17] = depth == 32 ? 8 : 0;
    file.insert(file.end(), bgra.begin(), bgra.end());
    if (truncate)
        file.resize(file.size() / 2);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

TEST(LauncherPictures, DecodeColourKeyAndRefuseBadFiles)
{
    char tmpl[] = "/tmp/velmora-launcher-img-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // 2x1, 24-bit: magenta then a colour within 24 of it, then a 2x1 row of something else.
    write_tga(dir / "key24.tga", 3, 1, 24, {255, 0, 255, 240, 20, 235, 0, 200, 0});
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba((dir / "key24.tga").c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    launcher_image_colorkey(px, w, h, 24);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[3], 0) << "the key colour is transparent";
    EXPECT_EQ(px[7], 0) << "within 24 of the key";
    EXPECT_EQ(px[11], 255) << "far from the key";
    launcher_image_free(px);

    write_tga(dir / "alpha32.tga", 1, 1, 32, {10, 20, 30, 77});
    px = launcher_image_load_rgba((dir / "alpha32.tga").c_str(), nullptr, nullptr);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 30);
    EXPECT_EQ(px[2], 10);
    EXPECT_EQ(px[3], 77);
    launcher_image_free(px);

    write_tga(dir / "short.tga", 16, 16, 24, std::vector<uint8_t>(16 * 16 * 3, 9), true);
    write_tga(dir / "huge.tga", 9000, 10, 24, {});
    std::ofstream(dir / "junk.png") << "\x89PNG\r\n\x1a\n not really";
    // A truncated body decodes at the header's size without reading past the file.
    px = launcher_image_load_rgba((dir / "short.tga").c_str(), &w, &h);
    if (px) {
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
    }
    launcher_image_free(px);
    for (const char* name : {"huge.tga", "junk.png", "missing.tga", ""}) {
        w = h = -7;
        EXPECT_EQ(launcher_image_load_rgba((dir / name).c_str(), &w, &h), nullptr) << name;
        EXPECT_EQ(w, -7) << "sizes written only on success: " << name;
    }
    EXPECT_EQ(launcher_image_load_rgba(nullptr, &w, &h), nullptr);
    LauncherTexture t{5, 1, 1};
    launcher_texture_load(&t, (dir / "missing.tga").c_str());
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 0);
    launcher_texture_free(&t);
    launcher_texture_free(nullptr);
    fs::remove_all(dir);
}

}  // namespace

// A first run with a setup host: the wizard opens by itself, Generate & rebuild runs the generate
// job (which writes a .cue on the worker thread and reports progress), chains the rebuild and the
// launcher ends with the relaunch of the built program.
TEST_F(LauncherProgram, TheSetupWizardGeneratesRebuildsAndRelaunches)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no display";
    const fs::path out = dir_ / "generated";
    fs::create_directories(out);
    std::ofstream(dir_ / "game.cue") << "FILE \"game.bin\" BINARY\n";
    std::ofstream(dir_ / "game.bin") << std::string(2352, '\0');
    // The generate job waits for the progress screenshot, so a slow frame rate cannot let it finish
    // and relaunch before the shot is taken.
    RunResult r = run({"FIXTURE_SETUP=build", "FIXTURE_SETUP_DIR=" + out.string(), "FIXTURE_SETUP_HOLD=progress.png",
                       "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                       "LNG_SCRIPT=wait:3;shot:wizard.png;click:373,689;wait:3;shot:progress.png;wait:240;quit"});
    EXPECT_EQ(line(r, "result"), "3") << r.err;
    EXPECT_EQ(line(r, "relaunch"), "1") << r.err;
    EXPECT_EQ(line(r, "relaunch_path"), (out / "velmora-built").string());
    EXPECT_NE(r.err.find("fixture: generated " + (out / "game.cue").string()), std::string::npos) << r.err;
    EXPECT_EQ(read(out / "game.cue").rfind("FILE \"game.bin\" BINARY\n", 0), 0u);
    for (const char* shot : {"wizard.png", "progress.png"})
        EXPECT_TRUE(fs::exists(dir_ / shot)) << shot;
}
