/*
 * Runs ICE agents against each other and checks that they connect, take the expected path and
 * deliver datagrams intact and in order. Agents hand their signals to a callback that queues them;
 * AgentPair empties both queues, turns local kinds into remote ones and pushes them into the other
 * agent, so a pair's signalling advances only while it is pumped. Once both sides are up, numbered
 * datagrams with checksums run through a windowed exchange. The process test sends the same
 * signals through pipes between two children. The remaining tests drive single agents, the
 * candidate filter, the signal hold and the transport on top of agents.
 */
#include "psx/rnet_ice.h"
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_transport.h"

#include "turn_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

RNetIceSignal make_signal(uint32_t kind, const std::string& text, uint8_t flag = 0)
{
    RNetIceSignal s{};
    s.kind = kind;
    s.flag = flag;
    s.slot = RNET_ICE_SLOT_SELF;
    // Text longer than the signal's field is cut, and the result is terminated either way.
    std::snprintf(s.text, sizeof s.text, "%s", text.c_str());
    return s;
}

// Signals an agent emitted, in order.
struct Outbox {
    // The callback copies the signal into the queue, so it can be read after the callback has
    // returned. The agent keeps the Outbox's address, so the Outbox must outlive the agent and
    // must not move.
    std::deque<RNetIceSignal> signals;
    static void emit(const RNetIceSignal* s, void* user) { static_cast<Outbox*>(user)->signals.push_back(*s); }
};

// The defaults describe an answerer on loopback without any server. get() copies pointers, not
// strings: a stun_host passed in must stay alive as long as the resulting config is used.
struct AgentConfig {
    bool offerer = false;
    bool force_relay = false;
    uint16_t turn_port = 0;  // 0: no TURN server
    const char* stun_host = nullptr;
    uint16_t stun_port = 0;
    const char* bind_address = "127.0.0.1";  // null: the agent scans the interfaces itself
    RNetIceConfig get() const
    {
        RNetIceConfig c{};
        c.bind_address = bind_address;
        c.stun_host = stun_host;
        c.stun_port = stun_port;
        c.offerer = offerer;
        c.force_relay = force_relay;
        // A port of 0 leaves the host and credentials null too, so the agent sees no TURN server
        // at all.
        if (turn_port) {
            c.turn_host = "127.0.0.1";
            c.turn_port = turn_port;
            c.turn_user = "u";
            c.turn_pass = "p";
        }
        return c;
    }
};

// A peer's emitted signal as the other side applies it: descriptions and candidates change kind.
RNetIceSignal as_remote(RNetIceSignal s)
{
    // Other kinds pass unchanged, because they mean the same on both sides.
    if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION)
        s.kind = RNET_ICE_SIG_REMOTE_DESCRIPTION;
    else if (s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
        s.kind = RNET_ICE_SIG_REMOTE_CANDIDATE;
    return s;
}

// Two agents in this process whose signals go straight to each other; the filter may drop or
// rewrite a signal on its way.
struct AgentPair {
    using Filter = std::function<bool(RNetIceSignal&)>;
    // Index 0 is the offerer, index 1 the answerer, in the arrays below too. The agents hold the
    // addresses of these outboxes, so an AgentPair has to stay where it was built.
    Outbox out[2];
    RNetIceAgent* agent[2] = {};
    Filter filter;
    // Texts that got past the filter, in the form the other side received them. Signals a test
    // delivers by hand are not in here.
    std::vector<std::string> sent_lines[2];

    AgentPair(const AgentConfig& offerer, const AgentConfig& answerer)
    {
        RNetIceConfig a = offerer.get(), b = answerer.get();
        agent[0] = rnet_ice_agent_create(&a, Outbox::emit, &out[0]);
        agent[1] = rnet_ice_agent_create(&b, Outbox::emit, &out[1]);
    }
    ~AgentPair()
    {
        // The agents go first, while the outboxes they emit into still exist; members are
        // destroyed only after this body.
        rnet_ice_agent_destroy(agent[0]);
        rnet_ice_agent_destroy(agent[1]);
    }
    bool created() const { return agent[0] && agent[1]; }

