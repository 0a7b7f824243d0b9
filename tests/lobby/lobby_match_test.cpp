// The match path over canned server texts: the launch decision and its refusals, the ICE capture's
// refusal texts, the signal ring with its routing and acceptance, and the TURN credentials with their
// expiry margin.
#include "lobby_wraps.h"

#include "psx/lobby.h"
#include "psx/lobby_conn.h"
#include "psx/netplay_ice.h"
#include "psx/netplay_session.h"
#include "psx/rnet_ice.h"
#include "psx/rnet_host_ice.h"
#include "psx/rnet_os.h"
#include "../../runtime/lobby/lobby_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// Under the linker's --wrap option, calls to the plain name from other objects go to the __wrap_
// function and __real_ names the library's own definition. The wrappers below use these two to
// pass on what they do not answer themselves.
extern "C" RNetIceAgent* __real_rnet_host_ice_take_completed(RNetHostIce* hub, const char* player_id);
extern "C" void __real_rnet_host_ice_destroy_agent(RNetIceAgent* agent);

namespace {

// Players whose hub agent counts as completed; their agents are stand-in addresses, never real.
std::set<std::string> g_completed;
// Players whose hub hands over a real agent instead (one that never gathered).
std::map<std::string, RNetIceAgent*> g_handed;
// Each byte's address serves as one agent, so the array's size bounds how many different ids may
// be in use between two clears of g_fake_ids: 16.
char g_fake_agents[16];
// An id's index here is also the index of its byte in g_fake_agents. Clearing the list therefore
// makes addresses available again, and an old pointer may then stand for another player.
std::vector<std::string> g_fake_ids;
// Holds fake agents in the order they were destroyed. Real agents go to the library instead and do
// not appear here.
std::vector<RNetIceAgent*> g_destroyed;

// Gives the same address for the same id until g_fake_ids is cleared, so a test can call it after
// a launch to get the pointer it should have been handed.
RNetIceAgent* fake_agent_of(const std::string& id)
{
    for (size_t i = 0; i < g_fake_ids.size(); ++i)
        if (g_fake_ids[i] == id)
            return reinterpret_cast<RNetIceAgent*>(&g_fake_agents[i]);
    // The id is appended first, so size() - 1 is its own index: after a clear, "g1" gets byte 0
    // and "g2" byte 1.
    g_fake_ids.push_back(id);
    return reinterpret_cast<RNetIceAgent*>(&g_fake_agents[g_fake_ids.size() - 1]);
}

// Decides by address alone whether an agent lies inside g_fake_agents. This keeps fake addresses
// out of the library's destroy function, which would treat them as real objects.
bool is_fake(RNetIceAgent* agent)
{
    const char* p = reinterpret_cast<const char*>(agent);
    return p >= g_fake_agents && p < g_fake_agents + sizeof g_fake_agents;
}

}  // namespace

// Looks in g_completed, then in g_handed, and otherwise asks the real hub. A player listed in
// neither is thus as unconnected as the real hub says.
extern "C" RNetIceAgent* __wrap_rnet_host_ice_take_completed(RNetHostIce* hub, const char* player_id)
{
    // erase returns how many entries it removed, so a completed player is handed over once. A test
    // that launches again must put the id back into g_completed.
    if (hub && player_id && g_completed.erase(player_id))
        return fake_agent_of(player_id);
    if (hub && player_id && g_handed.count(player_id)) {
        RNetIceAgent* agent = g_handed[player_id];
        // The entry goes before the pointer is returned, so one real agent cannot be handed to two
        // owners.
        g_handed.erase(player_id);
        return agent;
    }
    return __real_rnet_host_ice_take_completed(hub, player_id);
}

// Null is outside the fake range and reaches the real function like a real agent.
extern "C" void __wrap_rnet_host_ice_destroy_agent(RNetIceAgent* agent)
{
    if (is_fake(agent))
        g_destroyed.push_back(agent);
    else
        __real_rnet_host_ice_destroy_agent(agent);
}

