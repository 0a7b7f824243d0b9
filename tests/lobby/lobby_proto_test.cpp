// The lobby protocol over canned server texts: writing and reading rules, the opening exchange, the
// lobby list with its filters, match caps and mod packages both ways, offers and the session BIOS.
#include "lobby_wraps.h"

#include "psx/rnet_lan_beacon.h"
#include "psx/rnet_rtt_probe.h"

#include "psx/lobby.h"
#include "psx/lobby_conn.h"
#include "psx/mod_upcalls.h"
#include "../../runtime/lobby/lobby_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace lobby_wraps {
// Texts the client passes to the wrapped queue_send, in call order. Tests read both the count and
// the order, so an unexpected extra message shows up as well.
std::vector<std::string> sent;
// Both link-state wraps below answer from this flag. Clearing it is how a test drops the link,
// after which requests such as psx_lobby_request_list return -1.
bool connected = false;

// Gives a test a live link with an empty record. Clearing after the reset keeps anything queued
// during it out of the record. Game name and version survive the call, so a test that needs them
// blank must set them itself.
void fresh_connection()
{
    lobby_client_reset_keep_identity();
    sent.clear();
    connected = true;
}

// The empty case is handled apart because back() on an empty vector is undefined; a test then
// compares against an empty string.
std::string last_sent() { return sent.empty() ? std::string() : sent.back(); }
}  // namespace lobby_wraps

// The __wrap_ prefix is the name the GNU linker's --wrap option redirects undefined references to,
// and C linkage keeps that name unmangled. A null text is recorded as an empty one, since a
// std::string cannot be built from null.
extern "C" void __wrap_queue_send(const char* text) { lobby_wraps::sent.emplace_back(text ? text : ""); }
extern "C" int __wrap_psx_lobby_connected(void) { return lobby_wraps::connected ? 1 : 0; }
extern "C" int __wrap_lobby_conn_live(void) { return lobby_wraps::connected ? 1 : 0; }
// The canned lists name hosts outside the machine: no probe may send to them.
extern "C" int __wrap_rnet_rtt_probe_open(RNetRttProbe** out, const char*)
{
    // Reports a failed open and leaves the caller a null handle rather than an indeterminate
    // pointer.
    if (out)
        *out = nullptr;
    return -1;
}
// Refuses the LAN listener the same way, so beacons on the machine's network cannot add to what
// the tests see.
extern "C" int __wrap_rnet_lan_beacon_listen_open(RNetLanBeacon** out, int)
{
    if (out)
        *out = nullptr;
    return -1;
}

// A registered game netplay profile, while the test says so (entries of the mod netplay table).
namespace {
// SetUp does not reset this flag, so the test that raises it also lowers it at its end.
bool g_profile = false;
int fake_profile_present(void) { return g_profile ? 1 : 0; }
// Hands back the caller's fallback while no profile is present, which lets SetUp register the
// table for all fixture tests without changing their version texts.
const char* fake_version(const char* fallback) { return g_profile ? "9.9-prof" : fallback; }
}  // namespace

namespace {

using lobby_wraps::fresh_connection;
using lobby_wraps::last_sent;
using lobby_wraps::sent;

// For tests that touch the client's process-wide identity, connection or message record. The JSON
// and caps tests further down use plain TEST because they check return values and buffers instead.
class LobbyProto : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Value-initialised, so any entry not assigned below is null.
        PsxModNetplayUpcalls profile{};
        profile.profile_present = fake_profile_present;
        profile.version = fake_version;
        psx_set_mod_netplay_upcalls(&profile);
        // Name, game identity and disc fingerprint are blanked by hand because the reset in
        // fresh_connection keeps identity. That call comes last so that each test starts connected
        // with nothing recorded.
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity("", "");
        psx_lobby_set_disc_fp("");
        fresh_connection();
    }
    // The flag is global and outlives the fixture, so tests without the fixture must find the link
    // down.
    void TearDown() override { lobby_wraps::connected = false; }
};