    void pump()
    {
        // Side 0 goes first, so an offer can be answered within one pump: the answer lands in
        // out[1] while out[0] is emptied, and the second turn delivers it. What side 0 emits in
        // response waits for the next pump.
        for (int i = 0; i < 2; ++i) {
            rnet_ice_agent_poll(agent[i]);
            while (!out[i].signals.empty()) {
                RNetIceSignal s = out[i].signals.front();
                out[i].signals.pop_front();
                // The filter sees the signal before its kind is changed, so it has to test for the
                // local kinds. False drops the signal; changes it makes are delivered and
                // recorded.
                if (filter && !filter(s))
                    continue;
                sent_lines[i].push_back(s.text);
                RNetIceSignal r = as_remote(s);
                rnet_ice_agent_push_signal(agent[1 - i], &r);
            }
        }
    }
    static bool up(int state) { return state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED; }
    // Pumps until both sides can send (or the time is up).
    bool connect(int ms = 10000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pump();
            // One side can be up before the other, and a datagram sent then might find its
            // receiver not ready, so both are required.
            if (up(rnet_ice_agent_state(agent[0])) && up(rnet_ice_agent_state(agent[1])))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// Datagram i of a stream: its number, filler derived from it and a checksum over both.
std::vector<uint8_t> numbered(uint32_t i, size_t size = 64)
{
    // For 64 bytes: 0 to 3 hold the number, 4 to 59 the filler, 60 to 63 the checksum of the first
    // 60. Number 2 has 2 * 31 + 4 = 66 in byte 4. The size must be at least 8 so that number and
    // checksum do not overlap.
    std::vector<uint8_t> d(size);
    std::memcpy(d.data(), &i, 4);
    for (size_t k = 4; k < size - 4; ++k)
        d[k] = uint8_t(i * 31 + k);
    uint32_t sum = rnet_checksum(d.data(), size - 4);
    std::memcpy(d.data() + size - 4, &sum, 4);
    return d;
}

// Number of an intact datagram, or -1.
int64_t check_numbered(const uint8_t* d, int n)
{
    // Below 8 bytes the number and the checksum cannot both be there; this also keeps n - 4 from
    // going negative. An n of 0, left by a receive that timed out, ends here as well.
    if (n < 8)
        return -1;
    uint32_t sum = 0, i = 0;
    std::memcpy(&sum, d + n - 4, 4);
    if (sum != rnet_checksum(d, size_t(n) - 4))
        return -1;
    std::memcpy(&i, d, 4);
    // The wider return type keeps -1 apart from every possible 32-bit number.
    return i;
}

// Both directions at once: each side keeps at most `window` datagrams ahead of what it has heard,
// so at most twice that is in flight towards a side: well within the agent's ring and within the
// kernel's default receive buffer of its UDP socket, which loopback overflows silently.
struct Stream {
    uint32_t sent = 0, received = 0, bad = 0;
};

// One non-blocking turn for one side. Receiving comes first because it opens the window: with 100
// received and a window of 32, this side may send until its count is 132. Returns true once both
// directions are complete.
bool step_stream(RNetIceAgent* a, Stream& s, uint32_t total, uint32_t window)
{
    uint8_t buf[RNET_ICE_DATAGRAM_BYTES];
    int n = 0;
    while (rnet_ice_agent_recv(a, buf, sizeof buf, &n) == 0) {
        // The expected number is the count so far, so loss, repetition and reordering show up as
        // well as damage. If datagram 5 is lost, 6 arrives in its place and counts as bad.
        if (check_numbered(buf, n) != int64_t(s.received))
            ++s.bad;
        ++s.received;
    }
    while (s.sent < total && s.sent < s.received + window) {
        std::vector<uint8_t> d = numbered(s.sent);
        // A send that is not taken in full ends the turn without raising the count, so the same
        // number is tried again next time.
        if (rnet_ice_agent_send(a, d.data(), int(d.size())) != int(d.size()))
            break;
        ++s.sent;
    }
    return s.sent == total && s.received == total;
}

void exchange(AgentPair& p, uint32_t total)
{
    Stream s[2];
    auto end = Clock::now() + std::chrono::seconds(20);
    bool done = false;
    while (!done && Clock::now() < end) {
        p.pump();
        // A plain & so that both sides step in every turn. With && the second side would not run
        // until the first had finished, and the first cannot finish without hearing from the
        // second: its window would stay shut after 32 datagrams.
        done = step_stream(p.agent[0], s[0], total, 32) & step_stream(p.agent[1], s[1], total, 32);
        if (!done)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].sent, total);
        EXPECT_EQ(s[i].received, total);
        EXPECT_EQ(s[i].bad, 0u);
        // A ring overflow would also show as bad numbers; checking the drop count separately tells
        // where the loss happened.
        EXPECT_EQ(rnet_ice_agent_recv_drops(p.agent[i]), 0u);
    }
}

// Looks at every candidate in every text, since a description can carry several, and judges each
// up to the end of its line. Texts without candidates pass, so true does not mean that a relay
// candidate was seen.
bool only_relay_candidates(const std::vector<std::string>& texts)
{
    for (const std::string& t : texts) {
        size_t at = 0;
        while ((at = t.find("candidate:", at)) != std::string::npos) {
            // In a last line without a newline, end is npos; substr then takes the rest of the
            // text, and the step below ends the search.
            size_t end = t.find('\n', at);
            if (t.substr(at, end - at).find(" typ relay") == std::string::npos)
                return false;
            at = end == std::string::npos ? t.size() : end;
        }
    }
    return true;
}

std::string selected_type(RNetIceAgent* a)
{
    char type[16], local[64], remote[64];
    rnet_ice_agent_selected_info(a, type, sizeof type, local, sizeof local, remote, sizeof remote);
    return type;
}

