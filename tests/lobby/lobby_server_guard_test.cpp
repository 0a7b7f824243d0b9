// The test lobby server against hostile clients and strangers, inside the test's network
// namespace: what one member sends reaches the others only as its own fields, its log holds no
// secret and no forged line, and connections, chat, rooms and TURN credentials stay bounded.
#include "lobby_fixture.h"

#include "lobby_drive_process.h"
#include "raw_lobby_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using lobby_drive_process::Drive;
using lobby_fixture::LobbyServer;

// Carries neither a session nor a "seal" field, so a client that greets with it counts as a guest,
// and in the launch test as a member that does not seal.
const std::string kHello = R"({"op":"hello","display_name":"Mallory","game_name":"Fight"})";

// The name and password go into the JSON unescaped, so callers must pass text without quotes,
// backslashes or control characters. The room has two slots: one guest fills it.
std::string create_text(const std::string& name, const std::string& password = "")
{
    return R"({"op":"create","name":")" + name + R"(","game_name":"Fight","game_version":"1.0","password":")" +
           password + R"(","max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:7777","display_name":"M"})";
}

// A raw client that said hello and created a room; empty when the server refused.
std::string create_room(RawLobbyClient& c, const std::string& name)
{
    // Exactly one message is read after the two sends, and anything but "created" counts as a
    // refusal. The client must therefore have no earlier message still waiting.
    c.send(kHello);
    c.send(create_text(name));
    const std::string reply = c.next();
    return reply.find("\"op\":\"created\"") != std::string::npos ? reply : std::string();
}

