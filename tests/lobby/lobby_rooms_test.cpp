// The room layer over canned server texts: requests and their preconditions, the member table,
// the join information with its endpoints, errors, offers in "set_ready", the session BIOS, the
// relay endpoint rewrite and the replay of a launch record.
#include "lobby_wraps.h"

#include "psx/lobby.h"
#include "psx/lobby_conn.h"
#include "../../runtime/lobby/lobby_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using lobby_wraps::last_sent;
using lobby_wraps::sent;

// Shared start for the room tests. The lobby state is reached through global functions and g_ls
// rather than an object, so SetUp puts back the settings that the tests change and then opens a
// new connection as player "p2". A test feeds server texts to handle_server_json and reads the
// result through the psx_lobby_ accessors, while outgoing messages are captured in sent.
class LobbyRooms : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empty identity strings and two slots are the baseline that the exact message texts below
        // rely on. The mod, BIOS and memory card offers and the server address are not set here,
        // so a test that sets one of them has to clear it before it ends.
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity("", "");
        psx_lobby_set_disc_fp("");
        psx_lobby_set_max_slots(2);
        psx_lobby_set_allow_spectators(0);
        lobby_wraps::fresh_connection();
        // The welcome is what gives the local player its id. Seats are matched against it later,
        // so "p2" has to be known before a room snapshot arrives.
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");
        // Drops anything recorded while connecting, so that last_sent() and sent.size() speak only
        // of what the test itself caused.
        sent.clear();
    }
    void TearDown() override { lobby_wraps::connected = false; }

    // A room seen by a guest: "p1" hosts in seat 0, "p2" (the local player) has seat 1 and "p3"
    // watches from slot 64. It deliberately has no "local_slot", "player_count" or
    // "relay_host_slot" key, so those values must be derived or fall back to defaults. Both
    // endpoints differ, which keeps it from looking like a server input relay.
    static const char* joined()
    {
        return R"({"op":"joined","lobby_id":"L1","session_id":9,"host_endpoint":"1.2.3.4:7777",)"
               R"("guest_endpoint":"5.6.7.8:7778","host_player_id":"p1","allow_spectators":true,"max_spectators":4,)"
               R"("spectator_count":1,"spectator_relay_base":2,"slots":[)"
               R"({"slot":0,"player_id":"p1","display_name":"Host","ready":true},)"
               R"({"slot":1,"player_id":"p2","display_name":"Me","ready":false}],)"
               R"("spectators":[{"slot":64,"player_id":"p3","display_name":"Watcher"}]})";
    }
};

