// Episodes: begin, replay admission, abort and verify at the tip.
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

// Carries an episode from the decision to rewind, through the replayed ticks, to the check at the
// tip or an abort. begin_rewind_at chooses the load and target ticks, seals the inputs and tells
// the peers, or refuses. After that psx_netplay_rb_try_admit loads the snapshot, runs the baseline
// handshake and arms ticks, and psx_netplay_rb_finish_frame closes each one until the target,
// where enter_verify_at_tip sends the final digests. The flag needs_advance joins the two: it is
// set when a tick is armed and cleared when its frame is finished.
Audit take_audit()
{
    const Audit a{g_rbe.resim_audit_valid != 0, g_rbe.resim_audit_sim, g_rbe.resim_audit_core};
    // The audit can be taken once; a second call returns it as not valid until a new one is
    // recorded.
    g_rbe.resim_audit_valid = 0;
    return a;
}

// A paced retransmission may go out again: never sent (0), the clock went back, or a pace passed.
bool pace_due(int64_t last, int64_t now) { return !last || now < last || now - last >= kPaceMs; }

// Every seat has its authoritative row for the replayed tick.
bool rb_arm_rows_ready(uint32_t sim)
{
    // Without sealed inputs, or for a tick outside the sealed span, there is no row to wait for.
    if (!rnet_rb_inputs_sealed(g_rbe.rb) || !rnet_rb_tick_in_sealed_span(g_rbe.rb, sim))
        return true;
    const uint32_t seats = seat_count();
    for (uint32_t s = 0; s < seats; ++s) {
        if (rnet_rb_seat_row_authoritative(g_rbe.rb, s, sim))
            continue;
        // The real row may be in by now: a peer's on the wire, ours in the history once sampled.
        rnet_rb_resign_slot_range(g_rbe.rb, s, sim, sim);
        if (rnet_rb_seat_row_authoritative(g_rbe.rb, s, sim)) {
            // Our own row has only now become authoritative, so the peers may hold an export
            // without it and get the rows again.
            if (s == local_slot())
                export_local_seals();
            continue;
        }
        if (g_rbe.log_rows_wait.first(sim))
            std::fprintf(stderr,
                         "velmora: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer "
                         "seals)\n",
                         sim, int(s));
        // One missing seat holds back the whole tick. Nothing has been armed at this point, so the
        // caller can simply ask again later.
        return false;
    }
    return true;
}

// Expects that rb_arm_rows_ready has passed for this tick. A seat without a sealed frame gets no
// pad call here.
void arm_replay_tick(uint32_t sim)
{
    if ((g_rbe.bound & 1) && g_rbe.bind.apply_seat_pad) {
        // The hook runs before the first pad of the tick is set, and only when a pad callback is
        // bound as well.
        if (g_rbe.bind.pre_arm)
            g_rbe.bind.pre_arm(sim);
        for (uint32_t s = 0; s < seat_count(); ++s) {
            RNetInputRow row{};
            if (rnet_rb_get_sealed_frame(g_rbe.rb, s, sim, &row))
                g_rbe.bind.apply_seat_pad(s, sim, row.buttons, uint8_t(row.x), uint8_t(row.y), row.pad_mode, row.axis3,
                                      row.axis4);
        }
    }
    ++g_rbe.replay_ticks;
    ++g_rbe.replay_ticks_total;
    // Hands the tick over: psx_netplay_rb_finish_frame does nothing without this flag. The time
    // stamp below restarts the stall clock read by psx_netplay_rb_poll_replay_stall.
    g_rbe.needs_advance = 1;
    g_rbe.replay_progress_ms = now_ms();
    std::fprintf(stderr, "velmora: rb arm sim=%u (target=%u)\n", sim, rnet_rb_get_target_tick(g_rbe.rb));
    log_resim_tick_audit(sim, "arm");
}

void export_local_seals()
{
    RNetSession* s = session();
    if (!s || !g_rbe.rb)
        return;
    const uint32_t slot = local_slot();
    RNetInputRow rows[kSealChunk];
    uint32_t total = 0, valid = 0;
    // A short chunk ends the loop. When the rows fill an exact number of chunks, one more pass
    // finds none and sends nothing.
    for (uint32_t first = 0;; first += kSealChunk) {
        uint32_t n = 0;
        if (!rnet_rb_export_seal_rows_chunk(g_rbe.rb, slot, first, kSealChunk, rows, &n))
            break;
        if (n)
            rnet_session_send_rb_seal_rows(s, rnet_rb_get_epoch_id(g_rbe.rb), rnet_rb_get_seal_base_tick(g_rbe.rb),
                                           rnet_rb_get_target_tick(g_rbe.rb), uint8_t(slot), first, rows, uint16_t(n));
        total += n;
        for (uint32_t i = 0; i < n; ++i)
            valid += rows[i].valid;
        if (n < kSealChunk)
            break;
    }
    if (total && !g_rbe.seal_export_logged) {
        g_rbe.seal_export_logged = 1;
        std::fprintf(stderr, "velmora: rb seal export slot=%d rows=%u valid=%u span=%u\n", int(slot), total, valid,
                     rnet_rb_get_seal_span(g_rbe.rb));
    }
}

void apply_stashed_baseline()
{
    if (!active())
        return;
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    for (uint32_t seat = 0; seat < 8; ++seat) {
        uint32_t* e = g_rbe.stash_bl_seat[seat];
        // The words of a stashed baseline are: in use, epoch, load, core, ready (bit 0), av, ext.
        // An entry of another epoch is left where it is.
        if (!e[0] || e[1] != epoch)
            continue;
        // The entry is released before it is used, because accept_peer_baseline may enter the
        // replay or abort the episode, and the same message must not be taken twice.
        e[0] = 0;
        std::fprintf(stderr, "velmora: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", int(seat), e[1],
                     e[3], e[4] & 1);
        accept_peer_baseline(seat, e[1], e[2], e[3], e[4] & 1, e[5], e[6]);
    }
}

