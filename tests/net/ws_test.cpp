/*
 * Checks the WebSocket helpers: URL splitting, the handshake's SHA-1 digest and accept key, and
 * the writing and reading of text frames. Outgoing frames are caught by a send callback that
 * records each call, so their bytes can be decoded and compared with the text. Incoming frames are
 * written to one end of a socket pair and read at the other. That reading test is one running
 * stream: whatever a call leaves unread must be drained before the next frame, or it is taken for
 * a header.
 */
#include "psx/lobby_conn.h"
#include "psx/rnet_ws.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* d, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(WsUrl, SplitsSchemeHostPortAndPath)
{
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
        int secure;
    };
    // Without a port, wss gives 443, while ws and a bare host give 8765. Port text that is not a
    // number reads as 0 and the parse still succeeds.
    const Case cases[] = {
        {"wss://lobby.example", "lobby.example", 443, "/", 1},
        {"ws://host:9000/lobby", "host", 9000, "/lobby", 0},
        {"ws://host", "host", 8765, "/", 0},
        {"lobby.example", "lobby.example", 8765, "/", 0},
        {"10.0.0.1:7000/a/b?c=d", "10.0.0.1", 7000, "/a/b?c=d", 0},
        {"wss://h:8443/", "h", 8443, "/", 1},
        {"ws://[::1]:9000/x", "[::1]:9000", 8765, "/x", 0},
        {"ws://h:notaport/", "h", 0, "/", 0},
        {"http://h:80/", "http", 0, "//h:80/", 0},
    };
    for (const Case& c : cases) {
        // Filled with values no case expects, so an output the parser left untouched shows up as a
        // mismatch.
        char host[128] = "?", path[128] = "?";
        int port = -1, secure = -1;
        ASSERT_EQ(parse_ws_url(c.url, host, &port, path, &secure), 0) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
    }
    char host[128], path[128];
    int port = 0, secure = 0;
    EXPECT_EQ(parse_ws_url(nullptr, host, &port, path, &secure), -1);
    // Over-long parts are cut to their fields, never past them.
    const std::string long_url = "ws://" + std::string(300, 'h') + "/" + std::string(300, 'p');
    ASSERT_EQ(parse_ws_url(long_url.c_str(), host, &port, path, &secure), 0);
    EXPECT_EQ(std::strlen(host), 127u);
    EXPECT_EQ(std::strlen(path), 127u);
}

TEST(WsSha1, KnownDigests)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths exercise the padding of SHA-1's 64-byte blocks: 56 bytes plus the 0x80 marker
    // and the 8-byte length make 65, so a second block is needed, and 1000000 bytes are exactly
    // 15625 blocks, so the padding gets one of its own.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        uint8_t d[20];
        rnet_sha1(c.input.data(), c.input.size(), d);
        EXPECT_EQ(hex(d, 20), c.digest) << c.input.size();
    }
}

