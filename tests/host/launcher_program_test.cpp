// The velmora program with its launcher window on a private Xvfb: the launcher plays at once (its
// script), and what start-up keeps of the chosen BIOS shows the adapter's verdict on it; the mods
// view installs and describes packages.
#include "host_fixtures.h"
#include "gl_window.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace host_fixtures;

std::vector<std::string> program_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("PSX_", 0) == 0 || kv.rfind("SDL_", 0) == 0 || kv.rfind("LNG_", 0) == 0 ||
            kv.rfind("RECOMP_", 0) == 0 || kv.rfind("XDG_CURRENT_DESKTOP=", 0) == 0 ||
            kv.rfind("GAMESCOPE_", 0) == 0 || kv.rfind("SteamGamepadUI=", 0) == 0)
            continue;
        env.push_back(kv);
    }
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("PSX_HIDDEN_WINDOW=1");  // no message boxes
    env.push_back("PSX_LAUNCHER_BOOT_TIMING=1");
    env.push_back("LNG_SCRIPT=wait:2;play");
    return env;
}

TEST(LauncherProgram, TheLauncherKeepsOnlyABiosItAccepts)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const fs::path root = make_temp_root();
    const fs::path exe = root / "velmora";
    fs::copy_file(VELMORA_PROGRAM, exe);
    fs::permissions(exe, fs::perms::owner_all);
    write_bytes(root / "my bios.bin", returning_bios(9));
    write_bytes(root / "half.bin", random_bytes(262144, 9));

    // A 512 KiB image plays: the launcher keeps it, remembers it and the session loads it.
    RunResult r = run_captured(exe, {"--bios", "my bios.bin"}, program_environment(), root);
    EXPECT_NE(r.err.find("host:after_run_window"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(root / "bios.cfg"), "my bios.bin\n") << r.out << r.err;
    EXPECT_NE(r.out.find("velmora runtime: loading BIOS from " + (root / "my bios.bin").string()), std::string::npos)
        << r.out;

    // A short image is refused before the window shows: the field is emptied and nothing is kept.
    fs::remove(root / "bios.cfg");
    r = run_captured(exe, {"--bios", "half.bin"}, program_environment(), root);
    EXPECT_NE(r.err.find("host:after_run_window"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(root / "bios.cfg"), "\n") << r.out << r.err;
    EXPECT_EQ(r.out.find("loading BIOS from " + (root / "half.bin").string()), std::string::npos) << r.out;
    fs::remove_all(root);
}

// Without a display the program says so and ends at once, instead of running its launcher in an
// offscreen window nobody sees; the headless options it names exist.
TEST(LauncherProgram, WithoutADisplayItSaysSoAndEnds)
{
    const fs::path root = make_temp_root();
    const fs::path exe = root / "velmora";
    fs::copy_file(VELMORA_PROGRAM, exe);
    fs::permissions(exe, fs::perms::owner_all);
    std::vector<std::string> env = program_environment();
    std::erase_if(env, [](const std::string& kv) {
        return kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
               kv.rfind("SDL_VIDEODRIVER=", 0) == 0 || kv.rfind("LNG_SCRIPT=", 0) == 0;
    });
    const RunResult r = run_captured(exe, {}, env, root, 10000);
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(r.code, 128 + SIGKILL) << "still running after 10 s\n" << r.err;
    EXPECT_NE(r.err.find("velmora: no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[launcher]"), std::string::npos) << r.err;
    fs::remove_all(root);
}

// Without a game configuration, playing the disc the launcher verified starts the session with that
// disc in the drive rather than the BIOS shell over an empty drive.
TEST(LauncherProgram, PlayWithoutAGameConfigurationMountsTheChosenDisc)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const fs::path root = make_temp_root();
    fs::copy_file(VELMORA_PROGRAM, root / "velmora");
    fs::permissions(root / "velmora", fs::perms::owner_all);
    write_bytes(root / "bios.bin", returning_bios(9));
    ASSERT_TRUE(make_iso(root / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"},
                                             {"SLUS_000.01", std::string(4096, '\0')}}));
    write_file(root / "settings.toml", "[disc]\npath = \"game.iso\"\n");
    const RunResult r = run_captured(root / "velmora", {"--bios", "bios.bin"}, program_environment(), root, 60000);
    EXPECT_NE(r.err.find("host:after_run_window"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("velmora: disc region NTSC-U (serial SLUS-00001)"), std::string::npos) << r.out << r.err;
    fs::remove_all(root);
}

