// The frame-generation driver on llvmpipe with two rasteriser threads: the reference frame is drawn
// through the render thread into alternating buffers and presented once per 60 Hz vblank on a
// 120 Hz target. Each iteration is one guest flip in real time, after 30 flips of warm-up.
// - BM_GeneratedOverReal/scale: forced generation, 30 flips a second; "ratio" is the measured cost
//   of a generated frame (max of CPU and GPU time) over the render cost of a real frame.
// - BM_Planner: the planner alone; "planned_share" is the share of eligible flips for which it
//   planned at least one frame (a rejected fit counts as planned: the planner's n was at least 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fg_history.h"
#include "gl_reference_scene.h"
#include "gl_window.h"
#include "psx/gl_dynres.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"

namespace {

using namespace reference_scene;
using Clock = std::chrono::steady_clock;

std::vector<uint16_t> g_vram(1024 * 512);

bool begin(int scale, bool force)
{
    if (!gl_test_window() || !gl_test_resize(640, 480))
        return false;
    glb_set_scale(scale);
    std::fflush(stdout);
    if (gl_renderer_init_context(gl_test_window()) != 1)
        return false;
    glb_init(g_vram.data());
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    if (force)
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    else
        unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);
    gl_renderer_render_thread_measure(1);
    if (gl_renderer_render_thread_start(2) != 1)
        return false;
    for (uint32_t word : reference_setup())
        gpu_write_gp0(word);
    return true;
}

void end(void)
{
    gl_renderer_render_thread_stop();
    gl_renderer_render_thread_measure(0);
    gl_renderer_set_frame_generation(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    s_fg_nbuf = 0;
    fg_history_free();
    gr_set_backend(GR_KIND_SOFTWARE);
    gl_renderer_shutdown();
}

// Draws the reference frame into buffer (f & 1) and presents it for `vblanks` host frames of 60 Hz.
void flip(std::vector<uint32_t>& frame, int f, int vblanks, Clock::time_point t0, int64_t* vb)
{
    const uint32_t base = uint32_t(f & 1) * 240;
    frame[1] = xy(0, int(base));  // the opening fill takes absolute coordinates
    for (uint32_t word : {0xE3000000u | (base << 10), 0xE4000000u | ((base + 239) << 10) | 319u,
                          0xE5000000u | (base << 11)})
        gpu_write_gp0(word);
    for (uint32_t word : frame)
        gpu_write_gp0(word);
    for (int v = 0; v < vblanks; ++v) {
        gl_renderer_present_vram(0, int(base), 320, 240, 0, 1);
        gl_renderer_render_thread_frame_boundary();
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667 * ++*vb));
    }
}

double json_field(const char* key)
{
    char buf[4096];
    gl_renderer_frame_gen_json(buf, sizeof buf);
    const std::string j(buf), k = std::string("\"") + key + "\":";
    const size_t at = j.find(k);
    return at == std::string::npos ? -1 : std::strtod(j.c_str() + at + k.size(), nullptr);
}

struct Totals {
    uint64_t gen = 0, measured = 0, cost = 0, rt[6] = {};
    double flips = 0, not_planned = 0;
};

Totals totals(void)
{
    Totals t;
    gl_renderer_frame_gen_costs(&t.gen, &t.measured, &t.cost);
    gl_renderer_render_thread_costs(t.rt);
    t.flips = json_field("flips");
    t.not_planned = json_field("not_planned");
    return t;
}

void run(benchmark::State& state, bool force, int vblanks)
{
    const int scale = int(state.range(0));
    if (!begin(scale, force)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    std::vector<uint32_t> frame = reference_frame();
    int f = 0;
    int64_t vb = 0;
    Clock::time_point t0 = Clock::now();
    // Warm-up: shaders, surfaces and the cost averages settle first.
    for (; f < 30; ++f)
        flip(frame, f, vblanks, t0, &vb);
    gl_renderer_render_thread_sync("fg_driver_bench");
    const Totals a = totals();
    gl_renderer_render_thread_frame_boundary();
    t0 = Clock::now();
    vb = 0;
    for (auto _ : state)
        flip(frame, f++, vblanks, t0, &vb);
    gl_renderer_render_thread_sync("fg_driver_bench");
    const Totals b = totals();
    const uint64_t measured = b.measured - a.measured, frames = b.rt[0] - a.rt[0];
    const double gen_ms = measured ? double(b.cost - a.cost) / double(measured) * 1e-6 : 0;
    const double real_ms = frames ? double(b.rt[1] - a.rt[1]) / double(frames) * 1e-6 : 0;
    state.counters["gen_ms"] = gen_ms;
    state.counters["real_ms"] = real_ms;
    state.counters["generated"] = double(b.gen - a.gen);
    if (force) {
        state.counters["ratio"] = real_ms > 0 ? gen_ms / real_ms : 0;
    } else {
        // After the park the ring holds two complete frames again from the third flip.
        const double eligible = b.flips - a.flips - 2;
        state.counters["planned_share"] = eligible > 0 ? 1.0 - (b.not_planned - a.not_planned) / eligible : 0;
        state.counters["last_n"] = json_field("last_n");
    }
    end();
}

// 30 flips a second (two vblanks each) on 120 Hz: three in-between frames per flip.
void BM_GeneratedOverReal(benchmark::State& state) { run(state, true, 2); }
// A 60 Hz guest on a 120 Hz target: at most one in-between frame per flip.
void BM_Planner(benchmark::State& state) { run(state, false, 1); }

BENCHMARK(BM_GeneratedOverReal)->Arg(1)->Arg(2)->Iterations(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planner)->Arg(1)->Iterations(240)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Two rasteriser threads, as on the small machines the planner must still serve.
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
