// One netplay peer for multi-process tests: a LAN hub (seat 0) or a guest that talks to it. Every
// peer sends a paced stream of seeded INPUT datagrams, checks every datagram it receives, and prints
// one summary line on standard output.
//
//   rnet_peer --hub --bind 127.0.0.1:0 --seats 3 [common options]
//   rnet_peer --seat 1 --bind 127.0.0.1:0 --peer 127.0.0.1:PORT [common options]
//   common: --session ID --count N --seed X --send-ms MS --drain-ms MS
//
// The hub prints "rnet_peer: ready port=P" once bound, starts its stream when every guest seat has
// spoken (repeating START meanwhile), and ends when every guest has said BYE or the deadline passes.
// Every peer ends its run once its stream is out and nothing has arrived for the drain time.
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kPayloadBytes = 8;
constexpr uint64_t kAnnounceEveryMs = 20;
constexpr uint64_t kHubDeadlineMs = 15000;
constexpr int kByeRepeats = 5;
// Sends per loop turn: a peer that fell behind catches up gradually instead of flooding the
// receivers' socket buffers.
constexpr uint32_t kBurst = 8;

struct Options {
    bool hub = false;
    int seat = 0;
    int seats = 3;
    std::string bind = "127.0.0.1:0";
    std::string peer;
    uint32_t session = 1;
    uint32_t count = 1000;
    uint32_t seed = 1;
    uint32_t send_ms = 1000;
    uint32_t drain_ms = 500;
};

struct Tally {
    uint32_t sent = 0;
    uint32_t received = 0;
    uint32_t from[RNET_TRANSPORT_SEATS] = {};
    uint32_t bad = 0;
    uint32_t corrupt = 0;
    uint32_t self = 0;
    uint32_t byes = 0;  // mask of guest seats that said BYE
    bool started = false;
};

// The payload every peer expects from seat s at tick t.
void payload_for(uint32_t seed, uint32_t seat, uint32_t tick, uint8_t* out)
{
    uint32_t x = seed * 0x9E3779B9u ^ (seat + 1) * 0x85EBCA6Bu ^ (tick + 1) * 0xC2B2AE35u;
    for (uint32_t i = 0; i < kPayloadBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
}

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--hub") {
            o->hub = true;
            continue;
        }
        if (!(v = value()))
            return false;
        if (a == "--seat")
            o->seat = std::atoi(v);
        else if (a == "--seats")
            o->seats = std::atoi(v);
        else if (a == "--bind")
            o->bind = v;
        else if (a == "--peer")
            o->peer = v;
        else if (a == "--session")
            o->session = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--count")
            o->count = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--seed")
            o->seed = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--send-ms")
            o->send_ms = uint32_t(std::strtoul(v, nullptr, 0));
        else if (a == "--drain-ms")
            o->drain_ms = uint32_t(std::strtoul(v, nullptr, 0));
        else
            return false;
    }
    if (o->hub)
        o->seat = 0;
    return o->seats >= 2 && o->seats <= RNET_TRANSPORT_SEATS && o->seat >= 0 && o->seat < o->seats &&
           (o->hub || (o->seat > 0 && !o->peer.empty())) && o->send_ms > 0;
}

void take(const Options& o, const uint8_t* d, int n, Tally* t, RNetTransport* tr)
{
    static RNetWireMsg m;
    if (rnet_proto_decode(d, n, RNET_WIRE_MAGIC, &m) != 0 || m.session_id != o.session) {
        ++t->bad;
        return;
    }
    rnet_transport_accept_pending_peer(tr);
    switch (m.type) {
    case RNET_MSG_START:
        t->started = true;
        break;
    case RNET_MSG_BYE:
        if (m.sender < RNET_TRANSPORT_SEATS)
            t->byes |= 1u << m.sender;
        break;
    case RNET_MSG_INPUT: {
        if (m.sender == o.seat)
            ++t->self;
        if (m.sender >= RNET_TRANSPORT_SEATS) {
            ++t->bad;
            break;
        }
        ++t->received;
        ++t->from[m.sender];
        uint8_t want[kPayloadBytes];
        payload_for(o.seed, m.sender, m.frames[0].tick, want);
        if (m.frame_count != 1 || m.frames[0].payload_len != kPayloadBytes ||
            std::memcmp(want, m.frames[0].payload, kPayloadBytes) != 0)
            ++t->corrupt;
        break;
    }
    default:
        break;
    }
}

void pump(const Options& o, RNetTransport* tr, Tally* t)
{
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    for (;;) {
        int n = rnet_transport_recv(tr, buf, sizeof buf);
        if (n <= 0)
            return;
        take(o, buf, n, t, tr);
    }
}

