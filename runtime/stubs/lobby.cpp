// Neutral lobby services until their modules land: the launcher adapter's start caps.
#include "psx/lobby.h"

extern "C" PsxLobbyMatchCaps ae_netplay_caps_from_settings(const RecompLauncherCSettings*)
{
    PsxLobbyMatchCaps caps{};
    return caps;
}

// The room's caps as the lobby holds them.
extern "C" int ae_np_settle_start_caps(const RecompLauncherCSettings*, PsxLobbyMatchCaps* caps, char* err,
                                       size_t err_size)
{
    if (caps)
        *caps = *psx_lobby_match_caps();
    if (err && err_size)
        err[0] = '\0';
    return 0;
}
