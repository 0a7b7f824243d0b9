// Account sign-in against the lobby server's /auth endpoints: the first sign-in goes through the
// identity provider's page in the user's browser; later ones answer a challenge with an
// HMAC-SHA-256 proof made from the stored credential, which never leaves the machine. Network work
// runs on one worker thread at a time; the caller's thread starts operations and reads the state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RNET_ACCOUNT_SIGNED_OUT 0
#define RNET_ACCOUNT_SIGNING_IN 1
#define RNET_ACCOUNT_SIGNED_IN 2
#define RNET_ACCOUNT_FAILED 3

// Where the credential file lives (up to 511 bytes); null or empty: "netplay_secret" in the working
// folder.
void rnet_account_set_secret_path(const char* path);
// Takes the server's host, port and TLS flag from the lobby URL (ws://, wss://, http://, https:// or
// a bare host) at every call; the first call also reads the credential file.
void rnet_account_init(const char* lobby_url);
// Once per frame: starts the stored-credential sign-in once per process when one is stored.
void rnet_account_pump(void);
// Starts a sign-in: the stored credential when it was not tried yet, else the browser. 0 or -1.
int rnet_account_login_begin(void);
// 0 signed out, 1 signing in, 2 signed in, 3 failed (see rnet_account_error). A guest reads as 0
// with empty texts.
int rnet_account_state(void);
// Texts stay valid until the calling thread's next call of the same function.
const char* rnet_account_handle(void);
const char* rnet_account_username(void);
const char* rnet_account_error(void);
// The session token for the lobby's "hello"; empty unless signed in.
const char* rnet_account_session(void);
// 1 unless the server said it offers no sign-in.
int rnet_account_available(void);
// Plays without an account: cancels a running browser sign-in; the stored credential is kept.
void rnet_account_play_as_guest(void);
// Revokes the credential at the server and forgets it. -1 while a guest or while a worker runs.
int rnet_account_sign_out(void);
// Asks the server for a new handle and waits up to 4 s for the answer. -1 while a guest, while a
// worker runs, for an empty name, or when the server refused it or could not be reached.
int rnet_account_set_handle(const char* name);

// Opens an http:// or https:// URL in the user's browser (xdg-open); 1, or 0 when refused or when
// no browser could be launched.
int rnet_open_url(const char* url);

// One POST of a JSON body to the lobby server's host: the HTTP status, or -1 the name did not
// resolve, -2 no address connected or the TLS handshake failed, -3 sending failed (or the request
// would pass 2,047 bytes), -4 a reply shorter than 12 bytes. The reply's body goes to reply
// (zero-ended, cut to reply_size).
int http_post(const char* path, const char* body, char* reply, size_t reply_size);

// SHA-256 (FIPS 180-4). Final frees the context; a context that could not be made gives zeros.
typedef struct RNetSha256 {
    void* md;
} RNetSha256;
void rnet_sha256_init(RNetSha256* ctx);
void rnet_sha256_update(RNetSha256* ctx, const void* data, size_t len);
void rnet_sha256_final(RNetSha256* ctx, uint8_t out[32]);
void rnet_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// HMAC-SHA-256 (RFC 2104) of message under key as 64 lower-case hex digits and a terminator.
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
// The proof the server checks: HMAC-SHA-256 of the nonce keyed by the hex SHA-256 of the credential.
void rnet_account_proof(const char* credential, const char* nonce, char out[65]);

// Test seams: waits for a running worker (cancelling it) and forgets everything, as at process start.
void rnet_account_test_reset(void);
// Waits for the last worker to end (without cancelling it).
void rnet_account_test_join(void);
// Non-zero: no worker thread can be made, as on a system out of threads.
void rnet_account_test_refuse_threads(int refuse);
// The server endpoint taken from the last URL: host (192 bytes), port, TLS flag.
void rnet_account_test_endpoint(char* host, int* port, int* secure);

#ifdef __cplusplus
}
#endif