TEST(LobbyJsonRead, ReadingRules)
{
    char out[16];
    // The marker text tells a destination that was left alone from one that was emptied.
    std::strcpy(out, "kept");
    // A value that is not a string leaves the destination; a missing key empties it.
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"a":12})"), "a", out, sizeof out), 0);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"b":"x"})"), "a", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // Escapes decode, \u included, and the copy stops at the destination's size.
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"a" : "t\tq\"b\\s\/\u00e9"})"), "a", out, sizeof out), 1);
    EXPECT_STREQ(out, "t\tq\"b\\s/\xc3\xa9");
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"a":"0123456789abcdefghij"})"), "a", out, sizeof out), 1);
    // Twenty characters meet a 16-byte buffer: 15 are kept, the last byte is the terminator, and
    // the read still counts as a success.
    EXPECT_STREQ(out, "0123456789abcde");
    // A message that is not one whole object has no keys at all.
    for (const char* broken : {R"({"a":"unclosed)", R"({"a":"x"} trailing)", R"(["a"])", "", R"({"a":"x",})"}) {
        // Failure is a discarded value, not an exception. The text ["a"] is valid JSON but is
        // refused too, because its top level is not an object.
        const LobbyJson m = lobby_json_parse(broken);
        EXPECT_TRUE(m.is_discarded()) << broken;
        EXPECT_EQ(lobby_json_get_str(m, "a", out, sizeof out), 0) << broken;
    }
    // A key is read at its own object's level: a nested object's key or the same word as a value
    // never answers for it.
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"code":"a","a" :"key"})"), "a", out, sizeof out), 1);
    // Here "a" also appears as the value of "code"; only its use as a key may match.
    EXPECT_STREQ(out, "key");
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"o":{"a":"in"},"a":"out"})"), "a", out, sizeof out), 1);
    EXPECT_STREQ(out, "out");
    EXPECT_EQ(lobby_json_get_str(lobby_json_parse(R"({"o":{"a":"in"}})"), "a", out, sizeof out), 0);
    // Neither the n inside the object o nor the one inside the array l is searched, so the
    // fallback 99 comes back.
    EXPECT_EQ(lobby_json_get_int(lobby_json_parse(R"({"o":{"n":5},"l":[{"n":6}]})"), "n", 99), 99);
    ASSERT_NE(lobby_json_object(lobby_json_parse(R"({"o":{"n":5}})"), "o"), nullptr);
    // The parsed document is a temporary that lives until the end of the full expression, so the
    // returned pointer is used within that same expression and not stored.
    EXPECT_EQ(lobby_json_get_int(*lobby_json_object(lobby_json_parse(R"({"o":{"n":5}})"), "o"), "n", 99), 5);
    EXPECT_EQ(lobby_json_object(lobby_json_parse(R"({"o":[1]})"), "o"), nullptr);

    // The fallback 99 is only for a missing key; a value of the wrong type reads as 0. Fractions
    // are cut toward zero, 3.9 to 3, and results are held within plus or minus 10^12, even for a
    // number too large for 64 bits.
    struct IntCase {
        const char* text;
        long long want;
    } ints[] = {{R"({"n":42})", 42},    {R"({"n": -3})", -3},          {R"({"n":"7"})", 0},
                {R"({"n":3.9})", 3},    {R"({"n":true})", 0},          {R"({"m":1})", 99},
                {R"({"n":99999999999999999999})", 1000000000000}, {R"({"n":-99999999999999})", -1000000000000}};
    for (const IntCase& c : ints)
        EXPECT_EQ(lobby_json_get_int(lobby_json_parse(c.text), "n", 99), c.want) << c.text;
    EXPECT_EQ(lobby_json_get_bool(lobby_json_parse(R"({"b": true})"), "b", 0), 1);
    EXPECT_EQ(lobby_json_get_bool(lobby_json_parse(R"({"b":false})"), "b", 1), 0);
    // Unlike the integer reader, a wrong type here gives the fallback. Using 7 makes that visible,
    // as it can be neither true nor false.
    EXPECT_EQ(lobby_json_get_bool(lobby_json_parse(R"({"b":"true"})"), "b", 7), 7);
    EXPECT_EQ(lobby_json_get_bool(lobby_json_parse(R"({"c":true})"), "b", 7), 7);
}

