// Account sign-in against the real test lobby server inside the test's network namespace: the
// browser step through a stand-in xdg-open that opens the provider page, stored sign-in (also in a
// fresh process), the retry and rejection rules, handle changes, sign-out, the credential file and
// the HTTP client's limits.
#include "lobby_fixture.h"
#include "peer_process.h"

#include "psx/rnet_account.h"
#include "psx/rnet_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using lobby_fixture::LobbyServer;
using lobby_fixture::TempDir;

namespace {

// A file that cannot be opened reads as empty, which lets a test compare the browser log with ""
// to show that nothing was opened.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode is set. The explicit chmod gives the exact mode whatever the umask is, and also for
    // a file that already existed.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const std::string& path)
{
    // Zeroed first, so a missing file gives mode 0 and not leftover stack bytes. The mask then
    // removes the file type and keeps the permission bits.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

size_t count_lines(LobbyServer& server, const std::string& text)
{
    size_t n = 0;
    // Counts matching lines, not occurrences, and matches anywhere in the line: "auth challenge"
    // covers the requests of every player id.
    for (const auto& line : server.lines())
        n += line.find(text) != std::string::npos;
    return n;
}

// The server's log reaches the test through a pipe, so its last line may arrive after the client's
// answer: waits up to 3 s for at least `want` lines before counting.
size_t count_lines_settled(LobbyServer& server, const std::string& text, size_t want)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (count_lines(server, text) < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counts again after the wait, so the result can exceed `want`. Callers compare for equality,
    // which also catches a surplus request that has been logged by then.
    return count_lines(server, text);
}

// Waits until the state leaves "signing in", then for the worker's end.
int settle(int timeout_ms = 15000)
{
    // Measures real time with steady_clock and not with the client's clock, so the limit still
    // holds while a test has the fake clock installed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (rnet_account_state() == RNET_ACCOUNT_SIGNING_IN && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After a time-out the worker may still be busy, and joining it could block far beyond the
    // limit. The join is skipped and the caller sees "signing in" as the result.
    if (rnet_account_state() != RNET_ACCOUNT_SIGNING_IN)
        rnet_account_test_join();
    return rnet_account_state();
}

// Starts a program with its standard output on a pipe, whose read end and process id go to the
// caller in the Child. Standard error stays that of the test. The path is used as given, without a
// PATH search.
Child spawn_exe(const char* exe, const std::vector<std::string>& args)
{
    Child c;
    int p[2];
    // Close-on-exec keeps both pipe ends out of the child, and out of other programs started
    // meanwhile. The copy that dup2 makes as descriptor 1 does not inherit the flag and stays
    // open.
    if (pipe2(p, O_CLOEXEC) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    // The array borrows the strings in args, which outlive the spawn call. The casts are needed
    // because posix_spawn takes pointers to non-const char.
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, exe, &fa, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end, or reading the pipe would not reach end of file when
    // the child exits.
    close(p[1]);
    c.out = p[0];
    return c;
}

// A clock that moves a quarter second every time it is read: every wait of the sign-in worker ends
// at once, while the worker still sees its waits add up.
std::atomic<uint64_t> g_fake_ms{1000};
// fetch_add returns the old value, so the step is added once more to return the new one: 1250 at
// the first reading, 1500 at the next. A 2 s wait is over after eight readings. The counter is
// atomic because the test and the worker both read the clock.
uint64_t fake_clock() { return g_fake_ms.fetch_add(250) + 250; }

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client's functions take no handle, so all tests share one client, and state from an
        // earlier test must go before this one configures it.
        rnet_account_test_reset();
        bin_ = dir_.path() + "/bin";
        fs::create_directories(bin_);
        fs::create_symlink(FAKE_XDG_OPEN_EXE, bin_ + "/xdg-open");
        const char* path = std::getenv("PATH");
        // getenv may return null, and its pointer may become invalid once setenv changes PATH,
        // hence the copy.
        saved_path_ = path ? path : "";
        setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
        open_log_ = dir_.path() + "/xdg-open.log";
        setenv("FAKE_XDG_OPEN_LOG", open_log_.c_str(), 1);
        unsetenv("FAKE_XDG_OPEN_FETCH");
        unsetenv("FAKE_XDG_OPEN_EXIT");
        secret_ = dir_.path() + "/netplay_secret";
        rnet_account_set_secret_path(secret_.c_str());
    }
    void TearDown() override
    {
        rnet_account_test_reset();
        // Puts the real clock back, so a test that installed the fake one does not change the
        // timing of the next.
        rnet_os_set_monotonic_source(nullptr);
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("FAKE_XDG_OPEN_LOG");
        unsetenv("FAKE_XDG_OPEN_FETCH");
        unsetenv("FAKE_XDG_OPEN_EXIT");
    }
    // A server that knows one account, and that account's credential file.
    std::unique_ptr<LobbyServer> seeded(std::vector<std::string> extra = {})
    {
        // The account is given as id:credential:handle. The id and credential must agree with the
        // line written to the file below, or the server refuses the proof.
        extra.insert(extra.end(), {"--auth-account", "acct7:s3cret-7:Seeded"});
        auto server = std::make_unique<LobbyServer>(extra);
        spit(secret_, "acct7 s3cret-7\n");
        return server;
    }
    void signed_in_stored(LobbyServer& server)
    {
        // Expects seeded() to have written the credential file. init sets the server, the pump
        // starts the automatic sign-in, and settle waits for its end.
        rnet_account_init(server.url().c_str());
        rnet_account_pump();
        // A failed ASSERT leaves this helper only; the calling test goes on with its next
        // statement.
        ASSERT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
    }

    TempDir dir_;
    std::string bin_, saved_path_, open_log_, secret_;
};

TEST(AccountUrl, LobbyUrlGivesTheServiceEndpoint)
{
    // This is a plain TEST without the fixture, so it resets the client itself and names a
    // credential path that does not exist, which keeps init away from a real file.
    rnet_account_test_reset();
    rnet_account_set_secret_path("/nonexistent/netplay_secret");
    // wss and https are secure with default port 443. ws, http and a bare host are plain with
    // default port 8765. The path is dropped, and IPv6 brackets stay part of the host, so the
    // colons in "[::1]" are not taken for a port.
    struct Case {
        const char* url;
        const char* host;
        int port;
        int secure;
    } cases[] = {
        {"wss://lobby.test:9443/ws", "lobby.test", 9443, 1},
        {"https://lobby.test/", "lobby.test", 443, 1},
        {"ws://lobby.test/", "lobby.test", 8765, 0},
        {"http://10.0.0.5:81", "10.0.0.5", 81, 0},
        {"lobby.test", "lobby.test", 8765, 0},
        {"[::1]:9000/x", "[::1]", 9000, 0},
        {"[::1]", "[::1]", 8765, 0},
    };
    for (const Case& c : cases) {
        rnet_account_init(c.url);
        char host[192];
        // Neither start value occurs in the table, so an output that is not filled in fails the
        // comparison.
        int port = 0, secure = -1;
        rnet_account_test_endpoint(host, &port, &secure);
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
    }
    rnet_account_test_reset();
}

TEST(AccountProof, HashesAndMacsMatchPublishedVectors)
{
    uint8_t one[32], streamed[32];
    rnet_sha256_compute("abc", 3, one);
    RNetSha256 ctx;
    rnet_sha256_init(&ctx);
    // Feeding "a" and then "bc" must give the digest of "abc" in one piece, which shows that a
    // partly filled block carries over between updates.
    rnet_sha256_update(&ctx, "a", 1);
    rnet_sha256_update(&ctx, "bc", 2);
    rnet_sha256_final(&ctx, streamed);
    EXPECT_EQ(std::memcmp(one, streamed, 32), 0);
    // Agreement between the two ways would not reveal an error they share, so the first and last
    // byte are also checked against the known digest of "abc".
    EXPECT_EQ(one[0], 0xBA);
    EXPECT_EQ(one[31], 0xAD);

    // Room for the 64 hex digits of a 32-byte MAC and the terminator.
    char mac[65];
    // RFC 4231 cases 2 and 6 (a key longer than the 64-byte block is hashed first).
    hmac_sha256_hex("Jefe", "what do ya want for nothing?", mac);
    EXPECT_STREQ(mac, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // The key is passed as a C string. It holds no zero byte, so all 131 bytes count.
    const std::string long_key(131, '\xaa');
    hmac_sha256_hex(long_key.c_str(), "Test Using Larger Than Block-Size Key - Hash Key First", mac);
    EXPECT_STREQ(mac, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

    // The proof's key is the credential's SHA-256 as 64 lower-case hex digits.
    rnet_account_proof("abc", "nonce-1", mac);
    char expected[65];
    // The literal is the SHA-256 of "abc". The proof is thus an HMAC over the nonce, keyed with
    // the digest's hex text and not with the credential itself or the 32 raw bytes.
    hmac_sha256_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "nonce-1", expected);
    EXPECT_STREQ(mac, expected);
    EXPECT_EQ(std::strlen(mac), 64u);
}

TEST_F(AccountTest, BrowserSignInOpensTheProviderPageAndStoresTheCredential)
{
    LobbyServer server;
    ASSERT_TRUE(server.running());
    rnet_account_init(server.url().c_str());
    // A return of 0 means only that the sign-in has begun. The outcome arrives later through the
    // state, which settle waits for.
    ASSERT_EQ(rnet_account_login_begin(), 0);
    ASSERT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
    EXPECT_STREQ(rnet_account_handle(), "Player1");
    EXPECT_STREQ(rnet_account_username(), "tester1");
    EXPECT_EQ(std::strncmp(rnet_account_session(), "sess-", 5), 0);
    EXPECT_STREQ(rnet_account_error(), "");
    EXPECT_TRUE(server.wait_line("auth provider page completed"));

    // xdg-open got the server's URL as its one argument.
    const std::string log = slurp(open_log_);
    // Searching backwards from position 0 tests for a prefix. The code that follows "code=" is
    // left out of the comparison.
    EXPECT_EQ(log.rfind("argc 1\narg http://127.0.0.1:" + std::to_string(server.port()) + "/auth/provider?code=", 0), 0u)
        << log;

    // The credential file: one line, owner-only.
    const std::string stored = slurp(secret_);
    EXPECT_EQ(stored.rfind("acct1 ", 0), 0u) << stored;
    EXPECT_EQ(stored.back(), '\n');
    // "acct1 " takes 6 bytes, the credential 48 and the line end 1, so 55 in all.
    EXPECT_EQ(stored.size(), 6u + 48u + 1u);
    EXPECT_EQ(mode_of(secret_), 0600u);
}

TEST_F(AccountTest, StoredSignInWorksInAFreshProcessOverPlainAndTls)
{
    auto& pki = lobby_fixture::test_pki();
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        // One server with a certificate is asked over both schemes, so the loop varies only the
        // transport.
        auto server = seeded({"--cert", pki.good});
        ASSERT_TRUE(server->running());
        // A file another user could read is rewritten owner-only.
        ::chmod(secret_.c_str(), 0644);
        // The probe shares no memory with this process, so its sign-in can rest on nothing but the
        // URL and the file.
        Child probe = spawn_exe(ACCOUNT_PROBE_EXE, {server->url(scheme), secret_});
        ASSERT_TRUE(read_until(probe, "\n", std::chrono::steady_clock::now() + std::chrono::seconds(15)));
        EXPECT_EQ(finish(probe), 0);
        // "started=1" shows that the first pump alone began the sign-in. The handle and user name
        // come from the server, since the file holds just id and credential.
        EXPECT_EQ(probe.text, "started=1 state=2 handle=Seeded user=seeded session=yes error=\n");
        EXPECT_TRUE(server->wait_line("auth session acct7 proof ok"));
        EXPECT_EQ(slurp(secret_), "acct7 s3cret-7\n");
        EXPECT_EQ(mode_of(secret_), 0600u);
    }
}

// Transport trouble keeps the credential for the next start; a refusal forgets it.
TEST_F(AccountTest, StoredSignInRetriesThreeTimesThenKeepsTheCredential)
{
    // The pauses between the attempts end at once on this clock, so the cases run quickly while
    // the attempts can still be counted.
    rnet_os_set_monotonic_source(fake_clock);
    struct Case {
        std::vector<std::string> args;
        size_t challenges;
    } cases[] = {
        {{"--auth-challenge-status", "402"}, 3},
        {{"--auth-challenge-status", "500"}, 3},
        {{"--auth-fault", "missing_keys"}, 3},
        {{"--auth-fault", "short_reply"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        rnet_account_test_reset();
        rnet_account_set_secret_path(secret_.c_str());
        // Starts a server with this case's fault and writes the credential anew, so each case
        // begins from the same file.
        auto server = seeded(c.args);
        rnet_account_init(server->url().c_str());
        rnet_account_pump();
        EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNING_IN);
        EXPECT_EQ(settle(), RNET_ACCOUNT_FAILED);
        EXPECT_STREQ(rnet_account_error(),
                     "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        EXPECT_STREQ(rnet_account_session(), "");
        // Each attempt asks for one challenge, so three lines mean three attempts. The settled
        // count allows for the last line still being in the pipe.
        EXPECT_EQ(count_lines_settled(*server, "auth challenge acct7", c.challenges), c.challenges);
        EXPECT_EQ(slurp(secret_), "acct7 s3cret-7\n");
        // The automatic sign-in runs once per process.
        rnet_account_pump();
        // Had the pump started another attempt, the state would have gone back to "signing in".
        EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
    }
}

TEST_F(AccountTest, RejectedCredentialIsDeletedExceptForAGuest)
{
    // These three statuses count as a refusal of the credential. Unlike the transport faults, they
    // end in "signed out" with an empty error text, after a single challenge and without a retry.
    for (const char* status : {"401", "403", "404"}) {
        SCOPED_TRACE(status);
        rnet_account_test_reset();
        rnet_account_set_secret_path(secret_.c_str());
        auto server = seeded({"--auth-challenge-status", status});
        rnet_account_init(server->url().c_str());
        rnet_account_pump();
        EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_OUT);
        EXPECT_EQ(count_lines_settled(*server, "auth challenge acct7", 1), 1u);
        EXPECT_FALSE(fs::exists(secret_));
        EXPECT_STREQ(rnet_account_error(), "");
    }

    // A wrong credential is refused at the proof.
    rnet_account_test_reset();
    rnet_account_set_secret_path(secret_.c_str());
    auto server = seeded();
    // Must come after seeded(), which writes the right credential to the same path. The id stays
    // known to the server, so the challenge succeeds and only the proof fails.
    spit(secret_, "acct7 not-the-secret\n");
    rnet_account_init(server->url().c_str());
    rnet_account_pump();
    EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_OUT);
    EXPECT_TRUE(server->wait_line("auth session acct7 proof refused"));
    EXPECT_FALSE(fs::exists(secret_));

    // Choosing to play as a guest while the refusal is on its way keeps the file.
    rnet_account_test_reset();
    rnet_account_set_secret_path(secret_.c_str());
    // The 300 ms delay holds the refusal back, so the switch to guest below is made before the
    // worker learns of it.
    server = seeded({"--auth-challenge-status", "401", "--auth-delay-ms", "300"});
    rnet_account_init(server->url().c_str());
    rnet_account_pump();
    rnet_account_play_as_guest();
    // The state changes at once although the worker is still running, so the state says nothing
    // about its end. The join that follows is what makes the file check meaningful.
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    // Playing as a guest does not stop the stored sign-in: its first attempt gets the refusal.
    rnet_account_test_join();
    EXPECT_EQ(count_lines_settled(*server, "auth challenge acct7", 1), 1u);
    EXPECT_EQ(slurp(secret_), "acct7 s3cret-7\n");
}

TEST_F(AccountTest, LoginAsGuestWithAnUntriedCredentialUsesTheCredentialNotTheBrowser)
{
    auto server = seeded();
    rnet_account_init(server->url().c_str());
    // Comes before the pump, because the test needs a credential that is stored but has not been
    // tried.
    rnet_account_play_as_guest();
    rnet_account_pump();  // a guest gets no automatic sign-in
    EXPECT_EQ(count_lines(*server, "auth challenge"), 0u);
    ASSERT_EQ(rnet_account_login_begin(), 0);
    EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN);
    EXPECT_STREQ(rnet_account_handle(), "Seeded");
    // "auth start" is the first request of a browser sign-in. Its absence, together with the empty
    // browser log, shows which way login_begin took.
    EXPECT_EQ(count_lines(*server, "auth start"), 0u);
    EXPECT_EQ(slurp(open_log_), "");
    // Already signed in: nothing more starts.
    EXPECT_EQ(rnet_account_login_begin(), 0);
    // Expects a total of one, the challenge of the sign-in above, so the second login_begin must
    // not have asked the server again.
    EXPECT_EQ(count_lines_settled(*server, "auth challenge", 1), 1u);
}

