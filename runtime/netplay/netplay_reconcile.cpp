// Rollback reconciliation: the peers' real inputs, as they arrive, against the predictions the
// input history ran with. A prediction that was right is promoted in place; one that was wrong
// either starts an episode in the rollback engine, or, while rewinds are blocked or when the engine
// refuses the episode, is promoted and remembered as a deferred rewind; a release that the
// held-last prediction kept pressing is scrubbed from the rows ahead. Main thread only.
#include "netplay_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/env_switch.h"
#include "psx/netplay.h"
#include "psx/netplay_frame.h"
#include "psx/np_sched.h"
#include "psx/rb_engine.h"

namespace {

constexpr uint32_t kScrubAhead = 9;  // rows past the sim tick a release is scrubbed from

// Why a rewind is deferred: rewinds were blocked (a cooldown), the engine refused its episode for
// good or for now (no confirmed snapshot yet), or the episode it began yielded a tie-break to one
// that does not replay the tick. One refused for good may never begin, so commits do not wait for
// it (but do for a later one kept with it that waits).
enum class Why { Blocked, Refused, RefusedForNow, Yielded };

Why refused() { return psx_netplay_rb_begin_refusal_clears() ? Why::RefusedForNow : Why::Refused; }
bool was_refused(Why w) { return w == Why::Refused || w == Why::RefusedForNow; }

// The earliest deferred tick is the one asked for: its episode replays the later ones too. A later
// one is kept as well (the latest, and the kind of the last that waits), as the ledger may yet
// confirm the earliest without a replay while a later guess still is to be replayed.
struct Deferred {
    int valid;
    uint32_t tick;
    int seat;
    int logged;
    Why why;
    uint32_t later;  // 0: none
    int later_seat;
    Why later_why;
};
Deferred s_deferred;

int s_rewind_in_progress = 0;
uint32_t s_wire_rewinds = 0, s_last_req_tick = 0;
int s_last_req_seat = -1;

struct TipLog {
    uint32_t tip, edge, suppressed;
    int have;
};
TipLog s_tip_log;

uint32_t s_diag_last_sim = 0xFFFFFFFFu, s_diag_suppressed = 0;

// What one call found, for its report.
struct Kind {
    uint32_t n;
    uint32_t t;
    int seat;
    uint16_t pub, wire;
    const char* reason;
};
struct Report {
    Kind silent, no_resim, soft, rewind;
    uint32_t episode_open, begin_refused, contract_promote;
};

void note(Kind& k, uint32_t t, int seat, const RNetInputRow& h, const RNetInputRow& w, const char* reason = nullptr)
{
    if (k.n++ == 0) {
        k.t = t;
        k.seat = seat;
        k.pub = h.buttons;
        k.wire = w.buttons;
        k.reason = reason;
    }
}

int64_t hc_silent_rule(const char* v)
{
    if (!v || !*v)
        return 1;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end == v ? 1 : n != 0;
}
PsxEnvSwitch s_hc_silent{"PSX_RB_HC_SILENT", hc_silent_rule};

bool hc_silent_on()
{
    static bool announced = false;
    const bool on = psx_env_get(&s_hc_silent) != 0;
    if (!announced) {
        announced = true;
        std::fprintf(stderr, "velmora: rb hc-silent promote %s (PSX_RB_HC_SILENT)\n", on ? "on" : "off");
    }
    return on;
}

bool same_extra(const RNetInputRow& a, const RNetInputRow& b)
{
    return a.pad_mode == b.pad_mode && a.axis3 == b.axis3 && a.axis4 == b.axis4;
}

bool same_row(const RNetInputRow& a, const RNetInputRow& b)
{
    return a.buttons == b.buttons && a.x == b.x && a.y == b.y && same_extra(a, b);
}

// Active low: a button is pressed when its bit is clear.
bool new_press(const RNetInputRow& h, const RNetInputRow& w) { return (h.buttons & uint16_t(~w.buttons)) != 0; }

bool release_only(const RNetInputRow& h, const RNetInputRow& w)
{
    return h.x == w.x && h.y == w.y && h.buttons != w.buttons && !new_press(h, w);
}

// The peer's row for sim tick t as it arrived on the wire; false while it has not.
bool wire_row(uint32_t seat, uint32_t t, RNetInputRow& out)
{
    RNetInputFrame f;
    if (!rnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &f) || !f.valid)
        return false;
    const PsxNetPad pad = np_frame_to_pad(f);
    netplay_ih_pad_to_frame(&pad, t, 0, &out);
    return true;
}

