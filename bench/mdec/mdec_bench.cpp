// Movie decoder throughput: one 320x240 frame (300 macroblocks) sent as one decode command and
// read back, in 24- and 15-bit output, at a coefficient density typical of movie streams.
#include "psx/mdec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;
constexpr int kMacroblocks = 300;

void send(const std::vector<uint32_t>& words)
{
    uint32_t at = 0;
    while (at < words.size() && mdec_dma_write_ready())
        at += mdec_dma_write_words(words.data() + at, uint32_t(words.size() - at));
}

void load_tables()
{
    std::vector<uint32_t> w = {0x60000000};
    const double pi = std::acos(-1.0);
    int16_t t[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            t[r * 8 + c] = int16_t(std::min(32767L, std::lround(32768.0 * (r ? 1.0 : std::sqrt(0.5)) *
                                                                 std::cos((2 * c + 1) * r * pi / 16))));
    for (int i = 0; i < 64; i += 2)
        w.push_back(uint16_t(t[i]) | uint32_t(uint16_t(t[i + 1])) << 16);
    // Quantisers growing with frequency, like the usual movie tables.
    w.push_back(0x40000001);
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 64; i += 4) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k)
                v |= uint32_t(std::min(2 + (i + k) / 2 + half * 4, 255)) << (8 * k);
            w.push_back(v);
        }
    send(w);
}

// Coefficients per block: up to luma_max in luma and a third of that in chroma, with short zero
// runs. A luma_max of 22 gives about 24,000 halfwords a frame (a dense frame); 9 gives about
// 10,000, the size of a typical frame of a double-speed movie at 15 frames a second.
std::vector<uint32_t> frame_command(uint32_t depth_bits, int luma_max)
{
    std::mt19937 rng(2024);
    std::vector<uint16_t> h;
    for (int mb = 0; mb < kMacroblocks; ++mb)
        for (int b = 0; b < 6; ++b) {
            h.push_back(uint16_t((2 + rng() % 6) << 10 | ((int(rng() % 400) - 200) & 0x3FF)));
            const int n = b < 2 ? 1 + int(rng() % (luma_max / 3 + 1)) : 1 + int(rng() % luma_max);
            int k = 0;
            for (int i = 0; i < n && k < 60; ++i) {
                const int run = int(std::min(rng() % 4, rng() % 8));
                k += run + 1;
                const int mag = 1 + int(rng() % (i < 3 ? 40 : 8));
                h.push_back(uint16_t(run << 10 | (((rng() & 1) ? mag : -mag) & 0x3FF)));
            }
            h.push_back(0xFE00);
        }
    if (h.size() % 2)
        h.push_back(0xFE00);
    std::vector<uint32_t> w = {0x20000000 | depth_bits | uint32_t(h.size() / 2)};
    for (size_t i = 0; i < h.size(); i += 2)
        w.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    return w;
}

void decode_frame(benchmark::State& state, uint32_t depth_bits, uint32_t bytes_per_mb)
{
    mdec_init();
    load_tables();
    const std::vector<uint32_t> cmd = frame_command(depth_bits, int(state.range(0)));
    std::vector<uint32_t> out(kMacroblocks * bytes_per_mb / 4);
    for (auto _ : state) {
        send(cmd);
        const uint32_t n = mdec_dma_read_words(out.data(), uint32_t(out.size()));
        if (n != out.size())
            state.SkipWithError("short frame");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["halfwords"] = double(cmd.size() * 2 - 2);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMacroblocks);
}

void BM_MdecFrame24(benchmark::State& state) { decode_frame(state, 2u << 27, 768); }
void BM_MdecFrame15(benchmark::State& state) { decode_frame(state, 3u << 27, 512); }

BENCHMARK(BM_MdecFrame24)->ArgName("luma_max")->Arg(9)->Arg(22)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecFrame15)->ArgName("luma_max")->Arg(9)->Arg(22)->Unit(benchmark::kMicrosecond);

}  // namespace
