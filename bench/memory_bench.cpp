// Memory bus throughput: guest loads and stores of RAM through the accessors generated code uses;
// the text-image resync every snapshot load runs, with a 1 MiB image and a few pages written.
#include "psx/dirty_ram.h"
#include "psx/memory.h"

#include <benchmark/benchmark.h>

#include <vector>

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

// Pages written between two resyncs (the argument; rewritten with what they hold, as code pages
// stay equal to the image), then the resync.
void BM_TextResyncAfterRestore(benchmark::State& state)
{
    memory_reset();
    constexpr uint32_t kAt = 0x10000, kBytes = 1u << 20;
    std::vector<uint8_t> image(memory_ram_view() + kAt, memory_ram_view() + kAt + kBytes);
    dirty_ram_register_text_image(kAt, image.data(), kBytes);
    const uint32_t pages = uint32_t(state.range(0));
    uint32_t round = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < pages; ++i) {
            const uint32_t at = 0x80000000u + kAt + ((i * 37 + round) % (kBytes >> 12)) * 4096;
            psx_write_word(at, psx_read_word(at));
        }
        ++round;
        dirty_ram_text_guard_resync_after_restore();
    }
    dirty_ram_unregister_text_image();
}
BENCHMARK(BM_TextResyncAfterRestore)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
