// Netplay start to a running match on loopback: the host's psx_netplay_start and a guest session
// of the library dialling it, pumped until both run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "psx/netplay.h"
#include "psx/netplay_session.h"

namespace {

// Binding with port 0 makes the kernel pick an unused port, and getsockname reads the choice back.
// The socket is closed before the return so that the host can bind the same number itself.
uint16_t free_udp_port()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer, so it must be set before the call.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Each frame the guest offers is valid and carries a zeroed payload of 8 bytes; only the tick
// number changes.
void guest_sample(uint32_t tick, RNetInputFrame* out, void*)
{
    *out = RNetInputFrame{};
    out->tick = tick;
    out->payload_len = 8;
    out->valid = 1;
}
void guest_publish(uint32_t, const RNetInputFrame*, uint32_t, void*) {}

void BM_NetplayStartToRunning(benchmark::State& state)
{
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    for (auto _ : state) {
        PsxNetplayConfig cfg;
        psx_netplay_config_defaults(&cfg);
        cfg.enabled = 1;
        std::snprintf(cfg.bind, sizeof cfg.bind, "127.0.0.1:%u", free_udp_port());
        RNetSessionConfig gc{};
        gc.seats = 2;
        gc.local_slot = 1;
        gc.input_delay = 2;
        gc.input_redundancy = 3;
        gc.session_id = 1;
        gc.magic = 0x524E4554;
        RNetSessionCallbacks cb{};
        cb.sample_local = guest_sample;
        cb.publish = guest_publish;
        RNetSession* guest = rnet_session_create(&gc, &cb);
        // The host starts first, and if that fails the guest does not dial at all. The guest dials
        // the same address the host was given in cfg.bind.
        if (psx_netplay_start(&cfg) != 0 || rnet_session_start_lan(guest, "127.0.0.1:0", cfg.bind) != 0) {
            state.SkipWithError("start failed");
            rnet_session_destroy(guest);
            break;
        }
        RNetSession* host = psx_netplay_session();
        // Either side may reach running first, so both are pumped until the slower one is there.
        while (!psx_netplay_is_running() || !rnet_session_is_running(guest)) {
            rnet_session_pump(host);
            rnet_session_pump(guest);
            rnet_session_wait_recv(host, 1);
        }
        // Only the teardown is left out of the time; the port lookup and both configurations
        // count.
        state.PauseTiming();
        psx_netplay_shutdown();
        rnet_session_destroy(guest);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NetplayStartToRunning)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
