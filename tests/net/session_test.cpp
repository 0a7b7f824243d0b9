// Peer sessions in one process over real loopback sockets. Two sessions talk through a small relay
// socket owned by the test, which forwards, counts, drops or injects datagrams; time moves through
// the sessions' clock callback (liveness through the replaceable monotonic clock).
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "session_internal.h"

#include "wire_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using wire_fixtures::Bytes;

namespace {

constexpr uint32_t kSid = 0x5E55;
constexpr uint16_t kRelayPort = 40100;

uint64_t g_clock = 10000;
uint64_t test_clock(void*) { return g_clock; }

// The payload a seat plays at a tick: every peer can recompute it.
void payload_for(uint32_t seat, uint32_t tick, uint8_t* out)
{
    uint32_t x = (seat + 1) * 0x9E3779B9u ^ (tick + 7) * 0x85EBCA6Bu;
    for (int i = 0; i < 8; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
}

struct Peer {
    RNetSession* s = nullptr;
    uint32_t seat = 0;
    std::vector<uint32_t> published;       // ticks in order
    std::vector<uint32_t> published_hash;  // confirmation hash of each published tick
    uint32_t samples = 0;
};

void sample(uint32_t tick, RNetInputFrame* out, void* user)
{
    auto* p = static_cast<Peer*>(user);
    ++p->samples;
    out->payload_len = 8;
    payload_for(p->seat, tick, out->payload);
}

void publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user)
{
    auto* p = static_cast<Peer*>(user);
    p->published.push_back(tick);
    p->published_hash.push_back(rnet_session_confirm_hash(tick, frames, count));
}

RNetSessionConfig config(uint8_t seats, uint8_t slot, uint8_t delay = 2, uint32_t occupied = 0)
{
    RNetSessionConfig c{};
    c.seats = seats;
    c.local_slot = slot;
    c.input_delay = delay;
    c.input_redundancy = 3;
    c.session_id = kSid;
    c.magic = RNET_WIRE_MAGIC;
    c.occupied_mask = occupied;
    return c;
}

RNetSession* make(Peer* p, const RNetSessionConfig& c, bool clock = true)
{
    RNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    cb.clock_ms = clock ? test_clock : nullptr;
    cb.user = p;
    p->seat = c.local_slot;
    p->s = rnet_session_create(&c, &cb);
    return p->s;
}

std::string at(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

uint16_t type_of(const Bytes& d) { return d.size() >= 6 ? uint16_t(d[4] | d[5] << 8) : 0; }

// A UDP socket between two sessions on fixed ports (each test has a network namespace of its own).
// Datagrams from side 0 go to side 1 and back; a filter may drop them, and the test may inject.
struct Relay {
    int fd = -1;
    uint16_t port[2] = {40001, 40002};
    std::function<bool(int from, const Bytes&)> pass;  // false drops
    std::vector<Bytes> seen[2];
    bool record = false;

    Relay()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kRelayPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Relay() { close(fd); }

    void send_raw(int side, const uint8_t* d, size_t n)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port[side]);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, d, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send_to(int side, const Bytes& d) { send_raw(side, d.data(), d.size()); }

    void forward()
    {
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                return;
            int side = ntohs(from.sin_port) == port[0] ? 0 : 1;
            if (!record && !pass) {
                send_raw(1 - side, buf, size_t(n));
                continue;
            }
            Bytes d(buf, buf + n);
            if (record)
                seen[side].push_back(d);
            if (!pass || pass(side, d))
                send_to(1 - side, d);
        }
    }
};

struct Pair {
    Relay relay;
    Peer p[2];

    bool start(const RNetSessionConfig& c0, const RNetSessionConfig& c1, bool clock = true)
    {
        if (!make(&p[0], c0, clock) || !make(&p[1], c1, clock))
            return false;
        return rnet_session_start_lan(p[0].s, at(relay.port[0]).c_str(), at(kRelayPort).c_str()) == 0 &&
               rnet_session_start_lan(p[1].s, at(relay.port[1]).c_str(), at(kRelayPort).c_str()) == 0;
    }
    ~Pair()
    {
        rnet_session_destroy(p[0].s);
        rnet_session_destroy(p[1].s);
    }
    void step(uint64_t ms = 1)
    {
        g_clock += ms;
        for (auto& q : p) {
            rnet_session_pump(q.s);
            relay.forward();
        }
    }
    bool run_until(const std::function<bool()>& done, int steps = 2000)
    {
        for (int i = 0; i < steps; ++i) {
            if (done())
                return true;
            step();
        }
        return done();
    }
    bool both_running()
    {
        return rnet_session_is_running(p[0].s) && rnet_session_is_running(p[1].s);
    }
    // Each side admits and advances as far as it can on this step.
    void admit_step()
    {
        for (auto& q : p)
            while (rnet_session_try_admit(q.s, rnet_session_sim_tick(q.s)))
                rnet_session_advance(q.s);
        step();
    }
    bool admit_until(uint32_t tick, int steps = 20000)
    {
        for (int i = 0; i < steps; ++i) {
            if (rnet_session_sim_tick(p[0].s) >= tick && rnet_session_sim_tick(p[1].s) >= tick)
                return true;
            admit_step();
        }
        return false;
    }
    // Only `seat` asks for admission while both pump, until it reaches `tick` (at most 200 steps).
    void admit_alone_until(int seat, uint32_t tick)
    {
        RNetSession* s = p[seat].s;
        for (int i = 0; i < 200 && rnet_session_sim_tick(s) < tick; ++i) {
            while (rnet_session_try_admit(s, rnet_session_sim_tick(s)))
                rnet_session_advance(s);
            step();
        }
    }
};