// The first case drops the host line, keeps the empty line and turns CR LF into LF. The second
// finds a candidate behind blanks and without "a=", accepts a lone CR as a line end and adds the
// missing final newline. The third keeps a line that merely begins like a candidate, because no
// colon follows the word.
TEST(IceSdp, StripsNonRelayCandidateLines)
{
    struct Case {
        const char* in;
        int rc;
        const char* out;
    } cases[] = {
        {"v=0\r\na=candidate:1 1 UDP 99 127.0.0.1 5000 typ host\r\n\r\na=candidate:2 1 UDP 9 127.0.0.1 6000 typ relay "
         "raddr 0.0.0.0 rport 0\r\n",
         0, "v=0\n\na=candidate:2 1 UDP 9 127.0.0.1 6000 typ relay raddr 0.0.0.0 rport 0\n"},
        {"  \tcandidate:1 1 UDP 1 10.0.0.1 1 typ srflx\na=ice-ufrag:x\rm=x", 0, "a=ice-ufrag:x\nm=x\n"},
        {"a=candidate-like line typ host\n", 0, "a=candidate-like line typ host\n"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[4096];
        EXPECT_EQ(ice_sdp_strip_non_relay(c.in, out, sizeof out), c.rc);
        EXPECT_STREQ(out, c.out);
    }
    // The added newline and the terminator need room as well: 4,093 characters are the longest
    // single line accepted for a 4,096-byte buffer, and one more makes the call fail.
    std::string fits(4093, 'x'), too_long(4094, 'x');
    char out[4096];
    EXPECT_EQ(ice_sdp_strip_non_relay(fits.c_str(), out, sizeof out), 0);
    EXPECT_EQ(ice_sdp_strip_non_relay(too_long.c_str(), out, sizeof out), -1);
}

TEST(IceSignalHold, KeysItemsAndExpiry)
{
    // A zeroed store is an empty one; no other setup is needed.
    RNetSigHold store{};
    RNetIceSignal s = make_signal(4, "a=candidate:1 1 UDP 1 10.0.0.1 1 typ host");
    // Fills every key slot, p0 created at 1000, p1 at 1001 and so on. These times decide the
    // expiry further down.
    for (int k = 0; k < RNET_SIG_HOLD_KEYS; ++k)
        ASSERT_EQ(rnet_sig_hold_push(&store, ("p" + std::to_string(k)).c_str(), k, &s, 1000 + k), 0);
    EXPECT_EQ(rnet_sig_hold_push(&store, "p8", 8, &s, 1000), -1);  // a ninth key
    EXPECT_EQ(store.refused, 1u);
    // p0 already holds one item from the loop above, so counting from 1 fills it to 24. Each value
    // equals its index, which the lookup of item 23 relies on.
    for (int i = 1; i < RNET_SIG_HOLD_ITEMS; ++i)
        ASSERT_EQ(rnet_sig_hold_push(&store, "p0", i, &s, 5000), 0);
    EXPECT_EQ(rnet_sig_hold_push(&store, "p0", 99, &s, 5000), -1);  // the 25th item
    EXPECT_EQ(store.refused, 2u);
    EXPECT_EQ(rnet_sig_hold_count(&store, "p0"), 24);
    ASSERT_NE(rnet_sig_hold_get(&store, "p0", 23), nullptr);
    EXPECT_EQ(rnet_sig_hold_get(&store, "p0", 23)->value, 23);
    EXPECT_STREQ(rnet_sig_hold_get(&store, "p0", 0)->signal.text, s.text);
    EXPECT_EQ(rnet_sig_hold_get(&store, "p0", 24), nullptr);
    EXPECT_EQ(rnet_sig_hold_get(&store, "nobody", 0), nullptr);

    // Refusals of missing arguments are not counted.
    EXPECT_EQ(rnet_sig_hold_push(&store, "", 0, &s, 0), -1);
    // p1 still has room, so it is the null signal that causes this refusal.
    EXPECT_EQ(rnet_sig_hold_push(&store, "p1", 0, nullptr, 0), -1);
    EXPECT_EQ(rnet_sig_hold_push(nullptr, "p1", 0, &s, 0), -1);
    EXPECT_EQ(store.refused, 2u);

    rnet_sig_hold_drop(&store, "p1");
    EXPECT_EQ(rnet_sig_hold_count(&store, "p1"), 0);
    EXPECT_EQ(rnet_sig_hold_push(&store, "late", 0, &s, 40000), 0);  // reuses the freed entry
    // The limit is 31,004 - 30,000 = 1,004. p4, created exactly then, is not older than that and
    // stays. p0 goes although its later items came at 5,000: age counts from the creation of the
    // key, not from its latest push.
    rnet_sig_hold_expire(&store, 31004, 30000);  // p0..p4 created at 1000..1003 are older
    for (int k : {0, 2, 3})
        EXPECT_EQ(rnet_sig_hold_count(&store, ("p" + std::to_string(k)).c_str()), 0) << k;
    EXPECT_EQ(rnet_sig_hold_count(&store, "p4"), 1);
    EXPECT_EQ(rnet_sig_hold_count(&store, "late"), 1);  // created after now: kept
    // Clearing empties the entries but leaves the count of refusals alone.
    rnet_sig_hold_clear(&store);
    EXPECT_EQ(rnet_sig_hold_count(&store, "late"), 0);
    EXPECT_EQ(store.refused, 2u);
}

TEST(IceAgent, RemoteOnlyPrivateCountsDottedPublicAddresses)
{
    struct Case {
        std::vector<const char*> lines;
        int only_private;
    } cases[] = {
        {{}, 0},
        {{"a=candidate:1 1 UDP 2015363327 192.168.1.20 5000 typ host"}, 1},
        {{"candidate:1 1 UDP 2015363327 203.0.113.7 5000 typ srflx"}, 0},
        {{"a=candidate:1 1 UDP 2015363327 10.0.0.1 5000 typ host",
          "a=candidate:2 1 UDP 2015363327 peer.example 5000 typ host",
          "a=candidate:3 1 UDP 2015363327 2001:db8::1 5000 typ host"},
         1},
        {{"a=candidate:1 1 UDP 2015363327 172.31.0.1 5000 typ host",
          "a=candidate:2 1 UDP 2015363327 172.32.0.1 5000 typ host"},
         0},
        {{"a=candidate:1 1 UDP 2015363327 169.254.3.3 5000 typ host", "a=candidate:2 1 UDP 1 256.1.1.1 5 typ host",
          "a=candidate:3 1 UDP 1 127.0.0.1 5 typ host"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "none" : c.lines[0]);
        RNetIceConfig cfg = AgentConfig{}.get();
        RNetIceAgent* a = rnet_ice_agent_create(&cfg, nullptr, nullptr);
        ASSERT_NE(a, nullptr);
        for (const char* line : c.lines) {
            // No description has been set, so the answer has to come from the candidate texts
            // alone.
            RNetIceSignal s = make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, line);
            rnet_ice_agent_push_signal(a, &s);
        }
        EXPECT_EQ(rnet_ice_agent_remote_only_private(a), c.only_private);
        rnet_ice_agent_destroy(a);
    }
}

// Malformed, misdirected and oversized signals go into an agent that has not started; afterwards
// it must still be idle and must have emitted nothing.
TEST(IceAgent, HostileSignalsChangeNothing)
{
    Outbox out;
    RNetIceConfig cfg = AgentConfig{}.get();
    RNetIceAgent* a = rnet_ice_agent_create(&cfg, Outbox::emit, &out);
    ASSERT_NE(a, nullptr);
    std::vector<RNetIceSignal> hostile = {
        make_signal(0, "x"), make_signal(7, "x"), make_signal(999, "v=0"),
        make_signal(RNET_ICE_SIG_REMOTE_DESCRIPTION, ""),
        make_signal(RNET_ICE_SIG_REMOTE_DESCRIPTION, "this is not sdp\na=candidate:garbage\n"),
        make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 2001:db8::1 5000 typ host"),
        make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:1 1 UDP 1 peer.example 5000 typ host"),
        make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, "a=candidate:"),
        make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, "candidate"),
        make_signal(RNET_ICE_SIG_LOCAL_CANDIDATE, "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host"),
    };
    // The whole text field is filled, with no terminator anywhere, so a reader that relies on one
    // would run past the end of the struct.
    RNetIceSignal unterminated{};
    unterminated.kind = RNET_ICE_SIG_REMOTE_DESCRIPTION;
    std::memset(unterminated.text, 'v', sizeof unterminated.text);
    hostile.push_back(unterminated);
    RNetIceSignal long_candidate = make_signal(RNET_ICE_SIG_REMOTE_CANDIDATE, "");
    // A terminated candidate of 2,048 characters, far longer than a real candidate line.
    std::memset(long_candidate.text, '1', 2048);
    hostile.push_back(long_candidate);
    for (const RNetIceSignal& s : hostile)
        rnet_ice_agent_push_signal(a, &s);
    rnet_ice_agent_poll(a);
    // Checked after a poll, so that work a push might merely have queued would show as well.
    EXPECT_EQ(rnet_ice_agent_state(a), RNET_ICE_IDLE);
    EXPECT_TRUE(out.signals.empty());
    uint8_t big[4096] = {};
    EXPECT_EQ(rnet_ice_agent_send(a, big, 64), -1);  // not connected
    int n = 0;
    EXPECT_EQ(rnet_ice_agent_recv(a, big, sizeof big, &n), -1);
    // Null arguments, here and at the end of the test, must be harmless and give the failure
    // value.
    rnet_ice_agent_push_signal(a, nullptr);
    rnet_ice_agent_push_signal(nullptr, &hostile[0]);
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(a), -1);  // no TURN server
    rnet_ice_agent_destroy(a);
    EXPECT_EQ(rnet_ice_agent_create(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(rnet_ice_agent_state(nullptr), 0);
}

TEST(IceAgent, TwoAgentsConnectOverHostCandidatesAndCarryDatagrams)
{
    AgentPair p({.offerer = true}, {});
    ASSERT_TRUE(p.created());
    ASSERT_EQ(rnet_ice_agent_start_gathering(p.agent[1]), 0);  // waits for the offer
    ASSERT_EQ(rnet_ice_agent_start_gathering(p.agent[0]), 0);
    ASSERT_TRUE(p.connect());
    EXPECT_EQ(selected_type(p.agent[0]), "host");
    char type[16], local[64], remote[64];
    rnet_ice_agent_selected_info(p.agent[1], type, sizeof type, local, sizeof local, remote, sizeof remote);
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
    exchange(p, 10000);

    // A datagram above 2,048 bytes is refused by nobody but never delivered; the ring stays usable.
    std::vector<uint8_t> big(2100, 7);
    // The return value is left unchecked; what counts is that this datagram does not come out on
    // the other side.
    rnet_ice_agent_send(p.agent[0], big.data(), int(big.size()));
    std::vector<uint8_t> last = numbered(77);
    ASSERT_EQ(rnet_ice_agent_send(p.agent[0], last.data(), int(last.size())), int(last.size()));
    uint8_t buf[4096];
    int n = 0;
    uint64_t at = 0;
    auto end = Clock::now() + std::chrono::seconds(5);
    // Takes the first datagram that arrives. If the oversized one were delivered, it would come
    // before number 77 and the check below would fail. The buffer is large enough not to cut it,
    // so the test's own reading cannot hide it.
    while (rnet_ice_agent_recv_at(p.agent[1], buf, sizeof buf, &n, &at) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(check_numbered(buf, n), 77);
    EXPECT_GT(at, 0u);
}

// Whether an IPv6 link-local address is usable on some interface here (bound once its duplicate
// address detection is over; until then the kernel refuses to bind it).
bool link_local_ready()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool ready = false;
    for (ifaddrs* i = list; i && !ready; i = i->ifa_next) {
        // An interface can be listed without an address, so the null test has to come before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6 || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        // A copy, so that setting the port leaves the list untouched. It keeps the scope id from
        // getifaddrs, which a bind to a link-local address needs.
        sockaddr_in6 sa = *reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (!IN6_IS_ADDR_LINKLOCAL(&sa.sin6_addr))
            continue;
        sa.sin6_port = 0;
        int fd = socket(AF_INET6, SOCK_DGRAM, 0);
        ready = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        if (fd >= 0)
            close(fd);
    }
    freeifaddrs(list);
    return ready;
}

// Agents that scan the interfaces themselves, on a machine whose interfaces carry IPv6 link-local
// addresses (the veth bed, netns_run --veth): a link-local candidate names no zone, so the peer
// cannot reach it; none is signalled, and the pair the agents select carries datagrams both ways.
TEST(NetTransportVeth, ScanningAgentsSignalNoLinkLocalCandidate)
{
    // The kernel needs a moment to confirm a new address; starting earlier would test interfaces
    // without a usable link-local address and prove nothing.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!link_local_ready() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(link_local_ready()) << "no usable IPv6 link-local address in this namespace";
    // Null replaces the loopback default, so both agents gather from whatever interfaces they
    // find.
    AgentPair p({.offerer = true, .bind_address = nullptr}, {.bind_address = nullptr});
    ASSERT_TRUE(p.created());
    ASSERT_EQ(rnet_ice_agent_start_gathering(p.agent[1]), 0);
    ASSERT_EQ(rnet_ice_agent_start_gathering(p.agent[0]), 0);
    ASSERT_TRUE(p.connect());
    for (int i = 0; i < 2; ++i) {
        char type[16], local[96], remote[96];
        rnet_ice_agent_selected_info(p.agent[i], type, sizeof type, local, sizeof local, remote, sizeof remote);
        EXPECT_EQ(std::string(local).find("fe80:"), std::string::npos) << local;
        EXPECT_EQ(std::string(remote).find("fe80:"), std::string::npos) << remote;
        // In a candidate line the address follows a space, so this finds link-local ones both in
        // single candidates and inside descriptions. The checks above do the same for the selected
        // pair.
        for (const std::string& t : p.sent_lines[i])
            EXPECT_EQ(t.find(" fe80:"), std::string::npos) << t;
    }
    exchange(p, 200);
}

// libnice takes only address literals: a STUN host is resolved first, and one that does not resolve
// leaves the agent without a STUN server rather than without a connection.
TEST(IceAgent, StunServerNamesResolveFirstOrAreLeftOut)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    // One side has a name that resolves, the other one that does not, so a single connection
    // covers both cases.
    AgentPair p({.offerer = true, .stun_host = "localhost", .stun_port = turn.port()},
                {.stun_host = "no-such-host.invalid", .stun_port = 3478});
    ASSERT_TRUE(p.created());
    // Only the offerer is started; the answerer begins when the offer reaches it.
    rnet_ice_agent_start_gathering(p.agent[0]);
    ASSERT_TRUE(p.connect());
    EXPECT_EQ(selected_type(p.agent[0]), "host");
    exchange(p, 200);
}

