// Account sign-in: the state record, the credential file, the four worker modes, the browser launch
// and the proof. The worker is the only writer of the texts while it runs; every text is written
// and read under one lock, and readers get a copy of their own, so the caller's thread never sees
// a text half-written. The flags are atomics.
#include "psx/rnet_account.h"

#include "psx/host_fs.h"
#include "psx/rnet_os.h"
#include "psx/rnet_tls.h"
#include "psx/rnet_ws.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// Runs each sign-in task on a single worker thread: the public calls check the flags and hand
// start_worker a mode, then auth_worker talks to the server through http_post, puts the results in
// g_acct and clears worker_running last. There is no callback; the caller polls rnet_account_state
// and the text getters. rnet_account_init comes first, since it sets the server and loads the
// stored credential, after which rnet_account_pump starts the stored sign-in once. In guest mode
// the state and text getters report a signed-out, empty account while the record keeps its data.
extern char** environ;

namespace {

constexpr char kDefaultSecretFile[] = "netplay_secret";
// The longest line that parses is 63 + 1 + 95 = 159 bytes, so this limit leaves room for it and
// its line end.
constexpr size_t kSecretFileMax = 167;
constexpr int kDefaultPort = 8765;
// 150 polls with 2 s between them give the player about five minutes, plus the time the requests
// take.
constexpr int kPollLimit = 150;
constexpr int kPollWaitSlices = 8;      // 2 s between polls ...
constexpr uint64_t kPollSliceMs = 250;  // ... with cancel checked this often
constexpr int kStoredAttempts = 3;
// The wait before each attempt. The first entry is not used, because attempt 0 starts without
// waiting.
constexpr uint64_t kStoredRetryMs[kStoredAttempts] = {0, 250, 750};
constexpr int kCancelWaitChecks = 40;
constexpr uint32_t kCancelWaitMicros = 50000;
constexpr int kHandleWaitChecks = 400;
constexpr uint32_t kHandleWaitMicros = 10000;
constexpr int kBrowserExitWaitMs = 3000;
constexpr int kHttpTimeoutMs = 5000;
constexpr size_t kRequestMax = 2047;
constexpr size_t kReplyMax = 4094;

enum Mode { kModeBrowser = 1, kModeStored = 2, kModeHandle = 3, kModeSignOut = 4 };

// The texts, host, port and secure are guarded by g_mu, and the flags shared with the worker are
// atomics. initialised and stored_tried are plain integers used without the lock, so the public
// calls that start work belong on one thread. The array sizes are limits too: parse_secret_line
// rejects what would not fit its field.
struct AccountState {
    char host[192];
    int port;
    int secure;
    std::atomic<int> state;
    std::atomic<int> unavailable;
    std::atomic<int> cancel;
    std::atomic<int> worker_running;
    char credential[96];
    char session[1024];
    char account_id[64];
    char handle[64];
    char username[64];
    char error[192];
    char code[128];
    char requested_handle[64];
    std::atomic<int> worker_mode;
    int initialised;
    int stored_tried;
    std::atomic<int> guest;
};

// Never destroyed: a worker may still be running while the process exits.
AccountState& g_acct = *new AccountState{};
// Holds the latest worker, which stays joinable after it ends. start_worker joins it before
// assigning a new one, because assigning over a joinable std::thread terminates the process.
std::thread& g_worker = *new std::thread;
std::atomic<int> g_refuse_threads{0};  // a test's stand-in for a system out of threads
std::mutex& g_mu = *new std::mutex;
char g_secret_path[512];

// Copies text into a field of size bytes, cut to fit and always zero-ended.
void copy_cut(char* field, size_t size, const char* text)
{
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        std::memcpy(field, text, n);
    field[n] = '\0';
}

// The size comes from the array type, so the cut follows the field when its size changes. g_mu is
// not recursive: callers must not hold it here or in get_text.
template <size_t N>
void set_text(char (&field)[N], const char* text)
{
    std::lock_guard<std::mutex> lock(g_mu);
    copy_cut(field, N, text);
}

template <size_t N>
std::string get_text(const char (&field)[N])
{
    std::lock_guard<std::mutex> lock(g_mu);
    return std::string(field);
}

bool has_stored_credential()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_acct.credential[0] && g_acct.account_id[0];
}

std::string secret_path()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return g_secret_path[0] ? std::string(g_secret_path) : std::string(kDefaultSecretFile);
}

void set_error(const char* text) { set_text(g_acct.error, text); }

// The worker writes its texts before the state, so a reader that sees the state sees them too.
void fail_with(const char* text)
{
    set_error(text);
    g_acct.state.store(RNET_ACCOUNT_FAILED);
}

