// Neutral host-shell services until the host shell lands: no host frames, no timeline.
#include "psx/host_shell.h"

#include <cstdio>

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

// No latency recording until the host shell lands.
extern "C" void latency_ring_mark(int) {}
extern "C" void latency_ring_frame_begin(void) {}
extern "C" void latency_ring_restamp_input(void) {}
extern "C" void latency_ring_set_backend(const char*) {}
extern "C" void latency_ring_set_present_mode(int) {}

// No vsync pacing until the host shell lands.
extern "C" int psx_present_vsync_owns_cadence(void) { return 0; }

// Latency ring, host stack profile, presented-image ring and GPU timeline freeze: nothing is
// measured; the reports are empty and the freeze flags are kept.
namespace {
int s_present_ring_frozen = 0;
int s_timeline_frozen = 0;
int write_text(char* buf, int size, const char* text)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, size_t(size), "%s", text);
    return n < 0 ? 0 : n >= size ? size - 1 : n;
}
}  // namespace
extern "C" int latency_ring_summary_json(char* buf, int size, int)
{
    return write_text(buf, size,
                      "{\"backend\":\"none\",\"present_mode\":0,\"frames\":0,"
                      "\"frame_period\":{\"mean_us\":0,\"min_us\":0,\"max_us\":0,\"p50_us\":0,\"p95_us\":0,\"n\":0},"
                      "\"input_to_swap\":{\"mean_us\":0,\"min_us\":0,\"max_us\":0,\"p50_us\":0,\"p95_us\":0,\"n\":0},"
                      "\"swap_block\":{\"mean_us\":0,\"min_us\":0,\"max_us\":0,\"p50_us\":0,\"p95_us\":0,\"n\":0}}");
}
extern "C" int latency_ring_dump_json(char* buf, int size, int) { return write_text(buf, size, "[]"); }
extern "C" int stack_profile_json(char* buf, int size)
{
    return write_text(buf, size, "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}");
}
extern "C" void present_image_ring_set_frozen(int frozen) { s_present_ring_frozen = frozen != 0; }
extern "C" int present_image_ring_frozen(void) { return s_present_ring_frozen; }
extern "C" void gpu_timeline_set_frozen(int frozen) { s_timeline_frozen = frozen != 0; }

// After a state load: no FPS readout to restart and no post-load probe to count down until those
// land.
extern "C" void host_fps_telemetry_restart(void) {}
extern "C" void host_post_load_probe_arm(int) {}
// No load-transition ring until the presentation rings land.
extern "C" void load_transition_note(int, int, int, int) {}
