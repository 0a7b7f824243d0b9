// The peer session's statistics snapshot and ICE state: read-only views for diagnostics, admission
// pacing and the rollback scheduler.
#include "session_internal.h"

#include <cstdio>
#include <cstring>

using namespace rnet_session_detail;

namespace {

// Cuts text that is too long and still terminates it.
void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

// Fills in the ICE state, the dropped-packet count and a short path label. It adds to recv_drops
// in hub mode, so the snapshot must already be zeroed.
void fill_ice(RNetSession* s, RNetSessionStats* out)
{
    out->ice_state = rnet_session_ice_state(s);
    if (s->hub_mask) {
        for (RNetIceAgent* a : s->hub_agents)
            if (a)
                out->recv_drops += rnet_ice_agent_recv_drops(a);
        copy_text(out->ice_path, sizeof out->ice_path,
                  out->ice_state == RNET_ICE_COMPLETED ? "hub"
                  : out->ice_state == RNET_ICE_FAILED  ? "failed"
                                                       : "pending");
        return;
    }
    if (!s->agent) {
        copy_text(out->ice_path, sizeof out->ice_path, "lan");
        return;
    }
    out->recv_drops = rnet_ice_agent_recv_drops(s->agent);
    char kind[sizeof out->ice_path] = {};
    rnet_ice_agent_selected_info(s->agent, kind, sizeof kind, out->ice_local, sizeof out->ice_local, out->ice_remote,
                                 sizeof out->ice_remote);
    // An empty kind from the agent reads as "unknown" once connected but as "pending" before that,
    // so the label still tells the two phases apart.
    if (out->ice_state == RNET_ICE_CONNECTED || out->ice_state == RNET_ICE_COMPLETED)
        copy_text(out->ice_path, sizeof out->ice_path, kind[0] ? kind : "unknown");
    else if (out->ice_state == RNET_ICE_FAILED)
        copy_text(out->ice_path, sizeof out->ice_path, "failed");
    else
        copy_text(out->ice_path, sizeof out->ice_path, kind[0] ? kind : "pending");
}

// The transfer in progress: the outgoing one, else the first incoming record by seat, else a probe.
void fill_state(const RNetSession* s, RNetSessionStats* out)
{
    // For an outgoing transfer the progress shown is that of the slowest receiver, the same
    // measure that decides completion. With receivers at 1,120 and 3,000 of 3,000 bytes, xfer_done
    // is 1,120 and only the second seat is in xfer_done_mask.
    const RNetOutXfer& o = s->out;
    if (o.active) {
        out->state_op = o.op;
        out->xfer_outbound = 1;
        out->xfer_size = o.size;
        uint32_t lowest = o.size;
        for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i) {
            if (!((o.receivers >> i) & 1u))
                continue;
            if (o.acked[i] < lowest)
                lowest = o.acked[i];
            if (o.acked[i] >= o.size)
                out->xfer_done_mask |= 1u << i;
        }
        out->xfer_done = lowest;
        out->xfer_receivers = o.receivers;
    } else {
        for (const RNetInXfer& r : s->in) {
            if (!r.active)
                continue;
            out->state_op = r.op;
            out->xfer_size = r.size;
            out->xfer_done = r.contiguous;
            break;
        }
        // An accepted incoming transfer has a nonzero size, so a size of 0 here means that none
        // was found.
        if (!out->xfer_size && s->probe.active)
            out->state_op = s->probe.op;
    }
    // Covers every seat with an incoming record, even when the fields above describe an outgoing
    // transfer.
    for (int i = 0; i < RNET_SESSION_MAX_SEATS; ++i)
        if (s->in[i].active)
            out->inbound_mask = uint8_t(out->inbound_mask | (1u << i));
    if (s->probe.active && s->probe.mine) {
        out->probe_receivers = s->probe.receivers;
        out->probe_replied = s->probe.replied & s->probe.receivers;
    }
}

}  // namespace

