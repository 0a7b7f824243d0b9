// The LAN beacon: the private endpoint rule, announcements and their parsing, the room table with
// its 5 s liveness and oldest-first replacement, and one announcement over a real broadcast.
#include "psx/rnet_lan_beacon.h"
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Time in milliseconds as the beacon sees it. It moves only when a test writes to it, so ages and
// intervals come out exact however slowly the test runs.
uint64_t g_now = 1000;
uint64_t fake_clock() { return g_now; }

// Gives each test its own listener and a clock set back to 1000, so neither rooms nor times carry
// over from one test to the next.
class LanBeacon : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000;
        // The fake clock goes in before the listener is opened, so no time from the real clock can
        // mix with the times the tests set.
        rnet_os_set_monotonic_source(fake_clock);
        ASSERT_EQ(rnet_lan_beacon_listen_open(&listener, 0), 0);
    }
    void TearDown() override
    {
        rnet_lan_beacon_close(&listener);
        // The time source is shared by the whole process. Left in place, the frozen clock would
        // also drive whatever test runs next.
        rnet_os_set_monotonic_source(nullptr);
    }
    // Hands the bytes to the listener's parser without a socket. The tests expect 1 when a room
    // was stored and 0 when the text was dropped.
    int inject(const std::string& text) { return rnet_lan_beacon_listen_inject(listener, text.data(), int(text.size())); }
    // The default rest is the title "T" and two empty lines for tag and detail, with no statistics
    // line after them.
    static std::string announce(const std::string& id, const std::string& endpoint, const std::string& rest = "T\n\n\n")
    {
        return "RNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + rest;
    }
    RNetLanBeacon* listener = nullptr;
};

TEST_F(LanBeacon, PrivateEndpointRule)
{
    const struct {
        const char* endpoint;
        int ok;
    } cases[] = {{"192.168.1.20:7777", 1}, {"10.0.0.1:1", 1},        {"172.31.255.255:65535", 1},
                 {"11.0.0.1:7777", 0},     {"172.32.0.1:7777", 0},   {"10.0.0.1:0", 0},
                 {"10.0.0.1:70000", 0},    {"10.0.0.1:7777x", 0},    {"203.0.113.5:61000", 0},
                 {"10.0.0.256:7777", 0},   {":7777", 0},             {"10.0.0.1:", 0},
                 {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(rnet_lan_beacon_endpoint_ok(c.endpoint), c.ok) << c.endpoint;
        // The parser has to agree with the bare check in every case. All the accepted ones reuse
        // the id "r", so they update one room.
        EXPECT_EQ(inject(announce("r", c.endpoint)), c.ok) << c.endpoint;
    }
    RNetLanBeacon* pub = nullptr;
    ASSERT_EQ(rnet_lan_beacon_publish_open(&pub, 0), 0);
    // A set is refused with -1 for a public address, for an empty room id, and for a handle that
    // was opened for listening.
    EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "room", "8.8.8.8:7777", "t"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_set(pub, "", "10.0.0.1:7777", "t"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_set(listener, "room", "10.0.0.1:7777", "t"), -1);
    EXPECT_EQ(rnet_lan_beacon_publish_tick(pub), 0);  // nothing to announce
    rnet_lan_beacon_close(&pub);
}

TEST_F(LanBeacon, AnnouncementsAreParsedLineByLine)
{
    RNetLanBeaconRoom room{};
    // A line break inside a field would shift every later line of the announcement. The expected
    // text shows each one turned into a space, so the room is later found as "L 1".
    std::strcpy(room.room_id, "L\n1");
    std::strcpy(room.endpoint, "10.99.0.2:7777");
    std::strcpy(room.title, "Fight\r");
    char text[512];
    const int n = rnet_lan_beacon_format_announce(&room, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(text, "RNETBC1\nANNOUNCE\nL 1\n10.99.0.2:7777\nFight \n\n\npw=0 players=0 max=0 started=0\n");
    // The four lines up to the endpoint already need 36 bytes, so 31 cannot hold them. The result
    // is -1, not a shortened text.
    EXPECT_EQ(rnet_lan_beacon_format_announce(&room, text, 31), -1);
    ASSERT_EQ(rnet_lan_beacon_listen_inject(listener, text, n), 1);
    char endpoint[64];
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "L 1", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.99.0.2:7777");

    // Missing lines, foreign tags and an empty line before the endpoint are dropped.
    EXPECT_EQ(inject("RNETBC1\nANNOUNCE\nr2\n"), 0);
    EXPECT_EQ(inject("RNETBC2\nANNOUNCE\nr2\n10.0.0.1:1\n"), 0);
    EXPECT_EQ(inject("RNETBC1\nANNOUNCE\n\n10.0.0.1:1\n"), 0);
    // Carriage returns before the line ends are accepted, and the endpoint may be the last line:
    // title, tag, detail and statistics can all be absent.
    EXPECT_EQ(inject("RNETBC1\r\nANNOUNCE\r\nr3\r\n10.0.0.1:2\r\n"), 1);
    // The statistics line is read when whole, else zero.
    ASSERT_EQ(inject(announce("r4", "10.0.0.1:3", "T\ntag\ndetail\npw=7 players=2 max=4 started=1\n")), 1);
    // Only two of the four statistics are given, so none is used: r5 must read back with no
    // password although its line says pw=1. For r4 the value pw=7 is reduced to 1.
    ASSERT_EQ(inject(announce("r5", "10.0.0.1:4", "T\ntag\ndetail\npw=1 players=2\n")), 1);
    RNetLanBeaconRoom got{};
    int found = 0;
    // The loop ends when the index runs past the last room. No order is assumed, and found makes
    // the test fail if either room is missing.
    for (int i = 0; rnet_lan_beacon_get(listener, i, &got); ++i) {
        if (!std::strcmp(got.room_id, "r4")) {
            EXPECT_EQ(got.has_password, 1);
            EXPECT_EQ(got.players, 2);
            EXPECT_EQ(got.max_players, 4);
            EXPECT_EQ(got.started, 1);
            EXPECT_STREQ(got.detail, "detail");
            ++found;
        }
        if (!std::strcmp(got.room_id, "r5")) {
            EXPECT_EQ(got.players, 0);
            EXPECT_EQ(got.has_password, 0);
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    // The four are "L 1", r3, r4 and r5; the dropped texts left nothing behind.
    EXPECT_EQ(rnet_lan_beacon_count(listener), 4);
    EXPECT_EQ(rnet_lan_beacon_get(listener, -1, &got), 0);
}

TEST_F(LanBeacon, RoomsStayLiveForFiveSecondsAndTheOldestMakesRoom)
{
    // Room i is seen at 1000 + i, so no two rooms share an age and the oldest is never in doubt.
    // This fills all 32 places.
    for (int i = 0; i < 32; ++i) {
        g_now = 1000 + uint64_t(i);
        ASSERT_EQ(inject(announce("room" + std::to_string(i), "10.0.0.1:" + std::to_string(1000 + i))), 1);
    }
    EXPECT_EQ(rnet_lan_beacon_count(listener), 32);
    g_now = 2000;
    ASSERT_EQ(inject(announce("room0", "10.0.0.2:1")), 1);  // same id: same place, seen again
    ASSERT_EQ(inject(announce("room32", "10.0.0.3:1")), 1);  // replaces room1, seen longest ago
    char endpoint[64];
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "room1", endpoint, sizeof endpoint), 0);
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "room0", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.0.2:1");
    EXPECT_EQ(rnet_lan_beacon_count(listener), 32);

    // Last seen at 2000, room32 is still live at an age of exactly 5000 ms and gone at 5001.
    g_now = 2000 + 5000;
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "room32", endpoint, sizeof endpoint), 1);
    g_now = 2000 + 5001;
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "room32", endpoint, sizeof endpoint), 0);
    // A failed lookup empties the buffer, which still held room32's endpoint from the call before.
    EXPECT_STREQ(endpoint, "");
    EXPECT_EQ(rnet_lan_beacon_count(listener), 0);
}

