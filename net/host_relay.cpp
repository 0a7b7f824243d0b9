// The host relay: while hosting, a port job holds and maps the game port and its public endpoint is
// advertised to the lobby server; as a guest, the endpoint the server gives out is probed with a
// small UDP challenge and the path ("direct" or "fail") reported, again every 45 s or 20 s.
#include "psx/rnet_host_relay.h"

#include "host_port_internal.h"

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Moves a host's or a guest's side forward one step on each rnet_host_relay_update call, judging
// its timers by the monotonic clock. The host branch opens and pumps a port job and sends its
// endpoint; the guest branch takes a probe through open, pump and close and sends the verdict.
// Both write the status record that rnet_host_relay_status copies out. A change from host to guest
// may leave a parked job behind, which rnet_host_relay_leave disposes of together with the live
// one.
static_assert(sizeof(RNetHostPortStatus) == 320, "the port status record is 320 bytes");
static_assert(sizeof(RNetHostRelayStatus) == 468, "the relay status record is 468 bytes");

namespace {

// With these values a probe pumped often enough sends at 0, 400, 800, 1200, 1600 and 2000 ms and
// gives up at 2400 ms, one full gap after the sixth send.
constexpr int kDefaultProbeSends = 6;
constexpr uint64_t kProbeGapMs = 400;
constexpr uint64_t kPortRetryMs = 5000;
constexpr uint64_t kReprobeDirectMs = 45000;
constexpr uint64_t kReprobeFailMs = 20000;

void set_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// JSON string contents: quotes, backslashes and control characters escaped.
void json_escape(const char* text, char* out, size_t size)
{
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && o + 7 < size; ++p) {
        if (*p == '"' || *p == '\\') {
            out[o++] = '\\';
            out[o++] = char(*p);
        } else if (*p < 0x20) {
            o += size_t(std::snprintf(out + o, size - o, "\\u%04x", *p));
        } else {
            out[o++] = char(*p);
        }
    }
    out[o] = '\0';
}

}  // namespace

struct RNetHostProbe {
    RNetSocket socket;
    sockaddr_in target;
    char probe[96];
    char answer[112];
    int32_t probe_length;
    int32_t answer_length;
    int32_t max_sends;
    int32_t sends;
    uint64_t next_send;
};

// Created by calloc, so all zero is the starting state: no job, no probe, and both times already
// due. The relay owns the two jobs and the probe.
struct RNetHostRelay {
    RNetHostPort* port_job;
    RNetHostProbe* probe;
    uint64_t next_port_try;
    uint64_t next_probe;
    RNetHostRelayStatus status;
    // The job of a host that became a guest, sockets closed, kept so that leaving the room can
    // still delete its router mapping.
    RNetHostPort* parked;
};

