/*
 * Checks how IPv4 candidates are ranked, how the host's interfaces are listed, how UDP ports are
 * probed and how a port is written into an endpoint string. The ranking tests use hand-built
 * candidate lists and need nothing from the machine. The enumeration tests read the real
 * interfaces and compare fixed veth addresses only when three entries come back. The port tests
 * hold real sockets on 45000 and then 65535, so both, and 45001, must be free beforehand. Numeric
 * addresses are in host byte order, and 0 means no default route.
 */
#include "psx/rnet_local_addr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t ip(const char* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

RNetIpv4Candidate cand(const char* address, const char* name)
{
    RNetIpv4Candidate c{};
    c.address = ip(address);
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

// n must not exceed the entries really written. The normalizer can return more than the capacity
// it was given, so compare its count first.
std::vector<std::string> addresses(const RNetIpv4Entry* e, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(e[i].address);
    return out;
}

TEST(Ipv4Normalize, RanksDefaultRouteThenClassThenAddress)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<RNetIpv4Candidate> in;
        const char* default_route;
        V out;
    } cases[] = {
        {"default route through a VPN",
         {cand("192.168.1.20", "Wi-Fi"), cand("10.8.0.2", "VPN"), cand("169.254.7.7", "eth9")},
         "10.8.0.2",
         {"10.8.0.2", "192.168.1.20", "169.254.7.7"}},
        {"no default route",
         {cand("203.0.113.9", "a"), cand("100.64.3.3", "b"), cand("192.168.1.20", "c")},
         nullptr,
         {"192.168.1.20", "100.64.3.3", "203.0.113.9"}},
        {"loopback last, unusable dropped",
         {cand("127.0.0.1", "lo"), cand("0.0.0.0", "x"), cand("224.0.0.251", "m"), cand("172.20.0.1", "br"),
          cand("172.32.0.1", "pub")},
         nullptr,
         {"172.20.0.1", "172.32.0.1", "127.0.0.1"}},
        {"nothing usable", {cand("0.0.0.0", "x")}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RNetIpv4Entry out[8];
        int n = rnet_ipv4_normalize_candidates(c.in.data(), c.in.size(), c.default_route ? ip(c.default_route) : 0,
                                               out, 8);
        // Has to be fatal: addresses() reads n entries, and a wrong count could lead it past what
        // was filled.
        ASSERT_EQ(n, int(c.out.size()));
        EXPECT_EQ(addresses(out, n), c.out);
    }
}

TEST(Ipv4Normalize, DuplicatesKeepTheFirstNameAndCountBeyondCapacity)
{
    std::vector<RNetIpv4Candidate> in = {cand("10.0.0.5", "zeta"), cand("10.0.0.5", "alpha"),
                                         cand("10.0.0.6", "b"), cand("10.0.0.7", "c"), cand("10.0.0.8", "d"),
                                         cand("10.0.0.9", "e")};
    std::memset(in[2].name, 'n', sizeof in[2].name);  // an unterminated name is cut, not overrun
    RNetIpv4Entry out[3];
    // A recognisable fill in all three entries, while the next call is told of only two, shows up
    // a write past the capacity.
    std::memset(out, 0x7F, sizeof out);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(in.data(), in.size(), 0, out, 2), 5);
    EXPECT_STREQ(out[0].address, "10.0.0.5");
    EXPECT_STREQ(out[0].name, "alpha");
    EXPECT_STREQ(out[1].address, "10.0.0.6");
    EXPECT_EQ(std::strlen(out[1].name), sizeof out[1].name - 1);
    EXPECT_EQ(out[2].address[0], 0x7F);  // beyond the capacity: untouched

    // A null output with capacity 0 is a pure count and gives the same 5. Null input is accepted
    // only with a count of 0, and null output only with a capacity of 0.
    EXPECT_EQ(rnet_ipv4_normalize_candidates(in.data(), in.size(), 0, nullptr, 0), 5);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 0, 0, out, 3), 0);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 1, 0, out, 3), -1);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(in.data(), in.size(), 0, nullptr, 1), -1);
    // 2^31 candidates do not fit the int result. The call must refuse the count before reading the
    // list, which holds only six.
    EXPECT_EQ(rnet_ipv4_normalize_candidates(in.data(), size_t(1) << 31, 0, out, 3), -1);
}

