// Peer sessions over ICE agents in one process: a fresh agent per session with the signals carried
// by the test, agents the test connected and the sessions adopt (one each, or a host hub for two
// guests), the TURN fallback when a signal filter starves every direct candidate, and links that
// fail after connecting.
#include "ice_agent_internal.h"
#include "psx/rnet_ice.h"
#include "psx/rnet_session.h"
#include "session_internal.h"

#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct IcePeer {
    RNetSession* s = nullptr;
    uint32_t seat = 0;
    std::deque<RNetIceSignal> outbox;
    std::vector<uint32_t> hashes;
};

void sample(uint32_t tick, RNetInputFrame* out, void* user)
{
    auto* p = static_cast<IcePeer*>(user);
    out->payload_len = 4;
    for (int i = 0; i < 4; ++i)
        out->payload[i] = uint8_t(tick * 13 + p->seat * 101 + uint32_t(i));
}

void publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user)
{
    static_cast<IcePeer*>(user)->hashes.push_back(rnet_session_confirm_hash(tick, frames, count));
}

void on_signal(const RNetIceSignal* signal, void* user) { static_cast<IcePeer*>(user)->outbox.push_back(*signal); }

RNetSession* make(IcePeer* p, uint8_t seats, uint8_t slot)
{
    RNetSessionConfig c{};
    c.seats = seats;
    c.local_slot = slot;
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.session_id = 0x1CE;
    c.magic = RNET_WIRE_MAGIC;
    RNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.on_signal = on_signal;
    cb.user = p;
    p->seat = slot;
    p->s = rnet_session_create(&c, &cb);
    return p->s;
}

RNetIceSignal as_remote(RNetIceSignal s)
{
    if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION)
        s.kind = RNET_ICE_SIG_REMOTE_DESCRIPTION;
    else if (s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
        s.kind = RNET_ICE_SIG_REMOTE_CANDIDATE;
    return s;
}

RNetIceConfig ice_config(bool offerer, uint16_t turn_port = 0)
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

// Keeps only relayed candidates, so the peers can reach each other only through TURN.
bool starve_direct(RNetIceSignal& s)
{
    if (s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
        return std::strstr(s.text, " typ relay") != nullptr;
    if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION) {
        char out[4096];
        if (ice_sdp_strip_non_relay(s.text, out, sizeof out) == 0 && std::strlen(out) < sizeof s.text)
            std::memcpy(s.text, out, std::strlen(out) + 1);
    }
    return true;
}

// A host (peers[0]) and its guests: a guest's signals go to the host (to the hub agent of its slot
// when the host runs a hub), the host's to the guest its slot names (to seat 1 without a hub).
struct Match {
    std::vector<IcePeer> peers;
    bool hub = false;
    std::function<bool(RNetIceSignal&)> filter;

    explicit Match(size_t n) : peers(n) {}
    ~Match()
    {
        for (auto& p : peers)
            rnet_session_destroy(p.s);
    }

    void route()
    {
        for (size_t i = 0; i < peers.size(); ++i)
            while (!peers[i].outbox.empty()) {
                RNetIceSignal sig = peers[i].outbox.front();
                peers[i].outbox.pop_front();
                if (filter && !filter(sig))
                    continue;
                RNetIceSignal r = as_remote(sig);
                if (i == 0) {
                    const size_t to = hub ? sig.slot : 1;
                    if (to < peers.size())
                        rnet_session_push_signal(peers[to].s, &r);
                } else if (hub) {
                    rnet_session_push_signal_from(peers[0].s, int(i), &r);
                } else {
                    rnet_session_push_signal(peers[0].s, &r);
                }
            }
    }

    bool all_running()
    {
        for (auto& p : peers)
            if (!rnet_session_is_running(p.s))
                return false;
        return true;
    }

