// The built-in file browser. Until it exists its modal host draws nothing; the frame's dialog order
// already reaches it between the optimisation confirmations and the skip-launcher confirmation. A
// request it receives meanwhile is answered as cancelled, so no caller waits for an answer that
// never comes.
#include <cstdio>

#include "launcher/launcher_ui.h"
#include "launcher/pick_request.h"

extern "C" void draw_builtin_picker_host(LauncherModel*, const LauncherTheme*) {}

void open_builtin_picker(LauncherModel*, PickRequest request)
{
    std::fprintf(stderr, "[launcher] no desktop file picker (zenity/kdialog) found\n");
    if (request.on_pick)
        request.on_pick(nullptr);
}
