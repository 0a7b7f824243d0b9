// The launcher's UDP port checks and endpoint texts.
#include "launcher/udp_ports.h"

#include "psx/rnet_local_addr.h"

#include <cstdio>
#include <cstring>

namespace {

// Picks the local UDP address a netplay guest binds to, and reads or replaces the port in a
// host:port text. Reading falls back to the default port on malformed text, while the two writing
// functions return -1 and leave the caller's buffer untouched when they cannot deliver.
constexpr int kDefaultPort = 7777;
constexpr int kGuestFirstPort = 7778;
constexpr int kGuestPorts = 32;

bool port_in_range(long port) { return port >= 1 && port <= 65535; }

}  // namespace

extern "C" {

// The bind test and the search are the netplay library's.
int launcher_udp_port_available(int port) { return rnet_udp_port_available(port); }

int launcher_udp_find_free_port(int first, int count) { return rnet_udp_find_free_port(first, count); }

int launcher_udp_prepare_guest_bind(char* buf, size_t size)
{
    // The ports tried end at 7809, so the longest text takes 13 bytes with its closing zero and 16
    // suffice.
    if (!buf || size < 16)
        return -1;
    for (int port = kGuestFirstPort; port < kGuestFirstPort + kGuestPorts; ++port) {
        if (!launcher_udp_port_available(port))
            continue;
        std::snprintf(buf, size, "0.0.0.0:%d", port);
        return 0;
    }
    return -1;
}

int launcher_endpoint_port(const char* endpoint)
{
    if (!endpoint || !endpoint[0])
        return kDefaultPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1])
        return kDefaultPort;
    long value = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9')
            return kDefaultPort;
        value = value * 10 + (*p - '0');
        // Checking after each digit stops a long run of digits before the value can overflow.
        if (value > 65535)
            return kDefaultPort;
    }
    return port_in_range(value) ? int(value) : kDefaultPort;
}

int launcher_endpoint_set_port(char* endpoint, size_t size, int port)
{
    if (!endpoint || size < 4 || !port_in_range(port))
        return -1;
    const size_t text_len = strnlen(endpoint, size);
    const char* colon = static_cast<const char*>(memrchr(endpoint, ':', text_len));
    // Cutting at the last colon replaces an existing port: "host:7000" with port 7800 becomes
    // "host:7800". A text without a colon is taken as the host alone.
    size_t host_len = colon ? size_t(colon - endpoint) : text_len;
    if (host_len > 63)
        host_len = 63;
    char host[64];
    std::memcpy(host, endpoint, host_len);
    host[host_len] = '\0';
    // Formatted aside first, so a text that does not fit leaves the endpoint as it was.
    char out[80];
    const int n = std::snprintf(out, sizeof out, "%s:%d", host[0] ? host : "0.0.0.0", port);
    if (n <= 0 || size_t(n) >= size)
        return -1;
    std::memcpy(endpoint, out, size_t(n) + 1);
    return 0;
}

}  // extern "C"
