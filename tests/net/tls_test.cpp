// The TLS client against the test lobby server and an in-test server, all on loopback inside the
// test's own network namespace; certificates are made when the test runs.
#include "lobby_fixture.h"
#include "psx/rnet_tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

using lobby_fixture::LobbyServer;
using lobby_fixture::TestCa;

namespace {

using Pki = lobby_fixture::TestPki;
Pki& pki() { return lobby_fixture::test_pki(); }

// Returns a connected socket that the caller must close, or -1 after closing it here.
int tcp_connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(RnetTls, TalksHttpToTheLobbyServer)
{
    LobbyServer server({"--cert", pki().good});
    ASSERT_TRUE(server.running());
    const int fd = tcp_connect(server.port());
    ASSERT_GE(fd, 0);
    // The old text shows that a successful connect empties the error buffer.
    char err[160] = "stale";
    RNetTls* tls = rnet_tls_connect(fd, "127.0.0.1", 30000, err, sizeof err);
    ASSERT_NE(tls, nullptr) << err;
    EXPECT_STREQ(err, "");
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(rnet_tls_send_all(tls, request.data(), request.size()), 0);
    std::string reply;
    char buf[512];
    // Reads until the result is 0 or negative, so the test relies on the server ending the session
    // after one reply.
    for (int n; (n = rnet_tls_recv(tls, buf, sizeof buf)) > 0;)
        reply.append(buf, size_t(n));
    // rfind from position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nok\n"), std::string::npos);
    // The server ended the session: reads keep saying so.
    EXPECT_EQ(rnet_tls_recv(tls, buf, sizeof buf), 0);
    // Bad arguments give -1, which keeps 0 reserved for the end of the session.
    EXPECT_EQ(rnet_tls_recv(tls, nullptr, 1), -1);
    EXPECT_EQ(rnet_tls_recv(tls, buf, 0), -1);
    // The TLS close comes first because its closing message still travels over fd, which remains
    // the caller's to close.
    rnet_tls_close(tls);
    close(fd);
    EXPECT_EQ(rnet_tls_supported(), 1);
}

TEST(RnetTls, RefusesBadArguments)
{
    char err[160];
    EXPECT_EQ(rnet_tls_connect(-1, "127.0.0.1", 100, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "TLS: bad socket or host");
    // A real but unconnected socket, so the host text is the only thing wrong and must be refused
    // before a handshake is tried.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    for (const std::string& host : {std::string(), std::string(256, 'h')}) {
        std::strcpy(err, "stale");
        EXPECT_EQ(rnet_tls_connect(fd, host.c_str(), 100, err, sizeof err), nullptr);
        EXPECT_STREQ(err, "TLS: bad socket or host") << host.size();
    }
    EXPECT_EQ(rnet_tls_connect(fd, nullptr, 100, err, sizeof err), nullptr);
    close(fd);
    EXPECT_EQ(rnet_tls_send_all(nullptr, "x", 1), -1);
    EXPECT_EQ(rnet_tls_pending(nullptr), 0u);
    rnet_tls_close(nullptr);
}

TEST(RnetTls, HandshakeFailuresGiveTheirText)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int timeout_ms;
        std::string text;
    };
    Pki& p = pki();
    const std::string wrong_host = p.ca.issue("wrong_host", "127.0.0.2");
    const std::string expired = p.ca.issue("expired", "127.0.0.1", -10, -1);
    // The address is right here; only the issuer is unknown to the client.
    const std::string unknown_ca = p.stranger.issue("unknown_ca", "127.0.0.1");
    // Builds the expected text with the OpenSSL verify code as eight hex digits: an expired
    // certificate, code 10, reads 0x0000000a.
    auto rejected = [](long code) {
        char t[80];
        std::snprintf(t, sizeof t, "TLS: server certificate rejected (0x%08lx)", code);
        return std::string(t);
    };
    // Only the silent server is meant to use up its time, so it gets 300 ms. The others should
    // fail through a certificate or an act of the server, and 20 seconds merely leaves room.
    const Case cases[] = {
        {"wrong host", {"--cert", wrong_host}, 20000, rejected(X509_V_ERR_IP_ADDRESS_MISMATCH)},
        {"expired", {"--cert", expired}, 20000, rejected(X509_V_ERR_CERT_HAS_EXPIRED)},
        {"unknown CA", {"--cert", unknown_ca}, 20000, rejected(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)},
        {"client certificate", {"--cert", p.good, "--client-ca", p.ca.cert_file()}, 20000,
         "TLS handshake: server asked for a client certificate"},
        {"close in the handshake", {"--cert", p.good, "--fault", "tls_close"}, 20000,
         "TLS handshake: connection closed or timed out"},
        {"silence", {"--cert", p.good, "--fault", "silent"}, 300, "TLS handshake: no answer from server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LobbyServer server(c.args);
        ASSERT_TRUE(server.running());
        const int fd = tcp_connect(server.port());
        ASSERT_GE(fd, 0);
        char err[160] = "stale";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rnet_tls_connect(fd, "127.0.0.1", c.timeout_ms, err, sizeof err), nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(std::string(err), c.text);
        // No wait past the budget (with room for a loaded machine).
        EXPECT_LT(took, std::chrono::milliseconds(c.timeout_ms + 2000));
        // The socket is the caller's and still open.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }
}

// A TLS server on the far end of a socket pair, run by a thread of the test; the client end is
// sv[0]. The destructor unblocks and joins the thread even when the test stopped early.
struct PairServer {
    SSL_CTX* ctx = nullptr;
    int sv[2] = {-1, -1};
    // Lets a body hold the session open until the test has made its checks; see wait_done.
    std::atomic<bool> done{false};
    std::thread thread;

    PairServer()
    {
        ctx = SSL_CTX_new(TLS_server_method());
        // The certificate chain and the private key are read from the same PEM file.
        SSL_CTX_use_certificate_chain_file(ctx, pki().good.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, pki().good.c_str(), SSL_FILETYPE_PEM);
        // A TLS 1.3 server would otherwise send session tickets after the handshake, and the
        // client would find records waiting that no test asked for.
        SSL_CTX_set_num_tickets(ctx, 0);
        // A local pair needs no port. The certificate check still works because the client
        // receives the host name as a separate argument.
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    }
    // Runs body(ssl) after a successful handshake.
    template <typename Body>
    void start(Body body)
    {
        // The handshake needs both ends active at once, so the server runs in its own thread while
        // the client blocks in the test's thread.
        thread = std::thread([this, body] {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, sv[1]);
            if (SSL_accept(ssl) == 1)
                body(ssl);
            // Leaves sv[1] open, since SSL_set_fd does not hand over the descriptor; the
            // destructor closes it.
            SSL_free(ssl);
        });
    }
    void wait_done()
    {
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void finish()
    {
        // The flag releases a body in wait_done, and the shutdown releases one blocked in a read
        // or in the handshake. Both must come before the join, or it could wait forever. After a
        // test has joined the thread itself, only the flag is set again.
        done.store(true);
        if (thread.joinable()) {
            shutdown(sv[0], SHUT_RDWR);
            thread.join();
        }
    }
    ~PairServer()
    {
        // Joining comes first because the thread uses the descriptors and the context released
        // below.
        finish();
        close(sv[0]);
        close(sv[1]);
        SSL_CTX_free(ctx);
    }
};

// An in-test TLS server on a socket pair's far end, counting the records it receives.
struct RecordCounter {
    std::atomic<int> app_records{0};
    // Needs no atomic: only the server thread sets and reads it, while app_records is also read by
    // the test.
    bool counting = false;
};

void count_records(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg)
{
    auto* rc = static_cast<RecordCounter*>(arg);
    // OpenSSL reports each record header separately, and its first byte is the outer type. Under
    // TLS 1.3 encrypted handshake records carry the application-data type too, so counting begins
    // only after SSL_accept has returned.
    if (!write_p && content_type == SSL3_RT_HEADER && len >= 5 && rc->counting &&
        static_cast<const unsigned char*>(buf)[0] == SSL3_RT_APPLICATION_DATA)
        ++rc->app_records;
}

TEST(RnetTls, SplitsLargeSendsIntoRecordsAndReportsNothingWaiting)
{
    PairServer ps;
    RecordCounter counter;
    std::atomic<size_t> received{0};
    ps.start([&](SSL* ssl) {
        SSL_set_msg_callback(ssl, count_records);
        SSL_set_msg_callback_arg(ssl, &counter);
        counter.counting = true;
        char buf[65536];
        size_t got = 0;
        // Stops on the byte total because the client keeps the connection open, so there is no end
        // of stream to wait for.
        while (received.load() < 40000 && SSL_read_ex(ssl, buf, sizeof buf, &got) == 1)
            received += got;
        // Without this wait the closing message could arrive early, and the client's read would
        // return 0 instead of -2.
        ps.wait_done();
        SSL_shutdown(ssl);
    });
    char err[160];
    RNetTls* tls = rnet_tls_connect(ps.sv[0], "127.0.0.1", 30000, err, sizeof err);
    ASSERT_NE(tls, nullptr) << err;
    // A TLS record holds at most 16,384 bytes of plaintext, so this has to be split.
    const std::string data(40000, 'd');
    EXPECT_EQ(rnet_tls_send_all(tls, data.data(), data.size()), 0);
    // Made non-blocking only after the send, so that a read with nothing waiting returns at once.
    fcntl(ps.sv[0], F_SETFL, fcntl(ps.sv[0], F_GETFL) | O_NONBLOCK);
    char buf[64];
    EXPECT_EQ(rnet_tls_recv(tls, buf, sizeof buf), -2);
    EXPECT_EQ(errno, EAGAIN);
    ps.done.store(true);
    // Once joined, the server has counted its last record and sent its closing message.
    ps.thread.join();
    EXPECT_EQ(received.load(), 40000u);
    EXPECT_EQ(counter.app_records.load(), 3);  // 16,384 + 16,384 + 7,232
    int r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((r = rnet_tls_recv(tls, buf, sizeof buf)) == -2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(rnet_tls_pending(tls), 0u);
    rnet_tls_close(tls);
}

TEST(RnetTls, CloseSendsTheNotificationAndAFatalErrorIsPermanent)
{
    // A healthy connection's close reaches the server as a close notification, not a bare end.
    {
        PairServer ps;
        // -1 is no result of SSL_get_error, so it would show that the body never ran.
        std::atomic<int> server_error{-1};
        ps.start([&](SSL* ssl) {
            char buf[16];
            // Blocks until the client closes. OpenSSL gives SSL_ERROR_ZERO_RETURN only for a
            // received close notification; a bare end of stream gives another code.
            server_error = SSL_get_error(ssl, SSL_read(ssl, buf, sizeof buf));
        });
        char err[160];
        RNetTls* tls = rnet_tls_connect(ps.sv[0], "127.0.0.1", 30000, err, sizeof err);
        ASSERT_NE(tls, nullptr) << err;
        rnet_tls_close(tls);
        ps.thread.join();
        EXPECT_EQ(server_error.load(), SSL_ERROR_ZERO_RETURN);
    }
    // Bytes that are no TLS record fail the connection for good: every later call is refused.
    {
        PairServer ps;
        ps.start([&](SSL*) {
            // The header announces 8 bytes and exactly 8 follow, so the client has a complete
            // record to read and fails when it cannot decrypt it. The bytes go straight to the
            // socket, past the SSL object, without the terminating zero.
            const char junk[] = "\x17\x03\x03\x00\x08garbage!";
            (void)!write(ps.sv[1], junk, sizeof junk - 1);
            // Keeps the far end open, so the client's -1 comes from the junk and not from a closed
            // connection.
            ps.wait_done();
        });
        char err[160];
        RNetTls* tls = rnet_tls_connect(ps.sv[0], "127.0.0.1", 30000, err, sizeof err);
        ASSERT_NE(tls, nullptr) << err;
        char buf[64];
        EXPECT_EQ(rnet_tls_recv(tls, buf, sizeof buf), -1);
        // The failure was found while reading, yet sending is refused as well: the error belongs
        // to the whole connection.
        EXPECT_EQ(rnet_tls_send_all(tls, "x", 1), -1);
        EXPECT_EQ(rnet_tls_recv(tls, buf, sizeof buf), -1);
        rnet_tls_close(tls);
    }
}

}  // namespace