void enter_awaiting_baseline()
{
    rnet_rb_set_phase(g_rbe.rb, RNET_RB_BASELINE);
    // What the last handshake left behind is cleared before the stashed baselines are fed in at
    // the end, since those run the handshake code at once. With snap_applied at 0 it can note them
    // but not send or enter the replay.
    g_rbe.local_baseline_sent = 0;
    g_rbe.local_baseline_digest = 0;
    g_rbe.local_baseline_ready_sent = 0;
    g_rbe.snap_applied = 0;
    g_rbe.pending_load_tick = rnet_rb_get_load_tick(g_rbe.rb);
    g_rbe.pending_load_valid = 1;
    g_rbe.live_realign_pending = 0;
    g_rbe.pending_resume_valid = 0;
    g_rbe.empty_span_verify = 0;
    g_rbe.baseline_rexmit_logged = 0;
    g_rbe.wait_peer_bl_logged = 0;
    std::fprintf(stderr, "velmora: rb episode load_tick=%u (snap pending)\n", g_rbe.pending_load_tick);
    apply_stashed_baseline();
}

void apply_peer_resolved(uint32_t seat, uint32_t tick)
{
    if (!tick || !g_rbe.rb)
        return;
    const uint32_t mask = peer_mask();
    if (mask) {
        // Each seat has its own frontier, which only moves up, so a late message with a lower tick
        // changes nothing. A tick from an unknown seat counts for the only peer, or is dropped
        // when there are several.
        if (seat <= 15 && (mask >> seat) & 1)
            g_rbe.peer_frontier[seat] = std::max(g_rbe.peer_frontier[seat], tick);
        else if (rnet_rb_quorum_sole_seat(mask) >= 0)
            g_rbe.peer_frontier[rnet_rb_quorum_sole_seat(mask)] =
                std::max(g_rbe.peer_frontier[rnet_rb_quorum_sole_seat(mask)], tick);
        else
            return;
        // With several peers the slowest one decides: frontiers of 120 and 117 give 117. A seat
        // that has reported nothing yet stands at 0 and ends the call below.
        tick = kNone;
        for (uint32_t s = 0; s < 16; ++s)
            if ((mask >> s) & 1)
                tick = std::min(tick, g_rbe.peer_frontier[s]);
        if (!tick)
            return;
    }
    // New progress from the peers also clears the expiry and the start time of the wait in
    // begin_rewind_at, so the next load above the frontier gets a full wait.
    if (tick > g_rbe.peer_resolved_through) {
        g_rbe.peer_resolved_through = tick;
        g_rbe.peer_resolved_gate_expired = 0;
        g_rbe.peer_resolved_wait_t0_ms = 0;
    }
    rnet_rb_set_peer_convergence(g_rbe.rb, tick);
    // A peer that resolved through 302 has settled a tip of 300 as well, so the verify can end
    // without its POST. Our own POST must have gone out first.
    if (active() && phase() == RNET_RB_VERIFY && g_rbe.local_post_sent && g_rbe.post_target && g_rbe.post_target <= tick) {
        std::fprintf(stderr,
                     "velmora: rb verify accept peer RESOLVED tip=%u (local_post=%u — POST may have been lost)\n",
                     tick, g_rbe.post_target);
        enter_tip_hold(g_rbe.post_target);
    }
}

void drain_resolved()
{
    RNetSession* s = session();
    uint32_t tick = 0;
    while (s && rnet_session_take_rb_resolved(s, &tick)) {
        // The seat belongs to the message just taken, so it is read before the next one. A
        // negative seat becomes 255, which apply_peer_resolved treats as unknown.
        const int seat = sender_seat();
        apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), tick);
    }
}

void abort_episode(const char* why)
{
    std::fprintf(stderr, "velmora: rb episode ABORT — %s\n", why ? why : "?");
    const bool was_active = active();
    // The notice goes out three times because a single one may be lost. An abort that came from
    // the peer is not sent back to it. The message reuses the layout of a BEGIN, with the class in
    // the mismatch field, the realign tick in the load field and kind 2 in place of 1.
    if (was_active && session() && !g_rbe.abort_from_peer) {
        for (int i = 0; i < 3; ++i)
            rnet_session_send_rb_sync(session(), rnet_rb_get_epoch_id(g_rbe.rb), g_rbe.abort_wire_class,
                                      g_rbe.abort_wire_realign_tick, 0, 0, 2, 0);
    }
    if (was_active) {
        // Recorded before the wire fields return to their defaults below, as they would otherwise
        // read as class 1 and tick 0 for every abort.
        g_rbe.last_abort_epoch = rnet_rb_get_epoch_id(g_rbe.rb);
        g_rbe.last_abort_class = g_rbe.abort_from_peer ? kNone : g_rbe.abort_wire_class;
        g_rbe.last_abort_realign = g_rbe.abort_wire_realign_tick;
    }
    g_rbe.abort_wire_class = 1;
    g_rbe.abort_wire_realign_tick = 0;
    psx_netplay_timesync_on_episode_boundary();
    g_rbe.media_kf_episode = g_rbe.media_kf_ready = 0;
    // Once the episode's snapshot is in the machine, the machine no longer is at the live tick:
    // unless a realign is already queued, it goes on live from the loaded tick.
    const bool loaded = was_active && g_rbe.snap_applied && !g_rbe.live_realign_pending;
    // Read while the episode still stands, because the session is reset a few lines down and the
    // realign needs this tick.
    const uint32_t load = rnet_rb_get_load_tick(g_rbe.rb);
    clear_episode_locals();
    if (was_active) {
        rnet_rb_set_phase(g_rbe.rb, RNET_RB_ABORTED);
        rnet_rb_session_reset(g_rbe.rb);
    }
    // Queued only after the episode has been closed, so that the realign runs as a live load and
    // not as part of it.
    if (loaded)
        schedule_live_realign(load, "episode aborted after its snapshot was applied");
}

