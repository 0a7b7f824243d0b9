// The debug server's cost to the emulator (the idle safe-point call, with and without a server),
// the round trip of the emulator-side ping while a guest program runs in the interpreter, and a
// whole-RAM read over the socket.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "debug_client.h"
#include "psx/debug_server.h"

namespace {

void BM_PollServerNotStarted(benchmark::State& state)
{
    for (auto _ : state)
        debug_server_poll();
}
BENCHMARK(BM_PollServerNotStarted);

void BM_PollServerIdle(benchmark::State& state)
{
    static bool started = false;
    for (int attempt = 0; attempt < 16 && !started; ++attempt) {
        debug_server_init(velmora::test::free_loopback_port());
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        started = listening != 0;
    }
    if (!started) {
        state.SkipWithError("no listener");
        return;
    }
    for (auto _ : state)
        debug_server_poll();
}
BENCHMARK(BM_PollServerIdle);

// Round trips of {"cmd":ping} (answered on the emulator thread) to the runner with a looping guest.
void BM_PingRowRoundTrip(benchmark::State& state)
{
    velmora::test::Child child;
    if (!velmora::test::spawn_child(child, "/tmp",
                                    {PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/cpu_bound.exe",
                                     "--debug-port", "auto"})) {
        state.SkipWithError("cannot start the runner");
        return;
    }
    const std::string line = child.wait_line("LISTENING", 30000);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(":([0-9]+)$"))) {
        state.SkipWithError("no LISTENING line");
        return;
    }
    const int port = std::stoi(m[1].str());
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = velmora::test::debug_request(port, "{\"cmd\":ping}");
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reply.size());
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_PingRowRoundTrip)->Iterations(500)->UseRealTime();

// read_ram of all 2 MiB of guest RAM, end to end: request, bus reads on the emulator thread, the
// 4 MiB hexadecimal reply read to the end of the connection.
void BM_ReadRamWholeRam(benchmark::State& state)
{
    velmora::test::Child child;
    if (!velmora::test::spawn_child(child, "/tmp",
                                    {PSX_CORE_RUN, "--exe", std::string(VELMORA_FIXTURE_DIR) + "/ram_flag.exe",
                                     "--debug-port", "auto"})) {
        state.SkipWithError("cannot start the runner");
        return;
    }
    const std::string line = child.wait_line("LISTENING", 30000);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(":([0-9]+)$"))) {
        state.SkipWithError("no LISTENING line");
        return;
    }
    const int port = std::stoi(m[1].str());
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply =
            velmora::test::debug_request(port, "{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":2097152}");
        const auto t1 = std::chrono::steady_clock::now();
        bytes = reply.size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (bytes < 2u * 2097152u) {
        state.SkipWithError("short reply");
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    state.SetBytesProcessed(int64_t(state.iterations()) * 2097152);
}
BENCHMARK(BM_ReadRamWholeRam)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// Round trips of the IO thread's own ping while the machine holds many closed connections in
// TIME_WAIT: the same-user check of each accepted client must not grow with them.
void BM_IoPingAmongClosedConnections(benchmark::State& state)
{
    int port = 0, listening = 0;
    debug_server_get_status(&listening, &port, nullptr);  // started by an earlier benchmark
    if (!listening)
        port = 0;
    for (int attempt = 0; attempt < 16 && !port; ++attempt) {
        const int p = velmora::test::free_loopback_port();
        debug_server_init(p);
        debug_server_get_status(&listening, nullptr, nullptr);
        if (listening)
            port = p;
    }
    if (!port) {
        state.SkipWithError("no listener");
        return;
    }
    // The client closes first, so its end stays in TIME_WAIT.
    for (int64_t i = 0; i < state.range(0); ++i) {
        const int fd = velmora::test::debug_connect(port);
        if (fd >= 0)
            ::close(fd);
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = velmora::test::debug_request(port, "{\"cmd\":\"ping\"}");
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reply.size());
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty())
        state.counters["p50_us"] = us[us.size() / 2];
}
BENCHMARK(BM_IoPingAmongClosedConnections)->Arg(0)->Arg(2000)->Iterations(200)->UseRealTime();

}  // namespace