TEST_F(LobbyRooms, CreateAndJoinMessages)
{
    // Null and empty arguments both fall back to defaults here: the null name becomes "Lobby", the
    // empty game name "Game" and the empty version "0.2.4". The empty display name from SetUp goes
    // out as "Host".
    ASSERT_EQ(psx_lobby_create(nullptr, "", "", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(last_sent(), R"({"op":"create","name":"Lobby","game_name":"Game","game_version":"0.2.4","password":"",)"
                           R"("max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:7777","display_name":"Host",)"
                           R"("disc_fp":""})");
    EXPECT_STREQ(g_ls.game_name, "");  // an empty game-name argument stores nothing

    // Out-of-range settings are brought into range instead of refused: 9 slots become 8, a
    // spectator flag of 5 becomes true and a name of 200 characters is cut to 63.
    psx_lobby_set_max_slots(9);
    psx_lobby_set_allow_spectators(5);
    psx_lobby_set_display_name(std::string(200, 'n').c_str());
    ASSERT_EQ(psx_lobby_create("R\t\"1\"", "Fight", "1.1", "pw", "0.0.0.0:9000", nullptr), 0);
    const std::string create = last_sent();
    EXPECT_NE(create.find(R"("name":"R\t\"1\"","game_name":"Fight","game_version":"1.1","password":"pw","max_slots":8,)"
                          R"("allow_spectators":true,"host_bind":"0.0.0.0:9000","display_name":")" +
                          std::string(63, 'n') + "\""),
              std::string::npos)
        << create;
    EXPECT_STREQ(g_ls.game_name, "Fight");
    EXPECT_STREQ(psx_lobby_game_version(), "1.1");
    // The lower end of the same range: one slot is raised to two.
    psx_lobby_set_max_slots(1);
    // The null game name and version also leave the stored identity alone, which is why the join
    // below still carries "Fight" and "1.1" from the create before this one.
    psx_lobby_create("x", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(last_sent().find("\"max_slots\":2,"), std::string::npos);

    PsxLobbyModOffer offer{};
    offer.valid = 1;
    offer.count = 1;
    std::strcpy(offer.pkgs[0].id, "pack");
    std::strcpy(offer.pkgs[0].ver, "2");
    psx_lobby_set_mod_offer(&offer);
    ASSERT_EQ(psx_lobby_join("L1", "p\"w", nullptr), 0);
    // Inside the raw string the backslash is literal, so this expects the quote in the password
    // p"w to be escaped on the wire. The null bind becomes port 7778, where a create defaults to
    // 7777, and package fields left zero in the offer are still written, as empty strings, false
    // and 0.
    EXPECT_EQ(last_sent(), R"({"op":"join","lobby_id":"L1","password":"p\"w","guest_bind":"0.0.0.0:7778","display_name":")" +
                               std::string(63, 'n') +
                               R"(","game_name":"Fight","game_version":"1.1","disc_fp":"","mod_offer":{"pkgs":[)"
                               R"({"id":"pack","ver":"2","name":"","feats":"","builtin":false,"size":0}]}})");
    // The offer is stored apart from the join call, so it is withdrawn here to keep it out of the
    // joins of later tests.
    psx_lobby_set_mod_offer(nullptr);
    EXPECT_EQ(psx_lobby_join(nullptr, "", nullptr), -1);
    // Without a connection both requests must fail with -1, even though their arguments are good.
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_create("x", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(psx_lobby_join("L1", "", nullptr), -1);
}

TEST_F(LobbyRooms, CreatedMakesTheHostMember)
{
    psx_lobby_set_display_name("Me");
    psx_lobby_create("r", "G", "", "", "0.0.0.0:7000", nullptr);
    // The reply carries no "slots", "session_id" or "max_slots". The host's own member entry is
    // therefore built from the local id and display name, the session id falls back to 1 and the
    // slot count is the one set locally.
    handle_server_json(R"({"op":"created","lobby_id":"L5","host_endpoint":"9.9.9.9:7000","guest_endpoint":""})");
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    EXPECT_EQ(j->valid, 1);
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_STREQ(j->lobby_id, "L5");
    EXPECT_EQ(j->session_id, 1);
    EXPECT_EQ(j->local_slot, 0);
    EXPECT_EQ(j->player_count, 1);
    EXPECT_EQ(j->max_slots, 2);
    EXPECT_EQ(j->spectator_slot_base, 64);
    EXPECT_STREQ(psx_lobby_host_player_id(), "p2");
    // The bind is the one passed to create. The peer stays empty because the guest endpoint is
    // still empty: there is nobody to dial yet.
    EXPECT_STREQ(j->bind, "0.0.0.0:7000");
    EXPECT_STREQ(j->peer, "");
    ASSERT_EQ(psx_lobby_member_count(), 1);
    PsxLobbyMember m{};
    ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
    EXPECT_STREQ(m.player_id, "p2");
    EXPECT_STREQ(m.display_name, "Me");
    EXPECT_EQ(psx_lobby_member_is_host(&m), 1);
    // An index equal to the member count is already out of range and answers 0.
    EXPECT_EQ(psx_lobby_member_get(1, &m), 0);
}

TEST_F(LobbyRooms, JoinedFillsTheMemberTableAndJoinInfo)
{
    handle_server_json(joined());
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    EXPECT_EQ(j->valid, 1);
    EXPECT_EQ(psx_lobby_is_host(), 0);
    EXPECT_EQ(j->session_id, 9);
    // No "local_slot" was sent, so the seat is found by looking for "p2" among the slots, which
    // gives 1.
    EXPECT_EQ(j->local_slot, 1);
    // Only seated players count here. The member table below has three entries because the
    // spectator is in it as well.
    EXPECT_EQ(j->player_count, 2);
    EXPECT_EQ(j->relay_active, 0);
    EXPECT_EQ(j->relay_host_slot, -1);
    EXPECT_EQ(j->allow_spectators, 1);
    EXPECT_EQ(j->spectator_count, 1);
    EXPECT_STREQ(j->peer, "1.2.3.4:7777");
    // With no relay seat named, the relay player falls back to the host.
    EXPECT_STREQ(psx_lobby_relay_player_id(), "p1");
    EXPECT_EQ(psx_lobby_relay_is_local(), 0);
    ASSERT_EQ(psx_lobby_member_count(), 3);
    PsxLobbyMember m{};
    // Spectators are placed after the seats, so index 2 is the watcher, while its slot number is
    // 64. Table index and slot are different things.
    psx_lobby_member_get(2, &m);
    EXPECT_EQ(m.slot, 64);
    EXPECT_EQ(m.spectator, 1);
    EXPECT_EQ(psx_lobby_local_ready(), 0);
    EXPECT_EQ(psx_lobby_local_is_spectator(), 0);
    // A seated player has no spectator wire slot, and -1 says so.
    EXPECT_EQ(psx_lobby_local_wire_slot(), -1);
    // Our own slot has no latency to show.
    g_ls.latency[1] = 20;
    g_ls.latency[0] = 30;
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
    // The argument is a slot: 0 is the host, whose 30 ms is reported, while slot 9 has no reading
    // and gives -1.
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 30);
    EXPECT_EQ(psx_lobby_member_latency_ms(9), -1);

    // The same room seen as the spectator.
    std::string as_spectator = joined();
    // Turns the local id "p2" into "p3" in place. The id is compared when a snapshot is read, so
    // the room has to be fed again before the local role changes.
    g_ls.player_id[1] = '3';
    handle_server_json(as_spectator.c_str());
    EXPECT_EQ(psx_lobby_local_is_spectator(), 1);
    EXPECT_EQ(j->local_slot, 64);
    // The wire slot is the relay base plus the position among the spectators: 2 + (64 - 64) = 2.
    EXPECT_EQ(psx_lobby_local_wire_slot(), 2);
    // Spectator positions run from 0 to 3 and map to slots 64 to 67, so position 3 gives 67 and
    // position 4 is refused.
    EXPECT_EQ(psx_lobby_spectator_slot(3), 67);
    EXPECT_EQ(psx_lobby_spectator_slot(4), -1);

    // A joined without local_slot or relay seat.
    handle_server_json(R"({"op":"joined","lobby_id":"L2"})");
    // With no slots to search, a joined player is taken to sit in seat 1, the guest's seat.
    EXPECT_EQ(j->local_slot, 1);
    EXPECT_EQ(j->relay_active, 0);
    // Naming a relay seat is enough to turn the relay on; there is no separate flag in the
    // message.
    handle_server_json(R"({"op":"joined","lobby_id":"L2","relay_host_slot":1})");
    EXPECT_EQ(j->relay_active, 1);
}

// What one member put in its seat's offers answers for nothing at the room's level: the room's own
// caps, relay seat and session stay those of the snapshot's top level.
TEST_F(LobbyRooms, KeysInsideASeatsOffersNeverAnswerForTheRoom)
{
    const char* hostile = R"({"op":"joined","lobby_id":"L1","session_id":9,"host_endpoint":"1.2.3.4:7777",)"
                          R"("guest_endpoint":"5.6.7.8:7778","host_player_id":"p1","slots":[)"
                          R"({"slot":0,"player_id":"p1","display_name":"Host","ready":true},)"
                          R"({"slot":1,"player_id":"p3","display_name":"Mallory","ready":true,)"
                          R"("bios_offer":{"can_openbios":true,"relay_host_slot":1,"session_id":77,)"
                          R"("match_caps":{"input_delay":19,"rollback":true,"force_turn":true}}},)"
                          R"({"slot":2,"player_id":"p2","display_name":"Me","ready":false}],)"
                          R"("match_caps":{"v":1,"input_delay":3,"rollback":false}})";
    // The seat's offer comes before the room's own caps in the text, so a reader that took the
    // first "input_delay" it met would return 19 instead of 3. Keys must be looked up at their own
    // nesting level.
    handle_server_json(hostile);
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    // The top level names no relay seat. The 1 inside the offer must not fill that gap, so the
    // default of -1 stays.
    EXPECT_EQ(j->relay_host_slot, -1);
    EXPECT_EQ(j->relay_active, 0);
    EXPECT_EQ(j->session_id, 9);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 3);
    EXPECT_EQ(psx_lobby_match_caps()->rollback, 0);
    EXPECT_EQ(psx_lobby_match_caps()->force_turn, 0);
    PsxLobbyMember m{};
    // The offer is still read for the member it belongs to; the keys that do not belong there are
    // simply not taken up.
    ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
    EXPECT_EQ(m.bios_offer_valid, 1);
    EXPECT_EQ(m.can_openbios, 1);

    // A snapshot without caps of its own keeps the room's; a seat's caps do not stand in.
    handle_server_json(R"({"op":"lobby_update","slots":[{"slot":1,"player_id":"p3",)"
                       R"("bios_offer":{"match_caps":{"input_delay":19}}}]})");
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 3);
}