namespace {

using lobby_wraps::last_sent;
using lobby_wraps::sent;

// The client is "p2" in these tests, so here it is the guest in seat 1 and "p1" is the host. The
// room's session_id, 3, is the number a launch refusal later carries as its flag.
constexpr char kGuestRoom[] =
    R"({"op":"joined","lobby_id":"L1","session_id":3,"host_endpoint":"1.2.3.4:7777","guest_endpoint":"5.6.7.8:7778",)"
    R"("host_player_id":"p1","max_slots":2,"slots":[{"slot":0,"player_id":"p1","display_name":"Host"},)"
    R"({"slot":1,"player_id":"p2","display_name":"Me"}],"spectators":[]})";
// The same client "p2" is now host_player_id in seat 0, which makes it the host of a three-seat
// room with "p5" as its guest.
constexpr char kHostRoom[] =
    R"({"op":"created","lobby_id":"L1","session_id":3,"host_endpoint":"1.2.3.4:7777","max_slots":3,)"
    R"("host_player_id":"p2","slots":[{"slot":0,"player_id":"p2","display_name":"Me"},)"
    R"({"slot":1,"player_id":"p5","display_name":"Guest"}],"spectators":[]})";

// Feeds server texts straight into handle_server_json and reads the lobby's state and sent
// messages back. The lobby's state outlives a single test, so setup and teardown have to reset it.
class LobbyMatch : public ::testing::Test {
protected:
    // Leaves a connected client called "p2" that is in no room and has no server host set. The
    // welcome must come before a room text, because the client's own id decides whether it is host
    // or guest there.
    void SetUp() override
    {
        lobby_wraps::fresh_connection();
        lobby_conn_set_url_host_port("", 0);
        lobby_conn_set_server_address("");
        handle_server_json(R"({"op":"welcome","player_id":"p2"})");
        // Whatever the welcome made the client send is dropped, so a test sees its own messages.
        sent.clear();
    }
    // Ends the match side, including a hub that a test created by pumping, so that the next test
    // starts without one.
    void TearDown() override
    {
        lobby_match_disconnect();
        lobby_wraps::connected = false;
    }
    // The keys are the object's members without braces, joined by commas and with none at the end,
    // since they are pasted behind the "op" member.
    static std::string launch(const std::string& keys) { return R"({"op":"launch",)" + keys + "}"; }
};

// One launch text in a given room with the last_error it should leave. The error also decides the
// expected flags: an empty one means pending, suspended and accepting, any other means none of
// these.
struct LaunchCase {
    const char* name;
    const char* room;
    std::string keys;
    const char* error;  // empty: accepted
};

TEST_F(LobbyMatch, LaunchDecisionTable)
{
    // The seats have to match the room of the row: "p2" sits in seat 1 for the guest and in seat 0
    // for the host.
    const std::string guest_seats = R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])";
    const std::string host_seats = R"("slots":[{"slot":0,"player_id":"p2"},{"slot":1,"player_id":"p5"}])";
    // Rows that differ in one value show what decides. With an empty guest_endpoint the host's
    // launch passes for player_count 3 but is refused for 2, and a relay endpoint with port 0
    // counts as none, which leaves the guest without an address.
    const LaunchCase cases[] = {
        {"direct guest", kGuestRoom, R"("transport":"direct","host_endpoint":"1.2.3.4:7777",)" + guest_seats, ""},
        {"direct guest without host", kGuestRoom, R"("transport":"direct","host_endpoint":"",)" + guest_seats,
         "missing_endpoints"},
        {"ice_p2p", kGuestRoom, R"("transport":"ice_p2p","host_endpoint":"1.2.3.4:7777",)" + guest_seats, "sfu_required"},
        {"ice", kGuestRoom, R"("transport":"ice","host_endpoint":"",)" + guest_seats, ""},
        {"server relay", kGuestRoom, R"("relay_endpoint":"9.9.9.9:9000",)" + guest_seats, ""},
        {"relay port 0 is not a relay", kGuestRoom, R"("relay_endpoint":"9.9.9.9:0","host_endpoint":"",)" + guest_seats,
         "missing_endpoints"},
        {"host of 3 without guest endpoint", kHostRoom,
         R"("host_endpoint":"1.2.3.4:7777","guest_endpoint":"","player_count":3,)" + host_seats, ""},
        {"host of 2 without guest endpoint", kHostRoom,
         R"("host_endpoint":"1.2.3.4:7777","guest_endpoint":"","player_count":2,)" + host_seats, "missing_endpoints"},
        {"host of 2 with guest endpoint", kHostRoom,
         R"("host_endpoint":"1.2.3.4:7777","guest_endpoint":"5.6.7.8:7778","player_count":2,)" + host_seats, ""},
        {"ice hub without agents", kGuestRoom, R"("transport":"host","relay_via":"ice",)" + guest_seats,
         "ice_not_connected"},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        handle_server_json(c.room);
        // Switched off before the launch, so that a 1 from lobby_match_accepting afterwards can
        // come from the launch alone.
        psx_lobby_set_ice_signal_accept(0);
        handle_server_json(launch(c.keys).c_str());
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.error);
        // The first character of the error is zero exactly when the string is empty, that is, for
        // an accepted launch.
        EXPECT_EQ(psx_lobby_launch_pending(), c.error[0] ? 0 : 1);
        // An accepted launch suspends the waiting room and accepts the match's signals.
        EXPECT_EQ(lobby_match_rtt_suspended(), c.error[0] ? 0 : 1);
        EXPECT_EQ(lobby_match_accepting(), c.error[0] ? 0 : 1);
        // An accepted row leaves the round trips suspended and the launch pending. Both are undone
        // here, or the next refused row would read the old values.
        psx_lobby_resume_waiting_room_rtt();
        psx_lobby_clear_launch_pending();
    }
}

