// OpenGL renderer throughput on llvmpipe (two rasteriser threads) beside the software rasteriser,
// on the software benchmark's triangle set (1024 triangles of 20-60 pixels, fixed seed): fill
// rate of flat and gouraud triangles drawn through the backend slots and finished, at 1x, 2x and
// 4x, the fixed cost of a flush, and the emulator thread's cost of queueing one triangle. All rates
// are per wall-clock second: the GL work runs on llvmpipe's threads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/sw_renderer.h"

namespace {

struct Tri {
    int x[3], y[3];
    uint16_t c[3];
};

std::vector<Tri> make_triangles()
{
    std::mt19937 rng(42);
    std::vector<Tri> tris(1024);
    for (Tri& t : tris) {
        const int cx = 30 + int(rng() % 260), cy = 30 + int(rng() % 180);
        for (int i = 0; i < 3; ++i) {
            t.x[i] = cx + int(rng() % 61) - 30;
            t.y[i] = cy + int(rng() % 61) - 30;
            rng();  // texture coordinates of the software set
            rng();
            t.c[i] = uint16_t(rng() & 0x7FFF);
        }
    }
    return tris;
}

const std::vector<Tri>& triangles()
{
    static const std::vector<Tri> t = make_triangles();
    return t;
}

// Native pixels the set covers, counted with the mask bit as a marker.
int64_t covered_pixels()
{
    static const int64_t n = [] {
        std::vector<uint16_t> v(1024 * 512, 0);
        sw_renderer_init(v.data());
        int64_t count = 0;
        for (const Tri& t : triangles()) {
            sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x8000);
            for (uint16_t& p : v)
                if (p) {
                    ++count;
                    p = 0;
                }
        }
        return count;
    }();
    return n;
}

std::vector<uint16_t> g_vram(1024 * 512);
int g_scale = 0;

bool pipeline_at(int scale)
{
    if (g_scale == scale)
        return true;
    gl_renderer_shutdown();
    g_scale = 0;
    glb_set_scale(scale);
    std::fflush(stdout);
    if (!gl_test_window() || !gl_renderer_init_context(gl_test_window()))
        return false;
    glb_init(g_vram.data());
    gl_renderer_set_dithering(0);
    g_scale = scale;
    return true;
}

void draw_gl(const Tri& t, bool gouraud)
{
    if (gouraud)
        glb_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
    else
        glb_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]);
}

void BM_GlTriangles(benchmark::State& state)
{
    const bool gouraud = state.range(0) != 0;
    const int scale = int(state.range(1));
    if (!pipeline_at(scale)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    for (auto _ : state) {
        for (const Tri& t : triangles())
            draw_gl(t, gouraud);
        gl_test_finish();
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(covered_pixels()) * scale * scale *
                                                      double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_SwTriangles(benchmark::State& state)
{
    const bool gouraud = state.range(0) != 0;
    std::vector<uint16_t> v(1024 * 512, 0);
    sw_renderer_init(v.data());
    sw_renderer_set_scale(1);
    for (auto _ : state) {
        for (const Tri& t : triangles()) {
            if (gouraud)
                sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
            else
                sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]);
        }
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(covered_pixels()) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Only the queueing is timed: 2000 triangles stay below the batch's capacity.
void BM_GlQueueTriangle(benchmark::State& state)
{
    if (!pipeline_at(1)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    const std::vector<Tri>& tris = triangles();
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i)
            draw_gl(tris[size_t(i) & 1023], true);
        state.PauseTiming();
        gl_test_finish();
        state.ResumeTiming();
    }
    state.counters["ns/triangle"] = benchmark::Counter(double(state.iterations()) * 2000 / 1e9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The fixed cost of one flush and finish.
void BM_GlOneTriangle(benchmark::State& state)
{
    if (!pipeline_at(int(state.range(0)))) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    for (auto _ : state) {
        draw_gl(triangles()[0], false);
        gl_test_finish();
    }
}

}  // namespace

BENCHMARK(BM_GlOneTriangle)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SwTriangles)->ArgName("gouraud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlTriangles)
    ->ArgNames({"gouraud", "scale"})
    ->ArgsProduct({{0, 1}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_GlQueueTriangle)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Two llvmpipe threads, as on the CI machine.
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    gl_renderer_shutdown();
    benchmark::Shutdown();
    return 0;
}
