#include "window_present.h"

#include "core_session.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/gr_backend.h"
#include "psx/host_shell.h"
#include "psx/interrupts.h"
#include "psx/present_shot.h"
#include "psx/present_thread.h"
#include "psx/spu.h"

namespace velmora::tools {

namespace {

SDL_Window* s_window = nullptr;
bool s_opengl = false;
bool s_render_thread = false, s_present_thread = false, s_threads_tried = false;
std::vector<uint32_t> s_frame;
bool s_paced = false;
std::chrono::steady_clock::time_point s_due;

// Holds each vblank to the wall time the guest's cycles stand for, measured in the SPU's 44.1 kHz
// frames so that the sound it makes is used up as fast as it is made. After a stall (a slow
// frame, a debugger) the schedule starts again from now instead of racing to catch up.
void pace_frame(void)
{
    if (!s_paced)
        return;
    using namespace std::chrono;
    const auto period = duration_cast<steady_clock::duration>(
        duration<double>(double(g_psx_vblank_cycles) / (double(SPU_CYCLES_PER_FRAME) * 44100.0)));
    const auto now = steady_clock::now();
    if (s_due.time_since_epoch().count() == 0 || now > s_due + 4 * period)
        s_due = now;
    else
        std::this_thread::sleep_until(s_due);
    s_due += period;
}

// As the host frame does: the threads start on the first frame that wants them, and every frame
// passes the render thread's boundary before presenting.
void render_thread_frame(void)
{
    if (!s_opengl || !s_render_thread)
        return;
    if (!s_threads_tried) {
        s_threads_tried = true;
        gl_renderer_set_present_thread(s_present_thread ? 1 : 0, 3);
        if (!gl_renderer_render_thread_start(2))
            std::printf("velmora: render thread not started; drawing stays on this thread\n");
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
}

void present_frame(void)
{
    SDL_PumpEvents();
    pace_frame();
    render_thread_frame();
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

bool window_present_open(int w, int h, bool opengl, std::string& error, bool render_thread, bool present_thread,
                         bool paced)
{
    s_paced = paced;
    s_due = {};
    s_render_thread = render_thread;
    s_present_thread = present_thread;
    s_threads_tried = false;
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
    // A recorded present has been drawn once the render thread gave the context back.
    gl_renderer_render_thread_sync("shot");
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
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    if (s_window)
        SDL_DestroyWindow(s_window);
    s_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace velmora::tools