// Reads up to kSecretFileMax bytes; false when there is no readable regular file.
bool read_secret_file(const std::string& path, std::string& out, mode_t* mode)
{
    const int fd = host_fs_open_regular(path.c_str());
    if (fd < 0)
        return false;
    struct stat st {};
    if (mode)
        *mode = fstat(fd, &st) == 0 ? st.st_mode & 0777 : 0600;
    char buf[kSecretFileMax];
    // read may return fewer bytes than asked or be interrupted by a signal, so the loop runs until
    // the buffer is full or the file ends. A read error also ends it, and what arrived by then
    // goes to the parser.
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    out.assign(buf, got);
    return true;
}

// "<account id> <credential>" up to the first line end. Anything else (no blank, a field too long
// for its record, control bytes) is not a credential; the file is then left alone.
bool parse_secret_line(const std::string& text, std::string& id, std::string& credential)
{
    const size_t end = text.find_first_of("\r\n");
    const std::string line = text.substr(0, end);
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F)
            return false;
    // Only the first blank splits: "abc x y" gives the id "abc" and the credential "x y". Checking
    // the lengths here keeps copy_cut from storing a shortened credential later.
    id = line.substr(0, blank);
    credential = line.substr(blank + 1);
    return !id.empty() && id.size() < sizeof g_acct.account_id && !credential.empty() &&
           credential.size() < sizeof g_acct.credential;
}

bool publish_secret(const std::string& path, const std::string& contents)
{
    char err[640];
    if (host_fs_publish_mode(path.c_str(), contents.data(), contents.size(), 0600, err, sizeof err))
        return true;
    std::fprintf(stderr, "rnet_account: could not store the sign-in: %s\n", err);
    return false;
}

// The first read: the configured file, else the working folder's, which then moves to the
// configured place (removed only once the copy is published, so signing out stays signed out).
// A file readable by others is rewritten owner-only.
void load_secret_file()
{
    const std::string path = secret_path();
    std::string text;
    mode_t mode = 0600;
    bool found = read_secret_file(path, text, &mode);
    if (!found && path != kDefaultSecretFile && read_secret_file(kDefaultSecretFile, text, nullptr)) {
        found = true;
        // When publishing fails, the old file stays where it is, and the text already read still
        // serves as the sign-in for this run.
        if (publish_secret(path, text)) {
            unlink(kDefaultSecretFile);
            mode = 0600;
        }
    }
    if (!found)
        return;
    std::string id, credential;
    if (!parse_secret_line(text, id, credential)) {
        std::fprintf(stderr, "rnet_account: %s holds no usable sign-in; ignored\n", path.c_str());
        return;
    }
    // The mask covers the group and other bits: 0644 leaves 044 and causes a rewrite, 0600 leaves
    // 0.
    if (mode & 077)
        publish_secret(path, text);
    std::lock_guard<std::mutex> lock(g_mu);
    copy_cut(g_acct.account_id, sizeof g_acct.account_id, id.c_str());
    copy_cut(g_acct.credential, sizeof g_acct.credential, credential.c_str());
}

// Writes the credential file and keeps both values; 0 when the file could not be written.
int secret_store(const char* account_id, const char* credential)
{
    {
        // The record is updated first and keeps the values even when the file cannot be written,
        // so the sign-in lasts for this run. The inner scope ends before secret_path is called,
        // because that function takes g_mu itself.
        std::lock_guard<std::mutex> lock(g_mu);
        copy_cut(g_acct.account_id, sizeof g_acct.account_id, account_id);
        copy_cut(g_acct.credential, sizeof g_acct.credential, credential);
    }
    return publish_secret(secret_path(), std::string(account_id) + " " + credential + "\n") ? 1 : 0;
}

void secret_forget()
{
    const std::string path = secret_path();
    // A file that is already gone is the wanted result, so ENOENT is not reported. The record is
    // emptied whether or not the deletion worked.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "rnet_account: could not delete %s: %s\n", path.c_str(), std::strerror(errno));
    std::lock_guard<std::mutex> lock(g_mu);
    g_acct.account_id[0] = '\0';
    g_acct.credential[0] = '\0';
}

// JSON string text: a quote or backslash gets a backslash, bytes below 0x20 are dropped, and the
// result stops before it would pass max bytes (never inside an escape pair).
std::string json_escape(const char* text, size_t max)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20)
            continue;
        // An escape pair counts as two bytes: with max 3, the letters ab followed by a quote come
        // out as ab, since 2 + 2 passes 3.
        const size_t need = (c == '"' || c == '\\') ? 2 : 1;
        if (out.size() + need > max)
            break;
        if (need == 2)
            out.push_back('\\');
        out.push_back(char(c));
    }
    return out;
}

