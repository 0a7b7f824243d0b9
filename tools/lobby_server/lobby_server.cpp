// Test lobby server: WebSocket (ws:// and, with a PEM certificate, wss://) and plain HTTP on one
// port. Each upgraded connection gets "welcome" with its own player id; every text frame is parsed
// as one JSON object (others are dropped); the room and list requests go to the rooms (rooms.cpp),
// "get_turn_credentials" is answered to a signed-in member of a room with short-lived TURN REST
// credentials for a TURN server sharing --turn-secret (a refusal otherwise), "echo" with the same
// text. With --input-relay a UDP socket on the bind address forwards the datagrams of each launch
// over the relay between its members (input_relay.h). The automatch requests go to automatch.h,
// whose --automatch-* options are taken here, as are the rooms' --room-* and --chat-* options.
// --fault NAME makes every connection misbehave in one way, for tests of the client's defences.
// Events go to standard output, one line each, prefixed "lobby_server: ": requests appear by op
// name and size, never with their texts. HTTP requests under /auth go to the account service
// (auth_service.h, whose --auth-* options are taken here too).
//
// Connections are bounded overall (--max-connections) and per client address
// (--max-connections-per-address); a client that has not sent its request and first frame within
// --first-frame-ms of connecting is dropped.
//
//   lobby_server [--bind ADDR] [--port N] [--cert PEM --key PEM] [--fault NAME] [--auth-* VALUE]
//                [--turn-secret S --turn-host H [--turn-port N] [--stun-host H] [--stun-port N] [--turn-ttl S]
//                 [--turn-need-account 0]]
//                [--input-relay 1] [--starve-direct-ms N] [--automatch-* VALUE] [--room-* VALUE] [--chat-* VALUE]
//                [--max-connections N] [--max-connections-per-address N] [--first-frame-ms N]
#include "auth_service.h"
#include "automatch.h"
#include "input_relay.h"
#include "psx/rnet_ws.h"
#include "rooms.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_out_mutex;
std::atomic<int> g_next_player{1};
std::string g_fault;
SSL_CTX* g_tls = nullptr;

// The longest frame a client may send: above the largest request (a block list of 10,495 bytes).
constexpr uint64_t kFrameMax = 16384;
// The longest op name that is logged.
constexpr size_t kOpLogged = 31;

int g_max_connections = 256;
int g_max_per_address = 32;
int g_first_frame_ms = 10000;
std::mutex g_conn_mutex;
int g_connections = 0;
std::map<std::string, int> g_connections_of;  // by client address

void vsay(const char* fmt, va_list ap)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, ap);
    // Client texts reach the log only inside this line: no control byte may start a line of its own
    // or drive a terminal.
    std::string out = "lobby_server: ";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(line); *c; ++c) {
        if (*c < 0x20 || *c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", *c);
            out += hex;
        } else {
            out += char(*c);
        }
    }
    out += '\n';
    std::lock_guard<std::mutex> lock(g_out_mutex);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

bool fault(const char* name) { return g_fault == name; }

struct TurnConfig {
    std::string secret, turn_host, stun_host;
    int turn_port = 3478;
    int stun_port = 3478;
    long ttl = 600;
    bool need_account = true;
};
TurnConfig g_turn;

