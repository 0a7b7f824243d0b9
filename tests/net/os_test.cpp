/*
 * Tests the operating system layer: host and port parsing, address resolution, random bytes,
 * clocks and UDP sockets. The socket test uses real loopback traffic between two LoopSocket
 * objects, each bound to a port the kernel picks, so no fixed port has to be free. The clock test
 * installs a fake source for a moment and must remove it again, as the source is shared by the
 * whole process.
 */
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// A bound, non-blocking loopback socket and its address.
struct LoopSocket {
    RNetSocket s = RNET_INVALID_SOCKET;
    sockaddr_in addr{};

    LoopSocket()
    {
        s = rnet_os_socket_create_dgram();
        // Port 0 asks the kernel for a free port. getsockname below then writes the real one into
        // addr, so that the other socket can send to it.
        rnet_os_resolve_sockaddr("127.0.0.1", 0, &addr);
        EXPECT_EQ(rnet_os_bind(s, &addr), 0);
        EXPECT_EQ(rnet_os_set_nonblocking(s), 0);
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    // A test may destroy s early: that resets it to RNET_INVALID_SOCKET, which can be destroyed
    // again.
    ~LoopSocket() { rnet_os_socket_destroy(&s); }
};

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms; }

}  // namespace

TEST(NetOsHostPort, SplitsAtTheLastColonAndRefusesBadPorts)
{
    struct Case {
        const char* text;
        int rc;
        const char* host;
        uint16_t port;
    } cases[] = {
        {":7777", 0, "0.0.0.0", 7777},
        {"10.0.0.5:0", 0, "10.0.0.5", 0},
        {"a:b:9000", 0, "a:b", 9000},
        {"localhost:65535", 0, "localhost", 65535},
        {"10.0.0.5:", -1, "", 0},
        {"10.0.0.5:70000", -1, "", 0},
        {"10.0.0.5:65536", -1, "", 0},
        {"10.0.0.5:12ab", -1, "", 0},
        {"10.0.0.5:-1", -1, "", 0},
        {"10.0.0.5", -1, "", 0},
        {"", -1, "", 0},
    };
    for (const auto& c : cases) {
        char host[32] = "unchanged";
        uint16_t port = 1;
        EXPECT_EQ(rnet_os_parse_hostport(c.text, host, sizeof host, &port), c.rc) << c.text;
        // After a failure neither output is checked, so callers should not rely on their contents.
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    char small[8];
    uint16_t port = 0;
    // Eight characters need nine bytes with the terminator and are refused, not cut; seven just
    // fit.
    EXPECT_EQ(rnet_os_parse_hostport("12345678:1", small, sizeof small, &port), -1) << "host longer than its buffer";
    EXPECT_EQ(rnet_os_parse_hostport("1234567:1", small, sizeof small, &port), 0);
    EXPECT_EQ(rnet_os_parse_hostport("host:80", nullptr, 0, &port), 0) << "port only";
    EXPECT_EQ(port, 80);
    EXPECT_EQ(rnet_os_parse_hostport(nullptr, small, sizeof small, &port), -1);
    EXPECT_EQ(rnet_os_parse_hostport("a:1", small, sizeof small, nullptr), -1);
}

TEST(NetOsResolve, LiteralsAndWildcardSkipTheResolver)
{
    sockaddr_in a{};
    // Starting from 0xEE bytes proves that the call fills the whole structure, sin_zero included,
    // and does not count on a zeroed one.
    std::memset(&a, 0xEE, sizeof a);
    ASSERT_EQ(rnet_os_resolve_sockaddr("0.0.0.0", 7778, &a), 0);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_port, htons(7778));
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(std::memcmp(a.sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);
    ASSERT_EQ(rnet_os_resolve_sockaddr("", 1, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    ASSERT_EQ(rnet_os_resolve_sockaddr("10.99.0.2", 9000, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, inet_addr("10.99.0.2"));
    ASSERT_EQ(rnet_os_resolve_sockaddr("localhost", 9001, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(a.sin_port, htons(9001));
    EXPECT_EQ(rnet_os_resolve_sockaddr("0.0.0.0", 1, nullptr), -1);
}

TEST(NetOsRandom, FillsBuffersAndTreatsEmptyRequestsAsDone)
{
    // A null buffer is fine for zero bytes and an error for more.
    EXPECT_EQ(rnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(rnet_os_random_bytes(nullptr, 4), -1);
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(rnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(rnet_os_random_bytes(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(NetOsClock, WallMonotonicSleepAndAReplaceableSource)
{
    uint64_t wall = rnet_os_wall_ms();
    uint64_t now_s = uint64_t(std::time(nullptr));
    // The two clocks are read one after the other and a second may turn in between, hence one
    // second of slack each way.
    EXPECT_LE(wall / 1000, now_s + 1);
    EXPECT_GE(wall / 1000 + 1, now_s);

    uint64_t t0 = rnet_os_monotonic_ms();
    auto c0 = std::chrono::steady_clock::now();
    rnet_os_sleep_micros(2500);
    auto slept = std::chrono::steady_clock::now() - c0;
    EXPECT_GE(slept, std::chrono::microseconds(2500));
    // A sleep of 2.5 ms crosses at least two whole-millisecond boundaries, but not surely three,
    // so 2 is the strictest bound that holds.
    EXPECT_GE(rnet_os_monotonic_ms(), t0 + 2);
    rnet_os_sleep_micros(0);

    g_fake_ms = 90000;
    rnet_os_set_monotonic_source(fake_clock);
    EXPECT_EQ(rnet_os_monotonic_ms(), 90000u);
    rnet_os_set_monotonic_source(nullptr);
    EXPECT_GE(rnet_os_monotonic_ms(), t0);
}

TEST(NetOsSocket, EmptyReadsAreWouldBlockAndOversizedDatagramsAreDropped)
{
    EXPECT_EQ(rnet_os_poll_recv(RNET_INVALID_SOCKET, 10000), -1);
    EXPECT_EQ(rnet_os_socket_valid(RNET_INVALID_SOCKET), 0);
    RNetSocket none = RNET_INVALID_SOCKET;
    rnet_os_socket_destroy(&none);
    rnet_os_socket_destroy(nullptr);

    LoopSocket rx, tx;
    EXPECT_EQ(rnet_os_setsockopt_reuseaddr(rx.s, 1), 0);
    EXPECT_EQ(rnet_os_setsockopt_broadcast(rx.s, 1), 0);
    EXPECT_EQ(rnet_os_setsockopt_recvbuf(rx.s, RNET_RECV_BUFFER_BYTES), 0);
    uint8_t buf[64];
    // 7 is neither result, so reading 1 afterwards proves that the call wrote the flag.
    int would_block = 7;
    EXPECT_EQ(rnet_os_recvfrom(rx.s, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(rnet_os_poll_recv(rx.s, 0), 0);

    uint8_t big[100], small[10];
    std::memset(big, 0xB1, sizeof big);
    std::memset(small, 0x51, sizeof small);
    // The oversized datagram goes first, so the receiver has to get past it to reach the 10-byte
    // one.
    ASSERT_EQ(rnet_os_sendto(tx.s, big, sizeof big, &rx.addr), int(sizeof big));
    ASSERT_EQ(rnet_os_sendto(tx.s, small, sizeof small, &rx.addr), int(sizeof small));
    EXPECT_EQ(rnet_os_poll_recv(rx.s, 1000), 1);
    sockaddr_in from{};
    // The 100-byte datagram does not fit 64 bytes: it is dropped whole, never delivered cut.
    ASSERT_EQ(rnet_os_recvfrom(rx.s, buf, sizeof buf, &from, &would_block), 10);
    EXPECT_EQ(would_block, 0);
    EXPECT_EQ(buf[0], 0x51);
    EXPECT_EQ(from.sin_port, tx.addr.sin_port);
    // Nothing of the dropped datagram is left over to be read later.
    EXPECT_EQ(rnet_os_recvfrom(rx.s, buf, sizeof buf, &from, &would_block), -1);
    EXPECT_EQ(would_block, 1);

    // Keeps the raw handle, because destroy overwrites rx.s. Opening another socket before the
    // read below could reuse its number and spoil the check.
    RNetSocket s = rx.s;
    rnet_os_socket_destroy(&rx.s);
    EXPECT_EQ(rx.s, RNET_INVALID_SOCKET);
    EXPECT_EQ(rnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 0) << "an error on a closed socket is not an empty read";
}
