// Interpreter throughput: the self-checking guest program run end to end with no generated code,
// reported as guest instructions per second; and the real-time ratio (guest cycles per wall second
// over the console's 33,868,800) of a CPU-bound guest program, also with precision geometry, of
// the GPU scene program, of a guest spinning on device registers and of one writing code. The
// self-test, CPU-bound, GPU scene and code writer figures are taken with hot blocks interpreted
// and translated; the CPU-bound program's loop also runs compiled for the host, as the bound.
#include "core_session.h"

#include "psx/cycles.h"
#include "psx/debug_server.h"
#include "psx/bios_registry.h"
#include "psx/guest_events.h"
#include "psx/interp.h"
#include "psx/jit.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "../tests/fixtures/mips/selftest_core.h"
#include "mod_runtime_state.h"
#include "psx/mod_registry.h"
#include "psx/mod_runtime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>

#include <unistd.h>
#include <string>

namespace {

constexpr double kConsoleHz = 33868800.0;

// Translation of hot blocks on or off for one benchmark (the interpreter's own figures are taken
// with it off).
struct JitFor {
    explicit JitFor(bool on) : was(g_psx_jit_enabled)
    {
        g_psx_jit_enabled = on ? 1 : 0;
        psx_jit_flush();
    }
    ~JitFor() { g_psx_jit_enabled = was; }
    int32_t was;
};

// The self-test, plain (0) or with every load and store recorded (1): past 65536 accesses the
// record only notes its overflow.
void run_selftest(benchmark::State& state, bool record, bool translated)
{
    const JitFor jit(translated);
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/selftest.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    static CPUState ctx;
    uint64_t insns = 0;
    uint32_t accesses = 0;
    double run_s = 0, reset_s = 0;
    for (auto _ : state) {
        // The machine's reset and the program's load are set-up, timed apart from the run.
        const auto t0 = std::chrono::steady_clock::now();
        velmora::tools::core_session_reset(&ctx, {});
        velmora::tools::core_session_load_exe(&ctx, *exe, error);
        const auto t1 = std::chrono::steady_clock::now();
        const uint64_t before = g_dirty_ram_insns_run;
        if (record)
            ls_shadow_record_begin();
        velmora::tools::core_session_run(&ctx);
        if (record)
            ls_shadow_record_end(&accesses, nullptr);
        const auto t2 = std::chrono::steady_clock::now();
        insns += g_dirty_ram_insns_run - before;
        const double s = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(s);
        run_s += s;
        reset_s += std::chrono::duration<double>(t1 - t0).count();
        // A figure for a run that went wrong measures nothing.
        if (ctx.gpr[2] != SELFTEST_DONE) {
            state.SkipWithError("the guest program did not finish its checks");
            return;
        }
    }
    state.counters["guest_insns_per_s"] = run_s > 0 ? double(insns) / run_s : 0;
    // The same instructions over the run and its set-up together.
    state.counters["with_reset_insns_per_s"] = run_s + reset_s > 0 ? double(insns) / (run_s + reset_s) : 0;
    if (record)
        state.counters["recorded"] = accesses;
}

void BM_InterpSelftest(benchmark::State& state) { run_selftest(state, state.range(0) != 0, state.range(1) != 0); }
// Second argument: hot blocks translated (1) or interpreted (0).
BENCHMARK(BM_InterpSelftest)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The self-test under a mod plan with 64 instruction and 64 memory-address hooks at addresses the
// program never executes: the price of consulting the hook tables on every instruction and access.
void BM_InterpSelftestModHooks(benchmark::State& state)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "velmora_bench_mods_absent";
    std::string error;
    VelmoraV4::mod_runtime_initialize(root, "bench", 0x80010000, {}, error);
    for (uint32_t i = 0; i < 64; ++i) {
        VelmoraV4::mod_register_instruction_plugin("bench.hooks", 0x80180000 + 8 * i, 0,
                                                   [](CPUState*, uint32_t) {});
        VelmoraV4::mod_register_memory_address_plugin(
            "bench.hooks", 0x80180004 + 8 * i, 0x8C820000,
            [](const CPUState*, uint32_t, uint32_t, uint32_t address) { return address; });
    }
    VelmoraV4::ModResolution plan;
    plan.ok = true;
    VelmoraV4::ModResolution::Plugin plugin;
    plugin.id = "bench.hooks";
    plan.plugins.push_back(plugin);
    VelmoraV4::install_plan(plan, false, false, &error);
    mod_runtime_activate_plugins();
    if (g_psx_mod_instruction_hooks != 128) {
        state.SkipWithError("the hooks were not activated");
        return;
    }
    run_selftest(state, false, false);
    VelmoraV4::mod_runtime_initialize(root, "bench", 0x80010000, {}, error);
}
BENCHMARK(BM_InterpSelftestModHooks)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The self-test with 1,000 guest addresses armed for a subscriber whose instruction handler does
// nothing: spread evenly over the program's code, where many of them run (first argument 0), or
// where the program never runs (1). The second argument as for BM_InterpSelftest.
void BM_InterpSelftestArmed(benchmark::State& state)
{
    static const PsxGuestSubscriber subscriber = [] {
        PsxGuestSubscriber s{};
        s.name = "bench";
        s.order = PSX_GUEST_ORDER_OBSERVE;
        s.instruction = [](void*, CPUState*, uint32_t, uint32_t word) { return word; };
        return s;
    }();
    static const int id = psx_guest_events_subscribe(&subscriber);
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/selftest.exe", error);
    if (!exe || id < 0) {
        state.SkipWithError(exe ? "no room for a subscriber" : error.c_str());
        return;
    }
    constexpr uint32_t kArmed = 1000;
    const uint32_t words = uint32_t(exe->code.size() / 4);
    const uint32_t base = state.range(0) == 0 ? exe->header.t_addr : 0x80180000u;
    const uint32_t step = state.range(0) == 0 ? std::max(1u, words / kArmed) : 1;
    for (uint32_t i = 0; i < kArmed; ++i)
        psx_guest_events_arm(id, base + 4 * ((i * step) % std::max(words, kArmed)), PSX_GUEST_ARM_INSN);
    run_selftest(state, false, state.range(1) != 0);
    psx_guest_events_disarm_all(id);
}
BENCHMARK(BM_InterpSelftestArmed)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Runs a guest program for at most `budget` cycles per iteration (the set-up outside the timing)
// and reports guest time over wall time.
double run_real_time(benchmark::State& state, const char* name, uint64_t budget)
{
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/" + name, error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return 0;
    }
    static CPUState ctx;
    uint64_t cycles = 0, insns = 0;
    double seconds = 0;
    for (auto _ : state) {
        velmora::tools::core_session_reset(&ctx, {});
        velmora::tools::core_session_load_exe(&ctx, *exe, error);
        velmora::tools::core_session_set_cycle_budget(budget);
        const uint64_t c0 = psx_get_cycle_count(), i0 = g_dirty_ram_insns_run;
        const auto t0 = std::chrono::steady_clock::now();
        velmora::tools::core_session_run(&ctx);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        velmora::tools::core_session_set_cycle_budget(0);
        state.SetIterationTime(s);
        seconds += s;
        cycles += psx_get_cycle_count() - c0;
        insns += g_dirty_ram_insns_run - i0;
    }
    state.counters["real_time_x"] = double(cycles) / seconds / kConsoleHz;
    state.counters["guest_insns_per_s"] = double(insns) / seconds;
    return seconds;
}

