// STUN Binding requests for the public address of a local UDP socket, and the response parser.
#include "psx/rnet_stun.h"

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef RNET_DEFAULT_STUN_HOST
#define RNET_DEFAULT_STUN_HOST "stun.invalid"
#endif

namespace {

constexpr uint32_t kMagicCookie = 0x2112A442u;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr int kFirstWaitMs = 250;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One address attribute's value: 0 with address and port, -1 when malformed or unusable.
int decode_address(const uint8_t* v, uint16_t len, bool xored, uint32_t* address, uint16_t* port)
{
    if (len != 8 || v[0] != 0 || v[1] != 0x01)
        return -1;
    uint16_t p = be16(v + 2);
    uint32_t a = be32(v + 4);
    if (xored) {
        p ^= uint16_t(kMagicCookie >> 16);
        a ^= kMagicCookie;
    }
    // Neither 0.0.0.0/8 nor multicast and reserved space, and a real port.
    uint32_t first = a >> 24;
    if (first < 1 || first > 223 || p == 0)
        return -1;
    *address = a;
    *port = p;
    return 0;
}

int effective_timeout(const RNetExternalIpv4Config* config)
{
    int t = config ? config->timeout_ms : 0;
    if (t <= 0)
        return RNET_STUN_DEFAULT_TIMEOUT_MS;
    return t > RNET_STUN_MAX_TIMEOUT_MS ? RNET_STUN_MAX_TIMEOUT_MS : t;
}

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int bind_local(RNetSocket s, const char* local_bind)
{
    sockaddr_in local{};
    if (local_bind) {
        char host[128];
        uint16_t port = 0;
        if (rnet_os_parse_hostport(local_bind, host, sizeof host, &port) != 0 || port == 0)
            return RNET_STUN_ERR_BIND_TEXT;
        if (rnet_os_resolve_sockaddr(host, port, &local) != 0)
            return RNET_STUN_ERR_RESOLVE;
    } else {
        rnet_os_resolve_sockaddr(nullptr, 0, &local);
    }
    return rnet_os_bind(s, &local) == 0 ? 0 : RNET_STUN_ERR_LOCAL_BIND;
}

// Sends the request before each wait and reads answers until one is acceptable or the budget ends.
int exchange(RNetSocket s, const sockaddr_in& server, const uint8_t* request, const uint8_t* txid, int budget,
             uint32_t* address, uint16_t* port)
{
    const int64_t start = now_ms();
    bool malformed = false;
    int wait = kFirstWaitMs;
    for (;;) {
        int64_t left = budget - (now_ms() - start);
        if (left <= 0)
            break;
        if (wait > left)
            wait = int(left);
        if (rnet_os_sendto(s, request, 20, &server) != 20)
            return RNET_STUN_ERR_SOCKET;
        const int64_t wait_end = now_ms() + wait;
        for (int64_t remain = wait; remain > 0; remain = wait_end - now_ms()) {
            int ready = rnet_os_poll_recv(s, int(remain));
            if (ready < 0)
                return RNET_STUN_ERR_SOCKET;
            if (ready == 0)
                break;
            for (;;) {
                uint8_t buf[2048];
                sockaddr_in from{};
                int would_block = 0;
                int n = rnet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
                if (n < 0) {
                    if (would_block)
                        break;
                    return RNET_STUN_ERR_SOCKET;
                }
                if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port)
                    continue;
                int rc = rnet_stun_parse_binding_response_ex(buf, size_t(n), txid, address, port);
                if (rc == 0)
                    return 0;
                if (rc < 0)
                    malformed = true;
            }
        }
        wait = wait < budget / 2 ? wait * 2 : budget;
    }
    return malformed ? RNET_STUN_ERR_MALFORMED : RNET_STUN_ERR_NO_ANSWER;
}

}  // namespace

