// Automatch over canned server texts: the queue request and its preconditions, the error codes it
// claims and those it leaves to the room, the offer's deadline, answers and endings, and the
// latency probe against a socket of the test on loopback.
#include "lobby_wraps.h"

#include "psx/lobby.h"
#include "psx/lobby_automatch.h"
#include "psx/rnet_os.h"
#include "../../runtime/lobby/lobby_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using lobby_wraps::last_sent;
using lobby_wraps::sent;

// Sixty-four characters, used both as the fingerprint set in SetUp and as the text expected in the
// queue request.
const std::string kDisc(64, 'a');
// The fake clock, in milliseconds. No test resets it, so it only moves forward across tests and
// checks must rest on differences, not on its value.
uint64_t g_now = 5000000;

// Each test plays the server by passing texts to handle_server_json, then reads the client's state
// through the public calls and its outgoing texts through sent. The client's state is global, so
// SetUp has to bring it back to a known start.
class LobbyAutomatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads g_now at each call, so a test moves the client's time simply by adding
        // to the variable.
        rnet_os_set_monotonic_source([] { return g_now; });
        lobby_wraps::fresh_connection();
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");
        psx_lobby_set_game_identity("Fight", "1.0");
        psx_lobby_set_disc_fp(kDisc.c_str());
        // Cleared last, so that whatever the setup itself sent cannot upset a test that expects
        // sent to be empty.
        sent.clear();
    }
    void TearDown() override
    {
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");  // closes a probe socket
        rnet_os_set_monotonic_source(nullptr);
        lobby_wraps::connected = false;
        // Only a test that called probe_target owns a socket here; -1 means there is none to
        // close.
        if (probe_fd_ >= 0)
            close(probe_fd_);
    }
    // The probe argument is spliced in straight after the rulesets array, so it must be empty or
    // start with a comma, as the text from probe_target does. Without it the message has no probe
    // object.
    static void rulesets(const std::string& probe = "")
    {
        handle_server_json((R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"ranked","label":"Ranked"}])" + probe +
                            "}")
                               .c_str());
    }
    // Queued and offered the match m7.
    static void offered(const std::string& found_keys = "")
    {
        // The order matters: queueing is refused until a ruleset is known, and the offer follows
        // the queued reply. A failing ASSERT leaves only this helper, not the calling test. Like
        // the probe text, found_keys must start with a comma when it is not empty.
        rulesets();
        ASSERT_EQ(psx_lobby_automatch_queue("", 0, ""), 0);
        handle_server_json(R"({"op":"automatch_queued","ticket_id":"t1","titles":[{"pool":2}]})");
        handle_server_json((R"({"op":"automatch_found","match_id":"m7","opponent":{"handle":"Bob","country":"NL"},)"
                            R"("ruleset_id":"ranked","ruleset_label":"Ranked")" +
                            found_keys + "}")
                               .c_str());
    }
    // A UDP socket on loopback the probe goes to; its endpoint as a "probe" object.
    std::string probe_target(uint32_t magic, int type)
    {
        probe_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the kernel picks a free one. That keeps parallel
        // runs from colliding, and getsockname below reads back which port it was.
        bind(probe_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(probe_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // Kept because the expected log lines name the endpoint, and because a later probe can be
        // pointed at the same socket.
        probe_port_ = ntohs(a.sin_port);
        return R"(,"probe":{"endpoint":"127.0.0.1:)" + std::to_string(probe_port_) + R"(","magic":)" +
               std::to_string(magic) + R"(,"type":)" + std::to_string(type) + "}";
    }
    // The probe datagram that arrived, and where from.
    int take_probe(unsigned char* buf, sockaddr_in* from)
    {
        // Gives the datagram's length, or -1 if nothing came. The buffer must hold 64 bytes, and
        // from receives the client's address, which answer needs for the reply.
        socklen_t len = sizeof *from;
        // One second of real time, independent of g_now, so a probe that was never sent fails the
        // test instead of hanging it.
        timeval tv{1, 0};
        setsockopt(probe_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return int(recvfrom(probe_fd_, buf, 64, 0, reinterpret_cast<sockaddr*>(from), &len));
    }
    void answer(const unsigned char* bytes, size_t n, const sockaddr_in& to)
    {
        sendto(probe_fd_, bytes, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Real time for the datagram to reach the client's socket before the test pumps it. The
        // fake clock stands still meanwhile, so the measured round trip is not affected.
        usleep(20000);
    }
    int probe_fd_ = -1;
    int probe_port_ = 0;
};

TEST_F(LobbyAutomatch, QueueSendsTheTitleAndExemptionsAndRefusesWhileOneIsOutstanding)
{
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, ""), -1);  // no ruleset yet
    // Eleven entries have an id: ranked, huge and r1 to r9. With room for eight, the last one kept
    // is r6, at index 7. The entry with an empty id takes no place.
    std::string list = R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"","label":"nameless"},)"
                       R"({"id":"ranked","label":"Ranked","max_slots":2},{"id":"huge","label":")" +
                       std::string(1100, 'x') + "\"}";
    for (int i = 1; i <= 9; ++i)
        list += R"(,{"id":"r)" + std::to_string(i) + "\"}";
    handle_server_json((list + "]}").c_str());
    EXPECT_EQ(psx_lobby_automatch_available(), 1);
    ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 8);
    PsxLobbyRuleset r{};
    ASSERT_EQ(psx_lobby_automatch_ruleset_get(0, &r), 1);
    EXPECT_STREQ(r.id, "ranked");
    EXPECT_EQ(r.max_slots, 2);
    // A long label is cut to its field; the eight kept are the first eight with an id.
    ASSERT_EQ(psx_lobby_automatch_ruleset_get(1, &r), 1);
    EXPECT_STREQ(r.id, "huge");
    // 63 characters of the 1,100, plus the terminator.
    EXPECT_EQ(std::string(r.label), std::string(63, 'x'));
    ASSERT_EQ(psx_lobby_automatch_ruleset_get(7, &r), 1);
    EXPECT_STREQ(r.id, "r6");
    EXPECT_EQ(psx_lobby_automatch_ruleset_get(8, &r), 0);
    EXPECT_TRUE(sent.empty());  // no probe object, no probe

    // A ruleset is known by now, so this refusal can only come from the missing connection.
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, ""), -1);
    lobby_wraps::connected = true;
    const std::string long_item(160, 'y');
    // The empty ruleset id selects the first one, ranked. Both the semicolon and the line break
    // separate exemptions, giving a, b and c; the 160-character item is left out whole rather than
    // cut, and does not fail the request.
    ASSERT_EQ(psx_lobby_automatch_queue("", 1, ("a;b\nc;" + long_item + ";").c_str()), 0);
    // Whether this key appears depends on the build and on a preference, so the expected text asks
    // the same two functions.
    const std::string ice = psx_lobby_relay_via_ice_pref() && psx_lobby_ice_available() ? R"(,"ice_relay":true)" : "";
    EXPECT_EQ(last_sent(), R"({"op":"automatch_queue","titles":[{"max_slots":2,"game_name":"Fight","game_version":"1.0",)"
                           R"("disc_fp":")" + kDisc +
                               R"(","ruleset_id":"ranked"}],"mods_enabled":true,"mod_exempt":["a","b","c"])" + ice + "}");
    // Emptied here so the check at the end proves that neither of the two refused requests below
    // sent anything.
    sent.clear();
    EXPECT_EQ(psx_lobby_automatch_queue("r2", 0, ""), -1);  // the first request is still on its way
    handle_server_json(R"({"op":"automatch_queued","ticket_id":"t1","titles":[{"game_name":"Fight","pool":3}]})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_QUEUED);
    EXPECT_EQ(psx_lobby_automatch_pool(), 3);
    handle_server_json(R"({"op":"automatch_status","queued_secs":12})");
    EXPECT_EQ(psx_lobby_automatch_queued_secs(), 12);
    EXPECT_EQ(psx_lobby_automatch_pool(), 3);  // no titles: the pool stays
    // Refused again, now because the client is queued rather than waiting for the server's reply.
    EXPECT_EQ(psx_lobby_automatch_queue("r2", 0, ""), -1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LobbyAutomatch, QueueThatCannotBeDeclaredFailsWithItsText)
{
    // With a ruleset known, the failures below come from the fingerprint and the exemptions alone.
    rulesets();
    std::string many;
    // Each item is short enough by itself; it is their total that does not fit. Unlike a single
    // overlong item, which is dropped, this fails the whole request.
    for (int i = 0; i < 120; ++i)  // about 1,000 bytes of array
        many += "mod-" + std::to_string(i) + ";";
    struct {
        const char* name;
        const char* disc;
        std::string exemptions;
        const char* error;
    } const cases[] = {
        {"no fingerprint", "", "", "this build cannot fingerprint its disc, so it cannot queue"},
        {"too many exemptions", kDisc.c_str(), many, "too many mod exemptions to declare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case puts the fingerprint back, so it gets past that check and reaches the
        // exemptions. It also starts from the failed state the first case left.
        psx_lobby_set_disc_fp(c.disc);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_lobby_automatch_queue("", 0, c.exemptions.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("psx_lobby: automatch failed: ") + c.error + "\n");
        EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_FAILED);
        EXPECT_STREQ(psx_lobby_automatch_error(), c.error);
        EXPECT_TRUE(sent.empty());
    }
    // A failed automatch may queue again.
    psx_lobby_set_disc_fp(kDisc.c_str());
    // Success also clears the error text of the last failure.
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, "one;two"), 0);
    EXPECT_STREQ(psx_lobby_automatch_error(), "");
}