// Sends 300 datagrams while the receiver reads none. The ring holds 256, so 300 - 256 = 44 are
// dropped, and the oldest left must be number 44.
TEST(IceAgent, FullRingDropsTheOldestDatagrams)
{
    AgentPair p({.offerer = true}, {});
    ASSERT_TRUE(p.created());
    rnet_ice_agent_start_gathering(p.agent[0]);
    ASSERT_TRUE(p.connect());
    p.pump();
    // Paced, so the receiving socket's kernel buffer never overflows before the agent's ring does.
    for (uint32_t i = 0; i < 300; ++i) {
        std::vector<uint8_t> d = numbered(i);
        ASSERT_EQ(rnet_ice_agent_send(p.agent[0], d.data(), int(d.size())), int(d.size()));
        // A pause after every 20 datagrams: 15 pauses of 15 ms over the 300.
        if (i % 20 == 19)
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    auto end = Clock::now() + std::chrono::seconds(5);
    while (rnet_ice_agent_recv_drops(p.agent[1]) < 44 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait above ends as soon as the count reaches 44; this extra time lets a drop too many
    // show before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rnet_ice_agent_recv_drops(p.agent[1]), 44u);
    uint8_t buf[16];
    int n = 0, got = 0;
    int64_t first = -1;
    uint8_t whole[RNET_ICE_DATAGRAM_BYTES];
    while (rnet_ice_agent_recv(p.agent[1], whole, sizeof whole, &n) == 0) {
        // Only the first number is looked at: with 256 datagrams left, a first number of 44 says
        // which end was dropped.
        if (got++ == 0)
            first = check_numbered(whole, n);
    }
    EXPECT_EQ(got, 256);
    EXPECT_EQ(first, 44);
    // A small buffer takes the datagram cut to its capacity.
    std::vector<uint8_t> d = numbered(5);
    // The ring was emptied above, so the next datagram received is this one.
    rnet_ice_agent_send(p.agent[0], d.data(), int(d.size()));
    end = Clock::now() + std::chrono::seconds(5);
    while (rnet_ice_agent_recv(p.agent[1], buf, sizeof buf, &n) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The length reported is what was copied, 16, not the 64 bytes sent.
    EXPECT_EQ(n, int(sizeof buf));
    EXPECT_EQ(std::memcmp(buf, d.data(), sizeof buf), 0);
}

TEST(IceAgent, ForceRelaySignalsOnlyRelayCandidatesAndConnectsThroughTurn)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    // Both sides are forced onto the relay, because each chooses its own candidates.
    AgentPair p({.offerer = true, .force_relay = true, .turn_port = turn.port()},
                {.force_relay = true, .turn_port = turn.port()});
    ASSERT_TRUE(p.created());
    EXPECT_EQ(rnet_ice_agent_is_force_relay(p.agent[0]), 1);
    EXPECT_EQ(rnet_ice_agent_has_turn(p.agent[0]), 1);
    rnet_ice_agent_start_gathering(p.agent[0]);
    ASSERT_TRUE(p.connect());
    // Looks at what was really handed over, descriptions included, not just at the pair selected
    // in the end.
    EXPECT_TRUE(only_relay_candidates(p.sent_lines[0]));
    EXPECT_TRUE(only_relay_candidates(p.sent_lines[1]));
    EXPECT_EQ(selected_type(p.agent[0]), "relay");
    EXPECT_EQ(selected_type(p.agent[1]), "relay");
    exchange(p, 1000);
    EXPECT_GE(turn.allocations(), 1) << turn.log();
}

TEST(IceAgent, TurnFallbackRestartsOnceAndThePeerAdoptsForceRelay)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    AgentPair p({.offerer = true, .turn_port = turn.port()}, {.turn_port = turn.port()});
    ASSERT_TRUE(p.created());
    // Starve the direct path: no host candidate reaches the other side.
    p.filter = [](RNetIceSignal& s) {
        // Candidates sent one by one: relay ones pass, the others are dropped.
        if (s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
            return std::strstr(s.text, " typ relay") != nullptr;
        // A description can carry candidates too, so these are taken out of it. The new text is
        // copied back only if it fits with its terminator; otherwise the description goes through
        // as it was.
        if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION) {
            char out[4096];
            if (ice_sdp_strip_non_relay(s.text, out, sizeof out) == 0 && std::strlen(out) < sizeof s.text)
                std::memcpy(s.text, out, std::strlen(out) + 1);
        }
        return true;
    };
    rnet_ice_agent_start_gathering(p.agent[0]);
    // The result is not checked: relay candidates still pass the filter, so the pair may or may
    // not be up when the restart comes. The restart must work either way.
    p.connect(1500);
    ASSERT_EQ(rnet_ice_agent_restart_force_relay(p.agent[0]), 0);
    // The fallback is allowed once per agent. The peer counts as having used its own when it
    // follows the restart, so its call further down is refused too.
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(p.agent[0]), -1);
    ASSERT_TRUE(p.connect());
    EXPECT_EQ(rnet_ice_agent_is_force_relay(p.agent[1]), 1);  // adopted from the peer's restart
    EXPECT_EQ(rnet_ice_agent_relay_fallback_done(p.agent[1]), 1);
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(p.agent[1]), -1);
    EXPECT_EQ(selected_type(p.agent[0]), "relay");
    exchange(p, 500);
}

