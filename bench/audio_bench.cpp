// Host audio output cost: one device buffer (1,024 frames at 48 kHz) resampled from the ring, alone
// and through the audio callback, with the share of one core the audio thread needs for it.
#include "psx/audio_pump.h"
#include "psx/rab.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kPull = 1024;
constexpr double kOutRate = 48000.0;

// Keeps the ring at its target: 941 or 940 input frames per 1,024 output frames.
struct Feeder {
    std::vector<int16_t> in = std::vector<int16_t>(2 * 1024);
    double owed = 0;
    Feeder()
    {
        for (size_t i = 0; i < 1024; ++i)
            in[2 * i] = in[2 * i + 1] = int16_t(12000.0 * std::sin(double(i) * 0.1425));
    }
    void feed(RabRing* r)
    {
        owed += kPull * 44100.0 / kOutRate;
        const int n = int(owed);
        owed -= n;
        rab_push(r, in.data(), n);
    }
};

void set_share(benchmark::State& state)
{
    // CPU seconds per second of audio: the audio thread's share of one core.
    state.counters["cpu_share"] = benchmark::Counter(double(state.iterations()) * kPull / kOutRate,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RabPull1024(benchmark::State& state)
{
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = kOutRate;
    RabRing r{};
    rab_init(&r, &c);
    Feeder f;
    for (int i = 0; i < 10; ++i)
        f.feed(&r);
    std::vector<int16_t> out(2 * kPull);
    for (auto _ : state) {
        f.feed(&r);
        rab_pull(&r, out.data(), kPull);
        benchmark::DoNotOptimize(out.data());
    }
    set_share(state);
    rab_free(&r);
}
BENCHMARK(BM_RabPull1024);

void BM_RabPush1024(benchmark::State& state)
{
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    RabRing r{};
    rab_init(&r, &c);
    std::vector<int16_t> in(2 * kPull, 1000);
    for (auto _ : state)
        rab_push(&r, in.data(), kPull);
    rab_free(&r);
}
BENCHMARK(BM_RabPush1024);

// The same push into a ring with room, as while the host drains it: nothing is dropped.
void BM_RabPushWithRoom1024(benchmark::State& state)
{
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    RabRing r{};
    rab_init(&r, &c);
    std::vector<int16_t> in(2 * kPull, 1000);
    for (auto _ : state) {
        r.read_pos = double(r.write_pos);
        rab_push(&r, in.data(), kPull);
    }
    rab_free(&r);
}
BENCHMARK(BM_RabPushWithRoom1024);

}  // namespace

BENCHMARK_MAIN();
