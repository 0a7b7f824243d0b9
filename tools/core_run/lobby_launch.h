// The runner as an online lobby member: it seats itself in a room of a lobby server, the host
// starts the room once every member is ready (and, for a host relay over ICE, connected to the
// host), and the server's launch fills the match the runner then plays, as the launcher would.
#pragma once

#include <string>

#include "psx/netplay_config.h"

namespace velmora::tools {

struct LobbyLaunch {
    std::string url;       // the lobby server; empty: no lobby
    std::string room;      // the room's name: the host creates it, a guest joins it
    bool host = false;
    bool relay_ice = false;   // host: the host relays every guest over ICE
    bool force_turn = false;  // host: the room's matches run over TURN only
    int players = 2;          // host: members the room waits for
};

// Seats the runner, waits for the launch and fills the match from it; false (with the reason
// printed) when the room never launched. The lobby stays connected for the match.
bool lobby_launch(const LobbyLaunch& lobby, PsxNetplayConfig& config);

}  // namespace velmora::tools
