// Round-trip probes inside the test's namespace: the UDP probe against raw loopback sockets and
// another probe, the ICE probe against a bare agent and, for its TURN restart, against a second
// probe through coturn. The monotonic clock is the test's where exact values are checked.
#include "psx/rnet_os.h"
#include "psx/rnet_rtt_probe.h"

#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Starts high enough that rows which subtract up to 70000 from it cannot wrap the unsigned value.
// It is atomic, so a read on another thread while a test steps it is no data race.
std::atomic<uint64_t> g_now{5000000};
// Time stands still under this source until a test moves g_now, so round trips come out as exact
// numbers and intervals end on the millisecond the test picks.
uint64_t fake_clock() { return g_now.load(); }

// Returns the port in host order. The address starts zeroed, so a failed getsockname yields 0
// instead of a stray value.
uint16_t local_port(RNetSocket s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Owns one loopback datagram socket from construction to destruction. Binding to port 0 lets the
// kernel choose a free port, which the tests read back with local_port.
struct RawSocket {
    RNetSocket s = rnet_os_socket_create_dgram();
    RawSocket()
    {
        sockaddr_in a{};
        rnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
        rnet_os_bind(s, &a);
    }
    ~RawSocket() { rnet_os_socket_destroy(&s); }
    void send_to(uint16_t port, const std::string& text) const
    {
        sockaddr_in to{};
        rnet_os_resolve_sockaddr("127.0.0.1", port, &to);
        rnet_os_sendto(s, text.data(), int(text.size()), &to);
    }
    // Waits up to wait_ms for one datagram. A timeout, a receive error and an empty datagram all
    // come back as "", so a caller can tell a reply from no reply but not why there was none.
    std::string recv(int wait_ms) const
    {
        if (rnet_os_poll_recv(s, wait_ms) != 1)
            return "";
        char buf[512];
        int wb = 0;
        const int n = rnet_os_recvfrom(s, buf, sizeof buf, nullptr, &wb);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }
};

class RttProbe : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a frozen clock never carries over into a test that
    // measures with the real one.
    void TearDown() override { rnet_os_set_monotonic_source(nullptr); }
};

}  // namespace

