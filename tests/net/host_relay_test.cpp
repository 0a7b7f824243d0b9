// The host relay's roles and the guest's reachability probe, inside the test's own network
// namespace: probes against scripted responders, a host in a second process, the fake router for
// the mapping's life across role changes. Re-probe and retry waits are stepped over on the clock.
#include "psx/rnet_host_relay.h"
#include "psx/rnet_os.h"

#include "fake_router.h"
#include "host_port_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using host_port_test::ClockSkip;
using host_port_test::UdpSocket;

namespace {

// What the relay handed to the lobby. fail_next is the number of coming sends to refuse; a refused
// text is not recorded, so texts holds just the accepted ones.
struct Sent {
    std::vector<std::string> texts;
    int fail_next = 0;
};

// The relay's send callback: 0 means accepted, -1 failed. user is the fixture's Sent, which
// therefore has to outlive the relay.
int record_send(const char* json, void* user)
{
    auto* s = static_cast<Sent*>(user);
    if (s->fail_next > 0) {
        --s->fail_next;
        return -1;
    }
    s->texts.push_back(json);
    return 0;
}

std::string text(const std::vector<uint8_t>& d) { return std::string(d.begin(), d.end()); }

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One fresh relay per test on a clock the test can advance. Both environment switches are cleared
// before and after, so neither the caller's shell nor an earlier test decides how a relay behaves.
class HostRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("RNET_HOST_RELAY_ENDPOINT");
        unsetenv("RNET_HOST_RELAY_NO_ROUTER");
        relay = rnet_host_relay_create();
        ASSERT_NE(relay, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the relay is gone while the clock,
        // sent and endpoint_ still exist.
        rnet_host_relay_destroy(&relay);
        unsetenv("RNET_HOST_RELAY_ENDPOINT");
        unsetenv("RNET_HOST_RELAY_NO_ROUTER");
    }
    RNetHostRelayInput guest(const std::string& endpoint)
    {
        // The returned input points into endpoint_, so the string is kept in the fixture. The next
        // guest() call overwrites it: an earlier input must not be used after that.
        endpoint_ = endpoint;
        return RNetHostRelayInput{1, 0, 7777, endpoint_.c_str(), "127.0.0.1:3479", record_send, &sent};
    }
    RNetHostRelayInput host(uint16_t port = 7777)
    {
        return RNetHostRelayInput{1, 1, port, nullptr, "127.0.0.1:3479", record_send, &sent};
    }
    RNetHostRelayStatus status() const
    {
        RNetHostRelayStatus st{};
        rnet_host_relay_status(relay, &st);
        return st;
    }
    // One lobby pump: the update, then a moment for datagrams to arrive.
    void update(const RNetHostRelayInput& in)
    {
        // The relay does its work inside this call, so a test sees progress only as far as it
        // calls update(). An answer sent after one update is taken up by a later one.
        rnet_host_relay_update(relay, &in);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ClockSkip clock;
    RNetHostRelay* relay = nullptr;
    Sent sent;
    std::string endpoint_;
};

}  // namespace

