// Chat between lobby clients in their own processes through the real lobby_server: room lines with
// server notices, filtering on receipt, the game-wide server chat with its history, a report of a
// line, and the block list sent from the moderation file.
#include "lobby_fixture.h"

#include "lobby_drive_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using lobby_drive_process::Drive;

TEST(LobbyChatFlow, RoomAndServerChatReportsAndBlocks)
{
    lobby_fixture::LobbyServer server;
    ASSERT_TRUE(server.running());
    const std::string url = server.url("ws", "/lobby");
    Drive host("host"), guest("guest"), other("other game");
    struct Who {
        Drive& d;
        const char* name;
        const char* game;
    } all[] = {{host, "Host", "Fight 1.0"}, {guest, "Gäst", "Fight 1.0"}, {other, "Otto", "Race 2.0"}};
    for (Who& w : all) {
        w.d.run(std::string("name ") + w.name);
        w.d.run(std::string("game ") + w.game);
        w.d.run("connect " + url);
        w.d.expect("event welcome");
        w.d.expect("list ");
    }

    guest.run("chat not in a room", -1);
    host.run("create Arena");
    host.expect("room lobby=L1 in=1 host=1");
    guest.run("joinid L1");
    // The server's notice names the joining player but is never the local player's, nor filtered.
    host.expect("chat room seq=1 mine=0 system=1 from= mid= text=Gäst joined.");
    guest.expect("chat room seq=1 mine=0 system=1 from= mid= text=Gäst joined.");

    guest.run("chat you bastard, \"hi\"");
    host.expect("chat room seq=2 mine=0 system=0 from=Gäst mid=m1 text=you *******, \"hi\"");
    guest.expect("chat room seq=2 mine=1 system=0 from=Gäst mid=m1 text=you *******, \"hi\"");

    // Server chat reaches the players of the same game only, and later arrivals get its history.
    host.run("schat hello Fight");
    host.expect("chat server seq=1 mine=1 system=0 from=Host mid=m2 text=hello Fight");
    guest.expect("chat server seq=1 mine=0 system=0 from=Host mid=m2 text=hello Fight");
    other.run("schat hello Race");
    other.expect("chat server seq=1 mine=1 system=0 from=Otto mid=m3 text=hello Race");
    ASSERT_TRUE(server.wait_line("server_chat p3 game \"Race\" to 1"));
    Drive late("late");
    late.run("name Late");
    late.run("game Fight 1.0");
    late.run("connect " + url);
    late.expect("chat server seq=1 mine=0 system=0 from=Host mid=m2 text=hello Fight");

    // The host reports the guest's line by its message id, in the room's scope.
    host.run("report abuse 1");
    EXPECT_TRUE(server.wait_line("chat_report p1 v 1 reason abuse game Fight 1.0 platform psx server 127.0.0.1 "
                                 "lobby L1 scope lobby note 20 bytes mids [m1]"));
    host.run("report abuse 7", -1);  // no such line: nothing to report

    // The block list goes from the moderation file to the server.
    lobby_fixture::TempDir dir;
    guest.run("moderation " + dir.path());
    guest.run("block acct-b 2 Bob", 2);
    guest.run("block acct-c 1 Cy", 1);
    guest.run("block acct-d 2 Dee", 2);
    guest.run("blocks");
    EXPECT_TRUE(server.wait_line("set_blocks p2 [acct-b;acct-d]"));
    std::ifstream in(dir.path() + "/moderation.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\n[ignored]\nacct-c = Cy\n\n[blocked]\nacct-b = Bob\nacct-d = Dee\n"), std::string::npos);
}

}  // namespace
