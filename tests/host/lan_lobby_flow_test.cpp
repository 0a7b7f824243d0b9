// The LAN lobby between lan_drive processes inside the test's network namespace with its veth pair:
// each player has its own executable folder, the host listens on all addresses, and browsing goes out
// as broadcast over the veth link. A second test joins through the shared lobby file.
#include "lobby_drive_process.h"

#include "../temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using lobby_drive_process::Drive;

struct Player {
    TempDir dir;
    Drive d;
    Player(const char* who, const std::string& name) : d(who, LAN_DRIVE_EXE)
    {
        d.run("dir " + dir.path.string());
        d.run("name " + name);
    }
};

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LanLobbyFlow, HostAndTwoRemoteGuests)
{
    Player host("host", "Hana"), g1("guest 1", "Gus"), g2("guest 2", "Gus"), late("late", "Lou");
    host.d.run("settings 8 12 1");
    host.d.run("host 10.99.0.2:7777 Arena 3 secret");
    host.d.expect("lan host=1 joined=0 remote=0 my=-1 started=0 plan=1 count=3 hostslot=0 seats=0:");
    EXPECT_NE(read_file(host.dir.path / "netplay_lan_lobby.txt").find("Arena\nFight\n10.99.0.2:7777\nHana\n"),
              std::string::npos);

    // Browsing finds the lobby through the broadcast, with the host's settings and a latency.
    g1.d.run("browse 300");
    std::string listed;
    for (int tries = 0; tries < 50 && listed.rfind("list 1 ", 0) != 0; ++tries) {
        usleep(20000);
        g1.d.say("list");
        listed = g1.d.expect("list ");
    }
    // The entry takes the beacon's source address (the reply leaves through the veth link's far end).
    EXPECT_EQ(listed.rfind("list 1 10.99.0.2:7777:Arena:1/3:1:", 0), 0u) << listed;
    EXPECT_EQ(listed.substr(listed.rfind(':') + 1), "8");  // the host's input delay
    g1.d.run("join 10.99.0.2:7777 wrong", -2);
    g1.d.run("join 10.99.0.2:7777 secret");
    g1.d.expect("lan host=0 joined=1 remote=1 my=1 started=0 plan=1 count=3 hostslot=0");
    host.d.expect("chat 1 system=1 name= text=Gus has joined.");
    g2.d.run("join 10.99.0.2:7777 secret");
    g2.d.expect("lan host=0 joined=1 remote=1 my=2");
    host.d.expect(":Gus (2)");
    g1.d.expect("text=Gus (2) has joined.");
    late.d.run("join 10.99.0.2:7777 secret", -3);  // full

    // The pulse every 400 ms keeps the seats and sends no further notices.
    usleep(1000 * 1000);
    host.d.run("chat hello all");
    g1.d.expect("system=0 name=Hana text=hello all");
    g2.d.expect("system=0 name=Hana text=hello all");

    // A guest's line goes through the host, filtered where it is shown.
    g1.d.run("chat you bastard");
    host.d.expect("system=0 name=Gus text=you *******", true);
    g2.d.expect("system=0 name=Gus text=you *******", true);

    // A swap between two guests, asked through the host.
    g2.d.run("seat 1");
    g1.d.expect("swap pending=1 from=Gus (2) seat=2 result=0");
    g1.d.run("answer 1");
    // The host publishes the exchange before it tells the requester.
    g2.d.expect("my=1 ");
    g2.d.expect("swap pending=0 from= seat=0 result=2");
    g1.d.expect("my=2 ");

    // The host kicks the guest now in seat 2.
    host.d.run("kick 2");
    g1.d.expect("lan host=0 joined=0 remote=0 my=-1");
    host.d.expect("text=Gus was kicked.");

    // START without content negotiation: the settings and BIOS choice of the older form.
    host.d.run("start 5 scph1001 1a2b3c4d");
    g2.d.expect("started=1 plan=2");
    g2.d.say("startinfo");
    g2.d.expect("startinfo delay=8 prediction=12 rollback=1 bios=scph1001 crc=1a2b3c4d plan=0 caps_delay=-1");
    // Both guests showed their seat secrets long since: the host seals the match, and the guest
    // holds the same key for this start.
    host.d.say("key");
    const std::string key = host.d.expect("key gen=2 key=");
    EXPECT_EQ(key.size(), std::string("key gen=2 key=").size() + 64) << key;
    g2.d.say("key");
    g2.d.expect(key);

    // With negotiation on both ends the caps travel too, and the next start names its generation.
    host.d.run("negotiation 1");
    g2.d.run("negotiation 1");
    host.d.run("settings 4 6 0");
    host.d.run("start 7");
    g2.d.expect("started=1 plan=3");
    g2.d.say("startinfo");
    g2.d.expect("startinfo delay=4 prediction=6 rollback=0 bios=openbios crc=00000000 plan=3 caps_delay=7");

    host.d.run("close");
    g2.d.expect("lan host=0 joined=0 remote=0 my=-1");
    EXPECT_FALSE(std::filesystem::exists(host.dir.path / "netplay_lan_lobby.txt"));
}

TEST(LanLobbyFlow, SameMachineGuestJoinsThroughTheFile)
{
    TempDir shared;
    Drive host("host", LAN_DRIVE_EXE), local("local", LAN_DRIVE_EXE);
    for (Drive* d : {&host, &local})
        d->run("dir " + shared.path.string());
    host.run("name Hana");
    local.run("name Lou");
    host.run("host 127.0.0.1:7790 Den 2");
    local.run("join 127.0.0.1:7790 nope", -2);
    local.run("join 127.0.0.1:7790");
    local.expect("lan host=0 joined=1 remote=0 my=1");
    host.expect(":Lou");  // the host reads the file it shares
    const std::string text = read_file(shared.path / "netplay_lan_lobby.txt");
    EXPECT_NE(text.find("\n2\nHana\nLou\n"), std::string::npos) << text;
    // A guest seated through the file shows no seat secret: the match goes unsealed.
    host.run("start 5");
    host.say("key");
    host.expect("key gen=2 key=-");
    local.run("leave");
    host.expect("seats=0:");
    EXPECT_EQ(read_file(shared.path / "netplay_lan_lobby.txt").find("Lou"), std::string::npos);
}

}  // namespace