// Each turn pumps once, reads what reached the scripted host and moves the clock 400 ms, enough
// for the next send. The first two probes stay unanswered, so the third one's answer has to bring
// the verdict.
TEST_F(HostRelayTest, ProbeAnsweredOnItsThirdSendReportsDirectAndProbesAgainAfter45Seconds)
{
    UdpSocket host_sock("127.0.0.1", 0);
    ASSERT_TRUE(host_sock.ok());
    const auto in = guest("127.0.0.1:" + std::to_string(host_sock.port()));
    int probes = 0;
    for (int i = 0; i < 40 && sent.texts.empty(); ++i) {
        update(in);
        for (const auto& d : host_sock.drain()) {
            const std::string p = text(d.data);
            // The prefix with its space is 17 characters; the rest is the token, at least one
            // character and digits throughout. The answer repeats the token after its own prefix.
            ASSERT_EQ(p.rfind("OMBRA_HOSTPROBE1 ", 0), 0u) << p;
            ASSERT_GT(p.size(), 17u);
            ASSERT_EQ(p.find_first_not_of("0123456789", 17), std::string::npos) << p;
            if (++probes == 3)
                host_sock.send_to("127.0.0.1", d.from_port, bytes("OMBRA_HOSTPROBE1_ACK " + p.substr(17)));
        }
        // The update that takes the answer both sends the report and ends the probe, so probing
        // must drop in the same turn in which the text appears.
        EXPECT_EQ(status().probing, sent.texts.empty() ? 1u : 0u);
        clock.advance(400);
    }
    EXPECT_EQ(probes, 3);
    ASSERT_EQ(sent.texts, (std::vector<std::string>{"{\"op\":\"path_report\",\"path\":\"direct\"}"}));
    RNetHostRelayStatus st = status();
    EXPECT_EQ(st.role, uint32_t(RNET_HOST_RELAY_GUEST));
    EXPECT_STREQ(st.path_result, "direct");
    EXPECT_EQ(st.path_reports, 1);
    EXPECT_STREQ(st.host_endpoint, in.host_endpoint);

    // The last turn already moved the clock 400 ms past the report, so this makes 44.4 s plus a
    // few real milliseconds: still under 45 s. The further 1,000 ms below crosses it.
    clock.advance(44000);
    update(in);
    update(in);
    EXPECT_TRUE(host_sock.drain().empty());
    EXPECT_EQ(status().probing, 0u);
    clock.advance(1000);
    update(in);
    EXPECT_EQ(status().probing, 1u);
    update(in);
    EXPECT_EQ(host_sock.drain().size(), 1u);
}

// Drives the probe directly, without the relay around it: pump returns 0 while undecided, 1 once
// answered and -1 for a null probe.
TEST_F(HostRelayTest, StaleAnswersAreIgnoredAndTheProbeGoesOn)
{
    UdpSocket host_sock("127.0.0.1", 0);
    ASSERT_TRUE(host_sock.ok());
    RNetHostProbe* probe = nullptr;
    const std::string ep = "127.0.0.1:" + std::to_string(host_sock.port());
    ASSERT_EQ(rnet_host_probe_open(&probe, ep.c_str(), 0), 0);
    int verdict = 0;
    int probes = 0;
    for (int i = 0; i < 20 && verdict == 0; ++i) {
        verdict = rnet_host_probe_pump(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const auto& d : host_sock.drain()) {
            const std::string token = text(d.data).substr(17);
            // With token 42 the wrong answers carry 142, 4, "42 " and nothing. The last datagram
            // echoes the probe itself, without the answer prefix. None may settle the verdict,
            // which shows in a second probe being sent.
            if (++probes == 1) {
                // Another token, the token cut short, the token with a tail, a bare prefix.
                for (const std::string& bad : {std::string("1") + token, token.substr(0, token.size() - 1),
                                               token + " ", std::string()})
                    host_sock.send_to("127.0.0.1", d.from_port, bytes("OMBRA_HOSTPROBE1_ACK " + bad));
                host_sock.send_to("127.0.0.1", d.from_port, bytes("OMBRA_HOSTPROBE1 " + token));
            } else {
                host_sock.send_to("127.0.0.1", d.from_port, bytes("OMBRA_HOSTPROBE1_ACK " + token));
            }
        }
        clock.advance(400);
    }
    EXPECT_EQ(verdict, 1);
    // Exactly two: one probe would mean that a wrong answer was accepted, three that the right
    // answer was missed.
    EXPECT_EQ(probes, 2);
    rnet_host_probe_close(&probe);
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(rnet_host_probe_pump(nullptr), -1);
    // No port, port zero, a name that does not resolve, and no text at all: open refuses them up
    // front, so there is no probe to close.
    for (const char* bad : {"127.0.0.1", "127.0.0.1:0", "no-such-host.invalid:7777", ""})
        EXPECT_EQ(rnet_host_probe_open(&probe, bad, 6), -1) << bad;
    EXPECT_EQ(rnet_host_probe_open(&probe, nullptr, 6), -1);
}