// The string value of the first occurrence of "key"; true only for a non-empty value. Escapes:
// \n, \r, \t, and a backslash before anything else yields that character.
bool json_str(const char* json, const char* key, char* out, size_t size)
{
    // Finds the key by plain text search, without regard to nesting: when the first match is not
    // followed by a colon and a string, it gives up instead of looking further. Emptying out first
    // means a failed lookup leaves an empty text, which take_profile stores as such.
    if (!out || !size)
        return false;
    out[0] = '\0';
    if (!json || !key)
        return false;
    const std::string quoted = std::string("\"") + key + "\"";
    const char* p = std::strstr(json, quoted.c_str());
    if (!p)
        return false;
    p += quoted.size();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p++ != ':')
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p++ != '"')
        return false;
    size_t n = 0;
    for (; *p && *p != '"'; ++p) {
        char c = *p;
        if (c == '\\') {
            ++p;
            if (!*p)
                break;
            c = *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 't' ? '\t' : *p;
        }
        // A value too long for out is cut, but the scan goes on to the closing quote and the cut
        // value counts as found. Without a closing quote, as in a truncated reply, out is emptied
        // instead.
        if (n + 1 < size)
            out[n++] = c;
    }
    if (*p != '"') {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return n > 0;
}

bool rejected_status(int status) { return status == 401 || status == 403 || status == 404; }

bool cancelled() { return g_acct.cancel.load() != 0; }

// Waits on the library's monotonic clock (which tests may step), checking cancel as it goes; false
// when cancelled.
bool wait_ms(uint64_t ms)
{
    const uint64_t deadline = rnet_os_monotonic_ms() + ms;
    for (;;) {
        if (cancelled())
            return false;
        const uint64_t now = rnet_os_monotonic_ms();
        if (now >= deadline)
            return true;
        // Sleeping at most 10 ms at a time keeps the reaction to cancel quick and notices a clock
        // that was stepped: with 250 ms left it sleeps 10, with 4 left it sleeps 4.
        const uint64_t left = deadline - now;
        rnet_os_sleep_micros(uint32_t((left < 10 ? left : 10) * 1000));
    }
}

struct Credential {
    std::string id;
    std::string secret;
};

Credential stored_credential()
{
    std::lock_guard<std::mutex> lock(g_mu);
    return {g_acct.account_id, g_acct.credential};
}

// A nonce from /auth/challenge: the status, with the nonce filled on 200 (empty when missing).
int fetch_nonce(const Credential& cred, char* nonce, size_t size)
{
    char reply[1024];
    const std::string body = "{\"player_id\":\"" + json_escape(cred.id.c_str(), 126) + "\"}";
    const int status = http_post("/auth/challenge", body.c_str(), reply, sizeof reply);
    nonce[0] = '\0';
    if (status == 200)
        json_str(reply, "nonce", nonce, size);
    return status;
}

// Returns an object without its closing brace, so that run_set_handle can append the handle; the
// other callers add the brace themselves. The secret itself stays out of the body, which carries
// the proof derived from it.
std::string proof_body(const Credential& cred, const char* nonce)
{
    char proof[65];
    rnet_account_proof(cred.secret.c_str(), nonce, proof);
    return "{\"player_id\":\"" + json_escape(cred.id.c_str(), 126) + "\",\"nonce\":\"" + json_escape(nonce, 512) +
           "\",\"proof\":\"" + proof + "\"";
}

void take_profile(const char* reply, bool with_session)
{
    char value[1024];
    // A field missing from the reply clears the stored one, because json_str empties value.
    // Without with_session the stored session is left as it was.
    if (with_session) {
        json_str(reply, "session", value, sizeof value);
        set_text(g_acct.session, value);
    }
    json_str(reply, "handle", value, sizeof value);
    set_text(g_acct.handle, value);
    json_str(reply, "discord_username", value, sizeof value);
    set_text(g_acct.username, value);
}

