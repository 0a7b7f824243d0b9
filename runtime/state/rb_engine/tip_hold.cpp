// Tip hold, target extension and re-replay.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// Keeps a replayed episode open at its last tick so that late input corrections can lengthen or
// redo it. enter_tip_hold records the agreement and pins the machine; psx_netplay_rb_tip_extend
// takes corrections, acting at once outside a hold and deferring re-replays inside one.
// tip_hold_poll decides when the hold ends: flush_tip_hold_deferred_rereplay sends the episode
// back to replay if work was deferred, otherwise finalize_tip_hold commits it. The deferred work
// is kept in the tip_hold_rereplay fields. maybe_abandon_tip_extend ends an extension when the
// peer has already committed the episode.
uint32_t target_tick() { return rnet_rb_get_target_tick(g_rbe.rb); }

uint32_t tip_runway() { return rnet_rb_get_tip_runway(g_rbe.rb); }

// Decides which side announces an extension: the sync for it is sent only by a machine that is not
// following, so the two do not both announce the same one.
bool following() { return rnet_rb_is_from_peer_notify(g_rbe.rb) != 0; }

// The slot travels as a uint8_t, where -1 would turn into 255, so "no slot" goes out as 0.
int wire_slot(int32_t slot) { return slot < 0 ? 0 : slot; }

// Bit 0 of the sync flags. Callers combine it with 2 for a re-replay, which gives values from 0 to
// 3.
uint8_t light_bit() { return rnet_rb_recommend_light_tip(g_rbe.rb) ? 1 : 0; }

// The digest a replayed tick's audit records, over the live machine now.
uint32_t audit_core(const CPUState* cpu)
{
    // The pc is swapped in a copy, so the live CPU stays as it is. tip_extend_keep_live compares
    // this digest with the recorded audit, and the two can match only if both passes choose the pc
    // by the same rule. With no usable last_good_bb_pc the live pc is digested unchanged.
    CPUState copy = *cpu;
    if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(g_rbe.last_good_bb_pc))
        copy.pc = g_rbe.last_good_bb_pc;
    return netplay_core_digest(&copy);
}

void drop_stash_of(uint32_t epoch)
{
    // The epoch test lets a begin stashed for another episode outlive the end of this one.
    if (g_rbe.stash_begin.valid && g_rbe.stash_begin.epoch == epoch)
        g_rbe.stash_begin.valid = 0;
}

// A seat's buttons at tick: its input-history row, else the frame the session received for it.
bool seat_buttons_at(uint32_t seat, uint32_t tick, uint16_t& out)
{
    RNetInputRow row{};
    if ((g_rbe.bound & 1) && g_rbe.bind.input_history && rnet_ih_get(g_rbe.bind.input_history, seat, tick, &row) && row.valid) {
        out = row.buttons;
        return true;
    }
    RNetInputFrame f{};
    if (session() && rnet_session_peek_remote_input(session(), seat, np_sched_wire_for_sim(tick), &f) && f.valid &&
        f.payload_len >= 2) {
        // The buttons are the first two payload bytes, low byte first: 0xFE, 0xFF gives 0xFFFE,
        // one bit clear. The callers read 0xFFFF as nothing held.
        out = uint16_t(f.payload[0] | f.payload[1] << 8);
        return true;
    }
    return false;
}

// With no players counted it still answers 2, so the scans reach a remote seat.
uint32_t hold_seats()
{
    const uint32_t n = player_count();
    return n < 1 ? 2 : n;
}

// Whether a remote seat holding a button at through lets go of it within the tip runway.
int tip_hold_wire_pending_release(uint32_t through)
{
    if (!through || !g_rbe.rb || !tip_runway() || !session())
        return 0;
    // Looks ahead through frames already received. With through 100 and a runway of 6 it covers
    // ticks 101 to 106. Any change from the buttons at through counts, including a further press,
    // not just a full release.
    const uint32_t runway = tip_runway(), local = local_slot();
    for (uint32_t seat = 0; seat < hold_seats(); ++seat) {
        uint16_t held_buttons = 0xFFFF;
        if (seat == local || !seat_buttons_at(seat, through, held_buttons) || held_buttons == 0xFFFF)
            continue;
        for (uint32_t t = through + 1; t <= through + runway; ++t) {
            RNetInputFrame f{};
            // The first frame not received ends this seat's scan; later ticks are not searched
            // past the gap.
            if (!rnet_session_peek_remote_input(session(), seat, np_sched_wire_for_sim(t), &f))
                break;
            // A frame that is present but invalid or shorter than two bytes also counts as a
            // change.
            if (!f.valid || f.payload_len < 2 || uint16_t(f.payload[0] | f.payload[1] << 8) != held_buttons)
                return 1;
        }
    }
    return 0;
}

