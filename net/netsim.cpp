// Link simulator: a fixed table of held datagrams released by due time, xorshift32 for loss and
// jitter so a seed replays the same pattern.
#include "psx/rnet_netsim.h"

#include "psx/rnet_os.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Leading decimal digits, saturating; no digits reads as 0.
uint32_t env_u32(const char* name)
{
    // An unset variable leaves v null, the loop does not run and the result is 0. So do "-5" and "
    // 5", since the first character is no digit, while "12ms" reads as 12.
    const char* v = std::getenv(name);
    uint64_t n = 0;
    for (; v && *v >= '0' && *v <= '9'; ++v) {
        // n is at most UINT32_MAX before this step, so ten times it plus a digit cannot overflow
        // 64 bits.
        n = n * 10 + uint64_t(*v - '0');
        if (n > UINT32_MAX)
            return UINT32_MAX;
    }
    return uint32_t(n);
}

// A zero state would stay zero for ever under these shifts and xors, which is why creation
// replaces a zero seed with the default.
uint32_t next_random(RNetNetsim* sim)
{
    uint32_t x = sim->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sim->rng = x;
    return x;
}

// The queue figure is the highest fill so far, not the current one. Creation and the heartbeat
// both print through here.
void print_status(const RNetNetsim* sim)
{
    std::fprintf(stderr,
                 "rnet: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
                 "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                 sim->latency_ms, sim->jitter_ms, sim->loss_pct, (unsigned long long)sim->held,
                 (unsigned long long)sim->dropped, (unsigned long long)sim->overflowed, sim->peak_queued,
                 unsigned(RNET_NETSIM_SLOTS));
    std::fflush(stderr);
}

}  // namespace

extern "C" {

// Returns null when the simulator stays off or cannot be allocated; the other functions accept
// null. The caller owns the result and gives it back to rnet_netsim_destroy.
RNetNetsim* rnet_netsim_create(void)
{
    uint32_t latency = env_u32("RNET_SIM_LATENCY_MS");
    uint32_t loss = env_u32("RNET_SIM_LOSS_PCT");
    // Jitter alone does not engage the simulator, because it is later clamped to the latency,
    // which would be 0.
    if (latency == 0 && loss == 0)
        return nullptr;
    if (loss > RNET_NETSIM_MAX_LOSS_PCT) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_LOSS_PCT=%u clamped to 90 \xE2\x80\x94 above that the handshakes never complete "
                     "and the run measures nothing\n",
                     loss);
        std::fflush(stderr);
        loss = RNET_NETSIM_MAX_LOSS_PCT;
    }
    if (latency > RNET_NETSIM_MAX_LATENCY_MS) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_LATENCY_MS=%u exceeds the %u ms ceiling \xE2\x80\x94 refusing to engage (a hold "
                     "that long is indistinguishable from a hung link)\n",
                     latency, RNET_NETSIM_MAX_LATENCY_MS);
        std::fflush(stderr);
        return nullptr;
    }
    uint32_t jitter = env_u32("RNET_SIM_JITTER_MS");
    // With jitter no larger than latency, the smallest delay is latency minus jitter, which is at
    // least 0.
    if (jitter > latency) {
        std::fprintf(stderr,
                     "rnet: RNET_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                     "delay)\n",
                     jitter, latency);
        std::fflush(stderr);
        jitter = latency;
    }
    // Zeroed memory marks every slot free and starts all counters at 0.
    auto* sim = static_cast<RNetNetsim*>(std::calloc(1, sizeof(RNetNetsim)));
    if (!sim)
        return nullptr;
    sim->latency_ms = latency;
    sim->jitter_ms = jitter;
    sim->loss_pct = loss;
    uint32_t seed = env_u32("RNET_SIM_SEED");
    sim->rng = seed ? seed : RNET_NETSIM_DEFAULT_SEED;
    print_status(sim);
    sim->next_heartbeat_ms = rnet_os_monotonic_ms() + RNET_NETSIM_HEARTBEAT_MS;
    return sim;
}

int rnet_netsim_hold(RNetNetsim* sim, const uint8_t* data, int length, const uint8_t* tag)
{
    return rnet_netsim_hold_at(sim, data, length, tag, rnet_os_monotonic_ms());
}

