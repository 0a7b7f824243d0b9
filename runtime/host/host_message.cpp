#include "host/host_message.h"

#include <SDL.h>

#include <cstdio>

int g_headless = 0;
int g_hidden_window = 0;

extern "C" void host_report(HostMessageKind kind, const char* title, const char* text)
{
    title = title ? title : "";
    text = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    if (g_headless || g_hidden_window)
        return;
    const Uint32 flags = kind == HOST_MESSAGE_INFO      ? SDL_MESSAGEBOX_INFORMATION
                         : kind == HOST_MESSAGE_WARNING ? SDL_MESSAGEBOX_WARNING
                                                        : SDL_MESSAGEBOX_ERROR;
    SDL_ShowSimpleMessageBox(flags, title, text, nullptr);
}
