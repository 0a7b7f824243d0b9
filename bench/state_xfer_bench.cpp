// How long a 4.5 MiB machine state takes between two peer sessions over loopback UDP, clean and
// through the link simulator with 10% loss. Real clock; each iteration is one whole transfer from
// begin until the receiver holds the verified blob and the sender has seen every acknowledgement.
#include "psx/rnet_session.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Joins two sessions in one process over loopback and passes a blob from session 0 to session 1,
// timing each transfer. Pair creates, starts and destroys the sessions, and its pump drives both
// from the calling thread, during the handshake as well as the transfer. The input callbacks do
// the minimum: this one reports a two-byte payload, and publish ignores what it is given.
void sample(uint32_t, RNetInputFrame* out, void*) { out->payload_len = 2; }
void publish(uint32_t, const RNetInputFrame*, uint32_t, void*) {}

constexpr uint32_t kStateBytes = 4608u * 1024u;

struct Pair {
    RNetSession* s[2] = {};

    // Creates both sessions before starting either, then crosses their ports: with base 47811,
    // session 0 binds 47811 and talks to 47812, and session 1 does the reverse. It gives up after
    // 5000 pumps if the two are not both running.
    bool start(uint16_t base_port)
    {
        RNetSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        for (int i = 0; i < 2; ++i) {
            RNetSessionConfig c{};
            c.seats = 2;
            c.local_slot = uint8_t(i);
            c.input_delay = 2;
            c.session_id = 0xBE7C;
            c.magic = RNET_WIRE_MAGIC;
            s[i] = rnet_session_create(&c, &cb);
            if (!s[i])
                return false;
        }
        for (int i = 0; i < 2; ++i) {
            const std::string bind = "127.0.0.1:" + std::to_string(base_port + i);
            const std::string peer = "127.0.0.1:" + std::to_string(base_port + 1 - i);
            if (rnet_session_start_lan(s[i], bind.c_str(), peer.c_str()) != 0)
                return false;
        }
        for (int n = 0; n < 5000; ++n) {
            if (rnet_session_is_running(s[0]) && rnet_session_is_running(s[1]))
                return true;
            pump();
        }
        return false;
    }
    // The wait is on session 1, the receiving end in run; session 0 is pumped without a wait of
    // its own.
    void pump()
    {
        rnet_session_wait_recv(s[1], 1);
        rnet_session_pump(s[0]);
        rnet_session_pump(s[1]);
    }
    ~Pair()
    {
        rnet_session_destroy(s[0]);
        rnet_session_destroy(s[1]);
    }
};

void run(benchmark::State& state, const char* loss, uint16_t port)
{
    // The loss setting is process-wide, so it is removed once the sessions have started and does
    // not carry over into a later benchmark.
    if (loss)
        setenv("RNET_SIM_LOSS_PCT", loss, 1);
    Pair p;
    const bool ok = p.start(port);
    unsetenv("RNET_SIM_LOSS_PCT");
    if (!ok) {
        state.SkipWithError("sessions did not start");
        return;
    }
    std::vector<uint8_t> blob(kStateBytes);
    // The shift happens before the cast, so each byte is bits 11 to 18 of the product: index 1
    // gives 0xEF.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = uint8_t(i * 2654435761u >> 11);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (rnet_session_state_begin(p.s[0], 0, 0, blob.data(), kStateBytes) != 0) {
            state.SkipWithError("begin refused");
            return;
        }
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        // The sender is asked about pending receivers only when the receiver reports its blob
        // ready. Pumping goes on until both hold in the same round, since the last
        // acknowledgements still have to travel.
        while (!(rnet_session_state_take_ready(p.s[1], nullptr, nullptr, &data, &size) &&
                 rnet_session_state_pending_receivers(p.s[0]) == 0))
            p.pump();
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        if (size != kStateBytes)
            state.SkipWithError("wrong size");
        // Both ends are finished before the next begin, after t1 is taken, so the two counters
        // below leave this step out.
        rnet_session_state_finish(p.s[0], 0);
        rnet_session_state_finish(p.s[1], 0);
    }
    state.counters["s_per_state"] = seconds / double(state.iterations());
    // Five transfers in 0.5 s would give 0.1 s per state and 46080 KiB per second.
    state.counters["KiB_per_s"] = double(kStateBytes) / 1024.0 * double(state.iterations()) / seconds;
}

void BM_StateTransferUdp(benchmark::State& state) { run(state, nullptr, 47811); }
void BM_StateTransferUdpLoss10(benchmark::State& state) { run(state, "10", 47821); }

}  // namespace

BENCHMARK(BM_StateTransferUdp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StateTransferUdpLoss10)->Unit(benchmark::kMillisecond)->Iterations(3);
