// The launcher's netplay adapter: the table's slots, its shared helpers and the forwarding slots;
// the pump, lobby list, addresses, room entry and state, options, chat and relay status live in
// the other launcher_netplay_*.cpp files.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_account.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace launcher_np;

// Builds the table of function pointers through which the launcher drives netplay, and holds the
// globals and small helpers that the adapter's files share. The table comes together in two steps:
// an initializer sets the basic slots during static initialization, and
// ae_np_fill_netplay_callbacks writes the others into whichever table it is given, some of them
// depending on g_netplay_content_negotiation. Slots that differ between LAN and the online lobby
// ask ae_np_lan_active first, so an active LAN session wins. The record getters look the entry up
// first, then zero the caller's struct and copy into it; on failure they return 0 and leave it
// untouched.
int g_lnch_relay_host = 1;
int g_lnch_relay_via_ice = 1;
int g_lnch_force_input_relay = 0;
int g_lnch_force_turn = 0;
int g_lnch_list_scope = 0;
std::string g_lnch_lobby_url;
std::string g_lnch_netplay_game_name;
std::string g_session_disc_fp;
int g_lnch_game_players = 2;
RecompLauncherCNetplayLaunch g_lnch_pending_direct_launch{};

namespace launcher_np {

// Truncates rather than fails: with size 4, "abcdef" is stored as "abc" plus the terminator. A
// null src gives an empty string, and a null dst or zero size writes nothing. The two buffers must
// not overlap, since memcpy does the copying.
void copy_text(char* dst, size_t size, const char* src)
{
    if (!dst || !size)
        return;
    // The search stops at size - 1, so there is room left for the terminator and src is not read
    // further than needed.
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Reads the steady clock, which does not jump when the system time is changed. Its starting point
// is arbitrary, so use the result for differences between two calls and not as a date.
uint64_t now_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Callers get a non-empty name even when the lobby client has none: both null and "" turn into the
// fallback.
const char* display_name()
{
    const char* n = psx_lobby_display_name();
    return n && n[0] ? n : "Player";
}

bool in_online_lobby() { return !ae_np_lan_active() && psx_lobby_in_lobby(); }

// Gives the match caps only while they are flagged valid. The null result covers both no caps and
// caps not yet valid, so callers need a single test before reading mods.
const PsxLobbyMatchCaps* valid_caps()
{
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    return c && c->valid ? c : nullptr;
}

// Closes the UDP socket and forgets which peers had been marked ok, so that a later session does
// not start with old marks. The hosting and joined flags stay as they are; ending the session
// itself is up to the caller.
void lan_close_socket()
{
    if (std::getenv("PSX_NET_LOBBY_TRACE"))
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                     g_lnch_joined_lan ? 1 : 0);
    ae_np_lan_udp_close();
    for (bool& ok : g_lnch_lan_peer_ok)
        ok = false;
}

// Splits at the last colon: "box:7777" gives "box". An endpoint without a colon gives an empty
// string, not the whole text, so callers can treat empty as unusable.
std::string endpoint_host(const std::string& endpoint)
{
    const size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? std::string() : endpoint.substr(0, colon);
}

}  // namespace launcher_np

// True for the host and for a guest. This is the test by which the adapter decides whether a call
// belongs to LAN or to the lobby client.
bool ae_np_lan_active() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// Does not report errors; whatever cannot be used becomes 7777. "box:7788" gives 7788, while
// "box", "box:", "box:0", "box:70000" and "box:77x" all give 7777.
int ae_np_endpoint_port(const char* endpoint)
{
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || !colon[1])
        return 7777;
    char* end = nullptr;
    const long v = std::strtol(colon + 1, &end, 10);
    // A non-null character at end means text followed the digits. A number too large for long is
    // returned by strtol as its limit, which the range test also rejects.
    return (*end || v < 1 || v > 65535) ? 7777 : int(v);
}

// --- Online players, automatch, accounts and the rest of the forwarding slots. ---