// The answer of an exchange between two other agents, already gone, as a late signal would bring it.
RNetIceSignal answer_of_another_exchange()
{
    // Declared before the agents that emit into them and still alive when those are destroyed
    // below.
    Outbox offer_out, answer_out;
    RNetIceConfig oc = AgentConfig{.offerer = true}.get(), ac = AgentConfig{}.get();
    RNetIceAgent* o = rnet_ice_agent_create(&oc, Outbox::emit, &offer_out);
    RNetIceAgent* a = rnet_ice_agent_create(&ac, Outbox::emit, &answer_out);
    // Stays zeroed if a step fails; the caller recognises that by the kind.
    RNetIceSignal answer{};
    // The offer is expected in the outbox as soon as gathering has started, with no poll. The
    // answer likewise appears during the push of the offer.
    if (o && a && rnet_ice_agent_start_gathering(o) == 0 && !offer_out.signals.empty()) {
        RNetIceSignal offer = as_remote(offer_out.signals.front());
        rnet_ice_agent_push_signal(a, &offer);
        if (!answer_out.signals.empty())
            answer = as_remote(answer_out.signals.front());
    }
    rnet_ice_agent_destroy(o);
    rnet_ice_agent_destroy(a);
    return answer;
}

// An offerer handed one description too many, before or after its own TURN fallback, takes the
// latest as its peer's and the two meet: directly when neither restarted, through TURN after the
// offerer's fallback.
TEST(IceAgent, AnOffererTakesTheLatestAnswerAndMeetsItsPeer)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    enum class Extra { LateSignalBeforeTheAnswer, OldAnswerAfterTheFallback };
    struct Case {
        // With the late signal neither side restarts, so both stay unforced and take the direct
        // path; after the fallback both must be forced and relayed, including the peer that never
        // asked for it.
        Extra extra;
        int force_relay;
        const char* path;
    };
    for (const Case& c : {Case{Extra::LateSignalBeforeTheAnswer, 0, "host"},
                          Case{Extra::OldAnswerAfterTheFallback, 1, "relay"}}) {
        SCOPED_TRACE(c.path);
        AgentPair p({.offerer = true, .turn_port = turn.port()}, {.turn_port = turn.port()});
        ASSERT_TRUE(p.created());
        ASSERT_EQ(rnet_ice_agent_start_gathering(p.agent[0]), 0);
        if (c.extra == Extra::LateSignalBeforeTheAnswer) {
            // A waiting-room exchange's answer reaches the match's offerer ahead of the real one.
            RNetIceSignal stale = answer_of_another_exchange();
            // Makes sure the helper delivered a real description; a zeroed signal would be ignored
            // and the case would pass without testing anything.
            ASSERT_EQ(stale.kind, uint32_t(RNET_ICE_SIG_REMOTE_DESCRIPTION));
            // Nothing has been pumped yet, so the peer has not even seen the offer: the real
            // answer is bound to come later.
            rnet_ice_agent_push_signal(p.agent[0], &stale);
        } else {
            // The peer answers the first offer, but its answer is overtaken by the offerer's fallback.
            ASSERT_FALSE(p.out[0].signals.empty());
            // Delivered by hand and taken off the queue, so that pump() does not hand over the
            // same offer again.
            RNetIceSignal offer = as_remote(p.out[0].signals.front());
            p.out[0].signals.pop_front();
            rnet_ice_agent_push_signal(p.agent[1], &offer);
            ASSERT_FALSE(p.out[1].signals.empty());
            // Held back across the restart: when it is pushed, it answers an offer that the
            // restart has replaced. The offer made by the restart waits in out[0] for connect() to
            // deliver it, and its answer then has to win.
            RNetIceSignal answer = as_remote(p.out[1].signals.front());
            p.out[1].signals.pop_front();
            ASSERT_EQ(rnet_ice_agent_restart_force_relay(p.agent[0]), 0);
            rnet_ice_agent_push_signal(p.agent[0], &answer);
        }
        ASSERT_TRUE(p.connect());
        for (RNetIceAgent* a : p.agent) {
            EXPECT_EQ(rnet_ice_agent_is_force_relay(a), c.force_relay);
            EXPECT_EQ(selected_type(a), c.path);
        }
        exchange(p, 200);
    }
}

