// The launcher's netplay adapter, the room: creating, joining and leaving a lobby (server or LAN),
// its members and seats, seat swaps, readiness and the launch record.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace launcher_np;

// --- Room entry. ---

int ae_np_create(void*, const char* name, char* endpoint, const char* password, const RecompLauncherCSettings* settings,
                 int lan, int)
{
    // Only the server branch passes these caps on; the LAN branch pushes the settings themselves
    // once its lobby exists.
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(settings);
    std::string ep = endpoint && endpoint[0] ? endpoint : "0.0.0.0:7777";
    int port = ae_np_endpoint_port(ep.c_str());
    if (lan) {
        if (!g_lnch_mod_plan_error.empty())
            return -1;
        if (psx_lobby_in_lobby())
            psx_lobby_leave();
        // The old LAN socket is closed before the port is tested, since a socket still bound there
        // would make the port look taken.
        lan_close_socket();
        g_lnch_remote_lan = false;
        g_lnch_remote_lan_state = AeLanLobbyState{};
        g_lnch_lan_my_slot = 0;
        // The order matters: the port is tested first, then the lobby is created, and the socket
        // is opened last. Each step runs only if the one before it succeeded.
        if (!ae_np_udp_port_available(port) ||
            !ae_np_lan_host_create(name, g_lnch_netplay_game_name.c_str(), ep.c_str(), password,
                                   psx_lobby_display_name(), 2) ||
            !ae_np_lan_udp_ensure(true, port)) {
            if (std::getenv("PSX_NET_LOBBY_TRACE"))
                std::fprintf(stderr, "LAN trace: create refused: port %d unusable\n", port);
            // If the socket was what failed, the lobby already exists and has to be closed again,
            // or we would go on hosting one that nobody can reach.
            if (g_lnch_hosting_lan)
                ae_np_lan_host_close();
            lan_close_socket();
            return -4;
        }
        g_lnch_joined_lan = false;
        ae_np_set_session_bios_token(nullptr, 0);
        ae_np_lan_sync_local_slot_bios();
        ae_np_push_match_caps(settings);
        // The endpoint is both input and output: a caller that passes one must give room for 96
        // bytes.
        copy_text(endpoint, endpoint ? 96 : 0, ep.c_str());
        return 0;
    }
    // Tries up to 32 ports upwards from the requested one and never goes past 65535. If 7777 is
    // taken and 7778 is free, 7778 is used. The LAN branch above doesn't search: it takes the
    // requested port or fails.
    int free_port = -1;
    for (int p = port, tries = 0; tries < 32 && p <= 65535 && free_port < 0; ++p, ++tries)
        if (ae_np_udp_port_available(p))
            free_port = p;
    if (free_port < 0)
        return -4;
    if (free_port != port) {
        const size_t colon = ep.rfind(':');
        std::string host = colon == std::string::npos ? std::string() : ep.substr(0, colon);
        if (ep.empty() || ep[0] == ':')
            host = "0.0.0.0";
        else if (host.empty() || host.size() > 63)
            return -4;
        ep = host + ":" + std::to_string(free_port);
        // 95 characters and the terminator fill the caller's 96 bytes exactly.
        if (ep.size() > 95)
            return -4;
    }
    // Written back before the mod check, so the caller sees the chosen port even when the call
    // then returns -1.
    copy_text(endpoint, endpoint ? 96 : 0, ep.c_str());
    if (!g_lnch_mod_plan_error.empty()) {
        std::fprintf(stderr, "velmora: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
        return -1;
    }
    // Closed while g_lnch_hosting_lan still says there is something to close; the flags are
    // cleared just after.
    if (g_lnch_hosting_lan)
        ae_np_lan_host_close();
    lan_close_socket();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    // The seat limit, mod offer and disc fingerprint are set on the lobby client before the create
    // call.
    psx_lobby_set_max_slots(2);
    ae_np_refresh_mod_offer();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_create(name && name[0] ? name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", ep.c_str(), &caps);
}

int ae_np_join(void*, const char* lobby_id, const char* password, char* endpoint)
{
    std::string bind = "0.0.0.0:7778";
    if (endpoint) {
        const char* colon = std::strrchr(endpoint, ':');
        // Text without a colon counts as port 0, so it falls back to port 7778 along with an empty
        // endpoint and a port outside 1 to 65535. The caller's buffer is rewritten to match and
        // must hold 64 bytes.
        const long port = colon ? std::strtol(colon + 1, nullptr, 10) : 0;
        if (!endpoint[0] || !colon || port <= 0 || port > 65535)
            copy_text(endpoint, 64, "0.0.0.0:7778");
        bind = endpoint;
    }
    ae_np_refresh_mod_offer();
    // The prefix is the one fill_lan_entry() puts before the endpoint; every other id goes to the
    // server.
    if (lobby_id && std::strncmp(lobby_id, "lan:", 4) == 0) {
        const std::string target = lobby_id + 4;
        if (target.empty())
            return -1;
        if (psx_lobby_in_lobby())
            psx_lobby_leave();
        for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
            if (target == g_lnch_lan_discovered[i].endpoint) {
                // In a LAN lobby the option getters read these variables instead of room caps, so
                // the host's terms are copied into them before joining. A target that isn't in the
                // table leaves them as they were.
                g_lnch_lobby_input_delay = g_lnch_lan_discovered[i].input_delay;
                g_lnch_lobby_input_prediction = g_lnch_lan_discovered[i].input_prediction;
                g_lnch_rollback = g_lnch_lan_discovered[i].rollback;
            }
        const std::string host = endpoint_host(target);
        if (host.empty() || host.size() > 63)
            return -3;
        const int rc = ae_np_lan_join(target.c_str(), password);
        // The engine answers -1 for an unreachable host and -3 for a full lobby.
        if (rc == 0)
            return 0;
        // The launcher numbers these results differently: the engine's -3 becomes -1, -2 passes
        // through, and -1 or any other failure becomes -3.
        return rc == -2 ? -2 : rc == -3 ? -1 : -3;
    }
    lan_close_socket();
    // Joining a server room ends any LAN role first, since most calls here look at the LAN flags
    // before they ask the server.
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_join(lobby_id, password, bind.c_str());
}

int ae_np_leave(void*)
{
    // This has to come first: the calls below end the LAN lobby, after which ae_np_lan_active()
    // could no longer tell that there was one.
    if (g_netplay_content_negotiation && ae_np_lan_active())
        psx_lobby_set_local_match_caps(nullptr);
    if (g_lnch_hosting_lan)
        ae_np_lan_host_close();
    else if (g_lnch_joined_lan)
        ae_np_lan_leave();
    lan_close_socket();
    g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    g_lnch_pending_direct_launch = RecompLauncherCNetplayLaunch{};
    // Called after a LAN lobby too, so one leave ends both kinds of membership.
    return psx_lobby_leave();
}

// --- Room state. ---

int ae_np_in_lobby(void*)
{
    // A guest that follows the lobby through the LAN state, not a remote host, looks itself up
    // again on each call, because its seat may have moved or been removed.
    if (g_lnch_joined_lan && !g_lnch_remote_lan) {
        AeLanLobbyState s;
        int seat = -1;
        if (ae_np_read_lan_state(s)) {
            seat = ae_np_lan_find_slot_by_id(s, ae_np_lan_local_player_id());
            // With no match by id, the last known seat is accepted if it is in range, named and
            // not the host's. The display name is the last resort.
            if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.slot_count &&
                g_lnch_lan_my_slot != s.host_slot && !s.slot_names[g_lnch_lan_my_slot].empty())
                seat = g_lnch_lan_my_slot;
            if (seat < 0)
                seat = ae_np_lan_find_guest_slot_by_name(s, display_name());
        }
        // No longer seated, so the joined state is dropped and the call goes on to answer for the
        // server lobby.
        if (seat < 0) {
            g_lnch_joined_lan = false;
            g_lnch_lan_endpoint.clear();
            g_lnch_lan_my_slot = -1;
        } else {
            g_lnch_lan_my_slot = seat;
        }
    }
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        // Hosting counts as being in a lobby only while its state can be read.
        return ae_np_read_lan_state(s) ? 1 : 0;
    }
    if (g_lnch_joined_lan)
        return 1;
    return psx_lobby_in_lobby();
}

