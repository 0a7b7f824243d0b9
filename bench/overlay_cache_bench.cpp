// Native overlay cache: manifest reading and scans of a full cache tree.
#include "psx/overlay_cache.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Records lie 0x80 apart, each with one range at its entry and one 0x40 above it. With base
// 0x80100000, record 1 has its entry at 80100080 and its ranges at 80100080 and 801000C0.
std::string manifest_text(uint32_t base, int records)
{
    std::string s = "# velmora overlay provenance hosted-v1\nP 0123456789abcdef\n";
    for (int i = 0; i < records; ++i) {
        char line[96];
        const uint32_t entry = base + uint32_t(i) * 0x80u;
        std::snprintf(line, sizeof line, "F %08X %08X\nR %08X 40\nR %08X 40\n", entry, entry * 2654435761u, entry,
                      entry + 0x40u);
        s += line;
    }
    return s;
}

void BM_ParseManifest100Records(benchmark::State& state)
{
    const std::string text = manifest_text(0x80100000u, 100);
    for (auto _ : state) {
        int count = 0;
        OverlayManifestFunc* f =
            parse_manifest_text(text.data(), text.size(), &count, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(f);
        std::free(f);
    }
}
BENCHMARK(BM_ParseManifest100Records);

// 4096 modules of 8 functions each in one swept tier directory, all inside 8 MiB.
struct Tree {
    fs::path root;
    Tree()
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        root = ::mkdtemp(tmpl);
        overlay_cache_configure(root.c_str(), "GAME", 0x1234ABCDu);
        char dir[OVERLAY_PATH_MAX];
        // The tier directory is asked for without passing a root, so the configure call above has
        // to come first.
        overlay_cache_tier_dir("gcc", dir, sizeof dir);
        fs::create_directories(dir);
        std::ofstream(fs::path(dir) / ".abi_00000022.ok");
        for (uint32_t i = 0; i < OVERLAY_CACHE_IDX_CAP; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%08X_%08X", 0x00010000u + i * 0x400u, i);
            std::ofstream(fs::path(dir) / (std::string(name) + ".so"));
            // Eight records of 0x80 fill the 0x400 step between modules, so no entry repeats:
            // module 1 has entries 0x80010400 to 0x80010780, and module 2 starts at 0x80010800.
            std::ofstream(fs::path(dir) / (std::string(name) + ".ranges")) << manifest_text(0x80010000u + i * 0x400u, 8);
        }
    }
    ~Tree() { fs::remove_all(root); }
};

void BM_ScanFresh4096Modules(benchmark::State& state)
{
    static Tree tree;
    // The configuration is shared with the rescan benchmark, and a static tree sets it only when
    // first built, so each call points it back at its own tree.
    overlay_cache_configure(tree.root.c_str(), "GAME", 0x1234ABCDu);
    for (auto _ : state) {
        // Without this, passes after the first would meet an index that is already filled. Its
        // cost is part of the measured time.
        overlay_cache_forget_all();
        scan_cache_dir();
    }
    state.counters["indexed"] = overlay_cache_count();
    state.counters["lazy"] = overlay_lazy_count();
}
BENCHMARK(BM_ScanFresh4096Modules)->Unit(benchmark::kMillisecond);

void BM_Rescan4096Modules(benchmark::State& state)
{
    static Tree tree;
    overlay_cache_configure(tree.root.c_str(), "GAME", 0x1234ABCDu);
    // Emptying the index and scanning once outside the loop means that the timed scans start from
    // an already indexed tree.
    overlay_cache_forget_all();
    scan_cache_dir();
    for (auto _ : state)
        scan_cache_dir();
    state.counters["indexed"] = overlay_cache_count();
}
BENCHMARK(BM_Rescan4096Modules)->Unit(benchmark::kMillisecond);

}  // namespace
