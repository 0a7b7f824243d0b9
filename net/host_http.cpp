// One HTTP/1.1 exchange with the home router over a non-blocking TCP socket: connect, send, receive
// until the connection closes or the announced content has arrived, bounded by a deadline. Each
// call does what the socket allows at once and returns.
#include "host_port_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One byte of the buffer is kept for the terminating zero.
constexpr size_t kResponseMax = RNET_HTTP_RESPONSE_BYTES - 1;

// Any socket value of zero or more counts as an open descriptor that the request owns, so a
// request without one must hold -1. Writing -1 back makes a second call harmless.
void close_connection(RNetHttpRequest* req)
{
    if (req->socket >= 0) {
        close(req->socket);
        req->socket = -1;
    }
}

// Ends the exchange but keeps both buffers; http_reset frees the request text and http_free also
// the response. The state is returned so that http_pump can leave with it in one statement.
uint32_t fail(RNetHttpRequest* req)
{
    close_connection(req);
    req->state = RNET_HTTP_FAILED;
    return req->state;
}

// Ends the exchange with whatever has been received. The terminating zero fits because received
// never exceeds kResponseMax. The split decides between complete and failed, so a connection
// closed halfway through a header also ends here.
uint32_t finish(RNetHttpRequest* req)
{
    close_connection(req);
    req->response[req->received] = '\0';
    http_scan_headers(req);
    uint32_t status = 0;
    if (rnet_hr_http_split(req->response, req->received, &status, nullptr, nullptr)) {
        req->status = status;
        req->state = RNET_HTTP_COMPLETE;
    } else {
        req->state = RNET_HTTP_FAILED;
    }
    return req->state;
}

// True once the announced body is in: with a 120-byte header and a content length of 300, at 420
// received bytes. A length of 0 means that none is known, and the answer then ends when the
// connection closes.
bool content_arrived(const RNetHttpRequest* req)
{
    return req->header_length && req->content_length && req->received >= req->header_length + req->content_length;
}

}  // namespace

extern "C" {

// Brings the request back to idle but keeps the response buffer, which http_begin uses again.
// header_length must return to 0, or http_scan_headers would skip the next answer.
void http_reset(RNetHttpRequest* req)
{
    if (!req)
        return;
    close_connection(req);
    std::free(req->request);
    req->request = nullptr;
    req->request_length = 0;
    req->sent = 0;
    req->received = 0;
    req->content_length = 0;
    req->header_length = 0;
    req->deadline = 0;
    req->status = 0;
    req->state = RNET_HTTP_IDLE;
}

// Frees the buffers, not the structure itself. The request can be used again, since http_begin
// allocates a response buffer when there is none.
void http_free(RNetHttpRequest* req)
{
    if (!req)
        return;
    http_reset(req);
    std::free(req->response);
    req->response = nullptr;
}

// Runs after each read and does nothing until the blank line that ends the header is in; after
// that the first result stands.
void http_scan_headers(RNetHttpRequest* req)
{
    if (!req || req->header_length || !req->response)
        return;
    // The search starts at the beginning each time, as the four separator bytes may be split over
    // two reads. It goes by length because the buffer has no terminating zero yet.
    const void* end = memmem(req->response, req->received, "\r\n\r\n", 4);
    if (!end)
        return;
    // The 4 counts the separator itself, so the body starts exactly at header_length.
    req->header_length = size_t(static_cast<const char*>(end) - req->response) + 4;
    static const char kName[] = "content-length:";
    const size_t name_len = sizeof kName - 1;
    for (size_t i = 0; i + name_len <= req->header_length; ++i) {
        if (strncasecmp(req->response + i, kName, name_len) != 0)
            continue;
        size_t j = i + name_len;
        while (j < req->header_length && (req->response[j] == ' ' || req->response[j] == '\t'))
            ++j;
        size_t value = 0;
        // Anything past the buffer can never arrive, so larger values need not be told apart.
        for (; j < req->header_length && req->response[j] >= '0' && req->response[j] <= '9'; ++j)
            if (value <= RNET_HTTP_RESPONSE_BYTES)
                value = value * 10 + size_t(req->response[j] - '0');
        req->content_length = value;
        break;
    }
}

// Returns 0 once a connection is under way and -1 otherwise, which leaves the request idle. A
// soap_action makes it a POST with the body; without one it is a GET and the body is ignored. The
// strings are copied into the request text, so the caller need not keep them.
int http_begin(RNetHttpRequest* req, const char* url, const char* soap_action, const char* body, uint32_t timeout_ms)
{
    if (!req || !url)
        return -1;
    http_reset(req);
    char host[128];
    char path[512];
    uint16_t port = 0;
    sockaddr_in to{};
    if (!url_parts(url, host, &port, path) || rnet_os_resolve_sockaddr(host, port, &to) != 0)
        return -1;
    if (!req->response) {
        req->response = static_cast<char*>(std::malloc(RNET_HTTP_RESPONSE_BYTES));
        if (!req->response)
            return -1;
    }
    const char* b = body ? body : "";
    // This pass only measures. Its formats and arguments must match those of the writing pass
    // below, or the text would be cut short or its length be wrong.
    int n = soap_action
                ? std::snprintf(nullptr, 0,
                                "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: recomp-net\r\nContent-Type: text/xml; "
                                "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: "
                                "close\r\n\r\n%s",
                                path, host, unsigned(port), soap_action, unsigned(std::strlen(b)), b)
                : std::snprintf(nullptr, 0,
                                "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: recomp-net\r\nAccept: "
                                "text/xml\r\nConnection: close\r\n\r\n",
                                path, host, unsigned(port));
    if (n <= 0)
        return -1;
    req->request = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!req->request)
        return -1;
    if (soap_action)
        std::snprintf(req->request, size_t(n) + 1,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: recomp-net\r\nContent-Type: text/xml; "
                      "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s",
                      path, host, unsigned(port), soap_action, unsigned(std::strlen(b)), b);
    else
        std::snprintf(req->request, size_t(n) + 1,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: recomp-net\r\nAccept: text/xml\r\nConnection: "
                      "close\r\n\r\n",
                      path, host, unsigned(port));
    // Leaves out the terminating zero, which is therefore not sent.
    req->request_length = size_t(n);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        http_reset(req);
        return -1;
    }
    // Stored before connecting, so that http_reset closes the socket if the connect fails.
    req->socket = s;
    int r;
    do
        r = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (r != 0 && errno == EINTR);
    // EINPROGRESS is the usual result on a non-blocking socket. A connect that succeeds at once
    // takes the same path, and http_pump then finds the socket writable.
    if (r != 0 && errno != EINPROGRESS) {
        http_reset(req);
        return -1;
    }
    // One deadline covers connecting, sending and receiving together.
    req->deadline = rnet_os_monotonic_ms() + timeout_ms;
    req->state = RNET_HTTP_CONNECTING;
    return 0;
}

