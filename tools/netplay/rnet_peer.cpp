// One netplay peer for multi-process tests, in two modes.
//
// Datagram stream: a LAN hub (seat 0) or a guest that talks to it. Every peer sends a paced stream
// of seeded INPUT datagrams, checks every datagram it receives, and prints one summary line.
//
//   rnet_peer --hub --bind 127.0.0.1:0 --seats 3 [common options]
//   rnet_peer --seat 1 --bind 127.0.0.1:0 --peer 127.0.0.1:PORT [common options]
//   common: --session ID --count N --seed X --send-ms MS --drain-ms MS
//
// The hub prints "rnet_peer: ready port=P" once bound, starts its stream when every guest seat has
// spoken (repeating START meanwhile), and ends when every guest has said BYE or the deadline passes.
// Every peer ends its run once its stream is out and nothing has arrived for the drain time.
//
// Whole match (--match): a peer session plays seeded pads in lockstep for --ticks ticks and prints
// one "rnet_peer: tick=T hash=H" line per admitted tick; see match_usage below.
#include "psx/rnet_os.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_seal.h"
#include "psx/rnet_session.h"
#include "psx/rnet_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both modes use this size. In stream mode a received frame of any other length counts as corrupt.
constexpr uint32_t kPayloadBytes = 8;
// Lower bound on the gap between two HELLO or START datagrams, checked against the clock once per
// loop turn in run.
constexpr uint64_t kAnnounceEveryMs = 20;
// For the hub this bounds the whole run. A guest is held to it only while it still waits for the
// stream to begin.
constexpr uint64_t kHubDeadlineMs = 15000;
// BYE has no acknowledgement here and the hub waits for one from every guest, so each guest sends
// several in case some are lost.
constexpr int kByeRepeats = 5;
// Sends per loop turn: a peer that fell behind catches up gradually instead of flooding the
// receivers' socket buffers.
constexpr uint32_t kBurst = 8;

// Settings of the datagram stream mode. Session and seed must be equal on all peers: a foreign
// session makes datagrams count as bad, a foreign seed makes them count as corrupt. The seat count
// includes the hub.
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

// Counters behind the summary line. An INPUT datagram with a valid sender raises received even
// when its payload is corrupt or it is the peer's own. bad holds what could not be decoded,
// belongs to another session or names a seat out of range. sent doubles as the tick number of the
// next datagram.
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
    // Multiplication binds tighter than the exclusive or, so three separate products are mixed.
    // The added ones keep seat 0 and tick 0 from dropping out of the mix. The result depends on
    // the arguments alone, which lets a receiver rebuild any sender's payload without shared
    // state.
    uint32_t x = seed * 0x9E3779B9u ^ (seat + 1) * 0x85EBCA6Bu ^ (tick + 1) * 0xC2B2AE35u;
    for (uint32_t i = 0; i < kPayloadBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x);
    }
}

// Fails on an unknown option or a missing value. Numbers after --session, --count, --seed and the
// two times are read with base 0, so 0x10 means 16, while --seat and --seats are decimal only.
bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i past the value it returns, so it may be called only once per option. It yields
        // null when the option is the last argument.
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
    // Done after the loop so that --hub wins over --seat in whichever order they were given.
    if (o->hub)
        o->seat = 0;
    // The seat limit protects the arrays indexed by seat, and send_ms must not be zero because run
    // divides by it. A guest that gives no --seat still has seat 0 and is refused here.
    return o->seats >= 2 && o->seats <= RNET_TRANSPORT_SEATS && o->seat >= 0 && o->seat < o->seats &&
           (o->hub || (o->seat > 0 && !o->peer.empty())) && o->send_ms > 0;
}

