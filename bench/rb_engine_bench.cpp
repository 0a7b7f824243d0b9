// Rollback of N ticks (1, 2, 4, 8, 16) on two guests: the light frame-loop guest and the
// pad-folding guest the match tests run (a busy loop: a whole interpreted frame per tick, as a
// netplay match costs with idle skipping off). A realign N ticks back (the snapshot load), then the
// re-simulation of those ticks with a snapshot and the netplay digests at every tick, as an
// episode's replay takes them. Reported: the whole rollback (the benchmark's time), the load, the
// save and digests per tick, the replay per tick, the engine's work per rollback outside guest time
// (the load and every replayed tick's save and digests, timed where they run), the overhead over
// plain execution of as many ticks (measured over 16 ticks just after the tip without engine work;
// noisy on a loaded machine), the rollback in host frames of 16.87 ms and the re-simulated ticks
// per second as a multiple of the console's 59.29 Hz.
#include "core_session.h"
#include "state_run.h"

#include "psx/core_upcalls.h"
#include "psx/host_clock.h"
#include "psx/rb_engine.h"
#include "psx/savestate.h"
#include "psx/scheduler.h"
#include "psx/state_digest.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

// A session is running: the interrupt check keeps its resume point current, as the engine expects.
extern "C" int __wrap_psx_netplay_active(void) { return 1; }

namespace {

constexpr double kTickHz = 59.29;
constexpr double kHostFrameMs = 16.87;
constexpr uint32_t kTip = 40;      // the tick every rollback returns to
constexpr uint32_t kCycles = 12;   // rollbacks measured per run
constexpr uint32_t kPlainTicks = 16;  // plain ticks measured per run, for the cost of one

// Everything the safe-point callback keeps lives here: nothing with a destructor may sit on the
// stack between the scheduler and the engine's resume jump.
struct Bench {
    RNetSession* session = reinterpret_cast<RNetSession*>(0x1);  // never read by the neutral session
    CPUState* cpu = &velmora::test::state_run_context();
    RNetHashConfirm ledger{};
    uint32_t ia = 0, ib = 0, seats = 2, slot = 0;
    int32_t delay = 2;
    uint32_t sim = 1;
    RNetRbBinding b{};

