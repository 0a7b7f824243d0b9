// The LAN lobby host's step with seven live guests: publishing the full state (a revision 5 update
// near its 2,304-byte buffer and the two older ones to each guest), alone and from the pump.
#include "host/host_paths.h"
#include "host/lan_lobby.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Must stay equal to the port in the endpoint string given to ae_np_lan_host_create, since send()
// aims each guest's datagrams here.
constexpr uint16_t kPort = 47791;

struct Lobby {
    std::filesystem::path dir;
    int guests[7];
    Lobby()
    {
        char tmpl[] = "/tmp/velmora_lan_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        host_paths_override_exe_dir(dir);
        ae_np_lan_host_create("Bench", "Fight", "127.0.0.1:47791", "", "Host", 8);
        ae_np_lan_udp_pump();
        for (int i = 0; i < 7; ++i) {
            // Non-blocking, because drain() reads until recv fails on an empty queue; a blocking
            // socket would hang there.
            guests[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            // Each guest gets its own id and its own 240-letter line: guest 3 sends "id3" and 240
            // times 'd'. The pump benchmark later names the same "id3" in its offer.
            std::string join = "VEXA3 JOIN\nid" + std::to_string(i) + "\n" + std::string(240, char('a' + i)) + "\n\n";
            send(i, join);
        }
        // Fifty pumps with a 1 ms sleep after each give the seven joins at least 50 ms to arrive
        // and be answered before anything is measured.
        for (int k = 0; k < 50; ++k) {
            ae_np_lan_udp_pump();
            usleep(1000);
        }
        drain();
    }
    ~Lobby()
    {
        ae_np_lan_host_close();
        for (int fd : guests)
            close(fd);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void send(int i, const std::string& text)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(guests[i], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Empties the seven receive queues. Left unread, the published updates would pile up over the
    // iterations until the kernel dropped new ones.
    void drain()
    {
        char buf[9000];
        for (int fd : guests)
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
    }
};

void BM_LanPublishToSevenGuests(benchmark::State& state)
{
    Lobby lobby;
    AeLanLobbyState s;
    ae_np_read_lan_state(s);
    char u5[2304];
    // Formatted once, outside the timed loop, only to report the size of the revision 5 text.
    state.counters["update_bytes"] = double(ae_np_lan_format_update(5, u5, sizeof u5, s));
    for (auto _ : state) {
        ae_np_lan_send_update_to_peers(s);
        state.PauseTiming();
        lobby.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LanPublishToSevenGuests)->Unit(benchmark::kMicrosecond);

// A memory-card offer arrives: the host stores it and publishes the state to all seven guests.
void BM_LanPumpPublishingToSevenGuests(benchmark::State& state)
{
    Lobby lobby;
    int flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The last field alternates 1, 0, 1, so no offer repeats the one before it.
        lobby.send(3, "VEXA5 MEMCARD\nid3\n1\n" + std::to_string(flip ^= 1) + "\n");
        // Leaves the datagram time to reach the host's socket, so the timed pump finds it waiting.
        usleep(200);
        state.ResumeTiming();
        ae_np_lan_udp_pump();
        state.PauseTiming();
        lobby.drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LanPumpPublishingToSevenGuests)->Unit(benchmark::kMicrosecond);

}  // namespace
