// The host frame: the body without its present (a headless frame: stamps, pads, hooks, projection),
// the software present of one frame (composition, texture upload and swap on an SDL renderer over
// llvmpipe; needs a display) at 320x240 1x and 640x480 2x, and the pacer's wake-up lateness over
// 600 frames of 59.94 Hz on the real clock.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <vector>

#include "gl_window.h"
#include "host/frame_pacing.h"
#include "host/host_frame.h"
#include "host/host_message.h"
#include "host/host_state.h"
#include "host/session.h"
#include "psx/gpu.h"

namespace {

void display_mode(bool hi)
{
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x06000000 | ((0x260u + (hi ? 640u : 320u) * (hi ? 4u : 8u)) << 12) | 0x260u);
    gpu_write_gp1(0x07000000 | ((16u + 240u) << 10) | 16u);
    gpu_write_gp1(hi ? 0x08000027u : 0x08000001u);
    // A gradient, so the picture is not uniform.
    for (uint32_t y = 0; y < 512; y += 16) {
        gpu_write_gp0(0x02000000u | ((y * 7) & 0xFFFFu));
        gpu_write_gp0(y << 16);
        gpu_write_gp0((16u << 16) | 1023u);
    }
}

void BM_HostFrameBodyHeadless(benchmark::State& state)
{
    g_headless = 1;
    display_mode(false);
    HostFrameResult r{};
    for (auto _ : state) {
        sdl_vblank_present_body(&r);
        benchmark::DoNotOptimize(r);
    }
    g_headless = 0;
}
BENCHMARK(BM_HostFrameBodyHeadless);

void BM_SoftwarePresent(benchmark::State& state)
{
    const bool hi = state.range(0) != 0;
    if (!gl_test_display_up()) {
        state.SkipWithError("no display");
        return;
    }
    g_sw.window = gl_test_plain_window();
    g_headless = 0;
    g_video_vsync = 0;
    g_frame_period_ms = 0;  // no pacing: the present alone
    g_video_scale = hi ? 2 : 1;
    display_mode(hi);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    HostFrameResult r{};
    for (auto _ : state)
        sdl_vblank_present_body(&r);
    state.counters["width"] = info.width;
    state.counters["height"] = info.height;
    if (g_sw.renderer)
        SDL_DestroyRenderer(g_sw.renderer);
    g_sw = SwPresenter{};
}
BENCHMARK(BM_SoftwarePresent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PacerLateness(benchmark::State& state)
{
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const double period_ms = 1000.0 / 59.94;
    for (auto _ : state) {
        FramePacer p;
        std::vector<double> late_us;
        frame_pacer_wait(&p, period_ms);
        for (int i = 0; i < 600; ++i) {
            const uint64_t deadline = p.deadline;
            frame_pacer_wait(&p, period_ms);
            const uint64_t now = SDL_GetPerformanceCounter();
            late_us.push_back(now > deadline ? double(now - deadline) * 1e6 / double(freq) : 0.0);
        }
        std::sort(late_us.begin(), late_us.end());
        state.counters["p50_us"] = late_us[late_us.size() / 2];
        state.counters["p99_us"] = late_us[late_us.size() * 99 / 100];
        state.counters["max_us"] = late_us.back();
    }
}
BENCHMARK(BM_PacerLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
