// The netplay frame loop: the pump that keeps a match's traffic flowing, the admission that decides
// whether the next tick may run (delay mode with starvation control, or rollback mode with
// predicted input), the content agreement before the first tick, the catch-up budget, and the end
// of each frame with its frame commit and digests. Main thread only.
#include "netplay_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/rnet_os.h"
#include "psx/cpu_state.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/hash.h"
#include "psx/interrupts.h"
#include "psx/scheduler.h"
#include "psx/lobby.h"
#include "psx/mdec.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/netplay_session.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

namespace {

constexpr uint32_t kContentEpoch = 0x504D4431;  // "PMD1": an RB_SYNC that carries a content part
constexpr uint8_t kContentKind = 4;
constexpr uint8_t kContentMismatchFlag = 0x80;
constexpr uint32_t kContentResendMs = 100;
// Peers keep sending their parts until everyone has run this far, so a late peer still hears them.
constexpr uint32_t kContentLingerTick = 91;
constexpr int kBusyExtraPumps = 12;
constexpr uint32_t kStarvationFromTick = 60;
constexpr uint32_t kDigestEvery = 32;
constexpr int kMaxSeats = 9;

struct Starvation {
    int32_t latched;
    int32_t misses;
    int32_t exit_count;
    int32_t burst;
    int32_t latched_logged;
    int32_t just_cleared;
};
Starvation g_starv;

// What a digested tick still waits for before its frame commit goes to the ledger and the peers.
enum CommitWait : uint8_t {
    kCommitSent = 0,
    kCommitWaitRows,  // a remote seat's row of the tick is still a prediction
    kCommitHeld,      // run while a tip hold was open: it may yet be replayed
};

struct CommitParts {
    uint32_t tick;
    uint32_t cpu, clk, tim, ram, dirty, mod, core;
    uint32_t av, cd, spu, mdec, aux;
    uint16_t ran[2];  // the buttons of serial slots 0 and 1 the tick ran with
    uint32_t peer;    // the peers' digest of the tick, as the ledger last held it (peer_valid)
    uint8_t wait;     // CommitWait
    uint8_t valid;
    uint8_t peer_valid;
};
CommitParts s_parts[128];
// The newest tick digested on the timeline the machine runs now, and the oldest that may still
// wait: entries above the newest were run on a timeline it left, and wait to be run again.
struct CommitWindow {
    uint32_t lo, hi;
    uint8_t any;
};
CommitWindow s_commits;
uint32_t s_last_dig_log_tick = 0xFFFFFFFFu;
uint32_t s_last_heal_resolved = 0xFFFFFFFFu;
int s_core_diverge_logged = 0;
// The first tick run after a live realign is logged with its state and pads: where two machines
// realign alike, the line is the same on both.
int s_log_first_rerun = 0;

// A whole decimal 0..64; anything else (letters after the digits too) gives the default.
int64_t starv_rule(const char* v, int64_t dflt)
{
    if (!v || !*v)
        return dflt;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || v[0] == '-' || v[0] == '+' || v[0] == ' ' || n < 0 || n > 64)
        return dflt;
    return n;
}
PsxEnvSwitch s_starv_enter{"PSX_NET_STARVATION_ENTER_FRAMES", [](const char* v) { return starv_rule(v, 4); }};
PsxEnvSwitch s_starv_exit{"PSX_NET_STARVATION_EXIT_FRAMES", [](const char* v) { return starv_rule(v, 3); }};
PsxEnvSwitch s_starv_burst{"PSX_NET_STARVATION_RECOVERY_BURST", [](const char* v) { return starv_rule(v, 0); }};
PsxEnvSwitch s_starv_hr{"PSX_NET_STARVATION_EXIT_HR_LEAD", [](const char* v) { return starv_rule(v, 0); }};
PsxEnvSwitch s_spu_parts{"PSX_RB_SPU_PARTS", [](const char* v) -> int64_t { return v && std::strcmp(v, "1") == 0; }};

void starv_clear_counts()
{
    g_starv.latched = 0;
    g_starv.misses = 0;
    g_starv.exit_count = 0;
    g_starv.just_cleared = 0;
}

bool content_satisfied()
{
    if (!s_content.enabled)
        return true;
    const uint32_t others = s_content.expected & ~(1u << s_content.local_seat);
    return !s_content.mismatch && s_content.agreed == s_content.expected &&
           (s_content.confirmed & others) == others;
}

// The peers' content parts arrive as RB_SYNC messages; ours go out four at a time until every peer
// has confirmed and run past the linger tick.
void content_exchange(uint64_t now)
{
    RNetSession* s = g_np.session;
    if (!s_content.enabled || !rnet_session_is_running(s))
        return;
    // In rollback mode the engine's pump takes every RB_SYNC and hands the content parts on.
    if (!g_np.rollback) {
        uint32_t epoch, mt, lt, tt;
        uint8_t slot, kind, flags;
        while (rnet_session_take_rb_sync(s, &epoch, &mt, &lt, &tt, &slot, &kind, &flags))
            psx_netplay_content_note(epoch, mt, lt, tt, slot, kind, flags);
    }

    bool stop = content_satisfied() && rnet_session_sim_tick(s) >= kContentLingerTick;
    const uint32_t others = s_content.expected & ~(1u << s_content.local_seat);
    for (int seat = 0; stop && seat < kMaxSeats; ++seat) {
        if (!(others & (1u << seat)))
            continue;
        uint32_t tip = 0;
        if (!rnet_session_remote_tip(s, uint32_t(seat), &tip) || tip < kContentLingerTick)
            stop = false;
    }
    if (stop)
        return;
    const uint32_t now32 = uint32_t(now) ? uint32_t(now) : 1;
    if (s_content.last_send && now32 - s_content.last_send < kContentResendMs)
        return;
    s_content.last_send = now32;
    for (uint32_t i = 0; i < 4; ++i)
        rnet_session_send_rb_sync(s, kContentEpoch, s_content.identity[i * 2], s_content.identity[i * 2 + 1],
                                  s_content.agreed, s_content.local_seat, kContentKind,
                                  uint8_t(i | (s_content.mismatch ? kContentMismatchFlag : 0)));
}

