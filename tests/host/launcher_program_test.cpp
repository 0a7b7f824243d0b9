// The velmora program with its launcher window on a private Xvfb: the launcher plays at once (its
// script), and what start-up keeps of the chosen BIOS shows the adapter's verdict on it.
#include "host_fixtures.h"
#include "gl_window.h"

#include <gtest/gtest.h>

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

}  // namespace
