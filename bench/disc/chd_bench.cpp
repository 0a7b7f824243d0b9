// Sequential raw-sector reads from CHD images, one per CD codec (and stored hunks), with the
// one-hunk cache's hit rate. Images are made by the test-side writer: 4,000 Mode 2 Form 1 sectors
// whose ECC the writer strips, so every read also pays for its regeneration.
#include "chd_fixture.h"
#include "disc/iso_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace velmora::test;

namespace {

constexpr uint32_t kSectors = 4000;
// A 2x drive reads 150 sectors per second.
constexpr double kDoubleSpeedSectorsPerSecond = 150.0;

// User data that compresses about as well as game data: short repeats, small values, some noise.
Bytes game_like_frames()
{
    Bytes frames;
    uint32_t seed = 12345;
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        Bytes user(2048);
        for (uint32_t i = 0; i < 2048; ++i) {
            // The seed runs on across sectors, so the noise differs from sector to sector, while
            // its fixed start makes the image the same on every run.
            seed = seed * 1103515245u + 12345u;
            // Runs of 64 bytes alternate: a pattern holding each value for 16 bytes, then noise
            // limited to 0..31 by the shift. In sector 1, byte 32 is 3 + 2 = 5.
            user[i] = (i & 64) ? uint8_t(seed >> 27) : uint8_t((lba * 3 + i / 16) & 0xFF);
        }
        Bytes s = mode2_form1_sector(lba, user.data());
        // A CHD CD frame is 2,448 bytes: the 2,352-byte raw sector and 96 bytes of subcode, zero
        // here.
        s.resize(2448, 0);
        frames.insert(frames.end(), s.begin(), s.end());
    }
    return frames;
}

// Owns one temporary CHD file from construction to destruction. If the file can't be created, the
// constructor stays silent and the reader's Open reports the failure.
class ChdImage {
public:
    explicit ChdImage(uint32_t codec, bool stored)
    {
        // The suffix matters because the stored image names the same codec as the cdzl one;
        // without it the two would share a path.
        path_ = (fs::temp_directory_path() / ("velmora-chd-bench-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(codec) + (stored ? "s" : "") + ".chd"))
                    .string();
        ChdSpec spec;
        spec.compressors[0] = codec;
        spec.compressors[1] = spec.compressors[2] = 0;
        // One plan entry for each hunk of 8 frames, rounded up: (4000 + 7) / 8 = 500.
        if (stored)
            spec.plan.assign((kSectors + 7) / 8, HunkPlan{HunkPlan::Stored});
        spec.metadata = {{"CHT2", cht2(1, "MODE2_RAW", kSectors)}};
        const Bytes file = write_chd(game_like_frames(), spec);
        // Size of the whole file, header and map included, against the unpacked frames; smaller
        // means better compression.
        ratio_ = double(file.size()) / (double(kSectors) * 2448);
        if (std::FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
    }
    ~ChdImage() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    double ratio() const { return ratio_; }

private:
    std::string path_;
    double ratio_ = 0;
};

void BM_ChdSequentialRaw(benchmark::State& state, uint32_t codec, bool stored)
{
    // The library may call this function several times while it settles the iteration count, so
    // each image is built once per codec and storage kind and kept until the process exits, when
    // its file is removed.
    static std::map<std::pair<uint32_t, bool>, std::unique_ptr<ChdImage>> images;
    auto& image = images[{codec, stored}];
    if (!image)
        image = std::make_unique<ChdImage>(codec, stored);
    PS1::ISOReader reader;
    if (!reader.Open(image->path())) {
        state.SkipWithError(reader.OpenError().c_str());
        return;
    }
    uint8_t sector[PS1::kRawSectorBytes];
    uint64_t sectors = 0;
    // Read after Open, so hunks decoded while opening don't count against the loop.
    const uint64_t decoded_before = reader.GetCHDState()->file.HunksDecoded();
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            if (!reader.ReadRawSector(lba, sector)) {
                state.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(sector[100]);
        }
        sectors += kSectors;
    }
    const uint64_t decoded = reader.GetCHDState()->file.HunksDecoded() - decoded_before;
    state.SetBytesProcessed(int64_t(sectors * PS1::kRawSectorBytes));
    state.counters["file_ratio"] = image->ratio();
    // With each hunk decoded once per pass, 500 decodes for 4,000 reads give 1 - 0.125 = 0.875.
    state.counters["cache_hit_rate"] = sectors ? 1.0 - double(decoded) / double(sectors) : 0.0;
    // Seconds a 2x drive would need, divided by the measured time: 1,500 sectors in one second
    // shows as 10.
    state.counters["x_2x_drive"] =
        benchmark::Counter(double(sectors) / kDoubleSpeedSectorsPerSecond, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_ChdSequentialRaw, cdzs, kCdzs, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChdSequentialRaw, cdzl, kCdzl, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChdSequentialRaw, cdlz, kCdlz, false)->Unit(benchmark::kMillisecond);
// The codec is only named in the header here; the plan stores every hunk, so this row shows the
// read cost without decompression.
BENCHMARK_CAPTURE(BM_ChdSequentialRaw, stored, kCdzl, true)->Unit(benchmark::kMillisecond);

}  // namespace