// The lobby's ICE signals go to the session's agent; a session on an ICE hub has its own.
void drain_lobby_signals()
{
    int type = 0, flag = 0;
    char text[2048];
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        if (g_np.ice_hub)
            continue;
        RNetIceSignal sig;
        std::memset(&sig, 0, sizeof sig);
        sig.kind = type == 1 ? 2u : type == 3 ? 4u : uint32_t(type);
        sig.flag = uint8_t(flag);
        std::snprintf(sig.text, 2048, "%s", text);
        rnet_session_push_signal(g_np.session, &sig);
    }
}

void lobby_pump()
{
    if (g_np.online || psx_lobby_connected())
        psx_lobby_pump();
    drain_lobby_signals();
}

void commit_confirmed_ticks();
void release_held_before(uint32_t sim);
bool held_tick_in_slot_of(uint32_t sim);

void np_pump_session()
{
    RNetSession* s = g_np.session;
    lobby_pump();
    rnet_session_pump(s);
    if (rnet_session_state_busy(s))
        for (int i = 0; i < kBusyExtraPumps; ++i)
            rnet_session_pump(s);
    np_drain_peer_frame_commits();
    if (g_np.rollback) {
        np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        // A hold over, the ticks it kept back are final, also with no tick after them (a match's end).
        if (!psx_netplay_rb_active() && !psx_netplay_rb_load_pending())
            release_held_before(rnet_session_sim_tick(s));
        commit_confirmed_ticks();
    }
    content_exchange(rnet_os_monotonic_ms());
    if (!content_satisfied())
        return;
    np_service_saveload();
}

PsxNetPad frame_to_pad(const RNetInputFrame& f) { return np_frame_to_pad(f); }

constexpr PsxNetPad kIdlePad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};

PsxNetPad local_pad_for(const RNetInputFrame* f)
{
    if (f)
        return frame_to_pad(*f);
    return g_np.staged_valid ? g_np.staged : kIdlePad;
}

int np_try_admit_gameplay()
{
    if (rnet_session_try_admit(g_np.session, rnet_session_sim_tick(g_np.session))) {
        g_np.admitted = 1;
        return 1;
    }
    force_session_pads_connected();
    return 0;
}

bool np_starv_runway_ok()
{
    RNetSessionStats st;
    rnet_session_get_stats(g_np.session, &st);
    const int32_t d = st.delay ? st.delay : 2;
    return st.remote_lead >= d + int32_t(psx_env_get(&s_starv_hr));
}

int np_try_admit_delay()
{
    const int32_t enter = int32_t(psx_env_get(&s_starv_enter));
    const int32_t exit_frames = int32_t(psx_env_get(&s_starv_exit));
    const int32_t st = g_np.saveload_state;
    if (st >= 1 && st <= 8 && st != 4) {
        starv_clear_counts();
        return np_try_admit_gameplay();
    }
    if (st == 4) {
        starv_clear_counts();
        np_maybe_stage_target_save();
        if (!g_np.save_staged || np_savestate_pending())
            return np_try_admit_gameplay();
        // The staged save is written: the guest waits, the host runs only while the peer is behind.
        if (g_np.local_seat != 0)
            return 0;
        return psx_netplay_remote_lead() < 0 ? np_try_admit_gameplay() : 0;
    }
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    if (sim < kStarvationFromTick) {
        starv_clear_counts();
        return np_try_admit_gameplay();
    }
    if (g_starv.latched) {
        if (!np_starv_runway_ok()) {
            g_starv.exit_count = 0;
            return 0;
        }
        if (++g_starv.exit_count < exit_frames)
            return 0;
        g_starv.latched = 0;
        g_starv.exit_count = 0;
        g_starv.latched_logged = 0;
        g_starv.just_cleared = 1;
    }
    if (np_try_admit_gameplay()) {
        g_starv.misses = 0;
        if (g_starv.just_cleared) {
            g_starv.just_cleared = 0;
            g_starv.burst = int32_t(psx_env_get(&s_starv_burst));
            if (np_delay_sync_diag_enabled()) {
                if (g_starv.burst > 0)
                    std::fprintf(stderr, "velmora: delay_sync_starvation cleared sim=%u lead=%d D=%d \u2014 recovery burst %d\n",
                                 sim, psx_netplay_remote_lead(), psx_netplay_input_delay(), g_starv.burst);
                else
                    std::fprintf(stderr,
                                 "velmora: delay_sync_starvation cleared sim=%u lead=%d D=%d \u2014 resume 1:1 (rebuild input "
                                 "buffer)\n",
                                 sim, psx_netplay_remote_lead(), psx_netplay_input_delay());
            }
        }
        return 1;
    }
    g_starv.just_cleared = 0;
    if (++g_starv.misses >= enter) {
        g_starv.latched = 1;
        g_starv.misses = 0;
        if (!g_starv.latched_logged && np_delay_sync_diag_enabled()) {
            std::fprintf(stderr, "velmora: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", sim,
                         psx_netplay_remote_lead(), psx_netplay_input_delay(), enter);
            g_starv.latched_logged = 1;
        }
    }
    return 0;
}

void apply_history_rows(uint32_t sim)
{
    const int seats = std::min(g_np.seat_count, 3);
    for (int seat = 0; seat < seats; ++seat) {
        RNetInputRow row;
        if (!rnet_ih_get(&g_np.history, uint32_t(seat), sim, &row))
            continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&row, &pad);
        apply_pad_slot(seat, &pad);
        np_note_applied(uint32_t(seat), &pad, sim);
    }
}

void record_local(uint32_t sim, uint32_t wire)
{
    RNetInputFrame f;
    const bool have = rnet_session_peek_input(g_np.session, uint32_t(g_np.local_seat), wire, &f) && f.valid;
    const PsxNetPad pad = local_pad_for(have ? &f : nullptr);
    RNetInputRow row;
    netplay_ih_pad_to_frame(&pad, sim, 0, &row);
    rnet_ih_put(&g_np.history, uint32_t(g_np.local_seat), &row);
}

