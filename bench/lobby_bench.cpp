// The lobby connection on loopback: TCP + TLS + upgrade + "welcome" (target 100 ms), one idle
// pump of an open connection (it runs every frame; target 5 us), the reading of a full lobby
// list of 4,092 bytes with 32 rooms on the UI thread (target 200 us), and one pump of a host
// waiting in a room of 8 members with its ICE hub, its round-trip probe and the list's probes
// running (target 1 ms). The lobby server is the test
// server, bound to 127.0.0.1; run inside tests/net/netns_run to keep it off the host's interfaces.
#include "psx/lobby.h"
#include "psx/lobby_conn.h"
#include "psx/rnet_host_ice.h"

#include "../tests/net/lobby_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool g_welcomed = false;
// Server messages reach the client only while a benchmark needs its state from them.
bool g_forward = false;

}  // namespace

extern "C" void __real_handle_server_json(const char* json);

extern "C" void __wrap_handle_server_json(const char* json)
{
    if (std::strstr(json, "\"op\":\"welcome\""))
        g_welcomed = true;
    if (g_forward)
        __real_handle_server_json(json);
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

// The room as the server would push it: the local player hosts seven guests and relays for them
// over ICE, so the hub keeps an agent per guest (each waiting for its guest's offer).
std::string eight_member_room()
{
    std::string slots = "{\"slot\":0,\"player_id\":\"" + std::string(psx_lobby_player_id()) + "\"}";
    for (int i = 1; i < 8; ++i)
        slots += ",{\"slot\":" + std::to_string(i) + ",\"player_id\":\"g" + std::to_string(i) + "\"}";
    return "{\"op\":\"lobby_update\",\"host_player_id\":\"" + std::string(psx_lobby_player_id()) +
           "\",\"host_endpoint\":\"127.0.0.1:47001\",\"guest_endpoint\":\"127.0.0.1:47002\",\"player_count\":8,"
           "\"max_slots\":8,\"match_caps\":{\"input_delay\":3,\"relay\":\"host\",\"relay_via\":\"ice\"},"
           "\"slots\":[" + slots + "],\"spectators\":[]}";
}

// Rooms whose hosts never answer, so every list keeps its measurement running to the deadline.
std::string silent_lobby_list()
{
    std::string rooms;
    for (int i = 0; i < 32; ++i)
        rooms += std::string(i ? "," : "") + "{\"lobby_id\":\"S" + std::to_string(i) +
                 "\",\"game_name\":\"Fight\",\"game_version\":\"1.0\",\"host_endpoint\":\"127.0.0.1:" +
                 std::to_string(47100 + i) + "\",\"lan_endpoints\":[\"127.0.0.2:" + std::to_string(47100 + i) + "\"]}";
    return "{\"op\":\"lobby_list\",\"lobbies\":[" + rooms + "]}";
}

void BM_LobbyWaitingRoomPump(benchmark::State& state)
{
    lobby_fixture::LobbyServer server({"--turn-secret", "bench", "--turn-host", "127.0.0.1", "--turn-port", "47099",
                                       "--stun-host", "127.0.0.1", "--stun-port", "47099", "--turn-need-account", "0"});
    g_welcomed = false;
    g_forward = true;
    psx_lobby_set_game_identity("Fight", "1.0");
    psx_lobby_connect(server.url("ws").c_str());
    if (!pump_until_welcome() || psx_lobby_create("Bench", nullptr, nullptr, "", "127.0.0.1:47001", nullptr) != 0) {
        state.SkipWithError("no room");
        g_forward = false;
        return;
    }
    for (int i = 0; i < 200 && !psx_lobby_in_lobby(); ++i) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    __real_handle_server_json(eight_member_room().c_str());
    const std::string list = silent_lobby_list();
    __real_handle_server_json(list.c_str());
    // Let the hub make its agents before measuring.
    for (int i = 0; i < 100; ++i) {
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    RNetHostIceStatus hub{};
    psx_lobby_host_ice_status(&hub);
    uint64_t n = 0;
    for (auto _ : state) {
        psx_lobby_pump();
        if (++n % 256 == 0) {
            state.PauseTiming();
            __real_handle_server_json(list.c_str());
            state.ResumeTiming();
        }
    }
    state.counters["hub_mode"] = hub.mode;
    state.counters["hub_peers"] = hub.peer_count;
    state.counters["turn_ok"] = psx_lobby_turn_credentials()->ok;
    state.counters["members"] = psx_lobby_member_count();
    g_forward = false;
    psx_lobby_disconnect();
}
BENCHMARK(BM_LobbyWaitingRoomPump)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
