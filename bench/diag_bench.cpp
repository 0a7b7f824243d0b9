#include <benchmark/benchmark.h>

#include "psx/crash_report.h"
#include "psx/debug_server.h"
#include "psx/host_span.h"

#include <cstdlib>

#include <unistd.h>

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

// The last-run report: composition and both publications (each a temporary file, fsync and rename)
// into a temporary folder.
void BM_CrashReportComposeAndWrite(benchmark::State& state)
{
    char dir[] = "/tmp/velmora_bench_XXXXXX";
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || !::mkdtemp(dir) || ::chdir(dir) != 0) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : state)
        psx_crash_trace_dump("bench", nullptr);
    ::unlink(PSX_RUN_REPORT_FILE);
    if (::chdir(cwd) != 0 || ::rmdir(dir) != 0)
        state.SkipWithError("temporary folder left behind");
}
BENCHMARK(BM_CrashReportComposeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
