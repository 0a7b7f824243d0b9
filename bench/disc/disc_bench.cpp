// Sequential sector reads from a 650 MB raw image (served from the page cache after the first pass),
// and the identity of that image with its whole-file CRC-32 against the CRC-32 alone.
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "psx/hash.h"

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
                // A primary volume descriptor at sector 16, so identity goes on to the CRC.
                if (lba + i == 16)
                    std::memcpy(s + 24, "\x01" "CD001" "\x01", 7);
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

// identify_disc with the CRC over the whole image: bounded by the CRC-32's own speed below.
void BM_IdentifyWithCrc(benchmark::State& state)
{
    const uint64_t bytes = fs::file_size(image().path());
    for (auto _ : state) {
        const VelmoraV4::DiscIdentity id = VelmoraV4::identify_disc(image().path(), "", 0, true, true, nullptr);
        if (!id.crc_computed) {
            state.SkipWithError(id.problem.c_str());
            break;
        }
        benchmark::DoNotOptimize(id.crc32);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The CRC-32 over 1 MiB chunks in memory, as identity feeds it.
void BM_Crc32Chunks(benchmark::State& state)
{
    std::vector<uint8_t> chunk(size_t(1) << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = uint8_t(i * 131 + (i >> 9));
    uint32_t crc = 0xFFFFFFFFu;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc = crc32_update(crc, chunk.data(), chunk.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}

BENCHMARK(BM_IdentifyWithCrc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crc32Chunks)->Unit(benchmark::kMicrosecond);

// Enough iterations to cover the whole image several times.
BENCHMARK(BM_ReadSector)->Iterations(int64_t(kImageSectors) * 3);
BENCHMARK(BM_ReadRawSector)->Iterations(int64_t(kImageSectors) * 3);

}  // namespace