// The local input of the ticks ahead is already sampled and sent to the peers: the history holds it
// as it went out, so an episode that seals those ticks commits what the peers received.
void record_local_ahead(uint32_t sim)
{
    constexpr uint32_t kAheadMax = 32;
    for (uint32_t t = sim + 1; t <= sim + kAheadMax; ++t) {
        RNetInputFrame f;
        if (!rnet_session_peek_input(g_np.session, uint32_t(g_np.local_seat), np_sched_wire_for_sim(t), &f) ||
            !f.valid)
            break;
        const PsxNetPad pad = frame_to_pad(f);
        RNetInputRow row;
        netplay_ih_pad_to_frame(&pad, t, 0, &row);
        rnet_ih_put(&g_np.history, uint32_t(g_np.local_seat), &row);
    }
}

bool prepare_local(RNetSession* s, uint32_t sim)
{
    if (!rnet_session_prepare_local_tip(s, sim))
        return false;
    record_local_ahead(sim);
    return true;
}

// A replay that runs past the ticks sampled live waits for their local input (it never runs the
// row an episode invented for a tick not sampled yet): the tick is sampled before the engine arms
// it, as a live tick would be; so is the first, which the loaded machine waits for to resume into.
void sample_replayed_local(RNetSession* s)
{
    const uint32_t sim = rnet_session_sim_tick(s);
    RNetInputRow row;
    if (!psx_netplay_is_resimulating() || (psx_netplay_rb_load_pending() && !psx_netplay_rb_replay_resume_pending()) ||
        (rnet_ih_get(&g_np.history, uint32_t(g_np.local_seat), sim, &row) && !row.predicted))
        return;
    if (prepare_local(s, sim))
        record_local(sim, np_sched_wire_for_sim(sim));
}

