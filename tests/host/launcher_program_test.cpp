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
        std::vector<std::string> env = program_environment();
        std::erase_if(env, [](const std::string& kv) {
            return kv.rfind("LNG_SCRIPT=", 0) == 0 || kv.rfind("PATH=", 0) == 0 || kv.rfind("HOME=", 0) == 0;
        });
        env.push_back("LNG_SCRIPT=" + script);
        env.push_back("LNG_FORCE_USABLE_BOUNDS=1280x1024");
        env.push_back("HOME=" + root.string());
        env.push_back("PATH=" + (root / "tools").string());
        return run_captured(root / "velmora", {"--launcher", "--disc", "game.iso", "--bios", "bios.bin"}, env, root);
    }
};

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