// Returns 1 when the simulator has taken the datagram, whether held or dropped as loss, and 0 when
// the caller still has it to deliver.
int rnet_netsim_hold_at(RNetNetsim* sim, const uint8_t* data, int length, const uint8_t* tag, uint64_t arrived_ms)
{
    if (!sim || !data || length <= 0 || length > RNET_NETSIM_MAX_DATAGRAM)
        return 0;
    // With a loss of 5, remainders 0 to 4 out of 0 to 99 are dropped. A draw is made only when
    // loss is set, so the settings as well as the seed decide the sequence.
    if (sim->loss_pct && next_random(sim) % 100 < sim->loss_pct) {
        ++sim->dropped;
        return 1;
    }
    RNetNetsimSlot* slot = nullptr;
    for (auto& s : sim->slots)
        if (!s.in_use) {
            slot = &s;
            break;
        }
    if (!slot) {
        ++sim->overflowed;
        std::fprintf(stderr,
                     "rnet: LINK SIMULATOR OVERFLOW \xE2\x80\x94 hold queue full at %u, delivering undelayed (total "
                     "%llu). Timings in this run are NOT the configured ones.\n",
                     unsigned(RNET_NETSIM_SLOTS), (unsigned long long)sim->overflowed);
        std::fflush(stderr);
        return 0;
    }
    // Latency 50 and jitter 10 draw 0 to 20, shift it to -10 to 10 and give a delay of 40 to 60
    // ms. A datagram that arrived at 1000 and is read at 1030 with a delay of 50 is due at 1050,
    // 20 ms after the read.
    int64_t delay = sim->latency_ms;
    if (sim->jitter_ms)
        delay += int64_t(next_random(sim) % (2 * sim->jitter_ms + 1)) - int64_t(sim->jitter_ms);
    std::memcpy(slot->data, data, size_t(length));
    slot->length = uint32_t(length);
    // The link's delay runs from the datagram's arrival, however late the receiver reads it.
    slot->due_ms = std::min(arrived_ms, rnet_os_monotonic_ms()) + uint64_t(delay);
    if (tag)
        std::memcpy(slot->tag, tag, RNET_NETSIM_TAG_BYTES);
    else
        std::memset(slot->tag, 0, RNET_NETSIM_TAG_BYTES);
    slot->in_use = 1;
    ++sim->held;
    if (++sim->queued > sim->peak_queued)
        sim->peak_queued = sim->queued;
    return 1;
}

// Hands over one datagram per call, or returns 0. Jitter can make a later arrival due first, so
// the order is by due time; on a tie the lower slot wins.
int rnet_netsim_due(RNetNetsim* sim, uint8_t* out, int capacity, uint8_t* out_tag)
{
    if (!sim || !out)
        return 0;
    uint64_t now = rnet_os_monotonic_ms();
    RNetNetsimSlot* best = nullptr;
    for (auto& s : sim->slots)
        if (s.in_use && s.due_ms <= now && (!best || s.due_ms < best->due_ms))
            best = &s;
    if (!best)
        return 0;
    // The slot is released before the size check, so a datagram too big for the buffer is
    // discarded and does not block the queue.
    best->in_use = 0;
    --sim->queued;
    if (capacity < 0 || best->length > uint32_t(capacity)) {
        std::fprintf(stderr,
                     "rnet: link simulator dropping a %u-byte datagram into a %u-byte buffer \xE2\x80\x94 this is a "
                     "caller bug, not simulated loss\n",
                     best->length, unsigned(capacity < 0 ? 0 : capacity));
        std::fflush(stderr);
        return 0;
    }
    std::memcpy(out, best->data, best->length);
    if (out_tag)
        std::memcpy(out_tag, best->tag, RNET_NETSIM_TAG_BYTES);
    return int(best->length);
}

void rnet_netsim_heartbeat(RNetNetsim* sim)
{
    if (!sim)
        return;
    uint64_t now = rnet_os_monotonic_ms();
    if (now < sim->next_heartbeat_ms)
        return;
    print_status(sim);
    // Counting from now rather than from the old deadline gives one line after a long pause, not a
    // burst of overdue ones.
    sim->next_heartbeat_ms = now + RNET_NETSIM_HEARTBEAT_MS;
}

// Datagrams still held are discarded with the table.
void rnet_netsim_destroy(RNetNetsim* sim)
{
    if (!sim)
        return;
    std::fprintf(stderr, "rnet: link simulator released \xE2\x80\x94 held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
                 (unsigned long long)sim->held, (unsigned long long)sim->dropped,
                 (unsigned long long)sim->overflowed, sim->peak_queued);
    std::fflush(stderr);
    std::free(sim);
}

}  // extern "C"
