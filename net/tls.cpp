// TLS client on OpenSSL. The socket is driven through a small BIO of our own so that a send to a
// closed peer never raises SIGPIPE and so the handshake can tell "nothing arrived" from "closed
// part way". The handshake runs non-blocking against a deadline; the socket's mode is restored.
#include "psx/rnet_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace {

constexpr int kDefaultTimeoutMs = 10000;
constexpr int kSendWaitMs = 5000;

struct SocketBioState {
    int fd = -1;
    unsigned long long bytes_read = 0;
    bool write_failed = false;
    bool read_eof = false;
};

int bio_write(BIO* bio, const char* data, int length)
{
    auto* st = static_cast<SocketBioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = send(st->fd, data, size_t(length), MSG_NOSIGNAL);
    if (n >= 0)
        return int(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        st->write_failed = true;
    return -1;
}

int bio_read(BIO* bio, char* data, int length)
{
    auto* st = static_cast<SocketBioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = recv(st->fd, data, size_t(length), 0);
    if (n > 0) {
        st->bytes_read += static_cast<unsigned long long>(n);
        return int(n);
    }
    if (n == 0) {
        st->read_eof = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    return -1;
}

long bio_ctrl(BIO* bio, int cmd, long, void*)
{
    auto* st = static_cast<SocketBioState*>(BIO_get_data(bio));
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return st->read_eof ? 1 : 0;
    default: return 0;
    }
}

BIO_METHOD* socket_bio_method()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rnet socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
        }
        return m;
    }();
    return method;
}

// The extra trust bundle, read once.
const char* ca_file()
{
    static const std::string path = [] {
        const char* v = std::getenv("RNET_TLS_CA_FILE");
        return std::string(v ? v : "");
    }();
    return path.empty() ? nullptr : path.c_str();
}

uint64_t now_ms()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void set_err(char* err, size_t size, const char* text, unsigned long status)
{
    if (!err || !size)
        return;
    if (status)
        std::snprintf(err, size, "%s (0x%08lx)", text, status);
    else
        std::snprintf(err, size, "%s", text);
}

// The server asked for a client certificate: refuse to go on.
int refuse_client_cert(SSL*, X509**, EVP_PKEY**) { return -1; }

