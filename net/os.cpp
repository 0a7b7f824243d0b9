// POSIX form of the netplay socket and clock layer.
#include "psx/rnet_os.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// Null selects the system clock. A replacement source also drives the simulator's due times and
// arrival_ms, but not rnet_os_sleep_micros, which reads the system clock directly.
std::atomic<RNetClockFn> s_monotonic_source{nullptr};

int set_flag_option(RNetSocket s, int option, int flag)
{
    int v = flag ? 1 : 0;
    return setsockopt(s, SOL_SOCKET, option, &v, sizeof v) == 0 ? 0 : -1;
}

// Fractions of a millisecond are cut off: 1 s and 234567800 ns give 1234.
uint64_t clock_ms(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// When the kernel took in the datagram of a received message, on the monotonic clock: its stamp
// is wall-clock time, so the datagram's age is taken off now. Without a stamp it arrived now.
uint64_t arrival_ms(msghdr& m)
{
    const uint64_t now = rnet_os_monotonic_ms();
    // The first timestamp record decides the result; control records of other kinds are skipped.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        // Copied out because the control data need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        const uint64_t at = uint64_t(stamp.tv_sec) * 1000u + uint64_t(stamp.tv_nsec) / 1000000u;
        const uint64_t wall = clock_ms(CLOCK_REALTIME);
        // A wall clock stepped back since makes the stamp look newer than now: it arrived now.
        const uint64_t age = wall > at ? wall - at : 0;
        // With now at 5000 and an age of 30 the result is 4970. An age beyond the monotonic
        // clock's own reading gives 0 instead of wrapping below it.
        return age < now ? now - age : 0;
    }
    return now;
}

}  // namespace

extern "C" {

// Sockets need no library start-up here.
int rnet_os_startup(void) { return 0; }

int rnet_os_socket_valid(RNetSocket s) { return s != RNET_INVALID_SOCKET ? 1 : 0; }

RNetSocket rnet_os_socket_create_dgram(void)
{
    // Close-on-exec keeps the socket from leaking into programs this process starts.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? RNET_INVALID_SOCKET : s;
}

// The handle is set to the invalid value after closing, so a second call does nothing and cannot
// close a descriptor number that has since been reused.
void rnet_os_socket_destroy(RNetSocket* s)
{
    if (!s || *s == RNET_INVALID_SOCKET)
        return;
    close(*s);
    *s = RNET_INVALID_SOCKET;
}

int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag) { return set_flag_option(s, SO_REUSEADDR, flag); }

int rnet_os_setsockopt_broadcast(RNetSocket s, int flag) { return set_flag_option(s, SO_BROADCAST, flag); }

int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes)
{
    return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int rnet_os_bind(RNetSocket s, const struct sockaddr_in* addr)
{
    if (!addr)
        return -1;
    return bind(s, reinterpret_cast<const sockaddr*>(addr), sizeof *addr) == 0 ? 0 : -1;
}

int rnet_os_set_nonblocking(RNetSocket s)
{
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// Must be on for rnet_os_recvfrom_stamped to report kernel arrival times; without it the time of
// reading is reported.
int rnet_os_setsockopt_arrival_stamps(RNetSocket s, int flag) { return set_flag_option(s, SO_TIMESTAMPNS, flag); }

int rnet_os_recvfrom(RNetSocket s, void* buf, int capacity, struct sockaddr_in* from, int* would_block)
{
    return rnet_os_recvfrom_stamped(s, buf, capacity, from, would_block, nullptr);
}

// Returns the byte count, which is 0 for an empty datagram, or -1. On -1, from and arrived_ms are
// left unwritten, and would_block tells an empty queue from a real error.
int rnet_os_recvfrom_stamped(RNetSocket s, void* buf, int capacity, struct sockaddr_in* from, int* would_block,
                             uint64_t* arrived_ms)
{
    // Cleared before the argument checks, so a bad argument is not mistaken for an empty queue.
    if (would_block)
        *would_block = 0;
    if (s == RNET_INVALID_SOCKET || !buf || capacity <= 0)
        return -1;
    // The message header is rebuilt on each pass because recvmsg overwrites its name and control
    // lengths.
    for (;;) {
        sockaddr_in src{};
        iovec io{buf, size_t(capacity)};
        // Room for one timestamp record, aligned so that the CMSG macros can read its header in
        // place.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr m{};
        m.msg_name = &src;
        m.msg_namelen = sizeof src;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = arrived_ms ? control : nullptr;
        m.msg_controllen = arrived_ms ? sizeof control : 0;
        // MSG_TRUNC reports the datagram's real length, so a cut one is recognised and dropped.
        ssize_t n = recvmsg(s, &m, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK))
                *would_block = 1;
            return -1;
        }
        // A 1500-byte datagram read into 1024 bytes returns 1500 here. The kernel has already
        // removed it from the queue, so the loop goes on to the next one; a blocking socket may
        // wait for that.
        if (n > capacity)
            continue;
        if (from)
            *from = src;
        if (arrived_ms)
            *arrived_ms = arrival_ms(m);
        return int(n);
    }
}