TEST_F(AccountTest, HandleChangesAreAcceptedOrRefusedByTheServer)
{
    auto server = seeded();
    signed_in_stored(*server);
    // The call returns with the server's answer already applied, so the new handle can be read
    // without settling.
    EXPECT_EQ(rnet_account_set_handle("NewName"), 0);
    EXPECT_STREQ(rnet_account_handle(), "NewName");
    EXPECT_TRUE(server->wait_line("auth handle NewName accepted"));

    // A name that is too short, one with a blank and one with a quote. A refusal sets the error
    // text but leaves the accepted name and the signed-in state alone.
    for (const char* bad : {"x", "has space", "quote\"name"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rnet_account_set_handle(bad), -1);
        EXPECT_STREQ(rnet_account_error(), "That name can't be used. Please pick another one.");
        EXPECT_STREQ(rnet_account_handle(), "NewName");
    }
    EXPECT_EQ(rnet_account_set_handle(""), -1);
    EXPECT_EQ(rnet_account_set_handle(nullptr), -1);
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_IN);

    rnet_account_play_as_guest();
    // As a guest the client has no handle to change, although the credential file is still there.
    EXPECT_EQ(rnet_account_set_handle("Another"), -1);
    EXPECT_STREQ(rnet_account_handle(), "");

    // Without a stored credential the server is not asked.
    rnet_account_test_reset();
    // A path with no file behind it, so there is no account to rename and the message asks for a
    // sign-in.
    rnet_account_set_secret_path((dir_.path() + "/none").c_str());
    rnet_account_init(server->url().c_str());
    EXPECT_EQ(rnet_account_set_handle("NoAccount"), -1);
    EXPECT_STREQ(rnet_account_error(), "Sign in before changing your name.");
}