    // Pumps, routes signals and admits until every peer has played `ticks` ticks.
    bool play(uint32_t ticks, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            bool done = true;
            for (auto& p : peers) {
                rnet_session_pump(p.s);
                while (rnet_session_is_running(p.s) && rnet_session_sim_tick(p.s) < ticks &&
                       rnet_session_try_admit(p.s, rnet_session_sim_tick(p.s)))
                    rnet_session_advance(p.s);
                done = done && rnet_session_sim_tick(p.s) >= ticks;
            }
            route();
            if (done)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void expect_same_hashes(uint32_t ticks)
    {
        for (auto& p : peers) {
            ASSERT_GE(p.hashes.size(), ticks);
            EXPECT_TRUE(std::equal(p.hashes.begin(), p.hashes.begin() + ticks, peers[0].hashes.begin()));
        }
    }
};

// Two agents connected by the test until both report completed.
struct ConnectedAgents {
    RNetIceAgent* agent[2] = {};
    std::deque<RNetIceSignal> out[2];

    static void emit0(const RNetIceSignal* s, void* u) { static_cast<ConnectedAgents*>(u)->out[0].push_back(*s); }
    static void emit1(const RNetIceSignal* s, void* u) { static_cast<ConnectedAgents*>(u)->out[1].push_back(*s); }

    bool connect(uint16_t turn_port = 0)
    {
        RNetIceConfig a = ice_config(true, turn_port), b = ice_config(false, turn_port);
        agent[0] = rnet_ice_agent_create(&a, emit0, this);
        agent[1] = rnet_ice_agent_create(&b, emit1, this);
        if (!agent[0] || !agent[1] || rnet_ice_agent_start_gathering(agent[0]) != 0)
            return false;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            for (int i = 0; i < 2; ++i) {
                rnet_ice_agent_poll(agent[i]);
                while (!out[i].empty()) {
                    RNetIceSignal r = as_remote(out[i].front());
                    out[i].pop_front();
                    rnet_ice_agent_push_signal(agent[1 - i], &r);
                }
            }
            if (rnet_ice_agent_state(agent[0]) == RNET_ICE_COMPLETED &&
                rnet_ice_agent_state(agent[1]) == RNET_ICE_COMPLETED)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// A hub host and two guests whose links to the host are already connected.
bool hub_of_three(Match& m, ConnectedAgents& to1, ConnectedAgents& to2)
{
    if (!to1.connect() || !to2.connect())
        return false;
    for (uint8_t i = 0; i < 3; ++i)
        if (!make(&m.peers[i], 3, i))
            return false;
    m.hub = true;
    return true;
}

}  // namespace

TEST(NetSessionIce, FreshAgentsConnectAndPlayInLockstep)
{
    Match m(2);
    ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
    RNetIceConfig host = ice_config(true), guest = ice_config(false);
    ASSERT_EQ(rnet_session_start_ice(m.peers[1].s, &guest), 0);
    ASSERT_EQ(rnet_session_start_ice(m.peers[0].s, &host), 0);
    EXPECT_EQ(rnet_session_state(m.peers[0].s), int(RNET_SESSION_CONNECTING));
    ASSERT_TRUE(m.play(200, 15000));
    m.expect_same_hashes(200);
    RNetSessionStats st{};
    rnet_session_get_stats(m.peers[0].s, &st);
    EXPECT_TRUE(st.ice_state == RNET_ICE_CONNECTED || st.ice_state == RNET_ICE_COMPLETED) << st.ice_state;
    EXPECT_STREQ(st.ice_path, "host");
    EXPECT_NE(std::strstr(st.ice_local, "127.0.0.1"), nullptr) << st.ice_local;
}

TEST(NetSessionIce, AdoptedAgentsCarryTheMatch)
{
    ConnectedAgents link;
    ASSERT_TRUE(link.connect());
    Match m(2);
    ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[i].s, link.agent[i]), 0);  // the sessions own them now
    EXPECT_EQ(rnet_ice_agent_is_frozen(link.agent[0]), 1);
    ASSERT_TRUE(m.play(200, 10000));
    m.expect_same_hashes(200);
}