int np_try_admit_rollback()
{
    RNetSession* s = g_np.session;
    const uint32_t sim = rnet_session_sim_tick(s);
    (void)psx_netplay_rb_lockstep_no_invent();
    np_sched_sync_delay_from_session();
    if (!prepare_local(s, sim)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    const uint32_t wire = np_sched_wire_for_sim(sim);
    const int window = std::clamp(g_np.prediction, 2, 16);
    RNetSessionStats st;
    rnet_session_get_stats(s, &st);
    if (np_sched_pre_admit(sim, wire, &st))
        return 0;
    if (psx_netplay_rb_tip_holding()) {
        const uint32_t target = psx_netplay_rb_episode_target();
        const uint32_t slack = psx_netplay_rb_tip_hold_invent_slack();
        const uint32_t from = psx_netplay_rb_tip_hold_rereplay_from();
        if (from && from < sim) {
            np_sched_set_admit_stall("tip_hold_deferred");
            return 0;
        }
        // The host does not pace a hold: ticks it keeps back fill the digest ring, and one more
        // would take the oldest's place before its digest went out.
        if (held_tick_in_slot_of(sim)) {
            np_sched_set_admit_stall("tip_hold_ring");
            return 0;
        }
        // Beyond the slack, ticks run only while nobody holds a button.
        if (target && sim > target + slack) {
            for (int seat = 0; seat < g_np.seat_count; ++seat) {
                RNetInputFrame f;
                const bool have = (seat == g_np.local_seat ? rnet_session_peek_input(s, uint32_t(seat), wire, &f)
                                                           : rnet_session_peek_remote_input(s, uint32_t(seat), wire, &f)) &&
                                  f.valid;
                if (seat != g_np.local_seat && !have) {
                    np_sched_set_admit_stall("tip_hold_remote");
                    return 0;
                }
                const bool usable = have && f.payload_len >= 8;
                if (!usable && !(seat == g_np.local_seat && g_np.staged_valid))
                    continue;
                const PsxNetPad pad = usable ? frame_to_pad(f) : g_np.staged;
                if (pad.buttons != 0xFFFF) {
                    np_sched_set_admit_stall("tip_hold_buttons");
                    return 0;
                }
            }
        }
    }
    int invented = 0;
    for (int seat = 0; seat < g_np.seat_count; ++seat) {
        if (seat == g_np.local_seat) {
            record_local(sim, wire);
            continue;
        }
        RNetInputFrame f;
        if (rnet_session_peek_remote_input(s, uint32_t(seat), wire, &f) && f.valid) {
            const PsxNetPad pad = frame_to_pad(f);
            RNetInputRow row;
            netplay_ih_pad_to_frame(&pad, sim, 0, &row);
            rnet_ih_put(&g_np.history, uint32_t(seat), &row);
            np_sched_note_remote_hit();
            continue;
        }
        char reason[64] = "";
        if (np_sched_on_remote_miss(seat, sim, wire, &st, window, reason, sizeof reason))
            return 0;
        RNetInputRow row;
        rnet_ih_invent_hold_last(&g_np.history, uint32_t(seat), sim, &row);
        invented = 1;
        if (np_pad_diag_enabled() && seat < 2)
            np_pad_log_edge("invent", seat, sim, 0xFFFF, row.buttons);
    }
    np_sched_post_admit(invented);
    force_session_pads_connected();
    apply_history_rows(sim);
    g_np.admitted = 1;
    return 1;
}

// While this machine replays or holds at the tip, the peers keep receiving the live local input.
void np_rb_produce_local_tip_for_sim(uint32_t sim)
{
    RNetSession* s = g_np.session;
    if (!np_active() || !rnet_session_is_running(s) || sim != rnet_session_sim_tick(s) ||
        psx_start_bisect_no_replay_produce())
        return;
    if (g_np.live_valid) {
        g_np.staged = g_np.live;
        psx_netplay_normalize_pad(&g_np.staged);
        g_np.staged_valid = 1;
        if (psx_start_bisect_enabled())
            psx_start_bisect_log("tip", sim, -1, -1, -1, (g_np.staged.buttons & 0x0008) == 0, g_np.latched,
                                 psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    }
    g_np.latched = 0;
    prepare_local(s, sim);
    g_np.latched = 1;
    g_np.latched_tick = sim;
    if (np_pad_trace_enabled()) {
        // The newest wire tick the production filled.
        const uint32_t wire = sim + rnet_session_committed_delay(s);
        RNetInputFrame f;
        if (rnet_session_peek_input(s, uint32_t(g_np.local_seat), wire, &f) && f.valid)
            np_pad_trace_tip(sim, wire, frame_to_pad(f).buttons);
    }
}

// Ticks run unconfirmed while a coordinated load waits to be applied.
int np_try_admit_load_barrier_unconfirmed()
{
    RNetSession* s = g_np.session;
    const uint32_t sim = rnet_session_sim_tick(s);
    np_sched_set_admit_stall("load_barrier_rb");
    if (!prepare_local(s, sim)) {
        np_sched_set_admit_stall("load_barrier_prepare_tip");
        force_session_pads_connected();
        return 0;
    }
    const uint32_t wire = np_sched_wire_for_sim(sim);
    for (int seat = 0; seat < g_np.seat_count; ++seat) {
        if (seat == g_np.local_seat) {
            record_local(sim, wire);
            continue;
        }
        RNetInputFrame f;
        RNetInputRow row;
        if (rnet_session_peek_remote_input(s, uint32_t(seat), wire, &f) && f.valid) {
            const PsxNetPad pad = frame_to_pad(f);
            netplay_ih_pad_to_frame(&pad, sim, 0, &row);
            rnet_ih_put(&g_np.history, uint32_t(seat), &row);
        } else {
            rnet_ih_invent_hold_last(&g_np.history, uint32_t(seat), sim, &row);
        }
    }
    force_session_pads_connected();
    apply_history_rows(sim);
    g_np.admitted = 1;
    np_sched_clear_admit_stall();
    return 1;
}

// The peers' digest of a tick the ledger holds is kept with the tick's parts: an episode's commit
// primes the ledger past the ticks it settled, which drops them, and nothing sends them again.
void keep_peer_digest(uint32_t tick)
{
    CommitParts& e = s_parts[tick % 128];
    uint32_t p = 0;
    if (e.valid && e.tick == tick && rnet_hc_peer_digest(&g_np.ledger, tick, &p)) {
        e.peer = p;
        e.peer_valid = 1;
    }
}

void commit_core(uint32_t tick, uint32_t core)
{
    rnet_hc_note_local(&g_np.ledger, tick, core);
    if (tick == 0)
        psx_netplay_rb_boot_dig0_note_local(core);
    rnet_session_send_rb_frame_commit(g_np.session, tick, core);
}

// Whether every remote seat's row of the tick is the peer's own input (0: a row is still a
// prediction), and whether the tick ran with those inputs (right) or with a guess they proved
// wrong. A seat's row is compared with the serial slot its pad plugs into, not the slot of its
// number: a host in lobby seat 1 plays seat 0 on slot 1, a spectating host's seat 1 is on slot 0.
// A seat without a slot is compared by its confirmation alone. A tick the history holds no row of
// (cleared by a coordinated load, or taken by a later tick) has nothing left to wait for.
int commit_rows_state(const CommitParts& e, bool* right)
{
    *right = true;
    if (!g_np.rollback)
        return 1;
    for (int seat = 0; seat < g_np.seat_count; ++seat) {
        RNetInputRow row;
        if (seat == g_np.local_seat || !rnet_ih_get(&g_np.history, uint32_t(seat), e.tick, &row))
            continue;
        if (row.predicted)
            return 0;
        const int port = np_port_of_seat(seat);
        if ((port == 0 || port == 1) && row.buttons != e.ran[port])
            *right = false;
    }
    return 1;
}

// Whether a replay is still to come over a tick run on a guess that proved wrong: an episode open,
// a load pending, or a rewind deferred while rewinds were blocked (a cooldown) to this tick or an
// earlier one, which begins once they are not (or once the engine has a confirmed snapshot for
// it). The deferred rewind is waited for only while reconciliation still looks at the tick; an
// episode refused for good is not waited for.
bool replay_to_come(uint32_t t, uint32_t hi)
{
    if (psx_netplay_rb_active() || psx_netplay_rb_load_pending())
        return true;
    uint32_t from = 0;
    return np_deferred_rewind_blocked(&from) && from <= t && hi - t <= kNpReconcileWindow;
}

// A frame commit says "this is the machine after the tick's inputs": a digest of a tick run on a
// guess goes out only once every remote row of the tick is confirmed. The peer digests the real
// inputs, so one sent earlier parts from it wherever the guess was wrong, a false divergence.
// Ticks go out in order, as a tick's digest holds every tick before it: a tick run on a guess that
// proved wrong waits, and every tick after it, while a replay of it is to come (its replay digests
// them again); none coming, it goes out as it ran, the real divergence it is.
void commit_confirmed_ticks()
{
    if (!s_commits.any || !g_np.session)
        return;
    const uint32_t hi = std::min(s_commits.hi, rnet_session_sim_tick(g_np.session));
    uint32_t t = std::max(s_commits.lo, hi > 127 ? hi - 127 : 0u);
    bool sent = false;
    for (; t <= hi; ++t) {
        CommitParts& e = s_parts[t % 128];
        if (!e.valid || e.tick != t || e.wait == kCommitSent)
            continue;
        bool right = true;
        if (e.wait == kCommitHeld)
            break;
        if (!commit_rows_state(e, &right)) {
            // A row still a guess past reconciliation's window stays one: the ledger heals over
            // the tick instead.
            if (hi - t > kNpReconcileWindow)
                continue;
            break;
        }
        if (!right && replay_to_come(t, hi))
            break;
        e.wait = kCommitSent;
        commit_core(t, e.core);
        sent = true;
    }
    s_commits.lo = t;
    if (sent)
        rnet_hc_heal_stale_gap(&g_np.ledger);
}

// Ticks a tip hold kept back are final once a tick after them is, or once the hold is over with no
// replay to come: they go to the ledger and the peers as the live ticks they are (once their rows
// are confirmed). Kept back for good, the peer's ledger would heal over the gap and this one would
// wait at it for ever, so that neither could agree on a snapshot to repair a later misprediction
// from. Those from the finished tick on belong to a timeline the machine left and runs again.
void release_held_before(uint32_t sim)
{
    for (uint32_t t = std::max(s_commits.lo, sim > 128 ? sim - 128 : 0u); t < sim; ++t) {
        CommitParts& e = s_parts[t % 128];
        if (e.valid && e.tick == t && e.wait == kCommitHeld)
            e.wait = kCommitWaitRows;
    }
}

// Whether the ring entry the tick would take holds a tick a tip hold kept back, 128 before it.
bool held_tick_in_slot_of(uint32_t sim)
{
    const CommitParts& e = s_parts[sim % 128];
    return sim >= 128 && e.valid && e.tick == sim - 128 && e.wait == kCommitHeld && e.tick >= s_commits.lo;
}

// The buttons of serial slots 0 and 1 as the tick just finished ran with them.
struct RanPads {
    uint16_t slot[2];
};
RanPads ran_pads() { return {{sio_get_pad_buttons_slot(0), sio_get_pad_buttons_slot(1)}}; }

// The core digest of the finished tick, the slower devices' every 32nd tick, kept for the
// divergence report and sent to the peers.
void np_emit_frame_commit(uint32_t sim, RanPads ran)
{
    if (!g_np.cpu || !g_np.session)
        return;
    const int resim = psx_netplay_is_resimulating();
    const bool held = psx_netplay_rb_tip_holding() && !resim;
    if (gpu_display_is_depth24() && mdec_recently_active(8) && !resim)
        return;
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_np.cpu);
    CoreDigestParts p;
    netplay_core_digest_parts(&copy, &p);
    CommitParts& e = s_parts[sim % 128];
    e.valid = 0;
    e.tick = sim;
    e.cpu = p.cpu;
    e.clk = p.clk;
    e.tim = p.timers;
    e.ram = p.ram;
    e.dirty = p.dirty;
    e.mod = p.mod;
    e.core = p.core;
    e.av = e.cd = e.spu = e.mdec = e.aux = 0;
    const bool full = sim % kDigestEvery == 0;
    if (full) {
        e.av = netplay_av_digest();
        e.cd = netplay_cdrom_digest();
        e.spu = netplay_spu_digest();
        e.mdec = netplay_mdec_digest();
        uint8_t bytes[8];
        for (int i = 0; i < 4; ++i) {
            bytes[i] = uint8_t(e.spu >> (8 * i));
            bytes[4 + i] = uint8_t(e.mdec >> (8 * i));
        }
        e.aux = crc32_compute(bytes, sizeof bytes);
    }
    e.ran[0] = ran.slot[0];
    e.ran[1] = ran.slot[1];
    e.wait = held ? kCommitHeld : kCommitWaitRows;
    e.valid = 1;
    e.peer_valid = 0;
    keep_peer_digest(sim);
    if (!s_commits.any || sim < s_commits.lo)
        s_commits.lo = sim;
    s_commits.hi = sim;
    s_commits.any = 1;
    if (s_log_first_rerun && !resim) {
        s_log_first_rerun = 0;
        std::fprintf(stderr, "velmora: rb realign first rerun tick=%u core=%08x cpu=%08x ram=%08x pads=%04x/%04x\n", sim,
                     e.core, e.cpu, e.ram, sio_get_pad_buttons_slot(0), sio_get_pad_buttons_slot(1));
    }
    // A tick run while a tip hold is open may still be replayed: it is kept here (the end of a
    // match may need it) but goes to the ledger and the peers only once it is final.
    if (held)
        return;
    release_held_before(sim);
    commit_confirmed_ticks();
    if (full && s_last_dig_log_tick != sim) {
        s_last_dig_log_tick = sim;
        std::fprintf(stderr,
                     "velmora: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x mod=%08x "
                     "av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                     "local", sim, e.core, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.mod, e.av, e.cd, e.spu, e.mdec, e.aux);
        if (psx_env_get(&s_spu_parts)) {
            static bool announced = false;
            if (!announced) {
                announced = true;
                std::fprintf(stderr, "velmora: rb SPU part digests on (PSX_RB_SPU_PARTS=1 \u2014 regs/voices/tail)\n");
            }
            uint32_t d[3];
            spu_snapshot_part_digests(d);
            std::fprintf(stderr, "velmora: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", sim, d[0], d[1], d[2]);
        }
    }
    np_check_core_diverge();
}

int64_t selftest_rule(const char* v)
{
    if (!v || !*v)
        return 0;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? n : 0;
}
PsxEnvSwitch s_det_selftest{"PSX_RB_DET_SELFTEST", selftest_rule};
uint32_t s_selftest_last = 0;
int s_selftest_ran = 0;

// An episode without a real misprediction: replaying the last ticks must give the same machine.
void det_selftest(uint32_t sim)
{
    const int64_t every = psx_env_get(&s_det_selftest);
    if (every <= 0 || !g_np.is_host || !g_np.rollback || sim < 64)
        return;
    // A replay that took the sim tick back below the last self-test does not count as the interval.
    if (s_selftest_ran && uint64_t(sim) < uint64_t(s_selftest_last) + uint64_t(every))
        return;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())
        return;
    s_selftest_ran = 1;
    s_selftest_last = sim;
    std::fprintf(stderr, "velmora: rb det-selftest rewind mismatch=%u\n", sim - 16);
    psx_netplay_rb_begin_rewind(sim - 16, g_np.seat_count > 1 ? 1 : 0);
}

// A fork the ledger keeps seeing: the tick, its first sighting and the last recovery attempt.
constexpr uint32_t kNoFork = 0xFFFFFFFFu;
constexpr uint32_t kForkPersist = 16;
constexpr uint32_t kForkRetry = 32, kForkRetryCapped = 256;
struct ForkRecovery {
    uint32_t tick = kNoFork;
    uint32_t first_sim = 0;
    uint32_t last_attempt = 0;
};
ForkRecovery s_fork;

bool fork_episode_allowed(uint32_t tick)
{
    if (!g_np.is_host || !g_np.rollback || !g_np.session)
        return false;
    if (psx_netplay_rb_platform_fork_accepted(tick) || psx_netplay_rb_active() || psx_netplay_rb_tip_holding() ||
        psx_netplay_rb_load_pending() || psx_netplay_rb_rewind_suppressed())
        return false;
    const bool overridden = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    if (psx_netplay_rb_fmv_defer_rewind() && !overridden)
        return false;
    if (psx_netplay_rb_lockstep_no_invent() && !overridden)
        return false;
    return !psx_netplay_rb_fmv_episode_unsafe(tick);
}

void fork_recovery(uint32_t tick)
{
    if (!fork_episode_allowed(tick))
        return;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    if (s_fork.tick != tick) {
        s_fork.tick = tick;
        s_fork.first_sim = sim;
        s_fork.last_attempt = 0;
        return;
    }
    const uint32_t persisted = sim - s_fork.first_sim;
    if (sim < s_fork.first_sim || persisted < kForkPersist)
        return;
    const bool capped = psx_netplay_rb_baseline_fork_cap() != 0;
    const uint32_t retry = capped ? kForkRetryCapped : kForkRetry;
    if (s_fork.last_attempt && s_fork.last_attempt <= sim && sim - s_fork.last_attempt < retry)
        return;
    s_fork.last_attempt = sim;
    std::fprintf(stderr,
                 "velmora: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \u2014 state resync "
                 "episode%s)\n",
                 tick, persisted, capped ? "; fork_cap backoff" : "");
    psx_netplay_rb_request_post_fmv_heal_kf();
    psx_netplay_rb_begin_rewind(tick, g_np.seat_count > 1 ? 1 : g_np.local_seat);
}

}  // namespace

