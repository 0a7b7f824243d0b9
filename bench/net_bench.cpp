// Netplay datagram costs: decoding with the trailer check, the session key's seal on each
// datagram (target 1 us), and a loopback round trip through two transports.
#include "psx/rnet_proto.h"
#include "psx/rnet_seal.h"
#include "psx/rnet_transport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace {

void decode_input(benchmark::State& state, int frames, int payload)
{
    RNetInputFrame f[RNET_INPUT_MAX_FRAMES] = {};
    for (int i = 0; i < frames; ++i) {
        f[i].tick = uint32_t(i);
        f[i].payload_len = uint16_t(payload);
    }
    uint8_t buf[RNET_WIRE_BUFFER_BYTES];
    int n = rnet_proto_encode_input(buf, sizeof buf, RNET_WIRE_MAGIC, 1, 1, 0, 0, f, frames);
    auto m = std::make_unique<RNetWireMsg>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rnet_proto_decode(buf, n, RNET_WIRE_MAGIC, m.get()));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = n;
}

// Three frames of 8-byte pads: 64 bytes.
void BM_DecodeInput3Frames(benchmark::State& state) { decode_input(state, 3, 8); }
BENCHMARK(BM_DecodeInput3Frames);

// The largest INPUT: 21 frames of 32 bytes, 820 bytes.
void BM_DecodeInputLargest(benchmark::State& state) { decode_input(state, RNET_INPUT_MAX_FRAMES, 32); }
BENCHMARK(BM_DecodeInputLargest);

void BM_ChecksumLargest(benchmark::State& state)
{
    uint8_t buf[816] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(rnet_proto_checksum(buf, sizeof buf));
}
BENCHMARK(BM_ChecksumLargest);

// What a sealed session adds to one datagram: the sender's seal, or the receiver's check of it.
void seal_datagram(benchmark::State& state, bool open)
{
    uint8_t key[RNET_SEAL_KEY_BYTES];
    for (int i = 0; i < RNET_SEAL_KEY_BYTES; ++i)
        key[i] = uint8_t(i);
    RNetSealKey k;
    rnet_seal_key_init(&k, key);
    const int length = int(state.range(0));
    uint8_t buf[RNET_WIRE_BUFFER_BYTES + RNET_SEAL_TAG_BYTES] = {};
    rnet_seal_append(&k, buf, length, int(sizeof buf));
    for (auto _ : state) {
        benchmark::DoNotOptimize(open ? rnet_seal_open(&k, buf, length + RNET_SEAL_TAG_BYTES)
                                      : rnet_seal_append(&k, buf, length, int(sizeof buf)));
        benchmark::ClobberMemory();
    }
}

// 64 bytes: an INPUT of three pads; 820: the largest INPUT; 1150: a full state chunk.
void BM_SealDatagram(benchmark::State& state) { seal_datagram(state, false); }
BENCHMARK(BM_SealDatagram)->Arg(64)->Arg(820)->Arg(1150);
void BM_OpenSealedDatagram(benchmark::State& state) { seal_datagram(state, true); }
BENCHMARK(BM_OpenSealedDatagram)->Arg(64)->Arg(820)->Arg(1150);

// A 64-byte INPUT from a guest to a learning host and back, busy-polling both transports.
void BM_LoopbackRoundTrip(benchmark::State& state)
{
    RNetTransport host, guest;
    rnet_transport_init(&host);
    rnet_transport_init(&guest);
    if (rnet_transport_start_lan(&host, "127.0.0.1:0", "") != 0) {
        state.SkipWithError("cannot bind loopback");
        return;
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(host.sock, reinterpret_cast<sockaddr*>(&a), &len);
    std::string peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    rnet_transport_start_lan(&guest, "127.0.0.1:0", peer.c_str());
    RNetInputFrame f[3] = {};
    for (auto& x : f)
        x.payload_len = 8;
    uint8_t out[RNET_WIRE_BUFFER_BYTES], in[RNET_WIRE_BUFFER_BYTES];
    int n = rnet_proto_encode_input(out, sizeof out, RNET_WIRE_MAGIC, 1, 1, 0, 0, f, 3);
    // The host adopts the guest once, as its session would.
    rnet_transport_send(&guest, out, n);
    while (rnet_transport_recv(&host, in, sizeof in) <= 0) {
    }
    rnet_transport_accept_pending_peer(&host);
    for (auto _ : state) {
        rnet_transport_send(&guest, out, n);
        while (rnet_transport_recv(&host, in, sizeof in) <= 0) {
        }
        rnet_transport_send(&host, out, n);
        while (rnet_transport_recv(&guest, in, sizeof in) <= 0) {
        }
    }
    rnet_transport_shutdown(&host);
    rnet_transport_shutdown(&guest);
}
BENCHMARK(BM_LoopbackRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