TEST(NetSessionIce, HubAdoptRefusesBadPairsAndRunsThreeSeats)
{
    ConnectedAgents to1, to2;
    Match m(3);
    ASSERT_TRUE(hub_of_three(m, to1, to2));
    // The same slot twice, a slot outside 1..7 and an agent not completed change nothing.
    RNetIceConfig idle_cfg = ice_config(false);
    RNetIceAgent* idle = rnet_ice_agent_create(&idle_cfg, nullptr, nullptr);
    const RNetIceHubPair twice[] = {{1, to1.agent[0]}, {1, to2.agent[0]}};
    const RNetIceHubPair zero[] = {{0, to1.agent[0]}};
    const RNetIceHubPair not_done[] = {{1, to1.agent[0]}, {2, idle}};
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(m.peers[0].s, twice, 2), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(m.peers[0].s, zero, 1), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(m.peers[0].s, not_done, 2), -1);
    EXPECT_EQ(rnet_ice_agent_is_frozen(to1.agent[0]), 0);
    rnet_ice_agent_destroy(idle);

    const RNetIceHubPair pairs[] = {{1, to1.agent[0]}, {2, to2.agent[0]}};
    ASSERT_EQ(rnet_session_start_ice_hub_adopt(m.peers[0].s, pairs, 2), 0);
    ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[1].s, to1.agent[1]), 0);
    ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[2].s, to2.agent[1]), 0);
    ASSERT_TRUE(m.play(200, 10000));
    m.expect_same_hashes(200);
    RNetSessionStats st{};
    rnet_session_get_stats(m.peers[0].s, &st);
    EXPECT_STREQ(st.ice_path, "hub");
    EXPECT_EQ(st.ice_state, uint32_t(RNET_ICE_COMPLETED));
}

TEST(NetSessionIce, TurnFallbackFiresWhenOnlyRelayCanConnect)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    setenv("RNET_ICE_RELAY_FALLBACK_MS", "2000", 1);
    Match m(2);
    ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
    // No candidate passes until the host falls back to relaying; then only relayed ones do.
    m.filter = [&m](RNetIceSignal& sig) {
        if (!rnet_ice_agent_relay_fallback_done(m.peers[0].s->agent) && sig.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
            return false;
        return starve_direct(sig);
    };
    RNetIceConfig host = ice_config(true, turn.port()), guest = ice_config(false, turn.port());
    ASSERT_EQ(rnet_session_start_ice(m.peers[1].s, &guest), 0);
    ASSERT_EQ(rnet_session_start_ice(m.peers[0].s, &host), 0);
    ASSERT_TRUE(m.play(100, 20000));
    m.expect_same_hashes(100);
    EXPECT_EQ(rnet_ice_agent_relay_fallback_done(m.peers[0].s->agent), 1);
    for (auto& p : m.peers) {
        RNetSessionStats st{};
        rnet_session_get_stats(p.s, &st);
        EXPECT_STREQ(st.ice_path, "relay");
    }
    EXPECT_GE(turn.allocations(), 1);
    unsetenv("RNET_ICE_RELAY_FALLBACK_MS");
}