class NetSession : public ::testing::Test {
protected:
    void SetUp() override { g_clock = 10000; }
};

TEST_F(NetSession, CreationRefusesBadSeatsAndSlots)
{
    struct Case {
        uint8_t seats, slot, relay;
        bool ok, observer;
    };
    const Case cases[] = {
        {1, 0, 0, false, false}, {9, 0, 0, false, false}, {2, 3, 0, false, false}, {2, 2, 0, true, true},
        {2, 2, 2, true, true},   {2, 2, 5, true, true},   {2, 2, 1, false, false}, {8, 7, 0, true, false},
    };
    for (const Case& k : cases) {
        Peer p;
        RNetSessionConfig c = config(k.seats, k.slot);
        c.relay_slot = k.relay;
        RNetSession* s = make(&p, c);
        EXPECT_EQ(s != nullptr, k.ok) << int(k.seats) << "/" << int(k.slot) << "/" << int(k.relay);
        if (s) {
            EXPECT_EQ(rnet_session_is_observer(s), int(k.observer));
        }
        rnet_session_destroy(s);
    }
    RNetSessionCallbacks cb{};
    RNetSessionConfig c = config(2, 0);
    EXPECT_EQ(rnet_session_create(&c, &cb), nullptr);  // no sample_local or publish
    EXPECT_EQ(rnet_session_local_slot(nullptr), -1);
    EXPECT_EQ(rnet_session_try_admit(nullptr, 0), 0);
    EXPECT_STREQ(rnet_admit_stall_name(8), "unknown");
    EXPECT_STREQ(rnet_admit_stall_name(6), "wait_remote_input");
    EXPECT_STREQ(rnet_version_string(), "0.1.0");
}

TEST_F(NetSession, FirstPumpSaysHelloAndReadyThenTheHostStartsOnce)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 6), config(2, 1, 2)));
    pr.relay.record = true;
    pr.step();
    std::vector<uint16_t> first;
    for (const Bytes& d : pr.relay.seen[0])
        first.push_back(type_of(d));
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], RNET_MSG_HELLO);
    EXPECT_EQ(first[1], RNET_MSG_READY);
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    int starts = 0;
    for (const Bytes& d : pr.relay.seen[0])
        starts += type_of(d) == RNET_MSG_START;
    EXPECT_EQ(starts, 1);
    // The guest adopted the host's delay and seeded ticks 0..5 with neutral frames.
    EXPECT_EQ(rnet_session_committed_delay(pr.p[1].s), 6u);
    for (uint32_t t = 0; t < 6; ++t) {
        RNetInputFrame f{};
        ASSERT_TRUE(rnet_session_peek_input(pr.p[1].s, 1, t, &f)) << t;
        EXPECT_EQ(f.payload_len, 0);
    }
    // A READY arriving afterwards makes the host say START again; the running guest ignores it.
    uint8_t buf[64];
    Bytes ready(buf, buf + rnet_proto_encode_ready(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1));
    pr.relay.seen[0].clear();
    pr.relay.send_to(0, ready);
    pr.step();
    starts = 0;
    for (const Bytes& d : pr.relay.seen[0])
        starts += type_of(d) == RNET_MSG_START;
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(rnet_session_sim_tick(pr.p[1].s), 0u);
}

TEST_F(NetSession, HostDelayOutsideTwoToTwentyIsNotAdopted)
{
    for (uint8_t d : {uint8_t(1), uint8_t(21)}) {
        Pair pr;
        ASSERT_TRUE(pr.start(config(2, 0, d), config(2, 1, 3)));
        ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
        EXPECT_EQ(rnet_session_committed_delay(pr.p[1].s), 3u) << int(d);
    }
}

TEST_F(NetSession, LockstepPublishesTheSameFramesOnBothPeersInSeatOrder)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(300));
    ASSERT_GE(pr.p[0].published.size(), 300u);
    ASSERT_GE(pr.p[1].published.size(), 300u);
    for (uint32_t t = 0; t < 300; ++t) {
        EXPECT_EQ(pr.p[0].published[t], t);
        EXPECT_EQ(pr.p[0].published_hash[t], pr.p[1].published_hash[t]) << t;
    }
    RNetSessionStats st{};
    rnet_session_get_stats(pr.p[0].s, &st);
    EXPECT_GE(st.admit_ok, 300u);
    EXPECT_EQ(st.desync, 0u);
    EXPECT_STREQ(st.ice_path, "lan");
    EXPECT_STREQ(st.ice_local, "");
    EXPECT_GT(st.input_sends, 0u);
}

