// Rollback writes and reads the GPU block and hashes it every frame: each must stay well under a
// microsecond.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "psx/gpu.h"
#include "psx/gpu_snapshot.h"

namespace {

// A GPU in the middle of a frame: environment set, a command half collected.
void busy_gpu()
{
    gpu_init();
    gpu_write_gp1(0x08000009);
    gpu_write_gp0(0xE1000123);
    gpu_write_gp0(0xE3000000 | (8 << 10) | 8);
    gpu_write_gp0(0xE4000000 | (239 << 10) | 319);
    gpu_write_gp0(0xE5000000 | 40);
    gpu_write_gp0(0x38000000);
    gpu_write_gp0(0x00100010);
}

void BM_GpuSnapshotWrite(benchmark::State& state)
{
    busy_gpu();
    std::array<uint8_t, 288> block{};
    for (auto _ : state) {
        gpu_snapshot_write(block.data());
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpuSnapshotWrite);

// Includes the validation and the scene-bookkeeping reset of every restore.
void BM_GpuSnapshotRead(benchmark::State& state)
{
    busy_gpu();
    std::array<uint8_t, 288> block{};
    gpu_snapshot_write(block.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu_snapshot_read(block.data(), uint32_t(block.size())));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpuSnapshotRead);

void BM_GpuPassStateHash(benchmark::State& state)
{
    busy_gpu();
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu_pass_state_hash());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpuPassStateHash);

}  // namespace