namespace {

int online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }

// Turns one entry of the client's online list into the launcher's form. Whether the player is in a
// lobby is read from lobby_id being non-empty.
int online_get(void*, int index, RecompLauncherCNetplayOnlinePlayer* out)
{
    PsxLobbyOnlinePlayer p{};
    if (!out || !psx_lobby_online_get(index, &p))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->name, sizeof out->name, p.display_name);
    copy_text(out->account, sizeof out->account, p.account);
    copy_text(out->country, sizeof out->country, p.country);
    copy_text(out->lobby_name, sizeof out->lobby_name, p.lobby_name);
    out->in_lobby = p.lobby_id[0] ? 1 : 0;
    out->hosting = p.hosting;
    const char* self = psx_lobby_player_id();
    // The tag counts as a match when it is a prefix of the local player id: tag "ab12" matches id
    // "ab12ff". The test for an empty tag is needed because a comparison over zero characters
    // would match everyone.
    out->is_self = p.tag[0] && self && std::strncmp(self, p.tag, std::strlen(p.tag)) == 0;
    return 1;
}

// Also starts the loading of rulesets. While the count is still zero, each call made online asks
// for them again, so a launcher that repeats this query needs no separate request step.
int automatch_available(void*)
{
    if (ae_np_lan_active() || !psx_lobby_connected())
        return 0;
    if (psx_lobby_automatch_ruleset_count() <= 0)
        psx_lobby_automatch_request_rulesets();
    return psx_lobby_automatch_available();
}

// A ruleset without a positive max_slots is shown as a two-player one, so players is at least 1 in
// a filled struct.
int automatch_ruleset_get(void*, int index, RecompLauncherCNetplayRuleset* out)
{
    PsxLobbyRuleset r{};
    if (!out || !psx_lobby_automatch_ruleset_get(index, &r))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, r.id);
    copy_text(out->label, sizeof out->label, r.label);
    copy_text(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
    out->players = r.max_slots > 0 ? r.max_slots : 2;
    return 1;
}

// Folds every failure into -1: LAN play, no connection, or a refusal by the client. Only a client
// result of 0 counts as queued.
int automatch_queue(void*, const char* id)
{
    if (ae_np_lan_active() || !psx_lobby_connected())
        return -1;
    return psx_lobby_automatch_queue(id, 0, "") == 0 ? 0 : -1;
}

// Both opponent and opponent_handle are filled from the same handle, as the found match carries no
// separate display name here.
int automatch_found_get(void*, RecompLauncherCNetplayFound* out)
{
    PsxLobbyFoundMatch f{};
    if (!out || !psx_lobby_automatch_found_get(&f))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->opponent, sizeof out->opponent, f.handle);
    copy_text(out->opponent_handle, sizeof out->opponent_handle, f.handle);
    copy_text(out->opponent_country, sizeof out->opponent_country, f.country);
    copy_text(out->queue_label, sizeof out->queue_label, f.ruleset_label);
    out->est_rtt_ms = f.est_rtt_ms;
    out->accept_secs = f.accept_secs;
    return 1;
}

int need_mods_get(void*, int index, RecompLauncherCNetplayNeedMod* out)
{
    PsxLobbyModPkg m{};
    if (!out || !psx_lobby_need_mods_get(index, &m))
        return 0;
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, m.id);
    copy_text(out->version, sizeof out->version, m.ver);
    copy_text(out->name, sizeof out->name, m.name);
    out->builtin = m.builtin;
    out->size = m.size;
    return 1;
}

// The clamp keeps the count between 0 and PSX_LOBBY_MAX_MODS, so a mod_count of -3 is reported as
// 0. lobby_mods_get and lobby_mods_missing apply the same limits, and the three must stay in step
// or the launcher would ask for indexes the getter refuses.
int lobby_mods_count(void*)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    return c ? clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS) : 0;
}