TEST_F(RttProbe, OpensBindsAndSetsPeers)
{
    RNetRttProbe* p = nullptr;
    EXPECT_EQ(rnet_rtt_probe_open(&p, "127.0.0.1:0"), -1);  // a bind needs a port
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(rnet_rtt_probe_open(&p, "nonsense"), -1);
    ASSERT_EQ(rnet_rtt_probe_open(&p, nullptr), 0);
    // The rows run in order on one probe. Each clearing row ("" and null) follows a successful
    // set, so known 0 there proves the peer was dropped. The last three start without a peer: they
    // show that a refused address sets none, not what it does to an existing peer. The .invalid
    // domain is reserved and never resolves.
    struct Case {
        const char* text;
        int rc, known;
    } const cases[] = {{"127.0.0.1:9", 0, 1}, {"", 0, 0},       {"127.0.0.1:9", 0, 1}, {nullptr, 0, 0},
                       {"127.0.0.1:0", -1, 0}, {"127.0.0.1", -1, 0}, {"no.such.host.invalid:5", -1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(rnet_rtt_probe_set_peer(p, c.text), c.rc) << (c.text ? c.text : "(null)");
        EXPECT_EQ(rnet_rtt_probe_peer_known(p), c.known) << (c.text ? c.text : "(null)");
    }
    // Depends on the table above ending without a peer.
    EXPECT_EQ(rnet_rtt_probe_ping(p), -1);  // no peer
    rnet_rtt_probe_close(&p);
    EXPECT_EQ(p, nullptr);
    // The first close set the pointer to null, and closing through a null pointer again must be
    // harmless.
    rnet_rtt_probe_close(&p);
    EXPECT_EQ(rnet_rtt_probe_peer_known(nullptr), 0);
    EXPECT_EQ(rnet_rtt_probe_pump(nullptr, nullptr), -1);
}

// Every datagram a probe can meet, with what it answers and what its pump reports.
TEST_F(RttProbe, DatagramTable)
{
    // Tests share g_now and some advance it, so each test on the fake clock sets its own start
    // before it opens a probe.
    g_now = 5000000;
    rnet_os_set_monotonic_source(fake_clock);
    RNetRttProbe* p = nullptr;
    ASSERT_EQ(rnet_rtt_probe_open(&p, nullptr), 0);
    const uint16_t port = local_port(p->sock);
    RawSocket raw;
    const std::string now = std::to_string(g_now.load());
    // A pong echoing 241 digits would take 8 + 5 + 241 + 1 = 255 bytes; its row expects silence,
    // not a shortened echo.
    const std::string long_stamp(241, '7');
    // An answered ping and an ignored datagram both pump as 0; 1 means an accepted pong. The round
    // trip is the clock minus the echoed stamp: 5000000 - 4999995 gives 5, a stamp equal to the
    // clock gives 0, and 70000 is capped at 60000.
    struct Row {
        std::string in;
        std::string reply;  // "" for none
        int pump;           // the pump's result
        int rtt;            // when the pump gives 1
    } const rows[] = {
        {"RNETDJ1\nPING\n123\n", "RNETDJ1\nPONG\n123\n", 0, 0},
        {"RNETDJ1\nPING\n", "RNETDJ1\nPONG\n0\n", 0, 0},
        {"RNETDJ1\r\nPING\r\n55\r\n", "RNETDJ1\nPONG\n55\n", 0, 0},
        {"RNETDJ1\nPING\n" + long_stamp + "\n", "", 0, 0},  // the echo would be too long
        {"RNETDJ1x\nPING\n1\n", "", 0, 0},
        {"RNETDJ\nPING\n1\n", "", 0, 0},
        {"RNETDJ1 \nPING\n1\n", "", 0, 0},
        {"XNETDJ1\nPING\n1\n", "", 0, 0},
        {"RNETDJ1\nPONG\nabc\n", "", 0, 0},
        {"RNETDJ1\nPONG\n12x\n", "", 0, 0},
        {"RNETDJ1\nPONG\n", "", 0, 0},
        {"RNETDJ1\nPONG\n" + std::to_string(g_now.load() + 1) + "\n", "", 0, 0},  // from the future
        {"RNETDJ1\nPONG\n" + std::to_string(g_now.load() - 5) + "\n", "", 1, 5},
        {"RNETDJ1\nPONG\n" + std::to_string(g_now.load() - 5) + "\r\n", "", 1, 5},
        {"RNETDJ1\nPONG\n" + now + "\n", "", 1, 0},
        {"RNETDJ1\nPONG\n" + std::to_string(g_now.load() - 70000) + "\n", "", 1, 60000},
        {"RNETDJ1\nPUNG\n1\n", "", 0, 0},
    };
    for (const Row& r : rows) {
        raw.send_to(port, r.in);
        // Waits until the datagram has arrived. Otherwise a row expecting 0 could pass on an empty
        // socket and leave its datagram to be read by the next row.
        ASSERT_EQ(rnet_os_poll_recv(p->sock, 1000), 1);
        // A value no round trip can have, so the check below shows that the output is left
        // untouched unless the pump gives 1.
        int rtt = -7;
        uint64_t echoed = 0;
        EXPECT_EQ(rnet_rtt_probe_pump_ex(p, &rtt, &echoed), r.pump) << r.in;
        if (r.pump == 1)
            EXPECT_EQ(rtt, r.rtt) << r.in;
        else
            EXPECT_EQ(rtt, -7) << r.in;
        // Rows without a reply spend 20 ms proving the silence, while an expected reply gets up to
        // a second and returns as soon as it arrives.
        EXPECT_EQ(raw.recv(r.reply.empty() ? 20 : 1000), r.reply) << r.in;
    }
    // The first ping's source became the peer; a probe with a peer keeps it.
    EXPECT_EQ(rnet_rtt_probe_peer_known(p), 1);
    EXPECT_EQ(ntohs(p->peer.sin_port), local_port(raw.s));
    RawSocket other;
    other.send_to(port, "RNETDJ1\nPING\n9\n");
    ASSERT_EQ(rnet_os_poll_recv(p->sock, 1000), 1);
    EXPECT_EQ(rnet_rtt_probe_pump(p, nullptr), 0);
    // The answer goes to the ping's own source address, not to the stored peer, which stays the
    // first raw socket.
    EXPECT_EQ(other.recv(1000), "RNETDJ1\nPONG\n9\n");
    EXPECT_EQ(ntohs(p->peer.sin_port), local_port(raw.s));
    // The echoed time is reported even without a round-trip output; two pongs need two pumps.
    raw.send_to(port, "RNETDJ1\nPONG\n" + std::to_string(g_now.load() - 3) + "\n");
    raw.send_to(port, "RNETDJ1\nPONG\n" + std::to_string(g_now.load() - 4) + "\n");
    ASSERT_EQ(rnet_os_poll_recv(p->sock, 1000), 1);
    // The poll vouches for one datagram only. The pause lets the second one queue as well, so the
    // first pump meets both and must still report just the 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int rtt = 0;
    EXPECT_EQ(rnet_rtt_probe_pump(p, &rtt), 1);
    EXPECT_EQ(rtt, 3);
    EXPECT_EQ(rnet_rtt_probe_pump(p, &rtt), 1);
    EXPECT_EQ(rtt, 4);
    EXPECT_EQ(rnet_rtt_probe_pump(p, &rtt), 0);
    rnet_rtt_probe_close(&p);
}

// Leaves the real clock in place, so round trips are checked against ranges. Probe a starts
// without a peer, hence b has to ping first.
TEST_F(RttProbe, TwoProbesMeasureEachOtherAndOnceMeasures)
{
    RNetRttProbe* a = nullptr;
    RNetRttProbe* b = nullptr;
    ASSERT_EQ(rnet_rtt_probe_open(&a, nullptr), 0);
    ASSERT_EQ(rnet_rtt_probe_open(&b, nullptr), 0);
    const std::string a_at = "127.0.0.1:" + std::to_string(local_port(a->sock));
    ASSERT_EQ(rnet_rtt_probe_set_peer(b, a_at.c_str()), 0);
    uint64_t sent = 0;
    ASSERT_EQ(rnet_rtt_probe_ping_ts(b, &sent), 0);
    EXPECT_GT(sent, 0u);
    ASSERT_EQ(rnet_os_poll_recv(a->sock, 1000), 1);
    EXPECT_EQ(rnet_rtt_probe_pump(a, nullptr), 0);  // answered, and b is now a's peer
    EXPECT_EQ(rnet_rtt_probe_peer_known(a), 1);
    ASSERT_EQ(rnet_os_poll_recv(b->sock, 1000), 1);
    int rtt = -1;
    uint64_t echoed = 0;
    EXPECT_EQ(rnet_rtt_probe_pump_ex(b, &rtt, &echoed), 1);
    // The pong brings back the exact stamp of the ping, which lets a caller match an answer to
    // what it sent.
    EXPECT_EQ(echoed, sent);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1000);
    // Possible only because b's ping taught a where b is; the test never gives a an address.
    ASSERT_EQ(rnet_rtt_probe_ping(a), 0);  // and the other way round
    ASSERT_EQ(rnet_os_poll_recv(b->sock, 1000), 1);
    EXPECT_EQ(rnet_rtt_probe_pump(b, nullptr), 0);
    ASSERT_EQ(rnet_os_poll_recv(a->sock, 1000), 1);
    EXPECT_EQ(rnet_rtt_probe_pump(a, &rtt), 1);

    // One blocking measurement against a probe that answers on another thread.
    std::atomic<bool> stop{false};
    // Until the join, probe a belongs to this thread and the main thread must leave it alone. The
    // 5 ms poll bounds how long a stop goes unnoticed. Keep ASSERT out of the lines before the
    // join: an early return would destroy a joinable thread, which ends the process through
    // std::terminate.
    std::thread responder([&] {
        while (!stop) {
            rnet_os_poll_recv(a->sock, 5);
            rnet_rtt_probe_pump(a, nullptr);
        }
    });
    rtt = -1;
    EXPECT_EQ(rnet_rtt_probe_once(a_at.c_str(), 2000, &rtt), 1);
    EXPECT_GE(rtt, 0);
    stop = true;
    responder.join();
    // Bound but never answering, so the measurement has to run into its timeout.
    RawSocket silent;
    const std::string silent_at = "127.0.0.1:" + std::to_string(local_port(silent.s));
    const auto t0 = Clock::now();
    EXPECT_EQ(rnet_rtt_probe_once(silent_at.c_str(), 100, &rtt), 0);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(waited, 90);  // it waited instead of giving up at once (clocks differ in rounding)
    // An unusable address gives 0 just like a timeout; the result alone does not tell them apart.
    EXPECT_EQ(rnet_rtt_probe_once("127.0.0.1:0", 100, &rtt), 0);
    rnet_rtt_probe_close(&a);
    rnet_rtt_probe_close(&b);
}