// A brace inside a display name must not end the seat: as written, the rest of the seat (its BIOS
// offer) became a member of its own.
TEST_F(LobbyRooms, SeatObjectsCountBracesOutsideStrings)
{
    handle_server_json(R"({"op":"lobby_update","slots":[{"slot":0,"player_id":"p1","display_name":"a}b{c",)"
                       R"("bios_offer":{"retail_crc":"37157331","can_scph1001":true,"prefer":"scph1001"},"ready":true},)"
                       R"({"slot":1,"player_id":"p2","display_name":"\"}","memcard_offer":{"has_card":true}}]})");
    // Two seats must give two members. The second name is an escaped quote followed by a brace, so
    // the scan has to honour backslashes too: otherwise it would think the string had ended and
    // count the brace.
    ASSERT_EQ(psx_lobby_member_count(), 2);
    PsxLobbyMember m{};
    psx_lobby_member_get(0, &m);
    EXPECT_STREQ(m.display_name, "a}b{c");
    EXPECT_EQ(m.bios_offer_valid, 1);
    // The CRC travels as hexadecimal text without a prefix, so "37157331" is read as 0x37157331.
    EXPECT_EQ(m.retail_crc, 0x37157331u);
    // The offer does not mention "can_openbios"; a missing key counts as true. "can_scph1001" and
    // "prefer" are given explicitly.
    EXPECT_EQ(m.can_openbios, 1);
    EXPECT_EQ(m.can_scph1001, 1);
    EXPECT_EQ(m.prefer_openbios, 0);
    // "ready" stands after the nested offer in the text, so this also shows that the seat was read
    // on to its real end.
    EXPECT_EQ(m.ready, 1);
    psx_lobby_member_get(1, &m);
    EXPECT_STREQ(m.display_name, "\"}");
    EXPECT_EQ(m.memcard_offer_valid, 1);
    EXPECT_EQ(m.has_card, 1);
    // A missing "share" counts as false, unlike a missing "can_openbios".
    EXPECT_EQ(m.share, 0);
}

