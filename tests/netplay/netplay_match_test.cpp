// Lockstep matches between two runner processes that run the pad-folding guest: under the link
// simulator both guests end with the same hash, equal to the offline replay of the pads each tick
// should have delivered; a stopped peer is waited for, a killed one ends the match, and peers with
// different content never run a tick; a coordinated save leaves the same slot on both and a load
// restores both to the same tick. Online matches take their start from a room of the test lobby
// server, over ICE with coturn as STUN and TURN server. Runs inside its own network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby_fixture.h"
#include "net/peer_process.h"
#include "net/turn_fixture.h"
#include "psx/rnet_proto.h"
#include "support/test_scale.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velmora::test::sized;

const uint32_t kTicks = sized(400u, 120u);
constexpr int kDelay = 3;

// Runners leave their run report and heartbeat in the working folder: the test's own.
std::string g_run_dir = "/tmp";

Child spawn_runner(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child c;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addchdir_np(&fa, g_run_dir.c_str());
    std::vector<char*> argv{const_cast<char*>(PSX_CORE_RUN_EXE)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, PSX_CORE_RUN_EXE, &fa, nullptr, argv.data(), envp.data()) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    c.out = p[0];
    return c;
}

class NetplayMatchGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/np_match_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        g_run_dir = dir_;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string path(const char* name) const { return dir_ + "/" + name; }

    // A pad script of random button words, one per tick.
    std::vector<uint16_t> write_script(const char* name, uint32_t seed, uint32_t idle_ticks = 0,
                                       uint32_t ticks = kTicks) const
    {
        std::mt19937 rng(seed);
        std::vector<uint16_t> words(ticks);
        std::ofstream out(path(name));
        for (auto& w : words) {
            w = uint16_t(0xFFFF & ~(rng() & rng() & 0x0F0F));
            if (size_t(&w - words.data()) < idle_ticks)
                w = 0xFFFF;
            char line[8];
            std::snprintf(line, sizeof line, "%04x\n", w);
            out << line;
        }
        return words;
    }

    std::vector<std::string> runner_args(int slot, const std::string& host_bind, const char* script,
                                         const char* record, uint32_t ticks) const
    {
        std::vector<std::string> a{"--netplay", "--exe", PAD_FOLD_EXE, "--net-slot", std::to_string(slot),
                                   "--net-pads", path(script), "--net-ticks", std::to_string(ticks),
                                   "--net-delay", std::to_string(kDelay), "--net-session-id", "21",
                                   "--net-record", path(record)};
        if (slot == 0) {
            a.insert(a.end(), {"--net-bind", host_bind});
        } else {
            a.insert(a.end(), {"--net-bind", "127.0.0.1:0", "--net-peer", host_bind});
        }
        return a;
    }

    static std::string read_file(const std::string& p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The hash of a finished match or replay line.
    static std::string hash_of(const std::string& text, const char* prefix)
    {
        const size_t at = text.find(prefix);
        if (at == std::string::npos)
            return "";
        const size_t h = text.find("hash=", at);
        return h == std::string::npos ? "" : text.substr(h + 5, 8);
    }

    std::string replay_hash(const std::string& record, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--exe", PAD_FOLD_EXE, "--replay-pads", record};
        args.insert(args.end(), extra.begin(), extra.end());
        Child r = spawn_runner(args);
        read_all({&r}, Clock::now() + std::chrono::seconds(60));
        EXPECT_EQ(finish(r), 0) << r.text;
        return hash_of(r.text, "velmora: replay ticks=");
    }

    static uint32_t line_count(const std::string& record)
    {
        return uint32_t(std::count(record.begin(), record.end(), '\n'));
    }

    // The record's last n lines.
    static std::string last_lines(const std::string& record, uint32_t n)
    {
        size_t at = record.size();
        for (uint32_t i = 0; i <= n && at != std::string::npos && at > 0; ++i)
            at = record.rfind('\n', at - 1);
        return at == std::string::npos ? record : record.substr(at + 1);
    }

    // The host's slot 2 file in a state folder of its own, for an offline run to load.
    void copy_host_slot(const char* to) const
    {
        std::system(("rm -rf " + path(to)).c_str());
        std::filesystem::create_directories(path(to) + "/openbios");
        std::filesystem::copy_file(path("h/openbios/state_80010000_slot02.pst"),
                                   path(to) + "/openbios/state_80010000_slot02.pst");
    }

    // What each tick must deliver to both guests: nothing pressed for the first D ticks, then the
    // pad each seat staged D ticks earlier.
    static std::string expected_record(const std::vector<uint16_t>& s0, const std::vector<uint16_t>& s1,
                                       uint32_t ticks)
    {
        std::string out;
        for (uint32_t t = 0; t < ticks; ++t) {
            char line[16];
            // Before the delay and past the end of a script the seat's pad is idle.
            const auto word = [t](const std::vector<uint16_t>& s) -> uint16_t {
                return t < uint32_t(kDelay) || t - kDelay >= s.size() ? 0xFFFF : s[t - kDelay];
            };
            const uint16_t a = word(s0);
            const uint16_t b = word(s1);
            std::snprintf(line, sizeof line, "%04x %04x\n", a, b);
            out += line;
        }
        return out;
    }

    // A rollback match of two runners under the link simulator at `latency_ms` one way: both end
    // with the same record and hash, equal to the offline replay of that record, and at least one
    // side repaired a misprediction.
    std::pair<Child, Child> play_rollback_match(const std::string& bind, uint32_t ticks, int latency_ms,
                                                const std::vector<std::string>& extra_env,
                                                const std::vector<std::string>& extra_args)
    {
        // Both boot alike only while nobody presses anything in the first ticks.
        write_script("p0.txt", 13, 20, ticks);
        write_script("p1.txt", 14, 20, ticks);
        std::vector<std::string> env{"RNET_SIM_LATENCY_MS=" + std::to_string(latency_ms), "RNET_SIM_JITTER_MS=10",
                                     "RNET_SIM_LOSS_PCT=5", "PSX_NET_MODE=rollback"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", ticks);
        auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", ticks);
        a0.insert(a0.end(), extra_args.begin(), extra_args.end());
        a1.insert(a1.end(), extra_args.begin(), extra_args.end());
        std::pair<Child, Child> out{spawn_runner(a0, env), spawn_runner(a1, env)};
        Child& host = out.first;
        Child& guest = out.second;
        const auto budget = std::chrono::seconds(180) + std::chrono::milliseconds(sized(50, 200)) * ticks;
        EXPECT_TRUE(read_all({&host, &guest}, Clock::now() + budget));
        EXPECT_EQ(finish(host), 0) << host.text << "\n--- guest ---\n" << guest.text;
        EXPECT_EQ(finish(guest), 0) << guest.text << "\n--- host ---\n" << host.text;
        EXPECT_NE(host.text.find("velmora: netplay mode=rollback"), std::string::npos) << host.text;
        const std::string r0 = read_file(path("r0.txt"));
        EXPECT_EQ(std::count(r0.begin(), r0.end(), '\n'), long(ticks));
        EXPECT_EQ(read_file(path("r1.txt")), r0);
        const std::string h0 = hash_of(host.text, "velmora: netplay ticks=");
        EXPECT_EQ(h0.size(), 8u) << host.text;
        EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h0) << guest.text;
        EXPECT_EQ(replay_hash(path("r0.txt")), h0);
        // Predictions were corrected by replays on at least one side.
        EXPECT_TRUE(host.text.find("velmora: rb arm sim=") != std::string::npos ||
                    guest.text.find("velmora: rb arm sim=") != std::string::npos);
        EXPECT_EQ(host.text.find("unsettled"), std::string::npos) << host.text;
        return out;
    }

    // A count such as "episodes=" from the finished match line.
    static uint32_t episodes_of(const std::string& text, const char* key)
    {
        const size_t line = text.find("velmora: netplay ticks=");
        const size_t at = line == std::string::npos ? line : text.find(key, line);
        return at == std::string::npos ? 0 : uint32_t(std::strtoul(text.c_str() + at + std::strlen(key), nullptr, 10));
    }

    std::string dir_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kLinkSim{"RNET_SIM_LATENCY_MS=30", "RNET_SIM_JITTER_MS=10", "RNET_SIM_LOSS_PCT=5"};

TEST_F(NetplayMatchGuest, TwoRunnersUnderTheLinkSimulatorMatchTheOfflineReplay)
{
    const auto s0 = write_script("p0.txt", 5);
    const auto s1 = write_script("p1.txt", 6);
    const std::string bind = "127.0.0.1:47301";
    Child host = spawn_runner(runner_args(0, bind, "p0.txt", "r0.txt", kTicks), kLinkSim);
    Child guest = spawn_runner(runner_args(1, bind, "p1.txt", "r1.txt", kTicks), kLinkSim);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(120)));
    ASSERT_EQ(finish(host), 0) << host.text;
    ASSERT_EQ(finish(guest), 0) << guest.text;

    const std::string want = expected_record(s0, s1, kTicks);
    EXPECT_EQ(read_file(path("r0.txt")), want);
    EXPECT_EQ(read_file(path("r1.txt")), want);
    const std::string h0 = hash_of(host.text, "velmora: netplay ticks=");
    ASSERT_EQ(h0.size(), 8u) << host.text;
    EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h0);
    EXPECT_EQ(replay_hash(path("r0.txt")), h0);
    // Both peers digest every tick and log the parts every 32nd.
    EXPECT_NE(host.text.find("velmora: rb live dig local sim=32 "), std::string::npos);
    EXPECT_EQ(host.text.find("FIRST CORE DIVERGE"), std::string::npos) << host.text;
}

