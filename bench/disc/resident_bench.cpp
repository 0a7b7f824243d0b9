// Preparing a 50 MB resident pack from an ISO image: cold (read the disc, hash, write the cache
// file) against warm (load the cache file and verify every digest).
#include "disc/resident.h"

#include "disc_fixture.h"
#include "psx/mod_runtime.h"
#include "resident_internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5;
// 10 << 20 is 10,485,760 bytes, so the five files hold 52,428,800 bytes.
constexpr size_t kFileBytes = 10 << 20;

struct Disc {
    velmora::test::TempDir dir;
    std::string iso;
    std::vector<std::string> names;
    std::vector<PSXResidentEntry> entries;
    Disc()
    {
        std::map<std::string, std::string> files;
        for (int i = 0; i < kFiles; ++i) {
            names.push_back("FILE" + std::to_string(i) + ".BIN");
            // The fill letter sets the files apart, 'a' for file 0 up to 'e' for file 4. The marks
            // below are the same in each file and repeat every 1 MiB, where k >> 12 reaches 256
            // and wraps to 0.
            std::string body(kFileBytes, char('a' + i));
            for (size_t k = 0; k < body.size(); k += 4096)
                body[k] = char(k >> 12);  // no two files alike
            files[names.back()] = body;
        }
        iso = (dir / "big.iso").string();
        velmora::test::write_bytes(iso, velmora::test::make_iso(files, "BENCH"));
        // Runs only once names is complete: each entry points into a string held there, and a
        // later push_back could move the strings.
        for (const std::string& n : names)
            entries.push_back({n.c_str(), 0, nullptr});
    }
};

Disc& disc()
{
    // Built on the first call and shared by both benchmarks, so the image is written once and
    // pointers into it outlast each request.
    static Disc d;
    return d;
}
const char* disc_path() { return disc().iso.c_str(); }

PSXResidentSpec request()
{
    PSXResidentSpec s{};
    s.struct_size = sizeof s;
    s.title = "Bench";
    s.format = "files";
    s.entries = disc().entries.data();
    s.entry_count = uint32_t(disc().entries.size());
    return s;
}

// The pack cache needs a committed mod plan: the plan of an empty mods root.
void commit_empty_plan()
{
    // The static initialiser runs once although each benchmark calls setup(); the commit is tried
    // only if the initialise call succeeded.
    static bool committed = [] {
        std::string error;
        return VelmoraV4::mod_runtime_initialize(disc().dir / "mods", "BENCH", 0x80010000, "", error) &&
               VelmoraV4::mod_runtime_commit("", error, true);
    }();
    if (!committed)
        std::abort();
}

void setup()
{
    commit_empty_plan();  // before the resolver: start-up forgets it
    mod_runtime_set_mounted_disc_resolver(disc_path, nullptr);
    resident_test_set_cache_env((disc().dir / "cache").c_str(), nullptr, nullptr);
}

void BM_ResidentPrepareCold(benchmark::State& state)
{
    setup();
    const PSXResidentSpec s = request();
    for (auto _ : state) {
        state.PauseTiming();
        // Forces a miss on each pass but leaves the ISO in place; remove_all accepts a missing
        // folder, so the first pass works too.
        fs::remove_all(disc().dir / "cache");
        state.ResumeTiming();
        benchmark::DoNotOptimize(psx_resident_prepare(&s));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileBytes));
}
BENCHMARK(BM_ResidentPrepareCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ResidentPrepareWarm(benchmark::State& state)
{
    setup();
    const PSXResidentSpec s = request();
    // Untimed prepare that fills the cache, so this benchmark does not depend on the cold one
    // having run.
    psx_resident_prepare(&s);
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_resident_prepare(&s));
    // Checks the last record only, after the loop, so that time spent rebuilding the pack is not
    // reported as warm.
    if (resident_records().back().state != "verified")
        state.SkipWithError("the warm prepare did not load the cache file");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileBytes));
}
BENCHMARK(BM_ResidentPrepareWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