void promote(int seat, const RNetInputRow& w) { rnet_ih_promote(&g_np.history, uint32_t(seat), &w); }

struct GateCtx {
    const RNetHashConfirm* ledger;
    uint32_t tick;
};

// The ledger already confirms that both machines agree through the tick: the correction changed
// nothing that matters.
int np_hash_confirm_promote_gate(void* user, const RNetInputRow*, int, const RNetInputContractParams*)
{
    const GateCtx* c = static_cast<const GateCtx*>(user);
    return c && rnet_hc_confirm_through(c->ledger, c->tick) ? 1 : 0;
}

void print_report(uint32_t sim, const Report& r)
{
    if (r.silent.n)
        std::fprintf(stderr,
                     "velmora: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                     "matched through t \u2014 hist only, no resim)\n",
                     sim, r.silent.n, r.silent.t, r.silent.seat, r.silent.pub, r.silent.wire);
    if (r.no_resim.n)
        std::fprintf(stderr,
                     "velmora: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x "
                     "(hist ok; sim NOT rolled back \u2014 remote feels rejected)\n",
                     sim, r.no_resim.n, r.no_resim.reason ? r.no_resim.reason : "?", r.no_resim.t, r.no_resim.seat,
                     r.no_resim.pub, r.no_resim.wire);
    if (r.soft.n)
        std::fprintf(stderr,
                     "velmora: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                     sim, r.soft.n, r.soft.t, r.soft.seat, r.soft.pub, r.soft.wire, r.soft.reason ? " reason=" : "",
                     r.soft.reason ? r.soft.reason : "");
    if (r.rewind.n)
        std::fprintf(stderr,
                     "velmora: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \u2192 episode_open=%u "
                     "begin_refused=%u contract_promote=%u\n",
                     sim, r.rewind.t, r.rewind.seat, r.rewind.pub, r.rewind.wire, r.episode_open, r.begin_refused,
                     r.contract_promote);
}

void report(uint32_t sim, const Report& r)
{
    const bool any = r.silent.n || r.no_resim.n || r.soft.n || r.rewind.n;
    if (!any)
        return;
    if (sim == s_diag_last_sim && !r.episode_open && !r.silent.n) {
        ++s_diag_suppressed;
        return;
    }
    if (s_diag_suppressed) {
        std::fprintf(stderr, "velmora: rb wire diag (+%u similar pumps suppressed)\n", s_diag_suppressed);
        s_diag_suppressed = 0;
    }
    s_diag_last_sim = sim;
    print_report(sim, r);
}

bool episode_free() { return !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() && !psx_netplay_rb_load_pending(); }

// The ledger confirms the deferred tick: the machines agree there, but a later guess kept with it
// still ran wrong unless the ledger confirms that too. The deferral moves to the first tick the
// ledger does not confirm (its episode replays the later one); false when none is left.
bool move_past_confirmed()
{
    uint32_t t = s_deferred.tick + 1;
    while (t <= s_deferred.later && rnet_hc_confirm_through(&g_np.ledger, t))
        ++t;
    if (!s_deferred.later || t > s_deferred.later) {
        s_deferred = Deferred{};
        return false;
    }
    s_deferred.tick = t;
    s_deferred.seat = s_deferred.later_seat;
    s_deferred.why = s_deferred.later_why;
    s_deferred.logged = 0;
    if (t == s_deferred.later)
        s_deferred.later = 0;
    return true;
}

