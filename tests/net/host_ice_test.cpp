// The host ICE hub in one process inside the test's namespace: a hub on one side and a bare ICE
// agent playing the other room member, with the signals carried by the test. The monotonic clock is
// the test's, so the hub's 1 s pings, 25 s stall, 20 s retry, 45 s report and 30 s hold windows
// are stepped, never waited for; ICE itself runs on real time.
#include "psx/rnet_host_ice.h"
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_now{1000000};
uint64_t fake_clock() { return g_now.load(); }

struct HubSignal {
    std::string to;
    int type;
    int flag;
    std::string text;
};

// One hub with everything it sends recorded.
struct HubSide {
    RNetHostIce* hub = rnet_host_ice_create();
    std::deque<HubSignal> out;
    std::vector<std::string> reports;
    int report_rc = 0;
    std::vector<RNetHostIcePlanPeer> peers;
    RNetHostIcePlan plan{};

    HubSide(bool host, int local_slot)
    {
        plan.active = 1;
        plan.is_host = host;
        plan.local_slot = local_slot;
        plan.bind_address = "127.0.0.1";
        plan.signal_fn = [](const char* to, int type, int flag, const char* text, void* user) {
            static_cast<HubSide*>(user)->out.push_back({to, type, flag, text});
            return 0;
        };
        plan.report_fn = [](const char* text, void* user) {
            auto* s = static_cast<HubSide*>(user);
            s->reports.push_back(text);
            return s->report_rc;
        };
        plan.user = this;
    }
    ~HubSide() { rnet_host_ice_destroy(&hub); }
    void list(std::vector<RNetHostIcePlanPeer> p)
    {
        static const RNetHostIcePlanPeer kNoPeer{};
        peers = std::move(p);
        plan.peers = peers.empty() ? &kNoPeer : peers.data();  // a list, even an empty one
        plan.peer_count = int(peers.size());
    }
    void update() { rnet_host_ice_update(hub, &plan); }
    RNetHostIcePeer* entry() { return hub->peers[0].in_use ? &hub->peers[0] : nullptr; }
    int count(int type, int flag) const
    {
        int n = 0;
        for (const auto& s : out)
            n += s.type == type && s.flag == flag;
        return n;
    }
};

// A bare agent as the other member: its signals go to the hub as (id, seat, generation).
struct Member {
    std::string id;
    int seat;
    int generation = 1;
    RNetIceAgent* agent = nullptr;
    std::deque<RNetIceSignal> out;

    Member(std::string i, int s, bool offerer) : id(std::move(i)), seat(s)
    {
        RNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.offerer = offerer;
        agent = rnet_ice_agent_create(
            &c, [](const RNetIceSignal* sig, void* u) { static_cast<Member*>(u)->out.push_back(*sig); }, this);
        rnet_ice_agent_start_gathering(agent);
    }
    ~Member() { rnet_ice_agent_destroy(agent); }
    void send(const std::string& text) const
    {
        rnet_ice_agent_send(agent, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
    }
    std::vector<std::string> received() const
    {
        std::vector<std::string> got;
        uint8_t buf[256];
        int n = 0;
        while (rnet_ice_agent_recv(agent, buf, sizeof buf, &n) == 0)
            got.emplace_back(reinterpret_cast<char*>(buf), size_t(n));
        return got;
    }
};

// Carries signals both ways: the hub's to the member as remote kinds, the member's to the hub.
void route(HubSide& h, Member& m)
{
    rnet_ice_agent_poll(m.agent);
    while (!m.out.empty()) {
        const RNetIceSignal s = m.out.front();
        m.out.pop_front();
        rnet_host_ice_push_signal(h.hub, m.id.c_str(), m.seat, int(s.kind) + 130, m.generation, s.text);
    }
    while (!h.out.empty()) {
        HubSignal s = h.out.front();
        h.out.pop_front();
        if (s.to != m.id || s.flag != m.generation)
            continue;
        RNetIceSignal r{};
        r.kind = uint32_t(s.type - 130 + (s.type == 135 ? 0 : 1));
        r.flag = uint8_t(s.flag);
        std::snprintf(r.text, sizeof r.text, "%s", s.text.c_str());
        rnet_ice_agent_push_signal(m.agent, &r);
    }
}

bool connect(HubSide& h, Member& m)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        h.update();
        route(h, m);
        if (rnet_host_ice_peer_completed(h.hub, m.id.c_str()) && rnet_ice_agent_state(m.agent) == RNET_ICE_COMPLETED)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Updates the hub until `done` holds (real time for datagrams to cross loopback).
bool update_until(HubSide& h, const std::function<bool()>& done, int ms = 2000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        h.update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class HostIce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No STUN unless a test gives its own server: nothing may leave the namespace.
        unsetenv("RNET_HOST_ICE_BIND");
        setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
        g_now = 1000000;
        rnet_os_set_monotonic_source(fake_clock);
    }
    void TearDown() override
    {
        rnet_os_set_monotonic_source(nullptr);
        unsetenv("RNET_HOST_ICE_BIND");
        unsetenv("RNET_HOST_ICE_NO_STUN");
    }
};

}  // namespace

