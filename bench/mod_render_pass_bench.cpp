// One render transaction with 2 MiB of guest RAM and a callback that draws nothing: the checkpoint,
// the frozen clock and the rollback, which every pass picture and every stereo eye pays. The
// renderer's side answers at once (link-time wraps), so the figure is the mod runtime's own cost.
#include "core_session.h"
#include "psx/memory.h"
#include "psx/mod_api.h"
#include "psx/mod_runtime.h"
#include "psx/render_pass.h"

#include <benchmark/benchmark.h>

#include <cstring>

extern "C" {
int __wrap_gl_renderer_pass_unavailable(void) { return 0; }
int __wrap_gl_renderer_pass_begin(int32_t, int32_t, int32_t, int32_t, int, int, int) { return 1; }
void __wrap_gl_renderer_pass_end(uint32_t, int) {}
uint32_t __wrap_gl_renderer_pass_leaks(void) { return 0; }
void __wrap_gl_renderer_pass_note_cost(uint64_t) {}
void __wrap_gl_renderer_pass_service_presents(void) {}
}

namespace {

int draw_nothing(CPUState*, void*, uint32_t) { return 1; }

void BM_RenderPassCheckpointAndRestore(benchmark::State& state)
{
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    // A RAM that is not all zeros, as a running game's is.
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i)
        ram[i] = uint8_t(i * 2654435761u >> 24);
    render_pass_reset_session();
    const RenderPassDesc desc{16, 0x8000, 0, 0, 320, 240};
    if (!psx_mod_render_pass(&ctx, &desc, draw_nothing, nullptr)) {
        state.SkipWithError("the pass was refused");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_mod_render_pass(&ctx, &desc, draw_nothing, nullptr));
    state.SetBytesProcessed(int64_t(state.iterations()) * memory_get_ram_bytes() * 2);
    state.counters["ram_bytes"] = memory_get_ram_bytes();
}
BENCHMARK(BM_RenderPassCheckpointAndRestore)->Unit(benchmark::kMicrosecond);

// The floor under it: guest RAM copied out and back, as the checkpoint and the rollback copy it.
void BM_RamCopiedOutAndBack(benchmark::State& state)
{
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    const uint32_t bytes = memory_get_ram_bytes();
    static uint8_t copy[8u << 20];
    for (auto _ : state) {
        std::memcpy(copy, memory_get_ram_ptr(), bytes);
        std::memcpy(memory_get_ram_ptr(), copy, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes * 2);
}
BENCHMARK(BM_RamCopiedOutAndBack)->Unit(benchmark::kMicrosecond);

}  // namespace