// A relay endpoint on loopback would point a client at its own machine. The lobby puts the
// connection's host in its place and keeps the relay's port.
TEST_F(LobbyMatch, RelayEndpointBecomesBothEndpointsAndSetsTheServerRelay)
{
    // SetUp emptied the host, so it is set before the launch. Port 8765 belongs to the lobby
    // connection and must not show up in the result, which keeps the relay's 9000.
    lobby_conn_set_url_host_port("lobby.example", 8765);
    handle_server_json(kGuestRoom);
    testing::internal::CaptureStderr();
    handle_server_json(launch(R"("relay_endpoint":"127.0.0.1:9000","slots":[{"slot":0,"player_id":"p1"},)"
                              R"({"slot":1,"player_id":"p2"}])")
                           .c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: relay_endpoint 127.0.0.1:9000 \u2192 lobby.example:9000 (WS peer/host)\n"),
              std::string::npos)
        << err;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    // Host, guest and peer address are the same, because both sides send to the relay and not to
    // each other.
    EXPECT_STREQ(j->host_endpoint, "lobby.example:9000");
    EXPECT_STREQ(j->guest_endpoint, "lobby.example:9000");
    EXPECT_STREQ(j->peer, "lobby.example:9000");
    EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
    EXPECT_EQ(psx_lobby_launch_pending(), 1);
}

// A launch's "session_key" is the match's seal key when it is 64 hex digits; any other text, or
// none, leaves the match unsealed.
TEST_F(LobbyMatch, ALaunchsSessionKeySealsTheMatch)
{
    // Exactly 64 digits, with the second half in upper case where it has letters, so both cases
    // must decode.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const char* const slots = R"("relay_endpoint":"127.0.0.1:9000","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])";
    uint8_t key[32] = {};
    // In turn 63 digits, 65 digits, the right length with two characters that are not hex, and no
    // key at all.
    for (const std::string& text : {hex.substr(1), hex + "0", "zz" + hex.substr(2), std::string()}) {
        handle_server_json(kGuestRoom);
        // For the empty text the member is left out altogether, which covers a launch without the
        // key and not one with an empty value.
        const std::string extra = text.empty() ? "" : R"("session_key":")" + text + "\",";
        handle_server_json(launch(extra + slots).c_str());
        // A malformed key does not refuse the launch; the match merely has no key, which
        // psx_lobby_session_key reports as 0.
        EXPECT_EQ(psx_lobby_launch_pending(), 1) << text;
        EXPECT_EQ(psx_lobby_session_key(key), 0) << text;
    }
    handle_server_json(kGuestRoom);
    handle_server_json(launch(R"("session_key":")" + hex + "\"," + slots).c_str());
    ASSERT_EQ(psx_lobby_session_key(key), 1);
    // Two digits make one byte in reading order: "00" is byte 0, "11" byte 1 and the final "FF"
    // byte 31.
    EXPECT_EQ(key[0], 0x00);
    EXPECT_EQ(key[1], 0x11);
    EXPECT_EQ(key[31], 0xFF);
    // A null output gives 0 even though a key is held at this point.
    EXPECT_EQ(psx_lobby_session_key(nullptr), 0);
}

// A host room whose seats 1..guests hold players g1, g2, ...
std::string hub_room(int guests)
{
    // The guests added below carry no display_name, so a refusal names them by player_id, as in
    // "g2" (seat 2).
    std::string slots = R"({"slot":0,"player_id":"p2","display_name":"Me"})";
    for (int i = 1; i <= guests; ++i)
        slots += R"(,{"slot":)" + std::to_string(i) + R"(,"player_id":"g)" + std::to_string(i) + "\"}";
    // The host counts as a player: hub_room(2) has seats 0 to 2 and player_count 3. The result is
    // a member list for launch(), without outer braces.
    return R"("transport":"host","relay_via":"ice","player_count":)" + std::to_string(guests + 1) + R"(,"slots":[)" +
           slots + "]";
}