void run_browser_sign_in()
{
    char reply[2048];
    char url[1024], code[128];
    int status = http_post("/auth/discord/start", "{}", reply, sizeof reply);
    if (status == 200 && json_str(reply, "url", url, sizeof url) && json_str(reply, "code", code, sizeof code)) {
        g_acct.unavailable.store(0);
        set_text(g_acct.code, code);
    } else if (status == 503) {
        g_acct.unavailable.store(1);
        fail_with("This lobby server does not offer Discord sign-in.");
        return;
    } else {
        fail_with("Could not reach the lobby server to start the sign-in.");
        return;
    }
    if (!rnet_open_url(url)) {
        fail_with("Could not launch a browser. Check your default browser setup, then press Retry.");
        return;
    }
    const std::string body = "{\"code\":\"" + json_escape(code, 158) + "\"}";
    for (int poll = 0; poll < kPollLimit; ++poll) {
        if (cancelled())
            return;
        status = http_post("/auth/discord/poll", body.c_str(), reply, sizeof reply);
        // 202 means the player has not finished yet. Eight waits of 250 ms make up the 2 s, and a
        // cancel ends the worker within one of them. The state is then left alone, for whoever
        // cancelled to deal with.
        if (status == 202) {
            for (int i = 0; i < kPollWaitSlices; ++i)
                if (!wait_ms(kPollSliceMs))
                    return;
            continue;
        }
        char session[1024];
        // A 200 without a session token has signed nobody in.
        if (status == 200 && json_str(reply, "session", session, sizeof session)) {
            // The player may have switched to guest while the request was under way; the reply is
            // then dropped and nothing of it is stored.
            if (g_acct.guest.load()) {
                g_acct.state.store(RNET_ACCOUNT_SIGNED_OUT);
                return;
            }
            take_profile(reply, true);
            char secret[96], player[64];
            // The credential is optional in the reply. Without it, or when its file cannot be
            // written, the player is still signed in through the session.
            if (json_str(reply, "netplay_secret", secret, sizeof secret) &&
                json_str(reply, "player_id", player, sizeof player))
                secret_store(player, secret);
            g_acct.state.store(RNET_ACCOUNT_SIGNED_IN);
            return;
        }
        std::fprintf(stderr, "rnet_account: poll ended with HTTP %d %s\n", status, reply);
        if (status == 403 && std::strstr(reply, "expired"))
            fail_with("That sign-in expired before it finished. Press Retry to start a new one.");
        else if (status < 0)
            fail_with("Lost contact with the lobby server during sign-in. Press Retry.");
        else
            fail_with("Discord sign-in did not complete. Press Retry.");
        return;
    }
    if (cancelled())
        return;
    fail_with("Discord did not answer in time. Press Retry.");
}

