// Debug server core: the loopback listener and its IO thread, the hand-off of one request at a time
// to the emulator thread, request readers, reply collection and the start-up work.
//
// The emulator never waits on the network: its safe-point call tests the hand-off state with one
// atomic load, and the IO thread sends replies without holding the hand-off lock. Requests are
// numbered, so a reply that finishes after its client was told "busy" is never sent to the next
// client.
#include "psx/debug_server.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "debug_server_internal.h"
#include "psx/bios_hle.h"
#include "psx/crash_report.h"
#include "psx/cycles.h"
#include "psx/fntrace.h"
#include "psx/host_clock.h"
#include "psx/ls_shadow.h"
#include "psx/pgxp.h"

namespace {

constexpr int kDefaultPort = 4370;
constexpr size_t kLineMax = 8192;                 // request line with its NUL
constexpr uint64_t kReplyStartCap = 65536;
constexpr uint64_t kReplyMaxCap = 67108864;       // 64 MiB
constexpr int kAcceptPollMs = 200;
constexpr int kReadPollMs = 200;
constexpr int kLineDeadlineMs = 10000;            // a client must send its line within 10 s
constexpr int kMaxPendingClients = 32;            // clients still sending their line
constexpr int kBusyAfterWaits = 29;                // busy at the 31st timed-out reply wait
constexpr size_t kSendPiece = 1048576;
constexpr uint64_t kSendTotalMs = 15000;
constexpr const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// Atomic: the status is read from any thread (the fatal halt, the watchdog).
std::atomic<int> s_port{kDefaultPort};
std::atomic<int> s_listen{-1};
std::atomic<int> s_listen_err{0};
std::atomic<int> s_io_running{0};
std::thread s_io_thread;
// Set once the mutex, conditions and reply buffer exist (the Part's "mutex exists").
std::atomic<int> s_live{0};
std::mutex s_io_mutex;
std::condition_variable s_io_req_cv, s_io_resp_cv;
// 0 idle, 1 request posted, 2 reply ready (for s_done_seq).
std::atomic<int> s_io_state{0};
char s_io_req[kLineMax];
uint64_t s_req_seq = 0;   // number of the posted request (under the mutex)
uint64_t s_done_seq = 0;  // number of the request whose reply is in the buffer (under the mutex)
int s_reply_wait_ms = 1000;
void (*s_pre_dispatch)(const char*) = nullptr;

int s_in_command = 0;
uint64_t s_command_seq = 0;  // number of the request the running command answers
char* s_resp_buf = nullptr;
uint64_t s_resp_len = 0;
uint64_t s_resp_cap = 0;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};

uint64_t now_ms() { return host_clock_ns() / 1000000ull; }

// ---- request readers ----

const char* find_quoted_key(const char* text, const char* key)
{
    if (!text || !key)
        return nullptr;
    const size_t klen = std::strlen(key);
    for (const char* p = std::strchr(text, '"'); p; p = std::strchr(p + 1, '"')) {
        if (std::strncmp(p + 1, key, klen) == 0 && p[1 + klen] == '"')
            return p + 2 + klen;
    }
    return nullptr;
}

const char* skip_spaces_colons(const char* p)
{
    while (*p == ' ' || *p == ':')
        ++p;
    return p;
}

// Where the number of a key starts, or null.
const char* number_start(const char* line, const char* key)
{
    const char* p = find_quoted_key(line, key);
    if (!p)
        return nullptr;
    p = skip_spaces_colons(p);
    if (*p == '"')
        ++p;
    if (*p == '-' || (*p >= '0' && *p <= '9'))
        return p;
    return nullptr;
}

// ---- reply buffer ----

void append_line(const char* text, size_t len)
{
    if (!s_in_command)
        return;
    const uint64_t need = s_resp_len + len + 2;
    if (need > s_resp_cap) {
        uint64_t cap = s_resp_cap ? s_resp_cap : kReplyStartCap;
        while (cap < need && cap <= kReplyMaxCap)
            cap *= 2;
        if (cap > kReplyMaxCap)
            return;
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, size_t(cap)));
        if (!grown)
            return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_buf[s_resp_len + len] = '\n';
    s_resp_buf[s_resp_len + len + 1] = '\0';
    s_resp_len += len + 1;
}

// ---- environment at start-up ----

long long parse_ll(const char* s, int base, bool* whole)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    if (whole)
        *whole = end != s && *end == '\0';
    return v;
}