// The environment a launcher script runs the program of the folder root under: the folder is its
// home, and its PATH holds only root/tools, so no desktop file dialog is found.
std::vector<std::string> script_environment(const fs::path& root, const std::string& script)
{
    std::vector<std::string> env = program_environment();
    std::erase_if(env, [](const std::string& kv) {
        return kv.rfind("LNG_SCRIPT=", 0) == 0 || kv.rfind("PATH=", 0) == 0 || kv.rfind("HOME=", 0) == 0;
    });
    env.push_back("LNG_SCRIPT=" + script);
    env.push_back("LNG_FORCE_USABLE_BOUNDS=1280x1024");
    env.push_back("HOME=" + root.string());
    env.push_back("PATH=" + (root / "tools").string());
    return env;
}

// A folder with the program, a disc the launcher verifies and a BIOS it accepts, so the launcher
// opens on its dashboard; run() starts it with a launcher script and no desktop file dialog.
struct LauncherFolder {
    fs::path root = make_temp_root();

    LauncherFolder()
    {
        fs::copy_file(VELMORA_PROGRAM, root / "velmora");
        fs::permissions(root / "velmora", fs::perms::owner_all);
        fs::create_directories(root / "tools");
        write_bytes(root / "bios.bin", returning_bios(9));
        make_iso(root / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"},
                                     {"SLUS_000.01", std::string(4096, '\0')}});
    }
    ~LauncherFolder() { fs::remove_all(root); }

    RunResult run(const std::string& script) const
    {
        return run_captured(root / "velmora", {"--launcher", "--disc", "game.iso", "--bios", "bios.bin"},
                            script_environment(root, script), root);
    }
};

