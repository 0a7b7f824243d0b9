// The lobby protocol: the client's identity, the opening exchange, the lobby list and the online
// players, and the dispatcher of every server message.
#include "lobby_internal.h"

#include "psx/mod_upcalls.h"
#include "psx/rnet_account.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Owns the one LobbyProtoState that the whole lobby client shares, and moves messages between it
// and the server. Server text enters through handle_server_json, which picks a handler by its "op"
// and passes room, match, automatch and chat messages on to their own layers. The welcome starts
// the exchange: it stores the player id, then sends the hello, the list request and the request
// for TURN credentials. Outgoing messages are built in fixed buffers with LobbyText, and most
// leave through lobby_send, which refuses text over its limit. A reset wipes the state but keeps
// the client's identity.
LobbyProtoState g_ls = [] {
    LobbyProtoState s{};
    std::strcpy(s.game_version, "0.2.4");
    lobby_caps_defaults(&s.caps);
    // -1 marks a latency that has not been measured, since 0 could be a real reading.
    for (int& l : s.latency)
        l = -1;
    return s;
}();

namespace {

constexpr char kDefaultVersion[] = "0.2.4";
constexpr size_t kNameBound = 134;
constexpr size_t kTokenBound = 2046;
constexpr size_t kBlocksArrayMax = 10495;

// An empty version or "dev" says nothing that could be compared, so such a client neither sends
// its version with the list request nor filters lobbies by it.
bool version_usable(const char* v) { return v[0] && std::strcmp(v, "dev") != 0; }

// Sent after each welcome and again when the display name changes during a live connection. The
// account session is added only when there is one, so a player without an account still gets a
// valid hello.
void queue_hello()
{
    char msg[4096];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"hello\"");
    t.str("display_name", g_ls.display_name, kNameBound);
    t.str("game_name", g_ls.game_name, kNameBound);
    const char* session = rnet_account_session();
    if (session && session[0])
        t.str("session", session, kTokenBound);
    // This client seals a match's datagrams under the key its launch hands out.
    t.num("seal", 1);
    t.raw("}");
    lobby_send(msg, t.len, LOBBY_SEND_TEXT_MAX);
}

// With a usable version the request names both game and version, otherwise the game alone, and
// with no game name it carries no filter. on_lobby_list applies matching filters to the answer.
void queue_list_request()
{
    char msg[512];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"list\"");
    const char* version = psx_lobby_game_version();
    if (version_usable(version)) {
        t.str("game_name", g_ls.game_name, kNameBound);
        t.str("game_version", version, kNameBound);
    } else if (g_ls.game_name[0]) {
        t.str("game_name", g_ls.game_name, kNameBound);
    }
    t.raw("}");
    lobby_send(msg, t.len, LOBBY_SEND_TEXT_MAX);
}

void on_welcome(const LobbyJson& json)
{
    // The id is stored before anything else, because the member table finds the local player by it
    // and psx_lobby_set_display_name sends no hello until it is set.
    lobby_json_get_str(json, "player_id", g_ls.player_id, sizeof g_ls.player_id);
    lobby_automatch_on_welcome();
    queue_hello();
    std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", g_ls.display_name,
                 g_ls.game_name[0] ? g_ls.game_name : "(none)");
    queue_list_request();
    // Tested again here because the two sends above have already flushed to the socket. This
    // request is only queued, without the flush that lobby_send adds.
    if (lobby_conn_live()) {
        queue_send("{\"op\":\"get_turn_credentials\"}");
        lobby_match_note_turn_requested();
    }
}

// Each list message replaces the online players completely. In the callback, returning false ends
// the walk and returning true moves on to the next object.
void read_players(const LobbyJson& json)
{
    g_ls.online_count = 0;
    lobby_json_each_object(json, "players", [](const LobbyJson& o) {
        if (g_ls.online_count >= PSX_LOBBY_MAX_ONLINE)
            return false;
        PsxLobbyOnlinePlayer p{};
        lobby_json_get_str(o, "display_name", p.display_name, sizeof p.display_name);
        lobby_json_get_str(o, "country", p.country, sizeof p.country);
        lobby_json_get_str(o, "lobby_id", p.lobby_id, sizeof p.lobby_id);
        lobby_json_get_str(o, "lobby_name", p.lobby_name, sizeof p.lobby_name);
        p.hosting = lobby_json_get_bool(o, "hosting", 0);
        lobby_json_get_str(o, "tag", p.tag, sizeof p.tag);
        lobby_json_get_str(o, "game_name", p.game_name, sizeof p.game_name);
        lobby_json_get_str(o, "account", p.account, sizeof p.account);
        // Only a player known to be in another game is left out: one who reports no game name is
        // kept, and with no local game name nobody is filtered.
        if (g_ls.game_name[0] && p.game_name[0] && std::strcmp(p.game_name, g_ls.game_name) != 0)
            return true;
        if (p.display_name[0])
            g_ls.online[g_ls.online_count++] = p;
        return true;
    });
}

