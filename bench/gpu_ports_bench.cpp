// GPU status polling: guests read GPUSTAT in tight loops while they wait for the GPU, so one read
// must cost a few nanoseconds.
#include <benchmark/benchmark.h>

#include "psx/gpu.h"

namespace {

void BM_GpustatRead(benchmark::State& state)
{
    gpu_init();
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu_read_gpustat());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpustatRead);

}  // namespace