// A program folder without the build's assets/ draws the launcher in the built-in font, whose missing
// glyphs show as '?': the log says which font is missing and where it belongs; with assets/ beside
// the program it says nothing.
TEST(LauncherProgram, AMissingLauncherFontIsNamedInTheLog)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const LauncherFolder f;
    RunResult r = f.run("wait:2;quit");
    EXPECT_NE(r.err.find("[rui] no launcher font at " + (f.root / "assets/fonts/LatoLatin-Regular.ttf").string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("assets/ folder belongs beside the program"), std::string::npos) << r.err;
    fs::copy(fs::path(VELMORA_PROGRAM).parent_path() / "assets", f.root / "assets", fs::copy_options::recursive);
    r = f.run("wait:2;quit");
    EXPECT_NE(r.err.find("host:after_run_window"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no launcher font"), std::string::npos) << r.err;
}

std::string package_manifest(const std::string& description)
{
    return "format_version = 10\nid = \"widescreen\"\nversion = \"1.0.0\"\nname = \"Widescreen Hack\"\n"
           "author = \"Tester\"\n" +
           (description.empty() ? std::string() : "description = \"" + description + "\"\n") +
           "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"wide\"\nname = \"Wide view\"\n";
}

// Launcher window coordinates at its default 1100x880 layout: the first-run card's "Continue to
// launcher", the mods view's install button and the built-in browser's "Use selected file".
constexpr const char* kContinue = "click:363,765";
constexpr const char* kInstall = "click:110,172";
constexpr const char* kUseFile = "click:303,721";

// A package is a ZIP archive: one named .zip installs from the built-in browser as one named .vidode
// does.
TEST(LauncherProgram, TheModsViewInstallsAZipPackage)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const LauncherFolder f;
    velmora::test::ZipArchive zip;
    velmora::test::ZipItem manifest;
    manifest.name = "manifest.toml";
    manifest.data = package_manifest("");
    zip.items.push_back(manifest);
    write_file(f.root / "Wide Screen.zip", velmora::test::zip_bytes(zip));
    const RunResult r = f.run(std::string("wait:5;") + kContinue + ";wait:3;view:mods;wait:5;" + kInstall +
                              ";wait:4;text:" + (f.root / "Wide Screen.zip").string() + ";wait:2;" + kUseFile +
                              ";wait:4;quit");
    EXPECT_EQ(r.err.find("[dbg] unknown"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(f.root / "mods/installed/widescreen/1.0.0/manifest.toml")) << r.out << r.err;
}

// Remove on the installed-packages page takes the package's folder with its last version, so no
// empty folder named for a package that is gone stays behind.
TEST(LauncherProgram, RemovingAPackagesLastVersionLeavesNoEmptyFolder)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const LauncherFolder f;
    write_file(f.root / "mods/installed/widescreen/1.0.0/manifest.toml", package_manifest(""));
    // The installed-packages tab, the package's Remove and the confirmation's Remove.
    const RunResult r = f.run(std::string("wait:5;") + kContinue +
                              ";wait:3;view:mods;wait:5;click:172,122;wait:3;click:425,298;wait:3;click:477,470;"
                              "wait:3;quit");
    EXPECT_FALSE(fs::exists(f.root / "mods/installed/widescreen/1.0.0")) << r.out << r.err;
    EXPECT_FALSE(fs::exists(f.root / "mods/installed/widescreen")) << r.out << r.err;
    EXPECT_TRUE(fs::is_directory(f.root / "mods/installed"));
}

// A first run: the program with the open BIOS beside it and two discs, a game's (its boot file
// named by serial) and a homebrew one (PSX.EXE, no serial), each behind a .cue; no settings yet, so
// the first-run wizard opens. run() starts it as LauncherFolder does, without --disc or --bios.
struct FirstRunFolder {
    fs::path root = make_temp_root();

    FirstRunFolder()
    {
        fs::copy_file(VELMORA_PROGRAM, root / "velmora");
        fs::permissions(root / "velmora", fs::perms::owner_all);
        fs::create_directories(root / "tools");
        fs::create_directories(root / "bios");
        write_bytes(root / "bios" / "openbios.bin", returning_bios(5));
        make_iso(root / "game.iso", {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n"},
                                     {"SLUS_000.01", std::string(4096, '\0')}});
        make_iso(root / "homebrew.iso",
                 {{"SYSTEM.CNF", "BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\n"}, {"PSX.EXE", std::string(4096, '\0')}});
        for (const char* name : {"game", "homebrew"})
            write_file(root / (std::string(name) + ".cue"), std::string("FILE \"") + name +
                                                                 ".iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 "
                                                                 "00:00:00\n");
    }
    ~FirstRunFolder() { fs::remove_all(root); }

    RunResult run(const std::string& script) const
    {
        return run_captured(root / "velmora", {}, script_environment(root, script), root, 60000);
    }

    // The wizard's steps at its default layout: browse for the disc, type its path into the built-in
    // browser and take it.
    std::string pick_disc(const char* name) const
    {
        return std::string("wait:8;click:554,577;wait:4;text:") + (root / name).string() + ";wait:2;click:303,738;wait:5;";
    }
};

// A modal window (the wizard) dims the dashboard: its left card turns from dark to grey.
bool dashboard_dimmed(const fs::path& png)
{
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 3);
    const bool dimmed = pixels && w == 1100 && h == 880 && pixels[(200 * 1100 + 60) * 3] > 50;
    stbi_image_free(pixels);
    return dimmed;
}

// The open BIOS beside the program is a chosen BIOS: with the game's disc picked, Continue closes the
// wizard and the setup is remembered, so the next start opens on the dashboard.
TEST(LauncherProgram, TheWizardTakesTheOpenBiosBesideTheProgramAndDoesNotComeBack)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const FirstRunFolder f;
    RunResult r = f.run(f.pick_disc("game.cue") + kContinue + ";wait:3;shot:" + (f.root / "done.png").string() + ";quit");
    EXPECT_NE(read_file(f.root / "disc.cfg").find("game.cue"), std::string::npos) << r.err;
    EXPECT_FALSE(dashboard_dimmed(f.root / "done.png"));
    r = f.run("wait:8;shot:" + (f.root / "again.png").string() + ";quit");
    ASSERT_TRUE(fs::exists(f.root / "again.png")) << r.err;
    EXPECT_FALSE(dashboard_dimmed(f.root / "again.png"));
}

// A homebrew disc has no serial: without a game that expects one the wizard accepts it.
TEST(LauncherProgram, TheWizardAcceptsAHomebrewDiscWithoutASerial)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const FirstRunFolder f;
    // The disc's note makes the wizard one line taller: Continue sits lower.
    const RunResult r = f.run(f.pick_disc("homebrew.cue") + "click:363,784;wait:3;quit");
    EXPECT_NE(read_file(f.root / "disc.cfg").find("homebrew.cue"), std::string::npos) << r.err;
}

