// Account service of the test lobby server. Credentials, nonces and sessions live in memory for
// the server's lifetime; a nonce answers one proof only. Proofs are checked with the client
// library's own HMAC, which its tests pin against the published vectors.
#include "auth_service.h"

#include "psx/rnet_account.h"
#include "psx/rnet_os.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// One player, keyed in g_accounts by player id. The secret is the key proofs are checked with. A
// revoked account stays in the map, so its handle remains taken and a challenge for it gets 401
// instead of 404.
struct Account {
    std::string secret;
    std::string handle;
    std::string username;
    bool revoked = false;
};

// A sign-in between start and its last poll, keyed by code. The account id is empty until
// serve_provider sets completed.
struct Pending {
    bool completed = false;
    int polls = 0;
    std::string account;
};

// Guards the maps and settings below. serve_post, serve_provider, verified and handle_allowed
// expect it to be held already, and it is not recursive, so they must not call the auth_service
// functions that lock it.
std::mutex g_mu;
void (*g_say)(const std::string&) = nullptr;
std::map<std::string, Account> g_accounts;
std::map<std::string, Pending> g_pending;
// A nonce stays here until a proof names it, and one player may have several open at once.
std::set<std::string> g_nonces;  // "<player id> <nonce>"
std::map<std::string, std::string> g_sessions;  // issued session token -> handle
int g_next_account = 1;
bool g_off = false;
// Non-zero makes every challenge fail with this status.
int g_challenge_status = 0;
// Zero means that sign-in codes never expire.
int g_expire_after = 0;
int g_delay_ms = 0;
std::string g_fault;

// Often called with g_mu held, so the logger must not call back into a function of this service
// that takes the lock.
void say(const std::string& line)
{
    if (g_say)
        g_say(line);
}

// Gives two lower-case digits per byte, so random_hex(12) is 24 characters long. The loop reads
// unsigned char because a negative char would index outside kHex; the byte 0xA7 becomes "a7".
std::string random_hex(size_t bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string raw(bytes, '\0');
    rnet_os_random_bytes(raw.data(), raw.size());
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// The string value of "key" in a flat JSON object, backslash escapes undone.
std::string json_get(const std::string& json, const char* key)
{
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = json.find(quoted);
    if (at == std::string::npos)
        return {};
    // The value is taken as the next quoted text after the colon. A missing key and an empty
    // string both come back empty, so callers can't tell them apart.
    at = json.find(':', at + quoted.size());
    if (at == std::string::npos)
        return {};
    at = json.find('"', at);
    if (at == std::string::npos)
        return {};
    std::string out;
    // The character after a backslash is copied without being tested, so an escaped quote becomes
    // part of the value instead of ending it.
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size())
            ++i;
        out.push_back(json[i]);
    }
    return out;
}

