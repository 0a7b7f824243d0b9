// Native overlay dispatch: a miss answered by the miss cache, the interpreter's call probe of an
// address without any entry, and the overhead of one native call around an empty function.
#include "psx/cpu_state.h"
#include "psx/hash.h"
#include "psx/memory.h"
#include "psx/overlay_loader.h"
#include "psx/overlays.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr uint32_t kEntry = 0x80180000u;
CPUState s_ctx;
uint64_t s_native_runs = 0;

void native_return(CPUState* ctx)
{
    ++s_native_runs;
    ctx->pc = 0;
}

// The loader started over an empty cache, with one native function over "jr ra; nop".
void set_up(bool with_candidate)
{
    overlay_loader_forget_all();
    memory_reset();
    psx_write_word(kEntry, 0x03E00008u);
    psx_write_word(kEntry + 4, 0);
    const std::string root = (std::filesystem::temp_directory_path() / "velmora_ovl_bench").string();
    std::filesystem::create_directories(root);
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    overlay_loader_init(root.c_str(), "BENCH", 0);
    if (with_candidate) {
        OverlayManifestFunc f{};
        f.entry = kEntry;
        f.valid = 1;
        f.nranges = 1;
        f.range_start[0] = kEntry;
        f.range_len[0] = 8;
        const uint32_t words[] = {0x03E00008u, 0};
        f.crc = ~crc32_update(0xFFFFFFFFu, words, sizeof words);
        cand_register(kEntry & 0x1FFFFFFFu, native_return, &f, 0, 2);
    }
}

void BM_DispatchMissCacheHit(benchmark::State& state)
{
    set_up(false);
    overlay_loader_dispatch(&s_ctx, 0x80190000u);
    const uint64_t before = overlay_dispatch_counts()->miss_hits;
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_loader_dispatch(&s_ctx, 0x80190000u));
    if (overlay_dispatch_counts()->miss_hits - before != uint64_t(state.iterations()))
        state.SkipWithError("not answered by the miss cache");
}
BENCHMARK(BM_DispatchMissCacheHit);

void BM_CallNativeNoEntry(benchmark::State& state)
{
    set_up(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_loader_call_native(&s_ctx, 0x80190000u));
}
BENCHMARK(BM_CallNativeNoEntry);

void BM_NativeCallOverhead(benchmark::State& state)
{
    set_up(true);
    s_native_runs = 0;
    for (auto _ : state) {
        s_ctx.pc = 0;
        benchmark::DoNotOptimize(overlay_loader_call_native(&s_ctx, kEntry));
    }
    if (s_native_runs != uint64_t(state.iterations()))
        state.SkipWithError("the function did not run natively");
}
BENCHMARK(BM_NativeCallOverhead);

}  // namespace
