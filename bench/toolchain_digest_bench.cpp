// SHA-256 of a 256 MiB toolchain zip as the install checks it (64 KiB reads through the core's
// digest), against the system's sha256sum over the same file.
#include "psx/codegen_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Hashes the same 256 MiB file in two ways, through the in-process zip check and through a
// sha256sum child process, and reports bytes per second for each. The file is built on first use
// and shared, so writing it falls outside both timed loops. An empty path means it could not be
// made, and the benchmarks then skip.
constexpr size_t kFileBytes = size_t(256) << 20;

// The file lives in a private temporary folder, removed when the process ends.
struct BenchZip {
    // dir is set once the folder exists, but file only after a complete write, so a partial file
    // is still removed yet never offered for hashing.
    std::string dir, file;
    BenchZip()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-digest-XXXXXX";
        // mkdtemp fills in the X characters in place. On failure dir is cleared, which leaves the
        // destructor nothing to remove.
        if (!::mkdtemp(dir.data())) {
            dir.clear();
            return;
        }
        const std::string path = dir + "/cmake-clang-v1-linux-x64.zip";
        std::vector<unsigned char> block(size_t(1) << 20);
        uint32_t x = 0x12345678u;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        bool ok = true;
        for (size_t done = 0; done < kFileBytes && ok; done += block.size()) {
            for (unsigned char& b : block) {
                // The state wraps at 32 bits and carries over between blocks. The top byte is used
                // because the low bits of such a generator repeat after short periods.
                x = x * 1664525u + 1013904223u;
                b = static_cast<unsigned char>(x >> 24);
            }
            ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
        }
        // fclose is tested first so that the file is closed even after a short write; buffered
        // data can also fail at this point.
        if (std::fclose(f) == 0 && ok)
            file = path;
    }
    ~BenchZip()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

const std::string& bench_zip()
{
    // Built once, on the first call; a failed build is not retried, and later calls get the same
    // empty path.
    static const BenchZip zip;
    return zip.file;
}

void BM_ToolchainZipDigest(benchmark::State& state)
{
    const std::string& zip = bench_zip();
    if (zip.empty()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    // A digest that never matches: the whole file is read and hashed, then refused.
    const std::string other(64, '0');
    const codegen::ToolchainRelease release{"", "", "v1.0.14", "cmake-clang-v1-linux-x64.zip", other.c_str()};
    char err[512];
    for (auto _ : state)
        benchmark::DoNotOptimize(codegen::toolchain_zip_verify_with(release, zip.c_str(), 0, err, sizeof err));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_ToolchainZipDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state)
{
    const std::string& zip = bench_zip();
    if (zip.empty()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    const char* argv[] = {"sha256sum", zip.c_str(), nullptr};
    for (auto _ : state) {
        // Starts as a failure, so only a reported exit code of 0 counts. The timed span includes
        // starting the process.
        int code = 1;
        if (!codegen::run_quiet_wait(argv, nullptr, &code) || code != 0) {
            state.SkipWithError("sha256sum did not run");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