TEST_F(AccountTest, SignOutRevokesTheCredentialAtTheServer)
{
    // The 50 ms delay on the server's answers keeps the sign-out worker running while the next two
    // calls are made.
    auto server = seeded({"--auth-delay-ms", "50"});
    signed_in_stored(*server);
    ASSERT_EQ(rnet_account_sign_out(), 0);
    // A second operation while the worker runs is refused and changes nothing.
    EXPECT_EQ(rnet_account_sign_out(), -1);
    EXPECT_EQ(rnet_account_set_handle("Busy"), -1);
    // sign_out returns 0 when the work has begun. The file, the state and the names are final only
    // after the worker has ended.
    rnet_account_test_join();
    EXPECT_TRUE(server->wait_line("auth revoke acct7 proof ok"));
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    EXPECT_FALSE(fs::exists(secret_));
    EXPECT_STREQ(rnet_account_handle(), "");
    EXPECT_STREQ(rnet_account_username(), "");
    EXPECT_STREQ(rnet_account_session(), "");

    // The server no longer knows the credential.
    char reply[512];
    // Asks the server directly, past the client's own state, with the id that has just been
    // revoked. A 401 with "revoked" shows that the server forgot the credential too, not just this
    // machine.
    EXPECT_EQ(http_post("/auth/challenge", "{\"player_id\":\"acct7\"}", reply, sizeof reply), 401);
    EXPECT_NE(std::strstr(reply, "revoked"), nullptr);

    rnet_account_play_as_guest();
    EXPECT_EQ(rnet_account_sign_out(), -1);
}

