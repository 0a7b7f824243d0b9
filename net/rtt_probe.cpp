// The UDP round-trip probe: "RNETDJ1" text pings and pongs on one socket, which also answers the
// pings of others so that two probes can measure each other.
#include "psx/rnet_rtt_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Measures round trips with three-line text datagrams on one nonblocking UDP socket: the tag, PING
// or PONG, and a decimal stamp. The stamp is the pinger's own monotonic clock and returns
// unchanged in the pong, so two machines need no common time. The order of use is open, set a
// peer, ping, then pump until it reports 1. Pumping is also what answers incoming pings, so a side
// that is not pumped sends no pongs. The one-shot call runs the whole sequence on a temporary
// probe.
constexpr std::string_view kTag = "RNETDJ1";
constexpr int kDatagramBytes = 256;
// The rest of a datagram takes 14 bytes (7 for the tag, 4 for the kind, 3 newlines), so the
// longest third line gives 254, inside the 256-byte bound.
constexpr size_t kMaxStampChars = 240;
constexpr int kMaxRttMs = 60000;
constexpr int kOnceStepMs = 5;

// The i-th line of a datagram without its trailing CR and LF characters; false past the last line.
bool line_at(std::string_view text, int index, std::string_view* out)
{
    size_t at = 0;
    for (int i = 0; i < index; ++i) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos)
            return false;
        at = nl + 1;
    }
    // A trailing newline opens no further line: in "a\n" index 1 would start at 2, the text's
    // size, and fails. An empty line in the middle still succeeds with an empty view.
    if (at >= text.size())
        return false;
    std::string_view line = text.substr(at, text.find('\n', at) == std::string_view::npos
                                                ? std::string_view::npos
                                                : text.find('\n', at) - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    *out = line;
    return true;
}

bool parse_stamp(std::string_view s, uint64_t* out)
{
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap. With v at 1844674407370955161 the
        // digit 5 still passes and gives UINT64_MAX, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

int send_text(RNetRttProbe* p, const char* kind, std::string_view third, const sockaddr_in* to)
{
    if (third.size() > kMaxStampChars)
        return -1;
    // The extra byte holds the terminator that snprintf writes; it is not sent.
    char buf[kDatagramBytes + 1];
    const int n = std::snprintf(buf, sizeof buf, "%.*s\n%s\n%.*s\n", int(kTag.size()), kTag.data(), kind,
                                int(third.size()), third.data());
    if (n <= 0 || n > kDatagramBytes)
        return -1;
    return rnet_os_sendto(p->sock, buf, n, to) == n ? 0 : -1;
}

// Answers a ping, or reads a pong: 1 with a round trip, 0 otherwise.
int handle(RNetRttProbe* p, const char* data, int length, const sockaddr_in& from, int* rtt_ms, uint64_t* echoed)
{
    const std::string_view text(data, size_t(length));
    std::string_view tag, kind, third;
    if (!line_at(text, 0, &tag) || tag != kTag || !line_at(text, 1, &kind))
        return 0;
    const bool has_third = line_at(text, 2, &third);
    if (kind == "PING") {
        // The third line is echoed as text without being parsed, since only the pinger has to
        // understand it. A ping without one is answered with "0".
        send_text(p, "PONG", has_third ? third : std::string_view("0"), &from);
        // The first pinger becomes the peer when none is set, so a probe that only listens can
        // ping back. A known peer is not replaced.
        if (!p->peer_known) {
            p->peer = from;
            p->peer_known = 1;
        }
        return 0;
    }
    uint64_t stamp = 0;
    if (kind != "PONG" || !has_third || !parse_stamp(third, &stamp))
        return 0;
    // Written before the clock check, so a caller can receive the stamp even when the pong gives
    // no sample.
    if (echoed)
        *echoed = stamp;
    const uint64_t now = rnet_os_monotonic_ms();
    // A stamp ahead of the clock would wrap the unsigned subtraction below into a huge round trip.
    if (!rtt_ms || now < stamp)
        return 0;
    const uint64_t rtt = now - stamp;
    *rtt_ms = rtt > uint64_t(kMaxRttMs) ? kMaxRttMs : int(rtt);
    return 1;
}

}  // namespace

