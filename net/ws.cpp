// WebSocket framing for the lobby connection: client text frames, a blocking single-frame reader,
// the handshake accept value.
#include "psx/rnet_ws.h"

#include "psx/rnet_os.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Frames text for a WebSocket on a connected socket and computes the accept value of the
// handshake. Writing builds the whole frame in one heap buffer and passes it to a send callback,
// so the same framing serves a descriptor or another sink; the descriptor path ends in
// fd_send_all, which repeats until all bytes are out. Reading polls without waiting, but once
// bytes are there it blocks for the rest of a text frame. Nothing is kept between calls.
constexpr int kSendWaitMs = 5000;
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// ctx points at the descriptor on the stack of rnet_ws_write_text, which stays valid because the
// send finishes before that call returns.
int send_to_fd(void* ctx, const void* bytes, size_t length)
{
    return fd_send_all(*static_cast<const int*>(ctx), bytes, length);
}

// Reads exactly length bytes; false on end of stream or error.
bool read_exact(int fd, void* out, size_t length)
{
    auto* p = static_cast<unsigned char*>(out);
    while (length > 0) {
        const ssize_t n = recv(fd, p, length, 0);
        if (n > 0) {
            p += n;
            length -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN ends here too, so a frame arriving in pieces needs a descriptor in blocking
            // mode.
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

void rnet_sha1(const void* bytes, size_t length, uint8_t digest[20])
{
    unsigned int size = 20;
    if (EVP_Digest(bytes ? bytes : "", bytes ? length : 0, digest, &size, EVP_sha1(), nullptr) != 1)
        std::memset(digest, 0, 20);
}

// out must have room for 29 bytes; it is left untouched when -1 is returned.
int rnet_ws_accept_key(const char* key, char* out)
{
    if (!key || !out)
        return -1;
    const size_t key_len = std::strlen(key);
    // sizeof counts the terminating zero, hence the minus 1: a 24-character key gives 24 + 36 =
    // 60. The limit of 127 keeps room for the zero in joined, so keys of up to 91 characters fit.
    const size_t joined_len = key_len + sizeof kAcceptGuid - 1;
    if (key_len == 0 || joined_len > 127)
        return -1;
    char joined[128];
    std::memcpy(joined, key, key_len);
    std::memcpy(joined + key_len, kAcceptGuid, sizeof kAcceptGuid);
    uint8_t digest[20];
    rnet_sha1(joined, joined_len, digest);
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, 20);  // 28 characters and a zero
    return 0;
}

int fd_send_all(int socket, const void* bytes, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (socket < 0 || (!p && length))
        return -1;
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // process.
        const ssize_t n = send(socket, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= size_t(n);
            continue;
        }
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The send buffer is full. The wait limit applies to each stall, not to the whole
        // transfer, and after a failure part of the bytes may already be sent.
        pollfd w{socket, POLLOUT, 0};
        int r;
        while ((r = poll(&w, 1, kSendWaitMs)) < 0 && errno == EINTR) {
        }
        if (r <= 0 || (w.revents & (POLLERR | POLLNVAL)))
            return -1;
    }
    return 0;
}

int rnet_ws_write_text_to(RNetWsSendFn send, void* ctx, const char* text, int mask)
{
    if (!text || !send)
        return -1;
    const size_t len = std::strlen(text);
    if (len > RNET_WS_MAX_TEXT)
        return -1;
    // 14 is the largest possible header: 2 fixed bytes, 8 of extended length and 4 of mask key. At
    // most 8 are used here.
    auto* frame = static_cast<unsigned char*>(std::malloc(len + 14));
    if (!frame)
        return -1;
    size_t n = 0;
    frame[n++] = 0x81;
    const unsigned char mask_bit = mask ? 0x80 : 0x00;
    if (len <= 125) {
        frame[n++] = mask_bit | static_cast<unsigned char>(len);
    } else {
        // 126 announces a 16-bit length, high byte first: 300 is written as 1, 44.
        // RNET_WS_MAX_TEXT must therefore not exceed 65535.
        frame[n++] = mask_bit | 126;
        frame[n++] = static_cast<unsigned char>(len >> 8);
        frame[n++] = static_cast<unsigned char>(len);
    }
    if (mask) {
        uint32_t value = 0;
        // Each masked frame gets a fresh random key; if none can be had, nothing is sent.
        if (rnet_os_random_bytes(&value, sizeof value) != 0) {
            std::free(frame);
            return -1;
        }
        unsigned char key[4];
        std::memcpy(key, &value, 4);
        std::memcpy(frame + n, key, 4);
        n += 4;
        for (size_t i = 0; i < len; ++i)
            frame[n + i] = static_cast<unsigned char>(text[i]) ^ key[i & 3];
    } else {
        std::memcpy(frame + n, text, len);
    }
    const int r = send(ctx, frame, n + len);
    std::free(frame);
    return r;
}

int rnet_ws_write_text(int socket, const char* text, int mask)
{
    return rnet_ws_write_text_to(send_to_fd, &socket, text, mask);
}

// Returns the text length, or 0 when nothing is waiting; an empty text frame and a ping also give
// 0. On -1, closed tells an ended connection from other failures.
int rnet_ws_read_text(int socket, char* buffer, size_t size, int* closed)
{
    if (closed)
        *closed = 0;
    if (socket < 0 || !buffer || size == 0)
        return -1;
    pollfd r{socket, POLLIN, 0};
    if (poll(&r, 1, 0) <= 0)
        return 0;
    unsigned char head[2];
    // Peeking reveals the end of the stream without consuming the header, which read_exact then
    // takes.
    const ssize_t first = recv(socket, head, 2, MSG_PEEK);
    if (first == 0) {
        if (closed)
            *closed = 1;
        return -1;
    }
    if (!read_exact(socket, head, 2))
        return -1;
    const int opcode = head[0] & 0x0F;
    const bool masked = (head[1] & 0x80) != 0;
    size_t len = head[1] & 0x7F;
    if (len == 127)
        return -1;
    if (len == 126) {
        unsigned char ext[2];
        if (!read_exact(socket, ext, 2))
            return -1;
        len = size_t(ext[0]) << 8 | ext[1];
    }
    if (opcode == 0x9)
        return 0;  // a ping: its payload stays unread
    if (opcode == 0x8) {
        if (closed)
            *closed = 1;
        return -1;
    }
    // len may be at most size - 1, to leave room for the terminator. A refused frame's payload
    // stays in the stream, so the next read would not start at a frame header.
    if (opcode != 0x1 || len > size - 1)
        return -1;
    unsigned char key[4] = {0, 0, 0, 0};
    if (masked && !read_exact(socket, key, 4))
        return -1;
    if (!read_exact(socket, buffer, len))
        return -1;
    if (masked)
        for (size_t i = 0; i < len; ++i)
            buffer[i] = char(static_cast<unsigned char>(buffer[i]) ^ key[i & 3]);
    buffer[len] = '\0';
    return int(len);
}

}  // extern "C"
