// What a two-seat lockstep match costs on the wire and how often it stalls. Two peer sessions run
// frame loops at 60 ticks/s on a virtual clock, talking over loopback sockets through a relay that
// holds every datagram for the one-way latency and counts bytes per direction and message type.
// One run of 20 virtual seconds per benchmark; the figures are the counters.
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "session_internal.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

uint64_t g_now = 1000;
uint64_t bench_clock(void*) { return g_now; }

struct Seat {
    RNetSession* s = nullptr;
    uint32_t seat = 0;
};

void sample(uint32_t tick, RNetInputFrame* out, void* user)
{
    auto* p = static_cast<Seat*>(user);
    out->payload_len = 8;
    for (int i = 0; i < 8; ++i)
        out->payload[i] = uint8_t(tick * 31 + p->seat * 7 + uint32_t(i));
}

void publish(uint32_t, const RNetInputFrame*, uint32_t, void*) {}

uint16_t bound_port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

struct Held {
    uint64_t due;
    int to;
    std::vector<uint8_t> bytes;
};

struct Link {
    int fd = -1;
    uint16_t port[2] = {};
    uint64_t latency = 0;
    std::deque<Held> queue;
    // Bytes sent by side 0 (index 0) and side 1, by message type; measuring only while on.
    uint64_t bytes[2][32] = {};
    uint64_t datagrams[2][32] = {};
    bool measuring = false;

    Link()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Link() { close(fd); }

    void take()
    {
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                break;
            const int side = ntohs(from.sin_port) == port[0] ? 0 : 1;
            const uint16_t type = n >= 6 ? uint16_t(buf[4] | buf[5] << 8) : 0;
            if (measuring && type < 32) {
                bytes[side][type] += uint64_t(n);
                ++datagrams[side][type];
            }
            queue.push_back(Held{g_now + latency, 1 - side, std::vector<uint8_t>(buf, buf + n)});
        }
        while (!queue.empty() && queue.front().due <= g_now) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port[queue.front().to]);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(fd, queue.front().bytes.data(), queue.front().bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                   sizeof a);
            queue.pop_front();
        }
    }
};

struct Result {
    uint64_t bytes[2][32] = {};
    uint64_t datagrams[2][32] = {};
    uint32_t stalled = 0;
    uint32_t ticks = 0;
    uint64_t measured_ms = 0;
};

// Plays `seconds` virtual seconds at 60 ticks/s; with freeze_ms, seat 1 stops its frame loop (it
// still pumps) for that long in the middle of the run and only that window is measured.
Result play(uint32_t delay, uint64_t latency_ms, uint64_t seconds, uint64_t freeze_ms)
{
    Result r;
    g_now = 1000;
    Link link;
    link.latency = latency_ms;
    Seat seat[2];
    for (uint32_t i = 0; i < 2; ++i) {
        RNetSessionConfig c{};
        c.seats = 2;
        c.local_slot = uint8_t(i);
        c.input_delay = uint8_t(delay);
        c.input_redundancy = 3;
        c.session_id = 0xBE;
        c.magic = RNET_WIRE_MAGIC;
        RNetSessionCallbacks cb{};
        cb.sample_local = sample;
        cb.publish = publish;
        cb.clock_ms = bench_clock;
        cb.user = &seat[i];
        seat[i].seat = i;
        seat[i].s = rnet_session_create(&c, &cb);
        const std::string relay = "127.0.0.1:" + std::to_string(bound_port(link.fd));
        rnet_session_start_lan(seat[i].s, "127.0.0.1:0", relay.c_str());
        link.port[i] = bound_port(seat[i].s->transport.sock);
    }
    for (int i = 0; i < 2000 && !(rnet_session_is_running(seat[0].s) && rnet_session_is_running(seat[1].s)); ++i) {
        ++g_now;
        for (auto& p : seat)
            rnet_session_pump(p.s);
        link.take();
    }
    const uint64_t start = g_now;
    const uint64_t end = start + seconds * 1000;
    const uint64_t freeze_from = start + (seconds * 1000 - freeze_ms) / 2;
    const uint64_t freeze_to = freeze_from + freeze_ms;
    uint32_t last_stalled[2] = {UINT32_MAX, UINT32_MAX};
    link.measuring = freeze_ms == 0;
    while (g_now < end) {
        ++g_now;
        if (freeze_ms)
            link.measuring = g_now >= freeze_from && g_now < freeze_to;
        const uint64_t due = (g_now - start) * 60 / 1000 + 1;  // ticks due by now
        const bool frame = (g_now - start) * 60 / 1000 != (g_now - 1 - start) * 60 / 1000;
        for (uint32_t i = 0; i < 2; ++i) {
            RNetSession* s = seat[i].s;
            rnet_session_pump(s);
            const bool frozen = i == 1 && freeze_ms && g_now >= freeze_from && g_now < freeze_to;
            if (!frame || frozen)
                continue;
            uint32_t tick = rnet_session_sim_tick(s);
            while (tick < due && rnet_session_try_admit(s, tick)) {
                rnet_session_advance(s);
                tick = rnet_session_sim_tick(s);
            }
            if (i == 0 && tick < due && tick != last_stalled[i]) {
                last_stalled[i] = tick;
                ++r.stalled;
            }
        }
        link.take();
    }
    r.ticks = rnet_session_sim_tick(seat[0].s);
    r.measured_ms = freeze_ms ? freeze_ms : seconds * 1000;
    std::memcpy(r.bytes, link.bytes, sizeof r.bytes);
    std::memcpy(r.datagrams, link.datagrams, sizeof r.datagrams);
    for (auto& p : seat)
        rnet_session_destroy(p.s);
    return r;
}

