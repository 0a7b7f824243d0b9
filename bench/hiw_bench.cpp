// High-resolution window mode on llvmpipe: the reference frame drawn and presented in window mode
// at 7x (a 64 MiB budget) against the full surface at 4x, and the replay of the queued batches
// into a 7x tile against drawing the same batches directly on a full 7x surface.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gl_reference_scene.h"
#include "gl_state.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"

namespace {

// The pipeline at the request under the budget, with the reference environment; "" when ready,
// else the reason.
const char* setup(int scale, const char* budget_mib)
{
    static int s_scale = 0;
    static const char* s_budget = nullptr;
    if (s_scale == scale && s_budget == budget_mib)
        return "";
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return "no GL window";
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    setenv("PSX_GL_VRAM_BUDGET_MB", budget_mib, 1);
    glb_set_scale(scale);
    const int ok = gl_renderer_init_context(gl_test_window());
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    if (ok != 1)
        return "no pipeline";
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u})
        gpu_write_gp1(w);
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    s_scale = scale;
    s_budget = budget_mib;
    return "";
}

void draw_frame(void)
{
    static const std::vector<uint32_t> frame = reference_scene::reference_frame();
    for (uint32_t w : frame)
        gpu_write_gp0(w);
}

// One reference frame drawn and presented, GPU work finished.
void BM_HiwFrame(benchmark::State& state)
{
    const bool window = state.range(0) != 0;
    if (const char* e = setup(window ? 7 : 4, "64"); *e) {
        state.SkipWithError(e);
        return;
    }
    if (window != (s_hiw != 0)) {
        state.SkipWithError("unexpected scale decision");
        return;
    }
    for (auto _ : state) {
        draw_frame();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_test_finish();
    }
    state.SetLabel(window ? "window 7x" : "full surface 4x");
}
BENCHMARK(BM_HiwFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same batches at 7x: replayed from the queue into one 320-column tile (arg 1), or drawn
// directly on a full 7x surface (arg 0). Only the 7x drawing is timed.
void BM_HiwReplay(benchmark::State& state)
{
    const bool window = state.range(0) != 0;
    if (const char* e = setup(7, window ? "64" : "0"); *e) {
        state.SkipWithError(e);
        return;
    }
    if (window && !hiw_ensure(0, 320)) {
        state.SkipWithError("no tile");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (window) {
            draw_frame();
            flush_batches(kSiteReadBack);
            gl_test_finish();
            state.ResumeTiming();
            hiw_flush_queue();
        } else {
            gl_test_finish();
            state.ResumeTiming();
            draw_frame();
            flush_batches(kSiteReadBack);
        }
        gl_test_finish();
    }
    state.SetLabel(window ? "queue replay into a 7x tile" : "direct draw on a full 7x surface");
}
BENCHMARK(BM_HiwReplay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