namespace {

// Also runs on each host update, so it has to cope with no probe being open. path_reports is left
// alone and keeps counting across roles.
void clear_guest_fields(RNetHostRelay* r)
{
    rnet_host_probe_close(&r->probe);
    r->status.probing = 0;
    r->status.host_endpoint[0] = '\0';
    r->status.path_result[0] = '\0';
    r->next_probe = 0;
}

void update_host(RNetHostRelay* r, const RNetHostRelayInput* in)
{
    r->status.role = RNET_HOST_RELAY_HOST;
    clear_guest_fields(r);
    if (!r->port_job) {
        // After a failed open at 1000 ms, updates return here until 6000 ms and the "in use"
        // message stays in the status.
        if (rnet_os_monotonic_ms() < r->next_port_try)
            return;
        if (rnet_host_port_open(&r->port_job, in->game_port, in->stun_server, 1) != 0) {
            r->port_job = nullptr;
            r->next_port_try = rnet_os_monotonic_ms() + kPortRetryMs;
            std::memset(&r->status.port_status, 0, sizeof r->status.port_status);
            std::snprintf(r->status.port_status.message, sizeof r->status.port_status.message,
                          "UDP port %u is in use; retrying.", unsigned(in->game_port));
            return;
        }
    }
    rnet_host_port_pump(r->port_job);
    rnet_host_port_status(r->port_job, &r->status.port_status);
    const RNetHostPortStatus& st = r->status.port_status;
    // The endpoint goes out once per change: one equal to the last advertised text is not sent
    // again.
    if (!st.ok || !st.endpoint[0] || std::strcmp(st.endpoint, r->status.advertised_endpoint) == 0 || !in->send)
        return;
    char escaped[400];
    char json[480];
    json_escape(st.endpoint, escaped, sizeof escaped);
    std::snprintf(json, sizeof json, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
    // Recorded after a successful send only, so a failed one is tried again on the next update.
    if (in->send(json, in->user) == 0)
        set_text(r->status.advertised_endpoint, sizeof r->status.advertised_endpoint, st.endpoint);
}

// A failed open, for instance an endpoint that does not resolve, waits 20 s instead of being
// repeated on each update.
void open_probe(RNetHostRelay* r)
{
    if (rnet_host_probe_open(&r->probe, r->status.host_endpoint, kDefaultProbeSends) == 0)
        r->status.probing = 1;
    else
        r->next_probe = rnet_os_monotonic_ms() + kReprobeFailMs;
}

void update_guest(RNetHostRelay* r, const RNetHostRelayInput* in)
{
    r->status.role = RNET_HOST_RELAY_GUEST;
    // A job that holds a mapping is parked and port_job becomes null; one without a mapping is
    // freed by the release below. There is room for one parked job, so an older one is released
    // before its pointer is overwritten.
    if (r->port_job && hp_park(r->port_job)) {
        rnet_host_port_release(&r->parked);
        r->parked = r->port_job;
        r->port_job = nullptr;
    }
    rnet_host_port_release(&r->port_job);
    // Cleared so that a return to the host role advertises again, even when the endpoint is the
    // same as before.
    r->status.advertised_endpoint[0] = '\0';
    char endpoint[64];
    set_text(endpoint, sizeof endpoint, in->host_endpoint);
    if (!endpoint[0]) {
        clear_guest_fields(r);
        return;
    }
    // A new endpoint makes the running probe and the old verdict meaningless. The text is stored
    // before open_probe, which reads its target from the status.
    if (std::strcmp(endpoint, r->status.host_endpoint) != 0) {
        rnet_host_probe_close(&r->probe);
        r->status.probing = 0;
        r->status.path_result[0] = '\0';
        set_text(r->status.host_endpoint, sizeof r->status.host_endpoint, endpoint);
        r->next_probe = 0;
        open_probe(r);
        return;
    }
    if (r->probe) {
        int verdict = rnet_host_probe_pump(r->probe);
        if (verdict == 0)
            return;
        rnet_host_probe_close(&r->probe);
        r->status.probing = 0;
        const char* path = verdict == 1 ? "direct" : "fail";
        char json[64];
        std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
        // The verdict is shown as path_result once its report was accepted. If the send fails, the
        // earlier text stays and the next report waits for the next probe round.
        if (in->send && in->send(json, in->user) == 0) {
            set_text(r->status.path_result, sizeof r->status.path_result, path);
            r->status.path_reports++;
        }
        r->next_probe = rnet_os_monotonic_ms() + (verdict == 1 ? kReprobeDirectMs : kReprobeFailMs);
        return;
    }
    if (rnet_os_monotonic_ms() < r->next_probe)
        return;
    open_probe(r);
}

}  // namespace

extern "C" {

int rnet_host_probe_open(RNetHostProbe** out, const char* endpoint, int32_t max_sends)
{
    if (!out)
        return -1;
    *out = nullptr;
    char host[128];
    uint16_t port = 0;
    sockaddr_in target{};
    if (!endpoint || rnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &target) != 0)
        return -1;
    // The random number ties answers to this probe: a late answer to an earlier round carries
    // another number and does not match.
    uint32_t token = 0;
    if (rnet_os_random_bytes(&token, sizeof token) != 0)
        return -1;
    RNetSocket s = rnet_os_socket_create_dgram();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!rnet_os_socket_valid(s) || rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &any) != 0) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    auto* p = static_cast<RNetHostProbe*>(std::calloc(1, sizeof(RNetHostProbe)));
    if (!p) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    p->socket = s;
    p->target = target;
    p->probe_length = std::snprintf(p->probe, sizeof p->probe, "%s%u", RNET_HOST_PROBE_PREFIX, token);
    p->answer_length = std::snprintf(p->answer, sizeof p->answer, "%s%u", RNET_HOST_PROBE_ANSWER_PREFIX, token);
    p->max_sends = max_sends > 0 ? max_sends : kDefaultProbeSends;
    // Due at once, so the first pump sends the first challenge.
    p->next_send = rnet_os_monotonic_ms();
    *out = p;
    return 0;
}

