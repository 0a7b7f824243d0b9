// The launcher's UDP port functions with ports held by the test; run inside the test's own network
// namespace so nothing else on the machine holds or takes the ports.
#include "launcher/udp_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A UDP socket bound to all interfaces on a port for the life of the value.
struct HeldPort {
    // A value of -1 means no port is held; tests check this before relying on the socket.
    int fd = -1;
    explicit HeldPort(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        // The constructor reports a failed bind only through fd, and resetting it keeps the
        // destructor from closing the descriptor twice.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~HeldPort()
    {
        if (fd >= 0)
            close(fd);
    }
};

TEST(LauncherUdp, AvailabilityFollowsWhatIsHeld)
{
    EXPECT_TRUE(launcher_udp_port_available(7777));
    {
        HeldPort held(7777);
        ASSERT_GE(held.fd, 0);
        EXPECT_FALSE(launcher_udp_port_available(7777));
        // Four ports from 7777 are 7777 to 7780; the first is held, so 7778 is the answer.
        EXPECT_EQ(launcher_udp_find_free_port(7777, 4), 7778);
        EXPECT_EQ(launcher_udp_find_free_port(0, 0), 7778);  // defaults: 7777, 32 ports
        // A count of 1 tries 7777 alone.
        EXPECT_EQ(launcher_udp_find_free_port(7777, 1), -1);
    }
    EXPECT_TRUE(launcher_udp_port_available(7777));
    // Port 0 needs its own refusal, because bind accepts it and picks a free port; 65536 cut to 16
    // bits would also become 0.
    for (int port : {0, -1, 65536, 100000})
        EXPECT_FALSE(launcher_udp_port_available(port)) << port;
    // An out-of-range start falls back to 7777, which one try finds free.
    EXPECT_EQ(launcher_udp_find_free_port(70000, 1), 7777);
}

TEST(LauncherUdp, SearchNeverPassesTheLastPort)
{
    // Counting 32 ports from 65530 would reach 65561, so the search has to stop at 65535 and not
    // wrap.
    HeldPort a(65530), b(65531), c(65532), d(65533), e(65534), f(65535);
    ASSERT_GE(f.fd, 0);
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    EXPECT_EQ(launcher_udp_find_free_port(65534, 0), -1);
}

TEST(LauncherUdp, GuestBindSkipsTakenPortsAndTheHostsDefault)
{
    char buf[32];
    // Port 7777 is free here, yet the result starts at 7778, leaving 7777 to a host on the same
    // machine.
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0.0.0.0:7778");
    {
        HeldPort held(7778);
        ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "0.0.0.0:7779");
    }
    std::strcpy(buf, "keep");
    // The text with its terminator would take only 13 bytes, so a size of 15 is refused by a fixed
    // minimum, not by the text's length.
    EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    // Pointers keep each socket open while the vector grows; copied HeldPort values would share a
    // descriptor and close it on destruction.
    std::vector<std::unique_ptr<HeldPort>> all;
    // These are 32 ports; 7810 stays free, so the -1 shows that the search ends at 7809.
    for (int port = 7778; port <= 7809; ++port)
        all.push_back(std::make_unique<HeldPort>(port));
    EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), -1);
}

TEST(LauncherUdp, EndpointPortTexts)
{
    // The port follows the last colon and must be a whole number from 1 to 65535; otherwise 7777
    // is returned, so "h:12x" does not give 12.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"10.0.0.1:7800", 7800}, {"host:0", 7777},     {"host:", 7777},     {"host", 7777},
                 {"", 7777},              {"a:b:65535", 65535}, {"h:65536", 7777},   {"h:-5", 7777},
                 {"h:12x", 7777},         {"h:99999999999999999999", 7777}, {":1", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
    EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

TEST(LauncherUdp, EndpointSetPortTexts)
{
    // Only the text after the last colon is replaced, and an empty host becomes 0.0.0.0.
    struct Case {
        const char* text;
        int port;
        const char* want;
    } cases[] = {{":7777", 7800, "0.0.0.0:7800"},
                 {"192.168.1.5:7777", 1, "192.168.1.5:1"},
                 {"myhost", 9000, "myhost:9000"},
                 {"", 65535, "0.0.0.0:65535"},
                 {"a:b:c", 5, "a:b:5"}};
    for (const Case& c : cases) {
        char buf[128];
        std::strcpy(buf, c.text);
        EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, c.port), 0) << c.text;
        EXPECT_STREQ(buf, c.want) << c.text;
    }
    char buf[128];
    // The host part is cut to 63 characters even though the buffer could hold all 100.
    const std::string host(100, 'h');
    std::strcpy(buf, (host + ":1").c_str());
    ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 2), 0);
    EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":2");
    // Refusals leave the text as it was.
    for (int port : {0, -1, 65536}) {
        std::strcpy(buf, "h:1");
        EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, port), -1);
        EXPECT_STREQ(buf, "h:1");
    }
    std::strcpy(buf, "h:1");
    // "h:5" needs 4 bytes with its terminator, one more than the size given.
    EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 5), -1);
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 16, 5), -1);
    std::strcpy(buf, "abc:1");
    EXPECT_EQ(launcher_endpoint_set_port(buf, 8, 12345), -1);  // "abc:12345" needs 10 bytes
    EXPECT_STREQ(buf, "abc:1");
}

}  // namespace