// A wrong guess that no episode is to replay: this machine runs it again alone, live from the newest
// snapshot below `below` whose later inputs are all still held (the peer stays on its timeline, so
// its digests of those ticks still count). False when there is none.
bool realign_lone_below(uint32_t below, const char* why)
{
    uint32_t to = 0;
    // The check for 0 comes first because below - 1 would wrap to the highest tick. Tick 0 is
    // refused as a place to load from.
    if (!below || !search_down(below - 1, [](uint32_t t) { return t != 0 && realign_inputs_held(t); }, to))
        return false;
    std::fprintf(stderr, "velmora: rb guess runs again from %u (%s)\n", to, why);
    g_rbe.lone_realign = true;
    g_rbe.lone_realign_tick = to;
    return schedule_live_realign(to, why) != 0;
}

// An episode whose snapshot cannot be loaded ends; when it was this machine's own, the guess it was
// to replay is still in the machine and is run again by a realign.
void abort_failed_load(uint32_t tick)
{
    // Asked before the abort, which ends the episode this answer is about.
    const bool own = local_initiator();
    abort_episode("snap load failed");
    if (own)
        realign_lone_below(tick, "episode snap load failed");
}

// A coordinated load replaces the machine: an episode running when it opens ends, and no snapshot
// or realign is loaded over what it applies.
void yield_to_coordinated_load()
{
    if (!g_psx_rb_netplay_upcalls.coordinated_load_open())
        return;
    g_rbe.live_resume_held = 0;  // the coordinated load replaces the machine
    if (active()) {
        g_rbe.abort_wire_class = 1;
        g_rbe.abort_wire_realign_tick = 0;
        abort_episode("coordinated load open");
    }
    // The abort above may itself have queued a realign when the snapshot was already in the
    // machine, so this check has to come after it.
    if (g_rbe.pending_load_valid || g_rbe.live_realign_pending) {
        std::fprintf(stderr, "velmora: rb pending load tick=%u dropped — coordinated load open\n", g_rbe.pending_load_tick);
        g_rbe.pending_load_valid = 0;
        g_rbe.live_realign_pending = 0;
    }
}

void enter_verify_at_tip(uint32_t tip)
{
    // A failed pin is only logged; the verify goes on with the machine as it is.
    if (!pin_baseline_from_cpu(tip))
        std::fprintf(stderr, "velmora: rb verify tip pin FAILED tip=%u\n", tip);
    const uint32_t av = netplay_av_digest();
    const uint32_t cd = netplay_cdrom_digest();
    g_rbe.post_digest = 0;
    if (CPUState* cpu = bound_cpu()) {
        log_cpu_digest_split(cpu, "post");
        // The digest is taken from a copy with pc set to 0, so the point at which each machine
        // stopped does not count as a difference. The live CPU state is not touched. Without a
        // bound CPU the digest stays 0.
        CPUState copy = *cpu;
        copy.pc = 0;
        g_rbe.post_digest = netplay_core_digest(&copy);
        std::fprintf(stderr, "velmora: rb post parts core=%08x av=%08x cd=%08x\n", g_rbe.post_digest, av, cd);
    }
    g_rbe.post_av = av;
    g_rbe.post_target = tip;
    // After an extended tip or a stale mark for the peer, a POST that differs may describe its
    // earlier pass. The comparison then gets a grace of two round trips within fixed bounds;
    // otherwise it has none.
    g_rbe.post_mismatch_grace_until_ms =
        g_rbe.tip_extend_prime_tick || g_rbe.peer_stale_after
            ? now_ms() + std::clamp<int64_t>(2 * int64_t(g_rbe.rb_rtt_ema_ms), kPostGraceMinMs, kPostGraceMaxMs)
            : 0;
    rnet_rb_set_phase(g_rbe.rb, RNET_RB_VERIFY);
    g_rbe.verify_wait_ms = now_ms();
    rnet_session_send_rb_post(session(), rnet_rb_get_epoch_id(g_rbe.rb), tip, g_rbe.post_digest, g_rbe.post_av, 1);
    g_rbe.local_post_sent = 1;
    g_rbe.post_rexmit_logged = 0;
    g_rbe.last_post_rexmit_ms = std::max<int64_t>(now_ms(), 1);
    // A faster peer may have posted for this very tip already. Its POST is kept when the tip is
    // the same and dropped when the tip has moved.
    if (g_rbe.post_q_tip != tip) {
        // POSTs of an earlier tip of this episode, taken before the tip moved, say nothing of this one.
        rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), rnet_rb_get_epoch_id(g_rbe.rb));
        g_rbe.post_q_tip = tip;
    }
    // If the peers' POSTs are all in, the comparison happens in this call. Otherwise the function
    // returns with the phase at verify and the answer still open.
    if (rnet_rb_quorum_complete(&g_rbe.post_q)) {
        g_rbe.peer_post_ok = 1;
        const uint32_t ref[4] = {g_rbe.post_digest, g_rbe.post_av, 0, 0};
        uint32_t view[4] = {};
        rnet_rb_quorum_view(&g_rbe.post_q, ref, view, nullptr);
        g_rbe.peer_post_digest = view[0];
        g_rbe.peer_post_av = view[1];
    }
    std::fprintf(stderr, "velmora: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)\n", tip, g_rbe.post_digest,
                 g_rbe.post_av, cd, g_rbe.peer_post_ok);
    if (!g_rbe.peer_post_ok)
        return;
    compare_post(tip, g_rbe.peer_post_digest, g_rbe.peer_post_av);
}

