// A room's host and two guests as three rnet_hub_peer processes inside the test's network namespace;
// the test relays their hub signals as the lobby server would. Every hub agent must complete and
// measure a round trip, and the agents taken out of the hubs must carry a lockstep match.
#include "peer_process.h"
#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One child process as the relay loop sees it. child.text keeps the whole output for the checks at
// the end, while scanned is the offset of the first byte not yet parsed, so a line split over two
// reads is handled once its newline arrives. open turns false at end of output or on a read error.
struct Member {
    std::string id;
    int seat;
    Child child;
    size_t scanned = 0;
    bool open = true;
    bool ready = false;
};

// Collects the printed tick hashes by tick number. A tick printed twice keeps its last hash, so
// the map's size counts distinct ticks, not lines.
std::map<uint32_t, std::string> tick_hashes(const std::string& text)
{
    std::map<uint32_t, std::string> out;
    std::istringstream in(text);
    std::string line;
    const std::regex re("rnet_hub_peer: tick=([0-9]+) hash=([0-9a-f]{8})");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, re))
            out[uint32_t(std::stoul(m[1]))] = m[2];
    return out;
}

}  // namespace

TEST(HostIceRun, HostAndTwoGuestsCompleteMeasureAndHandTheAgentsToTheMatch)
{
    // A peer may exit while the relay still writes to its stdin. With SIGPIPE ignored, that write
    // returns an error for the assertion to show instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    turn_fixture::TurnServer stun;
    ASSERT_TRUE(stun.running());
    constexpr uint32_t kTicks = 120;
    // The 18 s given to the peers is shorter than the relay loop's 20 s, so a peer that gives up
    // by itself can still have its last output read.
    const std::vector<std::string> common = {"--seats", "3", "--ticks", std::to_string(kTicks), "--timeout-ms",
                                             "18000"};
    std::vector<Member> members = {{"hostp", 0, {}}, {"g1", 1, {}}, {"g2", 2, {}}};
    // The agents bind loopback through the environment; the host asks coturn for STUN through its
    // plan, the guests run without STUN.
    setenv("RNET_HOST_ICE_BIND", "127.0.0.1", 1);
    for (Member& m : members) {
        std::vector<std::string> args = {"--id", m.id, "--seat", std::to_string(m.seat)};
        if (m.seat == 0) {
            // The environment is changed between spawns so that the host and the guests start with
            // different settings. Unsetting also drops a value the test itself was started with.
            unsetenv("RNET_HOST_ICE_NO_STUN");
            args.insert(args.end(), {"--host", "--peer", "g1:1", "--peer", "g2:2", "--stun",
                                     "127.0.0.1:" + std::to_string(stun.port())});
        } else {
            setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
            args.insert(args.end(), {"--peer", "hostp:0"});
        }
        args.insert(args.end(), common.begin(), common.end());
        m.child = spawn_program(RNET_HUB_PEER_EXE, args, false, true);
        ASSERT_GT(m.child.pid, 0);
    }
    unsetenv("RNET_HOST_ICE_BIND");
    unsetenv("RNET_HOST_ICE_NO_STUN");

    // The pointer goes into members, which is not resized after this point, so it stays valid.
    auto member = [&](const std::string& id) -> Member* {
        for (Member& m : members)
            if (m.id == id)
                return &m;
        return nullptr;
    };
    const std::string signal_tag = "rnet_hub_peer: signal ";
    bool taken = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto any_open = [&] {
        for (const Member& m : members)
            if (m.open)
                return true;
        return false;
    };
    while (any_open() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        // poll ignores a negative descriptor and leaves its revents at zero. Closed members
        // therefore keep their slot, and fds[i] goes on matching members[i].
        for (const Member& m : members)
            fds.push_back(pollfd{m.open ? m.child.out : -1, POLLIN, 0});
        // The 100 ms limit lets the loop look at its deadline again when no peer prints anything.
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < members.size(); ++i) {
            Member& m = members[i];
            if (!m.open || !fds[i].revents)
                continue;
            char buf[16384];
            const ssize_t n = read(m.child.out, buf, sizeof buf);
            if (n <= 0) {
                m.open = false;
                continue;
            }
            m.child.text.append(buf, size_t(n));
            size_t nl;
            while ((nl = m.child.text.find('\n', m.scanned)) != std::string::npos) {
                const std::string line = m.child.text.substr(m.scanned, nl - m.scanned);
                m.scanned = nl + 1;
                if (line == "rnet_hub_peer: ready")
                    m.ready = true;
                // rfind with position 0 matches only at the start of the line, so this is a prefix
                // test.
                if (line.rfind(signal_tag, 0) != 0)
                    continue;
                // "TO TYPE FLAG HEX" becomes "signal FROM SEAT TYPE FLAG HEX" for the addressee.
                const std::string rest = line.substr(signal_tag.size());
                const size_t sp = rest.find(' ');
                Member* to = member(rest.substr(0, sp));
                ASSERT_NE(to, nullptr) << line;
                // For example, "g1 131 1 6162" printed by the host reaches g1 as "signal hostp 0
                // 131 1 6162". The addressee is cut off and the sender's id and seat take its
                // place.
                const std::string out =
                    "signal " + m.id + " " + std::to_string(m.seat) + " " + rest.substr(sp + 1) + "\n";
                if (to->open) {
                    ASSERT_EQ(write(to->child.in, out.data(), out.size()), ssize_t(out.size()));
                }
            }
        }
        bool all_ready = true;
        for (const Member& m : members)
            all_ready = all_ready && m.ready;
        // The order to take goes out once, after all three members have printed ready, so no agent
        // leaves its hub while another member is still connecting.
        if (all_ready && !taken) {
            taken = true;
            for (Member& m : members)
                ASSERT_EQ(write(m.child.in, "take\n", 5), 5);
        }
    }
    // A member still open here has outlived the deadline.
    for (Member& m : members)
        if (m.open)
            kill(m.child.pid, SIGKILL);
    std::vector<int> rc;
    for (Member& m : members)
        rc.push_back(finish(m.child));

    const std::string& host = members[0].child.text;
    // generation=1 requires that the first attempt connected; a rebuilt agent would carry a higher
    // number.
    for (const char* guest : {"g1", "g2"}) {
        const std::regex peer_line(std::string("rnet_hub_peer: peer ") + guest +
                                   " seat=[12] state=4 pair=host generation=1 rtt=([0-9]+)");
        EXPECT_TRUE(std::regex_search(host, peer_line)) << host.substr(0, 2000);
        EXPECT_NE(host.find(std::string("rnet_hub_peer: taken ") + guest + " frozen=1 state=4"), std::string::npos);
    }
    for (size_t i = 1; i < members.size(); ++i) {
        const std::string& text = members[i].child.text;
        EXPECT_TRUE(std::regex_search(text, std::regex("rnet_hub_peer: peer hostp seat=0 state=4 pair=host "
                                                       "generation=1 rtt=[0-9]+")))
            << text.substr(0, 2000);
        EXPECT_NE(text.find("rnet_hub_peer: report {\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}"),
                  std::string::npos);
        EXPECT_NE(text.find("rnet_hub_peer: taken hostp frozen=1 state=4"), std::string::npos);
    }
    const auto reference = tick_hashes(host);
    // Without this count, three peers that printed no hashes would compare equal and pass.
    EXPECT_EQ(reference.size(), kTicks);
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string& text = members[i].child.text;
        // Prints the last 3,000 characters; the condition keeps the start offset from wrapping
        // below zero when the text is shorter.
        EXPECT_EQ(rc[i], 0) << members[i].id << "\n" << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
        EXPECT_NE(text.find("rnet_hub_peer: hub after take peers=0 completed=0"), std::string::npos);
        EXPECT_NE(text.find("rnet_hub_peer: emits after take=0"), std::string::npos);
        // Comparing whole maps catches a missing tick as well as a differing hash.
        EXPECT_EQ(tick_hashes(text), reference) << members[i].id;
    }
}
