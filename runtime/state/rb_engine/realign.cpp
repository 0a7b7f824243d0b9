// Realignment: running the live machine again from a snapshot, and the rewind cooldown.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rbe {

void realign_invalidate_evidence(uint32_t tick)
{
    if ((g_rbe.bound & 1) && g_rbe.bind.ledger) {
        if (g_rbe.lone_realign && g_rbe.lone_realign_tick == tick)
            rnet_hc_rerun_after(g_rbe.bind.ledger, tick);
        else
            rnet_hc_prime_after(g_rbe.bind.ledger, tick);
    }
    if (g_rbe.agreed_valid && g_rbe.agreed_through > tick) {
        g_rbe.agreed_through = tick;
        g_rbe.agreed_span_lo = std::min(g_rbe.agreed_span_lo, tick);
    }
    g_rbe.peer_resolved_through = std::min(g_rbe.peer_resolved_through, tick);
    for (uint32_t& f : g_rbe.peer_frontier)
        f = std::min(f, tick);
    g_rbe.local_advertised_through = std::min(g_rbe.local_advertised_through, tick);
    const uint32_t dropped = rbe_snap_ring_drop_after(g_rbe.ring, tick);
    g_rbe.tip_dense.erase(std::remove_if(g_rbe.tip_dense.begin(), g_rbe.tip_dense.end(), [&](uint32_t t) { return t > tick; }),
                      g_rbe.tip_dense.end());
    g_rbe.auth_snap_through = std::min(g_rbe.auth_snap_through, tick);
    std::fprintf(stderr, "velmora: rb realign evidence clamp tick=%u (snaps_dropped=%u)\n", tick, dropped);
}

// Whether the session holds the remote seat's input for sim tick t.
bool remote_input_present(uint32_t t)
{
    RNetSession* s = session();
    if (!s)
        return false;
    const uint32_t local = g_rbe.bind.local_slot ? *g_rbe.bind.local_slot : 0;
    const uint32_t remote = local == 0 ? 1 : 0;
    RNetInputFrame f{};
    return rnet_session_peek_remote_input(s, remote, np_sched_wire_for_sim(t), &f) && f.valid;
}

// After a realign onto tick the live machine runs every later tick again with the remote inputs the
// session still holds. One the peer sent and the session has lost since (dropped, or overwritten in
// its input ring by a tick 128 later) is never sent again, so admission would stall on it for good.
// A run of missing ticks still open at the sim tick is lost the same way when the peer has already
// sent a later tick (after a deep follow the ring holds the peer's newest 128 ticks, not the ones
// right after the realign).
bool realign_inputs_held(uint32_t tick)
{
    const uint32_t end = sim_tick();
    if (remote_wire_hole_end_after(tick, end))
        return false;
    // The ticks after it run again with this machine's own inputs from the history: once those
    // are gone, the rerun would play other inputs than the peers have.
    uint32_t aged = 0;
    if (tick < end && local_rows_aged_out(tick + 1, end, aged)) {
        std::fprintf(stderr, "velmora: rb realign %u declined — local inputs from %u aged out of the history\n", tick,
                     aged);
        return false;
    }
    if (tick >= end || (g_rbe.bind.seats && *g_rbe.bind.seats && *g_rbe.bind.seats < 2) || remote_input_present(end))
        return true;
    for (uint32_t t = end + 1; t <= end + RNET_RING_FRAMES; ++t)
        if (remote_input_present(t)) {
            std::fprintf(stderr,
                         "velmora: rb wire hole through sim=%u after realign=%u (next held %u) — realign there would "
                         "stall\n",
                         end, tick, t);
            return false;
        }
    return true;
}

// An episode seals this machine's own rows for every tick of its span from the input history. A
// tick whose history entry already holds a later tick (a load over 128 ticks back) has lost the row
// the peer received: inventing one would replay other inputs than the peer does, and writing it
// would clobber the later tick's row. `first` is the oldest such tick of [load, target].
bool local_rows_aged_out(uint32_t load, uint32_t target, uint32_t& first)
{
    const RNetInputHistory* ih = (g_rbe.bound & 1) ? g_rbe.bind.input_history : nullptr;
    if (!ih)
        return false;
    const uint32_t slot = local_slot();
    for (uint64_t t = load; t <= target; ++t)
        if (rnet_ih_aged_out(ih, slot, uint32_t(t))) {
            first = uint32_t(t);
            return true;
        }
    return false;
}

void raise_cooldown(uint32_t until, const char* why)
{
    if (until > g_rbe.rewind_cooldown_until)
        g_rbe.rewind_cooldown_until = until;
    g_rbe.cooldown_seen_sim = sim_tick();
    g_rbe.cooldown_seen_ms = std::max<int64_t>(now_ms(), 1);
    g_rbe.promote_sweep = 1;
    std::fprintf(stderr, "velmora: rb rewind cooldown until sim=%u (%s)\n", g_rbe.rewind_cooldown_until, why);
}

