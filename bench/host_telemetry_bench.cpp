// The presentation rings' writers per record, and the latency summary over a full ring.
#include <benchmark/benchmark.h>

#include <vector>

#include "psx/gpu_ws_config.h"
#include "psx/present_telemetry.h"

namespace {

void BM_PresentRingCommit(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(present_ring_commit(1, 320, 240, 320));
}
BENCHMARK(BM_PresentRingCommit);

// The widescreen snapshot that each present record is filled from, alone.
void BM_WsDebugSnapshot(benchmark::State& state)
{
    WsDebugInfo ws;
    for (auto _ : state) {
        gpu_ws_get_debug(&ws);
        benchmark::DoNotOptimize(ws);
    }
}
BENCHMARK(BM_WsDebugSnapshot);

// One frame's latency record: begin, paced, swap begin and swap end.
void BM_LatencyFrame(benchmark::State& state)
{
    for (auto _ : state) {
        latency_ring_frame_begin();
        latency_ring_mark(1);
        latency_ring_mark(2);
        benchmark::DoNotOptimize(latency_ring_mark(3));
    }
}
BENCHMARK(BM_LatencyFrame);

void BM_GpuTimelineNote(benchmark::State& state)
{
    uint32_t a = 0;
    for (auto _ : state)
        gpu_timeline_note(9, ++a, 0);
}
BENCHMARK(BM_GpuTimelineNote);

// Every call a change, so every call writes a record.
void BM_LoadTransitionNote(benchmark::State& state)
{
    int read = 0;
    for (auto _ : state) {
        read ^= 1;
        load_transition_note(read, 1, 0, 3);
    }
}
BENCHMARK(BM_LoadTransitionNote);

void BM_StackSample(benchmark::State& state)
{
    uint64_t frame = 0;
    for (auto _ : state)
        host_stack_sample(++frame);
}
BENCHMARK(BM_StackSample);

void BM_LatencySummary4096(benchmark::State& state)
{
    for (int i = 0; i < LATENCY_RING_SIZE; ++i) {
        latency_ring_frame_begin();
        latency_ring_mark(1);
        latency_ring_mark(2);
        latency_ring_mark(3);
    }
    std::vector<char> buf(4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(latency_ring_summary_json(buf.data(), int(buf.size()), LATENCY_RING_SIZE));
}
BENCHMARK(BM_LatencySummary4096)->Unit(benchmark::kMicrosecond);

}  // namespace