// Besides copying the package's details, checks it against what is installed on this machine; the
// check writes its explanation straight into out->status, so it has to come after the memset.
int lobby_mods_get(void*, int index, RecompLauncherCNetplayLobbyMod* out)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    if (!out || !c || index < 0 || index >= clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS))
        return 0;
    const PsxLobbyModPkg& m = c->mods[index];
    std::memset(out, 0, sizeof *out);
    copy_text(out->id, sizeof out->id, m.id);
    copy_text(out->version, sizeof out->version, m.ver);
    copy_text(out->name, sizeof out->name, m.name);
    out->builtin = m.builtin;
    out->size = m.size;
    // The limit is a literal here, unlike the sizeof used for the other fields: features must have
    // room for at least 192 bytes.
    copy_text(out->features, 192, m.feats);
    out->installed = ae_mod_pkg_installed(&m, out->status, sizeof out->status) ? 1 : 0;
    return 1;
}

// Counts packages that fail the installed check and discards the reasons. With no valid caps the
// loop does not run, so 0 can mean either that nothing is missing or that the room's mods are not
// known.
int lobby_mods_missing(void*)
{
    const PsxLobbyMatchCaps* c = valid_caps();
    int missing = 0;
    char why[96];
    for (int i = 0; c && i < clamp(c->mod_count, 0, PSX_LOBBY_MAX_MODS); ++i)
        missing += ae_mod_pkg_installed(&c->mods[i], why, sizeof why) ? 0 : 1;
    return missing;
}

// Calls fn only while seated in an online lobby and otherwise returns neutral, which keeps answers
// about an online room from showing up during LAN play.
int guarded(int (*fn)(void), int neutral) { return ae_np_lan_active() || !psx_lobby_in_lobby() ? neutral : fn(); }

}  // namespace

// --- The table. ---

RecompLauncherCNetplayCallbacks g_lnch_netplay_callbacks = [] {
    // Value initialization leaves unset slots null, so a slot that is missing below is a null
    // pointer and not garbage.
    RecompLauncherCNetplayCallbacks t{};
    t.default_url = ae_np_default_url;
    t.set_lobby_url = ae_np_set_lobby_url;
    t.connect = ae_np_connect;
    // Lambdas without captures convert to plain function pointers; here they drop the context
    // argument that the client's functions do not take.
    t.connected = [](void*) { return psx_lobby_connected(); };
    t.pump = ae_np_pump;
    t.set_player_name = ae_np_set_player_name;
    t.player_name = [](void*) { return psx_lobby_display_name(); };
    t.request_list = ae_np_request_list;
    t.list_count = ae_np_list_count;
    t.list_get = ae_np_list_get;
    t.local_ip = ae_np_local_ip;
    t.external_ip = ae_np_external_ip;
    t.create = ae_np_create;
    t.join = ae_np_join;
    t.leave = ae_np_leave;
    t.in_lobby = ae_np_in_lobby;
    t.is_host = ae_np_is_host;
    t.member_count = ae_np_member_count;
    t.member_get = ae_np_member_get;
    t.move_member = ae_np_move_member;
    t.local_ready = [](void*) { return psx_lobby_local_ready(); };
    t.all_ready = [](void*) { return psx_lobby_all_ready(); };
    t.set_ready = ae_np_set_ready;
    t.request_start = ae_np_request_start;
    t.launch_pending = ae_np_launch_pending;
    t.clear_launch_pending = ae_np_clear_launch_pending;
    t.fill_launch = ae_np_fill_launch;
    t.local_address_get = ae_np_local_address_get;
    t.kick_member = ae_np_kick_member;
    t.last_error = ae_np_last_error;
    t.clear_last_error = ae_np_clear_last_error;
    t.input_delay_get = ae_np_input_delay_get;
    t.input_delay_set = ae_np_input_delay_set;
    t.force_input_relay_get = ae_np_force_input_relay_get;
    t.force_input_relay_set = ae_np_force_input_relay_set;
    t.lobby_max_slots = ae_np_lobby_max_slots;
    t.force_turn_get = ae_np_force_turn_get;
    t.force_turn_set = ae_np_force_turn_set;
    t.rollback_get = ae_np_rollback_get;
    t.rollback_set = ae_np_rollback_set;
    t.input_prediction_get = ae_np_input_prediction_get;
    t.input_prediction_set = ae_np_input_prediction_set;
    t.multitap_analog_get = ae_np_multitap_analog_get;
    t.multitap_analog_set = ae_np_multitap_analog_set;
    t.connecting = [](void*) { return psx_lobby_connecting(); };
    return t;
}();
int g_lnch_netplay_available = 1;

