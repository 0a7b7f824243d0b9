// WebSocket text frames (RFC 6455) for the lobby connection, the handshake's accept value and the
// SHA-1 under it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest text a frame is written for (the 8-byte length form is never written).
#define RNET_WS_MAX_TEXT 65535

// Sends length bytes through ctx; 0 when every byte went out.
typedef int (*RNetWsSendFn)(void* ctx, const void* bytes, size_t length);

// One single-frame text message, masked when mask is non-zero, built in one buffer and passed to
// the send function in one call. -1 for a null text or function, a text over RNET_WS_MAX_TEXT
// bytes or no memory; else the send function's result.
int rnet_ws_write_text_to(RNetWsSendFn send, void* ctx, const char* text, int mask);
// The same through fd_send_all on a socket.
int rnet_ws_write_text(int socket, const char* text, int mask);
// Reads one frame from a blocking socket into buffer (zero-ended): its length; 0 when nothing is
// waiting or a ping was seen; -1 with *closed set when the peer closed or sent a close frame; -1
// for any other frame, the 8-byte length form, a payload that does not fit or a short read.
int rnet_ws_read_text(int socket, char* buffer, size_t size, int* closed);
// Writes base64(SHA-1(key + GUID)) (28 characters and a terminator) to out; 0, or -1 for a null
// argument or a joined text that is empty or longer than 127 bytes.
int rnet_ws_accept_key(const char* key, char* out);
void rnet_sha1(const void* bytes, size_t length, uint8_t digest[20]);
// Sends every byte, retrying interrupted calls and waiting up to 5,000 ms whenever the socket's
// buffer is full; 0, or -1 on an error, a send of zero bytes or the wait running out.
int fd_send_all(int socket, const void* bytes, size_t length);

#ifdef __cplusplus
}
#endif
