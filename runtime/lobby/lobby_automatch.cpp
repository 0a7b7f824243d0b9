// Automatch: the server's rulesets for the game, the queue request with its mod exemptions, the
// latency probe to the endpoint the server names, and the state the server's automatch messages
// drive (Idle, Queued, Found, Accepted, Failed), with the error codes it claims while a request of
// its own is outstanding and the flag of the room an offer led to.
#include "lobby_internal.h"

#include "psx/lobby_automatch.h"
#include "psx/rnet_os.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(PsxLobbyRuleset) == 308);
static_assert(sizeof(PsxLobbyFoundMatch) == 252);

namespace {

constexpr size_t kNameBound = 134;
constexpr size_t kRulesetIdBound = 102;
constexpr size_t kMatchIdBound = 86;
constexpr size_t kExemptionBound = 326;
constexpr size_t kExemptionArrayMax = 766;
constexpr size_t kExemptionItemMax = 159;
constexpr uint64_t kProbeTimeoutMs = 2000;
constexpr int kDefaultProbeType = 200;
constexpr int kDefaultAcceptSecs = 15;
constexpr char kNoFingerprint[] = "this build cannot fingerprint its disc, so it cannot queue";

struct AutomatchState {
    int available;
    int rulesets_requested;
    int ruleset_count;
    PsxLobbyRuleset rulesets[PSX_LOBBY_MAX_RULESETS];
    int state;
    char ticket_id[40];
    char match_id[40];
    int queued_secs;
    int pool;
    char error[160];
    PsxLobbyFoundMatch found;
    uint64_t accept_deadline;  // 0 none
    char probe_host[128];
    int probe_port;
    uint32_t probe_magic;
    int probe_type;
    int rtt_ms;  // -1 not measured
    uint32_t probe_nonce;
    uint64_t probe_sent;  // 0 none in flight
    int probe_socket;     // -1 none
    int rtt_reported;
    int queue_pending;
    int automatch_room;
};

AutomatchState g_am = [] {
    AutomatchState s{};
    s.probe_type = kDefaultProbeType;
    s.rtt_ms = -1;
    s.probe_socket = -1;
    return s;
}();

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

bool busy_state(int state)
{
    return state == PSX_AUTOMATCH_QUEUED || state == PSX_AUTOMATCH_FOUND || state == PSX_AUTOMATCH_ACCEPTED;
}

void automatch_reset()
{
    g_am.state = PSX_AUTOMATCH_IDLE;
    g_am.ticket_id[0] = '\0';
    g_am.match_id[0] = '\0';
    g_am.queued_secs = 0;
    g_am.pool = 0;
    g_am.rtt_reported = 0;
    g_am.queue_pending = 0;
    g_am.accept_deadline = 0;
    std::memset(&g_am.found, 0, sizeof g_am.found);
}

void close_probe()
{
    if (g_am.probe_socket >= 0)
        close(g_am.probe_socket);
    g_am.probe_socket = -1;
    g_am.probe_sent = 0;
}

void automatch_fail(const char* reason)
{
    g_am.state = PSX_AUTOMATCH_FAILED;
    g_am.queue_pending = 0;
    copy_text(g_am.error, sizeof g_am.error, reason && reason[0] ? reason : "automatch failed");
    std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", g_am.error);
}

void send_rtt_report()
{
    char msg[64];
    const int n = std::snprintf(msg, sizeof msg, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_am.rtt_ms);
    lobby_send(msg, size_t(n), LOBBY_SEND_TEXT_MAX);
    g_am.rtt_reported = 1;
}

void automatch_ingest_probe(const LobbyJson& object)
{
    char endpoint[160];
    lobby_json_get_str(object, "endpoint", endpoint, sizeof endpoint);
    char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1])
        return;
    const size_t host_len = size_t(colon - endpoint) < sizeof g_am.probe_host ? size_t(colon - endpoint)
                                                                              : sizeof g_am.probe_host - 1;
    std::memcpy(g_am.probe_host, endpoint, host_len);
    g_am.probe_host[host_len] = '\0';
    g_am.probe_port = std::atoi(colon + 1);
    g_am.probe_magic = uint32_t(lobby_json_get_int(object, "magic", 0));
    g_am.probe_type = int(lobby_json_get_int(object, "type", kDefaultProbeType));
}

