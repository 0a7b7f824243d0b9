// The launcher library's CPU picture filters on a 1920x1080 frame, the cost a host pays on every
// presented frame when it turns them on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/frame_filters.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kStride = size_t(kW) * 4;

std::vector<uint32_t> picture(uint32_t seed)
{
    std::vector<uint32_t> px(size_t(kW) * kH);
    uint32_t v = seed;
    for (uint32_t& p : px) {
        v = v * 1664525u + 1013904223u;
        p = v;
    }
    return px;
}

void BM_FrameBlend(benchmark::State& state)
{
    RecompFrameBlend* blend = recomp_frame_blend_create();
    std::vector<uint32_t> a = picture(1), b = picture(2);
    recomp_frame_blend_apply(blend, a.data(), kW, kH, kStride);
    int64_t blended = 0;
    for (auto _ : state) {
        blended += recomp_frame_blend_apply(blend, b.data(), kW, kH, kStride);
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["blended"] = benchmark::Counter(double(blended), benchmark::Counter::kAvgIterations);
    recomp_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlend)->Unit(benchmark::kMillisecond);

// A steady picture: the means and the copy into the stored frame.
void BM_FlashGuardPass(benchmark::State& state)
{
    RecompFlashGuard* guard = recomp_flash_guard_create();
    std::vector<uint32_t> a = picture(3);
    int64_t limited = 0;
    for (auto _ : state) {
        limited += recomp_flash_guard_apply(guard, a.data(), kW, kH, kStride);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["limited"] = benchmark::Counter(double(limited), benchmark::Counter::kAvgIterations);
    recomp_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuardPass)->Unit(benchmark::kMillisecond);

// Black and white frames in turn keep the guard in its flash hold: every timed (white) frame is
// limited; the black frames and the refills are not timed.
void BM_FlashGuardLimit(benchmark::State& state)
{
    RecompFlashGuard* guard = recomp_flash_guard_create();
    std::vector<uint32_t> black(size_t(kW) * kH, 0xFF000000u), work(black.size());
    std::vector<uint32_t> white = picture(4);
    for (uint32_t& p : white)
        p |= 0x00E0E0E0u;
    int64_t limited = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), black.data(), black.size() * 4);
        recomp_flash_guard_apply(guard, work.data(), kW, kH, kStride);
        std::memcpy(work.data(), white.data(), white.size() * 4);
        state.ResumeTiming();
        limited += recomp_flash_guard_apply(guard, work.data(), kW, kH, kStride);
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["limited"] = benchmark::Counter(double(limited), benchmark::Counter::kAvgIterations);
    recomp_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuardLimit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
