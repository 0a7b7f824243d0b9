// The lobby chat over canned server texts: the two rings, filtering on receipt, own and system
// lines, sending with its preconditions and bounds, and reports.
#include "lobby_wraps.h"

#include "psx/lobby.h"
#include "psx/lobby_conn.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lobby_wraps::last_sent;

// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes. Name and
// account are derived from the id: p1 gives "Name p1" and "acct-p1".
std::string room_line(const std::string& text, const std::string& from_id, const std::string& mid, bool system = false)
{
    return R"({"op":"chat","text":")" + text + R"(","from_player_id":")" + from_id + R"(","from":"Name )" + from_id +
           R"(","mid":")" + mid + R"(","from_account":"acct-)" + from_id + R"(","system":)" +
           (system ? "true" : "false") + "}";
}

// The welcome makes p2 the local player, so lines from p2 are the client's own and those from p1
// are somebody else's.
class LobbyChat : public ::testing::Test {
protected:
    void SetUp() override
    {
        lobby_wraps::fresh_connection();
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");
        psx_lobby_set_game_identity("Fight", "1.0");
        lobby_wraps::sent.clear();
    }
    // The id L7 is what the report test later finds as the lobby.
    void enter_room() { handle_server_json(R"({"op":"joined","lobby_id":"L7","local_slot":1})"); }
    PsxLobbyChatLine room(int i)
    {
        PsxLobbyChatLine l{};
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. On failure the caller gets a zeroed line.
        EXPECT_EQ(psx_lobby_chat_get(i, &l), 1);
        return l;
    }
};

TEST_F(LobbyChat, RoomRingKeepsTheLatest64WithRunningSequence)
{
    enter_room();
    for (int i = 1; i <= 65; ++i)
        handle_server_json(room_line("line " + std::to_string(i), "p1", "m" + std::to_string(i)).c_str());
    ASSERT_EQ(psx_lobby_chat_count(), 64);
    EXPECT_STREQ(room(0).text, "line 2");
    EXPECT_EQ(room(0).seq, 2);
    EXPECT_STREQ(room(63).text, "line 65");
    EXPECT_EQ(room(63).seq, 65);
    PsxLobbyChatLine l{};
    // An index equal to the count, a negative one and a null target all return 0.
    EXPECT_EQ(psx_lobby_chat_get(64, &l), 0);
    EXPECT_EQ(psx_lobby_chat_get(-1, &l), 0);
    EXPECT_EQ(psx_lobby_chat_get(0, nullptr), 0);

    // Clearing empties the ring; numbering runs on.
    psx_lobby_chat_clear();
    EXPECT_EQ(psx_lobby_chat_count(), 0);
    handle_server_json(room_line("after", "p1", "m66").c_str());
    ASSERT_EQ(psx_lobby_chat_count(), 1);
    // 65 lines came before the clearing, so this one is number 66 even though it is alone in the
    // ring.
    EXPECT_EQ(room(0).seq, 66);
    // An empty text is dropped.
    handle_server_json(room_line("", "p1", "m67").c_str());
    EXPECT_EQ(psx_lobby_chat_count(), 1);
}

TEST_F(LobbyChat, LinesAreFilteredMarkedMineAndSystemLinesKeptAsSent)
{
    enter_room();
    handle_server_json(room_line("you bastard", "p1", "m1").c_str());
    handle_server_json(room_line("my bastard line", "p2", "m2").c_str());
    // The notice carries the local player's id, a filtered word, a message id and an account.
    // Being a system line wins over all of them: it is not mine, keeps its text, and loses both
    // the message id and the account.
    handle_server_json(room_line("bastard joined.", "p2", "m3", true).c_str());
    const PsxLobbyChatLine other = room(0), mine = room(1), notice = room(2);
    EXPECT_STREQ(other.text, "you *******");
    EXPECT_STREQ(other.from_player_id, "p1");
    EXPECT_STREQ(other.from, "Name p1");
    EXPECT_STREQ(other.mid, "m1");
    EXPECT_STREQ(other.from_account, "acct-p1");
    EXPECT_EQ(other.mine, 0);
    EXPECT_EQ(other.system, 0);
    EXPECT_EQ(mine.mine, 1);
    EXPECT_STREQ(mine.text, "my ******* line");
    EXPECT_STREQ(notice.text, "bastard joined.");
    EXPECT_EQ(notice.system, 1);
    EXPECT_EQ(notice.mine, 0);
    EXPECT_STREQ(notice.mid, "");
    EXPECT_STREQ(notice.from_account, "");

    // Server chat: no notices, own lines are mine, a long text is cut to its field.
    const std::string long_text(300, 'z');
    // The system flag is set here but ignored for server chat, so the line still counts as mine.
    handle_server_json((R"({"op":"server_chat","text":")" + long_text +
                        R"(","from_player_id":"p2","from":"Me","mid":"s1","from_account":"a","system":true})")
                           .c_str());
    PsxLobbyChatLine s{};
    ASSERT_EQ(psx_lobby_server_chat_get(0, &s), 1);
    EXPECT_EQ(s.mine, 1);
    EXPECT_EQ(s.system, 0);
    // 255 of the 300 characters, plus the terminator.
    EXPECT_EQ(std::string(s.text), long_text.substr(0, 255));
    EXPECT_EQ(s.seq, 1);

    // Entering another room empties the room ring but not the server ring; a disconnect both.
    handle_server_json(R"({"op":"left"})");
    EXPECT_EQ(psx_lobby_chat_count(), 0);
    EXPECT_EQ(psx_lobby_server_chat_count(), 1);
    // Leaving the room above spared the server ring; this reset is what empties it.
    lobby_client_reset_keep_identity();
    EXPECT_EQ(psx_lobby_server_chat_count(), 0);
}