PsxNetPad np_frame_to_pad(const RNetInputFrame& f)
{
    PsxNetPad pad = kNpNeutralPad;
    if (f.valid && f.payload_len >= 8) {
        pad.buttons = uint16_t(f.payload[0] | (f.payload[1] << 8));
        std::memcpy(pad.stick, f.payload + 2, 4);
        pad.mode = f.payload[6] >= 4 ? 0 : f.payload[6];
        pad.present = 1;
        psx_netplay_normalize_pad(&pad);
    }
    return pad;
}

extern "C" void psx_netplay_hc_fork_recovery_restart(void)
{
    const uint32_t sim = np_active() ? rnet_session_sim_tick(g_np.session) : 0;
    s_fork.first_sim = sim;
    s_fork.last_attempt = 0;
    std::fprintf(stderr, "velmora: rb hc-fork recovery restart (sim=%u \u2014 fresh persist)\n", sim);
}

extern "C" void psx_netplay_hc_fork_recovery_clear(void) { s_fork = ForkRecovery{}; }

extern "C" void np_starvation_reset(void) { std::memset(&g_starv, 0, sizeof g_starv); }

// Everything recorded against ticks; the content agreement, made once per match, is not here.
extern "C" void np_frame_reset(void)
{
    np_starvation_reset();
    std::memset(s_parts, 0, sizeof s_parts);
    s_commits = CommitWindow{};
    s_last_dig_log_tick = 0xFFFFFFFFu;
    s_last_heal_resolved = 0xFFFFFFFFu;
    s_log_first_rerun = 0;
    s_fork = ForkRecovery{};
    s_selftest_ran = 0;
    s_selftest_last = 0;
    np_reconcile_reset();
}

