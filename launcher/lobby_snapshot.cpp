// The lobby room's picture for one frame. Until the room's seat and file lists exist this reads only
// what the room footer needs to start a match: who hosts, how many seats are taken, and whether this
// player has a copy of the game that can launch.
#include <cstring>

#include "launcher/netplay_ui.h"

extern "C" void np_lobby_snapshot(LauncherModel* m, const RecompLauncherCNetplayCallbacks* t, LobbySnapshot* out)
{
    if (!out)
        return;
    std::memset(out, 0, sizeof *out);
    out->seat_count = 2;
    out->local_needs_rom = !launcher_model_can_launch(m);
    if (!t)
        return;
    out->is_host = t->is_host && t->is_host(t->ctx) != 0;
    const int count = t->member_count && t->member_get ? t->member_count(t->ctx) : 0;
    for (int i = 0; i < count && i < 64; ++i) {
        RecompLauncherCNetplayMember member{};
        if (!t->member_get(t->ctx, i, &member) || member.spectator || !member.name[0])
            continue;
        ++out->seated;
    }
}
