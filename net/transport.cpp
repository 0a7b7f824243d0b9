// Datagram transports. The hubs read two bytes of the datagram format: the type at offset 4 and
// the sender seat at offset 10. With a session key the UDP modes seal and check every datagram
// (psx/rnet_seal.h); the seal is checked before anything else reads a datagram.
#include "psx/rnet_transport.h"

#include "psx/rnet_netsim.h"
#include "psx/rnet_proto.h"

#include <cstring>

namespace {

constexpr int kHostChars = 128;
constexpr int kSenderOffset = 10;
constexpr int kTypeOffset = 4;

bool same_peer(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The shutdown steps that every start repeats: peer and pending_peer keep their bytes.
void reset(RNetTransport* t)
{
    if (t->mode == RNET_TRANSPORT_UDP)
        rnet_os_socket_destroy(&t->sock);
    t->sock = RNET_INVALID_SOCKET;
    t->mode = RNET_TRANSPORT_IDLE;
    t->peer_known = 0;
    t->pending_valid = 0;
    t->learn_peer = 0;
    t->hub = 0;
    std::memset(t->slot_known, 0, sizeof t->slot_known);
    std::memset(t->slot_addr, 0, sizeof t->slot_addr);
    t->send_fn = nullptr;
    t->recv_fn = nullptr;
    t->agent_ctx = nullptr;
    std::memset(t->hub_agents, 0, sizeof t->hub_agents);
    t->next_slot = 0;
    t->hub_magic = 0;
    t->hub_session_id = 0;
    rnet_netsim_destroy(t->netsim);
    t->netsim = nullptr;
    t->netsim_created = 0;
    rnet_seal_key_init(&t->seal, nullptr);
}

int resolve_text(const char* text, sockaddr_in* out)
{
    char host[kHostChars];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(text, host, sizeof host, &port) != 0)
        return -1;
    return rnet_os_resolve_sockaddr(host, port, out);
}

int lan_bind_socket(RNetTransport* t, const char* bind_text)
{
    if (!t || !bind_text)
        return -1;
    reset(t);
    sockaddr_in local{};
    if (rnet_os_startup() != 0 || resolve_text(bind_text, &local) != 0)
        return -1;
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s))
        return -1;
    rnet_os_setsockopt_reuseaddr(s, 1);
    rnet_os_setsockopt_recvbuf(s, RNET_RECV_BUFFER_BYTES);
    if (rnet_os_bind(s, &local) != 0 || rnet_os_set_nonblocking(s) != 0) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    t->sock = s;
    t->mode = RNET_TRANSPORT_UDP;
    return 0;
}

// Only a datagram of the hub's own session re-points a seat or is relayed: it must decode (magic,
// trailer and layout) and carry the hub's session id, so one stray or forged datagram cannot take
// over a guest's address.
bool hub_accepts(const RNetTransport* t, const uint8_t* d, int n)
{
    RNetWireMsg m;
    return rnet_proto_decode(d, n, t->hub_magic, &m) == 0 && m.session_id == t->hub_session_id;
}

bool known_seat_address(const RNetTransport* t, const sockaddr_in& src)
{
    for (int s = 0; s < RNET_TRANSPORT_SEATS; ++s)
        if (t->slot_known[s] && same_peer(t->slot_addr[s], src))
            return true;
    return false;
}

// A seat belongs to the address of its first HELLO for the whole session: a datagram of the
// session that names a seat from any other address, or a seat not yet taken by a HELLO, is dropped
// (false), neither relayed nor handed to the session. Datagrams that are not the session's are handed on for the session to refuse.
// length is what decodes; the relay forwards the whole wire datagram (its seal included).
bool lan_hub_learn_and_relay(RNetTransport* t, const uint8_t* d, int length, int wire_length, const sockaddr_in& src)
{
    if (!hub_accepts(t, d, length))
        return true;
    uint16_t type = uint16_t(d[kTypeOffset] | (d[kTypeOffset + 1] << 8));
    uint8_t seat = d[kSenderOffset];
    // START and DELAY_SYNC carry a tick or a delay where the others carry the sender: they learn
    // nothing and pass only from a seat's own address.
    if (type == RNET_MSG_START || type == RNET_MSG_DELAY_SYNC) {
        if (!known_seat_address(t, src))
            return false;
    } else if (seat < RNET_TRANSPORT_SEATS) {
        // A seat is taken by its HELLO; anything else must come from the seat's own address.
        if (t->slot_known[seat] ? !same_peer(t->slot_addr[seat], src) : type != RNET_MSG_HELLO)
            return false;
        t->slot_addr[seat] = src;
        t->slot_known[seat] = 1;
        t->peer_known = 1;
    }
    for (int s = 0; s < RNET_TRANSPORT_SEATS; ++s)
        if (t->slot_known[s] && !same_peer(t->slot_addr[s], src))
            rnet_os_sendto(t->sock, d, wire_length, &t->slot_addr[s]);
    return true;
}