TEST_F(HostRelayTest, UnansweredProbeReportsFailAfterSixSendsAndProbesAgainAfter20Seconds)
{
    UdpSocket host_sock("127.0.0.1", 0);
    const auto in = guest("127.0.0.1:" + std::to_string(host_sock.port()));
    sent.fail_next = 1;  // the report is lost: nothing recorded, not sent again
    int probes = 0;
    uint64_t first = 0;
    uint64_t verdict_at = 0;
    for (int i = 0; i < 40 && !verdict_at; ++i) {
        update(in);
        const auto got = host_sock.drain();
        // The time is taken from the first datagram, not from the first update. Requiring it below
        // also keeps an idle state before the first send from passing for a verdict.
        if (!got.empty() && !first)
            first = rnet_os_monotonic_ms();
        probes += int(got.size());
        if (first && !status().probing)
            verdict_at = rnet_os_monotonic_ms();
        clock.advance(100);
    }
    EXPECT_EQ(probes, 6);
    // Six sends with 400 ms for each make 2,400 ms. The clock moves 100 ms a turn plus real time,
    // so the verdict is noticed a little later; 200 ms are allowed for that.
    EXPECT_GE(verdict_at - first, 2400u);
    EXPECT_LT(verdict_at - first, 2600u);
    EXPECT_TRUE(sent.texts.empty());
    EXPECT_STREQ(status().path_result, "");
    EXPECT_EQ(status().path_reports, 0);
    // The loop added 100 ms after the verdict, so this reaches 19.6 s and nothing may start yet;
    // the 600 ms below lead to 20.2 s, past the 20 s pause.
    clock.advance(19500);
    update(in);
    EXPECT_EQ(status().probing, 0u);
    clock.advance(600);
    update(in);
    EXPECT_EQ(status().probing, 1u);
    update(in);
    EXPECT_EQ(host_sock.drain().size(), 1u);
}

TEST_F(HostRelayTest, NewHostEndpointDropsTheProbeWithoutAReportAndProbesTheNewOneAtOnce)
{
    UdpSocket a("127.0.0.1", 0);
    UdpSocket b("127.0.0.1", 0);
    update(guest("127.0.0.1:" + std::to_string(a.port())));
    update(guest("127.0.0.1:" + std::to_string(a.port())));
    EXPECT_EQ(a.drain().size(), 1u);
    // Kept in a variable because its pointer is compared further down; it stays valid until the
    // next guest() call. The clock is not advanced anywhere here, so the probe to b owes nothing
    // to a timer.
    const auto to_b = guest("127.0.0.1:" + std::to_string(b.port()));
    update(to_b);
    update(to_b);
    EXPECT_EQ(b.drain().size(), 1u);
    EXPECT_TRUE(sent.texts.empty());
    EXPECT_STREQ(status().host_endpoint, to_b.host_endpoint);
    EXPECT_EQ(status().probing, 1u);

    // An endpoint that cannot be probed is retried after 20 s and reports nothing.
    update(guest("no-port-here"));
    EXPECT_EQ(status().probing, 0u);
    EXPECT_TRUE(sent.texts.empty());
    // No endpoint: the guest forgets everything.
    update(guest(""));
    EXPECT_STREQ(status().host_endpoint, "");
    EXPECT_EQ(status().role, uint32_t(RNET_HOST_RELAY_GUEST));
}

