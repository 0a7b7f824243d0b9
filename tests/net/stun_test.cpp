/*
 * Checks the STUN client first as a parser of hand-built datagrams and then as a complete
 * discovery over loopback. The byte helpers build responses in network order, while addresses and
 * ports are compared in host order. Parser cases share one fixed transaction ID; a fake server's
 * answer function instead receives the ID of the request and has to echo it for its reply to
 * count. The discovery tests also look at elapsed time and request counts, so they depend on real
 * waits. The last test uses the TURN fixture to confirm the result against a server that does not
 * come from these helpers.
 */
#include "psx/rnet_local_addr.h"
#include "psx/rnet_os.h"
#include "psx/rnet_stun.h"

#include "fake_stun.h"
#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fake_stun::Bytes;
using fake_stun::FakeStun;

// The ID the parser is told to expect. response() uses it by default, so a case has to pass
// another one to look like a foreign transaction.
const uint8_t kTxid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// One address attribute; xor applies the cookie the way a server would.
Bytes addr_attr(uint16_t type, uint32_t address, uint16_t port, uint8_t family = 1)
{
    Bytes b;
    put16(b, type);
    // The length leaves out the 4-byte attribute header: 1 reserved byte, 1 for the family, 2 for
    // the port and 4 for the address.
    put16(b, 8);
    b.push_back(0);
    b.push_back(family);
    // Only the XOR form is masked, the port with the upper half of the cookie: 61000 is 0xEE48 and
    // goes out as 0xCF5A. Address 0 is sent as the cookie itself and decodes back to 0.0.0.0.
    if (type == 0x0020) {
        port ^= 0x2112;
        address ^= 0x2112A442u;
    }
    put16(b, port);
    put32(b, address);
    return b;
}

