// The single-agent ICE start without a lobby: the STUN and TURN servers it takes from the
// environment, the STUN-only refusal and its override, and forced relaying. The variables are read
// once per process, so every case runs in a child of its own; the agents only ever reach loopback
// inside the test's network namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psx/netplay_config.h"
#include "psx/netplay_session.h"

namespace {

constexpr const char* kVariables[] = {"PSX_NET_TURN_HOST", "PSX_NET_TURN_USER", "PSX_NET_TURN_PASS",
                                      "PSX_NET_TURN_PORT", "PSX_NET_STUN_HOST", "PSX_NET_STUN_PORT",
                                      "PSX_NET_ALLOW_STUN_ONLY", "PSX_NET_FORCE_TURN"};

struct Outcome {
    int answer = 99;
    std::string log;
    long ms = 0;
};

// Starts a match with the given environment in a child process: its answer, log and duration.
Outcome start_in_child(const std::vector<std::pair<const char*, const char*>>& env, int force_turn)
{
    char path[] = "/tmp/np_ice_log_XXXXXX";
    const int fd = mkstemp(path);
    Outcome out;
    if (fd < 0)
        return out;
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const char* v : kVariables)
            unsetenv(v);
        for (const auto& [name, value] : env)
            setenv(name, value, 1);
        dup2(fd, 2);
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        cfg.transport = 1;
        cfg.force_turn = force_turn;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = psx_netplay_start(&cfg);
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                                 .count());
        std::fprintf(stderr, "child: answer=%d transport=%s ms=%ld\n", rc, psx_netplay_transport_name(), ms);
        std::fflush(stderr);
        psx_netplay_shutdown();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    out.log = ss.str();
    unlink(path);
    const size_t at = out.log.find("child: answer=");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos) {
        out.answer = std::atoi(out.log.c_str() + at + 14);
        out.ms = std::atol(out.log.c_str() + out.log.find("ms=", at) + 3);
    }
    return out;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(NetplayIceStart, ServersComeFromTheEnvironmentAndStunOnlyIsRefused)
{
    const char* kTurn = "psx_netplay: ICE stun=";
    const char* kStunOnly = "psx_netplay: ICE STUN-only (no TURN) stun=";
    const char* kRelayOnly = "psx_netplay: FORCE_TURN \u2014 ICE will use relay-only candidates";
    const char* kNeedsTurn = "psx_netplay: FORCE_TURN requires Coturn credentials";
    const std::vector<std::pair<const char*, const char*>> turn = {
        {"PSX_NET_TURN_HOST", "127.0.0.1"}, {"PSX_NET_TURN_USER", "u"}, {"PSX_NET_TURN_PASS", "secret-pass"},
        {"PSX_NET_STUN_HOST", "127.0.0.1"}};
    auto with = [&](std::vector<std::pair<const char*, const char*>> extra) {
        extra.insert(extra.begin(), turn.begin(), turn.end());
        return extra;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        int force_turn;
        int answer;
        std::vector<std::string> lines;    // each must be in the log
        std::vector<std::string> absent;  // none may be
    } const cases[] = {
        {"nothing configured: the default STUN server, refused",
         {},
         0,
         -4,
         {std::string(kStunOnly) + "(default):19302 bind=", "set PSX_NET_ALLOW_STUN_ONLY=1 to override"},
         {"psx_netplay: started"}},
        {"STUN-only allowed", {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_STUN_HOST", "127.0.0.1"}}, 0, 0,
         {std::string(kStunOnly) + "127.0.0.1:19302 bind=",
          "psx_netplay: started transport=ice slot=0 input_player=0 session=1", "peer=(ice)"},
         {}},
        {"STUN-only allowed only by a value not starting with 0", {{"PSX_NET_ALLOW_STUN_ONLY", "0"}}, 0, -4, {kStunOnly},
         {"psx_netplay: started"}},
        {"TURN from the environment, STUN port kept", with({{"PSX_NET_STUN_PORT", "3479"}}), 0, 0,
         {std::string(kTurn) + "127.0.0.1:3479 turn=127.0.0.1:3478 user=u bind="}, {kStunOnly, kRelayOnly}},
        {"TURN port from the environment; one out of range is the default", with({{"PSX_NET_TURN_PORT", "70000"}}), 0,
         0, {"turn=127.0.0.1:3478 "}, {}},
        {"TURN port from the environment", with({{"PSX_NET_TURN_PORT", "3490"}}), 0, 0, {"turn=127.0.0.1:3490 "}, {}},
        {"TURN needs all three texts",
         {{"PSX_NET_TURN_HOST", "127.0.0.1"}, {"PSX_NET_TURN_USER", "u"}, {"PSX_NET_STUN_HOST", "127.0.0.1"}},
         0,
         -4,
         {kStunOnly},
         {}},
        {"PSX_NET_FORCE_TURN=yes forces relaying", with({{"PSX_NET_FORCE_TURN", "yes"}}), 0, 0, {kRelayOnly}, {}},
        {"the configuration forces relaying", with({}), 1, 0, {kRelayOnly}, {}},
        {"PSX_NET_FORCE_TURN=0 cancels the configuration's", with({{"PSX_NET_FORCE_TURN", "0"}}), 1, 0, {kTurn},
         {kRelayOnly}},
        {"an empty PSX_NET_FORCE_TURN leaves the configuration's", with({{"PSX_NET_FORCE_TURN", ""}}), 0, 0, {kTurn},
         {kRelayOnly}},
        {"relaying forced without TURN",
         {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_FORCE_TURN", "1"}, {"PSX_NET_STUN_HOST", "127.0.0.1"}},
         0,
         -4,
         {kNeedsTurn},
         {"psx_netplay: started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = start_in_child(c.env, c.force_turn);
        EXPECT_EQ(o.answer, c.answer) << o.log;
        for (const std::string& l : c.lines)
            EXPECT_TRUE(has(o.log, l)) << l << "\n" << o.log;
        for (const std::string& l : c.absent)
            EXPECT_FALSE(has(o.log, l)) << l << "\n" << o.log;
        // The password never reaches the log, and without a lobby nothing is waited for.
        EXPECT_FALSE(has(o.log, "secret-pass")) << o.log;
        EXPECT_LT(o.ms, 1000) << o.log;
    }
}

}  // namespace