TEST_F(LobbyAutomatch, ErrorsAreClaimedOnlyWhileARequestIsOutstanding)
{
    // Idle: the room's handling gets it.
    handle_server_json(R"({"op":"error","code":"queue_full"})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "queue_full");

    // The extra text is raw JSON placed after the code, so it begins with a comma. For the
    // cooldown, 42 seconds are named in the text while 0 selects the wording without a number.
    struct {
        const char* code;
        const char* extra;
        const char* text;
    } const claims[] = {
        {"need_account", "", "Sign in to use automatch"},
        {"automatch_off", "", "This server has no automatch queues"},
        {"already_queued", "", "This account is already in a queue"},
        {"already_in_lobby", "", "Leave the room first"},
        {"unknown_ruleset", "", "That queue type is gone -- refresh"},
        {"need_disc_fp", "", "The server needs a disc fingerprint this build did not send"},
        {"version_not_pooled", "", "This release is not the one this queue pools"},
        {"mods_not_pooled", "", "Turn off sim-affecting mods to queue"},
        {"mod_not_approved", "", "A mod exemption is not on this queue's approved list"},
        {"slots_not_pooled", "", "Automatch is two-player only"},
        {"queue_full", "", "The queue is full -- try again shortly"},
        {"cooldown", R"(,"retry_secs":42)", "42 Second Cooldown For Declining"},
        {"cooldown", R"(,"retry_secs":0)", "Cooldown For Declining"},
    };
    rulesets();
    for (const auto& c : claims) {
        SCOPED_TRACE(c.code);
        // The room's error still holds queue_full from the idle part above. Emptying it lets the
        // last check of the loop show that a claimed code did not reach the room as well.
        psx_lobby_set_last_error("");
        // From the second round on, this queues out of the failed state the previous code left.
        ASSERT_EQ(psx_lobby_automatch_queue("", 0, ""), 0);
        handle_server_json((R"({"op":"error","code":")" + std::string(c.code) + "\"" + c.extra + "}").c_str());
        EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_FAILED);
        EXPECT_STREQ(psx_lobby_automatch_error(), c.text);
        EXPECT_STREQ(psx_lobby_join_info()->last_error, "");
    }
    // A room's code during a pending request goes to the room, and the request stays pending.
    ASSERT_EQ(psx_lobby_automatch_queue("", 0, ""), 0);
    handle_server_json(R"({"op":"error","code":"bad_password"})");
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "bad_password");
    // The refusal is the proof that the request is still pending: had the error ended it, this
    // call would have returned 0.
    EXPECT_EQ(psx_lobby_automatch_queue("", 0, ""), -1);
}

