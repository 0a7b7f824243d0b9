// The graphics renderer name, read from a throw-away OpenGL window: on this platform the only
// source of a GPU name the classification can use.
#include "config/quality_host.h"
#include "psx/host_modules.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER
using GetStringFn = const unsigned char* (*)(unsigned);

// The GL attributes the probe changes, so the host's own window gets what it asked for.
struct GlAttributes {
    // Zeros stand in for any value SDL does not report.
    int profile = 0, major = 0, minor = 0;
    void save()
    {
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    }
    void restore() const
    {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    }
};

}  // namespace

// Writes the trimmed renderer name to buf and returns 1, or returns 0 when there is none. SDL's
// video subsystem must already be up, which quality_gl_probe sees to. The new context becomes the
// current one, so putting back an earlier context is left to the caller.
extern "C" int psx_quality_probe_gl_renderer(char* buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 0;

    GlAttributes saved;
    saved.save();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_Window* window = SDL_CreateWindow("velmora gpu probe", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // The context takes the version from the attributes when it is created.
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    host_modules_pin_loaded();
    // The attributes are global to SDL, so they go back right after the last creation call and
    // ahead of the early return; no path leaves the 3.2 core request behind.
    saved.restore();
    if (!window)
        return 0;
    int written = 0;
    if (context) {
        const auto get_string = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
        if (name && *name) {
            std::string_view text(reinterpret_cast<const char*>(name));
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                text.remove_suffix(1);
            // One byte is kept for the terminator: with size 8, "llvmpipe" becomes "llvmpip". A
            // name of blanks alone gives n = 0 and counts as not found.
            const size_t n = text.size() < size - 1 ? text.size() : size - 1;
            std::memcpy(buf, text.data(), n);
            buf[n] = '\0';
            written = n > 0;
        }
        // The name belongs to the driver, so it has been copied before the context goes. Unbind,
        // delete the context, then destroy its window.
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
    return written;
}

extern "C" int quality_gl_probe(char* buf, size_t size)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return 0;
    // Remembered so that only a video subsystem started here is shut down again.
    const bool was_up = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!was_up && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 0;  // no display: the adapter name (if any) decides
    // Read before the probe replaces the current context; with none current there is nothing to
    // put back.
    SDL_Window* prev_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext prev_context = SDL_GL_GetCurrentContext();
    const int ok = psx_quality_probe_gl_renderer(buf, size);
    if (prev_context)
        SDL_GL_MakeCurrent(prev_window, prev_context);
    if (!was_up)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}
