// The portable toolchain: pack lookup order, the shared cache folders, activation into the
// children's environment, versions, and the health check with fixture packs that wrap the
// system's cmake and clang.
#include "setup/setup_fixtures.h"

#include <string>
#include <vector>

namespace {

// Checks how a toolchain pack is found, activated, health-tested and repaired, using packs built
// from small scripts in a temporary tree. The tests place packs in folders, point variables or the
// g_ buffers at them, call the codegen functions, then read the outcome back through env_text,
// those buffers and the disk. All of that state is process-wide, so the steps inside a test depend
// on the ones before them, and the base fixture resets it between tests. The two table tests need
// no fixture because the functions they call take nothing but strings.
class SetupToolchain : public SetupHostTest {
protected:
    void SetUp() override
    {
        // The base must run first: it clears the overlay, which would drop a TMPDIR set earlier.
        SetupHostTest::SetUp();
        // Temporary folders made under TMPDIR land in this test's own tree, which lets the health
        // test prove that none is left behind.
        codegen::env_set("TMPDIR", (tmp.path / "tmp").c_str());
        fs::create_directories(tmp.path / "tmp");
    }

    // An empty clang_body gives the wrapper around the system's clang; any other text becomes the
    // whole script after the shell line. The root must not hold a pack yet, since creating the
    // ld.lld link a second time throws.
    static void make_pack(const fs::path& root, const char* version = "1.0.14", const std::string& clang_body = "")
    {
        make_toolchain_pack(root, version, clang_body);
    }