extern "C" int np_delay_sync_diag_enabled(void)
{
    static PsxEnvSwitch sw{"PSX_NET_DELAY_SYNC_DIAG", psx_env_rule_on_when_set, "PSX_NET_STARVATION_DIAG"};
    return psx_env_get(&sw) ? 1 : 0;
}

extern "C" int psx_netplay_content_note(uint32_t epoch_id, uint32_t mismatch_tick, uint32_t load_tick,
                                        uint32_t target_tick, uint8_t corrected_slot, uint8_t kind, uint8_t flags)
{
    if (epoch_id != kContentEpoch || kind != kContentKind || !s_content.enabled)
        return 0;
    const uint32_t seat = corrected_slot;
    if (seat > 8 || seat == s_content.local_seat || !(s_content.expected & (1u << seat)))
        return 1;
    const uint32_t part = flags & 3u;
    const bool was = s_content.mismatch;
    const uint8_t differed = s_content.differs;
    const bool part_differs =
        mismatch_tick != s_content.identity[part * 2] || load_tick != s_content.identity[part * 2 + 1];
    if (part_differs)
        s_content.differs = uint8_t(s_content.differs | (1u << part));
    if ((flags & kContentMismatchFlag) || part_differs) {
        s_content.mismatch = 1;
    } else {
        s_content.parts[seat] = uint8_t(s_content.parts[seat] | (1u << part));
        if ((s_content.parts[seat] & 0xF) == 0xF)
            s_content.agreed |= 1u << seat;
        if ((target_tick & s_content.expected) == s_content.expected)
            s_content.confirmed |= 1u << seat;
    }
    if (s_content.differs != differed && (s_content.differs & ~differed & (1u << kContentPartDisc)))
        std::fprintf(stderr, "velmora: the peers' disc images differ (their data, not only their name).\n");
    if (s_content.differs != differed && (s_content.differs & ~differed & (1u << kContentPartBios)))
        std::fprintf(stderr, "velmora: the peers' BIOS images differ.\n");
    if (!was && s_content.mismatch)
        std::fprintf(stderr,
                     "velmora: LAN content differs between peers; choose matching mods, options and media before "
                     "restarting.\n");
    return 1;
}

extern "C" const char* psx_netplay_content_refusal(void)
{
    // A member that refused the lobby's launch never links to this match.
    if ((g_np.online || g_np.ice_hub) && psx_lobby_launch_refused())
        return "netplay_launch_refused";
    if (!s_content.enabled)
        return nullptr;
    if (s_content.differs & (1u << kContentPartDisc))
        return "netplay_disc_mismatch";
    if (s_content.differs & (1u << kContentPartBios))
        return "netplay_bios_mismatch";
    return nullptr;
}

extern "C" int psx_netplay_content_state(uint32_t* agreed, uint32_t* confirmed, int* mismatch)
{
    if (agreed)
        *agreed = s_content.agreed;
    if (confirmed)
        *confirmed = s_content.confirmed;
    if (mismatch)
        *mismatch = s_content.mismatch;
    return s_content.enabled ? (content_satisfied() ? 1 : 0) : 1;
}

extern "C" void psx_netplay_pump(void)
{
    if (!np_active())
        return;
    if (g_np.rollback && psx_netplay_rb_is_resimulating()) {
        lobby_pump();
        rnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        return;
    }
    np_pump_session();
    psx_netplay_diag_tick();
}

