// The lobby operations behind the netplay pages: the advertised address, list refresh and connect,
// joining the selected lobby, the match hand-off to the host program, the lobby's error codes and
// the player's own copy of the game. All netplay work goes through the model's callback table.
#include <cstdio>
#include <cstring>

#include "launcher/file_pick.h"
#include "launcher/launcher_model.h"
#include "launcher/mod_screens.h"
#include "launcher/netplay_ui.h"
#include "launcher/udp_ports.h"

namespace {

// Yields the callback table only when netplay_available is exactly 1, so one null test in a caller
// covers a null model, netplay that is switched off and a table that was never set. Single
// callbacks can still be null, which is why each is tested before its call.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m)
{
    return m && m->netplay_available == 1 ? m->netplay : nullptr;
}

void status(LauncherModel* m, const char* text) { lm_copy_text(m->netplay_status, sizeof m->netplay_status, text); }

// Null and empty both fall back to "ROM", so the result can go straight into a %s.
const char* media_noun(const LauncherModel* m)
{
    return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// One row pairs a lobby error code, matched in full, with the sentence shown in its place.
struct ErrorText {
    const char* code;
    const char* text;
};

// The codes after the relay ones, in the order they are matched.
constexpr ErrorText kLateErrors[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy recomp-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

}  // namespace

// Rebuilds the address list from nothing, then settles which entry is advertised.
// local_address_get is the main source; local_ip is asked only when that left the list empty.
extern "C" void np_refresh_host_ip(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t)
        return;
    m->local_address_count = 0;
    std::memset(m->local_addresses, 0, sizeof m->local_addresses);
    // A false reply ends the enumeration, while a blank address is merely skipped. Replies of A,
    // blank, A, B therefore leave A and B in the list.
    for (int i = 0; i < 8 && t->local_address_get; ++i) {
        RecompLauncherCNetplayLocalAddress a{};
        if (!t->local_address_get(t->ctx, i, &a))
            break;
        a.address[sizeof a.address - 1] = '\0';
        a.adapter[sizeof a.adapter - 1] = '\0';
        if (!a.address[0])
            continue;
        // An address reported by two adapters is kept once, under the adapter that came first.
        bool listed = false;
        for (int k = 0; k < m->local_address_count; ++k)
            listed = listed || std::strcmp(m->local_addresses[k].address, a.address) == 0;
        if (!listed)
            m->local_addresses[m->local_address_count++] = a;
    }
    if (m->local_address_count == 0 && t->local_ip) {
        char ip[64] = {};
        t->local_ip(t->ctx, ip, sizeof ip);
        ip[sizeof ip - 1] = '\0';
        if (ip[0]) {
            lm_copy_text(m->local_addresses[0].address, sizeof m->local_addresses[0].address, ip);
            lm_copy_text(m->local_addresses[0].adapter, sizeof m->local_addresses[0].adapter, "Local network");
            m->local_address_count = 1;
        }
    }
    // preferred_ip is left alone on this path, so the earlier choice can win again on a refresh
    // that finds its address.
    if (m->local_address_count == 0) {
        lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, "Unavailable");
        return;
    }
    // The stored preference outranks the address now on show. With A and B listed and B preferred,
    // pick becomes 1; if nothing matches, it stays 0 and A is advertised.
    const char* wanted = m->preferred_ip[0] ? m->preferred_ip : m->host_ip_text;
    int pick = 0;
    for (int k = 0; k < m->local_address_count; ++k)
        if (std::strcmp(m->local_addresses[k].address, wanted) == 0) {
            pick = k;
            break;
        }
    lm_copy_text(m->host_ip_text, sizeof m->host_ip_text, m->local_addresses[pick].address);
    // Writing the pick back makes it the preference for the next refresh. A preferred address that
    // is gone while others remain is thus replaced, not remembered.
    lm_copy_text(m->preferred_ip, sizeof m->preferred_ip, m->local_addresses[pick].address);
}