void enter_tip_hold(uint32_t through)
{
    const uint32_t post_digest = g_rbe.post_digest, post_av = g_rbe.post_av, post_target = g_rbe.post_target;
    const bool post_sent = g_rbe.local_post_sent != 0;
    const int64_t verify_t0 = g_rbe.verify_wait_ms;
    clear_chain();
    // If the controller refuses the hold, only the chain counters have changed.
    if (!rnet_rb_enter_tip_hold(g_rbe.rb))
        return;
    psx_netplay_timesync_on_episode_boundary();
    g_rbe.agreed_valid = 1;
    g_rbe.agreed_through = through;
    g_rbe.agreed_span_lo = rnet_rb_get_load_tick(g_rbe.rb);
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, through);
    rnet_rb_set_peer_convergence(g_rbe.rb, through);
    const uint32_t sim = sim_tick(), epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    if (RNetSession* s = session()) {
        rnet_session_send_rb_resolved(s, through);
        // Either way 8 resolved messages leave, one above and 7 in the loop. When a post was sent,
        // 8 posts are interleaved with them, the last round stopping after its post. This has to
        // come before clear_post_handshake, which forgets the exchange.
        for (int i = 0; i < (post_sent ? 8 : 7); ++i) {
            if (post_sent) {
                rnet_session_send_rb_post(s, epoch, post_target ? post_target : through, post_digest, post_av, 1);
                if (i == 7)
                    break;
            }
            rnet_session_send_rb_resolved(s, through);
        }
        g_rbe.local_advertised_through = std::max(g_rbe.local_advertised_through, through);
        g_rbe.peer_resolved_hb_last_ms = uint64_t(std::max<int64_t>(now_ms(), 1));
        // The deadline counts from the later of the tip and the live tick. With through 100, sim
        // 104 and a runway of 6 the hold lasts until 110, where counting from the tip would give
        // 106.
        g_rbe.tip_hold_until = std::max(through, sim) + tip_runway();
    } else {
        g_rbe.tip_hold_until = through + tip_runway();
    }
    g_rbe.tip_hold_quiet_t0_ms = 0;
    g_rbe.tip_hold_block_quiet = 0;
    // Zero means "not set" to tip_hold_poll, which skips its time caps then, so a clock reading of
    // 0 is stored as 1.
    g_rbe.tip_hold_enter_ms = std::max<int64_t>(now_ms(), 1);
    g_rbe.tip_hold_coalesce_n = 0;
    g_rbe.tip_hold_rereplay_pending = 0;
    g_rbe.tip_hold_rereplay_from = g_rbe.tip_hold_rereplay_mismatch = 0;
    g_rbe.needs_advance = 0;
    // A pin already taken for this tick is kept. Otherwise the live CPU is pinned, and a failure
    // there is logged without ending the hold.
    if (g_rbe.pin_valid && g_rbe.pin_data && g_rbe.pin_tick == through) {
        g_rbe.auth_snap_through = std::max(g_rbe.auth_snap_through, through);
        std::fprintf(stderr, "velmora: rb tip-hold keep verify pin tip=%u bytes=%zu\n", through, size_t(g_rbe.pin_size));
    } else if (!pin_baseline_from_cpu(through)) {
        std::fprintf(stderr, "velmora: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE\n", through);
    }
    // Seeds the round-trip estimate from the verify wait while the estimate is still 3 ms or less.
    // A wait of 35 ms replaces it outright, with no averaging, and later holds then skip this
    // step. Waits under 4 ms or over 2000 ms are not used.
    if (post_sent && verify_t0 && g_rbe.rb_rtt_ema_ms <= 3) {
        const int64_t waited = now_ms() - verify_t0;
        if (waited >= 4 && waited <= 2000)
            g_rbe.rb_rtt_ema_ms = uint32_t(waited);
    }
    clear_post_handshake();
    g_rbe.tip_extend_prime_tick = 0;
    g_rbe.peer_stale_after = 0;
    std::fprintf(stderr, "velmora: rb tip-hold through=%u until=%u invent_slack=%u\n", through, g_rbe.tip_hold_until,
                 psx_netplay_rb_tip_hold_invent_slack());
}

void finalize_tip_hold()
{
    if (!g_rbe.rb || !rnet_rb_is_tip_holding(g_rbe.rb))
        return;
    uint32_t through = target_tick();
    // The ticks of a deferred extension the commit drops ran live on a guess the extension's
    // mismatch proved wrong: reconciliation has promoted that row and will not rewind it again.
    YieldedGuess dropped;
    // A commit does not include a deferred extension. With target 108, start 100 and mismatch 103
    // it commits through 100 and keeps tick 103 as the guess to hand back. A mismatch at or below
    // the start leaves dropped invalid.
    if (g_rbe.tip_hold_rereplay_pending && g_rbe.tip_hold_rereplay_from && g_rbe.tip_hold_rereplay_from < through) {
        std::fprintf(stderr, "velmora: rb tip-hold commit clamp %u→%u (deferred extension dropped)\n", through,
                     g_rbe.tip_hold_rereplay_from);
        through = g_rbe.tip_hold_rereplay_from;
        if (const uint32_t m = g_rbe.tip_hold_rereplay_mismatch; m > through)
            dropped = YieldedGuess{true, m, rnet_rb_get_corrected_slot(g_rbe.rb)};
    }
    ++g_rbe.episode_count;
    g_rbe.agreed_valid = 1;
    g_rbe.agreed_through = g_rbe.agreed_span_lo = through;
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, through);
    advertise_agreed_resolved(through);
    std::fprintf(stderr, "velmora: rb episode commit through=%u (tip-hold)\n", through);
    // Read before rnet_rb_session_reset ends the episode, because the stash test and the commit
    // messages both need the finished episode's number.
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    g_rbe.last_commit_epoch = epoch;
    drop_stash_of(epoch);
    // A commit is sync kind 3, where an extension is kind 1, and it carries through in the
    // argument that an extension uses for its load tick. Tick 0 is not announced;
    // maybe_abandon_tip_extend takes a commit tick of 0 as none.
    if (RNetSession* s = session(); s && through)
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(s, epoch, 0, through, 0, 0, 3, 0);
    rnet_rb_session_reset(g_rbe.rb);
    // through and dropped were worked out above from the fields this wipes, so it cannot move up.
    clear_tip_hold_state();
    g_rbe.needs_advance = 0;
    g_rbe.snap_applied = 0;
    g_rbe.empty_span_verify = 0;
    g_rbe.episode_baseline_matched = 0;
    clear_episode_wire_state();
    pin_free();
    g_rbe.bl_mismatch_streak = 0;
    g_rbe.fork_streak = g_rbe.fork_streak_tick = 0;
    g_rbe.resim_diverge_tick = g_rbe.resim_diverge_streak = 0;
    g_rbe.bl_fork_cap = 0;
    g_rbe.peer_nack_floor = 0;
    g_rbe.last_begin_mismatch = -1;
    g_rbe.post_tip_hold_holdoff_t0_ms = std::max<int64_t>(now_ms(), 1);
    g_rbe.post_tip_hold_holdoff_tick = sim_tick();
    psx_netplay_timesync_on_episode_boundary();
    // Comes last, once the controller and the episode's fields are reset, so the guess is handed
    // back outside the finished episode.
    hand_back_unreplayed(dropped, "tip-hold commit");
}