// What must stay the same about a lobby for its measured latency to remain usable after the list
// is replaced.
struct PreviousEntry {
    char lobby_id[40];
    char host_endpoint[64];
    // Room for four endpoints of 64 bytes with their separators: 4 * 64 + 4 = 260.
    char lan[4 * 64 + 4];
    int latency;
};

// Joins the LAN endpoints with "|" so that one string comparison covers them all. Order counts:
// the same endpoints listed differently are treated as a change.
void join_lan(const PsxLobbyListEntry& e, char* out, size_t size)
{
    LobbyText t(out, size);
    for (int i = 0; i < e.lan_endpoint_count; ++i) {
        if (i)
            t.raw("|");
        t.raw(e.lan_endpoints[i]);
    }
}

// Takes at most four endpoints. Values that are empty or not strings are passed over without using
// up a place, and text too long for its field is cut.
void read_lan_endpoints(const LobbyJson& o, PsxLobbyListEntry& e)
{
    const LobbyJson* v = lobby_json_find(o, "lan_endpoints");
    if (!v || !v->is_array())
        return;
    for (const LobbyJson& s : *v) {
        if (e.lan_endpoint_count >= 4)
            break;
        if (!s.is_string() || s.get_ref<const std::string&>().empty())
            continue;
        std::snprintf(e.lan_endpoints[e.lan_endpoint_count++], sizeof e.lan_endpoints[0], "%s",
                      s.get_ref<const std::string&>().c_str());
    }
}

void on_lobby_list(const LobbyJson& json)
{
    read_players(json);

    // Decided before the list is touched. A requested list, or the first one after an empty list,
    // starts with every latency unknown, while an unrequested update keeps the readings of lobbies
    // that have not changed.
    const bool refresh = g_ls.list_refresh || g_ls.list_count == 0;
    g_ls.list_refresh = 0;
    static PreviousEntry previous[PSX_LOBBY_MAX_LIST];
    const int previous_count = g_ls.list_count;
    // The old entries are saved before parsing, because accepted lobbies overwrite g_ls.list in
    // place from index 0.
    for (int i = 0; i < previous_count; ++i) {
        std::memcpy(previous[i].lobby_id, g_ls.list[i].lobby_id, sizeof previous[i].lobby_id);
        std::memcpy(previous[i].host_endpoint, g_ls.list[i].host_endpoint, sizeof previous[i].host_endpoint);
        join_lan(g_ls.list[i], previous[i].lan, sizeof previous[i].lan);
        previous[i].latency = g_ls.list[i].latency_ms;
    }

    const char* local_version = psx_lobby_game_version();
    int count = 0;
    lobby_json_each_object(json, "lobbies", [&](const LobbyJson& o) {
        if (count >= PSX_LOBBY_MAX_LIST)
            return false;
        PsxLobbyListEntry e{};
        e.latency_ms = -1;
        lobby_json_get_str(o, "lobby_id", e.lobby_id, sizeof e.lobby_id);
        lobby_json_get_str(o, "name", e.name, sizeof e.name);
        lobby_json_get_str(o, "game_name", e.game_name, sizeof e.game_name);
        lobby_json_get_str(o, "game_version", e.game_version, sizeof e.game_version);
        e.player_count = int(lobby_json_get_int(o, "player_count", 0));
        e.max_slots = int(lobby_json_get_int(o, "max_slots", 2));
        e.has_password = lobby_json_get_bool(o, "has_password", 0);
        lobby_json_get_str(o, "host_endpoint", e.host_endpoint, sizeof e.host_endpoint);
        read_lan_endpoints(o, e);
        lobby_json_get_str(o, "host_country", e.host_country, sizeof e.host_country);
        e.allow_spectators = lobby_json_get_bool(o, "allow_spectators", 0);
        e.max_spectators = int(lobby_json_get_int(o, "max_spectators", 0));
        e.spectator_count = int(lobby_json_get_int(o, "spectator_count", 0));
        // Stricter than the player filter: when the local game name is set, a lobby without a game
        // name is dropped too.
        if (g_ls.game_name[0] && std::strcmp(e.game_name, g_ls.game_name) != 0)
            return true;
        // A lobby that names no version passes this test. With "0.2.4" here, a "0.2.3" lobby is
        // dropped, while a blank one is kept and shown as "dev" by the next step.
        if (version_usable(local_version) && e.game_version[0] && std::strcmp(e.game_version, local_version) != 0)
            return true;
        if (!e.game_version[0])
            std::strcpy(e.game_version, "dev");
        // The id alone is not enough to keep a reading: when the host or LAN endpoints have
        // changed, the old latency was measured against another address, so the entry stays at -1.
        if (!refresh) {
            char lan[4 * 64 + 4];
            join_lan(e, lan, sizeof lan);
            for (int i = 0; i < previous_count; ++i)
                if (std::strcmp(previous[i].lobby_id, e.lobby_id) == 0 &&
                    std::strcmp(previous[i].host_endpoint, e.host_endpoint) == 0 &&
                    std::strcmp(previous[i].lan, lan) == 0) {
                    e.latency_ms = previous[i].latency;
                    break;
                }
        }
        g_ls.list[count++] = e;
        return true;
    });
    g_ls.list_count = count;
    // An unrequested list that ends up empty is not passed on. An empty answer to a refresh is,
    // with a false argument, so the waiting side learns that nothing came.
    if (refresh || count > 0)
        lobby_wait_on_list(refresh && g_ls.list_count > 0);
}

