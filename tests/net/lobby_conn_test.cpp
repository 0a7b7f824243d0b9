// The lobby WebSocket connection against the real lobby_server process, plain and TLS, on loopback
// inside the test's own network namespace.
#include "lobby_fixture.h"
#include "psx/lobby.h"
#include "psx/lobby_conn.h"
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using lobby_fixture::LobbyServer;

namespace {

// Texts in the order they were delivered, filled by the __wrap_ function below, which stands in
// for handle_server_json. No lock guards it, so delivery has to happen on the thread that pumps
// and reads it.
std::vector<std::string> g_received;
// Atomic, so that a clock read on another thread stays well defined while a test moves the time.
std::atomic<uint64_t> g_fake_now{0};

uint64_t fake_clock() { return g_fake_now.load(); }

}  // namespace

// Every text the connection delivers.
extern "C" void __wrap_handle_server_json(const char* json) { g_received.emplace_back(json); }

namespace {

// The first call creates the certificates and sets RNET_TLS_CA_FILE. The secure tests reach it
// while building the server's arguments, which is before they connect.
lobby_fixture::TestPki& pki() { return lobby_fixture::test_pki(); }

// The psx_lobby calls take no handle, so there is one connection for the whole process. TearDown
// has to bring it back to idle or the next test would start in the middle of this one.
class LobbyConn : public ::testing::Test {
protected:
    void SetUp() override { g_received.clear(); }
    void TearDown() override
    {
        // The hold is lifted first, because a worker stopped at it could never finish.
        lobby_test_hold_resolve(0);
        psx_lobby_disconnect();
        // Let a worker that is still running finish and be taken.
        pump_until([] { return !psx_lobby_connecting(); }, 7000);
        // A failed ASSERT can leave a test before it puts the real clock back, so it is done here
        // for every test.
        rnet_os_set_monotonic_source(nullptr);
    }

    // Pumps about once a millisecond until done() holds or the time is up. The limit uses the
    // steady clock, so the fake clock cannot stretch or cut it. At least one pump runs before any
    // result. With a condition that is never true it simply pumps for that long, which several
    // tests use to show that nothing more happens.
    static bool pump_until(const std::function<bool()>& done, int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            psx_lobby_pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static bool received(const std::string& text)
    {
        for (const auto& r : g_received)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The welcome is the server's first text, so once it is here the upgrade has been completed.
    static bool welcomed() { return received("\"op\":\"welcome\""); }

    // An "echo" request of exactly length bytes.
    static std::string echo_text(size_t length, char fill)
    {
        // The head is 20 characters and the tail 2, so a length of 126 leaves 104 for the fill.
        // The length must be at least 22, since the unsigned subtraction would wrap below that.
        const std::string head = "{\"op\":\"echo\",\"pad\":\"";
        return head + std::string(length - head.size() - 2, fill) + "\"}";
    }
};

TEST_F(LobbyConn, PlainConnectionMovesFramesBothWays)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    ASSERT_EQ(psx_lobby_connect(server.url("ws", "/lobby").c_str()), 0);
    // A result of 0 from connect means only that the attempt has begun; the socket is opened
    // later, as the pumps run.
    EXPECT_EQ(psx_lobby_connecting(), 1);
    // Requests made before the socket opens wait in order.
    queue_send(echo_text(40, 'a').c_str());
    queue_send(echo_text(41, 'b').c_str());
    ASSERT_TRUE(pump_until(welcomed, 15000));
    EXPECT_EQ(psx_lobby_connected(), 1);
    EXPECT_EQ(psx_lobby_connecting(), 0);
    EXPECT_EQ(g_received[0], "{\"op\":\"welcome\",\"player_id\":\"p1\"}");
    EXPECT_TRUE(server.wait_line("upgrade p1 path /lobby host 127.0.0.1:" + std::to_string(server.port())));
    // Three texts: the welcome and the two echoes that were queued early.
    ASSERT_TRUE(pump_until([] { return g_received.size() >= 3; }, 3000));
    EXPECT_EQ(g_received[1], echo_text(40, 'a'));
    EXPECT_EQ(g_received[2], echo_text(41, 'b'));

    // 126 bytes takes the 16-bit length; 4,092 is the largest server payload that is delivered.
    for (size_t length : {size_t(126), size_t(4092)}) {
        g_received.clear();
        queue_send(echo_text(length, 'c').c_str());
        flush_pending();
        ASSERT_TRUE(pump_until([] { return !g_received.empty(); }, 3000)) << length;
        EXPECT_EQ(g_received[0], echo_text(length, 'c'));
    }
    // The server's own log shows that the client masked its frame, which WebSocket requires of
    // clients.
    EXPECT_TRUE(server.wait_line("frame p1 opcode 1 length 4092 masked"));
    // A 4,093-byte answer cannot fit the frame buffer: the connection ends.
    g_received.clear();
    queue_send(echo_text(4093, 'd').c_str());
    flush_pending();
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connected(); }, 3000));
    EXPECT_TRUE(g_received.empty());
    EXPECT_TRUE(server.wait_line("closed p1"));
    EXPECT_STREQ(lobby_identity_game_version(), "0.2.4");
}