// Over ICE the window grows with every acknowledgement that raises the lowest one, halves when a
// receiver goes quiet past the resend timeout, and the learned size carries to the next transfer.
TEST(NetSessionIce, TransferWindowAdaptsAndCarriesOver)
{
    ConnectedAgents link;
    ASSERT_TRUE(link.connect());
    Match m(2);
    ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[i].s, link.agent[i]), 0);
    ASSERT_TRUE(m.play(1, 10000));
    RNetSession* host = m.peers[0].s;
    RNetSession* guest = m.peers[1].s;
    std::vector<uint8_t> blob(2u << 20);
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = uint8_t(i * 2654435761u >> 13);
    auto receive = [&](bool stall_guest) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        const auto end = Clock::now() + std::chrono::seconds(30);
        bool stalled = false;
        while (Clock::now() < end) {
            rnet_session_pump(host);
            if (stall_guest && !stalled && host->out.acked[1] > 256u * 1024u) {
                // The guest goes quiet past the resend timeout and long enough for a progress line.
                const auto quiet = Clock::now() + std::chrono::milliseconds(700);
                while (Clock::now() < quiet) {
                    rnet_session_pump(host);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                stalled = true;
            }
            rnet_session_pump(guest);
            if (rnet_session_state_take_ready(guest, nullptr, nullptr, &data, &size) &&
                rnet_session_state_pending_receivers(host) == 0)
                return std::vector<uint8_t>(data, data + size);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::vector<uint8_t>{};
    };
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_session_state_begin(host, 0, 0, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(host->out.window, 32768u);  // nothing learned yet
    EXPECT_EQ(host->out.chunks, 16u);
    EXPECT_EQ(receive(false), blob);
    const uint32_t learned = host->learned_window;
    EXPECT_GT(learned, 32768u);
    rnet_session_state_finish(host, 0);
    rnet_session_state_finish(guest, 0);

    ASSERT_EQ(rnet_session_state_begin(host, 0, 1, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(host->out.window, learned);  // carried over
    EXPECT_EQ(receive(true), blob);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cwnd=32768 chunks=16 to=80ms (ice)"), std::string::npos);
    // The second transfer's progress lines: its window starts where the first ended, shrinks after the
    // quiet spell, and grows again.
    std::vector<unsigned> cwnd;
    for (size_t at = err.find("xfer_id=2 "); at != std::string::npos; at = err.find("xfer_id=2 ", at + 1)) {
        const size_t c = err.find("cwnd=", at);
        cwnd.push_back(unsigned(std::strtoul(err.c_str() + c + 5, nullptr, 10)));
    }
    ASSERT_FALSE(cwnd.empty());
    EXPECT_EQ(cwnd.front(), learned);
    bool shrank = false, regrew = false;
    for (size_t i = 1; i < cwnd.size(); ++i) {
        shrank |= cwnd[i] < cwnd[i - 1];
        regrew |= shrank && cwnd[i] > cwnd[i - 1];
    }
    EXPECT_TRUE(shrank) << ::testing::PrintToString(cwnd);
    EXPECT_TRUE(regrew);
    rnet_session_state_finish(host, 0);
}

// A link that fails after the sessions adopted it: the guest's agent withdraws its consent, so the
// host's agent fails its next consent check. Without a TURN fallback left the host's session reports
// the peer disconnected at once, whatever the timeout, also before the match runs; a session that
// may still fall back to TURN restarts its agent instead.
TEST(NetSessionIce, ALinkThatFailsAfterConnectingEndsOrFallsBack)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    struct Case {
        const char* name;
        bool turn;     // the agents have a TURN server
        bool running;  // the match runs when the link fails; else the host waits in the handshake
        bool lost;     // reported disconnected; else restarted by the TURN fallback
    };
    const Case cases[] = {
        {"no TURN, handshake", false, false, true},
        {"no TURN, running", false, true, true},
        {"TURN, running", true, true, true},
        {"TURN, handshake", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedAgents link;
        ASSERT_TRUE(link.connect(c.turn ? turn.port() : 0));
        Match m(2);
        ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[i].s, link.agent[i]), 0);
        RNetSession* host = m.peers[0].s;
        if (c.running) {
            ASSERT_TRUE(m.play(20, 10000));
        } else {
            // Only the host pumps: it leaves connecting and keeps greeting a guest that never answers.
            for (int i = 0; i < 50; ++i)
                rnet_session_pump(host);
            ASSERT_EQ(rnet_session_state(host), int(RNET_SESSION_HELLO));
        }
        EXPECT_EQ(rnet_session_peer_disconnected(host, 0), 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(rnet_ice_agent_revoke_consent(link.agent[1]), 0);
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < end && rnet_ice_agent_state(link.agent[0]) != RNET_ICE_FAILED &&
               !rnet_ice_agent_relay_fallback_done(link.agent[0])) {
            if (c.running)
                m.play(100000, 20);
            else
                rnet_session_pump(host);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        rnet_session_pump(host);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("rnet_ice: state=FAILED"), std::string::npos) << err;
        EXPECT_EQ(rnet_session_peer_disconnected(host, 0), c.lost ? 1 : 0);
        EXPECT_EQ(rnet_session_disconnected_peers(host, 0), c.lost ? 0b10u : 0u);
        EXPECT_EQ(err.find("recomp-net: ICE link failed after connecting") != std::string::npos, c.lost) << err;
        if (c.lost) {
            EXPECT_EQ(rnet_session_state(host), int(c.running ? RNET_SESSION_RUNNING : RNET_SESSION_HELLO));
        } else {
            EXPECT_EQ(rnet_ice_agent_relay_fallback_done(link.agent[0]), 1);
            EXPECT_EQ(rnet_session_state(host), int(RNET_SESSION_CONNECTING));
        }
    }
}

// A hub host whose link to one guest fails reports that seat, and only that one, as disconnected.
TEST(NetSessionIce, AHubReportsTheSeatWhoseLinkFailed)
{
    ConnectedAgents to1, to2;
    Match m(3);
    ASSERT_TRUE(hub_of_three(m, to1, to2));
    const RNetIceHubPair pairs[] = {{1, to1.agent[0]}, {2, to2.agent[0]}};
    ASSERT_EQ(rnet_session_start_ice_hub_adopt(m.peers[0].s, pairs, 2), 0);
    ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[1].s, to1.agent[1]), 0);
    ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[2].s, to2.agent[1]), 0);
    ASSERT_TRUE(m.play(20, 10000));
    RNetSession* host = m.peers[0].s;
    EXPECT_EQ(rnet_session_disconnected_peers(host, 0), 0u);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_ice_agent_revoke_consent(to2.agent[1]), 0);
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end && rnet_ice_agent_state(to2.agent[0]) != RNET_ICE_FAILED)
        m.play(100000, 20);
    rnet_session_pump(host);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("recomp-net: ICE link failed after connecting"), std::string::npos) << err;
    EXPECT_EQ(rnet_session_peer_slot_disconnected(host, 2, 0), 1);
    EXPECT_EQ(rnet_session_peer_slot_disconnected(host, 1, 0), 0);
    EXPECT_EQ(rnet_session_disconnected_peers(host, 0), 0b100u);
    EXPECT_EQ(rnet_session_peer_disconnected(host, 0), 1);
}