int rnet_os_sendto(RNetSocket s, const void* data, int length, const struct sockaddr_in* to)
{
    if (s == RNET_INVALID_SOCKET || !data || length < 0 || !to)
        return -1;
    ssize_t n;
    // A send interrupted by a signal is repeated.
    do
        n = sendto(s, data, size_t(length), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : int(n);
}

// Returns 1 when a receive is worth trying, 0 on timeout and -1 on failure, which includes
// interruption by a signal.
int rnet_os_poll_recv(RNetSocket s, int timeout_ms)
{
    if (s == RNET_INVALID_SOCKET)
        return -1;
    pollfd p{s, POLLIN | POLLPRI, 0};
    // poll would wait without limit on a negative timeout; here it means do not wait.
    int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r <= 0)
        return r < 0 ? -1 : 0;
    // Errors and hang-ups count as ready, so the caller's next receive picks up the error.
    return (p.revents & (POLLIN | POLLPRI | POLLERR | POLLHUP)) ? 1 : 0;
}

// Read this straight after the failing call, since later library calls may overwrite errno.
int rnet_os_last_error(void) { return errno; }

uint64_t rnet_os_wall_ms(void) { return clock_ms(CLOCK_REALTIME); }

uint64_t rnet_os_monotonic_ms(void)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the source in between.
    RNetClockFn fn = s_monotonic_source.load(std::memory_order_acquire);
    return fn ? fn() : clock_ms(CLOCK_MONOTONIC);
}

void rnet_os_set_monotonic_source(RNetClockFn fn) { s_monotonic_source.store(fn, std::memory_order_release); }

void rnet_os_sleep_micros(uint32_t micros)
{
    if (micros == 0)
        return;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Nanoseconds past one second are carried over: 999500000 ns plus 1000 us is 1000500000, which
    // becomes one more second and 500000 ns.
    uint64_t ns = uint64_t(t.tv_nsec) + uint64_t(micros) * 1000u;
    t.tv_sec += time_t(ns / 1000000000u);
    t.tv_nsec = long(ns % 1000000000u);
    // An absolute deadline makes an interrupted sleep resume without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

int rnet_os_random_bytes(void* buf, size_t length)
{
    // Tested before the null check, so a null buffer with length 0 succeeds.
    if (length == 0)
        return 0;
    if (!buf)
        return -1;
    auto* p = static_cast<uint8_t*>(buf);
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where it
    // stopped.
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        length -= size_t(n);
    }
    return 0;
}

// Splits at the last colon. A null host or a zero host_size checks and returns the port alone, and
// port is written only on success.
int rnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port)
{
    if (!text || !port)
        return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon)
        return -1;
    const char* digits = colon + 1;
    if (*digits == '\0')
        return -1;
    unsigned long value = 0;
    for (const char* d = digits; *d; ++d) {
        if (*d < '0' || *d > '9')
            return -1;
        value = value * 10 + unsigned(*d - '0');
        // Checking after each digit keeps the value small however long the text is: 65535 passes,
        // 65536 fails on its last digit. Port 0 is accepted.
        if (value > 65535)
            return -1;
    }
    if (host && host_size) {
        size_t n = size_t(colon - text);
        // ":7000" names no host and yields the any-address text, which needs 8 bytes with its
        // terminator.
        if (n == 0) {
            if (host_size <= std::strlen("0.0.0.0"))
                return -1;
            std::strcpy(host, "0.0.0.0");
        } else {
            if (n >= host_size)
                return -1;
            std::memcpy(host, text, n);
            host[n] = '\0';
        }
    }
    *port = uint16_t(value);
    return 0;
}

// The output is overwritten even when resolution fails, so use it only after a 0 return.
int rnet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out)
{
    if (!out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    // Numeric addresses are settled here without a name lookup, which can block.
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list)
        return -1;
    int rc = -1;
    // The first IPv4 entry wins. It replaces the whole structure, port included, which is why the
    // port was passed to the lookup as text.
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, a->ai_addr, sizeof *out);
            rc = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return rc;
}

}  // extern "C"
