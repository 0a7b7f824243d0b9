// Reading a large mod manifest against the TOML library's bare parse of the same bytes.
#include "psx/mod_package.h"
#include "psx/mod_values.h"
#include "psx/toml_document.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Times the mod manager on input it generates itself: text builders and constructors write
// manifests, overlays and a state file into a temporary folder, and the benchmark loops then read,
// scan, load or resolve them. These file fixtures are function-local statics, so they are built on
// first use, before the timed loop starts, kept when the library calls the body again, and deleted
// by their destructors at exit. The bare TOML parse runs on the same text as the manifest readers,
// so the difference between the figures is the manager's share plus file access.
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
        // Five %08x words make 40 hex digits, or 20 bytes, which is why the address advances by
        // 20: patch 1 starts at 0x80010014, right where patch 0 ends, and no two patches overlap.
        // The value i % 9 stays within the option's range of 0 to 8. The order runs from 5000 down
        // to 1, the reverse of file order.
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

// About 2 MiB of ids that every later entry is checked against: 10,000 features with one
// boolean option each, and 10,000 plug-ins conditional on them.
std::string wide_manifest()
{
    std::string text = "format_version = 10\nid = \"bench.wide\"\nversion = \"1.0.0\"\nname = \"Wide\"\n"
                       "[[target]]\ngame_id = \"SLUS-00000\"\n";
    char entry[256];
    // Features are written first, then options, then plug-ins, so each reference points 10,000
    // tables back: option 7 names the feature at index 7, and plug-in 7 names that feature and its
    // option.
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(entry, sizeof entry, "[[feature]]\nid = \"f%d\"\nname = \"F\"\n", i);
        text += entry;
    }
    for (int i = 0; i < 10000; ++i) {
        // The option id is the same under every feature, so an option is identified only by the
        // pair of feature and id.
        std::snprintf(entry, sizeof entry,
                      "[[option]]\nfeature = \"f%d\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n", i);
        text += entry;
    }
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(entry, sizeof entry,
                      "[[plugin]]\nfeature = \"f%d\"\nid = \"p%d\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n", i,
                      i);
        text += entry;
    }
    return text;
}