// Whether the rewind cooldown holds at sim: until its tick, unless the sim has not moved for
// kCooldownStillMs (then no later tick would ever end it and a known misprediction stays unrepaired).
bool cooldown_in_force(uint32_t sim)
{
    if (sim >= g_rbe.rewind_cooldown_until)
        return false;
    const int64_t now = std::max<int64_t>(now_ms(), 1);
    if (!g_rbe.cooldown_seen_ms || sim != g_rbe.cooldown_seen_sim) {
        g_rbe.cooldown_seen_sim = sim;
        g_rbe.cooldown_seen_ms = now;
        return true;
    }
    if (now - g_rbe.cooldown_seen_ms < kCooldownStillMs)
        return true;
    std::fprintf(stderr, "velmora: rb rewind cooldown expired at sim=%u (until=%u; sim still for %lld ms)\n", sim,
                 g_rbe.rewind_cooldown_until, static_cast<long long>(now - g_rbe.cooldown_seen_ms));
    g_rbe.rewind_cooldown_until = 0;
    g_rbe.cooldown_seen_ms = 0;
    return false;
}

// The number after key in text ("sim=", "load="); false when none parses.
bool number_after(const char* text, const char* key, uint32_t& out)
{
    const char* at = text ? std::strstr(text, key) : nullptr;
    if (!at)
        return false;
    at += std::strlen(key);
    if (*at < '0' || *at > '9')
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(at, &end, 10);
    if (v > 0xFFFFFFFFul)
        return false;
    out = uint32_t(v);
    return true;
}

bool has_text(const char* text, const char* what) { return text && std::strstr(text, what); }

}  // namespace rbe

