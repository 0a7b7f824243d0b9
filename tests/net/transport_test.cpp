#include "psx/rnet_netsim.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_seal.h"
#include "psx/rnet_transport.h"

#include "wire_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using wire_fixtures::Bytes;
using wire_fixtures::kSession;

namespace {

constexpr uint32_t kMagic = RNET_WIRE_MAGIC;

uint16_t bound_port(const RNetTransport& t)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(t.sock, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::string loop_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Bytes hello(uint8_t sender, uint32_t session = kSession)
{
    uint8_t buf[32];
    int n = rnet_proto_encode_hello(buf, sizeof buf, kMagic, session, sender, 4, 2);
    return Bytes(buf, buf + n);
}

Bytes input(uint8_t sender, uint32_t tick)
{
    RNetInputFrame f{};
    f.tick = tick;
    f.payload_len = 2;
    f.payload[0] = sender;
    uint8_t buf[64];
    int n = rnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, sender, 0, 0, &f, 1);
    return Bytes(buf, buf + n);
}

// A started transport that closes itself; recv waits briefly for loopback delivery.
struct Peer {
    RNetTransport t;
    Peer() { rnet_transport_init(&t); }
    ~Peer() { rnet_transport_shutdown(&t); }
    uint16_t port() const { return bound_port(t); }
    int send(const Bytes& d) { return rnet_transport_send(&t, d.data(), int(d.size())); }
    // The next datagram the transport delivers, or empty when none comes within the wait.
    Bytes recv(int wait_ms = 200)
    {
        uint8_t buf[RNET_WIRE_BUFFER_BYTES];
        for (int i = 0; i <= wait_ms; ++i) {
            int n = rnet_transport_recv(&t, buf, sizeof buf);
            EXPECT_GE(n, 0);
            if (n > 0)
                return Bytes(buf, buf + n);
            if (t.mode == RNET_TRANSPORT_UDP)
                rnet_os_poll_recv(t.sock, 1);
        }
        return {};
    }
    // What a session does with a datagram: decode, check the session, then adopt its source.
    bool take(const Bytes& d)
    {
        auto m = std::make_unique<RNetWireMsg>();
        if (d.empty() || rnet_proto_decode(d.data(), int(d.size()), kMagic, m.get()) != 0 ||
            m->session_id != kSession)
            return false;
        rnet_transport_accept_pending_peer(&t);
        return true;
    }
};

// A bare socket standing in for a stranger or a hand-crafted sender.
struct RawSender {
    RNetSocket s = rnet_os_socket_create_dgram();
    RawSender(const char* bind_text = "127.0.0.1:0")
    {
        char host[64];
        uint16_t port = 0;
        sockaddr_in a{};
        rnet_os_parse_hostport(bind_text, host, sizeof host, &port);
        rnet_os_resolve_sockaddr(host, port, &a);
        EXPECT_EQ(rnet_os_bind(s, &a), 0);
    }
    ~RawSender() { rnet_os_socket_destroy(&s); }
    void send_to(uint16_t port, const Bytes& d)
    {
        sockaddr_in to{};
        rnet_os_resolve_sockaddr("127.0.0.1", port, &to);
        ASSERT_EQ(rnet_os_sendto(s, d.data(), int(d.size()), &to), int(d.size()));
    }
};

bool same(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

TEST(NetTransportDirect, GuestAndLearningHostTalkAndAdoptOnlyThroughTheSession)
{
    Peer host, guest;
    ASSERT_EQ(rnet_transport_start_lan(&host.t, "127.0.0.1:0", ""), 0);
    EXPECT_EQ(host.t.learn_peer, 1);
    EXPECT_EQ(host.send(hello(0)), -1) << "no peer to send to yet";
    ASSERT_EQ(rnet_transport_start_lan(&guest.t, "127.0.0.1:0", loop_text(host.port()).c_str()), 0);
    EXPECT_EQ(guest.t.peer_known, 1);

    // Garbage from a stranger first: it becomes pending, but the session refuses it.
    RawSender stranger;
    stranger.send_to(host.port(), Bytes(14, 0x77));
    Bytes got = host.recv();
    EXPECT_EQ(got.size(), 14u);
    EXPECT_EQ(host.t.pending_valid, 1);
    EXPECT_FALSE(host.take(got));
    EXPECT_EQ(host.t.peer_known, 0);

    ASSERT_EQ(guest.send(hello(1)), 18);
    got = host.recv();
    ASSERT_TRUE(host.take(got));
    EXPECT_EQ(host.t.peer_known, 1);
    EXPECT_EQ(host.t.pending_valid, 0);
    EXPECT_EQ(ntohs(host.t.peer.sin_port), guest.port());

    // Once the peer is known, strangers are skipped even when they speak the session.
    stranger.send_to(host.port(), hello(2));
    EXPECT_TRUE(host.recv(50).empty());
    stranger.send_to(guest.port(), hello(2));
    EXPECT_TRUE(guest.recv(50).empty());

    ASSERT_EQ(host.send(input(0, 5)), int(input(0, 5).size()));
    EXPECT_EQ(guest.recv(), input(0, 5));
}

TEST(NetTransportDirect, RefusedStartsLeaveTheTransportIdle)
{
    const char* peers[] = {"127.0.0.1:0", "127.0.0.1", "127.0.0.1:99999", ":"};
    for (const char* p : peers) {
        Peer g;
        EXPECT_EQ(rnet_transport_start_lan(&g.t, "127.0.0.1:0", p), -1) << p;
        EXPECT_EQ(g.t.mode, RNET_TRANSPORT_IDLE) << p;
        EXPECT_EQ(g.t.sock, RNET_INVALID_SOCKET) << p;
    }
    Peer g;
    EXPECT_EQ(rnet_transport_start_lan(&g.t, "10.99.7.7:0", ""), -1) << "not a local address";
    EXPECT_EQ(rnet_transport_start_lan(&g.t, "127.0.0.1", ""), -1);
    EXPECT_EQ(rnet_transport_start_lan(nullptr, "127.0.0.1:0", ""), -1);
    EXPECT_EQ(g.t.mode, RNET_TRANSPORT_IDLE);
    uint8_t buf[32];
    EXPECT_EQ(rnet_transport_recv(&g.t, buf, sizeof buf), 0);
    EXPECT_EQ(rnet_transport_recv(&g.t, buf, 0), -1);
    EXPECT_EQ(rnet_transport_send(&g.t, buf, 18), -1);
}

TEST(NetTransportDirect, HostileDatagramsNeverChangeTheLearnedPeer)
{
    Peer host, guest;
    ASSERT_EQ(rnet_transport_start_lan(&host.t, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_transport_start_lan(&guest.t, "127.0.0.1:0", loop_text(host.port()).c_str()), 0);
    RawSender stranger;
    for (const auto& h : wire_fixtures::hostile_datagrams()) {
        if (h.bytes.empty())
            continue;  // an empty datagram reads as nothing waiting
        stranger.send_to(host.port(), h.bytes);
        Bytes got = host.recv();
        EXPECT_EQ(got, h.bytes) << h.name;
        EXPECT_FALSE(host.take(got)) << h.name;
        EXPECT_EQ(host.t.peer_known, 0) << h.name;
    }
    // Longer than the caller's buffer: dropped whole; the next datagram is delivered.
    stranger.send_to(host.port(), Bytes(RNET_WIRE_BUFFER_BYTES + 1, 0x42));
    guest.send(hello(1));
    Bytes got = host.recv();
    EXPECT_EQ(got, hello(1));
    EXPECT_TRUE(host.take(got));
    EXPECT_EQ(ntohs(host.t.peer.sin_port), guest.port());
}

namespace {

// A LAN hub whose seats 1 and 2 are taken by two guests' HELLOs.
struct HubOfTwo {
    Peer hub, g1, g2;
    bool seated = false;
    HubOfTwo()
    {
        if (rnet_transport_start_lan_hub(&hub.t, "127.0.0.1:0", kMagic, kSession) != 0 ||
            rnet_transport_start_lan(&g1.t, "127.0.0.1:0", loop_text(hub.port()).c_str()) != 0 ||
            rnet_transport_start_lan(&g2.t, "127.0.0.1:0", loop_text(hub.port()).c_str()) != 0)
            return;
        g1.send(hello(1));
        hub.recv();
        g2.send(hello(2));
        hub.recv();
        g1.recv();
        seated = hub.t.slot_known[1] && hub.t.slot_known[2];
    }
};

}  // namespace

TEST(NetTransportLanHub, RelaysBetweenThreeGuestsAndNeverBackToTheSource)
{
    Peer hub;
    ASSERT_EQ(rnet_transport_start_lan_hub(&hub.t, "127.0.0.1:0", kMagic, kSession), 0);
    Peer g[4];
    for (int s = 1; s <= 3; ++s) {
        ASSERT_EQ(rnet_transport_start_lan(&g[s].t, "127.0.0.1:0", loop_text(hub.port()).c_str()), 0);
        ASSERT_EQ(g[s].send(hello(uint8_t(s))), 18);
        EXPECT_EQ(hub.recv(), hello(uint8_t(s)));
        EXPECT_EQ(hub.t.slot_known[s], 1);
        for (int o = 1; o < s; ++o)
            EXPECT_EQ(g[o].recv(), hello(uint8_t(s))) << "earlier guests hear the newcomer";
    }
    EXPECT_EQ(hub.t.peer_known, 1);
    for (int from = 1; from <= 3; ++from) {
        Bytes d = input(uint8_t(from), 40 + uint32_t(from));
        ASSERT_EQ(g[from].send(d), int(d.size()));
        EXPECT_EQ(hub.recv(), d);
        for (int to = 1; to <= 3; ++to) {
            if (to == from)
                EXPECT_TRUE(g[to].recv(30).empty()) << from << " heard itself";
            else
                EXPECT_EQ(g[to].recv(), d) << from << " -> " << to;
        }
    }
    Bytes d = input(0, 9);
    EXPECT_EQ(hub.send(d), int(d.size()));
    for (int s = 1; s <= 3; ++s)
        EXPECT_EQ(g[s].recv(), d);
    EXPECT_EQ(hub.t.slot_known[0], 0) << "seat 0 is the hub itself";
}

TEST(NetTransportLanHub, StartAndDelaySyncAreRelayedWithoutLearningAndOnlyFromASeat)
{
    HubOfTwo two;
    Peer &hub = two.hub, &g1 = two.g1, &g2 = two.g2;
    ASSERT_TRUE(two.seated);
    const sockaddr_in seat1 = hub.t.slot_addr[1];
    uint8_t buf[32];
    // Offset 10 of these holds a tick or a delay: 1 here, which must not re-point seat 1.
    int n = rnet_proto_encode_start(buf, sizeof buf, kMagic, kSession, 1);
    Bytes start(buf, buf + n);
    n = rnet_proto_encode_delay_sync(buf, sizeof buf, kMagic, kSession, 1, 0);
    Bytes delay(buf, buf + n);
    RawSender stranger;
    for (const Bytes& d : {start, delay}) {
        g2.send(d);
        EXPECT_EQ(hub.recv(), d);
        EXPECT_TRUE(same(hub.t.slot_addr[1], seat1));
        EXPECT_EQ(g1.recv(), d);
        // From an address that holds no seat they are neither taken nor relayed.
        stranger.send_to(hub.port(), d);
        EXPECT_TRUE(hub.recv(30).empty());
        EXPECT_TRUE(g1.recv(30).empty());
    }
}

TEST(NetTransportLanHub, LearnsAndRelaysOnlyItsOwnSession)
{
    HubOfTwo two;
    Peer &hub = two.hub, &g1 = two.g1, &g2 = two.g2;
    ASSERT_TRUE(two.seated);
    const sockaddr_in seat1 = hub.t.slot_addr[1];

    // Each claims seat 1 from a stranger's address.
    Bytes other_session = hello(1, kSession + 1);
    Bytes bad_trailer = hello(1);
    bad_trailer.back() ^= 0xFF;
    Bytes bad_magic = hello(1);
    bad_magic[0] ^= 0xFF;
    wire_fixtures::seal(bad_magic);
    Bytes stray(14, 0);
    stray[10] = 1;
    RawSender stranger;
    for (const Bytes& d : {other_session, bad_trailer, bad_magic, stray}) {
        stranger.send_to(hub.port(), d);
        EXPECT_EQ(hub.recv(), d) << "delivered for the session to refuse";
        EXPECT_TRUE(same(hub.t.slot_addr[1], seat1));
        EXPECT_TRUE(g1.recv(20).empty());
        EXPECT_TRUE(g2.recv(20).empty());
    }
    for (const auto& h : wire_fixtures::hostile_datagrams()) {
        if (h.bytes.empty())
            continue;
        stranger.send_to(hub.port(), h.bytes);
        EXPECT_EQ(hub.recv(), h.bytes) << h.name;
        EXPECT_TRUE(same(hub.t.slot_addr[1], seat1)) << h.name;
        for (int s = 3; s < RNET_TRANSPORT_SEATS; ++s)
            EXPECT_EQ(hub.t.slot_known[s], 0) << h.name;
    }
    EXPECT_TRUE(g2.recv(20).empty()) << "nothing hostile was relayed";
}

// A seat belongs to the address of its HELLO for the whole session: a third socket that names seat 1
// afterwards, or a seat no HELLO took, has its INPUT, BYE and HELLO dropped, neither relayed nor
// handed on.
TEST(NetTransportLanHub, ASeatStaysWithTheAddressOfItsFirstDatagram)
{
    HubOfTwo two;
    Peer &hub = two.hub, &g1 = two.g1, &g2 = two.g2;
    ASSERT_TRUE(two.seated);
    const sockaddr_in seat1 = hub.t.slot_addr[1];
    uint8_t buf[32];
    int n = rnet_proto_encode_bye(buf, sizeof buf, kMagic, kSession, 1);
    const Bytes bye1(buf, buf + n);
    n = rnet_proto_encode_bye(buf, sizeof buf, kMagic, kSession, 3);
    const Bytes bye3(buf, buf + n);
    RawSender forger;
    // Seat 1 is the guest's; seat 3, not taken by a HELLO, is no one's to leave.
    for (const Bytes& d : {input(1, 7), bye1, hello(1), bye3, input(3, 7)}) {
        forger.send_to(hub.port(), d);
        EXPECT_TRUE(hub.recv(30).empty());
        EXPECT_TRUE(g2.recv(30).empty());
        EXPECT_TRUE(same(hub.t.slot_addr[1], seat1));
        EXPECT_EQ(hub.t.slot_known[3], 0);
    }
    const Bytes own = input(1, 8);
    g1.send(own);
    EXPECT_EQ(hub.recv(), own);
    EXPECT_EQ(g2.recv(), own);
}

// Under a session key only its holders speak: datagrams without the key's seal claim nothing, the
// members' datagrams travel sealed through the hub and arrive as they were sent, and a copy of a
// member's sealed datagram from another address still cannot take its seat.
TEST(NetTransportLanHub, UnderASessionKeyOnlySealedDatagramsCount)
{
    uint8_t key[RNET_SEAL_KEY_BYTES], other_key[RNET_SEAL_KEY_BYTES];
    std::memset(key, 0x5A, sizeof key);
    std::memset(other_key, 0x5B, sizeof other_key);
    Peer hub, g1, plain;
    ASSERT_EQ(rnet_transport_start_lan_hub(&hub.t, "127.0.0.1:0", kMagic, kSession), 0);
    rnet_transport_set_session_key(&hub.t, key);
    ASSERT_EQ(rnet_transport_start_lan(&g1.t, "127.0.0.1:0", loop_text(hub.port()).c_str()), 0);
    rnet_transport_set_session_key(&g1.t, key);
    ASSERT_EQ(rnet_transport_start_lan(&plain.t, "127.0.0.1:0", loop_text(hub.port()).c_str()), 0);
    RawSender stranger;
    RNetSealKey wrong, right;
    rnet_seal_key_init(&wrong, other_key);
    rnet_seal_key_init(&right, key);

    plain.send(hello(3));
    EXPECT_TRUE(hub.recv(30).empty());
    Bytes forged = hello(4);
    forged.resize(forged.size() + RNET_SEAL_TAG_BYTES);
    rnet_seal_append(&wrong, forged.data(), int(forged.size()) - RNET_SEAL_TAG_BYTES, int(forged.size()));
    stranger.send_to(hub.port(), forged);
    EXPECT_TRUE(hub.recv(30).empty());
    for (int s = 0; s < RNET_TRANSPORT_SEATS; ++s)
        EXPECT_EQ(hub.t.slot_known[s], 0) << s;

    EXPECT_EQ(g1.send(hello(1)), 18);
    EXPECT_EQ(hub.recv(), hello(1));
    EXPECT_EQ(hub.send(input(0, 3)), int(input(0, 3).size()));
    EXPECT_EQ(g1.recv(), input(0, 3));
    // The same sealed bytes replayed from the stranger's address: the seal checks, the seat does not.
    Bytes replay = hello(1);
    replay.resize(replay.size() + RNET_SEAL_TAG_BYTES);
    rnet_seal_append(&right, replay.data(), int(replay.size()) - RNET_SEAL_TAG_BYTES, int(replay.size()));
    stranger.send_to(hub.port(), replay);
    EXPECT_TRUE(hub.recv(30).empty());
    // An unsealed datagram from the member's own seat is no better.
    plain.send(input(1, 4));
    EXPECT_TRUE(hub.recv(30).empty());
    // A hub without the key hands a sealed datagram on, and it does not decode.
    rnet_transport_set_session_key(&hub.t, nullptr);
    g1.send(hello(1));
    const Bytes raw = hub.recv();
    ASSERT_EQ(raw.size(), 18u + RNET_SEAL_TAG_BYTES);
    auto m = std::make_unique<RNetWireMsg>();
    EXPECT_NE(rnet_proto_decode(raw.data(), int(raw.size()), kMagic, m.get()), 0);
}

namespace {

// Agents behind function pointers, as the ICE library would present them.
struct FakeAgent {
    std::deque<Bytes> inbox;
    std::vector<Bytes> sent;
    int fail_send = 0;
};

int fake_send(void* a, const uint8_t* d, int n)
{
    auto* agent = static_cast<FakeAgent*>(a);
    if (agent->fail_send)
        return -1;
    agent->sent.emplace_back(d, d + n);
    return n;
}

int fake_recv(void* a, uint8_t* buf, int cap, int* out)
{
    auto* agent = static_cast<FakeAgent*>(a);
    if (agent->inbox.empty())
        return 1;
    Bytes d = agent->inbox.front();
    agent->inbox.pop_front();
    *out = int(d.size()) < cap ? int(d.size()) : cap;
    std::memcpy(buf, d.data(), size_t(*out));
    return 0;
}

}  // namespace

TEST(NetTransportIceHub, RotatesItsScanRelaysAndDropsRunts)
{
    FakeAgent a1, a3;
    void* agents[8] = {&a1, &a1, nullptr, &a3};  // entry 0 is ignored
    RNetTransport t;
    rnet_transport_init(&t);
    void* none[8] = {};
    EXPECT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, none), -1);
    void* only_host[8] = {&a1};
    EXPECT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, only_host), -1);
    EXPECT_EQ(rnet_transport_start_ice_hub(&t, nullptr, fake_recv, agents), -1);
    ASSERT_EQ(rnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);
    EXPECT_EQ(t.hub_agents[0], nullptr);

    setenv("RNET_SIM_LATENCY_MS", "100", 1);
    a1.inbox = {input(1, 1), input(1, 2)};
    a3.inbox = {Bytes(10, 0), input(3, 1)};
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    ASSERT_EQ(rnet_transport_recv(&t, buf, sizeof buf), int(input(1, 1).size()));
    EXPECT_EQ(Bytes(buf, buf + input(1, 1).size()), input(1, 1));
    EXPECT_EQ(t.next_slot, 2);
    // Seat 3 comes next although seat 1 still has one waiting; its 10-byte runt is skipped.
    ASSERT_GT(rnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_EQ(Bytes(buf, buf + input(3, 1).size()), input(3, 1));
    EXPECT_EQ(t.next_slot, 4);
    ASSERT_GT(rnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_EQ(Bytes(buf, buf + input(1, 2).size()), input(1, 2));
    EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 0);
    unsetenv("RNET_SIM_LATENCY_MS");
    EXPECT_EQ(t.netsim_created, 0) << "the simulator never applies to the ICE hub";
    EXPECT_EQ(t.slot_known[1] + t.slot_known[3], 2);

    EXPECT_EQ(a3.sent, (std::vector<Bytes>{input(1, 1), input(1, 2)}));
    EXPECT_EQ(a1.sent, (std::vector<Bytes>{input(3, 1)}));
    a1.sent.clear();
    a3.sent.clear();

    a3.fail_send = 1;
    EXPECT_EQ(rnet_transport_send(&t, input(0, 1).data(), int(input(0, 1).size())), int(input(0, 1).size()));
    EXPECT_EQ(a1.sent.size(), 1u);
    a1.fail_send = 1;
    EXPECT_EQ(rnet_transport_send(&t, input(0, 1).data(), int(input(0, 1).size())), 0);
    rnet_transport_shutdown(&t);
    EXPECT_EQ(t.mode, RNET_TRANSPORT_IDLE);
}