void arm_rereplay_after_load(uint32_t tick)
{
    // The audit describes the pass before this one. tip_extend_keep_live has done its comparison
    // by the time it calls here.
    g_rbe.resim_audit_valid = 0;
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, tick);
    g_rbe.tip_extend_prime_tick = tick;
    g_rbe.snap_applied = 1;
    g_rbe.pending_load_valid = 0;
    // With tick 100 and target 100 nothing is left to run, so the episode goes to verify. With
    // target 104 the replay starts at 101.
    if (target_tick() <= tick) {
        set_sim_tick(tick);
        g_rbe.needs_advance = 0;
        // While a resume is still pending the verify is put off, and empty_span_verify is left as
        // the marker for it.
        if (g_rbe.pending_resume_valid) {
            g_rbe.empty_span_verify = 1;
            std::fprintf(stderr, "velmora: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n",
                         tick);
        } else {
            enter_verify_at_tip(tick);
        }
        return;
    }
    set_sim_tick(tick + 1);
    // If the input rows are not ready, the tick counter already stands at tick + 1 but nothing is
    // armed yet.
    if (rb_arm_rows_ready(tick + 1))
        arm_replay_tick(tick + 1);
}

// The live machine already is the replayed machine at tick: save it as that tick's snapshot and
// go on replaying from it instead of reloading.
int tip_extend_keep_live(uint32_t tick)
{
    CPUState* cpu = bound_cpu();
    if (!cpu || !g_rbe.rb || !active() || !g_rbe.resim_audit_valid || g_rbe.resim_audit_sim != tick)
        return 0;
    const uint32_t sim = sim_tick();
    // The machine must stand exactly at the end of tick: either the counter has moved on by one,
    // or it still shows tick with no advance owed. At any other point its state belongs to a
    // different tick.
    if (!(sim == tick + 1 || (sim == tick && !g_rbe.needs_advance)))
        return 0;
    const uint32_t core = audit_core(cpu);
    // The audit was recorded when tick was replayed, so a different digest now means the machine
    // has changed since and must be reloaded.
    if (core != g_rbe.resim_audit_core)
        return 0;
    uint32_t a = 0, b = 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    // Saving is optional. Without a ring, a resumable pc or the integrity values the replay still
    // goes on from the live machine, and auth_snap_through rises only after a successful save.
    if (g_rbe.ring && pc && integrity(a, b)) {
        CPUState copy = *cpu;
        copy.pc = pc;
        if (netplay_snap_ring_save(g_rbe.ring, tick, &copy, a, b))
            g_rbe.auth_snap_through = std::max(g_rbe.auth_snap_through, tick);
    }
    g_rbe.pending_load_valid = 0;
    g_rbe.tip_extend_rereplay = 0;
    g_rbe.snap_applied = 1;
    clear_post_handshake();
    rnet_rb_set_phase(g_rbe.rb, RNET_RB_REPLAY);
    std::fprintf(stderr, "velmora: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", tick,
                 core, target_tick());
    arm_rereplay_after_load(tick);
    return 1;
}

// The peers' digests of the ticks after `tick` may be of their pass before a correction this
// machine's replay has not reached yet.
void note_peer_pass_stale_after(uint32_t tick)
{
    // Keeps the lowest tick, with 0 meaning unset: 120 followed by 110 gives 110, and a later 120
    // changes nothing.
    g_rbe.peer_stale_after = g_rbe.peer_stale_after ? std::min(g_rbe.peer_stale_after, tick) : tick;
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_forget_peer_after(hc, tick);
}

