// The port job runs from the launcher's frame loop, so no single pump may take more than 1 ms
// (the UI-frame rule). Each iteration runs one whole job, pumped every 0.5 ms, and the longest pump
// is reported as max_pump_us. Paths: a UPnP router, a NAT-PMP router, and nothing at all (its waits
// stepped over on the clock). Run inside tests/net/netns_run --veth: the fake router binds the
// test bed's gateway 10.99.0.1 and the SSDP port.
#include "psx/rnet_host_port.h"
#include "psx/rnet_os.h"

#include "../tests/net/fake_router.h"
#include "../tests/net/host_port_test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

void run_whole_jobs(benchmark::State& state, const fake_router::Options* router_options, uint64_t skip_ms)
{
    std::unique_ptr<fake_router::Router> router;
    if (router_options) {
        router = std::make_unique<fake_router::Router>(*router_options);
        if (!router->running()) {
            state.SkipWithError("the fake router did not start (run inside netns_run --veth)");
            return;
        }
    }
    host_port_test::ClockSkip clock;
    double worst_us = 0;
    uint64_t pumps = 0;
    for (auto _ : state) {
        RNetHostPort* job = nullptr;
        if (rnet_host_port_open(&job, 0, "127.0.0.1:3479", 1) != 0) {
            state.SkipWithError("no game port");
            break;
        }
        RNetHostPortStatus st{};
        for (int i = 0; i < 40000 && !st.ok; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            rnet_host_port_pump(job);
            const auto t1 = std::chrono::steady_clock::now();
            worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(t1 - t0).count());
            ++pumps;
            rnet_host_port_status(job, &st);
            clock.advance(skip_ms);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.PauseTiming();
        rnet_host_port_unmap_release(&job);
        state.ResumeTiming();
    }
    state.counters["max_pump_us"] = worst_us;
    state.counters["pumps"] = double(pumps);
}

void BM_HostPortJobUpnp(benchmark::State& state)
{
    fake_router::Options o;
    o.services = fake_router::service("urn:schemas-upnp-org:service:WANIPConnection:1", "/ctl");
    run_whole_jobs(state, &o, 0);
}
BENCHMARK(BM_HostPortJobUpnp)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HostPortJobNatPmp(benchmark::State& state)
{
    fake_router::Options o;
    o.ssdp = false;
    o.natpmp = true;
    run_whole_jobs(state, &o, 20);
}
BENCHMARK(BM_HostPortJobNatPmp)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HostPortJobNothingAtAll(benchmark::State& state) { run_whole_jobs(state, nullptr, 20); }
BENCHMARK(BM_HostPortJobNothingAtAll)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