namespace {

// An ICE probe and a bare agent (or a second probe) with the signals carried by the test.
struct IcePair {
    RNetIceRtt* probe = nullptr;
    RNetIceAgent* agent = nullptr;
    RNetIceRtt* other = nullptr;
    // The emit callbacks only append here, and pump carries the signals across later. They receive
    // the pair's address as their user pointer, so a pair must stay in place while its agents
    // live.
    std::deque<RNetIceSignal> from_probe, from_other;
    bool deliver = true;

    static void probe_emit(const RNetIceSignal* s, void* u) { static_cast<IcePair*>(u)->from_probe.push_back(*s); }
    static void other_emit(const RNetIceSignal* s, void* u) { static_cast<IcePair*>(u)->from_other.push_back(*s); }
    // The body runs before the queues are destroyed, so a signal emitted during closing still has
    // somewhere to go. Whichever of other and agent a test leaves unset is passed as null.
    ~IcePair()
    {
        rnet_ice_rtt_close(&probe);
        rnet_ice_rtt_close(&other);
        rnet_ice_agent_destroy(agent);
    }
    static RNetIceSignal remote(RNetIceSignal s)
    {
        // Counts on each remote kind being numbered one above its local counterpart. Other kinds
        // pass through unchanged.
        if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION || s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
            ++s.kind;
        return s;
    }
    // Drives both sides first, then carries signals. What the other side emits while taking the
    // probe's signals still crosses in the same call, whereas what the probe emits in the last
    // loop waits for the next one. With deliver off, signals are dropped for good, not held back.
    void pump()
    {
        rnet_ice_rtt_pump(probe);
        if (other)
            rnet_ice_rtt_pump(other);
        if (agent)
            rnet_ice_agent_poll(agent);
        while (!from_probe.empty()) {
            RNetIceSignal s = remote(from_probe.front());
            from_probe.pop_front();
            if (!deliver)
                continue;
            if (other)
                rnet_ice_rtt_push_signal(other, &s);
            else
                rnet_ice_agent_push_signal(agent, &s);
        }
        while (!from_other.empty()) {
            RNetIceSignal s = remote(from_other.front());
            from_other.pop_front();
            if (deliver)
                rnet_ice_rtt_push_signal(probe, &s);
        }
    }
    // The deadline runs on the real clock, because g_now may stand still for the whole wait. The
    // condition is a plain function pointer, so lambdas passed here cannot capture.
    bool pump_until(bool (*done)(IcePair&), int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pump();
            if (done(*this))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// The strings are literals, so the pointers stay valid after the return. A turn_port of 0 leaves
// the TURN fields zeroed, which means no TURN server. Each pair needs one offerer and one
// answering side.
RNetIceConfig loopback(bool offerer, uint16_t turn_port = 0)
{
    RNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.offerer = offerer;
    if (turn_port) {
        c.turn_host = "127.0.0.1";
        c.turn_port = turn_port;
        c.turn_user = "u";
        c.turn_pass = "p";
    }
    return c;
}

std::string path_of(const RNetIceRtt* p)
{
    char text[16];
    rnet_ice_rtt_selected_path(p, text, sizeof text);
    return text;
}

}  // namespace

TEST_F(RttProbe, IceProbeKeepsTheLowestSampleAndNamesThePath)
{
    EXPECT_EQ(path_of(nullptr), "none");
    EXPECT_EQ(rnet_ice_rtt_ms(nullptr), -1);
    struct Name {
        int state;
        const char* name;
    } const names[] = {{0, "idle"},      {1, "gathering"}, {2, "connecting"}, {3, "connected"},
                       {4, "completed"}, {5, "failed"},    {6, "unknown"},    {-1, "unknown"}};
    for (const Name& n : names)
        EXPECT_STREQ(rnet_ice_state_name(n.state), n.name);

    g_now = 5000000;
    rnet_os_set_monotonic_source(fake_clock);
    IcePair pr;
    const RNetIceConfig pc = loopback(true), ac = loopback(false);
    ASSERT_EQ(rnet_ice_rtt_open(&pr.probe, &pc, IcePair::probe_emit, &pr), 0);
    pr.agent = rnet_ice_agent_create(&ac, IcePair::other_emit, &pr);
    ASSERT_NE(pr.agent, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(pr.agent), 0);
    EXPECT_EQ(path_of(pr.probe), "pending");
    EXPECT_EQ(pr.probe->pinger, 1);
    // Both sides must be ready: the agent completed and the probe naming its path. Waiting for one
    // alone could let the checks below start too early.
    ASSERT_TRUE(pr.pump_until([](IcePair& p) { return rnet_ice_agent_state(p.agent) == RNET_ICE_COMPLETED &&
                                                      path_of(p.probe) == "host"; },
                              10000));
    // Pings every 250 ms, stamped with the clock and hold 0.
    auto next_from_probe = [&](int ms) {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.empty() && Clock::now() < end) {
            pr.pump();
            uint8_t buf[128];
            int n = 0;
            if (rnet_ice_agent_recv(pr.agent, buf, sizeof buf, &n) == 0)
                got.assign(reinterpret_cast<char*>(buf), size_t(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    };
    std::string ping = next_from_probe(2000);
    EXPECT_EQ(ping, "RNETIR2P" + std::to_string(g_now.load()) + " 0");
    // The first ping was stamped 5000000. At 5000249 the probe must stay silent, and one more
    // millisecond completes the 250.
    g_now += 249;
    EXPECT_EQ(next_from_probe(40), "");
    g_now += 1;
    EXPECT_EQ(next_from_probe(2000), "RNETIR2P" + std::to_string(g_now.load()) + " 0");

    // Crafted pongs: each is followed by a ping whose answer shows the probe has read it.
    int marker = 0;
    // A pong causes no visible reaction, so a numbered ping follows it and its answer is the
    // receipt. Other messages, such as the probe's own pings, are skipped. The numbers never
    // repeat, and the space after them keeps the answer to 10 from matching 1.
    auto deliver = [&](const std::string& pong) {
        rnet_ice_agent_send(pr.agent, reinterpret_cast<const uint8_t*>(pong.data()), int(pong.size()));
        const std::string mark = "RNETIR2P" + std::to_string(++marker) + " 0";
        rnet_ice_agent_send(pr.agent, reinterpret_cast<const uint8_t*>(mark.data()), int(mark.size()));
        const std::string answer = "RNETIR2Q" + std::to_string(marker) + " ";
        for (std::string got = next_from_probe(2000); !got.empty(); got = next_from_probe(2000))
            if (got.rfind(answer, 0) == 0)
                return true;
        return false;
    };
    const uint64_t now = g_now;
    // Rows build on each other: rtt is the lowest sample so far and samples counts the accepted
    // pongs. A 60 after 45 counts without changing the minimum; 50 with a hold of 20 gives 30; 5
    // with a hold of 9 would be negative and becomes 0. From then on the minimum cannot fall
    // further, so the last three rows show their rejection through the count.
    struct Row {
        std::string pong;
        int rtt, samples;
    } const rows[] = {
        {"RNETIR2Q" + std::to_string(now - 80) + " 0", 80, 1},
        {"RNETIR2Q" + std::to_string(now - 45) + " 0", 45, 2},
        {"RNETIR2Q" + std::to_string(now - 60) + " 0", 45, 3},
        {"RNETIR2Q" + std::to_string(now - 60000) + " 0", 45, 3},  // a minute late
        {"RNETIR2Q" + std::to_string(now + 1) + " 0", 45, 3},      // from the future
        {"RNETIR2Q" + std::to_string(now - 50) + " 20", 30, 4},    // the responder's hold is not the path's
        {"RNETIR2Q" + std::to_string(now - 5) + " 9", 0, 5},
        {"RNETIR2Q" + std::to_string(now - 5), 0, 5},
        {"RNETHP1Q" + std::to_string(now - 5) + " 0", 0, 5},
        {"RNETIR2", 0, 5},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(deliver(r.pong)) << r.pong;
        EXPECT_EQ(rnet_ice_rtt_ms(pr.probe), r.rtt) << r.pong;
        EXPECT_EQ(rnet_ice_rtt_samples(pr.probe), r.samples) << r.pong;
    }
    EXPECT_EQ(rnet_ice_rtt_state(pr.probe), RNET_ICE_COMPLETED);
}

// Without a working direct path, a probe with a TURN server restarts once in force relay after
// 3,500 ms and then measures over the relay; without a TURN server it never restarts.
TEST_F(RttProbe, IceProbeRestartsOnceThroughTurn)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    g_now = 5000000;
    rnet_os_set_monotonic_source(fake_clock);
    {
        IcePair lone;
        const RNetIceConfig c = loopback(true);
        ASSERT_EQ(rnet_ice_rtt_open(&lone.probe, &c, IcePair::probe_emit, &lone), 0);
        // The lone probe has neither a second probe nor an agent, so its signals must be dropped;
        // otherwise pump would hand them to a null agent.
        lone.deliver = false;
        g_now += 10000;
        lone.pump();
        EXPECT_EQ(rnet_ice_agent_is_force_relay(lone.probe->agent), 0);
        EXPECT_EQ(lone.probe->fallback_tried, 0);
    }
    IcePair pr;
    const RNetIceConfig pc = loopback(true, turn.port()), oc = loopback(false, turn.port());
    ASSERT_EQ(rnet_ice_rtt_open(&pr.probe, &pc, IcePair::probe_emit, &pr), 0);
    ASSERT_EQ(rnet_ice_rtt_open(&pr.other, &oc, IcePair::other_emit, &pr), 0);
    EXPECT_EQ(pr.other->pinger, 0);
    pr.deliver = false;  // the direct attempt never hears of the other side
    // The limit counts from the probe's own start time, so both sides of it, 3499 and 3500, are
    // set relative to that.
    const uint64_t t0 = pr.probe->started_ms;
    g_now = t0 + 3499;
    pr.pump();
    EXPECT_EQ(rnet_ice_agent_is_force_relay(pr.probe->agent), 0);
    g_now = t0 + 3500;
    // Must be set before the pump, since that one call both restarts the agent and carries the
    // signals it emits.
    pr.deliver = true;  // the restarted agent's signals reach the other side
    pr.pump();
    EXPECT_EQ(rnet_ice_agent_is_force_relay(pr.probe->agent), 1);
    EXPECT_EQ(pr.probe->fallback_tried, 1);
    // The restart begins a new attempt with its own start time, and the path goes back to pending
    // until the relay is selected.
    EXPECT_EQ(pr.probe->started_ms, t0 + 3500);
    EXPECT_EQ(path_of(pr.probe), "pending");
    ASSERT_TRUE(pr.pump_until([](IcePair& p) { return rnet_ice_rtt_samples(p.probe) > 0; }, 10000))
        << rnet_ice_state_name(rnet_ice_rtt_state(pr.probe)) << " " << path_of(pr.probe);
    EXPECT_EQ(path_of(pr.probe), "relay");
    EXPECT_GE(rnet_ice_rtt_ms(pr.probe), 0);
    // Once only: a later stall does not restart again.
    g_now += 10000;
    // The clock now stands 10000 past the restart, well beyond another 3,500 ms.
    pr.pump();
    EXPECT_EQ(rnet_ice_agent_relay_fallback_done(pr.probe->agent), 1);
    // The server's own count confirms that the relay path really went through it.
    EXPECT_GE(turn.allocations(), 1);
}
