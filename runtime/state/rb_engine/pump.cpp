// The pump: the per-frame step that drives the running episode.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/env_switch.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_session.h"
#include "psx/scheduler.h"
#include "psx/spu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {

// Drains the session's queues in a fixed order, begins and seal rows before baselines and POSTs,
// and then takes the step that fits the episode's phase. Because phases are tested in order, one
// pump can carry an episode through several of them.
void psx_netplay_rb_pump(void)
{
    RNetSession* s = session();
    if (!(g_rbe.bound & 1) || !s || !g_rbe.rb)
        return;
    yield_to_coordinated_load();
    // 1.
    media_kf_host_drive(s);
    // 2.
    platform_kf_stream(s);
    // 3.
    drain_resolved();
    // 4.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_heal_stale_gap(hc);
    // Runs after the stale gaps are healed, so that the watermark can pass them in this same pump.
    advance_agreed_watermark_from_hc();
    // 5.
    if (g_rbe.local_advertised_through && g_rbe.peer_resolved_through < g_rbe.local_advertised_through) {
        const int64_t now = now_ms();
        // While the peer lags behind, the advertisement is repeated once 100 ms have passed. The
        // first test covers a clock that went back, where the unsigned difference would wrap.
        if (uint64_t(now) < g_rbe.peer_resolved_hb_last_ms || uint64_t(now) - g_rbe.peer_resolved_hb_last_ms >= 100)
            advertise_agreed_resolved(g_rbe.local_advertised_through);
    }
    // 6.
    uint32_t epoch = 0, mm = 0, load = 0, target = 0;
    uint8_t slot = 0, kind = 0, flags = 0;
    while (rnet_session_take_rb_sync(s, &epoch, &mm, &load, &target, &slot, &kind, &flags)) {
        // Content-identity parts (kind 4) go to the session's content gate.
        if (kind == 4) {
            g_psx_rb_netplay_upcalls.content_note(epoch, mm, load, target, slot, kind, flags);
            continue;
        }
        // The fields change meaning with the kind: an abort carries its class in mm and its
        // realign tick in load, and a NACK carries the peer's frontier in target. Any kind not
        // named is taken as a begin.
        switch (kind) {
        case 3:
            if (!load)
                break;
            // Commits are sent several times; only a new epoch or a higher tick is acted on.
            if (epoch != g_rbe.peer_commit_epoch || load > g_rbe.peer_commit_tick) {
                g_rbe.peer_commit_epoch = epoch;
                g_rbe.peer_commit_tick = load;
                const int seat = sender_seat();
                apply_peer_resolved(seat < 0 ? 0xFFu : uint32_t(seat), load);
                maybe_abandon_tip_extend();
            }
            break;
        case 2:
            on_peer_abort(epoch, mm, load);
            break;
        case 0:
            on_peer_nack(epoch, mm, load, target);
            break;
        default:
            begin_follower(epoch, mm, load, target, slot, flags);
            break;
        }
    }
    // 7.
    RNetInputRow rows[kSealChunk];
    uint16_t n = 0;
    uint32_t first = 0;
    while (rnet_session_take_rb_seal_rows(s, &epoch, &load, &target, &slot, &first, rows, &n)) {
        // Bounds the count by the size of the row buffer before it is used for the apply and the
        // copy below.
        n = std::min<uint16_t>(n, kSealChunk);
        if (active() && rnet_rb_get_epoch_id(g_rbe.rb) == epoch) {
            note_seat_joined(sender_seat(), epoch);
            // Read before the rows are applied, since applying them can raise the target.
            const uint32_t before = target_tick();
            rnet_rb_apply_peer_seal_rows(g_rbe.rb, epoch, load, target, slot, first, rows, n);
            // Rows that moved the tip of a running replay carry a correction, possibly before the
            // message announcing it: the replay goes on with them.
            if ((phase() == RNET_RB_REPLAY || phase() == RNET_RB_VERIFY) && target_tick() > before)
                note_peer_pass_stale_after(sim_tick() ? sim_tick() - 1 : 0);
            // Sealing ends as soon as the last seat's rows are in, so a baseline waiting in the
            // queue below already finds the episode in its next phase.
            if (phase() == RNET_RB_SEALING && rnet_rb_all_peer_seal_rows_complete(g_rbe.rb))
                enter_awaiting_baseline();
            continue;
        }
        StashedRows* e = nullptr;
        for (StashedRows& x : g_rbe.stash_seal_rows)
            if (!x.valid) {
                e = &x;
                break;
            }
        // With no free entry the one at index 7 is overwritten, so the earlier stashed rows
        // survive and the newest replace each other.
        if (!e)
            e = &g_rbe.stash_seal_rows[7];
        e->valid = 1;
        e->epoch = epoch;
        e->base = load;
        e->target = target;
        e->slot = slot;
        e->first = first;
        e->count = n;
        std::memcpy(e->rows, rows, sizeof(RNetInputRow) * n);
        if (!g_rbe.stash_seal_rows_logged) {
            g_rbe.stash_seal_rows_logged = 1;
            std::fprintf(stderr,
                         "velmora: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n",
                         epoch, slot, first, n);
        }
    }
    // 8.
    uint32_t core = 0, ready = 0, av = 0, ext = 0;
    while (rnet_session_take_rb_baseline(s, &epoch, &load, &core, &ready, &av, &ext)) {
        const int seat = sender_seat();
        if (active() && rnet_rb_get_epoch_id(g_rbe.rb) == epoch) {
            accept_peer_baseline(seat < 0 ? 0xFFu : uint32_t(seat), epoch, load, core, ready & 1, av, ext);
            continue;
        }
        // The stash is filed by seat, so a baseline with no known sender cannot be kept; in a
        // running episode it is passed on with seat 0xFF instead.
        if (seat < 0 || seat >= 8)
            continue;
        // One entry per seat, the latest winning. The first word marks it as filled, and the order
        // must stay the same as the one the stash is read back in.
        const uint32_t e[7] = {1, epoch, load, core, ready & 1, av, ext};
        std::memcpy(g_rbe.stash_bl_seat[seat], e, sizeof e);
        if (!g_rbe.stash_bl_logged) {
            g_rbe.stash_bl_logged = 1;
            std::fprintf(stderr, "velmora: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n",
                         epoch, load, core);
        }
    }
    // 9.
    uint32_t tip = 0;
    uint8_t flag = 0;
    // Taken after the seal rows, which may have moved the target that on_peer_post checks the tip
    // against.
    while (rnet_session_take_rb_post(s, &epoch, &tip, &core, &av, &flag))
        on_peer_post(epoch, tip, core, av);
    // 10.
    if (g_rbe.follow_nack_pending && g_rbe.follow_nack_sends < kNackSends) {
        // Repeated once per pump against loss, until kNackSends is reached and the request is
        // dropped.
        send_follow_nack(g_rbe.follow_nack_epoch, g_rbe.follow_nack_mismatch, g_rbe.follow_nack_load, g_rbe.follow_nack_slot, false);
        if (++g_rbe.follow_nack_sends >= kNackSends)
            g_rbe.follow_nack_pending = 0;
    }
    // 11.
    if (active() && phase() == RNET_RB_SEALING) {
        // The begin exported the rows; what goes out here are re-exports, paced.
        const int64_t now = now_ms();
        if (pace_due(g_rbe.last_seal_rexmit_ms, now)) {
            g_rbe.last_seal_rexmit_ms = now ? now : 1;
            export_local_seals();
        }
        maybe_rexmit_begin();
        uint32_t owing = 0;
        const uint32_t mask = peer_mask();
        for (uint32_t seat = 0; seat < 8; ++seat)
            if ((mask >> seat) & 1 && !rnet_rb_peer_seal_rows_complete(g_rbe.rb, seat))
                owing |= 1u << seat;
        // Only seats still owing rows can extend the wait: with seats 1 and 2 incomplete, owing is
        // 6, and progress of another seat does not count.
        if (g_rbe.seal_wait_ms && rb_owing_seats_progressed(owing))
            g_rbe.seal_wait_ms = now_ms();
        if (elapsed(g_rbe.seal_wait_ms, kSealTimeoutMs)) {
            // Nothing replayed yet: this machine's wrong guess goes back to reconciliation.
            const YieldedGuess y = own_guess();
            // The guess was copied out just before, because the abort ends the episode it belongs
            // to; it is handed back afterwards.
            abort_episode("seal timeout (peer missing snap / NACK lost)");
            hand_back_unreplayed(y, "seal timeout");
        }
    }
    // 12.
    if (active() && phase() == RNET_RB_BASELINE) {
        // The order lets one pump finish the exchange: the peer's stashed baseline is taken in,
        // the local one goes out, and then replay can be entered.
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
        media_kf_wait_step(s);
    }
    // 13.
    yield_to_peer_begin();
    // Comes after yield_to_peer_begin, which may have ended the local episode and made room for
    // the peer's.
    if (!active())
        apply_stashed_begin();
    // 14.
    if (g_rbe.join.valid && !active() && sim_tick() > g_rbe.join.load) {
        const HeldBegin j = g_rbe.join;
        // The copy is made and the entry released first, so that nothing begin_follower may store
        // there is wiped afterwards.
        g_rbe.join.valid = 0;
        // An epoch that has already been committed is not joined again.
        if (j.epoch != g_rbe.last_commit_epoch) {
            std::fprintf(stderr, "velmora: rb follow JOIN epoch=%u load=%u (sim=%u)\n", j.epoch, j.load, sim_tick());
            g_rbe.joining = 1;
            begin_follower(j.epoch, j.mismatch, j.load, j.target, j.slot, j.flags);
            g_rbe.joining = 0;
        }
    }
    // 15.
    if (active() && phase() == RNET_RB_REPLAY) {
        // Until its POST is out, a follower keeps repeating its baseline, whereas the initiator
        // stops once the peer's is ready: the follower cannot tell from here whether its own has
        // arrived.
        if (g_rbe.local_baseline_sent && !g_rbe.local_post_sent) {
            if (!local_initiator())
                send_baseline_burst(1, kBurst, 1);
            else if (!g_rbe.peer_baseline_ready)
                send_baseline_burst(0, kBurst, 1);
        }
        // Measured from the last recorded replay progress, so a long replay that keeps moving is
        // not cut off.
        if (elapsed(g_rbe.replay_progress_ms, kReplayStallMs))
            abort_episode("replay stall (no finish_frame after resume)");
    }
    // 16.
    if (active() && phase() == RNET_RB_VERIFY && g_rbe.local_post_sent && !rnet_rb_quorum_complete(&g_rbe.post_q))
        verify_wait_step();
    // 17.
    if (rnet_rb_is_tip_holding(g_rbe.rb) && !maybe_abandon_tip_extend())
        tip_hold_poll();
}

}  // extern "C"
