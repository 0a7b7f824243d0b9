// OpenGL renderer throughput on llvmpipe (two rasteriser threads) beside the software rasteriser:
// the reference frame through the GPU's GP0 port (scale 0 = software), uploads and read-backs;
// on the software benchmark's triangle set (1024 triangles of 20-60 pixels, fixed seed): fill
// rate of flat and gouraud triangles drawn through the backend slots and finished, at 1x, 2x and
// 4x, the fixed cost of a flush, and the emulator thread's cost of queueing one triangle. All rates
// are per wall-clock second: the GL work runs on llvmpipe's threads.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gl_reference_scene.h"
#include "gl_window.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gr_backend.h"
#include "psx/png_write.h"
#include "psx/postfx.h"
#include "psx/sw_renderer.h"

namespace {

using namespace reference_scene;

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
    // The first upload of the whole CPU copy belongs to the set-up, not to the first iteration.
    gl_renderer_flush_cpu_uploads();
    gl_test_finish();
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

// --- the reference frame --------------------------------------------------------------------------

void BM_ReferenceFrame(benchmark::State& state)
{
    const int scale = int(state.range(0));
    if (scale > 0 && !pipeline_at(scale)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    gr_set_backend(scale > 0 ? GR_KIND_OPENGL : GR_KIND_SOFTWARE);
    gpu_init();
    for (uint32_t word : reference_setup())
        gpu_write_gp0(word);
    if (scale > 0) {
        gl_renderer_flush_cpu_uploads();
        gl_test_finish();
    }
    const std::vector<uint32_t> frame = reference_frame();
    const uint64_t draws0 = gl_test_draw_calls();
    for (auto _ : state) {
        for (uint32_t word : frame)
            gpu_write_gp0(word);
        if (scale > 0)
            gl_test_finish();
        benchmark::ClobberMemory();
    }
    if (scale > 0)
        state.counters["draws/frame"] = double(gl_test_draw_calls() - draws0) / double(state.iterations());
    gr_set_backend(GR_KIND_SOFTWARE);
    gpu_init();
    if (scale > 0) {
        gl_renderer_shutdown();
        g_scale = 0;
    }
}

// The reference frame at 2x as the emulator thread sees it: drawn directly (0) or recorded for the
// render thread (1). "emu_cpu_ms" is the emulator thread's own CPU time per frame (waits for the
// render thread excluded); the wall time per frame includes them.
void BM_ReferenceFrameRenderThread(benchmark::State& state)
{
    const bool threaded = state.range(0) != 0;
    if (!pipeline_at(2)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    for (uint32_t word : reference_setup())
        gpu_write_gp0(word);
    gl_renderer_flush_cpu_uploads();
    gl_test_finish();
    if (threaded && !gl_renderer_render_thread_start(2)) {
        state.SkipWithError("no render thread");
        return;
    }
    const std::vector<uint32_t> frame = reference_frame();
    const auto thread_ns = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    };
    uint64_t emu_ns = 0;
    for (auto _ : state) {
        const uint64_t t0 = thread_ns();
        for (uint32_t word : frame)
            gpu_write_gp0(word);
        if (threaded)
            gl_renderer_render_thread_frame_boundary();
        else
            gl_renderer_flush_cpu_uploads();
        emu_ns += thread_ns() - t0;
        if (!threaded)
            gl_test_finish();
    }
    gl_renderer_render_thread_stop();
    gl_test_finish();
    state.counters["emu_cpu_ms"] = double(emu_ns) / 1e6 / double(state.iterations());
    gr_set_backend(GR_KIND_SOFTWARE);
    gpu_init();
}

// The reference frame at 2x with a native-wide target current (display 320 plus margins of 53):
// mode 0 none (4:3), 1 the fast path, 2 without it. The wide modes include one centre blit.
void BM_ReferenceFrameWide(benchmark::State& state)
{
    const int mode = int(state.range(0));
    if (!pipeline_at(2)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    gr_set_backend(GR_KIND_OPENGL);
    gpu_init();
    for (uint32_t word : reference_setup())
        gpu_write_gp0(word);
    gl_renderer_set_wide_fast(mode == 1);
    if (mode > 0) {
        glb_wide_configure(426, 53);
        if (!glb_wide_set_target(0)) {
            state.SkipWithError("no wide surface");
            return;
        }
    }
    gl_renderer_flush_cpu_uploads();
    gl_test_finish();
    const std::vector<uint32_t> frame = reference_frame();
    std::vector<uint32_t> row(426 * 2);
    for (auto _ : state) {
        for (uint32_t word : frame)
            gpu_write_gp0(word);
        if (mode > 0) {
            int w = 0, h = 0;
            glb_wide_dump_full(row.data(), int(row.size()), &w, &h, 0);
        }
        gl_test_finish();
        benchmark::ClobberMemory();
    }
    glb_wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
    gr_set_backend(GR_KIND_SOFTWARE);
    gpu_init();
    gl_renderer_shutdown();
    g_scale = 0;
}

// CPU cost of one projected triangle across the left clip edge: five planes, a fan of two
// textured triangles queued (batches drawn as they fill, llvmpipe's set-up included).
void BM_ProjectedClipFan(benchmark::State& state)
{
    if (!pipeline_at(1)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    glb_wide_configure(426, 53);
    if (!glb_wide_set_target(0)) {
        state.SkipWithError("no wide surface");
        return;
    }
    glb_set_draw_area(0, 0, 319, 239);
    // Mostly beyond the edge: what is left to rasterise is a sliver, so the figure is the CPU side.
    const double tri[3][8] = {{-150 * 1.5, 20 * 1.5, 1.5, 0, 0, 1, 1, 1}, {4 * 1.2, 20 * 1.2, 1.2, 63, 0, 1, 1, 1},
                              {4, 24, 1, 63, 63, 1, 1, 1}};
    const uint64_t draws0 = gl_test_draw_calls();
    for (auto _ : state)
        gl_renderer_draw_projected_triangle(tri, 8 | 2 << 7, 0, 0, 1, -1, 1);
    gl_test_finish();
    state.counters["draws/tri"] = double(gl_test_draw_calls() - draws0) / double(state.iterations());
    glb_wide_configure(0, 0);
    gl_renderer_shutdown();
    g_scale = 0;
}

// Uploading the whole CPU copy: conversion, two texture uploads and the two passes, finished.
void BM_GlFullVramUpload(benchmark::State& state)
{
    if (!pipeline_at(int(state.range(0)))) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    // Arg 1: mask bits mixed (two passes); 0: none set (one pass).
    const uint16_t keep = state.range(1) ? 0xFFFF : 0x7FFF;
    std::vector<uint16_t> px(1024 * 512);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(uint16_t(i * 2654435761u >> 7) & keep);
    glb_vram_transfer_in(0, 0, 1024, 512, px.data());
    gl_test_finish();
    for (auto _ : state) {
        glb_vram_write(0, 0, 1);  // contained in the next rectangle
        glb_vram_transfer_in(0, 0, 1024, 512, px.data());
        gl_renderer_flush_cpu_uploads();
        gl_test_finish();
    }
}

// The restage after a rollback load in dual raster: GL has drawn a frame (the display area filled
// and the triangle set) and the load changed 16 rows; arg 0 restages the whole CPU copy, arg 1
// only the load's rows and the tiles GL drew.
void BM_GlRestageAfterLoad(benchmark::State& state)
{
    if (!pipeline_at(int(state.range(0)))) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    const bool rows_only = state.range(1) != 0;
    gl_renderer_set_cpu_auth_dual(1);
    gl_renderer_restage_vram_after_savestate();
    std::vector<uint16_t> band(1024 * 16);
    uint64_t rows[8] = {};
    for (int r = 300; r < 316; ++r)
        rows[r / 64] |= 1ull << (r % 64);
    uint16_t c = 0;
    for (auto _ : state) {
        state.PauseTiming();
        glb_fill_rect(0, 0, 320, 240, ++c & 0x7FFF);
        for (const Tri& t : triangles())
            draw_gl(t, false);
        std::fill(band.begin(), band.end(), c);
        glb_vram_transfer_in(0, 300, 1024, 16, band.data());
        gl_test_finish();
        state.ResumeTiming();
        if (rows_only)
            gl_renderer_restage_vram_after_load(rows);
        else
            gl_renderer_restage_vram_after_savestate();
        gl_test_finish();
    }
    gl_renderer_set_cpu_auth_dual(0);
}

// GPUREAD after the display area was drawn: pack and read back of the 320x240 box only.
void BM_GlReadBackDisplayBox(benchmark::State& state)
{
    if (!pipeline_at(int(state.range(0)))) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    uint16_t c = 0;
    for (auto _ : state) {
        state.PauseTiming();
        glb_draw_flat_rect(0, 0, 320, 240, uint16_t(++c & 0x7FFF));
        gl_test_finish();
        state.ResumeTiming();
        benchmark::DoNotOptimize(glb_vram_read(5, 5));
    }
}

// One present of a 320x240 display into a 1280x960 window, swap included and finished: 1x and 4x
// sample one texel per window pixel, 8x (2560x1920 into 1280x960) resolves areas.
void BM_GlPresent(benchmark::State& state)
{
    if (!gl_test_window() || !gl_test_resize(1280, 960) || !pipeline_at(int(state.range(0)))) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    // Xvfb has no vertical blank to wait for.
    gl_renderer_set_swap_interval(0);
    glb_fill_rect(0, 0, 320, 240, 0x1234);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_test_finish();
    for (auto _ : state) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_test_finish();
    }
}

// The PNG writer on a 1280x960 screenshot into /dev/null, beside zlib's CRC-32 over the same bytes.
void BM_PngWrite(benchmark::State& state)
{
    std::vector<uint8_t> rgb(1280 * 960 * 3);
    std::mt19937 rng(7);
    for (uint8_t& b : rgb)
        b = uint8_t(rng());
    FILE* f = std::fopen("/dev/null", "wb");
    if (!f) {
        state.SkipWithError("no /dev/null");
        return;
    }
    for (auto _ : state) {
        std::rewind(f);
        benchmark::DoNotOptimize(png_write_rgb(f, rgb.data(), 1280, 960));
    }
    std::fclose(f);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    std::vector<uint8_t> rgb(1280 * 960 * 3, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, rgb.data(), uInt(rgb.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
}

// One present of a 320x240 display at 4x into a 1280x960 window with a post effect (0 none,
// 1 bloom over additive shapes, 2 FXAA), swap included and finished; the effect's cost per
// present is the difference to the run without one.
void BM_GlPresentPostfx(benchmark::State& state)
{
    if (!gl_test_window() || !gl_test_resize(1280, 960) || !pipeline_at(4)) {
        state.SkipWithError("no GL pipeline");
        return;
    }
    gl_renderer_set_swap_interval(0);
    const int mode = int(state.range(0));
    gl_renderer_set_bloom(mode == 1 ? 1.0f : 0.0f);
    gl_renderer_set_post_aa(mode == 2 ? 1 : 0);
    glb_fill_rect(0, 0, 320, 240, 0x1234);
    glb_set_semi_transparency(1, 1);
    for (const Tri& t : triangles())
        glb_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]);
    glb_set_semi_transparency(0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_test_finish();
    for (auto _ : state) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_test_finish();
    }
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_aa(0);
}

// The chain parser on a 16-pass chain padded with directives and comments to about 256 KiB.
void BM_PfxChainParse(benchmark::State& state)
{
    std::string text = "pfx 1\n";
    for (int i = 0; i < 16; ++i) {
        text += "pass p" + std::to_string(i) + "\nshader builtin:blur\ninput u_tex " +
                (i ? "previous" : "source_down") + "\ninput u_mask mask\nuniform u_dir 1.5 0 # direction\n";
        for (int k = 0; k < 400; ++k)
            text += "scale 0.25   # a quarter of the picture\r\nformat rgba16f\nfilter linear\n\n";
    }
    static PfxChain chain;
    char msg[256];
    for (auto _ : state) {
        if (!pfx_chain_parse(text.c_str(), "bench", pfx_builtin_only, "", &chain, msg, sizeof msg)) {
            state.SkipWithError(msg);
            return;
        }
        pfx_chain_free(&chain);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace

BENCHMARK(BM_GlPresentPostfx)->ArgName("effect")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PfxChainParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlPresent)->ArgName("scale")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceFrameRenderThread)->ArgName("thread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReferenceFrame)->ArgName("scale")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlFullVramUpload)
    ->ArgNames({"scale", "mixed_mask"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GlRestageAfterLoad)
    ->ArgNames({"scale", "rows_only"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GlReadBackDisplayBox)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlOneTriangle)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SwTriangles)->ArgName("gouraud")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GlTriangles)
    ->ArgNames({"gouraud", "scale"})
    ->ArgsProduct({{0, 1}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_GlQueueTriangle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceFrameWide)->ArgName("wide")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectedClipFan)->Unit(benchmark::kMicrosecond);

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