int ae_np_is_host(void*)
{
    if (g_lnch_hosting_lan)
        return 1;
    if (g_lnch_joined_lan)
        return 0;
    return psx_lobby_is_host();
}

int ae_np_member_count(void*)
{
    if (in_online_lobby()) {
        const int n = psx_lobby_member_count();
        // We are in the room ourselves, so a count that is still 0 is reported as 1.
        return n < 1 ? 1 : n;
    }
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s))
            return 1;
        const int n = occupied(s);
        return n < 1 ? 1 : n;
    }
    return psx_lobby_member_count();
}

int ae_np_member_get(void*, int index, RecompLauncherCNetplayMember* out)
{
    if (!out || index < 0)
        return 0;
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s))
            return 0;
        for (int i = 0, n = 0; i < s.slot_count && i < 8; ++i) {
            if (s.slot_names[i].empty() && s.slot_ids[i].empty())
                continue;
            // The index runs over taken seats, not seat numbers: with seats 0 and 3 taken, index 1
            // gives seat 3. Skipping by the same test as occupied() keeps the rows in step with
            // ae_np_member_count().
            if (n++ != index)
                continue;
            const int mine = g_lnch_hosting_lan ? s.host_slot : g_lnch_lan_my_slot;
            // Our own BIOS and memory-card entries are brought up to date before the row below
            // reads them from the slot tables.
            if (i == mine) {
                ae_np_lan_sync_local_slot_bios();
                ae_np_lan_sync_local_slot_memcard();
            }
            out->seat = i;
            copy_text(out->name, sizeof out->name, s.slot_names[i].c_str());
            out->account[0] = '\0';
            // LAN members are always shown as ready and without a latency figure.
            out->ready = 1;
            out->is_host = i == s.host_slot;
            out->latency_ms = -1;
            out->is_self = i == mine;
            out->bios_offer_valid = g_lnch_lan_slot_bios[i].valid;
            out->can_openbios = g_lnch_lan_slot_bios[i].can_openbios;
            out->can_scph1001 = g_lnch_lan_slot_bios[i].can_scph1001;
            out->spectator = 0;
            out->memcard_offer_valid = g_lnch_lan_slot_memcard[i].valid;
            out->has_card = g_lnch_lan_slot_memcard[i].has_card;
            out->share_card = g_lnch_lan_slot_memcard[i].share;
            out->country[0] = '\0';
            return 1;
        }
        return 0;
    }
    // The record is static, so each call overwrites the one before; strings are copied out of it
    // for the launcher.
    static PsxLobbyMember m;
    if (!psx_lobby_member_get(index, &m))
        return 0;
    const char* host_id = psx_lobby_host_player_id();
    const char* self_id = psx_lobby_player_id();
    out->seat = m.slot;
    copy_text(out->name, sizeof out->name, m.display_name);
    copy_text(out->account, sizeof out->account, m.account);
    out->ready = m.ready;
    // The host is matched by player id. If either id is empty, whoever sits in slot 0 is taken as
    // the host.
    out->is_host = (m.player_id[0] && host_id && host_id[0]) ? std::strcmp(m.player_id, host_id) == 0 : m.slot == 0;
    // An empty id on either side never matches, so two members without ids aren't both taken for
    // us.
    out->is_self = m.player_id[0] && self_id && self_id[0] && std::strcmp(m.player_id, self_id) == 0;
    out->latency_ms = psx_lobby_member_latency_ms(m.slot);
    out->bios_offer_valid = m.bios_offer_valid;
    out->can_openbios = m.can_openbios;
    out->can_scph1001 = m.can_scph1001;
    out->spectator = m.spectator;
    out->memcard_offer_valid = m.memcard_offer_valid;
    out->has_card = m.has_card;
    out->share_card = m.share;
    copy_text(out->country, sizeof out->country, m.country);
    return 1;
}