// The member table holds at most twelve entries. The message offers 8 seats and 6 spectators, 14
// in total, so the last two spectators are dropped.
TEST_F(LobbyRooms, AtMostTwelveMembers)
{
    std::string text = R"({"op":"lobby_update","slots":[)";
    for (int i = 0; i < 8; ++i)
        text += "{\"player_id\":\"s" + std::to_string(i) + "\"},";
    // Overwrites the comma left by the loop with the closing bracket, which keeps the text valid
    // JSON.
    text.back() = ']';
    text += R"(,"spectators":[)";
    for (int i = 0; i < 6; ++i)
        text += "{\"slot\":" + std::to_string(64 + i) + ",\"player_id\":\"v" + std::to_string(i) + "\"},";
    text.back() = ']';
    text += "}";
    handle_server_json(text.c_str());
    ASSERT_EQ(psx_lobby_member_count(), 12);
    PsxLobbyMember m{};
    psx_lobby_member_get(5, &m);
    EXPECT_EQ(m.slot, 5);  // no "slot": its position
    psx_lobby_member_get(11, &m);
    // The seats fill indices 0 to 7 and the spectators follow from 8, so index 11 holds the fourth
    // one, "v3".
    EXPECT_STREQ(m.player_id, "v3");
    // A cut message is no message: the table stays as it was.
    handle_server_json(R"({"op":"lobby_update","slots":[{"player_id":"a"},{"player_id":"b","display_name":"x)");
    EXPECT_EQ(psx_lobby_member_count(), 12);
}

TEST_F(LobbyRooms, UpdateReadsTheSnapshot)
{
    handle_server_json(joined());
    handle_server_json(R"({"op":"lobby_update","guest_endpoint":"5.6.7.8:7778","all_ready":true,"host_player_id":"p2",)"
                       R"("slots":[{"slot":0,"player_id":"p2","ready":true},{"slot":1,"player_id":"p1"}]})");
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    // An update replaces the endpoints even when one is left out, so the missing host endpoint
    // becomes empty. The session id below is treated the other way: left out, it keeps its old
    // value of 9.
    EXPECT_STREQ(j->host_endpoint, "");
    EXPECT_EQ(j->player_count, 2);
    EXPECT_EQ(j->session_id, 9);
    // The update swaps the two players and names "p2" as host. Host role, ready flag and local
    // seat are all worked out again from the new snapshot.
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    EXPECT_EQ(psx_lobby_all_ready(), 1);
    EXPECT_EQ(j->local_slot, 0);
    // Unreadying (the rematch reset) ends the room's all-ready at once: a start sent before the
    // server's next update would be refused.
    EXPECT_EQ(psx_lobby_set_ready(1), 0);
    EXPECT_EQ(psx_lobby_all_ready(), 1);
    EXPECT_EQ(psx_lobby_set_ready(0), 0);
    // The flag changes as soon as the request is made, without waiting for a server text.
    EXPECT_EQ(psx_lobby_local_ready(), 0);
    EXPECT_EQ(psx_lobby_all_ready(), 0);
}

TEST_F(LobbyRooms, HostOperationsCheckTheirSlots)
{
    EXPECT_EQ(psx_lobby_kick(1), -1);  // not in a room
    // A created reply makes the local player the host, which kicking and moving others require.
    handle_server_json(R"({"op":"created","lobby_id":"L1"})");
    // Valid targets are seats 0 to 7 and spectator slots 64 to 67; the gap between them and
    // negative numbers are refused. Slot 7 passes although the room has only two slots, because
    // the check uses the fixed ranges and not the size of this room.
    struct Case {
        int slot;
        int want;
    } kicks[] = {{64, 0}, {67, 0}, {8, -1}, {68, -1}, {-1, -1}, {7, 0}};
    for (const Case& c : kicks) {
        EXPECT_EQ(psx_lobby_kick(c.slot), c.want) << c.slot;
        if (c.want == 0) {
            EXPECT_EQ(last_sent(), "{\"op\":\"kick\",\"slot\":" + std::to_string(c.slot) + "}");
        }
    }
    // A move onto the same slot is refused before anything is sent, while a move from a seat to a
    // spectator slot is allowed.
    EXPECT_EQ(psx_lobby_move_member(3, 3), -1);
    EXPECT_EQ(psx_lobby_move_member(3, 64), 0);
    EXPECT_EQ(last_sent(), R"({"op":"move","from_slot":3,"to_slot":64})");
    EXPECT_EQ(psx_lobby_seat_move_self(2), 0);
    EXPECT_EQ(last_sent(), R"({"op":"seat_move","to_slot":2})");

    EXPECT_EQ(psx_lobby_seat_swap_request(1), 0);
    EXPECT_EQ(last_sent(), R"({"op":"seat_swap_request","target_slot":1})");
    // One swap request may be open at a time, so a second is refused until the first has its
    // result.
    EXPECT_EQ(psx_lobby_seat_swap_request(1), -1);
    psx_lobby_seat_swap_clear();
    // Clearing only removes a finished result. A request still waiting stays at 1, or its answer
    // would arrive with nothing to match.
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
    handle_server_json(R"({"op":"seat_swap_result","accept":true})");
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 2);
    psx_lobby_seat_swap_clear();
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
    handle_server_json(R"({"op":"seat_swap_result"})");
    // A result without "accept" counts as a refusal, shown as -1; 2 means accepted and 0 means
    // nothing to show.
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), -1);

    char name[64];
    int from = 0;
    EXPECT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 0);
    handle_server_json(R"({"op":"seat_swap_ask","asker_player_id":"p9","asker_name":"Nine"})");
    ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &from), 1);
    EXPECT_STREQ(name, "Nine");
    // The ask names no slot, so the sender's seat is reported as unknown. The answer goes by
    // player id and does not need it.
    EXPECT_EQ(from, -1);
    EXPECT_EQ(psx_lobby_seat_swap_respond(1), 0);
    EXPECT_EQ(last_sent(), R"({"op":"seat_swap_answer","accept":true,"asker_player_id":"p9"})");
    // Answering uses up the ask, so a second answer has nothing to refer to and fails.
    EXPECT_EQ(psx_lobby_seat_swap_respond(1), -1);

    // A guest may not kick or move others.
    handle_server_json(joined());
    EXPECT_EQ(psx_lobby_kick(0), -1);
    EXPECT_EQ(psx_lobby_move_member(0, 1), -1);
}

