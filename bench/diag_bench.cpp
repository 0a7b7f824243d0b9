#include <benchmark/benchmark.h>

#include "psx/debug_server.h"
#include "psx/host_span.h"

namespace {

// A span old enough to be kept, so every call takes the ring path.
void BM_HostSpanEnd(benchmark::State& state)
{
    host_clock_us();
    for (auto _ : state)
        host_span_end(HOST_SPAN_DISC_READ, 0, 1);
}
BENCHMARK(BM_HostSpanEnd);
BENCHMARK(BM_HostSpanEnd)->Threads(4);

void BM_ParityNoteWriteDisarmed(benchmark::State& state)
{
    parity_trace_arm(0);
    uint32_t a = 0;
    for (auto _ : state) {
        parity_trace_note_write(a, 4, 0x80010000);
        a += 4;
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_ParityNoteWriteDisarmed);

void BM_HostFrameStamp(benchmark::State& state)
{
    uint32_t f = 0;
    for (auto _ : state)
        host_frame_stamp(++f, 0, 0);
}
BENCHMARK(BM_HostFrameStamp);

}  // namespace