extern "C" int psx_netplay_poll_admit(void)
{
    if (!np_active())
        return 1;
    np_pump_session();
    RNetSession* s = g_np.session;
    if (!rnet_session_is_running(s)) {
        sio_netplay_canonicalize_session_pads();
        std::memset(&g_starv, 0, sizeof g_starv);
        psx_netplay_diag_tick();
        return 0;
    }
    if (s_content.enabled) {
        if (s_content.mismatch) {
            np_sched_set_admit_stall("content_mismatch");
            return 0;
        }
        if (!content_satisfied()) {
            np_sched_set_admit_stall("content_agreement");
            return 0;
        }
    }
    if (!g_np.card_agreement_done)
        return 0;
    if (g_np.saveload_state == 9) {
        if (!np_savestate_pending())
            return 0;
        if (g_np.saveload_state == 9 && np_savestate_pending()) {
            if (g_np.admitted)
                return 1;
            return np_try_admit_load_barrier_unconfirmed();
        }
    }
    if (g_np.saveload_state == 10) {
        if (!(g_np.peer_ready && g_np.ready_acked) || g_np.admitted)
            return 0;
        if (rnet_session_try_admit(s, rnet_session_sim_tick(s))) {
            g_np.admitted = 1;
            g_np.saveload_state = 0;
            g_np.load_applied = g_np.ready_acked = g_np.peer_ready = 0;
            std::printf("velmora: netplay load slot=%d \u2014 peer ready, resuming lockstep\n", g_np.saveload_slot);
            std::fflush(stdout);
            return 1;
        }
        force_session_pads_connected();
        return 0;
    }
    if (g_np.saveload_state == 0 && g_np.rollback &&
        (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) &&
        (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())) {
        g_np.admitted = 0;
        sample_replayed_local(s);
        if (!psx_netplay_rb_try_admit())
            return 0;
        np_rb_produce_local_tip_for_sim(rnet_session_sim_tick(s));
        g_np.admitted = 1;
        return 1;
    }
    if (g_np.admitted)
        return 1;
    if (g_np.rollback && g_np.saveload_state == 0)
        return np_try_admit_rollback();
    return np_try_admit_delay();
}

extern "C" int psx_netplay_live_realign_admit(void)
{
    if (!np_active() || !g_np.rollback || g_np.saveload_state != 0 || g_np.admitted)
        return 1;
    return np_try_admit_rollback();
}

extern "C" void psx_netplay_withdraw_admission(void)
{
    g_np.admitted = 0;
    s_log_first_rerun = 1;
}

extern "C" int psx_netplay_catchup_budget(void)
{
    if (!np_active() || psx_start_bisect_no_catchup() || psx_netplay_rb_fmv_desync_hold() ||
        psx_netplay_rb_post_fmv_heal_sticky())
        return 0;
    // Read on every call: a player can change it while the match runs.
    int cap = 0;
    if (const char* v = std::getenv("PSX_NET_CATCHUP_CAP"); v && *v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (!*end && v[0] >= '0' && v[0] <= '9' && n >= 1 && n <= 64)
            cap = int(n);
    }
    if (cap == 0)
        return 0;
    const int lead = psx_netplay_remote_lead() - psx_netplay_input_delay();
    return std::min(cap, std::max({g_starv.burst, lead, 0}));
}

extern "C" void psx_netplay_catchup_consume_frame(void)
{
    if (g_starv.burst > 0)
        --g_starv.burst;
}

extern "C" void psx_netplay_wait_recv(int ms)
{
    if (np_active())
        rnet_session_wait_recv(g_np.session, ms);
}

extern "C" uint32_t psx_netplay_snap_resume_hint(CPUState* ctx)
{
    const uint32_t irq = psx_compiled_irq_resume_pc();
    if (irq && psx_is_dispatchable(irq))
        return irq;
    const uint32_t last = psx_last_irq_check_pc();
    if (last && psx_is_dispatchable(last))
        return last;
    return ctx ? ctx->pc : last;
}

extern "C" void psx_netplay_poll_snap(CPUState* ctx, uint32_t hint)
{
    if (!np_active() || !g_np.rollback)
        return;
    // A live realign made while the guest ran a tick waits for the end of the frame: loaded and
    // resumed here, the guest would run the tick after the snapshot before the host admitted it
    // and handed over its pads. The rest of the abandoned tick runs on and is thrown away.
    if (!g_np.admitted && !psx_netplay_rb_active() && psx_netplay_rb_load_pending())
        return;
    psx_netplay_rb_poll(ctx, hint);
    psx_netplay_rb_flush_resume();
}

extern "C" int psx_netplay_is_resimulating(void)
{
    return np_active() && g_np.rollback && psx_netplay_rb_is_resimulating() ? 1 : 0;
}

extern "C" int psx_netplay_rollback_mode(void) { return np_active() && g_np.rollback ? 1 : 0; }

extern "C" uint32_t psx_netplay_resolved_through(void)
{
    return np_active() ? rnet_hc_resolved_through(&g_np.ledger) : 0;
}

extern "C" int psx_netplay_hash_confirm_through(uint32_t tick)
{
    return np_active() && rnet_hc_confirm_through(&g_np.ledger, tick) ? 1 : 0;
}

extern "C" uint32_t psx_netplay_frames_finished(void) { return g_np.finished_frames; }

// Both digests come from the part ring where the ledger no longer holds them: an episode's commit
// primes the ledger past the ticks it settled, which drops their digests, and a tick at the end of a
// match is never run again to record it anew. The peers' digest kept there counts only for a tick
// the ledger has settled; above its watermark a digest the ledger dropped is of a pass the peers
// left. A tick still run on a prediction has none to give yet.
extern "C" int psx_netplay_tick_digests(uint32_t tick, uint32_t* local_digest, uint32_t* peer_digest)
{
    if (!np_active())
        return 0;
    const CommitParts& e = s_parts[tick % 128];
    if (!e.valid || e.tick != tick || e.wait == kCommitWaitRows)
        return 0;
    uint32_t p = 0;
    if (peer_digest && !rnet_hc_peer_digest(&g_np.ledger, tick, &p)) {
        if (!e.peer_valid || !rnet_hc_confirm_through(&g_np.ledger, tick))
            return 0;
        p = e.peer;
    }
    if (local_digest)
        *local_digest = e.core;
    if (peer_digest)
        *peer_digest = p;
    return 1;
}