// Rollback mode: ticks run on predicted input, mispredictions replay, and both machines still end
// on the same timeline as the offline replay of what each tick finally delivered.
TEST_F(NetplayMatchGuest, TwoRollbackRunnersUnderTheLinkSimulatorMatchTheOfflineReplay)
{
    // Sanitized ticks are slower: the input delay then outlasts a short link's latency and nothing
    // is ever predicted, so the link is slowed with them.
    const auto [host, guest] = play_rollback_match("127.0.0.1:47305", kTicks, sized(30, 90), {}, {});
    // Nothing forks the machines: a tick run on a guess is committed only once its inputs are
    // confirmed, and one run on a wrong guess only as its episode replays it, so the peers'
    // digests never part. Sent at once, they parted at the first wrong guess.
    for (const Child* c : {&host, &guest})
        EXPECT_EQ(c->text.find("FIRST CORE DIVERGE"), std::string::npos)
            << c->text << "\n--- other ---\n" << (c == &host ? guest.text : host.text);
}

// Without an input delay an episode seals local ticks the session has not sampled yet: its replay
// waits for them, and the runner samples each such tick before the replay runs it, as live play
// does, so the replay never stalls.
TEST_F(NetplayMatchGuest, ARollbackMatchWithoutInputDelayReplaysWithoutStalling)
{
    const auto [host, guest] = play_rollback_match("127.0.0.1:47307", kTicks, sized(30, 90), {}, {"--net-delay", "0"});
    for (const Child* c : {&host, &guest})
        for (const char* fault : {"replay stall", "FIRST CORE DIVERGE"})
            EXPECT_EQ(c->text.find(fault), std::string::npos)
                << fault << "\n" << c->text << "\n--- other ---\n" << (c == &host ? guest.text : host.text);
}

// A long match at the input delay's floor over a slow, jittery, lossy link, once for each
// prediction window. With VELMORA_TEST_LONG_MATCH=1 in the environment the cases play the full
// length (minutes of ticks, for loops run by hand); otherwise a shorter one.
struct LongRollbackCase {
    int window;
    uint32_t ticks;
};

void PrintTo(const LongRollbackCase& c, std::ostream* os)
{
    *os << "window " << c.window << ", " << c.ticks << " ticks";
}

class NetplayLongRollbackMatch : public NetplayMatchGuest,
                                 public ::testing::WithParamInterface<LongRollbackCase> {};

TEST_P(NetplayLongRollbackMatch, MatchesTheOfflineReplay)
{
    const LongRollbackCase c = GetParam();
    const std::string bind = "127.0.0.1:" + std::to_string(47320 + c.window);
    const auto [host, guest] =
        play_rollback_match(bind, c.ticks, sized(50, 120), {"PSX_NET_PREDICTION=" + std::to_string(c.window)},
                            {"--net-delay", "5"});
    const std::string dp = "(D=5 P=" + std::to_string(c.window) + " ";
    EXPECT_NE(host.text.find(dp), std::string::npos) << host.text;
    EXPECT_NE(guest.text.find(dp), std::string::npos) << guest.text;
    // Commits wait for the replays that mend a wrong guess (an open episode, a rewind a cooldown
    // deferred, or one asked for again after its episode yielded a tie-break), so the digests never
    // part.
    for (const Child* side : {&host, &guest})
        EXPECT_EQ(side->text.find("FIRST CORE DIVERGE"), std::string::npos)
            << side->text << "\n--- other ---\n" << (side == &host ? guest.text : host.text);
    // A replay that parts from the peer's digest and is abandoned, or a fork the host resyncs, shows
    // a divergence even where the match still ends on the offline replay: counted for loops by hand.
    const auto parted = [](const std::string& text) {
        size_t n = 0;
        for (const char* line : {"resim core diverge", "hc-fork recovery begin"})
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++n;
        return n;
    };
    std::printf("window %d, %u ticks: episodes host=%u guest=%u, replayed ticks host=%u guest=%u, parted host=%zu "
                "guest=%zu\n",
                c.window, c.ticks, episodes_of(host.text, "episodes="), episodes_of(guest.text, "episodes="),
                episodes_of(host.text, "replayed="), episodes_of(guest.text, "replayed="), parted(host.text),
                parted(guest.text));
    if (parted(host.text) + parted(guest.text) > 0)
        std::printf("--- host ---\n%s\n--- guest ---\n%s\n", host.text.c_str(), guest.text.c_str());
}

std::string long_rollback_name(const ::testing::TestParamInfo<LongRollbackCase>& info)
{
    return "Window" + std::to_string(info.param.window);
}

uint32_t long_match_ticks()
{
    const char* full = std::getenv("VELMORA_TEST_LONG_MATCH");
    return full && std::strcmp(full, "1") == 0 ? sized(3600u, 600u) : sized(600u, 200u);
}

INSTANTIATE_TEST_SUITE_P(Link, NetplayLongRollbackMatch,
                         ::testing::Values(LongRollbackCase{8, long_match_ticks()},
                                           LongRollbackCase{16, long_match_ticks()}),
                         long_rollback_name);

// After a live realign the machine resumes from the snapshot only with the next tick's pads in
// the guest's mailbox, whichever call admits the tick. Here each machine realigns at tick 60 and
// its frame loop's own admission comes late after it, as when a remote input's grace ends just
// after it asked: the tick is then admitted by the resume's own ask, and its pads must still go in
// first. The ticks run again on the same inputs, so both machines end on the offline replay.
TEST_F(NetplayMatchGuest, ATickAdmittedAfterARealignRunsWithItsPadsWhateverAdmitsIt)
{
    const auto [host, guest] =
        play_rollback_match("127.0.0.1:47380", kTicks, sized(30, 90), {},
                            {"--net-realign-at", "60", "--net-late-realign-admit"});
    for (const Child* side : {&host, &guest}) {
        EXPECT_TRUE(has(side->text, "(test realign)")) << side->text;
        EXPECT_TRUE(has(side->text, "velmora: netplay test admission after a realign put off")) << side->text;
        EXPECT_EQ(side->text.find("FIRST CORE DIVERGE"), std::string::npos)
            << side->text << "\n--- other ---\n" << (side == &host ? guest.text : host.text);
    }
}

