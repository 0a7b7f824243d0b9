// GP0 word throughput: a CPU-to-VRAM upload of the whole of VRAM (262144 data words), the heaviest
// stream a guest sends word by word.
#include <benchmark/benchmark.h>

#include "psx/gpu.h"

namespace {

void BM_Gp0CpuToVramWholeVram(benchmark::State& state)
{
    gpu_init();
    constexpr uint32_t kWords = 1024 * 512 / 2;
    uint32_t pixel = 0;
    for (auto _ : state) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(0xA0000000);
        gpu_write_gp0(0);
        gpu_write_gp0(0);  // 1024 x 512
        for (uint32_t i = 0; i < kWords; ++i, pixel += 0x00010001) {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(pixel & 0x7FFF7FFF);
        }
    }
    benchmark::DoNotOptimize(gpu_vram_peek(1023, 511));
    state.SetItemsProcessed(int64_t(state.iterations()) * (kWords + 3));
}
BENCHMARK(BM_Gp0CpuToVramWholeVram)->Unit(benchmark::kMillisecond);

}  // namespace
