// The built-in file browser's entry. Until the browser is drawn, a request it receives is answered
// as cancelled, so no caller waits for an answer that never comes.
#include <cstdio>

#include "launcher/pick_request.h"

void open_builtin_picker(LauncherModel*, PickRequest request)
{
    std::fprintf(stderr, "[launcher] no desktop file picker (zenity/kdialog) found\n");
    if (request.on_pick)
        request.on_pick(nullptr);
}