// One byte of one machine's RAM flips as it first runs a tick: no input was wrong, so only the
// frame digests show the fork. An episode from that tick heals it (whichever side flipped), and the
// match ends settled on the offline replay's timeline.
TEST_F(NetplayMatchGuest, ARamByteFlippedOnOnePeerIsCaughtByTheDigestsAndHealed)
{
    const uint32_t flip = sized(500u, 150u), ticks = flip + sized(200u, 150u);
    int port = 47313;
    for (const int flipped : {1, 0}) {
        SCOPED_TRACE(flipped ? "the guest flips" : "the host flips");
        // The pads stop changing well before the flip: no misprediction's replay can wash it out.
        write_script("p0.txt", 19, 20, flip - 100);
        write_script("p1.txt", 20, 20, flip - 100);
        const std::string bind = "127.0.0.1:" + std::to_string(port++);
        const std::vector<std::string> env{"PSX_NET_MODE=rollback"};
        std::vector<std::string> args[2] = {runner_args(0, bind, "p0.txt", "r0.txt", ticks),
                                            runner_args(1, bind, "p1.txt", "r1.txt", ticks)};
        args[flipped].insert(args[flipped].end(), {"--net-flip-ram", std::to_string(flip)});
        Child host = spawn_runner(args[0], env);
        Child guest = spawn_runner(args[1], env);
        ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(180)));
        ASSERT_EQ(finish(host), 0) << host.text << "\n--- guest ---\n" << guest.text;
        ASSERT_EQ(finish(guest), 0) << guest.text << "\n--- host ---\n" << host.text;
        const Child& flipper = flipped ? guest : host;
        ASSERT_NE(flipper.text.find("velmora: netplay test flip of RAM byte 0x100040 before tick " +
                                    std::to_string(flip)),
                  std::string::npos)
            << flipper.text;
        // The first digest after the flip is the one that parts, and the pads no longer change: an
        // episode from that very tick was started by the digests. Either the host's fork recovery
        // starts it, or an episode already under way meets the parted digest of that tick and
        // replays over it (the flip then never happens again). A peer whose own frame commit came
        // before the other had run the tick need not see the fork itself.
        const std::string at = std::to_string(flip) + " ";
        const bool recovered = has(host.text, "velmora: rb hc-fork recovery begin t=" + at);
        bool caught = recovered;
        for (const Child* c : {&host, &guest})
            caught = caught || has(c->text, "velmora: rb ABORT \u2014 resim core diverge sim=" + at) ||
                     has(c->text, "velmora: rb resim digest differs sim=" + at) ||
                     std::regex_search(c->text, std::regex("velmora: rb begin epoch=[0-9]+ mismatch=" + at));
        EXPECT_TRUE(caught) << host.text << "\n--- guest ---\n" << guest.text;
        if (recovered) {
            EXPECT_TRUE(has(host.text, "velmora: rb FIRST CORE DIVERGE")) << host.text;
        }
        // Without the recovery the last tick's digests still differ when the match ends.
        for (const Child* c : {&host, &guest})
            EXPECT_EQ(c->text.find("unsettled"), std::string::npos) << c->text;
        const std::string r0 = read_file(path("r0.txt"));
        EXPECT_EQ(line_count(r0), ticks);
        EXPECT_EQ(read_file(path("r1.txt")), r0);
        const std::string h0 = hash_of(host.text, "velmora: netplay ticks=");
        ASSERT_EQ(h0.size(), 8u) << host.text;
        EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h0);
        EXPECT_EQ(replay_hash(path("r0.txt")), h0);
    }
}

// The determinism self-test rewinds the host every 50 ticks without a misprediction: each replay
// must land on the state it left, so neither side ever sees its digests part. The guest refuses
// most of these episodes (its frontier is past their load) and the host runs the ticks again alone;
// the guest's next episode may then be refused and its abort honoured with a realign on both, made
// while a tick runs: the ticks run again must still digest as their first run.
TEST_F(NetplayMatchGuest, DeterminismSelfTestRewindsReplayWithoutDivergence)
{
    write_script("p0.txt", 17, 20);
    write_script("p1.txt", 18, 20);
    const std::string bind = "127.0.0.1:47312";
    const std::vector<std::string> env{"PSX_NET_MODE=rollback", "PSX_RB_DET_SELFTEST=50"};
    Child host = spawn_runner(runner_args(0, bind, "p0.txt", "r0.txt", kTicks), env);
    Child guest = spawn_runner(runner_args(1, bind, "p1.txt", "r1.txt", kTicks), env);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(180)));
    ASSERT_EQ(finish(host), 0) << host.text << "\n--- guest ---\n" << guest.text;
    ASSERT_EQ(finish(guest), 0) << guest.text << "\n--- host ---\n" << host.text;
    EXPECT_NE(host.text.find("velmora: rb det-selftest rewind mismatch="), std::string::npos) << host.text;
    // A replay that lands elsewhere leaves the machines forked: the host's digests stay parted
    // until its fork recovery runs. A loaded machine may still run ahead on a guess that proves
    // wrong, and its frame commit of that tick can reach the other before its own episode repairs
    // the tick: the digests then part for a moment, which counts only beside a real repair.
    std::set<std::string> selftests;
    const std::regex selftest("velmora: rb det-selftest rewind mismatch=([0-9]+)");
    for (std::sregex_iterator i(host.text.begin(), host.text.end(), selftest), e; i != e; ++i)
        selftests.insert((*i)[1].str());
    const std::regex episode("velmora: rb (begin|tip-extend) epoch=[0-9]+ [^\n]*mismatch=([0-9]+)");
    bool repaired = false;
    for (const Child* c : {&host, &guest})
        for (std::sregex_iterator i(c->text.begin(), c->text.end(), episode), e; i != e; ++i)
            repaired = repaired || !selftests.count((*i)[2].str());
    EXPECT_FALSE(has(host.text, "velmora: rb hc-fork recovery begin")) << host.text << "\n--- guest ---\n" << guest.text;
    for (const Child* c : {&host, &guest}) {
        if (!repaired) {
            EXPECT_EQ(c->text.find("DIVERGE"), std::string::npos)
                << c->text << "\n--- other ---\n" << (c == &host ? guest.text : host.text);
        }
        EXPECT_EQ(c->text.find("unsettled"), std::string::npos) << c->text;
    }
    const std::string r0 = read_file(path("r0.txt"));
    EXPECT_EQ(read_file(path("r1.txt")), r0);
    const std::string h0 = hash_of(host.text, "velmora: netplay ticks=");
    ASSERT_EQ(h0.size(), 8u) << host.text;
    EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h0);
    EXPECT_EQ(replay_hash(path("r0.txt")), h0);
}

// Before the first tick the guest's cards become the host's, on copies in the guest's sandbox: the
// guest player's own card files are left as they were.
TEST_F(NetplayMatchGuest, TheHostsCardsBecomeTheGuestsInItsSandbox)
{
    const auto card = [](const char* text) {
        std::string image(131072, '\0');
        image[0] = 'M';
        image[1] = 'C';
        image.replace(0x2000, std::strlen(text), text);
        return image;
    };
    const auto write = [](const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    };
    struct Case {
        const char* guest_text;
        bool transfer;
    };
    int port = 47306;
    for (const Case c : {Case{"the guest's own save", true}, Case{"the same save data", false}}) {
        SCOPED_TRACE(c.guest_text);
        std::system(("rm -rf " + path("h") + " " + path("g") + " " + path("saves")).c_str());
        mkdir(path("h").c_str(), 0755);
        mkdir(path("g").c_str(), 0755);
        const std::string host_card = card("the same save data"), guest_card = card(c.guest_text);
        write(path("h/card1.mcd"), host_card);
        write(path("g/card1.mcd"), guest_card);
        write_script("p0.txt", 15);
        write_script("p1.txt", 16);
        const std::string bind = "127.0.0.1:" + std::to_string(port++);
        auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", 30);
        a0.insert(a0.end(), {"--memcard-dir", path("h")});
        auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", 30);
        a1.insert(a1.end(), {"--memcard-dir", path("g")});
        Child host = spawn_runner(a0);
        Child guest = spawn_runner(a1);
        ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60)));
        ASSERT_EQ(finish(host), 0) << host.text;
        ASSERT_EQ(finish(guest), 0) << guest.text;
        EXPECT_NE(guest.text.find("velmora: netplay guest sandbox -> saves/netplay"), std::string::npos) << guest.text;
        EXPECT_EQ(host.text.find("sending host cards to guest (262148 bytes)") != std::string::npos, c.transfer)
            << host.text;
        EXPECT_EQ(guest.text.find("host cards installed (262148 bytes)") != std::string::npos, c.transfer)
            << guest.text;
        EXPECT_EQ(read_file(path("saves/netplay/card1.mcd")), host_card);
        EXPECT_EQ(read_file(path("h/card1.mcd")), host_card);
        EXPECT_EQ(read_file(path("g/card1.mcd")), guest_card);
        EXPECT_EQ(hash_of(host.text, "velmora: netplay ticks="), hash_of(guest.text, "velmora: netplay ticks="));
    }
}

