// The two-machine harness: the session's rollback sends and takes, its remote input and remote tip
// and its state probes and transfers are wrapped (--wrap) onto the datagram link; each machine's
// frame loop lives in at_safe_point.
#include "rb_pair.h"

#include "psx/memory.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/np_sched.h"
#include "psx/pad_ext.h"
#include "psx/rb_engine.h"
#include "psx/rnet_input_history.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_rb.h"
#include "psx/rnet_session.h"
#include "psx/savestate.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/state_digest.h"
#include "state_run.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::test::rb_pair;

extern uint32_t* g_sim_now;  // the running machine's sim tick

namespace {

int64_t mono_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- the harness session: datagrams between the two processes -------------------------------

enum MsgType : uint8_t {
    kInput,
    kSync,
    kSeal,
    kBaseline,
    kPost,
    kResolved,
    kCommit,
    kDone,
    kBarrier,
    kHold,
    kFirstOver,
    kProbe,
    kProbeReply,
    kXfer,
    kXferAck,
    kTypes
};

struct Msg {
    uint8_t type = 0;
    uint8_t from = 0;
    uint8_t b[3] = {};  // slot, kind, flags of a sync; slot of seal rows; flag of a post
    uint32_t w[7] = {};
    uint16_t count = 0;
    RNetInputRow rows[24] = {};
};


struct Net {
    int fd = -1;
    uint32_t self = 0, peer = 1;
    Faults f;
    std::mt19937 rng{1};
    std::multimap<int64_t, Msg> inflight;
    std::deque<Msg> q[kTypes];
    int64_t start_ms = 0;
    bool corrupted = false;
    std::map<uint32_t, uint32_t> begun;  // epochs whose BEGIN arrived, with its target
    uint32_t sent[kTypes] = {};          // what the engine asked to send, by type
    Msg peer_begin;                      // the last BEGIN of a peer epoch taken (type 0: none)

    double roll() { return std::uniform_real_distribution<double>(0, 1)(rng); }

    // Whether this machine runs its first episode still (the first epoch it took part in).
    uint32_t first_epoch = 0;
    bool first_over = false;
    bool in_first_episode()
    {
        if (first_over)
            return false;
        const bool active = psx_netplay_rb_active() != 0;
        const uint32_t epoch = active ? rnet_rb_get_epoch_id(psx_netplay_rb_controller()) : 0;
        if (!first_epoch)
            first_epoch = epoch;
        first_over = first_epoch && epoch != first_epoch;
        return first_epoch && !first_over;
    }

    bool silent() const
    {
        const int64_t t = mono_ms() - start_ms;
        return f.silent_from_ms >= 0 && t >= f.silent_from_ms && t < f.silent_from_ms + f.silent_for_ms;
    }

    void send(Msg m)
    {
        m.from = uint8_t(self);
        if (m.type < kTypes)
            ++sent[m.type];
        if (f.stale_begin_on_own_begin && peer_begin.type == kSync && m.type == kSync && m.b[1] == 1 &&
            (m.w[0] & 7) == self) {
            f.stale_begin_on_own_begin = false;
            q[kSync].push_back(peer_begin);
            std::fprintf(stderr, "harness: stale BEGIN epoch=%u delivered again\n", peer_begin.w[0]);
        }
        const bool episode_msg = m.type == kSync || m.type == kSeal || m.type == kBaseline || m.type == kPost;
        if (episode_msg && f.silent_from_first_episode_send && f.silent_from_ms < 0)
            f.silent_from_ms = mono_ms() - start_ms;
        if (m.type != kInput && m.type != kDone && m.type != kCommit && m.type != kBarrier && m.type != kHold &&
            m.type != kFirstOver && silent())
            return;
        outbox.push_back(m);
        if (outbox.size() > kOutboxMax)
            outbox.pop_front();
        flush();
    }

    // A datagram socket pair queues only a few datagrams (net.unix.max_dgram_qlen, 10 by default):
    // what does not fit waits here for the peer to read, so the link loses only what the scenario
    // says it loses.
    static constexpr size_t kOutboxMax = 4096;
    std::deque<Msg> outbox;
    void flush()
    {
        while (!outbox.empty()) {
            if (::send(fd, &outbox.front(), sizeof(Msg), MSG_DONTWAIT) < 0 &&
                (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR))
                return;
            outbox.pop_front();
        }
    }

    void poll_in()
    {
        flush();
        Msg m;
        while (::recv(fd, &m, sizeof m, MSG_DONTWAIT) == ssize_t(sizeof m)) {
            if (m.type >= kTypes)
                continue;
            if (m.type == kSync && m.b[1] == 1 && f.drop_first_begin > 0) {
                --f.drop_first_begin;
                continue;
            }
            if (f.drop_extensions && m.type == kSync && m.b[1] == 1 && !begun.emplace(m.w[0], m.w[3]).second)
                continue;
            if (f.drop_extensions && m.type == kSeal && begun.count(m.w[0]) && m.w[2] > begun[m.w[0]])
                continue;
            if (m.type == kCommit && m.w[0] >= f.lose_commits_from && m.w[0] < f.lose_commits_to)
                continue;
            const bool ends = m.type == kPost || m.type == kResolved || m.type == kCommit ||
                              (m.type == kSync && (m.b[1] == 2 || m.b[1] == 3));
            if (f.deaf_to_first_episode_end && ends && in_first_episode())
                continue;
            if (m.type == kInput && f.lose_inputs_to > f.lose_inputs_from && g_sim_now && *g_sim_now < f.lose_inputs_to) {
                uint16_t kept = 0;
                for (uint16_t i = 0; i < m.count; ++i)
                    if (m.rows[i].tick < f.lose_inputs_from || m.rows[i].tick >= f.lose_inputs_to)
                        m.rows[kept++] = m.rows[i];
                m.count = kept;
            }
            if (m.type == kPost && f.drop_first_post > 0) {
                --f.drop_first_post;
                continue;
            }
            if (f.loss > 0 && roll() < f.loss)
                continue;
            int copies = f.dup > 0 && roll() < f.dup ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                int64_t lat = f.lat_lo_ms;
                if (f.lat_hi_ms > f.lat_lo_ms)
                    lat += std::uniform_int_distribution<int>(0, f.lat_hi_ms - f.lat_lo_ms)(rng);
                if (f.reorder > 0 && roll() < f.reorder)
                    lat += 30;
                inflight.emplace(mono_ms() + lat, m);
            }
        }
        const int64_t now = mono_ms();
        while (!inflight.empty() && inflight.begin()->first <= now) {
            const Msg& in = inflight.begin()->second;
            if (in.type == kSync && in.b[1] == 1 && (in.w[0] & 7) != self)
                peer_begin = in;
            q[in.type].push_back(in);
            inflight.erase(inflight.begin());
        }
    }

    bool take(MsgType t, Msg& out)
    {
        if (q[t].empty())
            return false;
        out = q[t].front();
        q[t].pop_front();
        return true;
    }
};

