// State transfers and probes between two peer sessions in one process over real loopback sockets.
// A relay socket between them forwards, drops or records datagrams and lets a test inject its own;
// the lossy runs go through the link simulator on the real clock instead.
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "session_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both sessions and the hand-made datagrams carry this id, so an injected message is judged by its
// contents and not turned away as another session's.
constexpr uint32_t kSid = 0x57A7E;
constexpr uint16_t kRelayPort = 40300;
// The index is the side, 0 or 1, as in Pair::s and Relay::seen. It is not the seat: one test puts
// seat 2 on side 1.
constexpr uint16_t kPort[2] = {40301, 40302};

using Bytes = std::vector<uint8_t>;

// Fake milliseconds shared by both sessions. Pair::step advances it by one, so a resend timeout
// costs steps and not waiting; only the sessions started with the real clock ignore it.
uint64_t g_clock = 50000;
uint64_t test_clock(void*) { return g_clock; }

// Sets only the length of the pad payload. The tests here look at transfers and control messages,
// so the inputs just have to exist.
void sample(uint32_t, RNetInputFrame* out, void*) { out->payload_len = 2; }
void publish(uint32_t, const RNetInputFrame*, uint32_t, void*) {}

// Both sides of a pair must describe the same match, so only the seat differs between the two
// calls. A mask names the seats in use: 0b101 of three seats means 0 and 2 play and 1 is empty.
RNetSessionConfig config(uint8_t seats, uint8_t slot, uint32_t occupied = 0)
{
    RNetSessionConfig c{};
    c.seats = seats;
    c.local_slot = slot;
    c.input_delay = 2;
    c.input_redundancy = 2;
    c.session_id = kSid;
    c.magic = RNET_WIRE_MAGIC;
    c.occupied_mask = occupied;
    return c;
}

std::string at(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
// Message type from bytes 4 and 5, low byte first: 0x02 then 0x01 gives 0x0102. A datagram shorter
// than 6 bytes gives 0 instead of being read past its end.
uint16_t type_of(const Bytes& d) { return d.size() >= 6 ? uint16_t(d[4] | d[5] << 8) : 0; }

// Repeatable xorshift bytes: the same seed gives the same stream, and a shorter blob is a prefix
// of a longer one. The multiplication wraps at 32 bits. The + 1 matters for seed 0, since a zero
// state would stay zero and fill the blob with zeros.
Bytes pattern(uint32_t size, uint32_t seed)
{
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

// One socket that both sessions take for their peer. Since the forwarded and the injected
// datagrams leave from the same address, a session can't tell them apart by source.
struct Relay {
    int fd = -1;
    // Called with the sending side and the datagram. Left empty, it lets everything through.
    std::function<bool(int from, const Bytes&)> pass;  // false drops
    // Datagrams by sending side, recorded before pass decides, so dropped ones are here too. What
    // a test injects with send_to is not. The handshake also lands here, hence the clear() before
    // a test counts anything.
    std::vector<Bytes> seen[2];

    Relay()
    {
        // Non-blocking, because forward() reads until nothing is left; a blocking socket would
        // hang the single thread that also pumps both sessions.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kRelayPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Relay() { close(fd); }
    // Sends straight to a side, past both pass and seen.
    void send_to(int side, const Bytes& d)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort[side]);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Drains the socket, handing each datagram to the side it did not come from. It has to run
    // after a pump, or what that pump sent stays in the socket until the next call.
    void forward()
    {
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                return;
            // The source port alone tells the sides apart; whatever is not side 0's port counts as
            // side 1.
            const int side = ntohs(from.sin_port) == kPort[0] ? 0 : 1;
            Bytes d(buf, buf + n);
            seen[side].push_back(d);
            if (!pass || pass(side, d))
                send_to(1 - side, d);
        }
    }
};

// Two sessions: side 0 usually the host. With a relay every datagram passes the test's socket; without
// one the sessions talk directly (and through the link simulator when the environment asks for it).
struct Pair {
    // Null when the sessions talk directly, so only tests that start with a relay may touch it.
    std::unique_ptr<Relay> relay;
    RNetSession* s[2] = {};
    bool real_clock = false;

    // Creates both sessions, connects them and steps until both run. False if a create or start
    // call fails or the handshake takes more than 4000 steps. Tests check it with ASSERT, because
    // everything after it uses s[0] and s[1].
    bool start(const RNetSessionConfig& c0, const RNetSessionConfig& c1, bool with_relay = true, bool real = false)
    {
        real_clock = real;
        RNetSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        // A null clock leaves the session on its own real clock.
        cb.clock_ms = real ? nullptr : test_clock;
        s[0] = rnet_session_create(&c0, &cb);
        s[1] = rnet_session_create(&c1, &cb);
        if (!s[0] || !s[1])
            return false;
        // Bound before either session starts, so the first handshake datagrams already find a
        // socket at the relay's port.
        if (with_relay)
            relay = std::make_unique<Relay>();
        // Each side binds its own port. With the relay both dial 40300; without it side 0 dials
        // 40302 and side 1 dials 40301.
        for (int i = 0; i < 2; ++i)
            if (rnet_session_start_lan(s[i], at(kPort[i]).c_str(), at(with_relay ? kRelayPort : kPort[1 - i]).c_str()))
                return false;
        return run_until([&] { return rnet_session_is_running(s[0]) && rnet_session_is_running(s[1]); });
    }
    // Runs before the members are destroyed, so the relay's socket is still open while the
    // sessions shut down.
    ~Pair()
    {
        rnet_session_destroy(s[0]);
        rnet_session_destroy(s[1]);
    }
    // One turn of the loop: a millisecond of fake time, or on the real clock a wait on side 0 that
    // paces it.
    void step()
    {
        if (real_clock)
            rnet_session_wait_recv(s[0], 1);
        else
            ++g_clock;
        // The order is side 0, forward, side 1, forward. What side 0 sends is therefore read by
        // side 1 in the same step, and side 1's answer is already recorded in seen[1] when the
        // step ends; side 0 reads it one step later. Tests that call step() once rely on this.
        for (auto* q : s) {
            rnet_session_pump(q);
            if (relay)
                relay->forward();
        }
    }
    // Tests the condition before each step and once more after the last, so a condition that
    // already holds costs no step. The condition may take a message as its test, since the loop
    // stops at the first success. One that is constantly false simply runs the given number of
    // steps.
    bool run_until(const std::function<bool()>& done, int steps = 4000)
    {
        for (int i = 0; i < steps; ++i) {
            if (done())
                return true;
            step();
        }
        return done();
    }
    // Runs until side `to` holds a complete blob; its bytes, or empty on time-out.
    Bytes receive(int to, int steps = 4000, uint8_t* op = nullptr)
    {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        uint8_t o = 0, v = 0;
        // Taking does not end the transfer: it can be taken again until a finish call releases it.
        // An empty result can only mean a time-out, because a blob of size 0 is refused at begin.
        if (!run_until([&] { return rnet_session_state_take_ready(s[to], &o, &v, &data, &size) == 1; }, steps))
            return {};
        if (op)
            *op = o;
        // Copied before another step runs, so the caller's bytes do not depend on what the session
        // does with its buffer later.
        return Bytes(data, data + size);
    }
};

class NetSessionState : public ::testing::Test {
protected:
    // Puts the shared clock back, so a test sees the same times whichever tests ran before it.
    void SetUp() override { g_clock = 50000; }
};

TEST_F(NetSessionState, BeginRefusesWhatThePeerMayNotSend)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    const Bytes blob = pattern(100, 1);
    struct Case {
        int side;
        uint8_t op;
        const void* data;
        uint32_t size;
    };
    // Each row breaks one rule: the size range, the data pointer, or which side may use the op.
    // The same blob serves them all, so the refusal comes from that one value.
    const Case refused[] = {
        {0, 0, blob.data(), 0},
        {0, 0, blob.data(), RNET_STATE_MAX_BYTES + 1},
        {0, 0, nullptr, 100},
        {0, 5, blob.data(), 100},  // op 5 is a guest's
        {0, 7, blob.data(), 100},
        {1, 0, blob.data(), 100},  // host ops from a guest
        {1, 6, blob.data(), 100},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(rnet_session_state_begin(p.s[c.side], c.op, 0, c.data, c.size), -1)
            << c.side << " op " << int(c.op) << " size " << c.size;
        // Read from the session itself: a refused begin must not leave it marked busy, or the
        // valid begin after the loop would fail too.
        EXPECT_EQ(p.s[c.side]->busy, 0);
    }
    EXPECT_EQ(rnet_session_state_begin(p.s[0], 6, 0, blob.data(), 100), 0);
    EXPECT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), 100), -1);  // one at a time
    EXPECT_EQ(rnet_session_state_begin(nullptr, 0, 0, blob.data(), 100), -1);
}