TEST(LobbyJsonWrite, EscapingAndBounds)
{
    char out[300];
    // The bound counts output characters without the terminator: "abcd" fits a bound of 4 exactly,
    // while abc plus an escaped quote would need 5 and stops at "abc". Control characters without
    // a short escape are dropped, and UTF-8 bytes pass unchanged.
    struct Case {
        const char* in;
        size_t bound;
        const char* want;
    } cases[] = {
        {"tab\tquote\"back\\", 134, "tab\\tquote\\\"back\\\\"},
        {"a\nb\rc\x01\x1f" "d", 134, "a\\nb\\rcd"},
        {"caf\xc3\xa9", 134, "caf\xc3\xa9"},
        {"abc\"", 4, "abc"},  // the escape pair does not fit and is not split
        {"abcd", 4, "abcd"},
    };
    for (const Case& c : cases) {
        lobby_json_escape(out, sizeof out, c.in, c.bound);
        EXPECT_STREQ(out, c.want) << c.in;
    }
    const std::string long_name(200, 'n');
    // The 300-byte buffer has room for all 200 letters, so it is the bound that cuts the text, and
    // the return value is the length written.
    EXPECT_EQ(lobby_json_escape(out, sizeof out, long_name.c_str(), 134), 134u);
}

TEST_F(LobbyProto, WelcomeSendsHelloListAndCredentialsRequest)
{
    psx_lobby_set_display_name("Ann\t\"Q\"");
    handle_server_json(R"({"op":"welcome","player_id":"p7"})");
    EXPECT_STREQ(psx_lobby_player_id(), "p7");
    // Exactly three messages also proves that setting the name before the welcome queued nothing,
    // although the link was already up.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], R"({"op":"hello","display_name":"Ann\t\"Q\"","game_name":"","seal":1})");
    // An empty local version is announced as the built-in "0.2.4", not left blank.
    EXPECT_EQ(sent[1], R"({"op":"list","game_name":"","game_version":"0.2.4"})");
    EXPECT_EQ(sent[2], R"({"op":"get_turn_credentials"})");

    // A changed name is said again while connected.
    psx_lobby_set_display_name("Bo");
    EXPECT_EQ(last_sent(), R"({"op":"hello","display_name":"Bo","game_name":"","seal":1})");
    // The count is taken before repeating the same name, since comparing the last text could not
    // reveal a duplicate hello.
    const size_t n = sent.size();
    psx_lobby_set_display_name("Bo");
    EXPECT_EQ(sent.size(), n);
}

TEST_F(LobbyProto, ListRequestVariants)
{
    // A "dev" version removes the version filter from the request. With an empty game name it
    // removes the name too, whereas any other version sends the name even when empty.
    struct Case {
        const char* game;
        const char* version;
        const char* want;
    } cases[] = {
        {"", "", R"({"op":"list","game_name":"","game_version":"0.2.4"})"},
        {"", "dev", R"({"op":"list"})"},
        {"Fight", "dev", R"({"op":"list","game_name":"Fight"})"},
        {"Fight", "1.2", R"({"op":"list","game_name":"Fight","game_version":"1.2"})"},
    };
    for (const Case& c : cases) {
        psx_lobby_set_game_identity(c.game, c.version);
        ASSERT_EQ(psx_lobby_request_list(), 0);
        EXPECT_EQ(last_sent(), c.want);
    }
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_request_list(), -1);
}

// Builds one lobby entry. A null version leaves the key out, and extra goes in just before the
// closing brace, so it must begin with a comma. The last address part is i % 250 + 1, which stays
// within 1 to 250; lobby 2 gets 10.0.0.3.
std::string lobby_object(int i, const char* game, const char* version, const char* extra = "")
{
    std::string o = "{\"lobby_id\":\"L" + std::to_string(i) + "\",\"name\":\"room " + std::to_string(i) +
                     "\",\"game_name\":\"" + game + "\"";
    if (version)
        o += std::string(",\"game_version\":\"") + version + "\"";
    o += ",\"player_count\":1,\"host_endpoint\":\"10.0.0." + std::to_string(i % 250 + 1) + ":7777\"";
    return o + extra + "}";
}

