// Binding to the session and the machine, start, shutdown and the engine queries.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_session.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// The tick lives in one of two places: the counter handed in through
// psx_netplay_rb_set_sim_source, or behind the netplay upcall when no counter is set. The other
// accessors that read the binding first test bit 0 of bound, then the pointer itself, and fall
// back to a neutral value.
uint32_t sim_tick()
{
    return g_rbe.sim_source ? *g_rbe.sim_source : g_psx_rb_netplay_upcalls.sim_tick();
}

// Writes to the same counter sim_tick prefers, so a tick set here is the one read back. Without a
// counter it goes to the bound session, and with neither the call does nothing.
void set_sim_tick(uint32_t t)
{
    if (g_rbe.sim_source)
        *g_rbe.sim_source = t;
    else if ((g_rbe.bound & 1) && g_rbe.bind.session && *g_rbe.bind.session)
        rnet_session_set_sim_tick(*g_rbe.bind.session, t);
}

CPUState* bound_cpu()
{
    return (g_rbe.bound & 1) && g_rbe.bind.cpu ? *g_rbe.bind.cpu : nullptr;
}

bool integrity(uint32_t& a, uint32_t& b)
{
    // On false neither output is written, so callers must initialise both.
    if (!(g_rbe.bound & 1) || !g_rbe.bind.integrity_a || !g_rbe.bind.integrity_b)
        return false;
    a = *g_rbe.bind.integrity_a;
    b = *g_rbe.bind.integrity_b;
    return true;
}

// A missing or zero seat count becomes 2 here, while player_count reports 0 for the same state.
// Use that one to tell whether a count is known.
uint32_t seat_count()
{
    return (g_rbe.bound & 1) && g_rbe.bind.seats && *g_rbe.bind.seats ? *g_rbe.bind.seats : 2;
}

int64_t now_ms() { return g_rbe.clock ? g_rbe.clock() : rbe_mono_ms(); }

RNetHashConfirm* ledger() { return (g_rbe.bound & 1) ? g_rbe.bind.ledger : nullptr; }

RNetSession* session() { return (g_rbe.bound & 1) && g_rbe.bind.session ? *g_rbe.bind.session : nullptr; }

uint32_t local_slot() { return (g_rbe.bound & 1) && g_rbe.bind.local_slot ? *g_rbe.bind.local_slot : 0; }

uint32_t player_count() { return (g_rbe.bound & 1) && g_rbe.bind.seats ? *g_rbe.bind.seats : 0; }

// The seats of the other peers: the session's mask, or every seat of the match but ours.
uint32_t peer_mask()
{
    const uint32_t m = g_psx_rb_netplay_upcalls.peer_seats() & 0xFFu;
    if (m)
        return m;
    // The clamp keeps the mask within eight bits. With 4 seats and local slot 1, 0b1111 loses bit
    // 1 and gives 0b1101.
    const uint32_t seats = std::clamp<uint32_t>(seat_count(), 1, 8);
    return ((1u << seats) - 1) & ~(1u << (local_slot() & 7));
}

// The peer seat a message counts for: its sender when that is a peer seat, else the only peer.
int sender_seat()
{
    const int from = rnet_session_rb_last_take_from(session());
    const uint32_t mask = peer_mask();
    // The range test has to come before the shift, because shifting by a negative seat is
    // undefined.
    if (from >= 0 && from < 8 && (mask >> from) & 1)
        return from;
    return rnet_rb_quorum_sole_seat(mask);
}

bool active() { return rnet_rb_is_active(g_rbe.rb) != 0; }

uint32_t phase() { return rnet_rb_get_phase(g_rbe.rb); }

bool local_initiator() { return active() && !rnet_rb_is_from_peer_notify(g_rbe.rb); }

bool chain_running() { return g_rbe.ownership_chain != 0; }

bool elapsed(int64_t since, int64_t ms)
{
    // A start time of 0 means not started and never elapses. A clock that reads earlier than the
    // start also gives false, not a negative span.
    const int64_t now = now_ms();
    return since && now >= since && now - since >= ms;
}

}  // namespace rbe

