// Dynamic resolution on llvmpipe (two rasteriser threads): the wall time of one step between 4x and
// 2x with the reference scene in a 320x240 display (reported as the step's own last_ms, the figure
// the governors learn as the step cost), and one sample of each governor.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gl_reference_scene.h"
#include "gl_window.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"

namespace {

bool s_ready = false;

bool ready(void)
{
    if (s_ready)
        return true;
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return false;
    glb_set_scale(4);
    gl_renderer_set_dynamic_resolution(1);
    const int ok = gl_renderer_init_context(gl_test_window());
    if (ok != 1 || gl_renderer_dynamic_resolution_ceiling() != 4)
        return false;
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u})
        gpu_write_gp1(w);
    for (uint32_t w : reference_scene::reference_setup())
        gpu_write_gp0(w);
    for (uint32_t w : reference_scene::reference_frame())
        gpu_write_gp0(w);
    gl_test_finish();
    s_ready = true;
    return true;
}

// Alternates 4x -> 2x and 2x -> 4x; the benchmark's time is the step's wall time including the
// GPU work (finished before and after), the counters the step's own measure.
void BM_DynresStep(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL window");
        return;
    }
    const int from = int(state.range(0)), to = int(state.range(1));
    double sum_ms = 0, max_ms = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gl_renderer_step_internal_scale_now(from);
        gl_test_finish();
        state.ResumeTiming();
        gl_renderer_step_internal_scale_now(to);
        gl_test_finish();
        DynresStats s{};
        gl_renderer_dynres_stats(&s);
        sum_ms += s.last_ms;
        max_ms = s.last_ms > max_ms ? s.last_ms : max_ms;
        ++n;
    }
    state.counters["last_ms_mean"] = n ? sum_ms / double(n) : 0;
    state.counters["last_ms_max"] = max_ms;
}
BENCHMARK(BM_DynresStep)->Args({4, 2})->Args({2, 4})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DynresGovernorSample(benchmark::State& state)
{
    DynresState s{};
    dynres_init(&s, nullptr, 1, 8, 8);
    double now = 0;
    const double period = 1.0 / 60;
    uint64_t i = 0;
    for (auto _ : state) {
        now += period;
        const DynresSample x{period, period * ((i & 31) == 0 ? 1.2 : 1.0), period * (0.5 + 0.01 * double(i % 50)), 0};
        benchmark::DoNotOptimize(dynres_sample(&s, now, &x));
        ++i;
    }
}
BENCHMARK(BM_DynresGovernorSample);

void BM_DynrtGovernorSample(benchmark::State& state)
{
    DynrtState s{};
    dynrt_init(&s, nullptr, 1, 8, 8);
    double now = 0;
    const double period = 1.0 / 60;
    uint64_t i = 0;
    for (auto _ : state) {
        now += period;
        const DynrtSample x{period, period, 1, period * (0.5 + 0.01 * double(i % 50)), (i & 15) ? 0 : 0.001, 0, 0};
        benchmark::DoNotOptimize(dynrt_sample(&s, now, &x));
        ++i;
    }
}
BENCHMARK(BM_DynrtGovernorSample);

}  // namespace

int main(int argc, char** argv)
{
    // Two llvmpipe threads, as on the CI machine.
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
    benchmark::Shutdown();
    return 0;
}