int recv_udp(RNetTransport* t, uint8_t* buf, int capacity, sockaddr_in* src, uint64_t* arrived_ms)
{
    if (!rnet_os_socket_valid(t->sock))
        return -1;
    for (;;) {
        int would_block = 0;
        int n = rnet_os_recvfrom_stamped(t->sock, buf, capacity, src, &would_block, arrived_ms);
        if (n < 0)
            return would_block ? 0 : -1;
        if (n == 0)
            continue;  // an empty datagram would read as "nothing waiting"
        const int wire = n;
        if (t->seal.set && (n = rnet_seal_open(&t->seal, buf, wire)) <= 0)
            continue;
        if (t->hub) {
            if (!lan_hub_learn_and_relay(t, buf, n, wire, *src))
                continue;
            return n;
        }
        if (t->peer_known && !same_peer(*src, t->peer))
            continue;
        return n;
    }
}

int recv_ice_hub(RNetTransport* t, uint8_t* buf, int capacity)
{
    for (int i = 0; i < RNET_TRANSPORT_SEATS; ++i) {
        int seat = (t->next_slot + i) % RNET_TRANSPORT_SEATS;
        void* agent = t->hub_agents[seat];
        if (seat == 0 || !agent)
            continue;
        int n = 0;
        while (t->recv_fn(agent, buf, capacity, &n) == 0) {
            if (n < RNET_WIRE_MIN_BYTES || n > capacity)
                continue;
            t->slot_known[seat] = 1;
            t->peer_known = 1;
            for (int s = 1; s < RNET_TRANSPORT_SEATS; ++s)
                if (s != seat && t->hub_agents[s])
                    t->send_fn(t->hub_agents[s], buf, n);
            t->next_slot = (seat + 1) % RNET_TRANSPORT_SEATS;
            return n;
        }
    }
    return 0;
}

// One datagram from the socket or agent; *has_src tells whether *src names its sender. With
// arrived_ms, when the socket took it in (an agent's datagram counts as arriving now).
int recv_raw(RNetTransport* t, uint8_t* buf, int capacity, sockaddr_in* src, bool* has_src,
             uint64_t* arrived_ms = nullptr)
{
    *has_src = false;
    if (arrived_ms)
        *arrived_ms = rnet_os_monotonic_ms();
    switch (t->mode) {
    case RNET_TRANSPORT_UDP: {
        int n = recv_udp(t, buf, capacity, src, arrived_ms);
        *has_src = n > 0;
        return n;
    }
    case RNET_TRANSPORT_ICE: {
        if (!t->recv_fn)
            return -1;
        int n = 0;
        if (t->recv_fn(t->agent_ctx, buf, capacity, &n) != 0 || n <= 0 || n > capacity)
            return 0;
        return n;
    }
    case RNET_TRANSPORT_ICE_HUB:
        return t->recv_fn ? recv_ice_hub(t, buf, capacity) : -1;
    default:
        return 0;
    }
}

bool tag_names_source(const uint8_t* tag)
{
    for (int i = 0; i < RNET_NETSIM_TAG_BYTES; ++i)
        if (tag[i])
            return true;
    return false;
}

int recv_through_netsim(RNetTransport* t, uint8_t* buf, int capacity, sockaddr_in* src, bool* has_src)
{
    static_assert(sizeof(sockaddr_in) == RNET_NETSIM_TAG_BYTES, "the source travels as the hold tag");
    RNetNetsim* sim = t->netsim;
    rnet_netsim_heartbeat(sim);
    uint8_t raw[RNET_NETSIM_MAX_DATAGRAM];
    bool failed = false;
    for (;;) {
        sockaddr_in from{};
        bool from_known = false;
        uint64_t arrived = 0;
        int n = recv_raw(t, raw, sizeof raw, &from, &from_known, &arrived);
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        uint8_t tag[RNET_NETSIM_TAG_BYTES] = {};
        if (from_known)
            std::memcpy(tag, &from, sizeof tag);
        if (rnet_netsim_hold_at(sim, raw, n, tag, arrived))
            continue;
        if (n > capacity)
            break;
        std::memcpy(buf, raw, size_t(n));
        *src = from;
        *has_src = from_known;
        return n;
    }
    uint8_t tag[RNET_NETSIM_TAG_BYTES] = {};
    int n = rnet_netsim_due(sim, buf, capacity, tag);
    if (n > 0) {
        *has_src = tag_names_source(tag);
        if (*has_src)
            std::memcpy(src, tag, sizeof *src);
        return n;
    }
    return failed ? -1 : 0;
}

}  // namespace