// 2241 bytes are two full chunks of 1120 and one of a single byte, so the last chunk tests the
// short remainder.
TEST_F(NetSessionState, BlobTravelsInChunksAndLateDuplicatesAreAnsweredWithTheFullSize)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    const Bytes blob = pattern(2241, 2);
    // Drops the handshake from the record, leaving only what the transfer itself sends.
    p.relay->seen[0].clear();
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 3, 9, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(rnet_session_state_busy(p.s[0]), 1);
    uint8_t op = 0;
    EXPECT_EQ(p.receive(1, 4000, &op), blob);
    EXPECT_EQ(op, 3);
    std::vector<std::pair<uint32_t, uint16_t>> chunks;
    Bytes begin;
    for (const Bytes& d : p.relay->seen[0]) {
        RNetWireMsg m{};
        if (rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) != 0)
            continue;
        if (m.type == RNET_MSG_STATE_CHUNK)
            chunks.emplace_back(m.chunk_offset, m.chunk_len);
        // Keeps the first BEGIN byte for byte, to be replayed once the transfer is over.
        if (m.type == RNET_MSG_STATE_BEGIN && begin.empty())
            begin = d;
    }
    // Compared as a whole list, so a chunk sent twice over this lossless relay would fail the test
    // as well as a missing or misplaced one.
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {{0, 1120}, {1120, 1120}, {2240, 1}};
    EXPECT_EQ(chunks, expected);
    // The receiver completes before its last acknowledgement is back at the sender, so the sender
    // needs further steps to see nobody pending.
    ASSERT_TRUE(p.run_until([&] { return rnet_session_state_pending_receivers(p.s[0]) == 0; }));
    EXPECT_EQ(rnet_session_state_busy(p.s[0]), 0);
    rnet_session_state_finish(p.s[1], 0);
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[1]), 0u);
    EXPECT_EQ(p.s[1]->busy, 0);

    // A duplicate BEGIN of the finished transfer is acknowledged with the full size, not received again.
    p.relay->seen[1].clear();
    p.relay->send_to(1, begin);
    // A single step is enough: the replayed BEGIN already waits in side 1's socket, and its answer
    // is recorded before the step ends.
    p.step();
    bool full = false;
    for (const Bytes& d : p.relay->seen[1]) {
        RNetWireMsg m{};
        if (rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) == 0 && m.type == RNET_MSG_STATE_ACK)
            full |= m.acked_bytes == 2241;
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[1]), 0u);
    rnet_session_state_finish(p.s[0], 0);
    EXPECT_EQ(p.s[0]->busy, 0);
}