TEST_F(LobbyProto, LobbyListFiltersAndCaps)
{
    psx_lobby_set_game_identity("Fight", "1.0");
    std::string text = "{\"op\":\"lobby_list\",\"lobbies\":[";
    text += lobby_object(0, "Other", "1.0") + ",";
    text += lobby_object(1, "Fight", "2.0") + ",";
    // Carries no version and has an empty text among its three LAN endpoints. The entry must still
    // be listed, with version "dev" and the two usable endpoints moved together.
    text += lobby_object(2, "Fight", nullptr, ",\"lan_endpoints\":[\"192.168.1.2:7777\",\"\",\"10.1.1.1:1\"],"
                                              "\"has_password\":true,\"allow_spectators\":true,\"max_spectators\":4") + ",";
    for (int i = 3; i < 40; ++i)
        text += lobby_object(i, "Fight", "1.0") + (i + 1 < 40 ? "," : "");
    text += "],\"players\":[{\"display_name\":\"\",\"tag\":\"p1\"},{\"display_name\":\"Zed\",\"game_name\":\"Other\"},"
            "{\"display_name\":\"Amy\",\"game_name\":\"\",\"hosting\":true,\"country\":\"SWED\"}]}";
    handle_server_json(text.c_str());
    // Of 40 lobbies, L0 fails on the game and L1 on the version. That leaves L2 to L39, 38
    // entries, of which the first 32 are stored, so the last index, 31, holds L33.
    ASSERT_EQ(psx_lobby_list_count(), 32);
    PsxLobbyListEntry e{};
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_STREQ(e.lobby_id, "L2");
    EXPECT_STREQ(e.game_version, "dev");
    EXPECT_EQ(e.has_password, 1);
    EXPECT_EQ(e.lan_endpoint_count, 2);
    EXPECT_STREQ(e.lan_endpoints[1], "10.1.1.1:1");
    // The entry gives no slot limit, so 2 is the default.
    EXPECT_EQ(e.max_slots, 2);
    EXPECT_EQ(e.max_spectators, 4);
    // -1 stands for not measured.
    EXPECT_EQ(e.latency_ms, -1);
    ASSERT_EQ(psx_lobby_list_get(31, &e), 1);
    EXPECT_STREQ(e.lobby_id, "L33");
    EXPECT_EQ(psx_lobby_list_get(32, &e), 0);
    EXPECT_EQ(psx_lobby_list_get(0, nullptr), 0);

    // The player without a name and the one in another game are dropped; Amy stays because an
    // empty game name does not count as a different game.
    ASSERT_EQ(psx_lobby_online_count(), 1);
    PsxLobbyOnlinePlayer p{};
    ASSERT_EQ(psx_lobby_online_get(0, &p), 1);
    EXPECT_STREQ(p.display_name, "Amy");
    EXPECT_STREQ(p.country, "SWE");  // cut at 3 characters
    EXPECT_EQ(p.hosting, 1);

    // A local version "dev" shows every version.
    psx_lobby_set_game_identity("Fight", "dev");
    handle_server_json(text.c_str());
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    // L1 now passes despite its version 2.0, while L0 is still dropped: "dev" lifts the version
    // filter but not the game filter.
    EXPECT_STREQ(e.lobby_id, "L1");
}

TEST_F(LobbyProto, ListLatencyCarriesOverUnlessRefreshed)
{
    // Both entries carry "0.2.4" because that is the version an empty identity reports; another
    // value would be filtered out.
    const std::string text = "{\"op\":\"lobby_list\",\"lobbies\":[" + lobby_object(1, "", "0.2.4") + "," +
                             lobby_object(2, "", "0.2.4") + "],\"players\":[]}";
    handle_server_json(text.c_str());
    ASSERT_EQ(psx_lobby_list_count(), 2);
    // Written straight into the client's state, since the wrapped probe never opens and so cannot
    // supply a measurement.
    g_ls.list[0].latency_ms = 35;
    g_ls.list[1].latency_ms = 50;
    // Lobby 2 moved to another host endpoint: its measurement no longer holds.
    std::string moved = text;
    // 13 is the length of the old endpoint text, which belongs to lobby 2.
    moved.replace(moved.find("10.0.0.3:7777"), 13, "10.0.0.9:7777");
    handle_server_json(moved.c_str());
    PsxLobbyListEntry e{};
    psx_lobby_list_get(0, &e);
    EXPECT_EQ(e.latency_ms, 35);
    psx_lobby_list_get(1, &e);
    EXPECT_EQ(e.latency_ms, -1);
    // Asking for a list is what makes it a refresh. The same text handled afterwards loses even
    // lobby 1's 35 ms, which an unrequested list had kept.
    ASSERT_EQ(psx_lobby_request_list(), 0);
    handle_server_json(moved.c_str());
    psx_lobby_list_get(0, &e);
    EXPECT_EQ(e.latency_ms, -1);
}