extern "C" {

void rnet_transport_init(RNetTransport* t)
{
    if (!t)
        return;
    std::memset(t, 0, sizeof *t);
    t->sock = RNET_INVALID_SOCKET;
}

void rnet_transport_shutdown(RNetTransport* t)
{
    if (t)
        reset(t);
}

int rnet_transport_start_lan(RNetTransport* t, const char* bind_text, const char* peer_text)
{
    if (lan_bind_socket(t, bind_text) != 0)
        return -1;
    if (peer_text && *peer_text) {
        sockaddr_in peer{};
        char host[kHostChars];
        uint16_t port = 0;
        if (rnet_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
            rnet_os_resolve_sockaddr(host, port, &peer) != 0) {
            reset(t);
            return -1;
        }
        t->peer = peer;
        t->peer_known = 1;
    } else {
        t->peer_known = 0;
        t->learn_peer = 1;
    }
    return 0;
}

int rnet_transport_start_lan_hub(RNetTransport* t, const char* bind_text, uint32_t magic, uint32_t session_id)
{
    if (lan_bind_socket(t, bind_text) != 0)
        return -1;
    t->peer_known = 0;
    t->learn_peer = 0;
    t->hub = 1;
    t->hub_magic = magic;
    t->hub_session_id = session_id;
    return 0;
}

int rnet_transport_start_ice_hub(RNetTransport* t, RNetAgentSendFn send_fn, RNetAgentRecvFn recv_fn,
                                 void* const* agents)
{
    if (!t || !send_fn || !recv_fn || !agents)
        return -1;
    reset(t);
    bool any = false;
    for (int s = 1; s < RNET_TRANSPORT_SEATS; ++s) {
        t->hub_agents[s] = agents[s];
        any = any || agents[s];
    }
    if (!any)
        return -1;
    t->mode = RNET_TRANSPORT_ICE_HUB;
    t->send_fn = send_fn;
    t->recv_fn = recv_fn;
    t->hub = 1;
    return 0;
}

int rnet_transport_send(RNetTransport* t, const uint8_t* data, int length)
{
    if (!t || !data || length <= 0)
        return -1;
    switch (t->mode) {
    case RNET_TRANSPORT_ICE_HUB: {
        if (!t->send_fn)
            return -1;
        int result = 0;
        for (int s = 1; s < RNET_TRANSPORT_SEATS; ++s) {
            if (!t->hub_agents[s])
                continue;
            int n = t->send_fn(t->hub_agents[s], data, length);
            if (n >= 0)
                result = n;
        }
        return result;
    }
    case RNET_TRANSPORT_ICE:
        return t->send_fn ? t->send_fn(t->agent_ctx, data, length) : -1;
    case RNET_TRANSPORT_UDP: {
        if (!rnet_os_socket_valid(t->sock))
            return -1;
        // The caller's count is reported: the seal is the transport's own.
        const int plain = length;
        uint8_t sealed[RNET_NETSIM_MAX_DATAGRAM + RNET_SEAL_TAG_BYTES];
        if (t->seal.set) {
            if (length > RNET_NETSIM_MAX_DATAGRAM)
                return -1;
            std::memcpy(sealed, data, size_t(length));
            length = rnet_seal_append(&t->seal, sealed, length, int(sizeof sealed));
            data = sealed;
        }
        if (!t->hub) {
            const int n = t->peer_known ? rnet_os_sendto(t->sock, data, length, &t->peer) : -1;
            return n >= 0 ? plain : n;
        }
        int result = 0;
        for (int s = 1; s < RNET_TRANSPORT_SEATS; ++s) {
            if (!t->slot_known[s])
                continue;
            if (rnet_os_sendto(t->sock, data, length, &t->slot_addr[s]) >= 0)
                result = plain;
        }
        return result;
    }
    default:
        return -1;
    }
}

int rnet_transport_recv(RNetTransport* t, uint8_t* buf, int capacity)
{
    if (!t || !buf || capacity <= 0)
        return -1;
    sockaddr_in src{};
    bool has_src = false;
    if (t->mode == RNET_TRANSPORT_ICE_HUB)
        return recv_raw(t, buf, capacity, &src, &has_src);
    if (!t->netsim_created && t->mode != RNET_TRANSPORT_IDLE) {
        t->netsim_created = 1;
        t->netsim = rnet_netsim_create();
        // The simulated delay runs from arrival: datagrams that wait in the socket while the
        // receiver is busy are not delayed again when it reads them.
        if (t->netsim && t->mode == RNET_TRANSPORT_UDP)
            rnet_os_setsockopt_arrival_stamps(t->sock, 1);
    }
    int n = t->netsim ? recv_through_netsim(t, buf, capacity, &src, &has_src)
                      : recv_raw(t, buf, capacity, &src, &has_src);
    if (n > 0 && has_src && !t->hub && t->learn_peer && !t->peer_known) {
        t->pending_peer = src;
        t->pending_valid = 1;
    }
    return n;
}

void rnet_transport_set_session_key(RNetTransport* t, const uint8_t* key)
{
    if (t)
        rnet_seal_key_init(&t->seal, key);
}

void rnet_transport_accept_pending_peer(RNetTransport* t)
{
    if (!t || t->hub || !t->learn_peer || t->peer_known || !t->pending_valid)
        return;
    t->peer = t->pending_peer;
    t->peer_known = 1;
    t->pending_valid = 0;
}

}  // extern "C"
