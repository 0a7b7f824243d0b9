// The host's port job: binds the game port and finds how the internet reaches it, trying the home
// router's UPnP IGD service (SSDP, description, AddPortMapping, GetExternalIPAddress), then NAT-PMP,
// then a STUN binding from the game socket. One pump call does what the sockets allow and returns;
// only the deletion of a UPnP mapping on leave waits, and for at most 600 ms.
#include "host_port_internal.h"

#include "psx/rnet_host_relay.h"
#include "psx/rnet_stun.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Both ends are included, so a caller that names no port gets up to 32 tries, 7777 through 7808.
constexpr uint16_t kFirstGamePort = 7777;
constexpr uint16_t kLastGamePort = 7808;
constexpr uint16_t kNatPmpPort = 5351;
constexpr const char* kSsdpAddress = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSearchTargets[] = {
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
};
// The searches carry MX: 2, which lets a device delay its reply by up to 2 seconds; 2500 ms leaves
// half a second beyond that for the reply to travel.
constexpr uint32_t kSsdpWaitMs = 2500;
constexpr uint32_t kHttpTimeoutMs = 4000;
// Kept above kHttpTimeoutMs, so the 4000 ms given to the request runs out first and the stage
// deadline is only the backstop.
constexpr uint32_t kHttpStageMs = 4500;
constexpr uint32_t kNatPmpWaitMs = 800;
constexpr uint32_t kStunStageMs = 2000;
constexpr uint32_t kStunSendGapMs = 500;
// With kStunSendGapMs this sets the STUN schedule: sends at 0, 500 and 1000 ms, then the job gives
// up at 1500 ms, one gap after the last send.
constexpr uint32_t kStunSends = 3;
constexpr uint32_t kUnmapWaitMs = 600;
constexpr uint32_t kUnmapStepMs = 10;
// Used for NAT-PMP. AddPortMapping carries the same two hours as the text "7200", so the two must
// be changed together.
constexpr uint32_t kLeaseSeconds = 7200;
constexpr uint32_t kStunMagicCookie = 0x2112A442u;
// A probe is 16 bytes of fixed word, one space and a token. 18 therefore means at least one token
// byte, and 251 allows a token of at most 234.
constexpr int kProbeMin = 18;
constexpr int kProbeMax = 251;
// Datagrams read from one socket per pump: a flood is worked off over several pumps, never in one.
constexpr int kDatagramsPerPump = 64;

const char kNoPublicAddress[] = "Could not find a public address for this machine: the lobby server will relay the match.";

// Gives back a bound, non-blocking socket with *bound set to 1, or RNET_INVALID_SOCKET with *bound
// 0. Port 0 lets the system pick a free port, as the discovery and NAT-PMP sockets do. A socket
// that cannot be made non-blocking is refused, because the pumps read until the receive call
// returns a negative value and would otherwise hang there.
RNetSocket udp_create_nonblocking(uint16_t port, int* bound)
{
    *bound = 0;
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s))
        return RNET_INVALID_SOCKET;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    if (rnet_os_set_nonblocking(s) != 0 || rnet_os_bind(s, &any) != 0) {
        rnet_os_socket_destroy(&s);
        return RNET_INVALID_SOCKET;
    }
    *bound = 1;
    return s;
}

// Skips a null pointer or an invalid handle, so the finishing and freeing paths can close all
// sockets without knowing which of them this job ever opened. Returns 1 only when it closed
// something.
int sock_close(RNetSocket* s)
{
    if (!s || !rnet_os_socket_valid(*s))
        return 0;
    rnet_os_socket_destroy(s);
    return 1;
}