// found: the fork the caller saw when it has moved the mismatch up from it (the heal is for that
// fork, and repeats count against it).
int begin_rewind_at(uint32_t m, int slot, uint32_t found)
{
    // Tells the caller, through psx_netplay_rb_begin_refusal_clears, whether a refusal may pass
    // with time. It starts at 0 and is raised only in the branches where waiting can help.
    g_rbe.refusal_clears = 0;
    // 1.
    if (!(g_rbe.bound & 1) || !session() || !g_rbe.rb || !g_rbe.ring)
        return 0;
    if (g_psx_rb_netplay_upcalls.coordinated_load_open()) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u — coordinated load open\n", m);
        return 0;
    }
    // 2.
    if (g_rbe.platform_accepted_fork && g_rbe.platform_accepted_fork == m) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u — §115 platform fork already accepted\n", m);
        return 0;
    }
    // 3.
    if (active()) {
        // A running episode is extended if possible. If that fails, only one that is holding its
        // tip can give way to a new episode; in other phases the request is refused.
        if (psx_netplay_rb_tip_extend(m, slot))
            return 1;
        if (!rnet_rb_is_tip_holding(g_rbe.rb))
            return 0;
        const int32_t corr = rnet_rb_get_corrected_slot(g_rbe.rb);
        // A fresh episode is begun only for a different, known seat. For the same or an unknown
        // seat the hold stays, and its quiet period is blocked and its start cleared.
        if (slot == corr || slot < 0 || corr < 0) {
            g_rbe.tip_hold_block_quiet = 1;
            g_rbe.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        std::fprintf(stderr,
                     "velmora: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit\n",
                     int(corr), slot, m);
        // The hold's live ticks from m on ran on the guess m proves wrong: they stay out of the
        // commit, for the fresh episode to replay.
        const uint32_t from = g_rbe.tip_hold_rereplay_pending ? g_rbe.tip_hold_rereplay_from : 0;
        // With m at 310 the part to replay again starts after 309. A start that is already lower,
        // such as 305, is kept because it covers this one too.
        if (m > 1 && m <= target_tick() && (!from || m - 1 < from)) {
            g_rbe.tip_hold_rereplay_pending = 1;
            g_rbe.tip_hold_rereplay_from = m - 1;
        }
        finalize_tip_hold();
        std::fprintf(stderr, "velmora: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d\n", m, slot);
        // The commit stopped short of m for this episode: refused (the commit may have begun a
        // holdoff), its guess goes back to reconciliation to be asked for again.
        if (begin_rewind_at(m, slot, found))
            return 1;
        hand_back_unreplayed(YieldedGuess{true, m, slot}, "tip-hold yield");
        return 0;
    }
    // 4.
    const uint32_t sim = sim_tick();
    // Takes in the waiting RESOLVED messages first, so the frontier checks below work with the
    // latest state.
    drain_resolved();
    // 5.
    const bool kf = rb_media_kf_enabled() != 0;
    rb_in_fmv_defer_rewind_window();
    // In the lockstep window an episode begins only when a chain is running or when keyframes are
    // enabled and one of the four heal or keyframe flags is set.
    if (rb_in_fmv_lockstep_window() && !chain_running() &&
        !(kf && (g_rbe.media_kf_episode || g_rbe.request_post_fmv_heal || g_rbe.post_fmv_heal_kf || g_rbe.post_fmv_platform_nondet))) {
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s\n",
                         m, g_rbe.fmv_unmatched_desync ? " [DESYNC hold]" : "");
        return 0;
    }
    // 6.
    uint32_t media_lo = 0, media_hi = 0;
    media_window(media_lo, media_hi);
    if (!kf && rb_fmv_tick_unsafe_for_episode(m)) {
        static OncePer s_log;
        if (s_log.first(sim))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                         "episode into media)\n",
                         m, media_lo, media_hi, g_rbe.fmv_settle_until);
        return 0;
    }
    // 7.
    if (!chain_running() && !g_rbe.request_post_fmv_heal && !g_rbe.post_fmv_platform_nondet && cooldown_in_force(sim)) {
        if (g_rbe.log_cooldown_sim.first(sim))
            std::fprintf(stderr, "velmora: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", m, sim,
                         g_rbe.rewind_cooldown_until, g_rbe.bl_mismatch_streak);
        return 0;
    }
    // 8.
    const uint32_t count = rbe_snap_ring_count(g_rbe.ring), oldest = rbe_snap_ring_oldest_tick(g_rbe.ring),
                   newest = rbe_snap_ring_newest_tick(g_rbe.ring);
    uint32_t load = 0;
    bool chosen = choose_load_tick(m, &load) != 0;
    // Example: fork 390, oldest snapshot 400, newest 450, current tick 452. The search starts at
    // 450; if all inputs are there, the mismatch moves to 451 and the load is chosen again for it.
    // The argument found stays at 390, so repeats of the heal are still counted against the real
    // fork.
    if (!chosen && kf && g_rbe.request_post_fmv_heal && rb_post_fmv_heal_eligible() && count && m && m <= oldest) {
        // The ring has moved past the fork. A heal keyframe carries the whole machine, so it may
        // load any snapshot whose inputs this machine has for every seat: the newest one.
        uint32_t n = 0;
        if (search_down(std::min(newest, sim ? sim - 1 : 0), [](uint32_t t) { return remote_input_present(t); }, n) &&
            n >= m) {
            std::fprintf(stderr, "velmora: rb begin heal ride mismatch=%u→%u (ring oldest=%u — nothing held below it)\n",
                         m, n + 1, oldest);
            m = n + 1;
            chosen = choose_load_tick(m, &load) != 0;
        }
    }
    if (!chosen) {
        // A snapshot below the fork may yet be confirmed; once the ring has moved past it, none can.
        g_rbe.refusal_clears = count && m > oldest ? 1 : 0;
        // Repeats for the same mismatch are counted without a log line. The count is printed when
        // another mismatch is refused or a begin gets through.
        if (g_rbe.refused_mismatch == int64_t(m)) {
            ++g_rbe.refused_similar;
            return 0;
        }
        if (g_rbe.refused_similar)
            std::fprintf(stderr, "velmora: rb begin REFUSED (+%u similar for mismatch=%u)\n", g_rbe.refused_similar,
                         uint32_t(g_rbe.refused_mismatch));
        g_rbe.refused_similar = 0;
        std::fprintf(stderr,
                     "velmora: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u "
                     "newest=%u hc=%u agreed=%u)\n",
                     m, slot, count, oldest, newest, rnet_hc_resolved_through(ledger()),
                     g_rbe.agreed_valid ? g_rbe.agreed_through : 0);
        g_rbe.refused_mismatch = m;
        return 0;
    }
    // 9.
    if (!chain_running() && m && load < g_rbe.peer_resolved_through && g_rbe.peer_resolved_through < m) {
        uint32_t i = 0;
        // With load 200, peers resolved through 210 and a mismatch at 220, this looks from 210
        // down to 201 for a later start, which shortens the replay. Ticks at or below the peer's
        // refusal floor are left out.
        if (search_down(g_rbe.peer_resolved_through,
                        [&](uint32_t t) { return t > load && (!g_rbe.peer_nack_floor || t > g_rbe.peer_nack_floor); }, i)) {
            std::fprintf(stderr, "velmora: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)\n", load, i,
                         g_rbe.peer_resolved_through);
            load = i;
        }
    }
    // 10.
    const uint32_t force = g_rbe.peer_ahead_force_load;
    // The forced tick has to lie before the mismatch, above the refusal floor, and have a
    // snapshot. Otherwise the load chosen so far stands.
    if (force && force < m && force > g_rbe.peer_nack_floor && held(force)) {
        std::fprintf(stderr, "velmora: rb begin peer-ahead force load %u→%u\n", load, force);
        load = force;
    }
    // 11.
    if (m && chain_running() && (g_rbe.ownership_skip_snap || held(m - 1))) {
        std::fprintf(stderr, "velmora: rb ownership force load %u→%u (chain tip; skip-snap=%d)\n", load, m - 1,
                     g_rbe.ownership_skip_snap ? 1 : 0);
        // A chain replays from directly before the mismatch. The ownership_skip_snap flag permits
        // this even when no snapshot of that tick is held.
        load = m - 1;
    }
    // 12.
    const uint32_t rr = rnet_rb_resolved_through(g_rbe.rb);
    // A frontier of 0 means that nothing is resolved yet and does not defer the begin.
    if (post_tip_hold_holdoff_active() && rr && rr < load) {
        if (g_rbe.log_holdoff_sim.first(sim))
            std::fprintf(stderr, "velmora: rb begin DEFER mismatch=%u load=%u frontier=%u — tip-hold agreed holdoff\n",
                         m, load, rr);
        // The holdoff ends within its take; the load is held meanwhile.
        g_rbe.refusal_clears = 1;
        return 0;
    }
    // 13.
    bool pinned_heal = false;
    // A load above what the peers resolved waits, unless the hash ledger already proves that tick.
    // The one way past is a heal whose keyframe can start from the pinned state.
    if (peer_resolved_gate_blocks(load) && hc_provable_through() < load) {
        uint32_t pinned = 0;
        if (!(kf && heal_load_from_pin(m, &pinned) && want_heal_kf(m, pinned))) {
            if (g_rbe.log_gate_sim.first(sim))
                std::fprintf(stderr,
                             "velmora: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u — peer RESOLVED\n",
                             m, load, g_rbe.peer_resolved_through, hc_provable_through());
            // The gate opens as the peer resolves more, or when its wait runs out.
            g_rbe.refusal_clears = 1;
            return 0;
        }
        std::fprintf(stderr,
                     "velmora: rb begin heal load %u→%u from the pin (frontier=%u ring oldest=%u — keyframe carries "
                     "it)\n",
                     load, pinned, g_rbe.peer_resolved_through, oldest);
        load = pinned;
        pinned_heal = true;
    }
    // Past the gate: whatever it held is over, and the next load above the peers' tick waits anew.
    g_rbe.peer_resolved_wait_t0_ms = 0;
    // 14.
    if (g_rbe.refused_similar)
        std::fprintf(stderr, "velmora: rb begin REFUSED (+%u similar for mismatch=%u)\n", g_rbe.refused_similar,
                     uint32_t(g_rbe.refused_mismatch));
    g_rbe.refused_similar = 0;
    g_rbe.refused_mismatch = -1;
    // 15.
    const bool unsafe_span = rb_fmv_tick_unsafe_for_episode(load) || rb_fmv_tick_unsafe_for_episode(m);
    if (unsafe_span && !kf) {
        std::fprintf(stderr,
                     "velmora: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u "
                     "settle_until=%u)\n",
                     m, load, media_lo, media_hi, g_rbe.fmv_settle_until);
        return 0;
    }
    // With keyframes a load inside the media range is possible, but it needs a state to start
    // from: a held snapshot or the pin found above.
    if (unsafe_span && !held(load) && !pinned_heal) {
        std::fprintf(stderr, "velmora: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", m, load);
        return 0;
    }
    // 16.
    uint32_t target = std::max(rnet_rb_suggest_target(g_rbe.rb, m, sim), load);
    // The target is never below the load, and a chain also has to reach the tip that its earlier
    // links got to.
    if (chain_running())
        target = std::max(target, g_rbe.ownership_chain_frontier);
    uint32_t aged = 0;
    // Sealing needs our own inputs from load to target. The check comes before the epoch is
    // counted up or a message is sent, so a refusal leaves no half-begun episode at the peers.
    if (local_rows_aged_out(load, target, aged)) {
        static OncePer s_log;
        if (s_log.first(m))
            std::fprintf(stderr,
                         "velmora: rb begin REFUSED mismatch=%u load=%u — local inputs from %u aged out of the "
                         "history\n",
                         m, load, aged);
        return 0;
    }
    // 17.
    if (force) {
        // At most four ticks past the load are replayed here: load 300 with target 309 is cut to
        // 304.
        const uint32_t cap = load + 4;
        if (target > cap) {
            std::fprintf(stderr, "velmora: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)\n", target,
                         cap, load, 4u);
            target = cap;
        }
        // A light episode stands on its own, so the chain's state is dropped, and the forced load
        // is cleared because it serves once.
        g_rbe.ownership_chain_hops = 0;
        g_rbe.replay_catchup_cap = 0;
        g_rbe.ownership_skip_snap = 0;
        g_rbe.peer_ahead_light_episode = 1;
        g_rbe.peer_ahead_force_load = 0;
    }
    // 18.
    if (target > load + kMaxSpan) {
        std::fprintf(stderr, "velmora: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", m, load,
                     target, load + kMaxSpan, kMaxSpan, chain_running() ? " ownership-chain" : "");
        // The general limit comes after the chain and light adjustments, so it holds for both.
        target = load + kMaxSpan;
    }
    // 19.
    if (g_rbe.request_post_fmv_heal && rb_post_fmv_heal_eligible()) {
        // Counts heals of the same fork: the first sets 1, the next two pass as 2 and 3, and the
        // fourth exceeds the limit and is refused with a cooldown of 600 ticks. It goes by found
        // because m may have been moved to a new tick each time.
        if (found && found == g_rbe.post_fmv_heal_loop_fork) {
            if (++g_rbe.post_fmv_heal_loop_count > 3) {
                std::fprintf(stderr,
                             "velmora: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; §114 "
                             "keep-live KF stream, cooldown %u ticks\n",
                             found, g_rbe.post_fmv_heal_loop_count, 600u);
                g_rbe.request_post_fmv_heal = 0;
                g_rbe.post_fmv_heal_kf = 0;
                rb_post_fmv_platform_nondet_enter(load, found, sim, "heal loop storm");
                raise_cooldown(sim + 600, "DESYNC post-FMV heal loop storm");
                return 0;
            }
        } else {
            g_rbe.post_fmv_heal_loop_fork = found;
            g_rbe.post_fmv_heal_loop_count = 1;
        }
        if (target == load)
            std::fprintf(stderr, "velmora: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", load, m,
                         g_rbe.post_fmv_heal_loop_count);
        else
            std::fprintf(stderr,
                         "velmora: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u "
                         "loop=%u)\n",
                         target, load, m, load, g_rbe.post_fmv_heal_loop_count);
        g_rbe.post_fmv_heal_kf = 1;
        g_rbe.post_fmv_heal_fork_tick = found;
        g_rbe.request_post_fmv_heal = 0;
        g_rbe.ownership_chain_hops = 0;
        g_rbe.ownership_chain_origin_tip = 0;
        g_rbe.replay_catchup_cap = 0;
        g_rbe.peer_ahead_light_episode = 0;
        // A heal only loads the state. With target equal to load, maybe_enter_replay takes its
        // empty-span path and no tick is replayed.
        target = load;
    }
    // 20.
    ++g_rbe.epoch;
    // The low three bits carry the seat, so two seats that begin at the same count get different
    // ids: count 5 gives 42 for slot 2 and 43 for slot 3.
    const uint32_t epoch = g_rbe.epoch * 8 + (local_slot() & 7);
    // 21.
    RNetRbEpisodeBegin b{};
    b.epoch_id = epoch;
    b.mismatch_tick = m;
    b.load_tick = load;
    b.target_tick = target;
    b.corrected_slot = slot;
    b.local_begin = 1;
    b.from_peer = 0;
    // Bit 0 marks a light tip. It needs a known agreed tick, no pending heal, and both ends of the
    // span outside the unsafe media range.
    b.corr_flags = g_rbe.agreed_valid && !g_rbe.post_fmv_heal_kf && !rb_fmv_tick_unsafe_for_episode(load) &&
                           !rb_fmv_tick_unsafe_for_episode(target) &&
                           rnet_rb_is_light_tip_candidate_ex(load, target, g_rbe.agreed_through,
                                                             rnet_rb_get_light_tip_max_depth(g_rbe.rb))
                       ? 1
                       : 0;
    // Stores the fork as first seen and not the mismatch that the heal may have moved up.
    g_rbe.last_begin_mismatch = found;
    rnet_rb_begin_episode(g_rbe.rb, &b);
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();
    // 22.
    {
        const bool h = g_rbe.post_fmv_heal_kf != 0;
        const bool e2 = rb_post_fmv_heal_eligible() && !rb_fmv_tick_unsafe_for_episode(load) &&
                        !rb_fmv_tick_unsafe_for_episode(m);
        const bool w = want_heal_kf(m, load);
        // Each of the three reasons makes this a keyframe episode, but only the first two mark it
        // as a heal. When want_heal_kf alone asks for it, the heal flag goes back to 0.
        if (h || e2 || w) {
            g_rbe.media_kf_episode = 1;
            g_rbe.media_kf_ready = g_rbe.media_kf_host_armed = g_rbe.media_kf_sending = 0;
            g_rbe.post_fmv_heal_kf = (h || e2) ? 1 : 0;
        } else {
            g_rbe.post_fmv_heal_kf = 0;
        }
    }
    // 23.
    g_rbe.snap_applied = 0;
    // No resume, empty-span mark or armed tick may carry over, since psx_netplay_rb_try_admit
    // steers by these flags.
    g_rbe.pending_resume_valid = 0;
    g_rbe.empty_span_verify = 0;
    g_rbe.needs_advance = 0;
    g_rbe.seal_export_logged = 0;
    g_rbe.replay_catchup_cap = target;
    // 24.
    rnet_rb_seal_inputs(g_rbe.rb, load, target);
    g_rbe.seal_wait_ms = now_ms();
    g_rbe.follow_nack_pending = 0;
    // 25.
    rnet_session_send_rb_sync(session(), epoch, m, load, target, uint8_t(slot < 0 ? 0 : slot), 1,
                              uint8_t((b.corr_flags & 1) | (g_rbe.media_kf_episode ? 4 : 0)));
    // Stamped with the send, so the first repeat from maybe_rexmit_begin comes a full pace later.
    g_rbe.last_begin_rexmit_ms = now_ms();
    if (!g_rbe.last_begin_rexmit_ms)
        g_rbe.last_begin_rexmit_ms = 1;
    // The rows carry the new epoch, so they follow the BEGIN that announces it.
    export_local_seals();
    std::fprintf(stderr,
                 "velmora: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d "
                 "(snaps=%u %u..%u local_slot=%d)\n",
                 epoch, m, load, target, slot, b.corr_flags & 1u, g_rbe.media_kf_episode, g_rbe.post_fmv_heal_kf, count, oldest,
                 newest, int(local_slot()));
    // 26.
    if (rnet_rb_all_peer_seal_rows_complete(g_rbe.rb))
        enter_awaiting_baseline();
    else
        apply_stashed_baseline();
    return 1;
}

}  // namespace rbe