const char* env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void read_pad_type_env()
{
    const char* v = env_text("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v)
        return;
    bool whole = false;
    const long long t = parse_ll(v, 0, &whole);
    if (!whole || t < 0 || t > 2) {
        std::fprintf(stderr, "velmora: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    debug_hooks_reset_pad_for_cold_boot(int(t));
    std::printf("velmora: debug cold-boot pad type=%ld\n", long(t));
}

void read_watch_env()
{
    if (const char* v = env_text("PSX_RECORD_FRAME"))
        debug_hooks_set_record_frame(int64_t(std::strtoull(v, nullptr, 0)));
    if (const char* v = env_text("PSX_READ_WATCH")) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", v);
        char* comma = std::strchr(buf, ',');
        uint32_t lo = 0, hi = 0;
        if (comma) {
            *comma = '\0';
            hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
        }
        lo = uint32_t(std::strtoul(buf, nullptr, 0));
        debug_hooks_set_read_watch(lo, hi);
    }
}

void read_pc_probe_env()
{
    const char* tq = env_text("PSX_TQ_INTRO_PROBE");
    const bool tq_on = tq && tq[0] != '0';
    const char* list = env_text("PSX_PC_PROBE");
    if (!tq_on && !list)
        return;
    pc_probe_clear();
    pc_probe_set_sample_max(48);
    if (tq_on) {
        switch (std::strtol(tq, nullptr, 0)) {
        case 2: pc_probe_arm_tq_intro_ot_defaults(); break;
        case 3: pc_probe_arm_tq_intro_wood_defaults(); break;
        case 4: pc_probe_arm_tq_intro_depth_defaults(); break;
        case 5: pc_probe_arm_tq_intro_wood_dl_defaults(); break;
        default: pc_probe_arm_tq_intro_defaults(); break;
        }
    }
    if (list)
        pc_probe_parse_list(list);
    if (pc_probe_count() > 0) {
        pc_probe_set_armed(1);
        std::printf("velmora: pc_probe armed (%d pcs)\n", pc_probe_count());
    }
}

void read_cyc_watch_env()
{
    const char* v = env_text("PSX_CYC_WATCH");
    if (!v)
        return;
    char* end = nullptr;
    const uint32_t anchor = uint32_t(std::strtoul(v, &end, 0));
    uint32_t last = 0;
    if (end && *end == '-')
        last = uint32_t(std::strtoul(end + 1, nullptr, 0));
    long n = 16;
    if (const char* nv = env_text("PSX_CYC_WATCH_N"))
        n = std::strtol(nv, nullptr, 0);
    if (n < 2)
        n = 1;
    if (n > 1024)
        n = 1024;
    debug_hooks_cyc_watch_arm(anchor, last, int(n));
    std::printf("velmora: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, last, unsigned(n));
}

// ---- IO thread ----

// The peer's connection must belong to our own user: its entry in /proc/net/tcp(6) is the one
// whose local port is the peer's port and whose remote port is ours.
bool read_whole(const char* path, char* buf, size_t cap, size_t* len)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t n = 0;
    while (n + 1 < cap) {
        const ssize_t r = ::read(fd, buf + n, cap - 1 - n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += size_t(r);
    }
    ::close(fd);
    buf[n] = '\0';
    *len = n;
    return true;
}

// Only the IO thread reads the tables (a thread-local buffer would grow every thread's stack).
char s_proc_net_buf[1 << 20];

int owner_uid_in(const char* path, unsigned peer_port, unsigned our_port)
{
    char* buf = s_proc_net_buf;
    size_t len = 0;
    if (!read_whole(path, buf, sizeof s_proc_net_buf, &len))
        return -1;
    char* save = nullptr;
    char* line = strtok_r(buf, "\n", &save);  // header
    while ((line = strtok_r(nullptr, "\n", &save))) {
        char local[64], remote[64];
        unsigned st = 0, uid = 0;
        char queues[64], timer[64];
        unsigned retr = 0;
        if (std::sscanf(line, " %*[0-9]: %63s %63s %x %63s %63s %x %u", local, remote, &st, queues, timer, &retr,
                        &uid) != 7)
            continue;
        const char* lp = std::strrchr(local, ':');
        const char* rp = std::strrchr(remote, ':');
        if (!lp || !rp)
            continue;
        if (std::strtoul(lp + 1, nullptr, 16) == peer_port && std::strtoul(rp + 1, nullptr, 16) == our_port)
            return int(uid);
    }
    return -1;
}

// The owner of the peer's socket by one exact sock_diag query: the kernel looks the connection up
// by its addresses, so the cost does not grow with the sockets on the machine. -1 when no such
// socket exists (the peer is gone), -2 when the query itself is not available here.
int peer_uid_by_sock_diag(const sockaddr_in& peer, const sockaddr_in& self)
{
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -2;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // The peer's socket: its local end is the peer's address, its remote end ours.
    msg.req.id.idiag_sport = peer.sin_port;
    msg.req.id.idiag_dport = self.sin_port;
    msg.req.id.idiag_src[0] = peer.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = self.sin_addr.s_addr;
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    timeval tv{1, 0};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int uid = -2;
    if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof msg)) {
        alignas(nlmsghdr) char buf[1024];
        const ssize_t n = ::recv(nl, buf, sizeof buf, 0);
        const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, size_t(n))) {
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                uid = int(static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
            } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                uid = code == ENOENT ? -1 : -2;
            }
        }
    }
    ::close(nl);
    return uid;
}