void send_input(const Options& o, RNetTransport* tr, uint32_t tick)
{
    RNetInputFrame f{};
    f.tick = tick;
    f.payload_len = kPayloadBytes;
    payload_for(o.seed, uint32_t(o.seat), tick, f.payload);
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    int n = rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, o.session, uint8_t(o.seat), 0, 0, &f, 1);
    if (n > 0)
        rnet_transport_send(tr, buf, n);
}

bool all_guests_known(const Options& o, const RNetTransport& tr)
{
    for (int s = 1; s < o.seats; ++s)
        if (!tr.slot_known[s])
            return false;
    return true;
}

bool all_guests_left(const Options& o, const Tally& t)
{
    uint32_t want = ((1u << o.seats) - 1) & ~1u;
    return (t.byes & want) == want;
}

void announce(const Options& o, RNetTransport* tr)
{
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    int n = o.hub ? rnet_proto_encode_start(buf, sizeof buf, RNET_WIRE_MAGIC, o.session, 0)
                  : rnet_proto_encode_hello(buf, sizeof buf, RNET_WIRE_MAGIC, o.session, uint8_t(o.seat),
                                            uint8_t(o.seats), 0);
    rnet_transport_send(tr, buf, n);
}

int run(const Options& o)
{
    RNetTransport tr;
    rnet_transport_init(&tr);
    int rc = o.hub ? rnet_transport_start_lan_hub(&tr, o.bind.c_str(), RNET_WIRE_MAGIC, o.session)
                   : rnet_transport_start_lan(&tr, o.bind.c_str(), o.peer.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "rnet_peer: cannot start the transport on %s\n", o.bind.c_str());
        return 1;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(tr.sock, reinterpret_cast<sockaddr*>(&local), &len);
    std::printf("rnet_peer: ready port=%u\n", unsigned(ntohs(local.sin_port)));
    std::fflush(stdout);

    Tally t;
    uint64_t begin = rnet_os_monotonic_ms();
    uint64_t stream_start = 0;
    uint64_t last_announce = 0;
    uint64_t last_heard = 0;
    int announcements = 0;
    for (;;) {
        uint64_t now = rnet_os_monotonic_ms();
        uint32_t before = t.received + t.bad;
        pump(o, &tr, &t);
        if (t.received + t.bad != before)
            last_heard = now;
        if (o.hub && !t.started && all_guests_known(o, tr))
            t.started = true;
        if (t.started && !stream_start)
            stream_start = now;
        // Guests say HELLO until the stream starts; the hub repeats START for a while, for losses.
        bool announcing = o.hub ? t.started && announcements < 25 : !t.started;
        if (announcing && now - last_announce >= kAnnounceEveryMs) {
            announce(o, &tr);
            last_announce = now;
            ++announcements;
        }
        if (stream_start) {
            uint64_t elapsed = now - stream_start;
            uint64_t due = elapsed >= o.send_ms ? o.count : uint64_t(o.count) * elapsed / o.send_ms;
            for (uint32_t burst = 0; t.sent < due && burst < kBurst; ++burst)
                send_input(o, &tr, t.sent++);
            // Done once its own stream is out and the others have gone quiet.
            if (t.sent == o.count && now - last_heard >= o.drain_ms) {
                if (!o.hub || all_guests_left(o, t))
                    break;
            }
        }
        if (o.hub && now - begin > kHubDeadlineMs)
            break;
        if (!o.hub && !stream_start && now - begin > kHubDeadlineMs)
            break;
        rnet_os_poll_recv(tr.sock, 1);
    }
    if (!o.hub) {
        uint8_t buf[RNET_WIRE_BUFFER_BYTES];
        int n = rnet_proto_encode_bye(buf, sizeof buf, RNET_WIRE_MAGIC, o.session, uint8_t(o.seat));
        for (int i = 0; i < kByeRepeats; ++i) {
            rnet_transport_send(&tr, buf, n);
            rnet_os_sleep_micros(2000);
        }
    }
    std::printf("rnet_peer: seat=%d sent=%u recv=%u from=", o.seat, t.sent, t.received);
    for (int s = 0; s < o.seats; ++s)
        std::printf(s ? ",%u" : "%u", t.from[s]);
    std::printf(" bad=%u corrupt=%u self=%u\n", t.bad, t.corrupt, t.self);
    std::fflush(stdout);
    rnet_transport_shutdown(&tr);
    return t.sent == o.count ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: rnet_peer (--hub | --seat N --peer HOST:PORT) [--bind HOST:PORT] [--seats N] "
                     "[--session ID] [--count N] [--seed X] [--send-ms MS] [--drain-ms MS]\n");
        return 64;
    }
    return run(o);
}
