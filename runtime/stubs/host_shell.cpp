// Neutral host-shell services until the host shell lands: no host frames, no timeline.
#include "psx/host_shell.h"

#include <cstdio>

#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <cerrno>

#include "psx/memory.h"

// Small host helpers that share no state: a peek into guest RAM, the OpenGL context request, and a
// sleep that signals don't cut short.
int g_video_depth24_trailing_margin = 0;

extern "C" uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size)
{
    const uint8_t* ram = memory_ram_view();
    const uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || !ram_size || size == 0)
        return 0;
    uint32_t v = 0;
    // Lowest address goes in the lowest byte, and sizes above 4 still read four bytes. The mask
    // wraps each address separately, which relies on a power-of-two RAM size.
    for (uint32_t i = 0; i < size && i < 4; ++i)
        v |= uint32_t(ram[(phys + i) & (ram_size - 1)]) << (8 * i);
    return v;
}

// SDL reads these when a window and context are created, so this must run before both.
extern "C" void configure_core_gl_context_attributes(void)
{
    // Wine's OpenGL wants a forward-compatible core context; natively the flags stay clear.
    const bool wine = dlsym(RTLD_DEFAULT, "wine_get_version") != nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, wine ? SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

extern "C" void psx_host_sleep_micros(uint32_t micros)
{
    if (micros == 0)
        return;
    timespec ts{time_t(micros / 1000000u), long(micros % 1000000u) * 1000L};
    // An interrupted call leaves the unslept time in ts, so the retry sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