extern "C" {

int rnet_rtt_probe_open(RNetRttProbe** out, const char* bind_text)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (rnet_os_startup() != 0)
        return -1;
    sockaddr_in addr{};
    if (bind_text) {
        char host[128];
        uint16_t port = 0;
        // Given bind text must name a nonzero port; without bind text the system picks the port.
        if (rnet_os_parse_hostport(bind_text, host, sizeof host, &port) != 0 || port == 0 ||
            rnet_os_resolve_sockaddr(host, port, &addr) != 0)
            return -1;
    } else if (rnet_os_resolve_sockaddr("0.0.0.0", 0, &addr) != 0) {
        return -1;
    }
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s))
        return -1;
    // Nonblocking mode is what ends the drain loop in rnet_rtt_probe_pump_ex once the queue is
    // empty.
    if (rnet_os_setsockopt_reuseaddr(s, 1) != 0 || rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &addr) != 0) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    auto* p = static_cast<RNetRttProbe*>(std::calloc(1, sizeof(RNetRttProbe)));
    if (!p) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    p->sock = s;
    *out = p;
    return 0;
}

void rnet_rtt_probe_close(RNetRttProbe** probe)
{
    if (!probe || !*probe)
        return;
    rnet_os_socket_destroy(&(*probe)->sock);
    std::free(*probe);
    *probe = nullptr;
}

int rnet_rtt_probe_set_peer(RNetRttProbe* probe, const char* hostport)
{
    if (!probe)
        return -1;
    // Forgotten first, so text that fails to parse or resolve leaves no peer rather than the old
    // one. Null or empty text is a successful way to clear it.
    probe->peer_known = 0;
    if (!hostport || !hostport[0])
        return 0;
    char host[128];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (rnet_os_parse_hostport(hostport, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &addr) != 0)
        return -1;
    probe->peer = addr;
    probe->peer_known = 1;
    return 0;
}

int rnet_rtt_probe_peer_known(const RNetRttProbe* probe) { return probe ? probe->peer_known : 0; }

int rnet_rtt_probe_ping_ts(RNetRttProbe* probe, uint64_t* sent_ms)
{
    if (!probe || !probe->peer_known || !rnet_os_socket_valid(probe->sock))
        return -1;
    const uint64_t now = rnet_os_monotonic_ms();
    // A 64-bit number has at most 20 digits, so the stamp and its terminator fit.
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%llu", static_cast<unsigned long long>(now));
    if (send_text(probe, "PING", stamp, &probe->peer) != 0)
        return -1;
    if (sent_ms)
        *sent_ms = now;
    return 0;
}

int rnet_rtt_probe_ping(RNetRttProbe* probe) { return rnet_rtt_probe_ping_ts(probe, nullptr); }

int rnet_rtt_probe_pump_ex(RNetRttProbe* probe, int* rtt_ms, uint64_t* echoed_ms)
{
    if (!probe || !rnet_os_socket_valid(probe->sock))
        return -1;
    char buf[kDatagramBytes];
    // Handles queued datagrams, answering pings on the way, and stops at the first sample. Later
    // ones stay queued, so a caller that wants them all calls again until it gets 0.
    for (;;) {
        sockaddr_in from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(probe->sock, buf, sizeof buf, &from, &would_block);
        if (n < 0)
            return would_block ? 0 : -1;
        if (n > 0 && handle(probe, buf, n, from, rtt_ms, echoed_ms) == 1)
            return 1;
    }
}

int rnet_rtt_probe_pump(RNetRttProbe* probe, int* rtt_ms) { return rnet_rtt_probe_pump_ex(probe, rtt_ms, nullptr); }

int rnet_rtt_probe_once(const char* hostport, int timeout_ms, int* rtt_ms)
{
    if (!hostport || !hostport[0] || !rtt_ms)
        return 0;
    RNetRttProbe* p = nullptr;
    if (rnet_rtt_probe_open(&p, nullptr) != 0)
        return 0;
    int got = 0;
    if (rnet_rtt_probe_set_peer(p, hostport) == 0 && rnet_rtt_probe_ping(p) == 0) {
        const uint64_t start = rnet_os_monotonic_ms();
        // A zero or negative timeout becomes 1 ms, which also keeps the conversion to unsigned
        // from turning -1 into an enormous budget.
        const uint64_t budget = uint64_t(timeout_ms < 1 ? 1 : timeout_ms);
        for (;;) {
            const int r = rnet_rtt_probe_pump(p, rtt_ms);
            if (r == 1) {
                got = 1;
                break;
            }
            const uint64_t now = rnet_os_monotonic_ms();
            if (r < 0 || now - start >= budget)
                break;
            const uint64_t left = budget - (now - start);
            // Sleeps until data arrives, but for no more than 5 ms or what is left: with 3 ms of
            // budget remaining it waits 3.
            rnet_os_poll_recv(p->sock, int(left < uint64_t(kOnceStepMs) ? left : kOnceStepMs));
        }
    }
    rnet_rtt_probe_close(&p);
    return got;
}

}  // extern "C"