// Tries the cheapest way first: go on from the live machine, then let a replay that has not passed
// the correction run on, and only then request a snapshot load.
void schedule_episode_rereplay(uint32_t m)
{
    const uint32_t load = rnet_rb_get_load_tick(g_rbe.rb), target = target_tick();
    // The tick just before the mismatch, never below the episode's load tick: load 90 and m 101
    // give 100. An m of 0 gives the load tick itself.
    const uint32_t prefer = std::max(load, m ? m - 1 : 0);
    if (tip_extend_keep_live(prefer))
        return;
    if (phase() == RNET_RB_REPLAY && g_rbe.snap_applied && !g_rbe.pending_load_valid && sim_tick() <= prefer) {
        // This replay goes on with the corrected rows, but the peers' digests past prefer may be
        // of their pass over the rows before the correction: comparing against them would call
        // the match forked where it is not.
        note_peer_pass_stale_after(prefer);
        std::fprintf(stderr, "velmora: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n",
                     sim_tick(), prefer, target);
        return;
    }
    const bool pin_load = g_rbe.pin_valid && g_rbe.pin_data && g_rbe.pin_tick == load;
    uint32_t reload = load;
    // The load tick wins whenever its pin or snapshot exists, even if prefer is held too and would
    // replay less. With load 90 held and m 101 the replay starts again from 90. Later snapshots
    // are tried only when the load tick has none.
    if (pin_load || held(load)) {
        reload = load;
    } else if (held(prefer)) {
        reload = prefer;
    } else {
        bool found = false;
        // Walks down from just before the mismatch, so the latest usable snapshot is taken and the
        // fewest ticks are run again. A pin above the load tick is the last resort.
        for (uint32_t t = m ? m - 1 : 0; t > load; --t)
            if (held(t)) {
                reload = t;
                found = true;
                break;
            }
        if (!found && g_rbe.pin_valid && g_rbe.pin_tick > load)
            reload = g_rbe.pin_tick;
    }
    // This only requests the load. snap_applied stays 0 until arm_rereplay_after_load sets it, and
    // the old resume is dropped because it belongs to the position being left.
    g_rbe.pending_load_tick = reload;
    g_rbe.pending_load_valid = 1;
    g_rbe.tip_extend_rereplay = 1;
    g_rbe.pending_resume_valid = 0;
    g_rbe.snap_applied = 0;
    g_rbe.needs_advance = 0;
    clear_post_handshake();
    rnet_rb_set_phase(g_rbe.rb, RNET_RB_REPLAY);
    std::fprintf(stderr, "velmora: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", reload, prefer,
                 target, held(prefer) ? 1 : 0);
}

// Returns 0 when nothing was deferred, which tells the caller to finalize the hold, and 1 when the
// episode has been sent back to replay.
int flush_tip_hold_deferred_rereplay()
{
    if (!g_rbe.rb || !g_rbe.tip_hold_rereplay_pending)
        return 0;
    uint32_t target = target_tick();
    const uint32_t runway = tip_runway(), local = local_slot();
    const int32_t corr = rnet_rb_get_corrected_slot(g_rbe.rb);
    // 1. What the peers confirmed past the tip joins the span first.
    const uint32_t f = psx_netplay_rb_confirmed_frontier(target + 1);
    if (f != kNone && f > target) {
        // Three limits apply at once. With target 100, a confirmed frontier of 140 and a seal base
        // of 50, the candidates are 140, 124 and 113, so the span grows to 113.
        const uint32_t end = std::min({f, target + 24, rnet_rb_get_seal_base_tick(g_rbe.rb) + 63});
        if (end > target && rnet_rb_can_extend_target(g_rbe.rb, end)) {
            // Without a corrected slot it takes the other seat of a pair: seat 1 when this machine
            // is 0, else seat 0.
            const uint32_t c = corr >= 0 ? uint32_t(corr) : (local == 0 ? 1 : 0);
            for (uint32_t t = target + 1; t <= end; ++t) {
                host_promote_from_session(int(c), t, nullptr);
                if (local != c)
                    host_promote_from_session(int(local), t, nullptr);
            }
            rnet_rb_extend_target(g_rbe.rb, end);
            rnet_rb_resign_slot_range(g_rbe.rb, c, target + 1, end);
            export_local_seals();
            std::fprintf(stderr, "velmora: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)\n", target, end,
                         f);
            g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, end + runway);
            target = end;
        }
    }
    // 2. The first tick whose input differs from the held tip's.
    const uint32_t e = g_rbe.tip_hold_rereplay_from ? g_rbe.tip_hold_rereplay_from : target;
    const uint32_t mm = g_rbe.tip_hold_rereplay_mismatch;
    // The recorded mismatch counts only if it lies after the start and within the target. With
    // start 100 and target 108, 105 is taken, while 0 or 109 falls back to 101.
    uint32_t first_bad = mm > e && mm <= target ? mm : e + 1;
    if (first_bad > e + 1) {
        bool stop = false;
        // Looks for an earlier difference below the recorded mismatch by comparing each remote
        // seat's sealed row with its row at the start. A missing row at the start ends the search
        // and leaves first_bad alone; a missing later row is passed over.
        for (uint32_t t = e + 1; t < first_bad && !stop; ++t)
            for (uint32_t seat = 0; seat < seat_count(); ++seat) {
                if (seat == local)
                    continue;
                RNetInputRow at_e{}, at_t{};
                if (!rnet_rb_get_sealed_frame(g_rbe.rb, seat, e, &at_e) || !at_e.valid) {
                    stop = true;
                    break;
                }
                if (rnet_rb_get_sealed_frame(g_rbe.rb, seat, t, &at_t) &&
                    (at_t.buttons != at_e.buttons || at_t.pad_mode != at_e.pad_mode)) {
                    first_bad = t;
                    stop = true;
                    break;
                }
            }
    }
    // 3.
    const bool parked = !session() || e >= sim_tick();
    // If the live tick has not gone past the start, or the audit is for the start itself, the
    // machine may still be usable there. Asking for e + 1 makes prefer equal e, the tick
    // tip_extend_keep_live would then check. Otherwise the replay aims at the first differing
    // tick.
    const uint32_t prefer_plus = parked || (g_rbe.resim_audit_valid && g_rbe.resim_audit_sim == e) ? e + 1 : first_bad;
    std::fprintf(stderr,
                 "velmora: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
                 "prefer_plus=%u\n",
                 e, first_bad, target, g_rbe.tip_hold_coalesce_n, parked ? 1 : 0, prefer_plus);
    // 4.
    g_rbe.tip_hold_rereplay_pending = 0;
    g_rbe.tip_hold_rereplay_from = g_rbe.tip_hold_rereplay_mismatch = 0;
    // The pending fields are now empty, so this becomes the origin that maybe_abandon_tip_extend
    // uses if the peer's commit arrives during the re-replay.
    g_rbe.tip_extend_from_tick = e;
    if (RNetSession* s = session(); s && !following())
        rnet_session_send_rb_sync(s, rnet_rb_get_epoch_id(g_rbe.rb), prefer_plus, rnet_rb_get_load_tick(g_rbe.rb), target,
                                  uint8_t(wire_slot(corr)), 1, uint8_t(2 | light_bit()));
    // 5.
    schedule_episode_rereplay(prefer_plus);
    g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, target + runway);
    g_rbe.tip_hold_quiet_t0_ms = 0;
    return 1;
}