// Escapes the two characters that json_get needs escaped to read a string back: a quote and a
// backslash each get a backslash in front.
std::string json_text(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Builds a whole HTTP reply. The status starts at offset 9, right after "HTTP/1.1 ", and
// auth_service_handle relies on that position when it logs the result.
std::string reply(int status, const std::string& body)
{
    const char* reason = status == 200 ? "OK" : status == 202 ? "Accepted" : "Refused";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The code goes into the JSON unescaped, so pass plain words such as "expired".
std::string error_reply(int status, const char* code) { return reply(status, std::string("{\"error\":\"") + code + "\"}"); }

// Consumes the nonce and checks the proof over it; the account, or null.
Account* verified(const std::string& body, const char* what)
{
    const std::string id = json_get(body, "player_id");
    const std::string nonce = json_get(body, "nonce");
    const auto it = g_accounts.find(id);
    // The nonce is erased before anything else is judged, so a wrong proof uses it up as well and
    // the client needs a new challenge. The key includes the player id, so a nonce issued to one
    // player is no use to another.
    const bool had_nonce = g_nonces.erase(id + " " + nonce) == 1;
    bool ok = it != g_accounts.end() && !it->second.revoked && had_nonce;
    if (ok) {
        char proof[65];
        rnet_account_proof(it->second.secret.c_str(), nonce.c_str(), proof);
        ok = json_get(body, "proof") == proof;
    }
    say(std::string("auth ") + what + " " + id + (ok ? " proof ok" : " proof refused"));
    // The pointer leads into g_accounts; a std::map keeps its entries in place when others are
    // added, so it holds for as long as the caller has the lock.
    return ok ? &it->second : nullptr;
}

// A handle has 3 to 20 letters, digits, underscores or hyphens and belongs to one account. The
// comparison is exact, so "Ann" and "ann" are different handles.
bool handle_allowed(const std::string& handle, const std::string& owner)
{
    if (handle.size() < 3 || handle.size() > 20)
        return false;
    for (char c : handle)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    // The owner is left out of the search, so sending one's present handle again is accepted.
    for (const auto& [id, account] : g_accounts)
        if (id != owner && account.handle == handle)
            return false;
    return true;
}

// Runs with g_mu held. The path must match exactly, so a POST with a query string ends at the 404.
// host is the address the client itself used, which makes the sign-in link lead back to this
// server.
std::string serve_post(const std::string& path, const std::string& body, const std::string& host)
{
    if (path == "/auth/discord/start") {
        if (g_off)
            return error_reply(503, "not_offered");
        const std::string code = random_hex(12);
        g_pending[code] = Pending{};
        say("auth start");
        return reply(200, "{\"url\":\"http://" + json_text(host) + "/auth/provider?code=" + code + "\",\"code\":\"" +
                              code + "\"}");
    }
    if (path == "/auth/discord/poll") {
        const std::string code = json_get(body, "code");
        const auto it = g_pending.find(code);
        if (it == g_pending.end())
            return error_reply(404, "unknown_code");
        Pending& p = it->second;
        // The poll is counted before the limit is tested: with a limit of 2, polls 1 and 2 are
        // answered and the third expires. This comes ahead of the completed test, so a finished
        // sign-in can expire too.
        ++p.polls;
        if (g_expire_after > 0 && p.polls > g_expire_after) {
            g_pending.erase(it);
            say("auth poll expired");
            return error_reply(403, "expired");
        }
        if (!p.completed)
            return reply(202, "{\"status\":\"pending\"}");
        // Only serve_provider completes a sign-in, and it stores the account first, so the lookup
        // finds an existing entry here.
        const Account& a = g_accounts[p.account];
        const std::string session = "sess-" + random_hex(8);
        g_sessions[session] = a.handle;
        const std::string out = "{\"session\":\"" + session + "\",\"handle\":\"" + json_text(a.handle) +
                                "\",\"discord_username\":\"" + json_text(a.username) + "\",\"netplay_secret\":\"" +
                                a.secret + "\",\"player_id\":\"" + p.account + "\"}";
        say("auth poll done " + p.account);
        // Must come last, since p refers to the erased entry. A code therefore hands over the
        // secret once, and a further poll gets 404.
        g_pending.erase(it);
        return reply(200, out);
    }
    if (path == "/auth/challenge") {
        const std::string id = json_get(body, "player_id");
        say("auth challenge " + id);
        // The scripted status wins over the account lookup, so even an unknown player gets it.
        if (g_challenge_status)
            return error_reply(g_challenge_status, "scripted");
        const auto it = g_accounts.find(id);
        if (it == g_accounts.end())
            return error_reply(404, "unknown_player");
        if (it->second.revoked)
            return error_reply(401, "revoked");
        const std::string nonce = random_hex(16);
        g_nonces.insert(id + " " + nonce);
        return reply(200, "{\"nonce\":\"" + nonce + "\"}");
    }
    if (path == "/auth/session") {
        Account* a = verified(body, "session");
        if (!a)
            return error_reply(401, "bad_proof");
        const std::string session = "sess-" + random_hex(8);
        // Keeps a copy of the handle as it is when the token is issued.
        g_sessions[session] = a->handle;
        return reply(200, "{\"session\":\"" + session + "\",\"handle\":\"" + json_text(a->handle) +
                              "\",\"discord_username\":\"" + json_text(a->username) + "\"}");
    }
    if (path == "/auth/handle") {
        Account* a = verified(body, "handle");
        if (!a)
            return error_reply(401, "bad_proof");
        // By now the nonce is spent, so a player whose handle is refused needs a new challenge
        // before trying another.
        const std::string handle = json_get(body, "handle");
        if (!handle_allowed(handle, json_get(body, "player_id"))) {
            say("auth handle " + handle + " refused");
            return error_reply(409, "handle_refused");
        }
        a->handle = handle;
        say("auth handle " + handle + " accepted");
        return reply(200, "{\"handle\":\"" + json_text(handle) + "\"}");
    }
    if (path == "/auth/secret/revoke") {
        Account* a = verified(body, "revoke");
        if (!a)
            return error_reply(401, "bad_proof");
        // From here on verified refuses this account, and no further challenge is issued to it.
        a->revoked = true;
        return reply(200, "{\"ok\":true}");
    }
    return error_reply(404, "not_found");
}

// The identity provider's page: opening it finishes the sign-in of its code with a new account.
std::string serve_provider(const std::string& target)
{
    // Everything after "code=" is taken as the code, so it has to be the last parameter of the
    // query.
    const size_t at = target.find("code=");
    const std::string code = at == std::string::npos ? "" : target.substr(at + 5);
    const auto it = g_pending.find(code);
    if (it == g_pending.end()) {
        say("auth provider page for an unknown code");
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    const std::string id = "acct" + std::to_string(g_next_account++);
    // The first account is "acct1"; substr(4) drops "acct", which gives the handle "Player1" and
    // the username "tester1".
    g_accounts[id] = Account{random_hex(24), "Player" + id.substr(4), "tester" + id.substr(4), false};
    it->second.completed = true;
    it->second.account = id;
    say("auth provider page completed as " + id);
    const std::string page = "<html><body>Signed in. You can close this window.</body></html>\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

// Replaces the reply after the request has had its effect: a nonce is already stored or a code
// already used up when the client gets the broken answer. A fault name not listed here leaves the
// reply as it was.
std::string misbehave(const std::string& target, const std::string& proper)
{
    // A poll gets status 200 only when the sign-in is finished, so the first 12 characters are
    // enough to tell it from a pending or refused one.
    if (g_fault == "poll_without_session")
        return target == "/auth/discord/poll" && proper.compare(0, 12, "HTTP/1.1 200") == 0
                   ? reply(200, "{\"handle\":\"Player1\"}")
                   : proper;
    if (g_fault == "short_reply")
        return "HTTP/1.1 2";
    if (g_fault == "garbage_status")
        return "HTTP/1.1 abc Nonsense\r\n\r\n{\"nonce\":\"n1\"}";
    // No Content-Length is sent, and the nonce comes after 6000 bytes of padding, so a client that
    // stops reading early never sees it.
    if (g_fault == "huge_body")
        return "HTTP/1.1 200 OK\r\n\r\n{\"pad\":\"" + std::string(6000, 'x') + "\",\"nonce\":\"late\"}";
    if (g_fault == "missing_keys")
        return reply(200, "{}");
    return proper;
}

}  // namespace

// Null turns logging off.
void auth_service_set_logger(void (*say_line)(const std::string&)) { g_say = say_line; }

// False also stands for an --auth-account value with fewer than two colons. Numbers go through
// atoi, so text that is not a number counts as 0.
bool auth_service_option(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (name == "--auth-off") {
        g_off = value != "0";
    } else if (name == "--auth-challenge-status") {
        g_challenge_status = std::atoi(value.c_str());
    } else if (name == "--auth-expire-after") {
        g_expire_after = std::atoi(value.c_str());
    } else if (name == "--auth-delay-ms") {
        g_delay_ms = std::atoi(value.c_str());
    } else if (name == "--auth-fault") {
        g_fault = value;
    } else if (name == "--auth-account") {
        // The first two colons split the value: "p1:abc:Ann" gives id p1, secret abc and handle
        // Ann, and any later colon belongs to the handle. When the first colon is missing, b takes
        // over npos, so one test covers both cases.
        const size_t a = value.find(':');
        const size_t b = a == std::string::npos ? a : value.find(':', a + 1);
        if (b == std::string::npos)
            return false;
        g_accounts[value.substr(0, a)] = Account{value.substr(a + 1, b - a - 1), value.substr(b + 1), "seeded", false};
    } else {
        return false;
    }
    return true;
}

// Returns false with response untouched when the head has no two spaces or the target is outside
// /auth/, so the caller can offer the request to another handler.
bool auth_service_handle(const std::string& request_head, const std::string& body, std::string& response)
{
    const size_t sp1 = request_head.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : request_head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return false;
    const std::string method = request_head.substr(0, sp1);
    const std::string target = request_head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (target.compare(0, 6, "/auth/") != 0)
        return false;
    std::string host;
    // The searched text is 8 characters long, hence h + 8. Without a Host header the host stays
    // empty.
    const size_t h = request_head.find("\r\nHost: ");
    if (h != std::string::npos)
        host = request_head.substr(h + 8, request_head.find("\r\n", h + 8) - h - 8);
    std::string proper;
    {
        // The lock covers only the work on the shared maps and ends before the delay below, so one
        // slow reply doesn't hold up the other requests.
        std::lock_guard<std::mutex> lock(g_mu);
        if (method == "GET" && target.compare(0, 15, "/auth/provider?") == 0)
            proper = serve_provider(target);
        else if (method == "POST")
            proper = serve_post(target, body, host);
        else
            proper = error_reply(405, "method");
    }
    // This is true for every GET, so a GET refused with 405 also skips the delay and the scripted
    // fault.
    const bool provider_page = method == "GET";
    if (!provider_page && g_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms));
    // Whatever misbehave returns must be at least 9 characters long, because substr throws when it
    // starts past the end. "HTTP/1.1 2" has 10 and is logged as "2".
    response = provider_page ? proper : misbehave(target, proper);
    // A sign-in code is as good as the session it completes: the query is never logged.
    say("auth " + method + " " + target.substr(0, target.find('?')) + " -> " + response.substr(9, 3));
    return true;
}

// Takes g_mu itself, so code that already holds it must not call this. It uses find because
// indexing would add every unknown token to the map.
std::string auth_service_session_handle(const std::string& session)
{
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = g_sessions.find(session);
    return it == g_sessions.end() ? std::string() : it->second;
}
