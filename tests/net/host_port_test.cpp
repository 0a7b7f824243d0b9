// The port job against a fake home router in the test's own network namespace (veth gateway
// 10.99.0.1, multicast on lo), coturn for STUN, and the router formats on their own. Long waits
// (SSDP, NAT-PMP, STUN) are stepped over with the replaceable monotonic clock.
#include "host_port_internal.h"

#include "psx/rnet_host_port.h"
#include "psx/rnet_os.h"

#include "fake_router.h"
#include "host_port_test_support.h"
#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using host_port_test::ClockSkip;
using host_port_test::UdpSocket;

namespace {

// The service types a router description can offer. The tests below expect version 2 of the IP
// service to win over version 1, and the PPP service to be used when it stands alone.
constexpr const char* kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr const char* kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr const char* kNoAddress =
    "Could not find a public address for this machine: the lobby server will relay the match.";

// Builds an expected request body with the same function the job uses. Comparisons against it
// therefore check the arguments and their order, while the SoapEnvelope test pins the bytes
// themselves. pairs is a flat list of name, value, name, value, hence the halved size.
std::string soap(const char* type, const char* action, std::vector<const char*> pairs)
{
    char out[2048];
    EXPECT_EQ(rnet_hr_soap_body(type, action, pairs.data(), int(pairs.size() / 2), out, sizeof out), 1);
    return out;
}

// Pumps as the lobby's frame loop would until the job finishes; skip_ms moves the clock on at every
// pump so the job's waits pass without waiting. The fake time the job took is returned.
uint64_t run_job(RNetHostPort* job, ClockSkip& clock, uint64_t skip_ms, RNetHostPortStatus* st, int max_pumps = 20000)
{
    const uint64_t start = rnet_os_monotonic_ms();
    // The cap keeps a stuck job from hanging the test: after 20,000 pumps st.ok is still 0 and the
    // caller's checks fail.
    for (int i = 0; i < max_pumps; ++i) {
        rnet_host_port_pump(job);
        rnet_host_port_status(job, st);
        // ok means the job has finished, not that it found an address. Leaving before the clock
        // moves keeps the last step out of the returned time.
        if (st->ok)
            break;
        clock.advance(skip_ms);
        // The clock may be stepped, but the router's replies still cross real sockets, so a little
        // real time must pass between pumps. With skip_ms 20, each pump gives the job 20 ms for
        // about half a real millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return rnet_os_monotonic_ms() - start;
}

// Frees the job when the scope ends, also after a failed ASSERT. A test that wants the router
// mapping deleted calls rnet_host_port_unmap_release first; that clears the pointer, and the
// destructor then works on null.
struct Job {
    RNetHostPort* job = nullptr;
    ~Job() { rnet_host_port_release(&job); }
};

// Clears the two overrides before and after each test, since either one changes which steps a job
// goes through and a leftover value would reach the next test. Jobs are locals of the test body,
// so they are gone before TearDown runs.
class HostPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("RNET_HOST_RELAY_ENDPOINT");
        unsetenv("RNET_HOST_RELAY_NO_ROUTER");
    }
    void TearDown() override
    {
        unsetenv("RNET_HOST_RELAY_ENDPOINT");
        unsetenv("RNET_HOST_RELAY_NO_ROUTER");
    }
    ClockSkip clock;
};

}  // namespace

// ---- formats -------------------------------------------------------------------------------

