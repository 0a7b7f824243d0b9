// Session arming: the environment beats the configuration and mod requests; culling needs geometry
// correction and no netplay.
#include "psx/memory.h"
#include "psx/pgxp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// One row of the truth table: the inputs to arming and the choice expected from them. Each env
// slot pairs with the kEnv name at the same index, and an empty initializer leaves all four null.
struct ArmCase {
    const char* name;
    const char* env[4];  // geometry, texturing, CPU mode, culling (null: unset)
    int cfg_g, cfg_t, cfg_c;
    int mod_on, mod_cpu, mod_cull;
    int mod_only, netplay;
    PgxpSessionChoice want;
};

// The order must match ArmCase::env, since the test pairs the two arrays by index.
constexpr const char* kEnv[4] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                                 "PSX_PGXP_CULLING"};

TEST(PgxpSession, ArmFollowsTheTruthTable)
{
    // Each setting is decided on its own: in "env geometry 0 beats a mod" texturing and CPU mode
    // stay at 1 from the request, while culling drops to 0 because geometry is off. Values aren't
    // parsed as words: "off" turns texturing on over a configured 0, while "0x" turns CPU mode off
    // over a configured 1.
    const ArmCase cases[] = {
        {"nothing", {}, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"config", {}, 1, 1, 1, 0, 0, 0, 0, 0, {1, 1, 1, 0}},
        {"mod request", {}, 0, 0, 0, 1, 1, 1, 0, 0, {1, 1, 1, 1}},
        {"mod request in netplay", {}, 0, 0, 0, 1, 1, 1, 0, 1, {1, 1, 1, 0}},
        {"env culling in netplay", {nullptr, nullptr, nullptr, "1"}, 1, 0, 0, 0, 0, 0, 0, 1, {1, 0, 0, 0}},
        {"env culling", {nullptr, nullptr, nullptr, "1"}, 1, 0, 0, 0, 0, 0, 0, 0, {1, 0, 0, 1}},
        {"env culling without geometry", {nullptr, nullptr, nullptr, "1"}, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"env geometry 0 beats a mod", {"0", nullptr, nullptr, nullptr}, 0, 0, 0, 1, 1, 1, 0, 0, {0, 1, 1, 0}},
        {"mod only ignores the config", {}, 1, 1, 1, 0, 0, 0, 1, 0, {0, 0, 0, 0}},
        {"mod only with a request", {}, 1, 1, 1, 1, 0, 0, 1, 0, {1, 1, 0, 0}},
        {"env beats config", {"0", "0", "1", nullptr}, 1, 1, 0, 0, 0, 0, 0, 0, {0, 0, 1, 0}},
        {"empty and 'off' values", {"", "off", "0x", nullptr}, 1, 0, 1, 0, 0, 0, 0, 0, {0, 1, 0, 0}},
    };
    memory_reset();
    for (const ArmCase& c : cases) {
        for (int i = 0; i < 4; ++i) {
            // Unsetting the null slots keeps a variable of the previous row from leaking into this
            // one.
            if (c.env[i])
                setenv(kEnv[i], c.env[i], 1);
            else
                unsetenv(kEnv[i]);
        }
        // The reset has to come before the request, because it would drop one already made.
        psx_pgxp_session_reset();
        pgxp_mod_request(c.mod_on, c.mod_cpu, c.mod_cull);
        const PgxpSessionConfig cfg{c.cfg_g, c.cfg_t, c.cfg_c, 0.5f, 1, 0, 0, 0, c.mod_only, c.netplay};
        // Starting at -1, which no row expects, exposes a field that arming leaves unwritten.
        PgxpSessionChoice got{-1, -1, -1, -1};
        psx_pgxp_session_arm(&got, &cfg, nullptr);
        EXPECT_EQ(got.geometry_correction, c.want.geometry_correction) << c.name;
        EXPECT_EQ(got.texture_correction, c.want.texture_correction) << c.name;
        EXPECT_EQ(got.cpu_mode, c.want.cpu_mode) << c.name;
        EXPECT_EQ(got.culling, c.want.culling) << c.name;
        // The getters show that the choice also took effect and wasn't just returned.
        EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode) << c.name;
        EXPECT_EQ(pgxp_culling(), c.want.culling) << c.name;
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << c.name << ": the request is taken";
    }
    for (const char* e : kEnv)
        unsetenv(e);
}

TEST(PgxpSession, ArmAppliesTheSettingsAndReportsItsInputs)
{
    memory_reset();
    for (const char* e : kEnv)
        unsetenv(e);
    setenv("PSX_PGXP_CPU_MODE", "0", 1);
    // The request leaves CPU mode at 0 and asks for culling, although cfg has netplay on.
    pgxp_mod_request(1, 0, 1);
    PgxpSessionConfig cfg{1, 0, 1, 2.25f, 0, 1, 1, 1, 0, 1};
    PgxpSessionReport report{};
    PgxpSessionChoice choice{};
    psx_pgxp_session_arm(&choice, &cfg, &report);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 2.25f);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);  // texture correction follows the mod request
    // In order: three configuration values, four environment values with -1 for unset, three
    // request values, then mod-only and netplay. Inputs are reported as given, so the culling
    // request stays 1 despite netplay.
    const PgxpSessionReport want{1, 0, 1, -1, -1, 0, -1, 1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(&report, &want, sizeof want), 0);

    // Without their set flags, tolerance and fallback fall back to 0.5 and on; reset drops a request.
    cfg.tolerance_set = cfg.position_fallback_set = 0;
    pgxp_mod_request(1, 1, 1);
    psx_pgxp_session_reset();
    psx_pgxp_session_arm(&choice, &cfg, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
    // The configuration has texturing at 0, so a 1 here could only come from the dropped request.
    EXPECT_EQ(choice.texture_correction, 0);
    unsetenv("PSX_PGXP_CPU_MODE");
}

}  // namespace
