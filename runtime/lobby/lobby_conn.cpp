// The lobby WebSocket connection: URL, connect worker and its hand-over, upgrade reply, frames in
// both directions, send queue, pump and disconnect. Everything but the worker runs on the pumping
// thread without locks; the worker writes only the hand-over record and is joined before its
// socket is adopted.
#include "lobby_internal.h"
#include "psx/rnet_os.h"
#include "psx/rnet_tls.h"
#include "psx/rnet_ws.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <thread>

#ifndef RNET_DEFAULT_LOBBY_URL
#define RNET_DEFAULT_LOBBY_URL "ws://127.0.0.1:80/"
#endif

namespace {

constexpr int kConnectWaitMs = 3000;
constexpr int kTlsBudgetMs = 5000;
constexpr uint64_t kUpgradeReplyMs = 10000;
constexpr size_t kReplyMax = 4095;

// Holds its text in arrays instead of pointers, so the worker gets a complete copy by value and
// need not touch g_lc.
struct LobbyUrl {
    char host[128];
    int port;
    char path[128];
    int secure;
};

// With connected set and open at 0 the HTTP upgrade reply is still awaited; with open at 1 frames
// flow. The reset is a memset over the whole struct, so its members must stay plain data.
struct LobbyClient {
    int socket;
    RNetTls* tls;
    int connected;
    int open;
    LobbyUrl url;
    char server_address[64];
    char upgrade_key[32];
    uint64_t upgrade_deadline_ms;
    char reply[kReplyMax + 1];
    size_t reply_len;
    // The first frame_len bytes are received but not yet parsed; a partial frame waits here for
    // the next read.
    char frames[LOBBY_FRAME_BUFFER];
    size_t frame_len;
    char queue[LOBBY_SEND_QUEUE_SLOTS][LOBBY_SEND_TEXT_MAX + 1];
    int queue_count;
};

LobbyClient g_lc = [] {
    LobbyClient c{};
    // 0 is a valid descriptor, so "no socket" has to be -1.
    c.socket = -1;
    return c;
}();

// Shared with the connect worker. The worker fills result, socket, tls, key and reported
// generation, then sets done; the pumping thread reads them only after done and the join.
struct Handover {
    std::atomic<bool> connecting{false};
    // Asks the worker to give up. It is looked at between blocking calls, so the worker may take a
    // while to end.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    // Identifies the current attempt. A disconnect moves it on, which makes the result of a worker
    // still under way unusable.
    std::atomic<uint32_t> generation{0};
    int result = -1;
    int socket = -1;
    RNetTls* tls = nullptr;
    char key[32] = {};
    uint32_t reported_generation = 0;
    std::thread thread;
};

// Never destroyed: a worker may still run while the process exits.
Handover& g_hand = *new Handover;
// While this is nonzero the worker waits before it resolves the host; lobby_test_hold_resolve sets
// it.
std::atomic<int> g_hold_resolve{0};

// Skips 0 on wrap-around, 4294967295 being followed by 1, so the initial reported_generation of 0
// does not match a real attempt.
void advance_generation()
{
    uint32_t next = g_hand.generation.load() + 1;
    if (next == 0)
        next = 1;
    g_hand.generation.store(next);
}

// The variable is read once, on the first call, and later changes to the environment have no
// effect. The static string keeps the returned pointer valid; an empty value counts as unset.
const char* env_lobby_url()
{
    static const std::string url = [] {
        const char* v = std::getenv("PSX_NET_LOBBY_URL");
        return std::string(v ? v : "");
    }();
    return url.empty() ? nullptr : url.c_str();
}

void close_socket(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void set_blocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

int tls_send(void* ctx, const void* bytes, size_t length)
{
    return rnet_tls_send_all(static_cast<RNetTls*>(ctx), bytes, length);
}

// One text frame on the connection: through TLS for wss://, else straight on the socket.
int write_text_frame(const char* text)
{
    return g_lc.tls ? rnet_ws_write_text_to(tls_send, g_lc.tls, text, 1) : rnet_ws_write_text(g_lc.socket, text, 1);
}

// Connects to the first address of the list that accepts within the wait; -1 when none did.
int connect_any(const addrinfo* list)
{
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (g_hand.cancel.load())
            return -1;
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // Non-blocking, so that connect returns EINPROGRESS and the poll below bounds the wait.
        // The wait applies to each address separately, not to the whole list.
        set_blocking(fd, false);
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            return fd;
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            while ((r = poll(&p, 1, kConnectWaitMs)) < 0 && errno == EINTR) {
            }
            int error = -1;
            socklen_t len = sizeof error;
            // A socket also becomes writable when its connect has failed, so SO_ERROR has to
            // confirm success.
            if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
                return fd;
        }
        close(fd);
    }
    return -1;
}

