// Mod archive install: the own DEFLATE decoder beside zlib on the same stream, a whole install of
// a 64 MiB archive, and the whole-file SHA-256.
#include "psx/hash.h"
#include "psx/mod_archive.h"
#include "psx/mod_package.h"
#include "zip_writer.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Times two DEFLATE decoders, a whole archive install and two SHA-256 paths on data generated from
// fixed seeds, so that every run works on the same bytes. The large text, its compressed stream
// and the file to hash are built on first use and then kept, so each benchmark fetches them before
// its loop to keep that work out of the timing. Files go into temporary folders that their owner
// object deletes.
std::string sample_text(size_t size, uint32_t seed)
{
    static const char* words[] = {"package ", "feature ", "overlay ", "sector ", "guard ",  "patch ",
                                  "resource ", "plug-in ", "option ",  "value ",  "choice ", "\n"};
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(size + 16);
    // The last pass can overshoot by at most 13 bytes: from size - 1, a nine-character word and a
    // five-digit number end at size + 13. That fits the reserved size + 16, and the resize below
    // only ever cuts.
    while (text.size() < size) {
        text += words[rng() % 12];
        if (rng() % 7 == 0)
            text += std::to_string(rng() % 100000);
    }
    text.resize(size);
    return text;
}

const std::string& text_16mib()
{
    static const std::string text = sample_text(16u << 20, 1);
    return text;
}

const std::string& stream_16mib()
{
    // The first call also generates the text, then compresses it at level 6 without a zlib or gzip
    // wrapper.
    static const std::string stream = velmora::test::raw_deflate(text_16mib(), 6);
    return stream;
}

struct Scratch {
    fs::path path;
    Scratch()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/velmora_bench_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Scratch()
    {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    // The stream is flushed and closed when out goes out of scope, so callers can open the file as
    // soon as this returns.
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void BM_InflateOwn(benchmark::State& state)
{
    const std::string& stream = stream_16mib();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        const bool ok = VelmoraV4::inflate_deflate(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(),
                                                   text_16mib().size(), out);
        if (!ok)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decompressed bytes, as the zlib benchmark does, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text_16mib().size()));
}
BENCHMARK(BM_InflateOwn)->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state)
{
    const std::string& stream = stream_16mib();
    for (auto _ : state) {
        auto out = velmora::test::zlib_inflate(stream, text_16mib().size());
        if (!out)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text_16mib().size()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

// 64 MiB in 16 entries: text at level 6, with every fourth entry of random bytes stored.
void BM_InstallArchive64MiB(benchmark::State& state)
{
    Scratch scratch;
    velmora::test::ZipArchive zip;
    velmora::test::ZipItem manifest;
    manifest.name = "manifest.toml";
    manifest.data = "format_version = 1\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"B\"\n[[target]]\ngame_id = \"*\"\n";
    zip.items.push_back(manifest);
    std::mt19937 rng(3);
    for (int i = 0; i < 16; ++i) {
        velmora::test::ZipItem item;
        item.name = "data/part" + std::to_string(i) + ".bin";
        // Picks entries 3, 7, 11 and 15: 16 MiB of random bytes, which deflate could not shrink,
        // beside 48 MiB of text.
        if (i % 4 == 3) {
            item.data.resize(4u << 20);
            for (char& c : item.data)
                c = char(rng());
            item.method = 0;
        } else {
            item.data = sample_text(4u << 20, uint32_t(i));
        }
        zip.items.push_back(item);
    }
    const fs::path archive = scratch.path / "bench.zip";
    write_file(archive, velmora::test::zip_bytes(zip));
    for (auto _ : state) {
        VelmoraV4::ModPackageManager manager(scratch.path / "mods");
        std::string error;
        if (!manager.install_archive(archive, nullptr, nullptr, &error))
            state.SkipWithError(error.c_str());
        // Clearing the mods folder is untimed, and it makes every pass a first install into an
        // empty root.
        state.PauseTiming();
        fs::remove_all(scratch.path / "mods");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_InstallArchive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

const fs::path& hashed_file()
{
    // Static, so the folder outlives the call and is removed at program exit. It must be declared
    // before path, whose initialiser writes into it.
    static Scratch scratch;
    static const fs::path path = [] {
        const fs::path p = scratch.path / "hashed.bin";
        std::string bytes(256u << 20, '\0');
        std::mt19937_64 rng(9);
        // 256 MiB is a multiple of 8, so no tail is left as zeros.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        write_file(p, bytes);
        return p;
    }();
    return path;
}

void BM_Sha256File(benchmark::State& state)
{
    const fs::path& path = hashed_file();
    uint8_t digest[32];
    for (auto _ : state) {
        if (psx_sha256_file(path.c_str(), digest) != 0)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();

// The built-in SHA-256 over the same bytes in memory, for comparison with the provider.
void BM_Sha256BuiltIn(benchmark::State& state)
{
    // This is the 16 MiB text, while the file benchmark hashes 256 MiB of random bytes, so compare
    // bytes per second and not time per pass.
    const std::string& text = text_16mib();
    uint8_t digest[32];
    for (auto _ : state) {
        psx_sha256_compute(text.data(), text.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Sha256BuiltIn)->Unit(benchmark::kMillisecond);

}  // namespace