// 20000 bytes make 18 chunks, 17 full ones and one of 960 bytes, so many chunks follow the hole at
// 1120.
TEST_F(NetSessionState, MissingChunkIsResentFromTheHoleAfterTheTimeout)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    int dropped = 0;
    std::vector<uint32_t> offsets;
    // Only chunks from side 0 are noted or dropped; the handshake, BEGINs and acknowledgements
    // pass. The counter rises only for offset 1120, because the && stops before it otherwise.
    // Sendings one and two see 0 and 1 and are lost; the third sees 2, passes and leaves the
    // counter at 3.
    p.relay->pass = [&](int from, const Bytes& d) {
        RNetWireMsg m{};
        if (from != 0 || type_of(d) != RNET_MSG_STATE_CHUNK ||
            rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) != 0)
            return true;
        offsets.push_back(m.chunk_offset);
        // The chunk at 1,120 is lost on its first two sendings.
        return !(m.chunk_offset == 1120 && dropped++ < 2);
    };
    const Bytes blob = pattern(20000, 3);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), uint32_t(blob.size())), 0);
    uint32_t acked = 0, size = 0;
    // The acknowledged count is the unbroken prefix. With the first chunk in and the second lost
    // it stands at 1120, however many later chunks have arrived.
    ASSERT_TRUE(p.run_until([&] {
        return rnet_session_state_progress(p.s[0], 1, &acked, &size) == 1 && acked == 1120;
    }));
    EXPECT_EQ(p.s[1]->in[0].contiguous, 1120u);  // the rest is held behind the hole
    EXPECT_EQ(size, 20000u);
    // Forgets the first pass, so the front of the list is the first chunk sent after the stall.
    offsets.clear();
    EXPECT_EQ(p.receive(1), blob);
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.front(), 1120u);  // go-back-N from the receiver's hole, not from 0
    // Three sendings of the missing chunk: two lost and the one that filled the hole.
    EXPECT_EQ(dropped, 3);
}

TEST_F(NetSessionState, GuestSendsOpFiveToTheHostWithItsSeatInTheId)
{
    Pair p;
    // Seat 2 of three, seat 1 empty: a two-party link.
    ASSERT_TRUE(p.start(config(3, 0, 0b101), config(3, 2, 0b101)));
    const Bytes blob = pattern(70000, 4);
    ASSERT_EQ(rnet_session_state_begin(p.s[1], 5, 1, blob.data(), uint32_t(blob.size())), 0);
    // The value is 0x41000001, as the shifts bind tighter than the ors.
    EXPECT_EQ(p.s[1]->out.id, 0x40000000u | 1u << 24 | 1u);
    // Receivers are a mask by seat: bit 0 is the host, the only one a guest's transfer goes to.
    EXPECT_EQ(p.s[1]->out.receivers, 1u);
    EXPECT_EQ(p.receive(0), blob);
    // Bit 2 for seat 2, although the sender is side 1 of the pair. The host files incoming
    // transfers by seat.
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[0]), 1u << 2);
    int slot = -1;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // The same blob that receive() took above, now together with its seat; it stays ready until
    // finish_from names that seat.
    ASSERT_EQ(rnet_session_state_take_ready_from(p.s[0], &slot, nullptr, nullptr, &data, &size), 1);
    EXPECT_EQ(slot, 2);
    rnet_session_state_finish_from(p.s[0], 2, 0);
    EXPECT_TRUE(p.s[0]->memo[2].finished);
}

// Both transfers begin before any step runs, so each side already has one going out when the
// other's BEGIN arrives. Different sizes and seeds make a mix-up visible. Neither side calls
// finish, yet both outgoing transfers must end up inactive.
TEST_F(NetSessionState, CrossedTransfersKeepTheIncomingOneOnEachSide)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    const Bytes a = pattern(5000, 5), b = pattern(7000, 6);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, a.data(), uint32_t(a.size())), 0);
    ASSERT_EQ(rnet_session_state_begin(p.s[1], 5, 0, b.data(), uint32_t(b.size())), 0);
    EXPECT_EQ(p.receive(1), a);
    EXPECT_EQ(p.receive(0), b);
    EXPECT_EQ(p.s[0]->out.active, 0);
    EXPECT_EQ(p.s[1]->out.active, 0);
}

TEST_F(NetSessionState, BadCopyIsReceivedAgainAndNeverAcknowledgedInFull)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    uint32_t full_acks = 0;
    // Counts the acknowledgements on the wire that claim the whole 300000 bytes, and lets
    // everything through.
    p.relay->pass = [&](int from, const Bytes& d) {
        RNetWireMsg m{};
        if (from == 1 && rnet_proto_decode(d.data(), int(d.size()), RNET_WIRE_MAGIC, &m) == 0 &&
            m.type == RNET_MSG_STATE_ACK && m.acked_bytes == 300000)
            ++full_acks;
        return true;
    };
    const Bytes blob = pattern(300000, 7);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 2, 0, blob.data(), uint32_t(blob.size())), 0);
    // One byte of the receiver's copy flips once, inside the prefix it already holds.
    // Below the sender's acknowledged prefix, so no resend repairs it.
    ASSERT_TRUE(p.run_until([&] { return p.s[0]->out.acked[1] > 4 * 1120; }));
    // The wait above guarantees more than 4480 acknowledged bytes, so offset 1000, in the first
    // chunk, is already behind the sender. The xor with a nonzero value is sure to change the
    // byte.
    p.s[1]->in[0].data[1000] ^= 0x5A;
    testing::internal::CaptureStderr();
    // More steps than usual, because the blob has to cross again after the checksum fails.
    const Bytes got = p.receive(1, 20000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, blob);
    EXPECT_NE(err.find("failed its checksum"), std::string::npos);
    ASSERT_TRUE(p.run_until([&] { return rnet_session_state_pending_receivers(p.s[0]) == 0; }));
    EXPECT_GE(full_acks, 1u);
}