TEST_F(NetSession, UnoccupiedSeatNeverBlocksStartOrAdmission)
{
    Pair pr;
    // Three seats, seat 2 empty: frames for it are neutral and nobody waits for it.
    ASSERT_TRUE(pr.start(config(3, 0, 2, 0b011), config(3, 1, 2, 0b011)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(100));
    RNetInputFrame f{};
    ASSERT_EQ(rnet_session_peek_remote_input(pr.p[0].s, 2, 50, &f), 1);
    EXPECT_EQ(f.tick, 50u);
    EXPECT_EQ(f.payload_len, 0);
    EXPECT_EQ(pr.p[0].published_hash, std::vector<uint32_t>(pr.p[1].published_hash.begin(),
                                                             pr.p[1].published_hash.begin() +
                                                                 long(pr.p[0].published_hash.size())));
}

TEST_F(NetSession, StallIsReportedLiveAndNamed)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 0), config(2, 1, 0)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    pr.relay.pass = [](int from, const Bytes&) { return from != 1; };  // the guest's inputs vanish
    EXPECT_EQ(rnet_session_try_admit(pr.p[0].s, 0), 0);
    g_clock += 300;
    RNetSessionStats st{};
    rnet_session_get_stats(pr.p[0].s, &st);
    EXPECT_EQ(st.stall, uint32_t(RNET_STALL_WAIT_REMOTE));
    EXPECT_EQ(st.stall_ms, 300u);
    EXPECT_EQ(st.stall_streaks, 1u);
    EXPECT_EQ(rnet_session_try_admit(pr.p[0].s, 5), 0);
    rnet_session_get_stats(pr.p[0].s, &st);
    EXPECT_EQ(st.stall, uint32_t(RNET_STALL_SIM_MISMATCH));
    EXPECT_EQ(st.consec_stalls, 2u);
    EXPECT_EQ(st.stall_streaks, 1u);
}

TEST_F(NetSession, BundlesRepeatTheWindowAndCatchUpSixtyFourTicks)
{
    struct Case {
        uint8_t delay;
        uint32_t ticks;  // the peer acknowledges nothing while the local side runs this far
        std::vector<int> counts;
    };
    const Case cases[] = {
        {0, 0, {1}},                  // tick 0 alone at the start
        {5, 0, {6}},                  // the seeded prefix 0..4 and the sampled tick 5
        {0, 100, {21, 21, 21, 1}},    // 64 unacknowledged ticks
        {5, 100, {21, 21, 21, 1}},
    };
    for (const Case& k : cases) {
        Pair pr;
        ASSERT_TRUE(pr.start(config(2, 0, k.delay), config(2, 1, k.delay)));
        ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
        pr.relay.pass = [](int, const Bytes&) { return false; };
        RNetSession* s = pr.p[0].s;
        for (uint32_t t = 0; t < k.ticks; ++t) {
            rnet_session_prepare_local_tip(s, t);
            rnet_session_advance(s);
        }
        pr.relay.forward();
        pr.relay.record = true;
        g_clock += 10;
        rnet_session_prepare_local_tip(s, k.ticks);
        pr.relay.forward();
        std::vector<int> counts;
        RNetWireMsg m;
        for (const Bytes& d : pr.relay.seen[0])
            if (rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) == 0 && m.type == RNET_MSG_INPUT)
                counts.push_back(int(m.frame_count));
        EXPECT_EQ(counts, k.counts) << int(k.delay) << "/" << k.ticks;
    }
}

TEST_F(NetSession, ThreeSeatsCarryAnAckBlockAndTwoDoNot)
{
    for (uint8_t seats : {uint8_t(2), uint8_t(3)}) {
        Pair pr;
        ASSERT_TRUE(pr.start(config(seats, 0, 2, 0b011), config(seats, 1, 2, 0b011)));
        ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
        pr.relay.record = true;
        ASSERT_TRUE(pr.admit_until(20));
        RNetWireMsg m;
        int inputs = 0;
        for (const Bytes& d : pr.relay.seen[1])
            if (rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) == 0 && m.type == RNET_MSG_INPUT) {
                ++inputs;
                EXPECT_EQ(m.ack_count, seats >= 3 ? seats : 0);
            }
        EXPECT_GT(inputs, 0);
    }
}

