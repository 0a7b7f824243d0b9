// The launcher's netplay adapter, the relay status line: how each peer of the match is reached.
#include "host/launcher_netplay.h"

#include "launcher_netplay_internal.h"
#include "host/host_state.h"
#include "host/lan_lobby.h"
#include "psx/rnet_host_ice.h"
#include "psx/rnet_host_relay.h"

#include <cstdio>
#include <cstring>

using namespace launcher_np;

namespace {

// Writes the state as a word into buf and returns buf, so the call can stand inside a format
// argument list. State 4 is connected, 5 is failed, and any other value reads as connecting.
const char* ice_word(const RNetHostIcePeerStatus& p, char* buf, size_t size)
{
    if (p.state == 4) {
        if (p.pair_type[0])
            std::snprintf(buf, size, "connected (%s)", p.pair_type);
        else
            std::snprintf(buf, size, "connected");
    } else {
        std::snprintf(buf, size, "%s", p.state == 5 ? "failed" : "connecting");
    }
    return buf;
}

}  // namespace

// --- Relay status. ---

int ae_np_relay_status(void*, char* out, size_t size)
{
    if (!out || !size)
        return 0;
    // Callers find an empty string, not old text, on the returns of 0 that follow.
    out[0] = '\0';
    if (ae_np_lan_active() || !psx_lobby_in_lobby())
        return 0;
    // Being static, it still holds the previous call's status, hence the clearing before use.
    static RNetHostIceStatus ice;
    std::memset(&ice, 0, sizeof ice);
    char word[48];
    if (psx_lobby_host_ice_status(&ice)) {
        // In this mode the first peer is the link to the host, so it alone decides the text.
        if (ice.mode == 2) {
            if (ice.peer_count <= 0)
                copy_text(out, size, "Connecting to the host...");
            else if (ice.peers[0].state == 5)
                copy_text(out, size,
                          "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
            else
                std::snprintf(out, size, "Connection to the host: %s.", ice_word(ice.peers[0], word, sizeof word));
            return 1;
        }
        if (ice.peer_count <= 0) {
            copy_text(out, size, "Waiting for guests to connect through you...");
            return 1;
        }
        std::string text;
        int connected = 0;
        for (int i = 0; i < ice.peer_count && i < 8; ++i) {
            // Seats are numbered from 1 for the player: seat 0 reads as Seat 1. Lines after the
            // first bring their own line break.
            char line[128];
            std::snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", ice.peers[i].seat + 1,
                          ice_word(ice.peers[i], word, sizeof word));
            // A line is added only if it fits whole with the terminator, so no seat line is cut in
            // half.
            if (text.size() + std::strlen(line) >= size)
                break;
            text += line;
            connected += ice.peers[i].state == 4 ? 1 : 0;
        }
        if (connected < ice.peer_count)
            text += "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check "
                    "its firewall.";
        copy_text(out, size, text.c_str());
        return 1;
    }
    const PsxLobbyMatchCaps* c = valid_caps();
    // The room's terms call for relaying through ICE but there is no ICE status yet, so the plain
    // relay's text below would not apply.
    if (c && c->relay_host && c->relay_via_ice)
        return 0;
    RNetHostRelayStatus r{};
    if (!psx_lobby_host_relay_status(&r))
        return 0;
    if (r.role == RNET_HOST_RELAY_GUEST) {
        // An empty path_result means the check has no answer yet, so it is worded like a check
        // still running.
        if (r.probing || !r.path_result[0])
            std::snprintf(out, size, "The host carries the match. Checking you can reach %s...",
                          r.host_endpoint[0] ? r.host_endpoint : "the host");
        else if (std::strcmp(r.path_result, "direct") == 0)
            std::snprintf(out, size, "The host carries the match; you reach it directly (%s).", r.host_endpoint);
        else
            std::snprintf(out, size,
                          "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                          r.host_endpoint);
        return 1;
    }
    if (r.role == RNET_HOST_RELAY_HOST) {
        const RNetHostPortStatus& p = r.port_status;
        // Until the port is open, an empty method is shown as starting.
        if (!p.ok) {
            std::snprintf(out, size, "You carry the match. Opening UDP port %u (%s)...", unsigned(p.port),
                          p.method[0] ? p.method : "starting");
        } else if (r.advertised_endpoint[0]) {
            int guests = 0, direct = 0;
            static PsxLobbyMember m;
            for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
                // Spectators and the host itself are left out of both counts.
                if (m.spectator || psx_lobby_member_is_host(&m))
                    continue;
                ++guests;
                // A path counts as direct only while it is fresh. With 3 guests and 2 direct the
                // line says 2 of 3 and adds the note about the relay; 0 of 3 or 3 of 3 ends with a
                // full stop.
                direct += m.path_fresh && std::strcmp(m.path, "direct") == 0 ? 1 : 0;
            }
            std::snprintf(out, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                          r.advertised_endpoint, p.method, direct, guests,
                          direct > 0 && direct < guests
                              ? ". Any guest who cannot sends the match through the lobby server's relay."
                              : ".");
        } else {
            // The port is open but no endpoint is advertised yet, so the port code's own message
            // is shown.
            copy_text(out, size, p.message);
        }
        return 1;
    }
    return 0;
}