// Null counts as empty text, and text that is too long is cut to fit with its terminator kept.
void set_text(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

// Both sides stay in network byte order, so they compare directly without conversion. Address and
// port must both match.
bool same_source(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Only a dotted IPv4 literal may become part of the advertised endpoint.
bool usable_external_address(const char* text)
{
    in_addr a{};
    return text[0] && std::strcmp(text, "0.0.0.0") != 0 && inet_pton(AF_INET, text, &a) == 1;
}

// A name lookup on a thread of its own, so a slow resolver never holds up a pump. The thread and
// the job share the record; whichever lets go last frees it.
struct StunLookup {
    // Guards the two plain fields below: the thread writes them first and then stores 1 here with
    // release order, and pump_stun reads them only after an acquire load has seen the 1.
    std::atomic<int> done{0};
    int ok = 0;
    sockaddr_in address{};
};
using StunLookupRef = std::shared_ptr<StunLookup>;

bool start_stun_lookup(RNetHostPort* job, const char* host, uint16_t port)
{
    // The job record comes from calloc and goes to free, so no constructor or destructor would run
    // for a shared_ptr inside it. The job therefore holds a pointer to a heap-allocated
    // shared_ptr, which drop_stun_lookup deletes.
    auto* ref = new (std::nothrow) StunLookupRef(std::make_shared<StunLookup>());
    if (!ref)
        return false;
    try {
        // The thread gets its own copies of the reference, the name and the port. It must not
        // touch the job, which may be freed while the lookup still runs, nor the caller's host
        // buffer, which is gone once hp_begin_stun returns.
        std::thread([lookup = *ref, name = std::string(host), port] {
            lookup->ok = rnet_os_resolve_sockaddr(name.c_str(), port, &lookup->address) == 0;
            lookup->done.store(1, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        delete ref;
        return false;
    }
    job->stun_lookup = ref;
    return true;
}

// Gives up only the job's share, so a lookup still under way keeps its record and can finish
// writing to it. With no lookup pending this does nothing, which lets hp_free call it for every
// job.
void drop_stun_lookup(RNetHostPort* job)
{
    delete static_cast<StunLookupRef*>(job->stun_lookup);
    job->stun_lookup = nullptr;
}

// Each call starts a fresh deadline from the current clock, so time left over from an earlier
// stage is not carried along.
void hp_set_stage(RNetHostPort* job, uint32_t stage, const char* step, uint32_t timeout_ms)
{
    job->stage = stage;
    set_text(job->status.step, sizeof job->status.step, step);
    job->stage_deadline = rnet_os_monotonic_ms() + timeout_ms;
}

// Common end of every path. The game socket stays open, so later pumps go on answering probes from
// it, while the discovery sockets and any HTTP request are closed.
void hp_finish(RNetHostPort* job, const char* endpoint, const char* method, const char* message)
{
    set_text(job->status.endpoint, sizeof job->status.endpoint, endpoint);
    set_text(job->status.method, sizeof job->status.method, method);
    set_text(job->status.message, sizeof job->status.message, message);
    set_text(job->status.step, sizeof job->status.step, "done");
    // Set even when no address was found; in that case the endpoint and the method are empty, and
    // that is how the two outcomes differ.
    job->status.ok = 1;
    job->stage = RNET_HP_DONE;
    sock_close(&job->discovery_socket);
    sock_close(&job->natpmp_socket);
    http_reset(&job->http);
}

void hp_finish_without_address(RNetHostPort* job) { hp_finish(job, "", "", kNoPublicAddress); }

// Last fallback. Failure to parse the server, draw a random transaction id or start the lookup
// ends the job without an address, as nothing remains to try.
void hp_begin_stun(RNetHostPort* job)
{
    http_reset(&job->http);
    hp_set_stage(job, RNET_HP_STUN, "stun", kStunStageMs);
    job->stun_sends = 0;
    // Due at once, so the first pump in this stage sends without waiting for a gap.
    job->next_stun_send = rnet_os_monotonic_ms();
    char host[128];
    uint16_t port = 0;
    in_addr literal{};
    if (rnet_os_parse_hostport(job->stun_server, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_random_bytes(job->stun_txid, sizeof job->stun_txid) != 0) {
        hp_finish_without_address(job);
        return;
    }
    // Literals are converted here on the spot; only a real name is worth a thread. Both arms of
    // the test below are true on failure.
    const bool is_literal = !host[0] || inet_pton(AF_INET, host, &literal) == 1;
    if (is_literal ? rnet_os_resolve_sockaddr(host, port, &job->stun_server_address) != 0
                   : !start_stun_lookup(job, host, port))
        hp_finish_without_address(job);
}

// Entered whenever a UPnP step fails or runs out of time. If the router may not be used, no
// gateway is found or the request cannot be sent, it moves straight on to STUN within the same
// call.
void hp_begin_natpmp(RNetHostPort* job)
{
    http_reset(&job->http);
    int bound = 0;
    if (job->use_router && rnet_hr_default_gateway(job->gateway, sizeof job->gateway) &&
        rnet_os_resolve_sockaddr(job->gateway, kNatPmpPort, &job->gateway_address) == 0) {
        job->natpmp_socket = udp_create_nonblocking(0, &bound);
        // Version 0 and opcode 0 form the NAT-PMP request for the external address. The port
        // mapping is asked for only after this is answered.
        static const uint8_t kAddressRequest[2] = {0x00, 0x00};
        if (bound && rnet_os_sendto(job->natpmp_socket, kAddressRequest, 2, &job->gateway_address) == 2) {
            hp_set_stage(job, RNET_HP_NATPMP_ADDRESS, "nat-pmp", kNatPmpWaitMs);
            return;
        }
        sock_close(&job->natpmp_socket);
    }
    hp_begin_stun(job);
}

// The count is in name and value pairs, so 8 stands for 16 strings. False means the body could not
// be built or the request could not be started, and the caller picks the fallback.
bool begin_soap(RNetHostPort* job, const char* action, const char* const* pairs, int count, size_t body_max)
{
    char body[2048];
    char soap_action[160];
    if (body_max > sizeof body)
        body_max = sizeof body;
    if (!rnet_hr_soap_body(job->service_type, action, pairs, count, body, body_max))
        return false;
    std::snprintf(soap_action, sizeof soap_action, "%s#%s", job->service_type, action);
    return http_begin(&job->http, job->control_url, soap_action, body, kHttpTimeoutMs) == 0;
}

// The caller must have checked the length against kProbeMin and kProbeMax: the first keeps length
// - 17 positive, the second keeps the token within the answer buffer. A 20-byte probe has a 3-byte
// token and gets a 24-byte answer.
void answer_probe(RNetHostPort* job, const uint8_t* data, int length, const sockaddr_in& from)
{
    // Only the token after the prefix is echoed, so the answer is always 4 bytes longer.
    uint8_t answer[kProbeMax + 4];
    const size_t prefix = sizeof RNET_HOST_PROBE_ANSWER_PREFIX - 1;
    std::memcpy(answer, RNET_HOST_PROBE_ANSWER_PREFIX, prefix);
    std::memcpy(answer + prefix, data + 17, size_t(length - 17));
    if (rnet_os_sendto(job->game_socket, answer, int(prefix) + length - 17, &from) >= 0)
        job->status.probe_answers++;
}

// Runs on every pump whatever the stage, so probes are answered during discovery and after it.
// Outside the STUN stage all other datagrams are read and dropped.
void drain_game_socket(RNetHostPort* job)
{
    uint8_t buf[1500];
    for (int i = 0; i < kDatagramsPerPump; ++i) {
        sockaddr_in from{};
        int n = rnet_os_recvfrom(job->game_socket, buf, sizeof buf, &from, nullptr);
        if (n < 0)
            return;
        if (n >= kProbeMin && n <= kProbeMax && std::memcmp(buf, "OMBRA_HOSTPROBE1", 16) == 0 && buf[16] == ' ') {
            answer_probe(job, buf, n, from);
            continue;
        }
        if (job->stage != RNET_HP_STUN)
            continue;
        uint32_t address = 0;
        uint16_t port = 0;
        // The transaction id ties the response to this job's own requests. A zero port is refused,
        // since it could not be advertised.
        if (rnet_stun_parse_binding_response_ex(buf, size_t(n), job->stun_txid, &address, &port) == 0 && port) {
            char endpoint[64];
            char message[200];
            // The address is an integer in host order, so the highest byte is printed first.
            std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                          (address >> 8) & 0xFF, address & 0xFF, unsigned(port));
            std::snprintf(message, sizeof message,
                          "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to "
                          "this machine; otherwise the lobby server relays the match.",
                          unsigned(job->status.port));
            // Moves the stage to done, so later datagrams in this same loop are no longer tried as
            // STUN responses.
            hp_finish(job, endpoint, "stun", message);
        }
    }
}

void pump_ssdp(RNetHostPort* job, uint64_t now)
{
    char buf[2048];
    for (int i = 0; i < kDatagramsPerPump; ++i) {
        sockaddr_in from{};
        // One byte is held back for the terminator written below, as the header search works on
        // text.
        int n = rnet_os_recvfrom(job->discovery_socket, buf, sizeof buf - 1, &from, nullptr);
        if (n < 0)
            break;
        buf[n] = '\0';
        char location[512];
        if (!rnet_hr_ssdp_location(buf, location, sizeof location))
            continue;
        // The first reply with a usable location decides. Two searches went out, so one router may
        // answer twice; closing the socket discards the rest.
        sock_close(&job->discovery_socket);
        set_text(job->location, sizeof job->location, location);
        if (http_begin(&job->http, job->location, nullptr, nullptr, kHttpTimeoutMs) == 0)
            hp_set_stage(job, RNET_HP_DESCRIPTION, "upnp", kHttpStageMs);
        else
            hp_begin_natpmp(job);
        return;
    }
    if (now >= job->stage_deadline) {
        sock_close(&job->discovery_socket);
        hp_begin_natpmp(job);
    }
}

// The description must yield a control URL and service type, and this machine must have an address
// on the way to that router. The order of the tests matters: url_parts fills in the host that
// local_ip_toward needs.
void after_description(RNetHostPort* job, const char* body)
{
    char host[128];
    char path[512];
    uint16_t port = 0;
    if (!rnet_hr_igd_control_url(body, job->location, job->control_url, sizeof job->control_url, job->service_type,
                                 sizeof job->service_type) ||
        !url_parts(job->control_url, host, &port, path) || !local_ip_toward(host, job->local_address)) {
        // has_upnp_mapping reads this field, so it is cleared when no mapping request went out.
        job->control_url[0] = '\0';
        hp_begin_natpmp(job);
        return;
    }
    char game_port[8];
    std::snprintf(game_port, sizeof game_port, "%u", unsigned(job->status.port));
    // Outside and inside port are the same, which is why the endpoint can later be built from
    // status.port alone.
    const char* pairs[] = {
        "NewRemoteHost",          "",
        "NewExternalPort",        game_port,
        "NewProtocol",            "UDP",
        "NewInternalPort",        game_port,
        "NewInternalClient",      job->local_address,
        "NewEnabled",             "1",
        "NewPortMappingDescription", "Ombra netplay host",
        "NewLeaseDuration",       "7200",
    };
    if (!begin_soap(job, "AddPortMapping", pairs, 8, 2048)) {
        job->control_url[0] = '\0';
        hp_begin_natpmp(job);
        return;
    }
    hp_set_stage(job, RNET_HP_ADD_MAPPING, "upnp", kHttpStageMs);
}

void pump_http_stage(RNetHostPort* job, uint64_t now)
{
    uint32_t st = http_pump(&job->http);
    if (st != RNET_HTTP_COMPLETE && st != RNET_HTTP_FAILED) {
        if (now >= job->stage_deadline)
            hp_begin_natpmp(job);
        return;
    }
    if (st == RNET_HTTP_FAILED || job->http.status != 200) {
        hp_begin_natpmp(job);
        return;
    }
    // Points into job->http, which the next request uses again, so a case must take what it needs
    // from the body before it calls begin_soap.
    const char* body = job->http.response + job->http.header_length;
    switch (job->stage) {
    case RNET_HP_DESCRIPTION:
        after_description(job, body);
        return;
    case RNET_HP_ADD_MAPPING:
        // Recorded as soon as the router accepts the mapping, before its address is asked. If a
        // later step fails and the job falls back to NAT-PMP or STUN, the mapping can still be
        // deleted on leave.
        job->mapped_port = job->status.port;
        job->upnp_port = job->status.port;
        if (!begin_soap(job, "GetExternalIPAddress", nullptr, 0, 1024)) {
            hp_begin_natpmp(job);
            return;
        }
        hp_set_stage(job, RNET_HP_EXTERNAL_ADDRESS, "upnp", kHttpStageMs);
        return;
    case RNET_HP_EXTERNAL_ADDRESS: {
        char address[64];
        rnet_hr_xml_text(body, "NewExternalIPAddress", address, sizeof address);
        if (!usable_external_address(address)) {
            hp_begin_natpmp(job);
            return;
        }
        char endpoint[80];
        char message[200];
        std::snprintf(endpoint, sizeof endpoint, "%s:%u", address, unsigned(job->status.port));
        std::snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).", unsigned(job->status.port));
        hp_finish(job, endpoint, "upnp", message);
        return;
    }
    default:
        return;
    }
}

void pump_natpmp(RNetHostPort* job, uint64_t now)
{
    uint8_t buf[64];
    for (int i = 0; i < kDatagramsPerPump; ++i) {
        sockaddr_in from{};
        int n = rnet_os_recvfrom(job->natpmp_socket, buf, sizeof buf, &from, nullptr);
        if (n < 0)
            break;
        // Answers count only from the gateway itself.
        if (!same_source(from, job->gateway_address))
            continue;
        if (job->stage == RNET_HP_NATPMP_ADDRESS) {
            if (!rnet_hr_natpmp_parse_address(buf, size_t(n), job->public_address, sizeof job->public_address))
                continue;
            uint8_t request[12];
            rnet_hr_natpmp_mapping_request(request, job->status.port, job->status.port, kLeaseSeconds);
            rnet_os_sendto(job->natpmp_socket, request, sizeof request, &job->gateway_address);
            // The mapping answer gets its own 800 ms. The deadline test after the loop cannot fire
            // in this pump, because now was read before this new deadline was set.
            hp_set_stage(job, RNET_HP_NATPMP_MAPPING, "nat-pmp", kNatPmpWaitMs);
            continue;
        }
        uint16_t external = 0;
        uint16_t result = 0xFFFF;
        if (rnet_hr_natpmp_parse_mapping(buf, size_t(n), &external, &result) && external != 0) {
            // The router may grant another port than the one asked for, so the endpoint uses the
            // granted one: asking for 7777 and getting 40000 advertises 40000.
            job->natpmp_mapped = 1;
            job->mapped_port = external;
            char endpoint[80];
            char message[200];
            std::snprintf(endpoint, sizeof endpoint, "%s:%u", job->public_address, unsigned(external));
            std::snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", unsigned(external));
            hp_finish(job, endpoint, "nat-pmp", message);
        } else {
            sock_close(&job->natpmp_socket);
            hp_begin_stun(job);
        }
        // Both branches have closed the socket by now, so the loop must not read from it again.
        return;
    }
    if (now >= job->stage_deadline) {
        sock_close(&job->natpmp_socket);
        hp_begin_stun(job);
    }
}

// Only sends and gives up; the response itself is picked up by drain_game_socket, which runs first
// in each pump. The stage deadline limits the name lookup alone. A name that takes 1900 ms to
// resolve still gets its three sends, and the job ends about 1500 ms after that.
void pump_stun(RNetHostPort* job, uint64_t now)
{
    if (job->stun_lookup) {
        StunLookup& l = **static_cast<StunLookupRef*>(job->stun_lookup);
        if (!l.done.load(std::memory_order_acquire)) {
            // The name has the stage's time to resolve; the sends start from the answer.
            if (now >= job->stage_deadline) {
                drop_stun_lookup(job);
                hp_finish_without_address(job);
            }
            return;
        }
        const bool ok = l.ok;
        // The result is copied out before the job's reference is dropped, which may free the
        // record.
        job->stun_server_address = l.address;
        drop_stun_lookup(job);
        if (!ok) {
            hp_finish_without_address(job);
            return;
        }
        job->next_stun_send = now;
    }
    if (now < job->next_stun_send)
        return;
    if (job->stun_sends >= kStunSends) {
        hp_finish_without_address(job);
        return;
    }
    // A STUN binding request without attributes: type 1, length 0, the magic cookie, then the
    // transaction id from byte 8 to fill the 20-byte header.
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00,
                           uint8_t(kStunMagicCookie >> 24), uint8_t(kStunMagicCookie >> 16),
                           uint8_t(kStunMagicCookie >> 8), uint8_t(kStunMagicCookie)};
    std::memcpy(request + 8, job->stun_txid, sizeof job->stun_txid);
    // Sent from the game socket because the server reports the address and port it sees for the
    // sending socket; another socket could show a different port.
    rnet_os_sendto(job->game_socket, request, sizeof request, &job->stun_server_address);
    job->stun_sends++;
    job->next_stun_send = now + kStunSendGapMs;
}

// Leaves router mappings alone; those are removed before this call or not at all. It also serves a
// half-built job, provided the socket fields already hold invalid handles.
void hp_free(RNetHostPort* job)
{
    drop_stun_lookup(job);
    sock_close(&job->game_socket);
    sock_close(&job->discovery_socket);
    sock_close(&job->natpmp_socket);
    http_free(&job->http);
    std::free(job);
}

// The reply is not examined, since the job is about to go either way. The wait is at most 60 steps
// of 10 ms.
void delete_upnp_mapping(RNetHostPort* job)
{
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(job->upnp_port));
    const char* pairs[] = {"NewRemoteHost", "", "NewExternalPort", port, "NewProtocol", "UDP"};
    char body[1024];
    char action[160];
    if (!rnet_hr_soap_body(job->service_type, "DeletePortMapping", pairs, 3, body, sizeof body))
        return;
    std::snprintf(action, sizeof action, "%s#DeletePortMapping", job->service_type);
    if (http_begin(&job->http, job->control_url, action, body, kUnmapWaitMs) != 0)
        return;
    const uint64_t start = rnet_os_monotonic_ms();
    // Bounded both by the clock and by the number of steps, so a stepped test clock cannot stall it.
    for (uint32_t waited = 0; waited < kUnmapWaitMs; waited += kUnmapStepMs) {
        uint32_t st = http_pump(&job->http);
        if (st == RNET_HTTP_COMPLETE || st == RNET_HTTP_FAILED || rnet_os_monotonic_ms() - start >= kUnmapWaitMs)
            break;
        rnet_os_sleep_micros(kUnmapStepMs * 1000);
    }
    http_reset(&job->http);
}

// Opens a new socket because the one used for the mapping was closed when the job finished.
// External port 0 with lifetime 0 is the NAT-PMP form of deletion; it is sent once and no answer
// is awaited.
void delete_natpmp_mapping(RNetHostPort* job)
{
    int bound = 0;
    RNetSocket s = udp_create_nonblocking(0, &bound);
    if (!bound)
        return;
    uint8_t request[12];
    rnet_hr_natpmp_mapping_request(request, job->status.port, 0, 0);
    rnet_os_sendto(s, request, sizeof request, &job->gateway_address);
    sock_close(&s);
}

// upnp_port is kept apart from mapped_port because a later NAT-PMP mapping overwrites mapped_port
// with its external port, while the UPnP deletion needs the port that was first mapped.
bool has_upnp_mapping(const RNetHostPort* job) { return job->upnp_port && job->control_url[0]; }

bool has_natpmp_mapping(const RNetHostPort* job) { return job->natpmp_mapped && job->gateway[0] && job->mapped_port; }

}  // namespace

extern "C" {

// Closes the sockets but keeps the record with what a later deletion needs, so the game port can
// be bound again meanwhile. 1 means the job still holds a mapping and was parked; 0 means nothing
// was changed, and the caller still has an open job or a null one.
int hp_park(RNetHostPort* job)
{
    if (!job || (!has_upnp_mapping(job) && !has_natpmp_mapping(job)))
        return 0;
    sock_close(&job->game_socket);
    sock_close(&job->discovery_socket);
    sock_close(&job->natpmp_socket);
    http_reset(&job->http);
    return 1;
}

// Returns 0 with *out set, -1 for a null out or no memory, and -2 when no port could be bound. On
// failure *out is not written. The job starts in whichever stage applies, and rnet_host_port_pump
// carries it on from there.
int rnet_host_port_open(RNetHostPort** out, uint16_t game_port, const char* stun_server, int32_t use_router)
{
    if (!out)
        return -1;
    rnet_os_startup();
    auto* job = static_cast<RNetHostPort*>(std::calloc(1, sizeof(RNetHostPort)));
    if (!job)
        return -1;
    // calloc leaves zeros, and 0 can be a real descriptor, so each handle is marked invalid before
    // hp_free could see it.
    job->game_socket = RNET_INVALID_SOCKET;
    job->discovery_socket = RNET_INVALID_SOCKET;
    job->natpmp_socket = RNET_INVALID_SOCKET;
    job->http.socket = -1;
    int bound = 0;
    uint16_t first = game_port ? game_port : kFirstGamePort;
    uint16_t last = game_port ? game_port : kLastGamePort;
    // The counter is wider than a port on purpose: with a requested port of 65535 a 16-bit counter
    // would wrap to 0 and never pass the end.
    for (uint32_t p = first; p <= last && !bound; ++p) {
        job->game_socket = udp_create_nonblocking(uint16_t(p), &bound);
        if (bound)
            job->status.port = uint16_t(p);
    }
    if (!bound) {
        hp_free(job);
        return -2;
    }
    const char* no_router = std::getenv("RNET_HOST_RELAY_NO_ROUTER");
    // Only a value starting with 1 turns the router steps off; unset, empty or 0 leaves the
    // caller's choice in force.
    job->use_router = use_router && !(no_router && no_router[0] == '1') ? 1 : 0;
    if (stun_server && stun_server[0])
        set_text(job->stun_server, sizeof job->stun_server, stun_server);
    else
        std::snprintf(job->stun_server, sizeof job->stun_server, "%s:%u", rnet_default_stun_host(),
                      unsigned(RNET_STUN_DEFAULT_PORT));
    std::snprintf(job->status.message, sizeof job->status.message, "Opening UDP port %u...",
                  unsigned(job->status.port));

    const char* fixed = std::getenv("RNET_HOST_RELAY_ENDPOINT");
    // A fixed endpoint ends discovery before it starts, but the game socket is already bound and
    // still answers probes.
    if (fixed && fixed[0]) {
        hp_finish(job, fixed, "env", "Advertising RNET_HOST_RELAY_ENDPOINT (test override).");
    } else if (job->use_router) {
        sockaddr_in group{};
        job->discovery_socket = udp_create_nonblocking(0, &bound);
        if (bound && rnet_os_resolve_sockaddr(kSsdpAddress, kSsdpPort, &group) == 0) {
            for (const char* target : kSearchTargets) {
                char search[256];
                int n = std::snprintf(search, sizeof search,
                                      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "
                                      "\"ssdp:discover\"\r\nMX: 2\r\nST: %s\r\n\r\n",
                                      target);
                // Send failures are not checked here; if neither search gets out, the SSDP wait
                // runs down and NAT-PMP follows.
                rnet_os_sendto(job->discovery_socket, search, n, &group);
            }
            hp_set_stage(job, RNET_HP_SSDP, "upnp", kSsdpWaitMs);
        } else {
            sock_close(&job->discovery_socket);
            hp_begin_natpmp(job);
        }
    } else {
        hp_begin_stun(job);
    }
    *out = job;
    return 0;
}

void rnet_host_port_pump(RNetHostPort* job)
{
    if (!job)
        return;
    // Drained before the stage runs, so a STUN response already waiting is accepted before
    // pump_stun can give up. If it finishes the job, the switch below has nothing left to do.
    drain_game_socket(job);
    const uint64_t now = rnet_os_monotonic_ms();
    switch (job->stage) {
    case RNET_HP_SSDP:
        pump_ssdp(job, now);
        break;
    case RNET_HP_DESCRIPTION:
    case RNET_HP_ADD_MAPPING:
    case RNET_HP_EXTERNAL_ADDRESS:
        pump_http_stage(job, now);
        break;
    case RNET_HP_NATPMP_ADDRESS:
    case RNET_HP_NATPMP_MAPPING:
        pump_natpmp(job, now);
        break;
    case RNET_HP_STUN:
        pump_stun(job, now);
        break;
    default:
        break;
    }
}

void rnet_host_port_status(const RNetHostPort* job, RNetHostPortStatus* out)
{
    if (!out)
        return;
    // A null job reads as an all-zero status, so ok is 0 and the texts are empty.
    if (!job) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    *out = job->status;
}

// Frees at once without contacting the router, so a mapping stays there until its lease ends. The
// caller's pointer is cleared, which makes a second call harmless.
void rnet_host_port_release(RNetHostPort** job)
{
    if (!job || !*job)
        return;
    hp_free(*job);
    *job = nullptr;
}

void rnet_host_port_unmap_release(RNetHostPort** job)
{
    if (!job || !*job)
        return;
    RNetHostPort* j = *job;
    // Both kinds can exist together: a router may accept the UPnP mapping but report no usable
    // address, after which NAT-PMP makes its own. Hence two separate tests, both ahead of hp_free,
    // which destroys the data they need.
    if (has_upnp_mapping(j))
        delete_upnp_mapping(j);
    if (has_natpmp_mapping(j))
        delete_natpmp_mapping(j);
    hp_free(j);
    *job = nullptr;
}

}  // extern "C"