// Follows the ownership of captured agents: the launch takes them from the hub, a successful take
// passes them to the caller, and a refused launch destroys what it had captured so far.
TEST_F(LobbyMatch, HubCaptureHandsOverCompletedAgentsOrDestroysThem)
{
    g_destroyed.clear();
    g_fake_ids.clear();
    lobby_match_pump_hub();  // the hub exists from the first pump
    handle_server_json(kHostRoom);

    // Two completed guests: a short array is refused and the capture stays for a second take.
    g_completed = {"g1", "g2"};
    handle_server_json(launch(hub_room(2)).c_str());
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    PsxLobbyIceSeat seats[PSX_LOBBY_ICE_SEATS] = {};
    // Two seats do not fit into an array of one. The refusal must not consume the capture, or the
    // full-sized take below would find nothing.
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 1), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 2 seats");
    ASSERT_EQ(psx_lobby_ice_take_hub(seats, PSX_LOBBY_ICE_SEATS), 2);
    EXPECT_EQ(seats[0].slot, 1);
    EXPECT_STREQ(seats[0].player_id, "g1");
    // Looking up "g1" again returns the address handed out during the launch, because g_fake_ids
    // has not been cleared since.
    EXPECT_EQ(seats[0].agent, fake_agent_of("g1"));
    EXPECT_EQ(seats[1].slot, 2);
    EXPECT_STREQ(seats[1].player_id, "g2");
    EXPECT_EQ(seats[1].agent, fake_agent_of("g2"));
    EXPECT_TRUE(g_destroyed.empty());  // the taker owns them now
    // The successful take emptied the capture, so a second one fails and the agents cannot get two
    // owners.
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, PSX_LOBBY_ICE_SEATS), -1);
    psx_lobby_clear_launch_pending();

    // The destroyed count is the number of agents captured before the refusal. With "g1" connected
    // and "g2" not, one was captured; with nine connected guests, eight were captured before the
    // ninth was one too many.
    struct {
        const char* name;
        int guests;
        std::set<std::string> completed;
        const char* error;
        size_t destroyed;
    } const refusals[] = {
        {"second guest not connected", 2, {"g1"}, "\"g2\" (seat 2) is not connected over ICE", 1},
        {"nine guests", 9, {"g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "g9"}, "too many guests for the ICE hub", 8},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        g_destroyed.clear();
        g_completed = r.completed;
        handle_server_json(launch(hub_room(r.guests)).c_str());
        EXPECT_EQ(psx_lobby_launch_pending(), 0);
        EXPECT_STREQ(psx_lobby_join_info()->last_error, "ice_not_connected");
        EXPECT_STREQ(psx_lobby_ice_launch_error(), r.error);
        // Agents captured before the failing member are destroyed, not leaked or handed out.
        EXPECT_EQ(g_destroyed.size(), r.destroyed);
        EXPECT_EQ(psx_lobby_ice_take_hub(seats, PSX_LOBBY_ICE_SEATS), -1);
    }
    // A refused launch can leave ids behind, and the set is global, so it is emptied for the tests
    // that follow.
    g_completed.clear();
}

TEST_F(LobbyMatch, GuestCaptureHandsOverTheHostsAgentAndExpiresAfterAMinute)
{
    // Static storage lets the lambda read the variable without a capture, and a lambda without
    // captures can be passed as a plain function pointer.
    static uint64_t now = 1000000;
    rnet_os_set_monotonic_source([] { return now; });
    g_destroyed.clear();
    lobby_match_pump_hub();
    handle_server_json(kGuestRoom);
    // Used for two launches. The wrapper consumes "p1" each time, which is why g_completed is
    // filled again before the second.
    const std::string keys = R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"},)"
                             R"({"slot":1,"player_id":"p2"}])";
    g_completed = {"p1"};
    handle_server_json(launch(keys).c_str());
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    PsxLobbyIceSeat seats[2];
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 2), -1);  // a guest has no hub seats to give
    // The failed hub take above left this agent in place. The first guest take hands it over and
    // the next one returns null.
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), fake_agent_of("p1"));
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);

    // Nobody takes the next capture: the pump discards it once it is older than 60 s.
    psx_lobby_clear_launch_pending();
    g_completed = {"p1"};
    handle_server_json(launch(keys).c_str());
    // The capture is now exactly 60000 ms old and stays. One more millisecond makes it 60001, and
    // the next pump destroys it.
    now += 60000;
    lobby_match_pump_hub();
    EXPECT_TRUE(g_destroyed.empty());
    now += 1;
    lobby_match_pump_hub();
    EXPECT_EQ(g_destroyed.size(), 1u);
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    // The clock is global, so the default source is put back before other tests run.
    rnet_os_set_monotonic_source(nullptr);
    g_completed.clear();
}