TEST_F(HostIce, RefusesBadSignalsAndCountsThem)
{
    EXPECT_EQ(rnet_host_ice_available(), 1);
    for (int type : {130, 137})
        EXPECT_EQ(rnet_host_ice_sig_is_ours(type), 0) << type;
    for (int type = 131; type <= 136; ++type)
        EXPECT_EQ(rnet_host_ice_sig_is_ours(type), 1) << type;
    EXPECT_EQ(rnet_host_ice_push_signal(nullptr, "g", 1, 133, 1, "x"), -1);

    HubSide h(false, 1);
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "hostp", 0, 133, 1, "x"), -1);  // no mode yet
    h.list({{"hostp", 0}});
    h.update();
    ASSERT_EQ(h.hub->mode, 2);
    struct Case {
        const char* from;
        int seat, type, flag;
    } const refused[] = {
        {nullptr, 0, 133, 1}, {"", 0, 133, 1},      {"hostp", -1, 133, 1}, {"hostp", 0, 133, 256},
        {"hostp", 0, 133, -1}, {"hostp", 0, 132, 1}, {"hostp", 0, 136, 1},  {"hostp", 0, 3, 1},
        {"g2", 2, 131, 1},  // not the host
    };
    uint32_t n = h.hub->refused_signals;  // the push before the hub had a mode
    EXPECT_EQ(n, 1u);
    for (const Case& c : refused) {
        EXPECT_EQ(rnet_host_ice_push_signal(h.hub, c.from, c.seat, c.type, c.flag, "x"), -1) << c.seat << c.type;
        EXPECT_EQ(h.hub->refused_signals, ++n);
    }
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "hostp", 0, 135, 1, ""), 0);
    RNetHostIceStatus st;
    rnet_host_ice_status(h.hub, &st);
    EXPECT_EQ(st.refused_signals, n);
    EXPECT_EQ(st.mode, 2);
    EXPECT_EQ(st.peer_count, 1);
    EXPECT_STREQ(st.peers[0].peer_id, "hostp");
    EXPECT_EQ(st.peers[0].generation, 1);
    // The hold store's own refusals show in the status: 24 signals per player.
    for (int i = 0; i < RNET_SIG_HOLD_ITEMS; ++i)
        ASSERT_EQ(rnet_host_ice_push_signal(h.hub, "hostp", 5, 133, 1, "x"), 0);  // not the entry's seat
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "hostp", 5, 133, 1, "x"), -1);
    rnet_host_ice_status(h.hub, &st);
    EXPECT_EQ(st.held_refused, 1u);
    EXPECT_EQ(st.refused_signals, n);
    rnet_host_ice_status(nullptr, &st);
    EXPECT_EQ(st.mode, 0);
    EXPECT_EQ(st.peer_count, 0);
}

TEST_F(HostIce, HeldSignalsReplayWhenThePlanListsTheSenderAndExpireAfter30Seconds)
{
    HubSide h(true, 0);
    h.list({});
    h.update();
    Member g("g1", 1, true);
    rnet_ice_agent_poll(g.agent);
    ASSERT_FALSE(g.out.empty());
    ASSERT_EQ(g.out.front().kind, uint32_t(RNET_ICE_SIG_LOCAL_DESCRIPTION));
    route(h, g);  // held: the plan does not list g1 yet
    EXPECT_GE(rnet_host_ice_held_count(h.hub, "g1"), 1);
    // Held under another seat: dropped unplayed when the entry for seat 1 is built.
    ASSERT_EQ(rnet_host_ice_push_signal(h.hub, "g1", 2, 131, 7, g.out.empty() ? "" : "v=0"), 0);
    EXPECT_TRUE(h.out.empty());  // a host entry answers only a description

    h.list({{"g1", 1}});
    h.update();
    EXPECT_EQ(rnet_host_ice_held_count(h.hub, "g1"), 0);
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_EQ(h.entry()->generation, 1);
    EXPECT_EQ(h.count(131, 1), 1);  // the replayed description was answered with generation 1
    EXPECT_EQ(h.count(131, 7), 0);
    ASSERT_TRUE(connect(h, g));

    // Signals of a player the plan never lists live 30 s.
    ASSERT_EQ(rnet_host_ice_push_signal(h.hub, "g9", 3, 133, 1, "late"), 0);
    ASSERT_EQ(rnet_host_ice_push_signal(h.hub, "g9", 3, 135, 1, ""), 0);
    EXPECT_EQ(rnet_host_ice_held_count(h.hub, "g9"), 2);
    g_now += 30000;
    h.update();
    EXPECT_EQ(rnet_host_ice_held_count(h.hub, "g9"), 2);
    g_now += 1;
    h.update();
    EXPECT_EQ(rnet_host_ice_held_count(h.hub, "g9"), 0);
}