TEST(WsAcceptKey, HandshakeValueAndLimits)
{
    // Base64 turns the 20-byte SHA-1 digest into 28 characters; the 29th byte is the terminator.
    char out[29];
    ASSERT_EQ(rnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(rnet_ws_accept_key(nullptr, out), -1);
    EXPECT_EQ(rnet_ws_accept_key("abc", nullptr), -1);
    EXPECT_EQ(rnet_ws_accept_key("", out), -1);
    // The joined text may hold 127 bytes; the GUID takes 36.
    EXPECT_EQ(rnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
    EXPECT_EQ(std::strlen(out), 28u);
    // 92 + 36 = 128 is one byte over, so the key is refused instead of being cut.
    EXPECT_EQ(rnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
}

struct Capture {
    std::vector<std::vector<unsigned char>> sends;
    int result = 0;
};

// Stands in for the socket write: it copies the bytes, so a frame can be examined after the writer
// has returned, and answers with whatever result the test has set.
int capture_send(void* ctx, const void* bytes, size_t length)
{
    auto* c = static_cast<Capture*>(ctx);
    const auto* p = static_cast<const unsigned char*>(bytes);
    c->sends.emplace_back(p, p + length);
    return c->result;
}

TEST(WsWriteText, FramesEveryLengthFormInOneSend)
{
    struct Case {
        size_t length;
        int mask;
        size_t header;  // without the masking key
    };
    // Up to 125 the length sits in the second byte; from 126 to 65535 that byte holds 126 and two
    // more bytes carry the length. The cases stand on both sides of that border.
    const Case cases[] = {{0, 1, 2}, {125, 1, 2}, {126, 1, 4}, {4092, 1, 4}, {65535, 1, 4}, {126, 0, 4}, {5, 0, 2}};
    for (const Case& c : cases) {
        std::string text(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i)
            text[i] = char('a' + i % 26);
        Capture cap;
        ASSERT_EQ(rnet_ws_write_text_to(capture_send, &cap, text.c_str(), c.mask), 0);
        ASSERT_EQ(cap.sends.size(), 1u) << c.length;
        const auto& f = cap.sends[0];
        const size_t key_bytes = c.mask ? 4 : 0;
        ASSERT_EQ(f.size(), c.header + key_bytes + c.length);
        EXPECT_EQ(f[0], 0x81);
        EXPECT_EQ((f[1] & 0x80) != 0, c.mask != 0);
        // The 16-bit length is big-endian: 4092 arrives as 0x0F 0xFC, and 15 * 256 + 252 gives
        // 4092 again.
        const size_t declared = c.header == 2 ? size_t(f[1] & 0x7F) : size_t(f[2]) << 8 | f[3];
        EXPECT_EQ(c.header == 4 ? (f[1] & 0x7F) : 0, c.header == 4 ? 126 : 0);
        EXPECT_EQ(declared, c.length);
        std::string payload;
        // The key follows the header directly and repeats every four bytes; XOR with it a second
        // time restores the text.
        for (size_t i = 0; i < c.length; ++i)
            payload.push_back(char(f[c.header + key_bytes + i] ^ (c.mask ? f[c.header + (i & 3)] : 0)));
        EXPECT_EQ(payload, text);
    }
}

TEST(WsWriteText, RefusalsAndTheSendResult)
{
    Capture cap;
    EXPECT_EQ(rnet_ws_write_text_to(capture_send, &cap, std::string(65536, 'x').c_str(), 1), -1);
    EXPECT_EQ(rnet_ws_write_text_to(capture_send, &cap, nullptr, 1), -1);
    EXPECT_EQ(rnet_ws_write_text_to(nullptr, &cap, "x", 1), -1);
    // Checked before the failing send below, since that one does reach the callback and is
    // recorded.
    EXPECT_TRUE(cap.sends.empty());
    cap.result = -1;
    EXPECT_EQ(rnet_ws_write_text_to(capture_send, &cap, "x", 1), -1);
    // Two frames of one text get different masking keys (at least once in a few tries).
    cap.result = 0;
    cap.sends.clear();
    bool differ = false;
    for (int i = 0; i < 8 && !differ; ++i) {
        rnet_ws_write_text_to(capture_send, &cap, "same", 1);
        rnet_ws_write_text_to(capture_send, &cap, "same", 1);
        // Text and length are equal, so two frames can differ only through their masking keys.
        differ = cap.sends[cap.sends.size() - 1] != cap.sends[cap.sends.size() - 2];
    }
    EXPECT_TRUE(differ);
}

// Server-style frames written into one end of a socket pair, read back one by one.
TEST(WsReadText, ReadsOneFramePerCall)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto put = [&](std::initializer_list<unsigned char> head, const std::string& payload) {
        std::string f(head.begin(), head.end());
        f += payload;
        ASSERT_EQ(write(sv[1], f.data(), f.size()), ssize_t(f.size()));
    };
    char buf[16];
    int closed = -1;
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), 0);  // nothing waiting
    EXPECT_EQ(closed, 0);
    put({0x81, 5}, "hello");
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "hello");
    // A masked text is unmasked.
    put({0x81, 0x83, 1, 2, 3, 4}, std::string{char('a' ^ 1), char('b' ^ 2), char('c' ^ 3)});
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), 3);
    EXPECT_STREQ(buf, "abc");
    // A ping is seen and its payload left unread: the next read meets those bytes as a header.
    put({0x89, 0}, "");
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), 0);
    put({0x81, 126, 0, 15}, std::string(15, 'x'));  // the 16-bit length; 15 bytes fill 16 less one
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), 15);
    put({0x81, 16}, std::string(16, 'y'));  // one byte too many for the buffer
    // Refused once the header is read; the 16 payload bytes stay in the socket, which is why they
    // are drained next.
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 0);
    char drain[16];
    ASSERT_EQ(read(sv[0], drain, 16), 16);
    put({0x82, 1}, "b");
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), -1);
    ASSERT_EQ(read(sv[0], drain, 1), 1);
    put({0x81, 127}, std::string(8, '\0'));
    // 127 announces a 64-bit length, which is refused before its eight bytes are read.
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), -1);
    ASSERT_EQ(read(sv[0], drain, 8), 8);
    put({0x88, 0}, "");
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
    close(sv[1]);
    EXPECT_EQ(rnet_ws_read_text(sv[0], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
    close(sv[0]);
}

}  // namespace