bool peer_is_same_user(int fd)
{
    sockaddr_in peer{}, self{};
    socklen_t plen = sizeof peer, slen = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &slen) != 0 || peer.sin_family != AF_INET)
        return false;
    int uid = peer_uid_by_sock_diag(peer, self);
    if (uid == -2) {
        // Without sock_diag the connection tables are searched (slow with many sockets).
        const unsigned peer_port = ntohs(peer.sin_port), our_port = ntohs(self.sin_port);
        uid = owner_uid_in("/proc/net/tcp", peer_port, our_port);
        if (uid < 0)
            uid = owner_uid_in("/proc/net/tcp6", peer_port, our_port);
    }
    return uid >= 0 && uid_t(uid) == ::geteuid();
}

void send_reply(int fd, const char* data, size_t len)
{
    if (len)
        send_all_blocking(fd, data, len);
}

// A client whose request line is still arriving. Several wait at once, so one that connects and
// sends nothing holds nobody else out; the oldest gives way when all places are taken.
struct PendingClient {
    int fd;
    size_t held;
    uint64_t deadline;
    char buf[kLineMax];
};
PendingClient s_pending[kMaxPendingClients];  // IO thread only
int s_pending_count = 0;

void drop_pending(int i)
{
    ::close(s_pending[i].fd);
    --s_pending_count;
    if (i != s_pending_count)
        s_pending[i] = s_pending[s_pending_count];
}

void drop_all_pending()
{
    while (s_pending_count)
        drop_pending(s_pending_count - 1);
}

void add_pending(int fd)
{
    if (s_pending_count == kMaxPendingClients) {
        int oldest = 0;
        for (int i = 1; i < s_pending_count; ++i)
            if (s_pending[i].deadline < s_pending[oldest].deadline)
                oldest = i;
        drop_pending(oldest);
    }
    PendingClient& c = s_pending[s_pending_count++];
    c.fd = fd;
    c.held = 0;
    c.deadline = now_ms() + kLineDeadlineMs;
}

// Reads what a client has sent; true when its line is complete (copied to line, without the
// newline and one carriage return before it). Sets gone when the client closed or failed first.
bool read_pending(PendingClient& c, char* line, bool& gone)
{
    gone = false;
    const ssize_t r = ::recv(c.fd, c.buf + c.held, kLineMax - 1 - c.held, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        gone = true;
        return false;
    }
    if (r < 0)
        return false;
    const size_t before = c.held;
    c.held += size_t(r);
    c.buf[c.held] = '\0';
    const char* nl = static_cast<const char*>(std::memchr(c.buf + before, '\n', c.held - before));
    if (!nl && c.held < kLineMax - 1)
        return false;
    size_t n = nl ? size_t(nl - c.buf) : c.held;
    if (n > 0 && c.buf[n - 1] == '\r')
        --n;
    std::memcpy(line, c.buf, n);
    line[n] = '\0';
    return true;
}

void accept_clients()
{
    for (;;) {
        const int c = ::accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        if (peer_is_same_user(c))
            add_pending(c);
        else
            ::close(c);
    }
}