// Writes only the slots listed here, so the basic ones must already be in the table passed in.
// Slots set to nullptr are cleared even if the table held something there before. A null table is
// ignored.
void ae_np_fill_netplay_callbacks(RecompLauncherCNetplayCallbacks* t)
{
    if (!t)
        return;
    // Read once per call. Changing the setting later has no effect on a table already filled until
    // this function runs on it again.
    const bool content = g_netplay_content_negotiation != 0;
    // The unary plus turns the lambda into a function pointer; without it the conditional has no
    // common type for a lambda and nullptr and does not compile.
    t->need_mods_count = content ? +[](void*) { return psx_lobby_need_mods_count(); } : nullptr;
    t->need_mods_get = content ? need_mods_get : nullptr;
    t->need_mods_can_transfer = content ? +[](void*) { return psx_lobby_need_mods_can_transfer(); } : nullptr;
    t->mod_xfer_start = content ? +[](void*) { return psx_lobby_mod_xfer_start(); } : nullptr;
    t->mod_xfer_cancel = content ? +[](void*) { psx_lobby_mod_xfer_cancel(); } : nullptr;
    t->mod_xfer_progress = content ? +[](void*) { return psx_lobby_mod_xfer_progress(); } : nullptr;
    t->mod_xfer_failed = content ? +[](void*, char* b, size_t n) { return psx_lobby_mod_xfer_failed(b, n); } : nullptr;
    t->link_mode_available = nullptr;
    t->lobby_kind_get = nullptr;
    t->lobby_kind_set = nullptr;
    t->push_match_caps_cb = content ? ae_np_push_match_caps_cb : nullptr;
    t->lobby_mods_count = content ? lobby_mods_count : nullptr;
    t->lobby_mods_get = content ? lobby_mods_get : nullptr;
    t->lobby_mods_missing = content ? lobby_mods_missing : nullptr;
    // Starts the same transfer as mod_xfer_start, so progress, cancel and failure are followed
    // through the mod_xfer slots.
    t->lobby_mods_download = content ? +[](void*) { return psx_lobby_mod_xfer_start(); } : nullptr;
    t->lobby_mods_can_download = content ? +[](void*) { return psx_lobby_need_mods_can_transfer(); } : nullptr;
    t->lobby_mod_download_one = nullptr;
    t->lobby_mod_download_state = nullptr;
    t->seat_move_self = seat_move_self;
    t->seat_swap_request = seat_swap_request;
    t->seat_swap_incoming = seat_swap_incoming;
    t->seat_swap_respond = seat_swap_respond;
    t->seat_swap_outgoing = seat_swap_outgoing;
    t->seat_swap_clear = seat_swap_clear;
    t->allow_spectators_get = [](void*) { return psx_lobby_allow_spectators_pref(); };
    // The preference belongs to the online lobby, so it is refused with -1 during LAN play and
    // stays unchanged.
    t->allow_spectators_set = [](void*, int on) {
        if (ae_np_lan_active())
            return -1;
        psx_lobby_set_allow_spectators(on);
        return 0;
    };
    t->lobby_allow_spectators = [](void*) { return guarded(psx_lobby_allow_spectators, 0); };
    t->lobby_max_spectators = [](void*) { return guarded(psx_lobby_max_spectators, 0); };
    t->lobby_spectator_count = [](void*) { return guarded(psx_lobby_spectator_count, 0); };
    t->local_is_spectator = [](void*) { return guarded(psx_lobby_local_is_spectator, 0); };
    // Repeats the test from guarded because that helper takes only functions without arguments,
    // and k has to be passed on. Its neutral answer is -1 instead of 0.
    t->spectator_slot = [](void*, int k) {
        return ae_np_lan_active() || !psx_lobby_in_lobby() ? -1 : psx_lobby_spectator_slot(k);
    };
    t->memcard_offer_set = ae_np_memcard_offer_set;
    t->guest_memcard_get = ae_np_guest_memcard_get;
    t->guest_memcard_set = ae_np_guest_memcard_set;
    t->chat_send = ae_np_chat_send;
    t->chat_count = ae_np_chat_count;
    t->chat_get = ae_np_chat_get;
    t->host_can_spectate = [](void*) {
        return !ae_np_lan_active() && psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0;
    };
    t->online_count = online_count;
    t->online_get = online_get;
    t->server_chat_send = server_chat_send;
    t->server_chat_count = server_chat_count;
    t->server_chat_get = server_chat_get;
    t->text_blocked = nullptr;
    t->account_available = [](void*) { return 0; };
    t->account_login_begin = [](void*) { return rnet_account_login_begin(); };
    t->account_state = [](void*) { return rnet_account_state(); };
    t->account_handle = [](void*) { return rnet_account_handle(); };
    t->account_username = [](void*) { return rnet_account_username(); };
    t->account_error = [](void*) { return rnet_account_error(); };
    t->account_sign_out = [](void*) { return rnet_account_sign_out(); };
    t->account_set_handle = [](void*, const char* h) { return rnet_account_set_handle(h); };
    // Reports and block lists go through the lobby client, so both slots answer -1 during LAN
    // play.
    t->chat_report = [](void*, const char* const* lines, int count, const char* reason, const char* detail) {
        return ae_np_lan_active() ? -1 : psx_lobby_report_chat(lines, count, reason, detail);
    };
    t->set_blocks = [](void*, const char* list) { return ae_np_lan_active() ? -1 : psx_lobby_set_blocks(list); };
    t->list_scope_set = ae_np_list_scope_set;
    t->automatch_available = automatch_available;
    t->automatch_ruleset_count = [](void*) { return psx_lobby_automatch_ruleset_count(); };
    t->automatch_ruleset_get = automatch_ruleset_get;
    t->automatch_queue = automatch_queue;
    t->automatch_cancel = [](void*) { return psx_lobby_automatch_cancel(); };
    t->automatch_state = [](void*) { return psx_lobby_automatch_state(); };
    t->automatch_queued_secs = [](void*) { return psx_lobby_automatch_queued_secs(); };
    t->automatch_pool = [](void*) { return psx_lobby_automatch_pool(); };
    t->automatch_found_get = automatch_found_get;
    t->automatch_accept = [](void*, int a) { return psx_lobby_automatch_accept(a); };
    t->automatch_error = [](void*) { return psx_lobby_automatch_error(); };
    t->connection_type_count = nullptr;
    t->connection_type_get = nullptr;
    t->connection_type_current = nullptr;
    t->connection_type_set = nullptr;
    t->room_max_players = nullptr;
    t->room_players_set = nullptr;
    t->ingest_launch = [](void*, const char* record, char* err, size_t n) {
        return psx_lobby_ingest_record(record, err, n);
    };
    t->relay_host_get = ae_np_relay_host_get;
    t->relay_host_set = ae_np_relay_host_set;
    t->relay_status = ae_np_relay_status;
    t->local_can_launch_set = nullptr;
    t->relay_via_ice_get = ae_np_relay_via_ice_get;
    t->relay_via_ice_set = ae_np_relay_via_ice_set;
    t->account_play_as_guest = [](void*) { rnet_account_play_as_guest(); };
}