// The host's save lands the same slot bytes on both peers: written by each at the same tick, and
// sent to the guest when its file differs (a guest mapping another BIOS image writes other bytes).
// A guest's own request is answered and ignored.
TEST_F(NetplayMatchGuest, ACoordinatedSaveLeavesTheSameSlotOnBothPeers)
{
    const auto slot_files = [this](const char* suffix) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            if (e.is_regular_file() && e.path().string().ends_with(suffix))
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    {
        std::ofstream bios(path("other_bios.bin"), std::ios::binary);
        bios << std::string(524288, '\1');
    }
    struct Case {
        const char* name;
        std::vector<std::string> guest_extra;
        bool transfer;
    };
    const uint32_t ticks = std::min(kTicks, 200u);
    const std::string at = "2:" + std::to_string(ticks / 2);
    int port = 47316;
    for (const Case& c : {Case{"equal slots", {"--net-save", "5:10"}, false},
                          Case{"a differing guest slot", {"--bios", path("other_bios.bin")}, true}}) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + path("h") + " " + path("g") + " " + path("saves")).c_str());
        write_script("p0.txt", 25);
        write_script("p1.txt", 26);
        const std::string bind = "127.0.0.1:" + std::to_string(port++);
        auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", ticks);
        a0.insert(a0.end(), {"--state-dir", path("h"), "--net-save", at});
        auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", ticks);
        a1.insert(a1.end(), {"--state-dir", path("g")});
        a1.insert(a1.end(), c.guest_extra.begin(), c.guest_extra.end());
        Child host = spawn_runner(a0);
        Child guest = spawn_runner(a1);
        ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60)));
        ASSERT_EQ(finish(host), 0) << host.text;
        ASSERT_EQ(finish(guest), 0) << guest.text;
        const std::string target = "target sim=" + std::to_string(ticks / 2 + kDelay + 2);
        EXPECT_NE(host.text.find("velmora: netplay save slot=2 \u2014 coordinating local writes (" + target),
                  std::string::npos)
            << host.text;
        EXPECT_NE(guest.text.find("velmora: netplay guest save slot=2 \u2014 armed " + target), std::string::npos)
            << guest.text;
        EXPECT_EQ(host.text.find("transferring") != std::string::npos, c.transfer) << host.text;
        EXPECT_EQ(guest.text.find("velmora: netplay guest save slot=2 \u2014 synced") != std::string::npos, c.transfer)
            << guest.text;
        EXPECT_EQ(guest.text.find("hashes match, skip transfer") != std::string::npos, !c.transfer) << guest.text;
        const auto files = slot_files("slot02.pst");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_NE(files[0].find("/g/netplay/"), std::string::npos) << files[0];
        EXPECT_NE(files[1].find("/h/"), std::string::npos) << files[1];
        const std::string host_slot = read_file(files[1]);
        EXPECT_FALSE(host_slot.empty());
        EXPECT_EQ(read_file(files[0]), host_slot);
        EXPECT_TRUE(slot_files("slot05.pst").empty());
        EXPECT_EQ(hash_of(host.text, "velmora: netplay ticks="), hash_of(guest.text, "velmora: netplay ticks="));
        EXPECT_NE(hash_of(host.text, "velmora: netplay ticks="), "");
    }
}

// The host's load restores every peer to the same tick: from each one's own identical slot, or
// from the host's bytes when the guest's slot is missing; both then play on in lockstep and end
// with the same hash, the one an offline run of the host's record gets with the same save and
// load. A guest that cannot apply the state ends the match, and a slot this build cannot load is
// refused on the host with its reason.
TEST_F(NetplayMatchGuest, ACoordinatedLoadRestoresBothPeersToTheSameTick)
{
    {
        std::ofstream bios(path("other_bios.bin"), std::ios::binary);
        bios << std::string(524288, '\1');
    }
    const uint32_t ticks = std::min(kTicks, 200u);
    const std::string save_at = "2:" + std::to_string(ticks / 4), load_at = "2:" + std::to_string(ticks / 2);
    struct Case {
        const char* name;
        std::vector<std::string> host_extra, guest_extra;
        bool keep_host_slot;
        int guest_status;
        const char* host_line;
        const char* guest_line;
    };
    const std::string bios = path("other_bios.bin");
    const Case cases[] = {
        {"equal slots", {"--net-save", save_at, "--net-load", load_at}, {}, false, 0,
         "load slot=2 \u2014 hashes match, applying", "guest load slot=2 \u2014 hashes match, applying"},
        {"the guest has no slot", {"--net-load", load_at}, {}, true, 0, "load slot=2 \u2014 transferring",
         "load slot=2 \u2014 applying after transfer"},
        {"the guest cannot apply it", {"--net-load", load_at}, {"--bios", bios}, true, 1,
         "load slot=2 \u2014 transferring", "netplay ended (netplay_load_failed)"},
        {"the host cannot load its slot", {"--bios", bios, "--net-load", load_at}, {}, true, 0,
         "load slot=2 refused \u2014 ", nullptr},
    };
    int port = 47326;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + path("g") + " " + path("saves") + (c.keep_host_slot ? "" : " " + path("h"))).c_str());
        write_script("p0.txt", 35);
        write_script("p1.txt", 36);
        const std::string bind = "127.0.0.1:" + std::to_string(port++);
        auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", ticks);
        a0.insert(a0.end(), {"--state-dir", path("h")});
        a0.insert(a0.end(), c.host_extra.begin(), c.host_extra.end());
        auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", ticks);
        a1.insert(a1.end(), {"--state-dir", path("g")});
        a1.insert(a1.end(), c.guest_extra.begin(), c.guest_extra.end());
        Child host = spawn_runner(a0);
        Child guest = spawn_runner(a1);
        const bool ended = read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60));
        const int host_status = finish(host), guest_status = finish(guest);
        ASSERT_TRUE(ended) << host.text << "\n--- guest ---\n" << guest.text;
        EXPECT_NE(host.text.find(c.host_line), std::string::npos) << host.text;
        if (c.guest_line) {
            EXPECT_NE(guest.text.find(c.guest_line), std::string::npos) << guest.text;
        }
        EXPECT_EQ(guest_status, c.guest_status) << guest.text;
        if (c.guest_status != 0)
            continue;
        EXPECT_EQ(host_status, 0) << host.text;
        if (!c.guest_line) {
            EXPECT_NE(host.text.find("(resave with this build: Shift+F3)"), std::string::npos) << host.text;
            EXPECT_EQ(guest.text.find("guest load slot="), std::string::npos) << guest.text;
        } else {
            EXPECT_NE(host.text.find("load slot=2 \u2014 peer ready, resuming lockstep"), std::string::npos) << host.text;
            EXPECT_NE(guest.text.find("load slot=2 \u2014 peer ready, resuming lockstep"), std::string::npos)
                << guest.text;
        }
        const std::string h = hash_of(host.text, "velmora: netplay ticks=");
        EXPECT_NE(h, "");
        EXPECT_EQ(h, hash_of(guest.text, "velmora: netplay ticks="));
        if (c.keep_host_slot && c.guest_line) {  // the host's bytes are mirrored into the guest's slot
            EXPECT_EQ(read_file(path("g/netplay/state_80010000_slot02.pst")),
                      read_file(path("h/openbios/state_80010000_slot02.pst")));
        }
        if (!c.guest_line)
            continue;
        // Offline: the host's record up to the load (the save at its target tick, or the host's slot
        // when the save was an earlier match's), then the ticks from 0 again on the loaded machine;
        // they are the record's last ticks, the same on both peers. The ticks run while the load
        // was coordinated count on neither.
        const std::string r0 = read_file(path("r0.txt")), r1 = read_file(path("r1.txt"));
        ASSERT_GT(line_count(r0), ticks);
        ASSERT_GT(line_count(r1), ticks);
        EXPECT_EQ(last_lines(r1, ticks), last_lines(r0, ticks));
        std::system(("rm -rf " + path("o")).c_str());
        std::vector<std::string> offline{"--state-dir", path("o"), "--replay-load",
                                         "2:" + std::to_string(line_count(r0) - ticks)};
        if (c.keep_host_slot) {
            copy_host_slot("o");
        } else {
            const size_t at = host.text.find("coordinating local writes (target sim=");
            ASSERT_NE(at, std::string::npos) << host.text;
            const unsigned long target = std::strtoul(host.text.c_str() + at + 38, nullptr, 10);
            offline.insert(offline.end(), {"--replay-save", "2:" + std::to_string(target)});
        }
        EXPECT_EQ(replay_hash(path("r0.txt"), offline), h);
    }
}