extern "C" {

// Here the fork seen and the mismatch are the same tick; they part only inside, when a heal moves
// the mismatch up.
int psx_netplay_rb_begin_rewind(uint32_t m, int slot) { return begin_rewind_at(m, slot, m); }

int psx_netplay_rb_begin_refusal_clears(void) { return g_rbe.refusal_clears; }

int psx_netplay_rb_try_admit(void)
{
    CPUState* cpu = bound_cpu();
    // 1.
    if (g_rbe.live_realign_pending || (g_rbe.pending_load_valid && !active())) {
        // A realign or a load outside an episode comes before all else, and no replay tick is
        // admitted in the same call.
        try_apply_pending_load(cpu);
        return 0;
    }
    // 2.
    if (!g_rbe.rb || !session() || !active() || phase() == RNET_RB_SEALING)
        return 0;
    if (g_rbe.pending_resume_valid) {
        // The loaded machine resumes into the replay's next tick only once it is armed.
        if (phase() == RNET_RB_REPLAY && !g_rbe.needs_advance && !g_rbe.empty_span_verify) {
            const uint32_t sim = sim_tick();
            // While the resume is pending this call still returns 0; it only arms the tick that
            // the resumed machine will run.
            if (sim <= rnet_rb_get_target_tick(g_rbe.rb) && rb_arm_rows_ready(sim))
                arm_replay_tick(sim);
        }
        return 0;
    }
    const uint32_t ph = phase();
    // 3.
    if (ph == RNET_RB_BASELINE) {
        // Load, send and entry follow each other in one call, so a snapshot that applies at once
        // can lead to the comparison without another round.
        if (g_rbe.pending_load_valid)
            try_apply_pending_load(cpu);
        maybe_send_baseline();
        maybe_enter_replay();
        // Entering the replay is not enough to admit a tick: an empty span or missing rows leave
        // none armed, and a pending resume has to finish first.
        return phase() == RNET_RB_REPLAY && g_rbe.needs_advance && !g_rbe.pending_resume_valid ? 1 : 0;
    }
    // 4.
    if (ph != RNET_RB_REPLAY)
        return 0;
    // 5, 6.
    if (g_rbe.pending_load_valid) {
        try_apply_pending_load(cpu);
        return g_rbe.needs_advance;
    }
    if (g_rbe.pending_resume_valid)
        return 0;
    // 7.
    if (!g_rbe.needs_advance) {
        const uint32_t sim = sim_tick(), target = rnet_rb_get_target_tick(g_rbe.rb);
        // Past the target there is nothing left to arm. The log line appears once, until a tick is
        // admitted again.
        if (sim > target) {
            if (!g_rbe.stall_logged) {
                g_rbe.stall_logged = 1;
                std::fprintf(stderr, "velmora: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim, target);
            }
            return 0;
        }
        if (!rb_arm_rows_ready(sim))
            return 0;
        // Catches up on a tick whose rows were missing when the replay was entered or the previous
        // frame finished.
        arm_replay_tick(sim);
    }
    // 8.
    g_rbe.stall_logged = 0;
    return 1;
}

void psx_netplay_rb_finish_frame(void)
{
    // Only an armed tick can be finished, so a second call for the same frame changes nothing.
    if (!g_rbe.needs_advance || phase() != RNET_RB_REPLAY)
        return;
    // 1.
    psx_scheduler_top_level_resume_clear();
    const uint32_t sim = sim_tick();
    g_rbe.replay_progress_ms = now_ms();
    const uint32_t target = rnet_rb_get_target_tick(g_rbe.rb);
    std::fprintf(stderr, "velmora: rb finish_frame sim=%u target=%u\n", sim, target);
    log_resim_tick_audit(sim, "fin");
    // 2.
    psx_netplay_rb_request_snap(sim);
    // The snapshot asked for is of the tick just run, so the request is polled before the tick
    // counter moves on.
    if (CPUState* cpu = bound_cpu())
        psx_netplay_rb_poll(cpu, snap_resume_hint(cpu));
    // 3.
    set_sim_tick(sim + 1);
    g_rbe.needs_advance = 0;
    psx_netplay_rb_ownership_step();
    // 4.
    if (sim >= target) {
        // With target 304 the check runs for 304, while the tick counter already stands at 305.
        enter_verify_at_tip(sim);
        return;
    }
    // 5.
    if (phase() == RNET_RB_REPLAY && sim + 1 <= target && rb_arm_rows_ready(sim + 1))
        arm_replay_tick(sim + 1);
}

int psx_netplay_rb_replay_armed(void) { return g_rbe.needs_advance && phase() == RNET_RB_REPLAY ? 1 : 0; }

int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local, uint32_t peer)
{
    const uint32_t ph = phase();
    if (!active() || (ph != RNET_RB_REPLAY && ph != RNET_RB_VERIFY) ||
        psx_netplay_rb_ignore_peer_frame_commit(sim, peer) || sim < rnet_rb_get_load_tick(g_rbe.rb))
        return 0;
    // The peer's digest may be of its own pass before this episode (a tick it ran on a
    // prediction, sent before it followed and overtaken on the link), and the one its replay
    // sends over it may be lost. Only a difference that outlasts a round trip stops the replay;
    // once at the tip, the verify's comparison of the machines decides instead.
    const uint32_t epoch = rnet_rb_get_epoch_id(g_rbe.rb);
    const int64_t now = now_ms();
    // The wait belongs to one tick, epoch and peer digest. If one of them changes, it starts again
    // with the new values.
    if (g_rbe.resim_mismatch.tick != sim || g_rbe.resim_mismatch.epoch != epoch || g_rbe.resim_mismatch.peer != peer) {
        g_rbe.resim_mismatch = {sim, epoch, peer, now};
        std::fprintf(stderr, "velmora: rb resim digest differs sim=%u local=%08x peer=%08x — waiting a round trip\n",
                     sim, local, peer);
        return 1;
    }
    // A return of 1 means that the difference is being dealt with here, even while nothing is
    // aborted yet. The wait is two round trips within the same bounds as the POST grace.
    if (ph == RNET_RB_VERIFY ||
        now - g_rbe.resim_mismatch.since_ms <
            std::clamp<int64_t>(2 * int64_t(g_rbe.rb_rtt_ema_ms), kPostGraceMinMs, kPostGraceMaxMs))
        return 1;
    char why[96];
    std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", sim, local, peer);
    std::fprintf(stderr, "velmora: rb ABORT — %s (no false POST commit)\n", why);
    if (CPUState* cpu = bound_cpu())
        log_cpu_digest_split(cpu, "abort");
    rnet_rb_on_post_diverge(g_rbe.rb);
    abort_episode_realign(why);
    return 1;
}

// After a re-replay primed the ledger, a peer's digest of a later replayed tick counts only when
// it equals the one this machine recorded for that tick: the peer may have reported the tick from
// before the correction.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer)
{
    RNetHashConfirm* hc = ledger();
    // When both ticks are set the lower one counts: 300 and 310 give 300. When one is 0 the other
    // is used, since 0 stands for not set, and with both at 0 no digest is ignored.
    const uint32_t floor = g_rbe.tip_extend_prime_tick && g_rbe.peer_stale_after
                               ? std::min(g_rbe.tip_extend_prime_tick, g_rbe.peer_stale_after)
                               : std::max(g_rbe.tip_extend_prime_tick, g_rbe.peer_stale_after);
    if (!floor || !hc || !active() || (phase() != RNET_RB_REPLAY && phase() != RNET_RB_VERIFY) || sim <= floor)
        return 0;
    uint32_t local = 0;
    // A digest is also ignored while this machine has none of its own for the tick, because there
    // is nothing to check it against.
    return rnet_hc_local_digest(hc, sim, &local) && local == peer ? 0 : 1;
}

void psx_netplay_rb_poll_replay_stall(void)
{
    if (!g_rbe.rb || !active() || phase() != RNET_RB_REPLAY || !g_rbe.replay_progress_ms)
        return;
    // Arming a tick and finishing a frame both renew this stamp, so only a replay that does
    // neither for the whole limit is ended.
    if (elapsed(g_rbe.replay_progress_ms, kReplayStallMs))
        abort_episode("replay stall (no finish_frame after resume)");
}

uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return g_rbe.rb ? g_rbe.rb_rtt_ema_ms : 0; }

uint32_t psx_netplay_rb_baseline_fork_cap(void) { return g_rbe.bl_fork_cap; }

// Tick 0 is ruled out first, because 0 in the stored field means that no fork was accepted.
int psx_netplay_rb_platform_fork_accepted(uint32_t tick) { return tick && tick == g_rbe.platform_accepted_fork; }

}  // extern "C"