// The parts of the record that bad input must leave alone.
struct Snapshot {
    Bytes bytes;
    explicit Snapshot(const RNetSession* s)
    {
        auto add = [&](const void* p, size_t n) {
            auto* b = static_cast<const uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        add(&s->local_ring, sizeof s->local_ring);
        add(s->remote_ring, sizeof s->remote_ring);
        add(&s->sim_tick, sizeof s->sim_tick);
        add(&s->delay, sizeof s->delay);
        add(&s->pending, sizeof s->pending);
        add(&s->pending_delay, sizeof s->pending_delay);
        add(&s->pending_tick, sizeof s->pending_tick);
        add(&s->state, sizeof s->state);
        for (const auto& c : s->local_confirm) {
            add(&c.tick, sizeof c.tick);
            add(&c.hash, sizeof c.hash);
            add(&c.valid, sizeof c.valid);
        }
        add(s->remote_confirm, sizeof s->remote_confirm);
        add(&s->desync, sizeof s->desync);
        add(&s->desync_tick, sizeof s->desync_tick);
        add(&s->desync_local_hash, sizeof s->desync_local_hash);
        add(&s->desync_remote_hash, sizeof s->desync_remote_hash);
        add(&s->admit_ok, sizeof s->admit_ok);
        add(&s->stall_code, sizeof s->stall_code);
        add(&s->consec_stalls, sizeof s->consec_stalls);
        add(&s->stall_streaks, sizeof s->stall_streaks);
        add(&s->peer_held_pair, sizeof s->peer_held_pair);
        add(&s->ready, sizeof s->ready);
        add(&s->gone_mask, sizeof s->gone_mask);
        add(&s->bye_received, sizeof s->bye_received);
    }
};

Bytes encode(int n, const uint8_t* buf) { return Bytes(buf, buf + (n > 0 ? n : 0)); }

Bytes input_dg(uint8_t sender, uint32_t tick, uint8_t fill, uint16_t epoch = 0, uint32_t session = kSid)
{
    RNetInputFrame f{};
    f.tick = tick;
    f.payload_len = 8;
    f.valid = 1;
    std::memset(f.payload, fill, 8);
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    return encode(rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, session, sender, epoch, 0, &f, 1), buf);
}

Bytes hello_dg(uint8_t seats, uint8_t version)
{
    uint8_t buf[64];
    Bytes d = encode(rnet_proto_encode_hello(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1, seats, 2), buf);
    d[13] = version;  // header (10), sender, seats, delay, then the version
    wire_fixtures::seal(d);
    return d;
}

// Running on predictions, one side's INPUTs are lost for a few ticks while a later frame arrives on
// its own (a late or reordered datagram): the receiver acknowledges the last tick it holds without
// a gap, so the sender repeats the missing ones and every tick arrives. An acknowledgement of the
// newest tick held would leave the gap for good. Two seats acknowledge in the INPUT's tick, three
// in its ack block.
TEST_F(NetSession, AGapBelowAHeldTickIsResentUntilFilled)
{
    for (uint8_t seats : {uint8_t(2), uint8_t(3)}) {
        Pair pr;
        const uint8_t d = 2;
        ASSERT_TRUE(pr.start(config(seats, 0, d, 0b011), config(seats, 1, d, 0b011)));
        ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
        bool drop = false;
        pr.relay.pass = [&](int from, const Bytes& dg) {
            return !(drop && from == 0 && type_of(dg) == RNET_MSG_INPUT);
        };
        const uint32_t last = 40;
        for (uint32_t t = 0; t <= last; ++t) {
            drop = t >= 10 && t < 16;
            if (t == 13) {
                // The frame of wire tick 16, sampled at tick 14, arriving alone ahead of the lost ones.
                RNetInputFrame f{};
                f.tick = 16;
                f.payload_len = 8;
                f.valid = 1;
                payload_for(0, 16 - d, f.payload);
                uint8_t buf[RNET_WIRE_BUFFER_BYTES];
                const int n = rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 0, 0, 0, &f, 1);
                pr.relay.send_to(1, encode(n, buf));
            }
            for (auto& q : pr.p) {
                rnet_session_prepare_local_tip(q.s, t);
                if (t < last)
                    rnet_session_advance(q.s);
            }
            pr.step(2);
        }
        for (int i = 0; i < 20; ++i) {
            for (auto& q : pr.p)
                rnet_session_prepare_local_tip(q.s, last);
            pr.step(4);
        }
        std::vector<uint32_t> missing;
        for (uint32_t t = 0; t <= last + d; ++t)
            if (!rnet_session_peek_input(pr.p[1].s, 0, t, nullptr))
                missing.push_back(t);
        EXPECT_EQ(missing, std::vector<uint32_t>{}) << int(seats) << " seats";
    }
}