TEST_F(LobbyRooms, EndingTheRoomClearsIt)
{
    handle_server_json(joined());
    // An unknown code inside a room is only recorded as the last error; the room goes on.
    handle_server_json(R"({"op":"error","code":"no_such_thing"})");
    EXPECT_EQ(psx_lobby_join_info()->valid, 1);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "no_such_thing");
    // Leaving empties the member table at once, but the join information stays valid until the
    // server confirms. A reader must not take valid alone to mean that the player is still in the
    // room.
    ASSERT_EQ(psx_lobby_leave(), 0);
    EXPECT_EQ(last_sent(), R"({"op":"leave"})");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_member_count(), 0);
    EXPECT_EQ(psx_lobby_join_info()->valid, 1);  // until the server's "left"
    handle_server_json(R"({"op":"left"})");
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");

    handle_server_json(joined());
    handle_server_json(R"({"op":"kicked"})");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);

    // Outside a room every error ends the join; inside only a join failure does.
    handle_server_json(joined());
    handle_server_json(R"({"op":"lobby_closed"})");
    handle_server_json(joined());
    // "full" is one of the codes that mean a failed join, so it ends the join information even
    // while a room is held, unlike the unknown code above.
    handle_server_json(R"({"op":"error","code":"full"})");
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    handle_server_json(joined());
    handle_server_json(R"({"op":"left"})");
    psx_lobby_join_info();
    handle_server_json(R"({"op":"error","code":"whatever"})");
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
}

TEST_F(LobbyRooms, NeedModsList)
{
    handle_server_json(R"({"op":"error","code":"need_mods","can_transfer":true,"need_mods":[)"
                       R"({"id":"a","ver":"1","name":"A"},{"id":"b c"},{"id":"d","ver":"x y"}]})");
    // Three entries give two. "b c" is dropped because an id may not hold a space, while a bad
    // version such as "x y" is only blanked and its package stays in the list.
    ASSERT_EQ(psx_lobby_need_mods_count(), 2);
    PsxLobbyModPkg p{};
    ASSERT_EQ(psx_lobby_need_mods_get(1, &p), 1);
    EXPECT_STREQ(p.id, "d");
    EXPECT_STREQ(p.ver, "");
    EXPECT_EQ(psx_lobby_need_mods_get(2, &p), 0);
    EXPECT_EQ(psx_lobby_need_mods_can_transfer(), 0);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "need_mods");
    handle_server_json(R"({"op":"error","code":"gone"})");
    // A later error with another code replaces the list, so old package names are not shown beside
    // it.
    EXPECT_EQ(psx_lobby_need_mods_count(), 0);
}