TEST(NetTransportIce, OneAgentPassesDatagramsThrough)
{
    FakeAgent a;
    RNetTransport t;
    rnet_transport_init(&t);
    t.mode = RNET_TRANSPORT_ICE;
    uint8_t buf[64];
    EXPECT_EQ(rnet_transport_send(&t, buf, 18), -1) << "no send function";
    t.send_fn = fake_send;
    t.recv_fn = fake_recv;
    t.agent_ctx = &a;
    a.inbox = {hello(1)};
    ASSERT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(rnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_EQ(rnet_transport_send(&t, buf, 18), 18);
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(t.pending_valid, 0) << "an agent gives no source address";
    rnet_transport_shutdown(&t);
}

namespace {
uint64_t g_now = 5000;
uint64_t step_clock() { return g_now; }
}  // namespace

TEST(NetTransportNetsim, CreatedOnFirstReceiveAndLearnsFromTheHeldSource)
{
    setenv("RNET_SIM_LATENCY_MS", "50", 1);
    rnet_os_set_monotonic_source(step_clock);
    Peer host, guest;
    ASSERT_EQ(rnet_transport_start_lan(&host.t, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_transport_start_lan(&guest.t, "127.0.0.1:0", loop_text(host.port()).c_str()), 0);
    EXPECT_EQ(host.t.netsim_created, 0);
    guest.send(hello(1));
    ASSERT_EQ(rnet_os_poll_recv(host.t.sock, 1000), 1);
    ::testing::internal::CaptureStderr();
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    EXPECT_EQ(rnet_transport_recv(&host.t, buf, sizeof buf), 0) << "held for the latency";
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("LINK SIMULATOR ENGAGED"), std::string::npos);
    ASSERT_NE(host.t.netsim, nullptr);
    EXPECT_EQ(host.t.netsim->queued, 1u);
    g_now += 50;
    ASSERT_EQ(rnet_transport_recv(&host.t, buf, sizeof buf), 18);
    EXPECT_EQ(host.t.pending_valid, 1);
    EXPECT_EQ(ntohs(host.t.pending_peer.sin_port), guest.port());
    rnet_os_set_monotonic_source(nullptr);
    unsetenv("RNET_SIM_LATENCY_MS");
    ::testing::internal::CaptureStderr();
    rnet_transport_shutdown(&host.t);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("link simulator released"), std::string::npos);
    EXPECT_EQ(host.t.netsim, nullptr);
}

