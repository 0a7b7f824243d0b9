// The netplay record's defaults and environment. The variables are read once per process, so each
// environment case runs in a child process of its own that sets them before the first read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "psx/mod_upcalls.h"
#include "psx/netplay_config.h"

namespace {

// What the fake profile answers. A case sets it inside its child, so the change dies there and the
// parent keeps 1.
int g_rollback_supported = 1;

// The game's netplay profile, as a case asks for it.
int fake_rollback_supported(void) { return g_rollback_supported; }

// Cleared in the child before a case's own variables are set. A variable the record newly reads
// belongs here too, or a value from the caller's shell would reach the cases that expect it unset.
const char* const kAllVars[] = {
    "PSX_NETPLAY",   "PSX_NET_SLOT",       "PSX_NET_SLOTS",          "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
    "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",     "PSX_NET_PEER",         "PSX_NET_TRANSPORT",
    "PSX_NET_FORCE_TURN", "PSX_NET_MODE",  "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Runs body in a child process with only the given PSX_NET* variables set; the child's failures
// are reported on its standard error and make the case fail.
void in_child(const std::vector<std::pair<const char*, std::string>>& env, const std::function<void()>& body)
{
    // The child inherits a copy of this process, including any value already read and kept, so the
    // parent must not read these variables before it forks.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const char* name : kAllVars)
            unsetenv(name);
        for (const auto& [name, value] : env)
            setenv(name, value.c_str(), 1);
        body();
        // Ends the child here, without running exit handlers or static destructors; returning
        // would let it carry on with the parent's remaining tests. The exit code is what takes its
        // result back to the parent.
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal did not exit normally, so a crash fails the case as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NetplayConfig, Defaults)
{
    PsxNetplayConfig cfg;
    // Any field the defaults forget keeps the fill: an int would read 0x5a5a5a5a instead of its
    // expected value.
    std::memset(&cfg, 0x5a, sizeof cfg);
    psx_netplay_config_defaults(&cfg);
    EXPECT_EQ(cfg.enabled, 0);
    EXPECT_EQ(cfg.local_slot, 0);
    EXPECT_EQ(cfg.seats, 2);
    EXPECT_EQ(cfg.input_player, -1);
    EXPECT_EQ(cfg.input_delay, 2);
    EXPECT_EQ(cfg.input_prediction, 4);
    EXPECT_EQ(cfg.session_id, 1u);
    EXPECT_STREQ(cfg.bind, "0.0.0.0:7777");
    EXPECT_STREQ(cfg.peer, "");
    EXPECT_STREQ(cfg.content_fp, "");
    EXPECT_EQ(cfg.occupied_mask, 0u);
    for (int port : cfg.port_of_slot)
        EXPECT_EQ(port, 0);
    for (int flag : {cfg.spectator, cfg.relay_slot, cfg.host_spectates, cfg.port_map_valid, cfg.diag_players,
                     cfg.force_input_relay, cfg.host_relay, cfg.host_relay_ice, cfg.force_turn, cfg.transport,
                     cfg.rollback, cfg.guest_memcard})
        EXPECT_EQ(flag, 0);
    psx_netplay_config_defaults(nullptr);
    // Null must be ignored before the environment is touched: values read and kept in this process
    // would pass to children forked later.
    psx_netplay_apply_env(nullptr);
}

// One row of the table. In the child the record gets its defaults, then before (if set) alters it,
// then the environment is applied and check looks at the result.
struct EnvCase {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    std::function<void(PsxNetplayConfig&)> before;  // the record as something else left it
    std::function<void(const PsxNetplayConfig&)> check;
    // 1 unless a row gives a last element; the row with 0 shows the profile overruling both the
    // variable and a rollback already set.
    int rollback_supported = 1;
};

TEST(NetplayConfig, EnvironmentTable)
{
    // Declared ahead of the table because a check captures it by reference.
    const std::string long_peer(100, 'p');
    const std::vector<EnvCase> cases = {
        {"nothing set changes nothing", {}, nullptr,
         [](const PsxNetplayConfig& c) {
             PsxNetplayConfig d;
             psx_netplay_config_defaults(&d);
             // Compares whole records, so a field added later is covered without a line of its
             // own.
             EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
         }},
        {"PSX_NETPLAY=yes enables", {{"PSX_NETPLAY", "yes"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
        {"PSX_NETPLAY=0 never clears", {{"PSX_NETPLAY", "0"}}, [](PsxNetplayConfig& c) { c.enabled = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
        {"PSX_NETPLAY=0 leaves off", {{"PSX_NETPLAY", "0"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 0); }},
        {"numbers", {{"PSX_NET_SLOT", "1"}, {"PSX_NET_SLOTS", "3x"}, {"PSX_NET_INPUT_PLAYER", "abc"},
                     {"PSX_NET_DELAY", "-3"}, {"PSX_NET_PREDICTION", "9"}, {"PSX_NET_SESSION_ID", "4294967295"}},
         nullptr,
         [](const PsxNetplayConfig& c) {
             EXPECT_EQ(c.local_slot, 1);
             // Leading digits count and the rest is dropped, so "3x" gives 3.
             EXPECT_EQ(c.seats, 3);
             EXPECT_EQ(c.input_player, 0);  // garbage reads 0
             EXPECT_EQ(c.input_delay, -3);  // no range checked here
             EXPECT_EQ(c.input_prediction, 9);
             // 2^32 - 1 does not fit a signed 32-bit int, so this shows the id is read as
             // unsigned.
             EXPECT_EQ(c.session_id, 4294967295u);
             EXPECT_EQ(c.enabled, 0);  // only PSX_NETPLAY enables
         }},
        {"empty values leave fields", {{"PSX_NET_SLOT", ""}, {"PSX_NET_BIND", ""}, {"PSX_NET_HOST_SPECTATES", ""}},
         [](PsxNetplayConfig& c) { c.local_slot = 2, c.host_spectates = 1; },
         [](const PsxNetplayConfig& c) {
             // An empty value counts as unset; read as a number it would have turned the 2 into 0.
             EXPECT_EQ(c.local_slot, 2);
             EXPECT_STREQ(c.bind, "0.0.0.0:7777");
             EXPECT_EQ(c.host_spectates, 1);
         }},
        {"addresses cut to 63", {{"PSX_NET_PEER", long_peer}, {"PSX_NET_BIND", "127.0.0.1:9000"}}, nullptr,
         [&](const PsxNetplayConfig& c) {
             EXPECT_EQ(std::string(c.peer), long_peer.substr(0, 63));
             EXPECT_STREQ(c.bind, "127.0.0.1:9000");
         }},
        {"transport LAN", {{"PSX_NET_TRANSPORT", "LAN"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 2); }},
        {"transport ice", {{"PSX_NET_TRANSPORT", "ice"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 1); }},
        {"transport Ice leaves it", {{"PSX_NET_TRANSPORT", "Ice"}}, [](PsxNetplayConfig& c) { c.transport = 2; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 2); }},
        {"force TURN never clears", {{"PSX_NET_FORCE_TURN", "0"}}, [](PsxNetplayConfig& c) { c.force_turn = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.force_turn, 1); }},
        {"force TURN sets", {{"PSX_NET_FORCE_TURN", "on"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.force_turn, 1); }},
        {"mode rb", {{"PSX_NET_MODE", "rb"}}, nullptr, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 1); }},
        {"mode rollback", {{"PSX_NET_MODE", "rollback"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 1); }},
        {"mode Rollback leaves it", {{"PSX_NET_MODE", "Rollback"}}, nullptr,
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }},
        {"mode delay-sync clears", {{"PSX_NET_MODE", "delay-sync"}}, [](PsxNetplayConfig& c) { c.rollback = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }},
        {"a profile without rollback wins", {{"PSX_NET_MODE", "rollback"}}, [](PsxNetplayConfig& c) { c.rollback = 1; },
         [](const PsxNetplayConfig& c) { EXPECT_EQ(c.rollback, 0); }, 0},
        {"flags set and clear", {{"PSX_NET_GUEST_MEMCARD", "1"}, {"PSX_NET_HOST_SPECTATES", "0"}},
         [](PsxNetplayConfig& c) { c.host_spectates = 1; },
         [](const PsxNetplayConfig& c) {
             EXPECT_EQ(c.guest_memcard, 1);
             // These two follow their value both ways: "0" clears a flag that was on, unlike
             // PSX_NETPLAY and PSX_NET_FORCE_TURN, where it leaves the flag alone.
             EXPECT_EQ(c.host_spectates, 0);
         }},
    };
    for (const EnvCase& k : cases) {
        // The trace is copied into the child by the fork, so failures printed there name the case
        // too.
        SCOPED_TRACE(k.what);
        in_child(k.env, [&] {
            g_rollback_supported = k.rollback_supported;
            // Only the rollback answer is filled in; the other upcalls are null. The profile lives
            // until the body ends, past both applications of the environment.
            PsxModNetplayUpcalls profile{};
            profile.rollback_supported = fake_rollback_supported;
            psx_set_mod_netplay_upcalls(&profile);
            PsxNetplayConfig cfg;
            psx_netplay_config_defaults(&cfg);
            if (k.before)
                k.before(cfg);
            psx_netplay_apply_env(&cfg);
            k.check(cfg);
            // A second application gives the same record: the values were kept.
            PsxNetplayConfig again = cfg;
            psx_netplay_apply_env(&again);
            EXPECT_EQ(std::memcmp(&cfg, &again, sizeof cfg), 0);
        });
    }
}

TEST(NetplayConfig, EnvUnsigned)
{
    // The fallback applies only to an unset or empty variable. Text without leading digits gives
    // 0, not the fallback, and "2500ms" gives 2500.
    in_child({{"PSX_NET_STUN_PORT", "abc"}, {"PSX_NET_TURN_PORT", ""}, {"PSX_NET_LIVENESS_MS", "2500ms"}}, [] {
        EXPECT_EQ(netplay::env_u("PSX_NET_STUN_PORT", 19302), 0);
        EXPECT_EQ(netplay::env_u("PSX_NET_TURN_PORT", 3478), 3478);
        EXPECT_EQ(netplay::env_u("PSX_NET_TURN_HOST", 7), 7);
        EXPECT_EQ(netplay::env_u("PSX_NET_LIVENESS_MS", 1500), 2500);
        // Read once: a later change is not seen.
        setenv("PSX_NET_LIVENESS_MS", "9000", 1);
        EXPECT_EQ(netplay::env_u("PSX_NET_LIVENESS_MS", 1500), 2500);
    });
}

}  // namespace
