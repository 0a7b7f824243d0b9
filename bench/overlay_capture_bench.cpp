// Capture store costs: what the main thread pays to freeze a snapshot (RAM and marks) before a DMA
// overwrites executed code, and how fast a writer turns snapshots into committed store files.
#include "core_session.h"
#include "psx/dirty_ram.h"
#include "psx/fntrace.h"
#include "psx/memory.h"
#include "psx/overlays.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Store {
    fs::path dir;
    Store()
    {
        static CPUState ctx;
        velmora::tools::core_session_reset(&ctx, {});
        overlay_capture_reset_for_tests();
        dirty_ram_reset_for_boot();
        dir = fs::temp_directory_path() / ("velmora_capture_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        overlay_capture_set_path((dir / "overlay_captures.json").c_str());
        overlay_capture_set_enabled(1);
        fntrace_restore_game_started(1);
        const uint8_t byte = 0;
        overlay_capture_on_dma(0x1F0000, 1, &byte);
    }
    ~Store()
    {
        overlay_capture_reset_for_tests();
        fntrace_restore_game_started(0);
        fs::remove_all(dir);
    }
};

void mark_pages(uint32_t first, uint32_t count)
{
    for (uint32_t p = first; p < first + count; ++p)
        for (uint32_t w = 0; w < 1024; w += 3)
            g_dirty_ram_exec_pc_bitmap[(p * 4096 + w * 4) >> 5] |= uint8_t(1u << (w & 7));
}

// Main-thread cost of the preserve step: snapshot of 2 MiB RAM and 1.5 MiB of marks, queued, and the
// window's marks cleared. The writer is drained outside the timing.
void BM_PreserveSnapshot(benchmark::State& state)
{
    Store store;
    for (auto _ : state) {
        state.PauseTiming();
        mark_pages(0x120, 4);
        state.ResumeTiming();
        overlay_capture_before_dma(0x80120000u, 0x4000);
        state.PauseTiming();
        overlay_capture_wait_pending();
        overlay_capture_set_path((store.dir / "overlay_captures.json").c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PreserveSnapshot)->Unit(benchmark::kMicrosecond);

// A synchronous commit (JSON, temporary file, hash, history file, store replacement) of the given
// number of executed pages; bytes are the store file's size.
void BM_CommitSnapshot(benchmark::State& state)
{
    Store store;
    const uint32_t pages = uint32_t(state.range(0));
    mark_pages(0x100, pages);
    uint64_t bytes = 0;
    uint32_t salt = 0;
    for (auto _ : state) {
        g_psx_ram[0x100000] = uint8_t(++salt);  // a new snapshot each time, so a new history file
        benchmark::DoNotOptimize(overlay_capture_write_json());
        bytes += fs::file_size(store.dir / "overlay_captures.json");
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_CommitSnapshot)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
