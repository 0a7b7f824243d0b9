// Reading a large mod manifest against the TOML library's bare parse of the same bytes.
#include "psx/mod_package.h"
#include "psx/toml_document.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kPatches = 5000;

// About 1 MiB: a feature-style package with one integer option and 5,000 conditional patches.
std::string large_manifest()
{
    std::string text = R"(format_version = 10
id = "bench.pkg"
version = "1.0.0"
name = "Bench"
[[target]]
game_id = "SLUS-00000"
[[feature]]
id = "f"
name = "F"
[[option]]
feature = "f"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 8
default = 2
)";
    char entry[512];
    for (int i = 0; i < kPatches; ++i) {
        std::snprintf(entry, sizeof entry,
                      "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = %u\n"
                      "expected = \"%08x%08x%08x%08x%08x\"\nreplace = \"%08x%08x%08x%08x%08x\"\n"
                      "when_option = \"speed\"\nwhen_value = \"%d\"\norder = %d\n",
                      0x80010000u + 20u * unsigned(i), i, i + 1, i + 2, i + 3, i + 4, ~i, ~i - 1, ~i - 2, ~i - 3,
                      ~i - 4, i % 9, kPatches - i);
        text += entry;
    }
    return text;
}

struct ManifestFile {
    std::filesystem::path dir;
    std::filesystem::path path;
    std::string text;
    ManifestFile()
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
        path = dir / "manifest.toml";
        text = large_manifest();
        std::ofstream(path, std::ios::binary) << text;
    }
    ~ManifestFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

ManifestFile& manifest_file()
{
    static ManifestFile file;
    return file;
}

void BM_ReadManifest(benchmark::State& state)
{
    ManifestFile& file = manifest_file();
    for (auto _ : state) {
        VelmoraV4::ModPackage package;
        std::string error;
        if (!VelmoraV4::ModPackageManager::read_manifest(file.path, package, &error) ||
            package.patches.size() != size_t(kPatches)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(package);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.text.size()));
    state.counters["manifest_bytes"] = double(file.text.size());
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

// The floor: the library alone, from a stream over bytes already in memory.
void BM_TomlBareParse(benchmark::State& state)
{
    ManifestFile& file = manifest_file();
    for (auto _ : state) {
        std::istringstream in(file.text);
        toml::value root = toml::parse(in, file.path.string());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.text.size()));
}
BENCHMARK(BM_TomlBareParse)->Unit(benchmark::kMillisecond);

}  // namespace