// A UDP relay between a guest and its host: the guest sends to the listening port, the relay
// passes it on to the host's port and the host's answers back. Each datagram goes through the
// filter of its direction, which forwards it through the given send (now, later or never). The
// filters run on the relay's thread.
class UdpRelay {
public:
    using Send = std::function<void(const uint8_t*, size_t)>;
    using Filter = std::function<void(const uint8_t*, size_t, const Send&)>;

    UdpRelay(uint16_t listen_port, uint16_t host_port, Filter to_host, Filter to_guest)
        : to_host_(std::move(to_host)), to_guest_(std::move(to_guest))
    {
        guest_side_ = bound_socket(listen_port);
        host_side_ = bound_socket(0);
        host_.sin_family = AF_INET;
        host_.sin_port = htons(host_port);
        host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        worker_ = std::thread([this] { run(); });
    }
    ~UdpRelay()
    {
        stop();
        close(guest_side_);
        close(host_side_);
    }
    void stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
    }

    static Filter pass() { return [](const uint8_t* d, size_t n, const Send& send) { send(d, n); }; }

private:
    static int bound_socket(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void run()
    {
        sockaddr_in guest{};
        bool have_guest = false;
        const Send to_host = [this](const uint8_t* d, size_t n) {
            sendto(host_side_, d, n, 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
        };
        const Send to_guest = [&](const uint8_t* d, size_t n) {
            if (have_guest)
                sendto(guest_side_, d, n, 0, reinterpret_cast<const sockaddr*>(&guest), sizeof guest);
        };
        uint8_t buf[2048];
        while (!stop_) {
            pollfd fds[2] = {{guest_side_, POLLIN, 0}, {host_side_, POLLIN, 0}};
            if (poll(fds, 2, 5) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            for (ssize_t n; (n = recvfrom(guest_side_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0;
                 len = sizeof from) {
                guest = from;
                have_guest = true;
                to_host_(buf, size_t(n), to_host);
            }
            for (ssize_t n; (n = recv(host_side_, buf, sizeof buf, 0)) > 0;)
                to_guest_(buf, size_t(n), to_guest);
        }
    }

    Filter to_host_, to_guest_;
    int guest_side_ = -1, host_side_ = -1;
    sockaddr_in host_{};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// A relay that loses the first copy of each distinct answer the guest gives to the host's state
// probes, as a full receive queue on a starved machine would.
class ProbeReplyDropper {
public:
    ProbeReplyDropper(uint16_t listen_port, uint16_t host_port)
        : relay_(listen_port, host_port, [this](const uint8_t* d, size_t n, const UdpRelay::Send& send) { filter(d, n, send); },
                 UdpRelay::pass())
    {
    }
    // Stops relaying; the dropped answers as "op/size/checksum", in the order they were lost.
    std::vector<std::string> stop()
    {
        relay_.stop();
        return dropped_;
    }

private:
    void filter(const uint8_t* d, size_t n, const UdpRelay::Send& send)
    {
        RNetWireMsg m{};
        if (rnet_proto_decode(d, int(n), RNET_WIRE_MAGIC, &m) == 0 && m.type == RNET_MSG_STATE_PROBE_REPLY) {
            const std::string key = std::to_string(m.state_op) + "/" + std::to_string(m.state_size) + "/" +
                                    std::to_string(m.state_checksum);
            if (seen_.insert(key).second) {
                dropped_.push_back(key);
                return;
            }
        }
        send(d, n);
    }

    std::set<std::string> seen_;
    std::vector<std::string> dropped_;
    UdpRelay relay_;  // last: its thread stops before the records above go
};

// Every answer the guest gives to the host's probes during a save and a load is lost once; the host
// asks again, the guest answers again, and both finish the save and the load and end in step.
TEST_F(NetplayMatchGuest, ASaveAndALoadCompleteWhenEachProbeAnswerIsLostOnce)
{
    const uint32_t ticks = std::min(kTicks, 200u);
    write_script("p0.txt", 45);
    write_script("p1.txt", 46);
    std::vector<std::string> dropped;
    Child host, guest;
    {
        ProbeReplyDropper relay(47351, 47350);
        auto a0 = runner_args(0, "127.0.0.1:47350", "p0.txt", "r0.txt", ticks);
        a0.insert(a0.end(), {"--state-dir", path("h"), "--net-save", "2:" + std::to_string(ticks / 4), "--net-load",
                             "2:" + std::to_string(ticks / 2)});
        auto a1 = runner_args(1, "127.0.0.1:47351", "p1.txt", "r1.txt", ticks);
        a1.insert(a1.end(), {"--state-dir", path("g")});
        const std::vector<std::string> env{"PSX_NET_ADMIT_STALL_MS=5000"};
        host = spawn_runner(a0, env);
        guest = spawn_runner(a1, env);
        const bool ended = read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60));
        dropped = relay.stop();
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(finish(host), 0) << host.text << "\n--- guest ---\n" << guest.text;
    EXPECT_EQ(finish(guest), 0) << guest.text << "\n--- host ---\n" << host.text;
    // The card agreement's answer, the save's arm and hash answers, the load's hash and ready answers.
    ASSERT_EQ(dropped.size(), 5u) << testing::PrintToString(dropped);
    EXPECT_EQ(dropped[0].rfind("2/262148/", 0), 0u) << dropped[0];
    EXPECT_EQ(dropped[1], "0/0/" + std::to_string(ticks / 4 + kDelay + 2));
    EXPECT_EQ(dropped[2].rfind("0/", 0), 0u) << dropped[2];
    EXPECT_EQ(dropped[3].rfind("1/", 0), 0u) << dropped[3];
    EXPECT_EQ(dropped[4], "1/0/" + std::to_string(0x4C4F4144u));
    EXPECT_NE(host.text.find("velmora: netplay save slot=2 \u2014 hashes match, skip transfer"), std::string::npos)
        << host.text;
    for (const Child* c : {&host, &guest})
        EXPECT_NE(c->text.find("load slot=2 \u2014 peer ready, resuming lockstep"), std::string::npos) << c->text;
    const std::string h = hash_of(host.text, "velmora: netplay ticks=");
    EXPECT_EQ(h.size(), 8u) << host.text;
    EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h);
}

// A copy of the host's arm probe that arrives after the guest answered the save's hash probe, as a
// late datagram would: the guest answers it and arms nothing, so it writes its slot once, at the
// target tick, and both play on to the end in step.
TEST_F(NetplayMatchGuest, ALateCopyOfTheArmProbeStartsNoSecondSave)
{
    const uint32_t ticks = std::min(kTicks, 200u);
    write_script("p0.txt", 65);
    write_script("p1.txt", 66);
    std::vector<uint8_t> arm;
    bool hash_answered = false;
    int copies = 0;
    const auto decode = [](const uint8_t* d, size_t n, RNetWireMsg* m) {
        return rnet_proto_decode(d, int(n), RNET_WIRE_MAGIC, m) == 0;
    };
    const auto to_host = [&](const uint8_t* d, size_t n, const UdpRelay::Send& send) {
        RNetWireMsg m{};
        if (decode(d, n, &m) && m.type == RNET_MSG_STATE_PROBE_REPLY && m.state_op == 0 && m.state_size != 0)
            hash_answered = true;
        send(d, n);
    };
    const auto to_guest = [&](const uint8_t* d, size_t n, const UdpRelay::Send& send) {
        RNetWireMsg m{};
        if (arm.empty() && decode(d, n, &m) && m.type == RNET_MSG_STATE_PROBE && m.state_op == 0 && m.state_size == 0)
            arm.assign(d, d + n);
        if (hash_answered && copies < 3) {
            send(arm.data(), arm.size());
            ++copies;
        }
        send(d, n);
    };
    Child host, guest;
    {
        UdpRelay relay(47371, 47370, to_host, to_guest);
        auto a0 = runner_args(0, "127.0.0.1:47370", "p0.txt", "r0.txt", ticks);
        a0.insert(a0.end(), {"--state-dir", path("h"), "--net-save", "2:" + std::to_string(ticks / 4)});
        auto a1 = runner_args(1, "127.0.0.1:47371", "p1.txt", "r1.txt", ticks);
        a1.insert(a1.end(), {"--state-dir", path("g")});
        host = spawn_runner(a0);
        guest = spawn_runner(a1);
        const bool ended = read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60));
        relay.stop();
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(finish(host), 0) << host.text << "\n--- guest ---\n" << guest.text;
    EXPECT_EQ(finish(guest), 0) << guest.text << "\n--- host ---\n" << host.text;
    EXPECT_EQ(copies, 3);
    const auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(guest.text, "velmora: netplay guest save slot=2 \u2014 armed target sim="), 1u) << guest.text;
    EXPECT_EQ(count(guest.text, "velmora: netplay guest save slot=2 \u2014 staging @"), 1u) << guest.text;
    EXPECT_NE(guest.text.find("velmora: netplay guest save slot=2 \u2014 hashes match, skip transfer"), std::string::npos)
        << guest.text;
    const std::string host_slot = read_file(path("h/openbios/state_80010000_slot02.pst"));
    EXPECT_FALSE(host_slot.empty());
    EXPECT_EQ(read_file(path("g/netplay/state_80010000_slot02.pst")), host_slot);
    const std::string h = hash_of(host.text, "velmora: netplay ticks=");
    EXPECT_EQ(h.size(), 8u) << host.text;
    EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h);
}