// A peer whose admission stalled may stop asking for a while (starvation control waits for the
// other to run ahead): its confirmations must still reach the other, or neither ever runs again.
TEST_F(NetSession, AStalledPeerThatStopsAskingStillRepeatsItsConfirmations)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(20));
    bool drop = true;
    pr.relay.pass = [&](int from, const Bytes& dg) {
        return !(drop && from == 0 && type_of(dg) == RNET_MSG_INPUT_CONFIRM);
    };
    // The host runs ahead on the guest's confirmations until the guest's inputs run out; the guest
    // never sees the host's and stays behind.
    for (int i = 0; i < 50; ++i)
        pr.admit_step();
    const uint32_t host_at = rnet_session_sim_tick(pr.p[0].s), guest_at = rnet_session_sim_tick(pr.p[1].s);
    ASSERT_GT(host_at, guest_at);
    RNetSessionStats st{};
    rnet_session_get_stats(pr.p[1].s, &st);
    ASSERT_EQ(st.stall, uint32_t(RNET_STALL_WAIT_CONFIRM));
    // From here on only the guest asks; the host only pumps.
    drop = false;
    pr.admit_alone_until(1, host_at);
    EXPECT_EQ(rnet_session_sim_tick(pr.p[1].s), host_at);
}

// The peer that admits the last tick of a match first stops asking and only pumps while it
// lingers before its goodbye; the other may still be waiting for its confirmations of the last
// ticks, which were lost, and must get them again.
TEST_F(NetSession, APeerThatAdmittedItsLastTickStillRepeatsItsConfirmations)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(20));
    bool drop = true;
    pr.relay.pass = [&](int from, const Bytes& dg) {
        return !(drop && from == 0 && type_of(dg) == RNET_MSG_INPUT_CONFIRM);
    };
    // The host plays to the end on the guest's confirmations, its last attempt an admission; the
    // guest sees none of the host's and stays behind.
    const uint32_t end = rnet_session_sim_tick(pr.p[1].s) + 2;
    for (int i = 0; i < 200 && rnet_session_sim_tick(pr.p[0].s) < end; ++i) {
        if (rnet_session_try_admit(pr.p[0].s, rnet_session_sim_tick(pr.p[0].s)))
            rnet_session_advance(pr.p[0].s);
        while (rnet_session_try_admit(pr.p[1].s, rnet_session_sim_tick(pr.p[1].s)))
            rnet_session_advance(pr.p[1].s);
        pr.step();
    }
    ASSERT_EQ(rnet_session_sim_tick(pr.p[0].s), end);
    ASSERT_LT(rnet_session_sim_tick(pr.p[1].s), end);
    RNetSessionStats st{};
    rnet_session_get_stats(pr.p[0].s, &st);
    ASSERT_EQ(st.consec_stalls, 0u);
    // Lingering: only the guest asks, the host only pumps.
    drop = false;
    pr.admit_alone_until(1, end);
    EXPECT_GE(rnet_session_sim_tick(pr.p[1].s), end);
}

// When the link loses every repeat of those confirmations while the first peer lingers, its
// goodbye still brings the last one: the other plays the last tick before it sees the peer gone.
TEST_F(NetSession, TheGoodbyeCarriesTheConfirmationOfTheLastTick)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(20));
    pr.relay.pass = [&](int from, const Bytes& dg) { return !(from == 0 && type_of(dg) == RNET_MSG_INPUT_CONFIRM); };
    const uint32_t end = rnet_session_sim_tick(pr.p[1].s) + 1;
    for (int i = 0; i < 200 && rnet_session_sim_tick(pr.p[0].s) < end; ++i) {
        if (rnet_session_try_admit(pr.p[0].s, rnet_session_sim_tick(pr.p[0].s)))
            rnet_session_advance(pr.p[0].s);
        while (rnet_session_try_admit(pr.p[1].s, rnet_session_sim_tick(pr.p[1].s)))
            rnet_session_advance(pr.p[1].s);
        pr.step();
    }
    ASSERT_EQ(rnet_session_sim_tick(pr.p[0].s), end);
    ASSERT_EQ(rnet_session_sim_tick(pr.p[1].s), end - 1);
    ASSERT_EQ(rnet_session_send_bye(pr.p[0].s), 0);
    pr.step();
    ASSERT_EQ(rnet_session_peer_gone(pr.p[1].s, 0), 1);
    EXPECT_EQ(rnet_session_try_admit(pr.p[1].s, end - 1), 1);
    EXPECT_EQ(rnet_session_input_desync(pr.p[1].s, nullptr, nullptr, nullptr), 0);
}