void run_stored_sign_in()
{
    // Separates a refused credential, which is forgotten, from an outage, which keeps it for the
    // next run. An empty record or a status of 401, 403 or 404 sets it; other failures lead to the
    // next attempt.
    bool rejected = false;
    for (int attempt = 0; attempt < kStoredAttempts && !rejected; ++attempt) {
        if (attempt > 0 && (cancelled() || !wait_ms(kStoredRetryMs[attempt]) || cancelled()))
            return;
        const Credential cred = stored_credential();
        if (cred.id.empty() || cred.secret.empty()) {
            rejected = true;
            break;
        }
        // Each attempt fetches a new nonce, so a proof is not carried over from the failed attempt
        // before it.
        char nonce[512];
        int status = fetch_nonce(cred, nonce, sizeof nonce);
        if (rejected_status(status)) {
            rejected = true;
            break;
        }
        if (status != 200 || !nonce[0])
            continue;
        char reply[2048];
        status = http_post("/auth/session", (proof_body(cred, nonce) + "}").c_str(), reply, sizeof reply);
        if (status == 200) {
            take_profile(reply, true);
            // A 200 without a session token counts as a failed attempt, so it is retried and does
            // not sign anyone in.
            if (!get_text(g_acct.session).empty()) {
                g_acct.state.store(RNET_ACCOUNT_SIGNED_IN);
                return;
            }
            continue;
        }
        if (rejected_status(status))
            rejected = true;
    }
    set_text(g_acct.session, "");
    if (!rejected) {
        fail_with("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        return;
    }
    // For a guest the refused credential stays in the record and on disk; otherwise it is deleted,
    // so it is not tried again.
    if (!g_acct.guest.load())
        secret_forget();
    g_acct.state.store(RNET_ACCOUNT_SIGNED_OUT);
}

void run_set_handle()
{
    // Reports a failure through the error text alone, which rnet_account_set_handle reads after
    // waiting. The state is not touched, so a refused name does not sign the player out.
    const Credential cred = stored_credential();
    if (cred.id.empty() || cred.secret.empty()) {
        set_error("Sign in before changing your name.");
        return;
    }
    char nonce[512];
    if (fetch_nonce(cred, nonce, sizeof nonce) != 200 || !nonce[0]) {
        set_error("Could not reach the lobby server.");
        return;
    }
    const std::string body =
        proof_body(cred, nonce) + ",\"handle\":\"" + json_escape(get_text(g_acct.requested_handle).c_str(), 158) + "\"}";
    char reply[512];
    if (http_post("/auth/handle", body.c_str(), reply, sizeof reply) != 200) {
        set_error("That name can't be used. Please pick another one.");
        return;
    }
    char handle[64];
    if (json_str(reply, "handle", handle, sizeof handle))
        set_text(g_acct.handle, handle);
}

void run_sign_out()
{
    const Credential cred = stored_credential();
    // Revoking on the server is tried once and its result is ignored: the local credential,
    // session and profile are cleared either way, so signing out also works offline.
    if (!cred.id.empty() && !cred.secret.empty()) {
        char nonce[512];
        if (fetch_nonce(cred, nonce, sizeof nonce) == 200 && nonce[0]) {
            char reply[512];
            http_post("/auth/secret/revoke", (proof_body(cred, nonce) + "}").c_str(), reply, sizeof reply);
        }
    }
    secret_forget();
    set_text(g_acct.session, "");
    set_text(g_acct.handle, "");
    set_text(g_acct.username, "");
    g_acct.state.store(RNET_ACCOUNT_SIGNED_OUT);
}

void auth_worker(int mode)
{
    switch (mode) {
    case kModeBrowser: run_browser_sign_in(); break;
    case kModeStored: run_stored_sign_in(); break;
    case kModeHandle: run_set_handle(); break;
    case kModeSignOut: run_sign_out(); break;
    default: break;
    }
    // Cleared after the texts and the state are written: once this reads 0, start_worker may join
    // the thread and rnet_account_set_handle may read the outcome.
    g_acct.worker_running.store(0);
}

// 0 when the worker started; -1 when one runs or no thread could be made.
int start_worker(int mode)
{
    if (g_acct.worker_running.load())
        return -1;
    // The last worker cleared its flag as its very last act: joining it is immediate.
    if (g_worker.joinable())
        g_worker.join();
    // Set before the thread exists, because a short task could finish and clear the flag before
    // start_worker returns; setting it afterwards would leave it stuck at 1. The catch below takes
    // it back when no thread was made.
    g_acct.worker_running.store(1);
    g_acct.worker_mode.store(mode);
    try {
        if (g_refuse_threads.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        g_worker = std::thread(auth_worker, mode);
    } catch (const std::system_error&) {
        g_acct.worker_running.store(0);
        return -1;
    }
    return 0;
}

bool wait_for_worker(int checks, uint32_t micros)
{
    // Returns early once the worker is done. 40 checks of 50 ms bound the wait after a cancel to
    // about 2 s, and a worker that outlasts them keeps running.
    for (int i = 0; i < checks && g_acct.worker_running.load(); ++i)
        rnet_os_sleep_micros(micros);
    return !g_acct.worker_running.load();
}

// The URL's host part: up to the first slash; a last colon with no closing bracket after it starts
// the port.
void parse_lobby_url(const char* url, char* host, size_t host_size, int* port, int* secure)
{
    *port = kDefaultPort;
    *secure = 0;
    host[0] = '\0';
    if (!url)
        return;
    if (std::strncmp(url, "ws://", 5) == 0) {
        url += 5;
    } else if (std::strncmp(url, "http://", 7) == 0) {
        url += 7;
    } else if (std::strncmp(url, "wss://", 6) == 0 || std::strncmp(url, "https://", 8) == 0) {
        url += url[1] == 's' ? 6 : 8;
        *port = 443;
        *secure = 1;
    }
    size_t len = std::strcspn(url, "/");
    if (len > host_size - 1)
        len = host_size - 1;
    std::memcpy(host, url, len);
    host[len] = '\0';
    char* colon = std::strrchr(host, ':');
    // A bracketed IPv6 host without a port has its closing bracket after the last colon, so it
    // stays whole; http_post strips the brackets before resolving. For "host:9000" the port
    // becomes 9000 and the host is cut at the colon.
    if (colon && !std::strchr(colon, ']')) {
        *port = std::atoi(colon + 1);
        *colon = '\0';
    }
}

// The server's host (192 bytes), port and TLS flag as the last URL gave them.
void endpoint(char* host, int* port, int* secure)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (host)
        std::memcpy(host, g_acct.host, sizeof g_acct.host);
    if (port)
        *port = g_acct.port;
    if (secure)
        *secure = g_acct.secure;
}

// One buffer per thread and text: a returned pointer keeps its contents until the same thread
// calls the same getter again, whatever the worker writes meanwhile.
thread_local char t_handle[64];
thread_local char t_username[64];
thread_local char t_error[192];
thread_local char t_session[1024];

template <size_t N>
const char* reader_copy(char (&out)[N], const char (&field)[N])
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_acct.guest.load())
        out[0] = '\0';
    else
        std::memcpy(out, field, N);
    return out;
}