// The end of a lockstep match: the host has the guest's confirmation of the last tick, finishes,
// lingers and says goodbye, while the guest still waits for the host's. Whether the host's copies
// of it are lost until the host stopped asking for ticks, held back to arrive with its goodbye, or
// lost for good (the link drops every one the host sends while it lingers), the guest plays the
// last tick too and both end the match in step.
TEST_F(NetplayMatchGuest, ThePeerThatWaitsForTheLastConfirmationStillPlaysTheLastTick)
{
    const uint32_t ticks = std::min(kTicks, 200u);
    enum class Loss { WhileAsking, UntilBye, Always };
    struct Case {
        const char* name;
        Loss loss;
    };
    uint16_t port = 47360;
    for (const Case& c : {Case{"lost while the host asks for ticks", Loss::WhileAsking},
                          Case{"arriving with the goodbye", Loss::UntilBye}, Case{"never arriving", Loss::Always}}) {
        SCOPED_TRACE(c.name);
        write_script("p0.txt", 55);
        write_script("p1.txt", 56);
        const uint16_t host_port = port++, relay_port = port++;
        // The host repeats its confirmation every few milliseconds while it asks for ticks; a gap
        // longer than that means it stopped asking.
        constexpr auto kAskingGap = std::chrono::milliseconds(40);
        Clock::time_point last_copy{};
        int lost = 0, released = 0;
        std::vector<std::vector<uint8_t>> held;
        const auto to_guest = [&](const uint8_t* d, size_t n, const UdpRelay::Send& send) {
            RNetWireMsg m{};
            const bool decoded = rnet_proto_decode(d, int(n), RNET_WIRE_MAGIC, &m) == 0;
            if (decoded && m.type == RNET_MSG_INPUT_CONFIRM && m.confirm_tick == ticks - 1) {
                if (c.loss == Loss::Always) {
                    ++lost;
                    return;
                }
                if (c.loss == Loss::UntilBye) {
                    held.emplace_back(d, d + n);
                    return;
                }
                const Clock::time_point now = Clock::now();
                const bool asking = last_copy == Clock::time_point{} || now - last_copy < kAskingGap;
                last_copy = now;
                if (asking) {
                    ++lost;
                    return;
                }
            }
            if (decoded && m.type == RNET_MSG_BYE) {
                for (const auto& h : held)
                    send(h.data(), h.size());
                released += int(held.size());
                held.clear();
            }
            send(d, n);
        };
        Child host, guest;
        {
            UdpRelay relay(relay_port, host_port, UdpRelay::pass(), to_guest);
            host = spawn_runner(runner_args(0, "127.0.0.1:" + std::to_string(host_port), "p0.txt", "r0.txt", ticks));
            guest = spawn_runner(runner_args(1, "127.0.0.1:" + std::to_string(relay_port), "p1.txt", "r1.txt", ticks));
            const bool ended = read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60));
            relay.stop();
            EXPECT_TRUE(ended);
        }
        const int host_status = finish(host), guest_status = finish(guest);
        EXPECT_GT(c.loss == Loss::UntilBye ? released : lost, 0);
        EXPECT_EQ(host_status, 0) << host.text << "\n--- guest ---\n" << guest.text;
        EXPECT_EQ(guest_status, 0) << guest.text << "\n--- host ---\n" << host.text;
        if (host_status || guest_status)
            continue;
        const std::string done = "velmora: netplay ticks=" + std::to_string(ticks) + " ";
        EXPECT_TRUE(has(host.text, done)) << host.text;
        EXPECT_TRUE(has(guest.text, done)) << guest.text;
        EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), hash_of(host.text, "velmora: netplay ticks="));
        EXPECT_EQ(read_file(path("r1.txt")), read_file(path("r0.txt")));
    }
}

// Rollback mode: a load the host coordinates late in a match restarts both machines' ticks at 0
// from the same state. Mispredictions after it replay from snapshots of the loaded timeline, not
// from those the match took before at the same tick numbers, and both end on the hash an offline
// run of the record gets with the same load.
TEST_F(NetplayMatchGuest, ARollbackMatchRepairsMispredictionsAfterACoordinatedLoad)
{
    // Idle until the save, so both peers write the same state; every later input arrives after
    // the delay and is predicted.
    write_script("p0.txt", 17, 20);
    write_script("p1.txt", 18, 20);
    const uint32_t ticks = sized(150u, 100u);
    // Every input arrives well after rollback's input delay (5 ticks, 83 ms), however fast or slow
    // the ticks run.
    const std::vector<std::string> env{"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=120"};
    auto a0 = runner_args(0, "127.0.0.1:47341", "p0.txt", "r0.txt", ticks);
    a0.insert(a0.end(), {"--state-dir", path("h"), "--net-save", "2:5", "--net-load", "2:" + std::to_string(ticks - 25),
                         "--pace", "60"});
    auto a1 = runner_args(1, "127.0.0.1:47341", "p1.txt", "r1.txt", ticks);
    a1.insert(a1.end(), {"--state-dir", path("g"), "--pace", "60"});
    Child host = spawn_runner(a0, env);
    Child guest = spawn_runner(a1, env);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(120)));
    // Both logs: how one side ended is often explained by the other's.
    const int host_status = finish(host), guest_status = finish(guest);
    ASSERT_EQ(host_status, 0) << host.text << "\n====\n" << guest.text;
    ASSERT_EQ(guest_status, 0) << guest.text << "\n====\n" << host.text;
    // What each machine did from the load on. A divergence the fork recovery heals may still show
    // on either side of the load: that is the rollback's own, not the load's.
    bool replayed = false;
    for (const Child* c : {&host, &guest}) {
        EXPECT_NE(c->text.find("load slot=2 \u2014 hashes match, applying"), std::string::npos) << c->text;
        const size_t resumed = c->text.find("load slot=2 \u2014 peer ready, resuming lockstep");
        ASSERT_NE(resumed, std::string::npos) << c->text;
        const std::string after = c->text.substr(resumed);
        EXPECT_EQ(after.find("unsettled"), std::string::npos) << after;
        replayed = replayed || after.find("velmora: rb arm sim=") != std::string::npos;
    }
    EXPECT_TRUE(replayed);
    const std::string h = hash_of(host.text, "velmora: netplay ticks=");
    ASSERT_EQ(h.size(), 8u) << host.text;
    EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h);
    const std::string r0 = read_file(path("r0.txt")), r1 = read_file(path("r1.txt"));
    ASSERT_GT(line_count(r0), ticks);
    EXPECT_EQ(last_lines(r1, ticks), last_lines(r0, ticks));
    copy_host_slot("o");
    EXPECT_EQ(replay_hash(path("r0.txt"),
                          {"--state-dir", path("o"), "--replay-load", "2:" + std::to_string(line_count(r0) - ticks)}),
              h);
}

