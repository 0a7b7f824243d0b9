// The waiting room on the namespace's veth pair (10.99.0.1 <-> 10.99.0.2), where the host's bind is
// a private address the server does not see as loopback: the host's endpoint found by STUN and
// advertised, and a guest that hears the hosted room's LAN beacon and measures the room through it.
// Inside the bed the program's default STUN server is 10.99.0.1.
#include "fake_stun.h"
#include "lobby_drive_process.h"
#include "lobby_fixture.h"
#include "turn_fixture.h"

#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using lobby_drive_process::Drive;

bool inside_veth_bed()
{
    RNetSocket s = rnet_os_socket_create_dgram();
    sockaddr_in a{};
    const bool ok = rnet_os_resolve_sockaddr("10.99.0.2", 0, &a) == 0 && rnet_os_bind(s, &a) == 0;
    rnet_os_socket_destroy(&s);
    return ok;
}

std::string url_of(const lobby_fixture::LobbyServer& server)
{
    return "ws://10.99.0.1:" + std::to_string(server.port()) + "/";
}

// The round trip the guest measured to the room, -1 until there is one.
int listed_rtt(Drive& guest, const std::string& lobby_id)
{
    guest.say("listrtt");
    const std::string line = guest.expect("listrtt");
    const size_t at = line.find(" " + lobby_id + "=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + lobby_id.size() + 2);
}

// Answers each round-trip ping on the address late, as a far host would.
class SlowPongs {
public:
    SlowPongs(const char* address, uint16_t port, int hold_ms) : hold_ms_(hold_ms)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~SlowPongs()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    int pings() const { return pings_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 13 || std::memcmp(buf, "RNETDJ1\nPING\n", 13) != 0)
                continue;
            ++pings_;
            buf[n] = '\0';
            const std::string stamp(buf + 13, std::strcspn(buf + 13, "\n"));
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_));
            const std::string pong = "RNETDJ1\nPONG\n" + stamp + "\n";
            sendto(fd_, pong.data(), pong.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    int hold_ms_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> pings_{0};
    std::thread thread_;
};

void host_room(Drive& host, const std::string& url, const std::string& bind)
{
    host.run("name Host");
    host.run("connect " + url);
    host.expect("event welcome");
    host.run("bind " + bind);
    host.run("create Room");
    host.expect("event created");
}

// coturn, the credentials' STUN server, reports the true private source from both binds; the
// default server then maps a public endpoint, which the host advertises in place of the one the
// lobby server saw.
TEST(LobbyVeth, HostAdvertisesThePublicEndpointAfterPrivateStunAnswers)
{
    ASSERT_TRUE(inside_veth_bed()) << "no veth pair in this namespace";
    turn_fixture::TurnServer turn("velmora-secret");
    if (!turn.running())
        GTEST_SKIP() << "turnserver is not available";
    fake_stun::FakeStun public_stun(
        [](const uint8_t* txid) { return std::vector<fake_stun::Bytes>{fake_stun::xor_mapped_reply(txid, "203.0.113.5", 61000)}; },
        "10.99.0.1", 19302);
    ASSERT_NE(public_stun.port(), 0);
    const std::string port = std::to_string(turn.port());
    lobby_fixture::LobbyServer server({"--bind", "10.99.0.1", "--turn-secret", "velmora-secret", "--turn-host", "127.0.0.1",
                                       "--turn-port", port, "--stun-host", "127.0.0.1", "--stun-port", port,
                                       "--turn-need-account", "0"});
    ASSERT_TRUE(server.running());
    Drive host("host");
    host_room(host, url_of(server), "10.99.0.2:47700");
    EXPECT_TRUE(server.wait_line("set_host_endpoint p1 203.0.113.5:61000", 10000));
    // The first discovery from the default server succeeded: the last attempt was not needed.
    EXPECT_EQ(public_stun.requests(), 1);
    if (HasFailure())
        for (const std::string& l : server.lines())
            std::fprintf(stderr, "%.300s\n", l.c_str());
}

// The lobby server only knows an endpoint where nobody answers; the host's beacon names its
// private bind, where its round-trip probe does, so the guest's measurement comes from there.
TEST(LobbyVeth, GuestMeasuresTheListedRoomThroughItsLanBeacon)
{
    ASSERT_TRUE(inside_veth_bed()) << "no veth pair in this namespace";
    lobby_fixture::LobbyServer server({"--bind", "10.99.0.1"});
    ASSERT_TRUE(server.running());
    Drive host("host"), guest("guest");
    host_room(host, url_of(server), "10.99.0.2:47710");
    guest.run("name Guest");
    guest.run("connect " + url_of(server));
    guest.expect("event welcome");
    guest.run("list");
    const std::string list = guest.expect("list 1");
    const std::string lobby_id = list.substr(7, list.find(':') - 7);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int rtt = -1;
    while (rtt < 0 && std::chrono::steady_clock::now() < end) {
        rtt = listed_rtt(guest, lobby_id);
        if (rtt < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1500);
}

// Both of the room's endpoints answer, the one the server knows 400 ms late: the first answer
// (through the beacon) is the room's round trip, and the late one does not replace it.
TEST(LobbyVeth, FirstAnswerOfTheRoomsEndpointsIsItsRoundTrip)
{
    ASSERT_TRUE(inside_veth_bed()) << "no veth pair in this namespace";
    SlowPongs far("10.99.0.1", 47720, 400);
    ASSERT_TRUE(far.bound());
    lobby_fixture::LobbyServer server({"--bind", "10.99.0.1"});
    ASSERT_TRUE(server.running());
    Drive host("host"), guest("guest");
    host_room(host, url_of(server), "10.99.0.2:47720");
    guest.run("name Guest");
    guest.run("connect " + url_of(server));
    guest.expect("event welcome");
    // Long enough to hear the beacon, which is announced once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    guest.run("list");
    const std::string list = guest.expect("list 1");
    const std::string lobby_id = list.substr(7, list.find(':') - 7);
    int rtt = -1;
    for (int i = 0; i < 50 && rtt < 0; ++i) {
        rtt = listed_rtt(guest, lobby_id);
        if (rtt < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(rtt, 0);
    EXPECT_LT(rtt, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(listed_rtt(guest, lobby_id), rtt);
    EXPECT_GE(far.pings(), 1);  // the server's endpoint was measured too
}

}  // namespace