// Reaps a browser launcher that outlived the wait, so it leaves no zombie.
void reap_later(pid_t pid)
{
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

extern "C" {

void rnet_sha256_init(RNetSha256* ctx)
{
    if (!ctx)
        return;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // When OpenSSL fails, md ends up null; updates then do nothing and the final call returns 32
    // zero bytes. A started context must be finished, since rnet_sha256_final is what frees it.
    if (md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(md);
        md = nullptr;
    }
    ctx->md = md;
}

void rnet_sha256_update(RNetSha256* ctx, const void* data, size_t len)
{
    if (ctx && ctx->md && (data || !len))
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx->md), data, len);
}

void rnet_sha256_final(RNetSha256* ctx, uint8_t out[32])
{
    std::memset(out, 0, 32);
    if (!ctx || !ctx->md)
        return;
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx->md), out, &n);
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx->md));
    ctx->md = nullptr;
}

void rnet_sha256_compute(const void* data, size_t len, uint8_t out[32])
{
    unsigned int n = 0;
    static const unsigned char kEmpty = 0;
    // Null data counts as empty whatever len says, and OpenSSL still gets a valid pointer to go
    // with the length 0.
    if (EVP_Digest(data ? data : &kEmpty, data ? len : 0, out, &n, EVP_sha256(), nullptr) != 1)
        std::memset(out, 0, 32);
}

void hmac_sha256_hex(const char* key, const char* message, char out[65])
{
    static const char kHex[] = "0123456789abcdef";
    key = key ? key : "";
    message = message ? message : "";
    unsigned char mac[32] = {};
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), key, int(std::strlen(key)), reinterpret_cast<const unsigned char*>(message),
              std::strlen(message), mac, &n))
        std::memset(mac, 0, sizeof mac);
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 15];
    }
    out[64] = '\0';
}

// The HMAC key is the credential's SHA-256 written as 64 lowercase hex characters, not the 32 raw
// bytes, and the message is the nonce. The server has to arrive at the same text, so letter case
// and byte order cannot change on this side alone.
void rnet_account_proof(const char* credential, const char* nonce, char out[65])
{
    static const char kHex[] = "0123456789abcdef";
    const char* c = credential ? credential : "";
    uint8_t digest[32];
    rnet_sha256_compute(c, std::strlen(c), digest);
    char key[65];
    for (int i = 0; i < 32; ++i) {
        key[2 * i] = kHex[digest[i] >> 4];
        key[2 * i + 1] = kHex[digest[i] & 15];
    }
    key[64] = '\0';
    hmac_sha256_hex(key, nonce, out);
}

int rnet_open_url(const char* url)
{
    // The sign-in URL comes from a server reply, so other schemes are refused before anything is
    // started. The comparison ignores case, as URL schemes do.
    if (!url || (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0)) {
        std::fprintf(stderr, "rnet_account: refusing to open a non-http(s) URL\n");
        return 0;
    }
    char program[] = "xdg-open";
    std::string arg(url);
    // No shell is involved: the URL is passed as one argument, so an ampersand or a blank in it
    // has no special meaning.
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    bool launched = rc == 0;
    if (launched) {
        // xdg-open hands the URL over and exits; its status says whether a browser took it. One
        // that keeps running (a browser in the foreground) counts as launched.
        int status = 0;
        // Ends as 0 when the program still runs after 300 checks of 10 ms, as the pid when it
        // exited and its status decides, or as -1 when waitpid failed, which counts as not
        // launched.
        pid_t done = 0;
        for (int waited = 0; waited < kBrowserExitWaitMs; waited += 10) {
            done = waitpid(pid, &status, WNOHANG);
            if (done != 0 && !(done < 0 && errno == EINTR))
                break;
            rnet_os_sleep_micros(10000);
        }
        if (done == 0)
            reap_later(pid);
        else
            launched = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!launched)
        std::fprintf(stderr, "rnet_account: could not launch a browser; visit:\n  %s\n", url);
    return launched ? 1 : 0;
}

