// Local IPv4 addresses from getifaddrs, ranked; the default route's address by a connected UDP
// socket (connect sends nothing); UDP port probes.
#include "psx/rnet_local_addr.h"

#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#ifndef RNET_ROUTE_PROBE_ADDRESS
// Lists the IPv4 addresses of this machine in order of preference, picks one to bind to, and finds
// free UDP ports. Enumeration gathers the interfaces that are up, asks the kernel which local
// address it would use towards a probe address, and passes both to the normaliser, which filters,
// sorts, removes duplicates and writes text. Numeric addresses are held in host byte order and
// converted at the socket calls. The bind address choice takes the first entry of that list,
// except for a loopback server.
#define RNET_ROUTE_PROBE_ADDRESS "192.0.2.1"
#endif

namespace {

// Work of a candidate during normalising: the default-route mark and the ranking class.
struct Ranked {
    RNetIpv4Candidate c;
    int is_default;
    int rank;
};

// A lower class sorts earlier. The address must be in host byte order, since the shifts keep its
// leading bits: 0xAC1 is twelve bits and covers second bytes 16 to 31.
int rank_class(uint32_t a)
{
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8)
        return 0;  // private LAN
    // Both sides are the leading ten bits: 0x6440 holds sixteen, and shifting out six leaves
    // 0x191, the value of a >> 22 for second bytes 64 to 127.
    if ((a >> 22) == (0x6440u >> 6))
        return 1;  // carrier-grade NAT, 100.64.0.0/10
    if ((a >> 16) == 0xA9FE)
        return 3;  // link-local
    if ((a >> 24) == 127)
        return 4;  // loopback
    return 2;
}

// Connecting a UDP socket makes the kernel choose a route and a source address, which getsockname
// then reads. 0 means that none was found, and the normaliser then marks no entry as default.
uint32_t default_route_address(uint32_t probe)
{
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = htonl(probe);
    uint32_t result = 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        result = ntohl(local.sin_addr.s_addr);
    close(s);
    return result;
}

// Binds for a moment and closes again, so the answer is a snapshot: another program may take the
// port before the caller does.
int port_bindable(int port)
{
    if (port < 1 || port > 65535)
        return 0;
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Sort order: default route first, then ranking class, address, name.
int ranked_candidate_compare(const void* a, const void* b)
{
    const Ranked* x = static_cast<const Ranked*>(a);
    const Ranked* y = static_cast<const Ranked*>(b);
    // Equal addresses share both the default mark and the rank, so they end up next to each other,
    // which the duplicate check relies on. Among them the name that sorts first is the one kept.
    if (x->is_default != y->is_default)
        return x->is_default ? -1 : 1;
    if (x->rank != y->rank)
        return x->rank < y->rank ? -1 : 1;
    // Compared rather than subtracted, because the difference of two 32-bit addresses may not fit
    // an int.
    if (x->c.address != y->c.address)
        return x->c.address < y->c.address ? -1 : 1;
    return std::strcmp(x->c.name, y->c.name);
}

}  // namespace

extern "C" {

// Returns the number of distinct addresses, which may exceed capacity; the surplus is counted but
// not written. A capacity of 0 with null entries therefore just asks for the count. Bad arguments
// or failed allocation give -1.
int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate* candidates, size_t count, uint32_t default_route,
                                   RNetIpv4Entry* entries, int capacity)
{
    if ((!candidates && count) || count > 2147483647u || (!entries && capacity > 0))
        return -1;
    Ranked* list = count ? static_cast<Ranked*>(std::malloc(count * sizeof(Ranked))) : nullptr;
    if (count && !list)
        return -1;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        // Drops first bytes 0 and 224 upwards, which are no unicast host addresses. Loopback stays
        // and sorts last unless it is the default route.
        uint32_t first = candidates[i].address >> 24;
        if (first < 1 || first > 223)
            continue;
        Ranked& r = list[kept++];
        r.c = candidates[i];
        // The comparison and the final copy read the name as a string, so it must end inside its
        // array.
        r.c.name[RNET_IFNAME_BYTES - 1] = '\0';
        r.is_default = default_route != 0 && r.c.address == default_route;
        r.rank = rank_class(r.c.address);
    }
    if (kept > 1)
        std::qsort(list, kept, sizeof(Ranked), ranked_candidate_compare);
    int distinct = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (i > 0 && list[i].c.address == list[i - 1].c.address)
            continue;
        if (distinct < capacity) {
            uint32_t a = list[i].c.address;
            RNetIpv4Entry& e = entries[distinct];
            std::snprintf(e.address, sizeof e.address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u,
                          a & 255u);
            std::snprintf(e.name, sizeof e.name, "%s", list[i].c.name);
        }
        ++distinct;
    }
    std::free(list);
    return distinct;
}