// Hands over the player name before any connect call, then asks for the list whether the
// connection is up, under way or only just started.
extern "C" void np_connect_and_list(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t)
        return;
    if (m->settings.player_name[0] && t->set_player_name)
        t->set_player_name(t->ctx, m->settings.player_name);
    // Both states are read before connect is called. An attempt already under way is not started a
    // second time, and the status line below reflects the state on entry.
    const bool connected = t->connected && t->connected(t->ctx);
    const bool connecting = t->connecting && t->connecting(t->ctx);
    if (!connected && !connecting && t->connect)
        t->connect(t->ctx);
    if (t->request_list)
        t->request_list(t->ctx);
    m->lobby_refresh_pending = 1;
    if (!connected)
        status(m, "Connecting to lobby server\u2026");
}

extern "C" void np_refresh_lobby_list(LauncherModel* m)
{
    if (!m)
        return;
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    // Scope 1 never calls connect: it only sets the scope and requests the list, and it clears the
    // status text because there is no connection to wait for.
    if (m->netplay_scope == 1) {
        if (t) {
            if (t->list_scope_set)
                t->list_scope_set(t->ctx, 1);
            if (t->request_list)
                t->request_list(t->ctx);
        }
        m->lobby_refresh_pending = 1;
        m->netplay_status[0] = '\0';
    } else {
        np_connect_and_list(m);
    }
    // The selection is an index into the list being replaced. With -1, np_join_selected asks for a
    // new choice instead of joining whatever lobby now has that number.
    m->lobby_selected = -1;
}

// Runs its checks from cheap to costly: a selection, a fresh copy of the list entry, the password,
// then a UDP port. np_joined_room is reached only after join has returned 0.
extern "C" void np_join_selected(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t)
        return;
    if (m->lobby_selected < 0) {
        status(m, "Select a lobby from the server list.");
        return;
    }
    RecompLauncherCNetplayLobby lobby;
    std::memset(&lobby, 0, sizeof lobby);
    if (!t->list_get || !t->list_get(t->ctx, m->lobby_selected, &lobby)) {
        status(m, "Selected lobby is no longer available.");
        return;
    }
    lobby.id[sizeof lobby.id - 1] = '\0';
    // A locked lobby goes no further here: the password dialog is opened with an empty field, and
    // no port is prepared and no join sent.
    if (lobby.has_password) {
        m->join_password[0] = '\0';
        m->join_password_open = 1;
        return;
    }
    if (!t->join)
        return;
    char bind[64];
    // The bind string must exist before the join, since it is passed along with the request.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        status(m, "No free UDP port near 7778. Try again.");
        return;
    }
    const int result = t->join(t->ctx, lobby.id, "", bind);
    // -3 has its own message and so must be tested before the general failure below, which would
    // otherwise swallow it.
    if (result == -3) {
        status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (result != 0) {
        status(m, "Could not join lobby.");
        return;
    }
    np_joined_room(m, lobby.id, lobby.max_slots);
}

// Records what kind of room was entered. An id that starts with "lan:" marks a LAN room, and the
// rest of the id is its endpoint: "lan:X" stores "X", any other id stores an empty endpoint.
extern "C" void np_joined_room(LauncherModel* m, const char* lobby_id, int max_players)
{
    const bool lan = starts_with(lobby_id, "lan:");
    m->netplay_launch_room = lan ? 1 : 0;
    lm_copy_text(m->lan_endpoint, sizeof m->lan_endpoint, lan ? lobby_id + 4 : "");
    // A seat count of 1 or less is taken as not given, and the model's own maximum for this kind
    // of room is used instead.
    m->room_seats = max_players > 1 ? max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

// Turns a pending launch into the host program's next action. draw_lobby calls it on every frame
// in which launch_pending is nonzero, so it has to cope with repeated calls.
extern "C" void np_try_launch(LauncherModel* m)
{
    const RecompLauncherCNetplayCallbacks* t = table_of(m);
    if (!t || !t->fill_launch)
        return;
    RecompLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    // Nothing changes until the netplay side has filled in a launch marked valid; a later frame
    // simply tries again.
    if (!t->fill_launch(t->ctx, &launch) || launch.valid == 0)
        return;
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_noun(m));
        char text[sizeof m->netplay_status];
        std::snprintf(text, sizeof text, "Cannot start: select your %s first.", media_noun(m));
        status(m, text);
        // Clearing the pending flag drops this launch, so the refusal is not repeated on each
        // following frame.
        if (t->clear_launch_pending)
            t->clear_launch_pending(t->ctx);
        return;
    }
    const RecompLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit_netplay && !p->commit_netplay(p->context, launcher_model_rom_path(m))) {
        mod_note_error(m);
        char text[sizeof m->netplay_status];
        std::snprintf(text, sizeof text, "Cannot start: %.144s",
                      m->mod_status[0] ? m->mod_status : "this lobby's mods could not be applied on this machine.");
        status(m, text);
        return;
    }
    // The launch data is stored before action is set, so it is already in the settings when action
    // becomes 1.
    m->settings.netplay_launch = launch;
    if (t->clear_launch_pending)
        t->clear_launch_pending(t->ctx);
    m->action = 1;
}