// Runs on its own thread: resolve, connect, TLS if wanted, then the upgrade request. It ends by
// filling the hand-over record whatever happened. Results are 0 for success, -1 cancelled, -2 not
// resolved, -3 no address accepted, -4 no random bytes or request not sent, -5 TLS failed.
void lobby_connect_worker(LobbyUrl url, uint32_t generation)
{
    // Once true it stays true for this worker, because psx_lobby_connect joins the thread before
    // it clears cancel.
    auto stale = [generation] { return g_hand.cancel.load() || g_hand.generation.load() != generation; };
    while (g_hold_resolve.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int result = 0;
    int fd = -1;
    RNetTls* tls = nullptr;
    char key[32] = {};

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", url.port);
    addrinfo* list = nullptr;
    // Checked before getaddrinfo, which may block for long and cannot be cancelled from here.
    if (stale()) {
        result = -1;
    } else if (getaddrinfo(url.host, port_text, &hints, &list) != 0 || !list) {
        result = -2;
    } else {
        fd = connect_any(list);
        freeaddrinfo(list);
        if (fd < 0)
            result = -3;
    }
    if (result == 0) {
        // The TLS handshake and the request are done on a blocking socket;
        // lobby_finish_connect_worker makes it non-blocking again for the pump.
        set_blocking(fd, true);
        if (url.secure && !stale()) {
            char err[160];
            tls = rnet_tls_connect(fd, url.host, kTlsBudgetMs, err, sizeof err);
            if (!tls) {
                std::fprintf(stderr, "psx_lobby: wss://%s:%d: %s\n", url.host, url.port, err);
                result = -5;
            }
        }
    }
    // A stale worker that skipped TLS still has a result of 0, so this second check keeps the
    // request from going out in plain text on a wss connection.
    if (result == 0 && !stale()) {
        unsigned char raw[16];
        if (rnet_os_random_bytes(raw, sizeof raw) != 0) {
            result = -4;
        } else {
            // 16 bytes encode to 24 base64 characters plus the terminator, which fits the 32-byte
            // key.
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(key), raw, sizeof raw);
            char host_header[160];
            // The port is left out only for wss on 443; a ws URL on port 80 still names it.
            if (url.secure && url.port == 443)
                std::snprintf(host_header, sizeof host_header, "%s", url.host);
            else
                std::snprintf(host_header, sizeof host_header, "%s:%d", url.host, url.port);
            char request[512];
            // The fixed text, a path of up to 127 characters, the host header and the key come to
            // roughly 400 bytes, so the request is not cut and n is its real length.
            const int n = std::snprintf(request, sizeof request,
                                        "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                        url.path, host_header, key);
            const int sent = tls ? rnet_tls_send_all(tls, request, size_t(n)) : fd_send_all(fd, request, size_t(n));
            if (sent != 0)
                result = -4;
        }
    }
    // A worker that failed or was cancelled closes what it opened, so an unsuccessful result
    // carries no socket or TLS session. A cancel noticed only now turns success into -1.
    if (result != 0 || stale()) {
        rnet_tls_close(tls);
        tls = nullptr;
        close_socket(&fd);
        if (result == 0)
            result = -1;
    }
    g_hand.result = result;
    g_hand.socket = fd;
    g_hand.tls = tls;
    std::memcpy(g_hand.key, key, sizeof key);
    g_hand.reported_generation = generation;
    // This store must come last. Its release order pairs with the acquire load in psx_lobby_pump
    // and makes the plain fields above visible there.
    g_hand.done.store(true, std::memory_order_release);
}

// Takes the worker's socket and TLS session out of the record, then either adopts or closes them.
// Emptying the record means that a second call finds no socket and cannot close one twice.
void lobby_finish_connect_worker()
{
    if (g_hand.thread.joinable())
        g_hand.thread.join();
    int fd = g_hand.socket;
    RNetTls* tls = g_hand.tls;
    g_hand.socket = -1;
    g_hand.tls = nullptr;
    g_hand.done.store(false);
    g_hand.connecting.store(false);
    // The generation can move on after the worker's last check, so a successful connection may
    // still belong to an abandoned attempt.
    if (g_hand.result != 0 || g_hand.reported_generation != g_hand.generation.load() || fd < 0) {
        rnet_tls_close(tls);
        close_socket(&fd);
        return;
    }
    g_lc.socket = fd;
    g_lc.tls = tls;
    set_blocking(fd, false);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // inet_ntop fills server_address as part of the condition. The log line appears only when that
    // differs from the URL host, as it does when the host was given as a name.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        inet_ntop(AF_INET, &peer.sin_addr, g_lc.server_address, sizeof g_lc.server_address) &&
        std::strcmp(g_lc.server_address, g_lc.url.host) != 0)
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.server_address, g_lc.url.host);
    // Kept because upgrade_accepted derives the expected accept value from the key that was sent.
    std::memcpy(g_lc.upgrade_key, g_hand.key, sizeof g_lc.upgrade_key);
    g_lc.connected = 1;
    g_lc.open = 0;
    g_lc.reply_len = 0;
    g_lc.reply[0] = '\0';
    // Counted from the adoption of the socket, not from the moment the worker sent the request.
    g_lc.upgrade_deadline_ms = rnet_os_monotonic_ms() + kUpgradeReplyMs;
}