int ae_np_move_member(void*, int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return -1;
    // A LAN host carries out the move itself, a LAN guest may not move anyone, and otherwise the
    // lobby client decides.
    if (g_lnch_hosting_lan) {
        AeLanLobbyState s;
        if (!ae_np_read_lan_state(s) || from >= s.slot_count || to >= s.slot_count)
            return -1;
        return ae_np_lan_swap_seats(from, to) ? 0 : -1;
    }
    if (g_lnch_joined_lan)
        return -1;
    return psx_lobby_move_member(from, to);
}

int ae_np_kick_member(void*, int seat)
{
    if (g_lnch_hosting_lan)
        return ae_np_lan_kick(seat) ? 0 : -1;
    if (g_lnch_joined_lan || !psx_lobby_is_host())
        return -1;
    return psx_lobby_kick(seat);
}

const char* ae_np_last_error(void*)
{
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    // Null stands for no error, so the empty text set by ae_np_clear_last_error() reads back as
    // null.
    return j && j->last_error[0] ? j->last_error : nullptr;
}

void ae_np_clear_last_error(void*) { psx_lobby_set_last_error(""); }

int ae_np_lobby_max_slots(void*)
{
    if (ae_np_lan_active()) {
        AeLanLobbyState s;
        // An unreadable state or a count below 2 is reported as two seats. For a server lobby the
        // same floor applies, but 0 is returned when we are in none.
        return ae_np_read_lan_state(s) && s.slot_count > 1 ? s.slot_count : 2;
    }
    if (!psx_lobby_in_lobby())
        return 0;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    return j && j->max_slots > 1 ? j->max_slots : 2;
}