extern "C" {

int schedule_live_realign(uint32_t tick, const char* why)
{
    const char* reason = why ? why : "?";
    if (tick != g_rbe.lone_realign_tick)
        g_rbe.lone_realign = false;
    const bool from_pin = pin_holds(tick) && g_rbe.pin_size;
    if (!from_pin && !rbe_snap_ring_has(g_rbe.ring, tick)) {
        std::fprintf(stderr, "velmora: rb realign SKIPPED tick=%u — snap missing (%s)\n", tick, reason);
        return 0;
    }
    g_rbe.live_realign_pending = 1;
    g_rbe.pending_load_tick = tick;
    g_rbe.pending_load_valid = 1;
    g_rbe.pending_resume_valid = 0;
    g_rbe.live_resume_held = 0;  // the sim tick moves to this realign's, away from a held one's
    realign_invalidate_evidence(tick);
    set_sim_tick(tick + 1);
    // A tick the guest is running now is abandoned: its admission does not carry over to the tick
    // after the snapshot, and a snapshot still owed for a tick past it belongs to the old timeline.
    g_psx_rb_netplay_upcalls.withdraw_admission();
    if (g_rbe.pending_save_valid && g_rbe.pending_save_tick > tick)
        g_rbe.pending_save_valid = 0;
    std::fprintf(stderr, "velmora: rb realign queued tick=%u → sim=%u pin=%d (%s)\n", tick, tick + 1, from_pin ? 1 : 0,
                 reason);
    return 1;
}

void clear_rewind_cooldown(const char* reason)
{
    g_rbe.rewind_cooldown_until = 0;
    g_rbe.promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", reason ? reason : "?");
}

int pick_realign_tip(uint32_t* tick)
{
    const uint32_t cap = g_rbe.bl_fork_cap;
    auto usable = [&](uint32_t t) { return (!cap || t < cap) && realign_inputs_held(t); };
    // A pin past the episode's load was taken from its own replay: it counts only where the peers'
    // digests agreed with that replay through it, else it may be the very state that disagreed.
    auto proven = [](uint32_t t) {
        RNetHashConfirm* hc = ledger();
        return t <= g_rbe.episode_load_tick || (hc && rnet_hc_confirm_through(hc, t));
    };
    uint32_t t = 0;
    if (g_rbe.episode_baseline_matched && g_rbe.pin_valid && usable(g_rbe.pin_tick) && proven(g_rbe.pin_tick))
        t = g_rbe.pin_tick;
    else if (g_rbe.episode_baseline_matched && held(g_rbe.episode_load_tick) && usable(g_rbe.episode_load_tick))
        t = g_rbe.episode_load_tick;
    else if (g_rbe.agreed_valid && held(g_rbe.agreed_through) && usable(g_rbe.agreed_through))
        t = g_rbe.agreed_through;
    else if (cap && search_down(cap - 1, [](uint32_t) { return true; }, t) && realign_inputs_held(t))
        std::fprintf(stderr, "velmora: rb realign tip below fork cap %u → %u\n", cap, t);
    else
        return 0;
    if (tick)
        *tick = t;
    return 1;
}

int honor_peer_abort_realign(uint32_t tick, int applied, const char* reason)
{
    if (!g_rbe.ring || !g_rbe.rb || !tick || g_rbe.bl_fork_cap == 1)
        return 0;
    const char* why = reason ? reason : "?";
    const uint32_t start = g_rbe.bl_fork_cap ? std::min(tick, g_rbe.bl_fork_cap - 1) : tick;
    uint32_t snap = 0;
    if (!search_down(start, [](uint32_t t) { return t != 0; }, snap))
        return 0;
    if (!realign_inputs_held(snap)) {
        std::fprintf(stderr, "velmora: rb peer abort realign %u declined (snap=%u) — remote inputs after it lost\n",
                     tick, snap);
        return 0;
    }
    if (g_rbe.agreed_valid && g_rbe.agreed_through > tick) {
        std::fprintf(stderr,
                     "velmora: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)\n",
                     tick, snap, g_rbe.agreed_through);
        g_rbe.agreed_through = tick;
        g_rbe.agreed_span_lo = std::min(snap, tick);
        rnet_rb_demote_resolved_through(g_rbe.rb, tick);
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, tick);
        if (g_rbe.pin_valid && g_rbe.pin_tick > tick)
            pin_free();
        g_rbe.episode_baseline_matched = 0;
        schedule_live_realign(snap, why);
    } else if (applied) {
        std::fprintf(stderr, "velmora: rb peer abort realign follow %u (snap=%u)\n", tick, snap);
        schedule_live_realign(snap, why);
    } else {
        const uint32_t live = sim_tick();
        if (!session() || live <= snap + 1)
            return 0;
        std::fprintf(stderr, "velmora: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", tick, snap, live);
        schedule_live_realign(snap, why);
        if (live - snap > 8) {
            np_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (has_text(reason, "baseline"))
        np_sched_arm_absurd_invent_catchup();
    return 1;
}

uint32_t nack_realign_tick(uint32_t demote, uint32_t live)
{
    const uint32_t hole = remote_wire_hole_end_after(demote, live);
    if (!hole)
        return demote;
    // Past the hole: the first snapshot from its end on, else the newest one.
    uint32_t to = 0;
    const uint32_t newest = rbe_snap_ring_count(g_rbe.ring) ? rbe_snap_ring_newest_tick(g_rbe.ring) : 0;
    for (uint32_t t = hole; t <= newest && !to; ++t)
        if (held(t))
            to = t;
    if (!to)
        to = newest;
    std::fprintf(stderr, "velmora: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", to, demote, hole);
    return to;
}

uint32_t remote_wire_hole_end_after(uint32_t demote, uint32_t end)
{
    RNetSession* s = session();
    if (!s || demote >= end)
        return 0;
    if (g_rbe.bind.seats && *g_rbe.bind.seats && *g_rbe.bind.seats < 2)
        return 0;
    bool open = false, found = false;
    uint32_t lo = 0, hole_lo = 0, hole_hi = 0;
    for (uint64_t t = uint64_t(demote) + 1; t <= end; ++t) {
        if (!remote_input_present(uint32_t(t))) {
            if (!open)
                lo = uint32_t(t);
            open = true;
        } else if (open) {
            open = false;
            found = true;
            hole_lo = lo;
            hole_hi = uint32_t(t - 1);
        }
    }
    if (!found)
        return 0;
    std::fprintf(stderr, "velmora: rb wire hole %u..%u after demote=%u — realign there would stall\n", hole_lo, hole_hi,
                 demote);
    return hole_hi;
}

void abort_episode_realign(const char* reason)
{
    const char* why = reason ? reason : "realign";
    const uint32_t live = sim_tick();
    const uint32_t load = g_rbe.episode_load_tick;
    const bool baseline = has_text(why, "baseline"), fmv = has_text(why, "FMV media");
    // 1. The fork cap.
    if (baseline || fmv) {
        uint32_t fork = load;
        if (fmv && !fork)
            number_after(why, "load=", fork);
        if (fork && (!g_rbe.bl_fork_cap || fork < g_rbe.bl_fork_cap)) {
            g_rbe.bl_fork_cap = fork;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (%s)\n", fork,
                         fmv ? "FMV media load" : "baseline mismatch there");
        }
    }
    // 2. Resimulation divergence.
    if (has_text(why, "resim core")) {
        uint32_t at = 0;
        if (number_after(why, "sim=", at) && at && at != g_rbe.resim_diverge_tick) {
            g_rbe.resim_diverge_tick = at;
            g_rbe.resim_diverge_streak = 1;
        } else {
            ++g_rbe.resim_diverge_streak;
        }
        // When the replay agreed with the peer's digests from the load up to the diverging tick,
        // the snapshots up to that tick are proven: only from it on is the timeline in doubt (the
        // peer's digest of it may even be one it took on a prediction of its own).
        uint32_t fork = load;
        if (RNetHashConfirm* hc = ledger(); hc && load && at > load + 1 && rnet_hc_confirm_through(hc, at - 1))
            fork = at;
        if (fork && (!g_rbe.bl_fork_cap || fork < g_rbe.bl_fork_cap)) {
            g_rbe.bl_fork_cap = fork;
            std::fprintf(stderr, "velmora: rb fork cap — next load must be < %u (resim diverge %s)\n", fork,
                         fork == load ? "there" : "after the ticks that agreed");
        }
        if (g_rbe.resim_diverge_streak > 1) {
            std::fprintf(stderr,
                         "velmora: rb DESYNC — resim diverge storm sim=%u (%u× same tick; matched baseline "
                         "nondeterminism) — §114 keep-live KF stream, cooldown %u ticks\n",
                         g_rbe.resim_diverge_tick, g_rbe.resim_diverge_streak, 600u);
            g_rbe.abort_wire_class = 2;
            g_rbe.abort_wire_realign_tick = 0;
            abort_episode(why);
            if (g_rbe.bl_fork_cap == fork)
                g_rbe.bl_fork_cap = 0;
            if (held(load))
                schedule_live_realign(load, "§114 resim storm keep pin");
            raise_cooldown(live + 600, "DESYNC resim diverge storm");
            return;
        }
    } else if (!baseline) {
        g_rbe.resim_diverge_tick = 0;
        g_rbe.resim_diverge_streak = 0;
    }
    // 3. The realign point.
    uint32_t tip = 0;
    const bool found = pick_realign_tip(&tip) != 0;
    // 5. A fork that keeps coming back at one tick.
    if (baseline) {
        const uint32_t fork = g_rbe.bl_fork_cap ? g_rbe.bl_fork_cap : (found ? tip : 0);
        if (fork == g_rbe.fork_streak_tick && g_rbe.fork_streak) {
            if (++g_rbe.fork_streak >= 4) {
                std::fprintf(stderr,
                             "velmora: rb DESYNC — unrecoverable fork at tick=%u (%u consecutive baseline mismatches: "
                             "%s) — keep-live, cooldown %u ticks\n",
                             fork, g_rbe.fork_streak, why, 600u);
                g_rbe.abort_wire_class = 2;
                g_rbe.abort_wire_realign_tick = 0;
                abort_episode(why);
                raise_cooldown(live + 600, "DESYNC fork storm");
                return;
            }
        } else {
            g_rbe.fork_streak_tick = fork;
            g_rbe.fork_streak = 1;
        }
    } else if (!g_rbe.bl_fork_cap) {
        g_rbe.fork_streak = 0;
        g_rbe.fork_streak_tick = 0;
    }
    // 6. Class and cooldown.
    uint32_t cls = 1, cooldown = 24;
    if (!found) {
        ++g_rbe.bl_mismatch_streak;
        cls = 3;
        cooldown = 90;
    } else if (has_text(why, "post ")) {
        g_rbe.bl_mismatch_streak = 0;
        cls = 0;
        cooldown = 0;
    } else if (baseline || fmv || has_text(why, "resim core") || has_text(why, "desync")) {
        ++g_rbe.bl_mismatch_streak;
        cls = g_rbe.bl_mismatch_streak > 1 ? 2 : 1;
        cooldown = cls == 2 ? 48 : 24;
    } else {
        g_rbe.bl_mismatch_streak = 0;
    }
    // 7. Abort, then realign.
    g_rbe.abort_wire_class = cls;
    g_rbe.abort_wire_realign_tick = found ? tip : 0;
    abort_episode(why);
    bool realigned = false;
    if (found)
        realigned = schedule_live_realign(tip, why) != 0;
    else if (baseline)
        std::fprintf(stderr, "velmora: rb realign SKIPPED — no snap below fork cap %u (%s); keep-live\n", g_rbe.bl_fork_cap,
                     why);
    // 8. Cooldown.
    char text[320];
    std::snprintf(text, sizeof text, "%s (live=%u streak=%u class=%u)", why, live, g_rbe.bl_mismatch_streak, cls);
    if (cls == 0)
        clear_rewind_cooldown(text);
    else
        raise_cooldown(live + cooldown, text);
    // 9.
    if (realigned && baseline)
        np_sched_arm_absurd_invent_catchup();
}

}  // extern "C"