int maybe_abandon_tip_extend()
{
    if (!g_rbe.rb || !active())
        return 0;
    const uint32_t ph = phase();
    // Relies on the phase values being ordered from replay through verify to tip hold.
    if (ph < RNET_RB_REPLAY || ph > RNET_RB_TIP_HOLD)
        return 0;
    const bool holding = ph == RNET_RB_TIP_HOLD;
    uint32_t origin = g_rbe.tip_extend_from_tick;
    if (holding && !origin && g_rbe.tip_hold_rereplay_pending)
        origin = g_rbe.tip_hold_rereplay_from;
    if (!holding && !origin)
        return 0;
    if (ph == RNET_RB_VERIFY && (!g_rbe.local_post_sent || !g_rbe.post_target))
        return 0;
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rbe.rb), t = g_rbe.peer_commit_tick, target = target_tick();
    if (g_rbe.peer_commit_epoch != epoch || !t)
        return 0;
    // Only a commit below the tick this machine posted for is a reason to leave the verify early.
    if (ph == RNET_RB_VERIFY && t >= g_rbe.post_target)
        return 0;
    // With no extension under way, a commit that reaches the tip agrees with the hold, which can
    // simply be finalized.
    if (holding && !origin && t >= target) {
        std::fprintf(stderr, "velmora: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)\n", epoch,
                     t);
        finalize_tip_hold();
        return 1;
    }
    // Outside a hold, with origin 100 and target 108, commits from 100 to 107 end the extension,
    // while 95 and 108 do not. In a hold any commit up to the target does.
    if (!origin || t > target || !(holding || t == origin || (origin < t && t < target)))
        return 0;
    // The commit can only be taken at a tick whose state can be restored, so g is the peer's tick
    // if held, else a pin at or below it, else the nearest snapshot further down. With none of
    // these the extension carries on.
    uint32_t g = 0;
    if (held(t))
        g = t;
    else if (g_rbe.pin_valid && g_rbe.pin_tick >= 1 && g_rbe.pin_tick <= t)
        g = g_rbe.pin_tick;
    else if (t < 1 || !search_down(t - 1, [](uint32_t) { return true; }, g) || !g)
        return 0;
    if (g != t)
        std::fprintf(stderr, "velmora: rb tip-extend abandon snap fallback commit=%u → snap=%u\n", t, g);
    if (!holding) {
        std::fprintf(stderr,
                     "velmora: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — "
                     "commit there\n",
                     epoch, t, origin, g_rbe.post_target);
        g_rbe.agreed_valid = 1;
        g_rbe.agreed_through = g_rbe.agreed_span_lo = g;
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, g);
        advertise_agreed_resolved(g);
        g_rbe.bl_mismatch_streak = 0;
        // Class 0 and the realign tick go in before abort_episode runs; clear_abort_state later
        // puts them back to 1 and 0.
        g_rbe.abort_wire_class = 0;
        g_rbe.abort_wire_realign_tick = g;
        abort_episode("tip-extend abandon (peer committed below extension)");
        schedule_live_realign(g, "tip-extend abandon");
        clear_rewind_cooldown("tip-extend abandon");
        g_psx_rb_netplay_upcalls.fork_recovery_restart();
        return 1;
    }
    std::fprintf(stderr,
                 "velmora: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
                 "finalize\n",
                 epoch, t, origin, target);
    g_rbe.tip_hold_block_quiet = 0;
    // This machine's own deferred extension starts below the peer's commit: its ticks after the
    // start ran on a guess the extension proved wrong, where the peer's ran on their inputs. The
    // commit stops at the start and the machine runs those ticks again alone from there.
    if (const uint32_t from = g_rbe.tip_hold_rereplay_pending ? g_rbe.tip_hold_rereplay_from : 0; from && from < g) {
        const uint32_t m = g_rbe.tip_hold_rereplay_mismatch > from ? g_rbe.tip_hold_rereplay_mismatch : from + 1;
        // Copied now because finalize_tip_hold resets the controller that knows the corrected slot
        // and clears the mismatch.
        const YieldedGuess guess{true, m, rnet_rb_get_corrected_slot(g_rbe.rb)};
        // With the mismatch zeroed, finalize_tip_hold still clamps the commit to the start but
        // hands back no guess of its own. The guess goes back below only if the lone realign could
        // not be arranged, so the two remedies are not both applied.
        g_rbe.tip_hold_rereplay_mismatch = 0;
        finalize_tip_hold();
        if (!realign_lone_below(from + 1, "peer committed past this machine's deferred extension"))
            hand_back_unreplayed(guess, "tip-extend abandon");
        return 1;
    }
    // Uses the clamp in finalize_tip_hold to commit at g: with target 108 and g 104 the commit
    // stops at 104. If g equals the target, the clamp does not apply and the whole span is
    // committed.
    g_rbe.tip_hold_rereplay_pending = 1;
    g_rbe.tip_hold_rereplay_from = g;
    finalize_tip_hold();
    return 1;
}