// Takes over at most one error per call. The tests run from special cases to general ones and the
// first match returns, so their order decides which text is shown.
extern "C" void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t)
{
    if (!m || !t || !t->last_error)
        return;
    const char* raw = t->last_error(t->ctx);
    if (!raw || !raw[0])
        return;
    char code[128];
    lm_copy_text(code, sizeof code, raw);
    if (t->clear_last_error)
        t->clear_last_error(t->ctx);
    // A code longer than the buffer matches nothing but is still shown, cut, as itself.
    const bool whole = std::strlen(raw) < sizeof code;
    auto is = [&](const char* c) { return whole && std::strcmp(code, c) == 0; };
    // A refused name is also wiped from the settings, so np_connect_and_list does not send it
    // again, and the name dialog is opened for a new one.
    if (is("name_rejected")) {
        lm_copy_text(m->name_error, sizeof m->name_error, "That name can't be used. Please pick another one.");
        m->name_dialog_open = 1;
        m->name_prompt_shown = 1;
        m->settings.player_name[0] = '\0';
        return;
    }
    if (is("lobby_name_rejected")) {
        lm_copy_text(m->lobby_name_error, sizeof m->lobby_name_error,
                     "That lobby name can't be used. Please rename the lobby.");
        m->host_dialog_open = 1;
        return;
    }
    if (is("password_invalid"))
        return status(m, "That password can't be used. Use a shorter one without control characters.");
    if (is("need_players"))
        return status(m, "Need two players before starting.");
    if (is("missing_endpoints"))
        return status(m, "Peer connection info missing \u2014 have guests rejoin, then retry Play.");
    if (whole) {
        // The relay texts depend on whether ICE is in use; without the getter, ICE counts as off.
        // A null result means the code is not a relay code and the search goes on.
        const int ice = t->relay_via_ice_get ? t->relay_via_ice_get(t->ctx) : 0;
        if (const char* relay = launcher_model_relay_error_text(code, ice))
            return status(m, relay);
    }
    for (const ErrorText& e : kLateErrors)
        if (is(e.code))
            return status(m, e.text);
    char text[sizeof m->netplay_status];
    if (is("cooldown")) {
        const char* why = t->automatch_error ? t->automatch_error(t->ctx) : nullptr;
        std::snprintf(text, sizeof text, "Matchmaking: %s", why && why[0] ? why : "Cooldown For Declining");
    } else {
        // An unknown code is shown as it came. The code buffer holds at most 127 characters, so
        // with the 13 of the prefix the text stays within 140.
        std::snprintf(text, sizeof text, "Lobby error: %.146s", code);
    }
    status(m, text);
}

extern "C" void lobby_pick_game_rom(LauncherModel* m)
{
    if (!m)
        return;
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", media_noun(m));
    // With no patterns in the profile, the picker gets a null list, a count of 0 and no label, so
    // these three are set together or not at all.
    const char* const* patterns = nullptr;
    int count = 0;
    const char* label = nullptr;
    if (m->profile && m->profile->file_patterns && m->profile->file_pattern_count > 0) {
        patterns = m->profile->file_patterns;
        count = m->profile->file_pattern_count;
        label = m->profile->file_kind_label;
    }
    request_rom_picker(m, title, patterns, count, label, false);
}
