// Admission latency: from the datagram that admits the tick arriving during the receive wait to
// the admission loop's return, over a scripted engine (one waiting pass, then the admitting one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "host/host_message.h"
#include "host/netplay_admit.h"

namespace {

bool s_ready = false;
uint64_t s_now = 1;

const NetplayAdmitOps kOps = {
    [] { return s_now; },
    [] { return s_now; },
    [] { return 1; },
    [] { return 1; },
    [](char* label, size_t size, uint32_t* sim, int32_t* lead) {
        if (size)
            label[0] = 0;
        *sim = 0;
        *lead = 0;
    },
    [] {},
    [] {},
    [](int) { return 0; },
    [] { return 0; },
    [] { return 5000; },
    [] { return uint64_t(0); },
    [] { return 0; },
    [](char* buffer, size_t size) {
        if (size)
            buffer[0] = 0;
    },
    [] {},
    [](uint32_t*, uint32_t*, uint32_t*) { return 0; },
    [] { return 1; },
    [] { return 0; },
    [](const PsxNetPad*) {},
    [] { return int(s_ready); },
    [] {},
    [](int) { s_ready = true; },  // the datagram arrives during the wait
    [](uint32_t ms) { s_now += ms; },
    [](const char*) {},
    [] { return -1; },
    []() -> const char* { return nullptr; },
};

void BM_AdmitAfterDatagram(benchmark::State& state)
{
    g_headless = 1;
    netplay_admit_set_ops(&kOps);
    for (auto _ : state) {
        s_ready = false;
        netplay_barrier_admit(-1);
    }
    netplay_admit_set_ops(nullptr);
}
BENCHMARK(BM_AdmitAfterDatagram)->ComputeStatistics("p99", [](const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, size_t(double(s.size()) * 0.99))];
})->Repetitions(20);

}  // namespace

BENCHMARK_MAIN();