TEST_F(LobbyProto, DispatcherIgnoresUnknownOverlongAndOtherCaseOps)
{
    const std::string op40(40, 'a');
    // Most of these carry a player_id, so a match by prefix, by ignoring case or by a cut-off op
    // would show up as a stored id or as queued messages.
    for (const std::string& t : {std::string(R"({"op":"WELCOME","player_id":"x"})"),
                                 std::string(R"({"op":"welcomeX","player_id":"x"})"),
                                 "{\"op\":\"" + op40 + "\",\"player_id\":\"x\"}", std::string(R"({"player_id":"x"})"),
                                 std::string(R"({"op":5})"), std::string(""), std::string("{\"op\":\"welc"),
                                 std::string(R"({"op":"chat","text":"hi"})"),
                                 std::string(R"({"op":"automatch_found","match_id":"m"})")})
        handle_server_json(t.c_str());
    handle_server_json(nullptr);
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_TRUE(sent.empty());
}

TEST_F(LobbyProto, SetBlocks)
{
    // The empty entry between the two semicolons and the 40-character id are both left out.
    const std::string list = "a1;;b2;" + std::string(40, 'x');
    ASSERT_EQ(psx_lobby_set_blocks(list.c_str()), 0);
    EXPECT_EQ(last_sent(), R"({"op":"set_blocks","accounts":["a1","b2"]})");
    ASSERT_EQ(psx_lobby_set_blocks(""), 0);
    // An empty list is still sent, as an empty array, rather than skipped.
    EXPECT_EQ(last_sent(), R"({"op":"set_blocks","accounts":[]})");
    // A list too long for one message stops at the last whole id.
    std::string many;
    // Each id takes 39 characters plus two quotes and a comma, so 400 of them need about 16,800
    // bytes, far over the limit checked below.
    for (int i = 0; i < 400; ++i)
        many += std::string(39, char('a' + i % 26)) + ";";
    ASSERT_EQ(psx_lobby_set_blocks(many.c_str()), 0);
    EXPECT_LE(last_sent().size(), 8191u);
    // A closing quote, bracket and brace at the end show that the last id is whole and the message
    // complete.
    EXPECT_EQ(last_sent().substr(last_sent().size() - 3), "\"]}");
    lobby_wraps::connected = false;
    EXPECT_EQ(psx_lobby_set_blocks("a"), -1);
}

TEST_F(LobbyProto, ProfileVersionReplacesTheStoredOne)
{
    psx_lobby_set_game_identity("Fight", "1.0");
    g_profile = true;
    EXPECT_STREQ(psx_lobby_game_version(), "9.9-prof");
    ASSERT_EQ(psx_lobby_request_list(), 0);
    EXPECT_EQ(last_sent(), R"({"op":"list","game_name":"Fight","game_version":"9.9-prof"})");
    // The profile's version wins even over the "2.0" passed in this call.
    ASSERT_EQ(psx_lobby_create("r", "Fight", "2.0", "", nullptr, nullptr), 0);
    EXPECT_NE(last_sent().find(R"("game_version":"9.9-prof")"), std::string::npos) << last_sent();
    ASSERT_EQ(psx_lobby_join("L1", "", nullptr), 0);
    EXPECT_NE(last_sent().find(R"("game_version":"9.9-prof")"), std::string::npos) << last_sent();
    g_profile = false;
}

TEST_F(LobbyProto, IdentityTexts)
{
    // Without PSX_NET_LOBBY_URL the built-in address, a ws:// endpoint.
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u) << psx_lobby_default_url();
    psx_lobby_set_disc_fp(std::string(64, 'A').c_str());
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'a'));
    // One digit short, one too many, and the right length with a letter that is not hexadecimal.
    // Since a valid fingerprint was stored just before, the empty result shows that a bad one
    // clears it instead of being ignored.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        psx_lobby_set_disc_fp(bad.c_str());
        EXPECT_STREQ(psx_lobby_disc_fp(), "");
    }
    psx_lobby_set_game_identity("G", "");
    EXPECT_STREQ(psx_lobby_game_version(), "0.2.4");
    psx_lobby_set_game_identity("G", "1.5");
    EXPECT_STREQ(psx_lobby_game_version(), "1.5");
    // The identity outlives a connection; the rest does not.
    handle_server_json(R"({"op":"welcome","player_id":"p3"})");
    fresh_connection();
    EXPECT_STREQ(psx_lobby_game_version(), "1.5");
    EXPECT_STREQ(psx_lobby_player_id(), "");
}

// Starts from the defaults and then overrides them; the other way round the defaults would wipe
// these values. The BIOS name and CRC belong together, as the reader drops a pair that does not
// match.
PsxLobbyMatchCaps sample_caps()
{
    PsxLobbyMatchCaps c{};
    lobby_caps_defaults(&c);
    c.valid = 1;
    c.aspect_num = 16;
    c.aspect_den = 9;
    c.rollback = 1;
    c.input_delay = 2;
    std::strcpy(c.language, "pt-BR");
    std::strcpy(c.session_bios, "scph1001");
    c.session_bios_crc = 0x37157331u;
    return c;
}

