// Drawing the open in-game menu with the ImGui renderer at 1280x720 on llvmpipe, finished with
// glFinish: what one presented frame pays while the menu is up.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>

#include "gl_window.h"
#include "input/menu_host.h"
#include "input/menu_provider.h"

#include <GL/gl.h>

namespace {

int two_discs(void) { return 2; }
int one(void) { return 1; }
int accept_pause(int) { return 1; }
void no_video(PsxHostVideoSettings* out) { *out = PsxHostVideoSettings{}; }

void BM_MenuImguiDraw1280x720(benchmark::State& state)
{
    SDL_Window* w = gl_test_window();
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!gl || !gl_test_resize(1280, 720)) {
        state.SkipWithError("no GL window");
        return;
    }
    SDL_GL_MakeCurrent(w, gl);
    PsxMenuHost host{};
    host.version = 1;
    host.set_paused = accept_pause;
    host.video_get = no_video;
    host.disc_count = two_discs;
    host.disc_mounted = one;
    const PsxMenuProvider* p = recomp_ui_psx_menu_provider();
    if (!p->attach(p->ctx, w, gl, &host)) {
        state.SkipWithError("attach refused");
        return;
    }
    p->set_open(p->ctx, 1);
    p->draw(p->ctx, 1280, 720);  // first use builds the context and the font atlas
    glFinish();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        p->draw(p->ctx, 1280, 720);
        glFinish();
    }
    p->detach(p->ctx);
    SDL_GL_DeleteContext(gl);
}
BENCHMARK(BM_MenuImguiDraw1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame's own cost on the same window: a clear, finished.
void BM_ClearOnly1280x720(benchmark::State& state)
{
    SDL_Window* w = gl_test_window();
    SDL_GLContext gl = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!gl || !gl_test_resize(1280, 720)) {
        state.SkipWithError("no GL window");
        return;
    }
    SDL_GL_MakeCurrent(w, gl);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    }
    SDL_GL_DeleteContext(gl);
}
BENCHMARK(BM_ClearOnly1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // llvmpipe with two rasteriser threads, as the GL benchmarks measure.
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