int rnet_ipv4_enumerate_via(RNetIpv4Entry* entries, int capacity, uint32_t probe_address)
{
    if (!entries && capacity != 0)
        return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    std::vector<RNetIpv4Candidate> candidates;
    candidates.reserve(16);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs can report an interface with a null address, so that test has to come first.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        RNetIpv4Candidate c{};
        c.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // The name is copied because the interface list is freed before the candidates are used.
        std::snprintf(c.name, sizeof c.name, "%s", i->ifa_name && *i->ifa_name ? i->ifa_name : "Unnamed interface");
        candidates.push_back(c);
    }
    freeifaddrs(list);
    return rnet_ipv4_normalize_candidates(candidates.data(), candidates.size(), default_route_address(probe_address),
                                          entries, capacity);
}

int rnet_ipv4_enumerate(RNetIpv4Entry* entries, int capacity)
{
    in_addr probe{};
    inet_pton(AF_INET, RNET_ROUTE_PROBE_ADDRESS, &probe);
    return rnet_ipv4_enumerate_via(entries, capacity, ntohl(probe.s_addr));
}

// Returns 0 with the address in out, or -1 with out empty. A null server or one that is not a
// numeric IPv4 address is treated like a remote one.
int rnet_ipv4_ice_bind_address(const char* server, char* out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    // The ICE library pins each host socket to the interface of its address, and loopback is reached
    // only through lo: a socket on a LAN address never gets a datagram to a server on 127/8.
    in_addr a{};
    const char* chosen = "127.0.0.1";
    // Declared outside the branch because chosen may point into it until the final copy.
    RNetIpv4Entry first[1];
    if (!server || inet_pton(AF_INET, server, &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        // One entry is enough, as the best address comes first. The result is the full count, so
        // zero or less covers both no address and an error.
        if (rnet_ipv4_enumerate(first, 1) <= 0)
            return -1;
        chosen = first[0].address;
    }
    if (std::strlen(chosen) >= size)
        return -1;
    std::memcpy(out, chosen, std::strlen(chosen) + 1);
    return 0;
}

int rnet_udp_port_available(int port) { return port_bindable(port); }

// A bad start becomes 7777 and a tries value of zero or less becomes 32. The search stops at 65535
// without wrapping: from 65530 with 32 tries it tests six ports.
int rnet_udp_find_free_port(int start_port, int tries)
{
    if (start_port < 1 || start_port > 65535)
        start_port = 7777;
    if (tries <= 0)
        tries = 32;
    for (int port = start_port; port <= 65535 && port - start_port < tries; ++port)
        if (port_bindable(port))
            return port;
    return -1;
}

// Replaces the port in place and keeps the host, so "myhost:70" with port 7000 becomes
// "myhost:7000". The host is copied out first because text is also the output.
int rnet_endpoint_set_port(char* text, size_t size, int port)
{
    if (!text || size < 4 || port < 1 || port > 65535)
        return -1;
    // Stands when the text is empty or names no host before the colon.
    char host[64] = "0.0.0.0";
    uint16_t old_port = 0;
    char parsed[128];
    if (rnet_os_parse_hostport(text, parsed, sizeof parsed, &old_port) == 0) {
        if (parsed[0]) {
            size_t n = strnlen(parsed, sizeof host - 1);
            std::memcpy(host, parsed, n);
            host[n] = '\0';
        }
    } else if (text[0] && text[0] != ':') {
        // Text that did not parse is cut at its last colon, or taken whole as the host if it has
        // none.
        const char* colon = std::strrchr(text, ':');
        size_t n = colon ? size_t(colon - text) : std::strlen(text);
        if (n > 63)
            n = 63;
        if (n) {
            std::memcpy(host, text, n);
            host[n] = '\0';
        }
    }
    int n = std::snprintf(text, size, "%s:%d", host, port);
    return n >= 0 && size_t(n) < size ? 0 : -1;
}

}  // extern "C"
