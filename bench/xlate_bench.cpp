// Cost of the translator's per-dispatch hook, idle and armed with arguments that are not strings,
// and the interpreter's throughput on the self-test (many calls) with translation armed or not.
#include "core_session.h"

#include "psx/interp.h"
#include "psx/memory.h"
#include "psx/text_xlate.h"
#include "../tests/fixtures/mips/selftest_core.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Arms application with one entry (1) or loads nothing (0).
void arm(bool on)
{
    char tmpl[] = "/tmp/velmora_bench_XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    const std::filesystem::path root = tmpl;
    if (on) {
        std::filesystem::create_directory(root / "translations");
        std::ofstream(root / "translations" / "t.toml") << "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Hi\"\n";
    }
    std::fflush(stderr);
    text_xlate_init(root.c_str(), "en");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void BM_XlateDispatch(benchmark::State& state)
{
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    arm(state.range(0) != 0);
    // Not strings: a zero, a small number, an I/O address and a pointer at zero bytes.
    ctx.gpr[4] = 0;
    ctx.gpr[5] = 17;
    ctx.gpr[6] = 0x1F801810;
    ctx.gpr[7] = 0x80180000;
    ctx.gpr[29] = 0x801FFF00;
    for (auto _ : state) {
        text_xlate_on_dispatch(&ctx, 0x80010000);
        benchmark::ClobberMemory();
    }
    arm(false);
}
BENCHMARK(BM_XlateDispatch)->Arg(0)->Arg(1);

void BM_XlateInterpSelftest(benchmark::State& state)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/selftest.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    static CPUState ctx;
    arm(state.range(0) != 0);
    uint64_t insns = 0;
    for (auto _ : state) {
        velmora::tools::core_session_reset(&ctx, {});
        velmora::tools::core_session_load_exe(&ctx, *exe, error);
        const uint64_t before = g_dirty_ram_insns_run;
        velmora::tools::core_session_run(&ctx);
        insns += g_dirty_ram_insns_run - before;
        if (ctx.gpr[2] != SELFTEST_DONE) {
            state.SkipWithError("the guest program did not finish its checks");
            break;
        }
    }
    arm(false);
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XlateInterpSelftest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