TEST_F(HostIce, CompletedAgentIsFrozenMeasuredAndHandedOver)
{
    HubSide h(true, 0);
    h.list({{"g1", 1}});
    Member g("g1", 1, true);
    h.update();
    EXPECT_EQ(rnet_host_ice_take_completed(h.hub, "g1"), nullptr);  // not completed: the entry stays
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_NE(h.entry()->agent, nullptr);
    ASSERT_TRUE(connect(h, g));
    RNetIceAgent* hub_agent = h.entry()->agent;
    EXPECT_EQ(rnet_ice_agent_is_frozen(hub_agent), 1);

    // Pings leave at once on completion, then every 1,000 ms.
    const uint64_t t0 = g_now;
    std::vector<std::string> got;
    ASSERT_TRUE(update_until(h, [&] {
        for (auto& s : g.received())
            got.push_back(s);
        return !got.empty();
    }));
    EXPECT_EQ(got[0], "RNETHP1P" + std::to_string(t0) + " 0");
    g_now += 999;
    update_until(h, [] { return false; }, 30);
    EXPECT_TRUE(g.received().empty());
    g_now += 1;
    ASSERT_TRUE(update_until(h, [&] { return !g.received().empty(); }));

    // Each crafted pong is followed by a ping: its answer shows the pong was read.
    int marker = 0;
    auto deliver = [&](const std::string& pong) {
        g.send(pong);
        const std::string ping = "RNETHP1P" + std::to_string(++marker) + " 0";
        g.send(ping);
        const std::string answer = "RNETHP1Q" + std::to_string(marker) + " ";
        return update_until(h, [&] {
            for (auto& s : g.received())
                if (s.rfind(answer, 0) == 0)
                    return true;
            return false;
        });
    };
    const uint64_t now = g_now;
    struct Row {
        std::string pong;
        int rtt;
    } const rows[] = {
        {"RNETHP1Q" + std::to_string(now - 40) + " 0", 40},
        {"RNETHP1Q" + std::to_string(now - 80) + " 0", 50},  // (3 x 40 + 80 + 2) / 4
        {"RNETHP1Q" + std::to_string(now - 60000) + " 0", 50},  // a minute late
        {"RNETHP1Q" + std::to_string(now + 5) + " 0", 50},      // from the future
        {"RNETHP1Q" + std::to_string(now - 10) + " 30", 38},    // hold above the elapsed time: 0
        {"RNETHP1Q" + std::to_string(now - 59999) + " 59999", 29},
        {"RNETHP1Q" + std::to_string(now - 10), 29},            // no hold
        {"RNETHP1Q" + std::to_string(now - 10) + " 0x", 29},
        {"RNETHP1X" + std::to_string(now - 10) + " 0", 29},
        {"RNETHP2Q" + std::to_string(now - 10) + " 0", 29},
        {"RNETHP1Q 0", 29},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(deliver(r.pong)) << r.pong;
        EXPECT_EQ(rnet_host_ice_peer_rtt_ms(h.hub, 1), r.rtt) << r.pong;
    }
    EXPECT_EQ(rnet_host_ice_peer_rtt_ms(h.hub, 2), -1);

    // A ping is answered with its stamp and the time it waited.
    g.send("RNETHP1P777 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_now += 15;
    std::string pong;
    ASSERT_TRUE(update_until(h, [&] {
        for (auto& s : g.received())
            if (s.rfind("RNETHP1Q777 ", 0) == 0)
                pong = s;
        return !pong.empty();
    }));
    EXPECT_EQ(pong, "RNETHP1Q777 15");

    RNetHostIceStatus st;
    rnet_host_ice_status(h.hub, &st);
    EXPECT_EQ(st.completed_count, 1);
    EXPECT_STREQ(st.peers[0].pair_type, "host");
    RNetIceAgent* taken = rnet_host_ice_take_completed(h.hub, "g1");
    ASSERT_EQ(taken, hub_agent);
    EXPECT_EQ(rnet_ice_agent_is_frozen(taken), 1);
    rnet_host_ice_status(h.hub, &st);
    EXPECT_EQ(st.peer_count, 0);
    // The taken agent no longer speaks through the hub and still carries datagrams.
    h.out.clear();
    rnet_ice_agent_poll(taken);
    EXPECT_TRUE(h.out.empty());
    const uint8_t hello[] = "after the hand-over";
    EXPECT_EQ(rnet_ice_agent_send(taken, hello, sizeof hello), int(sizeof hello));
    rnet_host_ice_destroy_agent(taken);
}

TEST_F(HostIce, HostRebuildsForANewGenerationAndIgnoresRepeats)
{
    HubSide h(true, 0);
    h.list({{"g1", 1}});
    h.update();
    Member g("g1", 1, true);
    rnet_ice_agent_poll(g.agent);
    const std::string desc = g.out.front().text;
    // Flag 0 is no generation.
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "g1", 1, 131, 0, desc.c_str()), 0);
    EXPECT_EQ(h.entry()->generation, 0);
    EXPECT_TRUE(h.out.empty());
    struct Step {
        int flag;
        int answers;  // descriptions the host sends with that generation afterwards
    } const steps[] = {{1, 1}, {1, 1}, {2, 1}, {2, 1}, {255, 1}, {1, 2}};
    for (const Step& s : steps) {
        g_now += 10;
        EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "g1", 1, 131, s.flag, desc.c_str()), 0);
        EXPECT_EQ(h.entry()->generation, s.flag);
        EXPECT_EQ(h.count(131, s.flag), s.answers) << s.flag;
    }
    // The agent was rebuilt for 2, 255 and 1 again: the last build is the newest.
    EXPECT_EQ(h.entry()->created_ms, g_now.load());
    // Candidates of an older generation do not reach the new agent.
    const char* cand = "a=candidate:2 1 UDP 1 192.168.1.20 9 typ host";
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "g1", 1, 133, 255, cand), 0);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(h.entry()->agent), 0);
    EXPECT_EQ(rnet_host_ice_push_signal(h.hub, "g1", 1, 133, 1, cand), 0);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(h.entry()->agent), 1);
}

