// Peer session lifecycle: creation, the start operations for every transport, the pump, the receive
// dispatcher, the HELLO/READY/START handshake, liveness and BYE, the ICE signal bridges and the TURN
// fallback of a single agent.
#include "session_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace rnet_session_detail;

namespace {

// Takes one peer session from a start operation to RUNNING and keeps it alive there. LAN starts
// enter HELLO directly, while ICE starts wait in CONNECTING until their agents complete. From then
// on progress comes from rnet_session_pump, which polls the agents, drains the transport through
// recv_all and handle_decoded, steps the handshake and then sends. The liveness queries read the
// receive times, BYE flags and agent states that this path leaves in the session. Outgoing
// messages share one tx_buf, so each is sent before the next is encoded.
constexpr uint64_t kHandshakeEveryMs = 100;
constexpr uint64_t kKeepaliveEveryMs = 250;
constexpr uint64_t kDelaySyncEveryMs = 50;
// The caps bound the datagrams one pump takes in, so a busy sender cannot hold the caller in the
// receive loop. An active state transfer raises the bound from 64 to 512.
constexpr int kRecvCap = 64;
constexpr int kRecvCapTransfer = 512;
constexpr int kByeRepeats = 3;
constexpr uint64_t kNeverHeardFloorMs = 90000;
constexpr uint8_t kMinAdoptDelay = 2;
constexpr uint8_t kMaxAdoptDelay = 20;

// Shared by all sessions of the process, so the mismatch line is printed once in total, not once
// per session.
std::atomic<bool> g_delay_mismatch_logged{false};

uint8_t seat_count(const RNetSession* s) { return s->cfg.seats; }

bool valid_remote_slot(const RNetSession* s, int slot)
{
    // Callers index seat_rx_ms and shift gone_mask by the slot after this test, so both bounds
    // matter. An observer's local slot equals the seat count, so for it no playing seat is
    // excluded.
    return slot >= 0 && slot < RNET_SESSION_MAX_SEATS && slot < seat_count(s) && slot != s->cfg.local_slot;
}

// --- ICE bridges ------------------------------------------------------------------------------

void ice_emit_bridge(const RNetIceSignal* signal, void* user)
{
    auto* s = static_cast<RNetSession*>(user);
    if (s && signal && s->cb.on_signal)
        s->cb.on_signal(signal, s->cb.user);
}

void ice_hub_emit_bridge(const RNetIceSignal* signal, void* user)
{
    auto* ctx = static_cast<RNetHubEmitCtx*>(user);
    if (!ctx || !signal || !ctx->session || !ctx->session->cb.on_signal)
        return;
    // The host routes each hub agent's signals to the guest of that slot.
    static thread_local RNetIceSignal copy;
    // The incoming signal is const, so the slot is set in a copy. The next hub signal on the same
    // thread overwrites that copy, so the callback's pointer is good only during the call.
    copy = *signal;
    copy.slot = ctx->slot;
    ctx->session->cb.on_signal(&copy, ctx->session->cb.user);
}

void set_single_agent_transport(RNetSession* s, RNetIceAgent* agent)
{
    // The callbacks are filled in after shutdown and init, so that neither of those calls can
    // disturb them.
    rnet_transport_shutdown(&s->transport);
    rnet_transport_init(&s->transport);
    s->transport.mode = RNET_TRANSPORT_ICE;
    s->transport.send_fn = rnet_ice_agent_send_fn;
    s->transport.recv_fn = rnet_ice_agent_recv_fn;
    s->transport.agent_ctx = agent;
}

void destroy_hub_agents(RNetSession* s)
{
    // Iterates by reference so that the array entries themselves become null; a copy would leave
    // pointers to destroyed agents for the next poll.
    for (auto*& a : s->hub_agents) {
        rnet_ice_agent_destroy(a);
        a = nullptr;
    }
    s->hub_mask = 0;
}

// Drops every ICE agent the session holds and returns the transport to idle.
void reset_ice_transport(RNetSession* s)
{
    rnet_ice_agent_destroy(s->agent);
    s->agent = nullptr;
    destroy_hub_agents(s);
    rnet_transport_shutdown(&s->transport);
    rnet_transport_init(&s->transport);
}

void begin_connecting(RNetSession* s)
{
    // Restarts the clock that the TURN fallback measures from. Clearing the connected time also
    // keeps agent_lost from judging a restarted agent by its earlier link, and clearing the two
    // sent flags makes the handshake send at once instead of waiting out its interval.
    s->ice_start_ms = now_ms(s);
    s->ice_connected_ms = 0;
    s->link_lost_logged = 0;
    s->link_adopted = 0;
    s->state = RNET_SESSION_CONNECTING;
    s->hello_sent = 0;
    s->ready_sent = 0;
}

}  // namespace

// --- TURN fallback ------------------------------------------------------------------------------

