// The launcher's disc check with the game's CRC-32 configured, on a 700 MB raw image (served from
// the page cache after the first pass): the time the player waits after choosing a disc.
#include "host/launcher_adapter.h"
#include "host/launcher_records.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kImageSectors = 700u * 1000 * 1000 / kRawSector;

// Raw Mode 2 sectors with a volume descriptor at sector 16 and a SYSTEM.CNF-like boot line, written
// once per process and removed at exit.
class RawImage {
public:
    RawImage()
    {
        path_ = (fs::temp_directory_path() / ("velmora-adapter-bench-" + std::to_string(::getpid()) + ".bin")).string();
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f)
            return;
        constexpr uint32_t kBatch = 256;
        std::vector<uint8_t> batch(size_t(kBatch) * kRawSector);
        for (uint32_t lba = 0; lba < kImageSectors; lba += kBatch) {
            const uint32_t n = std::min(kBatch, kImageSectors - lba);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* s = batch.data() + size_t(i) * kRawSector;
                std::memset(s, int((lba + i) & 0xFF), kRawSector);
                s[0] = s[11] = 0x00;
                std::memset(s + 1, 0xFF, 10);
                if (lba + i == 16)
                    std::memcpy(s + 24, "\x01" "CD001" "\x01", 7);
                if (lba + i == 24)
                    std::memcpy(s + 24, "BOOT = cdrom:\\SLUS_123.45;1", 27);
            }
            std::fwrite(batch.data(), kRawSector, n, f);
        }
        std::fclose(f);
    }
    ~RawImage() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void BM_DiscVerifyWithConfiguredCrc(benchmark::State& state)
{
    static RawImage image;
    g_lnch_has_crc = 1;
    g_lnch_expected_crc = 0x12345678;
    const uint64_t bytes = fs::file_size(image.path());
    for (auto _ : state) {
        RecompLauncherCDiscVerify v{};
        if (!ae_disc_verify(image.path().c_str(), &v) || v.verdict == 0) {
            state.SkipWithError("no verdict");
            break;
        }
        benchmark::DoNotOptimize(v.verdict);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_DiscVerifyWithConfiguredCrc)->Unit(benchmark::kMillisecond)->Iterations(3);
