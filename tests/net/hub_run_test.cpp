// Three rnet_peer processes, a LAN hub and two guests, each sending 10,000 datagrams through the
// link simulator; every datagram that arrives must decode intact and none may come back to its sender.
#include "peer_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kCount = 10000;

struct Summary {
    int seat = -1;
    unsigned sent = 0, recv = 0, bad = 0, corrupt = 0, self = 0;
    unsigned from[3] = {};
};

Summary parse(const std::string& text)
{
    Summary s;
    auto at = text.find("rnet_peer: seat=");
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "rnet_peer: seat=%d sent=%u recv=%u from=%u,%u,%u bad=%u corrupt=%u self=%u",
                    &s.seat, &s.sent, &s.recv, &s.from[0], &s.from[1], &s.from[2], &s.bad, &s.corrupt, &s.self);
    return s;
}

// Datagrams the kernel dropped in this namespace because a receive buffer was full: a stalled
// receiver on a loaded machine loses these on top of the simulated loss.
unsigned rcvbuf_drops()
{
    unsigned drops = 0;
    if (FILE* f = std::fopen("/proc/net/snmp", "r")) {
        char line[512];
        bool header_seen = false;
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Udp:", 4) != 0)
                continue;
            if (header_seen) {
                unsigned v[5] = {};
                if (std::sscanf(line, "Udp: %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
                    drops = v[4];
                break;
            }
            header_seen = true;
        }
        std::fclose(f);
    }
    return drops;
}

}  // namespace

TEST(NetHubRun, ThreeProcessesExchangeTenThousandDatagramsThroughTheSimulator)
{
    setenv("RNET_SIM_LATENCY_MS", "10", 1);
    setenv("RNET_SIM_JITTER_MS", "5", 1);
    setenv("RNET_SIM_LOSS_PCT", "5", 1);
    setenv("RNET_SIM_SEED", "777", 1);
    const std::vector<std::string> common = {"--seats", "3", "--session", "0x5151", "--count",
                                             std::to_string(kCount), "--seed", "9", "--send-ms", "5000",
                                             "--drain-ms", "500"};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(19);
    std::vector<std::string> hub_args = {"--hub", "--bind", "127.0.0.1:0"};
    hub_args.insert(hub_args.end(), common.begin(), common.end());
    Child peers[3];
    peers[0] = spawn_peer(hub_args);
    ASSERT_GT(peers[0].pid, 0);
    ASSERT_TRUE(read_until(peers[0], "\n", deadline)) << peers[0].text;
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(peers[0].text.c_str(), "rnet_peer: ready port=%u", &port), 1) << peers[0].text;
    for (int s = 1; s <= 2; ++s) {
        std::vector<std::string> args = {"--seat", std::to_string(s), "--bind", "127.0.0.1:0", "--peer",
                                         "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), common.begin(), common.end());
        peers[s] = spawn_peer(args);
        ASSERT_GT(peers[s].pid, 0);
    }
    for (auto& p : peers)
        if (!read_until(p, " self=", deadline))
            kill(p.pid, SIGKILL);
    const unsigned drops = rcvbuf_drops();
    Summary sum[3];
    for (int s = 0; s < 3; ++s) {
        int rc = finish(peers[s]);
        SCOPED_TRACE("seat " + std::to_string(s) + ": " + peers[s].text);
        EXPECT_EQ(rc, 0);
        sum[s] = parse(peers[s].text);
        EXPECT_EQ(sum[s].seat, s);
        EXPECT_EQ(sum[s].sent, unsigned(kCount));
        EXPECT_EQ(sum[s].bad, 0u);
        EXPECT_EQ(sum[s].corrupt, 0u);
        EXPECT_EQ(sum[s].self, 0u);
        // 5 % simulated loss on each receiving side: about 9,500 of every stream arrive, fewer only
        // by what full receive buffers cost.
        for (int from = 0; from < 3; ++from) {
            if (from == s)
                continue;
            EXPECT_GT(sum[s].from[from] + drops, unsigned(kCount * 0.92)) << "from seat " << from;
            EXPECT_LT(sum[s].from[from], unsigned(kCount * 0.98)) << "from seat " << from;
        }
    }
    for (const char* v : {"RNET_SIM_LATENCY_MS", "RNET_SIM_JITTER_MS", "RNET_SIM_LOSS_PCT", "RNET_SIM_SEED"})
        unsetenv(v);
}