void report(benchmark::State& state, const Result& r)
{
    const double secs = double(r.measured_ms) / 1000.0;
    auto rate = [&](int side, int type) { return double(r.bytes[side][type]) / secs; };
    uint64_t all = 0, count = 0;
    for (int t = 0; t < 32; ++t) {
        all += r.bytes[0][t];
        count += r.datagrams[0][t];
    }
    state.counters["input_Bps"] = rate(0, RNET_MSG_INPUT);
    state.counters["input_per_s"] = double(r.datagrams[0][RNET_MSG_INPUT]) / secs;
    state.counters["confirm_Bps"] = rate(0, RNET_MSG_INPUT_CONFIRM);
    state.counters["confirm_per_s"] = double(r.datagrams[0][RNET_MSG_INPUT_CONFIRM]) / secs;
    state.counters["other_Bps"] = double(all - r.bytes[0][RNET_MSG_INPUT] - r.bytes[0][RNET_MSG_INPUT_CONFIRM]) / secs;
    state.counters["payload_Bps"] = double(all) / secs;
    state.counters["wire_Bps"] = double(all + 28 * count) / secs;  // with UDP/IPv4 headers
    state.counters["stalled_pct"] = r.ticks ? 100.0 * r.stalled / r.ticks : 0.0;
    state.counters["ticks"] = r.ticks;
}

// Bytes per second from seat 0 at delays 2 and 6 over a 40 ms one-way link.
void BM_SessionWireRate(benchmark::State& state)
{
    Result r;
    for (auto _ : state)
        r = play(uint32_t(state.range(0)), uint64_t(state.range(1)), 20, 0);
    report(state, r);
}
BENCHMARK(BM_SessionWireRate)->Args({2, 0})->Args({2, 40})->Args({6, 40})->Iterations(1)->Unit(benchmark::kMillisecond);

// Stalled ticks at 40 ms one way: lockstep needs the peer's confirmation, so D >= RTT / 16.7 ms.
void BM_SessionStalls(benchmark::State& state)
{
    Result r;
    for (auto _ : state)
        r = play(uint32_t(state.range(0)), 40, 20, 0);
    report(state, r);
}
BENCHMARK(BM_SessionStalls)->Arg(3)->Arg(5)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond);

// Seat 0's rate while its peer's frame loop is stopped for 2 s.
void BM_SessionWireRateDuringStall(benchmark::State& state)
{
    Result r;
    for (auto _ : state)
        r = play(uint32_t(state.range(0)), 40, 20, 2000);
    report(state, r);
}
BENCHMARK(BM_SessionWireRateDuringStall)->Arg(2)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
