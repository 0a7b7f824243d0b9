// The plug-ins shipped inside the program, driven by real packages: each package is installed from
// an archive, its options set, the plan committed and a session activated; the host's requests
// are then read where the host reads them. Nothing in this file names a built-in plug-in's code,
// so the registrations seen here come from the linked objects' own static initialisers.
#include "host/host_state.h"
#include "host/launcher_records.h"
#include "host/mod_present.h"
#include "host/speed_controls.h"
#include "host/session.h"
#include "mod_runtime_state.h"
#include "psx/hd_textures.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"
#include "psx/pgxp.h"
#include "../temp_dir.h"
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Used both as the target in the manifests and as the game the runtime is started for, so the
// packages are meant for the running game.
constexpr const char* kGame = "builtins";

// Returns one option table followed by its choices. In TOML an option.choice table belongs to the
// option table before it, so this order matters. Texts are inserted without escaping and must not
// contain quotes or backslashes.
std::string choice_option(const std::string& feature, const std::string& id, const std::string& fallback,
                          const std::vector<std::string>& values)
{
    std::string text = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                       "\"\ntype = \"choice\"\ndefault = \"" + fallback + "\"\n";
    for (const std::string& v : values)
        text += "[[option.choice]]\nvalue = \"" + v + "\"\nlabel = \"" + v + "\"\n";
    return text;
}

// The body goes between the feature and the plug-in. It must be empty or begin with its own table
// header, because bare keys would be read as part of the feature. The feature is enabled by
// default, so the tests need not switch it on.
std::string package(const std::string& id, const std::string& feature, const std::string& plugin,
                    const std::string& body)
{
    return "format_version = 10\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n[[target]]\ngame_id = \"" + kGame + "\"\n[[feature]]\nid = \"" + feature + "\"\nname = \"" +
           feature + "\"\ndefault_enabled = true\n" + body + "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" +
           plugin + "\"\n";
}

std::string resource(const std::string& feature, const std::string& id, const std::string& format)
{
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\nformat = \"" +
           format + "\"\n";
}

// SetUp starts the runtime and installs six packages; a test then sets options, calls run_session
// and reads the host's values. The runtime state and the requests are shared by the whole process,
// so what one test leaves behind could reach the next.
class ModBuiltins : public testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        // Each text that the tests set is declared as a choice here, malformed ones included, so
        // that it can get as far as the plug-in's own reading of it.
        const std::vector<std::string> numbers = {"8", " 8", "+8", "8x", "0", "-3", "2000", "4294967304", "2"};
        const std::vector<std::string> switches = {"false", "true", "yes", "1", "True", "TRUE"};
        const std::vector<std::pair<std::string, std::string>> manifests = {
            {"fast", package("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
                             choice_option("fast-loading", "uncapped", "false", switches) +
                                 choice_option("fast-loading", "multiplier", "2", numbers))},
            {"cd", package("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed",
                           choice_option("cd-speed", "instant", "false", switches) +
                               choice_option("cd-speed", "instant_budget", "2", {"2", "300", "0", "x"}) +
                               choice_option("cd-speed", "multiplier", "2", numbers))},
            {"pgxp", package("psx.enhancement.pgxp", "pgxp", "psx.pgxp",
                             choice_option("pgxp", "cpu_mode", "false", switches) +
                                 choice_option("pgxp", "culling", "false", switches))},
            {"bezel", package("psx.enhancement.bezel", "bezel", "psx.bezel", resource("bezel", "artwork", "file"))},
            {"ram", package("psx.enhancement.8mb-ram", "ram", "psx.8mb-ram", "")},
            {"hd", package("psx.enhancement.hd-textures", "hd", "psx.hd-textures", resource("hd", "pack", "folder"))},
        };
        fs::create_directories(dir.path / "mods");
        std::string error;
        // Has to come before the installs, which go through the manager held in the runtime state.
        ASSERT_TRUE(VelmoraV4::mod_runtime_initialize(dir.path / "mods", kGame, 0, {}, error)) << error;
        for (const auto& [name, text] : manifests) {
            velmora::test::ZipArchive zip;
            velmora::test::ZipItem item;
            item.name = "manifest.toml";
            item.data = text;
            zip.items.push_back(item);
            const fs::path archive = dir.path / (name + ".zip");
            // The temporary stream is closed at the end of this statement, so the archive is
            // complete on disk before install_archive opens it.
            std::ofstream(archive, std::ios::binary) << velmora::test::zip_bytes(zip);
            ASSERT_TRUE(VelmoraV4::mod_runtime_state().manager.install_archive(archive, nullptr, nullptr, &error))
                << name << ": " << error;
        }
    }

    void TearDown() override
    {
        // The HD texture layer and the RAM size request live outside the mod runtime and are reset
        // separately.
        gpu_hd_textures_shutdown();
        psx_ram_reset_size_request();
        std::string error;
        // Points the shared runtime at a folder that was never created, so it no longer refers to
        // the temporary folder, which goes away with the fixture. The result is ignored on
        // purpose.
        VelmoraV4::mod_runtime_initialize(dir.path / "none", kGame, 0, {}, error);
    }

    // The host's per-session resets of what the built-ins request, then commit and activation.
    static void run_session()
    {
        // These values outlive a session. Without clearing them, a plug-in that makes no request
        // would seem to have made the one from the session before.
        g_mod_load_wall_multiplier = -1;
        g_mod_load_release_frames = -1;
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = -1;
        int cpu = 0, cull = 0;
        // Called to clear a pending request; the two values it returns are not used.
        pgxp_mod_request_take(&cpu, &cull);
        std::string error;
        // The commit fixes the plan that the session then activates, so options must be set before
        // this call. A failed ASSERT leaves only this function, and the calling test goes on.
        ASSERT_TRUE(VelmoraV4::mod_runtime_commit("", error, true)) << error;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(mod_runtime_begin_session(0), 1);
        testing::internal::GetCapturedStderr();
        // Keeps the text printed during activation, so that tests can look for the plug-ins'
        // messages; the error output is dropped.
        s_stdout = testing::internal::GetCapturedStdout();
    }

    // A result of 1 means that the option was accepted.
    static void set(const char* package, const char* feature, const char* option, const char* value)
    {
        ASSERT_EQ(psx_mod_feature_set_option(package, feature, option, value), 1) << option << "=" << value;
    }

    // Static because run_session is. It holds the output of the latest session only.
    static inline std::string s_stdout;
};