// Makes one pass over the lines and does not retry. A caller that expects a line first waits, with
// wait_line, for one the server logs later.
bool any_line(LobbyServer& server, const std::string& text)
{
    for (const std::string& l : server.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// The host is a real client process, which shows what a client makes of the guest's message. The
// guest is a raw one, so its JSON can carry fields of the test's choosing.
TEST(LobbyServerGuard, AGuestsOffersReachTheRoomAsTheirOwnFieldsOnly)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    Drive host("host");
    host.run("name Hana");
    host.run("game Fight 1.0");
    host.run("connect " + server.url());
    host.expect("event welcome");
    host.run("create Arena pw");
    // The baseline: delay=3 here must still be 3 after the guest's message, which tries to bring
    // in 19.
    host.expect("room lobby=L1 in=1 host=1 slot=0 spect=0 count=1 max=2 all=0 launch=0 delay=3");

    RawLobbyClient guest(server.port());
    ASSERT_TRUE(guest.welcomed());
    guest.send(kHello);
    guest.send(R"({"op":"join","lobby_id":"L1","password":"pw","guest_bind":"0.0.0.0:7778","display_name":"Mallory",)"
               R"("game_name":"Fight","game_version":"1.0"})");
    ASSERT_FALSE(guest.next_op("joined").empty());
    // Each offer mixes fields that belong to it with others that would change the match if they
    // were passed on: a delay of 19, a relay slot, a session id.
    guest.send(R"({"op":"set_ready","ready":true,"bios_offer":{"can_openbios":true,"match_caps":{"input_delay":19,)"
               R"("rollback":true,"guest_memcard":true,"force_turn":true},"relay_host_slot":1},)"
               R"("memcard_offer":{"has_card":true,"share":false,"session_id":77}})");
    // The host's client keeps the room it made: delay 3, the guest ready.
    host.expect("delay=3 members=0:p1:Hana:0:0,1:p2:Mallory:1:0");
    const std::string update = guest.next_op("lobby_update");
    const size_t offer = update.find("\"bios_offer\":");
    ASSERT_NE(offer, std::string::npos) << update;
    // The cut ends at the first closing brace, which is the whole offer only while it is flat. A
    // nested object such as match_caps would end it early and fail the comparison too. The
    // expected text also holds fields the guest never sent, such as "prefer" and "retail_crc".
    EXPECT_EQ(update.substr(offer, update.find('}', offer) - offer + 1),
              R"("bios_offer":{"v":1,"prefer":"openbios","can_openbios":true,"can_scph1001":false,"retail_crc":"00000000"})");
    // The closing brace is part of the searched text, so a session_id passed on after "share"
    // would break the match.
    EXPECT_NE(update.find(R"("memcard_offer":{"v":1,"has_card":true,"share":false})"), std::string::npos) << update;
    // Searches the entire update, in case a field was moved out of its offer. The delay is
    // searched with its value, since a delay of 3 set by the room itself would be no leak.
    for (const char* smuggled : {"input_delay\":19", "relay_host_slot", "\"session_id\":77"})
        EXPECT_EQ(update.find(smuggled), std::string::npos) << smuggled << " in " << update;
}

// One client sends each kind of risky text in turn, and the log is read once the last message has
// been logged. The size checks show that the messages were logged at all, so the absence checks
// further down mean something.
TEST(LobbyServerGuard, TheLogHoldsOpsAndSizesButNoSecretOrForgedLine)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    RawLobbyClient c(server.port());
    ASSERT_TRUE(c.welcomed());
    const std::string hello = R"({"op":"hello","display_name":"Ann","game_name":"Fight","session":"sess-0123456789abcdef"})";
    c.send(hello);
    c.send(create_text("Room", "hunter2-secret"));
    ASSERT_FALSE(c.next_op("created").empty());
    // In this raw string the \n is a JSON escape. The server decodes it to a real newline, and a
    // log that printed the text as it came would then show a second line looking like the server's
    // own.
    c.send(R"({"op":"chat","text":"hi\nlobby_server: room L9 closed"})");
    ASSERT_FALSE(c.next_op("chat").empty());
    c.send(R"({"op":"set_host_endpoint","host_endpoint":"10.0.0.1:7777\u001b[2J"})");
    ASSERT_FALSE(c.next_op("host_endpoint_ok").empty());
    c.send("not json at all");
    c.send(R"({"op":"echo"})");
    ASSERT_FALSE(c.next_op("echo").empty());
    // Messages of one connection are logged in the order sent, so once the echo's line is there
    // the earlier ones are too. The 13 bytes are the length of {"op":"echo"}.
    ASSERT_TRUE(server.wait_line("text p1 echo 13 bytes"));

    EXPECT_TRUE(any_line(server, "text p1 hello " + std::to_string(hello.size()) + " bytes"));
    EXPECT_TRUE(any_line(server, "text p1 not a JSON object, 15 bytes"));
    // The size is that of the decoded text: 2 for "hi", 1 for the newline and 28 for the rest make
    // 31. The escaped form would count 32.
    EXPECT_TRUE(any_line(server, "chat p1 in L1 " + std::to_string(std::string("hi\nlobby_server: room L9 closed").size()) + " bytes"));
    // The escape byte must appear as the four plain characters \x1b, and the rest of the text
    // stays readable.
    EXPECT_TRUE(any_line(server, "set_host_endpoint p1 10.0.0.1:7777\\x1b[2J"));
    for (const std::string& l : server.lines()) {
        EXPECT_EQ(l.find("sess-0123456789abcdef"), std::string::npos) << l;
        EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
        // Compares the whole line, because a newline logged raw would leave the end of the chat
        // text standing as a line of its own.
        EXPECT_NE(l, "lobby_server: room L9 closed");
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
    }
}

// One limit to test: the server's arguments and the source address of each connection, in the
// order they are opened.
struct ConnectionCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> sources;  // the last is one too many
};