// Answers 1 when the peer replied, 0 while waiting and -1 when the sends are used up. Receiving
// comes before the limit check, so a reply that arrives during the last gap still counts.
int rnet_host_probe_pump(RNetHostProbe* probe)
{
    if (!probe)
        return -1;
    char buf[256];
    // At most 64 datagrams are read per call, so steady unrelated traffic cannot hold the caller
    // here.
    for (int i = 0; i < 64; ++i) {
        int n = rnet_os_recvfrom(probe->socket, buf, sizeof buf, nullptr, nullptr);
        if (n < 0)
            break;
        if (n == probe->answer_length && std::memcmp(buf, probe->answer, size_t(n)) == 0)
            return 1;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    if (now < probe->next_send)
        return 0;
    if (probe->sends >= probe->max_sends)
        return -1;
    // The attempt counts towards max_sends whatever the send returns, so a dead network still ends
    // in a verdict.
    rnet_os_sendto(probe->socket, probe->probe, probe->probe_length, &probe->target);
    probe->sends++;
    probe->next_send = now + kProbeGapMs;
    return 0;
}

void rnet_host_probe_close(RNetHostProbe** probe)
{
    if (!probe || !*probe)
        return;
    rnet_os_socket_destroy(&(*probe)->socket);
    std::free(*probe);
    *probe = nullptr;
}

RNetHostRelay* rnet_host_relay_create(void)
{
    return static_cast<RNetHostRelay*>(std::calloc(1, sizeof(RNetHostRelay)));
}

void rnet_host_relay_update(RNetHostRelay* relay, const RNetHostRelayInput* input)
{
    if (!relay || !input)
        return;
    if (!input->active) {
        rnet_host_port_release(&relay->port_job);
        clear_guest_fields(relay);
        relay->status.role = RNET_HOST_RELAY_IDLE;
        return;
    }
    if (input->is_host)
        update_host(relay, input);
    else
        update_guest(relay, input);
}

void rnet_host_relay_status(const RNetHostRelay* relay, RNetHostRelayStatus* out)
{
    if (!out)
        return;
    if (!relay) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    *out = relay->status;
}

void rnet_host_relay_release_port(RNetHostRelay* relay)
{
    if (!relay)
        return;
    rnet_host_port_release(&relay->port_job);
    rnet_host_probe_close(&relay->probe);
    relay->status.probing = 0;
}

// Both jobs go through the unmapping release, unlike rnet_host_relay_release_port. Zeroed times
// and status let the next update start afresh without waiting out an old delay.
void rnet_host_relay_leave(RNetHostRelay* relay)
{
    if (!relay)
        return;
    rnet_host_port_unmap_release(&relay->port_job);
    rnet_host_port_unmap_release(&relay->parked);
    rnet_host_probe_close(&relay->probe);
    relay->next_port_try = 0;
    relay->next_probe = 0;
    std::memset(&relay->status, 0, sizeof relay->status);
}

void rnet_host_relay_destroy(RNetHostRelay** relay)
{
    if (!relay || !*relay)
        return;
    rnet_host_relay_leave(*relay);
    std::free(*relay);
    *relay = nullptr;
}

// Brings the next probe forward when a reported path should be tested again. It does nothing while
// a probe runs or before a first report; otherwise the next guest update with the same endpoint
// opens a probe.
void rnet_host_relay_path_cleared(RNetHostRelay* relay)
{
    if (!relay || relay->status.role != RNET_HOST_RELAY_GUEST || relay->probe || !relay->status.path_result[0])
        return;
    relay->status.path_result[0] = '\0';
    relay->next_probe = rnet_os_monotonic_ms();
}

}  // extern "C"