extern "C" int psx_netplay_tick_committed(uint32_t tick, uint32_t* local_digest, uint32_t* peer_digest)
{
    if (!np_active())
        return 0;
    const CommitParts& e = s_parts[tick % 128];
    if (!e.valid || e.tick != tick || e.wait != kCommitSent)
        return 0;
    uint32_t p = 0;
    if (peer_digest && !rnet_hc_peer_digest(&g_np.ledger, tick, &p)) {
        if (!e.peer_valid)
            return 0;
        p = e.peer;
    }
    if (local_digest)
        *local_digest = e.core;
    if (peer_digest)
        *peer_digest = p;
    return 1;
}

extern "C" int psx_netplay_peer_tick_digest(uint32_t tick, uint32_t* peer_digest)
{
    if (!np_active())
        return 0;
    uint32_t p = 0;
    if (!rnet_hc_peer_digest(&g_np.ledger, tick, &p)) {
        const CommitParts& e = s_parts[tick % 128];
        if (!e.valid || e.tick != tick || !e.peer_valid)
            return 0;
        p = e.peer;
    }
    if (peer_digest)
        *peer_digest = p;
    return 1;
}

extern "C" void psx_netplay_finish_frame(void)
{
    if (!np_active())
        return;
    RNetSession* s = g_np.session;
    if (psx_netplay_is_resimulating()) {
        const uint32_t sim = rnet_session_sim_tick(s);
        // The engine's end of a replayed tick arms the next one and applies its pads: this tick's
        // are read before it.
        const RanPads ran = ran_pads();
        rnet_session_pump(s);
        np_rollback_reconcile_wire();
        np_rb_produce_local_tip_for_sim(sim);
        psx_netplay_rb_pump();
        psx_netplay_rb_ownership_step();
        psx_netplay_rb_finish_frame();
        np_emit_frame_commit(sim, ran);
        np_cd_bisect_tick(sim);
        np_drain_peer_frame_commits();
        g_np.admitted = 0;
        ++g_np.finished_frames;
        return;
    }
    if (!g_np.admitted)
        return;
    const uint32_t sim = rnet_session_sim_tick(s);
    np_emit_frame_commit(sim, ran_pads());
    np_cd_bisect_tick(sim);
    if (g_np.rollback) {
        if (psx_netplay_rb_tip_holding())
            np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        // A realign made by the pump moved the session back: this tick is of the old timeline.
        if (rnet_session_sim_tick(s) == sim)
            psx_netplay_rb_request_snap(sim);
        det_selftest(sim);
        if (g_np.cpu)
            psx_netplay_rb_poll(g_np.cpu, psx_netplay_snap_resume_hint(g_np.cpu));
    }
    // The engine may have moved the session meanwhile (a realign onto an earlier snapshot sets the
    // tick after it): that tick is the next to run, so advancing would skip it.
    if (rnet_session_sim_tick(s) == sim)
        rnet_session_advance(s);
    np_sched_sync_delay_from_session();
    g_np.admitted = 0;
    ++g_np.finished_frames;
}

extern "C" void np_drain_peer_frame_commits(void)
{
    RNetSession* s = g_np.session;
    if (!s)
        return;
    uint32_t tick, digest;
    while (rnet_session_take_rb_frame_commit(s, &tick, &digest)) {
        if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(tick, digest))
            continue;
        if (tick == 0)
            psx_netplay_rb_boot_dig0_note_peer(digest);
        const int from = rnet_session_rb_last_take_from(s);
        rnet_hc_note_peer_from(&g_np.ledger, uint32_t(from < 0 ? 0 : from), tick, digest);
        keep_peer_digest(tick);
    }
    if (rnet_hc_heal_stale_gap(&g_np.ledger)) {
        const uint32_t resolved = rnet_hc_resolved_through(&g_np.ledger);
        if (resolved != s_last_heal_resolved) {
            s_last_heal_resolved = resolved;
            std::fprintf(stderr, "velmora: rb hash_confirm heal stale gap \u2192 resolved=%u\n", resolved);
        }
    }
    np_check_core_diverge();
}

extern "C" void np_check_core_diverge(void)
{
    uint32_t tick = 0, local = 0, peer = 0;
    if (!rnet_hc_peek_mismatch(&g_np.ledger, &tick, &local, &peer)) {
        s_fork.tick = kNoFork;
        return;
    }
    if (psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer))
        return;
    fork_recovery(tick);
    if (s_core_diverge_logged)
        return;
    s_core_diverge_logged = 1;
    const uint32_t sim = np_active() ? rnet_session_sim_tick(g_np.session) : 0;
    const CommitParts& e = s_parts[tick % 128];
    if (e.valid && e.tick == tick)
        std::fprintf(stderr,
                     "velmora: rb FIRST CORE DIVERGE sim=%u tick=%u local=%08x peer=%08x | local parts cpu=%08x "
                     "clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer "
                     "rb live dig at same sim)\n",
                     sim, tick, local, peer, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux);
    else
        std::fprintf(stderr,
                     "velmora: rb FIRST CORE DIVERGE sim=%u tick=%u local=%08x peer=%08x (local parts aged out of "
                     "ring \u2014 see prior rb live dig lines)\n",
                     sim, tick, local, peer);
}

extern "C" int np_commit_parts(uint32_t tick, uint32_t out[13])
{
    const CommitParts& e = s_parts[tick % 128];
    if (!e.valid || e.tick != tick)
        return 0;
    const uint32_t v[13] = {e.cpu, e.clk, e.tim, e.ram, e.dirty, e.mod, e.core, e.av, e.cd, e.spu, e.mdec, e.aux, e.tick};
    std::memcpy(out, v, sizeof v);
    return 1;
}

extern "C" int psx_netplay_starvation_state(int* latched, int* burst)
{
    if (latched)
        *latched = g_starv.latched;
    if (burst)
        *burst = g_starv.burst;
    return g_starv.latched;
}