TEST_F(LobbyAutomatch, OfferCountsItsSecondsDownAndEndsAsTheServerSays)
{
    offered();
    PsxLobbyFoundMatch f{};
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_STREQ(f.handle, "Bob");
    EXPECT_STREQ(f.country, "NL");
    EXPECT_STREQ(f.ruleset_label, "Ranked");
    // This offer carries neither an estimate nor a deadline, so the client reports -1 for the
    // first and 15 seconds for the second.
    EXPECT_EQ(f.est_rtt_ms, -1);
    EXPECT_EQ(f.accept_secs, 15);
    g_now += 14200;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    // 15,000 - 14,200 leaves 800 ms, which is rounded up to 1. Zero is shown only once nothing is
    // left.
    EXPECT_EQ(f.accept_secs, 1);
    g_now += 800;
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    // At zero the offer is still there and can still be accepted below; the client does not drop
    // it by its own clock.
    EXPECT_EQ(f.accept_secs, 0);

    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    EXPECT_EQ(last_sent(), R"({"op":"automatch_accept","match_id":"m7","accept":true})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_ACCEPTED);
    EXPECT_EQ(psx_lobby_automatch_found_get(&f), 0);
    EXPECT_EQ(psx_lobby_automatch_accept(1), -1);  // only while found
    // A reply without an accept key counts as agreement. Only an explicit false, tried at the end
    // of this test, drops the match.
    handle_server_json(R"({"op":"automatch_accept_ok"})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_ACCEPTED);
    // Without a queued key the player is back in the queue; with queued false, below, the
    // automatch has failed.
    handle_server_json(R"({"op":"automatch_requeue","titles":[{"pool":5}]})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_QUEUED);
    EXPECT_EQ(psx_lobby_automatch_pool(), 5);
    handle_server_json(R"({"op":"automatch_requeue","queued":false})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_FAILED);
    EXPECT_STREQ(psx_lobby_automatch_error(), "The server is out of rooms -- try again shortly");

    // A cooldown decides the text for declined and timeout alike. Without one, a timeout still
    // explains itself, while declined goes quietly to idle. With reason server the cooldown is
    // ignored.
    struct {
        const char* keys;
        int state;
        const char* error;
    } const endings[] = {
        {R"("reason":"declined","cooldown_secs":30)", PSX_AUTOMATCH_FAILED, "30 Second Cooldown For Declining"},
        {R"("reason":"timeout")", PSX_AUTOMATCH_FAILED, "The offer lapsed before you answered"},
        {R"("reason":"timeout","cooldown_secs":5)", PSX_AUTOMATCH_FAILED, "5 Second Cooldown For Declining"},
        {R"("reason":"declined")", PSX_AUTOMATCH_IDLE, ""},
        {R"("reason":"server","cooldown_secs":9)", PSX_AUTOMATCH_IDLE, ""},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.keys);
        // Starts each round from a fresh connection, since a state left queued or found would make
        // offered fail. It also forgets the rulesets, which offered sends again.
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");
        offered();
        handle_server_json((R"({"op":"automatch_cancelled",)" + std::string(e.keys) + "}").c_str());
        EXPECT_EQ(psx_lobby_automatch_state(), e.state);
        EXPECT_STREQ(psx_lobby_automatch_error(), e.error);
    }

    // Declining resets at once; a refused acceptance does too.
    offered();
    // No server reply is played here: the state is idle as soon as the refusal is sent.
    ASSERT_EQ(psx_lobby_automatch_accept(0), 0);
    EXPECT_EQ(last_sent(), R"({"op":"automatch_accept","match_id":"m7","accept":false})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    offered();
    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    handle_server_json(R"({"op":"automatch_accept_ok","accept":false})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
}

TEST_F(LobbyAutomatch, RoomFromAnOfferIsFlaggedUntilItEnds)
{
    // The same text serves both joins, so the flag can only come from the offer that preceded the
    // second one.
    constexpr char kJoined[] = R"({"op":"joined","lobby_id":"L9","host_player_id":"p1","max_slots":2,)"
                               R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}]})";
    handle_server_json(kJoined);
    EXPECT_EQ(psx_lobby_automatch_room(), 0);  // an ordinary join
    handle_server_json(R"({"op":"left"})");
    offered(R"(,"accept_secs":20,"est_rtt_ms":35)");
    PsxLobbyFoundMatch f{};
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.accept_secs, 20);
    EXPECT_EQ(f.est_rtt_ms, 35);
    // The join arrives while the offer is still open. It ends the automatch, so the state is idle
    // while the room keeps the flag.
    handle_server_json(kJoined);
    EXPECT_EQ(psx_lobby_automatch_room(), 1);
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    EXPECT_EQ(psx_lobby_in_lobby(), 1);
    handle_server_json(R"({"op":"kicked"})");
    EXPECT_EQ(psx_lobby_automatch_room(), 0);
    // A new connection forgets the rulesets and may ask for them again.
    offered();
    handle_server_json(R"({"op":"welcome","player_id":"p3"})");
    EXPECT_EQ(psx_lobby_automatch_state(), PSX_AUTOMATCH_IDLE);
    EXPECT_EQ(psx_lobby_automatch_available(), 0);
    // offered left its queue request in sent, which would spoil the count below.
    sent.clear();
    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(last_sent(), R"({"op":"automatch_rulesets","game_name":"Fight"})");
    // Returns 0 although nothing is sent, so the result does not tell a caller whether a request
    // went out.
    ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(sent.size(), 1u);  // once per connection
}