TEST_F(NetSessionState, HostileDatagramsAreRefusedWithoutHarm)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    // One 0x77 followed by zeros. Written over the real blob, these bytes would make the final
    // comparison fail.
    const uint8_t one[1120] = {0x77};
    // Injects what the encoder just wrote to buf and lets side 1 read it in the same step. The
    // check that the length is positive keeps a failed encoding from passing as a refused
    // datagram.
    auto send = [&](int len) {
        ASSERT_GT(len, 0);
        p.relay->send_to(1, Bytes(buf, buf + len));
        p.step();
    };
    const uint32_t m = RNET_WIRE_MAGIC;
    // Before any BEGIN: a chunk is ignored.
    send(rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, 1, 0, one, 100));
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[1]), 0u);
    // BEGINs out of range, with id 0, a guest's op sent to a guest, or from the guest's own id.
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 0, 0, 7, 0, 1));
    // One byte over the largest size, with the op, id and sender of a BEGIN that would otherwise
    // be acceptable.
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 0, 0, 7, RNET_STATE_MAX_BYTES + 1, 1));
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 0, 0, 0, 100, 1));
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 5, 0, 7, 100, 1));
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 1, 0, 0, 7, 100, 1));
    // Seat 9 does not exist in a match of two.
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 9, 0, 0, 7, 100, 1));
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[1]), 0u);
    EXPECT_EQ(p.s[1]->busy, 0);
    // Probes from a non-host are the host's to ignore.
    p.relay->send_to(0, Bytes(buf, buf + rnet_proto_encode_state_probe(buf, sizeof buf, m, kSid, 1, 0, 0, 10, 1)));
    p.step();
    EXPECT_EQ(p.s[0]->probe.active, 0);

    // A real transfer, with foreign ids, past-the-end and older-id chunks thrown in: bytes stay equal.
    const Bytes blob = pattern(50000, 8);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), uint32_t(blob.size())), 0);
    // One step carries the BEGIN across, so the stray datagrams below meet a transfer that is
    // already open on side 1.
    p.step();
    const uint32_t id = p.s[0]->out.id;
    ASSERT_EQ(p.s[1]->in[0].id, id);
    send(rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, id + 1, 0, one, 1120));
    // Ends at 49999 + 2 = 50001, one byte past the blob.
    send(rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, id, 49999, one, 2));
    // Offset plus length wraps in 32 bits: 0xFFFFFFF0 + 100 gives 84, which looks as if it lay
    // inside the blob. A bounds check has to hold without trusting that sum.
    send(rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, id, 0xFFFFFFF0u, one, 100));
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 0, 0, id - 1, 100, 1));  // older id
    send(rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 0, 0, id, 99, 1));       // same id, other size
    EXPECT_EQ(p.s[1]->in[0].id, id);
    EXPECT_EQ(p.receive(1), blob);
}

// The first transfer is made of hand-written datagrams with no sender behind them, so it stops at
// a known point: two chunks, 2240 of 10000 bytes.
TEST_F(NetSessionState, StatisticsShowTheTransferInProgress)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    const uint8_t bytes[1120] = {1};
    const uint32_t m = RNET_WIRE_MAGIC;
    // BEGIN goes first, since a chunk without an open transfer is ignored.
    p.relay->send_to(1, Bytes(buf, buf + rnet_proto_encode_state_begin(buf, sizeof buf, m, kSid, 0, 2, 0, 77, 10000, 5)));
    p.relay->send_to(1, Bytes(buf, buf + rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, 77, 0, bytes, 1120)));
    p.relay->send_to(1, Bytes(buf, buf + rnet_proto_encode_state_chunk(buf, sizeof buf, m, kSid, 0, 77, 1120, bytes, 1120)));
    p.step();
    RNetSessionStats st{};
    rnet_session_get_stats(p.s[1], &st);
    EXPECT_EQ(st.state_busy, 1u);
    EXPECT_EQ(st.state_op, 2);
    EXPECT_EQ(st.xfer_outbound, 0u);
    EXPECT_EQ(st.xfer_size, 10000u);
    EXPECT_EQ(st.xfer_done, 2240u);
    // Bit 0 is the host's seat, the sender named in the datagrams.
    EXPECT_EQ(st.inbound_mask, 1);
    const Bytes blob = pattern(3000, 4);
    // The guest's own op 5 transfer to the host, seen from the guest.
    rnet_session_state_finish_from(p.s[1], -1, 0);
    ASSERT_EQ(rnet_session_state_begin(p.s[1], 5, 0, blob.data(), 3000), 0);
    rnet_session_get_stats(p.s[1], &st);
    EXPECT_EQ(st.xfer_outbound, 1u);
    EXPECT_EQ(st.state_op, 5);
    EXPECT_EQ(st.xfer_receivers, 1u);
    // No step has run since begin, so the host cannot have confirmed anything yet.
    EXPECT_EQ(st.xfer_done_mask, 0u);
    ASSERT_TRUE(p.run_until([&] { return rnet_session_state_pending_receivers(p.s[1]) == 0; }));
    rnet_session_get_stats(p.s[1], &st);
    EXPECT_EQ(st.xfer_done, 3000u);
    EXPECT_EQ(st.xfer_done_mask, 1u);
}