// Sends one request over a new connection and returns the HTTP status, or a negative value: -1
// when the name does not resolve, -2 when no connection or TLS session comes up, -3 when the
// request is too long or cannot be sent, -4 when the reply is shorter than 12 bytes. The reply
// buffer is emptied first, so it holds no old text after a failure.
int http_post(const char* path, const char* body, char* reply, size_t reply_size)
{
    if (reply && reply_size)
        reply[0] = '\0';
    char host[192];
    int port = 0, secure = 0;
    endpoint(host, &port, &secure);
    body = body ? body : "";
    char host_header[208];
    if (secure && port == 443)
        std::snprintf(host_header, sizeof host_header, "%s", host);
    else
        std::snprintf(host_header, sizeof host_header, "%s:%d", host, port);
    char request[kRequestMax + 1];
    const int length = std::snprintf(request, sizeof request,
                                     "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                                     "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                                     path ? path : "/", host_header, std::strlen(body), body);
    // A cut request would carry a wrong length: it is never sent.
    if (length < 0 || size_t(length) > kRequestMax)
        return -3;

    // A bracketed IPv6 literal resolves without its brackets.
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    addrinfo* list = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), port_text, &hints, &list) != 0 || !list)
        return -1;
    // The time-outs are set before connecting: they bound the connect as well.
    const timeval limit{kHttpTimeoutMs / 1000, 0};
    int fd = -1;
    // Tries the resolved addresses in turn until one connects, so an unreachable IPv6 address does
    // not rule out the IPv4 one. A failed socket is closed and reset to -1, which keeps the loop
    // going.
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
        return -2;
    RNetTls* tls = nullptr;
    if (secure) {
        char err[192];
        tls = rnet_tls_connect(fd, host, kHttpTimeoutMs, err, sizeof err);
        if (!tls) {
            std::fprintf(stderr, "rnet_auth: https://%s:%d: %s\n", host, port, err);
            close(fd);
            return -2;
        }
    }
    const int sent = tls ? rnet_tls_send_all(tls, request, size_t(length)) : fd_send_all(fd, request, size_t(length));
    if (sent != 0) {
        rnet_tls_close(tls);
        close(fd);
        return -3;
    }
    char answer[kReplyMax + 1];
    size_t got = 0;
    // The request asks the server to close the connection after its reply, so reading to the end
    // needs no length header. Beyond 4094 bytes, headers included, the reply is cut.
    while (got < kReplyMax) {
        long n;
        if (tls) {
            n = rnet_tls_recv(tls, answer + got, kReplyMax - got);
        } else {
            n = long(recv(fd, answer + got, kReplyMax - got, 0));
            if (n < 0 && errno == EINTR)
                continue;
        }
        if (n <= 0)
            break;  // closed, timed out or failed: what arrived is the reply
        got += size_t(n);
    }
    answer[got] = '\0';
    rnet_tls_close(tls);
    close(fd);
    // "HTTP/1.1 200" is 12 characters long, so a shorter answer cannot hold a full status; its
    // digits start at index 9, where the parsing below begins.
    if (got < 12)
        return -4;
    if (reply && reply_size) {
        const char* start = std::strstr(answer, "\r\n\r\n");
        copy_cut(reply, reply_size, start ? start + 4 : "");
    }
    // Only digits count: a reply that has none there has no status (0), never a negative one.
    int status = 0;
    for (const char* d = answer + 9; *d >= '0' && *d <= '9' && status < 100000; ++d)
        status = status * 10 + (*d - '0');
    return status;
}

// Takes effect for loading only before the first rnet_account_init, which reads the file once; a
// later change affects where the credential is written and deleted. A null or empty path selects
// the default file.
void rnet_account_set_secret_path(const char* path)
{
    std::lock_guard<std::mutex> lock(g_mu);
    copy_cut(g_secret_path, sizeof g_secret_path, path);
}

void rnet_account_init(const char* lobby_url)
{
    {
        // Each call takes over the server address, while the state and the stored file are set up
        // the first time only.
        std::lock_guard<std::mutex> lock(g_mu);
        parse_lobby_url(lobby_url, g_acct.host, sizeof g_acct.host, &g_acct.port, &g_acct.secure);
    }
    if (g_acct.initialised)
        return;
    g_acct.state.store(RNET_ACCOUNT_SIGNED_OUT);
    load_secret_file();
    g_acct.initialised = 1;
}

void rnet_account_test_endpoint(char* host, int* port, int* secure) { endpoint(host, port, secure); }

void rnet_account_pump(void)
{
    if (!g_acct.initialised || g_acct.worker_running.load() || g_acct.guest.load() || g_acct.stored_tried ||
        !has_stored_credential())
        return;
    // Marked before the start, so repeated calls make a single stored attempt even when no thread
    // could be created.
    g_acct.stored_tried = 1;
    g_acct.state.store(RNET_ACCOUNT_SIGNING_IN);
    if (start_worker(kModeStored) != 0)
        g_acct.state.store(RNET_ACCOUNT_SIGNED_OUT);
}