void deferred_rewind(bool blocked, bool fmv_defer)
{
    if (!s_deferred.valid || blocked || fmv_defer || s_rewind_in_progress)
        return;
    if (rnet_hc_confirm_through(&g_np.ledger, s_deferred.tick) && !move_past_confirmed())
        return;
    if (!episode_free())
        return;
    if (!s_deferred.logged) {
        s_deferred.logged = 1;
        if (was_refused(s_deferred.why))
            std::fprintf(stderr, "velmora: rb deferred rewind t=%u slot=%d (its episode was refused; asked again)\n",
                         s_deferred.tick, s_deferred.seat);
        else if (s_deferred.why == Why::Yielded)
            std::fprintf(stderr,
                         "velmora: rb deferred rewind t=%u slot=%d (its episode yielded a tie-break; asked again)\n",
                         s_deferred.tick, s_deferred.seat);
        else
            std::fprintf(stderr,
                         "velmora: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                         "cooldown)\n",
                         s_deferred.tick, s_deferred.seat);
    }
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) {
        g_np.admitted = 0;
        s_deferred = Deferred{};
    } else if (was_refused(s_deferred.why)) {
        // A refusal for now may turn into one for good (the ring moves past the tick).
        s_deferred.why = refused();
    }
}

void defer_rewind(uint32_t t, int seat, Why why)
{
    if (s_deferred.valid && t == s_deferred.tick)
        return;
    if (s_deferred.valid) {
        // The later of the two is kept; one that waits outranks a refused one at the same place.
        const uint32_t later = std::max(t, s_deferred.tick);
        const bool mine = t > s_deferred.tick;
        if (later > s_deferred.later || (later == s_deferred.later && s_deferred.later_why == Why::Refused)) {
            s_deferred.later = later;
            s_deferred.later_seat = mine ? seat : s_deferred.seat;
            s_deferred.later_why = mine ? why : s_deferred.why;
        }
        if (mine)
            return;
    }
    s_deferred.valid = 1;
    s_deferred.tick = t;
    s_deferred.seat = seat;
    s_deferred.logged = 0;
    s_deferred.why = why;
}

// Asks for an episode at t for the seat; the latch keeps a reconciliation entered meanwhile out.
// The row is promoted either way, so this tick is not looked at again: when the engine refuses
// and the machine already ran the tick on the guess, the rewind is kept and asked for again until
// the engine takes it or the ledger shows both machines agree past the tick.
void rewind_request(uint32_t t, int seat, const RNetInputRow& h, const RNetInputRow& w, bool ran, Report& r)
{
    if (s_rewind_in_progress)
        return;
    s_rewind_in_progress = 1;
    ++s_wire_rewinds;
    s_last_req_tick = t;
    s_last_req_seat = seat;
    note(r.rewind, t, seat, h, w);
    promote(seat, w);
    if (release_only(h, w))
        np_scrub_ahead_predicted(seat, t, &w);
    if (psx_netplay_rb_begin_rewind(t, seat)) {
        g_np.admitted = 0;
        ++r.episode_open;
    } else {
        ++r.begin_refused;
        if (psx_netplay_rb_tip_holding())
            psx_netplay_rb_tip_hold_block_quiet(1);
        if (ran)
            defer_rewind(t, seat, refused());
    }
    s_rewind_in_progress = 0;
}

// A release promoted without a replay is scrubbed from the rows of ticks not run yet only: a tick
// already run keeps the guess it ran on, for reconciliation to find wrong when the tick's own row
// arrives. Scrubbed, the row would equal the peer's and the tick would go out as it ran.
void scrub_ahead_unrun(int seat, uint32_t t, uint32_t sim, const RNetInputRow& w)
{
    const uint32_t ran_through = g_np.admitted || sim == 0 ? sim : sim - 1;
    np_scrub_ahead_predicted(seat, std::max(t, ran_through), &w);
}

