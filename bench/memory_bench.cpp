// Memory bus throughput: guest loads and stores of RAM through the accessors generated code uses.
#include "psx/memory.h"

#include <benchmark/benchmark.h>

namespace {

void BM_RamLoadWord(benchmark::State& state)
{
    memory_reset();
    uint32_t addr = 0x80010000;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += psx_read_word(addr);
        addr = 0x80010000 + ((addr + 4) & 0xFFFC);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamLoadWord);

void BM_RamStoreWord(benchmark::State& state)
{
    memory_reset();
    uint32_t addr = 0x80010000;
    for (auto _ : state) {
        psx_write_word(addr, addr);
        addr = 0x80010000 + ((addr + 4) & 0xFFFC);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamStoreWord);

void BM_ScratchpadLoadHalf(benchmark::State& state)
{
    memory_reset();
    uint32_t addr = PSX_SCRATCHPAD_BASE;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += psx_read_half(addr);
        addr = PSX_SCRATCHPAD_BASE + ((addr + 2) & 0x3FE);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScratchpadLoadHalf);

}  // namespace