// The pump's decision to commit a tip hold now.
void tip_hold_poll()
{
    const uint32_t through = target_tick(), sim = sim_tick(), slack = rnet_rb_get_tip_seal_slack(g_rbe.rb);
    const uint32_t runway = tip_runway(), local = local_slot();
    uint16_t live = 0xFFFF;
    const bool held_local = g_psx_rb_netplay_upcalls.live_pad_buttons(&live) && live != 0xFFFF;
    bool held_remote = false;
    for (uint32_t seat = 0; seat < hold_seats(); ++seat) {
        uint16_t b = 0xFFFF;
        if (seat != local && seat_buttons_at(seat, through, b) && b != 0xFFFF)
            held_remote = true;
    }
    const bool held_any = held_local || held_remote;
    const int release = tip_hold_wire_pending_release(through);
    // The block lifts by itself once no seat holds a button and no change is waiting in the
    // received frames.
    if (g_rbe.tip_hold_block_quiet && !held_any && !release)
        g_rbe.tip_hold_block_quiet = 0;
    const bool pending = release || g_rbe.tip_hold_block_quiet;
    RNetSessionStats st{};
    if (RNetSession* s = session())
        rnet_session_get_stats(s, &st);
    const uint32_t base = np_sched_wire_for_sim(0);
    // Converts the peer's latest wire number to a tick, stopping at 0: with base 30, wire 142 is
    // tick 112.
    const uint32_t remote_tip = st.remote_wire > base ? st.remote_wire - base : 0;
    // For a tip of 100, a remote tip of 101 or more is ahead, and only 125 or more is far.
    const bool ahead = through < remote_tip, far = remote_tip > through + 24;
    // Deferred corrections are replayed before anything is finalized, so this may send the episode
    // back to replay instead of ending it.
    const auto commit = [] {
        if (!flush_tip_hold_deferred_rereplay())
            finalize_tip_hold();
    };
    if (g_rbe.tip_hold_enter_ms) {
        const int64_t el = now_ms() - g_rbe.tip_hold_enter_ms;
        // Repeated extensions end the hold after 100 ms, but only with all buttons released and
        // the peer not ahead.
        if (g_rbe.tip_hold_coalesce_n >= 2 && !ahead && el >= 100 && !held_any && !pending) {
            std::fprintf(stderr, "velmora: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u\n", 100u,
                         g_rbe.tip_hold_coalesce_n, through);
            commit();
            return;
        }
        if (el >= 250) {
            const bool remote_only = held_remote && !held_local;
            const bool ahead8 = ahead && remote_tip >= through + 8;
            // A peer 8 or more ticks ahead sets the cap at 400 ms, even if it is also the only
            // side holding a button. A button held only remotely gives 500 ms, and everything else
            // 2000 ms.
            const int64_t cap = ahead8 ? 400 : remote_only ? 500 : 2000;
            // Held buttons stop being a reason to wait once the peer is far ahead. Then only a
            // deferred re-replay delays the commit, and only up to 400 ms.
            const bool wait_held = held_any && !far;
            const bool wait_ahead = ahead && !far && el < 400;
            const bool wait_race = far && g_rbe.tip_hold_rereplay_pending && el < 400;
            static OncePer s_wait_log;
            if (el < cap && (wait_held || wait_ahead || wait_race)) {
                // Logged once for a given tip, since the poll can pass here many times during one
                // wait.
                if (s_wait_log.first(through)) {
                    if (wait_race)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms "
                                     "remote_tip=%u — wait coalesce (cap %u ms)\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else if (wait_ahead && g_rbe.tip_hold_coalesce_n)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                     "flush after %u ms coalesce\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else if (wait_ahead)
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — "
                                     "flush after %u ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                                     through, uint32_t(el), remote_tip, 400u);
                    else
                        std::fprintf(stderr,
                                     "velmora: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms "
                                     "held_local=%d held_remote=%d remote_tip=%u\n",
                                     through, uint32_t(el), held_local ? 1 : 0, held_remote ? 1 : 0, remote_tip);
                }
                return;
            }
            // The label and figure only explain the decision in the log; the commit below is the
            // same for all of them.
            const char* label = "SAFETY";
            uint32_t fig = 250;
            if (ahead && el >= 400 && el < 2000) {
                label = "DEFER-PEER";
                fig = 400;
            } else if (far && el < cap) {
                label = "RACE";
                fig = 24;
            } else if ((remote_only || ahead8) && el >= cap) {
                label = ahead8 ? "PEER-AHEAD" : "REMOTE-HELD";
                fig = uint32_t(cap);
            } else if (el >= 2000) {
                label = "ABSOLUTE";
                fig = 2000;
            }
            std::fprintf(stderr,
                         "velmora: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d "
                         "held_remote=%d remote_tip=%u sim=%u\n",
                         label, fig, through, held_any ? 1 : 0, pending ? 1 : 0, held_local ? 1 : 0,
                         held_remote ? 1 : 0, remote_tip, sim);
            commit();
            return;
        }
    }
    // Past the deadline, with no peer ahead and no button held, it commits without waiting for a
    // quiet period.
    if (g_rbe.tip_hold_until && g_rbe.tip_hold_until < sim && !ahead && !held_any) {
        commit();
        return;
    }
    // Any activity, or a live tick still inside the slack, restarts the quiet period from zero.
    if (sim < through + slack || pending || ahead || held_any) {
        g_rbe.tip_hold_quiet_t0_ms = 0;
        return;
    }
    if (!g_rbe.tip_hold_quiet_t0_ms)
        g_rbe.tip_hold_quiet_t0_ms = std::max<int64_t>(now_ms(), 1);
    // With no runway this path does not commit, and the hold is left to the time caps and the
    // deadline above.
    if (!runway)
        return;
    // The runway as time at 60 ticks per second, kept between 100 and 150 ms: 6 ticks give 100, 8
    // give 133, and 12 would give 200 but are cut to 150.
    const int64_t quiet = std::clamp<int64_t>(int64_t(runway) * 1000 / 60, 100, 150);
    if (now_ms() - g_rbe.tip_hold_quiet_t0_ms >= quiet)
        commit();
}

}  // namespace rbe

