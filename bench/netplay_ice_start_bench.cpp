// Online starts between two runner processes seated in a room of the test lobby server, coturn
// beside it: the time from the netplay start to a running session, the slower peer's, over the
// waiting room's adopted ICE connections and with a fresh agent of the session's own. Run inside
// tests/net/netns_run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/lobby_fixture.h"
#include "net/peer_process.h"
#include "net/turn_fixture.h"

namespace {

struct Servers {
    turn_fixture::TurnServer turn{"velmora-secret"};
    std::unique_ptr<lobby_fixture::LobbyServer> lobby;
    Servers()
    {
        if (!turn.running())
            return;
        const std::string port = std::to_string(turn.port());
        lobby = std::make_unique<lobby_fixture::LobbyServer>(std::vector<std::string>{
            "--turn-secret", "velmora-secret", "--turn-host", "127.0.0.1", "--turn-port", port, "--stun-host",
            "127.0.0.1", "--stun-port", port, "--turn-need-account", "0"});
    }
    bool running() const { return lobby && lobby->running(); }
};

// "running after N ms" of a runner's output, or -1.
long running_after(const std::string& text)
{
    const std::string key = "velmora: netplay running after ";
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

void online_start(benchmark::State& state, bool relay_ice)
{
    static Servers servers;
    if (!servers.running()) {
        state.SkipWithError("coturn or the lobby server did not start");
        return;
    }
    // Runners leave their run reports in the working folder.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/np_ice_bench_XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    std::filesystem::current_path(dir);
    setenv("RNET_HOST_ICE_BIND", "127.0.0.1", 1);
    int room = 0;
    long worst = 0;
    for (auto _ : state) {
        const std::string name = std::string(relay_ice ? "hub" : "ice") + std::to_string(room++);
        std::vector<std::string> common{"--netplay", "--exe", PAD_FOLD_EXE, "--net-pads", "7", "--net-ticks", "1",
                                        "--net-lobby", servers.lobby->url(), "--net-lobby-room", name};
        if (relay_ice)
            common.push_back("--net-lobby-relay-ice");
        std::vector<std::string> host_args = common;
        host_args.push_back("--net-lobby-host");
        Child host = spawn_program(PSX_CORE_RUN_EXE, host_args, true);
        Child guest = spawn_program(PSX_CORE_RUN_EXE, common, true);
        const bool ended = read_all({&host, &guest}, std::chrono::steady_clock::now() + std::chrono::seconds(60));
        const int h = finish(host), g = finish(guest);
        const long ms = std::max(running_after(host.text), running_after(guest.text));
        if (!ended || h != 0 || g != 0 || running_after(host.text) < 0 || running_after(guest.text) < 0) {
            state.SkipWithError("a runner did not reach a running match");
            break;
        }
        worst = std::max(worst, ms);
        state.SetIterationTime(double(ms) / 1000.0);
    }
    state.counters["worst_ms"] = double(worst);
}

void BM_IceHubAdoptedStartToRunning(benchmark::State& state) { online_start(state, true); }
void BM_IceSingleAgentStartToRunning(benchmark::State& state) { online_start(state, false); }

BENCHMARK(BM_IceHubAdoptedStartToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_IceSingleAgentStartToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