Net g_net;
std::map<uint32_t, RNetInputRow> g_remote;  // the peer seat's inputs by sim tick, as received
uint32_t g_remote_tip = 0;
int g_last_from = -1;
// While non-zero the engine sees none of the peer's inputs past this tick (the harness does).
uint32_t g_engine_cap = 0;

uint32_t engine_remote_tip() { return g_engine_cap ? std::min(g_remote_tip, g_engine_cap) : g_remote_tip; }

// The state channel: one probe and one transfer at a time each way. A transfer's bytes go through
// a file in the pair's folder; the datagram names it.
std::string g_dir;
std::string slurp(const std::string& path);
struct StateChannel {
    bool probe_out = false, probe_answered = false;
    int probe_agree = 0;
    bool probe_in = false;
    uint8_t probe_op = 0;
    uint32_t probe_size = 0, probe_crc = 0;
    bool out_active = false, out_complete = false;
    uint8_t out_op = 0;
    std::vector<uint8_t> out;
    bool in_complete = false;
    uint8_t in_op = 0;
    std::vector<uint8_t> in;
    uint32_t files = 0;
};
StateChannel g_state;

std::string xfer_path(uint32_t from, uint32_t n)
{
    return g_dir + "/xfer" + std::to_string(from) + "_" + std::to_string(n);
}

// The engine's clock: host time less the time it was made to stand still.
int64_t g_clock_still_total = 0, g_clock_still_since = 0;
int64_t engine_clock()
{
    const int64_t now = mono_ms();
    return now - g_clock_still_total - (g_clock_still_since ? now - g_clock_still_since : 0);
}
void pause_engine_clock(bool still)
{
    const int64_t now = mono_ms();
    if (still && !g_clock_still_since) {
        g_clock_still_since = now;
    } else if (!still && g_clock_still_since) {
        g_clock_still_total += now - g_clock_still_since;
        g_clock_still_since = 0;
    }
}

}  // namespace

// A session is running: the interrupt check keeps its resume point current, as the engine expects
// (the machine core asks through its netplay table, which each machine sets).
extern "C" int __wrap_psx_netplay_active(void) { return 1; }

