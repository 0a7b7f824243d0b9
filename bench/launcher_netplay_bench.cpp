// The launcher netplay table's pump slot, once per launcher frame, with nothing joined and while
// hosting an idle LAN room (the room's file is read back and its beacon timer checked each frame).
// The room broadcasts its beacon, so that case runs only inside a network namespace without routes
// (tests/net/netns_run).
#include "host/host_paths.h"
#include "host/lan_lobby.h"
#include "host/launcher_netplay.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Folder {
    std::filesystem::path dir;
    Folder()
    {
        char tmpl[] = "/tmp/velmora_np_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        host_paths_override_exe_dir(dir);
        ae_np_fill_netplay_callbacks(&g_lnch_netplay_callbacks);
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// True when the routing table names no interface besides loopback.
bool isolated()
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);
    while (std::getline(routes, line))
        if (line.rfind("lo\t", 0) != 0)
            return false;
    return true;
}

void BM_PumpSlotIdle(benchmark::State& state)
{
    Folder f;
    RecompLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    for (auto _ : state)
        t.pump(t.ctx);
}
BENCHMARK(BM_PumpSlotIdle);

void BM_PumpSlotHostingIdleLanRoom(benchmark::State& state)
{
    if (!isolated()) {
        state.SkipWithError("run inside tests/net/netns_run: the room broadcasts its beacon");
        return;
    }
    Folder f;
    RecompLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    char endpoint[96] = "127.0.0.1:47811";
    if (t.create(t.ctx, "Bench", endpoint, "", nullptr, 1, 2) != 0) {
        state.SkipWithError("the LAN room could not be created");
        return;
    }
    for (auto _ : state)
        t.pump(t.ctx);
    t.leave(t.ctx);
}
BENCHMARK(BM_PumpSlotHostingIdleLanRoom);

}  // namespace