// The same text is expected twice, as the launch error and inside the line on stderr, while
// last_error holds the general code "ice_not_connected".
struct CaptureCase {
    const char* name;
    const char* room;
    const char* seats;
    const char* text;
};

TEST_F(LobbyMatch, IceCaptureRefusalsNameWhatIsMissing)
{
    // Not in a room: the pump makes the hub without giving it anything to do.
    lobby_match_pump_hub();
    // The texts name a member by display_name when the launch gives one, as for "Guest", and
    // otherwise by player_id, as for "p9". The spectator refuses the launch although no guest seat
    // is unconnected.
    const CaptureCase cases[] = {
        {"guest", kGuestRoom, R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])",
         "this client is not connected to the host over ICE"},
        {"seated guest", kHostRoom,
         R"("slots":[{"slot":0,"player_id":"p2"},{"slot":1,"player_id":"p5","display_name":"Guest"}])",
         "\"Guest\" (seat 1) is not connected over ICE"},
        {"spectator", kHostRoom, R"("slots":[{"slot":0,"player_id":"p2"}],"spectators":[{"slot":64,"player_id":"p9"}])",
         "\"p9\" is a spectator; spectators are not on the ICE host-relay path"},
        {"alone", kHostRoom, R"("slots":[{"slot":0,"player_id":"p2"}])", "no guest is seated"},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        handle_server_json(c.room);
        testing::internal::CaptureStderr();
        handle_server_json(launch(std::string(R"("transport":"host","relay_via":"ice",)") + c.seats).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(psx_lobby_ice_launch_error(), c.text);
        EXPECT_STREQ(psx_lobby_join_info()->last_error, "ice_not_connected");
        EXPECT_EQ(psx_lobby_launch_pending(), 0);
        EXPECT_NE(err.find(std::string("psx_lobby: launch refused - ") + c.text + "\n"), std::string::npos) << err;
    }
    // Without the hub.
    lobby_match_disconnect();
    // The room is entered after the disconnect and no pump follows, so the launch finds no hub to
    // take agents from.
    handle_server_json(kGuestRoom);
    handle_server_json(launch(R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"}])").c_str());
    EXPECT_STREQ(psx_lobby_ice_launch_error(),
                 "no ICE agents exist (this build cannot run ICE, or the room was not seated)");

    // Takes without a capture keep the first reason, or say that nothing is pending.
    PsxLobbyIceSeat seats[8];
    // Neither a null array nor a missing capture replaces the reason the refused launch left, so
    // the first cause stays readable.
    EXPECT_EQ(psx_lobby_ice_take_hub(nullptr, 8), -1);
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(),
                 "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    handle_server_json(kGuestRoom);  // entering a room empties the reason
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE hub handover is pending");
    // Entering the room again empties the reason that the hub take just set, so that the guest
    // take can set its own.
    handle_server_json(kGuestRoom);
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE guest handover is pending");
}

