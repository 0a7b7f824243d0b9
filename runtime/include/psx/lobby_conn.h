// The lobby connection's inner entries, shared with the lobby's message layer: URL parsing, the
// send queue and the dispatcher each received text goes to.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOBBY_SEND_QUEUE_SLOTS 8
#define LOBBY_SEND_TEXT_MAX 8191
#define LOBBY_FRAME_BUFFER 4096

// Splits a ws:// or wss:// URL (or a bare host part) into host, port, path and the secure flag;
// host and path hold 128 bytes each. 0, or -1 for a null URL.
int parse_ws_url(const char* url, char* host, int* port, char* path, int* secure);
// Appends a text (cut at LOBBY_SEND_TEXT_MAX bytes) when a slot is free; drops it otherwise.
void queue_send(const char* text);
// Writes every queued text as one frame, in order, when the connection is open; then empties the
// queue.
void flush_pending(void);
// Takes one text message of the server (zero-ended, at most 4,092 bytes).
void handle_server_json(const char* json);
// Clears the client state but the identity (display name, disc fingerprint, game name and version).
void lobby_client_reset_keep_identity(void);
// The game version of the identity ("0.2.4" unless set).
const char* lobby_identity_game_version(void);
// Test seam: while set, the connect worker waits before resolving the host.
void lobby_test_hold_resolve(int hold);

#ifdef __cplusplus
}
#endif