bool op_is(const char* op, const char* name) { return std::strcmp(op, name) == 0; }

}  // namespace

// Only the pointer reaches queue_send, so text must end in a null byte and length must be its true
// length. Text over the limit is refused whole with -1 and nothing is queued. A result of 0 means
// queued, not delivered.
int lobby_send(const char* text, size_t length, size_t limit)
{
    if (length > limit)
        return -1;
    queue_send(text);
    flush_pending();
    return 0;
}

// Keeps the display name, game name, game version and disc fingerprint across the wipe. Everything
// else goes back to zero, the player's mod, BIOS and memory card offers included, so those have to
// be set again. The local copies must stay the same size as the fields they save.
void lobby_proto_reset(void)
{
    LobbyProtoState& s = g_ls;
    char display_name[64], game_name[64], game_version[64], disc_fp[65];
    std::memcpy(display_name, s.display_name, sizeof display_name);
    std::memcpy(game_name, s.game_name, sizeof game_name);
    std::memcpy(game_version, s.game_version, sizeof game_version);
    std::memcpy(disc_fp, s.disc_fp, sizeof disc_fp);
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.display_name, display_name, sizeof display_name);
    std::memcpy(s.game_name, game_name, sizeof game_name);
    std::memcpy(s.game_version, game_version, sizeof game_version);
    std::memcpy(s.disc_fp, disc_fp, sizeof disc_fp);
    if (!s.game_version[0])
        std::strcpy(s.game_version, kDefaultVersion);
    lobby_caps_defaults(&s.caps);
    for (int& l : s.latency)
        l = -1;
}

extern "C" {

// Also the way in for a replayed launch record, so a handler cannot assume that the text has just
// come from the socket. Text that does not parse, or has no string "op" of at most 31 characters,
// is dropped silently.
void handle_server_json(const char* text)
{
    const LobbyJson json = lobby_json_parse(text);
    if (json.is_discarded())
        return;
    const LobbyJson* op_value = lobby_json_find(json, "op");
    if (!op_value || !op_value->is_string() || op_value->get_ref<const std::string&>().size() > 31)
        return;
    // Points into the parsed message, so it is valid only as long as json is.
    const char* op = op_value->get_ref<const std::string&>().c_str();
    if (op_is(op, "welcome"))
        on_welcome(json);
    else if (op_is(op, "lobby_list"))
        on_lobby_list(json);
    else if (op_is(op, "created"))
        lobby_room_created(json);
    else if (op_is(op, "joined")) {
        // Automatch is told before the room layer changes g_ls; the messages that end a room keep
        // the same order.
        lobby_automatch_on_joined();
        lobby_room_joined(json);
    } else if (op_is(op, "lobby_update"))
        lobby_room_update(json);
    else if (op_is(op, "launch"))
        lobby_room_launch(json);
    else if (op_is(op, "seat_swap_ask"))
        lobby_room_swap_ask(json);
    else if (op_is(op, "seat_swap_result"))
        lobby_room_swap_result(json);
    else if (op_is(op, "lobby_closed") || op_is(op, "left") || op_is(op, "kicked")) {
        lobby_automatch_on_room_ended();
        lobby_room_ended();
    } else if (op_is(op, "error")) {
        // Automatch sees an error first. One that it claims does not reach lobby_room_error, so it
        // neither sets last_error nor touches the list of missing mods.
        if (!automatch_claim_error(json))
            lobby_room_error(json);
    } else if (op_is(op, "signal"))
        lobby_match_on_signal(json);
    else if (op_is(op, "turn_credentials"))
        lobby_match_on_turn_credentials(json);
    else if (automatch_handle_op(op, json))
        return;
    else if (op_is(op, "chat"))
        chat_push(json);
    else if (op_is(op, "server_chat"))
        schat_push(json);
}

// The name is cut to 63 characters before the comparison, so setting the same overlong name twice
// does not send a second hello. Before the welcome nothing is sent, because on_welcome will
// announce the stored name.
void psx_lobby_set_display_name(const char* name)
{
    char next[64];
    std::snprintf(next, sizeof next, "%s", name ? name : "");
    const bool changed = std::strcmp(next, g_ls.display_name) != 0;
    std::memcpy(g_ls.display_name, next, sizeof next);
    if (changed && lobby_conn_live() && g_ls.player_id[0])
        queue_hello();
}

const char* psx_lobby_display_name(void) { return g_ls.display_name; }

const char* psx_lobby_player_id(void) { return g_ls.player_id; }

// Only stores the identity. The server hears of it with the next hello, list, create or join.
void psx_lobby_set_game_identity(const char* game_name, const char* game_version)
{
    std::snprintf(g_ls.game_name, sizeof g_ls.game_name, "%s", game_name ? game_name : "");
    std::snprintf(g_ls.game_version, sizeof g_ls.game_version, "%s",
                  game_version && game_version[0] ? game_version : kDefaultVersion);
}

// Accepts exactly 64 hex digits and keeps them in lower case. Null, another length or a stray
// character leaves the fingerprint empty, not at its earlier value.
void psx_lobby_set_disc_fp(const char* hex)
{
    g_ls.disc_fp[0] = '\0';
    if (!hex || std::strlen(hex) != 64)
        return;
    for (int i = 0; i < 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])))
            return;
    for (int i = 0; i < 64; ++i)
        g_ls.disc_fp[i] = char(std::tolower(static_cast<unsigned char>(hex[i])));
    g_ls.disc_fp[64] = '\0';
}

