// Savestate costs on a machine with non-trivial contents: raw saves (few and all VRAM rows dirty),
// loads with the post-load resync, the digests, compressed saves and the published file.
#include <benchmark/benchmark.h>

#include "core_session.h"
#include "psx/boot_state.h"
#include "psx/cycles.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/rbe_snap_ring.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

CPUState s_ctx;
constexpr uint32_t kEntry = 0x80010000u;

// A machine whose RAM, VRAM and SPU RAM hold varied bytes (half random, half runs of one value,
// roughly what a game leaves there).
void prepare(bool ram_8mb)
{
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    velmora::tools::core_session_reset(&s_ctx, {});
    std::mt19937 rng(7);
    auto fill = [&](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i += 4096) {
            const size_t k = std::min<size_t>(4096, n - i);
            if ((i / 4096) & 1)
                std::memset(p + i, int(rng() & 0xFF), k);
            else
                for (size_t j = 0; j < k; ++j)
                    p[i + j] = uint8_t(rng());
        }
    };
    fill(memory_get_ram_ptr(), memory_get_ram_bytes());
    fill(gpu_get_vram(), 1024 * 512 * 2);
    fill(spu_get_ram_ptr(), spu_get_ram_bytes());
    psx_mod_set_main_ram_8mb(0);
}

void raw_save(benchmark::State& state, uint32_t dirty_rows)
{
    prepare(state.range(0) != 0);
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gpu_vram_dirty_clear();
        gpu_vram_dirty_mark_rows(37, dirty_rows);
        state.ResumeTiming();
        uint8_t* data = nullptr;
        if (!boot_state_save_buffer_raw(&s_ctx, 0, kEntry, &data, &bytes))
            state.SkipWithError("save failed");
        std::free(data);
    }
    gpu_vram_dirty_set_tracking(0);
    state.counters["bytes"] = double(bytes);
}

void BM_RawSave64DirtyRows(benchmark::State& state) { raw_save(state, 64); }
void BM_RawSaveAllRowsDirty(benchmark::State& state) { raw_save(state, 512); }
BENCHMARK(BM_RawSave64DirtyRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSaveAllRowsDirty)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_RawLoadAndResync(benchmark::State& state)
{
    prepare(false);
    uint8_t* data = nullptr;
    uint64_t len = 0;
    boot_state_save_buffer_raw(&s_ctx, 0, kEntry, &data, &len);
    std::fflush(stderr);
    // The load logs one timing line per load; keep the benchmark output readable.
    FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        if (!boot_state_load_buffer(data, len, 0, kEntry, &s_ctx))
            state.SkipWithError("load failed");
        psx_cycles_resync_after_restore(&s_ctx);
        interrupts_resync_after_restore();
    }
    std::fclose(stderr);
    stderr = saved;
    std::free(data);
}
BENCHMARK(BM_RawLoadAndResync)->Unit(benchmark::kMicrosecond);

// Keeping a copy of a ring snapshot (an episode's pinned baseline) a few ticks after the last one
// kept, with 16 RAM pages and 8 VRAM rows written between: without a copy of its own (argument 0:
// the copy takes a released buffer), or the last copy kept brought up to date (1).
void BM_KeepSnapshotCopy(benchmark::State& state)
{
    prepare(false);
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    RbeSnapRing* ring = rbe_snap_ring_create(8);
    uint8_t* kept = nullptr;
    uint64_t kept_size = 0;
    uint32_t tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 4; ++i) {
            for (uint32_t p = 0; p < 16; ++p)
                psx_host_write_word(0x80000000u + ((tick * 61 + p * 7) % 512) * 4096, tick);
            gpu_vram_dirty_mark_rows(tick % 500, 8);
            netplay_snap_ring_save(ring, ++tick, &s_ctx, 0, kEntry);
        }
        uint64_t size = 0;
        const uint8_t* blob = rbe_snap_ring_peek(ring, tick, &size);
        if (!state.range(0)) {
            rbe_snap_buffer_give(kept);
            kept = nullptr;
        }
        state.ResumeTiming();
        kept = boot_state_copy_snap_buffer(blob, size, kept, kept_size);
        kept_size = size;
        if (!kept)
            state.SkipWithError("copy failed");
    }
    rbe_snap_buffer_give(kept);
    rbe_snap_ring_destroy(ring);
    gpu_vram_dirty_set_tracking(0);
}
BENCHMARK(BM_KeepSnapshotCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CoreDigest(benchmark::State& state)
{
    prepare(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(netplay_core_digest(&s_ctx));
}
BENCHMARK(BM_CoreDigest)->Unit(benchmark::kMicrosecond);

// The SPU digest with a short sound transfer between two (a tick's worth of streamed samples).
void BM_SpuDigest(benchmark::State& state)
{
    prepare(false);
    uint32_t unit = 0;
    for (auto _ : state) {
        spu_write(0x1F801DA6, unit);
        for (uint32_t i = 0; i < 64; ++i)
            spu_dma_write(i * 0x9E3779B9u);
        unit = (unit + 32) & 0xFFFF;
        benchmark::DoNotOptimize(netplay_spu_digest());
    }
}
BENCHMARK(BM_SpuDigest)->Unit(benchmark::kMicrosecond);

// Every digest a self-check record carries.
void BM_AllDigests(benchmark::State& state)
{
    prepare(false);
    for (auto _ : state) {
        SioDigestParts sio;
        CoreDigestParts core;
        netplay_core_digest_parts(&s_ctx, &core);
        netplay_sio_digest_parts(&sio);
        benchmark::DoNotOptimize(netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                                 netplay_spad_digest() ^ netplay_dma_digest() ^ netplay_sio_digest() ^
                                 netplay_baseline_ext_digest() ^ netplay_master_digest(&s_ctx) ^ core.core);
    }
}
BENCHMARK(BM_AllDigests)->Unit(benchmark::kMicrosecond);

void BM_CompressedSave(benchmark::State& state)
{
    prepare(false);
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t* data = nullptr;
        if (!boot_state_save_buffer(&s_ctx, 0, kEntry, &data, &bytes))
            state.SkipWithError("save failed");
        std::free(data);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_CompressedSave)->Unit(benchmark::kMillisecond);

// The published file, flushed to disk.
void BM_FileSave(benchmark::State& state)
{
    prepare(false);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()) + ".pst")).string();
    for (auto _ : state)
        if (!boot_state_save(&s_ctx, 0, kEntry, path.c_str()))
            state.SkipWithError("save failed");
    std::filesystem::remove(path);
}
BENCHMARK(BM_FileSave)->Unit(benchmark::kMillisecond);

}  // namespace
