// Per-instruction guest-time costs on their fast paths, through the static copies generated
// files inline: a batched charge, the instruction step, and a timed RAM load.
#include "psx/cycles_inline.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kBlock = 64;  // charges between two block ends

// Puts guest time back to its boot state, so no benchmark starts from cycles an earlier one
// charged. Benchmarks that only charge cycles pass null and skip the CPU reset.
void fresh_time(CPUState* ctx)
{
    psx_cycles_reset_for_boot();
    psx_devices_mmio_sync();
    g_psx_load_delay = 1;
    if (ctx)
        psx_cpu_reset(ctx);
}

void BM_CycChargeInGeneratedCode(benchmark::State& state)
{
    fresh_time(nullptr);
    // While this flag is set, charges gather in a batch until the flush, here one flush per 64
    // charges, as at the end of a block.
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            psx_cyc_charge(1);
            // Forces memory to be up to date after each charge; without it the compiler could fold
            // the 64 charges into one addition.
            benchmark::ClobberMemory();
        }
        psx_cyc_batch_flush();
    }
    // The flag is global, so it must be cleared for the next benchmark, which measures the charge
    // without batching.
    g_psx_cyc_bb_defer = 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_CycChargeOutsideGeneratedCode(benchmark::State& state)
{
    fresh_time(nullptr);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            psx_cyc_charge(1);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_CycStep(benchmark::State& state)
{
    CPUState ctx;
    fresh_time(&ctx);
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            psx_cyc_step(&ctx, 0x30);
            benchmark::ClobberMemory();
        }
        psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_LoadWordFast(benchmark::State& state)
{
    CPUState ctx;
    fresh_time(&ctx);
    g_psx_cyc_bb_defer = 1;
    uint32_t addr = 0x80010000;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            benchmark::DoNotOptimize(psx_cyc_load_word(&ctx, addr, 8, 1u << 4));
            // Steps one word at a time through 64 KiB and wraps: after 0x8001FFFC the masked
            // offset is 0, which gives 0x80010000 again.
            addr = 0x80010000 + ((addr + 4) & 0xFFFC);
        }
        psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

}  // namespace

BENCHMARK(BM_CycChargeInGeneratedCode);
BENCHMARK(BM_CycChargeOutsideGeneratedCode);
BENCHMARK(BM_CycStep);
BENCHMARK(BM_LoadWordFast);