TEST_F(NetSession, BadInputLeavesRingsTickDelayAndStatisticsAlone)
{
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    // Side 1 is the test itself speaking as seat 1 through the relay socket; side 0 the session.
    Pair pr;
    ASSERT_TRUE(make(&pr.p[0], config(2, 0, 2)));
    ASSERT_EQ(rnet_session_start_lan(pr.p[0].s, at(pr.relay.port[0]).c_str(), at(kRelayPort).c_str()), 0);
    RNetSession* s = pr.p[0].s;
    auto deliver = [&](const Bytes& d) {
        pr.relay.send_to(0, d);
        g_clock += 1;
        rnet_session_pump(s);
        pr.relay.forward();
    };
    deliver(encode(rnet_proto_encode_hello(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1, 2, 2), buf));
    deliver(encode(rnet_proto_encode_ready(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1), buf));
    ASSERT_TRUE(rnet_session_is_running(s));
    // Move on to tick 40 with both seats' inputs and a real delay change pending at tick 52.
    rnet_session_set_sim_tick(s, 40);
    rnet_session_prepare_local_tip(s, 40);
    for (uint32_t t = 29; t < 44; ++t)
        deliver(input_dg(1, t, uint8_t(t)));
    rnet_session_set_sim_tick(s, 40);
    deliver(encode(rnet_proto_encode_delay_sync(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 4, 52), buf));
    ASSERT_EQ(s->pending, 1);
    const uint16_t epoch = 0;

    struct Case {
        const char* name;
        Bytes d;
        bool counted;  // decodes with our session id, so it refreshes liveness and pkts_rx
    };
    Bytes old_sync = encode(rnet_proto_encode_delay_sync(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 6, 30), buf);
    Bytes stale_confirm =
        encode(rnet_proto_encode_input_confirm(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1, epoch + 1, 41, 123), buf);
    Bytes rb = encode(rnet_proto_encode_rb_resolved(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 1, 41), buf);
    rb.resize(rb.size() + 2);
    ASSERT_GT(rnet_proto_tag_rb_epoch(rb.data(), int(rb.size()) - 2, int(rb.size()), epoch + 3), 0);
    const Case cases[] = {
        {"wrong session id", input_dg(1, 44, 0xAA, epoch, kSid + 1), false},
        {"stale epoch INPUT", input_dg(1, 44, 0xAA, epoch + 1), true},
        {"stale epoch INPUT_CONFIRM", stale_confirm, true},
        {"stale epoch rb message", rb, true},
        {"INPUT from a sender beyond the seats", input_dg(2, 44, 0xAA), true},
        {"INPUT from the local seat", input_dg(0, 44, 0xAA), true},
        {"frame too far ahead", input_dg(1, 40 + 2 + 3 + 9, 0xAA), true},
        {"frame too old", input_dg(1, 20, 0xAA), true},
        {"second copy of a held tick", input_dg(1, 41, 0xEE), true},
        {"own BYE", encode(rnet_proto_encode_bye(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 0), buf), true},
        {"READY from an observer slot", encode(rnet_proto_encode_ready(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 2), buf),
         true},
        {"HELLO with another seat count", hello_dg(3, 2), true},
        {"HELLO with version 3", hello_dg(2, 3), true},
        {"HELLO with version 0", hello_dg(2, 0), true},
        {"START while running", encode(rnet_proto_encode_start(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 7), buf), true},
        {"replayed older DELAY_SYNC", old_sync, true},
    };
    for (const Case& k : cases) {
        ASSERT_FALSE(k.d.empty()) << k.name;
        Snapshot before(s);
        RNetSessionStats st0{};
        rnet_session_get_stats(s, &st0);
        const int mismatch0 = rnet_session_peer_wire_version_mismatch(s);
        g_clock += 5;
        pr.relay.send_to(0, k.d);
        rnet_session_pump(s);
        pr.relay.forward();
        Snapshot after(s);
        EXPECT_EQ(before.bytes, after.bytes) << k.name;
        RNetSessionStats st1{};
        rnet_session_get_stats(s, &st1);
        EXPECT_EQ(st1.pkts_rx - st0.pkts_rx, k.counted ? 1u : 0u) << k.name;
        if (!k.counted) {
            EXPECT_EQ(st1.rx_age_ms[1], st0.rx_age_ms[1] + 5) << k.name;
            EXPECT_EQ(rnet_session_peer_wire_version_mismatch(s), mismatch0);
        }
    }
    EXPECT_EQ(rnet_session_peer_wire_version_mismatch(s), 3);  // the first mismatch is kept
}

TEST_F(NetSession, GuestAdoptsTheHostDelayUntilTheFirstTickRuns)
{
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    Pair pr;
    pr.relay.port[1] = pr.relay.port[0];  // the test speaks as the host
    ASSERT_TRUE(make(&pr.p[0], config(2, 1, 2)));
    ASSERT_EQ(rnet_session_start_lan(pr.p[0].s, at(pr.relay.port[0]).c_str(), at(kRelayPort).c_str()), 0);
    RNetSession* s = pr.p[0].s;
    auto host_hello = [&](uint8_t delay) {
        pr.relay.send_to(0, encode(rnet_proto_encode_hello(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 0, 2, delay), buf));
        rnet_session_pump(s);
    };
    pr.relay.send_to(0, encode(rnet_proto_encode_start(buf, sizeof buf, RNET_WIRE_MAGIC, kSid, 0), buf));
    rnet_session_pump(s);
    ASSERT_TRUE(rnet_session_is_running(s));
    host_hello(6);  // still at tick 0: adopted, without seeding
    EXPECT_EQ(rnet_session_committed_delay(s), 6u);
    RNetInputFrame f{};
    EXPECT_FALSE(rnet_session_peek_input(s, 1, 5, &f));
    rnet_session_advance(s);
    testing::internal::CaptureStderr();
    host_hello(8);
    host_hello(9);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_committed_delay(s), 6u);
    EXPECT_EQ(err, "recomp-net: HELLO delay mismatch local=6 peer=8 after RUNNING \xE2\x80\x94 not adopting\n");
}