TEST(LobbyCaps, WrittenInKeyOrder)
{
    // The relay over ICE follows the client's preference, not the record's own flag.
    psx_lobby_set_relay_via_ice_pref(0);
    PsxLobbyMatchCaps c = sample_caps();
    c.relay_host = 1;
    c.relay_via_ice = 1;
    char out[8192];
    const int n = append_match_caps_json(out, sizeof out, &c);
    EXPECT_EQ(std::string(out),
              ",\"match_caps\":{\"v\":1,\"aspect_num\":16,\"aspect_den\":9,\"turbo_loads\":false,\"bios_hle\":false,"
              "\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":2,\"input_prediction\":10,\"relay\":\"host\","
              "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":false,"
              "\"guest_memcard\":true,\"guest_memcard_active\":false,\"language\":\"pt-BR\",\"session_bios\":\"scph1001\","
              "\"session_bios_crc\":\"37157331\"}");
    // n counts characters without the terminator, so a caller can detect a cut text by comparing
    // it with the buffer size.
    EXPECT_EQ(n, int(std::strlen(out)));
    // The full length is returned even when the output is too small.
    char small[8];
    EXPECT_EQ(append_match_caps_json(small, sizeof small, &c), n);
    psx_lobby_set_relay_via_ice_pref(1);
    append_match_caps_json(out, sizeof out, &c);
    EXPECT_NE(std::string(out).find(",\"input_prediction\":10,\"relay\":\"host\",\"relay_via\":\"ice\",\"force_input_relay\""),
              std::string::npos)
        << out;
    c.relay_host = 0;
    append_match_caps_json(out, sizeof out, &c);
    // Searching with both quotes avoids a false hit on "force_input_relay", which is still
    // written. The ICE preference is on here, yet without a host relay neither key may appear.
    EXPECT_EQ(std::string(out).find("\"relay\""), std::string::npos) << out;
    EXPECT_EQ(std::string(out).find("relay_via"), std::string::npos) << out;

    // Characters not allowed in a language tag are removed rather than causing a refusal, and "en"
    // stands in when nothing is left.
    struct Case {
        const char* language;
        const char* want;
    } langs[] = {{"en us", "\"language\":\"enus\""}, {"", "\"language\":\"en\""}, {"\"; {}", "\"language\":\"en\""}};
    for (const Case& l : langs) {
        std::strcpy(c.language, l.language);
        append_match_caps_json(out, sizeof out, &c);
        EXPECT_NE(std::string(out).find(l.want), std::string::npos) << out;
    }
    std::strcpy(c.session_bios, "retail");
    append_match_caps_json(out, sizeof out, &c);
    // An unknown BIOS name is written as empty, and the CRC goes to zero with it even though the
    // record still holds 0x37157331.
    EXPECT_NE(std::string(out).find("\"session_bios\":\"\",\"session_bios_crc\":\"00000000\""), std::string::npos);
    c.valid = 0;
    EXPECT_EQ(append_match_caps_json(out, sizeof out, &c), 0);
    EXPECT_EQ(append_match_caps_json(out, sizeof out, nullptr), 0);
}