const char* psx_lobby_disc_fp(void) { return g_ls.disc_fp; }

// An active mod profile may replace the version. It is given the stored one to work from, and a
// null answer falls back to that.
const char* psx_lobby_game_version(void)
{
    const char* stored = g_ls.game_version[0] ? g_ls.game_version : kDefaultVersion;
    if (g_psx_mod_netplay_upcalls.profile_present()) {
        const char* v = g_psx_mod_netplay_upcalls.version(stored);
        return v ? v : stored;
    }
    return stored;
}

int psx_lobby_request_list(void)
{
    if (!psx_lobby_connected())
        return -1;
    // Marks the next list as a refresh, so on_lobby_list drops the old latencies.
    g_ls.list_refresh = 1;
    queue_list_request();
    return 0;
}

int psx_lobby_list_count(void) { return g_ls.list_count; }

int psx_lobby_list_get(int index, PsxLobbyListEntry* out)
{
    if (!out || index < 0 || index >= g_ls.list_count)
        return 0;
    *out = g_ls.list[index];
    return 1;
}

int psx_lobby_online_count(void) { return g_ls.online_count; }

int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out)
{
    if (!out || index < 0 || index >= g_ls.online_count)
        return 0;
    *out = g_ls.online[index];
    return 1;
}

// A list too long for one queued message stops at the last id that fits, so the array is never
// cut into malformed text.
int psx_lobby_set_blocks(const char* accounts)
{
    if (!psx_lobby_connected())
        return -1;
    char msg[LOBBY_SEND_TEXT_MAX + 1];
    LobbyText t(msg, sizeof msg);
    t.raw("{\"op\":\"set_blocks\",\"accounts\":[");
    // Three bytes are held back for the closing "]}" and the terminator, so a full array still
    // ends as valid JSON and within the limit that lobby_send checks.
    const size_t limit = sizeof msg - 3 < kBlocksArrayMax ? sizeof msg - 3 : kBlocksArrayMax;
    bool first = true;
    // The ids are separated by semicolons. Null or empty text still sends a message, with an empty
    // array.
    for (const char* p = accounts ? accounts : ""; *p;) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        // An id longer than 39 characters is skipped, not cut, since a cut id would name another
        // account. The empty piece in "a;;b" is skipped as well.
        if (n >= 1 && n <= 39) {
            char id[40], escaped[96];
            std::memcpy(id, p, n);
            id[n] = '\0';
            lobby_json_escape(escaped, sizeof escaped, id, 86);
            // Two quotes, and a comma after the first id: "abc" costs 5 bytes in first place and 6
            // later on.
            const size_t add = std::strlen(escaped) + 2 + (first ? 0 : 1);
            if (t.len + add > limit)
                break;
            t.fmt("%s\"%s\"", first ? "" : ",", escaped);
            first = false;
        }
        p += n;
        if (*p == ';')
            ++p;
    }
    t.raw("]}");
    return lobby_send(msg, t.len, LOBBY_SEND_TEXT_MAX);
}

}  // extern "C"
