#include "window_present.h"

#include "core_session.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/present_shot.h"

namespace velmora::tools {

namespace {

SDL_Window* s_window = nullptr;
bool s_opengl = false;
std::vector<uint32_t> s_frame;

void present_frame(void)
{
    SDL_PumpEvents();
    GpuDisplayInfo di = {};
    gpu_get_display_info(&di);
    if (di.disabled || di.width == 0 || di.height == 0) {
        gl_renderer_present_blank();
        return;
    }
    if (s_opengl && !di.depth24) {
        gl_renderer_present_vram(int(di.display_x), int(di.display_y), int(di.width), int(di.height), 0, 1);
        return;
    }
    // The software picture (and 24-bit frames) go through the CPU-frame present.
    if (s_opengl)
        gl_renderer_sync_cpu();
    s_frame.resize(size_t(di.width) * di.height);
    for (uint32_t y = 0; y < di.height; ++y)
        for (uint32_t x = 0; x < di.width; ++x)
            s_frame[size_t(y) * di.width + x] = gpu_display_pixel_argb(&di, x, y);
    gl_renderer_note_present_depth24(int(di.depth24));
    gl_renderer_present(s_frame.data(), int(di.width), int(di.height), 0, 1, 0);
}

}  // namespace

bool window_present_open(int w, int h, bool opengl, std::string& error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no video: ") + SDL_GetError();
        return false;
    }
    configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("velmora", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!s_window) {
        error = std::string("no window: ") + SDL_GetError();
        return false;
    }
    if (!gl_renderer_init_context(s_window)) {
        error = "no OpenGL pipeline on the window";
        return false;
    }
    s_opengl = opengl;
    gr_set_backend(opengl ? GR_KIND_OPENGL : GR_KIND_SOFTWARE);
    core_session_set_present(present_frame);
    return true;
}

bool window_present_shot(const char* path, std::string& error)
{
    const uint32_t before = present_shot_seq();
    present_shot_request(path);
    gl_renderer_invalidate_present();
    present_frame();
    if (present_shot_seq() == before || present_shot_ok() != 1) {
        error = "screenshot not written";
        return false;
    }
    return true;
}

void window_present_close()
{
    core_session_set_present(nullptr);
    if (s_opengl)
        gl_renderer_sync_cpu();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    if (s_window)
        SDL_DestroyWindow(s_window);
    s_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace velmora::tools