namespace rnet_session_detail {

uint64_t relay_limit(const char* name, uint64_t fallback, uint64_t lo, uint64_t hi)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v, &end, 10);
    // strtoull accepts a minus sign and reports overflow only through errno, so both are tested,
    // and *end catches trailing text such as "5s". A value out of range is replaced, not clamped:
    // with limits 2000 to 60000 and a fallback of 5000, "1500" yields 5000.
    if (errno || *end || *v == '-' || n < lo || n > hi)
        return fallback;
    return n;
}

}  // namespace rnet_session_detail

namespace {

bool relay_fallback_disabled()
{
    const char* v = std::getenv("RNET_ICE_NO_RELAY_FALLBACK");
    // Only the first character counts: "1" and "yes" disable the fallback, while an empty value,
    // "0" and "01" leave it on.
    return v && *v && *v != '0';
}

// Whether the TURN fallback may still restart the single agent.
bool turn_fallback_allowed(const RNetSession* s)
{
    const RNetIceAgent* a = s->agent;
    // RUNNING is excluded because a restart goes through begin_connecting, which would throw a
    // game in progress back to CONNECTING.
    return s->state != RNET_SESSION_RUNNING && !rnet_ice_agent_relay_fallback_done(a) &&
           !rnet_ice_agent_is_force_relay(a) && rnet_ice_agent_has_turn(a) && !relay_fallback_disabled();
}

void turn_fallback_check(RNetSession* s)
{
    RNetIceAgent* a = s->agent;
    if (!turn_fallback_allowed(s))
        return;
    const uint64_t stall = relay_limit("RNET_ICE_RELAY_FALLBACK_MS", 5000, 2000, 60000);
    const uint64_t priv = relay_limit("RNET_ICE_RELAY_PRIVATE_MS", 2500, 1000, 30000);
    const uint64_t dead = relay_limit("RNET_ICE_RELAY_DEAD_MS", 6000, 2000, 30000);
    // The wait for private-only remotes can never exceed the general one. The defaults give 2500
    // against 5000; a stall limit set to 2000 pulls both to 2000.
    const uint64_t early = priv < stall ? priv : stall;
    const uint64_t now = now_ms(s);
    // A clock reading at or before the start counts as no time passed, where a plain subtraction
    // could wrap and fire at once.
    const uint64_t elapsed = now > s->ice_start_ms ? now - s->ice_start_ms : 0;
    const int st = rnet_ice_agent_state(a);
    const bool only_private = rnet_ice_agent_remote_only_private(a) != 0;
    bool fire = false;
    if (st == RNET_ICE_FAILED) {
        fire = true;
    } else if (st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) {
        // A pair can connect and still carry nothing. If no valid message has come within the dead
        // limit, 6000 ms by default, the agent is restarted, unless the selected pair is already a
        // relay, where forcing one would gain nothing.
        if (s->last_heard_ms == 0 && s->ice_connected_ms && now >= s->ice_connected_ms + dead) {
            char kind[16] = {};
            rnet_ice_agent_selected_info(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
            fire = std::strcmp(kind, "relay") != 0;
        }
    } else {
        // Still connecting: with the defaults, 3000 ms is enough to fire when all remotes so far
        // are private, and otherwise it takes 5000.
        fire = elapsed >= stall || (only_private && elapsed >= early);
    }
    if (!fire)
        return;
    if (only_private)
        std::fprintf(stderr,
                     "rnet_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so "
                     "both sides can gather typ relay (early=%llums stall=%llums)\n",
                     (unsigned long long)early, (unsigned long long)stall);
    else
        std::fprintf(stderr, "rnet_ice: TURN fallback after host/STUN stall (%llums) \xE2\x80\x94 restarting force_relay\n",
                     (unsigned long long)stall);
    // Only a successful restart resets the state and the clock. After a failed one the session
    // stays as it was.
    if (rnet_ice_agent_restart_force_relay(a) == 0) {
        s->transport.agent_ctx = a;
        begin_connecting(s);
    }
}

// --- Handshake ------------------------------------------------------------------------------------

void say_hello(RNetSession* s)
{
    send_encoded(s, rnet_proto_encode_hello(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id, s->wire_id,
                                            s->cfg.seats, s->delay));
}

void send_ready(RNetSession* s)
{
    send_encoded(s, rnet_proto_encode_ready(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id, s->wire_id));
}

void send_start(RNetSession* s)
{
    send_encoded(s, rnet_proto_encode_start(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id, 0));
}

void enter_running(RNetSession* s, uint32_t start_tick)
{
    // Tick and state are in place before the two calls below, which both work from the session.
    s->sim_tick = start_tick;
    s->state = RNET_SESSION_RUNNING;
    seed_delay_prefix(s);
    send_bundle(s, false);
}

void handshake_step(RNetSession* s)
{
    const uint64_t now = now_ms(s);
    // HELLO repeats every 100 ms until a matching HELLO from a peer moves the state to READY.
    // READY goes out in both states, so a side still waiting for a HELLO already announces itself
    // as ready.
    if (s->state == RNET_SESSION_HELLO && (!s->hello_sent || now - s->hello_ms >= kHandshakeEveryMs)) {
        say_hello(s);
        s->hello_ms = now;
        s->hello_sent = 1;
    }
    if (s->state != RNET_SESSION_HELLO && s->state != RNET_SESSION_READY)
        return;
    if (!s->ready_sent || now - s->ready_ms >= kHandshakeEveryMs) {
        send_ready(s);
        s->ready_ms = now;
        s->ready_sent = 1;
    }
    // An observer's local slot lies one past the playing seats, so it has no ready flag to set.
    if (!s->observer)
        s->ready[s->cfg.local_slot] = 1;
    // Nobody will send READY for an empty seat, so it counts as ready; otherwise the loop below
    // would wait for it forever.
    for (uint32_t i = 0; i < s->cfg.seats; ++i)
        if (!seat_occupied(s, i))
            s->ready[i] = 1;
    for (uint32_t i = 0; i < s->cfg.seats; ++i)
        if (!s->ready[i])
            return;
    // Guests stop here and wait for START. The host enters RUNNING without an acknowledgement; a
    // lost START is made good by on_ready.
    if (s->host && !s->start_sent) {
        send_start(s);
        s->start_sent = 1;
        enter_running(s, 0);
    }
}

void on_hello(RNetSession* s, const RNetWireMsg& m)
{
    if (m.hello_seats != s->cfg.seats)
        return;
    if (m.hello_version != RNET_WIRE_VERSION) {
        if (!s->version_mismatch) {
            std::fprintf(stderr,
                         "recomp-net: peer slot %u speaks wire version %u, this build %u \xE2\x80\x94 not linking "
                         "(update both to the same build)\n",
                         unsigned(m.sender), unsigned(m.hello_version), unsigned(RNET_WIRE_VERSION));
            // Zero means that no mismatch was seen, so a peer that reports version 0 is stored as
            // 255, which rnet_session_peer_wire_version_mismatch turns into -1. The nonzero value
            // also keeps the message from being printed again.
            s->version_mismatch = m.hello_version ? m.hello_version : 255;
        }
        return;
    }
    if (s->state == RNET_SESSION_HELLO)
        s->state = RNET_SESSION_READY;
    // The input delay is dictated by seat 0: the host ignores the delays of others, and a guest
    // ignores those of other guests.
    if (s->host || m.sender != 0)
        return;
    const uint8_t d = m.hello_delay;
    if (d < kMinAdoptDelay || d > kMaxAdoptDelay || d == s->delay)
        return;
    // Adoption depends on how far the session has come. Before RUNNING, a guest with delay 4 that
    // hears 6 takes 6 and seeds its prefix again. In RUNNING at tick 0 it takes only the number,
    // and from tick 1 on the delay stays and the difference is logged. A value outside 2 to 20 was
    // already dropped above.
    if (s->state != RNET_SESSION_RUNNING) {
        s->delay = s->cfg.input_delay = d;
        seed_delay_prefix(s);
    } else if (s->sim_tick == 0) {
        s->delay = s->cfg.input_delay = d;
    } else if (!g_delay_mismatch_logged.exchange(true)) {
        std::fprintf(stderr, "recomp-net: HELLO delay mismatch local=%u peer=%u after RUNNING \xE2\x80\x94 not adopting\n",
                     unsigned(s->delay), unsigned(d));
    }
}

void on_ready(RNetSession* s, const RNetWireMsg& m)
{
    if (m.sender >= s->cfg.seats)
        return;
    s->ready[m.sender] = 1;
    // A READY that arrives after the host has started shows that the guest may have missed START,
    // so it is sent again. Guests already running ignore the repeat.
    if (s->host && s->start_sent && s->state == RNET_SESSION_RUNNING && seat_occupied(s, m.sender))
        send_start(s);
}

void handle_decoded(RNetSession* s, const RNetWireMsg& m)
{
    switch (m.type) {
    case RNET_MSG_HELLO:
        on_hello(s, m);
        break;
    case RNET_MSG_READY:
        on_ready(s, m);
        break;
    case RNET_MSG_START:
        // A repeated START must not reach enter_running again, because it would set sim_tick back
        // to the start tick.
        if (s->state != RNET_SESSION_RUNNING)
            enter_running(s, m.start_tick);
        break;
    case RNET_MSG_INPUT:
        on_input(s, m);
        break;
    case RNET_MSG_DELAY_SYNC:
        on_delay_sync(s, m);
        break;
    case RNET_MSG_INPUT_CONFIRM:
        on_input_confirm(s, m);
        break;
    case RNET_MSG_BYE:
        // A BYE bearing this session's own wire id is ignored, so an echoed one cannot end the
        // session. The input confirmation that a BYE may carry is processed before the peer is
        // marked as gone.
        if (m.sender != s->wire_id) {
            if (m.bye_confirm)
                on_input_confirm(s, m);
            s->bye_received = 1;
            // The limit keeps the shift inside the mask; a sender beyond the seats, such as an
            // observer, still sets bye_received.
            if (m.sender < RNET_SESSION_MAX_SEATS)
                s->gone_mask |= 1u << m.sender;
        }
        break;
    case RNET_MSG_STATE_BEGIN:
    case RNET_MSG_STATE_CHUNK:
    case RNET_MSG_STATE_ACK:
    case RNET_MSG_STATE_PROBE:
    case RNET_MSG_STATE_PROBE_REPLY:
    case RNET_MSG_STATE_PROBE_DONE:
        on_state_message(s, m);
        break;
    case RNET_MSG_SIO_MULTI_XFER:
    case RNET_MSG_RB_SYNC:
    case RNET_MSG_RB_SEAL_ROWS:
    case RNET_MSG_RB_BASELINE:
    case RNET_MSG_RB_POST:
    case RNET_MSG_RB_FRAME_COMMIT:
    case RNET_MSG_RB_RESOLVED:
    case RNET_MSG_MODSET:
    case RNET_MSG_MODSET_ACK:
        on_rb_message(s, m);
        break;
    default:
        break;
    }
}

void recv_all(RNetSession* s)
{
    const int cap = state_xfer_active(s) ? kRecvCapTransfer : kRecvCap;
    for (int i = 0; i < cap; ++i) {
        const int n = rnet_transport_recv(&s->transport, s->rx_buf, sizeof s->rx_buf);
        if (n <= 0)
            return;
        RNetWireMsg& m = s->msg;
        // Datagrams that do not decode or belong to another session are skipped before any
        // bookkeeping, so they refresh no liveness time. They do use up one of the turns of this
        // pump.
        if (rnet_proto_decode(s->rx_buf, n, s->cfg.magic, &m) != 0 || m.session_id != s->cfg.session_id)
            continue;
        // START and DELAY_SYNC carry a tick or a delay where the others carry the sender.
        int sender = m.sender;
        if (m.type == RNET_MSG_START)
            sender = 0;
        else if (m.type == RNET_MSG_DELAY_SYNC)
            sender = -1;
        // Reached only after the magic and session id have matched, so an unrelated datagram does
        // not get its source accepted.
        rnet_transport_accept_pending_peer(&s->transport);
        const uint64_t now = now_ms(s);
        // Zero stands for "never heard", so a clock reading of 0 is stored as 1. The same holds
        // for the per-seat times.
        s->last_heard_ms = now ? now : 1;
        if (sender >= 0 && sender < RNET_SESSION_MAX_SEATS && sender != s->wire_id)
            s->seat_rx_ms[sender] = now ? now : 1;
        ++s->pkts_rx;
        // Control messages from another epoch are dropped here, after the receive times and the
        // packet count were updated: their content is stale, but they still prove that the peer is
        // alive.
        if (rnet_proto_is_rb_control(m.type) && m.rb_epoch != s->rb_epoch)
            continue;
        handle_decoded(s, m);
    }
}

void poll_hub_agents(RNetSession* s)
{
    bool all_completed = true;
    bool any = false;
    // Slot 0 is the host itself, so guest agents start at 1.
    for (int slot = 1; slot < RNET_SESSION_MAX_SEATS; ++slot) {
        RNetIceAgent* a = s->hub_agents[slot];
        if (!a)
            continue;
        any = true;
        rnet_ice_agent_poll(a);
        if (rnet_ice_agent_state(a) == RNET_ICE_COMPLETED)
            rnet_ice_agent_freeze(a);
        else
            all_completed = false;
    }
    // The handshake waits for every guest: with slots 1 and 2 in use and only slot 1 completed,
    // the session stays in CONNECTING. The any flag keeps an empty table from passing as all
    // completed.
    if (any && all_completed && s->state == RNET_SESSION_CONNECTING) {
        s->state = RNET_SESSION_HELLO;
        if (!s->ice_connected_ms)
            s->ice_connected_ms = now_ms(s);
    }
}

void poll_single_agent(RNetSession* s)
{
    turn_fallback_check(s);
    RNetIceAgent* a = s->agent;
    rnet_ice_agent_poll(a);
    if (rnet_ice_agent_state(a) != RNET_ICE_COMPLETED)
        return;
    // An agent with TURN is not frozen until a message has been heard, because until then
    // turn_fallback_check may still restart it. One without TURN has no such way back and is
    // frozen on completion.
    if (!rnet_ice_agent_has_turn(a) || s->last_heard_ms != 0)
        rnet_ice_agent_freeze(a);
    if (s->state == RNET_SESSION_CONNECTING) {
        s->state = RNET_SESSION_HELLO;
        if (!s->ice_connected_ms)
            s->ice_connected_ms = now_ms(s);
    }
}

// An agent that failed after its link had come up (seen completed by the pump, or handed over
// completed, which a failure can overtake before the first pump) sends nothing more (sending needs
// a connected agent). Only the TURN fallback brings a single agent back, and the pump tries it first.
bool agent_lost(const RNetSession* s, const RNetIceAgent* a)
{
    return a && (s->ice_connected_ms || s->link_adopted) && rnet_ice_agent_state(a) == RNET_ICE_FAILED &&
           (a != s->agent || !turn_fallback_allowed(s));
}

// The link to a remote seat is lost: the single agent carries every remote seat, a hub agent its own.
bool seat_link_lost(const RNetSession* s, int slot)
{
    if (s->agent)
        return agent_lost(s, s->agent);
    return slot > 0 && slot < RNET_SESSION_MAX_SEATS && agent_lost(s, s->hub_agents[slot]);
}

bool any_link_lost(const RNetSession* s)
{
    if (s->agent)
        return agent_lost(s, s->agent);
    for (int slot = 1; slot < RNET_SESSION_MAX_SEATS; ++slot)
        if (agent_lost(s, s->hub_agents[slot]))
            return true;
    return false;
}

void note_link_lost(RNetSession* s)
{
    // Printed once per connection attempt; begin_connecting arms it again.
    if (s->link_lost_logged || !any_link_lost(s))
        return;
    s->link_lost_logged = 1;
    std::fprintf(stderr, "recomp-net: ICE link failed after connecting \xE2\x80\x94 the peer can no longer be reached\n");
}

bool never_heard_expired(const RNetSession* s, uint64_t timeout_ms, uint64_t now)
{
    if (s->state != RNET_SESSION_HELLO && s->state != RNET_SESSION_RUNNING)
        return false;
    // A peer that has never been heard gets far longer than one that fell silent: a timeout of
    // 3000 ms allows 180000, and one of 1000 would give 60000 but is raised to the 90000 floor.
    // Time spent in CONNECTING does not expire here, since the state test above returns first.
    uint64_t limit = 60 * timeout_ms;
    if (limit < kNeverHeardFloorMs)
        limit = kNeverHeardFloorMs;
    return now > s->created_ms && now - s->created_ms > limit;
}

}  // namespace

namespace rnet_session_detail {

uint64_t now_ms(const RNetSession* s) { return s->cb.clock_ms ? s->cb.clock_ms(s->cb.user) : rnet_os_monotonic_ms(); }

bool seat_occupied(const RNetSession* s, uint32_t seat)
{
    if (seat >= s->cfg.seats || seat >= RNET_SESSION_MAX_SEATS)
        return false;
    // A zero mask means that all seats are occupied. With three seats and mask 5 (binary 101),
    // seat 1 is empty.
    return s->cfg.occupied_mask == 0 || (s->cfg.occupied_mask >> seat) & 1u;
}

void send_encoded(RNetSession* s, int length)
{
    // Encoders' results are passed straight in, so a failed encoding, with no positive length,
    // ends here and sends nothing.
    if (length <= 0)
        return;
    // Reads the message type back from bytes 4 and 5 of the encoded header, low byte first, so
    // callers need not pass it.
    const uint16_t type = uint16_t(s->tx_buf[4] | (s->tx_buf[5] << 8));
    if (!rnet_proto_is_rb_control(type)) {
        rnet_transport_send(&s->transport, s->tx_buf, length);
        return;
    }
    if (length > RNET_WIRE_BUFFER_BYTES - 2)
        return;
    // The epoch is added to a copy, so tx_buf keeps the message as encoded and the same length can
    // be sent again. Receivers compare this epoch with their own in recv_all.
    std::memcpy(s->tag_buf, s->tx_buf, size_t(length));
    const int tagged = rnet_proto_tag_rb_epoch(s->tag_buf, length, sizeof s->tag_buf, s->rb_epoch);
    if (tagged > 0)
        rnet_transport_send(&s->transport, s->tag_buf, tagged);
}

void send_hello(RNetSession* s) { say_hello(s); }
void pump_recv(RNetSession* s) { recv_all(s); }

void send_delay_sync(RNetSession* s)
{
    send_encoded(s, rnet_proto_encode_delay_sync(s->tx_buf, sizeof s->tx_buf, s->cfg.magic, s->cfg.session_id,
                                                 s->pending_delay, s->pending_tick));
    // Recorded here rather than in the pump, so a sync sent from anywhere else also puts off the
    // pump's next repeat by 50 ms.
    s->delay_sync_ms = now_ms(s);
    s->delay_sync_sent = 1;
}

}  // namespace rnet_session_detail

extern "C" {

RNetSession* rnet_session_create(const RNetSessionConfig* config, const RNetSessionCallbacks* callbacks)
{
    // Only these two callbacks are mandatory. The signal and clock callbacks are tested where they
    // are used.
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish)
        return nullptr;
    if (config->seats < 2 || config->seats > RNET_SESSION_MAX_SEATS || config->local_slot > config->seats)
        return nullptr;
    // The slot just past the last seat marks an observer: with 4 seats, slots 0 to 3 play and 4
    // watches. That is why the check above allows equality.
    const bool observer = config->local_slot == config->seats;
    // An observer may not speak under the number of a playing seat; a relay slot of 0 means that
    // none was given.
    if (observer && config->relay_slot != 0 && config->relay_slot < config->seats)
        return nullptr;
    auto* s = static_cast<RNetSession*>(std::calloc(1, sizeof(RNetSession)));
    if (!s)
        return nullptr;
    s->cfg = *config;
    s->cb = *callbacks;
    s->delay = config->input_delay;
    s->observer = observer;
    s->host = config->local_slot == 0 && !observer;
    s->wire_id = config->relay_slot ? config->relay_slot : config->local_slot;
    // The memory is zeroed, but 0 is a real tick and a real slot, so these fields start from
    // values that cannot be mistaken for one.
    for (auto& t : s->tip)
        t = UINT32_MAX;
    s->rb_peer_slot = -1;
    s->last_take_slot = -1;
    s->taken = -1;
    s->created_ms = rnet_os_monotonic_ms();
    rnet_transport_init(&s->transport);
    rnet_ring_clear(&s->local_ring);
    for (auto& r : s->remote_ring)
        rnet_ring_clear(&r);
    return s;
}

void rnet_session_destroy(RNetSession* s)
{
    if (!s)
        return;
    state_release_all(s);
    rnet_transport_shutdown(&s->transport);
    // The session owns the agents it holds, adopted ones included, so a caller must not destroy an
    // agent after a successful adoption.
    rnet_ice_agent_destroy(s->agent);
    for (auto* a : s->hub_agents)
        rnet_ice_agent_destroy(a);
    std::free(s);
}

int rnet_session_start_lan(RNetSession* s, const char* bind, const char* peer)
{
    if (!s)
        return -1;
    reset_ice_transport(s);
    if (rnet_transport_start_lan(&s->transport, bind, peer) != 0)
        return -1;
    if (s->cfg.sealed)
        rnet_transport_set_session_key(&s->transport, s->cfg.session_key);
    // A LAN link has nothing to negotiate, so CONNECTING is skipped. The cleared sent flags make
    // the next pump send HELLO and READY immediately.
    s->state = RNET_SESSION_HELLO;
    s->hello_ms = 0;
    s->hello_sent = 0;
    s->ready_ms = 0;
    s->ready_sent = 0;
    return 0;
}

int rnet_session_start_lan_hub(RNetSession* s, const char* bind)
{
    if (!s)
        return -1;
    reset_ice_transport(s);
    if (rnet_transport_start_lan_hub(&s->transport, bind, s->cfg.magic, s->cfg.session_id) != 0)
        return -1;
    if (s->cfg.sealed)
        rnet_transport_set_session_key(&s->transport, s->cfg.session_key);
    s->state = RNET_SESSION_HELLO;
    s->hello_ms = 0;
    s->hello_sent = 0;
    s->ready_ms = 0;
    s->ready_sent = 0;
    return 0;
}

int rnet_session_start_ice(RNetSession* s, const RNetIceConfig* config)
{
    if (!s || !config)
        return -1;
    rnet_ice_agent_destroy(s->agent);
    s->agent = nullptr;
    RNetIceConfig copy = *config;
    s->agent = rnet_ice_agent_create(&copy, ice_emit_bridge, s);
    if (!s->agent)
        return -1;
    set_single_agent_transport(s, s->agent);
    // Transport and state are ready before gathering begins, so a signal emitted during that call
    // already finds a complete session.
    begin_connecting(s);
    return rnet_ice_agent_start_gathering(s->agent) == 0 ? 0 : -1;
}

int rnet_session_start_ice_hub(RNetSession* s, const RNetIceConfig* config, uint32_t slot_mask)
{
    // Bits name guest slots, so bit 0, the host, is refused, as is anything above bit 7. A mask of
    // 6 creates agents for slots 1 and 2.
    if (!s || !config || slot_mask == 0 || slot_mask > 255 || (slot_mask & 1u))
        return -1;
    reset_ice_transport(s);
    RNetIceConfig copy = *config;
    // Several agents are made from one configuration, so the fixed port is dropped; they could not
    // all bind it.
    copy.local_port = 0;
    copy.offerer = 0;
    bool ok = true;
    for (int slot = 1; slot < RNET_SESSION_MAX_SEATS && ok; ++slot) {
        if (!((slot_mask >> slot) & 1u))
            continue;
        // The agent is given a pointer to this record, so it lives in the session and not on the
        // stack.
        s->hub_ctx[slot] = RNetHubEmitCtx{s, uint8_t(slot)};
        s->hub_agents[slot] = rnet_ice_agent_create(&copy, ice_hub_emit_bridge, &s->hub_ctx[slot]);
        ok = s->hub_agents[slot] != nullptr;
    }
    ok = ok && rnet_transport_start_ice_hub(&s->transport, rnet_ice_agent_send_fn, rnet_ice_agent_recv_fn,
                                            reinterpret_cast<void* const*>(s->hub_agents)) == 0;
    if (ok) {
        s->hub_mask = slot_mask;
        begin_connecting(s);
        for (int slot = 1; slot < RNET_SESSION_MAX_SEATS && ok; ++slot)
            if (s->hub_agents[slot])
                ok = rnet_ice_agent_start_gathering(s->hub_agents[slot]) == 0;
    }
    // All or nothing: if one agent cannot be created or started, those already made are destroyed
    // and the transport returns to idle.
    if (!ok) {
        reset_ice_transport(s);
        return -1;
    }
    return 0;
}

int rnet_session_start_ice_hub_adopt(RNetSession* s, const RNetIceHubPair* pairs, int count)
{
    if (!s || !pairs || count < 1 || count > RNET_SESSION_MAX_SEATS - 1)
        return -1;
    // The whole list is checked before anything changes, so a bad entry leaves the session and the
    // agents as they were. The mask built on the way exposes a slot that is named twice.
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const int slot = pairs[i].slot;
        if (slot < 1 || slot > RNET_SESSION_MAX_SEATS - 1 || (mask >> slot) & 1u || !pairs[i].agent ||
            rnet_ice_agent_state(pairs[i].agent) != RNET_ICE_COMPLETED)
            return -1;
        mask |= 1u << slot;
    }
    reset_ice_transport(s);
    for (int i = 0; i < count; ++i) {
        const int slot = pairs[i].slot;
        s->hub_agents[slot] = pairs[i].agent;
        s->hub_ctx[slot] = RNetHubEmitCtx{s, uint8_t(slot)};
        // The agent's signals went to its previous owner's callback; from here they carry this
        // session's slot.
        rnet_ice_agent_set_emit(pairs[i].agent, ice_hub_emit_bridge, &s->hub_ctx[slot]);
        rnet_ice_agent_freeze(pairs[i].agent);
    }
    if (rnet_transport_start_ice_hub(&s->transport, rnet_ice_agent_send_fn, rnet_ice_agent_recv_fn,
                                     reinterpret_cast<void* const*>(s->hub_agents)) != 0) {
        // The agents stay the caller's.
        for (auto*& a : s->hub_agents)
            a = nullptr;
        rnet_transport_shutdown(&s->transport);
        rnet_transport_init(&s->transport);
        return -1;
    }
    s->hub_mask = mask;
    begin_connecting(s);
    // Must follow begin_connecting, which clears the flag. It lets agent_lost report an agent that
    // fails before the first pump has recorded a connected time.
    s->link_adopted = 1;
    s->last_heard_ms = 0;
    return 0;
}

