// Sequential sector reads from a 650 MB raw image (served from the page cache after the first pass).
#include "disc/iso_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSectors = 650u * 1000 * 1000 / PS1::kRawSectorBytes;

// The image file, written once per process and removed at exit.
class RawImage {
public:
    RawImage()
    {
        path_ = (fs::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()) + ".bin")).string();
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f)
            return;
        constexpr uint32_t kBatch = 256;
        std::vector<uint8_t> batch(size_t(kBatch) * PS1::kRawSectorBytes);
        for (uint32_t lba = 0; lba < kImageSectors; lba += kBatch) {
            const uint32_t n = std::min(kBatch, kImageSectors - lba);
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* s = batch.data() + size_t(i) * PS1::kRawSectorBytes;
                std::memset(s, int((lba + i) & 0xFF), PS1::kRawSectorBytes);
                s[0] = s[11] = 0x00;
                std::memset(s + 1, 0xFF, 10);
            }
            std::fwrite(batch.data(), PS1::kRawSectorBytes, n, f);
        }
        std::fclose(f);
    }
    ~RawImage() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const RawImage& image()
{
    static RawImage img;
    return img;
}

template <bool Raw>
void BM_SequentialRead(benchmark::State& state)
{
    PS1::ISOReader reader;
    if (!reader.Open(image().path())) {
        state.SkipWithError(reader.OpenError().c_str());
        return;
    }
    const uint32_t sectors = reader.GetSectorCount();
    uint8_t out[PS1::kRawSectorBytes];
    uint32_t lba = 0;
    for (auto _ : state) {
        const bool ok = Raw ? reader.ReadRawSector(lba, out) : reader.ReadSector(lba, out);
        if (!ok) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        if (++lba == sectors)
            lba = 0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (Raw ? PS1::kRawSectorBytes : PS1::kUserSectorBytes));
}

void BM_ReadSector(benchmark::State& state) { BM_SequentialRead<false>(state); }
void BM_ReadRawSector(benchmark::State& state) { BM_SequentialRead<true>(state); }

// Enough iterations to cover the whole image several times.
BENCHMARK(BM_ReadSector)->Iterations(int64_t(kImageSectors) * 3);
BENCHMARK(BM_ReadRawSector)->Iterations(int64_t(kImageSectors) * 3);

}  // namespace