// Owns one temporary folder with a manifest in it. The text is kept beside the file because the
// bare parse reads it from memory and the byte counters need its size. Pass it by reference: a
// copy's destructor would delete the folder that the first object still uses.
struct ManifestFile {
    std::filesystem::path dir;
    std::filesystem::path path;
    std::string text;
    explicit ManifestFile(std::string manifest) : text(std::move(manifest))
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
        path = dir / "manifest.toml";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~ManifestFile()
    {
        // The error_code overload reports a failed removal through ec instead of throwing a
        // filesystem error out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

ManifestFile& manifest_file()
{
    // Shared by BM_ReadManifest and the bare parse with argument 0, so both work on identical
    // bytes.
    static ManifestFile file(large_manifest());
    return file;
}

void BM_ReadManifest(benchmark::State& state)
{
    ManifestFile& file = manifest_file();
    for (auto _ : state) {
        VelmoraV4::ModPackage package;
        std::string error;
        // The count check keeps a partial read from passing as a fast one. It expects conditional
        // patches to be kept whatever the option's value: the default of 2 matches just the
        // patches with i % 9 == 2, yet all 5,000 must be present.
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

// The floor: the library alone, from a stream over bytes already in memory (1: the wide manifest).
void BM_TomlBareParse(benchmark::State& state)
{
    // Built for argument 0 as well, but before the loop, so it costs no measured time.
    // BM_ReadWideManifest has its own file with the same text, since the builder takes no input.
    static ManifestFile wide(wide_manifest());
    ManifestFile& file = state.range(0) ? wide : manifest_file();
    for (auto _ : state) {
        // A parse consumes the stream, so each iteration needs a new one; copying the text into it
        // is part of the measured time.
        std::istringstream in(file.text);
        // The bytes come from the stream; the path just names the source in parse errors.
        toml::value root = toml::parse(in, file.path.string());
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.text.size()));
}
BENCHMARK(BM_TomlBareParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Id lookups stay logarithmic: this should cost little more than its parse.
void BM_ReadWideManifest(benchmark::State& state)
{
    static ManifestFile file(wide_manifest());
    for (auto _ : state) {
        VelmoraV4::ModPackage package;
        std::string error;
        if (!VelmoraV4::ModPackageManager::read_manifest(file.path, package, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(package);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.text.size()));
    state.counters["manifest_bytes"] = double(file.text.size());
}
BENCHMARK(BM_ReadWideManifest)->Unit(benchmark::kMillisecond);

// Start-up: a catalog of 100 feature-style packages with manifests of about 5 KB, scanned, and a
// state file with a choice for each loaded.
struct ModsTree {
    std::filesystem::path dir;
    // Lays out what the manager expects under its root: installed/<id>/<version>/manifest.toml for
    // each package, and a single state.toml beside the installed folder.
    ModsTree()
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
        std::string state = "format_version = 2\n";
        char entry[512];
        for (int p = 0; p < 100; ++p) {
            const std::string id = "bench.pkg" + std::to_string(p);
            std::string text = "format_version = 10\nid = \"" + id +
                               "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n[[target]]\ngame_id = \"SLUS-00000\"\n"
                               "[[feature]]\nid = \"f\"\nname = \"F\"\n[[option]]\nfeature = \"f\"\nid = \"speed\"\n"
                               "label = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 8\ndefault = 2\n";
            // Bounded by size and not by count: the loop ends with the first patch that brings the
            // text to 5,000 bytes or more, so a manifest overshoots by less than one entry.
            for (int i = 0; text.size() < 5000; ++i) {
                // Two words are 16 hex digits, or 8 bytes, matching the address step of 8, so the
                // patches lie end to end.
                std::snprintf(entry, sizeof entry,
                              "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = %u\n"
                              "expected = \"%08x%08x\"\nreplace = \"%08x%08x\"\nwhen_option = \"speed\"\n"
                              "when_value = \"%d\"\n",
                              0x80010000u + 8u * unsigned(i), i, i + 1, ~i, ~i - 1, i % 9);
                text += entry;
            }
            const std::filesystem::path folder = dir / "installed" / id / "1.0.0";
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "manifest.toml", std::ios::binary) << text;
            // In TOML, [feature.values] belongs to the latest [[feature]] entry, so these pieces
            // must stay in this order. The stored choice is the string "3", which differs from the
            // manifest's default of 2.
            state += "\n[[package]]\nid = \"" + id + "\"\n\n[[feature]]\npackage_id = \"" + id +
                     "\"\nid = \"f\"\nenabled = true\n[feature.values]\n\"speed\" = \"3\"\n";
        }
        std::ofstream(dir / "state.toml", std::ios::binary) << state;
    }
    ~ModsTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ScanAndLoadState(benchmark::State& state)
{
    static ModsTree tree;
    for (auto _ : state) {
        // A new manager per iteration starts with nothing loaded, as at start-up.
        VelmoraV4::ModPackageManager manager(tree.dir);
        std::string error;
        // The scan runs before the state is loaded, and a failure in either skips the rest. The
        // two counts then prove that the 100 packages were found and that the state file gave a
        // selection for each.
        if (!manager.scan(&error) || !manager.load_state(&error) || manager.catalog.size() != 100 ||
            manager.selections.size() != 100) {
            // A wrong count leaves no error text, hence the fallback message.
            state.SkipWithError(error.empty() ? "incomplete catalog" : error.c_str());
            return;
        }
        benchmark::DoNotOptimize(manager);
    }
}
BENCHMARK(BM_ScanAndLoadState)->Unit(benchmark::kMillisecond);

// The launcher re-resolves after every edit: 10 packages with 2,000 writes (literal and computed
// from an option) and 20 file overlays of 64 KiB, which resolution reads and hashes again.
struct ResolveTree {
    // BM_Resolve checks for the literal totals 2000 (10 x 200) and 20 (10 x 2), so change those
    // along with these constants.
    static constexpr int kPackages = 10;
    static constexpr int kWritesPerPackage = 200;
    static constexpr int kOverlaysPerPackage = 2;
    static constexpr size_t kOverlayBytes = 65536;
    std::filesystem::path dir;
    VelmoraV4::ModPackageManager manager;
    // Written into each manifest as disc_sha256 and passed to resolve() as well, so the target
    // matches the disc asked for. It is initialized before the constructor body uses it.
    std::string disc = std::string(64, 'd');
    ResolveTree()
    {
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        if (::mkdtemp(tmpl))
            dir = tmpl;
        char entry[512];
        for (int p = 0; p < kPackages; ++p) {
            const std::string id = "bench.res" + std::to_string(p);
            const std::filesystem::path folder = dir / "installed" / id / "1.0.0";
            std::filesystem::create_directories(folder);
            std::string text = "format_version = 10\nid = \"" + id +
                               "\"\nversion = \"1.0.0\"\nname = \"Bench\"\n[[target]]\ngame_id = \"SLUS-00000\"\n"
                               "disc_sha256 = \"" + disc + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                               "default_enabled = true\n[[option]]\nfeature = \"f\"\nid = \"speed\"\n"
                               "label = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 8\ndefault = 2\n";
            for (int i = 0; i < kWritesPerPackage; ++i) {
                // Numbering the writes across packages keeps their 8-byte ranges apart: package 1
                // starts at index 200, address 0x80010640, just past the last write of package 0.
                // The plan therefore has no conflicts between packages.
                const unsigned address = 0x80010000u + 8u * unsigned(p * kWritesPerPackage + i);
                // Odd entries carry literal replacement bytes; even ones name the option, whose
                // default of 2 is 02 00 as u16le. That gives 100 of each kind per package.
                if (i % 2)
                    std::snprintf(entry, sizeof entry,
                                  "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = %u\n"
                                  "expected = \"%08x%08x\"\nreplace = \"%08x%08x\"\n",
                                  address, i, i + 1, ~i, ~i - 1);
                else
                    std::snprintf(entry, sizeof entry,
                                  "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = %u\n"
                                  "expected = \"%08x%08x\"\n[patch.replace_from]\noption = \"speed\"\n"
                                  "encoding = \"u16le\"\noffset = 2\n",
                                  address, i, i + 1);
                text += entry;
            }
            for (int o = 0; o < kOverlaysPerPackage; ++o) {
                std::string payload(kOverlayBytes, char('a' + p));
                // The fill letter differs by package and the first byte by overlay, so the 20
                // files have 20 different contents and hashes.
                payload[0] = char(o);
                const std::string name = "overlay" + std::to_string(o) + ".bin";
                std::ofstream(folder / name, std::ios::binary) << payload;
                // The offsets put the overlays end to end: package 3, overlay 1 is number 7 and
                // starts at 7 x 65536 = 458752. The hash is taken from the same payload that went
                // into the file, and its temporary string lives until snprintf returns.
                std::snprintf(entry, sizeof entry,
                              "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = %llu\nfile = \"%s\"\n"
                              "sha256 = \"%s\"\n",
                              static_cast<unsigned long long>(kOverlayBytes) * unsigned(p * kOverlaysPerPackage + o),
                              name.c_str(), VelmoraV4::fingerprint_text(payload).c_str());
                text += entry;
            }
            std::ofstream(folder / "manifest.toml", std::ios::binary) << text;
        }
        // The root is set and scanned once the files exist. A failed scan is not reported here; it
        // surfaces in BM_Resolve as an incomplete plan.
        manager.set_root(dir);
        std::string error;
        manager.scan(&error);
    }
    ~ResolveTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_Resolve(benchmark::State& state)
{
    static ResolveTree tree;
    for (auto _ : state) {
        // The scan happened in the fixture, so the loop times resolution alone. This tree has no
        // state file: the features count as enabled through default_enabled in their manifests.
        VelmoraV4::ModResolution plan = tree.manager.resolve("SLUS-00000", "", tree.disc, true);
        if (!plan.ok || plan.writes.size() != 2000 || plan.overlays.size() != 20) {
            state.SkipWithError(plan.errors.empty() ? "incomplete plan" : plan.errors[0].c_str());
            return;
        }
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

}  // namespace
