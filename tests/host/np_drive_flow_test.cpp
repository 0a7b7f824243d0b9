// Launcher netplay flows end to end: np_drive processes go through the launcher's netplay table
// in its calling order, from entering a room to a running lockstep match, back through the rematch
// reset into a second match. Inside the test's own network namespace.
#include "lobby_drive_process.h"
#include "net/lobby_fixture.h"
#include "net/turn_fixture.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using lobby_drive_process::Drive;

struct Player {
    TempDir own;
    Drive d;
    Player(const char* who, const std::string& name, const std::string& dir = {}) : d(who, NP_DRIVE_EXE)
    {
        d.run("dir " + (dir.empty() ? own.path.string() : dir));
        d.run("name " + name);
    }
};

// An environment variable the driver processes inherit, for one test's life.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~ScopedEnv() { unsetenv(name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// A wait command, given time beyond its own limit to report.
void wait_for(Drive& d, const std::string& what, int ms)
{
    d.say("wait " + what + " " + std::to_string(ms));
    d.expect("done wait 0", true, ms + 5000);
}

// The pad hash of a finished match, after checking its launch line (starting with launch and
// holding also).
std::string played(Drive& d, int match, const std::string& launch, const std::string& also = {})
{
    const std::string l = d.expect("launch " + launch, false, 10000);
    EXPECT_NE(l.find(also), std::string::npos) << l;
    const std::string line = d.expect("velmora: netplay ticks=", false, 20000);
    d.expect("match " + std::to_string(match) + " rc=0", true, 5000);
    return line.substr(line.find("delay="));
}

// Both sides play the same ticks with their own seeds; equal hashes mean both saw every seat's
// pads on the same ticks.
void two_matches(Player& host, Player& guest, const std::string& host_launch, const std::string& guest_launch,
                 int delay)
{
    for (int match = 1; match <= 2; ++match) {
        SCOPED_TRACE("match " + std::to_string(match));
        host.d.run("start");
        const std::string h = played(host.d, match, host_launch);
        const std::string g = played(guest.d, match, guest_launch);
        EXPECT_EQ(h.rfind("delay=" + std::to_string(delay) + " pads=", 0), 0u) << h;
        EXPECT_EQ(h, g);
        // The rematch reset leaves both in the room, not started; a remote guest's next join pulse
        // makes it a peer of the host again.
        wait_for(host.d, "members 2", 3000);
        wait_for(guest.d, "lobby", 3000);
        host.d.run("sleep 600");
    }
}

TEST(NpDriveLanFlow, RemoteGuestPlaysTwoMatches)
{
    Player host("host", "Hana"), guest("guest", "Gus");
    for (Player* p : {&host, &guest}) {
        p->d.run("rollback 0");
        p->d.run("pads " + std::string(p == &host ? "7" : "9") + " 120");
    }
    host.d.run("delay 3");
    host.d.say("create 1 127.0.0.1:7777 Arena");
    host.d.expect("endpoint 127.0.0.1:7777");
    host.d.expect("done create 0");
    guest.d.run("join lan:127.0.0.1:7777 -");
    wait_for(guest.d, "lobby", 2000);
    wait_for(host.d, "members 2", 3000);
    host.d.say("members");
    host.d.expect("members 2 0:Hana:1:1,1:Gus:0:0");
    // The guest took the host's delay with its start; both play delay mode.
    two_matches(host, guest, "slot=0 seats=2 bind=0.0.0.0:7777 peer= session=",
                "slot=1 seats=2 bind=0.0.0.0:0 peer=127.0.0.1:7777 session=", 3);
}

TEST(NpDriveLanFlow, SameMachineGuestThroughTheSharedFile)
{
    TempDir shared;
    Player host("host", "Hana", shared.path.string()), guest("guest", "Gus", shared.path.string());
    for (Player* p : {&host, &guest}) {
        p->d.run("rollback 0");
        p->d.run("pads " + std::string(p == &host ? "3" : "4") + " 90");
    }
    host.d.run("create 1 127.0.0.1:7791 Den secret");
    guest.d.run("join lan:127.0.0.1:7791 nope", -2);
    guest.d.run("join lan:127.0.0.1:7791 secret");
    guest.d.say("members");
    guest.d.expect("members 2 0:Hana:1:0,1:Gus:0:1");
    two_matches(host, guest, "slot=0 seats=2 bind=0.0.0.0:7791 peer= session=",
                "slot=1 seats=2 bind=0.0.0.0:0 peer=127.0.0.1:7791 session=", 6);
}