namespace {

// The kernel turns receive stamps on for the whole machine from a deferred work item when the
// first socket asks for them; a datagram taken in before that carries the time of its read, not of
// its arrival. A socket of the test's own holds stamping on and waits until a datagram that sat in
// it for a few milliseconds comes back stamped that much earlier.
struct KernelArrivalStamps {
    RNetSocket sock = rnet_os_socket_create_dgram();
    bool on = false;
    KernelArrivalStamps()
    {
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof self;
        if (rnet_os_bind(sock, &self) != 0 || rnet_os_set_nonblocking(sock) != 0 ||
            rnet_os_setsockopt_arrival_stamps(sock, 1) != 0 ||
            getsockname(sock, reinterpret_cast<sockaddr*>(&self), &len) != 0)
            return;
        for (int attempt = 0; attempt < 400 && !on; ++attempt) {
            const uint8_t probe = 1;
            rnet_os_sendto(sock, &probe, 1, &self);
            rnet_os_sleep_micros(5000);
            uint8_t got = 0;
            uint64_t arrived = 0;
            while (rnet_os_recvfrom_stamped(sock, &got, 1, nullptr, nullptr, &arrived) == 1)
                on = rnet_os_monotonic_ms() - arrived >= 4;
        }
    }
    ~KernelArrivalStamps() { rnet_os_socket_destroy(&sock); }
};

}  // namespace

