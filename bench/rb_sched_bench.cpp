// The pacing scheduler's cost per rollback admission: delay sync, wire tick, pre-admission, the
// remote seat's input (arrived, or missing and invented after its grace), post-admission. The clock
// advances 17 ms per admission, so rate-limited lines come at their real rate; they go to /dev/null.
#include "psx/rnet_sched.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

uint32_t g_clock;
uint32_t now_ms(void*) { return g_clock; }
int no(void*) { return 0; }

void bind(int32_t* delay, int32_t* prediction, int32_t* slot)
{
    RNetSchedBinding b{};
    b.delay = delay;
    b.prediction = prediction;
    b.local_slot = slot;
    b.now_ms = now_ms;
    b.episode_active = no;
    b.tip_holding = no;
    b.lockstep_no_invent = no;
    b.media_active = no;
    b.desync_hold = no;
    rnet_sched_bind(&b);
}

void admission(benchmark::State& state, bool input_arrives)
{
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    int32_t delay = 4, prediction = 8, slot = 0;
    bind(&delay, &prediction, &slot);
    g_clock = 1000;
    uint32_t sim = 100;
    char reason[RNET_SCHED_TAG_LEN];
    for (auto _ : state) {
        rnet_sched_sync_delay_from_session();
        const uint32_t wire = rnet_sched_wire_for_sim(sim);
        RNetSessionStats s{};
        s.sim_tick = sim;
        s.remote_wire = input_arrives ? wire + 3 : wire - 1;
        s.remote_lead = int32_t(s.remote_wire - sim);
        int invented = 0;
        if (!rnet_sched_pre_admit(sim, wire, &s)) {
            if (input_arrives) {
                rnet_sched_note_remote_hit();
            } else {
                // Gap 1: the first ask stalls for the grace, the next one past it invents.
                rnet_sched_on_remote_miss(1, sim, wire, &s, prediction, reason, sizeof reason);
                g_clock += 5;
                invented = !rnet_sched_on_remote_miss(1, sim, wire, &s, prediction, reason, sizeof reason);
            }
            rnet_sched_post_admit(invented);
        }
        benchmark::DoNotOptimize(reason);
        ++sim;
        g_clock += 17;
    }
    rnet_sched_bind(nullptr);
    (void)quiet;
}

void BM_SchedAdmitInputArrived(benchmark::State& state) { admission(state, true); }
void BM_SchedAdmitGap1Invent(benchmark::State& state) { admission(state, false); }

}  // namespace

BENCHMARK(BM_SchedAdmitInputArrived);
BENCHMARK(BM_SchedAdmitGap1Invent);