// A Binding success response holding the attributes; length_delta makes the header lie.
Bytes response(const std::vector<Bytes>& attrs, const uint8_t* txid = kTxid, int length_delta = 0)
{
    Bytes body;
    for (const Bytes& a : attrs)
        body.insert(body.end(), a.begin(), a.end());
    Bytes b;
    put16(b, 0x0101);
    // One address attribute makes a 12-byte body, so a delta of -4 announces 8 bytes in a datagram
    // of 32.
    put16(b, uint16_t(int(body.size()) + length_delta));
    put32(b, 0x2112A442u);
    b.insert(b.end(), txid, txid + 12);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

TEST(StunParse, AcceptsOnlyWellFormedBindingResponses)
{
    const uint8_t other_txid[12] = {9};
    // Three value bytes plus one of padding. The parser has to round the length up to 4 to find
    // the attribute that follows, as the "mapped only" case requires.
    Bytes software = {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
    Bytes past_end = {0x80, 0x22, 0x00, 0x08, 'a', 'b', 'c', 'd'};
    Bytes odd = response({addr_attr(0x0020, ip("203.0.113.5"), 61000)});
    // Two bytes are cut from the tail and the length drops from 12 to 10 to match, so only the
    // multiple-of-4 rule is broken.
    odd.resize(odd.size() - 2);
    odd[3] -= 2;
    Bytes wrong_type = response({addr_attr(0x0020, ip("203.0.113.5"), 61000)});
    wrong_type[1] = 0x11;
    Bytes wrong_cookie = response({addr_attr(0x0020, ip("203.0.113.5"), 61000)});
    wrong_cookie[7] ^= 1;
    Bytes padded_run = response({software});
    // Offset 23 is the low length byte of the first attribute, behind the 20-byte message header.
    padded_run[23] = 5;  // value of 5 bytes pads to 8: runs past the end

    // rc is 0 for an accepted response, 1 for a foreign transaction and -1 for a rejected
    // datagram. A null address means the outputs are not checked.
    struct Case {
        const char* name;
        Bytes datagram;
        int rc;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"xor mapped", response({addr_attr(0x0020, ip("203.0.113.5"), 61000)}), 0, "203.0.113.5", 61000},
        {"mapped only", response({software, addr_attr(0x0001, ip("198.51.100.9"), 40000)}), 0, "198.51.100.9", 40000},
        {"xor wins over a later mapped",
         response({addr_attr(0x0020, ip("203.0.113.5"), 61000), addr_attr(0x0001, ip("198.51.100.9"), 40000)}), 0,
         "203.0.113.5", 61000},
        {"later xor replaces earlier",
         response({addr_attr(0x0020, ip("203.0.113.5"), 61000), addr_attr(0x0020, ip("203.0.113.6"), 61001)}), 0,
         "203.0.113.6", 61001},
        {"another transaction", response({addr_attr(0x0020, ip("203.0.113.5"), 61000)}, other_txid), 1, nullptr, 0},
        {"xor decodes to 0.0.0.0 before a good mapped",
         response({addr_attr(0x0020, 0, 61000), addr_attr(0x0001, ip("198.51.100.9"), 40000)}), -1, nullptr, 0},
        {"xor decodes to multicast", response({addr_attr(0x0020, ip("224.0.0.1"), 61000)}), -1, nullptr, 0},
        {"reserved space", response({addr_attr(0x0001, ip("240.0.0.1"), 61000)}), -1, nullptr, 0},
        {"port 0", response({addr_attr(0x0020, ip("203.0.113.5"), 0)}), -1, nullptr, 0},
        {"family 2", response({addr_attr(0x0020, ip("203.0.113.5"), 61000, 2)}), -1, nullptr, 0},
        {"no address attribute", response({software}), -1, nullptr, 0},
        {"attribute past the end", response({past_end}), -1, nullptr, 0},
        {"padding past the end", padded_run, -1, nullptr, 0},
        {"length 12 in a 36-byte datagram", response({addr_attr(0x0020, ip("203.0.113.5"), 61000)}, kTxid, -4), -1,
         nullptr, 0},
        {"length not a multiple of 4", odd, -1, nullptr, 0},
        {"empty body", response({}), -1, nullptr, 0},
        {"not a success response", wrong_type, -1, nullptr, 0},
        {"wrong cookie", wrong_cookie, -1, nullptr, 0},
        {"short header", Bytes(19, 0), -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to values no case expects, so a parser that returns 0 without writing its outputs
        // is caught.
        uint32_t address = 0xDEADBEEF;
        uint16_t port = 0xBEEF;
        EXPECT_EQ(rnet_stun_parse_binding_response_ex(c.datagram.data(), c.datagram.size(), kTxid, &address, &port),
                  c.rc);
        if (c.address) {
            EXPECT_EQ(address, ip(c.address));
            EXPECT_EQ(port, c.port);
            uint32_t only = 0;
            EXPECT_EQ(rnet_stun_parse_binding_response(c.datagram.data(), c.datagram.size(), kTxid, &only), 0);
            EXPECT_EQ(only, ip(c.address));
        }
    }
}

std::vector<Bytes> silent(const uint8_t*) { return {}; }

std::vector<Bytes> garbage(const uint8_t* txid)
{
    return {response({addr_attr(0x0020, 0, 1)}, txid), Bytes{0x01, 0x01, 0, 0}};
}

RNetExternalIpv4Config loopback_config(uint16_t port, int timeout_ms)
{
    return RNetExternalIpv4Config{"127.0.0.1", port, timeout_ms};
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The request goes out before every wait: 250 ms, then doubling within a budget of at most 1 s.
TEST(StunDiscover, RetriesWithinTheBudgetAndTellsSilenceFromGarbage)
{
    // Timeout 0 stands for 750 ms: requests at 0 and 250 ms, then a 500 ms wait. 5000 is cut to
    // 1000 ms: requests at 0, 250 and 750 ms, with the last wait shortened to 250 ms.
    struct Case {
        FakeStun::Answer answer;
        int timeout_ms;
        int rc;
        int requests;
        int budget_ms;
    } cases[] = {
        {silent, 0, RNET_STUN_ERR_NO_ANSWER, 2, 750},
        {silent, 5000, RNET_STUN_ERR_NO_ANSWER, 3, 1000},
        {garbage, 750, RNET_STUN_ERR_MALFORMED, 2, 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout_ms);
        FakeStun server(c.answer);
        RNetExternalIpv4Config cfg = loopback_config(server.port(), c.timeout_ms);
        // Starts at 1 so that the zeros checked below prove that a failed discovery clears its
        // outputs.
        uint32_t address = 1;
        uint16_t port = 1;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stun_binding_discover(&cfg, nullptr, &address, &port),
                  c.rc);
        int64_t took = elapsed_ms(start);
        // The 5 ms below allow for timer rounding, the 400 ms above for a busy machine.
        EXPECT_GE(took, c.budget_ms - 5);
        EXPECT_LT(took, c.budget_ms + 400);
        EXPECT_EQ(server.requests(), c.requests);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(port, 0);
    }
}

TEST(StunDiscover, SkipsOtherTransactionsAndWritesTheEndpoint)
{
    const uint8_t other[12] = {0xEE};
    FakeStun server([&](const uint8_t* txid) {
        return std::vector<Bytes>{response({addr_attr(0x0020, ip("198.51.100.1"), 1)}, other),
                                  response({addr_attr(0x0020, ip("203.0.113.5"), 61000)}, txid)};
    });
    RNetExternalIpv4Config cfg = loopback_config(server.port(), 750);
    char text[32];
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&cfg, "0.0.0.0:7777", text, sizeof text), 0);
    EXPECT_STREQ(text, "203.0.113.5:61000");
    // Checked before the next discovery adds a request: skipping the foreign reply must not cause
    // a resend.
    EXPECT_EQ(server.requests(), 1);
    ASSERT_EQ(rnet_external_ipv4_discover(&cfg, text, sizeof text), 0);
    EXPECT_STREQ(text, "203.0.113.5");

    char tiny[8] = "x";
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, "0.0.0.0:7777", tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
}