TEST_F(LobbyAutomatch, ProbeEchoGivesTheRoundTripOnceAndLateOrForeignAnswersAreIgnored)
{
    // Values unlike the defaults, so the bytes checked below must have come from the probe object.
    rulesets(probe_target(0x12345678u, 7));
    unsigned char probe[64];
    sockaddr_in client{};
    ASSERT_EQ(take_probe(probe, &client), 14);
    // The fields are little-endian: the magic in bytes 0 to 3, the type in 4 and 5, then the nonce
    // from byte 6, and zeros in 10 to 13.
    EXPECT_EQ(probe[0] | probe[1] << 8 | probe[2] << 16 | uint32_t(probe[3]) << 24, 0x12345678u);
    EXPECT_EQ(probe[4] | probe[5] << 8, 7);
    EXPECT_EQ(probe[10] | probe[11] | probe[12] | probe[13], 0);

    // Nine bytes, and another nonce, are not the answer.
    answer(probe, 9, client);
    unsigned char foreign[14];
    std::memcpy(foreign, probe, 14);
    // One changed byte in an otherwise exact copy, so nothing but the nonce can be the reason for
    // ignoring it.
    foreign[6] ^= 0xFF;
    answer(foreign, 14, client);
    g_now += 30;
    lobby_automatch_pump_probe();
    ASSERT_EQ(psx_lobby_automatch_queue("", 0, ""), 0);
    // The probe is still unanswered, so the request goes out without an estimate rather than
    // waiting for one.
    EXPECT_EQ(last_sent().find("rtt_ms"), std::string::npos) << last_sent();

    // The echo arrives while queued: its round trip is reported once.
    handle_server_json(R"({"op":"automatch_queued","ticket_id":"t1"})");
    sent.clear();
    answer(probe, 14, client);
    // The round trip ends when the pump reads the echo, not when it arrived: 30 ms before queueing
    // plus these 10 give the 40 reported.
    g_now += 10;
    testing::internal::CaptureStderr();
    lobby_automatch_pump_probe();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "psx_lobby: automatch probe 127.0.0.1:" + std::to_string(probe_port_) + " rtt=40 ms\n");
    // The queue request has already gone, so the estimate follows in a message of its own.
    EXPECT_EQ(last_sent(), R"({"op":"automatch_rtt","rtt_ms":40})");
    // The same valid echo again; the count stays at one because the probe was finished by the
    // first.
    answer(probe, 14, client);
    lobby_automatch_pump_probe();
    EXPECT_EQ(sent.size(), 1u);

    // After more than 2,000 ms the probe is given up before a late echo is read.
    handle_server_json(R"({"op":"welcome","player_id":"p2"})");
    // The test's socket is still open and serves a second probe. This object names only the
    // endpoint, which brings out the default type.
    rulesets(R"(,"probe":{"endpoint":"127.0.0.1:)" + std::to_string(probe_port_) + R"("})");
    // Also refreshes client, as the new probe may come from another port than the first.
    ASSERT_EQ(take_probe(probe, &client), 14);
    EXPECT_EQ(probe[4] | probe[5] << 8, 200);  // the default type
    g_now += 2001;
    // Sent before the pump, so a matching echo is already waiting when the timeout is checked.
    answer(probe, 14, client);
    testing::internal::CaptureStderr();
    lobby_automatch_pump_probe();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psx_lobby: automatch probe timed out (127.0.0.1:" + std::to_string(probe_port_) +
                  ") -- queueing without a latency estimate\n");
    sent.clear();
    ASSERT_EQ(psx_lobby_automatch_queue("", 0, ""), 0);
    EXPECT_EQ(last_sent().find("rtt_ms"), std::string::npos);
}

}  // namespace