// TLS is closed before the socket it runs on. Must come before lobby_client_reset_keep_identity,
// which would wipe both handles.
void close_connection()
{
    rnet_tls_close(g_lc.tls);
    g_lc.tls = nullptr;
    close_socket(&g_lc.socket);
}

bool connection_live() { return g_lc.connected && g_lc.socket >= 0; }

// One read of the connection: bytes, 0 when the server closed, -2 when nothing is waiting, -1 on
// an error.
long read_some(char* into, size_t room)
{
    if (g_lc.tls) {
        const int n = rnet_tls_recv(g_lc.tls, into, room);
        return n;
    }
    for (;;) {
        const ssize_t n = recv(g_lc.socket, into, room, 0);
        if (n >= 0)
            return long(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
    }
}

// Parses whole frames at the front of the frame buffer. False when the connection was ended (by a
// close frame, a frame that breaks the protocol or a message's handling).
bool drain_ws_pending()
{
    while (g_lc.frame_len >= 2) {
        const auto* f = reinterpret_cast<const unsigned char*>(g_lc.frames);
        // Servers never mask, and no frame of this connection needs the 8-byte length: either
        // means the stream is not what it should be, so the connection fails.
        if ((f[1] & 0x80) || (f[1] & 0x7F) == 127) {
            psx_lobby_disconnect();
            return false;
        }
        size_t header = 2;
        size_t payload = f[1] & 0x7F;
        if (payload == 126) {
            // Returning true means the frame is incomplete but the connection is fine; parsing
            // resumes once more bytes have arrived.
            if (g_lc.frame_len < 4)
                return true;
            header = 4;
            // The extended length is big-endian: bytes 0x01 and 0x2C give 300.
            payload = size_t(f[2]) << 8 | f[3];
        }
        // Such a frame could never be completed in the buffer, so waiting for it would be
        // pointless. The limit also keeps the payload at least 2 bytes below the size of text,
        // which leaves room for its terminator.
        if (header + payload > LOBBY_FRAME_BUFFER) {
            psx_lobby_disconnect();
            return false;
        }
        if (g_lc.frame_len < header + payload)
            return true;
        const int opcode = f[0] & 0x0F;
        char text[LOBBY_FRAME_BUFFER];
        if (opcode == 0x1) {
            std::memcpy(text, g_lc.frames + header, payload);
            text[payload] = '\0';
        }
        // The frame leaves the buffer before its text is handled. The handler may disconnect,
        // which zeroes g_lc, and subtracting afterwards would wrap frame_len below zero.
        g_lc.frame_len -= header + payload;
        std::memmove(g_lc.frames, g_lc.frames + header + payload, g_lc.frame_len);
        if (opcode == 0x1) {
            // A handler could disconnect and bring up another connection, and the live test alone
            // would not show that; a changed generation does.
            const uint32_t generation = g_hand.generation.load();
            handle_server_json(text);
            if (!connection_live() || g_hand.generation.load() != generation)
                return false;
        } else if (opcode == 0x8) {
            psx_lobby_disconnect();
            return false;
        }
    }
    return true;
}

// "HTTP/1.x 101 ..." with the accept value of our key.
bool upgrade_accepted(const char* reply)
{
    // Index 7 is the minor version digit and 8 to 11 hold " 101". The character after that must
    // end the number, so a status of 1010 is refused.
    if (std::strncmp(reply, "HTTP/1.", 7) != 0 || !reply[7] || std::strncmp(reply + 8, " 101", 4) != 0 ||
        (reply[12] != ' ' && reply[12] != '\r'))
        return false;
    char expected[32];
    if (rnet_ws_accept_key(g_lc.upgrade_key, expected) != 0)
        return false;
    static const char kName[] = "sec-websocket-accept:";
    // line points at the line break before each header. A second break right after it marks the
    // end of the headers, where the search stops.
    for (const char* line = std::strstr(reply, "\r\n"); line && line[2] != '\r'; line = std::strstr(line + 2, "\r\n")) {
        const char* p = line + 2;
        if (strncasecmp(p, kName, sizeof kName - 1) != 0)
            continue;
        p += sizeof kName - 1;
        while (*p == ' ' || *p == '\t')
            ++p;
        const size_t n = std::strlen(expected);
        if (std::strncmp(p, expected, n) != 0)
            return false;
        p += n;
        while (*p == ' ' || *p == '\t')
            ++p;
        // Only blanks may follow the value, so a longer one that merely starts with the expected
        // text is refused.
        return p[0] == '\r';
    }
    return false;
}

void process_upgrade_reply()
{
    for (;;) {
        // A full buffer without the blank line that ends the headers fails the connection. It also
        // avoids a read with no room.
        if (g_lc.reply_len >= kReplyMax) {
            psx_lobby_disconnect();
            return;
        }
        const long n = read_some(g_lc.reply + g_lc.reply_len, kReplyMax - g_lc.reply_len);
        if (n == -2) {
            // The deadline is examined only when nothing is waiting, so a reply that has already
            // arrived is still read.
            if (rnet_os_monotonic_ms() >= g_lc.upgrade_deadline_ms)
                psx_lobby_disconnect();
            return;
        }
        if (n <= 0) {
            psx_lobby_disconnect();
            return;
        }
        g_lc.reply_len += size_t(n);
        g_lc.reply[g_lc.reply_len] = '\0';
        const char* end = std::strstr(g_lc.reply, "\r\n\r\n");
        if (!end)
            continue;
        if (!upgrade_accepted(g_lc.reply)) {
            psx_lobby_disconnect();
            return;
        }
        // Must be set before flush_pending, which does nothing while the connection is not open.
        g_lc.open = 1;
        const size_t header = size_t(end - g_lc.reply) + 4;
        // Bytes behind the headers already belong to the first frames: with 200 bytes received and
        // headers of 150, the remaining 50 move to the frame buffer.
        const size_t rest = g_lc.reply_len - header;
        if (rest <= LOBBY_FRAME_BUFFER) {
            std::memcpy(g_lc.frames, g_lc.reply + header, rest);
            g_lc.frame_len = rest;
        }
        g_lc.reply_len = 0;
        g_lc.reply[0] = '\0';
        flush_pending();
        if (connection_live())
            drain_ws_pending();
        return;
    }
}

// Sends what is queued, parses what is buffered, then reads until nothing is waiting. The loop
// rechecks the connection because handling a message may end it.
void pump_open()
{
    flush_pending();
    if (!drain_ws_pending())
        return;
    while (connection_live()) {
        const size_t room = LOBBY_FRAME_BUFFER - g_lc.frame_len;
        // Also prevents a read of length 0, whose result of 0 would look like the server closing.
        if (room == 0) {
            psx_lobby_disconnect();
            return;
        }
        const long n = read_some(g_lc.frames + g_lc.frame_len, room);
        if (n == -2) {
            lobby_wait_pump();
            return;
        }
        if (n <= 0) {
            psx_lobby_disconnect();
            return;
        }
        g_lc.frame_len += size_t(n);
        if (!drain_ws_pending())
            return;
    }
}

}  // namespace