// Inside the veth bed the default route leaves through 10.99.0.2 (the probe address is off the
// veth subnet, whose own route would pick rnet0); lo is up but last. connect sends nothing.
TEST(Ipv4Enumerate, ListsTheNamespaceInterfacesDefaultRouteFirst)
{
    RNetIpv4Entry out[8];
    int n = rnet_ipv4_enumerate_via(out, 8, ip("198.51.100.1"));
    ASSERT_GE(n, 1);
    EXPECT_STREQ(out[n - 1].address, "127.0.0.1");
    EXPECT_STREQ(out[n - 1].name, "lo");
    // The counting call has to agree with the probing one, since the choice of default route
    // changes the order and not the number of entries.
    EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 0), n);
    EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 1), -1);
    if (n == 3) {  // the veth pair is present
        EXPECT_STREQ(out[0].address, "10.99.0.2");  // default route, though it sorts after 10.99.0.1
        EXPECT_STREQ(out[0].name, "rnet1");
        EXPECT_STREQ(out[1].address, "10.99.0.1");
    }
}

// A server on loopback gets a loopback host candidate even where the default route leaves through
// the veth pair; any other server gets the first enumerated address.
TEST(Ipv4Enumerate, IceBindAddressFollowsALoopbackServer)
{
    RNetIpv4Entry first[1];
    ASSERT_GE(rnet_ipv4_enumerate(first, 1), 1);
    const struct {
        const char* server;
        std::string want;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"127.1.2.3", "127.0.0.1"}, {"10.99.0.1", first[0].address},
        {"198.51.100.7", first[0].address}, {"turn.example", first[0].address}, {"", first[0].address},
        {nullptr, first[0].address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server ? c.server : "(null)");
        char out[16] = "x";
        EXPECT_EQ(rnet_ipv4_ice_bind_address(c.server, out, sizeof out), 0);
        EXPECT_EQ(out, c.want);
    }
    // Too small for the address: nothing half-written.
    char small[4] = "x";
    EXPECT_EQ(rnet_ipv4_ice_bind_address("127.0.0.1", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(rnet_ipv4_ice_bind_address("127.0.0.1", nullptr, 16), -1);
}

TEST(UdpPorts, AvailabilityAndSearch)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The address stays zero, the wildcard, so the bind takes the port on all local addresses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(45000);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(rnet_udp_port_available(45000), 0);
    EXPECT_EQ(rnet_udp_port_available(45001), 1);
    // The second argument is how many ports to try: four from 45000 pass over the busy one and
    // reach 45001, while one tries 45000 alone and fails.
    EXPECT_EQ(rnet_udp_find_free_port(45000, 4), 45001);
    EXPECT_EQ(rnet_udp_find_free_port(45000, 1), -1);
    EXPECT_EQ(rnet_udp_port_available(0), 0);
    EXPECT_EQ(rnet_udp_port_available(65536), 0);
    // A start of 0 falls back to 7777, and a count of 0 still searches. Port 7777 must be free on
    // the host for this to hold.
    EXPECT_EQ(rnet_udp_find_free_port(0, 0), 7777);
    close(fd);

    a.sin_port = htons(65535);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(rnet_udp_find_free_port(65535, 32), -1);  // never beyond 65535
    close(fd);
    // The same call succeeds once the socket is closed, so the -1 above came from the held port
    // and not from the range being cut at 65535.
    EXPECT_EQ(rnet_udp_find_free_port(65535, 32), 65535);
}

TEST(UdpPorts, EndpointSetPort)
{
    // size is the capacity the function is told, while the real buffer is always 64 bytes. Told
    // 10, it fails and leaves nine characters and a terminator; told 3, or given port 0 or 65536,
    // it fails with the text unchanged.
    struct Case {
        const char* in;
        size_t size;
        int port;
        int rc;
        const char* out;
    } cases[] = {
        {"10.0.0.5:7777", 64, 7778, 0, "10.0.0.5:7778"},
        {"lobby.example", 64, 7778, 0, "lobby.example:7778"},
        {"", 64, 7778, 0, "0.0.0.0:7778"},
        {":7777", 64, 7778, 0, "0.0.0.0:7778"},
        {"host:notaport", 64, 9, 0, "host:9"},
        {"10.0.0.5:7777", 10, 7778, -1, "10.0.0.5:"},
        {"10.0.0.5:7777", 3, 7778, -1, "10.0.0.5:7777"},
        {"10.0.0.5:7777", 64, 0, -1, "10.0.0.5:7777"},
        {"10.0.0.5:7777", 64, 65536, -1, "10.0.0.5:7777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(rnet_endpoint_set_port(buf, c.size, c.port), c.rc);
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(rnet_endpoint_set_port(nullptr, 64, 1), -1);
    std::string long_host(100, 'h');
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", long_host.c_str());
    // The 128-byte buffer could hold all 100 characters and the port, so the cut to 63 is the
    // function's own limit on the host, and it still reports success.
    ASSERT_EQ(rnet_endpoint_set_port(buf, sizeof buf, 1), 0);
    EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":1");
}

}  // namespace