TEST_F(HostRelayTest, HostAdvertisesItsEndpointOnceAndRetriesAFailedSend)
{
    // The quote inside the endpoint checks the escaping: the sent JSON must carry it as a
    // backslash and a quote, while the status shows the raw text.
    setenv("RNET_HOST_RELAY_ENDPOINT", "198.51.100.9:7777\"x", 1);
    // The refused send leaves advertised_endpoint empty, which makes the next update try again
    // without any time passing. The update after that must add nothing, so one text remains.
    sent.fail_next = 1;
    update(host());
    EXPECT_TRUE(sent.texts.empty());
    EXPECT_STREQ(status().advertised_endpoint, "");
    update(host());
    update(host());
    ASSERT_EQ(sent.texts,
              (std::vector<std::string>{"{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.9:7777\\\"x\"}"}));
    RNetHostRelayStatus st = status();
    EXPECT_EQ(st.role, uint32_t(RNET_HOST_RELAY_HOST));
    EXPECT_STREQ(st.advertised_endpoint, "198.51.100.9:7777\"x");
    EXPECT_STREQ(st.port_status.method, "env");
    EXPECT_EQ(st.port_status.port, 7777);

    // Not in a room that needs it: idle, the port freed.
    update(RNetHostRelayInput{0, 1, 7777, nullptr, nullptr, record_send, &sent});
    EXPECT_EQ(status().role, uint32_t(RNET_HOST_RELAY_IDLE));
    // UdpSocket sets no address reuse, so this bind succeeds only if the relay has closed its own
    // socket on the port.
    UdpSocket again("0.0.0.0", 7777);
    EXPECT_TRUE(again.ok());
}

TEST_F(HostRelayTest, HostWithoutAPublicEndpointAdvertisesNothing)
{
    setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
    // Up to 200 turns of 50 ms, 10 s on the skipped clock, for the port job to finish. It then
    // counts as ok although its endpoint is empty, and an empty endpoint must not be sent.
    for (int i = 0; i < 200 && !status().port_status.ok; ++i) {
        update(host());
        clock.advance(50);
    }
    EXPECT_EQ(status().port_status.ok, 1);
    EXPECT_STREQ(status().port_status.endpoint, "");
    update(host());
    EXPECT_TRUE(sent.texts.empty());
}

TEST_F(HostRelayTest, PortInUseIsRetriedEveryFiveSeconds)
{
    setenv("RNET_HOST_RELAY_ENDPOINT", "198.51.100.9:7777", 1);
    auto taken = std::make_unique<UdpSocket>("0.0.0.0", 7777);
    ASSERT_TRUE(taken->ok());
    update(host());
    EXPECT_STREQ(status().port_status.message, "UDP port 7777 is in use; retrying.");
    EXPECT_EQ(status().port_status.ok, 0);
    // The port is free from here on, yet the old message must stay: at 4.9 s the relay has not
    // tried again. The next 100 ms complete the five seconds.
    taken.reset();
    clock.advance(4900);
    update(host());
    EXPECT_STREQ(status().port_status.message, "UDP port 7777 is in use; retrying.");
    clock.advance(100);
    update(host());
    EXPECT_EQ(status().port_status.ok, 1);
    EXPECT_EQ(sent.texts.size(), 1u);
}

// Hosting maps the port; becoming a guest frees it but keeps the mapping; leaving deletes it.
TEST_F(HostRelayTest, RoleSwitchesKeepTheMappingUntilTheRoomIsLeft)
{
    fake_router::Options o;
    o.services = fake_router::service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl");
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    // The clock is left alone because the exchange with the fake router takes real time; 2,000
    // turns of at least 2 ms bound the wait.
    for (int i = 0; i < 2000 && sent.texts.empty(); ++i)
        update(host());
    ASSERT_EQ(sent.texts,
              (std::vector<std::string>{"{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.7:7777\"}"}));
    EXPECT_STREQ(status().port_status.method, "upnp");

    UdpSocket other_host("127.0.0.1", 0);
    const auto in = guest("127.0.0.1:" + std::to_string(other_host.port()));
    update(in);
    EXPECT_EQ(status().role, uint32_t(RNET_HOST_RELAY_GUEST));
    EXPECT_STREQ(status().advertised_endpoint, "");
    // The guest role must have closed the host's socket, or this bind would fail, while the count
    // below shows the router was not asked to delete anything.
    UdpSocket game_port_free("0.0.0.0", 7777);
    EXPECT_TRUE(game_port_free.ok());
    auto deletes = [&] {
        int n = 0;
        for (const auto& c : router.calls())
            n += c.soap_action.find("#DeletePortMapping") != std::string::npos;
        return n;
    };
    EXPECT_EQ(deletes(), 0);

    rnet_host_relay_leave(relay);
    // Read right after leave returns, so leave has to finish the delete before it comes back. The
    // second call further down finds no mapping and must send no second delete.
    EXPECT_EQ(deletes(), 1);
    const RNetHostRelayStatus st = status();
    EXPECT_EQ(st.role, 0u);
    EXPECT_STREQ(st.host_endpoint, "");
    EXPECT_EQ(st.port_status.port, 0);
    rnet_host_relay_leave(relay);
    EXPECT_EQ(deletes(), 1);
}

