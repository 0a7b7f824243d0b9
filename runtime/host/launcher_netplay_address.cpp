// The launcher's netplay adapter, this machine's addresses: the local ones and the public one
// asked of an HTTP service.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/lan_lobby.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace launcher_np;

namespace {

// --- The public address. ---

// Connects fd to addr within limit_ms; the socket stays non-blocking.
bool connect_within(int fd, const sockaddr_in& addr, int limit_ms)
{
    // The existing flags are read first so that O_NONBLOCK is added to them and nothing already
    // set is lost.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return true;
    // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; other
    // errors end the attempt at once.
    if (errno != EINPROGRESS)
        return false;
    pollfd p{fd, POLLOUT, 0};
    // Zero means the time ran out and a negative value means poll failed; both count as not
    // connected.
    if (poll(&p, 1, limit_ms) <= 0)
        return false;
    // A socket also becomes writable when the connection was refused, so only SO_ERROR being 0
    // proves success.
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Hang-up and error count as ready too, so the send or recv that follows meets the real outcome
// instead of waiting out the limit.
bool wait_io(int fd, short events, int limit_ms)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, limit_ms) > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

}  // namespace

#ifndef RNET_PUBLIC_IP_URL
#define RNET_PUBLIC_IP_URL "http://10.99.0.1:80/"
#endif

// --- Addresses. ---

int ae_np_local_ip(void*, char* out, size_t size)
{
    // Room for 16 adapters, matching the limit passed to the collector; the first one found is the
    // one shown.
    char addresses[16][64];
    char names[16][64];
    const int n = ae_np_collect_local_addresses(addresses, names, 16);
    copy_text(out, size, n > 0 ? addresses[0] : "Unavailable");
    return n > 0 ? 1 : 0;
}

// Collects the addresses afresh on every call, so an index may stand for a different adapter if
// the network changed in between.
int ae_np_local_address_get(void*, int index, RecompLauncherCNetplayLocalAddress* out)
{
    char addresses[16][64];
    char names[16][64];
    const int n = ae_np_collect_local_addresses(addresses, names, 16);
    if (!out || index < 0 || index >= n)
        return 0;
    copy_text(out->address, sizeof out->address, addresses[index]);
    copy_text(out->adapter, sizeof out->adapter, names[index]);
    return 1;
}

// Returns the service as host:port, without scheme or path: "box/ip" becomes "box:80" and
// "box:8080/ip" becomes "box:8080".
std::string ae_np_public_ip_service()
{
    // The environment is read on the first call only; later changes to the variable are not seen.
    // An empty value counts as unset.
    static const std::string configured = [] {
        const char* env = std::getenv("PSX_NET_PUBLIC_IP_URL");
        return std::string(env && env[0] ? env : RNET_PUBLIC_IP_URL);
    }();
    std::string url = configured;
    if (url.rfind("http://", 0) == 0)
        url.erase(0, 7);
    const size_t slash = url.find('/');
    if (slash != std::string::npos)
        url.erase(slash);
    if (url.find(':') == std::string::npos)
        url += ":80";
    return url;
}

// Skips the HTTP headers when there is a blank line, then takes the first run of digits and dots.
// The run is not checked to be a well-formed address; no run at all gives false and leaves out
// untouched.
bool ae_np_parse_public_ip_reply(const char* reply, char* out, size_t size)
{
    if (!reply || !out || !size)
        return false;
    const char* body = std::strstr(reply, "\r\n\r\n");
    body = body ? body + 4 : reply;
    while (*body && !((*body >= '0' && *body <= '9') || *body == '.'))
        ++body;
    size_t n = 0;
    while ((body[n] >= '0' && body[n] <= '9') || body[n] == '.')
        ++n;
    if (!n)
        return false;
    // Keeps the copy and its terminator inside the 64 bytes of run: a run of 70 characters is cut
    // to 63.
    if (n > 63)
        n = 63;
    char run[64];
    std::memcpy(run, body, n);
    run[n] = '\0';
    copy_text(out, size, run);
    return true;
}

// Blocks its caller: connecting, sending and receiving may each wait up to 3000 ms, about nine
// seconds together, and name lookup comes on top.
int ae_np_external_ip(void*, char* out, size_t size)
{
    if (!out || !size)
        return 0;
    const std::string service = ae_np_public_ip_service();
    const std::string host = endpoint_host(service);
    // Relies on the service string containing a colon: for "box:80" the host has 3 characters, so
    // the port starts at 4.
    const std::string port = service.substr(host.size() + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return 0;
    sockaddr_in addr{};
    // Copied out before the list is freed. The AF_INET hint makes the result a sockaddr_in.
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // From here on failures only clear ok, so that every path reaches the single close below.
    bool ok = connect_within(fd, addr, 3000);
    char request[512];
    const int len = std::snprintf(request, sizeof request,
                                  "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: velmora-netplay/1.0\r\n"
                                  "Connection: close\r\n\r\n",
                                  host.c_str());
    // A length of sizeof request or more means snprintf cut the text, and such a request is not
    // sent. MSG_NOSIGNAL makes a closed connection an error instead of a SIGPIPE that could end
    // the process.
    if (ok)
        ok = len > 0 && size_t(len) < sizeof request && wait_io(fd, POLLOUT, 3000) &&
             send(fd, request, size_t(len), MSG_NOSIGNAL) == len;
    char reply[1024];
    ssize_t got = 0;
    // One read of at most 1023 bytes, leaving room for the terminator the parser needs.
    if (ok && wait_io(fd, POLLIN, 3000))
        got = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    if (got <= 0)
        return 0;
    reply[got] = '\0';
    char found[64];
    if (!ae_np_parse_public_ip_reply(reply, found, sizeof found))
        return 0;
    copy_text(out, size, found);
    return 1;
}