void reconcile_seat(int seat, uint32_t sim, bool blocked, const char* why, bool fmv_defer,
                    const RNetInputContractParams& params, Report& r)
{
    const uint32_t from = sim > kNpReconcileWindow ? sim - kNpReconcileWindow : 0;
    for (uint32_t t = from; t <= sim; ++t) {
        RNetInputRow h, w;
        if (!rnet_ih_get(&g_np.history, uint32_t(seat), t, &h) || !h.predicted)
            continue;
        if (!wire_row(uint32_t(seat), t, w))
            continue;
        const bool completed = t < sim;
        const bool extra = same_extra(h, w);
        if (extra && h.buttons != w.buttons && completed && hc_silent_on() &&
            rnet_hc_confirm_through(&g_np.ledger, t)) {
            promote(seat, w);
            if (release_only(h, w))
                scrub_ahead_unrun(seat, t, sim, w);
            note(r.silent, t, seat, h, w);
            continue;
        }
        const bool mispredict = !same_row(h, w);
        if (!mispredict && blocked) {
            promote(seat, w);
            continue;
        }
        if (mispredict) {
            np_sched_note_mispredict(sim - t);
            if (blocked) {
                promote(seat, w);
                // The admitted sim tick runs with the pads it was admitted with: promoting its row
                // alone would leave the machine on the prediction, so it is deferred like a finished one.
                if (completed || g_np.admitted)
                    defer_rewind(t, seat, Why::Blocked);
                note(r.no_resim, t, seat, h, w, why);
                continue;
            }
        }
        if (!completed || extra) {
            GateCtx ctx{&g_np.ledger, t};
            RNetInputContractHooks hooks{};
            hooks.user = &ctx;
            hooks.hook_changed = np_hash_confirm_promote_gate;
            if (rnet_input_contract_stick_replace_decide(&h, &w, completed ? 1 : 0, &params, &hooks) > 1) {
                promote(seat, w);
                if (mispredict) {
                    ++r.contract_promote;
                    if (release_only(h, w))
                        scrub_ahead_unrun(seat, t, sim, w);
                }
                continue;
            }
        }
        const bool release = release_only(h, w);
        if (fmv_defer && extra && release) {
            promote(seat, w);
            scrub_ahead_unrun(seat, t, sim, w);
            note(r.soft, t, seat, h, w);
            continue;
        }
        if (extra && release && psx_netplay_rb_fmv_unlock_grace_active()) {
            promote(seat, w);
            scrub_ahead_unrun(seat, t, sim, w);
            note(r.soft, t, seat, h, w, "unlock-grace-release");
            continue;
        }
        if (!extra || !fmv_defer || new_press(h, w)) {
            rewind_request(t, seat, h, w, completed || g_np.admitted, r);
            continue;
        }
        promote(seat, w);
        if (mispredict)
            note(r.no_resim, t, seat, h, w, "fmv-nopress");
    }
}

// Rows after the tip that repeat the tip's input confirm the prediction; the first change forces a
// replay from there, by extending the tip or by a new episode.
void coalesce_ahead()
{
    if (s_rewind_in_progress || !psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
        psx_netplay_rb_is_resimulating())
        return;
    const uint32_t target = psx_netplay_rb_episode_target();
    const uint32_t runway = psx_netplay_rb_tip_runway();
    if (!target || !runway || g_np.seat_count <= 0)
        return;
    for (int seat = 0; seat < g_np.seat_count; ++seat) {
        RNetInputRow tip;
        if (seat == g_np.local_seat || !rnet_ih_get(&g_np.history, uint32_t(seat), target, &tip))
            continue;
        uint32_t edge = 0;
        RNetInputRow edge_row{};
        for (uint32_t t = target + 1; t <= target + runway; ++t) {
            RNetInputRow w;
            if (!wire_row(uint32_t(seat), t, w))
                break;
            if (!same_row(w, tip)) {
                edge = t;
                edge_row = w;
                break;
            }
        }
        if (!edge)
            continue;
        for (uint32_t t = target + 1; t <= edge; ++t) {
            RNetInputRow w;
            if (!wire_row(uint32_t(seat), t, w))
                break;
            promote(seat, w);
        }
        if (release_only(tip, edge_row))
            np_scrub_ahead_predicted(seat, edge, &edge_row);
        if (s_tip_log.have && s_tip_log.tip == target && s_tip_log.edge == edge) {
            ++s_tip_log.suppressed;
        } else {
            if (s_tip_log.suppressed)
                std::fprintf(stderr, "velmora: rb tip-hold coalesce-ahead (suppressed %u repeats)\n",
                             s_tip_log.suppressed);
            s_tip_log = TipLog{target, edge, 0, 1};
            std::fprintf(stderr, "velmora: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", target,
                         edge, seat, tip.buttons);
        }
        if (psx_netplay_rb_tip_extend(edge, seat) || psx_netplay_rb_begin_rewind(edge, seat))
            return;
        psx_netplay_rb_tip_hold_block_quiet(1);
    }
}

}  // namespace

