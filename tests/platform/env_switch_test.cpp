/*
 * Checks how environment variables become cached switch values, and which variables a child
 * process is given. The switch tests put a text in the environment, build a new PsxEnvSwitch and
 * read it through psx_env_get, which passes the text to the switch's rule. A switch keeps its
 * first result, so each new text needs a new switch. The environment belongs to the whole process,
 * so the tests unset their variables at the end.
 */
#include "psx/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kVar = "VELMORA_TEST_SWITCH";

void set_var(const char* value)
{
    if (value)
        setenv(kVar, value, 1);
    else
        unsetenv(kVar);
}

TEST(EnvSwitch, StandardRulesTable)
{
    struct Row {
        const char* value;  // nullptr = unset
        int on_unless_zero, on_when_one, on_when_set;
    };
    // The first character decides: "0x" is off under all three rules like "0", and "10" is on
    // under on_when_one like "1".
    const Row rows[] = {
        {nullptr, 1, 0, 0}, {"", 1, 0, 0},    {"0", 0, 0, 0},   {"0x", 0, 0, 0},
        {"1", 1, 1, 1},     {"10", 1, 1, 1},  {"yes", 1, 0, 1}, {"2", 1, 0, 1},
    };
    for (const Row& r : rows) {
        set_var(r.value);
        PsxEnvSwitch a{kVar, psx_env_rule_on_unless_zero};
        PsxEnvSwitch b{kVar, psx_env_rule_on_when_one};
        PsxEnvSwitch c{kVar, psx_env_rule_on_when_set};
        const char* shown = r.value ? r.value : "(unset)";
        EXPECT_EQ(psx_env_get(&a), r.on_unless_zero) << shown;
        EXPECT_EQ(psx_env_get(&b), r.on_when_one) << shown;
        EXPECT_EQ(psx_env_get(&c), r.on_when_set) << shown;
    }
    set_var(nullptr);
}

TEST(EnvSwitch, ValueIsReadOnceAndCached)
{
    set_var("1");
    PsxEnvSwitch sw{kVar, psx_env_rule_on_when_one};
    EXPECT_EQ(psx_env_get(&sw), 1);
    // This rule would turn "0" into 0, so a second read of the environment would show up as a
    // changed result.
    set_var("0");
    EXPECT_EQ(psx_env_get(&sw), 1);
    set_var(nullptr);
    EXPECT_EQ(psx_env_get(&sw), 1);
}

// A switch with a rule of its own: a numeric value with a default and a floor, negative values kept.
TEST(EnvSwitch, PerSwitchNumericRule)
{
    auto stack_kb = [](const char* v) -> int64_t {
        if (!v || !*v)
            return 1024;
        int n = std::atoi(v);
        // Anything below 257 becomes 256. "abc" also ends there, since atoi gives 0 for it.
        return n < 257 ? 256 : n;
    };
    // Base 0 lets strtol take the 0x prefix, so "0x10" gives 16.
    auto signed_value = [](const char* v) -> int64_t { return v ? std::strtol(v, nullptr, 0) : -1; };
    struct Row {
        const char* value;
        PsxEnvRule rule;
        int64_t expect;
    };
    const Row rows[] = {
        {nullptr, stack_kb, 1024}, {"", stack_kb, 1024},         {"100", stack_kb, 256},
        {"abc", stack_kb, 256},    {"4096", stack_kb, 4096},     {nullptr, signed_value, -1},
        {"0x10", signed_value, 16}, {"-5", signed_value, -5},
    };
    for (const Row& r : rows) {
        set_var(r.value);
        PsxEnvSwitch sw{kVar, r.rule};
        EXPECT_EQ(psx_env_get(&sw), r.expect) << (r.value ? r.value : "(unset)");
    }
    set_var(nullptr);
}

// A fallback name is read only when the switch's own variable is unset or empty.
TEST(EnvSwitch, FallbackNameWhenOwnIsUnsetOrEmpty)
{
    constexpr const char* kFallback = "VELMORA_TEST_SWITCH_FALLBACK";
    struct Row {
        const char* own;
        const char* fallback;
        int on;
    };
    // An own value of "0" counts as set: it switches off even though the fallback says "1".
    const Row rows[] = {
        {nullptr, "0", 0}, {"", "0", 0}, {"1", "0", 1}, {"0", "1", 0}, {nullptr, nullptr, 1}, {"", "", 1},
    };
    for (const Row& r : rows) {
        set_var(r.own);
        // Without the unset, a row with no fallback would still see the value left by the row
        // before.
        if (r.fallback)
            setenv(kFallback, r.fallback, 1);
        else
            unsetenv(kFallback);
        PsxEnvSwitch sw{kVar, psx_env_rule_on_unless_zero, kFallback};
        EXPECT_EQ(psx_env_get(&sw), r.on) << (r.own ? r.own : "(unset)") << " / " << (r.fallback ? r.fallback : "(unset)");
    }
    set_var(nullptr);
    unsetenv(kFallback);
}

TEST(EnvSwitch, ConcurrentFirstReadsAgree)
{
    set_var("1");
    PsxEnvSwitch sw{kVar, psx_env_rule_on_when_set};
    // No thread should store -7, so a slot that was never written fails the check. The vector has
    // its full size before the threads start, and each thread writes only its own element, so no
    // lock is needed.
    std::vector<int64_t> seen(16, -7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] { seen[t] = psx_env_get(&sw); });
    for (auto& th : threads)
        th.join();
    for (int64_t v : seen)
        EXPECT_EQ(v, 1);
    set_var(nullptr);
}

TEST(EnvSwitch, ChildEnvironmentLeavesOutTheLauncherStartViewAndTheLaunchRecord)
{
    setenv("RECOMP_LAUNCHER_START_VIEW", "netplay_mode", 1);
    setenv("RECOMP_NETPLAY_LAUNCH", "/tmp/launch.rec", 1);
    setenv("RECOMP_NETPLAY_LAUNCHER_KEPT", "yes", 1);  // only the exact name is left out
    setenv("VELMORA_TEST_KEPT", "yes", 1);
    std::vector<char*> env = psx_child_environment();
    // Calling back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.back(), nullptr);
    bool kept = false;
    bool near = false;
    for (char* e : env) {
        if (!e)
            break;
        // The lengths 27 and 22 include the equals sign, which keeps RECOMP_NETPLAY_LAUNCHER_KEPT
        // from matching the shorter name.
        EXPECT_NE(std::strncmp(e, "RECOMP_LAUNCHER_START_VIEW=", 27), 0);
        EXPECT_NE(std::strncmp(e, "RECOMP_NETPLAY_LAUNCH=", 22), 0);
        // Compares the whole entry, so the value must come through as well as the name.
        kept = kept || std::string(e) == "VELMORA_TEST_KEPT=yes";
        near = near || std::string(e) == "RECOMP_NETPLAY_LAUNCHER_KEPT=yes";
    }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(near);
    EXPECT_STREQ(getenv("RECOMP_LAUNCHER_START_VIEW"), "netplay_mode") << "this process's environment is not written";
    unsetenv("RECOMP_LAUNCHER_START_VIEW");
    unsetenv("RECOMP_NETPLAY_LAUNCH");
    unsetenv("RECOMP_NETPLAY_LAUNCHER_KEPT");
    unsetenv("VELMORA_TEST_KEPT");
}

}  // namespace
