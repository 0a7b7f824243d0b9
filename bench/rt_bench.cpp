// The render thread's command ring without OpenGL: throughput with an exec that does nothing, the
// producer's cost per record, and the acquire round trip on an idle ring.
#include <benchmark/benchmark.h>

#include <cstring>

#include "psx/render_thread.h"

namespace {

void noop_exec(void*, const RtRecordHeader*, const void*) {}
void noop_ctx(void*, int) {}

bool start(int frames)
{
    RtConfig c{};
    c.ring_size = 0x2000000;
    c.max_frames = frames;
    c.exec = noop_exec;
    c.ctx = noop_ctx;
    return rt_start(&c) == 1;
}

// Records of a 36-byte payload (a Gouraud triangle), 100,000 per iteration, drained at the end:
// records per second of wall time, and the producer's own nanoseconds per record.
void BM_RingNoopExec(benchmark::State& state)
{
    if (!start(8)) {
        state.SkipWithError("no render thread");
        return;
    }
    constexpr int kBatch = 100000;
    const uint32_t words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint64_t produce_ns = 0;
    for (auto _ : state) {
        const uint64_t t0 = rt_now_ns();
        for (int i = 0; i < kBatch; ++i) {
            void* p = rt_cmd_begin(10, 0, sizeof words);
            std::memcpy(p, words, sizeof words);
            rt_cmd_commit();
        }
        produce_ns += rt_now_ns() - t0;
        rt_drain();
    }
    RtStats st{};
    rt_get_stats(&st);
    rt_stop();
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
    state.counters["producer_ns/record"] = double(produce_ns) / (double(state.iterations()) * kBatch);
    state.counters["ring_full_waits"] = double(st.ring_full_waits);
}

void BM_AcquireRoundTrip(benchmark::State& state)
{
    if (!start(2)) {
        state.SkipWithError("no render thread");
        return;
    }
    for (auto _ : state) {
        rt_acquire("bench");
        rt_release();
    }
    rt_stop();
}

}  // namespace

BENCHMARK(BM_RingNoopExec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AcquireRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