// In guest card mode the port-2 guest's card 1 stands in as the host's card 2 for the match: the
// host installs it in a sandbox file, then both peers play with the host's card 1 and that card,
// and every player's own card files are unchanged afterwards.
TEST_F(NetplayMatchGuest, InGuestCardModeTheGuestsCardServesAsTheHostsSecondCard)
{
    const auto card = [](const char* text) {
        std::string image(131072, '\0');
        image[0] = 'M';
        image[1] = 'C';
        image.replace(0x2000, std::strlen(text), text);
        return image;
    };
    mkdir(path("h").c_str(), 0755);
    mkdir(path("g").c_str(), 0755);
    const std::string host1 = card("host card one"), host2 = card("host card two"), guest1 = card("guest card one");
    std::ofstream(path("h/card1.mcd"), std::ios::binary) << host1;
    std::ofstream(path("h/card2.mcd"), std::ios::binary) << host2;
    std::ofstream(path("g/card1.mcd"), std::ios::binary) << guest1;
    write_script("p0.txt", 45);
    write_script("p1.txt", 46);
    const std::string bind = "127.0.0.1:47336";
    auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", 30);
    a0.insert(a0.end(), {"--memcard-dir", path("h"), "--net-guest-memcard"});
    auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", 30);
    a1.insert(a1.end(), {"--memcard-dir", path("g"), "--net-guest-memcard"});
    Child host = spawn_runner(a0);
    Child guest = spawn_runner(a1);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60)));
    ASSERT_EQ(finish(host), 0) << host.text;
    ASSERT_EQ(finish(guest), 0) << guest.text;
    EXPECT_NE(guest.text.find("sending local slot-1 card to host (131076 bytes)"), std::string::npos) << guest.text;
    EXPECT_NE(host.text.find("velmora: netplay host slot-2 -> guest card (saves/netplay/guest_card2.mcd)"),
              std::string::npos)
        << host.text;
    EXPECT_NE(host.text.find("seat 1 card installed as slot 2 (131076 bytes)"), std::string::npos) << host.text;
    EXPECT_EQ(read_file(path("saves/netplay/guest_card2.mcd")), guest1);
    EXPECT_EQ(read_file(path("saves/netplay/card1.mcd")), host1);
    EXPECT_EQ(read_file(path("saves/netplay/card2.mcd")), guest1);
    EXPECT_EQ(read_file(path("h/card1.mcd")), host1);
    EXPECT_EQ(read_file(path("h/card2.mcd")), host2);
    EXPECT_EQ(read_file(path("g/card1.mcd")), guest1);
    EXPECT_EQ(hash_of(host.text, "velmora: netplay ticks="), hash_of(guest.text, "velmora: netplay ticks="));
}

TEST_F(NetplayMatchGuest, AStoppedPeerIsWaitedForWithinTheLivenessTimeOut)
{
    // The runners are not paced: the guest is stopped when it reports its tick 32, with most of
    // the match still ahead however fast the build runs it.
    const uint32_t ticks = sized(1200u, 300u);
    const auto s0 = write_script("p0.txt", 7, 0, ticks);
    const auto s1 = write_script("p1.txt", 8, 0, ticks);
    const std::string bind = "127.0.0.1:47302";
    const std::vector<std::string> env{"PSX_NET_LIVENESS_MS=10000"};
    Child host = spawn_runner(runner_args(0, bind, "p0.txt", "r0.txt", ticks), env);
    Child guest = spawn_runner(runner_args(1, bind, "p1.txt", "r1.txt", ticks), env);
    ASSERT_TRUE(read_until(guest, "velmora: rb live dig local sim=32 ", Clock::now() + std::chrono::seconds(30)))
        << guest.text;
    kill(guest.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(guest.pid, SIGCONT);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(120)));
    ASSERT_EQ(finish(host), 0) << host.text;
    ASSERT_EQ(finish(guest), 0) << guest.text;
    const std::string want = expected_record(s0, s1, ticks);
    EXPECT_EQ(read_file(path("r0.txt")), want);
    EXPECT_EQ(read_file(path("r1.txt")), want);
    EXPECT_EQ(hash_of(host.text, "velmora: netplay ticks="), hash_of(guest.text, "velmora: netplay ticks="));
    // The host waited on the stopped peer and said so.
    EXPECT_NE(host.text.find("velmora: netplay admit waiting sim="), std::string::npos) << host.text;
}