std::string turn_refusal(const char* why)
{
    return std::string("{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"") + why + "\"}";
}

// TURN REST credentials: the user name is the expiry time and the player, the password the
// base64 HMAC-SHA1 of the user name under the secret the TURN server shares. Only a member of a
// room (signed in, unless --turn-need-account 0) gets them, valid for --turn-ttl seconds.
std::string turn_credentials_reply(const LobbyPeer& peer)
{
    const std::string& player = peer.player_id;
    if (g_turn.secret.empty() || g_turn.turn_host.empty())
        return turn_refusal("not configured");
    if (g_turn.need_account && peer.account.empty())
        return turn_refusal("not signed in");
    if (!rooms_in_room(player))
        return turn_refusal("not in a room");
    const std::string user = std::to_string(long(std::time(nullptr)) + g_turn.ttl) + ":" + player;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), g_turn.secret.data(), int(g_turn.secret.size()), reinterpret_cast<const unsigned char*>(user.data()),
         user.size(), mac, &mac_len);
    char password[64];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(password), mac, int(mac_len));
    std::string reply = "{\"op\":\"turn_credentials\",\"ok\":true";
    if (!g_turn.stun_host.empty())
        reply += ",\"stun_host\":\"" + g_turn.stun_host + "\",\"stun_port\":" + std::to_string(g_turn.stun_port);
    reply += ",\"turn_host\":\"" + g_turn.turn_host + "\",\"turn_port\":" + std::to_string(g_turn.turn_port) +
             ",\"username\":\"" + user + "\",\"password\":\"" + password + "\",\"ttl_secs\":" + std::to_string(g_turn.ttl) +
             "}";
    return reply;
}

// One client's byte stream, plain or TLS. Other connections' threads write to it (room pushes), so
// writes hold io; a TLS session also takes io for its reads, which start only once bytes wait.
struct Stream {
    int fd = -1;
    SSL* ssl = nullptr;
    std::mutex io;
    // Reads give up at this time (the client's request and first frame are due); none once set
    // to max.
    Clock::time_point deadline = Clock::time_point::max();
    bool ended = false;

    // True once bytes wait on the socket within slice_ms (-1: any time); false when the slice ran
    // out, and with ended set when the deadline passed or the socket failed.
    bool wait_readable(int slice_ms)
    {
        for (;;) {
            int wait = slice_ms;
            if (deadline != Clock::time_point::max()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    ended = true;
                    return false;
                }
                if (wait < 0 || left < wait)
                    wait = int(left);
            }
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, wait);
            if (r > 0)
                return true;
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                ended = true;
                return false;
            }
            if (slice_ms >= 0)
                return false;
        }
    }

    long read(void* buf, size_t n)
    {
        if (ssl) {
            // TLS reads take io, which pushes from other threads need: wait for bytes outside it.
            while (SSL_pending(ssl) == 0) {
                if (wait_readable(50))
                    break;
                if (ended)
                    return 0;
            }
            std::lock_guard<std::mutex> lock(io);
            size_t got = 0;
            return SSL_read_ex(ssl, buf, n, &got) == 1 ? long(got) : 0;
        }
        if (!wait_readable(-1))
            return 0;
        for (;;) {
            const ssize_t r = recv(fd, buf, n, 0);
            if (r < 0 && errno == EINTR)
                continue;
            return r < 0 ? 0 : long(r);
        }
    }

    bool read_exact(void* buf, size_t n)
    {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            const long r = read(p, n);
            if (r <= 0)
                return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }

    bool write(const void* buf, size_t n)
    {
        std::lock_guard<std::mutex> lock(io);
        if (ssl) {
            size_t done = 0;
            return n == 0 || SSL_write_ex(ssl, buf, n, &done) == 1;
        }
        return fd_send_all(fd, buf, n) == 0;
    }

    bool write(const std::string& s) { return write(s.data(), s.size()); }
};

// A server frame: never masked; the 127 form only when asked to misbehave.
std::string frame(int opcode, const std::string& payload, bool masked = false, bool long_form = false)
{
    std::string f;
    f.push_back(char(0x80 | opcode));
    const unsigned char mask_bit = masked ? 0x80 : 0;
    if (long_form) {
        f.push_back(char(mask_bit | 127));
        for (int i = 7; i >= 0; --i)
            f.push_back(char((uint64_t(payload.size()) >> (8 * i)) & 0xFF));
    } else if (payload.size() <= 125) {
        f.push_back(char(mask_bit | payload.size()));
    } else {
        f.push_back(char(mask_bit | 126));
        f.push_back(char(payload.size() >> 8));
        f.push_back(char(payload.size() & 0xFF));
    }
    if (masked) {
        const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(reinterpret_cast<const char*>(key), 4);
        for (size_t i = 0; i < payload.size(); ++i)
            f.push_back(char(payload[i] ^ key[i & 3]));
    } else {
        f += payload;
    }
    return f;
}