// A member that refuses an ICE launch tells the room why; a member that accepted the same launch
// holds that reason until the next launch or room, so its match can end at once.
TEST_F(LobbyMatch, AnIceLaunchRefusalIsToldToTheRoomAndHeldByTheOthers)
{
    lobby_match_pump_hub();
    const std::string guest_launch = launch(R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"},)"
                                            R"({"slot":1,"player_id":"p2"}])");
    // The guest whose agent towards the host is not completed yet.
    handle_server_json(kGuestRoom);
    // Leaves just the messages that the refused launch causes.
    sent.clear();
    testing::internal::CaptureStderr();
    handle_server_json(guest_launch.c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_STREQ(psx_lobby_join_info()->last_error, "ice_not_connected");
    bool told = false;
    // The refusal need not be the only message sent, but one single message must hold all four
    // parts. The empty to_player_id addresses the whole room, and flag 3 is the session_id of
    // kGuestRoom.
    for (const std::string& m : sent)
        told |= m.find(R"("op":"signal")") != std::string::npos && m.find(R"("to_player_id":"")") != std::string::npos &&
                m.find(R"("type":103,"flag":3,)") != std::string::npos &&
                m.find(R"("text":"this client is not connected to the host over ICE")") != std::string::npos;
    EXPECT_TRUE(told) << testing::PrintToString(sent);
    // The client that refused does not hold its own refusal; the pointer is for refusals that come
    // from others.
    EXPECT_EQ(psx_lobby_launch_refused(), nullptr);

    // The host, whose agent towards that guest was completed, accepted the same launch.
    // The flag names the launch refused: the room's session 3.
    auto refusal = [](const char* from, int launch = 3) {
        handle_server_json((R"({"op":"signal","type":103,"flag":)" + std::to_string(launch) +
                            R"(,"text":"not connected","from_player_id":")" + from + "\"}")
                               .c_str());
    };
    const std::string host_launch = launch(R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p2"},)"
                                           R"({"slot":1,"player_id":"p5","display_name":"Guest"}])");
    handle_server_json(kHostRoom);
    // Makes the hub count "p5" as connected, so this host accepts a launch that its guest then
    // refuses.
    g_completed = {"p5"};
    handle_server_json(host_launch.c_str());
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    refusal("p9");     // not in the room
    refusal("p5", 2);  // of an earlier launch
    EXPECT_EQ(psx_lobby_launch_refused(), nullptr);
    testing::internal::CaptureStderr();
    refusal("p5");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(psx_lobby_launch_refused(), nullptr);
    // The sender's player_id is turned into its display name from the room, and the signal's text
    // follows as the reason.
    EXPECT_STREQ(psx_lobby_launch_refused(), "\"Guest\" refused the launch: not connected");
    EXPECT_NE(err.find("psx_lobby: \"Guest\" refused the launch: not connected\n"), std::string::npos) << err;
    int type = 0, flag = 0;
    char text[PSX_LOBBY_SIGNAL_TEXT];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);  // not one of the match's signals

    // The next launch, and entering a room, start without it.
    g_completed = {"p5"};
    handle_server_json(host_launch.c_str());
    EXPECT_EQ(psx_lobby_launch_refused(), nullptr);
    // Sets a refusal again, so that entering the room has something to clear.
    refusal("p5");
    handle_server_json(kHostRoom);
    EXPECT_EQ(psx_lobby_launch_refused(), nullptr);
    g_completed.clear();
}

// Signals sort by type: ordinary ones wait in a ring of 32 for psx_lobby_poll_signal, type 102
// updates a member's latency, and type 131 goes to the hub.
TEST_F(LobbyMatch, SignalRingDropsTheOldestAndRoutesByType)
{
    // The text is pasted into the JSON without escaping, so it must not contain quotes,
    // backslashes or line breaks.
    auto signal = [](int type, const std::string& text, const char* from = "p1") {
        const std::string json = R"({"op":"signal","type":)" + std::to_string(type) + R"(,"flag":7,"text":")" + text +
                                 R"(","from_player_id":")" + from + "\"}";
        handle_server_json(json.c_str());
    };
    signal(1, "dropped while not accepting");
    int type = 0, flag = 0;
    char text[PSX_LOBBY_SIGNAL_TEXT];
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    // In a room with a peer the waiting-room probe takes signals while its credentials are on their way.
    handle_server_json(kGuestRoom);
    signal(1, "kept for the probe");
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_STREQ(text, "kept for the probe");

    psx_lobby_set_ice_signal_accept(1);
    signal(100, "x");
    signal(101, "x");
    // 33 signals into a ring of 32 push out the oldest, "s0", so the first poll returns "s1".
    for (int i = 0; i < 33; ++i)
        signal(1, "s" + std::to_string(i));
    ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(flag, 7);
    EXPECT_STREQ(text, "s1");
    // Starts at 1 for the "s1" already polled; the loop adds the other 31.
    int left = 1;
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text))
        ++left;
    EXPECT_EQ(left, 32);
    // The last poll, which found the ring empty, left the buffer as it was, so it still holds the
    // final signal.
    EXPECT_STREQ(text, "s32");

    // Latency reports: the larger value stays, values over 60,000 and strangers change nothing.
    signal(102, "55");
    signal(102, "40");
    // Seat 0 is "p1", the lambda's default sender. After 55, the report of 40 is smaller and
    // changes nothing.
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 55);
    signal(102, "60001");
    signal(102, "900", "stranger");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 55);
    // The limit itself still counts: 60000 replaces 55, while 60001 above was ignored.
    signal(102, "60000");
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 60000);
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);

    // Hub signals go only to the hub, from seated players.
    testing::internal::CaptureStderr();
    signal(131, "x", "stranger");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psx_lobby: host-ice signal from \"stranger\" refused (not a seated player)\n");
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);

    signal(3, "kept");
    psx_lobby_clear_signals();
    EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    // Clearing throws away the waiting signal but leaves acceptance on, so later signals still
    // arrive.
    EXPECT_EQ(lobby_match_accepting(), 1);
}