// A fresh folder's walk: the wizard shows the open BIOS beside the program as chosen, and PLAY
// OFFLINE then runs the game on it instead of asking for a BIOS.
TEST(LauncherProgram, PlayAfterTheWizardRunsTheOpenBiosBesideTheProgram)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const FirstRunFolder f;
    // Continue under the disc's note, then the dashboard's PLAY OFFLINE.
    const RunResult r = f.run(f.pick_disc("homebrew.cue") + "click:363,784;wait:4;click:971,818;wait:2");
    EXPECT_EQ(r.err.find("no BIOS selected"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("velmora runtime: loading BIOS from " + (f.root / "bios" / "openbios.bin").string()),
              std::string::npos)
        << r.out << r.err;
}

// The disc browser takes a single-file .iso image as --disc does.
TEST(LauncherProgram, TheWizardsDiscBrowserTakesAnIsoImage)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const FirstRunFolder f;
    const RunResult r = f.run(f.pick_disc("game.iso") + kContinue + ";wait:3;quit");
    EXPECT_NE(read_file(f.root / "disc.cfg").find("game.iso"), std::string::npos) << r.err;
}

// After a disc pick, Browse BIOS opens in the program's BIOS folder: its first row is the open BIOS,
// which then becomes the chosen BIOS.
TEST(LauncherProgram, TheWizardsBiosBrowserOpensInTheBiosFolder)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const FirstRunFolder f;
    const RunResult r =
        f.run(f.pick_disc("game.cue") + "click:450,305;wait:4;click:300,364;wait:2;click:303,738;wait:5;" + kContinue +
              ";wait:3;quit");
    EXPECT_NE(read_file(f.root / "disc.cfg").find("game.cue"), std::string::npos) << r.err;
    EXPECT_NE(read_file(f.root / "bios.cfg").find("bios/openbios.bin"), std::string::npos) << r.err;
}

// The features page names each feature's package; the package's own description shows there too,
// below the package's name and author.
TEST(LauncherProgram, TheFeaturesPageShowsThePackagesDescription)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const LauncherFolder f;
    const fs::path manifest = f.root / "mods/installed/widescreen/1.0.0/manifest.toml";
    auto shot = [&](const std::string& description, const char* name) {
        write_file(manifest, package_manifest(description));
        const fs::path png = f.root / name;
        const RunResult r = f.run(std::string("wait:5;") + kContinue + ";wait:3;view:mods;wait:5;shot:" +
                                  png.string() + ";quit");
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 3);
        std::vector<uint8_t> out;
        if (pixels && w == 1100 && h == 880)
            out.assign(pixels, pixels + size_t(w) * size_t(h) * 3);
        stbi_image_free(pixels);
        EXPECT_FALSE(out.empty()) << r.err;
        return out;
    };
    const std::vector<uint8_t> plain = shot("", "plain.png");
    const std::vector<uint8_t> described = shot("Stretches the picture to sixteen by nine.", "described.png");
    ASSERT_FALSE(plain.empty() || described.empty());
    // Rows of the detail pane that differ between the two pages: none above the author line, some
    // in the line below it.
    auto rows_differ = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 380; x < 1060; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (size_t(y) * 1100 + size_t(x)) * 3 + size_t(c);
                    if (plain[i] != described[i])
                        return true;
                }
        return false;
    };
    EXPECT_FALSE(rows_differ(220, 300));
    EXPECT_TRUE(rows_differ(300, 340));
}

// The master volume is kept in settings.toml: the launcher opens on the saved value, a value changed
// in its settings is saved when it closes, and the next start opens on that.
TEST(LauncherProgram, TheVolumeIsKeptForTheNextStart)
{
    if (!gl_test_display_up())
        GTEST_SKIP() << "no X display for the launcher window";
    const LauncherFolder f;
    write_file(f.root / "settings.toml", "[audio]\nvolume = 35\n");
    // The settings page's "+" beside the volume, one step of 5.
    RunResult r = f.run(std::string("wait:5;") + kContinue + ";wait:3;view:settings;wait:5;click:1021,213;wait:3;play");
    EXPECT_NE(read_file(f.root / "settings.toml").find("\nvolume = 40\n"), std::string::npos)
        << read_file(f.root / "settings.toml") << r.err;
    r = f.run("wait:5;play");
    EXPECT_NE(read_file(f.root / "settings.toml").find("\nvolume = 40\n"), std::string::npos)
        << read_file(f.root / "settings.toml") << r.err;
}

}  // namespace