int ae_np_set_ready(void*, int ready)
{
    // Offers are refreshed before the ready call so that it goes out with current data;
    // withdrawing readiness doesn't need them.
    if (ready) {
        ae_np_refresh_bios_offer(nullptr);
        ae_np_refresh_mod_offer();
    }
    return psx_lobby_set_ready(ready);
}

// --- Seats and swaps. ---

namespace launcher_np {

int seat_move_self(void*, int seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_move_self(seat);
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count)
        return -1;
    if (g_lnch_hosting_lan) {
        // The host may move only to an unnamed seat. Trading with a seated player goes through
        // seat_swap_request(), where the other side is asked.
        if (seat == s.host_slot || !s.slot_names[seat].empty())
            return -1;
        return ae_np_lan_swap_seats(s.host_slot, seat) ? 0 : -1;
    }
    char msg[96];
    // A guest can't change seats itself, so it sends its player id and the wanted seat to the
    // host. The 0 returned means the message was sent, not that the seat was given.
    const int n = std::snprintf(msg, sizeof msg, "VEXA5 SEATMOVE\n%s\n%d\n", ae_np_lan_local_player_id(), seat);
    // snprintf returns the length the full text would have had, so a longer message is cut to the
    // 95 characters that are really in the buffer.
    return ae_np_lan_send_to_host(msg, size_t(n) < sizeof msg ? size_t(n) : sizeof msg - 1) ? 0 : -1;
}

int seat_swap_request(void*, int seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_request(seat);
    // Result 1 marks a request still waiting for its answer, and only one may be open at a time.
    if (g_lnch_lan_swap.result == 1)
        return -1;
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(s) || seat < 0 || seat >= s.slot_count)
        return -1;
    // A host can ask only a named seat other than its own, with a peer marked as present. The test
    // against 8 comes first because it guards the index into g_lnch_lan_peer_ok.
    if (g_lnch_hosting_lan &&
        (seat >= 8 || seat == s.host_slot || s.slot_names[seat].empty() || !g_lnch_lan_peer_ok[seat]))
        return -1;
    ae_np_lan_request_seat(seat);
    // For a host, success shows as the result turning to 1. A guest gets 0 as soon as the request
    // has been made and learns the outcome from seat_swap_outgoing().
    return g_lnch_lan_swap.result == 1 || !g_lnch_hosting_lan ? 0 : -1;
}

int seat_swap_incoming(void*, char* asker, size_t size, int* asker_seat)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_incoming(asker, size, asker_seat);
    if (!g_lnch_lan_swap.pending)
        return 0;
    // Reading the request doesn't consume it: it stays pending here, so the launcher can ask on
    // every frame.
    copy_text(asker, size, g_lnch_lan_swap.from_name);
    if (asker_seat)
        *asker_seat = g_lnch_lan_swap.from_seat;
    return 1;
}

int seat_swap_respond(void*, int accept)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_respond(accept);
    if (!g_lnch_lan_swap.pending)
        return -1;
    ae_np_lan_answer_swap(accept);
    return 0;
}

int seat_swap_outgoing(void*)
{
    if (!ae_np_lan_active())
        return psx_lobby_seat_swap_outgoing();
    return g_lnch_lan_swap.result;
}

void seat_swap_clear(void*)
{
    if (!ae_np_lan_active()) {
        psx_lobby_seat_swap_clear();
        return;
    }
    // Only a finished outcome is cleared. A request still waiting keeps its 1, which goes on
    // blocking a second one.
    if (g_lnch_lan_swap.result != 1)
        g_lnch_lan_swap.result = 0;
}

}  // namespace launcher_np