TEST_F(HostRelayTest, ReleasingThePortForTheMatchKeepsTheMapping)
{
    fake_router::Options o;
    o.services = fake_router::service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl");
    fake_router::Router router(o);
    ASSERT_TRUE(router.running());
    for (int i = 0; i < 2000 && sent.texts.empty(); ++i)
        update(host());
    ASSERT_EQ(sent.texts.size(), 1u);
    // Gives up the socket so that the match can bind the same port, without changing the role or
    // touching the router's mapping.
    rnet_host_relay_release_port(relay);
    UdpSocket match("0.0.0.0", 7777);
    EXPECT_TRUE(match.ok());
    rnet_host_relay_leave(relay);
    // The count covers the whole run, so an extra router call at the release, or a missing delete
    // at the leave, would change it.
    EXPECT_EQ(router.calls().size(), 3u);
}

TEST_F(HostRelayTest, PathClearedProbesAgainAtOnce)
{
    UdpSocket host_sock("127.0.0.1", 0);
    const auto in = guest("127.0.0.1:" + std::to_string(host_sock.port()));
    for (int i = 0; i < 20 && sent.texts.empty(); ++i) {
        update(in);
        for (const auto& d : host_sock.drain())
            host_sock.send_to("127.0.0.1", d.from_port, bytes("OMBRA_HOSTPROBE1_ACK " + text(d.data).substr(17)));
    }
    ASSERT_EQ(sent.texts.size(), 1u);
    // A verdict has just been reached, so an ordinary update starts nothing. After path_cleared
    // the next one probes with no time skipped in between.
    update(in);
    EXPECT_EQ(status().probing, 0u);
    rnet_host_relay_path_cleared(relay);
    EXPECT_STREQ(status().path_result, "");
    update(in);
    EXPECT_EQ(status().probing, 1u);
    // Null arguments must be tolerated; getting past these calls is the check.
    rnet_host_relay_update(nullptr, &in);
    rnet_host_relay_update(relay, nullptr);
    rnet_host_relay_path_cleared(nullptr);
    RNetHostRelayStatus st{};
    // A non-zero role beforehand shows that status overwrites the struct even without a relay,
    // instead of leaving it as it was.
    st.role = 9;
    rnet_host_relay_status(nullptr, &st);
    EXPECT_EQ(st.role, 0u);
}

// The host's port job in one process answers the probes of a guest relay in another.
TEST_F(HostRelayTest, GuestInOneProcessReachesTheHostInAnother)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherited the test's clock through fork; it unhooks it because nobody advances
        // it there.
        rnet_os_set_monotonic_source(nullptr);
        setenv("RNET_HOST_RELAY_NO_ROUTER", "1", 1);
        RNetHostRelay* h = rnet_host_relay_create();
        RNetHostRelayInput in{1, 1, 7777, nullptr, "127.0.0.1:3479", nullptr, nullptr};
        rnet_host_relay_update(h, &in);
        // The byte follows the first update, so the parent does not start probing before the host
        // has been pumped once.
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // The child pumps for at least 5 s and then leaves by itself; normally the parent kills it
        // earlier.
        for (int i = 0; i < 5000; ++i) {
            rnet_host_relay_update(h, &in);
            usleep(1000);
        }
        // Leaves without returning into the test runner or running destructors of objects copied
        // from the parent.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const auto in = guest("127.0.0.1:7777");
    for (int i = 0; i < 2000 && sent.texts.empty(); ++i)
        update(in);
    // Kill before waiting, otherwise the parent would sit out the rest of the child's loop; the
    // wait then reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(sent.texts, (std::vector<std::string>{"{\"op\":\"path_report\",\"path\":\"direct\"}"}));
}
