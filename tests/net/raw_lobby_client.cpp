/*
 * Connects to the lobby server on the loopback address, performs the WebSocket upgrade if asked,
 * and hands out the text frames one at a time. Timed reads wait in poll against a fixed deadline,
 * so slow or partial data cannot stretch a call. ended_ is the shared state: a failed bind or
 * connect, a closed socket or a close frame sets it, and next then returns empty at once.
 * ended_within drains raw bytes without regard to frames, so no frame should be read after it.
 */
#include "raw_lobby_client.h"

#include "psx/rnet_ws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes before the deadline; false when the socket ended or time ran out.
bool read_exact(int fd, void* buf, size_t n, Clock::time_point deadline, bool* ended)
{
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // Worked out anew on each pass, so many small pieces share one time limit. The test for
        // left <= 0 has to come before poll, which takes a negative timeout as "wait forever".
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd w{fd, POLLIN, 0};
        if (left <= 0 || poll(&w, 1, int(left)) <= 0)
            return false;
        const ssize_t r = recv(fd, p, n, 0);
        // 0 is an orderly close and a negative value an error; both end the connection. A timeout
        // above leaves *ended alone, but the bytes read so far are gone.
        if (r <= 0) {
            *ended = true;
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

std::string op_of(const std::string& text)
{
    const size_t k = text.find("\"op\":\"");
    if (k == std::string::npos)
        return {};
    // The pattern is 6 characters long and allows no space after the colon. In {"op":"welcome"} it
    // starts at 1, the name at 7, and the closing quote at 14 gives a length of 14 - 1 - 6 = 7.
    return text.substr(k + 6, text.find('"', k + 6) - k - 6);
}

}  // namespace

RawLobbyClient::RawLobbyClient(uint16_t port, const std::string& source, bool upgrade)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    if (!source.empty()) {
        // The port stays 0, so the system picks one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ended_ = true;
            return;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ended_ = true;
        return;
    }
    if (!upgrade)
        return;
    send_raw("GET /lobby HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    char c = 0;
    // Reads byte by byte so as not to swallow the start of "welcome", which may arrive together
    // with the reply head.
    while (head.find("\r\n\r\n") == std::string::npos && read_exact(fd_, &c, 1, deadline, &ended_))
        head.push_back(c);
    if (head.compare(0, 12, "HTTP/1.1 101") != 0)
        return;
    const std::string welcome = next_op("welcome");
    const size_t k = welcome.find("\"player_id\":\"");
    if (k != std::string::npos)
        player_id_ = welcome.substr(k + 13, welcome.find('"', k + 13) - k - 13);
}

RawLobbyClient::~RawLobbyClient()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RawLobbyClient::send(const std::string& text) { return rnet_ws_write_text(fd_, text.c_str(), 1) == 0; }

bool RawLobbyClient::send_raw(const std::string& bytes) { return fd_send_all(fd_, bytes.data(), bytes.size()) == 0; }

std::string RawLobbyClient::next(int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ended_) {
        unsigned char head[2];
        if (!read_exact(fd_, head, 2, deadline, &ended_))
            return {};
        // Drops the top bit and keeps the 7-bit length. The value 126 means that two more bytes
        // hold the length, high byte first: 0x01 0x2C is 300.
        size_t len = head[1] & 0x7F;
        if (len == 126) {
            unsigned char ext[2];
            if (!read_exact(fd_, ext, 2, deadline, &ended_))
                return {};
            len = size_t(ext[0]) << 8 | ext[1];
        }
        std::string payload(len, '\0');
        if (len && !read_exact(fd_, payload.data(), len, deadline, &ended_))
            return {};
        // Opcode 8 closes and 1 is text. Other frames are read in full and skipped, still under
        // the same deadline.
        const int opcode = head[0] & 0x0F;
        if (opcode == 8)
            ended_ = true;
        else if (opcode == 1)
            return payload;
    }
    return {};
}

std::string RawLobbyClient::next_op(const std::string& op, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return {};
        // Texts with another op are dropped, not kept for later, so a test must wait for ops in
        // the order in which they arrive.
        const std::string text = next(int(left));
        if (text.empty())
            return {};
        if (op_of(text) == op)
            return text;
    }
}

bool RawLobbyClient::ended_within(int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ended_ && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd w{fd_, POLLIN, 0};
        if (poll(&w, 1, int(left)) <= 0)
            break;
        char buf[4096];
        if (recv(fd_, buf, sizeof buf, 0) <= 0)
            ended_ = true;
    }
    return ended_;
}