TEST(LobbyCaps, ReadClampsAndDefaults)
{
    // Delay is held to 0 through 20 and prediction to 2 through 16, with 6 and 10 when absent. The
    // relay value is case-sensitive, so "Host" does not count. A CRC that does not belong to the
    // named BIOS clears both, while openbios keeps its name and gets CRC 0.
    struct Case {
        const char* object;
        int delay, prediction, relay_host, bios_hle, guest_memcard;
        const char* bios;
        uint32_t crc;
    } cases[] = {
        {R"({"input_delay":25,"input_prediction":1})", 20, 2, 0, 1, 1, "", 0},
        {R"({"input_delay":-3,"input_prediction":17})", 0, 16, 0, 1, 1, "", 0},
        {R"({"relay":"Host","bios_hle":false,"guest_memcard":false})", 6, 10, 0, 0, 0, "", 0},
        {R"({"relay":"host","session_bios":"scph1001","session_bios_crc":"37157331"})", 6, 10, 1, 1, 1, "scph1001",
         0x37157331u},
        {R"({"session_bios":"scph5501","session_bios_crc":"37157331"})", 6, 10, 0, 1, 1, "", 0},
        {R"({"session_bios":"openbios","session_bios_crc":"37157331"})", 6, 10, 0, 1, 1, "openbios", 0},
    };
    for (const Case& c : cases) {
        PsxLobbyMatchCaps caps{};
        parse_match_caps_object(lobby_json_parse(c.object), &caps);
        EXPECT_EQ(caps.valid, 1) << c.object;
        EXPECT_EQ(caps.input_delay, c.delay) << c.object;
        EXPECT_EQ(caps.input_prediction, c.prediction) << c.object;
        EXPECT_EQ(caps.relay_host, c.relay_host) << c.object;
        EXPECT_EQ(caps.bios_hle, c.bios_hle) << c.object;
        EXPECT_EQ(caps.guest_memcard, c.guest_memcard) << c.object;
        EXPECT_STREQ(caps.session_bios, c.bios) << c.object;
        EXPECT_EQ(caps.session_bios_crc, c.crc) << c.object;
        // The record began zeroed and no case mentions the aspect, so the 4 was filled in by the
        // reader.
        EXPECT_EQ(caps.aspect_num, 4);
    }
    PsxLobbyMatchCaps untouched{};
    // Uses the library's own parse because lobby_json_parse would already discard an array; this
    // way the reader meets a valid value of the wrong kind.
    parse_match_caps_object(LobbyJson::parse("[1]"), &untouched);
    EXPECT_EQ(untouched.valid, 0);
}

// Texts are copied without a length check, so callers must keep them within the record's fields.
// The size is above 2,147,483,647 and would come out wrong if handled as a signed 32-bit number.
PsxLobbyModPkg pkg(const char* id, const char* ver, const char* name, const char* feats = "")
{
    PsxLobbyModPkg p{};
    std::strcpy(p.id, id);
    std::strcpy(p.ver, ver);
    std::strcpy(p.name, name);
    std::strcpy(p.feats, feats);
    p.size = 4000000000u;
    return p;
}

TEST(LobbyCaps, ModPackagesBothWays)
{
    const PsxLobbyModPkg pkgs[] = {pkg("a.mod", "1.0", "Q\"uote", "hd=on,x+y"), pkg("bad id", "1", "x"),
                                   pkg("c/mod:1", "bad ver", "y"), pkg("d", "", "Z", "no spaces")};
    char out[4096];
    // Only the first package is written. The others are dropped whole for a space in the id, the
    // version or the feature text, yet the call still succeeds.
    ASSERT_EQ(append_mod_pkg_array(out, sizeof out, pkgs, 4), 1);
    EXPECT_STREQ(out, R"([{"id":"a.mod","ver":"1.0","name":"Q\"uote","feats":"hd=on,x+y","builtin":false,"size":4000000000}])");
    ASSERT_EQ(append_mod_pkg_array(out, sizeof out, nullptr, 3), 1);
    EXPECT_STREQ(out, "[]");
    ASSERT_EQ(append_mod_pkg_array(out, sizeof out, pkgs, -1), 1);
    EXPECT_STREQ(out, "[]");

    PsxLobbyModPkg back[PSX_LOBBY_MAX_MODS];
    const char* in = R"({"mods":[{"id":"one","ver":"1 0","name":"A }","feats":"f f"},{"id":"has space"},)"
                     R"({"id":"three","ver":"3","builtin":true,"size":7}]})";
    // Reading is more lenient than writing: a bad version or feature text is blanked and the
    // package kept, while a bad id drops it and the next one takes its place.
    ASSERT_EQ(parse_mod_pkg_array(lobby_json_parse(in), "mods", back), 2);
    EXPECT_STREQ(back[0].id, "one");
    EXPECT_STREQ(back[0].ver, "");
    EXPECT_STREQ(back[0].name, "A }");
    EXPECT_STREQ(back[0].feats, "");
    EXPECT_STREQ(back[1].id, "three");
    EXPECT_EQ(back[1].builtin, 1);
    EXPECT_EQ(back[1].size, 7u);
    // The array was never initialised, so this empty id comes from the reader, which clears the
    // entry after the last one.
    EXPECT_EQ(back[2].id[0], '\0');

    // Twelve packages that cannot fit 4,096 bytes: the array fails whole, and so does the member.
    PsxLobbyMatchCaps caps = sample_caps();
    caps.mod_count = 12;
    for (PsxLobbyModPkg& m : caps.mods)
        m = pkg(std::string(90, 'm').c_str(), "1", "n", std::string(300, 'f').c_str());
    // Each entry takes 465 bytes, so twelve with commas and brackets need 5,593.
    EXPECT_EQ(append_mod_pkg_array(out, sizeof out, caps.mods, 12), 0);
    char member[8192];
    // This buffer would be large enough for the whole member, but a failed package array still
    // yields 0 instead of caps that silently lack their mods.
    EXPECT_EQ(append_match_caps_json(member, sizeof member, &caps), 0);
}

