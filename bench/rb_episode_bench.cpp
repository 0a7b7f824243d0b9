// One rollback episode between two machines on the datagram link with nothing added (no latency,
// loss or reordering): seat 1's input for one tick reaches seat 0 a few ticks late, seat 0 begins
// an episode, seat 1 follows. Reported: the wall time from the begin to live play on the
// initiator (the benchmark's time), the same in host frames of 1/60 s, the ticks it replayed and
// replayed ticks per second over the episode.
#include "rb_pair.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace velmora::test::rb_pair;

// The initiator's "episode to live" lines: wall milliseconds and replayed ticks of each episode.
bool episode_line(const std::string& log, double& ms, double& ticks)
{
    const char* key = "harness: episode to live ";
    const size_t at = log.find(key);
    if (at == std::string::npos)
        return false;
    long long m = 0;
    unsigned long long t = 0;
    if (std::sscanf(log.c_str() + at + std::strlen(key), "%lld ms, %llu ticks replayed", &m, &t) != 2)
        return false;
    ms = double(m);
    ticks = double(t);
    return true;
}

void BM_Episode(benchmark::State& state)
{
    Scenario sc;
    sc.name = "episode bench";
    sc.hold[0] = 0;
    // Seat 1 changes its pads at tick 33, just after the snapshot grid's tick 32 (the load).
    sc.hold[1] = 33;
    sc.seed = 3;
    sc.late_from = 33;
    // Seat 0 runs on past the late input until the span to replay has this many ticks.
    sc.late_until = 33 + uint32_t(state.range(0)) - 5;
    sc.end = 90;
    double total_ms = 0, total_ticks = 0;
    uint32_t episodes = 0;
    for (auto _ : state) {
        const Pair p = run_pair(sc);
        double ms = 0, ticks = 0;
        if (!p.error.empty() || !p.r[0].ok || !p.r[1].ok || !episode_line(p.log[0], ms, ticks)) {
            std::fprintf(stderr, "initiator's log:\n%s\n", tail(p.log[0]).c_str());
            state.SkipWithError(("the episode did not complete: " + p.error + p.r[0].error + p.r[1].error).c_str());
            return;
        }
        const size_t begin = p.log[0].find("velmora: rb begin epoch=");
        if (begin != std::string::npos)
            std::fprintf(stderr, "%s\n", p.log[0].substr(begin, p.log[0].find('\n', begin) - begin).c_str());
        state.SetIterationTime(ms / 1e3);
        total_ms += ms;
        total_ticks += ticks;
        ++episodes;
    }
    if (!episodes)
        return;
    state.counters["host_frames"] = total_ms / episodes / (1000.0 / 60.0);
    state.counters["replayed_ticks"] = total_ticks / episodes;
    state.counters["replayed_ticks_per_s"] = total_ms > 0 ? total_ticks / (total_ms / 1e3) : 0;
}

}  // namespace

BENCHMARK(BM_Episode)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