    uint32_t depth = 0;
    uint64_t last_frames = ~0ull;
    bool started = false, plain = false;
    uint32_t cycles_done = 0;
    uint64_t rollback_t0 = 0, plain_t0 = 0;
    uint64_t rollback_ns = 0, load_ns = 0, save_ns = 0, digest_ns = 0, plain_ns = 0;
    uint64_t saves = 0;
    uint32_t digest_sink = 0;
    bool failed = false;
};

Bench* s_bench = nullptr;

void start_engine(Bench& x)
{
    x.b.session = &x.session;
    x.b.cpu = &x.cpu;
    x.b.ledger = &x.ledger;
    x.b.integrity_a = &x.ia;
    x.b.integrity_b = &x.ib;
    x.b.seats = &x.seats;
    x.b.local_slot = &x.slot;
    x.b.input_delay = &x.delay;
    savestate_get_integrity(&x.ia, &x.ib);
    psx_netplay_rb_set_sim_source(&x.sim);
    psx_netplay_rb_bind(&x.b);
    psx_netplay_rb_start();
}

// Starts a rollback from the tip: the load, then the guest resumes at the snapshot (no return).
void roll_back(Bench& x, CPUState* ctx, uint32_t pc)
{
    x.rollback_t0 = host_clock_ns();
    if (!schedule_live_realign(kTip - x.depth, "bench")) {
        x.failed = true;
        return;
    }
    psx_netplay_rb_poll(ctx, pc);
    x.load_ns += host_clock_ns() - x.rollback_t0;
    psx_netplay_rb_flush_resume();
}

void at_safe_point(CPUState* ctx, uint32_t pc, uint64_t frames)
{
    Bench& x = *s_bench;
    if (frames == x.last_frames || x.failed)
        return;
    x.last_frames = frames;
    if (!x.started) {
        x.started = true;
        start_engine(x);
    }
    const uint32_t tick = x.sim;
    if (x.plain) {
        // Plain execution: the same guest, no engine work at the tick boundaries.
        if (tick == kTip + 1 + kPlainTicks) {
            x.plain_ns = host_clock_ns() - x.plain_t0;
            psx_request_return_to_lobby();
            return;
        }
        x.sim = tick + 1;
        return;
    }
    const bool resimulating = x.rollback_t0 != 0;
    const uint64_t t = host_clock_ns();
    x.digest_sink ^= netplay_master_digest(ctx);  // the core digest and the drive's
    const uint64_t t_digest = host_clock_ns();
    psx_netplay_rb_request_snap(tick);
    psx_netplay_rb_poll(ctx, pc);
    const uint64_t t_save = host_clock_ns();
    x.sim = tick + 1;
    if (resimulating) {
        x.digest_ns += t_digest - t;
        x.save_ns += t_save - t_digest;
        ++x.saves;
    }
    if (tick != kTip)
        return;
    if (resimulating) {
        x.rollback_ns += t_save - x.rollback_t0;
        x.rollback_t0 = 0;
        if (++x.cycles_done == kCycles) {
            x.plain = true;
            x.plain_t0 = host_clock_ns();
            return;
        }
    }
    roll_back(x, ctx, pc);
}

void BM_Rollback(benchmark::State& state, const char* fixture)
{
    // Every tick keeps a snapshot, as every replayed tick of an episode does.
    setenv("PSX_NET_SNAP_INTERVAL", "1", 1);
    // The core asks through its upcall table; the GPU's direct call is wrapped above.
    g_psx_netplay_upcalls.active = __wrap_psx_netplay_active;
    Bench x;
    x.depth = uint32_t(state.range(0));
    for (auto _ : state) {
        x = Bench{};
        x.depth = uint32_t(state.range(0));
        s_bench = &x;
        velmora::test::StateRun run;
        run.fixture = fixture;
        run.stop_frames = 100000;
        run.at_safe_point = at_safe_point;
        std::string error;
        // The run ends by returning to the lobby once the plain ticks are measured.
        velmora::test::run_state_fixture(run, error);
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_set_sim_source(nullptr);
        s_bench = nullptr;
        if (x.failed || x.cycles_done != kCycles || !x.plain_ns) {
            state.SkipWithError("the rollbacks did not complete");
            return;
        }
        state.SetIterationTime(double(x.rollback_ns) / kCycles * 1e-9);
    }
    const double rollback_us = double(x.rollback_ns) / kCycles / 1e3;
    const double plain_us = double(x.plain_ns) / kPlainTicks * x.depth / 1e3;
    state.counters["load_us"] = double(x.load_ns) / kCycles / 1e3;
    state.counters["save_us_per_tick"] = x.saves ? double(x.save_ns) / double(x.saves) / 1e3 : 0;
    state.counters["digests_us_per_tick"] = x.saves ? double(x.digest_ns) / double(x.saves) / 1e3 : 0;
    state.counters["plain_us"] = plain_us;
    state.counters["overhead_pct"] = plain_us > 0 ? (rollback_us - plain_us) / plain_us * 100.0 : 0;
    state.counters["engine_ms"] = double(x.load_ns + x.save_ns + x.digest_ns) / kCycles / 1e6;
    state.counters["replay_ms_per_tick"] = (rollback_us - state.counters["load_us"]) / x.depth / 1e3;
    state.counters["host_frames"] = rollback_us / 1e3 / kHostFrameMs;
    state.counters["x_realtime"] = rollback_us > 0 ? double(x.depth) / (rollback_us * 1e-6) / kTickHz : 0;
}

BENCHMARK_CAPTURE(BM_Rollback, frame_loop, "state_frames")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Rollback, pad_fold, "pad_fold")
    ->Arg(1)->Arg(4)->Arg(8)->Arg(16)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
