// TLS client over an already connected TCP socket. The peer is always verified: certificate chain
// against the system trust store (plus the PEM bundle named by RNET_TLS_CA_FILE, when set) and the
// host name. Errors come back as short texts in the caller's buffer.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RNetTls RNetTls;

// Runs the handshake and the peer check on the connected socket within timeout_ms (0 or less means
// 10,000 ms). Null on failure with the reason in err; the socket stays open for the caller to close.
RNetTls* rnet_tls_connect(int socket, const char* host, int timeout_ms, char* err, size_t err_size);
// Encrypts and sends every byte; 0, or -1 (the connection is then failed for good).
int rnet_tls_send_all(RNetTls* tls, const void* bytes, size_t length);
// At least 1: bytes returned; 0: the server ended the session; -2: nothing yet on a non-blocking
// socket (errno is EAGAIN); -1: a fatal error, a failed connection or a bad argument.
int rnet_tls_recv(RNetTls* tls, void* buffer, size_t size);
// Decrypted bytes waiting to be read.
size_t rnet_tls_pending(const RNetTls* tls);
// Sends the close notification when the connection is healthy and frees everything; the socket is
// left open. Null is allowed.
void rnet_tls_close(RNetTls* tls);
int rnet_tls_supported(void);

#ifdef __cplusplus
}
#endif