extern "C" {

// Offers a mismatch to the running episode. It returns 1 when the matter was dealt with here and 0
// when it is left to the caller, which includes the case where the hold was ended because the span
// could not grow.
int psx_netplay_rb_tip_extend(uint32_t m, int slot)
{
    if (!(g_rbe.bound & 1) || !g_rbe.rb || !active())
        return 0;
    const uint32_t ph = phase();
    if (ph < RNET_RB_SEALING || ph > RNET_RB_TIP_HOLD)
        return 0;
    const bool holding = ph == RNET_RB_TIP_HOLD;
    const uint32_t sim = sim_tick();
    // 1.
    rb_in_fmv_defer_rewind_window();
    if (rb_in_fmv_lockstep_window()) {
        if (holding) {
            std::fprintf(stderr, "velmora: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)\n", m);
            finalize_tip_hold();
            return 1;
        }
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                         "media)\n",
                         m, target_tick());
        return 0;
    }
    // 2.
    const uint32_t load = rnet_rb_get_load_tick(g_rbe.rb), target = target_tick(), epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    const int32_t corr = rnet_rb_get_corrected_slot(g_rbe.rb);
    // The episode cannot correct a tick before its load tick, and it corrects one slot. A negative
    // slot on either side matches anything.
    if (m < load || (slot >= 0 && corr >= 0 && slot != corr))
        return 0;
    // 3.
    if (g_rbe.peer_commit_epoch == epoch && g_rbe.peer_commit_tick && g_rbe.peer_commit_tick <= target) {
        std::fprintf(stderr, "velmora: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)\n", m,
                     epoch, g_rbe.peer_commit_tick, target);
        if (ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY && !holding)
            return 0;
        // Without an origin maybe_abandon_tip_extend ends a hold only for a commit that reaches
        // the target. A commit at 97 under a tip of 100 would be passed over, so the tip is
        // entered as the origin.
        if (holding && !g_rbe.tip_extend_from_tick && !g_rbe.tip_hold_rereplay_pending)
            g_rbe.tip_extend_from_tick = target;
        maybe_abandon_tip_extend();
        return 1;
    }
    // 4.
    const uint32_t n = std::max({target, m, sim});
    bool rereplay = false;
    // Asks whether ticks that already ran must run again. In replay that means the mismatch lies
    // behind the current tick; in verify it lies within the verified span. Before replay nothing
    // has run, so it stays false.
    if (ph == RNET_RB_REPLAY)
        rereplay = m < sim;
    else if (ph == RNET_RB_VERIFY)
        rereplay = m <= target;
    else if (holding)
        rereplay = target < m || target < sim;
    const uint32_t runway = tip_runway();
    // 5.
    if (n > target && !rnet_rb_can_extend_target(g_rbe.rb, n)) {
        if (!holding)
            return 0;
        std::fprintf(stderr,
                     "velmora: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold commit\n",
                     epoch, target, n, RNET_RB_MAX_HISTORY);
        if (!flush_tip_hold_deferred_rereplay())
            finalize_tip_hold();
        return 0;
    }
    // 6.
    if (ph == RNET_RB_VERIFY || holding) {
        clear_post_handshake();
        // A verified tip replayed again to the same target is still the tip a peer may have
        // committed: its COMMIT there ends the re-replay.
        if (n > target || (ph == RNET_RB_VERIFY && rereplay))
            g_rbe.tip_extend_from_tick = holding && g_rbe.tip_hold_rereplay_pending ? g_rbe.tip_hold_rereplay_from : target;
    }
    // 7.
    const uint32_t local = local_slot();
    // The local seat's rows are promoted as well, since added ticks need input from both sides;
    // the test avoids doing the same slot twice.
    for (uint32_t t = m; t <= n; ++t) {
        if (slot >= 0)
            host_promote_from_session(slot, t, nullptr);
        if (int(local) != slot)
            host_promote_from_session(int(local), t, nullptr);
    }
    // Only the mismatch tick is sealed again at this point. Ticks past the old target follow once
    // rnet_rb_extend_target has accepted them.
    if (slot >= 0)
        rnet_rb_resign_slot_range(g_rbe.rb, uint32_t(slot), m, m);
    export_local_seals();
    RNetSession* s = session();
    if (n > target) {
        // 8.
        if (!rnet_rb_extend_target(g_rbe.rb, n))
            return 0;
        if (slot >= 0)
            rnet_rb_resign_slot_range(g_rbe.rb, uint32_t(slot), target + 1, n);
        // A re-replay sends the new mismatch and flag 2; a plain raise repeats the episode's
        // existing mismatch tick.
        if (s && !following())
            rnet_session_send_rb_sync(s, epoch, rereplay ? m : rnet_rb_get_mismatch_tick(g_rbe.rb), load, n,
                                      uint8_t(wire_slot(slot)), 1, uint8_t((rereplay ? 2 : 0) | light_bit()));
        export_local_seals();
        std::fprintf(stderr, "velmora: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", epoch,
                     target, n, m, slot, light_bit(), rereplay ? 1 : 0);
        if (!rereplay) {
            if (ph == RNET_RB_VERIFY) {
                // The verified machine already stands at the old target, so replay goes on from
                // the next tick without loading a snapshot. Raising 100 to 104 runs only 101 to
                // 104.
                g_rbe.tip_extend_from_tick = target;
                if (!g_rbe.live_realign_pending)
                    g_rbe.pending_load_valid = 0;
                g_rbe.snap_applied = 1;
                rnet_rb_set_phase(g_rbe.rb, RNET_RB_REPLAY);
                set_sim_tick(target + 1);
                if (rb_arm_rows_ready(target + 1))
                    arm_replay_tick(target + 1);
                std::fprintf(stderr,
                             "velmora: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)\n",
                             epoch, target, n, target + 1);
            } else if (holding) {
                g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, n + runway);
                ++g_rbe.tip_hold_coalesce_n;
            }
            return 1;
        }
    } else if (!rereplay) {
        // 9.
        if (ph >= RNET_RB_REPLAY) {
            if (holding) {
                g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, n + runway);
                ++g_rbe.tip_hold_coalesce_n;
            }
        } else {
            std::fprintf(stderr, "velmora: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                         epoch, m, target, int(ph));
        }
        return 1;
    } else {
        // 10.
        rnet_rb_extend_target(g_rbe.rb, target);
        if (s && !following())
            rnet_session_send_rb_sync(s, epoch, m, load, target, uint8_t(wire_slot(slot)), 1, uint8_t(2 | light_bit()));
        export_local_seals();
        std::fprintf(stderr, "velmora: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", epoch, m,
                     target, slot);
    }
    // 11.
    if (YieldedGuess& g = g_rbe.tip_extend_guess; m && (slot >= 0 || corr >= 0) && (!g.valid || m < g.tick))
        g = YieldedGuess{true, m, slot >= 0 ? slot : corr};
    if (!holding) {
        schedule_episode_rereplay(m);
        g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, n + runway);
        g_rbe.tip_hold_quiet_t0_ms = 0;
        std::fprintf(stderr, "velmora: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", epoch,
                     m, target, slot, g_rbe.tip_hold_until);
    } else {
        // The start is fixed by the first deferral. Later corrections can only lower the mismatch:
        // a hold at 100 that gets 103 and then 102 ends with start 100 and mismatch 102.
        if (!g_rbe.tip_hold_rereplay_pending) {
            g_rbe.tip_hold_rereplay_pending = 1;
            g_rbe.tip_hold_rereplay_from = target;
            g_rbe.tip_extend_from_tick = target;
        }
        if (m && (!g_rbe.tip_hold_rereplay_mismatch || m < g_rbe.tip_hold_rereplay_mismatch))
            g_rbe.tip_hold_rereplay_mismatch = m;
        g_rbe.tip_hold_until = std::max(g_rbe.tip_hold_until, n + runway);
        // Feeds the early cap in tip_hold_poll, which needs at least 2.
        ++g_rbe.tip_hold_coalesce_n;
        std::fprintf(stderr,
                     "velmora: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n",
                     epoch, g_rbe.tip_hold_rereplay_mismatch, g_rbe.tip_hold_rereplay_from, n, slot, g_rbe.tip_hold_coalesce_n);
    }
    g_rbe.tip_hold_block_quiet = 0;
    return 1;
}