void serve_client(int fd, const char* line)
{
    if (std::strstr(line, "\"ping\"")) {
        send_reply(fd, kPong, sizeof kPong - 1);
        return;
    }
    std::unique_lock<std::mutex> lk(s_io_mutex);
    std::snprintf(s_io_req, sizeof s_io_req, "%s", line);
    const uint64_t mine = ++s_req_seq;
    s_io_state.store(1, std::memory_order_release);
    s_io_req_cv.notify_all();
    int waited = 0;
    bool done = false;
    for (;;) {
        if (s_io_state.load(std::memory_order_relaxed) == 2 && s_done_seq == mine) {
            done = true;
            break;
        }
        if (!s_io_running.load(std::memory_order_relaxed))
            break;
        if (s_io_resp_cv.wait_for(lk, std::chrono::milliseconds(s_reply_wait_ms)) == std::cv_status::timeout) {
            if (s_io_state.load(std::memory_order_relaxed) == 2 && s_done_seq == mine)
                continue;
            if (waited > kBusyAfterWaits * s_reply_wait_ms)
                break;
            waited += s_reply_wait_ms;
        }
    }
    if (!done) {
        lk.unlock();
        send_reply(fd, kBusy, sizeof kBusy - 1);
        return;
    }
    // The emulator leaves the buffer alone until a new request is posted, and only this thread posts.
    lk.unlock();
    send_reply(fd, s_resp_buf, size_t(s_resp_len));
    lk.lock();
    if (s_io_state.load(std::memory_order_relaxed) == 2 && s_done_seq == mine)
        s_io_state.store(0, std::memory_order_release);
}

// Reads from pending client i and serves it once its line is complete. True when the client left
// the pending set (served, or gone); the last entry then takes its place.
bool advance_pending(int i, char* line)
{
    bool gone = false;
    if (read_pending(s_pending[i], line, gone)) {
        const int fd = s_pending[i].fd;
        --s_pending_count;
        if (i != s_pending_count)
            s_pending[i] = s_pending[s_pending_count];
        serve_client(fd, line);
        ::close(fd);
        return true;
    }
    if (gone)
        drop_pending(i);
    return gone;
}

void io_thread_main()
{
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    pollfd fds[1 + kMaxPendingClients];
    char line[kLineMax];
    while (s_io_running.load(std::memory_order_relaxed)) {
        fds[0] = {s_listen, POLLIN, 0};
        const int count = s_pending_count;
        for (int i = 0; i < count; ++i)
            fds[1 + i] = {s_pending[i].fd, POLLIN, 0};
        const int pr = ::poll(fds, nfds_t(1 + count), kReadPollMs);
        if (pr < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Backwards: an entry that leaves is replaced by the last one, which was already visited,
        // so the entries still to visit stay where they were polled.
        for (int i = count - 1; i >= 0; --i)
            if (fds[1 + i].revents)
                advance_pending(i, line);
        // A line that arrived while another client was served still counts; only then is a late
        // client dropped.
        const uint64_t now = now_ms();
        for (int i = s_pending_count - 1; i >= 0; --i)
            if (now >= s_pending[i].deadline && !advance_pending(i, line))
                drop_pending(i);
        if (fds[0].revents & POLLIN)
            accept_clients();
    }
    drop_all_pending();
}

}  // namespace

// ---- readers shared with the command families ----

