/*
 * Takes the runner from a lobby connection to a filled match configuration, as one straight
 * sequence of steps that each wait on the lobby through a shared pump loop. Host and guest share
 * the connection and the preferences, split to create or join the room, and meet again to declare
 * themselves ready and wait for the launch. The match fields of the configuration are written only
 * after a launch is pending, so a failed attempt leaves it as the caller passed it.
 */
#include "lobby_launch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "psx/lobby.h"
#include "psx/netplay_ice.h"
#include "psx/rnet_host_ice.h"
#include "psx/rnet_os.h"

namespace velmora::tools {

namespace {

// One budget for the whole sequence, not for each wait: if the welcome takes 10 s, room, readiness
// and launch share the remaining 20 s.
constexpr uint64_t kLaunchWaitMs = 30000;
constexpr uint64_t kListEveryMs = 300;

// Pumps the lobby until the condition holds; false (with what was awaited) at the deadline or
// when the connection is gone.
bool pump_until(uint64_t deadline, const char* what, const std::function<bool()>& done)
{
    // The condition is tested before the first pump, so a state already reached returns at once,
    // even past the deadline.
    while (!done()) {
        psx_lobby_pump();
        // A connection still being set up counts as alive; otherwise the wait for the welcome
        // could fail on its first turn.
        if (!psx_lobby_connected() && !psx_lobby_connecting()) {
            std::fprintf(stderr, "velmora: lobby connection lost while waiting for %s\n", what);
            return false;
        }
        if (rnet_os_monotonic_ms() > deadline) {
            std::fprintf(stderr, "velmora: lobby: no %s after %llu ms\n", what,
                         static_cast<unsigned long long>(kLaunchWaitMs));
            return false;
        }
        rnet_os_sleep_micros(5000);
    }
    return true;
}

int hub_completed()
{
    RNetHostIceStatus st{};
    psx_lobby_host_ice_status(&st);
    return st.completed_count;
}

bool everyone_ready(int players)
{
    // The head count comes first because the readiness of those present says nothing about seats
    // still empty.
    if (psx_lobby_member_count() < players)
        return false;
    return psx_lobby_all_ready() != 0;
}

}  // namespace

bool lobby_launch(const LobbyLaunch& lobby, PsxNetplayConfig& cfg)
{
    const uint64_t deadline = rnet_os_monotonic_ms() + kLaunchWaitMs;
    psx_lobby_set_display_name(lobby.host ? "Host" : "Guest");
    if (psx_lobby_connect(lobby.url.c_str()) != 0) {
        std::fprintf(stderr, "velmora: lobby %s: unusable address\n", lobby.url.c_str());
        return false;
    }
    if (!pump_until(deadline, "welcome", [] { return psx_lobby_connected() && psx_lobby_player_id()[0]; }))
        return false;
    const PsxLobbyBiosOffer bios{1, 1, 0, 0, 0};
    psx_lobby_set_bios_offer(&bios);
    psx_lobby_set_relay_host_pref(lobby.relay_ice);
    psx_lobby_set_relay_via_ice_pref(lobby.relay_ice);

    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    if (lobby.host) {
        caps.valid = 1;
        caps.input_delay = cfg.input_delay;
        caps.relay_host = lobby.relay_ice;
        caps.relay_via_ice = lobby.relay_ice;
        caps.force_turn = lobby.force_turn;
        if (psx_lobby_create(lobby.room.c_str(), nullptr, nullptr, "", cfg.bind, &caps) != 0 ||
            !pump_until(deadline, "room", [] { return psx_lobby_in_lobby() != 0; }))
            return false;
        psx_lobby_set_match_caps(&caps);
    } else {
        // Zero makes the first list request go out without waiting for the 300 ms interval, given
        // a clock already past that value.
        uint64_t listed_at = 0;
        bool join_sent = false;
        const bool joined = pump_until(deadline, "room to join", [&] {
            if (psx_lobby_in_lobby())
                return true;
            // A successfully sent join ends both the scan and the list requests, leaving only
            // membership to wait for. A join that could not be sent keeps the flag false, so the
            // next entry of that name is tried.
            for (int i = 0; i < psx_lobby_list_count() && !join_sent; ++i) {
                PsxLobbyListEntry e{};
                if (psx_lobby_list_get(i, &e) && lobby.room == e.name)
                    join_sent = psx_lobby_join(e.lobby_id, "", nullptr) == 0;
            }
            const uint64_t now = rnet_os_monotonic_ms();
            if (!join_sent && now - listed_at >= kListEveryMs) {
                psx_lobby_request_list();
                listed_at = now;
            }
            return false;
        });
        if (!joined)
            return false;
    }
    // A guest of a host relay over ICE is ready once its connection to the host is up, so the
    // launch finds it connected.
    if (lobby.relay_ice && !lobby.host &&
        !pump_until(deadline, "ICE connection to the host", [] { return hub_completed() >= 1; }))
        return false;
    psx_lobby_set_ready(1);
    if (lobby.host) {
        // At least two members are needed, and the host needs no connection to itself: with 4
        // players it waits for 3 completed ICE connections.
        const int players = std::max(lobby.players, 2);
        if (!pump_until(deadline, "ready players", [&] { return everyone_ready(players); }))
            return false;
        if (lobby.relay_ice &&
            !pump_until(deadline, "ICE connections to the guests", [&] { return hub_completed() >= players - 1; }))
            return false;
        caps.session_bios[0] = '\0';
        if (psx_lobby_request_start(&caps) != 0) {
            std::fprintf(stderr, "velmora: lobby refused the start: %s\n", psx_lobby_join_info()->last_error);
            return false;
        }
    }
    // An error text also ends this wait, so a refusal is reported at once instead of at the
    // deadline. The check below tells the two apart, and a pending launch wins.
    if (!pump_until(deadline, "launch", [] { return psx_lobby_launch_pending() || psx_lobby_join_info()->last_error[0]; }))
        return false;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!psx_lobby_launch_pending()) {
        std::fprintf(stderr, "velmora: lobby launch refused: %s\n", j->last_error);
        return false;
    }
    cfg.enabled = 1;
    cfg.local_slot = j->local_slot;
    cfg.spectator = j->local_is_spectator;
    cfg.seats = std::max(j->player_count, 2);
    cfg.session_id = uint32_t(j->session_id);
    cfg.host_relay_ice = j->ice_launch;
    // Read from the lobby's match settings rather than the runner's own option, which is meant for
    // the host; settings not marked valid give 0.
    cfg.force_turn = psx_lobby_match_caps()->valid ? psx_lobby_match_caps()->force_turn : 0;
    // As the launcher does: the connected agents outlive the launch it clears.
    psx_netplay_ice_stash_from_lobby();
    psx_lobby_clear_launch_pending();
    std::printf("velmora: lobby launch room=%s slot=%d seats=%d transport=%s\n", j->lobby_id, cfg.local_slot, cfg.seats,
                j->ice_launch ? "ice_hub" : j->transport_ice ? "ice" : "other");
    std::fflush(stdout);
    return true;
}

}  // namespace velmora::tools