TEST(LobbyServerGuard, ConnectionsAreBoundedOverallAndPerAddress)
{
    // Both cases allow three connections and try four. The second uses four different loopback
    // addresses, so no single address has more than one and just the overall limit can refuse.
    const ConnectionCase cases[] = {
        {"per address", {"--max-connections-per-address", "3"}, {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"}},
        {"overall", {"--max-connections", "3"}, {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}},
    };
    for (const ConnectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyServer server(c.args);
        ASSERT_TRUE(server.running());
        // Holds the clients open, since the last one is refused only while the others keep their
        // places. The pointers let one be closed on its own.
        std::vector<std::unique_ptr<RawLobbyClient>> open;
        // Stops one short of the end: with four sources, i runs from 0 to 2.
        for (size_t i = 0; i + 1 < c.sources.size(); ++i) {
            open.push_back(std::make_unique<RawLobbyClient>(server.port(), c.sources[i]));
            EXPECT_TRUE(open.back()->welcomed()) << i;
        }
        RawLobbyClient extra(server.port(), c.sources.back());
        EXPECT_FALSE(extra.welcomed());
        EXPECT_TRUE(server.wait_line("refused a connection from " + c.sources.back() + ": too many connections"));
        // A place freed is a place again.
        open.front().reset();
        // The server notices the close in its own time. Connecting before it has logged this could
        // find the place still taken.
        ASSERT_TRUE(server.wait_line("closed p1"));
        RawLobbyClient again(server.port(), c.sources.back());
        EXPECT_TRUE(again.welcomed());
    }
}

// Three clients miss the limit at different stages: one sends nothing, one is welcomed but sends
// no message, and one leaves its request unfinished. The fourth speaks in time and must stay.
TEST(LobbyServerGuard, AClientThatSendsNothingInTimeIsDropped)
{
    LobbyServer server({"--first-frame-ms", "300"});
    ASSERT_TRUE(server.running());
    RawLobbyClient silent(server.port(), "", false);
    RawLobbyClient upgraded(server.port());
    ASSERT_TRUE(upgraded.welcomed());
    RawLobbyClient slow(server.port(), "", false);
    // The blank line that ends an HTTP header block is missing, so bytes arrive but the request is
    // never complete.
    slow.send_raw("GET /lobby HTTP/1.1\r\nHost: x\r\n");
    RawLobbyClient talking(server.port());
    ASSERT_TRUE(talking.welcomed());
    talking.send(kHello);
    EXPECT_TRUE(silent.ended_within(3000));
    EXPECT_TRUE(upgraded.ended_within(3000));
    EXPECT_TRUE(slow.ended_within(3000));
    // Watches for 500 ms, longer than the 300 ms limit, so a deadline that still applied after the
    // hello would show here.
    EXPECT_FALSE(talking.ended_within(500));
    EXPECT_TRUE(server.wait_line("nothing complete within 300 ms"));
}

// Reads the address space a process has mapped, in KiB, from Linux's /proc. Returns 0 if the file
// cannot be read or has no such line.
long vm_size_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The 7 skips "VmSize:"; atol then passes over the blanks and stops before the unit, so
    // "VmSize:   123456 kB" gives 123456.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::atol(line.c_str() + 7);
    return 0;
}

// With its address space nearly spent the server cannot start a thread for a new connection: that
// connection is closed and the server goes on serving the others.
TEST(LobbyServerGuard, AConnectionWithoutAThreadIsClosedAndTheServerServesOn)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    // Connected before the limit is set, so it already has what it needs and can show later that
    // the server still answers.
    RawLobbyClient first(server.port());
    ASSERT_TRUE(first.welcomed());
    // Room for a couple of thread stacks (8 MiB each) above what the server maps now.
    const rlimit limit{rlim_t(vm_size_kib(server.pid()) + 20 * 1024) * 1024, RLIM_INFINITY};
    // Limits the running server, not the test. If it maps 100000 KiB, the limit is (100000 +
    // 20480) * 1024 = 123371520 bytes: two 8 MiB stacks fit in the added 20 MiB, a third does not.
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
    // Keeps the connections open, so that the threads they got go on using address space.
    std::vector<std::unique_ptr<RawLobbyClient>> more;
    // Looks for the log line before each new connection and stops once it is there, so the last
    // client added is one that got no thread. Eight tries are more than the space allows.
    for (int i = 0; i < 8 && !server.wait_line("no thread for a connection", 10); ++i)
        more.push_back(std::make_unique<RawLobbyClient>(server.port()));
    ASSERT_TRUE(server.wait_line("no thread for a connection from 127.0.0.1; closed it"));
    EXPECT_FALSE(more.back()->welcomed());
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running; a server that had died
    // would give its pid.
    EXPECT_EQ(waitpid(server.pid(), &status, WNOHANG), 0);
    first.send(R"({"op":"echo","n":1})");
    EXPECT_EQ(first.next_op("echo"), R"({"op":"echo","n":1})");
}

TEST(LobbyServerGuard, ServerChatKeepsBoundedLinesOfBoundedGames)
{
    // The chat rate is raised far above the 40 lines sent below, so the rate limit does not hide
    // the bound on stored lines.
    LobbyServer server({"--chat-lines-per-min", "1000"});
    ASSERT_TRUE(server.running());
    RawLobbyClient talker(server.port());
    ASSERT_TRUE(talker.welcomed());
    talker.send(kHello);
    const std::string long_text(5000, 'w');
    for (int g = 0; g < 40; ++g)
        talker.send(R"({"op":"server_chat","game_name":"g)" + std::to_string(g) + R"(","text":")" + long_text + "\"}");
    // The newcomers may connect only after the last line was handled, or they could be sent an
    // earlier state of the history.
    ASSERT_TRUE(server.wait_line("server_chat p1 game \"g39\""));
    // The oldest games' lines are gone; the newest game's line is kept, cut to its bound.
    RawLobbyClient late_old(server.port());
    late_old.send(R"({"op":"hello","display_name":"Old","game_name":"g0"})");
    EXPECT_TRUE(late_old.next_op("server_chat", 500).empty());
    RawLobbyClient late_new(server.port());
    late_new.send(R"({"op":"hello","display_name":"New","game_name":"g39"})");
    const std::string line = late_new.next_op("server_chat");
    // The quotes on both sides make the length exact: 511 characters of the 5000 sent, no more and
    // no fewer. A failure prints the size instead of the long line.
    EXPECT_NE(line.find("\"text\":\"" + std::string(511, 'w') + "\""), std::string::npos) << line.size();
}