// Adopted links that fail before the sessions' first pump saw them completed (the launch between
// the lobby's hand-over and the first pump takes a while): both agents withdraw consent, so both
// fail while nobody pumps. The host (single agent, or a hub of one) and the guest each report the
// peer disconnected at once instead of staying in connecting until the link stall.
TEST(NetSessionIce, AnAdoptedLinkThatFailsBeforeTheFirstPumpEnds)
{
    for (const bool hub : {false, true}) {
        SCOPED_TRACE(hub ? "host hub of one" : "single agents");
        ConnectedAgents link;
        ASSERT_TRUE(link.connect());
        Match m(2);
        ASSERT_TRUE(make(&m.peers[0], 2, 0) && make(&m.peers[1], 2, 1));
        m.hub = hub;
        const RNetIceHubPair pair{1, link.agent[0]};
        ASSERT_EQ(hub ? rnet_session_start_ice_hub_adopt(m.peers[0].s, &pair, 1)
                      : rnet_session_adopt_ice_agent(m.peers[0].s, link.agent[0]),
                  0);
        ASSERT_EQ(rnet_session_adopt_ice_agent(m.peers[1].s, link.agent[1]), 0);
        testing::internal::CaptureStderr();
        ASSERT_EQ(rnet_ice_agent_revoke_consent(link.agent[0]), 0);
        ASSERT_EQ(rnet_ice_agent_revoke_consent(link.agent[1]), 0);
        const auto end = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < end && (rnet_ice_agent_state(link.agent[0]) != RNET_ICE_FAILED ||
                                      rnet_ice_agent_state(link.agent[1]) != RNET_ICE_FAILED))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(rnet_ice_agent_state(link.agent[0]), int(RNET_ICE_FAILED));
        ASSERT_EQ(rnet_ice_agent_state(link.agent[1]), int(RNET_ICE_FAILED));
        for (int i = 0; i < 3; ++i)
            for (auto& p : m.peers)
                rnet_session_pump(p.s);
        const std::string err = testing::internal::GetCapturedStderr();
        for (auto& p : m.peers) {
            EXPECT_EQ(rnet_session_peer_disconnected(p.s, 0), 1);
            EXPECT_EQ(rnet_session_peer_disconnected(p.s, 1500), 1);
            EXPECT_EQ(rnet_session_disconnected_peers(p.s, 0), p.seat == 0 ? 0b10u : 0b01u);
            EXPECT_EQ(rnet_session_is_running(p.s), 0);
        }
        size_t lines = 0;
        for (size_t at = err.find("recomp-net: ICE link failed after connecting"); at != std::string::npos;
             at = err.find("recomp-net: ICE link failed after connecting", at + 1))
            ++lines;
        EXPECT_EQ(lines, 2u) << err;
    }
}