// A plug-in registers itself when its object file is linked in. A linker may leave out library
// objects that nothing refers to, and then an id would be missing here.
TEST_F(ModBuiltins, TheSixBuiltInsAreRegistered)
{
    const std::vector<std::string> ids = VelmoraV4::mod_registered_plugin_ids();
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram",
                           "psx.hd-textures"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST_F(ModBuiltins, LoadAccelerationAndDiscSpeedReadTheirNumbers)
{
    const char* kFast = "psx.enhancement.fast-loading";
    const char* kCd = "psx.enhancement.cd-speed";
    // A leading space or plus sign is accepted. Trailing text, zero and negative numbers give 4,
    // which differs from the option's default of 2, so the fallback is the plug-in's own. -1 means
    // that no request was made; 4294967304 is 2^32 + 8, which 32 bits would cut to 8.
    const struct {
        const char* text;
        int requested;
    } kNumbers[] = {
        {"8", 8}, {" 8", 8}, {"+8", 8}, {"8x", 4}, {"0", 4}, {"-3", 4}, {"2", 2},
        // Past the unsigned range: refused by the setter rather than wrapped to 8.
        {"4294967304", -1},
        {"2000", -1},
    };
    for (const auto& k : kNumbers) {
        set(kFast, "fast-loading", "multiplier", k.text);
        set(kCd, "cd-speed", "multiplier", k.text);
        run_session();
        EXPECT_EQ(g_mod_load_wall_multiplier, k.requested) << "'" << k.text << "'";
        EXPECT_EQ(g_mod_load_release_frames, k.requested < 0 ? -1 : 0);
        // Both plug-ins must read the same text in the same way. Without a request the session
        // runs the disc at divisor 1, and the instant budget stays 0 because instant is still
        // false.
        EXPECT_EQ(session_disc_speed_divisor("", psx_mod_disc_speed_divisor()), k.requested < 0 ? 1 : k.requested)
            << "'" << k.text << "'";
        EXPECT_EQ(psx_mod_instant_read_budget(), 0);
    }

    // Only the exact text "true" switches to uncapped loads and instant reads.
    set(kFast, "fast-loading", "multiplier", "8");
    set(kCd, "cd-speed", "multiplier", "8");
    // Any other text leaves the multiplier of 8 in force for both plug-ins.
    for (const char* other : {"yes", "1", "True", "false"}) {
        set(kFast, "fast-loading", "uncapped", other);
        set(kCd, "cd-speed", "instant", other);
        run_session();
        EXPECT_EQ(g_mod_load_wall_multiplier, 8) << other;
        EXPECT_EQ(psx_mod_disc_speed_divisor(), 8) << other;
    }
    set(kFast, "fast-loading", "uncapped", "true");
    set(kCd, "cd-speed", "instant", "true");
    // Instant reads show up as divisor 0, although the multiplier is still set to 8. Budgets "0"
    // and "x" fall back to 32. "300" is refused as a whole: the divisor becomes 1, not 8, and no
    // budget is set.
    const struct {
        const char* budget;
        int divisor, read_budget;
    } kBudgets[] = {{"2", 0, 2}, {"0", 0, 32}, {"x", 0, 32}, {"300", 1, 0}};
    for (const auto& k : kBudgets) {
        set(kCd, "cd-speed", "instant_budget", k.budget);
        run_session();
        EXPECT_EQ(g_mod_load_wall_multiplier, 0);
        EXPECT_EQ(session_disc_speed_divisor("", psx_mod_disc_speed_divisor()), k.divisor) << k.budget;
        EXPECT_EQ(psx_mod_instant_read_budget(), k.read_budget) << k.budget;
    }
}

TEST_F(ModBuiltins, PgxpRamBezelAndHdTexturesMakeTheirRequests)
{
    const char* kPgxp = "psx.enhancement.pgxp";
    // The exact text "true" is needed here as well: "TRUE" and "1" leave a switch off. The mixed
    // rows also show that the two switches are read separately.
    const struct {
        const char* cpu_mode;
        const char* culling;
        int cpu, cull;
    } kSwitches[] = {{"false", "false", 0, 0}, {"true", "TRUE", 1, 0}, {"1", "true", 0, 1}};
    for (const auto& k : kSwitches) {
        set(kPgxp, "pgxp", "cpu_mode", k.cpu_mode);
        set(kPgxp, "pgxp", "culling", k.culling);
        // run_session does not clear the RAM request, so it is done here for each round.
        psx_ram_reset_size_request();
        run_session();
        // Neither value can be an expected result, so outputs that were left unwritten would be
        // noticed.
        int cpu = -1, cull = -1;
        ASSERT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
        EXPECT_EQ(cpu, k.cpu) << k.cpu_mode;
        EXPECT_EQ(cull, k.cull) << k.culling;
    }
    // The session only records a request; the size changes when it is applied. 0x800000 is 8 MiB.
    // Applying again after a reset must bring back the earlier size.
    const uint32_t ram_before = g_psx_ram_size;
    psx_ram_apply_size_request();
    EXPECT_EQ(g_psx_ram_size, 0x800000u);
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    EXPECT_EQ(g_psx_ram_size, ram_before);

    // No artwork chosen: a message and no request; no pack chosen: the HD layer stays off.
    EXPECT_NE(s_stdout.find("velmora: bezel artwork enabled with no image selected\n"), std::string::npos) << s_stdout;
    EXPECT_STREQ(mod_bezel_path(), "");
    GpuHdTextureDiag diag;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.active, 0);

    const fs::path art = dir.path / "frame.png";
    // Three letters are enough, because the test checks which path is handed over and not the
    // picture.
    std::ofstream(art) << "png";
    const fs::path pack = dir.path / "pack";
    fs::create_directories(pack);
    std::string error;
    auto& manager = VelmoraV4::mod_runtime_state().manager;
    // Resources are set on the manager directly, and it takes the commit in run_session to bring
    // them into a session.
    ASSERT_TRUE(manager.set_feature_resource_path("psx.enhancement.bezel", "bezel", "artwork", art, &error)) << error;
    ASSERT_TRUE(manager.set_feature_resource_path("psx.enhancement.hd-textures", "hd", "pack", pack, &error)) << error;
    run_session();
    EXPECT_EQ(fs::path(mod_bezel_path()), art);
    EXPECT_NE(s_stdout.find("velmora: HD textures: " + pack.string() + " (replacements on, dumping off)\n"),
              std::string::npos)
        << s_stdout;
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(fs::path(diag.root), pack);
    EXPECT_EQ(diag.replacements, 1);
    EXPECT_EQ(diag.dump, 0);
}