int rnet_session_adopt_ice_agent(RNetSession* s, RNetIceAgent* agent)
{
    if (!s || !agent || rnet_ice_agent_state(agent) != RNET_ICE_COMPLETED)
        return -1;
    if (agent == s->agent)
        s->agent = nullptr;  // adopting the agent it already holds must not destroy it
    reset_ice_transport(s);
    s->agent = agent;
    rnet_ice_agent_set_emit(agent, ice_emit_bridge, s);
    rnet_ice_agent_freeze(agent);
    // The completed agent still passes through CONNECTING: the next pump sees it completed and
    // moves on to HELLO, so adopted and negotiated links share one path.
    set_single_agent_transport(s, agent);
    begin_connecting(s);
    s->link_adopted = 1;
    s->last_heard_ms = 0;
    return 0;
}

void rnet_session_pump(RNetSession* s)
{
    if (!s)
        return;
    if (s->hub_mask)
        poll_hub_agents(s);
    // Agents are polled before the link is judged, so the TURN fallback gets its chance before a
    // loss is logged. Receiving comes before the handshake step, so a READY that has just arrived
    // counts in the same pump.
    if (s->agent)
        poll_single_agent(s);
    note_link_lost(s);
    recv_all(s);
    handshake_step(s);
    state_pump(s);
    const uint64_t now = now_ms(s);
    // While input is suppressed or the session is busy, a HELLO every 250 ms keeps the peer's
    // receive time for this seat fresh, so the pause does not look like a disconnect.
    if (s->state == RNET_SESSION_RUNNING && (s->suppress_input || s->busy) &&
        (!s->hello_sent || now - s->hello_ms >= kKeepaliveEveryMs)) {
        say_hello(s);
        s->hello_ms = now;
        s->hello_sent = 1;
    }
    send_bundle(s, false);
    confirm_pump(s);
    if (s->pending && s->state == RNET_SESSION_RUNNING &&
        (!s->delay_sync_sent || now_ms(s) - s->delay_sync_ms >= kDelaySyncEveryMs))
        send_delay_sync(s);
}