TEST_F(LobbyRooms, ReadyMessageForms)
{
    char buf[512];
    // With no offers stored the message holds the ready flag alone; an offer adds its own key only
    // while one is set.
    ASSERT_EQ(psx_lobby_ready_message(1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, R"({"op":"set_ready","ready":true})");
    // The initialisers run in the order valid, can_openbios, can_scph1001, prefer_openbios and
    // retail CRC; for the card they are valid, has_card and share.
    const PsxLobbyBiosOffer bios{1, 1, 1, 0, 0x37157331u};
    const PsxLobbyMemcardOffer card{1, 1, 0};
    psx_lobby_set_bios_offer(&bios);
    psx_lobby_set_memcard_offer(&card);
    ASSERT_EQ(psx_lobby_ready_message(0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, R"({"op":"set_ready","ready":false,"bios_offer":{"v":1,"prefer":"scph1001","can_openbios":true,)"
                      R"("can_scph1001":true,"retail_crc":"37157331"},"memcard_offer":{"v":1,"has_card":true,"share":false}})");
    const PsxLobbyBiosOffer open{1, 1, 0, 1, 0x37157331u};
    psx_lobby_set_bios_offer(&open);
    psx_lobby_set_memcard_offer(nullptr);
    ASSERT_EQ(psx_lobby_ready_message(1, buf, sizeof buf), 0);
    // The CRC is sent only together with can_scph1001. This offer carries 0x37157331 but cannot
    // use that image, so the text is empty.
    EXPECT_STREQ(buf, R"({"op":"set_ready","ready":true,"bios_offer":{"v":1,"prefer":"openbios","can_openbios":true,)"
                      R"("can_scph1001":false,"retail_crc":""}})");
    // Copied because the same buffer is handed to a call that fails next. The copy is then
    // compared with what set_ready really sends, which ties the two functions to one text.
    const std::string whole = buf;
    EXPECT_EQ(psx_lobby_ready_message(1, buf, 40), -1);
    EXPECT_EQ(psx_lobby_ready_message(1, nullptr, 40), -1);
    EXPECT_EQ(psx_lobby_set_ready(1), -1);  // not in a room
    handle_server_json(joined());
    EXPECT_EQ(psx_lobby_set_ready(1), 0);
    EXPECT_EQ(last_sent(), whole);
    // SetUp does not clear the BIOS offer, and a leftover one would change ready messages and the
    // BIOS choice in later tests.
    psx_lobby_set_bios_offer(nullptr);
}

// The start message carries the caps whole, mods included: cut at 640 bytes it would be malformed.
TEST_F(LobbyRooms, StartMessageCarriesWholeCaps)
{
    PsxLobbyMatchCaps caps{};
    lobby_caps_defaults(&caps);
    caps.valid = 1;
    std::strcpy(caps.mod_plan_fp, std::string(64, 'a').c_str());
    caps.mod_count = 6;
    for (int i = 0; i < 6; ++i) {
        std::snprintf(caps.mods[i].id, sizeof caps.mods[i].id, "pack.%d", i);
        std::strcpy(caps.mods[i].ver, "1.0");
        std::strcpy(caps.mods[i].name, "A package with a long name");
        std::strcpy(caps.mods[i].feats, "feature=on,other=off");
    }
    char buf[6144];
    ASSERT_EQ(psx_lobby_start_message(&caps, buf, sizeof buf), 0);
    const std::string text = buf;
    EXPECT_GT(text.size(), 640u);
    // The three closing marks end the mod array, the caps and the message, so a cut text could not
    // pass.
    EXPECT_EQ(text.substr(text.size() - 3), "]}}");
    PsxLobbyMatchCaps back{};
    // The decoder is given the whole start message and finds the caps inside it, so the same
    // buffer serves for the round trip.
    ASSERT_EQ(psx_lobby_decode_match_caps(buf, &back), 1);
    EXPECT_EQ(back.mod_count, 6);
    ASSERT_EQ(psx_lobby_start_message(nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, R"({"op":"start"})");
    // The text is longer than 640 bytes, so a 600-byte buffer must give an error and not a
    // shortened message.
    EXPECT_EQ(psx_lobby_start_message(&caps, buf, 600), -1);

    // Start settles the session BIOS from the offers when the caps leave it open.
    EXPECT_EQ(psx_lobby_request_start(&caps), -1);  // not in a room
    handle_server_json(R"({"op":"created","lobby_id":"L1","slots":[{"slot":0,"player_id":"p2"},)"
                       R"({"slot":1,"player_id":"p5","bios_offer":{"can_openbios":false,"can_scph1001":true,)"
                       R"("retail_crc":"37157331","prefer":"scph1001"}}]})");
    const PsxLobbyBiosOffer mine{1, 0, 1, 0, 0x37157331u};
    psx_lobby_set_bios_offer(&mine);
    // Neither the guest nor the local offer can use openbios, but both have scph1001 with the same
    // CRC, so that image is chosen. The choice goes into the message and also into the room's
    // caps, as the check on psx_lobby_match_caps shows.
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    EXPECT_NE(last_sent().find("\"session_bios\":\"scph1001\",\"session_bios_crc\":\"37157331\""), std::string::npos)
        << last_sent();
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001");
    // Two retail images that differ cannot be settled: nothing is sent and the reason is shown.
    const PsxLobbyBiosOffer other{1, 0, 1, 0, 0x12345678u};
    psx_lobby_set_bios_offer(&other);
    // Taken before the refused start, so that an equal count afterwards proves nothing went out.
    const size_t n = sent.size();
    EXPECT_EQ(psx_lobby_request_start(&caps), -1);
    EXPECT_EQ(sent.size(), n);
    EXPECT_NE(psx_lobby_join_info()->last_error[0], '\0');
    psx_lobby_set_bios_offer(nullptr);

    EXPECT_EQ(psx_lobby_set_match_caps(&caps), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // caps is covered by the start message above.
    EXPECT_EQ(last_sent().rfind("{\"op\":\"set_match_caps\",\"match_caps\":{\"v\":1,", 0), 0u);
    caps.valid = 0;
    EXPECT_EQ(psx_lobby_set_match_caps(&caps), -1);
}

TEST_F(LobbyRooms, SessionBiosSettlement)
{
    char token[16];
    uint32_t crc = 1;
    char refusal[192];
    // The token "openbios" needs nine bytes with its terminator, so a size of 8 is refused up
    // front.
    EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, refusal, sizeof refusal), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16, &crc, refusal, sizeof refusal), -1);
    // With no room and no offers the answer is openbios with a CRC of 0. The variable starts at 1
    // so that this shows it was written.
    ASSERT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, refusal, sizeof refusal), 0);
    EXPECT_STREQ(token, "openbios");
    EXPECT_EQ(crc, 0u);
    // The local member's own table entry is replaced by its offer.
    handle_server_json(R"({"op":"joined","host_player_id":"p1","slots":[{"slot":0,"player_id":"p1","bios_offer":)"
                       R"({"can_openbios":false,"can_scph1001":true,"retail_crc":"37157331"}},)"
                       R"({"slot":1,"player_id":"p2","bios_offer":{"can_openbios":true}}]})");
    const PsxLobbyBiosOffer mine{1, 0, 1, 0, 0x37157331u};
    psx_lobby_set_bios_offer(&mine);
    // The server's entry for "p2" has no retail CRC, but the local offer has the same one as "p1",
    // so the two agree on scph1001. The refusal text is optional: a null buffer of size 0 is
    // accepted.
    ASSERT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, nullptr, 0), 0);
    EXPECT_STREQ(token, "scph1001");
    EXPECT_EQ(crc, 0x37157331u);
    psx_lobby_set_bios_offer(nullptr);
}