TEST(ModInternalResolution, OnlyNoneOrLinesFrom120To8192AreStored)
{
    psx_mod_internal_resolution_reset();
    // The rows depend on their order, because a refused value must leave the previous request in
    // place: after 120 is stored, 119 is refused and 120 remains. 0 is accepted and withdraws the
    // request. 0xFFFFFFFF must be refused as a large number and not be taken for -1.
    const struct {
        uint32_t lines;
        int ok, request;
    } kCases[] = {{120, 1, 120}, {119, 0, 120}, {8192, 1, 8192}, {8193, 0, 8192}, {1, 0, 8192}, {0, 1, 0},
                  {960, 1, 960}, {0xFFFFFFFFu, 0, 960}};
    for (const auto& k : kCases) {
        EXPECT_EQ(psx_mod_set_internal_resolution(k.lines), k.ok) << k.lines;
        EXPECT_EQ(psx_mod_internal_resolution_request(), k.request) << k.lines;
    }
    psx_mod_internal_resolution_reset();
    EXPECT_EQ(psx_mod_internal_resolution_request(), 0);
}

// Two sessions in one process, as a rematch runs them: the second, without the packages, keeps
// none of the first one's load, disc-speed or bezel requests.
TEST_F(ModBuiltins, ALaterSessionForgetsRequestsOfRemovedPackages)
{
    const fs::path art = dir.path / "frame.png";
    std::ofstream(art) << "png";
    std::string error;
    auto& manager = VelmoraV4::mod_runtime_state().manager;
    ASSERT_TRUE(manager.set_feature_resource_path("psx.enhancement.bezel", "bezel", "artwork", art, &error)) << error;
    set("psx.enhancement.fast-loading", "fast-loading", "multiplier", "8");
    set("psx.enhancement.cd-speed", "cd-speed", "multiplier", "2");
    // Unlike run_session, this clears nothing itself. It goes through activate_session_mods, so
    // the forgetting tested here is done by the host's own code.
    const auto activate = [] {
        std::string why;
        ASSERT_TRUE(VelmoraV4::mod_runtime_commit("", why, true)) << why;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The result is kept and asserted only after both captures have ended, so a failure is not
        // printed into captured output.
        const bool ok = activate_session_mods(false);
        testing::internal::GetCapturedStderr();
        s_stdout = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
    };
    activate();
    EXPECT_EQ(psx_mod_disc_speed_divisor(), 2);
    EXPECT_EQ(fs::path(mod_bezel_path()), art);
    // The host has carried the plug-in's request over into its own turbo settings: 8x with no
    // release frames.
    EXPECT_EQ(g_turbo_loads_enabled, 1);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 8);
    EXPECT_EQ(g_turbo_load_release_frames, 0);
    EXPECT_NE(s_stdout.find("velmora: mod selected 8x load acceleration (0 release frames)\n"), std::string::npos)
        << s_stdout;

    const std::pair<const char*, const char*> kGone[] = {{"psx.enhancement.fast-loading", "fast-loading"},
                                                         {"psx.enhancement.cd-speed", "cd-speed"},
                                                         {"psx.enhancement.bezel", "bezel"}};
    // Each feature is switched off before its version is removed. The other three packages stay
    // installed, so the second session still has mods to activate.
    for (const auto& [id, feature] : kGone) {
        ASSERT_TRUE(manager.set_feature_enabled(id, feature, false, &error)) << id << ": " << error;
        ASSERT_TRUE(manager.remove_version(id, "1.0.0", &error)) << id << ": " << error;
    }
    activate();
    // With the packages gone, both requests read -1, the divisor is back at 1 and the bezel path
    // is empty. The turbo settings return to off, multiplier 0 and 6 release frames, so the 0
    // frames from the first session must not remain.
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(psx_mod_disc_speed_divisor(), -1);
    EXPECT_EQ(session_disc_speed_divisor("", psx_mod_disc_speed_divisor()), 1);
    EXPECT_STREQ(mod_bezel_path(), "");
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_wall_multiplier, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(s_stdout.find("load acceleration"), std::string::npos) << s_stdout;
}

}  // namespace