TEST(IceAgent, FrozenAgentIgnoresDescriptionsAndPermissionGathers)
{
    // Shared by both agents under test. That works because the frozen one must stay silent, so
    // whatever turns up later comes from the second.
    Outbox out;
    RNetIceConfig cfg = AgentConfig{}.get();
    RNetIceAgent* a = rnet_ice_agent_create(&cfg, Outbox::emit, &out);
    ASSERT_NE(a, nullptr);
    // A real offer from a live agent, so that the silence that follows is due to the freeze and
    // not to a bad description.
    RNetIceConfig ocfg = AgentConfig{.offerer = true}.get();
    Outbox offer_out;
    RNetIceAgent* offerer = rnet_ice_agent_create(&ocfg, Outbox::emit, &offer_out);
    ASSERT_EQ(rnet_ice_agent_start_gathering(offerer), 0);
    ASSERT_FALSE(offer_out.signals.empty());
    RNetIceSignal offer = as_remote(offer_out.signals.front());

    rnet_ice_agent_freeze(a);
    EXPECT_EQ(rnet_ice_agent_is_frozen(a), 1);
    rnet_ice_agent_push_signal(a, &offer);
    EXPECT_TRUE(out.signals.empty());  // a description would have made it answer

    // A non-offerer that asked to gather waits for the permission signal.
    RNetIceAgent* b = rnet_ice_agent_create(&cfg, Outbox::emit, &out);
    // Success here means that the request was noted; nothing is emitted until permission arrives.
    ASSERT_EQ(rnet_ice_agent_start_gathering(b), 0);
    EXPECT_TRUE(out.signals.empty());
    // The flag carries the decision: 0 must leave the agent waiting, 1 releases it. The
    // description is expected during the push itself, without a poll.
    RNetIceSignal deny = make_signal(RNET_ICE_SIG_GATHER_PERMISSION, "", 0);
    rnet_ice_agent_push_signal(b, &deny);
    EXPECT_TRUE(out.signals.empty());
    RNetIceSignal allow = make_signal(RNET_ICE_SIG_GATHER_PERMISSION, "", 1);
    rnet_ice_agent_push_signal(b, &allow);
    ASSERT_EQ(out.signals.size(), 1u);
    EXPECT_EQ(out.signals.front().kind, uint32_t(RNET_ICE_SIG_LOCAL_DESCRIPTION));
    EXPECT_EQ(out.signals.front().slot, RNET_ICE_SLOT_SELF);
    EXPECT_NE(std::strstr(out.signals.front().text, "a=ice-ufrag:"), nullptr);
    rnet_ice_agent_destroy(b);
    rnet_ice_agent_destroy(a);
    rnet_ice_agent_destroy(offerer);
}

