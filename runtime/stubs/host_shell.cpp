// Neutral host-shell services until the host shell lands: no host frames, no timeline.
#include "psx/host_shell.h"

#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <cerrno>

#include "psx/memory.h"

int g_video_depth24_trailing_margin = 0;

extern "C" uint32_t gcs_gate_read_ram(uint32_t phys, uint32_t size)
{
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_size = memory_get_ram_bytes();
    if (!ram || !ram_size || size == 0)
        return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < size && i < 4; ++i)
        v |= uint32_t(ram[(phys + i) & (ram_size - 1)]) << (8 * i);
    return v;
}

extern "C" void gpu_timeline_note(uint8_t, int32_t, int32_t) {}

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
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// No host telemetry or latency recording until the host shell lands.
extern "C" void psx_video_telemetry_compose(int, int, int, int, int, int, int, int) {}
extern "C" void psx_video_telemetry_present(int) {}
extern "C" void latency_ring_mark(int) {}

// Screenshot requests, settable by tests and tools until the host's hotkeys land.
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex s_shot_lock;
std::string s_shot_path;
bool s_shot_pending = false;
int s_shot_last = -1;
uint64_t s_shot_completions = 0;
}  // namespace

extern "C" void present_shot_request(const char* path)
{
    std::lock_guard<std::mutex> lock(s_shot_lock);
    s_shot_path = path ? path : "";
    s_shot_pending = true;
}

extern "C" int present_shot_take(char* path_out, int size)
{
    std::lock_guard<std::mutex> lock(s_shot_lock);
    if (!s_shot_pending || !path_out || size <= 0)
        return 0;
    s_shot_pending = false;
    // Never a shortened name: a path that does not fit is handed over empty.
    if (s_shot_path.size() >= size_t(size))
        path_out[0] = '\0';
    else
        std::memcpy(path_out, s_shot_path.c_str(), s_shot_path.size() + 1);
    return 1;
}

extern "C" void present_shot_done(int ok)
{
    std::lock_guard<std::mutex> lock(s_shot_lock);
    s_shot_last = ok ? 1 : 0;
    ++s_shot_completions;
}

extern "C" int present_shot_outcome(uint64_t* completions)
{
    std::lock_guard<std::mutex> lock(s_shot_lock);
    if (completions)
        *completions = s_shot_completions;
    return s_shot_last;
}

// No vsync pacing until the host shell lands.
extern "C" int psx_present_vsync_owns_cadence(void) { return 0; }

// Scanlines and fullscreen are remembered only until the live video settings land.
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.0f;
namespace {
int s_fullscreen_mode = 0;
}
extern "C" int psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on ? 1 : 0;
    g_video_scanline_strength = strength;
    return 0;
}
extern "C" int psx_window_fullscreen_set(SDL_Window*, int mode)
{
    s_fullscreen_mode = mode;
    return 0;
}
extern "C" int psx_window_fullscreen_mode(void) { return s_fullscreen_mode; }
