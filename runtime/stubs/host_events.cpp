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
