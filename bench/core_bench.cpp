// Throughput of the shared hashes; zlib's CRC-32 runs beside ours as the yardstick.
#include "psx/hash.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> make_buffer(size_t n)
{
    std::vector<uint8_t> v(n);
    // The bytes depend on the index alone, so each call with the same size gives the same input
    // and both CRC-32 benchmarks hash equal data. For i = 1, 2654435761 >> 13 is 324027, whose low
    // byte is 187.
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 2654435761u >> 13);
    return v;
}

void BM_Crc32(benchmark::State& state)
{
    const auto buf = make_buffer(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_compute(buf.data(), buf.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state)
{
    // Zlib's running CRC starts from 0. The cast to uInt loses nothing, since the largest size
    // registered below is 2 MiB.
    const auto buf = make_buffer(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, buf.data(), uInt(buf.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha256(benchmark::State& state)
{
    const auto buf = make_buffer(size_t(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        psx_sha256_compute(buf.data(), buf.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// The same four sizes as the zlib row below, so the rates compare pair by pair.
BENCHMARK(BM_Crc32)->Arg(64)->Arg(512)->Arg(4096)->Arg(2 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(512)->Arg(4096)->Arg(2 << 20);
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1 << 20);
