// The match path through the real lobby_server and coturn in the test's network namespace: TURN
// REST credentials that coturn accepts, signals relayed between two lobby clients in their own
// processes, the waiting room's round trips and their reports, the host's endpoint advertisement,
// and the server's launch policy as the clients decide it.
#include "lobby_drive_process.h"
#include "lobby_fixture.h"
#include "raw_lobby_client.h"
#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace {

using lobby_drive_process::Drive;

// Host and guest in one room of the given server; the host sets the room's path flags before the
// guest joins.
void seat_two(Drive& host, Drive& guest, const std::string& url, const std::string& path)
{
    host.run("name Host");
    host.run("connect " + url);
    host.expect("event welcome");
    host.run("create Room");
    host.expect("event created");
    host.run("path " + path);
    guest.run("name Guest");
    guest.run("connect " + url);
    guest.expect("event welcome");
    guest.run("list");
    guest.expect("list 1");
    guest.run("join 0");
    guest.expect("event joined");
}

// The round trip a client measured to the member in the given seat; -1 until it has one.
int latency_to(Drive& d, int slot, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string key = " " + std::to_string(slot) + "=";
    for (;;) {
        d.say("rtt");
        const std::string line = d.expect("rtt");
        const size_t at = line.find(key);
        const int value = at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
        if (value >= 0 || std::chrono::steady_clock::now() >= end)
            return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST(LobbyMatchFlow, ServerCredentialsCarryTheWaitingRoomProbeThroughTurn)
{
    turn_fixture::TurnServer turn("velmora-secret");
    if (!turn.running())
        GTEST_SKIP() << "turnserver is not available";
    const std::string port = std::to_string(turn.port());
    lobby_fixture::LobbyServer server({"--turn-secret", "velmora-secret", "--turn-host", "127.0.0.1", "--turn-port", port,
                                       "--stun-host", "127.0.0.1", "--stun-port", port, "--turn-ttl", "600",
                                       "--turn-need-account", "0"});
    ASSERT_TRUE(server.running());
    Drive host("host"), guest("guest");
    seat_two(host, guest, server.url(), "1 0");

    // A member's credentials come once it sits in the room.
    std::string creds;
    for (int i = 0; i < 100 && creds.find("turn ok=1") == std::string::npos; ++i) {
        guest.say("turn");
        creds = guest.expect("turn ok=");
        usleep(50000);
    }
    EXPECT_NE(creds.find("turn ok=1 ttl=600 user="), std::string::npos) << creds;
    EXPECT_NE(creds.find(":p2"), std::string::npos) << creds;

    // coturn allocates relays only for credentials it accepts; the clients' ICE descriptions reach
    // each other through the server's relay.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (turn.allocations() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(turn.allocations(), 0);
    EXPECT_TRUE(server.wait_line("signal p1 type 1 to room: 1", 5000));
    // The members measure each other over UDP; the guest reports its figure to the room.
    EXPECT_GE(latency_to(guest, 0, 8000), 0);
    EXPECT_GE(latency_to(host, 1, 5000), 0);
    EXPECT_TRUE(server.wait_line("signal p2 type 102 to room: 1", 3000));
    // The relay-only ICE probe connects through coturn and the path is reported.
    EXPECT_TRUE(server.wait_line("signal p2 type 1 to room: 1", 5000));
    EXPECT_TRUE(server.wait_line("path_report p1 relay", 10000));
    EXPECT_TRUE(server.wait_line("path_report p2 relay", 3000));
    // The host's loopback endpoint is advertised unchanged.
    EXPECT_TRUE(server.wait_line("set_host_endpoint p1 127.0.0.1:7777", 3000));
    if (HasFailure()) {
        for (const std::string& l : server.lines())
            std::fprintf(stderr, "%.300s\n", l.c_str());
        std::fprintf(stderr, "turnserver log:\n%s\n", turn.log().c_str());
    }
}

struct PolicyCase {
    const char* name;
    const char* path;
    std::string want;
};

TEST(LobbyMatchFlow, LaunchPolicyChoosesIceOrTheInputRelay)
{
    lobby_fixture::LobbyServer server({"--input-relay", "1"});
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.wait_line("input relay on 127.0.0.1:"));
    std::string relay;
    for (const std::string& l : server.lines())
        if (l.find("input relay on ") != std::string::npos)
            relay = l.substr(l.find("on ") + 3);
    const PolicyCase cases[] = {
        {"ice", "0 0", "pending=1 error= ice=1 host=0 relay=0"},
        {"input relay", "0 1", "pending=1 error= ice=0 host=0 relay=1 bind=0.0.0.0:0 peer=" + relay},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Drive host("host"), guest("guest");
        seat_two(host, guest, server.url(), c.path);
        for (Drive* d : {&host, &guest}) {
            d->run("bios 1 0 0");
            d->run("ready 1");
        }
        guest.expect("all=1");
        host.expect("all=1");
        host.run("start");
        host.expect("event launch");
        guest.expect("event launch");
        for (Drive* d : {&host, &guest}) {
            d->say("launchinfo");
            const std::string line = d->expect("launchinfo");
            EXPECT_NE(line.find(c.want), std::string::npos) << line;
        }
    }
}

// A guest whose agent towards the host has not completed when an ICE launch comes refuses it and
// tells the room why, so a host that did launch is not left waiting for a link that cannot come.
// The host here is a bare client that never answers the guest's ICE.
TEST(LobbyMatchFlow, AGuestThatRefusesAnIceLaunchTellsTheHostWhy)
{
    lobby_fixture::LobbyServer server;
    ASSERT_TRUE(server.running());
    RawLobbyClient host(server.port());
    ASSERT_TRUE(host.welcomed());
    ASSERT_TRUE(host.send(R"({"op":"create","name":"Room","max_slots":2,"display_name":"Host"})"));
    ASSERT_NE(host.next_op("created"), "");
    Drive guest("guest");
    guest.run("name Guest");
    guest.run("connect " + server.url());
    guest.expect("event welcome");
    guest.run("list");
    guest.expect("list 1");
    guest.run("join 0");
    guest.expect("event joined");
    guest.run("bios 1 0 0");
    guest.run("ready 1");
    ASSERT_TRUE(host.send(R"({"op":"set_ready","ready":true})"));
    guest.expect("all=1");
    ASSERT_TRUE(host.send(R"({"op":"start","match_caps":{"relay":"host","relay_via":"ice"}})"));
    guest.expect("event launch");
    guest.say("launchinfo");
    const std::string info = guest.expect("launchinfo");
    EXPECT_NE(info.find("pending=0 error=ice_not_connected "), std::string::npos) << info;
    // The refusal names the launch by its session id.
    const std::string launch = host.next_op("launch");
    const size_t at = launch.find(R"("session_id":)");
    ASSERT_NE(at, std::string::npos) << launch;
    const std::string session = std::to_string(std::atol(launch.c_str() + at + 13));
    const std::string told = host.next_op("signal", 5000);
    EXPECT_NE(told.find(R"("type":103,"flag":)" + session + ","), std::string::npos) << told << "\n" << launch;
    EXPECT_NE(told.find(R"("text":"this client is not connected to the host over ICE")"), std::string::npos) << told;
    if (HasFailure())
        for (const std::string& l : server.lines())
            std::fprintf(stderr, "%.300s\n", l.c_str());
}

// The host relays for two guests over ICE: each member's hub connects through the server's
// addressed signals while they wait; at launch the host captures both guests' agents and each guest
// its agent to the host, and the takes hand them over (a short array is refused and keeps them).
TEST(LobbyMatchFlow, HubCaptureHandsTheConnectedAgentsOverAtLaunch)
{
    turn_fixture::TurnServer stun("velmora-secret");
    if (!stun.running())
        GTEST_SKIP() << "turnserver is not available";
    const std::string port = std::to_string(stun.port());
    lobby_fixture::LobbyServer server({"--turn-secret", "velmora-secret", "--turn-host", "127.0.0.1", "--turn-port", port,
                                       "--stun-host", "127.0.0.1", "--stun-port", port, "--turn-need-account", "0"});
    ASSERT_TRUE(server.running());
    setenv("RNET_HOST_ICE_BIND", "127.0.0.1", 1);
    Drive host("host"), g1("g1"), g2("g2");
    unsetenv("RNET_HOST_ICE_BIND");
    host.run("name Host");
    host.run("prefs 3 0");
    host.run("connect " + server.url());
    host.expect("event welcome");
    host.run("create Room");
    host.expect("event created");
    host.run("relay 1");
    for (Drive* g : {&g1, &g2}) {
        g->run("name Guest");
        g->run("connect " + server.url());
        g->expect("event welcome");
        g->run("list");
        g->expect("list 1");
        g->run("join 0");
        g->expect("event joined");
    }
    // Every hub completes: two agents at the host, one at each guest.
    const auto completed = [](Drive& d, int want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            d.say("hub");
            line = d.expect("hub mode=");
            if (line.find("completed=" + std::to_string(want)) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << line;
        return false;
    };
    ASSERT_TRUE(completed(host, 2));
    ASSERT_TRUE(completed(g1, 1));
    ASSERT_TRUE(completed(g2, 1));

    for (Drive* d : {&host, &g1, &g2}) {
        d->run("bios 1 0 0");
        d->run("ready 1");
    }
    for (Drive* d : {&host, &g1, &g2})
        d->expect("all=1");
    host.run("start");
    for (Drive* d : {&host, &g1, &g2}) {
        d->expect("event launch");
        d->say("launchinfo");
        EXPECT_NE(d->expect("launchinfo").find("pending=1 error= ice=0 host=1"), std::string::npos);
    }
    host.say("take 1");
    EXPECT_NE(host.expect("take ").find("take -1  error=output array too small for 2 seats"), std::string::npos);
    host.say("take 8");
    const std::string taken = host.expect("take ");
    EXPECT_NE(taken.find("take 2 1:p2,2:p3 error="), std::string::npos) << taken;
    for (Drive* g : {&g1, &g2}) {
        g->say("takeguest");
        EXPECT_NE(g->expect("takeguest ").find("takeguest 1 error="), std::string::npos);
    }
    if (HasFailure())
        for (const std::string& l : server.lines())
            std::fprintf(stderr, "%.300s\n", l.c_str());
}

}  // namespace