// A datagram that waited in the socket while the receiver was busy for longer than the simulated
// latency has been on the link long enough: the first read after the stall delivers it.
TEST(NetTransportNetsim, ADatagramThatWaitedOutTheLatencyInTheSocketIsDueAtOnce)
{
    const KernelArrivalStamps stamps;
    ASSERT_TRUE(stamps.on) << "the kernel never stamped a datagram with its arrival";
    setenv("RNET_SIM_LATENCY_MS", "200", 1);
    Peer host, guest;
    ASSERT_EQ(rnet_transport_start_lan(&host.t, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_transport_start_lan(&guest.t, "127.0.0.1:0", loop_text(host.port()).c_str()), 0);
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_transport_recv(&host.t, buf, sizeof buf), 0);
    ASSERT_NE(host.t.netsim, nullptr);
    guest.send(hello(1));
    ASSERT_EQ(rnet_os_poll_recv(host.t.sock, 1000), 1);
    rnet_os_sleep_micros(300000);
    EXPECT_EQ(rnet_transport_recv(&host.t, buf, sizeof buf), 18) << "held again for the latency after the stall";
    unsetenv("RNET_SIM_LATENCY_MS");
    rnet_transport_shutdown(&host.t);
    ::testing::internal::GetCapturedStderr();
}