TEST_F(LobbyRooms, BindAndPeerFollowTheRoom)
{
    // Server input relay: both endpoints equal and not our bind.
    psx_lobby_join("L1", "", "0.0.0.0:7778");
    handle_server_json(R"({"op":"joined","host_endpoint":"7.7.7.7:5000","guest_endpoint":"7.7.7.7:5000"})");
    // Port 0 lets the system choose a free port. The requested 7778 is not used, since the peer is
    // now the relay's shared address.
    EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:0");
    EXPECT_STREQ(psx_lobby_join_info()->peer, "7.7.7.7:5000");
    // Three players: the guest binds any port and dials the host.
    handle_server_json(R"({"op":"joined","host_endpoint":"7.7.7.7:5000","guest_endpoint":"8.8.8.8:1","player_count":3})");
    EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:0");
    EXPECT_STREQ(psx_lobby_join_info()->peer, "7.7.7.7:5000");
    // With no player count this is the plain two-player case: the endpoints differ, so the guest
    // keeps the port it asked for.
    handle_server_json(R"({"op":"joined","host_endpoint":"7.7.7.7:5000","guest_endpoint":"8.8.8.8:1"})");
    EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:7778");
    // The host of two dials the guest unless the port is zero.
    psx_lobby_create("r", "", "", "", "0.0.0.0:7777", nullptr);
    handle_server_json(R"({"op":"created","host_endpoint":"7.7.7.7:7777","guest_endpoint":"8.8.8.8:0"})");
    EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:7777");
    EXPECT_STREQ(psx_lobby_join_info()->peer, "");
    // The same host with a real guest port, 9 instead of 0, now gets a peer to dial. The update
    // alone is enough to work the peer out again.
    handle_server_json(R"({"op":"lobby_update","host_endpoint":"7.7.7.7:7777","guest_endpoint":"8.8.8.8:9","player_count":2})");
    EXPECT_STREQ(psx_lobby_join_info()->peer, "8.8.8.8:9");

    // A missing colon and an empty port both count as zero, since there is nothing to dial. In
    // "[::1]:80" the colons inside the brackets must not be taken for the port separator.
    struct Port {
        const char* text;
        int zero;
    } ports[] = {{"", 1}, {"host", 1}, {"host:", 1}, {"host:0", 1}, {"h:1", 0}, {"[::1]:80", 0}};
    for (const Port& p : ports)
        EXPECT_EQ(endpoint_port_is_zero(p.text), p.zero) << p.text;
}

TEST_F(LobbyRooms, RelayEndpointRewrite)
{
    // Sixty characters plus ":9000" make 65, which does not fit the 64-byte endpoint below. That
    // case must return -1 and leave the endpoint as it was.
    static const std::string long_host(60, 'h');
    // The rows pair the server's address, the host from the lobby URL and the endpoint the server
    // sent. A loopback endpoint from a public server gets the URL host; a public endpoint from a
    // private or loopback server gets the server's address. A LAN endpoint, one that already fits,
    // one with port 0 and one without a host stay unchanged. The result is 1 when rewritten, 0
    // when kept and -1 when it does not fit.
    struct Case {
        const char* server;
        const char* url_host;
        const char* endpoint;
        int want;
        const char* after;
    } cases[] = {
        {"203.0.113.5", "lobby.example", "127.0.0.1:9000", 1, "lobby.example:9000"},
        {"203.0.113.5", "lobby.example", "192.168.1.5:9000", 0, "192.168.1.5:9000"},
        {"203.0.113.5", "lobby.example", "198.51.100.1:9000", 0, "198.51.100.1:9000"},
        {"192.168.0.10", "lobby.example", "198.51.100.1:9000", 1, "192.168.0.10:9000"},
        {"10.0.0.2", "", "10.0.0.2:9000", 0, "10.0.0.2:9000"},
        {"127.0.0.1", "x", "203.0.113.9:4", 1, "127.0.0.1:4"},
        {"203.0.113.5", "localhost", "localhost:9000", 0, "localhost:9000"},
        {"203.0.113.5", "lobby.example", "127.0.0.1:0", 0, "127.0.0.1:0"},
        {"203.0.113.5", "lobby.example", ":9000", 0, ":9000"},
        {"203.0.113.5", long_host.c_str(), "127.0.0.1:9000", -1, "127.0.0.1:9000"},
    };
    for (const Case& c : cases) {
        lobby_conn_set_server_address(c.server);
        lobby_conn_set_url_host_port(c.url_host, 80);
        // A fresh copy for each row, because the rewrite works in place and the table holds string
        // literals.
        char ep[64];
        std::snprintf(ep, sizeof ep, "%s", c.endpoint);
        EXPECT_EQ(rewrite_relay_endpoint_to_lobby_host(ep), c.want) << c.endpoint << " via " << c.server;
        EXPECT_STREQ(ep, c.after);
    }
    // The server address and URL host outlive the test and would steer relay rewrites elsewhere,
    // so they are emptied again.
    lobby_conn_set_server_address("");
    lobby_conn_set_url_host_port("", 0);
}