TEST_F(NetSession, AnotherWireVersionIsReportedOnceAndNeverLinks)
{
    struct Case {
        uint8_t version;
        int accessor;
    };
    for (const Case& k : {Case{3, 3}, Case{0, -1}}) {
        Pair pr;
        ASSERT_TRUE(make(&pr.p[0], config(2, 0, 2)));
        ASSERT_EQ(rnet_session_start_lan(pr.p[0].s, at(pr.relay.port[0]).c_str(), at(kRelayPort).c_str()), 0);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            pr.relay.send_to(0, hello_dg(2, k.version));
            rnet_session_pump(pr.p[0].s);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "recomp-net: peer slot 1 speaks wire version " + std::to_string(k.version) +
                           ", this build 2 \xE2\x80\x94 not linking (update both to the same build)\n");
        EXPECT_EQ(rnet_session_peer_wire_version_mismatch(pr.p[0].s), k.accessor);
        EXPECT_EQ(rnet_session_state(pr.p[0].s), int(RNET_SESSION_HELLO));
    }
}

TEST_F(NetSession, ForgedInputFirstMakesBothPeersRecordADesyncAndAdmitNothing)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(5));
    // Before seat 0's real input for tick 10 reaches seat 1, a forged one does.
    bool forged = false;
    pr.relay.pass = [&](int from, const Bytes&) {
        if (from == 0 && !forged) {
            forged = true;
            pr.relay.send_to(1, input_dg(0, 10, 0x66));
        }
        return true;
    };
    for (int i = 0; i < 400; ++i)
        pr.admit_step();
    for (auto& q : pr.p) {
        uint32_t tick = 0;
        ASSERT_EQ(rnet_session_input_desync(q.s, &tick, nullptr, nullptr), 1);
        EXPECT_EQ(tick, 10u);
        EXPECT_LE(rnet_session_sim_tick(q.s), 10u);
        ASSERT_FALSE(q.published.empty());
        EXPECT_LT(q.published.back(), 10u);
        RNetSessionStats st{};
        rnet_session_get_stats(q.s, &st);
        EXPECT_EQ(st.stall, uint32_t(RNET_STALL_DESYNC));
    }
    // A hard resynchronisation on both, primed, starts admission again at tick 0 in a new epoch.
    pr.relay.pass = nullptr;
    for (auto& q : pr.p) {
        rnet_session_hard_resync(q.s);
        EXPECT_EQ(rnet_session_rb_epoch(q.s), 1);
        EXPECT_EQ(rnet_session_input_desync(q.s, nullptr, nullptr, nullptr), 0);
        q.published.clear();
        q.published_hash.clear();
    }
    const uint8_t pad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto& q : pr.p)
        rnet_session_prime_delay_inputs(q.s, pad, sizeof pad);
    ASSERT_TRUE(pr.admit_until(50));
    ASSERT_FALSE(pr.p[0].published.empty());
    EXPECT_EQ(pr.p[0].published.front(), 0u);
    const size_t n = std::min(pr.p[0].published_hash.size(), pr.p[1].published_hash.size());
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(pr.p[0].published_hash[i], pr.p[1].published_hash[i]);
}

TEST_F(NetSession, DelayChangeEdges)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    RNetSession* a = pr.p[0].s;
    RNetSession* b = pr.p[1].s;
    EXPECT_EQ(rnet_session_request_delay_change(a, 1), 0);  // 1 clamps to 2, the committed delay
    EXPECT_EQ(rnet_session_request_delay_change(a, 30), 1);
    EXPECT_EQ(a->pending_delay, 20);
    EXPECT_EQ(a->pending_tick, 0u + 2 * 2 + 8);
    pr.step();
    EXPECT_EQ(b->pending, 1);
    EXPECT_EQ(b->pending_tick, 12u);
    // At tick 100 with delay 4, a change to 6 takes effect at 116 on both peers.
    for (RNetSession* s : {a, b}) {
        s->pending = 0;
        s->delay = 4;
        rnet_session_set_sim_tick(s, 100);
    }
    EXPECT_EQ(rnet_session_request_delay_change(a, 6), 1);
    pr.step();
    for (uint32_t t = 101; t <= 116; ++t)
        for (RNetSession* s : {a, b}) {
            rnet_session_advance(s);
            EXPECT_EQ(rnet_session_committed_delay(s), t < 116 ? 4u : 6u) << t;
        }
    // After a hard resync the tick restarts at 0 and a new change still reaches the peer.
    for (RNetSession* s : {a, b}) {
        rnet_session_hard_resync(s);
        rnet_session_set_input_send_suppress(s, 0);
    }
    EXPECT_EQ(rnet_session_request_delay_change(a, 3), 1);
    pr.step();
    EXPECT_EQ(b->pending, 1);
    EXPECT_EQ(b->pending_delay, 3);
    EXPECT_EQ(b->pending_tick, 0u + 2 * 6 + 8);
}

