// The ICE round-trip probe: a short-lived agent towards one room member, restarted once through TURN
// when the direct path has not come up after 3.5 s, measuring "RNETIR2" round trips over the
// selected pair. The side that offered sends the pings; the other answers them.
#include "psx/rnet_rtt_probe.h"

#include "rtt_wire.h"

#include <cstdlib>
#include <cstring>

namespace {

// Runs entirely from the caller's pump: each call polls the agent, considers the relay fallback,
// and once a pair is usable drains received datagrams before sending a due ping. Signals from the
// agent go out through the caller's emit callback, and the peer's signals come in by a separate
// push call. Path text, best round trip and sample count live in the probe struct, where the
// getters read them between pumps. Nothing advances without pumping, so answers to the peer's
// pings wait for the next call too.
constexpr char kTag[] = "RNETIR2";
constexpr uint64_t kFallbackAfterMs = 3500;
constexpr uint64_t kPingPeriodMs = 250;

// Truncates to fit and always terminates: with size 4, "relay" becomes "rel". A null src gives an
// empty string. size must be at least 1, because size - 1 would wrap at zero.
void copy_text(char* dst, size_t size, const char* src)
{
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void probe_emit(const RNetIceSignal* signal, void* user)
{
    auto* p = static_cast<RNetIceRtt*>(user);
    if (p->emit_fn)
        p->emit_fn(signal, p->emit_user);
}

bool usable(int state) { return state == RNET_ICE_CONNECTED || state == RNET_ICE_COMPLETED; }

void try_fallback(RNetIceRtt* p, int* state, uint64_t now)
{
    // The now < started_ms test keeps the unsigned subtraction from wrapping. With a start at
    // 10000, a pump at 13499 does nothing and one at 13500 goes on to the restart. A failed state
    // also qualifies once the time is up.
    if (p->fallback_tried || rnet_ice_agent_is_force_relay(p->agent) || !rnet_ice_agent_has_turn(p->agent) ||
        usable(*state) || now < p->started_ms || now - p->started_ms < kFallbackAfterMs)
        return;
    if (rnet_ice_agent_restart_force_relay(p->agent) == 0) {
        // Measurements from before the restart are dropped so that they can't mix with those of
        // the relayed path.
        p->started_ms = now;
        p->rtt_ms = -1;
        p->samples = 0;
        copy_text(p->path, sizeof p->path, "pending");
    }
    // Set even when the restart fails, so there is no second attempt.
    p->fallback_tried = 1;
    // Refreshes the caller's state, which was read before the restart.
    rnet_ice_agent_poll(p->agent);
    *state = rnet_ice_agent_state(p->agent);
}

void measure(RNetIceRtt* p, uint64_t now)
{
    uint8_t buf[rnet_rtt::kRecvBuffer];
    int len = 0;
    uint64_t arrival = 0;
    while (rnet_ice_agent_recv_at(p->agent, buf, sizeof buf, &len, &arrival) == 0) {
        rnet_rtt::Datagram d;
        if (!rnet_rtt::parse(kTag, buf, len, &d))
            continue;
        if (d.type == 'Q') {
            int32_t sample = 0;
            if (rnet_rtt::sample(arrival, d, &sample)) {
                // Keeps the minimum, so one delayed reply can't raise the result; -1 means no
                // sample yet.
                if (p->rtt_ms < 0 || sample < p->rtt_ms)
                    p->rtt_ms = sample;
                ++p->samples;
            }
        } else {
            char out[rnet_rtt::kMaxDatagram + 1];
            // Echoes the ping's stamp along with the time it waited here: arrival 1000 and now
            // 1012 give 12. An arrival later than now counts as 0 instead of wrapping.
            const int n = rnet_rtt::format(kTag, 'Q', d.stamp, now > arrival ? now - arrival : 0, out);
            if (n > 0)
                rnet_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(out), n);
        }
    }
}

}  // namespace