extern "C" {

// host and path must have room for 128 bytes; outputs given as null are skipped. Without a scheme
// the URL is treated as ws with port 8765, while wss defaults to 443. For example,
// "myhost:9000/room" gives host "myhost", port 9000, path "/room" and secure 0.
int parse_ws_url(const char* url, char* host, int* port, char* path, int* secure)
{
    if (!url)
        return -1;
    int default_port = 8765;
    int is_secure = 0;
    if (std::strncmp(url, "ws://", 5) == 0) {
        url += 5;
    } else if (std::strncmp(url, "wss://", 6) == 0) {
        url += 6;
        default_port = 443;
        is_secure = 1;
    }
    const char* slash = std::strchr(url, '/');
    size_t host_len = slash ? size_t(slash - url) : std::strlen(url);
    // Leaves space for the terminator in the 192-byte working copy.
    if (host_len > 191)
        host_len = 191;
    char part[192];
    std::memcpy(part, url, host_len);
    part[host_len] = '\0';
    int port_value = default_port;
    char* colon = std::strrchr(part, ':');
    if (colon && !std::strchr(part, ']')) {
        port_value = std::atoi(colon + 1);
        *colon = '\0';
    }
    if (host)
        std::snprintf(host, 128, "%.127s", part);
    if (path)
        std::snprintf(path, 128, "%.127s", slash ? slash : "/");
    if (port)
        *port = port_value;
    if (secure)
        *secure = is_secure;
    return 0;
}

void lobby_test_hold_resolve(int hold) { g_hold_resolve.store(hold); }

const char* lobby_identity_game_version(void) { return g_ls.game_version; }

// Forgets the handles without closing them, so close_connection must run first. The URL is cleared
// as well, which is why psx_lobby_connect parses it after this call. The worker's record is not
// touched.
void lobby_client_reset_keep_identity(void)
{
    std::memset(&g_lc, 0, sizeof g_lc);
    g_lc.socket = -1;
    lobby_proto_reset();
    lobby_match_reset();
    lobby_chat_reset();
}

int lobby_conn_open(void) { return g_lc.open && connection_live() ? 1 : 0; }

// Bypasses the queue. Returns 0 when written, -2 while the upgrade is not finished and -1 for null
// text or a failed write.
int lobby_conn_send_now(const char* text)
{
    if (!text)
        return -1;
    if (!g_lc.open || !connection_live())
        return -2;
    return write_text_frame(text) == 0 ? 0 : -1;
}

int lobby_conn_live(void) { return connection_live() ? 1 : 0; }

const char* lobby_conn_url_host(void) { return g_lc.url.host; }

const char* lobby_conn_server_address(void) { return g_lc.server_address; }

void lobby_conn_set_url_host_port(const char* host, int port)
{
    std::snprintf(g_lc.url.host, sizeof g_lc.url.host, "%s", host ? host : "");
    g_lc.url.port = port;
}

void lobby_conn_set_server_address(const char* address)
{
    std::snprintf(g_lc.server_address, sizeof g_lc.server_address, "%s", address ? address : "");
}

// Holds texts until the next flush. When all slots are taken the new text is dropped, and one
// longer than LOBBY_SEND_TEXT_MAX is cut.
void queue_send(const char* text)
{
    if (!text || g_lc.queue_count >= LOBBY_SEND_QUEUE_SLOTS)
        return;
    std::snprintf(g_lc.queue[g_lc.queue_count++], LOBBY_SEND_TEXT_MAX + 1, "%s", text);
}

void flush_pending(void)
{
    // Returning early keeps the queue intact, so texts queued during the connect go out in order
    // once the upgrade is accepted.
    if (!g_lc.open || !connection_live())
        return;
    for (int i = 0; i < g_lc.queue_count; ++i)
        write_text_frame(g_lc.queue[i]);
    g_lc.queue_count = 0;
}

// Returns 0 when an attempt has started, or when a connection or attempt already exists. That is
// not yet a connection: psx_lobby_pump has to be called to adopt the worker's socket and finish
// the upgrade.
int psx_lobby_connect(const char* url)
{
    if (connection_live() || g_hand.connecting.load())
        return 0;
    // A worker abandoned by a disconnect may still be running. It has to be joined, since
    // assigning to a joinable std::thread terminates the program, and its leftover socket is then
    // closed by the finish call. This join can block.
    if (g_hand.thread.joinable()) {
        g_hand.cancel.store(true);
        g_hand.thread.join();
        lobby_finish_connect_worker();
    }
    lobby_wait_disconnect();
    close_connection();
    lobby_client_reset_keep_identity();
    rnet_os_startup();

    if (!url)
        url = env_lobby_url();
    if (!url)
        url = RNET_DEFAULT_LOBBY_URL;
    if (parse_ws_url(url, g_lc.url.host, &g_lc.url.port, g_lc.url.path, &g_lc.url.secure) != 0)
        return -1;

    // Cleared only now that no earlier worker is left, since that worker would otherwise carry on.
    g_hand.cancel.store(false);
    g_hand.done.store(false);
    g_hand.result = -1;
    g_hand.socket = -1;
    // Advanced before the thread starts, so the worker is given the number of its own attempt.
    advance_generation();
    g_hand.connecting.store(true);
    try {
        g_hand.thread = std::thread(lobby_connect_worker, g_lc.url, g_hand.generation.load());
    } catch (const std::system_error&) {
        g_hand.connecting.store(false);
        return -3;
    }
    return 0;
}

// Already true while the upgrade reply is awaited; lobby_conn_open tells when frames can be sent.
int psx_lobby_connected(void) { return connection_live() ? 1 : 0; }

const char* psx_lobby_default_url(void)
{
    const char* url = env_lobby_url();
    return url ? url : RNET_DEFAULT_LOBBY_URL;
}

int psx_lobby_connecting(void) { return g_hand.connecting.load() ? 1 : 0; }

void psx_lobby_pump(void)
{
    lobby_automatch_pump_probe();
    lobby_match_pump_relay();
    lobby_match_pump_hub();
    // Runs before the live test, so a socket adopted here is served in the same call.
    if (g_hand.done.load(std::memory_order_acquire))
        lobby_finish_connect_worker();
    if (!connection_live())
        return;
    if (g_lc.open)
        pump_open();
    else
        process_upgrade_reply();
}

void psx_lobby_disconnect(void)
{
    lobby_match_disconnect();
    // Cancelling and moving the generation on come before the finish call below, so a connection
    // the worker has just completed is closed instead of adopted.
    g_hand.cancel.store(true);
    advance_generation();
    g_hand.connecting.store(false);
    // A worker that is still running is not waited for, which keeps the disconnect from blocking
    // on it. A later pump or the next psx_lobby_connect joins it.
    if (g_hand.done.load(std::memory_order_acquire))
        lobby_finish_connect_worker();
    lobby_wait_disconnect();
    lobby_automatch_disconnect();
    close_connection();
    lobby_client_reset_keep_identity();
}

}  // extern "C"