TEST(StunDiscover, RefusesBadBindTextsAndServers)
{
    RNetExternalIpv4Config cfg = loopback_config(9, 100);
    char text[32];
    uint32_t a = 0;
    uint16_t p = 0;
    // An empty or null bind text gives -1 here, whereas stun_binding_discover runs with null in
    // the retry test.
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, "", text, sizeof text), -1);
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&cfg, nullptr, text, sizeof text), -1);
    EXPECT_EQ(stun_binding_discover(&cfg, "127.0.0.1:0", &a, &p), RNET_STUN_ERR_BIND_TEXT);
    EXPECT_EQ(stun_binding_discover(&cfg, "127.0.0.1", &a, &p), RNET_STUN_ERR_BIND_TEXT);
    EXPECT_EQ(stun_binding_discover(&cfg, "no-such-host.invalid:5000", &a, &p), RNET_STUN_ERR_RESOLVE);
    EXPECT_EQ(stun_binding_discover(&cfg, "192.0.2.77:5000", &a, &p), RNET_STUN_ERR_LOCAL_BIND);
    RNetExternalIpv4Config unresolvable{"no-such-host.invalid", 3478, 100};
    EXPECT_EQ(stun_binding_discover(&unresolvable, nullptr, &a, &p), RNET_STUN_ERR_RESOLVE);
}

TEST(StunDiscover, ConfigDefaults)
{
    RNetExternalIpv4Config cfg{};
    rnet_external_ipv4_config_init(&cfg);
    ASSERT_NE(cfg.host, nullptr);
    EXPECT_GT(std::strlen(cfg.host), 0u);
    EXPECT_EQ(cfg.port, 19302);
    EXPECT_EQ(cfg.timeout_ms, 750);
}

TEST(StunDiscover, AgainstTurnServerSeesTheBoundLoopbackPort)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    // The port is chosen beforehand because a bind text with port 0 is refused, and the test must
    // know it to compare.
    int local = rnet_udp_find_free_port(40000, 64);
    ASSERT_GT(local, 0);
    RNetExternalIpv4Config cfg = loopback_config(turn.port(), 1000);
    std::string bind = "127.0.0.1:" + std::to_string(local);
    char text[32];
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&cfg, bind.c_str(), text, sizeof text), 0);
    // Loopback has no address translation, so the server sees exactly the address the client
    // bound.
    EXPECT_EQ(std::string(text), bind);
}

}  // namespace
