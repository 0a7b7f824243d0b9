#include "netplay_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "psx/netplay.h"
#include "psx/netplay_session.h"
#include "psx/netplay_texts.h"
#include "psx/rnet_os.h"
#include "psx/sio.h"

namespace velmora::tools {

namespace {

constexpr uint64_t kLinkWaitMs = 20000;   // the other runner may start a little later
constexpr uint64_t kAdmitWaitMs = 10000;  // one tick without admission ends the run

// Why a start answered -3: the bind or the peer text, a socket, or the bind itself.
struct BindDiagnosis {
    int stage = 0;
    int error = 0;
};

BindDiagnosis diagnose_bind(const PsxNetplayConfig& cfg)
{
    BindDiagnosis d;
    char host[64];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (rnet_os_parse_hostport(cfg.bind, host, sizeof host, &port) != 0 ||
        rnet_os_resolve_sockaddr(host, port, &addr) != 0) {
        d.stage = 2;
        return d;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        d.stage = 3;
        d.error = errno;
        return d;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        d.stage = 1;
        d.error = errno;
    }
    ::close(fd);
    if (d.stage == 0 && cfg.peer[0]) {
        sockaddr_in peer{};
        if (rnet_os_parse_hostport(cfg.peer, host, sizeof host, &port) != 0 ||
            rnet_os_resolve_sockaddr(host, port, &peer) != 0)
            d.stage = 4;
    }
    return d;
}

void report_start_failure(int code, const PsxNetplayConfig& cfg)
{
    BindDiagnosis d;
    if (code == -3)
        d = diagnose_bind(cfg);
    const char* sys = d.error ? std::strerror(d.error) : "";
    char why[192];
    netplay_start_failure_text(code, 1, cfg.bind, cfg.peer, d.stage, d.error, sys, why, sizeof why);
    std::fprintf(stderr, "velmora: netplay start failed (%d) \u2014 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code, why,
                 sys[0] ? " [system: " : "", sys, sys[0] ? "]" : "", cfg.local_slot, cfg.bind, cfg.peer);
}

bool load_pads(const std::string& spec, bool& seeded, uint32_t& seed, std::vector<uint16_t>& script)
{
    seeded = !spec.empty() && spec.find_first_not_of("0123456789") == std::string::npos;
    if (seeded) {
        seed = uint32_t(std::strtoul(spec.c_str(), nullptr, 10));
        return true;
    }
    std::ifstream in(spec);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(line.c_str(), &end, 16);
        if (end == line.c_str() || v > 0xFFFF)
            return false;
        script.push_back(uint16_t(v));
    }
    return true;
}

}  // namespace

uint16_t netplay_seeded_buttons(uint32_t seed, uint32_t tick)
{
    uint32_t x = seed * 0x9E3779B9u ^ (tick + 1) * 0x85EBCA6Bu;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly released, with presses that last a few ticks.
    return uint16_t(0xFFFF & ~(x & 0x0F0F & (x >> 16)));
}

int netplay_run(const NetplayRun& run)
{
    bool seeded = false;
    uint32_t seed = 0;
    std::vector<uint16_t> script;
    if (!run.pads.empty() && !load_pads(run.pads, seeded, seed, script)) {
        std::fprintf(stderr, "velmora: %s: cannot read the netplay pads\n", run.pads.c_str());
        return 1;
    }
    const uint64_t t0 = rnet_os_monotonic_ms();
    const int code = psx_netplay_start(&run.config);
    if (code != 0) {
        report_start_failure(code, run.config);
        return 1;
    }
    RNetSession* s = psx_netplay_session();
    while (!psx_netplay_is_running()) {
        rnet_session_pump(s);
        if (rnet_os_monotonic_ms() - t0 > kLinkWaitMs) {
            std::fprintf(stderr, "velmora: netplay link not up after %llu ms\n",
                         static_cast<unsigned long long>(kLinkWaitMs));
            psx_netplay_shutdown();
            return 1;
        }
        rnet_session_wait_recv(s, 2);
    }
    std::printf("velmora: netplay running after %llu ms\n", static_cast<unsigned long long>(rnet_os_monotonic_ms() - t0));
    std::fflush(stdout);

    uint32_t hash = 2166136261u;
    const uint32_t delay = rnet_session_committed_delay(s);
    for (uint32_t tick = 0; tick < run.ticks; ++tick) {
        PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        if (seeded)
            pad.buttons = netplay_seeded_buttons(seed, tick);
        else if (tick < script.size())
            pad.buttons = script[tick];
        psx_netplay_stage_local(&pad);
        const uint64_t wait_from = rnet_os_monotonic_ms();
        while (!rnet_session_try_admit(s, tick)) {
            rnet_session_pump(s);
            if (rnet_session_peer_disconnected(s, 1500) || rnet_os_monotonic_ms() - wait_from > kAdmitWaitMs) {
                std::fprintf(stderr, "velmora: netplay tick %u was not admitted\n", tick);
                psx_netplay_shutdown();
                return 1;
            }
            rnet_session_wait_recv(s, 1);
        }
        // The first ticks carry the primed inputs of the delay, not the scripts.
        if (tick >= delay)
            for (int port = 0; port < 2; ++port) {
                const uint16_t b = sio_get_pad_buttons_slot(port);
                hash = (hash ^ (b & 0xFF)) * 16777619u;
                hash = (hash ^ (b >> 8)) * 16777619u;
            }
        rnet_session_advance(s);
    }
    // Lets the peer admit the last ticks before our goodbye arrives.
    const uint64_t linger = rnet_os_monotonic_ms();
    while (rnet_os_monotonic_ms() - linger < 200) {
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 5);
    }
    std::printf("velmora: netplay ticks=%u delay=%u pads=%08x\n", run.ticks, delay, hash);
    std::fflush(stdout);
    psx_netplay_shutdown();
    return 0;
}

}  // namespace velmora::tools