extern "C" {

// Only the pointer is kept, so the counter must stay alive until another one, or null, is set.
void psx_netplay_rb_set_sim_source(uint32_t* sim) { g_rbe.sim_source = sim; }

RbeSnapRing* psx_netplay_rb_ring(void) { return g_rbe.ring; }

RNetRb* psx_netplay_rb_controller(void) { return g_rbe.rb; }

// The struct is copied but what its pointers refer to is not, so those objects must outlive the
// binding. Null empties it and drops bit 0, leaving the other bits of bound alone.
void psx_netplay_rb_bind(const RNetRbBinding* binding)
{
    if (!binding) {
        g_rbe.bind = RNetRbBinding{};
        g_rbe.bound &= ~1u;
        return;
    }
    g_rbe.bind = *binding;
    g_rbe.bound |= 1u;
}

// Both handles are nulled as soon as they are destroyed, because the queries further down use them
// to decide whether an engine exists. The binding is kept, which lets start call this first and
// still find its session.
void psx_netplay_rb_shutdown(void)
{
    rnet_rb_destroy(g_rbe.rb);
    g_rbe.rb = nullptr;
    rbe_snap_ring_destroy(g_rbe.ring);
    g_rbe.ring = nullptr;
    psx_irq_clear_resume_latches();
    clear_match_state();
    clear_agreement();
    dig0_clear();
    clear_abort_state();
    clear_episode_statics();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    g_rbe.episode_count = 0;
}

// The ring and the controller stay in place, so the engine keeps running where a shutdown would
// end it.
void psx_netplay_rb_cold_reset(void)
{
    clear_match_state();
    dig0_clear();
}

// Starting over a running engine is allowed, since the old one is torn down first. Nothing is
// returned: on failure the ring stays null and queries such as active and phase answer 0.
void psx_netplay_rb_start(void)
{
    psx_netplay_rb_shutdown();
    // Counted even when the start then stops for want of a session.
    ++g_rbe.latch_generation;
    if (!(g_rbe.bound & 1) || !g_rbe.bind.session || !*g_rbe.bind.session)
        return;
    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset();
    g_rbe.ring = rbe_snap_ring_create(kRingDepth);
    g_rbe.tip_dense.clear();
    if (!g_rbe.ring) {
        std::fprintf(stderr, "velmora: rb snap ring create FAILED — rewind disabled\n");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        return;
    }
    RNetRbConfig cfg{};
    cfg.local_slot = g_rbe.bind.local_slot ? *g_rbe.bind.local_slot : 0;
    // The delay is raised to 0 before the cast, otherwise -1 would become 4294967295. An unbound
    // delay counts as 2.
    cfg.input_delay = g_rbe.bind.input_delay ? uint32_t(std::max(*g_rbe.bind.input_delay, 0)) : 2;
    cfg.history_depth = 0;
    cfg.seats = g_rbe.bind.seats ? std::clamp<uint32_t>(*g_rbe.bind.seats, 2, 8) : 2;
    cfg.tip_runway = 24;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = 24;
    cfg.peer_mask = 0;
    RNetRbHostCallbacks host{};
    host.host_save_state = host_save_state;
    host.host_load_state = host_load_state;
    host.host_advance_sim = host_advance_sim;
    host.host_state_digest = host_state_digest;
    host.host_hash_confirm_through = host_hash_confirm_through;
    host.host_get_input_row = host_get_input_row;
    g_rbe.rb = rnet_rb_create(&cfg, &host);
    // The ring goes too, because the queries take a ring as the sign that a controller exists.
    if (!g_rbe.rb) {
        std::fprintf(stderr, "velmora: rb session create FAILED\n");
        rbe_snap_ring_destroy(g_rbe.ring);
        g_rbe.ring = nullptr;
        return;
    }
    clear_match_state();
    clear_agreement();
    clear_abort_state();
    clear_episode_statics();
    g_rbe.episode_count = 0;
    g_rbe.logged_save_ok = g_rbe.logged_save_fail = g_rbe.logged_defer = g_rbe.logged_drop = false;
    read_settings();
    std::fprintf(stderr, "velmora: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", kRingDepth,
                 g_rbe.snap_interval, g_rbe.snap_dense);
}

int psx_netplay_rb_active(void) { return g_rbe.ring ? rnet_rb_is_active(g_rbe.rb) : 0; }

int psx_netplay_rb_is_resimulating(void) { return g_rbe.ring ? rnet_rb_is_resimulating(g_rbe.rb) : 0; }

int psx_netplay_rb_tip_holding(void) { return g_rbe.ring ? rnet_rb_is_tip_holding(g_rbe.rb) : 0; }

uint32_t psx_netplay_rb_phase(void) { return g_rbe.ring ? rnet_rb_get_phase(g_rbe.rb) : 0; }

uint32_t psx_netplay_rb_episode_target(void)
{
    return psx_netplay_rb_active() ? rnet_rb_get_target_tick(g_rbe.rb) : 0;
}

uint32_t psx_netplay_rb_episode_mismatch(void)
{
    return psx_netplay_rb_active() ? rnet_rb_get_mismatch_tick(g_rbe.rb) : 0;
}

uint32_t psx_netplay_rb_episode_count(void) { return g_rbe.rb ? g_rbe.episode_count : 0; }

// Reading empties the counter, so each replayed tick is handed out once. The running total is left
// as it is.
uint64_t psx_netplay_rb_take_replay_ticks(void)
{
    const uint64_t n = g_rbe.replay_ticks;
    g_rbe.replay_ticks = 0;
    return n;
}

uint64_t psx_netplay_rb_replay_ticks_total(void) { return g_rbe.replay_ticks_total; }

uint32_t psx_netplay_rb_snap_count(void) { return rbe_snap_ring_count(g_rbe.ring); }

int psx_netplay_rb_load_pending(void)
{
    return g_rbe.pending_load_valid || g_rbe.pending_resume_valid || g_rbe.live_realign_pending;
}

int psx_netplay_rb_replay_resume_pending(void)
{
    // True only when the resume is the sole thing waiting: a pending load or live realign comes
    // first, and the controller must already be in its replay phase.
    return g_rbe.pending_resume_valid && !g_rbe.pending_load_valid && !g_rbe.live_realign_pending && g_rbe.rb &&
                   rnet_rb_is_active(g_rbe.rb) && rnet_rb_get_phase(g_rbe.rb) == RNET_RB_REPLAY
               ? 1
               : 0;
}

// Finds the last tick up to which every seat's input is real, not predicted. From 100 with two
// seats, if seat 1 has only a predicted row for 103, the answer is 102. If tick 100 itself is
// unconfirmed the answer is 99, one below the start.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t from)
{
    RNetInputHistory* ih = (g_rbe.bound & 1) ? g_rbe.bind.input_history : nullptr;
    if (!ih)
        return from ? from - 1 : 0;
    const uint32_t seats = seat_count();
    for (uint32_t i = 0; i < 128; ++i) {
        const uint32_t t = from + i;
        // The tick counter wrapped, so everything up to its largest value was confirmed.
        if (t < from)
            return 0xFFFFFFFFu;
        for (uint32_t s = 0; s < seats; ++s) {
            // The session is asked first. The history row counts only if that fails, and then it
            // must be both valid and unpredicted.
            if (host_promote_from_session(int(s), t, nullptr))
                continue;
            RNetInputRow row{};
            if (rnet_ih_get(ih, s, t, &row) && row.valid && !row.predicted)
                continue;
            return t - 1;
        }
    }
    // The scan is limited to 128 ticks, so a start of 100 never reports beyond 227 from here.
    return from + 127;
}

uint32_t psx_netplay_rb_confirmed_remaining(void)
{
    if (!g_rbe.rb || !g_rbe.ring || !(psx_netplay_rb_active() || psx_netplay_rb_is_resimulating()))
        return 0;
    const uint32_t sim = sim_tick();
    // The largest tick value is treated as no tick at all.
    if (sim == 0xFFFFFFFFu)
        return 0;
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(sim);
    uint32_t left = frontier > sim ? frontier - sim : 0;
    if (psx_netplay_rb_active()) {
        const uint32_t target = rnet_rb_get_target_tick(g_rbe.rb);
        // An episode never runs past its target. At sim 100 with frontier 110 and target 106, 6
        // ticks are left, and once sim reaches the target the result is 0, not a wrapped
        // difference.
        left = std::min(left, target > sim ? target - sim : 0u);
    }
    return left;
}

}  // extern "C"