TEST_F(LobbyConn, SendQueueHoldsEightTexts)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    for (int i = 0; i < 9; ++i)
        queue_send(("{\"op\":\"echo\",\"n\":" + std::to_string(i) + "}").c_str());
    pump_until([] { return g_received.size() >= 9; }, 15000);
    pump_until([] { return false; }, 200);  // a ninth echo would arrive now
    ASSERT_EQ(g_received.size(), 9u);  // the welcome and eight echoes
    // Echoes 0 to 7 came back in order, so a full queue turns away the newest text, here the one
    // with n = 8, and keeps the older ones.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_received[size_t(i) + 1], "{\"op\":\"echo\",\"n\":" + std::to_string(i) + "}");
}

TEST_F(LobbyConn, SecureConnectionOnTheDefaultPort)
{
    // Port 443 inside the test's own namespace: the URL names no port and the Host header none.
    LobbyServer server({"--cert", pki().good, "--port", "443"});
    ASSERT_TRUE(server.running());
    ASSERT_EQ(server.port(), 443);
    ASSERT_EQ(psx_lobby_connect("wss://127.0.0.1"), 0);
    ASSERT_TRUE(pump_until(welcomed, 15000));
    // This wait matches part of a line and would also accept a host with a port after it. The loop
    // below therefore compares the whole line.
    EXPECT_TRUE(server.wait_line("upgrade p1", 2000));
    for (const auto& line : server.lines()) {
        if (line.find("upgrade p1") != std::string::npos) {
            EXPECT_EQ(line, "lobby_server: upgrade p1 path / host 127.0.0.1");
        }
    }
    queue_send(echo_text(3000, 's').c_str());
    flush_pending();
    ASSERT_TRUE(pump_until([] { return g_received.size() >= 2; }, 3000));
    EXPECT_EQ(g_received[1], echo_text(3000, 's'));
    psx_lobby_disconnect();
    // The state changes within the disconnect call itself, with no pump in between.
    EXPECT_EQ(psx_lobby_connected(), 0);
    // The close notification reaches the server, which then closes its side.
    EXPECT_TRUE(server.wait_line("closed p1"));
}

TEST_F(LobbyConn, SecondConnectWhileConnectingStartsNothing)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    // Keeps the worker at name resolution, so the client is surely still connecting during the
    // calls below. On loopback it might otherwise be done before the second one.
    lobby_test_hold_resolve(1);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    // An ignored connect also returns 0, even with another URL, so the result does not tell
    // whether anything was started. The same holds once the client is connected, as the later call
    // checks.
    EXPECT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    EXPECT_EQ(psx_lobby_connect("ws://127.0.0.1:1/"), 0);
    EXPECT_EQ(psx_lobby_connecting(), 1);
    lobby_test_hold_resolve(0);
    ASSERT_TRUE(pump_until(welcomed, 15000));
    EXPECT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    pump_until([] { return false; }, 100);
    // The server numbers its clients, so "p2" in its log would mean that a second connection had
    // arrived.
    for (const auto& line : server.lines())
        EXPECT_EQ(line.find("p2"), std::string::npos) << line;
}

TEST_F(LobbyConn, DisconnectWhileResolvingDropsTheLateResult)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    lobby_test_hold_resolve(1);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    psx_lobby_disconnect();
    // The worker is still held at this point, so a disconnect that waited for it would not return
    // in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(psx_lobby_connecting(), 0);
    EXPECT_EQ(psx_lobby_connected(), 0);
    lobby_test_hold_resolve(0);
    // Time for the released worker to finish. Its late result must neither connect the client nor
    // send an upgrade request to the server.
    pump_until([] { return false; }, 300);
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_TRUE(g_received.empty());
    for (const auto& line : server.lines())
        EXPECT_EQ(line.find("upgrade"), std::string::npos) << line;

    // A new connection replaces a worker that is still held; the old one's result is dropped.
    lobby_test_hold_resolve(1);
    ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:1/"), 0);
    psx_lobby_disconnect();
    // The release comes from another thread, so the hold still ends if the connect below has to
    // wait for the old worker.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lobby_test_hold_resolve(0);
    });
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    release.join();
    ASSERT_TRUE(pump_until(welcomed, 15000));
    EXPECT_EQ(psx_lobby_connected(), 1);
}