    // A failed lookup becomes an empty string, so "nothing found" can be compared like any other
    // answer.
    static std::string lookup()
    {
        char bin[1400];
        return codegen::resolve_toolchain_bin(bin, sizeof bin) ? std::string(bin) : std::string();
    }
};

TEST(SetupToolchainVersions, ComparisonTable)
{
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // Components compare as numbers, so 1.0.9 is below 1.0.14. An extra component ranks above its
    // absence even when it is 0, and one without digits ranks below 0: "v" loses to "0", and
    // "1..2" to "1.2". Text after the numeric part, as in "-rc" or "/14", does not count.
    const Case cases[] = {
        {"1.0.14", "1.0.14", 0},  {"1.0.14.0", "1.0.14", 1}, {"1.0.14-rc", "1.0.14", 0}, {"v1.0.14", "1.0.14", 0},
        {"V1.0.15", "v1.0.14", 1}, {"1.0.9", "1.0.14", -1},  {"1.10", "1.9", 1},         {"2", "1.99.99", 1},
        {"latest", "1.0.14", -1}, {"", "", 0},              {"1.0/14", "1.0", 0},        {"v", "0", -1},
        {"1..2", "1.2", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codegen::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign exactly; equal pairs stay 0.
        EXPECT_EQ(codegen::compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST_F(SetupToolchain, PackVersionAndMinimum)
{
    const fs::path pack = tmp.path / "pack";
    // The space before the colon and the second key show that the reader does not depend on one
    // exact layout.
    write_file(pack / "talvec-toolchain.json", "{\"version\" : \"1.0.13\", \"x\": 1}");
    char v[64];
    ASSERT_EQ(codegen::read_pack_version(pack.c_str(), v, sizeof v), 1);
    EXPECT_STREQ(v, "1.0.13");
    // One byte has room for the terminator alone, so the version cannot fit and the read must fail
    // instead of shortening it.
    char one[1];
    EXPECT_EQ(codegen::read_pack_version(pack.c_str(), one, sizeof one), 0);
    EXPECT_EQ(codegen::read_pack_version("", v, sizeof v), 0);
    const fs::path bare = tmp.path / "bare";
    // The folder exists but has no version file, which is a different case from the empty path
    // above.
    fs::create_directories(bare);
    EXPECT_EQ(codegen::read_pack_version(bare.c_str(), v, sizeof v), 0);

    struct Case {
        const char* min;
        int pack_ok;
        int bare_ok;
    };
    // The pack is 1.0.13. An empty minimum still rejects it, so empty means a built-in minimum and
    // not "no check". "0", "OFF" and "None" switch the check off, which is why even the pack
    // without a version passes. "00" is compared as a version: 1.0.13 is above it, but a pack with
    // no version fails.
    const Case cases[] = {
        {"", 0, 0}, {"1.0.14", 0, 0}, {"1.0.13", 1, 0}, {"1.0", 1, 0}, {"0", 1, 1}, {"OFF", 1, 1}, {"None", 1, 1},
        {"00", 1, 0},
    };
    for (const Case& c : cases) {
        codegen::env_set("TALVEC_TOOLCHAIN_MIN_VERSION", c.min);
        EXPECT_EQ(codegen::pack_meets_min_version(pack.c_str()), c.pack_ok) << c.min;
        EXPECT_EQ(codegen::pack_meets_min_version(bare.c_str()), c.bare_ok) << c.min;
    }
}

TEST_F(SetupToolchain, CacheBasesInOrderWithoutDuplicates)
{
    codegen::env_set("TALVEC_TOOLCHAIN_CACHE", "/c/cache");
    codegen::env_set("TALVEC_DATA_HOME", "/c/data");
    codegen::env_set("XDG_DATA_HOME", "/c/xdg");
    codegen::env_set("HOME", "/c/home");
    codegen::env_set("LOCALAPPDATA", ("/" + std::string(1400, 'l')).c_str());  // too long: skipped
    // A row holds 1400 bytes with its terminator, so the 1401-character LOCALAPPDATA value cannot
    // fit even before a suffix is added.
    char bases[12][1400];
    const int n = codegen::collect_toolchain_cache_bases(bases, 12);
    // The cache variable is used as it stands, the data home gets one suffix, and XDG and HOME
    // give two folders each: 1 + 1 + 2 + 2 = 6.
    const std::vector<std::string> want = {
        "/c/cache",
        "/c/data/toolchains/cmake-clang-v1",
        "/c/xdg/talvec/toolchains/cmake-clang-v1",
        "/c/xdg/velmora/toolchains/cmake-clang-v1",
        "/c/home/.local/share/talvec/toolchains/cmake-clang-v1",
        "/c/home/.local/share/velmora/toolchains/cmake-clang-v1",
    };
    // Stops the test on a wrong count, so the loop cannot index past the end of want.
    ASSERT_EQ(n, int(want.size()));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(bases[i], want[size_t(i)]);

    // XDG now yields the same two folders as HOME, so the six bases shrink to four.
    codegen::env_set("XDG_DATA_HOME", "/c/home/.local/share");
    codegen::env_set("TALVEC_TOOLCHAIN_CACHE", "/c/cache");
    EXPECT_EQ(codegen::collect_toolchain_cache_bases(bases, 12), 4) << "the XDG folders equal the HOME ones";

    char latest[1400];
    ASSERT_EQ(codegen::shared_toolchain_latest_dir(latest, sizeof latest), 1);
    EXPECT_STREQ(latest, "/c/home/.local/share/talvec/toolchains/cmake-clang-v1/latest")
        << "the first with talvec in its path";
    // With these three empty and LOCALAPPDATA still too long, the cache variable is the one base
    // left.
    codegen::env_set("TALVEC_DATA_HOME", "");
    codegen::env_set("XDG_DATA_HOME", "");
    codegen::env_set("HOME", "");
    ASSERT_EQ(codegen::shared_toolchain_latest_dir(latest, sizeof latest), 1);
    EXPECT_STREQ(latest, "/c/cache/latest") << "else the first";
    codegen::env_set("TALVEC_TOOLCHAIN_CACHE", "");
    EXPECT_EQ(codegen::shared_toolchain_latest_dir(latest, sizeof latest), 0);
}

TEST_F(SetupToolchain, LookupOrder)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    // The fixture sets HOME to this tree's home folder, so the lookup reaches this cache without
    // any cache variable.
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    struct Layer {
        const char* name;
        fs::path pack;  // where the pack lies
        fs::path bin;   // what the lookup answers
    };
    // Ordered from weakest to strongest. Nothing is removed between steps, so each new answer has
    // beaten all the layers before it. The "latest" layer puts its pack one folder deeper, which
    // the lookup must descend into.
    const std::vector<Layer> layers = {
        {"cache base", cache / "1.0_14", cache / "1.0_14" / "bin"},
        {"cache offline", cache / "offline", cache / "offline" / "bin"},
        {"cache latest", cache / "latest" / "wrapped", cache / "latest" / "wrapped" / "bin"},
        {"project toolchain", root / "toolchain", root / "toolchain" / "bin"},
        {"project stamp", tmp.path / "stamped", tmp.path / "stamped" / "bin"},
        {"TOOLCHAIN_DIR", tmp.path / "tc3", tmp.path / "tc3" / "bin"},
        {"VELMORA_TOOLCHAIN_DIR", tmp.path / "tc2", tmp.path / "tc2" / "bin"},
        {"TALVEC_TOOLCHAIN_DIR", tmp.path / "tc1", tmp.path / "tc1" / "bin"},
        {"generator's bin", tmp.path / "cli", tmp.path / "cli" / "bin"},
    };
    EXPECT_EQ(lookup(), "");
    // Each layer added wins over every one added before it.
    for (const Layer& l : layers) {
        // A cmake in bin is enough for the lookup; clang and the version file play no part here.
        write_script(l.pack / "bin" / "cmake", "exit 0\n");
        const std::string name = l.name;
        // The cache and project folders are found by their place alone, while the other layers
        // must also be announced. The stamp ends in a space and CRLF, which the lookup has to
        // trim, and it wins although toolchain/bin still holds a cmake.
        if (name == "project stamp")
            write_file(root / "toolchain" / ".velmora-bin", l.bin.string() + " \r\n");
        else if (name == "generator's bin")
            std::snprintf(codegen::g_cli_toolchain_bin, sizeof codegen::g_cli_toolchain_bin, "%s", l.bin.c_str());
        else if (name.find("DIR") != std::string::npos)
            codegen::env_set(l.name, (name == "TOOLCHAIN_DIR" ? l.pack.parent_path() / "tc3" : l.pack).c_str());
        EXPECT_EQ(fs::path(lookup()), l.bin) << l.name;
    }
    // The generator's bin counts only while it holds cmake.
    fs::remove(tmp.path / "cli" / "bin" / "cmake");
    // The buffer still names the emptied folder, so the answer must fall to the next strongest
    // layer, TALVEC_TOOLCHAIN_DIR.
    EXPECT_EQ(fs::path(lookup()), tmp.path / "tc1" / "bin");
}

TEST_F(SetupToolchain, ActivationPutsThePackFirstForChildren)
{
    const fs::path pack = tmp.path / "pack";
    make_pack(pack);
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", pack.c_str());
    // A short fixed PATH makes the joined value below exact.
    codegen::env_set("PATH", "/usr/bin:/bin");
    ASSERT_EQ(codegen::activate_toolchain_path(), 1);
    EXPECT_EQ(fs::path(codegen::g_toolchain_bin), pack / "bin");
    // The pack's python folder comes before its bin, and the previous PATH follows unchanged.
    EXPECT_EQ(codegen::env_text("PATH"), (pack / "python" / "bin").string() + ":" + (pack / "bin").string() +
                                             ":/usr/bin:/bin");
    EXPECT_EQ(codegen::env_text("TALVEC_PYTHON"), (pack / "python" / "bin" / "python3").string());
    EXPECT_EQ(codegen::env_text("TALVEC_TOOLCHAIN_DIR"), pack.string());
    EXPECT_EQ(codegen::env_text("ZLIB_ROOT"), pack.string());
    EXPECT_EQ(codegen::env_text("CMAKE_PREFIX_PATH"), pack.string());
    // Children see it; the process environment is untouched.
    const char* argv[] = {"sh", "-c", "command -v cmake | grep -q '/pack/bin/cmake$'", nullptr};
    // Starts at a value that cannot pass for success. The return value of the call and the child's
    // exit code are checked separately; the latter is grep's, the last command of the pipe.
    int code = -1;
    ASSERT_EQ(codegen::run_cmdline_wait(argv, &code), 1);
    EXPECT_EQ(code, 0);
    // std::getenv reads the real environment and not the overlay, so it must not show the value
    // set above.
    EXPECT_EQ(std::getenv("ZLIB_ROOT") ? std::string(std::getenv("ZLIB_ROOT")) : "", "");

    // The prefix list keeps a value that already names the pack and prepends to any other.
    codegen::env_set("CMAKE_PREFIX_PATH", ("/x:" + pack.string()).c_str());
    ASSERT_EQ(codegen::activate_toolchain_path(), 1);
    EXPECT_EQ(codegen::env_text("CMAKE_PREFIX_PATH"), "/x:" + pack.string());
    codegen::env_set("CMAKE_PREFIX_PATH", "/x");
    ASSERT_EQ(codegen::activate_toolchain_path(), 1);
    EXPECT_EQ(codegen::env_text("CMAKE_PREFIX_PATH"), pack.string() + ":/x");

    // A PATH that would overflow leaves every variable as it was.
    const std::string huge = "/" + std::string(8180, 'p');
    // 8181 characters, to which activation would still have to add two pack folders.
    // CMAKE_PREFIX_PATH is checked as well, because a half-done activation would leave the
    // variables disagreeing.
    codegen::env_set("PATH", huge.c_str());
    codegen::env_set("CMAKE_PREFIX_PATH", "/y");
    EXPECT_EQ(codegen::activate_toolchain_path(), 0);
    EXPECT_EQ(codegen::env_text("PATH"), huge);
    EXPECT_EQ(codegen::env_text("CMAKE_PREFIX_PATH"), "/y");

    codegen::env_set("TALVEC_TOOLCHAIN_DIR", "");
    codegen::env_set("PATH", "/usr/bin");
    EXPECT_EQ(codegen::activate_toolchain_path(), 0) << "no pack, no change";
    EXPECT_EQ(codegen::env_text("PATH"), "/usr/bin");
}

TEST_F(SetupToolchain, PythonOfThePackComesAfterTheVariables)
{
    const fs::path pack = tmp.path / "pack";
    make_pack(pack);
    // This folder is never created, so no python can come from PATH.
    codegen::env_set("PATH", (tmp.path / "empty").c_str());
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", pack.c_str());
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), pack / "python" / "bin" / "python3");
    const fs::path mine = tmp.path / "mine" / "python";
    // An empty, non-executable file is accepted: a path given by variable is not run here.
    write_file(mine, "");
    codegen::env_set("PYTHON", mine.c_str());
    ASSERT_EQ(codegen::find_python(), 1);
    EXPECT_EQ(fs::path(codegen::g_python), mine);
}

TEST_F(SetupToolchain, HealthRunsTheToolsAndLinksAProbe)
{
    const fs::path good = tmp.path / "good", broken = tmp.path / "broken", no_ld = tmp.path / "no_ld";
    make_pack(good);
    // Answers --version but cannot link.
    make_pack(broken, "1.0.14", "[ \"$1\" = --version ] && exit 0\nexit 1\n");
    make_pack(no_ld);
    // Takes the linker away while cmake and clang keep working, so the missing linker alone
    // decides the result.
    fs::remove(no_ld / "bin" / "ld.lld");
    EXPECT_EQ(codegen::toolchain_bin_is_healthy((good / "bin").c_str()), 1);
    EXPECT_EQ(codegen::toolchain_bin_is_healthy((broken / "bin").c_str()), 0);
    EXPECT_EQ(codegen::toolchain_bin_is_healthy((no_ld / "bin").c_str()), 0);
    fs::create_symlink("/usr/bin/lld", no_ld / "bin" / "lld");
    EXPECT_EQ(codegen::toolchain_bin_is_healthy((no_ld / "bin").c_str()), 1) << "lld stands in for ld.lld";
    EXPECT_EQ(codegen::toolchain_bin_is_healthy((tmp.path / "none").c_str()), 0);
    // Covers the failed checks as well as the passed ones, since all of them ran with TMPDIR set
    // to this folder.
    EXPECT_TRUE(fs::is_empty(tmp.path / "tmp")) << "the probe folder is removed";

    codegen::env_set("TALVEC_TOOLCHAIN_DIR", good.c_str());
    EXPECT_EQ(codegen::host_portable_cmake_ready(), 1);
    EXPECT_EQ(fs::path(codegen::g_cmake), good / "bin" / "cmake");
    // The same healthy 1.0.14 pack is now refused purely for its version.
    codegen::env_set("TALVEC_TOOLCHAIN_MIN_VERSION", "1.0.15");
    EXPECT_EQ(codegen::host_portable_cmake_ready(), 0) << "below the minimum";
}

TEST_F(SetupToolchain, InstalledPackBecomesActive)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    // The pack lies one folder below the path handed to the function, which must find it there.
    const fs::path wrapped = tmp.path / "install" / "cmake-clang-v1";
    make_pack(wrapped);
    ASSERT_EQ(codegen::activate_installed_pack_root((tmp.path / "install").c_str()), 1);
    EXPECT_EQ(fs::path(codegen::g_cli_toolchain_bin), wrapped / "bin");
    // The variable receives the pack's root, while the buffer and the stamp hold its bin folder.
    EXPECT_EQ(codegen::env_text("VELMORA_TOOLCHAIN_DIR"), wrapped.string());
    EXPECT_EQ(read_file(root / "toolchain" / ".velmora-bin"), (wrapped / "bin").string() + "\n");
    EXPECT_EQ(fs::path(codegen::g_cmake), wrapped / "bin" / "cmake");
    // The project now has a toolchain folder with just the stamp in it, and that does not make a
    // pack.
    EXPECT_EQ(codegen::activate_installed_pack_root((tmp.path / "proj").c_str()), 0) << "no pack there";
}

TEST_F(SetupToolchain, ReadyCheckRepairsBrokenPacksAndLeavesOldOnes)
{
    const fs::path root = tmp.path / "proj";
    make_project_root(root);
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0) << "no project root";
    std::snprintf(codegen::g_project_root, sizeof codegen::g_project_root, "%s", root.c_str());
    const std::string broken_note =
        "Portable toolchain is installed but cannot compile/link (path or library error). Download the build tools "
        "again.";
    const std::string healed_note =
        "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the build tools "
        "again to continue.";

