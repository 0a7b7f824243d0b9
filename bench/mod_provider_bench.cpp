// A full listing of the launcher's mod table as one launcher frame reads it: 50 packages with 10
// features each (500 features, two options per feature), every package, version, feature and
// feature option record, with cross-package requirements so that the in-use rule has work to do.
#include "mod_runtime_state.h"
#include "psx/launcher_mod_provider.h"
#include "psx/mod_runtime.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace VelmoraV4;

namespace {

struct Folder {
    fs::path path;
    Folder()
    {
        char name[] = "/tmp/velmora_provider_bench_XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string package_id(int i) { return "pkg" + std::to_string(100 + i); }

// Only the last package's first feature is on, so every other package asks the in-use rule for
// the features that requirements switch on.
std::string manifest(int i)
{
    std::string text = "format_version = 10\nid = \"" + package_id(i) + "\"\nversion = \"1.0.0\"\nname = \"Package " +
                       std::to_string(i) + "\"\nauthor = \"A\"\n[[target]]\ngame_id = \"SLUS-00000\"\n";
    for (int f = 0; f < 10; ++f) {
        const std::string id = "f" + std::to_string(f);
        text += "[[feature]]\nid = \"" + id + "\"\nname = \"Feature " + id + "\"\ndefault_enabled = " +
                (f == 0 && i == 49 ? "true" : "false") + "\n";
        text += "[[option]]\nfeature = \"" + id + "\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
                "default = \"false\"\n";
        text += "[[option]]\nfeature = \"" + id + "\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                "min = 0\nmax = 9\ndefault = 3\ndisabled_by = \"on\"\n";
    }
    if (i > 0)
        text += "[[requirement]]\nfeature = \"f0\"\npackage = \"" + package_id(i - 1) +
                "\"\nrequires_feature = \"f1\"\n";
    return text;
}

void BM_ProviderFullListing(benchmark::State& state)
{
    Folder folder;
    const fs::path root = folder.path / "mods";
    for (int i = 0; i < 50; ++i) {
        const fs::path dir = root / "installed" / package_id(i) / "1.0.0";
        fs::create_directories(dir);
        std::ofstream(dir / "manifest.toml") << manifest(i);
    }
    std::string error;
    if (!mod_runtime_initialize(root, "SLUS-00000", 0x80010000, "", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const RecompLauncherCModProvider* p = mod_runtime_launcher_provider();
    void* c = p->context;
    RecompLauncherCModPackage package;
    RecompLauncherCModVersion version;
    RecompLauncherCModFeature feature;
    RecompLauncherCModOption option;
    int features = 0;
    for (auto _ : state) {
        const int packages = p->package_count(c);
        for (int i = 0; i < packages; ++i) {
            p->package_get(c, i, &package);
            for (int v = 0; v < p->version_count(c, package.id); ++v)
                p->version_get(c, package.id, v, &version);
        }
        features = p->feature_count(c);
        for (int i = 0; i < features; ++i) {
            p->feature_get(c, i, &feature);
            for (int o = 0; o < feature.option_count; ++o)
                p->feature_option_get(c, feature.package_id, feature.id, o, &option);
        }
        benchmark::DoNotOptimize(option);
    }
    state.counters["features"] = features;
}
BENCHMARK(BM_ProviderFullListing)->Unit(benchmark::kMillisecond);

}  // namespace