extern "C" {

int rnet_ice_rtt_open(RNetIceRtt** out, const RNetIceConfig* config, RNetIceEmitFn emit, void* user)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!config)
        return -1;
    auto* p = static_cast<RNetIceRtt*>(std::calloc(1, sizeof(RNetIceRtt)));
    if (!p)
        return -1;
    // The callback fields are filled before the agent exists, since it is given p as its user
    // pointer.
    p->emit_fn = emit;
    p->emit_user = user;
    p->pinger = config->offerer ? 1 : 0;
    p->rtt_ms = -1;
    p->started_ms = rnet_os_monotonic_ms();
    copy_text(p->path, sizeof p->path, "pending");
    p->agent = rnet_ice_agent_create(config, probe_emit, p);
    if (!p->agent || rnet_ice_agent_start_gathering(p->agent) != 0) {
        rnet_ice_agent_destroy(p->agent);
        std::free(p);
        return -1;
    }
    *out = p;
    return 0;
}

void rnet_ice_rtt_close(RNetIceRtt** probe)
{
    if (!probe || !*probe)
        return;
    // The agent goes first because it still holds the probe as its callback argument.
    rnet_ice_agent_destroy((*probe)->agent);
    std::free(*probe);
    *probe = nullptr;
}

void rnet_ice_rtt_push_signal(RNetIceRtt* probe, const RNetIceSignal* signal)
{
    if (!probe || !signal)
        return;
    switch (signal->kind) {
    case RNET_ICE_SIG_REMOTE_DESCRIPTION:
    case RNET_ICE_SIG_REMOTE_CANDIDATE:
    case RNET_ICE_SIG_END_OF_CANDIDATES:
    case RNET_ICE_SIG_GATHER_PERMISSION:
        rnet_ice_agent_push_signal(probe->agent, signal);
        break;
    default:
        break;
    }
}

void rnet_ice_rtt_pump(RNetIceRtt* probe)
{
    if (!probe || !probe->agent)
        return;
    rnet_ice_agent_poll(probe->agent);
    int state = rnet_ice_agent_state(probe->agent);
    const uint64_t now = rnet_os_monotonic_ms();
    try_fallback(probe, &state, now);
    if (usable(state)) {
        char type[16];
        rnet_ice_agent_selected_info(probe->agent, type, sizeof type, nullptr, 0, nullptr, 0);
        copy_text(probe->path, sizeof probe->path, type);
        measure(probe, now);
        if (probe->pinger && now >= probe->ping_due_ms) {
            char buf[rnet_rtt::kMaxDatagram + 1];
            // Stamps with a fresh clock reading, so time spent draining above isn't counted in the
            // round trip.
            const int n = rnet_rtt::format(kTag, 'P', rnet_os_monotonic_ms(), 0, buf);
            if (n > 0)
                rnet_ice_agent_send(probe->agent, reinterpret_cast<const uint8_t*>(buf), n);
            // Counted from this pump, not from the missed deadline, so late pumps cause no burst:
            // due at 1250 but sent at 1300, the next is due at 1550.
            probe->ping_due_ms = now + kPingPeriodMs;
        }
    } else if (state == RNET_ICE_FAILED) {
        copy_text(probe->path, sizeof probe->path, "failed");
    }
}

int rnet_ice_rtt_state(const RNetIceRtt* probe) { return probe ? rnet_ice_agent_state(probe->agent) : 0; }
int rnet_ice_rtt_ms(const RNetIceRtt* probe) { return probe ? probe->rtt_ms : -1; }
int rnet_ice_rtt_samples(const RNetIceRtt* probe) { return probe ? probe->samples : 0; }

void rnet_ice_rtt_selected_path(const RNetIceRtt* probe, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    copy_text(out, size, !probe ? "none" : probe->path[0] ? probe->path : "pending");
}

const char* rnet_ice_state_name(int state)
{
    // Indexed by state value, so the order and the upper bound below must match the RNET_ICE_
    // constants.
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}

}  // extern "C"