TEST(HostRouterFormats, SsdpLocationHeader)
{
    // The header name matches in either case but must match whole, so LOCATIONS and X-Location do
    // not count. Blanks around the value are trimmed, bare line feeds end a line too, and a blank
    // value counts as not found.
    struct Case {
        const char* response;
        int found;
        const char* url;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nST: x\r\nLOCATION: http://10.0.0.1:5000/root.xml\r\n\r\n", 1, "http://10.0.0.1:5000/root.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:\t http://a/b  \t\r\n", 1, "http://a/b"},
        {"HTTP/1.1 200 OK\nLocation: http://a/x\n", 1, "http://a/x"},
        {"HTTP/1.1 200 OK\r\nLOCATIONS: http://a/b\r\nX-Location: http://c/d\r\n\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(rnet_hr_ssdp_location(c.response, out, sizeof out), c.found) << c.response;
        EXPECT_STREQ(out, c.url) << c.response;
    }
    char small[8];
    EXPECT_EQ(rnet_hr_ssdp_location("LOCATION: http://10.0.0.1/\r\n", small, sizeof small), 1);
    EXPECT_STREQ(small, "http://");
}

TEST(HostRouterFormats, XmlTextFindsPrefixedAndPlainElements)
{
    // A namespace prefix is accepted only directly after the opening bracket, so xURLBase and the
    // attribute b:URLBase do not match. An element that is never closed, or closes itself, has no
    // text and counts as not found.
    struct Case {
        const char* xml;
        const char* tag;
        int found;
        const char* text;
    } cases[] = {
        {"<a><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress></a>", "NewExternalIPAddress", 1, "1.2.3.4"},
        {"<u:r><m:NewExternalIPAddress>5.6.7.8</m:NewExternalIPAddress>", "NewExternalIPAddress", 1, "5.6.7.8"},
        {"<xURLBase>no</xURLBase><URLBase>yes</URLBase>", "URLBase", 1, "yes"},
        {"</URLBase><URLBase>t</URLBase>", "URLBase", 1, "t"},
        {"<a b:URLBase>no</a>", "URLBase", 0, ""},
        {"<URLBase>never closed", "URLBase", 0, ""},
        {"<URLBase/>", "URLBase", 0, ""},
        {"", "URLBase", 0, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(rnet_hr_xml_text(c.xml, c.tag, out, sizeof out), c.found) << c.xml;
        EXPECT_STREQ(out, c.text) << c.xml;
    }
}

TEST(HostRouterFormats, RelativeUrlsResolveAgainstTheBase)
{
    // A path without a leading slash replaces the last part of the base path, while one with a
    // slash replaces the whole path. If the base is null or has no http scheme, the URL comes back
    // unchanged and the call still returns 1.
    struct Case {
        const char* url;
        const char* base;
        const char* out;
    } cases[] = {
        {"ctl/IPConn", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/desc/ctl/IPConn"},
        {"/ctl", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/ctl"},
        {"http://10.0.0.2/x", "http://10.0.0.1/desc/", "http://10.0.0.2/x"},
        {"ctl", nullptr, "ctl"},
        {"ctl", "10.0.0.1/desc/root.xml", "ctl"},
        {"ctl", "http://10.0.0.1:5000", "http://10.0.0.1:5000/ctl"},
    };
    for (const Case& c : cases) {
        char out[128];
        EXPECT_EQ(rnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1) << c.url;
        EXPECT_STREQ(out, c.out) << c.url;
    }
    char tiny[10];
    // The resolved URL needs 29 characters and the buffer holds 9. Here the call fails, unlike the
    // SSDP parser, which cuts the text: a shortened control URL would name another path.
    EXPECT_EQ(rnet_hr_absolute_url("/ctl/long/path", "http://10.0.0.1/", tiny, sizeof tiny), 0);
}

TEST(HostRouterFormats, ServicePreferenceAndBase)
{
    const std::string both = "<root><URLBase>http://10.0.0.9:80/</URLBase>" + fake_router::service(kIp1, "/ip1") +
                             fake_router::service(kIp2, "ip2") + "</root>";
    // Without a URLBase the control path is resolved against the description's own URL, which
    // gives /desc/ppp/ctl.
    const std::string ppp = "<root>" + fake_router::service(kPpp, "ppp/ctl") + "</root>";
    // A preferred service with an empty control URL cannot be called, so the choice must move on
    // to version 1.
    const std::string empty_ctl = "<root>" + fake_router::service(kIp2, "") + fake_router::service(kIp1, "/one") + "</root>";
    const std::string other = "<root>" + fake_router::service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3") +
                              "</root>";
    struct Case {
        std::string xml;
        int found;
        const char* url;
        const char* type;
    } cases[] = {
        {both, 1, "http://10.0.0.9:80/ip2", kIp2},
        {ppp, 1, "http://10.0.0.1:5000/desc/ppp/ctl", kPpp},
        {empty_ctl, 1, "http://10.0.0.1:5000/one", kIp1},
        {other, 0, "", ""},
        {"<root><service><serviceType>" + std::string(kIp1), 0, "", ""},
    };
    for (const Case& c : cases) {
        char url[512];
        char type[96];
        EXPECT_EQ(rnet_hr_igd_control_url(c.xml.c_str(), "http://10.0.0.1:5000/desc/root.xml", url, sizeof url, type,
                                          sizeof type),
                  c.found)
            << c.xml;
        // On failure both outputs must be empty strings, which is what the rows with found 0
        // compare against.
        EXPECT_STREQ(url, c.url);
        EXPECT_STREQ(type, c.type);
    }
}

TEST(HostRouterFormats, SoapEnvelope)
{
    // An empty value must still produce its element, as NewRemoteHost shows; it is not left out.
    const char* pairs[] = {"NewRemoteHost", "", "NewExternalPort", "7777"};
    char out[512];
    ASSERT_EQ(rnet_hr_soap_body(kIp1, "DeletePortMapping", pairs, 2, out, sizeof out), 1);
    EXPECT_STREQ(out,
                 "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
                 "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
                 "<NewExternalPort>7777</NewExternalPort></u:DeletePortMapping></s:Body></s:Envelope>\r\n");
    // Measured before the next calls reuse the buffer. A buffer of whole + 1 bytes is an exact fit
    // with the terminator; one byte less must fail and leave an empty string, so that no partial
    // envelope can be sent.
    const size_t whole = std::strlen(out);
    EXPECT_EQ(rnet_hr_soap_body(kIp1, "DeletePortMapping", pairs, 2, out, whole + 1), 1);
    EXPECT_EQ(rnet_hr_soap_body(kIp1, "DeletePortMapping", pairs, 2, out, whole), 0);
    EXPECT_STREQ(out, "");
}

TEST(HostRouterFormats, NatPmpMessages)
{
    uint8_t req[12];
    rnet_hr_natpmp_mapping_request(req, 7777, 7778, 7200);
    // Numbers are in network byte order with the internal port first: 0x1E61 is 7777, 0x1E62 is
    // 7778 and 0x1C20 is the lifetime of 7200 seconds.
    const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
    EXPECT_EQ(std::memcmp(req, want, 12), 0);

    // An answer carries the request's opcode plus 128, so 129 answers a UDP mapping request. Bytes
    // 2 and 3 hold the result code, and bytes 10 and 11 the external port the router granted, here
    // 0x9C40 or 40000.
    const uint8_t ok[16] = {0, 129, 0, 0, 0, 0, 0, 5, 0x1E, 0x61, 0x9C, 0x40, 0, 0, 0x1C, 0x20};
    uint8_t refused[16];
    std::memcpy(refused, ok, 16);
    refused[3] = 3;
    uint8_t wrong_op[16];
    std::memcpy(wrong_op, ok, 16);
    wrong_op[1] = 128;
    struct Case {
        const uint8_t* data;
        size_t len;
        int parsed;
        uint16_t port;
        uint16_t result;
    } cases[] = {
        {ok, 16, 1, 40000, 0}, {refused, 16, 0, 0, 3}, {ok, 15, 0, 0, 0xFFFF}, {wrong_op, 16, 0, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        // 0xFFFF marks a result that was not written. It separates a router that refused, where
        // the code 3 comes through, from a message that is too short or has the wrong opcode,
        // where the marker stays.
        uint16_t port = 0, result = 0xFFFF;
        EXPECT_EQ(rnet_hr_natpmp_parse_mapping(c.data, c.len, &port, &result), c.parsed);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(result, c.result);
    }
    const uint8_t addr[12] = {0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 20};
    // Sixteen bytes fit the longest dotted address, 15 characters, and its terminator.
    char text[16];
    EXPECT_EQ(rnet_hr_natpmp_parse_address(addr, 12, text, sizeof text), 1);
    EXPECT_STREQ(text, "198.51.100.20");
    EXPECT_EQ(rnet_hr_natpmp_parse_address(addr, 11, text, sizeof text), 0);
    uint8_t bad[12];
    std::memcpy(bad, addr, 12);
    // A nonzero result code makes the address invalid even though its four bytes are present.
    bad[3] = 1;
    EXPECT_EQ(rnet_hr_natpmp_parse_address(bad, 12, text, sizeof text), 0);
}

TEST(HostRouterFormats, GatewayFromRouteTable)
{
    // The kernel's route table prints addresses as hex in the byte order of a little-endian
    // machine: 0100630A reads backwards as 0A.63.00.01, which is 10.99.0.1. The default route is
    // the one with destination 00000000, and it counts only with a gateway, so the second table
    // skips eth0 and takes eth1.
    const char* head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        std::string table;
        int found;
        const char* gw;
    } cases[] = {
        {std::string(head) + "rnet1\t0063630A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                             "rnet1\t00000000\t0100630A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         1, "10.99.0.1"},
        {std::string(head) + "eth0\t00000000\t00000000\t0001\n" + "eth1\t00000000\t0102A8C0\t0003\n", 1, "192.168.2.1"},
        {std::string(head) + "eth0\t0000A8C0\t00000000\t0001\n", 0, ""},
        {"eth0\t00000000\t0100630A\t0003\n", 0, ""},  // the heading line is never read as a route
        {std::string(head) + "eth0\t00000000\tnothex\t0003\n", 0, ""},
        {std::string(head) + "eth0 00000000\n", 0, ""},
    };
    for (const Case& c : cases) {
        char out[48];
        EXPECT_EQ(rnet_hr_gateway_from_route(c.table.c_str(), out, sizeof out), c.found) << c.table;
        EXPECT_STREQ(out, c.gw);
    }
}

TEST(HostRouterFormats, HttpSplitAndUrlParts)
{
    const char r[] = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody";
    uint32_t status = 0;
    const char* body = nullptr;
    size_t len = 0;
    // sizeof r - 1 leaves the string's terminator out of the response; otherwise it would count as
    // a fifth body byte.
    EXPECT_EQ(rnet_hr_http_split(r, sizeof r - 1, &status, &body, &len), 1);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(std::string(body, len), "body");
    // A header that ends its lines with bare line feeds is split as well.
    const char lf[] = "HTTP/1.0 500 Bad\n\nx";
    EXPECT_EQ(rnet_hr_http_split(lf, sizeof lf - 1, &status, &body, &len), 1);
    EXPECT_EQ(status, 500u);
    EXPECT_EQ(std::string(body, len), "x");
    // With no blank line in the data the status can still be read, and the body is empty.
    EXPECT_EQ(rnet_hr_http_split("HTTP/1.1 204 No body", 20, &status, &body, &len), 1);
    EXPECT_EQ(len, 0u);
    // The data stops after two of the three status digits, so there is no status to report.
    EXPECT_EQ(rnet_hr_http_split("HTTP/1.1 20", 11, &status, &body, &len), 0);
    EXPECT_EQ(rnet_hr_http_split("SIP/2.0 200 OK\r\n\r\n", 18, &status, &body, &len), 0);

    // Without a port the result is 80 and without a path it is "/". Another scheme, an empty host,
    // port 0, a port above 65535 and a port with trailing letters must be refused.
    struct Case {
        const char* url;
        int ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://10.0.0.1:5000/desc/root.xml", 1, "10.0.0.1", 5000, "/desc/root.xml"},
        {"http://router.lan", 1, "router.lan", 80, "/"},
        {"https://10.0.0.1/", 0, "", 0, ""},
        {"http://:80/x", 0, "", 80, "/x"},
        {"http://10.0.0.1:0/x", 0, "10.0.0.1", 0, "/x"},
        {"http://10.0.0.1:99999/x", 0, "", 0, ""},
        {"http://10.0.0.1:8a/x", 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        char host[128], path[512];
        uint16_t port = 1;
        EXPECT_EQ(url_parts(c.url, host, &port, path), c.ok) << c.url;
        // The outputs are compared only for accepted URLs; in the refused rows the return value is
        // what counts.
        if (c.ok) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_STREQ(path, c.path);
        }
    }
}

// ---- HTTP client -----------------------------------------------------------------------------

TEST(HostHttp, ExchangesEndAsTheServerBehaves)
{
    using host_port_test::OneShotServer;
    const std::string big(70000, 'x');
    // The rows cover the ways an exchange can end. Once the header is complete, a reset or the
    // deadline still yields a completed response with the body received so far: the row that
    // promises 900 bytes completes with 5. Before that point either one is a failure. In the last
    // row 65,535 bytes are kept in all, and the 19 bytes of header are taken off to get the body
    // size.
    struct Case {
        const char* name;
        std::string reply;
        OneShotServer::End end;
        uint32_t state;
        uint32_t status;
        size_t body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", OneShotServer::kHold, RNET_HTTP_COMPLETE, 200, 4},
        {"close", "HTTP/1.1 200 OK\r\n\r\nuntil close", OneShotServer::kClose, RNET_HTTP_COMPLETE, 200, 11},
        {"lying length", "HTTP/1.1 200 OK\r\ncontent-LENGTH:  900\r\n\r\nshort", OneShotServer::kHold,
         RNET_HTTP_COMPLETE, 200, 5},
        {"reset after header", "HTTP/1.1 500 Oops\r\n\r\n", OneShotServer::kReset, RNET_HTTP_COMPLETE, 500, 0},
        {"reset before header", "HTTP/1.1 200 OK\r\nA: b", OneShotServer::kReset, RNET_HTTP_FAILED, 0, 0},
        {"no header by the deadline", "HTTP/1.1 200 OK\r\n", OneShotServer::kHold, RNET_HTTP_FAILED, 0, 0},
        {"not http", "SSH-2.0-x\r\n\r\n", OneShotServer::kClose, RNET_HTTP_FAILED, 0, 0},
        {"over 64 KiB", "HTTP/1.1 200 OK\r\n\r\n" + big, OneShotServer::kClose, RNET_HTTP_COMPLETE, 200,
         65535 - 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneShotServer server(c.reply, c.end);
        ASSERT_TRUE(server.running());
        RNetHttpRequest req{};
        // Zero is a valid descriptor, so a zeroed request has to be marked as having no socket
        // before its first use.
        req.socket = -1;
        // The 300 ms deadline is what ends the rows where the server holds the connection open
        // without sending enough.
        ASSERT_EQ(http_begin(&req, server.url("/x").c_str(), nullptr, nullptr, 300), 0);
        uint32_t st = RNET_HTTP_CONNECTING;
        // 4,000 rounds of at least 200 microseconds make 800 ms or more, well past the 300 ms
        // deadline.
        for (int i = 0; i < 4000 && st != RNET_HTTP_COMPLETE && st != RNET_HTTP_FAILED; ++i) {
            st = http_pump(&req);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(st, c.state);
        EXPECT_EQ(req.status, c.status);
        if (st == RNET_HTTP_COMPLETE) {
            EXPECT_EQ(req.received - req.header_length, c.body);
        }
        // The client closes its socket when the exchange ends, before http_free is called.
        EXPECT_EQ(req.socket, -1);
        EXPECT_EQ(server.request().rfind("GET /x HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << server.request();
        http_free(&req);
    }
}

TEST(HostHttp, RefusedConnectionFailsAndBadUrlsDoNotStart)
{
    RNetHttpRequest req{};
    req.socket = -1;
    // http_begin only starts the connection, so a refusal does not show in its return value; it
    // has to come out of a later http_pump as a failed state.
    ASSERT_EQ(http_begin(&req, "http://127.0.0.1:1/x", "urn:a#B", "<b/>", 500), 0);
    uint32_t st = RNET_HTTP_CONNECTING;
    for (int i = 0; i < 2000 && st != RNET_HTTP_FAILED && st != RNET_HTTP_COMPLETE; ++i) {
        st = http_pump(&req);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(st, RNET_HTTP_FAILED);
    EXPECT_EQ(http_begin(&req, "https://127.0.0.1/x", nullptr, nullptr, 500), -1);
    // The .invalid domain is reserved and never resolves. Both refused URLs must leave the request
    // idle, with nothing to pump.
    EXPECT_EQ(http_begin(&req, "http://no-such-host.invalid/x", nullptr, nullptr, 500), -1);
    EXPECT_EQ(req.state, uint32_t(RNET_HTTP_IDLE));
    http_free(&req);
}

// ---- the job against routers -------------------------------------------------------------------

TEST_F(HostPortTest, IgdWithBothServicesMapsOverTheSecondVersionAndDeletesOnLeave)
{
    fake_router::Options o;
    // Version 2 is listed last and with a relative control path, so its calls must arrive under
    // /desc/, next to the description.
    o.services = fake_router::service(kIp1, "/ctl/ip1") + fake_router::service(kIp2, "ctl/ip2");
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    // Port 0 lets the job choose, and it starts with 7777. The last argument allows the router
    // steps; with 0 a job starts at STUN.
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    // Read before the first pump: the port is already chosen and the first step and its message
    // are already set.
    rnet_host_port_status(j.job, &st);
    EXPECT_EQ(st.port, 7777);
    EXPECT_STREQ(st.message, "Opening UDP port 7777...");
    EXPECT_STREQ(st.step, "upnp");
    // The clock is not stepped here because the router answers in real time and no wait has to run
    // out.
    run_job(j.job, clock, 0, &st);
    EXPECT_EQ(st.ok, 1);
    EXPECT_STREQ(st.endpoint, "203.0.113.7:7777");
    EXPECT_STREQ(st.method, "upnp");
    EXPECT_STREQ(st.step, "done");
    EXPECT_STREQ(st.message, "Your router forwards UDP port 7777 (UPnP).");

    const auto searches = router.searches();
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0], "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
    EXPECT_EQ(searches[1], "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                           "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n\r\n");
    char local[48];
    // The mapping must point at the address this machine uses towards the gateway, so the expected
    // value is looked up for that route instead of being written into the test.
    ASSERT_TRUE(local_ip_toward(fake_router::kGateway, local));
    auto calls = router.calls();
    // A successful UPnP run takes three calls in this order: fetch the description, add the
    // mapping, ask for the external address.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].path, "/desc/root.xml");
    EXPECT_EQ(calls[1].path, "/desc/ctl/ip2");
    EXPECT_EQ(calls[1].soap_action, "\"" + std::string(kIp2) + "#AddPortMapping\"");
    EXPECT_EQ(calls[1].body, soap(kIp2, "AddPortMapping",
                                  {"NewRemoteHost", "", "NewExternalPort", "7777", "NewProtocol", "UDP",
                                   "NewInternalPort", "7777", "NewInternalClient", local, "NewEnabled", "1",
                                   "NewPortMappingDescription", "Ombra netplay host", "NewLeaseDuration", "7200"}));
    EXPECT_EQ(calls[2].soap_action, "\"" + std::string(kIp2) + "#GetExternalIPAddress\"");
    EXPECT_EQ(calls[2].body, soap(kIp2, "GetExternalIPAddress", {}));

    rnet_host_port_unmap_release(&j.job);
    // Clearing the caller's pointer lets the Job destructor run afterwards without releasing the
    // job twice.
    EXPECT_EQ(j.job, nullptr);
    calls = router.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].path, "/desc/ctl/ip2");
    // The deletion must go to the service that made the mapping, with the same external port and
    // protocol, or the router would keep the entry until its lease ends.
    EXPECT_EQ(calls[3].soap_action, "\"" + std::string(kIp2) + "#DeletePortMapping\"");
    EXPECT_EQ(calls[3].body,
              soap(kIp2, "DeletePortMapping", {"NewRemoteHost", "", "NewExternalPort", "7777", "NewProtocol", "UDP"}));
    // Once UPnP has given an address, NAT-PMP is not tried.
    EXPECT_TRUE(router.natpmp_requests().empty());
}

// Leaving waits for the router's answer to the deletion for at most 600 ms.
TEST_F(HostPortTest, UnmapWaitsAtMostSixHundredMillisecondsForTheRouter)
{
    fake_router::Options o;
    o.services = fake_router::service(kIp1, "/ctl");
    o.delete_hold_ms = 5000;
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    run_job(j.job, clock, 0, &st);
    ASSERT_STREQ(st.method, "upnp");
    // Measured with the real clock, since the fixture's clock can be stepped and would not show
    // how long the caller was blocked.
    const auto start = std::chrono::steady_clock::now();
    rnet_host_port_unmap_release(&j.job);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call did wait for an answer. The upper bound leaves room for
    // a slow machine and is still far below the router's 5 s hold.
    EXPECT_GE(took, std::chrono::milliseconds(550));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // The fourth call is the deletion, so the router received it even though its answer came too
    // late.
    EXPECT_EQ(router.calls().size(), 4u);
}

TEST_F(HostPortTest, PppOnlyRouterIsUsed)
{
    fake_router::Options o;
    o.services = fake_router::service(kPpp, "/ppp");
    o.external_ip = "198.51.100.3";
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    // With an explicit port there is no search, and the endpoint joins that port to the address
    // the router reports.
    ASSERT_EQ(rnet_host_port_open(&j.job, 7790, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    run_job(j.job, clock, 0, &st);
    EXPECT_STREQ(st.endpoint, "198.51.100.3:7790");
    EXPECT_STREQ(st.method, "upnp");
    const auto calls = router.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].path, "/ppp");
    EXPECT_EQ(calls[1].soap_action, "\"" + std::string(kPpp) + "#AddPortMapping\"");
}

// A router that maps but reports 0.0.0.0 sends the job on to NAT-PMP; both mappings are deleted.
TEST_F(HostPortTest, ZeroExternalAddressFallsToNatPmpAndLeaveDeletesBothMappings)
{
    fake_router::Options o;
    o.services = fake_router::service(kIp1, "/ctl");
    o.external_ip = "0.0.0.0";
    o.natpmp = true;
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    run_job(j.job, clock, 0, &st);
    EXPECT_STREQ(st.endpoint, "198.51.100.20:40000");
    EXPECT_STREQ(st.method, "nat-pmp");
    EXPECT_STREQ(st.message, "Your router forwards UDP port 40000 (NAT-PMP).");
    auto req = router.natpmp_requests();
    ASSERT_EQ(req.size(), 2u);
    // Two zero bytes ask for the external address. The mapping request follows, with 7777 as both
    // internal and suggested external port; the router grants 40000 instead, and that port is the
    // one in the endpoint.
    EXPECT_EQ(req[0], (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(req[1], (std::vector<uint8_t>{0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x61, 0, 0, 0x1C, 0x20}));

    rnet_host_port_unmap_release(&j.job);
    const auto calls = router.calls();
    // Three calls from the UPnP attempt and one deletion. The mapping was made before the address
    // proved useless, so the job must remember it even though another method supplied the
    // endpoint.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].soap_action, "\"" + std::string(kIp1) + "#DeletePortMapping\"");
    EXPECT_NE(calls[3].body.find("<NewExternalPort>7777</NewExternalPort>"), std::string::npos);
    // The NAT-PMP deletion is a datagram that the fake router may record after unmap_release has
    // returned, so the test gives it about 400 ms to appear.
    for (int i = 0; i < 200 && router.natpmp_requests().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    req = router.natpmp_requests();
    ASSERT_EQ(req.size(), 3u);
    // A lifetime of 0 with external port 0 asks the router to drop the mapping for internal port
    // 7777.
    EXPECT_EQ(req[2], (std::vector<uint8_t>{0, 1, 0, 0, 0x1E, 0x61, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HostPortTest, ZeroExternalAddressWithoutNatPmpStillDeletesTheUpnpMapping)
{
    fake_router::Options o;
    o.services = fake_router::service(kIp1, "/ctl");
    o.external_ip = "0.0.0.0";
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    // NAT-PMP and STUN get no answer here, so the clock is stepped to let their windows run out.
    run_job(j.job, clock, 20, &st);
    EXPECT_STREQ(st.endpoint, "");
    EXPECT_STREQ(st.message, kNoAddress);
    rnet_host_port_unmap_release(&j.job);
    const auto calls = router.calls();
    // The job ended without an endpoint, yet the mapping exists on the router and leaving must
    // still remove it.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].soap_action, "\"" + std::string(kIp1) + "#DeletePortMapping\"");
}

// Answers from anywhere but the gateway are not the router's: a forged address and a forged refusal
// arrive first and change nothing.
TEST_F(HostPortTest, NatPmpRouterGivesPort40000)
{
    fake_router::Options o;
    o.ssdp = false;
    o.natpmp = true;
    o.natpmp_forged_first = true;
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    const uint64_t took = run_job(j.job, clock, 20, &st);
    EXPECT_STREQ(st.endpoint, "198.51.100.20:40000");
    EXPECT_STREQ(st.method, "nat-pmp");
    EXPECT_STREQ(st.message, "Your router forwards UDP port 40000 (NAT-PMP).");
    EXPECT_GE(took, 2500u);  // SSDP waited its whole window first
    // The SSDP window is 2,500 ms and the NAT-PMP window 800 ms. Staying under 3,300 ms means the
    // genuine answer was accepted within the window, after the forged ones had been ignored.
    EXPECT_LT(took, 3300u);
    rnet_host_port_unmap_release(&j.job);
    // No description was ever found, so neither the run nor the release may make an HTTP call.
    EXPECT_TRUE(router.calls().empty());
}

TEST_F(HostPortTest, StunOnlyAgainstCoturn)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    Job j;
    const std::string stun = "127.0.0.1:" + std::to_string(turn.port());
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, stun.c_str(), 1), 0);
    RNetHostPortStatus st{};
    const uint64_t took = run_job(j.job, clock, 20, &st);
    // coturn reports the source it saw. Port 7777 in the answer proves that the request left from
    // the game socket, which matters because a NAT mapping belongs to the port that sent the
    // packet.
    EXPECT_STREQ(st.endpoint, "127.0.0.1:7777");
    EXPECT_STREQ(st.method, "stun");
    EXPECT_STREQ(st.message, "No UPnP or NAT-PMP router answered. Players reach you only if UDP port 7777 is "
                             "forwarded to this machine; otherwise the lobby server relays the match.");
    EXPECT_GE(took, 3300u);  // SSDP and NAT-PMP windows
    // STUN requests go out 500 ms apart, so a total under 3,800 ms means the first one was
    // answered.
    EXPECT_LT(took, 3800u);
}

// A STUN server given by name is looked up beside the pumps; a name that does not resolve ends the
// job without an address.
TEST_F(HostPortTest, StunServerByName)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    const std::string named = "localhost:" + std::to_string(turn.port());
    struct Case {
        std::string stun;
        const char* endpoint;
    } cases[] = {{named, "127.0.0.1:7777"}, {"no-such-host.invalid:3478", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stun);
        Job j;
        ASSERT_EQ(rnet_host_port_open(&j.job, 0, c.stun.c_str(), 0), 0);
        RNetHostPortStatus st{};
        // The lookup runs in real time, so the clock is not stepped here; skipping ahead could end
        // the job's waiting before the name is resolved.
        run_job(j.job, clock, 0, &st);
        // Both rows finish with ok set to 1; only the endpoint tells success from failure.
        EXPECT_EQ(st.ok, 1);
        EXPECT_STREQ(st.endpoint, c.endpoint);
    }
    // A job freed while its lookup still runs leaves nothing behind.
    Job k;
    ASSERT_EQ(rnet_host_port_open(&k.job, 0, named.c_str(), 0), 0);
}

TEST_F(HostPortTest, NothingAtAllEndsWithoutAnEndpointAfterAboutFourPointEightSeconds)
{
    // A listener that receives the STUN requests and never answers, so that they can be counted
    // after the job has given up.
    UdpSocket stun_sink("127.0.0.1", 3479);
    ASSERT_TRUE(stun_sink.ok());
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    std::vector<std::string> steps;
    const uint64_t start = rnet_os_monotonic_ms();
    for (int i = 0; i < 2000 && !st.ok; ++i) {
        rnet_host_port_pump(j.job);
        rnet_host_port_status(j.job, &st);
        // Records a step only when it changes, which leaves the order of the steps without one
        // entry per pump.
        if (steps.empty() || steps.back() != st.step)
            steps.push_back(st.step);
        clock.advance(10);
    }
    const uint64_t took = rnet_os_monotonic_ms() - start;
    EXPECT_EQ(st.ok, 1);
    EXPECT_STREQ(st.endpoint, "");
    EXPECT_STREQ(st.method, "");
    EXPECT_STREQ(st.message, kNoAddress);
    EXPECT_EQ(steps, (std::vector<std::string>{"upnp", "nat-pmp", "stun", "done"}));
    // 2,500 ms for SSDP, 800 ms for NAT-PMP and three STUN tries of 500 ms make 4,800 ms. The 100
    // ms above that allow for ten more pumps of 10 ms.
    EXPECT_GE(took, 4800u);
    EXPECT_LT(took, 4900u);
    // Three Binding requests, 500 ms apart, from the game port.
    const auto got = stun_sink.drain();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& d : got) {
        // Twenty bytes are a bare STUN header without attributes, and the first two bytes give the
        // message type, a Binding request.
        EXPECT_EQ(d.data.size(), 20u);
        EXPECT_EQ(d.from_port, 7777);
        EXPECT_EQ(d.data[0], 0x00);
        EXPECT_EQ(d.data[1], 0x01);
    }
}

// Router answers that are broken, refused or hostile all fall through to NAT-PMP.
TEST_F(HostPortTest, BrokenUpnpAnswersFallThroughToNatPmp)
{
    const std::string ctl = fake_router::service(kIp1, "/ctl");
    // calls is the number of HTTP requests the router should see, which shows how far UPnP got: 0
    // when no usable location came, 1 when the description failed, 2 when the mapping was refused,
    // 3 when the external address was no use.
    struct Case {
        const char* name;
        fake_router::Options o;
        size_t calls;
    };
    std::vector<Case> cases;
    // A router that would work with both methods. Each row breaks one part of its UPnP side, so
    // the NAT-PMP result can be put down to that part.
    auto base = [&] {
        fake_router::Options o;
        o.services = ctl;
        o.natpmp = true;
        return o;
    };
    {
        Case c{"soap 500", base(), 2};
        c.o.add_mapping_status = 500;
        cases.push_back(c);
    }
    {
        Case c{"description reset", base(), 1};
        c.o.reset_paths = {"/desc/root.xml"};
        cases.push_back(c);
    }
    {
        Case c{"broken xml", base(), 1};
        // The type element is never closed properly and no control URL can be read, so the job
        // must stop after the description.
        c.o.raw["/desc/root.xml"] = "HTTP/1.1 200 OK\r\n\r\n<root><service><serviceType>" + std::string(kIp1) +
                                    "</serv<controlURL>";
        cases.push_back(c);
    }
    {
        Case c{"xml over 64 KiB", base(), 1};
        // The 70,000 blanks push the service past the 65,535 bytes the client keeps. The kept part
        // is valid text but names no service.
        c.o.raw["/desc/root.xml"] = "HTTP/1.1 200 OK\r\n\r\n<root>" + std::string(70000, ' ') + ctl + "</root>";
        cases.push_back(c);
    }
    {
        Case c{"description 404", base(), 1};
        c.o.location_path = "/elsewhere.xml";
        c.o.raw["/elsewhere.xml"] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        cases.push_back(c);
    }
    {
        Case c{"address that is not IPv4", base(), 3};
        // The reply is well formed and the mapping succeeds, but the address field holds quotes
        // and more text. It must be parsed as an IPv4 address and not passed on as a string.
        c.o.external_ip = "1.2.3.4\",\"op\":\"x";
        cases.push_back(c);
    }
    {
        Case c{"location with another scheme", base(), 0};
        // An https location is refused while the URL is parsed, before a connection is made, which
        // is why no call is expected.
        c.o.ssdp_reply = "HTTP/1.1 200 OK\r\nLOCATION: https://10.99.0.1:1/root.xml\r\n\r\n";
        cases.push_back(c);
    }
    {
        Case c{"answer without location", base(), 0};
        c.o.ssdp_reply = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n";
        cases.push_back(c);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_router::Router router(c.o);
        ASSERT_TRUE(router.running());
        Job j;
        ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
        RNetHostPortStatus st{};
        run_job(j.job, clock, 20, &st);
        EXPECT_STREQ(st.method, "nat-pmp");
        EXPECT_STREQ(st.endpoint, "198.51.100.20:40000");
        EXPECT_EQ(router.calls().size(), c.calls);
    }
}

TEST_F(HostPortTest, OddNatPmpAnswersGoOnToStun)
{
    // The rows cover an answer cut off inside the external port, a refusal by result code, a
    // success that grants port 0, and a wrong version byte. The refused row leaves the raw bytes
    // empty and sets the result code instead.
    struct Case {
        const char* name;
        std::vector<uint8_t> mapping;
        uint16_t result;
    } cases[] = {
        {"short", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x9C}, 0},
        {"refused", {}, 2},
        {"zero port", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0, 0, 0, 0, 0x1C, 0x20}, 0},
        {"wrong version", {1, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x9C, 0x40, 0, 0, 0x1C, 0x20}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_router::Options o;
        o.ssdp = false;
        o.natpmp = true;
        o.natpmp_mapping_raw = c.mapping;
        o.natpmp_result = c.result;
        fake_router::Router router(o);
        ASSERT_TRUE(router.running());
        Job j;
        ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
        RNetHostPortStatus st{};
        run_job(j.job, clock, 20, &st);
        EXPECT_STREQ(st.endpoint, "");
        EXPECT_STREQ(st.message, kNoAddress);
        rnet_host_port_unmap_release(&j.job);
        // Gives an unwanted deletion time to reach the router; without the pause the count could
        // be taken too early and pass by mistake.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The two requests are the address question and the mapping attempt.
        EXPECT_EQ(router.natpmp_requests().size(), 2u);  // no delete for a mapping never made
    }
}

TEST_F(HostPortTest, StunGarbageAndForeignAnswersAreDropped)
{
    UdpSocket stun("127.0.0.1", 3479);
    ASSERT_TRUE(stun.ok());
    Job j;
    // The last argument is 0, so the job skips the router steps and is at STUN before its first
    // pump.
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 0), 0);
    RNetHostPortStatus st{};
    rnet_host_port_status(j.job, &st);
    EXPECT_STREQ(st.step, "stun");
    for (int i = 0; i < 400 && !st.ok; ++i) {
        rnet_host_port_pump(j.job);
        for (const auto& d : stun.drain()) {
            // Garbage, then a success response for another transaction, from the server's address.
            stun.send_to("127.0.0.1", d.from_port, std::vector<uint8_t>(20, 0xEE));
            // A Binding success response with the STUN magic cookie and a length of 12 for the one
            // attribute that follows.
            std::vector<uint8_t> other = {0x01, 0x01, 0, 12, 0x21, 0x12, 0xA4, 0x42};
            // Fills the 12 bytes of transaction ID, bringing the header to 20 bytes. The rest of
            // the message is well formed and comes from the right address, so only a comparison of
            // this ID with the request's can reject it.
            other.resize(20, 0x55);
            const uint8_t attr[12] = {0, 0x20, 0, 8, 0, 1, 0x3E, 0x73, 0xEB, 0x12, 0xA4, 0x43};
            other.insert(other.end(), attr, attr + 12);
            stun.send_to("127.0.0.1", d.from_port, other);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rnet_host_port_status(j.job, &st);
        clock.advance(10);
    }
    EXPECT_EQ(st.ok, 1);
    // An accepted foreign answer would show up here as an endpoint.
    EXPECT_STREQ(st.endpoint, "");
}

TEST_F(HostPortTest, EnvironmentOverridesAndNoRouter)
{
    fake_router::Options o;
    o.services = fake_router::service(kIp1, "/ctl");
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    setenv("RNET_HOST_RELAY_ENDPOINT", "192.0.2.44:9000", 1);
    Job a;
    // No STUN server is given and none is needed: with the override set, the job is finished when
    // open returns, without a pump.
    ASSERT_EQ(rnet_host_port_open(&a.job, 0, nullptr, 1), 0);
    RNetHostPortStatus st{};
    rnet_host_port_status(a.job, &st);
    EXPECT_EQ(st.ok, 1);
    EXPECT_STREQ(st.endpoint, "192.0.2.44:9000");
    EXPECT_STREQ(st.method, "env");
    EXPECT_STREQ(st.message, "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
    // Must be cleared before the second job, which would otherwise finish on the override instead
    // of reaching the no-router case.
    unsetenv("RNET_HOST_RELAY_ENDPOINT");

    setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
    Job b;
    ASSERT_EQ(rnet_host_port_open(&b.job, 0, "127.0.0.1:3479", 1), 0);
    rnet_host_port_status(b.job, &st);
    EXPECT_STREQ(st.step, "stun");
    // Job a is still alive and holds 7777, so the search for a port moves on to 7778.
    EXPECT_EQ(st.port, 7778);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The variable wins over the argument: routers were allowed in the call, yet no search went
    // out. The pause before this gives a stray search time to arrive.
    EXPECT_TRUE(router.searches().empty());
}

TEST_F(HostPortTest, GamePortChoice)
{
    // The sockets stay bound for as long as the vector lives, which keeps their ports in use
    // through the rest of the test.
    std::vector<UdpSocket> taken;
    for (uint16_t p = 7777; p <= 7790; ++p)
        taken.emplace_back("0.0.0.0", p);
    setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, "127.0.0.1:3479", 1), 0);
    RNetHostPortStatus st{};
    rnet_host_port_status(j.job, &st);
    // 7777 to 7790 are taken, so the next port up is used.
    EXPECT_EQ(st.port, 7791);
    // An explicit port is not replaced by another one: if it is in use, open fails with -2. The
    // failure must not clear the job the pointer already holds.
    EXPECT_EQ(rnet_host_port_open(&j.job, 7777, "127.0.0.1:3479", 1), -2);
    EXPECT_NE(j.job, nullptr);
    // Frees 7791 so that the loop below can take it.
    rnet_host_port_release(&j.job);
    for (uint16_t p = 7791; p <= 7808; ++p)
        taken.emplace_back("0.0.0.0", p);
    RNetHostPort* none = nullptr;
    // With 7777 to 7808 all in use the automatic search gives up, with the same -2 as for a taken
    // explicit port, and leaves the pointer null.
    EXPECT_EQ(rnet_host_port_open(&none, 0, "127.0.0.1:3479", 1), -2);
    EXPECT_EQ(none, nullptr);
    // A null place for the result is a misuse by the caller and gets -1, distinct from the -2 for
    // ports.
    EXPECT_EQ(rnet_host_port_open(nullptr, 0, nullptr, 1), -1);
    rnet_host_port_pump(nullptr);
    rnet_host_port_status(nullptr, &st);
    // st still held 7791 from the first job, so 0 shows that a status call without a job clears
    // the structure.
    EXPECT_EQ(st.port, 0);
    rnet_host_port_release(nullptr);
    rnet_host_port_unmap_release(nullptr);
}

TEST_F(HostPortTest, GameSocketAnswersProbesOfEighteenTo251Bytes)
{
    // The override finishes the job at once, so this also shows that the game socket goes on
    // answering probes after the job is done.
    setenv("RNET_HOST_RELAY_ENDPOINT", "192.0.2.44:9000", 1);
    Job j;
    ASSERT_EQ(rnet_host_port_open(&j.job, 0, nullptr, 1), 0);
    UdpSocket guest("127.0.0.1", 0);
    ASSERT_TRUE(guest.ok());
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The tag and its space are 17 bytes, so at least one more byte is needed and 234 digits reach
    // the limit of 251. The tag must match exactly: another letter case, another digit or an
    // underscore in place of the space gets no answer.
    struct Case {
        std::vector<uint8_t> probe;
        bool answered;
    } cases[] = {
        {text("OMBRA_HOSTPROBE1 "), false},
        {text("OMBRA_HOSTPROBE1 1234"), true},
        {text("OMBRA_HOSTPROBE1 " + std::string(234, '7')), true},   // 251 bytes
        {text("OMBRA_HOSTPROBE1 " + std::string(235, '7')), false},  // 252 bytes
        {text("OMBRA_HOSTPROBE1_1234"), false},
        {text("ombra_hostprobe1 1234"), false},
        {text("OMBRA_HOSTPROBE2 1234"), false},
    };
    uint32_t answered = 0;
    for (const Case& c : cases) {
        guest.send_to("127.0.0.1", 7777, c.probe);
        // The pump reads what has already arrived, so the probe gets time to cross loopback first;
        // the second pause does the same for the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rnet_host_port_pump(j.job);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto got = guest.drain();
        const std::string sent(c.probe.begin(), c.probe.end());
        if (!c.answered) {
            EXPECT_TRUE(got.empty()) << sent.size();
            continue;
        }
        ++answered;
        ASSERT_EQ(got.size(), 1u) << sent.size();
        // The answer inserts "_ACK" into the tag and returns the rest unchanged, so it is 4 bytes
        // longer than the probe and at most 255.
        EXPECT_EQ(got[0].data.size(), c.probe.size() + 4);
        EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), "OMBRA_HOSTPROBE1_ACK " + sent.substr(17));
        EXPECT_EQ(got[0].from_port, 7777);
    }
    RNetHostPortStatus st{};
    rnet_host_port_status(j.job, &st);
    // Two of the rows are answered; the ignored probes must not raise the counter.
    EXPECT_EQ(st.probe_answers, answered);
}