// The transport's single-agent mode and its hub over real agents: a host with guests in seats 1
// and 3.
TEST(IceAgent, TransportModesCarryDatagramsOverAgents)
{
    // In each pair agent 0 belongs to the host and agent 1 to the guest, so the host ends up with
    // one agent per guest.
    AgentPair seat1({.offerer = true}, {});
    AgentPair seat3({.offerer = true}, {});
    ASSERT_TRUE(seat1.created() && seat3.created());
    rnet_ice_agent_start_gathering(seat1.agent[0]);
    rnet_ice_agent_start_gathering(seat3.agent[0]);
    ASSERT_TRUE(seat1.connect());
    ASSERT_TRUE(seat3.connect());

    RNetTransport host, guest1, guest3;
    rnet_transport_init(&host);
    // Indexed by seat; seats without a guest stay null and must not disturb the hub.
    void* agents[RNET_TRANSPORT_SEATS] = {};
    agents[1] = seat1.agent[0];
    agents[3] = seat3.agent[0];
    ASSERT_EQ(rnet_transport_start_ice_hub(&host, rnet_ice_agent_send_fn, rnet_ice_agent_recv_fn, agents), 0);
    for (auto [t, agent] : {std::pair{&guest1, seat1.agent[1]}, std::pair{&guest3, seat3.agent[1]}}) {
        rnet_transport_init(t);
        // The single-agent mode is set up field by field, with the same send and receive functions
        // as the hub and one agent instead of a table.
        t->mode = RNET_TRANSPORT_ICE;
        t->send_fn = rnet_ice_agent_send_fn;
        t->recv_fn = rnet_ice_agent_recv_fn;
        t->agent_ctx = agent;
    }
    std::vector<uint8_t> to_all = numbered(1), from1 = numbered(2), from3 = numbered(3);
    // One call reaches both guests, but the result is the size of the datagram once, not the sum
    // over the seats.
    EXPECT_EQ(rnet_transport_send(&host, to_all.data(), int(to_all.size())), int(to_all.size()));
    EXPECT_EQ(rnet_transport_send(&guest1, from1.data(), int(from1.size())), int(from1.size()));
    EXPECT_EQ(rnet_transport_send(&guest3, from3.data(), int(from3.size())), int(from3.size()));

    // Polls until the wanted number has arrived or 5 s have passed; a damaged datagram is kept as
    // -1, so the comparisons below show it.
    auto take = [](RNetTransport* t, std::vector<int64_t>& got, size_t want) {
        uint8_t buf[256];
        auto end = Clock::now() + std::chrono::seconds(5);
        while (got.size() < want && Clock::now() < end) {
            int n = rnet_transport_recv(t, buf, sizeof buf);
            if (n > 0)
                got.push_back(check_numbered(buf, n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::vector<int64_t> at_host, at1, at3;
    take(&host, at_host, 2);
    take(&guest1, at1, 1);
    take(&guest3, at3, 1);
    // The two guests' datagrams take separate paths and may arrive in either order.
    std::sort(at_host.begin(), at_host.end());
    EXPECT_EQ(at_host, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(at1, (std::vector<int64_t>{1}));
    EXPECT_EQ(at3, (std::vector<int64_t>{1}));
    // The transports hold pointers to the agents and are shut down first; the pairs destroy the
    // agents at the end of the scope.
    rnet_transport_shutdown(&host);
    rnet_transport_shutdown(&guest1);
    rnet_transport_shutdown(&guest3);
}

// One side of a two-process connection: signals travel as whole records over pipes (each write is
// below PIPE_BUF, so it is atomic). Returns an empty text on success, else what went wrong.
std::string run_peer(bool offerer, int in_fd, int out_fd, uint16_t turn_port, uint32_t total)
{
    struct Pipe {
        int fd;
        static void emit(const RNetIceSignal* s, void* user)
        {
            // The kind is changed on the sending side, so the reader can push a record exactly as
            // it arrives.
            RNetIceSignal r = as_remote(*s);
            (void)!write(static_cast<Pipe*>(user)->fd, &r, sizeof r);
        }
    } out{out_fd};
    // A TURN port also forces the relay, so one argument chooses between the direct and the
    // relayed run.
    AgentConfig ac{.offerer = offerer, .force_relay = turn_port != 0, .turn_port = turn_port};
    RNetIceConfig cfg = ac.get();
    RNetIceAgent* a = rnet_ice_agent_create(&cfg, Pipe::emit, &out);
    if (!a)
        return "agent not created";
    // Without this the read below would block as soon as the pipe is empty, and the agent would no
    // longer be polled.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    rnet_ice_agent_start_gathering(a);
    // Bytes read but not yet used. A read may end in the middle of a record, so the rest waits
    // here until sizeof(RNetIceSignal) bytes are there.
    std::vector<uint8_t> pending;
    std::string lines;
    Stream s;
    bool done = false;
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!done && Clock::now() < end) {
        rnet_ice_agent_poll(a);
        uint8_t chunk[sizeof(RNetIceSignal)];
        ssize_t n;
        while ((n = read(in_fd, chunk, sizeof chunk)) > 0)
            pending.insert(pending.end(), chunk, chunk + n);
        while (pending.size() >= sizeof(RNetIceSignal)) {
            RNetIceSignal sig;
            std::memcpy(&sig, pending.data(), sizeof sig);
            pending.erase(pending.begin(), pending.begin() + sizeof sig);
            // Keeps the peer's texts for the check at the end that nothing but relay candidates
            // came.
            lines += sig.text;
            lines += '\n';
            rnet_ice_agent_push_signal(a, &sig);
        }
        // Before the agent is up a send would be refused; afterwards one bounded turn runs per
        // loop, so signals arriving late are still handled.
        if (AgentPair::up(rnet_ice_agent_state(a)))
            done = step_stream(a, s, total, 32);
        if (!done)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The first thing wrong is named: an unfinished stream, then damage or ring drops, then the
    // wrong path. It is settled before the lingering, which can no longer change it.
    std::string why;
    if (!done)
        why = "state " + std::to_string(rnet_ice_agent_state(a)) + ", sent " + std::to_string(s.sent) +
              ", received " + std::to_string(s.received);
    else if (s.bad || rnet_ice_agent_recv_drops(a))
        why = std::to_string(s.bad) + " damaged or out of order";
    else if (turn_port && (selected_type(a) != "relay" || !only_relay_candidates({lines})))
        why = "not relayed: " + selected_type(a);
    else if (!turn_port && selected_type(a) != "host")
        why = "not direct: " + selected_type(a);
    // The peer may still be reading its last datagrams: linger before leaving.
    auto linger = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < linger) {
        // This side's sending is complete, so these turns only empty its ring while the agent
        // stays alive for the peer.
        step_stream(a, s, total, 32);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rnet_ice_agent_destroy(a);
    return why;
}

// Both peers are children forked from a test process that has not started GLib's threads, so
// neither inherits a lock held by a thread that does not exist in it.
pid_t fork_peer(bool offerer, int in_fd, int out_fd, uint16_t turn_port, const int* close_fds)
{
    pid_t pid = fork();
    // The parent returns here with the child's id, or with -1 if the fork failed; the rest runs in
    // the child.
    if (pid != 0)
        return pid;
    // The ends that belong to the other peer; the child keeps one to read from and one to write
    // to.
    for (int i = 0; i < 2; ++i)
        close(close_fds[i]);
    std::string why = run_peer(offerer, in_fd, out_fd, turn_port, 10000);
    if (!why.empty())
        std::fprintf(stderr, "%s process: %s\n", offerer ? "offering" : "answering", why.c_str());
    // Ends the child at once: returning would continue the parent's test run in it and destroy its
    // copies of the parent's objects. The exit status is all the parent gets; the reason is on
    // stderr.
    _exit(why.empty() ? 0 : 1);
}

TEST(IceAgentProcesses, DirectAndRelayedConnectionsCarryDatagramsBothWays)
{
    turn_fixture::TurnServer turn;
    ASSERT_TRUE(turn.running());
    // 0 stands for the direct run, in which the peers know of no TURN server although one is
    // running.
    for (uint16_t turn_port : {uint16_t(0), turn.port()}) {
        SCOPED_TRACE(turn_port ? "relayed" : "direct");
        int a_to_b[2], b_to_a[2];
        ASSERT_EQ(pipe(a_to_b), 0);
        ASSERT_EQ(pipe(b_to_a), 0);
        // Index 0 of a pipe is the reading end. a reads b_to_a[0] and writes a_to_b[1], so it
        // closes the other two; b closes the mirror image.
        const int a_closes[2] = {a_to_b[0], b_to_a[1]};
        const int b_closes[2] = {b_to_a[0], a_to_b[1]};
        pid_t a = fork_peer(true, b_to_a[0], a_to_b[1], turn_port, a_closes);
        pid_t b = fork_peer(false, a_to_b[0], b_to_a[1], turn_port, b_closes);
        // The parent does not use the pipes and closes its copies only after both forks, since
        // each child inherits its ends from here.
        for (int fd : {a_to_b[0], a_to_b[1], b_to_a[0], b_to_a[1]})
            close(fd);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        for (pid_t pid : {a, b}) {
            int status = 0;
            // Ends without a timeout of its own, because run_peer gives up after 20 s and lingers
            // for 300 ms.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // Both parts are needed: the exit status means something only if the child ended by
            // itself and not by a signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
    // Both peers of the relayed run need an allocation of their own; the direct run adds none.
    EXPECT_GE(turn.allocations(), 2);
}

}  // namespace