extern "C" {

int rnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length, const uint8_t txid[12],
                                        uint32_t* address, uint16_t* port)
{
    if (!data || !txid || !address || length < 20)
        return -1;
    if (be16(data) != kBindingSuccess || be32(data + 4) != kMagicCookie)
        return -1;
    if (std::memcmp(data + 8, txid, 12) != 0)
        return 1;
    const size_t body = be16(data + 2);
    if (body != length - 20 || body % 4 != 0 || body == 0)
        return -1;
    bool have_xor = false, have_plain = false;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t pos = 20;
    while (length - pos >= 4) {
        const uint16_t type = be16(data + pos);
        const uint16_t len = be16(data + pos + 2);
        const size_t padded = (size_t(len) + 3) & ~size_t(3);
        if (padded > length - pos - 4)
            return -1;
        const uint8_t* value = data + pos + 4;
        if (type == kAttrXorMappedAddress) {
            if (decode_address(value, len, true, &xor_addr, &xor_port) != 0)
                return -1;
            have_xor = true;
        } else if (type == kAttrMappedAddress) {
            if (decode_address(value, len, false, &plain_addr, &plain_port) != 0)
                return -1;
            have_plain = true;
        }
        pos += 4 + padded;
    }
    if (!have_xor && !have_plain)
        return -1;
    *address = have_xor ? xor_addr : plain_addr;
    if (port)
        *port = have_xor ? xor_port : plain_port;
    return 0;
}

int rnet_stun_parse_binding_response(const uint8_t* data, size_t length, const uint8_t txid[12], uint32_t* address)
{
    return rnet_stun_parse_binding_response_ex(data, length, txid, address, nullptr);
}

const char* rnet_default_stun_host(void)
{
    static const char* const host = [] {
        const char* env = std::getenv("RNET_DEFAULT_STUN_HOST");
        return env && *env ? env : RNET_DEFAULT_STUN_HOST;
    }();
    return host;
}

void rnet_external_ipv4_config_init(RNetExternalIpv4Config* config)
{
    if (!config)
        return;
    config->host = rnet_default_stun_host();
    config->port = RNET_STUN_DEFAULT_PORT;
    config->timeout_ms = RNET_STUN_DEFAULT_TIMEOUT_MS;
}

int stun_binding_discover(const RNetExternalIpv4Config* config, const char* local_bind, uint32_t* address,
                          uint16_t* port)
{
    if (address)
        *address = 0;
    if (port)
        *port = 0;
    const char* host = config && config->host && *config->host ? config->host : rnet_default_stun_host();
    const uint16_t server_port = config && config->port ? config->port : RNET_STUN_DEFAULT_PORT;
    const int budget = effective_timeout(config);

    rnet_os_startup();
    sockaddr_in server{};
    if (rnet_os_resolve_sockaddr(host, server_port, &server) != 0 || server.sin_addr.s_addr == htonl(INADDR_ANY))
        return RNET_STUN_ERR_RESOLVE;
    uint8_t request[20];
    if (rnet_os_random_bytes(request + 8, 12) != 0)
        return RNET_STUN_ERR_RANDOM;
    request[0] = uint8_t(kBindingRequest >> 8);
    request[1] = uint8_t(kBindingRequest);
    request[2] = request[3] = 0;
    request[4] = uint8_t(kMagicCookie >> 24);
    request[5] = uint8_t(kMagicCookie >> 16);
    request[6] = uint8_t(kMagicCookie >> 8);
    request[7] = uint8_t(kMagicCookie);

    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s))
        return RNET_STUN_ERR_SOCKET;
    // The game socket this request speaks for may already hold the port.
    rnet_os_setsockopt_reuseaddr(s, 1);
    int rc = rnet_os_set_nonblocking(s) == 0 ? bind_local(s, local_bind) : RNET_STUN_ERR_SOCKET;
    uint32_t a = 0;
    uint16_t p = 0;
    if (rc == 0)
        rc = exchange(s, server, request, request + 8, budget, &a, &p);
    rnet_os_socket_destroy(&s);
    if (rc == 0) {
        if (address)
            *address = a;
        if (port)
            *port = p;
    }
    return rc;
}

int rnet_external_ipv4_discover(const RNetExternalIpv4Config* config, char* out, size_t size)
{
    if (out && size)
        out[0] = '\0';
    uint32_t a = 0;
    int rc = stun_binding_discover(config, nullptr, &a, nullptr);
    if (rc != 0)
        return rc;
    if (!out)
        return -1;
    int n = std::snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
    if (n < 0 || size_t(n) >= size) {
        if (size)
            out[0] = '\0';
        return -1;
    }
    return 0;
}

int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config* config, const char* local_bind, char* out,
                                        size_t size)
{
    if (out && size)
        out[0] = '\0';
    if (!local_bind || !*local_bind || !out || size == 0)
        return -1;
    uint32_t a = 0;
    uint16_t p = 0;
    int rc = stun_binding_discover(config, local_bind, &a, &p);
    if (rc != 0)
        return rc;
    int n = std::snprintf(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u,
                          unsigned(p));
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

}  // extern "C"