int rnet_account_login_begin(void)
{
    g_acct.guest.store(0);
    // Being signed in already, or having a stored sign-in under way, counts as success without a
    // new worker. Guest mode is left first, so the real state becomes visible again.
    if (g_acct.state.load() == RNET_ACCOUNT_SIGNED_IN ||
        (g_acct.worker_running.load() && g_acct.worker_mode.load() == kModeStored))
        return 0;
    int mode = kModeBrowser;
    // The first try uses the stored credential, and once that has been tried the browser is used.
    // A worker still busy with another mode is told to stop and waited for, because start_worker
    // refuses to run two.
    if (!g_acct.worker_running.load() && !g_acct.stored_tried && has_stored_credential()) {
        g_acct.stored_tried = 1;
        mode = kModeStored;
    } else if (g_acct.worker_running.load()) {
        g_acct.cancel.store(1);
        if (!wait_for_worker(kCancelWaitChecks, kCancelWaitMicros)) {
            set_error("Still finishing the last sign-in attempt. Try again in a moment.");
            return -1;
        }
    }
    // Cleared only after the old worker has ended; clearing it sooner would let that worker carry
    // on.
    g_acct.cancel.store(0);
    set_error("");
    // Set before the start: a worker that finishes at once would otherwise have its result
    // overwritten with the signing-in state.
    g_acct.state.store(RNET_ACCOUNT_SIGNING_IN);
    if (start_worker(mode) == 0)
        return 0;
    fail_with("Could not start signing in: the system is out of threads.");
    return -1;
}

int rnet_account_state(void) { return g_acct.guest.load() ? RNET_ACCOUNT_SIGNED_OUT : g_acct.state.load(); }

const char* rnet_account_handle(void) { return reader_copy(t_handle, g_acct.handle); }
const char* rnet_account_username(void) { return reader_copy(t_username, g_acct.username); }
const char* rnet_account_error(void) { return reader_copy(t_error, g_acct.error); }
const char* rnet_account_session(void) { return reader_copy(t_session, g_acct.session); }

int rnet_account_available(void) { return g_acct.unavailable.load() ? 0 : 1; }

void rnet_account_play_as_guest(void)
{
    g_acct.guest.store(1);
    // Only a browser sign-in is cancelled. A stored one runs to its end behind the guest flag, so
    // a later rnet_account_login_begin may find the player signed in.
    if (g_acct.worker_running.load() && g_acct.worker_mode.load() == kModeBrowser)
        g_acct.cancel.store(1);
}

int rnet_account_sign_out(void)
{
    // A guest or a busy worker gives -1. A result of 0 means the sign-out has begun; its end shows
    // in rnet_account_state.
    if (g_acct.guest.load() || g_acct.worker_running.load())
        return -1;
    return start_worker(kModeSignOut);
}

int rnet_account_set_handle(const char* name)
{
    if (g_acct.guest.load() || g_acct.worker_running.load() || !name || !*name)
        return -1;
    // The name is stored before the start because the worker reads it from the record. The call
    // then blocks for up to about 4 s, 400 checks of 10 ms, and the error text is emptied first so
    // that an old message is not taken for a refusal.
    set_text(g_acct.requested_handle, name);
    set_error("");
    if (start_worker(kModeHandle) != 0)
        return -1;
    wait_for_worker(kHandleWaitChecks, kHandleWaitMicros);
    return get_text(g_acct.error).empty() ? 0 : -1;
}

void rnet_account_test_refuse_threads(int refuse) { g_refuse_threads.store(refuse); }

void rnet_account_test_join(void)
{
    if (g_worker.joinable())
        g_worker.join();
}

void rnet_account_test_reset(void)
{
    g_refuse_threads.store(0);
    // Cancelling first makes a polling worker end soon, and the lock is taken only after the join,
    // since the worker needs g_mu to finish.
    g_acct.cancel.store(1);
    if (g_worker.joinable())
        g_worker.join();
    std::lock_guard<std::mutex> lock(g_mu);
    std::memset(g_acct.host, 0, sizeof g_acct.host);
    g_acct.port = kDefaultPort;
    g_acct.secure = 0;
    g_acct.state.store(0);
    g_acct.unavailable.store(0);
    g_acct.cancel.store(0);
    g_acct.worker_running.store(0);
    for (char* text : {g_acct.credential, g_acct.session, g_acct.account_id, g_acct.handle, g_acct.username,
                       g_acct.error, g_acct.code, g_acct.requested_handle})
        text[0] = '\0';
    g_acct.worker_mode.store(0);
    g_acct.initialised = 0;
    g_acct.stored_tried = 0;
    g_acct.guest.store(0);
    g_secret_path[0] = '\0';
}

}  // extern "C"