TEST(LobbyServerGuard, ChatFromOneAddressIsRateLimited)
{
    LobbyServer server({"--chat-lines-per-min", "5"});
    ASSERT_TRUE(server.running());
    // Neither names a source address, so both come from the same one and share its allowance.
    RawLobbyClient a(server.port()), b(server.port());
    ASSERT_FALSE(create_room(a, "Talk").empty());
    b.send(kHello);
    // Five lines a minute for the address of both: three room lines, two server lines, and the
    // sixth line is refused.
    for (int i = 0; i < 3; ++i) {
        a.send(R"({"op":"chat","text":"room"})");
        // Waiting for each line to come back fixes the order across the two connections: all of
        // A's lines are counted before B sends its own.
        EXPECT_FALSE(a.next_op("chat").empty()) << i;
    }
    for (int i = 0; i < 2; ++i) {
        b.send(R"({"op":"server_chat","game_name":"Fight","text":"all"})");
        EXPECT_FALSE(b.next_op("server_chat").empty()) << i;
    }
    b.send(R"({"op":"server_chat","game_name":"Fight","text":"all"})");
    EXPECT_NE(b.next_op("error").find("\"code\":\"chat_rate\""), std::string::npos);
}

// Tests the two bounds in one server run: the third room from one address is refused while another
// address may still open one, then the idle limit separates a silent room from a busy one.
TEST(LobbyServerGuard, RoomsAreBoundedPerAddressAndIdleRoomsClose)
{
    LobbyServer server({"--rooms-per-address", "2", "--room-idle-secs", "2"});
    ASSERT_TRUE(server.running());
    // The order of creation matters: the third client is p3, the name the log line below is
    // expected to hold.
    RawLobbyClient a(server.port()), b(server.port()), c(server.port()), other(server.port(), "127.0.0.2");
    ASSERT_FALSE(create_room(a, "A").empty());
    ASSERT_FALSE(create_room(b, "B").empty());
    EXPECT_TRUE(create_room(c, "C").empty());
    EXPECT_TRUE(server.wait_line("error p3 lobby_limit"));
    EXPECT_FALSE(create_room(other, "D").empty());
    // B keeps its room busy; A says nothing and loses its room.
    for (int i = 0; i < 6; ++i) {
        // Six reports 500 ms apart cover three seconds, more than the two-second idle limit, with
        // no gap near that limit.
        b.send(R"({"op":"path_report","path":"direct"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(a.next_op("lobby_closed", 2000).empty());
    EXPECT_TRUE(server.wait_line("room L1 closed (idle)"));
    // Must follow soon after the loop: B's last report was about half a second before the loop
    // ended, and its room may rightly close two seconds after that report.
    EXPECT_FALSE(any_line(server, "room L2 closed"));
}

// A launch hands out a session key only when every member said in its hello that it seals its
// datagrams with it: a member that would not could never link with those that do.
TEST(LobbyServerGuard, ALaunchCarriesASessionKeyOnlyWhenEveryMemberSeals)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    RawLobbyClient host(server.port()), guest(server.port());
    host.send(R"({"op":"hello","display_name":"H","game_name":"Fight","seal":1})");
    host.send(create_text("Sealed"));
    ASSERT_FALSE(host.next_op("created").empty());
    guest.send(kHello);
    guest.send(R"({"op":"join","lobby_id":"L1","password":"","display_name":"G"})");
    ASSERT_FALSE(guest.next_op("joined").empty());
    host.send(R"({"op":"set_ready","ready":true})");
    guest.send(R"({"op":"set_ready","ready":true})");
    // Starts with an empty text so that at least one update is read, then skips updates until one
    // says all are ready. It fails when no further update arrives.
    for (std::string u; u.find("\"all_ready\":true") == std::string::npos;)
        ASSERT_FALSE((u = host.next_op("lobby_update")).empty());
    host.send(R"({"op":"start"})");
    EXPECT_EQ(host.next_op("launch").find("session_key"), std::string::npos);
    EXPECT_EQ(guest.next_op("launch").find("session_key"), std::string::npos);

    // A second hello from inside the room changes what the guest said about sealing, without
    // leaving or joining again.
    guest.send(R"({"op":"hello","display_name":"G","game_name":"Fight","seal":1})");
    // The host starts from another connection, which has no fixed order with this one. The echo's
    // answer proves that the hello before it has been handled.
    guest.send(R"({"op":"echo"})");
    ASSERT_FALSE(guest.next_op("echo").empty());
    host.send(R"({"op":"start"})");
    const std::string a = host.next_op("launch"), b = guest.next_op("launch");
    const size_t at = a.find("\"session_key\":\"");
    ASSERT_NE(at, std::string::npos) << a;
    // The field name with its quotes and colon is 15 characters, followed by 64 of key and the
    // closing quote. The next check finds that quote in last place, which shows the key is not
    // longer.
    const std::string key = a.substr(at, 15 + 64 + 1);
    EXPECT_EQ(key.back(), '"');
    // Both members must receive the same key, or neither could open what the other seals.
    EXPECT_NE(b.find(key), std::string::npos) << b;
}

// Drives signed in to the server's one account, through the account service.
void sign_in(Drive& d, const LobbyServer& server, const lobby_fixture::TempDir& dir)
{
    const std::string secret = dir.path() + "/netplay_secret";
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // and closes it before the client is told to read it.
    std::ofstream(secret) << "acctA secret-a\n";
    d.run("signin " + secret + " " + server.url());
    // Signing in goes on in the background, so the state is polled every 50 ms, up to 100 times,
    // and the connection is made afterwards.
    for (int i = 0; i < 100; ++i) {
        d.say("account");
        if (d.expect("account state=").find("state=2") != std::string::npos)
            break;
        usleep(50000);
    }
    d.run("name Ann");
    d.run("game Fight 1.0");
    d.run("connect " + server.url());
    d.expect("event welcome");
}

// Checks each condition alone before both together: a guest in a room, then an account without a
// room, then an account in its room.
TEST(LobbyServerGuard, TurnCredentialsGoOnlyToSignedInMembersAndRoomsArePerAccount)
{
    LobbyServer server({"--turn-secret", "s", "--turn-host", "127.0.0.1", "--auth-account", "acctA:secret-a:Ann",
                        "--rooms-per-account", "1"});
    ASSERT_TRUE(server.running());
    // A guest in a room is refused.
    RawLobbyClient guest(server.port());
    ASSERT_FALSE(create_room(guest, "Guest").empty());
    guest.send(R"({"op":"get_turn_credentials"})");
    EXPECT_EQ(guest.next_op("turn_credentials"), R"({"op":"turn_credentials","ok":false,"error":"not signed in"})");

    // Signed in but in no room: refused too.
    lobby_fixture::TempDir dir_a, dir_b;
    // Declared after the directories, so the client processes are destroyed before the files they
    // were given.
    Drive signed_in("signed"), same_account("same");
    sign_in(signed_in, server, dir_a);
    signed_in.run("turnreq");
    signed_in.expect("event turn_credentials");  // the answer to the request after "welcome"
    signed_in.expect("event turn_credentials");  // and to this one
    signed_in.say("turn");
    EXPECT_NE(signed_in.expect("turn ok=").find("turn ok=0 "), std::string::npos);
    // In its own room it gets them, valid ten minutes.
    signed_in.run("create Mine");
    // The guest still holds L1, so this room is L2.
    signed_in.expect("room lobby=L2 in=1 host=1");
    std::string creds;
    // "turn" shows the latest answer the client has, which may still be the earlier refusal, so
    // the request is repeated until an accepted one shows up.
    for (int i = 0; i < 100 && creds.find("turn ok=1") == std::string::npos; ++i) {
        signed_in.run("turnreq");
        signed_in.say("turn");
        creds = signed_in.expect("turn ok=");
        usleep(50000);
    }
    EXPECT_NE(creds.find("turn ok=1 ttl=600 user="), std::string::npos) << creds;
    // One room an account: the same account on another connection cannot open a second.
    sign_in(same_account, server, dir_b);
    same_account.run("create Second");
    // The first connection is still in its room and uses up the account's single place.
    same_account.expect("event error lobby_limit");
}

}  // namespace