extern "C" char* json_get_str(const char* text, const char* key, char* out, unsigned size)
{
    const char* p = find_quoted_key(text, key);
    if (!p || !out || size == 0)
        return nullptr;
    p = skip_spaces_colons(p);
    unsigned n = 0;
    if (*p == '"') {
        // The string token up to its closing quote, decoded by the JSON parser; a token that never
        // closes or holds a bad escape names nothing.
        const char* end = p + 1;
        while (*end && *end != '"')
            end += end[0] == '\\' && end[1] ? 2 : 1;
        if (*end != '"')
            return nullptr;
        const nlohmann::json value = nlohmann::json::parse(p, end + 1, nullptr, false);
        if (!value.is_string())
            return nullptr;
        const std::string& decoded = value.get_ref<const std::string&>();
        n = unsigned(std::min<size_t>(decoded.size(), size - 1));
        std::memcpy(out, decoded.data(), n);
        out[n] = '\0';
        return out;
    }
    while (*p && *p != ' ' && *p != ',' && *p != '}' && n + 1 < size)
        out[n++] = *p++;
    out[n] = '\0';
    bool digits = n > 0;
    for (unsigned i = 0; i < n && digits; ++i)
        digits = out[i] >= '0' && out[i] <= '9';
    if (digits)
        std::snprintf(out, size, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

int64_t debug_req_int64(const char* line, const char* key, int64_t def)
{
    const char* p = number_start(line, key);
    if (!p)
        return def;
    errno = 0;
    return std::strtoll(p, nullptr, 0);
}

int debug_req_int(const char* line, const char* key, int def)
{
    const char* p = number_start(line, key);
    if (!p)
        return def;
    errno = 0;
    const long long v = std::strtoll(p, nullptr, 0);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

int debug_req_hex(const char* line, const char* key, uint32_t* out)
{
    char text[64];
    if (!json_get_str(line, key, text, sizeof text))
        return 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 16);
    if (end == p || *p == '-' || *p == '+')
        return 0;
    if (out)
        *out = v > 0xFFFFFFFFull || errno == ERANGE ? 0xFFFFFFFFu : uint32_t(v);
    return 1;
}

size_t debug_json_escape(const char* text, char* out, size_t cap)
{
    if (!out || cap == 0)
        return 0;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char esc[8];
        size_t len = 0;
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = char(*p);
            len = 2;
        } else if (*p < 0x20) {
            len = size_t(std::snprintf(esc, sizeof esc, "\\u%04X", unsigned(*p)));
        } else {
            esc[0] = char(*p);
            len = 1;
        }
        if (n + len >= cap)
            break;
        std::memcpy(out + n, esc, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

void debug_send_error(int id, const char* text)
{
    char esc[1024];
    debug_json_escape(text, esc, sizeof esc);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

bool debug_server_deliver_reply(int timeout_ms)
{
    if (!s_in_command)
        return false;
    const uint64_t mine = s_command_seq;
    {
        std::lock_guard<std::mutex> lk(s_io_mutex);
        if (s_io_state.load(std::memory_order_relaxed) != 1 || s_req_seq != mine)
            return false;
        s_done_seq = mine;
        s_io_state.store(2, std::memory_order_release);
        s_io_resp_cv.notify_all();
    }
    // The reply is on its way: nothing more may be appended to the buffer being sent.
    s_in_command = 0;
    const uint64_t end = now_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(s_io_mutex);
            if (s_io_state.load(std::memory_order_relaxed) != 2 || s_done_seq != mine)
                return true;
        }
        if (now_ms() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void debug_server_set_reply_wait_step_ms(int ms) { s_reply_wait_ms = ms > 0 ? ms : 1000; }
void debug_server_set_pre_dispatch_hook(void (*fn)(const char*)) { s_pre_dispatch = fn; }
uint64_t debug_server_posted_seq(void)
{
    std::lock_guard<std::mutex> lk(s_io_mutex);
    return s_req_seq;
}

// ---- public operations ----

extern "C" void debug_server_send_line(const char* text)
{
    if (s_in_command && text)
        append_line(text, std::strlen(text));
}

extern "C" void debug_server_send_fmt(const char* fmt, ...)
{
    if (!s_in_command || !fmt)
        return;
    char local[65536];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (size_t(n) < sizeof local) {
        append_line(local, size_t(n));
        return;
    }
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!big)
        return;
    va_start(ap, fmt);
    std::vsnprintf(big, size_t(n) + 1, fmt, ap);
    va_end(ap);
    append_line(big, size_t(n));
    std::free(big);
}

extern "C" void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

extern "C" int append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, unsigned count)
{
    if (!buf || !pos || size < 18 || *pos + 2 > size)
        return 0;
    size_t p = *pos;
    buf[p++] = '[';
    for (unsigned i = 0; i < count && p < size - 16; ++i)
        p += size_t(std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]));
    buf[p++] = ']';
    buf[p] = '\0';
    *pos = p;
    return 1;
}

extern "C" uint64_t send_all_blocking(int fd, const char* data, size_t length)
{
    const uint64_t start = now_ms();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length && now_ms() - start < kSendTotalMs) {
        const size_t piece = length - sent < kSendPiece ? length - sent : kSendPiece;
        const ssize_t r = ::send(fd, data + sent, piece, MSG_NOSIGNAL);
        starvation_watchdog_heartbeat();
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            break;
        }
        sent += size_t(r);
    }
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const uint64_t elapsed = now_ms() - start;
    s_tcp_send_stall_ms.fetch_add(elapsed, std::memory_order_relaxed);
    return elapsed;
}