// Online rooms on the test lobby server beside coturn: the host creates, the guest finds the room
// by name in the list and joins; each path below plays two matches with a rematch between.
class NpDriveOnlineFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    // Host and guest in one room with the host's path preferences set before it is created.
    void seat(Player& host, Player& guest, const std::vector<std::string>& host_prefs)
    {
        for (Player* p : {&host, &guest}) {
            p->d.run("url " + server_->url());
            p->d.run("rollback 0");
            p->d.run("pads " + std::string(p == &host ? "5" : "6") + " 120");
            p->d.run("connect");
            wait_for(p->d, "connected", 5000);
        }
        for (const std::string& pref : host_prefs)
            host.d.run(pref);
        host.d.say("create 0 127.0.0.1:7777 Online");
        host.d.expect("endpoint 127.0.0.1:7777");
        host.d.expect("done create 0");
        wait_for(host.d, "lobby", 5000);
        guest.d.run("scope 2");
        guest.d.say("joinnamed Online - 5000");
        guest.d.expect("done joinnamed 0", true, 10000);
        wait_for(guest.d, "lobby", 5000);
        wait_for(host.d, "members 2", 5000);
    }
    std::unique_ptr<turn_fixture::TurnServer> turn_;
    std::unique_ptr<lobby_fixture::LobbyServer> server_;
};

// The server relays the input: both send to its UDP relay endpoint.
TEST_F(NpDriveOnlineFlow, ServerInputRelay)
{
    start_server({"--input-relay", "1"});
    Player host("host", "Hana"), guest("guest", "Gus");
    seat(host, guest, {"relay_host 0", "input_relay 1"});
    for (int match = 1; match <= 2; ++match) {
        SCOPED_TRACE("match " + std::to_string(match));
        wait_for(host.d, "ready", 5000);
        host.d.run("start");
        const std::string h = played(host.d, match, "slot=0 seats=2 ");
        const std::string g = played(guest.d, match, "slot=1 seats=2 ");
        EXPECT_EQ(h, g);
        wait_for(host.d, "lobby", 3000);
    }
    EXPECT_TRUE(server_->wait_line("launched (relay)"));
}

// The host carries the match on its own UDP port and the guest dials it directly.
TEST_F(NpDriveOnlineFlow, DirectToTheHostsPort)
{
    start_server();
    Player host("host", "Hana"), guest("guest", "Gus");
    seat(host, guest, {"via_ice 0"});
    for (int match = 1; match <= 2; ++match) {
        SCOPED_TRACE("match " + std::to_string(match));
        wait_for(host.d, "ready", 5000);
        host.d.run("start");
        const std::string h = played(host.d, match, "slot=0 seats=2 ");
        const std::string g = played(guest.d, match, "slot=1 seats=2 ");
        EXPECT_EQ(h, g);
        wait_for(host.d, "lobby", 3000);
    }
    EXPECT_TRUE(server_->wait_line("launched (host)"));
}

// The default online path: the host relays the match over its ICE hub, the connections made in
// the waiting room carrying the match.
TEST_F(NpDriveOnlineFlow, HostRelayOverTheIceHub)
{
    start_server();
    // The namespace has only loopback, which ICE leaves out of its own address search.
    const ScopedEnv bind("RNET_HOST_ICE_BIND", "127.0.0.1");
    Player host("host", "Hana"), guest("guest", "Gus");
    seat(host, guest, {});
    for (int match = 1; match <= 2; ++match) {
        SCOPED_TRACE("match " + std::to_string(match));
        // Play starts once the waiting room's connections are up, on both ends.
        wait_for(host.d, "status Seat 2: connected", 10000);
        wait_for(guest.d, "status Connection to the host: connected", 10000);
        wait_for(host.d, "ready", 5000);
        host.d.run("start");
        const std::string h = played(host.d, match, "slot=0 seats=2 ", " host=1 hub=1 ");
        const std::string g = played(guest.d, match, "slot=1 seats=2 ", " host=1 hub=1 ");
        EXPECT_EQ(h, g);
        wait_for(host.d, "lobby", 3000);
    }
    EXPECT_TRUE(server_->wait_line("launched (host)"));
}

}  // namespace