void ingest_probe_of(const LobbyJson& json)
{
    if (const LobbyJson* object = lobby_json_object(json, "probe"))
        automatch_ingest_probe(*object);
}

void put_le32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A nonce from the clock that never repeats the one before.
uint32_t next_nonce()
{
    static uint32_t last = 0;
    uint32_t n = uint32_t(rnet_os_monotonic_ms() * 2654435761u) ^ 0x9E3779B9u;
    if (n == last)
        ++n;
    last = n;
    return n;
}

void automatch_probe_send()
{
    if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_sent)
        return;
    char port[16];
    std::snprintf(port, sizeof port, "%d", g_am.probe_port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(g_am.probe_host, port, &hints, &found) != 0 || !found)
        return;
    const int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const uint32_t nonce = next_nonce();
    unsigned char datagram[14] = {};
    put_le32(datagram, g_am.probe_magic);
    const int type = g_am.probe_type ? g_am.probe_type : kDefaultProbeType;
    datagram[4] = uint8_t(type);
    datagram[5] = uint8_t(type >> 8);
    put_le32(datagram + 6, nonce);
    const bool sent = fd >= 0 && sendto(fd, datagram, sizeof datagram, MSG_NOSIGNAL, found->ai_addr,
                                        found->ai_addrlen) == ssize_t(sizeof datagram);
    freeaddrinfo(found);
    if (!sent) {
        if (fd >= 0)
            close(fd);
        return;
    }
    close_probe();
    g_am.probe_socket = fd;
    g_am.probe_nonce = nonce;
    g_am.probe_sent = rnet_os_monotonic_ms();
}

// The "pool" of the first title, the current pool without a "titles" array.
int automatch_first_pool(const LobbyJson& json)
{
    const LobbyJson* titles = lobby_json_find(json, "titles");
    if (!titles || !titles->is_array())
        return g_am.pool;
    int pool = 0;
    lobby_json_each_object(json, "titles", [&](const LobbyJson& o) {
        pool = int(lobby_json_get_int(o, "pool", 0));
        return false;
    });
    return pool;
}

void on_rulesets(const LobbyJson& json)
{
    g_am.available = 1;
    g_am.ruleset_count = 0;
    ingest_probe_of(json);
    lobby_json_each_object(json, "rulesets", [](const LobbyJson& o) {
        if (g_am.ruleset_count >= PSX_LOBBY_MAX_RULESETS)
            return false;
        PsxLobbyRuleset r{};
        lobby_json_get_str(o, "id", r.id, sizeof r.id);
        lobby_json_get_str(o, "label", r.label, sizeof r.label);
        lobby_json_get_str(o, "caps_summary", r.caps_summary, sizeof r.caps_summary);
        lobby_json_get_str(o, "game_version", r.game_version, sizeof r.game_version);
        r.max_slots = int(lobby_json_get_int(o, "max_slots", 2));
        if (r.id[0])
            g_am.rulesets[g_am.ruleset_count++] = r;
        return true;
    });
    std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, g_ls.game_name);
    if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0)
        automatch_probe_send();
}

void on_queued(const LobbyJson& json)
{
    g_am.state = PSX_AUTOMATCH_QUEUED;
    g_am.error[0] = '\0';
    g_am.queue_pending = 0;
    lobby_json_get_str(json, "ticket_id", g_am.ticket_id, sizeof g_am.ticket_id);
    g_am.queued_secs = 0;
    g_am.pool = automatch_first_pool(json);
    ingest_probe_of(json);
    if (g_am.rtt_ms < 0)
        automatch_probe_send();
    else if (!g_am.rtt_reported)
        send_rtt_report();
    std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
}