int rnet_session_wait_recv(RNetSession* s, int ms)
{
    // Only a direct UDP socket can be waited on. In other modes the call sleeps for the full time
    // and returns 0 even if data has arrived, so a caller should pump whatever the result.
    if (s && s->transport.mode == RNET_TRANSPORT_UDP && rnet_os_socket_valid(s->transport.sock))
        return rnet_os_poll_recv(s->transport.sock, ms > 0 ? ms : 0) == 1 ? 1 : 0;
    if (ms > 0)
        rnet_os_sleep_micros(uint32_t(ms) * 1000u);
    return 0;
}

int rnet_session_send_bye(RNetSession* s)
{
    if (!s || s->transport.mode == RNET_TRANSPORT_IDLE)
        return -1;
    const int n = encode_bye(s);
    // A BYE is not acknowledged, so it is sent three times in case datagrams are lost. The
    // receiver only sets flags, which makes repeats harmless.
    for (int i = 0; i < kByeRepeats; ++i)
        send_encoded(s, n);
    return 0;
}

void rnet_session_push_signal(RNetSession* s, const RNetIceSignal* signal)
{
    if (s && s->agent && signal)
        rnet_ice_agent_push_signal(s->agent, signal);
}

int rnet_session_push_signal_from(RNetSession* s, int slot, const RNetIceSignal* signal)
{
    if (!s || !signal || slot < 1 || slot >= RNET_SESSION_MAX_SEATS || !s->hub_agents[slot])
        return -1;
    rnet_ice_agent_push_signal(s->hub_agents[slot], signal);
    return 0;
}

