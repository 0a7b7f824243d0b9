// Accuracy of the three round-trip measurements against a path that costs 40 ms: a responder that
// holds every ping 40 ms before it answers and reports no hold, so the wait counts as path time.
// Each benchmark reports the measured round trip as "rtt_ms" and fails outside 40 +- 3 ms. Every
// socket binds 127.0.0.1 and no STUN server is asked; run inside tests/net/netns_run.
#include "psx/rnet_host_ice.h"
#include "psx/rnet_os.h"
#include "psx/rnet_rtt_probe.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

constexpr uint64_t kPathMs = 40;
constexpr int kTolerance = 3;

// Both ends count as a pass: 37 and 43 are accepted, 36 and 44 are not, and so is a failed reading
// such as -1.
bool within(int rtt) { return rtt >= int(kPathMs) - kTolerance && rtt <= int(kPathMs) + kTolerance; }

// Pongs waiting for their due time: the responder's side of a 40 ms path.
struct Delayed {
    // On the rnet_os_monotonic_ms scale: a ping that arrived at 1000 is due at 1040.
    uint64_t due;
    std::string text;
};

// Answers ICE round-trip pings of one tag after 40 ms with hold 0.
struct SlowIceResponder {
    // Must be exactly seven characters, because serve compares seven and takes the eighth as the
    // message type.
    const char* tag;
    std::deque<Delayed> pending;
    int sent = 0;
    // Never blocks: it drains what has arrived, then sends what is due, so the caller has to keep
    // calling it. Testing only the front of the queue is enough while pings are queued in order of
    // arrival.
    void serve(RNetIceAgent* agent)
    {
        uint8_t buf[64];
        int n = 0;
        uint64_t arrival = 0;
        while (rnet_ice_agent_recv_at(agent, buf, sizeof buf - 1, &n, &arrival) == 0) {
            buf[n] = 0;
            const char* text = reinterpret_cast<const char*>(buf);
            // More than eight bytes means that at least one character follows the tag and the P.
            // With tag RNETIR2, "RNETIR2P123" is answered by "RNETIR2Q123 0": the stamp goes back
            // unchanged and the final 0 is the hold.
            if (n > 8 && std::strncmp(text, tag, 7) == 0 && text[7] == 'P') {
                const unsigned long long stamp = std::strtoull(text + 8, nullptr, 10);
                pending.push_back({arrival + kPathMs, std::string(tag) + "Q" + std::to_string(stamp) + " 0"});
            }
        }
        const uint64_t now = rnet_os_monotonic_ms();
        while (!pending.empty() && pending.front().due <= now) {
            const std::string& t = pending.front().text;
            rnet_ice_agent_send(agent, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
            pending.pop_front();
            // Counts pongs handed to the agent, whatever the send returned; BM_HostHubRtt watches
            // it to see that a ping was answered.
            ++sent;
        }
    }
};

RNetIceSignal as_remote(RNetIceSignal s)
{
    // Relies on each remote kind being numbered one above its local kind. Other kinds pass
    // unchanged, and the caller's signal is untouched because s is a copy.
    if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION || s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
        ++s.kind;
    return s;
}

void BM_UdpProbeRtt(benchmark::State& state)
{
    RNetRttProbe* probe = nullptr;
    if (rnet_rtt_probe_open(&probe, nullptr) != 0) {
        state.SkipWithError("no probe socket");
        return;
    }
    RNetSocket responder = rnet_os_socket_create_dgram();
    sockaddr_in at{};
    rnet_os_resolve_sockaddr("127.0.0.1", 0, &at);
    rnet_os_bind(responder, &at);
    socklen_t len = sizeof at;
    // Binding to port 0 lets the system choose a port, so the address has to be read back after
    // the bind and before the peer string is built.
    getsockname(responder, reinterpret_cast<sockaddr*>(&at), &len);
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    rnet_rtt_probe_set_peer(probe, peer.c_str());
    std::atomic<bool> stop{false};
    // Echoes each ping as a pong 40 ms after it arrived.
    std::thread slow([&] {
        char buf[300];
        while (!stop) {
            // The 5 ms timeout lets the thread see stop even when no more pings come.
            if (rnet_os_poll_recv(responder, 5) != 1)
                continue;
            sockaddr_in from{};
            int wb = 0;
            const int n = rnet_os_recvfrom(responder, buf, sizeof buf - 1, &from, &wb);
            if (n <= 0)
                continue;
            buf[n] = 0;
            const uint64_t arrival = rnet_os_monotonic_ms();
            std::string text(buf);
            const size_t at_ping = text.find("\nPING\n");
            if (at_ping == std::string::npos)
                continue;
            text.replace(at_ping, 6, "\nPONG\n");
            // The thread serves one ping at a time, and another one arriving during this wait
            // would be stamped late. That does not matter here because the benchmark sends a ping
            // only after the previous pong has been read.
            while (rnet_os_monotonic_ms() < arrival + kPathMs)
                rnet_os_sleep_micros(200);
            rnet_os_sendto(responder, text.data(), int(text.size()), &from);
        }
    });
    // Starts at the ideal value, so any deviation replaces it. Readings of 41, 38 and 42 leave 38:
    // it is further off than 41, and 42 only ties with it.
    int worst = int(kPathMs), last = -1;
    for (auto _ : state) {
        rnet_rtt_probe_ping(probe);
        int rtt = -1;
        while (rnet_rtt_probe_pump(probe, &rtt) != 1)
            rnet_os_poll_recv(probe->sock, 5);
        last = rtt;
        if (std::abs(rtt - int(kPathMs)) > std::abs(worst - int(kPathMs)))
            worst = rtt;
    }
    stop = true;
    // The thread uses the socket and the stop flag, so it has to end before the socket is
    // destroyed.
    slow.join();
    rnet_os_socket_destroy(&responder);
    rnet_rtt_probe_close(&probe);
    state.counters["rtt_ms"] = last;
    state.counters["worst_ms"] = worst;
    if (!within(worst))
        state.SkipWithError(("UDP probe read " + std::to_string(worst) + " ms").c_str());
}
BENCHMARK(BM_UdpProbeRtt)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IceProbeRtt(benchmark::State& state)
{
    std::deque<RNetIceSignal> from_probe, from_agent;
    RNetIceConfig pc{};
    pc.bind_address = "127.0.0.1";
    pc.offerer = 1;
    RNetIceConfig ac = pc;
    ac.offerer = 0;
    RNetIceRtt* probe = nullptr;
    // A lambda without captures converts to the plain callback pointer, so the queue travels
    // through the user argument. The signal is copied into it.
    rnet_ice_rtt_open(
        &probe, &pc, [](const RNetIceSignal* s, void* u) { static_cast<std::deque<RNetIceSignal>*>(u)->push_back(*s); },
        &from_probe);
    RNetIceAgent* agent = rnet_ice_agent_create(
        &ac, [](const RNetIceSignal* s, void* u) { static_cast<std::deque<RNetIceSignal>*>(u)->push_back(*s); },
        &from_agent);
    if (!probe || !agent) {
        state.SkipWithError("no ICE agents");
        return;
    }
    rnet_ice_agent_start_gathering(agent);
    SlowIceResponder slow{"RNETIR2", {}, 0};
    // One thread drives both ends. The first two calls may queue signals, which are then carried
    // across by hand, and the responder answers last.
    auto step = [&] {
        rnet_ice_rtt_pump(probe);
        rnet_ice_agent_poll(agent);
        for (; !from_probe.empty(); from_probe.pop_front()) {
            const RNetIceSignal s = as_remote(from_probe.front());
            rnet_ice_agent_push_signal(agent, &s);
        }
        for (; !from_agent.empty(); from_agent.pop_front()) {
            const RNetIceSignal s = as_remote(from_agent.front());
            rnet_ice_rtt_push_signal(probe, &s);
        }
        slow.serve(agent);
        rnet_os_sleep_micros(500);
    };
    for (auto _ : state) {
        // Waits for one new sample, for at most 5 s. The first iteration also includes connecting,
        // so the result is the counter and not the benchmark's time.
        const int before = rnet_ice_rtt_samples(probe);
        const uint64_t end = rnet_os_monotonic_ms() + 5000;
        while (rnet_ice_rtt_samples(probe) == before && rnet_os_monotonic_ms() < end)
            step();
    }
    const int rtt = rnet_ice_rtt_ms(probe);
    state.counters["rtt_ms"] = rtt;
    state.counters["samples"] = rnet_ice_rtt_samples(probe);
    rnet_ice_rtt_close(&probe);
    rnet_ice_agent_destroy(agent);
    if (!within(rtt))
        state.SkipWithError(("ICE probe read " + std::to_string(rtt) + " ms").c_str());
}
BENCHMARK(BM_IceProbeRtt)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

struct HubLink {
    std::deque<std::pair<int, std::string>> to_guest;  // (type, text)
};

void BM_HostHubRtt(benchmark::State& state)
{
    // Stays set until both the hub and the agent are destroyed.
    setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
    HubLink link;
    RNetHostIcePlanPeer guest{"g1", 1};
    RNetHostIcePlan plan{};
    plan.active = 1;
    plan.is_host = 1;
    plan.peers = &guest;
    plan.peer_count = 1;
    plan.bind_address = "127.0.0.1";
    plan.signal_fn = [](const char*, int type, int, const char* text, void* u) {
        static_cast<HubLink*>(u)->to_guest.emplace_back(type, text);
        return 0;
    };
    // The hub's callback writes into link, and each update reads plan and, through it, guest, so
    // all three have to outlive the hub.
    plan.user = &link;
    RNetHostIce* hub = rnet_host_ice_create();
    std::deque<RNetIceSignal> from_guest;
    RNetIceConfig gc{};
    gc.bind_address = "127.0.0.1";
    gc.offerer = 1;
    RNetIceAgent* agent = rnet_ice_agent_create(
        &gc, [](const RNetIceSignal* s, void* u) { static_cast<std::deque<RNetIceSignal>*>(u)->push_back(*s); },
        &from_guest);
    rnet_ice_agent_start_gathering(agent);
    SlowIceResponder slow{"RNETHP1", {}, 0};
    auto step = [&] {
        rnet_host_ice_update(hub, &plan);
        rnet_ice_agent_poll(agent);
        for (; !from_guest.empty(); from_guest.pop_front()) {
            const RNetIceSignal& s = from_guest.front();
            // Guest kinds travel as kind + 130, under the same peer name and number as in the
            // plan.
            rnet_host_ice_push_signal(hub, "g1", 1, int(s.kind) + 130, 1, s.text);
        }
        for (; !link.to_guest.empty(); link.to_guest.pop_front()) {
            RNetIceSignal s{};
            // Undoes the 130 offset and turns local into remote in one step: type 131 becomes 2,
            // not 1. Type 135 gets no such shift and becomes 5.
            s.kind = uint32_t(link.to_guest.front().first == 135 ? 5 : link.to_guest.front().first - 129);
            std::snprintf(s.text, sizeof s.text, "%s", link.to_guest.front().second.c_str());
            rnet_ice_agent_push_signal(agent, &s);
        }
        slow.serve(agent);
        rnet_os_sleep_micros(500);
    };
    for (auto _ : state) {
        // One ping a second: each iteration waits for the next pong and lets the hub read it.
        const int before = slow.sent;
        const uint64_t end = rnet_os_monotonic_ms() + 5000;
        while (slow.sent == before && rnet_os_monotonic_ms() < end)
            step();
        // The sent count rises when the pong leaves, not when the hub has read it. Forty steps
        // with 500 microsecond sleeps give it about 20 ms to arrive.
        for (int i = 0; i < 40; ++i)
            step();
    }
    const int rtt = rnet_host_ice_peer_rtt_ms(hub, 1);
    state.counters["rtt_ms"] = rtt;
    rnet_host_ice_destroy(&hub);
    rnet_ice_agent_destroy(agent);
    unsetenv("RNET_HOST_ICE_NO_STUN");
    if (!within(rtt))
        state.SkipWithError(("host hub read " + std::to_string(rtt) + " ms").c_str());
}
// With about one ping a second, a fixed count keeps the run to a few seconds.
BENCHMARK(BM_HostHubRtt)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