bool is_ip_literal(const char* host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Waits for the socket to become ready in the given direction; false on time-out or error.
bool wait_ready(int fd, short events, int timeout_ms)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

struct RNetTls {
    SSL* ssl = nullptr;
    SocketBioState io;
    bool peer_closed = false;
    bool failed = false;
};

namespace {

void free_tls(RNetTls* t)
{
    if (!t)
        return;
    SSL_free(t->ssl);  // frees the BIO too
    delete t;
}

struct ClientContext {
    SSL_CTX* ctx = nullptr;
    unsigned long status = 0;
};

// One client context per process: loading the trust store is the costly part of a connect, and a
// context serves any number of connections on any threads.
const ClientContext& client_context()
{
    static const ClientContext shared = [] {
        ClientContext c;
        ERR_clear_error();
        c.ctx = SSL_CTX_new(TLS_client_method());
        if (!c.ctx || SSL_CTX_set_default_verify_paths(c.ctx) != 1 ||
            (ca_file() && SSL_CTX_load_verify_locations(c.ctx, ca_file(), nullptr) != 1)) {
            c.status = ERR_peek_last_error();
            SSL_CTX_free(c.ctx);
            c.ctx = nullptr;
            return c;
        }
        SSL_CTX_set_verify(c.ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_min_proto_version(c.ctx, TLS1_2_VERSION);
        SSL_CTX_set_client_cert_cb(c.ctx, refuse_client_cert);
        // An end of stream without the close notification reads as the end of the session; the
        // lobby's messages are framed, so nothing can be cut silently.
        SSL_CTX_set_options(c.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(c.ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return c;
    }();
    return shared;
}

}  // namespace

extern "C" {

int rnet_tls_supported(void) { return 1; }

RNetTls* rnet_tls_connect(int socket, const char* host, int timeout_ms, char* err, size_t err_size)
{
    if (err && err_size)
        err[0] = '\0';
    if (socket < 0 || !host || !*host || std::strlen(host) >= 256) {
        set_err(err, err_size, "TLS: bad socket or host", 0);
        return nullptr;
    }
    const uint64_t deadline = now_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs);

    auto* t = new (std::nothrow) RNetTls;
    BIO_METHOD* method = socket_bio_method();
    if (!t || !method) {
        delete t;
        set_err(err, err_size, "TLS: out of memory", 0);
        return nullptr;
    }
    const ClientContext& shared = client_context();
    if (!shared.ctx) {
        set_err(err, err_size, "TLS: credentials unavailable", shared.status);
        free_tls(t);
        return nullptr;
    }
    t->io.fd = socket;
    t->ssl = SSL_new(shared.ctx);
    BIO* bio = t->ssl ? BIO_new(method) : nullptr;
    if (!bio) {
        set_err(err, err_size, "TLS: out of memory", 0);
        free_tls(t);
        return nullptr;
    }
    BIO_set_data(bio, &t->io);
    BIO_set_init(bio, 1);
    SSL_set_bio(t->ssl, bio, bio);
    if (SSL_set1_host(t->ssl, host) != 1) {
        set_err(err, err_size, "TLS: host name not representable", 0);
        free_tls(t);
        return nullptr;
    }
    if (!is_ip_literal(host) && SSL_set_tlsext_host_name(t->ssl, host) != 1) {
        set_err(err, err_size, "TLS: could not start the handshake", ERR_peek_last_error());
        free_tls(t);
        return nullptr;
    }

    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || (!(flags & O_NONBLOCK) && fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)) {
        set_err(err, err_size, "TLS: bad socket or host", 0);
        free_tls(t);
        return nullptr;
    }
    const char* failure = nullptr;
    unsigned long status = 0;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(t->ssl);
        if (r == 1)
            break;
        const int e = SSL_get_error(t->ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const uint64_t now = now_ms();
            const bool ready = now < deadline &&
                               wait_ready(socket, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, int(deadline - now));
            if (!ready) {
                failure = t->io.bytes_read ? "TLS handshake: connection closed or timed out"
                                           : "TLS handshake: no answer from server";
                break;
            }
            continue;
        }
        if (e == SSL_ERROR_WANT_X509_LOOKUP) {
            failure = "TLS handshake: server asked for a client certificate";
            break;
        }
        const long verify = SSL_get_verify_result(t->ssl);
        if (verify != X509_V_OK) {
            failure = "TLS: server certificate rejected";
            status = (unsigned long)verify;
        } else if (t->io.write_failed) {
            failure = "TLS handshake: send failed";
        } else if (t->io.read_eof || (e == SSL_ERROR_SYSCALL && !ERR_peek_error())) {
            failure = t->io.bytes_read ? "TLS handshake: connection closed or timed out"
                                       : "TLS handshake: no answer from server";
        } else {
            failure = "TLS handshake failed";
            status = ERR_peek_last_error();
        }
        break;
    }
    if (!(flags & O_NONBLOCK))
        fcntl(socket, F_SETFL, flags);
    if (!failure) {
        X509* cert = SSL_get1_peer_certificate(t->ssl);
        if (!cert)
            failure = "TLS: server sent no certificate";
        else if (SSL_get_verify_result(t->ssl) != X509_V_OK) {
            failure = "TLS: server certificate rejected";
            status = (unsigned long)SSL_get_verify_result(t->ssl);
        }
        X509_free(cert);
    }
    if (failure) {
        set_err(err, err_size, failure, status);
        t->failed = true;
        free_tls(t);
        return nullptr;
    }
    return t;
}

int rnet_tls_send_all(RNetTls* t, const void* bytes, size_t length)
{
    if (!t || t->failed || (!bytes && length))
        return -1;
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // Records carry at most 16 KiB; the library cuts larger writes into several.
        const int chunk = int(length > size_t(INT_MAX) ? size_t(INT_MAX) : length);
        ERR_clear_error();
        const int n = SSL_write(t->ssl, p, chunk);
        if (n > 0) {
            p += n;
            length -= size_t(n);
            continue;
        }
        const int e = SSL_get_error(t->ssl, n);
        if ((e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) &&
            wait_ready(t->io.fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, kSendWaitMs))
            continue;
        t->failed = true;
        return -1;
    }
    return 0;
}

int rnet_tls_recv(RNetTls* t, void* buffer, size_t size)
{
    if (!t || !buffer || size == 0 || t->failed)
        return -1;
    if (t->peer_closed && SSL_pending(t->ssl) == 0)
        return 0;
    size_t got = 0;
    ERR_clear_error();
    const int r = SSL_read_ex(t->ssl, buffer, size > size_t(INT_MAX) ? size_t(INT_MAX) : size, &got);
    if (r == 1)
        return int(got);
    switch (SSL_get_error(t->ssl, r)) {
    case SSL_ERROR_ZERO_RETURN:
        t->peer_closed = true;
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -2;
    default:
        t->failed = true;
        return -1;
    }
}

size_t rnet_tls_pending(const RNetTls* t) { return t ? size_t(SSL_pending(t->ssl)) : 0; }

void rnet_tls_close(RNetTls* t)
{
    if (!t)
        return;
    if (!t->failed) {
        ERR_clear_error();
        SSL_shutdown(t->ssl);  // sends the close notification once; the answer is not awaited
    }
    free_tls(t);
}

}  // extern "C"