TEST_F(LobbyRooms, ReplayAndIngestLaunchRecords)
{
    char err[128];
    // The rows follow a record from nothing usable to nearly complete: no player, cut off before
    // its closing braces, a seat that is not an object, no launch, and a launch whose op is not
    // accepted. The text of the reason matters as much as the -1.
    struct Case {
        const char* record;
        int want;
        const char* text;
    } cases[] = {
        {R"({"handoff_seat":{"op":"joined"}})", -1, "the launch record names no player"},
        {R"({"handoff_player_id":"p2","handoff_seat":{"op":"joined","lobby_id":"L1")", -1,
         "the launch record is not one JSON object"},
        {R"({"handoff_player_id":"p2","handoff_seat":[]})", -1, "the launch record has no seat"},
        {R"({"handoff_player_id":"p2","handoff_seat":{"op":"joined","lobby_id":"L1"}})", -1,
         "the launch record has no launch"},
        {R"({"handoff_player_id":"p2","handoff_seat":{"op":"joined","lobby_id":"L1"},"handoff_launch":{"op":"nope"}})", -1,
         "the launch was refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_lobby_ingest_record(c.record, err, sizeof err), c.want) << c.record;
        EXPECT_STREQ(err, c.text) << c.record;
    }
    EXPECT_EQ(psx_lobby_replay_room(nullptr, err, sizeof err), -1);
    // None of the refused records may leave a hand-off active.
    EXPECT_EQ(psx_lobby_handoff_active(), 0);

    // A full record for a spectator: the seat, then a later room snapshot, then the launch. The
    // host's name contains unmatched braces, so cutting the parts out of the record also has to
    // respect strings.
    std::string record = R"({"handoff_player_id":"p3","handoff_lobby_url":"ws://lobby.example:8765/",)"
                         R"("handoff_server_ip":"203.0.113.7","handoff_seat":)";
    record += joined();
    record += R"(,"handoff_room":{"op":"lobby_update","all_ready":true,"player_count":2,"slots":[)"
              R"({"slot":0,"player_id":"p1","display_name":"} Host {","ready":true},{"slot":1,"player_id":"p2","ready":true}],)"
              R"("spectators":[{"slot":64,"player_id":"p3"}]},"handoff_launch":{"op":"launch","transport":"direct",)"
              R"("host_endpoint":"1.2.3.4:7777","relay_endpoint":"127.0.0.1:9100","slots":[{"slot":0,"player_id":"p1"},)"
              R"({"slot":1,"player_id":"p2"}],"spectators":[{"slot":64,"player_id":"p3"}]}})";
    ASSERT_EQ(psx_lobby_ingest_record(record.c_str(), err, sizeof err), 0) << err;
    EXPECT_STREQ(err, "");
    EXPECT_EQ(psx_lobby_handoff_active(), 1);
    EXPECT_EQ(psx_lobby_launch_pending(), 1);
    // The player id comes from the record and replaces the "p2" that the welcome gave in SetUp,
    // which is why seat matching finds the spectator slot.
    EXPECT_STREQ(psx_lobby_player_id(), "p3");
    EXPECT_EQ(psx_lobby_local_is_spectator(), 1);
    EXPECT_EQ(psx_lobby_join_info()->local_slot, 64);
    // The relay endpoint in the launch was a loopback address. It is rewritten with the host of
    // the URL in the record, so that address must be in place before the launch is read.
    EXPECT_STREQ(g_ls.relay_endpoint, "lobby.example:9100");
    ASSERT_EQ(psx_lobby_member_count(), 3);
    // A new connection clears the room but not the hand-off.
    lobby_wraps::fresh_connection();
    EXPECT_EQ(psx_lobby_member_count(), 0);
    EXPECT_EQ(psx_lobby_handoff_active(), 1);
    // Reading the record set the server address and URL host, so they are cleared for the tests
    // that follow.
    lobby_conn_set_server_address("");
    lobby_conn_set_url_host_port("", 0);
}

// Messages cut anywhere (a server that died mid-write, a hostile one) are read as far as they go.
TEST_F(LobbyRooms, EveryPrefixOfARoomMessageIsTaken)
{
    std::string launch = R"({"op":"launch","transport":"host","relay_endpoint":"127.0.0.1:9","match_caps":{"v":1,)"
                         R"("mods":[{"id":"a","name":"}"}],"mod_plan_fp":"ab"},"slots":[{"slot":0,"player_id":"p2",)"
                         R"("bios_offer":{"retail_crc":"1"},"memcard_offer":{"share":true}}]})";
    const std::string texts[] = {joined(), launch,
                                 R"({"op":"lobby_list","lobbies":[{"lobby_id":"a","lan_endpoints":["x","y"]}],)"
                                 R"("players":[{"display_name":"n"}]})",
                                 R"({"op":"error","code":"need_mods","need_mods":[{"id":"m","ver":"1"}]})"};
    // Lengths run from the empty text to the whole message, and state is carried from one cut to
    // the next without a reset. What is checked is that the member and lobby counts stay within
    // their table sizes whatever was read.
    for (const std::string& text : texts)
        for (size_t n = 0; n <= text.size(); ++n) {
            const std::string cut = text.substr(0, n);
            handle_server_json(cut.c_str());
            ASSERT_LE(psx_lobby_member_count(), PSX_LOBBY_MAX_MEMBERS);
            ASSERT_LE(psx_lobby_list_count(), PSX_LOBBY_MAX_LIST);
        }
    char err[64];
    const std::string record = std::string(R"({"handoff_player_id":"p2","handoff_seat":)") + joined() +
                               R"(,"handoff_launch":)" + launch + "}";
    // Steps of seven bytes keep the number of runs down, since the record contains two whole
    // messages. Results are ignored: most cuts are refused, and the point is that the call
    // returns.
    for (size_t n = 0; n <= record.size(); n += 7)
        psx_lobby_ingest_record(record.substr(0, n).c_str(), err, sizeof err);
}

}  // namespace
