// The launcher's netplay adapter, the lobby list: the server's rooms and the LAN lobbies found on
// the network, our own hosted LAN lobby among them.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"

#include <cstring>
#include <string>

using namespace launcher_np;

namespace {

// --- The LAN list. ---

void enter_own_lobby(const AeLanLobbyState& s)
{
    AeLanDiscoveredLobby e{};
    copy_text(e.endpoint, sizeof e.endpoint, s.host_endpoint.c_str());
    copy_text(e.name, sizeof e.name, s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name.c_str());
    copy_text(e.game, sizeof e.game, s.game_name.empty() ? "PSX" : s.game_name.c_str());
    // A seat counts as taken when it has a name or an id, the same test occupied() uses. The cap
    // of 8 applies even if slot_count is larger.
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        e.players += (!s.slot_names[i].empty() || !s.slot_ids[i].empty()) ? 1 : 0;
    // Below three slots the lobby is shown with two seats: slot_count 0 or 1 gives 2, while 4
    // stays 4.
    e.max_players = s.slot_count < 3 ? 2 : s.slot_count;
    e.has_password = s.password.empty() ? 0 : 1;
    e.input_delay = g_lnch_lobby_input_delay;
    e.input_prediction = g_lnch_lobby_input_prediction;
    e.rollback = g_lnch_rollback;
    e.plan_session = s.plan_session ? s.plan_session : 1;
    // Only the low 32 bits of the clock are kept. Each refresh renews the stamp, which keeps the
    // entry from being dropped by fresh_lan_count().
    e.last_seen = uint32_t(now_ms());
    // An entry with the same endpoint is overwritten, so repeated refreshes don't list our lobby
    // twice.
    int at = -1;
    for (int i = 0; i < g_lnch_lan_discovered_n && at < 0; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, e.endpoint) == 0)
            at = i;
    if (at < 0 && g_lnch_lan_discovered_n < AE_LAN_MAX_DISCOVERED)
        at = g_lnch_lan_discovered_n++;
    // The table is full and our endpoint isn't in it, so the entry with the smallest last_seen
    // gives up its place.
    if (at < 0) {
        at = 0;
        for (int i = 1; i < AE_LAN_MAX_DISCOVERED; ++i)
            if (g_lnch_lan_discovered[i].last_seen < g_lnch_lan_discovered[at].last_seen)
                at = i;
    }
    g_lnch_lan_discovered[at] = e;
}

// Drops entries not seen for more than 8000 ms and returns how many remain. It changes the shared
// table, so an index into it is good only until the next call.
int fresh_lan_count()
{
    const uint32_t now = uint32_t(now_ms());
    int kept = 0;
    // The unsigned subtraction stays right when the 32-bit clock wraps: a stamp of 0xFFFFFF00 read
    // at 0x00000100 is 512 ms old. As kept never passes i, packing in place can't overwrite an
    // entry still to be checked.
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].last_seen <= 8000)
            g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
    return kept;
}

void fill_lan_entry(RecompLauncherCNetplayLobby* out, const char* endpoint, const char* name, const char* game,
                    int players, int seats, int password, int rtt)
{
    // Clearing first leaves the fields a LAN row doesn't set, such as country and spectators, at
    // zero.
    std::memset(out, 0, sizeof *out);
    // ae_np_join() recognises a LAN lobby by this prefix and takes the rest of the id as the
    // host's endpoint.
    const std::string id = std::string("lan:") + endpoint;
    copy_text(out->id, sizeof out->id, id.c_str());
    const std::string label = std::string("LAN - ") + (name && name[0] ? name : "Lobby");
    copy_text(out->name, sizeof out->name, label.c_str());
    copy_text(out->game_name, sizeof out->game_name, game && game[0] ? game : "PSX");
    out->player_count = players;
    out->max_slots = seats;
    out->has_password = password;
    out->rtt_ms = rtt;
}

}  // namespace

namespace launcher_np {

int occupied(const AeLanLobbyState& s)
{
    int n = 0;
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        n += (!s.slot_names[i].empty() || !s.slot_ids[i].empty()) ? 1 : 0;
    return n;
}

}  // namespace launcher_np

// --- List. ---

void ae_np_request_list(void*)
{
    if (g_lnch_hosting_lan) {
        ae_np_lan_browse_start(200);
        AeLanLobbyState s;
        // A lobby whose match has started is no longer entered, so its row ages out of the table.
        if (ae_np_read_lan_state(s) && !s.started)
            enter_own_lobby(s);
    } else if (!ae_np_lan_active()) {
        ae_np_lan_file_promote_without_rtt();
        ae_np_lan_browse_start(300);
        ae_np_lan_browse_pump();
    }
    // Scope 1 leaves out the server's rooms, and scope 2 leaves out the LAN rows when counting and
    // reading.
    if (g_lnch_list_scope != 1)
        psx_lobby_request_list();
}

int ae_np_list_count(void*)
{
    const int server = g_lnch_list_scope != 1 ? psx_lobby_list_count() : 0;
    if (g_lnch_list_scope == 2)
        return server;
    const int lan = fresh_lan_count();
    if (lan)
        return server + lan;
    // With no fresh entry in the table, the LAN state can still supply a single row;
    // ae_np_list_get() builds it at its end.
    return server + (ae_np_lan_list_visible() ? 1 : 0);
}

int ae_np_list_get(void*, int index, RecompLauncherCNetplayLobby* out)
{
    if (!out || index < 0)
        return 0;
    const int server = g_lnch_list_scope != 1 ? psx_lobby_list_count() : 0;
    if (index < server) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e))
            return 0;
        std::memset(out, 0, sizeof *out);
        copy_text(out->id, sizeof out->id, e.lobby_id);
        copy_text(out->name, sizeof out->name, e.name);
        copy_text(out->game_name, sizeof out->game_name, e.game_name);
        copy_text(out->game_version, sizeof out->game_version, e.game_version);
        out->player_count = e.player_count;
        out->max_slots = e.max_slots;
        out->has_password = e.has_password;
        out->rtt_ms = e.latency_ms;
        copy_text(out->host_country, sizeof out->host_country, e.host_country);
        out->allow_spectators = e.allow_spectators;
        out->max_spectators = e.max_spectators;
        out->spectator_count = e.spectator_count;
        return 1;
    }
    if (g_lnch_list_scope == 2)
        return 0;
    // Server rooms come first and LAN rows follow: with 3 server rooms, index 5 is LAN row 2.
    const int k = index - server;
    // Entries may have expired since the caller asked for the count, so the row is checked against
    // a new one.
    const int lan = fresh_lan_count();
    if (lan) {
        if (k >= lan)
            return 0;
        const AeLanDiscoveredLobby& e = g_lnch_lan_discovered[k];
        fill_lan_entry(out, e.endpoint, e.name, e.game, e.players, e.max_players, e.has_password, e.latency_ms);
        return 1;
    }
    AeLanLobbyState s;
    if (k != 0 || !ae_np_lan_list_visible() || !ae_np_read_lan_state(s))
        return 0;
    // This fallback row shows two seats, with a round trip of 0 for our own lobby and -1 for
    // another's.
    fill_lan_entry(out, s.host_endpoint.c_str(), s.lobby_name.c_str(), s.game_name.c_str(), occupied(s), 2,
                   s.password.empty() ? 0 : 1, g_lnch_hosting_lan ? 0 : -1);
    return 1;
}

int ae_np_list_scope_set(void*, int scope)
{
    g_lnch_list_scope = scope;
    return 0;
}