TEST_F(HostIce, StalledGuestReportsFailOnceAndRebuildsWithTheNextGeneration)
{
    HubSide h(false, 1);
    h.list({{"hostp", 0}});
    h.update();
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_EQ(h.count(131, 1), 1);  // the guest offers at once, with generation 1
    const uint64_t t0 = h.entry()->created_ms;
    // Nothing the guest sends reaches the host: the agent never completes.
    g_now = t0 + 25000;
    h.update();
    EXPECT_TRUE(h.reports.empty());
    g_now = t0 + 25001;
    h.report_rc = -1;  // the lobby does not take the first try
    h.update();
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.hub->reports_sent, 0u);
    h.report_rc = 0;
    g_now = t0 + 26000;
    h.update();
    ASSERT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.reports[1], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    EXPECT_EQ(h.hub->reports_sent, 1u);
    EXPECT_STREQ(h.hub->last_path, "fail");
    g_now = t0 + 45000;  // the retry is due 20 s after the first try
    h.update();
    EXPECT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.entry()->generation, 1);
    g_now = t0 + 45001;
    h.update();
    EXPECT_EQ(h.entry()->generation, 2);
    EXPECT_EQ(h.count(131, 2), 1);  // the new agent's description carries the new generation
    EXPECT_EQ(h.reports.size(), 2u);

    // Every later stall is reported once more and moves on; after 255 comes 1.
    const int rounds = 254;
    for (int i = 0; i < rounds; ++i) {
        g_now += 25001;
        h.update();
        g_now += 20000;
        h.update();
    }
    EXPECT_EQ(h.entry()->generation, 1);
    EXPECT_EQ(h.count(131, 255), 1);
    EXPECT_EQ(h.count(131, 1), 2);
    EXPECT_EQ(h.reports.size(), size_t(2 + rounds));
    EXPECT_EQ(h.hub->reports_sent, uint32_t(1 + rounds));
}

