#include "input_relay.h"

#include "server_json.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// The datagram header the relay reads: the session id at 6 and the sender seat at 10.
constexpr int kHeaderBytes = 14;
constexpr int kSessionOffset = 6;
constexpr int kSenderOffset = 10;

struct Launch {
    std::string room;
    uint32_t token = 0;
    // The session id its datagrams carry: the token, or the token as a mod profile folds it;
    // 0 until the first member datagram.
    uint32_t wire = 0;
    std::vector<in_addr_t> members;  // one address per member, network order
    std::vector<sockaddr_in> bound;  // members' sockets, in the order their first datagrams came
};

std::mutex g_mutex;
std::vector<Launch> g_launches;

bool same(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool has_member(const Launch& l, in_addr_t ip) { return std::find(l.members.begin(), l.members.end(), ip) != l.members.end(); }

// The launch a datagram belongs to. A known session id names its launch; an unseen one is the
// token of a launch, or (a mod profile folds the token) the one launch still waiting for its
// first datagram that has a member at the source address.
Launch* launch_of(uint32_t session, const sockaddr_in& from)
{
    for (Launch& l : g_launches)
        if (l.wire == session)
            return &l;
    for (Launch& l : g_launches)
        if (l.wire == 0 && l.token == session) {
            l.wire = session;
            return &l;
        }
    Launch* only = nullptr;
    for (Launch& l : g_launches)
        if (l.wire == 0 && has_member(l, from.sin_addr.s_addr)) {
            if (only)
                return nullptr;
            only = &l;
        }
    if (only)
        only->wire = session;
    return only;
}

// True when from is one of the launch's member sockets, binding it when a member at that address
// has none yet.
bool admit(Launch& l, const sockaddr_in& from, const unsigned char* d)
{
    if (std::any_of(l.bound.begin(), l.bound.end(), [&](const sockaddr_in& b) { return same(b, from); }))
        return true;
    const auto at_address = [&](in_addr_t ip) { return ip == from.sin_addr.s_addr; };
    const long members = std::count_if(l.members.begin(), l.members.end(), at_address);
    const long bound = std::count_if(l.bound.begin(), l.bound.end(), [&](const sockaddr_in& b) { return at_address(b.sin_addr.s_addr); });
    if (bound >= members)
        return false;
    l.bound.push_back(from);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    lobby_server_say("input relay session %u sender %u at %s:%d", l.wire, unsigned(d[kSenderOffset]), text,
                     ntohs(from.sin_port));
    return true;
}

}  // namespace

void input_relay_launch(const std::string& room, uint32_t token, const std::vector<std::string>& member_addresses)
{
    Launch l;
    l.room = room;
    l.token = token;
    for (const std::string& a : member_addresses) {
        in_addr ip{};
        if (inet_pton(AF_INET, a.c_str(), &ip) == 1)
            l.members.push_back(ip.s_addr);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_launches.erase(std::remove_if(g_launches.begin(), g_launches.end(), [&](const Launch& o) { return o.room == room; }),
                     g_launches.end());
    g_launches.push_back(std::move(l));
}

void input_relay_end(const std::string& room)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_launches.erase(std::remove_if(g_launches.begin(), g_launches.end(), [&](const Launch& o) { return o.room == room; }),
                     g_launches.end());
}

void input_relay_run(int fd)
{
    unsigned char buf[2048];
    std::vector<sockaddr_in> to;
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (n < kHeaderBytes || from.sin_family != AF_INET)
            continue;
        const uint32_t session = uint32_t(buf[kSessionOffset]) | uint32_t(buf[kSessionOffset + 1]) << 8 |
                                 uint32_t(buf[kSessionOffset + 2]) << 16 | uint32_t(buf[kSessionOffset + 3]) << 24;
        to.clear();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            Launch* l = launch_of(session, from);
            if (!l || !admit(*l, from, buf))
                continue;
            for (const sockaddr_in& b : l->bound)
                if (!same(b, from))
                    to.push_back(b);
        }
        for (const sockaddr_in& b : to)
            sendto(fd, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&b), sizeof b);
    }
}