// A signal needs a lobby_id to be sent, so the call fails with -1 until a room has been entered.
TEST_F(LobbyMatch, SentSignalsCarryTheRoomAndNeedIt)
{
    EXPECT_EQ(psx_lobby_send_signal(1, 2, "v=0"), -1);
    handle_server_json(kGuestRoom);
    // Quotes and a line break in the text must leave as JSON escapes, or the message would not
    // parse on the other side.
    ASSERT_EQ(psx_lobby_send_signal(1, 2, "a=\"b\"\n"), 0);
    EXPECT_EQ(last_sent(), R"({"op":"signal","lobby_id":"L1","to_player_id":"","type":1,"flag":2,"text":"a=\"b\"\n"})");
}

TEST_F(LobbyMatch, TurnCredentialsKeepAMinuteOfMargin)
{
    testing::internal::CaptureStderr();
    // Says ok but has no password, so it is reported as incomplete and not taken as usable
    // credentials.
    handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"10.0.0.1","username":"u"})");
    handle_server_json(R"({"op":"turn_credentials","ok":false})");
    // Gives no turn_port; the expected log line shows that 3478 is filled in, while the given
    // stun_port 3479 is kept.
    handle_server_json(R"({"op":"turn_credentials","ok":true,"stun_host":"10.0.0.1","stun_port":3479,)"
                       R"("turn_host":"10.0.0.1","username":"123:velmora","password":"secret","ttl_secs":3600})");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: turn_credentials ok but incomplete fields\n"), std::string::npos);
    EXPECT_NE(err.find("psx_lobby: turn_credentials failed (unknown) \u2014 online ICE requires Coturn"), std::string::npos);
    EXPECT_NE(err.find("psx_lobby: turn_credentials ok stun=10.0.0.1:3479 turn=10.0.0.1:3478 user=123:velmora ttl=3600s\n"),
              std::string::npos);
    // The user name is logged but the password must not be.
    EXPECT_EQ(err.find("secret"), std::string::npos);

    PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    ASSERT_EQ(t->ok, 1);
    EXPECT_EQ(t->requested, 0);
    // fetched_at is in seconds of wall time, so the ages below are subtracted from the same clock.
    const int64_t now = int64_t(rnet_os_wall_ms() / 1000);
    // The credentials live 3600 s. At age 3539 there are 61 s left and no request goes out; at
    // 3570 just 30 s are left and new ones are asked for.
    struct {
        int64_t age;
        bool asks;
    } const ages[] = {{3600 - 61, false}, {3600 - 30, true}, {0, false}};
    for (const auto& a : ages) {
        // The pointer leads to the lobby's own record, so writing here ages the credentials.
        // Resetting requested as well makes each row start with no request under way.
        t->fetched_at = now - a.age;
        t->requested = 0;
        sent.clear();
        // The call returns 0 both when it asks and when the held credentials still do, so the sent
        // messages have to tell the two apart.
        EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
        EXPECT_EQ(!sent.empty(), a.asks) << a.age;
        EXPECT_EQ(t->requested, a.asks ? 1 : 0);
    }
    // Expired credentials are cleared when read.
    t->fetched_at = now - 3600;
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