// Every allocation made from this executable's own objects (the library included) is counted; the
// linker routes them here.
namespace {
std::atomic<long> g_allocations{0};
}

long net_test_allocations() { return g_allocations.load(); }

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void* __real__Znwm(size_t n);
void* __real__Znam(size_t n);
void* __wrap_malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, n);
}
void* __wrap__Znwm(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __real__Znwm(n);
}
void* __wrap__Znam(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __real__Znam(n);
}
}

TEST(NetTransportLanHub, SendAndReceiveAllocateNothingOnceTheSimulatorExists)
{
    setenv("RNET_SIM_LATENCY_MS", "1", 1);
    RNetTransport hub, g1, g2;
    for (RNetTransport* t : {&hub, &g1, &g2})
        rnet_transport_init(t);
    ASSERT_EQ(rnet_transport_start_lan_hub(&hub, "127.0.0.1:0", kMagic, kSession), 0);
    std::string at = loop_text(bound_port(hub));
    ASSERT_EQ(rnet_transport_start_lan(&g1, "127.0.0.1:0", at.c_str()), 0);
    ASSERT_EQ(rnet_transport_start_lan(&g2, "127.0.0.1:0", at.c_str()), 0);
    uint8_t d1[32], d2[32], buf[RNET_WIRE_BUFFER_BYTES];
    int n1 = rnet_proto_encode_hello(d1, sizeof d1, kMagic, kSession, 1, 3, 0);
    int n2 = rnet_proto_encode_hello(d2, sizeof d2, kMagic, kSession, 2, 3, 0);
    // Until it has one of each: the first receive creates each simulator, the one allowed allocation.
    auto take = [&](RNetTransport* t) {
        for (int i = 0; i < 2000; ++i) {
            if (rnet_transport_recv(t, buf, sizeof buf) > 0)
                return true;
            rnet_os_poll_recv(t->sock, 1);
        }
        return false;
    };
    ::testing::internal::CaptureStderr();
    rnet_transport_send(&g1, d1, n1);
    ASSERT_TRUE(take(&hub));
    rnet_transport_send(&g2, d2, n2);
    ASSERT_TRUE(take(&hub));
    ASSERT_TRUE(take(&g1));
    rnet_transport_recv(&g2, buf, sizeof buf);
    ASSERT_NE(g2.netsim, nullptr);
    long before = g_allocations.load();
    int delivered = 0;
    for (int i = 0; i < 50; ++i) {
        rnet_transport_send(&g1, d1, n1);
        rnet_transport_send(&g2, d2, n2);
        rnet_transport_send(&hub, d1, n1);
        delivered += take(&hub) + take(&hub) + take(&g1) + take(&g1) + take(&g2) + take(&g2);
    }
    long after = g_allocations.load();
    for (RNetTransport* t : {&hub, &g1, &g2})
        rnet_transport_shutdown(t);
    ::testing::internal::GetCapturedStderr();
    unsetenv("RNET_SIM_LATENCY_MS");
    EXPECT_EQ(delivered, 300);
    EXPECT_EQ(after, before);
}

// Over the test bed's veth pair (netns_run --veth): a guest on 10.99.0.2 reaches a learning host
// on 10.99.0.1.
TEST(NetTransportVeth, GuestAndHostTalkAcrossThePair)
{
    RNetTransport probe;
    rnet_transport_init(&probe);
    ASSERT_EQ(rnet_transport_start_lan(&probe, "10.99.0.1:0", ""), 0) << "no veth pair in this namespace";
    rnet_transport_shutdown(&probe);
    Peer host, guest;
    ASSERT_EQ(rnet_transport_start_lan(&host.t, "10.99.0.1:0", ""), 0);
    std::string at = "10.99.0.1:" + std::to_string(host.port());
    ASSERT_EQ(rnet_transport_start_lan(&guest.t, "10.99.0.2:0", at.c_str()), 0);
    ASSERT_EQ(guest.send(hello(2)), 18);
    Bytes got = host.recv();
    ASSERT_TRUE(host.take(got));
    EXPECT_EQ(host.t.peer.sin_addr.s_addr, inet_addr("10.99.0.2"));
    ASSERT_EQ(host.send(input(0, 1)), int(input(0, 1).size()));
    EXPECT_EQ(guest.recv(), input(0, 1));
}
