// Temporal blending on llvmpipe: one guest interval at 60 Hz shown at 240 Hz in a 1280x960 window
// (4x internal scale). Reports the blended present's own cost and the swap's, per picture, from the
// host timing ledger.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>

#include "gl_window.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"

namespace {

bool ready(void)
{
    static int s_ready = -1;
    if (s_ready >= 0)
        return s_ready == 1;
    s_ready = 0;
    if (!gl_test_window() || !gl_test_resize(1280, 960))
        return false;
    glb_set_scale(4);
    gl_renderer_set_dynamic_resolution(1);
    if (gl_renderer_init_context(gl_test_window()) != 1)
        return false;
    gl_renderer_set_interpolation(1, 60, 240, 60, 1);
    s_ready = 1;
    return true;
}

void BM_BlendInterval(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL window");
        return;
    }
    uint16_t colour = 0x001F;
    for (int i = 0; i < 4; ++i) {  // warm: the blend program's code is built on first use
        glb_fill_rect(0, 0, 320, 240, colour ^= 0x7FFF);
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
    }
    HostLedger a{};
    gl_renderer_host_ledger(&a);
    for (auto _ : state) {
        glb_fill_rect(0, 0, 320, 240, colour ^= 0x7FFF);
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
    }
    HostLedger b{};
    gl_renderer_host_ledger(&b);
    const double ms = 1000.0 / double(SDL_GetPerformanceFrequency());
    const double n = double(b.blend_presents - a.blend_presents);
    if (n > 0) {
        state.counters["blend_ms"] = double(b.blend_present_ticks - a.blend_present_ticks) * ms / n;
        state.counters["swap_ms"] = double(b.swap_ticks - a.swap_ticks) * ms / double(b.swaps - a.swaps);
        state.counters["presents"] = n;
    }
}
BENCHMARK(BM_BlendInterval)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