TEST_F(HostIce, GuestReportsTheDirectPathAgainAfter45Seconds)
{
    HubSide h(false, 1);
    h.list({{"hostp", 0}});
    Member host("hostp", 0, false);
    // The bare host answers with the guest's generation; route() carries it as the member's.
    auto connect_guest = [&] {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            h.update();
            while (!h.out.empty()) {
                HubSignal s = h.out.front();
                h.out.pop_front();
                RNetIceSignal r{};
                r.kind = uint32_t(s.type == 135 ? 5 : s.type - 129);
                std::snprintf(r.text, sizeof r.text, "%s", s.text.c_str());
                rnet_ice_agent_push_signal(host.agent, &r);
            }
            rnet_ice_agent_poll(host.agent);
            while (!host.out.empty()) {
                const RNetIceSignal s = host.out.front();
                host.out.pop_front();
                rnet_host_ice_push_signal(h.hub, "hostp", 0, int(s.kind) + 130, 1, s.text);
            }
            if (rnet_host_ice_peer_completed(h.hub, "hostp") && !h.reports.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    ASSERT_TRUE(connect_guest());
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    EXPECT_STREQ(h.hub->last_path, "direct");
    const uint64_t t = g_now;
    g_now = t + 44999;
    h.update();
    EXPECT_EQ(h.reports.size(), 1u);
    g_now = t + 45000;
    h.update();
    EXPECT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.hub->reports_sent, 2u);
    // A move to another seat drops the entry towards the host and builds a new one.
    h.out.clear();
    h.plan.local_slot = 2;
    h.update();
    ASSERT_NE(h.entry(), nullptr);
    EXPECT_EQ(h.entry()->built_for_slot, 2);
    EXPECT_EQ(h.count(131, 1), 1);
    EXPECT_EQ(rnet_host_ice_peer_completed(h.hub, "hostp"), 0);
    // An inactive plan tears everything down.
    h.plan.active = 0;
    h.update();
    EXPECT_EQ(h.hub->mode, 0);
    EXPECT_EQ(h.entry(), nullptr);
}

// The STUN server the hub's agents ask: the plan's, none with RNET_HOST_ICE_NO_STUN; the bind
// address from RNET_HOST_ICE_BIND when the plan gives none.
TEST_F(HostIce, StunAndBindComeFromThePlanOrTheEnvironment)
{
    RNetSocket stun = rnet_os_socket_create_dgram();
    sockaddr_in at{};
    ASSERT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", 0, &at), 0);
    ASSERT_EQ(rnet_os_bind(stun, &at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(stun, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const uint16_t port = ntohs(at.sin_port);
    auto binding_requests = [&](int wait_ms) {
        int n = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(wait_ms);
        while (Clock::now() < end && n == 0) {
            if (rnet_os_poll_recv(stun, 10) != 1)
                continue;
            uint8_t buf[600];
            int wb = 0;
            const int got = rnet_os_recvfrom(stun, buf, sizeof buf, nullptr, &wb);
            n += got >= 20 && buf[0] == 0x00 && buf[1] == 0x01;
        }
        return n;
    };
    struct Case {
        const char* no_stun;
        bool asked;
    } const cases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"10", false}};
    for (const Case& c : cases) {
        if (c.no_stun)
            setenv("RNET_HOST_ICE_NO_STUN", c.no_stun, 1);
        else
            unsetenv("RNET_HOST_ICE_NO_STUN");
        HubSide h(false, 1);
        h.plan.stun_host = "127.0.0.1";
        h.plan.stun_port = port;
        h.list({{"hostp", 0}});
        h.update();
        ASSERT_NE(h.entry(), nullptr);
        EXPECT_EQ(binding_requests(c.asked ? 1500 : 400) > 0, c.asked) << (c.no_stun ? c.no_stun : "unset");
    }
    rnet_os_socket_destroy(&stun);

    setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
    setenv("RNET_HOST_ICE_BIND", "127.0.0.1", 1);
    HubSide h(false, 1);
    h.plan.bind_address = nullptr;
    h.list({{"hostp", 0}});
    h.update();
    EXPECT_STREQ(h.hub->bind_address, "127.0.0.1");
    ASSERT_TRUE(update_until(h, [&] {
        for (const auto& s : h.out)
            if (s.type == 133 && s.text.find(" 127.0.0.1 ") != std::string::npos)
                return true;
        return false;
    }));
}