TEST_F(LobbyChat, SendingNeedsItsPreconditionsAndCutsAtTheBound)
{
    EXPECT_EQ(psx_lobby_send_chat("hi"), -1);  // outside a room
    // Server chat needs a connection but no room. The quotes are escaped on the way out.
    ASSERT_EQ(psx_lobby_send_server_chat("hi \"all\""), 0);
    EXPECT_EQ(last_sent(), R"({"op":"server_chat","game_name":"Fight","text":"hi \"all\""})");
    enter_room();
    lobby_wraps::sent.clear();
    EXPECT_EQ(psx_lobby_send_chat(""), -1);
    EXPECT_EQ(psx_lobby_send_chat(nullptr), -1);
    EXPECT_TRUE(lobby_wraps::sent.empty());
    ASSERT_EQ(psx_lobby_send_chat(std::string(600, 'a').c_str()), 0);
    EXPECT_EQ(last_sent(), R"({"op":"chat","text":")" + std::string(518, 'a') + R"("})");
    // The bound applies to the escaped text. Each quote becomes two bytes, so 259 of them fill the
    // same 518 bytes that held 518 plain letters, and the cut never splits an escape.
    ASSERT_EQ(psx_lobby_send_chat(std::string(300, '"').c_str()), 0);
    std::string quotes;
    for (int i = 0; i < 259; ++i)
        quotes += "\\\"";
    EXPECT_EQ(last_sent(), R"({"op":"chat","text":")" + quotes + R"("})");
    EXPECT_EQ(psx_lobby_chat_count(), 0);  // own lines come back from the server
    // The room is still entered, so the refusals below come from the connection alone.
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_send_chat("hi"), -1);
    EXPECT_EQ(psx_lobby_send_server_chat("hi"), -1);
}

TEST_F(LobbyChat, ReportsCarryTheRoomOrTheServerScope)
{
    // The empty id stands for a line without one, such as a system notice.
    const char* mids[] = {"s1", ""};
    // The count is 2 but only s1 is listed, as empty ids are skipped. The null reason is sent as
    // "other", and outside a room the scope is the server.
    ASSERT_EQ(psx_lobby_report_chat(mids, 2, nullptr, "n"), 0);
    EXPECT_EQ(last_sent(), R"({"op":"chat_report","v":1,"reason":"other","note":"n","game":"Fight",)"
                           R"("game_version":"1.0","platform":"psx","server":"","lobby":"","scope":"server",)"
                           R"("mids":["s1"]})");
    enter_room();
    ASSERT_EQ(psx_lobby_report_chat(mids, 1, "abuse", ""), 0);
    EXPECT_NE(last_sent().find(R"("lobby":"L7","scope":"lobby","mids":["s1"]})"), std::string::npos);
    lobby_wraps::sent.clear();
    // Only the empty id is passed, so nothing remains to report and nothing is sent.
    EXPECT_EQ(psx_lobby_report_chat(mids + 1, 1, "abuse", ""), -1);
    EXPECT_EQ(psx_lobby_report_chat(nullptr, 0, "abuse", ""), -1);
    EXPECT_TRUE(lobby_wraps::sent.empty());
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_report_chat(mids, 1, "abuse", ""), -1);
}

}  // namespace
