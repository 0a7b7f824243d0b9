// Host events until the full event handling lands: only the quit request is answered, as the
// normal way out (exit origin, runtime shutdown, exit 0); everything else is drained.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "psx/crash_report.h"

extern "C" void shutdown_runtime(void);

extern "C" int drain_host_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            psx_crash_trace_set_exit_origin("sdl_quit");
            std::fflush(stdout);
            shutdown_runtime();
            std::exit(0);
        }
    }
    return 1;
}

// The disc tray, the fallback menu and the hotkey map are kept neutral until the host's event
// handling lands: the hook is stored, nothing else happens.
#include "psx/host_shell.h"

namespace {
PsxDiscTrayHostHook s_tray_hook = nullptr;
void* s_tray_ctx = nullptr;
}  // namespace
extern "C" void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* ctx)
{
    s_tray_hook = hook;
    s_tray_ctx = hook ? ctx : nullptr;
}
extern "C" void psx_disc_tray_reset_session(void) {}
extern "C" void psx_runtime_menu_init(void) {}
extern "C" void host_keymap_load(const char*) {}