int rnet_session_peer_disconnected(RNetSession* s, uint64_t timeout_ms)
{
    if (!s)
        return 0;
    // A BYE or a lost link counts at once, even with a timeout of 0, which switches off only the
    // tests based on silence.
    if (s->bye_received || any_link_lost(s))
        return 1;
    if (timeout_ms == 0)
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    // Silence is measured from the last valid message: heard at 10000 with a timeout of 3000, the
    // peer counts as disconnected from 13000. A peer never heard falls under the longer limit
    // instead.
    if (s->last_heard_ms)
        return now >= s->last_heard_ms && now - s->last_heard_ms >= timeout_ms;
    return never_heard_expired(s, timeout_ms, now);
}

void rnet_session_touch_peer_liveness(RNetSession* s)
{
    if (!s)
        return;
    uint64_t now = now_ms(s);
    if (!now)
        now = 1;
    // Makes each occupied remote seat look as if it had just been heard, except those that said
    // BYE. A seat never heard before thereby leaves the long first-contact limit and falls under
    // the normal timeout.
    for (uint32_t i = 0; i < s->cfg.seats && i < RNET_SESSION_MAX_SEATS; ++i)
        if (i != s->cfg.local_slot && seat_occupied(s, i) && !((s->gone_mask >> i) & 1u))
            s->seat_rx_ms[i] = now;
    if (!s->bye_received)
        s->last_heard_ms = now;
}

