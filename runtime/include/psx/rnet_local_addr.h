// Local IPv4 addresses ranked for reaching the Internet or the LAN, and small UDP port helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_IFNAME_BYTES 128

typedef struct RNetIpv4Candidate {
    uint32_t address;  // host byte order
    char name[RNET_IFNAME_BYTES];
} RNetIpv4Candidate;

typedef struct RNetIpv4Entry {
    char address[16];
    char name[RNET_IFNAME_BYTES];
} RNetIpv4Entry;

// Distinct usable addresses of the interfaces that are up, the default route's first; the count may
// exceed the capacity (only the first capacity entries are written). -1 on failure.
int rnet_ipv4_enumerate(RNetIpv4Entry* entries, int capacity);
// The same with the default route found towards probe_address (host byte order; no datagram is
// sent to it); rnet_ipv4_enumerate uses the built-in probe address.
int rnet_ipv4_enumerate_via(RNetIpv4Entry* entries, int capacity, uint32_t probe_address);
// The local address an ICE agent binds its host candidates to when it talks to the given server
// (empty or null for none): 127.0.0.1 for a server on 127/8, else the first enumerated address. A
// server name is not resolved here and counts as off this machine. 0, or -1 with an empty text
// when there is no address or it does not fit.
int rnet_ipv4_ice_bind_address(const char* server, char* out, size_t size);
int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate* candidates, size_t count, uint32_t default_route,
                                   RNetIpv4Entry* entries, int capacity);

int rnet_udp_port_available(int port);
int rnet_udp_find_free_port(int start_port, int tries);
// Rewrites the text as its host (0.0.0.0 when there is none), a colon and the port. 0 or -1.
int rnet_endpoint_set_port(char* text, size_t size, int port);

#ifdef __cplusplus
}
#endif
