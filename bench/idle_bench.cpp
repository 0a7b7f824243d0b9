// Wall time of a guest program that waits for a root-counter interrupt in a tight loop, run with
// idle skipping off and on in one process; BM_IdleSkipRatio reports off/on.
#include "core_session.h"
#include "psx/cycles.h"
#include "psx/idle_skip.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

const std::optional<Velmora::PS1Executable>& idle_program()
{
    static const std::optional<Velmora::PS1Executable> exe = [] {
        std::string error;
        return Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/idle_flag.exe", error);
    }();
    return exe;
}

double run_seconds(int skip)
{
    static CPUState ctx;
    std::string error;
    g_idle_skip_enabled = skip;
    psx_idle_skip_forget(0);
    velmora::tools::core_session_reset(&ctx, {});
    velmora::tools::core_session_load_exe(&ctx, *idle_program(), error);
    const auto t0 = std::chrono::steady_clock::now();
    velmora::tools::core_session_run(&ctx);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_IdleProgram(benchmark::State& state)
{
    if (!idle_program()) {
        state.SkipWithError("idle_flag.exe not built");
        return;
    }
    const int skip = int(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(run_seconds(skip));
}

// Both runs alternate inside each iteration, so the ratio is taken under the same conditions.
void BM_IdleSkipRatio(benchmark::State& state)
{
    if (!idle_program()) {
        state.SkipWithError("idle_flag.exe not built");
        return;
    }
    double off = 0, on = 0;
    for (auto _ : state) {
        off += run_seconds(0);
        on += run_seconds(1);
    }
    state.counters["off_ms"] = off * 1e3 / double(state.iterations());
    state.counters["on_ms"] = on * 1e3 / double(state.iterations());
    state.counters["off/on"] = on > 0 ? off / on : 0;
}

}  // namespace

BENCHMARK(BM_IdleProgram)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleSkipRatio)->Unit(benchmark::kMillisecond);