extern "C" void debug_server_poll(void)
{
    psx_fatal_halt_poll();
    starvation_watchdog_heartbeat();
    if (!s_live.load(std::memory_order_relaxed) || s_in_command)
        return;
    if (s_io_state.load(std::memory_order_acquire) != 1)
        return;
    char line[kLineMax];
    uint64_t taken = 0;
    {
        std::lock_guard<std::mutex> lk(s_io_mutex);
        if (s_io_state.load(std::memory_order_relaxed) != 1)
            return;
        std::memcpy(line, s_io_req, sizeof line);
        line[kLineMax - 1] = '\0';
        taken = s_req_seq;
    }
    s_command_seq = taken;
    s_resp_len = 0;
    if (s_resp_buf)
        s_resp_buf[0] = '\0';
    s_in_command = 1;
    if (line[0]) {
        if (s_pre_dispatch)
            s_pre_dispatch(line);
        char name[64];
        if (!json_get_str(line, "cmd", name, sizeof name)) {
            // A bare command name; longer lines are cut to the name buffer.
            size_t n = strnlen(line, sizeof name - 1);
            std::memcpy(name, line, n);
            name[n] = '\0';
            while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r'))
                name[--n] = '\0';
        }
        const int id = debug_req_int(line, "id", 0);
        const DebugCommand* row = g_debug_commands;
        while (row->name && std::strcmp(row->name, name) != 0)
            ++row;
        if (row->name && row->handler) {
            ls_suppress_begin();
            row->handler(id, line);
            ls_suppress_end();
        } else {
            debug_send_error(id, "unknown command");
        }
    }
    s_in_command = 0;
    std::lock_guard<std::mutex> lk(s_io_mutex);
    if (s_io_state.load(std::memory_order_relaxed) == 1 && s_req_seq == taken) {
        s_done_seq = taken;
        s_io_state.store(2, std::memory_order_release);
        s_io_resp_cv.notify_all();
    }
}

extern "C" void debug_server_init(int port)
{
    if (port > 0)
        s_port = port;
    if (s_listen != -1)
        return;
    g_psx_bios_call_observer = psx_bioscall_record;
    read_pad_type_env();
    read_watch_env();
    read_pc_probe_env();
    read_cyc_watch_env();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_listen_err = errno;
        std::printf("velmora: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_port.load()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        s_listen_err = errno;
        std::printf("velmora: debug server bind(%d) FAILED\n", s_port.load());
        std::fflush(stdout);
        ::close(fd);
        s_listen = -1;
        return;
    }
    ::listen(fd, 16);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        s_listen_err = errno;
        ::close(fd);
        s_listen = -1;
        return;
    }
    s_listen = fd;
    s_listen_err = 0;
    std::printf("velmora: debug server LISTENING on 127.0.0.1:%d\n", s_port.load());
    std::fflush(stdout);

    debug_phase_sampler_start();

    if (!s_resp_buf) {
        s_resp_buf = static_cast<char*>(std::malloc(kReplyStartCap));
        s_resp_cap = s_resp_buf ? kReplyStartCap : 0;
    }
    if (s_resp_buf) {
        s_io_state.store(0, std::memory_order_relaxed);
        s_live.store(1, std::memory_order_release);
        s_io_running.store(1);
        try {
            s_io_thread = std::thread(io_thread_main);
            // exit() may come from any thread (the signal thread among them): the IO thread is
            // stopped and joined first, never destroyed while joinable.
            static const bool s_stop_at_exit = std::atexit(debug_server_shutdown) == 0;
            (void)s_stop_at_exit;
        } catch (...) {
            s_io_running.store(0);
        }
    }
    debug_server_alloc_rings();
    debug_watchpoints_clear();
}

extern "C" void debug_server_shutdown(void)
{
    s_io_running.store(0);
    if (s_io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lk(s_io_mutex);
            s_io_resp_cv.notify_all();
        }
        if (s_io_thread.get_id() != std::this_thread::get_id())
            s_io_thread.join();
        else
            s_io_thread.detach();
    }
    s_live.store(0, std::memory_order_release);
    const int fd = s_listen.exchange(-1);
    if (fd != -1)
        ::close(fd);
}

extern "C" void debug_server_get_status(int* listening, int* port, int* last_error)
{
    if (listening)
        *listening = s_listen != -1;
    if (port)
        *port = s_port;
    if (last_error)
        *last_error = s_listen_err;
}

extern "C" int debug_server_is_connected(void) { return 0; }
extern "C" uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
extern "C" int debug_server_get_tcp_drops(void) { return 0; }