// Follows a probe through its whole life: the host asks, the guest reads the question and answers,
// the host collects the answer and finishes. Agreement spares the transfer and closes the probe on
// both sides; disagreement leaves the guest waiting for the blob.
TEST_F(NetSessionState, ProbeFlows)
{
    struct Case {
        const char* name;
        uint8_t op;
        uint32_t size;
        int agree;
        bool all_agree;
        bool guest_keeps_probe;  // after the host finished its probe
    };
    const Case cases[] = {
        {"agree", 0, 4096, 1, true, false},
        {"disagree", 0, 4096, 0, false, true},
        {"size zero", 2, 0, 1, true, false},
        {"load op agrees", 1, 4096, 1, true, false},
        {"load op 4 agrees", 4, 4096, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
        ASSERT_EQ(rnet_session_state_probe(p.s[0], c.op, 3, c.size, 0xC0FFEE), 0);
        // A probe of size 0 does not mark the host busy, but it is still open: the second probe
        // below is refused in that case too.
        EXPECT_EQ(p.s[0]->busy, c.size ? 1 : 0);
        EXPECT_EQ(rnet_session_state_probe(p.s[0], c.op, 3, c.size, 0xC0FFEE), -1);  // still asking
        uint8_t op = 0, value = 0;
        // The starting size of 1 matches none of the cases, so a size that was not written would
        // show.
        uint32_t size = 1, sum = 0;
        ASSERT_TRUE(p.run_until([&] { return rnet_session_state_probe_pending(p.s[1], &op, &value, &size, &sum); }));
        EXPECT_EQ(op, c.op);
        EXPECT_EQ(value, 3);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(sum, 0xC0FFEEu);
        EXPECT_EQ(rnet_session_state_busy(p.s[1]), 1);
        ASSERT_EQ(rnet_session_state_probe_reply(p.s[1], c.agree), 0);
        // One answer per probe; the second is refused.
        EXPECT_EQ(rnet_session_state_probe_reply(p.s[1], c.agree), -1);
        int all = -1;
        ASSERT_TRUE(p.run_until([&] { return rnet_session_state_probe_take_reply(p.s[0], &all) == 1; }));
        // With a single guest, the verdict of all is that guest's own answer.
        EXPECT_EQ(all, int(c.all_agree));
        rnet_session_state_probe_finish(p.s[0]);
        EXPECT_EQ(p.s[0]->busy, 0);
        // Thirty steps with no condition give the host's finish time to reach the guest, and would
        // also expose a probe that closes when it should stay open.
        p.run_until([&] { return false; }, 30);
        EXPECT_EQ(p.s[1]->probe.active != 0, c.guest_keeps_probe);
        EXPECT_EQ(p.s[1]->busy, c.guest_keeps_probe ? 1 : 0);
        if (c.guest_keeps_probe) {
            // The transfer the host sends instead replaces it.
            const Bytes blob = pattern(4096, 9);
            // After a disagreement the guest is still marked busy by the probe, and the BEGIN has
            // to be accepted all the same.
            ASSERT_EQ(rnet_session_state_begin(p.s[0], c.op, 3, blob.data(), 4096), 0);
            EXPECT_EQ(p.receive(1), blob);
            EXPECT_EQ(p.s[1]->probe.active, 0);
        }
    }
}

TEST_F(NetSessionState, ProbeRefusals)
{
    Pair p;
    ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    EXPECT_EQ(rnet_session_state_probe(p.s[1], 0, 0, 10, 1), -1);  // not the host
    EXPECT_EQ(rnet_session_state_probe(p.s[0], 5, 0, 10, 1), -1);
    EXPECT_EQ(rnet_session_state_probe(p.s[0], 7, 0, 10, 1), -1);
    EXPECT_EQ(rnet_session_state_probe(p.s[0], 0, 0, RNET_STATE_MAX_BYTES + 1, 1), -1);
    const Bytes blob = pattern(10, 1);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), 10), 0);
    EXPECT_EQ(rnet_session_state_probe(p.s[0], 0, 0, 10, 1), -1);  // a transfer is active
}

// The link simulator drops 10% and delays 30 ms in each direction; the real clock runs.
TEST_F(NetSessionState, EightMiBBothWaysOverALossyLink)
{
    // Set before start, because the sessions pick up the simulator from the environment as they
    // are set up.
    setenv("RNET_SIM_LOSS_PCT", "10", 1);
    setenv("RNET_SIM_LATENCY_MS", "30", 1);
    Pair p;
    const bool started = p.start(config(2, 0), config(2, 1), false, true);
    // Cleared before the result is checked: a failing ASSERT leaves the test at once and would
    // otherwise pass the lossy link on to later tests. The running sessions keep their simulator.
    unsetenv("RNET_SIM_LOSS_PCT");
    unsetenv("RNET_SIM_LATENCY_MS");
    ASSERT_TRUE(started);
    // Without this the test could pass over a perfect link and show nothing about loss.
    ASSERT_NE(p.s[0]->transport.netsim, nullptr);
    // Exactly the largest size allowed; one byte more is refused at begin.
    const Bytes down = pattern(RNET_STATE_MAX_BYTES, 10);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, down.data(), uint32_t(down.size())), 0);
    EXPECT_EQ(p.receive(1, 60000), down);
    ASSERT_TRUE(p.run_until([&] { return rnet_session_state_pending_receivers(p.s[0]) == 0; }, 60000));
    // Both sides release the first transfer before the guest sends its own, so the second
    // direction starts from idle sessions.
    rnet_session_state_finish(p.s[0], 0);
    rnet_session_state_finish(p.s[1], 0);
    const Bytes up = pattern(RNET_STATE_MAX_BYTES, 11);
    ASSERT_EQ(rnet_session_state_begin(p.s[1], 5, 0, up.data(), uint32_t(up.size())), 0);
    EXPECT_EQ(p.receive(0, 60000), up);
}

}  // namespace