    // Healthy but older than the minimum: not ready, and left in place.
    const fs::path old_pack = tmp.path / "old";
    // No minimum is set, so the built-in one rejects 1.0.13.
    make_pack(old_pack, "1.0.13");
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", old_pack.c_str());
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(old_pack / "bin" / "cmake"));
    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);

    // A project pack whose clang cannot link is moved aside and the stamp goes.
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", "");
    make_pack(root / "toolchain", "1.0.14", "[ \"$1\" = --version ] && exit 0\nexit 1\n");
    // The stamp lies inside the folder that is moved, so it leaves together with the pack and
    // cannot lead a later lookup back to it.
    write_file(root / "toolchain" / ".velmora-bin", (root / "toolchain" / "bin").string() + "\n");
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(root / "toolchain"));
    EXPECT_TRUE(fs::exists(root / "toolchain.broken" / "bin" / "cmake"));
    // A null note must stop the test here, since comparing it with a std::string would read
    // through the null pointer.
    ASSERT_NE(codegen::host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(codegen::host_toolchain_repair_note(), broken_note);
    EXPECT_STREQ(codegen::g_toolchain_bin, "");

    // A cache's "latest" link to a broken pack is removed, its target kept.
    const fs::path cache = tmp.path / "home" / ".local/share/talvec/toolchains/cmake-clang-v1";
    // This clang fails even --version, unlike the one above that fails only when linking.
    make_pack(cache / "1.0.14", "1.0.14", "exit 1\n");
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 0);
    // symlink_status looks at the link itself. The target is moved aside in the same call, so a
    // leftover link would dangle, and a plain exists would report it as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));
    // The lookup then meets the pack itself in the cache and moves it aside: its files survived the
    // link's removal. The first note stays.
    EXPECT_TRUE(fs::exists(cache / "1.0.14.broken" / "bin" / "cmake"));
    EXPECT_FALSE(fs::exists(cache / "1.0.14.broken.broken")) << "a pack moved aside is not found again";
    EXPECT_EQ(codegen::host_toolchain_repair_note(), healed_note);

    // A healthy current pack is ready, with no note.
    const fs::path good = tmp.path / "good";
    make_pack(good);
    // The variable outranks the project and cache folders, so what the earlier steps left there
    // does not matter.
    codegen::env_set("TALVEC_TOOLCHAIN_DIR", good.c_str());
    EXPECT_EQ(codegen::host_toolchain_is_ready(), 1);
    // The note from the previous repair must be cleared by a check that succeeds.
    EXPECT_EQ(codegen::host_toolchain_repair_note(), nullptr);
    EXPECT_EQ(fs::path(codegen::g_toolchain_bin), good / "bin");
}

TEST(SetupToolchainPaths, LatestLeafTable)
{
    struct Case {
        const char* path;
        int want;
    };
    // "latest" must be a whole component in lower case, either last or followed only by bin;
    // trailing slashes are ignored.
    const Case cases[] = {{"/c/latest", 1}, {"/c/latest/", 1}, {"/c/latest/bin", 1}, {"/c/latest/bin//", 1},
                          {"/c/1.0_14/bin", 0}, {"/c/latest2", 0}, {"/c/Latest", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(codegen::path_is_toolchain_latest_leaf(c.path), c.want) << c.path;
}

}  // namespace