int rnet_session_peer_gone(RNetSession* s, int slot)
{
    if (!s || !valid_remote_slot(s, slot))
        return 0;
    return int((s->gone_mask >> slot) & 1u);
}

uint32_t rnet_session_peer_gone_mask(RNetSession* s) { return s ? s->gone_mask : 0; }

int64_t rnet_session_peer_rx_age_ms(RNetSession* s, int slot)
{
    // -1 means never heard or not a remote seat, which keeps it apart from an age of 0 for a seat
    // heard just now.
    if (!s || !valid_remote_slot(s, slot) || !s->seat_rx_ms[slot])
        return -1;
    const uint64_t now = now_ms(s);
    return now > s->seat_rx_ms[slot] ? int64_t(now - s->seat_rx_ms[slot]) : 0;
}

int rnet_session_peer_slot_disconnected(RNetSession* s, int slot, uint64_t timeout_ms)
{
    if (!s || !valid_remote_slot(s, slot) || !seat_occupied(s, uint32_t(slot)))
        return 0;
    // Unlike the session-wide query, this looks at one seat: with a hub, the failed agent of slot
    // 2 leaves slot 1 connected, whereas a failed single agent takes all remote seats with it.
    if ((s->gone_mask >> slot) & 1u || seat_link_lost(s, slot))
        return 1;
    if (timeout_ms == 0)
        return 0;
    const uint64_t now = rnet_os_monotonic_ms();
    if (!s->seat_rx_ms[slot])
        return never_heard_expired(s, timeout_ms, now);
    return now >= s->seat_rx_ms[slot] && now - s->seat_rx_ms[slot] >= timeout_ms;
}

