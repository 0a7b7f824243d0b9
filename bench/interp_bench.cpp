// Interpreter throughput: the self-checking guest program run end to end with no generated code,
// reported as guest instructions per second.
#include "core_session.h"

#include "psx/interp.h"
#include "../tests/fixtures/mips/selftest_core.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_InterpSelftest(benchmark::State& state)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/selftest.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    static CPUState ctx;
    uint64_t insns = 0;
    for (auto _ : state) {
        velmora::tools::core_session_reset(&ctx, {});
        velmora::tools::core_session_load_exe(&ctx, *exe, error);
        const uint64_t before = g_dirty_ram_insns_run;
        velmora::tools::core_session_run(&ctx);
        insns += g_dirty_ram_insns_run - before;
        // A figure for a run that went wrong measures nothing.
        if (ctx.gpr[2] != SELFTEST_DONE) {
            state.SkipWithError("the guest program did not finish its checks");
            return;
        }
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpSelftest)->Unit(benchmark::kMillisecond);

}  // namespace
