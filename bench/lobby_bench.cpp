// The lobby connection on loopback: TCP + TLS + upgrade + "welcome" (target 100 ms), one idle
// pump of an open connection (it runs every frame; target 5 us), and the reading of a full lobby
// list of 4,092 bytes with 32 rooms on the UI thread (target 200 us). The lobby server is the test
// server, bound to 127.0.0.1; run inside tests/net/netns_run to keep it off the host's interfaces.
#include "psx/lobby.h"
#include "psx/lobby_conn.h"

#include "../tests/net/lobby_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool g_welcomed = false;

}  // namespace

extern "C" void __real_handle_server_json(const char* json);

extern "C" void __wrap_handle_server_json(const char* json)
{
    if (std::strstr(json, "\"op\":\"welcome\""))
        g_welcomed = true;
}

namespace {

bool pump_until_welcome()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Pumps as a frame loop would, without starving the worker and the server of the CPU.
    while (!g_welcomed && std::chrono::steady_clock::now() < end) {
        psx_lobby_pump();
        if (!g_welcomed)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return g_welcomed;
}

void connect_to_welcome(benchmark::State& state, const char* scheme)
{
    lobby_fixture::test_pki();
    lobby_fixture::LobbyServer server({"--cert", lobby_fixture::test_pki().good});
    if (!server.running()) {
        state.SkipWithError("lobby_server did not start");
        return;
    }
    const std::string url = server.url(scheme);
    for (auto _ : state) {
        g_welcomed = false;
        psx_lobby_connect(url.c_str());
        if (!pump_until_welcome()) {
            state.SkipWithError("no welcome");
            break;
        }
        state.PauseTiming();
        psx_lobby_disconnect();
        state.ResumeTiming();
    }
}

void BM_LobbyConnectPlain(benchmark::State& state) { connect_to_welcome(state, "ws"); }
void BM_LobbyConnectTls(benchmark::State& state) { connect_to_welcome(state, "wss"); }
BENCHMARK(BM_LobbyConnectPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LobbyConnectTls)->Unit(benchmark::kMillisecond);

void BM_LobbyIdlePump(benchmark::State& state)
{
    lobby_fixture::LobbyServer server({"--cert", lobby_fixture::test_pki().good});
    g_welcomed = false;
    psx_lobby_connect(server.url(state.range(0) ? "wss" : "ws").c_str());
    if (!pump_until_welcome()) {
        state.SkipWithError("no welcome");
        return;
    }
    for (auto _ : state)
        psx_lobby_pump();
    psx_lobby_disconnect();
}
BENCHMARK(BM_LobbyIdlePump)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The largest list a server sends: 32 rooms of the local game padded to 4,092 bytes.
std::string full_lobby_list()
{
    std::string rooms;
    for (int i = 0; i < 32; ++i) {
        const std::string n = std::to_string(i);
        rooms += std::string(i ? "," : "") + "{\"lobby_id\":\"L" + n + "\",\"name\":\"Room " + n +
                 "\",\"game_name\":\"Fight\",\"game_version\":\"1.0\","
                 "\"host_endpoint\":\"10.0.0." + n + ":7777\"}";
    }
    std::string text = "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"Ann\",\"game_name\":\"Fight\"}],"
                       "\"pad\":\"\",\"lobbies\":[" + rooms + "]}";
    if (text.size() < 4092)
        text.insert(text.find("\"pad\":\"") + 7, std::string(4092 - text.size(), 'x'));
    return text;
}

void BM_LobbyListParse(benchmark::State& state)
{
    const std::string text = full_lobby_list();
    psx_lobby_set_game_identity("Fight", "1.0");
    for (auto _ : state)
        __real_handle_server_json(text.c_str());
    if (text.size() != 4092 || psx_lobby_list_count() != 32)
        state.SkipWithError("the list is not 32 rooms in 4,092 bytes");
}
BENCHMARK(BM_LobbyListParse)->Unit(benchmark::kMicrosecond);

}  // namespace