uint32_t psx_netplay_rb_tip_runway(void) { return g_rbe.ring && g_rbe.rb ? rnet_rb_get_tip_runway(g_rbe.rb) : 0; }

// Falls to 0 while a re-replay is deferred, as well as when there is no ring or controller.
uint32_t psx_netplay_rb_tip_hold_invent_slack(void)
{
    return g_rbe.ring && g_rbe.rb && !g_rbe.tip_hold_rereplay_pending ? rnet_rb_get_tip_seal_slack(g_rbe.rb) : 0;
}

int psx_netplay_rb_tip_hold_rereplay_pending(void) { return g_rbe.tip_hold_rereplay_pending; }

uint32_t psx_netplay_rb_tip_hold_rereplay_from(void)
{
    return g_rbe.tip_hold_rereplay_pending ? g_rbe.tip_hold_rereplay_from : 0;
}

void psx_netplay_rb_tip_hold_block_quiet(int block)
{
    if (!g_rbe.rb || !rnet_rb_is_tip_holding(g_rbe.rb))
        return;
    // Ignored outside a hold. Setting the block also zeroes the quiet timer, so a full quiet
    // period has to pass after it lifts.
    g_rbe.tip_hold_block_quiet = block ? 1 : 0;
    if (block)
        g_rbe.tip_hold_quiet_t0_ms = 0;
}

void psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* cpu)
{
    if (!out || !cpu)
        return;
    *out = *cpu;
    // Copies that differ only in pc come out equal, so where each machine happened to stop does
    // not affect the digest.
    out->pc = 0;
}

int psx_netplay_rb_rewind_suppressed(void)
{
    // Without a session any nonzero cooldown suppresses rewinds; with one, the current tick
    // decides whether it is still in force.
    if (!session())
        return g_rbe.rewind_cooldown_until != 0;
    return cooldown_in_force(sim_tick());
}

}  // extern "C"
