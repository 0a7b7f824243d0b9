// Host cost of one XA audio sector as the drive plays it: decode of the 18 sound groups, resampling
// to 44,100 Hz, the CD volume matrix (a non-identity one, so it runs), the silent-run scans and the
// push into the SPU's CD-audio ring. One iteration is one sector; a double-speed stream is 150 per
// second. Argument: the coding byte (0 mono 37.8k, 1 stereo 37.8k, 4 mono 18.9k, 5 stereo 18.9k).
#include "cdrom_state.h"

#include "psx/spu.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> random_sector(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> raw(2352);
    for (uint8_t& b : raw)
        b = uint8_t(rng());
    for (int g = 0; g < 18; ++g)  // sensible parameters: ranges 0..12, every filter
        for (int p = 0; p < 16; ++p)
            raw[size_t(24 + 128 * g + p)] = uint8_t((rng() % 4) << 4 | rng() % 13);
    return raw;
}

void BM_XaSector(benchmark::State& state)
{
    using namespace cdrom;
    spu_init();
    cd = Drive{};
    reset_xa_decoder();
    cd.mode_reg = kModeXaAdpcm;
    const uint8_t vol[4] = {0x70, 0x10, 0x10, 0x70};
    for (int i = 0; i < 4; ++i)
        cd_decode_vol[i] = vol[i];
    const uint8_t sub[4] = {1, 1, 0x64, uint8_t(state.range(0))};
    std::vector<std::vector<uint8_t>> sectors;
    for (uint32_t s = 0; s < 8; ++s)
        sectors.push_back(random_sector(s));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(play_xa_sector(sectors[i++ & 7].data(), sub, 100));
        if ((i & 63) == 0)
            spu_cd_audio_reset();  // keep the ring from overflowing
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_XaSector)->Arg(0)->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