uint32_t rnet_session_disconnected_peers(RNetSession* s, uint64_t timeout_ms)
{
    if (!s)
        return 0;
    uint32_t mask = 0;
    // The local seat and empty seats report 0 in the per-seat query and so never appear. Seats 1
    // and 3 lost gives 2 + 8 = 10.
    for (int i = 0; i < s->cfg.seats && i < RNET_SESSION_MAX_SEATS; ++i)
        if (rnet_session_peer_slot_disconnected(s, i, timeout_ms))
            mask |= 1u << i;
    return mask;
}

int rnet_session_local_slot(RNetSession* s) { return s ? s->cfg.local_slot : -1; }
int rnet_session_is_observer(RNetSession* s) { return s ? s->observer : 0; }
int rnet_session_state(RNetSession* s) { return s ? s->state : 0; }
uint32_t rnet_session_sim_tick(RNetSession* s) { return s ? s->sim_tick : 0; }
int rnet_session_is_running(RNetSession* s) { return s && s->state == RNET_SESSION_RUNNING; }
uint32_t rnet_session_committed_delay(RNetSession* s) { return s ? s->delay : 0; }
uint16_t rnet_session_rb_epoch(RNetSession* s) { return s ? s->rb_epoch : 0; }

int rnet_session_peer_wire_version_mismatch(RNetSession* s)
{
    if (!s)
        return 0;
    // Gives 0 without a mismatch, the peer's version otherwise, and -1 for the stored 255.
    return s->version_mismatch == 255 ? -1 : s->version_mismatch;
}

const char* rnet_version_string(void) { return "0.1.0"; }

}  // extern "C"