void on_found(const LobbyJson& json)
{
    PsxLobbyFoundMatch& f = g_am.found;
    std::memset(&f, 0, sizeof f);
    lobby_json_get_str(json, "match_id", g_am.match_id, sizeof g_am.match_id);
    if (const LobbyJson* opponent = lobby_json_object(json, "opponent")) {
        lobby_json_get_str(*opponent, "handle", f.handle, sizeof f.handle);
        lobby_json_get_str(*opponent, "discord_username", f.discord_username, sizeof f.discord_username);
        lobby_json_get_str(*opponent, "country", f.country, sizeof f.country);
    }
    lobby_json_get_str(json, "ruleset_id", f.ruleset_id, sizeof f.ruleset_id);
    lobby_json_get_str(json, "ruleset_label", f.ruleset_label, sizeof f.ruleset_label);
    f.est_rtt_ms = int(lobby_json_get_int(json, "est_rtt_ms", -1));
    f.accept_secs = int(lobby_json_get_int(json, "accept_secs", kDefaultAcceptSecs));
    g_am.accept_deadline = rnet_os_monotonic_ms() + uint64_t(f.accept_secs > 0 ? f.accept_secs : 0) * 1000;
    g_am.state = PSX_AUTOMATCH_FOUND;
    std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", f.handle,
                 f.est_rtt_ms, f.accept_secs);
}

void on_cancelled(const LobbyJson& json)
{
    char reason[32];
    lobby_json_get_str(json, "reason", reason, sizeof reason);
    const long long cooldown = lobby_json_get_int(json, "cooldown_secs", 0);
    automatch_reset();
    const bool timeout = std::strcmp(reason, "timeout") == 0;
    if (timeout && cooldown <= 0) {
        automatch_fail("The offer lapsed before you answered");
    } else if ((timeout || std::strcmp(reason, "declined") == 0) && cooldown > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%lld Second Cooldown For Declining", cooldown);
        automatch_fail(text);
    }
}