extern "C" {

// Reduces the hub's agents to one state: a single failure decides it, otherwise the numerically
// lowest state wins, so the hub counts as completed only when each agent is. Without a hub it is
// the single agent's state, or 0 when there is no agent.
uint32_t rnet_session_ice_state(RNetSession* s)
{
    if (!s)
        return 0;
    if (!s->hub_mask)
        return s->agent ? uint32_t(rnet_ice_agent_state(s->agent)) : 0;
    uint32_t lowest = RNET_ICE_COMPLETED;
    for (int slot = 1; slot < RNET_SESSION_MAX_SEATS; ++slot) {
        if (!s->hub_agents[slot])
            continue;
        const uint32_t st = uint32_t(rnet_ice_agent_state(s->hub_agents[slot]));
        if (st == RNET_ICE_FAILED)
            return RNET_ICE_FAILED;
        if (st < lowest)
            lowest = st;
    }
    return lowest;
}

// Copies the session's counters into a snapshot and derives the ages and leads from one clock
// reading. The session's own fields are not changed here.
void rnet_session_get_stats(RNetSession* s, RNetSessionStats* out)
{
    if (!out)
        return;
    // Zeroed before the session check, so a null session yields an empty snapshot instead of
    // leftover memory.
    std::memset(out, 0, sizeof *out);
    if (!s)
        return;
    const uint64_t now = now_ms(s);
    out->sim_tick = s->sim_tick;
    out->delay = s->delay;
    out->local_slot = s->cfg.local_slot;
    out->seats = s->cfg.seats;
    out->running = s->state == RNET_SESSION_RUNNING;
    out->peer_gone = s->bye_received;
    // The comparison keeps the unsigned subtraction from wrapping when the stored time is not in
    // the past. An age of 0 therefore also covers a peer not heard from yet.
    out->peer_rx_age_ms = s->last_heard_ms && now > s->last_heard_ms ? now - s->last_heard_ms : 0;
    bool any_remote = false;
    for (uint32_t seat = 0; seat < s->cfg.seats; ++seat) {
        // An observer plays no seat of its own, so it counts all occupied ones as remote.
        if (!seat_occupied(s, seat) || (!s->observer && seat == s->cfg.local_slot))
            continue;
        any_remote = true;
        const uint32_t top = rnet_ring_highest_valid(&s->remote_ring[seat]);
        if (top > out->remote_wire)
            out->remote_wire = top;
    }
    // Subtracting unsigned and then converting gives a signed lead: remote input up to 100 at tick
    // 103 yields -3.
    out->remote_lead = any_remote ? int32_t(out->remote_wire - out->sim_tick) : 0;
    out->stall = s->stall_code;
    out->consec_stalls = s->consec_stalls;
    out->admit_ok = s->admit_ok;
    out->stall_streaks = s->stall_streaks;
    out->stall_ms = s->stall_ms;
    out->stall_max_ms = s->stall_max_ms;
    // During a stall the stored duration is replaced by the live one, and the maximum is raised in
    // the snapshot alone. A stall begun 40 ms ago shows 40 even if the session's own field lags
    // behind.
    if (s->stall_code != RNET_STALL_OK && s->stall_start_ms) {
        out->stall_ms = now > s->stall_start_ms ? uint32_t(now - s->stall_start_ms) : 0;
        if (out->stall_ms > out->stall_max_ms)
            out->stall_max_ms = out->stall_ms;
    }
    out->desync = s->desync;
    out->desync_tick = s->desync_tick;
    out->desync_local_hash = s->desync_local_hash;
    out->desync_remote_hash = s->desync_remote_hash;
    fill_ice(s, out);
    out->state_busy = s->busy;
    fill_state(s, out);
    out->pkts_rx = s->pkts_rx;
    out->input_sends = s->input_sends;
    out->gone_mask = s->gone_mask;
    for (int seat = 0; seat < RNET_SESSION_MAX_SEATS; ++seat) {
        // Here -1 marks the local seat, an unused seat or one not heard from, which keeps it
        // distinct from 0, a seat heard just now.
        const bool remote = seat < s->cfg.seats && seat != s->cfg.local_slot && s->seat_rx_ms[seat];
        out->rx_age_ms[seat] = remote ? (now > s->seat_rx_ms[seat] ? int64_t(now - s->seat_rx_ms[seat]) : 0) : -1;
    }
}

}  // extern "C"