uint64_t g_os_clock = 1000;
uint64_t os_clock() { return g_os_clock; }

TEST_F(NetSession, LivenessFollowsTheMonotonicClock)
{
    g_os_clock = 1000;
    rnet_os_set_monotonic_source(os_clock);
    {
        Pair pr;
        ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2), false));
        RNetSession* a = pr.p[0].s;
        // Never heard: only after 90,000 ms in the hello state.
        rnet_session_pump(a);
        g_os_clock += 89000;
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 0);
        EXPECT_EQ(rnet_session_peer_slot_disconnected(a, 1, 1500), 0);
        g_os_clock += 1001;
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 1);
        EXPECT_EQ(rnet_session_disconnected_peers(a, 1500), 0b10u);
        // Heard: 1,500 ms after the last datagram.
        for (int i = 0; i < 20; ++i) {
            g_os_clock += 10;
            rnet_session_pump(pr.p[1].s);
            pr.relay.forward();
            rnet_session_pump(a);
            pr.relay.forward();
        }
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 0);
        EXPECT_EQ(rnet_session_peer_rx_age_ms(a, 1), 0);
        g_os_clock += 1499;
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 0);
        g_os_clock += 1;
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 1);
        EXPECT_EQ(rnet_session_peer_slot_disconnected(a, 1, 1500), 1);
        EXPECT_EQ(rnet_session_peer_rx_age_ms(a, 1), 1500);
        EXPECT_EQ(rnet_session_peer_rx_age_ms(a, 0), -1);
        rnet_session_touch_peer_liveness(a);
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 0);
        // BYE: gone at once, whatever the clock says.
        ASSERT_EQ(rnet_session_send_bye(pr.p[1].s), 0);
        pr.relay.forward();
        rnet_session_pump(a);
        EXPECT_EQ(rnet_session_peer_disconnected(a, 1500), 1);
        EXPECT_EQ(rnet_session_peer_gone(a, 1), 1);
        EXPECT_EQ(rnet_session_peer_gone_mask(a), 0b10u);
        RNetSessionStats st{};
        rnet_session_get_stats(a, &st);
        EXPECT_EQ(st.peer_gone, 1u);
        EXPECT_EQ(st.gone_mask, 0b10u);
    }
    rnet_os_set_monotonic_source(nullptr);
}

TEST_F(NetSession, NeverHeardPeerStatsReadEmpty)
{
    Peer p;
    ASSERT_TRUE(make(&p, config(2, 0, 2)));
    RNetSessionStats st{};
    rnet_session_get_stats(p.s, &st);
    EXPECT_EQ(st.peer_rx_age_ms, 0u);
    EXPECT_EQ(st.rx_age_ms[0], -1);
    EXPECT_EQ(st.rx_age_ms[1], -1);
    EXPECT_STREQ(st.ice_path, "lan");
    rnet_session_destroy(p.s);
}

TEST_F(NetSession, TurnFallbackLimitsFallBackToTheirDefaults)
{
    // Exercised through the statistics-free path: an out-of-range stall limit reads as 5,000 ms.
    setenv("RNET_ICE_RELAY_FALLBACK_MS", "1000", 1);
    EXPECT_EQ(rnet_session_detail::relay_limit("RNET_ICE_RELAY_FALLBACK_MS", 5000, 2000, 60000), 5000u);
    setenv("RNET_ICE_RELAY_FALLBACK_MS", "3000", 1);
    EXPECT_EQ(rnet_session_detail::relay_limit("RNET_ICE_RELAY_FALLBACK_MS", 5000, 2000, 60000), 3000u);
    setenv("RNET_ICE_RELAY_FALLBACK_MS", "3000x", 1);
    EXPECT_EQ(rnet_session_detail::relay_limit("RNET_ICE_RELAY_FALLBACK_MS", 5000, 2000, 60000), 5000u);
    unsetenv("RNET_ICE_RELAY_FALLBACK_MS");
}

}  // namespace

long net_test_allocations();

TEST_F(NetSession, TenThousandTicksAllocateNothing)
{
    Pair pr;
    ASSERT_TRUE(pr.start(config(2, 0, 2), config(2, 1, 2)));
    ASSERT_TRUE(pr.run_until([&] { return pr.both_running(); }));
    ASSERT_TRUE(pr.admit_until(50));
    pr.p[0].published.reserve(20000);
    pr.p[0].published_hash.reserve(20000);
    pr.p[1].published.reserve(20000);
    pr.p[1].published_hash.reserve(20000);
    const long before = net_test_allocations();
    ASSERT_TRUE(pr.admit_until(10050, 100000));
    EXPECT_EQ(net_test_allocations() - before, 0);
}