const char* claimed_text(const char* code)
{
    static const char* const kTexts[][2] = {
        {"need_account", "Sign in to use automatch"},
        {"automatch_off", "This server has no automatch queues"},
        {"already_queued", "This account is already in a queue"},
        {"already_in_lobby", "Leave the room first"},
        {"unknown_ruleset", "That queue type is gone -- refresh"},
        {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
        {"version_not_pooled", "This release is not the one this queue pools"},
        {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
        {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
        {"slots_not_pooled", "Automatch is two-player only"},
        {"queue_full", "The queue is full -- try again shortly"},
    };
    for (const auto& t : kTexts)
        if (std::strcmp(code, t[0]) == 0)
            return t[1];
    return nullptr;
}

// The exemption list as a JSON array of strings; false when it would not fit.
bool exemption_array(const char* list, char* out, size_t size)
{
    LobbyText t(out, size);
    t.raw("[");
    bool first = true;
    for (const char* p = list ? list : ""; *p;) {
        const size_t n = std::strcspn(p, ";\n");
        if (n >= 1 && n <= kExemptionItemMax) {
            char item[kExemptionItemMax + 1];
            std::memcpy(item, p, n);
            item[n] = '\0';
            char escaped[kExemptionBound + 1];
            lobby_json_escape(escaped, sizeof escaped, item, kExemptionBound);
            t.fmt("%s\"%s\"", first ? "" : ",", escaped);
            first = false;
        }
        p += n;
        if (*p)
            ++p;
    }
    t.raw("]");
    return t.ok() && t.len <= kExemptionArrayMax;
}

}  // namespace

int automatch_handle_op(const char* op, const LobbyJson& json)
{
    if (std::strcmp(op, "automatch_rulesets_ok") == 0) {
        on_rulesets(json);
    } else if (std::strcmp(op, "automatch_queued") == 0) {
        on_queued(json);
    } else if (std::strcmp(op, "automatch_status") == 0) {
        if (g_am.state == PSX_AUTOMATCH_QUEUED) {
            g_am.queued_secs = int(lobby_json_get_int(json, "queued_secs", g_am.queued_secs));
            g_am.pool = automatch_first_pool(json);
        }
    } else if (std::strcmp(op, "automatch_found") == 0) {
        on_found(json);
    } else if (std::strcmp(op, "automatch_accept_ok") == 0) {
        if (!lobby_json_get_bool(json, "accept", 1))
            automatch_reset();
        else if (g_am.state == PSX_AUTOMATCH_FOUND || g_am.state == PSX_AUTOMATCH_ACCEPTED)
            g_am.state = PSX_AUTOMATCH_ACCEPTED;
    } else if (std::strcmp(op, "automatch_requeue") == 0) {
        if (lobby_json_get_bool(json, "queued", 1)) {
            g_am.state = PSX_AUTOMATCH_QUEUED;
            std::memset(&g_am.found, 0, sizeof g_am.found);
            g_am.accept_deadline = 0;
            g_am.pool = automatch_first_pool(json);
            std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
        } else {
            automatch_fail("The server is out of rooms -- try again shortly");
        }
    } else if (std::strcmp(op, "automatch_cancelled") == 0) {
        on_cancelled(json);
    } else if (std::strcmp(op, "automatch_rtt_ok") != 0) {
        return 0;
    }
    return 1;
}

int automatch_claim_error(const LobbyJson& json)
{
    if (!g_am.queue_pending && !busy_state(g_am.state))
        return 0;
    char code[64];
    lobby_json_get_str(json, "code", code, sizeof code);
    if (std::strcmp(code, "cooldown") == 0) {
        const long long retry = lobby_json_get_int(json, "retry_secs", 0);
        char text[64];
        if (retry > 0)
            std::snprintf(text, sizeof text, "%lld Second Cooldown For Declining", retry);
        else
            copy_text(text, sizeof text, "Cooldown For Declining");
        automatch_fail(text);
        return 1;
    }
    const char* text = claimed_text(code);
    if (!text)
        return 0;
    automatch_fail(text);
    return 1;
}

extern "C" {

void lobby_automatch_on_welcome(void)
{
    automatch_reset();
    close_probe();
    g_am.available = 0;
    g_am.rulesets_requested = 0;
    g_am.ruleset_count = 0;
    g_am.automatch_room = 0;
    g_am.rtt_ms = -1;
}

void lobby_automatch_on_joined(void)
{
    if (g_am.state == PSX_AUTOMATCH_FOUND || g_am.state == PSX_AUTOMATCH_ACCEPTED)
        g_am.automatch_room = 1;
    automatch_reset();
}

void lobby_automatch_on_room_ended(void)
{
    automatch_reset();
    g_am.automatch_room = 0;
}

void lobby_automatch_disconnect(void)
{
    const int requested = g_am.rulesets_requested;
    lobby_automatch_on_welcome();
    g_am.rulesets_requested = requested;
}

// First pump step, with or without a connection: the answer to the probe in flight.
void lobby_automatch_pump_probe(void)
{
    if (!g_am.probe_sent)
        return;
    const uint64_t elapsed = rnet_os_monotonic_ms() - g_am.probe_sent;
    if (elapsed > kProbeTimeoutMs) {
        std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     g_am.probe_host, g_am.probe_port);
        close_probe();
        return;
    }
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = recv(g_am.probe_socket, buf, sizeof buf, 0);
        if (n < 0)
            return;
        if (n < 10)
            continue;
        const uint32_t nonce = uint32_t(buf[6]) | uint32_t(buf[7]) << 8 | uint32_t(buf[8]) << 16 | uint32_t(buf[9]) << 24;
        if (nonce != g_am.probe_nonce)
            continue;
        g_am.rtt_ms = int(elapsed);
        std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", g_am.probe_host, g_am.probe_port, g_am.rtt_ms);
        close_probe();
        if (g_am.state == PSX_AUTOMATCH_QUEUED && g_am.rtt_ms >= 0 && !g_am.rtt_reported)
            send_rtt_report();
        return;
    }
}

int psx_lobby_automatch_request_rulesets(void)
{
    if (!psx_lobby_connected() || !g_ls.game_name[0])
        return -1;
    if (g_am.rulesets_requested)
        return 0;
    char msg[256];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"automatch_rulesets\"");
    t.str("game_name", g_ls.game_name, kNameBound);
    t.raw("}");
    queue_send(msg);
    g_am.rulesets_requested = 1;
    return 0;
}

int psx_lobby_automatch_available(void) { return g_am.available && g_am.ruleset_count > 0 ? 1 : 0; }