TEST(LobbyCaps, StandaloneRoundTrip)
{
    PsxLobbyMatchCaps c = sample_caps();
    c.mod_count = 3;
    c.mods[0] = pkg("one", "1", "One");
    c.mods[1] = pkg("two", "2", "T\\wo", "a=b");
    c.mods[2] = pkg("three", "", "Three");
    c.mods[2].builtin = 1;
    char text[8192];
    // The room messages accept an empty fingerprint with mods; the standalone reader refuses it.
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &c), 1);
    EXPECT_NE(std::string(text).find("\"mod_plan_fp\":\"\",\"mods\":["), std::string::npos);
    PsxLobbyMatchCaps back{};
    EXPECT_EQ(psx_lobby_decode_match_caps(text, &back), 0);
    EXPECT_EQ(back.valid, 0);

    // Any 64-character fingerprint of hexadecimal digits will do here; with it in place the same
    // caps now decode.
    std::strcpy(c.mod_plan_fp, std::string(64, 'e').c_str());
    ASSERT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &c), 1);
    ASSERT_EQ(psx_lobby_decode_match_caps(text, &back), 1);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(back.aspect_num, 16);
    EXPECT_EQ(back.rollback, 1);
    EXPECT_EQ(back.input_delay, 2);
    EXPECT_STREQ(back.language, "pt-BR");
    EXPECT_EQ(back.session_bios_crc, 0x37157331u);
    EXPECT_STREQ(back.mod_plan_fp, c.mod_plan_fp);
    ASSERT_EQ(back.mod_count, 3);
    EXPECT_STREQ(back.mods[1].name, "T\\wo");
    EXPECT_STREQ(back.mods[1].feats, "a=b");
    EXPECT_EQ(back.mods[2].builtin, 1);
    EXPECT_EQ(back.mods[0].size, 4000000000u);

    char tiny[16] = "untouched";
    // A size of 15 is refused before the output is touched, while 16 is accepted as a buffer,
    // found too small for the text, and left as an empty string.
    EXPECT_EQ(psx_lobby_encode_match_caps(tiny, 15, &c), 0);
    EXPECT_STREQ(tiny, "untouched");
    EXPECT_EQ(psx_lobby_encode_match_caps(tiny, sizeof tiny, &c), 0);
    EXPECT_STREQ(tiny, "");
    c.valid = 0;
    EXPECT_EQ(psx_lobby_encode_match_caps(text, sizeof text, &c), 0);
    // Invalid caps also empty the output, so the earlier encoding cannot be taken for a new
    // result.
    EXPECT_STREQ(text, "");
}

TEST(LobbyOffers, StoredWithTheirRules)
{
    PsxLobbyModOffer offer{};
    offer.valid = 1;
    offer.count = 20;
    psx_lobby_set_mod_offer(&offer);
    PsxLobbyModOffer back{};
    psx_lobby_mod_offer(&back);
    // The count is held to 0 through 12 when stored: 20 becomes 12, and -1 below becomes 0.
    EXPECT_EQ(back.count, 12);
    offer.count = -1;
    psx_lobby_set_mod_offer(&offer);
    psx_lobby_mod_offer(&back);
    EXPECT_EQ(back.count, 0);
    psx_lobby_set_mod_offer(nullptr);

    const PsxLobbyBiosOffer none{1, 0, 0, 0, 0};
    psx_lobby_set_bios_offer(&none);
    PsxLobbyBiosOffer b{};
    psx_lobby_bios_offer(&b);
    EXPECT_EQ(b.can_openbios, 1);
    psx_lobby_set_bios_offer(nullptr);

    EXPECT_EQ(psx_lobby_mod_xfer_start(), -1);
    EXPECT_EQ(psx_lobby_mod_xfer_progress(), -1);
    // Filled beforehand to show that the call empties the text when it has no failure to report.
    char buf[8] = "x";
    EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