// Goes through as many phases as the socket allows in one call and returns the state reached.
// Idle, complete and failed requests are left as they are, so calling it again is harmless.
uint32_t http_pump(RNetHttpRequest* req)
{
    if (!req)
        return RNET_HTTP_FAILED;
    if (req->state == RNET_HTTP_IDLE || req->state == RNET_HTTP_COMPLETE || req->state == RNET_HTTP_FAILED)
        return req->state;
    // On timeout, a request that already has its whole header is finished with the bytes so far;
    // any other fails.
    if (rnet_os_monotonic_ms() >= req->deadline)
        return req->state == RNET_HTTP_RECEIVING && req->header_length ? finish(req) : fail(req);
    if (req->state == RNET_HTTP_CONNECTING) {
        pollfd p{req->socket, POLLOUT, 0};
        if (poll(&p, 1, 0) < 0)
            return fail(req);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail(req);
        if (!(p.revents & POLLOUT))
            return req->state;
        int err = 0;
        socklen_t len = sizeof err;
        // A writable socket only says that the connect has ended; SO_ERROR tells whether it
        // succeeded.
        if (getsockopt(req->socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return fail(req);
        req->state = RNET_HTTP_SENDING;
    }
    if (req->state == RNET_HTTP_SENDING) {
        while (req->sent < req->request_length) {
            // The socket may take only part of the text, so sent keeps the offset for the next
            // round or call. MSG_NOSIGNAL turns a closed connection into an error instead of a
            // SIGPIPE.
            ssize_t n = send(req->socket, req->request + req->sent, req->request_length - req->sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return req->state;
                return fail(req);
            }
            req->sent += size_t(n);
        }
        req->state = RNET_HTTP_RECEIVING;
    }
    while (req->state == RNET_HTTP_RECEIVING) {
        // Checked before reading, because recv with no room left would return 0 and look like a
        // closed connection.
        if (req->received >= kResponseMax)
            return finish(req);
        ssize_t n = recv(req->socket, req->response + req->received, kResponseMax - req->received, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return req->state;
            // A reset after a whole header still leaves an answer to read.
            return req->header_length ? finish(req) : fail(req);
        }
        if (n == 0)
            return finish(req);
        req->received += size_t(n);
        // Must come before content_arrived, which relies on the header and content lengths found
        // here.
        http_scan_headers(req);
        if (content_arrived(req))
            return finish(req);
    }
    return req->state;
}

}  // extern "C"