extern "C" int __wrap_rnet_session_send_rb_sync(RNetSession*, uint32_t epoch, uint32_t mismatch, uint32_t load,
                                                uint32_t target, uint8_t slot, uint8_t kind, uint8_t flags)
{
    Msg m;
    m.type = kSync;
    m.w[0] = epoch;
    m.w[1] = mismatch;
    m.w[2] = load;
    m.w[3] = target;
    m.b[0] = slot;
    m.b[1] = kind;
    m.b[2] = flags;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_send_rb_seal_rows(RNetSession*, uint32_t epoch, uint32_t base, uint32_t target,
                                                     uint8_t slot, uint32_t first, const RNetInputRow* rows,
                                                     uint16_t count)
{
    Msg m;
    m.type = kSeal;
    m.w[0] = epoch;
    m.w[1] = base;
    m.w[2] = target;
    m.w[3] = first;
    m.b[0] = slot;
    m.count = std::min<uint16_t>(count, 24);
    std::memcpy(m.rows, rows, sizeof(RNetInputRow) * m.count);
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_send_rb_baseline(RNetSession*, uint32_t epoch, uint32_t load, uint32_t digest,
                                                    uint32_t ready, uint32_t av, uint32_t aux)
{
    Msg m;
    m.type = kBaseline;
    m.w[0] = epoch;
    m.w[1] = load;
    m.w[2] = digest;
    m.w[3] = ready;
    m.w[4] = av;
    m.w[5] = aux;
    if (g_net.f.corrupt_first_baseline && (!g_net.corrupted || m.w[0] == g_net.f.corrupt_first_baseline)) {
        // Every copy of the first episode's baselines carries the fault.
        if (!g_net.corrupted)
            g_net.f.corrupt_first_baseline = epoch;
        g_net.corrupted = true;
        m.w[2] ^= 0x5A5A5A5Au;
    }
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_send_rb_post(RNetSession*, uint32_t epoch, uint32_t tip, uint32_t digest,
                                                uint32_t av, uint8_t flag)
{
    Msg m;
    m.type = kPost;
    m.w[0] = epoch;
    m.w[1] = tip;
    m.w[2] = digest;
    m.w[3] = av;
    m.b[0] = flag;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_send_rb_resolved(RNetSession*, uint32_t tick)
{
    Msg m;
    m.type = kResolved;
    m.w[0] = tick;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_send_rb_frame_commit(RNetSession*, uint32_t tick, uint32_t digest)
{
    Msg m;
    m.type = kCommit;
    m.w[0] = tick;
    m.w[1] = digest;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_take_rb_sync(RNetSession*, uint32_t* epoch, uint32_t* mismatch, uint32_t* load,
                                                uint32_t* target, uint8_t* slot, uint8_t* kind, uint8_t* flags)
{
    Msg m;
    if (!g_net.take(kSync, m))
        return 0;
    *epoch = m.w[0];
    *mismatch = m.w[1];
    *load = m.w[2];
    *target = m.w[3];
    *slot = m.b[0];
    *kind = m.b[1];
    *flags = m.b[2];
    g_last_from = m.from;
    return 1;
}

extern "C" int __wrap_rnet_session_take_rb_seal_rows(RNetSession*, uint32_t* epoch, uint32_t* base, uint32_t* target,
                                                     uint8_t* slot, uint32_t* first, RNetInputRow* rows,
                                                     uint16_t* count)
{
    Msg m;
    if (!g_net.take(kSeal, m))
        return 0;
    *epoch = m.w[0];
    *base = m.w[1];
    *target = m.w[2];
    *first = m.w[3];
    *slot = m.b[0];
    *count = m.count;
    std::memcpy(rows, m.rows, sizeof(RNetInputRow) * m.count);
    g_last_from = m.from;
    return 1;
}

extern "C" int __wrap_rnet_session_take_rb_baseline(RNetSession*, uint32_t* epoch, uint32_t* load, uint32_t* digest,
                                                    uint32_t* ready, uint32_t* av, uint32_t* aux)
{
    Msg m;
    if (!g_net.take(kBaseline, m))
        return 0;
    *epoch = m.w[0];
    *load = m.w[1];
    *digest = m.w[2];
    *ready = m.w[3];
    *av = m.w[4];
    *aux = m.w[5];
    g_last_from = m.from;
    return 1;
}

extern "C" int __wrap_rnet_session_take_rb_post(RNetSession*, uint32_t* epoch, uint32_t* tip, uint32_t* digest,
                                                uint32_t* av, uint8_t* flag)
{
    Msg m;
    if (!g_net.take(kPost, m))
        return 0;
    *epoch = m.w[0];
    *tip = m.w[1];
    *digest = m.w[2];
    *av = m.w[3];
    *flag = m.b[0];
    g_last_from = m.from;
    return 1;
}

extern "C" int __wrap_rnet_session_take_rb_resolved(RNetSession*, uint32_t* tick)
{
    Msg m;
    if (!g_net.take(kResolved, m))
        return 0;
    *tick = m.w[0];
    g_last_from = m.from;
    return 1;
}

extern "C" int __wrap_rnet_session_rb_last_take_from(RNetSession*) { return g_last_from; }

extern "C" int __wrap_rnet_session_peek_remote_input(RNetSession*, uint32_t seat, uint32_t wire, RNetInputFrame* out)
{
    std::memset(out, 0, sizeof *out);
    const uint32_t sim = wire - np_sched_wire_for_sim(0);
    if (seat != g_net.peer || !g_remote.count(sim) || (g_engine_cap && sim > g_engine_cap))
        return 0;
    PsxNetPad pad{};
    netplay_ih_frame_to_pad(&g_remote[sim], &pad);
    out->tick = wire;
    out->payload_len = 8;
    out->payload[0] = uint8_t(pad.buttons);
    out->payload[1] = uint8_t(pad.buttons >> 8);
    for (int i = 0; i < 4; ++i)
        out->payload[2 + i] = pad.stick[i];
    out->payload[6] = pad.mode;
    out->payload[7] = 1;
    out->valid = 1;
    return 1;
}

uint32_t* g_sim_now = nullptr;

extern "C" void __wrap_rnet_session_get_stats(RNetSession*, RNetSessionStats* out)
{
    std::memset(out, 0, sizeof *out);
    out->sim_tick = g_sim_now ? *g_sim_now : 0;
    out->seats = 2;
    out->local_slot = uint8_t(g_net.self);
    out->running = 1;
    if (const uint32_t tip = engine_remote_tip()) {
        out->remote_wire = np_sched_wire_for_sim(tip);
        out->remote_lead = int32_t(tip - out->sim_tick);
    }
}

extern "C" int __wrap_rnet_session_remote_tip(RNetSession*, uint32_t seat, uint32_t* tick)
{
    if (seat != g_net.peer)
        return 0;
    *tick = engine_remote_tip();
    return 1;
}

extern "C" int __wrap_rnet_session_state_busy(RNetSession*)
{
    return (g_state.probe_out && !g_state.probe_answered) || g_state.probe_in ||
           (g_state.out_active && !g_state.out_complete);
}

extern "C" int __wrap_rnet_session_state_probe(RNetSession*, uint8_t op, uint8_t, uint32_t size, uint32_t checksum)
{
    if (g_net.self != 0 || g_state.out_active || (g_state.probe_out && !g_state.probe_answered))
        return -1;
    g_state.probe_out = true;
    g_state.probe_answered = false;
    Msg m;
    m.type = kProbe;
    m.w[0] = op;
    m.w[1] = size;
    m.w[2] = checksum;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_state_probe_take_reply(RNetSession*, int* all_agree)
{
    if (!g_state.probe_out || !g_state.probe_answered)
        return 0;
    if (all_agree)
        *all_agree = g_state.probe_agree;
    return 1;
}

extern "C" void __wrap_rnet_session_state_probe_finish(RNetSession*) { g_state.probe_out = false; }

extern "C" int __wrap_rnet_session_state_probe_pending(RNetSession*, uint8_t* op, uint8_t* value, uint32_t* size,
                                                       uint32_t* checksum)
{
    if (!g_state.probe_in)
        return 0;
    *op = g_state.probe_op;
    *value = 0;
    *size = g_state.probe_size;
    *checksum = g_state.probe_crc;
    return 1;
}

extern "C" int __wrap_rnet_session_state_probe_reply(RNetSession*, int agree)
{
    if (!g_state.probe_in)
        return -1;
    g_state.probe_in = false;
    Msg m;
    m.type = kProbeReply;
    m.w[0] = agree ? 1 : 0;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_state_begin(RNetSession*, uint8_t op, uint8_t, const void* data, uint32_t size)
{
    if (g_net.self != 0 || g_state.out_active || !data || !size)
        return -1;
    const uint32_t n = ++g_state.files;
    std::ofstream(xfer_path(g_net.self, n), std::ios::binary).write(static_cast<const char*>(data), size);
    g_state.out_active = true;
    g_state.out_complete = false;
    g_state.out_op = op;
    g_state.out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    g_state.probe_out = false;
    Msg m;
    m.type = kXfer;
    m.w[0] = op;
    m.w[1] = size;
    m.w[2] = n;
    g_net.send(m);
    return 0;
}

extern "C" int __wrap_rnet_session_state_take_ready_from(RNetSession*, int* slot, uint8_t* op, uint8_t* value,
                                                         const uint8_t** data, uint32_t* size)
{
    const bool out = g_state.out_active && g_state.out_complete;
    if (!out && !g_state.in_complete)
        return 0;
    const std::vector<uint8_t>& bytes = out ? g_state.out : g_state.in;
    *slot = int(out ? g_net.self : g_net.peer);
    *op = out ? g_state.out_op : g_state.in_op;
    *value = 0;
    *data = bytes.empty() ? nullptr : bytes.data();
    *size = uint32_t(bytes.size());
    return 1;
}

extern "C" void __wrap_rnet_session_state_finish_from(RNetSession*, int slot, int)
{
    if (slot == int(g_net.self)) {
        g_state.out_active = g_state.out_complete = false;
        g_state.out.clear();
    } else {
        g_state.in_complete = false;
        g_state.in.clear();
    }
}

namespace {

using velmora::test::StateRun;


constexpr uint32_t kDelay = 2;       // a seat's input is sampled this many ticks ahead
constexpr uint32_t kMaxPredict = 8;  // live play may run this far past the remote inputs

std::map<uint32_t, std::array<Pad, 2>>* g_record = nullptr;

void apply_seat_pad(uint32_t seat, uint32_t sim, uint16_t buttons, uint8_t x, uint8_t y, uint8_t mode, uint8_t axis3,
                    uint8_t axis4)
{
    const Pad p{buttons, x, y, mode, axis3, axis4};
    PsxNetPad pad{};
    const RNetInputRow row = to_row(p, sim);
    netplay_ih_frame_to_pad(&row, &pad);
    psx_pad_apply_to_sio(int(seat), &pad);
    if (g_record && seat < 2)
        (*g_record)[sim][seat] = p;
}

struct Machine {
    const Scenario& sc;
    uint32_t self;
    bool reference = false;  // no peer: every input is known, no engine episodes
    const std::map<uint32_t, std::array<Pad, 2>>* fed = nullptr;

    RNetSession* session = reinterpret_cast<RNetSession*>(0x1);
    CPUState* cpu = &velmora::test::state_run_context();
    RNetHashConfirm ledger{};
    RNetInputHistory ih{};
    uint32_t ia = 0, ib = 0, seats = 2, slot = 0;
    int32_t delay = 2;
    uint32_t sim = 1;
    RNetRbBinding b{};
    bool started = false;
    uint64_t last_frames = ~0ull;
    uint32_t sampled_through = 0;
    bool peer_done = false;
    bool peer_gave_up = false;  // the peer ended the run: a tick of its stayed unconfirmed
    uint32_t peer_done_sim = 0;
    uint32_t end = 0;  // the tick both machines stop before: at least the scenario's end
    int64_t t0 = 0;
    Result res;

    Machine(const Scenario& s, uint32_t me) : sc(s), self(me)
    {
        slot = me;
        end = s.end;
        g_psx_netplay_upcalls.active = __wrap_psx_netplay_active;
    }

    uint32_t peer() const { return 1 - self; }

    void start()
    {
        savestate_get_integrity(&ia, &ib);
        // The runner configures these from its BIOS and the game's entry; a keyframe is refused
        // without them.
        if (!ia)
            ia = 0x0B105EEDu;
        if (!ib)
            ib = 0x80010000u;
        rnet_hc_reset(&ledger);
        rnet_ih_reset(&ih, 2);
        b.session = &session;
        b.cpu = &cpu;
        b.ledger = &ledger;
        b.input_history = &ih;
        b.integrity_a = &ia;
        b.integrity_b = &ib;
        b.seats = &seats;
        b.local_slot = &slot;
        b.input_delay = &delay;
        b.apply_seat_pad = apply_seat_pad;
        psx_netplay_rb_set_sim_source(&sim);
        if (sc.barrier_first_tip_hold || sc.clock_still_after_first_until)
            psx_netplay_rb_set_clock(engine_clock);
        g_sim_now = &sim;
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        g_record = &res.used;
        sio_set_pad_connected(0, 1);
        sio_set_pad_connected(1, 1);
        t0 = mono_ms();
    }

    bool late(uint32_t seat, uint32_t tick) const
    {
        // Held until the peer's inputs show it has run to late_until on predictions.
        // When both hold back, each waits for its own machine to get there instead.
        if (sc.both_late)
            return tick >= sc.late_from && sim < sc.late_until;
        if (int(seat) == sc.late_seat && tick >= sc.late_from &&
            (g_remote_tip < sc.late_until + kDelay || sim < sc.late_own_until))
            return true;
        const int second = sc.late2_seat >= 0 ? sc.late2_seat : sc.late_seat;
        return int(seat) == second && sc.late2_from && tick >= sc.late2_from &&
               (sc.late2_until_peer_first_over ? !peer_first_over : g_remote_tip < sc.late2_until + kDelay);
    }

    // Whether the peer's first episode has ended there, and telling the peer when this machine's has.
    bool peer_first_over = false, first_seen_here = false, first_over_here = false;
    int64_t first_over_sent_ms = 0;
    void note_first_over()
    {
        if (!sc.late2_until_peer_first_over)
            return;
        Msg m;
        while (g_net.take(kFirstOver, m))
            peer_first_over = true;
        const bool on = psx_netplay_rb_active() != 0;
        first_seen_here = first_seen_here || on;
        first_over_here = first_over_here || (first_seen_here && !on);
        const int64_t now = mono_ms();
        if (first_over_here && now - first_over_sent_ms >= 10) {
            first_over_sent_ms = now;
            Msg o;
            o.type = kFirstOver;
            g_net.send(o);
        }
    }

    // Samples the local seat ahead and sends what the peer may see of it.
    void sample_local()
    {
        const uint32_t upto = sim + kDelay;
        for (uint32_t t = std::max(sampled_through + 1, 1u); t <= upto; ++t) {
            // A row the engine invented for a tick not sampled yet gives way to the sample, as the
            // session's own rows do.
            RNetInputRow row{};
            if (!rnet_ih_get(&ih, self, t, &row) || !row.valid || row.predicted) {
                row = to_row(sc_script(sc, self, t), t);
                rnet_ih_put(&ih, self, &row);
            }
            sampled_through = t;
        }
        // Every datagram repeats the last inputs the peer may see.
        Msg m;
        m.type = kInput;
        uint32_t hi = sampled_through;
        while (hi && late(self, hi))
            --hi;
        for (uint32_t t = hi >= 23 ? hi - 23 : 1; t <= hi && m.count < 24; ++t) {
            RNetInputRow row{};
            if (rnet_ih_get(&ih, self, t, &row))
                m.rows[m.count++] = row;
        }
        if (m.count)
            g_net.send(m);
    }

    bool transfer_cut = false;
    void take_inputs()
    {
        g_net.poll_in();
        Msg m;
        while (g_net.take(kInput, m))
            for (uint16_t i = 0; i < m.count; ++i) {
                g_remote[m.rows[i].tick] = m.rows[i];
                g_remote_tip = std::max(g_remote_tip, m.rows[i].tick);
            }
        while (g_net.take(kCommit, m))
            rnet_hc_note_peer(&ledger, m.w[0], m.w[1]);
        // As the session does after taking the peer's commits and after its own.
        rnet_hc_heal_stale_gap(&ledger);
        while (g_net.take(kDone, m)) {
            if (m.w[1]) {
                peer_gave_up = true;
                continue;
            }
            peer_done = true;
            peer_done_sim = std::max(peer_done_sim, m.w[0]);
        }
        while (g_net.take(kProbe, m)) {
            g_state.probe_in = true;
            g_state.probe_op = uint8_t(m.w[0]);
            g_state.probe_size = m.w[1];
            g_state.probe_crc = m.w[2];
        }
        while (g_net.take(kProbeReply, m)) {
            g_state.probe_answered = true;
            g_state.probe_agree = int(m.w[0]);
        }
        while (g_net.take(kXfer, m)) {
            const std::string path = xfer_path(m.from, m.w[2]);
            std::string bytes = slurp(path);
            std::remove(path.c_str());
            if (sc.faults[self].cut_first_transfer && !transfer_cut) {
                transfer_cut = true;
                bytes.resize(bytes.size() / 2);
                std::fprintf(stderr, "harness: state transfer cut to %zu bytes\n", bytes.size());
            }
            g_state.in.assign(bytes.begin(), bytes.end());
            g_state.in_op = uint8_t(m.w[0]);
            g_state.in_complete = true;
            Msg ack;
            ack.type = kXferAck;
            g_net.send(ack);
        }
        while (g_net.take(kXferAck, m))
            g_state.out_complete = g_state.out_active;
    }

    // The barrier before the first begin: when this machine first saw its misprediction, when the
    // peer did (both on the shared monotonic clock), and whether it has been passed.
    int64_t barrier_mine_ms = 0, barrier_peer_ms = 0, barrier_sent_ms = 0;
    bool barrier_passed = false;
    bool barrier_wait()
    {
        if (!sc.barrier_first_begin || barrier_passed)
            return false;
        const int64_t now = mono_ms();
        if (!barrier_mine_ms)
            barrier_mine_ms = now;
        if (now - barrier_sent_ms >= 10) {
            barrier_sent_ms = now;
            Msg m;
            m.type = kBarrier;
            m.w[0] = uint32_t(barrier_mine_ms);
            m.w[1] = uint32_t(uint64_t(barrier_mine_ms) >> 32);
            g_net.send(m);
        }
        Msg m;
        while (g_net.take(kBarrier, m))
            barrier_peer_ms = int64_t(uint64_t(m.w[0]) | uint64_t(m.w[1]) << 32);
        if (!barrier_peer_ms)
            return true;
        // Late enough for each side to have the other's instant whatever the link's latency.
        const int64_t go = std::max(barrier_mine_ms, barrier_peer_ms) + 2 * sc.faults[0].lat_hi_ms +
                           2 * sc.faults[1].lat_hi_ms + 100;
        if (now < go)
            return true;
        barrier_passed = true;
        return false;
    }

    // The first episode's tip: its engine sees none of the peer's inputs past the episode's target
    // until it holds that tip, so that it does not find the peer's inputs confirmed beyond it and
    // go straight back to live play. Over that episode the engine's clock stands still
    // until the initiator's engine has taken the correction that follows, so that no time-out ends
    // the episode or commits its hold before the correction arrives, however slow the machines run;
    // after that it runs only while a tip is held (whose commit waits on it).
    bool hold_barrier_done = false, released = false, peer_released = false, first_over = false;
    int64_t hold_sent_ms = 0;
    void tip_hold_barrier()
    {
        if (!sc.barrier_first_tip_hold)
            return;
        if (!g_engine_cap && !hold_barrier_done) {
            if (!psx_netplay_rb_active() || !psx_netplay_rb_episode_target())
                return;
            g_engine_cap = psx_netplay_rb_episode_target();
            std::fprintf(stderr, "harness: the engine sees no peer input past %u until it holds the tip\n",
                         g_engine_cap);
        }
        Msg m;
        while (g_net.take(kHold, m))
            peer_released = peer_released || m.w[1] != 0;
        const bool holding = psx_netplay_rb_tip_holding() != 0;
        const int64_t now = mono_ms();
        if ((holding || released) && now - hold_sent_ms >= 10) {
            hold_sent_ms = now;
            Msg h;
            h.type = kHold;
            h.w[0] = g_engine_cap;
            h.w[1] = released ? 1 : 0;
            g_net.send(h);
        }
        const bool active = psx_netplay_rb_active() != 0;
        first_over = first_over || (hold_barrier_done && !active);
        pause_engine_clock(!first_over && active && (!(released || peer_released) || !holding));
        if (hold_barrier_done)
            return;
        if (holding) {
            std::fprintf(stderr, "harness: this machine holds the tip at %u\n", g_engine_cap);
        } else if (!psx_netplay_rb_active()) {
            std::fprintf(stderr, "harness: the first episode ended before this machine held its tip\n");
        } else {
            return;
        }
        g_engine_cap = 0;
        hold_barrier_done = true;
    }

    uint32_t logged_mismatch = 0;
    // The first tick that ran with another input of the peer seat than the one it sent.
    // Mispredictions a tip hold took in: it repairs them when it ends, so they are not offered
    // again while it runs.
    std::set<uint32_t> absorbed;
    bool mismatch(uint32_t& at)
    {
        for (auto& [t, pads] : res.used) {
            if (t >= sim)
                break;
            if (absorbed.count(t) || (g_engine_cap && t > g_engine_cap) || t <= res.keyframe_through)
                continue;
            auto it = g_remote.find(t);
            if (it != g_remote.end() && !(to_pad(it->second) == pads[peer()])) {
                const Pad a = to_pad(it->second), u = pads[peer()];
                if (t != logged_mismatch)
                    std::fprintf(stderr, "harness: mismatch tick=%u got %04x %02x %02x %u %02x %02x ran %04x %02x %02x %u %02x %02x\n",
                             t, a.buttons, a.x, a.y, a.mode, a.a3, a.a4, u.buttons, u.x, u.y, u.mode, u.a3, u.a4);
                logged_mismatch = t;
                at = t;
                return true;
            }
        }
        return false;
    }

    bool confirmed(uint32_t t) const
    {
        // A media keyframe settled the machine up to its load tick, whatever ran before it.
        if (t <= res.keyframe_through)
            return true;
        auto it = g_remote.find(t);
        auto u = res.used.find(t);
        return it != g_remote.end() && u != res.used.end() && to_pad(it->second) == u->second[peer()];
    }

    // The digests of ticks that ran with the inputs the peer sent go into the ledger and to the
    // peer, in order, once those inputs are in.
    uint32_t committed_through = 1;
    int64_t commit_resent_ms = 0;
    void commit_confirmed()
    {
        if (psx_netplay_rb_active())
            return;
        // A machine that went back runs those ticks again: their digests go out again.
        if (sc.commit_every_tick && committed_through >= sim)
            committed_through = sim > 1 ? sim - 1 : 1;
        while (committed_through + 1 < sim && (sc.commit_every_tick || confirmed(committed_through + 1)) &&
               res.digest.count(committed_through + 1)) {
            const uint32_t t = ++committed_through;
            rnet_hc_note_local(&ledger, t, res.digest[t]);
            __wrap_rnet_session_send_rb_frame_commit(session, t, res.digest[t]);
            rnet_hc_heal_stale_gap(&ledger);
        }
        // The link may lose a commit: the newest ones go out again now and then, as the session's
        // frame digests do.
        const int64_t now = mono_ms();
        if (now - commit_resent_ms >= 30) {
            commit_resent_ms = now;
            // A peer that went back clears its ledger past the tick it loaded: with every tick
            // committed, a longer stretch goes out again so it can see the fork once more.
            const uint32_t back = sc.commit_every_tick ? 63 : 7;
            for (uint32_t t = committed_through > back + 1 ? committed_through - back : 2; t <= committed_through; ++t)
                if (res.digest.count(t))
                    __wrap_rnet_session_send_rb_frame_commit(session, t, res.digest[t]);
        }
    }

    // The session's fork recovery on seat 0: a ledger fork that lasts 16 live ticks while a heal
    // is allowed asks for a heal keyframe episode at it, again every 32 live ticks while it stays.
    uint32_t live_ticks = 0, fork_tick = 0, fork_seen_at = 0, fork_tried_at = 0;
    bool poked = false;
    void heal_fork()
    {
        if (!sc.heal_forks || self != 0 || psx_netplay_rb_active() || psx_netplay_rb_load_pending())
            return;
        uint32_t t = 0, local = 0, remote = 0;
        if (!rnet_hc_peek_mismatch(&ledger, &t, &local, &remote) || !t) {
            fork_tick = 0;
            return;
        }
        if (!psx_netplay_rb_fmv_desync_hold() && !psx_netplay_rb_post_fmv_heal_eligible())
            return;
        if (t != fork_tick) {
            fork_tick = t;
            fork_seen_at = live_ticks;
            fork_tried_at = 0;
            return;
        }
        if (live_ticks < fork_seen_at + 16 || (fork_tried_at && live_ticks < fork_tried_at + 32))
            return;
        fork_tried_at = live_ticks;
        std::fprintf(stderr, "harness: the ledgers fork at %u — heal keyframe episode\n", t);
        psx_netplay_rb_request_post_fmv_heal_kf();
        psx_netplay_rb_begin_rewind(t, 1);
    }

    // A keyframe episode's load tick, once its keyframe is in place on this machine.
    bool keyframe_waiting = false;
    uint32_t keyframe_load = 0;
    void note_keyframe()
    {
        const bool active = psx_netplay_rb_active() != 0;
        if (active && psx_netplay_rb_media_kf_busy()) {
            keyframe_waiting = true;
            keyframe_load = rnet_rb_get_load_tick(psx_netplay_rb_controller());
        } else if (keyframe_waiting) {
            keyframe_waiting = false;
            if (active) {
                res.keyframe_through = std::max(res.keyframe_through, keyframe_load);
                std::fprintf(stderr, "harness: keyframe in place at %u\n", keyframe_load);
            }
        }
    }

    bool first_episode_seen = false, first_episode_over = false, still_over = false;
    void clock_still_after_first()
    {
        if (!sc.clock_still_after_first_until || still_over)
            return;
        const bool on = psx_netplay_rb_active() != 0;
        if (!first_episode_over) {
            first_episode_seen = first_episode_seen || on;
            if (first_episode_seen && !on) {
                first_episode_over = true;
                pause_engine_clock(true);
                std::fprintf(stderr, "harness: the engine's clock stands still from %u\n", sim);
            }
            return;
        }
        if (on || sim >= sc.clock_still_after_first_until) {
            pause_engine_clock(false);
            still_over = true;
            std::fprintf(stderr, "harness: the engine's clock runs again at %u\n", sim);
        }
    }

    // Wall time of each episode, from its begin (or follow) to live play, with the ticks replayed.
    // Holding the tip is live play: the machine runs its ticks at the host's pace while it waits
    // for the commit, which may come only at the hold's cap.
    int64_t episode_t0 = 0;
    uint64_t episode_ticks0 = 0;
    void note_episode_time()
    {
        const bool on = psx_netplay_rb_active() != 0;
        if (on && !res.first_mismatch)
            res.first_mismatch = psx_netplay_rb_episode_mismatch();
        const bool replaying = on && !psx_netplay_rb_tip_holding();
        if (replaying && !episode_t0) {
            episode_t0 = mono_ms();
            episode_ticks0 = psx_netplay_rb_replay_ticks_total();
        } else if (!replaying && episode_t0) {
            std::fprintf(stderr, "harness: episode to live %lld ms, %llu ticks replayed\n",
                         static_cast<long long>(mono_ms() - episode_t0),
                         static_cast<unsigned long long>(psx_netplay_rb_replay_ticks_total() - episode_ticks0));
            episode_t0 = 0;
        }
    }

    // Past the end, a tick that stays unconfirmed this long will never be: the machines parted (a
    // misprediction no episode may repair any more). The run ends with that instead of waiting
    // out its budget.
    static constexpr int64_t kOpenForGoodMs = 30000;
    uint32_t open_tick = 0;
    int64_t open_since = 0;
    bool open_for_good(uint32_t open)
    {
        const int64_t now = mono_ms();
        if (open != open_tick) {
            open_tick = open;
            open_since = now;
        }
        return open && now - open_since >= kOpenForGoodMs;
    }

    std::string describe_open(uint32_t t)
    {
        auto text = [](const Pad& p) {
            char b[40];
            std::snprintf(b, sizeof b, "%04x %02x %02x %u %02x %02x", p.buttons, p.x, p.y, p.mode, p.a3, p.a4);
            return std::string(b);
        };
        auto it = g_remote.find(t);
        auto u = res.used.find(t);
        return "tick " + std::to_string(t) + " stays unconfirmed past the end (peer seat ran " +
               (u != res.used.end() ? text(u->second[peer()]) : std::string("nothing")) + ", the peer sent " +
               (it != g_remote.end() ? text(to_pad(it->second)) : std::string("nothing")) + ")";
    }

    // Live tick: the local row, and the peer's as received or held from its last one.
    void apply_live()
    {
        std::array<Pad, 2> pads{};
        RNetInputRow mine{};
        rnet_ih_get(&ih, self, sim, &mine);
        pads[self] = to_pad(mine);
        auto it = g_remote.find(sim);
        if (it != g_remote.end())
            pads[peer()] = to_pad(it->second);
        else if (res.used.count(sim - 1))
            pads[peer()] = res.used[sim - 1][peer()];
        for (uint32_t s = 0; s < 2; ++s) {
            const RNetInputRow r = to_row(pads[s], sim);
            apply_seat_pad(s, sim, r.buttons, uint8_t(r.x), uint8_t(r.y), r.pad_mode, r.axis3, r.axis4);
        }
    }

    void stop(StateRun& run, CPUState* ctx, uint32_t pc)
    {
        res.final = sim;
        res.episodes = psx_netplay_rb_episode_count();
        res.replayed = psx_netplay_rb_replay_ticks_total();
        std::fprintf(stderr, "harness: sent posts=%u seals=%u in %lld ms\n", g_net.sent[kPost], g_net.sent[kSeal],
                     static_cast<long long>(mono_ms() - t0));
        run.stopped = true;
        velmora::tools::core_session_save(ctx, pc, true, run.final_raw);
        psx_request_return_to_lobby();
    }

    void at_safe_point(StateRun& run, CPUState* ctx, uint32_t pc, uint64_t frames)
    {
        if (frames == last_frames || run.stopped)
            return;
        last_frames = frames;
        if (!started) {
            started = true;
            start();
            // Both machines booted alike (the session's boot digest gate): the ledger starts there.
            rnet_hc_prime_after(&ledger, 1);
        }
        // The tick `sim` has just run (live or replayed).
        const uint32_t finished = sim;
        res.digest[finished] = netplay_core_digest(ctx);
        if (reference) {
            psx_netplay_rb_request_snap(finished);
            psx_netplay_rb_poll(ctx, pc);
            sim = finished + 1;
            if (sim >= end)
                return stop(run, ctx, pc);
            const auto& p = fed->at(sim);
            for (uint32_t s = 0; s < 2; ++s) {
                const RNetInputRow r = to_row(p[s], sim);
                apply_seat_pad(s, sim, r.buttons, uint8_t(r.x), uint8_t(r.y), r.pad_mode, r.axis3, r.axis4);
            }
            return;
        }
        if (psx_netplay_rb_replay_armed()) {
            take_inputs();
            note_keyframe();
            psx_netplay_rb_pump();
            note_keyframe();
            np_media_kf_service(session);
            note_keyframe();
            tip_hold_barrier();
            psx_netplay_rb_finish_frame();
            if (psx_netplay_rb_replay_armed())
                return;
        } else if (!psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_phase() == 4) {
            // A live tick, also while the engine holds an episode's tip or verifies an empty span.
            psx_netplay_rb_request_snap(finished);
            psx_netplay_rb_poll(ctx, pc);
            sim = finished + 1;
            ++live_ticks;
            if (sc.faults[self].poke_ram_at && sim == sc.faults[self].poke_ram_at && !poked) {
                poked = true;
                psx_write_word(0x80100100u, psx_read_word(0x80100100u) ^ 0x00010000u);  // a word the guest never writes
                std::fprintf(stderr, "harness: guest RAM changed at %u\n", sim);
            }
        }
        int64_t done_sent = 0;
        for (;;) {
            bool refused = false;
            if (mono_ms() - t0 > sc.budget_ms) {
                res.error = "wall-time budget exhausted at sim " + std::to_string(sim);
                return stop(run, ctx, pc);
            }
            if (peer_gave_up) {
                res.error = "the peer ended with a tick it could never confirm";
                return stop(run, ctx, pc);
            }
            note_first_over();
            sample_local();
            take_inputs();
            commit_confirmed();
            // In the session's order: the rollback messages first, then the state channel. A
            // keyframe may be begun and put in place within one of them: watched after each.
            note_keyframe();
            psx_netplay_rb_pump();
            note_keyframe();
            np_media_kf_service(session);
            tip_hold_barrier();
            note_episode_time();
            clock_still_after_first();
            note_keyframe();
            heal_fork();
            if (psx_netplay_rb_active() && !psx_netplay_rb_tip_holding()) {
                peer_done = false;
                peer_done_sim = 0;
                if (psx_netplay_rb_try_admit()) {
                    if (psx_netplay_rb_load_pending())
                        psx_netplay_rb_flush_resume();
                    return;
                }
                if (psx_netplay_rb_load_pending() && psx_netplay_rb_phase() == 3) {
                    // An empty span resumes into the tick after its load before the verify: that
                    // tick runs live.
                    sample_local();
                    apply_live();
                    psx_netplay_rb_flush_resume();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            if (psx_netplay_rb_load_pending()) {
                // A realign: the machine goes back and runs the tick after it live again.
                psx_netplay_rb_try_admit();
                sample_local();
                apply_live();
                psx_netplay_rb_flush_resume();
            }
            if (!psx_netplay_rb_active())
                absorbed.clear();
            uint32_t at = 0;
            if (mismatch(at)) {
                // Waiting at the barrier, live play goes on: the peer may need this machine's
                // inputs to see its own misprediction.
                if (!barrier_wait() && psx_netplay_rb_begin_rewind(at, int(peer()))) {
                    if (sc.barrier_first_tip_hold && hold_barrier_done && psx_netplay_rb_tip_holding() && !released) {
                        released = true;
                        std::fprintf(stderr, "harness: the held episode took the correction at %u\n", at);
                    }
                    tip_hold_barrier();
                    if (psx_netplay_rb_tip_holding())
                        absorbed.insert(at);
                    continue;
                }
                // Refused or deferred (a cooldown counts in ticks): live play goes on and the
                // misprediction is offered again later, as the session's frame loop does.
                refused = true;
            }
            // Past the end both machines stop at one tick: the higher of the two that each reached
            // with every peer input before it in and confirmed.
            if (sim >= end && !(peer_done && peer_done_sim > sim)) {
                uint32_t open = 0;
                for (uint32_t t = 2; t < sim && !open; ++t)
                    if (!confirmed(t))
                        open = t;
                if (open_for_good(open)) {
                    res.error = describe_open(open);
                    std::fprintf(stderr, "harness: %s — giving up\n", res.error.c_str());
                    // Done with its give-up flag, sent over a lossy link: several times.
                    for (int i = 0; i < 20; ++i) {
                        Msg d;
                        d.type = kDone;
                        d.w[0] = sim;
                        d.w[1] = 1;
                        g_net.send(d);
                    }
                    return stop(run, ctx, pc);
                }
                const bool complete = !refused && !open;
                if (complete) {
                    const int64_t now = mono_ms();
                    if (now - done_sent >= 20) {
                        done_sent = now;
                        Msg m;
                        m.type = kDone;
                        m.w[0] = sim;
                        g_net.send(m);
                    }
                    if (peer_done && peer_done_sim == sim) {
                        // Linger so the peer's last retransmissions are answered.
                        const int64_t until = mono_ms() + 300;
                        while (mono_ms() < until) {
                            take_inputs();
                            psx_netplay_rb_pump();
                            Msg d;
                            d.type = kDone;
                            d.w[0] = sim;
                            g_net.send(d);
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                        if (!psx_netplay_rb_active())
                            return stop(run, ctx, pc);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    continue;
                }
                if (!refused) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    continue;
                }
            }
            // The first ticks wait for the peer's inputs; later ones may predict a few ticks ahead,
            // except while the engine holds invention off around media.
            if (g_remote_tip + kMaxPredict < sim ||
                ((sim <= sc.wait_inputs_through || psx_netplay_rb_lockstep_no_invent()) && !g_remote.count(sim))) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            apply_live();
            return;
        }
    }

    Result run()
    {
        StateRun run;
        run.fixture = sc.fixture;
        run.stop_frames = 100000;
        run.at_safe_point = [&](CPUState* ctx, uint32_t pc, uint64_t frames) { at_safe_point(run, ctx, pc, frames); };
        std::string error;
        const bool ok = velmora::test::run_state_fixture(run, error);
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_netplay_rb_set_sim_source(nullptr);
        psx_netplay_rb_set_clock(nullptr);
        g_sim_now = nullptr;
        g_record = nullptr;
        res.raw = run.final_raw;
        if (!ok)
            res.error = error;
        res.ok = ok && res.error.empty() && !res.raw.empty();
        // Keep only the ticks of the final timeline.
        for (auto it = res.digest.begin(); it != res.digest.end();)
            it = it->first >= res.final ? res.digest.erase(it) : std::next(it);
        for (auto it = res.used.begin(); it != res.used.end();)
            it = it->first >= res.final ? res.used.erase(it) : std::next(it);
        return res;
    }
};

// ---- results across the process boundary ----------------------------------------------------

void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
uint32_t get32(const std::string& s, size_t& at)
{
    uint32_t v = 0;
    if (at + 4 <= s.size())
        std::memcpy(&v, s.data() + at, 4);
    at += 4;
    return v;
}

std::string encode(const Result& r)
{
    std::string s;
    put32(s, r.ok);
    put32(s, r.episodes);
    put32(s, r.final);
    put32(s, uint32_t(r.replayed));
    put32(s, r.keyframe_through);
    put32(s, r.first_mismatch);
    put32(s, uint32_t(r.error.size()));
    s += r.error;
    put32(s, uint32_t(r.raw.size()));
    s.append(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
    put32(s, uint32_t(r.digest.size()));
    for (auto& [t, d] : r.digest) {
        put32(s, t);
        put32(s, d);
    }
    put32(s, uint32_t(r.used.size()));
    for (auto& [t, p] : r.used) {
        put32(s, t);
        s.append(reinterpret_cast<const char*>(p.data()), sizeof p);
    }
    return s;
}

Result decode(const std::string& s)
{
    Result r;
    size_t at = 0;
    r.ok = get32(s, at);
    r.episodes = get32(s, at);
    r.final = get32(s, at);
    r.replayed = get32(s, at);
    r.keyframe_through = get32(s, at);
    r.first_mismatch = get32(s, at);
    const uint32_t el = get32(s, at);
    r.error = s.substr(std::min(at, s.size()), el);
    at += el;
    const uint32_t rl = get32(s, at);
    if (at + rl <= s.size())
        r.raw.assign(s.begin() + long(at), s.begin() + long(at + rl));
    at += rl;
    for (uint32_t n = get32(s, at); n && at < s.size(); --n) {
        const uint32_t t = get32(s, at);
        r.digest[t] = get32(s, at);
    }
    for (uint32_t n = get32(s, at); n && at < s.size(); --n) {
        const uint32_t t = get32(s, at);
        std::array<Pad, 2> p{};
        if (at + sizeof p <= s.size())
            std::memcpy(p.data(), s.data() + at, sizeof p);
        at += sizeof p;
        r.used[t] = p;
    }
    return r;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

namespace velmora::test::rb_pair {

RNetInputRow to_row(const Pad& p, uint32_t tick)
{
    RNetInputRow r{};
    r.tick = tick;
    r.valid = 1;
    r.buttons = p.buttons;
    r.x = int8_t(p.x);
    r.y = int8_t(p.y);
    r.pad_mode = p.mode;
    r.axis3 = p.a3;
    r.axis4 = p.a4;
    return r;
}

Pad to_pad(const RNetInputRow& r)
{
    return {r.buttons, uint8_t(r.x), uint8_t(r.y), r.pad_mode, r.axis3, r.axis4};
}

// Each seat's buttons change every `hold` ticks (seeded), so a late input is a wrong prediction.
Pad script(uint32_t seed, uint32_t hold, uint32_t seat, uint32_t tick)
{
    const uint32_t k = hold ? tick / hold : 0;
    const uint32_t h = (k + 1) * 0x9E3779B1u ^ (seat + 1) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    Pad p;
    p.buttons = uint16_t(h >> 16) | 0x0100;  // never all pressed
    if (seat == 1) {
        p.mode = SIO_PAD_ANALOG;
        p.x = uint8_t(h);
        p.y = uint8_t(h >> 8);
    }
    // As the session carries it (a digital pad's sticks centred, analog ones snapped near the
    // centre): a row the engine takes from the wire must equal the row this seat sent.
    RNetInputRow r = to_row(p, tick);
    PsxNetPad pad{};
    netplay_ih_frame_to_pad(&r, &pad);
    netplay_ih_pad_to_frame(&pad, tick, 0, &r);
    return to_pad(r);
}

Pad sc_script(const Scenario& sc, uint32_t seat, uint32_t tick)
{
    return script(sc.seed, sc.hold[seat], seat, sc.freeze_after ? std::min(tick, sc.freeze_after) : tick);
}

Pair run_pair(const Scenario& sc)
{
    Pair out;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) {
        out.error = "socketpair failed";
        return out;
    }
    char dir_template[] = "/tmp/rb_episode_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    pid_t pid[2] = {-1, -1};
    for (uint32_t me = 0; me < 2; ++me) {
        std::fflush(nullptr);
        pid[me] = fork();
        if (pid[me] == 0) {
            close(sv[1 - me]);
            const std::string log = dir + "/log" + std::to_string(me);
            if (FILE* f = std::freopen(log.c_str(), "w", stderr))
                (void)f;
            // The session's progress lines go to standard output: into the same log.
            std::fflush(stdout);
            dup2(fileno(stderr), fileno(stdout));
            setvbuf(stderr, nullptr, _IONBF, 0);
            g_dir = dir;
            g_net.fd = sv[me];
            g_net.self = me;
            g_net.peer = 1 - me;
            g_net.f = sc.faults[me];
            g_net.rng.seed(sc.seed * 2 + me);
            g_net.start_ms = mono_ms();
            Machine m(sc, me);
            const Result r = m.run();
            const std::string bytes = encode(r);
            std::ofstream(dir + "/res" + std::to_string(me), std::ios::binary) << bytes;
            std::fflush(nullptr);
            _exit(0);
        }
    }
    close(sv[0]);
    close(sv[1]);
    // A machine that ended with an error leaves its peer waiting for an end that never comes: the
    // peer gets a few seconds to finish, then is stopped.
    int status[2] = {0, 0};
    bool exited[2] = {pid[0] <= 0, pid[1] <= 0};
    int64_t first_exit_ms = 0;
    while (!exited[0] || !exited[1]) {
        for (uint32_t me = 0; me < 2; ++me)
            if (!exited[me] && waitpid(pid[me], &status[me], WNOHANG) == pid[me]) {
                exited[me] = true;
                if (!first_exit_ms)
                    first_exit_ms = mono_ms();
            }
        if (first_exit_ms && mono_ms() - first_exit_ms > 10000)
            for (uint32_t me = 0; me < 2; ++me)
                if (!exited[me]) {
                    kill(pid[me], SIGKILL);
                    waitpid(pid[me], &status[me], 0);
                    exited[me] = true;
                    out.error += std::string(sc.name) + " machine " + std::to_string(me) +
                                 " stopped: its peer had ended; ";
                }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (uint32_t me = 0; me < 2; ++me) {
        if (!(WIFEXITED(status[me]) && WEXITSTATUS(status[me]) == 0))
            out.error += std::string(sc.name) + " machine " + std::to_string(me) + " status " +
                         std::to_string(status[me]) + "; ";
        out.r[me] = decode(slurp(dir + "/res" + std::to_string(me)));
        out.log[me] = slurp(dir + "/log" + std::to_string(me));
        // RB_EPISODE_KEEP_LOGS=1 keeps them as /tmp/rb_episode_log0 and 1; any other value is
        // the path prefix (runs side by side keep their own).
        if (const char* keep = std::getenv("RB_EPISODE_KEEP_LOGS"))
            std::ofstream((std::strcmp(keep, "1") && *keep ? std::string(keep) : std::string("/tmp/rb_episode_log")) +
                          std::to_string(me))
                << out.log[me];
        std::remove((dir + "/res" + std::to_string(me)).c_str());
        std::remove((dir + "/log" + std::to_string(me)).c_str());
    }
    rmdir(dir.c_str());
    return out;
}

Result run_reference(const Scenario& sc, const std::map<uint32_t, std::array<Pad, 2>>& inputs, uint32_t end)
{
    Machine m(sc, 0);
    m.end = end;
    m.reference = true;
    m.fed = &inputs;
    return m.run();
}

size_t count_of(const std::string& text, const char* what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string tail(const std::string& s) { return s.size() > 3000 ? s.substr(s.size() - 3000) : s; }

}  // namespace velmora::test::rb_pair