// Judges one datagram and books it in the tally. The decoded message is static, so this must not
// be entered from two threads.
void take(const Options& o, const uint8_t* d, int n, Tally* t, RNetTransport* tr)
{
    static RNetWireMsg m;
    if (rnet_proto_decode(d, n, RNET_WIRE_MAGIC, &m) != 0 || m.session_id != o.session) {
        ++t->bad;
        return;
    }
    // Reached only after the datagram decoded and its session matched, so a stray datagram never
    // leads to a pending peer being accepted. HELLO needs no case of its own below, since this
    // call is all it is for.
    rnet_transport_accept_pending_peer(tr);
    switch (m.type) {
    case RNET_MSG_START:
        t->started = true;
        break;
    case RNET_MSG_BYE:
        // The range check keeps the shift within the mask. Repeated BYEs set the same bit again
        // and change nothing.
        if (m.sender < RNET_TRANSPORT_SEATS)
            t->byes |= 1u << m.sender;
        break;
    case RNET_MSG_INPUT: {
        // Own input that comes back is noted here and then still runs through the received count
        // and the payload check.
        if (m.sender == o.seat)
            ++t->self;
        if (m.sender >= RNET_TRANSPORT_SEATS) {
            ++t->bad;
            break;
        }
        ++t->received;
        ++t->from[m.sender];
        uint8_t want[kPayloadBytes];
        // The expected bytes come from the sender and tick named in the datagram itself, so loss
        // and reordering do not count as corruption. A duplicate simply raises received once more.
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

// Empties the transport before returning, so one loop turn of run sees everything that has
// arrived. Both an empty queue and a receive error end it.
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

// Sends exactly one frame per datagram without repeating earlier ticks, so a lost datagram shows
// up as a lower count at the receiver. The send result is not looked at.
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

// Slot 0 is the hub itself and is skipped.
bool all_guests_known(const Options& o, const RNetTransport& tr)
{
    for (int s = 1; s < o.seats; ++s)
        if (!tr.slot_known[s])
            return false;
    return true;
}

bool all_guests_left(const Options& o, const Tally& t)
{
    // Bits of seats 1 and up. With 3 seats, (1 << 3) - 1 is 7, and clearing bit 0 leaves 6, the
    // bits of seats 1 and 2.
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

// Runs one stream from binding to summary. Returns 1 when the transport cannot start, 2 when the
// own stream was cut short, else 0. Each turn receives first, then decides whether the stream has
// begun, announces, sends what is due and tests for the end.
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
    // With port 0 in --bind the system picks the port, so the real one has to be asked for before
    // it can be printed for the guests.
    getsockname(tr.sock, reinterpret_cast<sockaddr*>(&local), &len);
    std::printf("rnet_peer: ready port=%u\n", unsigned(ntohs(local.sin_port)));
    // Output to a pipe is buffered in blocks; without the flush a parent process waiting for this
    // line would not see it yet.
    std::fflush(stdout);

    Tally t;
    uint64_t begin = rnet_os_monotonic_ms();
    // Zero means the stream has not begun.
    uint64_t stream_start = 0;
    uint64_t last_announce = 0;
    uint64_t last_heard = 0;
    int announcements = 0;
    for (;;) {
        uint64_t now = rnet_os_monotonic_ms();
        // Only INPUT and bad datagrams move this sum. HELLO, START and BYE therefore do not
        // prolong the drain time.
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
        // The hub's 25 STARTs spread over at least 24 * 20 = 480 ms, which gives a guest many
        // chances to catch one.
        if (announcing && now - last_announce >= kAnnounceEveryMs) {
            announce(o, &tr);
            last_announce = now;
            ++announcements;
        }
        if (stream_start) {
            uint64_t elapsed = now - stream_start;
            // The number of datagrams that should be out by now. With count 1000 and send_ms 500,
            // 100 ms gives 1000 * 100 / 500 = 200. The product is taken in 64 bits to avoid
            // overflow, and from send_ms on the full count is due, so rounding leaves nothing
            // unsent.
            uint64_t due = elapsed >= o.send_ms ? o.count : uint64_t(o.count) * elapsed / o.send_ms;
            // A backlog of 20 takes three turns, sending 8, 8 and 4, with a receive pass between
            // them. sent goes up whether or not the transport took the datagram.
            for (uint32_t burst = 0; t.sent < due && burst < kBurst; ++burst)
                send_input(o, &tr, t.sent++);
            // Done once its own stream is out and the others have gone quiet.
            if (t.sent == o.count && now - last_heard >= o.drain_ms) {
                // A guest may go as soon as it is quiet, but the hub stays until every guest's BYE
                // is in, since the guests talk to it.
                if (!o.hub || all_guests_left(o, t))
                    break;
            }
        }
        // Ending here still prints the summary, and the exit code still depends only on whether
        // the own stream was completed.
        if (o.hub && now - begin > kHubDeadlineMs)
            break;
        // Gives up on a hub that never sends START. Once the stream runs, only the drain rule ends
        // a guest.
        if (!o.hub && !stream_start && now - begin > kHubDeadlineMs)
            break;
        rnet_os_poll_recv(tr.sock, 1);
    }
    if (!o.hub) {
        uint8_t buf[RNET_WIRE_BUFFER_BYTES];
        int n = rnet_proto_encode_bye(buf, sizeof buf, RNET_WIRE_MAGIC, o.session, uint8_t(o.seat));
        for (int i = 0; i < kByeRepeats; ++i) {
            rnet_transport_send(&tr, buf, n);
            // Spaces the copies out so that one short burst of loss is less likely to take them
            // all.
            rnet_os_sleep_micros(2000);
        }
    }
    std::printf("rnet_peer: seat=%d sent=%u recv=%u from=", o.seat, t.sent, t.received);
    // One count per seat with the own seat included, for example from=1000,0,998 at seat 1 of 3.
    for (int s = 0; s < o.seats; ++s)
        std::printf(s ? ",%u" : "%u", t.from[s]);
    std::printf(" bad=%u corrupt=%u self=%u\n", t.bad, t.corrupt, t.self);
    std::fflush(stdout);
    rnet_transport_shutdown(&tr);
    // Missing, corrupt or bad datagrams do not change the exit code; a test has to read them from
    // the summary line.
    return t.sent == o.count ? 0 : 2;
}

// --- Whole match ----------------------------------------------------------------------------------

const char* const match_usage =
    "usage: rnet_peer --match --seat N --seats S [--bind HOST:PORT] [--peer HOST:PORT] [--session ID]\n"
    "         [--ticks N] [--delay D] [--redundancy R] [--seed X] [--occupied MASK] [--relay-slot R]\n"
    "         [--hz HZ] [--attempt-ms MS] [--linger-ms MS] [--timeout-ms MS] [--liveness-ms MS] [--bye-at TICK]\n"
    "         [--sim-seed X] [--quiet] [--ice [--turn-port P]] [--key HEX]\n"
    "  seat 0 hosts (a LAN hub on --bind, a fixed port) unless it has --peer too, and then dials that\n"
    "  address as every seat does over the lobby server's input relay; seat S is an observer; other seats\n"
    "  join --peer.\n"
    "  With --ice the two peers connect over ICE: every signal the agent emits leaves as a line\n"
    "  \"rnet_peer: signal KIND FLAG HEX\" on standard output, and the peer's lines \"signal KIND FLAG HEX\"\n"
    "  are read from standard input.\n"
    "  With --key (64 hexadecimal digits) every datagram is sealed under that session key.\n";

// Settings of the match mode. The seat starts at -1 so that parse_match refuses a command line
// without --seat.
struct MatchOptions {
    int seat = -1;
    int seats = 2;
    std::string bind = "127.0.0.1:0";
    std::string peer;
    uint32_t session = 1;
    uint32_t ticks = 600;
    uint32_t delay = 2;
    uint32_t redundancy = 3;
    uint32_t seed = 1;
    uint32_t occupied = 0;
    uint32_t relay_slot = 0;
    uint32_t hz = 0;          // 0: as fast as admission allows
    uint32_t attempt_ms = 0;  // admission attempts at most this often (a frame loop: 16)
    uint32_t linger_ms = 1000;
    uint32_t timeout_ms = 60000;
    uint32_t liveness_ms = 0;  // 0: no liveness check
    // The default lies beyond any practical tick, so the peer does not leave early.
    uint32_t bye_at = UINT32_MAX;
    bool quiet = false;
    bool ice = false;        // one ICE agent instead of UDP; seat 0 offers
    uint16_t turn_port = 0;  // a TURN server on 127.0.0.1 (user u, password p)
    // Set only when --key could be parsed; a key that cannot be parsed makes parse_match fail
    // instead of playing unsealed.
    bool sealed = false;
    uint8_t key[RNET_SEAL_KEY_BYTES] = {};
};

// Handed to the session callbacks as their user pointer. It only points at the options, so both
// must outlive the session.
struct MatchState {
    const MatchOptions* o;
    uint32_t published = 0;
};

// The pads are a pure function of seed, seat and tick, so being asked twice for a tick yields the
// same bytes.
void match_sample(uint32_t tick, RNetInputFrame* out, void* user)
{
    auto* m = static_cast<MatchState*>(user);
    out->payload_len = kPayloadBytes;
    payload_for(m->o->seed, uint32_t(m->o->seat), tick, out->payload);
}

void match_publish(uint32_t tick, const RNetInputFrame* frames, uint32_t count, void* user)
{
    auto* m = static_cast<MatchState*>(user);
    // Ticks played during the linger time are neither counted nor printed, so the tick lines of
    // all peers end at the same tick whatever their linger.
    if (tick >= m->o->ticks)
        return;
    ++m->published;
    if (!m->o->quiet)
        std::printf("rnet_peer: tick=%u hash=%08x\n", tick, rnet_session_confirm_hash(tick, frames, count));
}

// The text goes out as hexadecimal so that line breaks in it cannot split the signal line. It is
// flushed at once because the other peer cannot go on connecting without it.
void match_signal(const RNetIceSignal* sig, void*)
{
    std::printf("rnet_peer: signal %u %u ", unsigned(sig->kind), unsigned(sig->flag));
    // The cast to an unsigned byte stops a negative char from being sign-extended: 0xE9 prints as
    // e9, not ffffffe9.
    for (const char* c = sig->text; *c; ++c)
        std::printf("%02x", unsigned(uint8_t(*c)));
    std::printf("\n");
    std::fflush(stdout);
}

// Applies the peer's signal lines waiting on standard input (non-blocking); the peer's local
// descriptions and candidates arrive here as remote ones.
void read_signals(RNetSession* s, std::string* pending)
{
    char buf[8192];
    for (;;) {
        // Relies on run_match having made standard input non-blocking; otherwise this read would
        // stall the whole match. No data, end of input and errors all end the loop.
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        pending->append(buf, size_t(n));
    }
    size_t nl;
    // A line whose end has not arrived stays in pending, which the caller keeps between calls.
    while ((nl = pending->find('\n')) != std::string::npos) {
        const std::string line = pending->substr(0, nl);
        pending->erase(0, nl + 1);
        unsigned kind = 0, flag = 0;
        // The scan width 4101 plus the terminator must fit in this array, so the two have to
        // change together.
        char hex[2 * RNET_ICE_SIGNAL_TEXT + 2] = {};
        // Two fields are enough because a signal may carry no text; hex then stays empty. Lines of
        // any other form are dropped.
        if (std::sscanf(line.c_str(), "signal %u %u %4101s", &kind, &flag, hex) < 2)
            continue;
        static RNetIceSignal sig;
        // The static object is cleared for each line, so nothing of a longer earlier text remains
        // and the new text is always terminated.
        sig = RNetIceSignal{};
        // What is local to the sender is remote to this side. Kinds other than these two pass
        // through unchanged.
        sig.kind = kind == RNET_ICE_SIG_LOCAL_DESCRIPTION ? unsigned(RNET_ICE_SIG_REMOTE_DESCRIPTION)
                   : kind == RNET_ICE_SIG_LOCAL_CANDIDATE ? unsigned(RNET_ICE_SIG_REMOTE_CANDIDATE)
                                                          : kind;
        sig.flag = uint8_t(flag);
        sig.slot = RNET_ICE_SLOT_SELF;
        // Turns digit pairs back into bytes: 613d becomes "a=". A single digit left at the end is
        // dropped, and the last byte of the text is kept for the terminator.
        for (size_t i = 0; hex[2 * i] && hex[2 * i + 1] && i + 1 < sizeof sig.text; ++i) {
            char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
            sig.text[i] = char(std::strtoul(byte, nullptr, 16));
        }
        rnet_session_push_signal(s, &sig);
    }
}

// Handles the options without a value first; every other one needs a following argument.
// --sim-seed is the exception that lands in the process environment and not in the options, which
// happens before the session is created.
bool parse_match(int argc, char** argv, MatchOptions* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--match")
            continue;
        if (a == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (a == "--ice") {
            o->ice = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        // Converted for every option, and simply unused where the value is text. Base 0 allows
        // masks such as --occupied 0x5 for seats 0 and 2.
        const uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
        if (a == "--seat")
            o->seat = int(n);
        else if (a == "--seats")
            o->seats = int(n);
        else if (a == "--bind")
            o->bind = v;
        else if (a == "--peer")
            o->peer = v;
        else if (a == "--session")
            o->session = n;
        else if (a == "--ticks")
            o->ticks = n;
        else if (a == "--delay")
            o->delay = n;
        else if (a == "--redundancy")
            o->redundancy = n;
        else if (a == "--seed")
            o->seed = n;
        else if (a == "--occupied")
            o->occupied = n;
        else if (a == "--relay-slot")
            o->relay_slot = n;
        else if (a == "--hz")
            o->hz = n;
        else if (a == "--turn-port")
            o->turn_port = uint16_t(n);
        else if (a == "--attempt-ms")
            o->attempt_ms = n;
        else if (a == "--linger-ms")
            o->linger_ms = n;
        else if (a == "--timeout-ms")
            o->timeout_ms = n;
        else if (a == "--liveness-ms")
            o->liveness_ms = n;
        else if (a == "--bye-at")
            o->bye_at = n;
        else if (a == "--sim-seed")
            setenv("RNET_SIM_SEED", v, 1);
        else if (a == "--key" && rnet_seal_key_from_hex(v, o->key))
            o->sealed = true;
        else
            return false;
    }
    // A seat equal to the seat count is allowed: with --seats 2, seats 0 and 1 play and seat 2
    // observes. Only seat 0 or an ICE peer can do without --peer.
    return o->seats >= 2 && o->seats <= RNET_TRANSPORT_SEATS && o->seat >= 0 && o->seat <= o->seats &&
           o->delay <= 20 && (o->seat == 0 || o->ice || !o->peer.empty());
}

// Plays one match; 0 when every tick was admitted, 2 on a time-out, a desync or a lost peer.
int run_match(const MatchOptions& o)
{
    // The session keeps a pointer to this local through cb.user, so every path below destroys the
    // session before returning.
    MatchState st{&o};
    RNetSessionConfig c{};
    c.seats = uint8_t(o.seats);
    c.local_slot = uint8_t(o.seat);
    c.relay_slot = uint8_t(o.relay_slot);
    c.input_delay = uint8_t(o.delay);
    c.input_redundancy = uint8_t(o.redundancy);
    c.session_id = o.session;
    c.magic = RNET_WIRE_MAGIC;
    c.occupied_mask = o.occupied;
    c.sealed = o.sealed ? 1 : 0;
    std::memcpy(c.session_key, o.key, sizeof c.session_key);
    RNetSessionCallbacks cb{};
    cb.sample_local = match_sample;
    cb.publish = match_publish;
    cb.on_signal = match_signal;
    cb.user = &st;
    RNetSession* s = rnet_session_create(&c, &cb);
    if (!s) {
        std::fprintf(stderr, "rnet_peer: the session configuration is refused\n");
        // The same exit code as for bad options, since the configuration came from them.
        return 64;
    }
    RNetIceConfig ice{};
    ice.bind_address = "127.0.0.1";
    // Exactly one of the two ICE peers may offer, so the role is tied to the seat.
    ice.offerer = o.seat == 0;
    if (o.turn_port) {
        ice.turn_host = "127.0.0.1";
        ice.turn_port = o.turn_port;
        ice.turn_user = "u";
        ice.turn_pass = "p";
    }
    if (o.ice)
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    // ICE takes precedence over any address. Otherwise seat 0 opens a hub only when it has no
    // --peer, and every other case dials.
    const int rc = o.ice         ? rnet_session_start_ice(s, &ice)
                   : o.seat == 0 && o.peer.empty() ? rnet_session_start_lan_hub(s, o.bind.c_str())
                                 : rnet_session_start_lan(s, o.bind.c_str(), o.peer.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "rnet_peer: cannot start the session on %s\n", o.bind.c_str());
        rnet_session_destroy(s);
        return 1;
    }
    std::printf("rnet_peer: ready\n");
    std::fflush(stdout);
    const uint64_t begin = rnet_os_monotonic_ms();
    // Zero marks both this and done_at as not reached yet.
    uint64_t running_at = 0;
    uint64_t done_at = 0;
    uint64_t last_attempt = 0;
    uint32_t last_stalled = UINT32_MAX;
    uint32_t stalled_ticks = 0;
    const char* outcome = "done";
    std::string signal_lines;
    for (;;) {
        if (o.ice)
            read_signals(s, &signal_lines);
        // Received inputs have to be taken in before admission is tried, or a tick that could
        // already go would wait for another turn.
        rnet_session_pump(s);
        const uint64_t now = rnet_os_monotonic_ms();
        if (!running_at && rnet_session_is_running(s)) {
            running_at = now;
            std::printf("rnet_peer: running after %llu ms\n", (unsigned long long)(now - begin));
            std::fflush(stdout);
        }
        uint32_t tick = rnet_session_sim_tick(s);
        // Past the last tick the peer keeps playing silently for the linger time, so the slower peers
        // still get the inputs and confirmations they need to finish.
        if (running_at && now - last_attempt >= o.attempt_ms) {
            last_attempt = now;
            // The number of ticks allowed by now. At 60 Hz after 500 ms this is 500 * 60 / 1000 +
            // 1 = 31, so ticks 0 to 30 may run; the added one lets tick 0 start at once.
            const uint64_t due = o.hz ? (now - running_at) * o.hz / 1000 + 1 : UINT64_MAX;
            // Advances only after the tick was admitted, then reads the tick again, so several due
            // ticks can be caught up in one turn.
            while (tick < due && rnet_session_try_admit(s, tick)) {
                rnet_session_advance(s);
                tick = rnet_session_sim_tick(s);
            }
            // With pacing, a tick that is due but cannot be admitted is a stalled tick.
            if (o.hz && tick < due && tick < o.ticks && tick != last_stalled) {
                // Remembers the tick so that repeated failed attempts at it count as one stalled
                // tick.
                last_stalled = tick;
                ++stalled_ticks;
            }
        }
        if (tick >= o.ticks) {
            // At 600 ticks, a simulation tick of 600 means 0 to 599 are through. Only the first
            // turn that sees this sets the time.
            if (!done_at)
                done_at = now;
            // The checks below keep running while lingering, so a desync or time-out in that
            // period still changes the outcome.
            if (now - done_at >= o.linger_ms)
                break;
        }
        if (tick >= o.bye_at) {
            outcome = "left";
            break;
        }
        if (rnet_session_input_desync(s, nullptr, nullptr, nullptr)) {
            outcome = "desync";
            break;
        }
        if (o.liveness_ms && rnet_session_peer_disconnected(s, o.liveness_ms)) {
            outcome = "peer_lost";
            break;
        }
        // Counted from before the connection was made, so a peer that never connects ends here
        // too.
        if (now - begin >= o.timeout_ms) {
            outcome = "timeout";
            break;
        }
        rnet_session_wait_recv(s, 1);
    }
    // Sent for every outcome, including failures, so the others learn that this seat is gone.
    rnet_session_send_bye(s);
    RNetSessionStats stats{};
    // Read while the session still exists; it is destroyed only after the summary is printed.
    rnet_session_get_stats(s, &stats);
    if (o.ice)
        std::printf("rnet_peer: ice_path=%s\n", stats.ice_path);
    std::printf("rnet_peer: %s seat=%d ticks=%u published=%u stall_streaks=%u stall_max_ms=%u desync=%u "
                "pkts_rx=%u input_sends=%u gone=0x%x stalled_ticks=%u\n",
                outcome, o.seat, o.ticks, st.published, stats.stall_streaks, stats.stall_max_ms, stats.desync,
                stats.pkts_rx, stats.input_sends, stats.gone_mask, stalled_ticks);
    std::fflush(stdout);
    rnet_session_destroy(s);
    // Leaving at --bye-at was asked for and therefore counts as success.
    const bool ok = !std::strcmp(outcome, "done") || !std::strcmp(outcome, "left");
    return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Looks through all arguments because --match may stand anywhere. The mode must be known
    // first, as each parser rejects the other's options.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--match")) {
            MatchOptions m;
            if (!parse_match(argc, argv, &m)) {
                // Usage goes to standard error, so standard output carries only lines meant for
                // the test that drives the peer.
                std::fputs(match_usage, stderr);
                return 64;
            }
            return run_match(m);
        }
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: rnet_peer (--hub | --seat N --peer HOST:PORT) [--bind HOST:PORT] [--seats N] "
                     "[--session ID] [--count N] [--seed X] [--send-ms MS] [--drain-ms MS]\n");
        return 64;
    }
    return run(o);
}