// Broadcasts need a route: this one runs inside the veth bed.
using LanBeaconVeth = LanBeacon;

TEST_F(LanBeaconVeth, PublisherAnnouncesOnceASecondOverBroadcast)
{
    RNetLanBeacon* pub = nullptr;
    ASSERT_EQ(rnet_lan_beacon_publish_open(&pub, 0), 0);
    ASSERT_EQ(rnet_lan_beacon_publish_set(pub, "L7", "10.99.0.2:7777", "Fight"), 0);
    // Any result but 0 means the send failed. FAIL returns from the test, so the publisher is
    // closed first; TearDown knows only the listener.
    if (rnet_lan_beacon_publish_tick(pub) != 0) {
        rnet_lan_beacon_close(&pub);
        FAIL() << "no broadcast route in this namespace";
    }
    int stored = 0;
    // Waits for up to 200 short sleeps. These do not move g_now, so the publisher's one-second
    // interval stands still meanwhile.
    for (int i = 0; i < 200 && !stored; ++i) {
        stored = rnet_lan_beacon_listen_pump(listener);
        if (!stored)
            rnet_os_sleep_micros(1000);
    }
    if (!stored) {
        rnet_lan_beacon_close(&pub);
        FAIL() << "the announcement never arrived";
    }
    char endpoint[64];
    EXPECT_EQ(rnet_lan_beacon_lookup(listener, "L7", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.99.0.2:7777");
    // Not again before a second has passed (a copy of the first that came another way is drained).
    rnet_os_sleep_micros(20000);
    rnet_lan_beacon_listen_pump(listener);
    // At 999 ms the tick still returns 0 but sends nothing. Its result alone cannot tell the two
    // apart, so the empty pump is the proof; one more millisecond makes the announcement due.
    g_now += 999;
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    rnet_os_sleep_micros(20000);
    EXPECT_EQ(rnet_lan_beacon_listen_pump(listener), 0);
    g_now += 1;
    ASSERT_EQ(rnet_lan_beacon_publish_tick(pub), 0);
    int again = 0;
    for (int i = 0; i < 200 && !again; ++i) {
        again = rnet_lan_beacon_listen_pump(listener);
        if (!again)
            rnet_os_sleep_micros(1000);
    }
    EXPECT_EQ(again, 1);
    rnet_lan_beacon_close(&pub);
}

}  // namespace