int psx_lobby_automatch_ruleset_count(void) { return g_am.ruleset_count; }

int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out)
{
    if (!out || index < 0 || index >= g_am.ruleset_count)
        return 0;
    *out = g_am.rulesets[index];
    return 1;
}

int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* mod_exemptions)
{
    const char* id = ruleset_id && ruleset_id[0] ? ruleset_id : g_am.ruleset_count > 0 ? g_am.rulesets[0].id : "";
    if (!psx_lobby_connected() || !id[0] || busy_state(g_am.state) || g_am.queue_pending)
        return -1;
    if (std::strlen(g_ls.disc_fp) != 64) {
        automatch_fail(kNoFingerprint);
        return -1;
    }
    char exempt[kExemptionArrayMax + kExemptionBound + 8];
    if (!exemption_array(mod_exemptions, exempt, sizeof exempt)) {
        automatch_fail("too many mod exemptions to declare");
        return -1;
    }
    if (g_am.rtt_ms < 0)
        automatch_probe_send();
    char msg[LOBBY_SEND_TEXT_MAX + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"automatch_queue\",\"titles\":[{\"max_slots\":2");
    t.str("game_name", g_ls.game_name, kNameBound);
    t.str("game_version", psx_lobby_game_version(), kNameBound);
    t.str("disc_fp", g_ls.disc_fp, kNameBound);
    t.str("ruleset_id", id, kRulesetIdBound);
    t.raw("}]");
    t.flag("mods_enabled", mods_enabled ? 1 : 0);
    t.fmt(",\"mod_exempt\":%s", exempt);
    if (psx_lobby_relay_via_ice_pref() && psx_lobby_ice_available())
        t.raw(",\"ice_relay\":true");
    if (g_am.rtt_ms >= 0)
        t.num("rtt_ms", g_am.rtt_ms);
    t.raw("}");
    if (!t.ok() || lobby_send(msg, t.len, LOBBY_SEND_TEXT_MAX) != 0)
        return -1;
    g_am.error[0] = '\0';
    g_am.queue_pending = 1;
    g_am.rtt_reported = g_am.rtt_ms >= 0 ? 1 : 0;
    return 0;
}

int psx_lobby_automatch_cancel(void)
{
    if (!psx_lobby_connected())
        return -1;
    static const char kCancel[] = "{\"op\":\"automatch_cancel\"}";
    return lobby_send(kCancel, sizeof kCancel - 1, LOBBY_SEND_TEXT_MAX);
}

int psx_lobby_automatch_accept(int accept)
{
    if (!psx_lobby_connected() || g_am.state != PSX_AUTOMATCH_FOUND)
        return -1;
    char msg[256];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"automatch_accept\"");
    t.str("match_id", g_am.match_id, kMatchIdBound);
    t.flag("accept", accept ? 1 : 0);
    t.raw("}");
    if (lobby_send(msg, t.len, LOBBY_SEND_TEXT_MAX) != 0)
        return -1;
    if (accept)
        g_am.state = PSX_AUTOMATCH_ACCEPTED;
    else
        automatch_reset();
    return 0;
}

int psx_lobby_automatch_state(void) { return g_am.state; }

int psx_lobby_automatch_queued_secs(void) { return g_am.queued_secs; }

int psx_lobby_automatch_pool(void) { return g_am.pool; }

const char* psx_lobby_automatch_error(void) { return g_am.error; }

int psx_lobby_automatch_room(void) { return g_am.automatch_room; }

int psx_lobby_automatch_found_get(PsxLobbyFoundMatch* out)
{
    if (!out || g_am.state != PSX_AUTOMATCH_FOUND)
        return 0;
    *out = g_am.found;
    if (g_am.accept_deadline) {
        const uint64_t now = rnet_os_monotonic_ms();
        const uint64_t left = now < g_am.accept_deadline ? g_am.accept_deadline - now : 0;
        out->accept_secs = int((left + 999) / 1000);
    }
    return 1;
}

void psx_lobby_automatch_refuse_local(const char* reason) { automatch_fail(reason); }

}  // extern "C"