// Each misbehaving server: what is delivered, and whether the connection survives.
TEST_F(LobbyConn, FaultyServersEndTheConnectionCleanly)
{
    // The delivered list is compared exactly: a missing text, an extra one or a different order
    // fails the case. An empty list means that the connection ended before the welcome.
    struct Case {
        const char* fault;
        std::vector<std::string> delivered;
        bool stays_connected;
    };
    const std::string welcome = "{\"op\":\"welcome\",\"player_id\":\"p1\"}";
    const Case cases[] = {
        {"masked", {welcome}, false},
        {"length_127", {welcome}, false},
        {"close_mid_frame", {welcome}, false},
        {"close_after", {welcome, "{\"op\":\"first\"}", "{\"op\":\"second\"}"}, false},
        {"ignored_frames", {welcome, "{\"op\":\"after_ignored\"}"}, true},
        {"status_400", {}, false},
        {"garbage_status", {}, false},
        {"bad_accept", {}, false},
        {"big_header", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        g_received.clear();
        // A fresh server for each case starts its numbering again, so the client is p1 every time.
        LobbyServer server({"--fault", c.fault});
        ASSERT_TRUE(server.running());
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        // A quick refusal can be read in the very pump that adopts the socket, so wait for the
        // worker's result to be taken rather than for the connected state.
        ASSERT_TRUE(pump_until([] { return !psx_lobby_connecting(); }, 15000));
        // Stops when the connection ends or when one text too many arrives. For the case that
        // stays connected neither happens, so it runs the full second and shows that nothing extra
        // came. The result is not needed, as the checks below judge the state.
        pump_until([&] { return !psx_lobby_connected() || g_received.size() >= c.delivered.size() + 1; }, 1000);
        EXPECT_EQ(psx_lobby_connected(), c.stays_connected ? 1 : 0);
        EXPECT_EQ(g_received, c.delivered);
        if (c.stays_connected) {
            // The ping got no answer: the server saw no frame at all from the client.
            for (const auto& line : server.lines())
                EXPECT_EQ(line.find("frame p1"), std::string::npos) << line;
        }
        // Leaves the client idle for the next case; a connect while still connected would be
        // ignored.
        psx_lobby_disconnect();
    }
}

TEST_F(LobbyConn, UnansweredUpgradeEndsAfterTenSeconds)
{
    for (const char* fault : {"silent", "silent_upgrade"}) {
        SCOPED_TRACE(fault);
        g_fake_now.store(1000000);
        // The fake clock must be in place before the connect, so that the start of the wait and
        // its end are measured on the same clock.
        rnet_os_set_monotonic_source(fake_clock);
        LobbyServer server({"--fault", fault});
        ASSERT_TRUE(server.running());
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        // Connected is already 1 when the socket is open, before the upgrade is answered. That is
        // the state whose time limit is tested here.
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }, 15000));
        // After 9,999 ms the connection must still stand, however often it is pumped. One more
        // millisecond reaches 10,000, and a single pump then ends it.
        g_fake_now.fetch_add(9999);
        pump_until([] { return false; }, 50);
        EXPECT_EQ(psx_lobby_connected(), 1);
        g_fake_now.fetch_add(1);
        psx_lobby_pump();
        EXPECT_EQ(psx_lobby_connected(), 0);
        rnet_os_set_monotonic_source(nullptr);
    }
}

TEST_F(LobbyConn, TlsFailuresLeaveTheClientIdleWithALogLine)
{
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"--cert", pki().ca.issue("lobby_wrong_host", "127.0.0.9")}, "TLS: server certificate rejected"},
        {{"--cert", pki().good, "--fault", "tls_close"}, "TLS handshake: connection closed or timed out"},
        {{"--cert", pki().good, "--fault", "silent"}, "TLS handshake: no answer from server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LobbyServer server(c.args);
        ASSERT_TRUE(server.running());
        // The capture starts before the connect, since the log line can come at any moment after
        // it.
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(psx_lobby_connect(server.url("wss").c_str()), 0);
        const bool idle = pump_until([] { return !psx_lobby_connecting(); }, 10000);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string log = testing::internal::GetCapturedStderr();
        // Checked only after the captured text has been taken, so that a timeout here does not
        // leave stderr redirected for later tests.
        ASSERT_TRUE(idle);
        EXPECT_LT(took, std::chrono::milliseconds(8000));  // the 5,000 ms budget, with room for a loaded machine
        EXPECT_EQ(psx_lobby_connected(), 0);
        EXPECT_NE(log.find("psx_lobby: wss://127.0.0.1:" + std::to_string(server.port()) + ": " + c.text),
                  std::string::npos)
            << log;
    }
}

}  // namespace