// Argument: hot blocks translated (1) or interpreted (0).
// Also the rounds of its loop per wall second, to set against BM_CpuBoundNative.
void BM_RealTimeCpuBound(benchmark::State& state)
{
    const JitFor jit(state.range(0) != 0);
    const double seconds = run_real_time(state, "cpu_bound.exe", uint64_t(kConsoleHz));
    // Every iteration runs the same budget from the same start, so the same rounds.
    const uint32_t rounds = psx_read_word(0x80100000u + 4 * SELFTEST_WORDS);
    if (seconds > 0)
        state.counters["rounds_per_s"] = double(rounds) * double(state.iterations()) / seconds;
}
BENCHMARK(BM_RealTimeCpuBound)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The CPU-bound program's loop compiled for the host (the build's optimisation): its rounds per
// second, the bound the emulated figures are measured against.
void BM_CpuBoundNative(benchmark::State& state)
{
    static u32 mailbox[SELFTEST_WORDS + 1];
    uint64_t rounds = 0;
    for (auto _ : state) {
        selftest_run(mailbox);
        ++mailbox[SELFTEST_WORDS];
        benchmark::DoNotOptimize(mailbox);
        ++rounds;
    }
    state.counters["rounds_per_s"] = benchmark::Counter(double(rounds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuBoundNative);

// The CPU-bound program with precision geometry off (0), on (1) and on in CPU mode (2): every
// load, store and ALU instruction then goes through the precision hooks.
void BM_RealTimeCpuBoundPgxp(benchmark::State& state)
{
    pgxp_set_enabled(state.range(0) > 0);
    pgxp_set_cpu_mode(state.range(0) > 1);
    run_real_time(state, "cpu_bound.exe", uint64_t(kConsoleHz));
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}
BENCHMARK(BM_RealTimeCpuBoundPgxp)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RealTimeGpuScene(benchmark::State& state)
{
    const JitFor jit(state.range(0) != 0);
    run_real_time(state, "gpu_scene.exe", 20'000'000);
}
BENCHMARK(BM_RealTimeGpuScene)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A guest that waits as games do: a GPU list by DMA with a spin on the channel's busy bit, then a
// spin on I_STAT for the next vblank, frame after frame (one second of guest time).
// Also the turns of its wait loops counted at once instead of run, per guest second.
void BM_RealTimePollLoop(benchmark::State& state)
{
    const uint64_t spun = interp_block_stats().spun;
    run_real_time(state, "poll_loop.exe", uint64_t(kConsoleHz));
    state.counters["turns_counted_per_guest_s"] = double(interp_block_stats().spun - spun) / double(state.iterations());
}
BENCHMARK(BM_RealTimePollLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

// A guest that decodes a 320x240 still picture by MDEC three ways (DMA in and out, the data port,
// stripe by stripe) and ends: its guest time over wall time, decoder and DMA included.
void BM_RealTimeMdecFrame(benchmark::State& state)
{
    const JitFor jit(state.range(0) != 0);
    run_real_time(state, "mdec_frame.exe", uint64_t(kConsoleHz));
    for (uint32_t part = 0; part < 4; ++part)
        if (psx_read_word(0x801C0100u + 4 * part) != 0x600Du)
            state.SkipWithError("the guest program did not decode its picture");
}
// Argument: hot blocks translated (1) or interpreted (0).
BENCHMARK(BM_RealTimeMdecFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A guest that writes fresh code at one of 4096 places and calls it, over and over: every block it
// runs is decoded anew and the one it replaced dropped. The cache's size stays what it is; the
// figures are the blocks decoded and dropped per guest second.
void BM_RealTimeCodeWriter(benchmark::State& state)
{
    const JitFor jit(state.range(0) != 0);
    const InterpBlockStats before = interp_block_stats();
    const JitStats jit_before = psx_jit_stats();
    run_real_time(state, "code_writer.exe", uint64_t(kConsoleHz / 4));
    const InterpBlockStats after = interp_block_stats();
    const double guest_s = double(state.iterations()) / 4;
    state.counters["blocks_built_per_guest_s"] = double(after.built - before.built) / guest_s;
    state.counters["blocks_dropped_per_guest_s"] = double(after.stale - before.stale) / guest_s;
    state.counters["cache_bytes"] = double(sizeof(InterpBlock) * PSX_INTERP_BLOCK_SLOTS);
    state.counters["translated_per_guest_s"] = double(psx_jit_stats().translated - jit_before.translated) / guest_s;
}
// Argument: hot blocks translated (1) or interpreted (0).
BENCHMARK(BM_RealTimeCodeWriter)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An interpreted routine of 92 instructions and 19 loads and stores, called with the load/store
// record off (0) and on (1), a fresh record each call as the shadow protocol makes it: the
// interpreter's slowdown while recording.
void BM_InterpRoutineRecording(benchmark::State& state)
{
    const bool record = state.range(0) != 0;
    std::string error;
    const auto exe = Velmora::PS1ExeParser::parse_file(std::string(VELMORA_FIXTURE_DIR) + "/ls_mix.exe", error);
    if (!exe) {
        state.SkipWithError(error.c_str());
        return;
    }
    static CPUState ctx;
    velmora::tools::core_session_reset(&ctx, {});
    velmora::tools::core_session_load_exe(&ctx, *exe, error);
    velmora::tools::core_session_run(&ctx);
    const uint32_t fn = psx_read_word(0x80100000);
    ctx.pc = 0;
    ctx.gpr[4] = psx_read_word(0x80100004);
    ctx.gpr[5] = psx_read_word(0x80100008);
    ctx.gpr[6] = 8;
    ctx.gpr[31] = 0;
    const CPUState start = ctx;
    uint64_t insns = 0;
    uint32_t accesses = 0;
    for (auto _ : state) {
        ctx = start;
        const uint64_t i0 = g_dirty_ram_insns_run;
        if (record && !ls_shadow_record_begin()) {
            state.SkipWithError("recording refused");
            return;
        }
        psx_dispatch(&ctx, fn);
        if (record)
            ls_shadow_record_end(&accesses, nullptr);
        insns += g_dirty_ram_insns_run - i0;
    }
    if (record && accesses != 19)
        state.SkipWithError("the routine did not record its 19 accesses");
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(insns), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpRoutineRecording)->Arg(0)->Arg(1);

// The CPU-bound program again with the freeze watchdog sampling every 100 ms (and writing its
// heartbeat into a temporary folder): compare with BM_RealTimeCpuBound. Registered last, since the
// watchdog runs until the process ends.
void BM_RealTimeCpuBoundWithWatchdog(benchmark::State& state)
{
    static bool started = false;
    if (!started) {
        char dir[] = "/tmp/velmora_bench_XXXXXX";
        if (!::mkdtemp(dir) || ::chdir(dir) != 0) {
            state.SkipWithError("no temporary folder");
            return;
        }
        freeze_heartbeat_start("psx-runtime");
        started = true;
    }
    run_real_time(state, "cpu_bound.exe", uint64_t(kConsoleHz));
}
BENCHMARK(BM_RealTimeCpuBoundWithWatchdog)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