std::string header_value(const std::string& request, const char* name)
{
    const size_t name_len = std::strlen(name);
    for (size_t pos = request.find("\r\n"); pos != std::string::npos; pos = request.find("\r\n", pos + 2)) {
        const size_t start = pos + 2;
        if (request.compare(start, 2, "\r\n") == 0)
            break;
        if (strncasecmp(request.c_str() + start, name, name_len) == 0 && request[start + name_len] == ':') {
            size_t v = start + name_len + 1;
            while (v < request.size() && request[v] == ' ')
                ++v;
            const size_t end = request.find("\r\n", v);
            return request.substr(v, end - v);
        }
    }
    return {};
}

// Waits until the peer goes away without saying anything.
void stay_silent(int fd)
{
    char buf[512];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// The body after the header block, as long as Content-Length says (at most 64 KiB).
std::string read_body(Stream& s, const std::string& request)
{
    const size_t header_end = request.find("\r\n\r\n") + 4;
    std::string body = request.substr(header_end);
    const long declared = std::atol(header_value(request, "Content-Length").c_str());
    const size_t want = declared > 0 ? std::min<size_t>(size_t(declared), 65536) : 0;
    char buf[1024];
    while (body.size() < want) {
        const long n = s.read(buf, std::min(sizeof buf, want - body.size()));
        if (n <= 0)
            break;
        body.append(buf, size_t(n));
    }
    return body;
}

// The request line's method and path, without the query (which may carry a sign-in code).
std::string request_target(const std::string& request)
{
    const std::string line = request.substr(0, std::min(request.find("\r\n"), size_t(200)));
    return line.substr(0, std::min(line.find('?'), line.rfind(' ')));
}

void serve_http(Stream& s, const std::string& request)
{
    std::string auth_reply;
    if (auth_service_handle(request.substr(0, request.find("\r\n\r\n") + 2), read_body(s, request), auth_reply)) {
        s.write(auth_reply);
        return;
    }
    const bool health = request.compare(0, 12, "GET /health ") == 0;
    const std::string body = health ? "ok\n" : "not found\n";
    s.write(std::string(health ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
    say("http %s", request_target(request).c_str());
}

void serve_websocket(Stream& s, const std::string& request, const std::string& player)
{
    const std::string key = header_value(request, "Sec-WebSocket-Key");
    char accept[32] = "";
    if (key.empty() || rnet_ws_accept_key(key.c_str(), accept) != 0) {
        s.write(std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
        say("refused upgrade without a key");
        return;
    }
    const std::string target = request_target(request);
    say("upgrade %s path %s host %s", player.c_str(), target.substr(std::min(target.size(), size_t(4))).c_str(),
        utf8_cut(header_value(request, "Host"), 80).c_str());
    if (fault("silent_upgrade")) {
        stay_silent(s.fd);
        return;
    }
    if (fault("status_400")) {
        s.write(std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
        return;
    }
    if (fault("garbage_status")) {
        s.write(std::string("SSH-2.0-nonsense\r\n\r\n"));
        return;
    }
    if (fault("big_header")) {
        s.write("HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + std::string(5000, 'a') + "\r\n\r\n");
        stay_silent(s.fd);
        return;
    }
    if (fault("bad_accept"))
        accept[0] = accept[0] == 'A' ? 'B' : 'A';
    // The reply and the first frame go out in one write.
    std::string out = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    out += frame(1, "{\"op\":\"welcome\",\"player_id\":\"" + player + "\"}");
    if (fault("masked"))
        out += frame(1, "{\"op\":\"masked\"}", true);
    if (fault("length_127"))
        out += frame(1, "{\"op\":\"long_form\"}", false, true);
    if (fault("ignored_frames")) {
        out += frame(0, "{\"op\":\"continuation\"}");
        out += frame(2, "{\"op\":\"binary\"}");
        out += frame(9, "ping");
        out += frame(10, "pong");
        out += frame(1, "{\"op\":\"after_ignored\"}");
    }
    if (fault("close_after")) {
        out += frame(1, "{\"op\":\"first\"}");
        out += frame(1, "{\"op\":\"second\"}");
        out += frame(8, "");
        out += frame(1, "{\"op\":\"after_close\"}");
    }
    if (fault("close_mid_frame")) {
        out += frame(1, std::string(100, 'x')).substr(0, 12);
        s.write(out);
        return;
    }
    if (!s.write(out))
        return;

    // The rooms may push to this client from other threads until it is taken out of them.
    auto peer = std::make_shared<LobbyPeer>();
    peer->player_id = player;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    if (getpeername(s.fd, reinterpret_cast<sockaddr*>(&from), &from_len) == 0)
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    peer->address = address;
    peer->send = [&s, player](const std::string& text) {
        if (text.size() > 4092)
            say("push to %s of %zu bytes is over the limit", player.c_str(), text.size());
        s.write(frame(1, text));
    };
    rooms_connect(peer);
    struct Unregister {
        std::shared_ptr<LobbyPeer> peer;
        ~Unregister()
        {
            automatch_disconnect(peer);
            rooms_disconnect(peer);
        }
    } unregister{peer};

    for (bool first = true;; first = false) {
        unsigned char head[2];
        if (!s.read_exact(head, 2))
            break;
        const int opcode = head[0] & 0x0F;
        const bool masked = head[1] & 0x80;
        uint64_t len = head[1] & 0x7F;
        if (len == 126) {
            unsigned char ext[2];
            if (!s.read_exact(ext, 2))
                break;
            len = uint64_t(ext[0]) << 8 | ext[1];
        } else if (len == 127) {
            say("frame %s uses the 8-byte length", player.c_str());
            break;
        }
        if (len > kFrameMax) {
            say("frame %s of %llu bytes is over the limit", player.c_str(), static_cast<unsigned long long>(len));
            break;
        }
        unsigned char mask[4] = {0, 0, 0, 0};
        if (masked && !s.read_exact(mask, 4))
            break;
        std::string payload(size_t(len), '\0');
        if (len && !s.read_exact(payload.data(), size_t(len)))
            break;
        if (first)
            s.deadline = Clock::time_point::max();
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i & 3]);
        say("frame %s opcode %d length %llu%s", player.c_str(), opcode, static_cast<unsigned long long>(len),
            masked ? " masked" : " unmasked");
        if (!masked)
            break;  // a client must mask
        if (opcode == 8) {
            s.write(frame(8, ""));
            break;
        }
        if (opcode == 9) {
            s.write(frame(10, payload));
            continue;
        }
        if (opcode != 1)
            continue;
        const Json message = parse_message(payload);
        if (message.is_discarded()) {
            say("text %s not a JSON object, %zu bytes", player.c_str(), payload.size());
            continue;
        }
        const std::string op = jstr(message, "op");
        say("text %s %s %zu bytes", player.c_str(), utf8_cut(op, kOpLogged).c_str(), payload.size());
        if (op == "hello") {
            const std::string session = jstr(message, "session");
            peer->account = session.empty() ? std::string() : auth_service_session_handle(session);
            peer->seals = jint(message, "seal", 0) == 1;
            automatch_hello(peer, message);
        }
        if (automatch_handle(peer, op, message) || rooms_handle(peer, op, message))
            continue;
        if (op == "echo")
            s.write(frame(1, payload));
        else if (op == "get_turn_credentials" && !fault("turn_silent"))
            s.write(frame(1, turn_credentials_reply(*peer)));
    }
}

// Counts a connection from the address in; false, counting nothing, when a bound is reached.
bool admit_connection(const std::string& address)
{
    std::lock_guard<std::mutex> lock(g_conn_mutex);
    int& mine = g_connections_of[address];
    if (g_connections >= g_max_connections || mine >= g_max_per_address) {
        if (mine == 0)
            g_connections_of.erase(address);
        return false;
    }
    ++mine;
    ++g_connections;
    return true;
}

void release_connection(const std::string& address)
{
    std::lock_guard<std::mutex> lock(g_conn_mutex);
    --g_connections;
    const auto it = g_connections_of.find(address);
    if (it != g_connections_of.end() && --it->second <= 0)
        g_connections_of.erase(it);
}

// One connection from accept to close; its place among the bounded connections is given back as
// the socket closes, before the line that says so.
void serve(int fd, const std::string& address)
{
    const std::string player = "p" + std::to_string(g_next_player.fetch_add(1));
    Stream s;
    s.fd = fd;
    const auto close_fd = [&] {
        close(fd);
        release_connection(address);
    };
    if (fault("silent")) {
        stay_silent(fd);
        close_fd();
        say("closed %s", player.c_str());
        return;
    }
    s.deadline = Clock::now() + std::chrono::milliseconds(g_first_frame_ms);
    unsigned char first = 0;
    const bool tls = g_tls && s.wait_readable(-1) && recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16;
    if (tls) {
        if (fault("tls_close")) {
            char hello[4096];
            (void)!recv(fd, hello, sizeof hello, 0);
            const unsigned char partial[5] = {0x16, 0x03, 0x03, 0x00, 0x40};
            fd_send_all(fd, partial, sizeof partial);
            close_fd();
            say("closed %s during the handshake", player.c_str());
            return;
        }
        s.ssl = SSL_new(g_tls);
        SSL_set_fd(s.ssl, fd);
        // The handshake reads block: bounded by what is left of the deadline.
        const auto left = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now()).count());
        timeval limit{time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int accepted = SSL_accept(s.ssl);
        limit = timeval{};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (accepted != 1) {
            say("handshake failed %s", player.c_str());
            SSL_free(s.ssl);
            close_fd();
            return;
        }
    }
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        const long n = s.read(buf, sizeof buf);
        if (n <= 0)
            break;
        request.append(buf, size_t(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
        if (strcasecmp(header_value(request, "Upgrade").c_str(), "websocket") == 0)
            serve_websocket(s, request, player);
        else
            serve_http(s, request);
    }
    if (s.ended)
        say("dropped %s: nothing complete within %d ms", player.c_str(), g_first_frame_ms);
    if (s.ssl) {
        SSL_shutdown(s.ssl);
        SSL_free(s.ssl);
    }
    close_fd();
    say("closed %s", player.c_str());
}

}  // namespace

void lobby_server_say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

namespace {

int usage()
{
    std::fprintf(stderr, "usage: lobby_server [--bind ADDR] [--port N] [--cert PEM --key PEM] [--client-ca PEM] "
                         "[--fault NAME] [--auth-* VALUE] [--turn-secret S --turn-host H ...] [--input-relay 1] "
                         "[--starve-direct-ms N] [--automatch-* VALUE] [--room-* VALUE] [--chat-* VALUE] "
                         "[--max-connections N] [--max-connections-per-address N] [--first-frame-ms N]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    auth_service_set_logger([](const std::string& line) { say("%s", line.c_str()); });
    std::string bind_addr = "127.0.0.1", cert, key, client_ca;
    int port = 0;
    bool input_relay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (a == "--bind")
            bind_addr = argv[++i];
        else if (a == "--port")
            port = std::atoi(argv[++i]);
        else if (a == "--cert")
            cert = argv[++i];
        else if (a == "--key")
            key = argv[++i];
        else if (a == "--client-ca")
            client_ca = argv[++i];
        else if (a == "--fault")
            g_fault = argv[++i];
        else if (a == "--turn-secret")
            g_turn.secret = argv[++i];
        else if (a == "--turn-host")
            g_turn.turn_host = argv[++i];
        else if (a == "--turn-port")
            g_turn.turn_port = std::atoi(argv[++i]);
        else if (a == "--stun-host")
            g_turn.stun_host = argv[++i];
        else if (a == "--stun-port")
            g_turn.stun_port = std::atoi(argv[++i]);
        else if (a == "--turn-ttl")
            g_turn.ttl = std::atol(argv[++i]);
        else if (a == "--turn-need-account")
            g_turn.need_account = std::atoi(argv[++i]) != 0;
        else if (a == "--max-connections")
            g_max_connections = std::atoi(argv[++i]);
        else if (a == "--max-connections-per-address")
            g_max_per_address = std::atoi(argv[++i]);
        else if (a == "--first-frame-ms")
            g_first_frame_ms = std::atoi(argv[++i]);
        else if (a == "--input-relay")
            input_relay = std::atoi(argv[++i]) != 0;
        else if (a == "--starve-direct-ms")
            rooms_set_starve_direct_ms(std::atoi(argv[++i]));
        else if (auth_service_option(a, argv[i + 1]) || automatch_option(a, argv[i + 1]) ||
                 rooms_option(a, argv[i + 1]))
            ++i;
        else
            return usage();
    }
    if (!cert.empty()) {
        g_tls = SSL_CTX_new(TLS_server_method());
        if (!g_tls || SSL_CTX_use_certificate_chain_file(g_tls, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(g_tls, (key.empty() ? cert : key).c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fprintf(stderr, "lobby_server: cannot load the certificate %s\n", cert.c_str());
            return 1;
        }
        if (!client_ca.empty()) {
            SSL_CTX_set_verify(g_tls, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            SSL_CTX_set_client_CA_list(g_tls, SSL_load_client_CA_file(client_ca.c_str()));
            SSL_CTX_load_verify_locations(g_tls, client_ca.c_str(), nullptr);
        }
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || inet_pton(AF_INET, bind_addr.c_str(), &addr.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
        std::fprintf(stderr, "lobby_server: cannot listen on %s:%d: %s\n", bind_addr.c_str(), port, std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    if (input_relay) {
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in u{};
        u.sin_family = AF_INET;
        inet_pton(AF_INET, bind_addr.c_str(), &u.sin_addr);
        socklen_t ulen = sizeof u;
        if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0 ||
            getsockname(udp, reinterpret_cast<sockaddr*>(&u), &ulen) != 0) {
            std::fprintf(stderr, "lobby_server: cannot open the input relay: %s\n", std::strerror(errno));
            return 1;
        }
        const std::string endpoint = bind_addr + ":" + std::to_string(ntohs(u.sin_port));
        rooms_set_input_relay_endpoint(endpoint);
        say("input relay on %s", endpoint.c_str());
        std::thread(input_relay_run, udp).detach();
    }
    automatch_start(bind_addr);
    say("listening on %s:%d%s", bind_addr.c_str(), ntohs(addr.sin_port), g_tls ? " (ws and wss)" : " (ws)");
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rooms_sweep();
        }
    }).detach();
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            return 1;
        }
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        if (!admit_connection(address)) {
            say("refused a connection from %s: too many connections", address);
            close(fd);
            continue;
        }
        // A client that stops reading must not hold a writer (room pushes hold the rooms' lock).
        const timeval send_limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        try {
            std::thread(serve, fd, std::string(address)).detach();
        } catch (const std::system_error&) {
            say("no thread for a connection from %s; closed it", address);
            release_connection(address);
            close(fd);
        }
    }
}