TEST_F(NetplayMatchGuest, AKilledPeerEndsTheMatchAfterTheLivenessTimeOut)
{
    write_script("p0.txt", 9);
    write_script("p1.txt", 10);
    const std::string bind = "127.0.0.1:47303";
    const uint32_t ticks = 100000;  // far more than the test lets run
    Child host = spawn_runner(runner_args(0, bind, "p0.txt", "r0.txt", ticks));
    Child guest = spawn_runner(runner_args(1, bind, "p1.txt", "r1.txt", ticks));
    ASSERT_TRUE(read_until(guest, "velmora: netplay running", Clock::now() + std::chrono::seconds(20))) << guest.text;
    // Past tick 48, where the running liveness time-out applies.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        const std::string rec = read_file(path("r0.txt"));
        if (std::count(rec.begin(), rec.end(), '\n') >= 60)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(guest.pid, SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(read_until(host, "velmora: netplay ended (netplay_peer_disconnect)",
                           Clock::now() + std::chrono::seconds(20)))
        << host.text;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
    EXPECT_GE(waited, 1400);
    read_all({&host}, Clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(finish(host), 1);
    finish(guest);
}

TEST_F(NetplayMatchGuest, DifferentContentStallsBeforeTheFirstTickAndEndsTheMatch)
{
    write_script("p0.txt", 11);
    write_script("p1.txt", 12);
    const std::string bind = "127.0.0.1:47304";
    const std::string fp0(64, 'a'), fp1(64, 'b');
    const std::vector<std::string> env{"PSX_NET_ADMIT_STALL_MS=2000"};
    auto a0 = runner_args(0, bind, "p0.txt", "r0.txt", 60);
    a0.insert(a0.end(), {"--net-content-fp", fp0});
    auto a1 = runner_args(1, bind, "p1.txt", "r1.txt", 60);
    a1.insert(a1.end(), {"--net-content-fp", fp1});
    Child host = spawn_runner(a0, env);
    Child guest = spawn_runner(a1, env);
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(finish(host), 1);
    EXPECT_EQ(finish(guest), 1);
    // Whoever reaches the stall limit first leaves with it; its goodbye may end the other one's wait
    // a moment before its own limit.
    int stalled = 0;
    for (const Child* c : {&host, &guest}) {
        EXPECT_NE(c->text.find("velmora: LAN content differs between peers"), std::string::npos) << c->text;
        EXPECT_NE(c->text.find("ticks=0 frames_finished=0 "), std::string::npos) << c->text;
        if (c->text.find("velmora: netplay ended (netplay_admit_stall)") != std::string::npos) {
            ++stalled;
            EXPECT_NE(c->text.find("velmora: netplay admit stall timeout sim=0 stall=content_mismatch lead="),
                      std::string::npos)
                << c->text;
        } else {
            EXPECT_NE(c->text.find("velmora: netplay ended (netplay_peer_disconnect)"), std::string::npos) << c->text;
        }
    }
    EXPECT_GE(stalled, 1);
    EXPECT_EQ(read_file(path("r0.txt")), "");
}

// Online matches: the runners seat themselves in a room of the test lobby server, whose TURN
// credentials coturn accepts, and take the match from the room's launch.
class NetplayOnlineMatch : public NetplayMatchGuest {
protected:
    void SetUp() override
    {
        NetplayMatchGuest::SetUp();
        turn_ = std::make_unique<turn_fixture::TurnServer>("velmora-secret");
        if (!turn_->running())
            GTEST_SKIP() << "turnserver is not available";
    }

    void start_server(std::vector<std::string> extra = {})
    {
        const std::string port = std::to_string(turn_->port());
        std::vector<std::string> args{"--turn-secret", "velmora-secret", "--turn-host", "127.0.0.1", "--turn-port", port,
                                      "--stun-host",   "127.0.0.1",      "--stun-port", port,
                                      "--turn-need-account", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<lobby_fixture::LobbyServer>(args);
        ASSERT_TRUE(server_->running());
    }

    std::vector<std::string> lobby_args(bool host, const char* script, const char* record, uint32_t ticks,
                                        std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> a{"--netplay",  "--exe",        PAD_FOLD_EXE,           "--net-pads", path(script),
                                   "--net-ticks", std::to_string(ticks), "--net-delay", std::to_string(kDelay),
                                   "--net-record", path(record), "--net-lobby", server_->url(), "--net-lobby-room",
                                   "Online"};
        if (host)
            a.push_back("--net-lobby-host");
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Plays a match of two lobby runners to the end: both records are what each tick had to
    // deliver and both guests end on the offline replay's hash. The runners' outputs are returned.
    std::pair<std::string, std::string> play(uint32_t ticks, const std::vector<std::string>& extra,
                                             const std::vector<std::string>& env = {})
    {
        const auto s0 = write_script("p0.txt", 31, 0, ticks);
        const auto s1 = write_script("p1.txt", 32, 0, ticks);
        Child host = spawn_runner(lobby_args(true, "p0.txt", "r0.txt", ticks, extra), env);
        Child guest = spawn_runner(lobby_args(false, "p1.txt", "r1.txt", ticks, extra), env);
        EXPECT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(120)));
        EXPECT_EQ(finish(host), 0) << host.text;
        EXPECT_EQ(finish(guest), 0) << guest.text;
        const std::string want = expected_record(s0, s1, ticks);
        EXPECT_EQ(read_file(path("r0.txt")), want);
        EXPECT_EQ(read_file(path("r1.txt")), want);
        const std::string h0 = hash_of(host.text, "velmora: netplay ticks=");
        EXPECT_EQ(h0.size(), 8u) << host.text;
        EXPECT_EQ(hash_of(guest.text, "velmora: netplay ticks="), h0);
        EXPECT_EQ(replay_hash(path("r0.txt")), h0);
        return {host.text, guest.text};
    }

    std::unique_ptr<turn_fixture::TurnServer> turn_;
    std::unique_ptr<lobby_fixture::LobbyServer> server_;
};

const uint32_t kOnlineTicks = sized(600u, 150u);

// The server launches the room over ICE: each runner's own agent takes STUN and TURN from the
// lobby's credentials and the candidates travel through the room's signals.
TEST_F(NetplayOnlineMatch, AnIceLaunchPlaysLikeTheOfflineReplay)
{
    start_server();
    const auto [host, guest] = play(kOnlineTicks, {});
    const std::string turn = "turn=127.0.0.1:" + std::to_string(turn_->port()) + " user=";
    for (const std::string* out : {&host, &guest}) {
        EXPECT_TRUE(has(*out, "psx_netplay: lobby launch transport=ice \u2014 ICE peer-to-peer")) << *out;
        EXPECT_TRUE(has(*out, "psx_netplay: ICE stun=127.0.0.1:" + std::to_string(turn_->port()) + " " + turn)) << *out;
        EXPECT_TRUE(has(*out, "velmora: netplay transport=ice ice_path=")) << *out;
        EXPECT_FALSE(has(*out, "ice_path=relay")) << *out;
    }
    EXPECT_TRUE(has(host, "psx_netplay: started transport=ice slot=0 ")) << host;
    EXPECT_TRUE(has(guest, "psx_netplay: started transport=ice slot=1 ")) << guest;
}

// A room whose caps force TURN: both agents keep relayed candidates only.
TEST_F(NetplayOnlineMatch, ForcedTurnEndsOnTheRelay)
{
    start_server();
    const auto [host, guest] = play(sized(200u, 60u), {"--net-lobby-force-turn"});
    for (const std::string* out : {&host, &guest}) {
        EXPECT_TRUE(has(*out, "psx_netplay: FORCE_TURN \u2014 ICE will use relay-only candidates")) << *out;
        EXPECT_TRUE(has(*out, "velmora: netplay transport=ice ice_path=relay")) << *out;
    }
    EXPECT_GT(turn_->allocations(), 0);
}

// The server's signal filter starves every direct path and, for the first moments, every candidate:
// the agents give up on host and STUN candidates during the start and fall back to TURN.
TEST_F(NetplayOnlineMatch, TheTurnFallbackCarriesAStarvedStartOverTheRelay)
{
    start_server({"--starve-direct-ms", "1500"});
    const auto [host, guest] = play(sized(200u, 60u), {}, {"RNET_ICE_RELAY_FALLBACK_MS=2000"});
    EXPECT_TRUE(has(host, "rnet_ice: TURN fallback after") || has(guest, "rnet_ice: TURN fallback after")) << host;
    for (const std::string* out : {&host, &guest}) {
        EXPECT_FALSE(has(*out, "FORCE_TURN \u2014")) << *out;
        EXPECT_TRUE(has(*out, "velmora: netplay transport=ice ice_path=relay")) << *out;
    }
    EXPECT_TRUE(server_->wait_line(" filtered", 100));
}

// The host relays over ICE: the waiting room connects the guest's hub agent to the host's, the
// launch hands both over through the stash, and the sessions adopt them.
TEST_F(NetplayOnlineMatch, AHostRelayOverIceAdoptsTheWaitingRoomsConnections)
{
    start_server();
    const auto [host, guest] = play(kOnlineTicks, {"--net-lobby-relay-ice"}, {"RNET_HOST_ICE_BIND=127.0.0.1"});
    EXPECT_TRUE(has(host, "psx_netplay: ICE hub lobby seat 1 -> session slot 1")) << host;
    for (const std::string* out : {&host, &guest}) {
        EXPECT_TRUE(has(*out, "velmora: lobby launch room=L1 ")) << *out;
        EXPECT_TRUE(has(*out, "adopting the waiting room's connected agents")) << *out;
        EXPECT_TRUE(has(*out, "velmora: netplay transport=ice_hub ")) << *out;
        EXPECT_FALSE(has(*out, "refused")) << *out;
    }
}

// A lobby that never answers for credentials: each start waits its two seconds, then refuses to
// go STUN-only.
TEST_F(NetplayOnlineMatch, CredentialsThatNeverComeEndTheStartInAboutTwoSeconds)
{
    start_server({"--fault", "turn_silent"});
    write_script("p0.txt", 33, 0, 30);
    write_script("p1.txt", 34, 0, 30);
    Child host = spawn_runner(lobby_args(true, "p0.txt", "r0.txt", 30));
    Child guest = spawn_runner(lobby_args(false, "p1.txt", "r1.txt", 30));
    ASSERT_TRUE(read_all({&host, &guest}, Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(finish(host), 1) << host.text;
    EXPECT_EQ(finish(guest), 1) << guest.text;
    for (const std::string* out : {&host.text, &guest.text}) {
        EXPECT_TRUE(has(*out, "psx_netplay: ICE STUN-only (no TURN) stun=(default):19302")) << *out;
        const size_t at = out->find("velmora: netplay start failed (-4)");
        ASSERT_NE(at, std::string::npos) << *out;
        const size_t ms_at = out->find(" after ", at);
        ASSERT_NE(ms_at, std::string::npos) << *out;
        const long ms = std::atol(out->c_str() + ms_at + 7);
        EXPECT_GE(ms, 1900) << *out;
        EXPECT_LT(ms, 6000) << *out;
        EXPECT_FALSE(has(*out, "psx_netplay: started")) << *out;
    }
    EXPECT_TRUE(server_->wait_line("text p1 get_turn_credentials 29 bytes", 100));
}

}  // namespace
