// What the host is told when a netplay start through its own relay is refused, by the refusal code
// the netplay layer reports.
#include <cstring>

#include "launcher/launcher_model.h"

// Maps a refusal code to a message for the player. The result is a string constant that must not
// be freed, or null for a null, empty or unknown code, so the caller needs a text of its own for
// that case. Codes are compared exactly, including case.
extern "C" const char* launcher_model_relay_error_text(const char* code, int relay_over_ice)
{
    if (!code || !code[0])
        return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by "
               "the host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
               "show connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // The only code where relay_over_ice matters: over ICE the advice is about seats and
    // spectators, while otherwise it also points to port forwarding and UPnP on the host's side.
    if (std::strcmp(code, "relay_unavailable") == 0)
        return relay_over_ice ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                "each seat to show connected and remove any spectators."
                              : "Couldn't start through the host. A guest can't reach your port, or no public "
                                "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