// A host-relay-over-ICE start takes the lobby's captured agents; every refusal destroys them, names
// its reason in the lobby's last error and leaves nothing stashed.
TEST_F(LobbyMatch, IceHubStartRefusalsDestroyTheHandedOverAgents)
{
    g_destroyed.clear();
    g_fake_ids.clear();
    lobby_match_pump_hub();
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    cfg.host_relay_ice = 1;

    // The room and launch decide what the lobby hands over, and the four numbers become the
    // session config. A refusal comes from a config that does not fit the hand-over.
    struct Case {
        const char* name;
        const char* room;
        std::string launch_keys;  // empty: no launch, nothing handed over
        std::set<std::string> completed;
        int local_slot, seats, host_spectates, spectator;
        const char* reason;
        size_t destroyed;
    } const cases[] = {
        {"nothing handed over", kHostRoom, "", {}, 0, 2, 0, 0, "no ICE connection was handed over for this launch", 0},
        {"host seat 1", kHostRoom, hub_room(1), {"g1"}, 1, 2, 0, 0, "host launch with a non-host seat (1)", 1},
        {"a slot without a connection", kHostRoom, hub_room(1), {"g1"}, 0, 3, 1, 0,
         "cannot seat the connected players: a session slot has no connection", 1},
        {"guest in the host seat", kGuestRoom,
         R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])",
         {"p1"}, 0, 2, 0, 0, "guest launch holding the host seat", 1},
        // Refused before anything is taken: the lobby's capture stays until the launch lapses.
        {"spectator", kHostRoom, hub_room(1), {"g1"}, 0, 2, 0, 1, "spectators are not on the ICE host-relay path", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_destroyed.clear();
        handle_server_json(c.room);
        if (!c.launch_keys.empty()) {
            g_completed = c.completed;
            handle_server_json(launch(c.launch_keys).c_str());
            ASSERT_EQ(psx_lobby_launch_pending(), 1);
        }
        cfg.local_slot = c.local_slot;
        cfg.seats = c.seats;
        cfg.host_spectates = c.host_spectates;
        cfg.spectator = c.spectator;
        cfg.relay_slot = c.spectator ? 64 : 0;
        testing::internal::CaptureStderr();
        // -5 stands for a refused hand-over; an agent that was handed over but could not be
        // adopted gives -6 in the next test.
        EXPECT_EQ(psx_netplay_start(&cfg), -5);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("psx_netplay: host relay over ICE refused: ") + c.reason + "\n"),
                  std::string::npos)
            << err;
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.reason);
        EXPECT_EQ(g_destroyed.size(), c.destroyed);
        // Neither a stash nor a session may remain, or a later start could pick up agents that are
        // already destroyed.
        EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
        EXPECT_EQ(psx_netplay_session(), nullptr);
        // Ends the row's launch, so that its pending state and any capture still held do not reach
        // the next row.
        psx_lobby_clear_launch_pending();
    }
    g_completed.clear();
}

// The launcher stashes the agents when it clears the pending launch; the start adopts from the
// stash. An agent that is not connected cannot be adopted: it is destroyed and the start says the
// host was lost.
TEST_F(LobbyMatch, IceStashOutlivesTheLaunchAndAFailedAdoptionIsReported)
{
    g_destroyed.clear();
    lobby_match_pump_hub();
    handle_server_json(kGuestRoom);
    EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0);  // no launch pending

    // A zeroed config and null callbacks make a real agent that has not gathered or connected. It
    // has to be real because the start tries to adopt it.
    const RNetIceConfig idle{};
    RNetIceAgent* agent = rnet_ice_agent_create(&idle, nullptr, nullptr);
    ASSERT_NE(agent, nullptr);
    // From here the hub wrapper gives the agent to the launch, and ownership moves from the lobby
    // to the stash to the start, so the test does not destroy it.
    g_handed["p1"] = agent;
    handle_server_json(
        launch(R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])")
            .c_str());
    ASSERT_EQ(psx_lobby_launch_pending(), 1);
    // The stash has to be filled while the launch is still pending, because afterwards the lobby
    // has nothing to hand over.
    EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 1);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 1);
    psx_lobby_clear_launch_pending();
    EXPECT_EQ(psx_netplay_ice_stash_held(), 1);
    EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0);  // nothing pending: the stash stays
    EXPECT_EQ(psx_netplay_ice_stash_held(), 1);

    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    cfg.host_relay_ice = 1;
    cfg.local_slot = 1;
    testing::internal::CaptureStderr();
    // The start finds its agent in the stash although the launch has been cleared. Adoption fails,
    // and the stash is empty afterwards, so a second start could not reuse the agent.
    EXPECT_EQ(psx_netplay_start(&cfg), -6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: ICE adopt failed; the match is not started\n"), std::string::npos) << err;
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "The connection to the host was lost before the match started.");
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    EXPECT_EQ(psx_netplay_session(), nullptr);

    // A guest launch whose hub hands nothing over: the take's reason is logged.
    handle_server_json(kGuestRoom);
    handle_server_json(
        launch(R"("transport":"host","relay_via":"ice","slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])")
            .c_str());
    EXPECT_EQ(psx_lobby_launch_pending(), 0);  // the lobby refused it: nothing to stash
    EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0);
    // g_destroyed records fake agents alone. The agent used here was real, so its destruction
    // leaves no entry.
    EXPECT_TRUE(g_destroyed.empty());
}

}  // namespace
