// Neutral launcher core until it lands: the window makes no choice; boot timing marks and the GL
// probe work as stated.
#include "psx/launcher.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool boot_timing_on()
{
    const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
    if (!v || !*v)
        v = std::getenv("LNG_BOOT_TIMING");
    return v && *v && *v != '0';
}

}  // namespace

extern "C" void launcher_boot_timing_mark(const char* label)
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point first = clock::now();
    if (!boot_timing_on())
        return;
    const double ms = std::chrono::duration<double, std::milli>(clock::now() - first).count();
    std::fprintf(stderr, "[boot] %8.2f ms %s\n", ms, label ? label : "");
}

extern "C" int quality_gl_probe(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return 0;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 0;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    int ok = 0;
    if (SDL_Window* w = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) {
        if (SDL_GLContext ctx = SDL_GL_CreateContext(w)) {
            using GetString = const unsigned char* (*)(unsigned);
            constexpr unsigned kGlRenderer = 0x1F01;
            if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"))) {
                const unsigned char* name = get(kGlRenderer);
                if (name && buf && size) {
                    std::snprintf(buf, size, "%s", reinterpret_cast<const char*>(name));
                    ok = 1;
                }
            }
            SDL_GL_DeleteContext(ctx);
        }
        SDL_DestroyWindow(w);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

extern "C" int recomp_launcher_run_window(const char*, RecompLauncherCSettings*, RecompLauncherCGameInfo*, const char*,
                                          const char*, char*, size_t)
{
    return 2;
}

extern "C" void recomp_launcher_set_preserve_sdl(int) {}

extern "C" void ae_disc_verify(const char* disc_path, RecompLauncherCDiscVerify* out)
{
    std::memset(out, 0, sizeof *out);
    (void)disc_path;
}
