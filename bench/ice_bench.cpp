// ICE agents on loopback: gathering start to completed over host candidates and through a TURN
// server, and a steady 10,000 datagrams a second drained by a main thread that polls every 1 ms.
// Everything binds 127.0.0.1; run inside tests/net/netns_run to keep it off the host's interfaces.
#include "psx/rnet_ice.h"

#include "../tests/net/turn_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The agent takes a plain function and a user pointer, so emit is static and finds its queue
// through user. The signal is copied, so the queue doesn't depend on the pointer after the call.
struct Outbox {
    std::deque<RNetIceSignal> signals;
    static void emit(const RNetIceSignal* s, void* user) { static_cast<Outbox*>(user)->signals.push_back(*s); }
};

// Two agents joined in one process, with the outboxes as the signalling channel. Each agent is
// given the address of its outbox, so a Pair must stay where it was built.
struct Pair {
    Outbox out[2];
    RNetIceAgent* agent[2] = {};
    explicit Pair(uint16_t turn_port)
    {
        for (int i = 0; i < 2; ++i) {
            RNetIceConfig c{};
            c.bind_address = "127.0.0.1";
            c.offerer = i == 0;
            if (turn_port) {
                c.turn_host = "127.0.0.1";
                c.turn_port = turn_port;
                c.turn_user = "u";
                c.turn_pass = "p";
                // Keeps the two from meeting over loopback host candidates, which would bypass the
                // server being measured.
                c.force_relay = 1;
            }
            agent[i] = rnet_ice_agent_create(&c, Outbox::emit, &out[i]);
        }
    }
    ~Pair()
    {
        // The destructor body runs before the outboxes are destroyed, so a signal emitted during
        // teardown still has a queue.
        rnet_ice_agent_destroy(agent[0]);
        rnet_ice_agent_destroy(agent[1]);
    }
    void pump()
    {
        for (int i = 0; i < 2; ++i) {
            rnet_ice_agent_poll(agent[i]);
            while (!out[i].signals.empty()) {
                RNetIceSignal s = out[i].signals.front();
                out[i].signals.pop_front();
                // What is local to the sender is remote to the receiver. The increment relies on
                // each remote kind having the value just after its local one; other kinds pass
                // unchanged.
                if (s.kind == RNET_ICE_SIG_LOCAL_DESCRIPTION || s.kind == RNET_ICE_SIG_LOCAL_CANDIDATE)
                    ++s.kind;
                rnet_ice_agent_push_signal(agent[1 - i], &s);
            }
        }
    }
    // Both agents must show the state at the same check. The 1 ms sleep between checks also limits
    // how finely the gathering time can be resolved.
    bool wait_state(int state, int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pump();
            if (rnet_ice_agent_state(agent[0]) == state && rnet_ice_agent_state(agent[1]) == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

void gather_to_completed(benchmark::State& state, uint16_t turn_port)
{
    for (auto _ : state) {
        Pair p(turn_port);
        auto start = Clock::now();
        // Only the offerer is started here; the other agent takes part through the signals that
        // wait_state pumps across.
        rnet_ice_agent_start_gathering(p.agent[0]);
        if (!p.wait_state(RNET_ICE_COMPLETED, 5000)) {
            state.SkipWithError("agents did not complete");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_IceGatherToCompletedHost(benchmark::State& state) { gather_to_completed(state, 0); }
BENCHMARK(BM_IceGatherToCompletedHost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IceGatherToCompletedTurn(benchmark::State& state)
{
    turn_fixture::TurnServer turn;
    if (!turn.running()) {
        state.SkipWithError("turnserver did not start");
        return;
    }
    gather_to_completed(state, turn.port());
}
BENCHMARK(BM_IceGatherToCompletedTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One second per iteration: 10 datagrams of 64 bytes sent and the receiver drained every 1 ms.
void BM_IceStreamTenThousandPerSecond(benchmark::State& state)
{
    Pair p(0);
    rnet_ice_agent_start_gathering(p.agent[0]);
    if (!p.wait_state(RNET_ICE_COMPLETED, 5000)) {
        state.SkipWithError("agents did not connect");
        return;
    }
    uint8_t data[64] = {};
    uint8_t buf[RNET_ICE_DATAGRAM_BYTES];
    uint64_t sent = 0, received = 0;
    for (auto _ : state) {
        auto tick = Clock::now();
        for (int ms = 0; ms < 1000; ++ms) {
            // A refused or short send isn't counted in sent, so it doesn't show up as lost.
            for (int k = 0; k < 10; ++k)
                sent += rnet_ice_agent_send(p.agent[0], data, sizeof data) == int(sizeof data);
            int n = 0;
            while (rnet_ice_agent_recv(p.agent[1], buf, sizeof buf, &n) == 0)
                ++received;
            // The deadline advances from the previous deadline, not from the wake-up, so late
            // wakes don't add up: 1000 ticks of 10 sends make 10,000 a second.
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
        }
    }
    // Gives datagrams still on their way time to arrive; without it they would count as lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int n = 0;
    while (rnet_ice_agent_recv(p.agent[1], buf, sizeof buf, &n) == 0)
        ++received;
    state.counters["sent"] = double(sent);
    state.counters["lost"] = double(sent - received);
    state.counters["ring_drops"] = double(rnet_ice_agent_recv_drops(p.agent[1]));
}
BENCHMARK(BM_IceStreamTenThousandPerSecond)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