// --- Rollback control channel -------------------------------------------------------------------

class NetSessionRb : public NetSessionState {
protected:
    Pair p;
    void SetUp() override
    {
        // The base class resets the clock, which has to happen before the sessions are created on
        // it.
        NetSessionState::SetUp();
        // A fatal failure here keeps the test body from running on sessions that are not
        // connected.
        ASSERT_TRUE(p.start(config(2, 0), config(2, 1)));
    }
    // Five steps, enough for control messages in either direction to arrive and be queued.
    void deliver() { p.run_until([] { return false; }, 5); }
};

TEST_F(NetSessionRb, SyncDuplicatesQueueOnceAndAFullQueueDropsWithALine)
{
    ASSERT_EQ(rnet_session_send_rb_sync(p.s[0], 1, 2, 3, 4, 1, 3, 0), 0);
    ASSERT_EQ(rnet_session_send_rb_sync(p.s[0], 1, 2, 3, 4, 1, 3, 0), 0);  // a resend
    deliver();
    uint32_t e = 0, mt = 0, lt = 0, tt = 0;
    // flags starts at 9 so that the expected 0 proves it was written.
    uint8_t cs = 0, kind = 0, flags = 9;
    ASSERT_EQ(rnet_session_take_rb_sync(p.s[1], &e, &mt, &lt, &tt, &cs, &kind, &flags), 1);
    EXPECT_EQ((std::vector<uint32_t>{e, mt, lt, tt, cs, kind, flags}), (std::vector<uint32_t>{1, 2, 3, 4, 1, 3, 0}));
    EXPECT_EQ(rnet_session_rb_last_take_from(p.s[1]), 0);
    EXPECT_EQ(rnet_session_take_rb_sync(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    testing::internal::CaptureStderr();
    // The second field differs each time, so none counts as a resend. The queue holds 32; the
    // message with i = 32 finds it full.
    for (uint32_t i = 0; i < 33; ++i) {
        ASSERT_EQ(rnet_session_send_rb_sync(p.s[0], 2, i, 0, 0, 1, 1, 0), 0);
        p.step();
    }
    deliver();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(p.s[1]), 1u);
    EXPECT_NE(err.find("recomp_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this "
                       "session); the host is not draining rb_* messages between pumps\n"),
              std::string::npos);
    int n = 0;
    while (rnet_session_take_rb_sync(p.s[1], nullptr, &mt, nullptr, nullptr, nullptr, nullptr, nullptr))
        EXPECT_EQ(mt, uint32_t(n++));  // arrival order; the 33rd was the one dropped
    EXPECT_EQ(n, 32);
}

// Baselines are matched by epoch and load tick, and a later one overwrites the queued entry where
// it stands. Tick 5 thus still comes out before 6, but with the newer values. Posts for tick 40
// merge the same way.
TEST_F(NetSessionRb, BaselineAndPostUpdateInPlaceResolvedOnlyRises)
{
    rnet_session_send_rb_baseline(p.s[0], 1, 5, 0xD1, 1, 0, 0);
    rnet_session_send_rb_baseline(p.s[0], 1, 6, 0xE1, 1, 0, 0);
    deliver();
    rnet_session_send_rb_baseline(p.s[0], 1, 5, 0xD2, 0, 7, 8);
    rnet_session_send_rb_post(p.s[0], 1, 40, 0xA, 0xB, 0);
    rnet_session_send_rb_post(p.s[0], 1, 40, 0xC, 0xD, 1);
    // One value is kept, not a queue: after 10 and 30 the late 20 changes nothing, and a single
    // take empties it.
    for (uint32_t t : {10u, 30u, 20u})
        rnet_session_send_rb_resolved(p.s[0], t);
    deliver();
    uint32_t e = 0, load = 0, d = 0, ready = 9, d2 = 0, aux = 0;
    ASSERT_EQ(rnet_session_take_rb_baseline(p.s[1], &e, &load, &d, &ready, &d2, &aux), 1);
    EXPECT_EQ((std::vector<uint32_t>{load, d, ready, d2, aux}), (std::vector<uint32_t>{5, 0xD2, 0, 7, 8}));
    ASSERT_EQ(rnet_session_take_rb_baseline(p.s[1], &e, &load, &d, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(load, 6u);
    EXPECT_EQ(rnet_session_take_rb_baseline(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    uint8_t flag = 0;
    ASSERT_EQ(rnet_session_take_rb_post(p.s[1], &e, &load, &d, &d2, &flag), 1);
    EXPECT_EQ((std::vector<uint32_t>{load, d, d2, flag}), (std::vector<uint32_t>{40, 0xC, 0xD, 1}));
    EXPECT_EQ(rnet_session_take_rb_post(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    uint32_t tick = 0;
    ASSERT_EQ(rnet_session_take_rb_resolved(p.s[1], &tick), 1);
    EXPECT_EQ(tick, 30u);
    EXPECT_EQ(rnet_session_take_rb_resolved(p.s[1], &tick), 0);
}

TEST_F(NetSessionRb, SealRowsTravelAsNineBytesAndANewerEpochEvicts)
{
    RNetInputRow row{};
    // Not part of the nine bytes on the wire; the receiver fills in the row index instead, 5 here.
    row.tick = 999;
    row.buttons = 0x1234;
    row.x = 1;
    row.y = 2;
    row.predicted = 0;
    row.valid = 1;
    row.pad_mode = 3;
    row.axis3 = 128;
    row.axis4 = 129;
    p.relay->seen[0].clear();
    ASSERT_EQ(rnet_session_send_rb_seal_rows(p.s[0], 7, 100, 120, 1, 5, &row, 1), 0);
    EXPECT_EQ(rnet_session_send_rb_seal_rows(p.s[0], 7, 100, 120, 1, 5, nullptr, 1), -1);
    deliver();
    Bytes wire;
    for (const Bytes& d : p.relay->seen[0])
        if (type_of(d) == RNET_MSG_RB_SEAL_ROWS)
            wire = d;
    ASSERT_GE(wire.size(), 39u);
    // Thirty bytes come before the row. The order is buttons low byte first, x, y, pad mode,
    // predicted, valid and the two axes, which differs from the order the fields are set in above.
    EXPECT_EQ(Bytes(wire.begin() + 30, wire.begin() + 39), (Bytes{0x34, 0x12, 0x01, 0x02, 0x03, 0x00, 0x01, 0x80, 0x81}));
    RNetInputRow back{};
    // Marks a byte that is not carried, to show that taking a row leaves it as the caller had it.
    back.spare[0] = 0xEE;
    uint16_t count = 0;
    uint32_t first = 0;
    ASSERT_EQ(rnet_session_take_rb_seal_rows(p.s[1], nullptr, nullptr, nullptr, nullptr, &first, &back, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(back.tick, 5u);  // the row index, not a tick
    EXPECT_EQ(back.buttons, 0x1234);
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.y, 2);
    EXPECT_EQ(back.valid, 1);
    EXPECT_EQ(back.pad_mode, 3);
    EXPECT_EQ(back.axis3, 128);
    EXPECT_EQ(back.axis4, 129);
    EXPECT_EQ(back.spare[0], 0xEE);

    // Starts 0, 24 and so on up to 744 are 32 separate runs, which fills the queue exactly.
    for (uint32_t i = 0; i < 32; ++i) {
        rnet_session_send_rb_seal_rows(p.s[0], 7, 100, 120, 1, i * 24, &row, 1);
        p.step();
    }
    // Already queued, so it is neither added nor counted as dropped, even though the queue is
    // full.
    rnet_session_send_rb_seal_rows(p.s[0], 7, 100, 120, 1, 31 * 24, &row, 1);  // a duplicate run
    deliver();
    EXPECT_EQ(p.s[1]->rb_seal_q.count, 32u);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(p.s[1]), 0u);
    // Epoch 8 is newer, so the full queue gives up its oldest run, the one starting at 0. That is
    // not counted as a drop; the run of epoch 7 sent next cannot evict anything and is the one
    // counted.
    rnet_session_send_rb_seal_rows(p.s[0], 8, 200, 220, 1, 0, &row, 1);
    deliver();
    rnet_session_send_rb_seal_rows(p.s[0], 7, 100, 120, 1, 9999, &row, 1);
    testing::internal::CaptureStderr();
    deliver();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("RB_SEAL_ROWS dropped"), std::string::npos);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(p.s[1]), 1u);
    uint32_t epoch = 0;
    ASSERT_EQ(rnet_session_take_rb_seal_rows(p.s[1], &epoch, nullptr, nullptr, nullptr, &first, nullptr, nullptr), 1);
    EXPECT_EQ(epoch, 7u);
    EXPECT_EQ(first, 24u);  // run 0 was evicted
}

// This queue makes room by discarding the oldest. Of 300 commits the first 44 go, so the first one
// out is tick 44 with digest 44 * 3 = 132, and the drop counter stays at 0.
TEST_F(NetSessionRb, FrameCommitsKeepTheNewest256)
{
    for (uint32_t t = 0; t < 300; ++t) {
        rnet_session_send_rb_frame_commit(p.s[0], t, t * 3);
        if (t % 16 == 15)
            p.step();
    }
    deliver();
    uint32_t tick = 0, digest = 0, n = 0;
    ASSERT_EQ(rnet_session_take_rb_frame_commit(p.s[1], &tick, &digest), 1);
    EXPECT_EQ(tick, 44u);
    EXPECT_EQ(digest, 132u);
    // Starts at 1 for the commit taken above.
    for (n = 1; rnet_session_take_rb_frame_commit(p.s[1], &tick, nullptr); ++n) {
    }
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(tick, 299u);
    EXPECT_EQ(rnet_session_rb_ctrl_dropped(p.s[1]), 0u);
}

// Leaves one message of each kind waiting at the receiver, then resyncs that side alone.
TEST_F(NetSessionRb, HardResyncEmptiesTheQueuesAndOldEpochsStayOut)
{
    RNetInputRow row{};
    rnet_session_send_rb_sync(p.s[0], 1, 0, 0, 0, 1, 1, 0);
    rnet_session_send_rb_seal_rows(p.s[0], 1, 0, 0, 1, 0, &row, 1);
    rnet_session_send_rb_baseline(p.s[0], 1, 0, 0, 0, 0, 0);
    rnet_session_send_rb_post(p.s[0], 1, 0, 0, 0, 0);
    rnet_session_send_rb_frame_commit(p.s[0], 1, 1);
    rnet_session_send_rb_resolved(p.s[0], 1);
    deliver();
    // Taken for its side effect: the last sender becomes seat 0, so the -1 after the resync is a
    // visible change.
    ASSERT_EQ(rnet_session_take_rb_resolved(p.s[1], nullptr), 1);
    EXPECT_EQ(rnet_session_rb_last_take_from(p.s[1]), 0);
    rnet_session_hard_resync(p.s[1]);
    EXPECT_EQ(rnet_session_rb_last_take_from(p.s[1]), -1);
    // The sender is still in the old epoch: what it sends now is dropped on arrival.
    rnet_session_send_rb_sync(p.s[0], 1, 0, 0, 0, 1, 1, 0);
    deliver();
    // Empty for two reasons: the sync queued earlier was cleared, and the one just sent carried
    // the old epoch. The takes below cover the other queues.
    EXPECT_EQ(rnet_session_take_rb_sync(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_seal_rows(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_baseline(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_post(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_frame_commit(p.s[1], nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_resolved(p.s[1], nullptr), 0);
    // In the same epoch again they flow.
    rnet_session_hard_resync(p.s[0]);
    // Both sides have now resynced once and agree on the epoch again.
    rnet_session_send_rb_resolved(p.s[0], 7);
    deliver();
    EXPECT_EQ(rnet_session_take_rb_resolved(p.s[1], nullptr), 1);
}

// Seat 5 does not exist in this match, so choosing it as rollback peer shuts out the real one: its
// sync and its BEGIN are ignored, while resolved ticks still pass.
TEST_F(NetSessionRb, RollbackPeerSlotFiltersControlAndTransfers)
{
    rnet_session_set_rb_peer_slot(p.s[1], 5);
    rnet_session_send_rb_sync(p.s[0], 1, 0, 0, 0, 1, 1, 0);
    rnet_session_send_rb_resolved(p.s[0], 3);  // not filtered
    const Bytes blob = pattern(3000, 1);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), 3000), 0);
    deliver();
    EXPECT_EQ(rnet_session_take_rb_sync(p.s[1], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rnet_session_take_rb_resolved(p.s[1], nullptr), 1);
    EXPECT_EQ(rnet_session_state_inbound_mask(p.s[1]), 0u);
    // And its own transfers go to that seat alone: none here, so nothing starts.
    rnet_session_set_rb_peer_slot(p.s[0], 5);
    // Ends the transfer the guest ignored. Left open, it would itself make the next begin fail,
    // and the refusal would say nothing about the filter.
    rnet_session_state_finish_from(p.s[0], -1, 0);
    EXPECT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), 3000), -1);
    rnet_session_set_rb_peer_slot(p.s[1], 0);
    rnet_session_set_rb_peer_slot(p.s[0], 1);
    ASSERT_EQ(rnet_session_state_begin(p.s[0], 0, 0, blob.data(), 3000), 0);
    EXPECT_EQ(p.receive(1), blob);
}

TEST_F(NetSessionRb, SerialRecordsAndModSets)
{
    ASSERT_EQ(rnet_session_send_sio_multi_xfer(p.s[0], 2, 0xAABBCCDD, 0x1111, 0x2222), 0);
    ASSERT_EQ(rnet_session_send_modset(p.s[0], "mods: a,b"), 0);
    ASSERT_EQ(rnet_session_send_modset_ack(p.s[1], 4, "ok"), 0);
    EXPECT_EQ(rnet_session_send_modset(p.s[0], nullptr), -1);
    deliver();
    uint8_t ch = 0;
    uint32_t v = 0;
    uint16_t a = 0, b = 0;
    // One send call produces two records and the receiver does not merge them, so two polls
    // succeed and the third finds nothing.
    for (int i = 0; i < 2; ++i) {  // sent twice in a row
        ASSERT_EQ(rnet_session_poll_sio_multi_xfer(p.s[1], &ch, &v, &a, &b), 1);
        EXPECT_EQ(ch, 2);
        EXPECT_EQ(v, 0xAABBCCDDu);
        EXPECT_EQ(a, 0x1111);
        EXPECT_EQ(b, 0x2222);
    }
    EXPECT_EQ(rnet_session_poll_sio_multi_xfer(p.s[1], &ch, &v, &a, &b), 0);
    char small[4];
    // Nine characters and the terminator need 10 bytes. The take reports 0 but uses the message
    // up, so the roomy buffer below gets nothing either and the text has to be sent again.
    EXPECT_EQ(rnet_session_take_modset(p.s[1], small, sizeof small), 0);  // consumed although it did not fit
    char text[64];
    EXPECT_EQ(rnet_session_take_modset(p.s[1], text, sizeof text), 0);
    rnet_session_send_modset(p.s[0], "mods: a,b");
    deliver();
    ASSERT_EQ(rnet_session_take_modset(p.s[1], text, sizeof text), 1);
    EXPECT_STREQ(text, "mods: a,b");
    uint8_t status = 0;
    // An acknowledgement's text is cut instead: two bytes hold "o" and the terminator, and the
    // take still succeeds.
    ASSERT_EQ(rnet_session_take_modset_ack(p.s[0], &status, text, 2), 1);
    EXPECT_EQ(status, 4);
    EXPECT_STREQ(text, "o");
    EXPECT_EQ(rnet_session_rb_last_take_from(p.s[0]), 1);
    EXPECT_EQ(rnet_session_take_modset_ack(p.s[0], &status, text, sizeof text), 0);
}