TEST_F(AccountTest, BrowserSignInFailuresEndWithTheirTexts)
{
    struct Case {
        std::vector<std::string> args;
        const char* fetch;
        const char* exit_code;
        const char* error;
        // Stays 1 after passing trouble and becomes 0 only for the server that does not offer this
        // sign-in.
        int available;
    } cases[] = {
        {{"--auth-off", "1"}, nullptr, nullptr, "This lobby server does not offer Discord sign-in.", 0},
        {{"--auth-fault", "missing_keys"}, nullptr, nullptr, "Could not reach the lobby server to start the sign-in.", 1},
        {{"--auth-fault", "garbage_status"}, nullptr, nullptr, "Could not reach the lobby server to start the sign-in.",
         1},
        {{}, "0", "3", "Could not launch a browser. Check your default browser setup, then press Retry.", 1},
        {{"--auth-expire-after", "2"}, "0", nullptr,
         "That sign-in expired before it finished. Press Retry to start a new one.", 1},
        // A finished poll without a session token has signed nobody in.
        {{"--auth-fault", "poll_without_session"}, nullptr, nullptr, "Discord sign-in did not complete. Press Retry.", 1},
    };
    // Lets the case that expires after two polls, and the waits of the others, pass without real
    // delay.
    rnet_os_set_monotonic_source(fake_clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        rnet_account_test_reset();
        rnet_account_set_secret_path(secret_.c_str());
        // The environment outlasts an iteration, so a value from the previous case must be removed
        // explicitly.
        c.fetch ? setenv("FAKE_XDG_OPEN_FETCH", c.fetch, 1) : unsetenv("FAKE_XDG_OPEN_FETCH");
        c.exit_code ? setenv("FAKE_XDG_OPEN_EXIT", c.exit_code, 1) : unsetenv("FAKE_XDG_OPEN_EXIT");
        LobbyServer server(c.args);
        rnet_account_init(server.url().c_str());
        ASSERT_EQ(rnet_account_login_begin(), 0);
        EXPECT_EQ(settle(), RNET_ACCOUNT_FAILED);
        EXPECT_STREQ(rnet_account_error(), c.error);
        EXPECT_EQ(rnet_account_available(), c.available);
        EXPECT_FALSE(fs::exists(secret_));
    }

    // No server at all.
    rnet_account_test_reset();
    // Port 1 has no listener in the test's network namespace, so connecting is refused at once.
    rnet_account_init("ws://127.0.0.1:1/");
    ASSERT_EQ(rnet_account_login_begin(), 0);
    EXPECT_EQ(settle(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(), "Could not reach the lobby server to start the sign-in.");

    // The server goes away while the worker polls.
    rnet_account_test_reset();
    rnet_account_set_secret_path(secret_.c_str());
    setenv("FAKE_XDG_OPEN_FETCH", "0", 1);
    unsetenv("FAKE_XDG_OPEN_EXIT");
    // Back to the real clock: the worker now truly waits between polls, which leaves time to stop
    // the server.
    rnet_os_set_monotonic_source(nullptr);
    auto server = std::make_unique<LobbyServer>();
    rnet_account_init(server->url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    // The 202 means "still pending" and proves that the worker is past the start. Stopping the
    // server earlier would give the text for a failed start.
    ASSERT_TRUE(server->wait_line("auth POST /auth/discord/poll -> 202"));
    // Destroys the server here, in the middle of the sign-in. That is why this one is held by
    // pointer.
    server.reset();
    EXPECT_EQ(settle(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(), "Lost contact with the lobby server during sign-in. Press Retry.");
}

// 150 polls 2 s apart: five minutes on the worker's clock, which the test steps.
TEST_F(AccountTest, PollingGivesUpAfterFiveMinutes)
{
    setenv("FAKE_XDG_OPEN_FETCH", "0", 1);
    LobbyServer server;
    rnet_os_set_monotonic_source(fake_clock);
    rnet_account_init(server.url().c_str());
    const uint64_t start = rnet_os_monotonic_ms();
    ASSERT_EQ(rnet_account_login_begin(), 0);
    // The limit is in real time. The worker has 150 request round trips to make, so it gets more
    // than the usual 15 s.
    EXPECT_EQ(settle(60000), RNET_ACCOUNT_FAILED);
    // 150 waits of 2,000 ms make 300,000 ms on the fake clock. The test's own readings only add to
    // that, so the check is a lower bound.
    EXPECT_GE(rnet_os_monotonic_ms() - start, 150u * 2000u);
    EXPECT_STREQ(rnet_account_error(), "Discord did not answer in time. Press Retry.");
    EXPECT_EQ(count_lines_settled(server, "auth POST /auth/discord/poll -> 202", 150), 150u);
}

// Choosing to play as a guest cancels the browser sign-in within a wait slice; a sign-in that
// completes meanwhile leaves a guest signed out.
TEST_F(AccountTest, GuestCancelsTheBrowserSignIn)
{
    setenv("FAKE_XDG_OPEN_FETCH", "0", 1);
    LobbyServer server;
    rnet_account_init(server.url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    // Waits for the first poll to be answered, so the cancellation meets a worker that is waiting
    // and not one that is still starting.
    ASSERT_TRUE(server.wait_line("auth POST /auth/discord/poll -> 202"));
    rnet_account_play_as_guest();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
    // Gives the cancelled worker time to notice and leave its wait. The log must then still show
    // the single poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(count_lines_settled(server, "/auth/discord/poll", 1), 1u);
    // The next sign-in starts afresh.
    unsetenv("FAKE_XDG_OPEN_FETCH");
    ASSERT_EQ(rnet_account_login_begin(), 0);
    EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
}

// A new sign-in cancels a browser sign-in that is waiting between polls; one whose worker is still
// inside a request after 2 s is refused with its text.
TEST_F(AccountTest, NewSignInReplacesTheRunningOneOrSaysItIsStillFinishing)
{
    setenv("FAKE_XDG_OPEN_FETCH", "0", 1);
    {
        LobbyServer server;
        rnet_account_init(server.url().c_str());
        ASSERT_EQ(rnet_account_login_begin(), 0);
        ASSERT_TRUE(server.wait_line("auth POST /auth/discord/poll -> 202"));
        unsetenv("FAKE_XDG_OPEN_FETCH");
        ASSERT_EQ(rnet_account_login_begin(), 0);
        EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
        // Two "auth start" lines show that the second call began a new sign-in with its own code
        // and did not carry on the first.
        EXPECT_EQ(count_lines_settled(server, "auth start", 2), 2u);
    }
    rnet_account_test_reset();
    // The first part has stored a credential. If it stayed, login_begin would use it and skip the
    // browser request that the test needs.
    fs::remove(secret_);
    rnet_account_set_secret_path(secret_.c_str());
    // The delay of 3 s is longer than the 2 s that login_begin waits for the old worker, so the
    // second call must give up.
    LobbyServer slow({"--auth-delay-ms", "3000"});
    rnet_account_init(slow.url().c_str());
    ASSERT_EQ(rnet_account_login_begin(), 0);
    // The request has reached the server and its answer is held back, so the worker is certainly
    // inside a request when the second call comes.
    ASSERT_TRUE(slow.wait_line("auth start", 5000));
    EXPECT_EQ(rnet_account_login_begin(), -1);
    EXPECT_STREQ(rnet_account_error(), "Still finishing the last sign-in attempt. Try again in a moment.");
}

// A sign-in whose worker cannot start ends at once with a reason, and the next one can start.
TEST_F(AccountTest, ASignInThatCannotStartFailsWithItsReason)
{
    LobbyServer server;
    rnet_account_init(server.url().c_str());
    // Makes the client's thread starts fail until it is switched off again below.
    rnet_account_test_refuse_threads(1);
    // The failure is reported by the call itself, with state and text already set, so there is no
    // worker to settle.
    EXPECT_EQ(rnet_account_login_begin(), -1);
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_FAILED);
    EXPECT_STREQ(rnet_account_error(), "Could not start signing in: the system is out of threads.");
    rnet_account_test_refuse_threads(0);
    ASSERT_EQ(rnet_account_login_begin(), 0);
    EXPECT_EQ(settle(), RNET_ACCOUNT_SIGNED_IN) << rnet_account_error();
}

TEST_F(AccountTest, CredentialFilesThatHoldNoSignInAreIgnoredAndKept)
{
    struct Case {
        const char* name;
        // A std::string and not a C string, because the binary case contains zero bytes that must
        // reach the file.
        std::string text;
        // An id of 64 characters and a credential of 96 are already too long. The line ends at CR,
        // LF or the end of the file, and later lines do not matter.
        bool usable;
    } cases[] = {
        {"plain line", "acct7 s3cret\n", true},
        {"crlf and a second line", "acct7 s3cret\r\nmore\n", true},
        {"no line end", "acct7 s3cret", true},
        {"no blank", "acct7s3cret\n", false},
        {"empty credential", "acct7 \n", false},
        {"empty id", " s3cret\n", false},
        {"id too long", std::string(64, 'i') + " s3cret\n", false},
        {"credential too long", "acct7 " + std::string(96, 'c') + "\n", false},
        {"over 167 bytes on one line", "acct7 " + std::string(200, 'c'), false},
        {"binary", std::string("acct7 s3\x01\x02\xff", 10) + std::string(300, '\0'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_account_test_reset();
        rnet_account_set_secret_path(secret_.c_str());
        spit(secret_, c.text);
        // Nothing listens on port 1: an attempted sign-in fails fast without touching the file.
        rnet_account_init("ws://127.0.0.1:1/");
        rnet_account_pump();
        // Whether a file is usable shows in the state right after the pump: a sign-in begins with
        // a usable one, while the others leave the client signed out.
        EXPECT_EQ(rnet_account_state(), c.usable ? RNET_ACCOUNT_SIGNING_IN : RNET_ACCOUNT_SIGNED_OUT);
        rnet_account_test_reset();
        // Holds for both outcomes: an unusable file is not cleaned up, and a failed attempt does
        // not rewrite a usable one.
        EXPECT_EQ(slurp(secret_), c.text);
    }
    // A folder or a FIFO in its place is no credential either.
    rnet_account_test_reset();
    fs::remove(secret_);
    // An ordinary blocking open of a FIFO for reading waits until a writer appears, and none does
    // here. Reading it like a plain file would therefore hang init or the pump.
    ASSERT_EQ(::mkfifo(secret_.c_str(), 0600), 0);
    rnet_account_set_secret_path(secret_.c_str());
    rnet_account_init("ws://127.0.0.1:1/");
    rnet_account_pump();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNED_OUT);
}

TEST_F(AccountTest, WorkingFolderCredentialMovesToTheConfiguredPath)
{
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const std::string old_cwd = fs::current_path();
    const std::string work = dir_.path() + "/work";
    fs::create_directories(work);
    fs::create_directories(dir_.path() + "/exe");
    ASSERT_EQ(::chdir(work.c_str()), 0);
    // Written readable for others, so the later mode check shows that the move also tightens the
    // permissions.
    spit("netplay_secret", "acct7 s3cret-7\n", 0644);
    const std::string configured = dir_.path() + "/exe/netplay_secret";
    rnet_account_set_secret_path(configured.c_str());
    // The move happens in init, before the pump: the checks below find the file at its new place
    // with no sign-in begun.
    rnet_account_init("ws://127.0.0.1:1/");
    EXPECT_EQ(slurp(configured), "acct7 s3cret-7\n");
    EXPECT_EQ(mode_of(configured), 0600u);
    EXPECT_FALSE(fs::exists(work + "/netplay_secret"));
    rnet_account_pump();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNING_IN);
    rnet_account_test_reset();

    // Without a configured path the working folder's file is the credential file.
    spit("netplay_secret", "acct8 other\n");
    // No path has been set since the reset, so the client falls back to the file in the working
    // folder.
    rnet_account_init("ws://127.0.0.1:1/");
    rnet_account_pump();
    EXPECT_EQ(rnet_account_state(), RNET_ACCOUNT_SIGNING_IN);
    rnet_account_test_reset();
    // The other file has not been overwritten by the "acct8" line, so nothing was moved this time.
    EXPECT_EQ(slurp(configured), "acct7 s3cret-7\n");
    ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
}

TEST_F(AccountTest, HttpPostReadsStatusAndBodyWithinItsBounds)
{
    {
        LobbyServer server;
        rnet_account_init(server.url().c_str());
        char reply[2048];
        // A server's answer is returned as its HTTP status, even for an error, with the body in
        // the buffer. Failures on the way are negative.
        EXPECT_EQ(http_post("/auth/challenge", "{\"player_id\":\"nobody\"}", reply, sizeof reply), 404);
        EXPECT_STREQ(reply, "{\"error\":\"unknown_player\"}");
        // A request over 2,047 bytes is not sent at all.
        const std::string big = "{\"player_id\":\"" + std::string(2000, 'p') + "\"}";
        // The body alone is 14 + 2,000 + 2 = 2,016 bytes, so the request line and headers take the
        // whole request over the limit.
        EXPECT_EQ(http_post("/auth/challenge", big.c_str(), reply, sizeof reply), -3);
        // One line in all, from the first request: the oversized one has left no trace at the
        // server.
        EXPECT_EQ(count_lines_settled(server, "auth challenge", 1), 1u);
        // A small reply buffer gets the start of the body.
        char tiny[8];
        EXPECT_EQ(http_post("/auth/challenge", "{}", tiny, sizeof tiny), 404);
        // Seven characters and the terminator fill the 8 bytes, and the status is still returned
        // in full.
        EXPECT_STREQ(tiny, "{\"error");
    }
    struct Case {
        const char* fault;
        int status;
        // For huge_body the 4,094 bytes read, less the 19 that come before the body, leave 4,075.
        size_t body_size;
    } cases[] = {
        {"short_reply", -4, 0},
        {"garbage_status", 0, 14},
        // 4,094 bytes are read at most: the body is cut there, before its last key.
        {"huge_body", 200, 4094 - 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        LobbyServer server({"--auth-fault", c.fault});
        rnet_account_init(server.url().c_str());
        // Larger than the 4,094 bytes the client reads, so the cut in huge_body comes from that
        // limit and not from this buffer.
        static char reply[8192];
        EXPECT_EQ(http_post("/auth/challenge", "{}", reply, sizeof reply), c.status);
        EXPECT_EQ(std::strlen(reply), c.body_size);
        EXPECT_EQ(std::strstr(reply, "late"), nullptr);
    }
    // Name resolution fails for a host that does not resolve (no name servers in the namespace).
    rnet_account_init("ws://no-such-host.invalid:80/");
    char reply[64];
    // The codes tell the stages apart: -1 when the name does not resolve, -2 when no connection is
    // made, as with port 1 below.
    EXPECT_EQ(http_post("/auth/challenge", "{}", reply, sizeof reply), -1);
    rnet_account_init("ws://127.0.0.1:1/");
    EXPECT_EQ(http_post("/auth/challenge", "{}", reply, sizeof reply), -2);
}

// A server that accepts and never answers costs one 5-second receive time-out.
TEST_F(AccountTest, HttpPostGivesUpOnASilentServer)
{
    LobbyServer server({"--fault", "silent"});
    rnet_account_init(server.url().c_str());
    const auto start = std::chrono::steady_clock::now();
    char reply[64];
    EXPECT_EQ(http_post("/auth/challenge", "{}", reply, sizeof reply), -4);
    const auto took = std::chrono::steady_clock::now() - start;
    // A little under the 5 s time-out to allow for timer slack. The upper bound is wide enough for
    // a busy machine but still fails if the waits add up.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(AccountTest, TlsFailureIsLoggedAndCountsAsNoConnection)
{
    auto& pki = lobby_fixture::test_pki();
    // The certificate is issued for the right address, so the name matches and the unknown issuer
    // is left as the ground for rejection.
    const std::string stranger = pki.stranger.issue("stranger_leaf", "127.0.0.1");
    LobbyServer server({"--cert", stranger});
    rnet_account_init(server.url("wss").c_str());
    testing::internal::CaptureStderr();
    char reply[64];
    // The same code as for a refused connection, so the reason can be told only from the line on
    // standard error.
    EXPECT_EQ(http_post("/auth/challenge", "{}", reply, sizeof reply), -2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rnet_auth: https://127.0.0.1:" + std::to_string(server.port()) +
                       ": TLS: server certificate rejected"),
              std::string::npos)
        << err;
}

TEST_F(AccountTest, OnlyWebUrlsReachTheBrowserAndAsOneArgument)
{
    setenv("FAKE_XDG_OPEN_FETCH", "0", 1);
    // Besides other schemes and the empty string, a leading "-", which a program could read as an
    // option, and a leading blank are refused.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/", "", "-http://x",
                            " http://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rnet_open_url(url), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "rnet_account: refusing to open a non-http(s) URL\n");
    }
    EXPECT_EQ(rnet_open_url(nullptr), 0);
    EXPECT_EQ(slurp(open_log_), "");

    const std::string marker = dir_.path() + "/touched";
    // Blanks, ";", "$(...)", "&" and quotes would be split or run if the URL went through a shell.
    // The marker file would then appear, or the log would show more than one argument.
    const std::string tricky = "http://127.0.0.1:1/a b;touch " + marker + " $(touch " + marker + ")&x='y'";
    EXPECT_EQ(rnet_open_url(tricky.c_str()), 1);
    EXPECT_EQ(slurp(open_log_), "argc 1\narg " + tricky + "\n");
    EXPECT_FALSE(fs::exists(marker));
    // The scheme is compared without regard to case.
    EXPECT_EQ(rnet_open_url("HTTPS://127.0.0.1:1/"), 1);

    // xdg-open that finds no browser, and no xdg-open at all.
    setenv("FAKE_XDG_OPEN_EXIT", "3", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_open_url("http://127.0.0.1:1/page"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rnet_account: could not launch a browser; visit:\n  http://127.0.0.1:1/page\n");
    // A folder that was not created, so the lookup of xdg-open fails altogether. TearDown restores
    // PATH.
    setenv("PATH", (dir_.path() + "/empty").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rnet_open_url("http://127.0.0.1:1/page"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not launch a browser"), std::string::npos);
}

}  // namespace