extern "C" void np_scrub_ahead_predicted(int seat, uint32_t edge, const RNetInputRow* w)
{
    if (!w || !np_active())
        return;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    const uint32_t end = psx_netplay_rb_tip_holding()
                             ? std::max(sim, psx_netplay_rb_episode_target() + psx_netplay_rb_tip_runway())
                             : sim + kScrubAhead;
    uint32_t n = 0;
    for (uint32_t t = edge + 1; t <= end; ++t) {
        RNetInputRow h;
        if (!rnet_ih_get(&g_np.history, uint32_t(seat), t, &h) || !h.predicted)
            continue;
        if (same_row(h, *w))
            continue;
        // The rows stay predictions: the peer's real input for t has not arrived, and it must still
        // be reconciled (and sealed) when it does. Marking them confirmed would let a replay run,
        // commit and seal a guess as the peer's input, so the machines part without a rewind.
        RNetInputRow row = *w;
        row.tick = t;
        row.predicted = 1;
        row.valid = 1;
        rnet_ih_put(&g_np.history, uint32_t(seat), &row);
        ++n;
    }
    if (n)
        std::fprintf(stderr, "velmora: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", seat,
                     edge + 1, end, sim, n, w->buttons);
}

extern "C" void np_rollback_reconcile_wire(void)
{
    if (!np_active() || !g_np.rollback || !rnet_session_is_running(g_np.session))
        return;
    const uint32_t sim = rnet_session_sim_tick(g_np.session);
    const bool sweep = psx_netplay_rb_take_promote_sweep() != 0;
    const bool cooldown = psx_netplay_rb_rewind_suppressed() != 0;
    const bool lockstep = psx_netplay_rb_lockstep_no_invent() != 0;
    const bool blocked = sweep || cooldown || lockstep;
    const char* why = sweep ? "sweep" : cooldown ? "cooldown" : lockstep ? "fmv-lockstep" : nullptr;
    const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    RNetInputContractParams params;
    rnet_input_contract_params_init_defaults(&params);

    deferred_rewind(blocked, fmv_defer);
    Report r{};
    for (int seat = 0; seat < g_np.seat_count; ++seat)
        if (seat != g_np.local_seat)
            reconcile_seat(seat, sim, blocked, why, fmv_defer, params, r);
    coalesce_ahead();
    report(sim, r);
}

extern "C" int np_deferred_rewind(uint32_t* tick, int* seat)
{
    if (!s_deferred.valid)
        return 0;
    if (tick)
        *tick = s_deferred.tick;
    if (seat)
        *seat = s_deferred.seat;
    return 1;
}

extern "C" void np_rewind_yielded(uint32_t tick, int seat)
{
    if (seat >= 0)
        defer_rewind(tick, seat, Why::Yielded);
}

extern "C" int np_deferred_rewind_blocked(uint32_t* tick)
{
    if (!s_deferred.valid)
        return 0;
    uint32_t from = s_deferred.tick;
    if (s_deferred.why == Why::Refused) {
        // The episode asked for at the refused tick replays a later guess kept with it, and so
        // does the later one's own once the ledger confirms the refused tick: one that waits is
        // waited for from its tick on.
        if (!s_deferred.later || s_deferred.later_why == Why::Refused)
            return 0;
        from = s_deferred.later;
    }
    if (tick)
        *tick = from;
    return 1;
}

extern "C" uint32_t np_wire_rewind_count(void) { return s_wire_rewinds; }

extern "C" void np_reconcile_reset(void)
{
    s_deferred = Deferred{};
    s_rewind_in_progress = 0;
    s_wire_rewinds = s_last_req_tick = 0;
    s_last_req_seat = -1;
    s_tip_log = TipLog{};
    s_diag_last_sim = 0xFFFFFFFFu;
    s_diag_suppressed = 0;
}
