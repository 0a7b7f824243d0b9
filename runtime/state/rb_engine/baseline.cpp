// Baselines: the handshake over the loaded snapshot before a replay runs.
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
#include "psx/spu.h"
#include "psx/state_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rbe {

// Checks that all sides hold the same loaded snapshot before any tick is replayed, by exchanging
// three digests (core, av, ext). maybe_send_baseline takes the digests once the snapshot is in the
// machine and repeats them, while accept_peer_baseline notes what a seat sent in the quorum bl_q
// and then runs the sender and the entry check in that order. maybe_enter_replay compares the two
// sides, waits for readiness and either moves the phase to replay or aborts with a realign. The
// steps share their progress through g_rbe and are written to be called again and again, with
// timers that pace the repeats.
uint32_t ready_budget_ms()
{
    // Above 400 ms the budget is ten round trips, capped at 12 seconds: an estimate of 500 gives
    // 5000, one of 1500 gives 12000. At exactly 400 the formula would give the flat 4000 below, so
    // the budget does not jump where the two cases meet.
    if (g_rbe.rb_rtt_ema_ms > 400)
        return std::min<uint32_t>(12000, 10 * g_rbe.rb_rtt_ema_ms);
    return 4000;
}

// Sends the stored digests burst times in a row and takes none itself, so the caller has to fill
// them and set local_baseline_sent first. The resend argument only controls a log line; the pace
// applies either way.
void send_baseline_burst(int ready, uint32_t burst, int resend)
{
    RNetSession* s = session();
    if (!s || !g_rbe.local_baseline_sent)
        return;
    // The first ready message skips the pace, so a plain burst sent a moment ago cannot delay the
    // step the other side waits for. Later ready messages are paced like the rest.
    const bool first_ready = ready && !g_rbe.local_baseline_ready_sent;
    const int64_t now = now_ms();
    if (!first_ready && !pace_due(g_rbe.last_baseline_burst_ms, now))
        return;
    // A stored 0 means that nothing was sent yet, so a clock reading of 0 is kept as 1.
    g_rbe.last_baseline_burst_ms = now ? now : 1;
    if (first_ready)
        std::fprintf(stderr, "velmora: rb baseline ready-ACK sent load=%u (burst=%d)\n", rnet_rb_get_load_tick(g_rbe.rb),
                     int(burst));
    if (resend && !g_rbe.baseline_rexmit_logged) {
        g_rbe.baseline_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb baseline rexmit load=%u dig=%08x ready=%d\n", rnet_rb_get_load_tick(g_rbe.rb),
                     g_rbe.local_baseline_digest, ready);
    }
    for (uint32_t i = 0; i < burst; ++i)
        rnet_session_send_rb_baseline(s, rnet_rb_get_epoch_id(g_rbe.rb), rnet_rb_get_load_tick(g_rbe.rb),
                                      g_rbe.local_baseline_digest, ready ? 1u : 0u, g_rbe.local_baseline_av,
                                      g_rbe.local_baseline_aux);
    if (ready)
        g_rbe.local_baseline_ready_sent = 1;
}

void maybe_rexmit_begin()
{
    // Repeats the BEGIN until the peers' baselines are complete. Once the phase is past the
    // baseline stage there is nothing left to announce.
    if (!local_initiator() || (phase() != RNET_RB_SEALING && phase() != RNET_RB_BASELINE) || g_rbe.peer_baseline_ok)
        return;
    const int64_t now = now_ms();
    if (!pace_due(g_rbe.last_begin_rexmit_ms, now))
        return;
    // begin_rewind_at stamps this timer when it sends the BEGIN. Should it still be 0 here, the
    // call only starts the clock, and the first repeat follows one pace later.
    if (!g_rbe.last_begin_rexmit_ms) {
        // The BEGIN itself went out with the begin.
        g_rbe.last_begin_rexmit_ms = now ? now : 1;
        return;
    }
    g_rbe.last_begin_rexmit_ms = now ? now : 1;
    if (!g_rbe.begin_rexmit_logged) {
        g_rbe.begin_rexmit_logged = 1;
        std::fprintf(stderr, "velmora: rb BEGIN rexmit epoch=%u load=%u target=%u\n", rnet_rb_get_epoch_id(g_rbe.rb),
                     rnet_rb_get_load_tick(g_rbe.rb), rnet_rb_get_target_tick(g_rbe.rb));
    }
    // The seat travels as an unsigned byte, so an unknown one goes out as 0; a plain cast would
    // turn -1 into 255.
    const int32_t slot = rnet_rb_get_corrected_slot(g_rbe.rb);
    rnet_session_send_rb_sync(session(), rnet_rb_get_epoch_id(g_rbe.rb), rnet_rb_get_mismatch_tick(g_rbe.rb),
                              rnet_rb_get_load_tick(g_rbe.rb), rnet_rb_get_target_tick(g_rbe.rb),
                              uint8_t(slot < 0 ? 0 : slot), 1, uint8_t(rnet_rb_get_corr_flags(g_rbe.rb) & 1));
}

void maybe_send_baseline()
{
    // The digests describe the machine as loaded, so nothing is sent until the snapshot is applied
    // and no further load is waiting.
    if (!(g_rbe.bound & 1) || !session() || !bound_cpu() || !active() || !g_rbe.snap_applied || g_rbe.pending_load_valid)
        return;
    const int64_t now = now_ms();
    // Our input rows keep going out until the peers' POSTs are complete, which covers a peer that
    // still lacks some of them during the replay.
    if (rnet_rb_inputs_sealed(g_rbe.rb) && !rnet_rb_quorum_complete(&g_rbe.post_q) &&
        pace_due(g_rbe.last_seal_rexmit_ms, now)) {
        if (g_rbe.last_seal_rexmit_ms && !g_rbe.seal_rexmit_logged) {
            g_rbe.seal_rexmit_logged = 1;
            std::fprintf(stderr, "velmora: rb seal rexmit base=%u span=%u\n", rnet_rb_get_seal_base_tick(g_rbe.rb),
                         rnet_rb_get_seal_span(g_rbe.rb));
        }
        g_rbe.last_seal_rexmit_ms = now ? now : 1;
        export_local_seals();
    }
    maybe_rexmit_begin();
    const uint32_t load = rnet_rb_get_load_tick(g_rbe.rb);
    // The digests are taken once per episode and stored. Later bursts repeat the stored values, so
    // they still describe the load tick after the machine has moved on.
    if (!g_rbe.local_baseline_sent) {
        g_rbe.local_baseline_digest = netplay_core_digest(bound_cpu());
        g_rbe.local_baseline_av = netplay_av_digest();
        g_rbe.local_baseline_aux = netplay_baseline_ext_digest();
        g_rbe.local_baseline_sent = 1;
        g_rbe.baseline_handshake_ms = now ? now : 1;
        // Clearing the stamp lets the first burst through the pace check, even if one from before
        // went out a moment ago.
        g_rbe.last_baseline_burst_ms = 0;
        const bool light = rnet_rb_recommend_light_tip(g_rbe.rb) != 0;
        send_baseline_burst(0, light ? 1 : kBurst, 0);
        std::fprintf(stderr, "velmora: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u)\n",
                     load, g_rbe.local_baseline_digest, g_rbe.local_baseline_av, g_rbe.local_baseline_aux, netplay_cdrom_digest(),
                     light ? 1 : int(kBurst), light ? 1u : 0u);
        return;
    }
    const uint32_t ph = phase();
    if (!g_rbe.peer_baseline_ok) {
        if (!g_rbe.wait_peer_bl_logged) {
            g_rbe.wait_peer_bl_logged = 1;
            std::fprintf(stderr, "velmora: rb waiting peer baseline (local core=%08x)\n", g_rbe.local_baseline_digest);
        }
        send_baseline_burst(0, kBurst, 1);
        // A peer that never sends its baseline would hold the episode for ever: the ready
        // handshake's budget runs from the local baseline on.
        if (elapsed(g_rbe.baseline_handshake_ms, int64_t(ready_budget_ms()))) {
            std::fprintf(stderr, "velmora: rb baseline timeout — abort (no peer baseline) waited=%ums budget=%u\n",
                         uint32_t(now_ms() - g_rbe.baseline_handshake_ms), ready_budget_ms());
            abort_episode_realign("ready timeout (peer silent before the ready handshake)");
        }
        return;
    }
    // A follower reports ready as soon as the peers' baselines are in, without waiting for the
    // initiator. It stops once that report is out and the phase is neither baseline nor replay.
    if (!local_initiator()) {
        if (g_rbe.local_baseline_ready_sent && ph != RNET_RB_BASELINE && ph != RNET_RB_REPLAY)
            return;
        send_baseline_burst(1, kBurst, 1);
        return;
    }
    // The initiator holds back its own ready until every peer seat has reported one. Its ready is
    // then the GO that a follower waits for in maybe_enter_replay.
    if (!g_rbe.peer_baseline_ready) {
        send_baseline_burst(0, kBurst, 1);
        return;
    }
    // The GO is repeated into replay and verify until the POSTs are complete, because the first
    // one may be lost.
    if ((ph == RNET_RB_BASELINE || ph == RNET_RB_REPLAY || ph == RNET_RB_VERIFY) && !rnet_rb_quorum_complete(&g_rbe.post_q))
        send_baseline_burst(1, kBurst, 1);
}

// Whether a peer seat in mask advanced its input tip since last seen.
bool rb_owing_seats_progressed(uint32_t mask)
{
    RNetSession* s = session();
    bool progressed = false;
    for (uint32_t seat = 0; seat < 8; ++seat) {
        if (!((mask >> seat) & 1))
            continue;
        uint32_t tip = 0;
        if (!rnet_session_remote_tip(s, seat, &tip) || tip <= g_rbe.peer_progress_tip[seat])
            continue;
        // The first tip seen from a seat is only recorded: going from 0 to 120 is no progress,
        // going from 120 to 125 is. The loop runs on after a hit so that the stored tips of the
        // other seats stay current.
        if (g_rbe.peer_progress_tip[seat])
            progressed = true;
        g_rbe.peer_progress_tip[seat] = tip;
    }
    return progressed;
}

void refresh_peer_baseline()
{
    g_rbe.peer_baseline_ok = uint8_t(rnet_rb_quorum_complete(&g_rbe.bl_q));
    g_rbe.peer_baseline_ready = uint8_t(rnet_rb_quorum_all_ready(&g_rbe.bl_q));
    if (g_rbe.peer_baseline_ok) {
        const uint32_t ref[4] = {g_rbe.local_baseline_digest, g_rbe.local_baseline_av, g_rbe.local_baseline_aux, 0};
        uint32_t view[4] = {};
        // Folds the seats' digests into one set for the comparison. Ours serve as the reference
        // only once they have been taken for this episode.
        rnet_rb_quorum_view(&g_rbe.bl_q, g_rbe.local_baseline_sent ? ref : nullptr, view, nullptr);
        g_rbe.peer_baseline_digest = view[0];
        g_rbe.peer_baseline_av = view[1];
        g_rbe.peer_baseline_aux = view[2];
    }
}

void accept_peer_baseline(uint32_t seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext)
{
    // Baselines of another epoch must not count towards this one, so a change of epoch starts the
    // quorum afresh.
    if (g_rbe.bl_q.epoch != epoch)
        rnet_rb_quorum_reset(&g_rbe.bl_q, peer_mask(), epoch);
    const uint32_t mask = peer_mask();
    // A seat number outside the mask falls back to the only peer there is: with mask 2 and seat
    // 255, the message counts for seat 1. When no single peer can be named the result is negative
    // and the message is not counted.
    const int who = seat < 8 && (mask >> seat) & 1 ? int(seat) : rnet_rb_quorum_sole_seat(mask);
    const bool was_ready = rnet_rb_quorum_all_ready(&g_rbe.bl_q) != 0;
    if (who >= 0) {
        const uint32_t v[4] = {core, av, ext, 0};
        rnet_rb_quorum_note(&g_rbe.bl_q, uint32_t(who), epoch, v, ready ? 1 : 0);
    }
    refresh_peer_baseline();
    if (!was_ready && g_rbe.peer_baseline_ready)
        std::fprintf(stderr, "velmora: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
    const uint32_t cur[7] = {uint32_t(who), epoch, load, core, ready, av, ext};
    // The comparison starts at the second word and so leaves out the seat. A repeat with the same
    // contents is not logged again, even when it comes from another seat.
    if (!g_rbe.peer_bl_log_any || std::memcmp(cur + 1, g_rbe.peer_bl_log + 1, 6 * sizeof(uint32_t))) {
        g_rbe.peer_bl_log_any = 1;
        std::memcpy(g_rbe.peer_bl_log, cur, sizeof cur);
        std::fprintf(stderr,
                     "velmora: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
                     "(local_applied=%d phase=%d)\n",
                     who, epoch, load, core, av, ext, ready, g_rbe.snap_applied, int(phase()));
    }
    // Sending comes first because it may take the local digests, without which maybe_enter_replay
    // returns at once.
    maybe_send_baseline();
    maybe_enter_replay();
}

void maybe_enter_replay()
{
    if (!active())
        return;
    // The quorum may still belong to another episode, so its flags are refreshed only when the
    // epochs match.
    if (g_rbe.bl_q.epoch == rnet_rb_get_epoch_id(g_rbe.rb))
        refresh_peer_baseline();
    // The comparison relies on the order of the phase values: from replay on, the entry has been
    // made and must not happen twice.
    if (!g_rbe.snap_applied || !g_rbe.local_baseline_sent || !g_rbe.peer_baseline_ok || phase() >= RNET_RB_REPLAY)
        return;
    const uint32_t load = rnet_rb_get_load_tick(g_rbe.rb), target = rnet_rb_get_target_tick(g_rbe.rb);
    if (!rnet_rb_all_peer_seal_rows_complete(g_rbe.rb)) {
        if (!g_rbe.seal_wait_logged && elapsed(g_rbe.baseline_handshake_ms, 500)) {
            g_rbe.seal_wait_logged = 1;
            std::fprintf(stderr, "velmora: rb waiting peer seal rows base=%u span=%u\n",
                         rnet_rb_get_seal_base_tick(g_rbe.rb), rnet_rb_get_seal_span(g_rbe.rb));
        }
        return;
    }
    char why[160];
    // The first digest that differs gives the abort reason, in the order core, av, ext. Machines
    // that start from different states would not end alike even on the same inputs, so no replay
    // is tried.
    if (g_rbe.peer_baseline_digest != g_rbe.local_baseline_digest) {
        std::snprintf(why, sizeof why, "baseline core mismatch local=%08x peer=%08x", g_rbe.local_baseline_digest,
                      g_rbe.peer_baseline_digest);
        abort_episode_realign(why);
        return;
    }
    if (g_rbe.peer_baseline_av != g_rbe.local_baseline_av) {
        std::snprintf(why, sizeof why, "baseline av mismatch local=%08x peer=%08x", g_rbe.local_baseline_av,
                      g_rbe.peer_baseline_av);
        abort_episode_realign(why);
        return;
    }
    if (g_rbe.peer_baseline_aux != g_rbe.local_baseline_aux) {
        std::snprintf(why, sizeof why, "baseline ext mismatch local=%08x peer=%08x (cd=%08x)", g_rbe.local_baseline_aux,
                      g_rbe.peer_baseline_aux, netplay_cdrom_digest());
        abort_episode_realign(why);
        return;
    }
    g_rbe.episode_baseline_matched = 1;
    g_rbe.episode_load_tick = load;
    // When a seat that still owes its ready has moved its input tip, the wait starts over. The
    // budget thus measures silence and not the whole length of the handshake.
    if (g_rbe.baseline_handshake_ms && rb_owing_seats_progressed(rnet_rb_quorum_not_ready(&g_rbe.bl_q)))
        g_rbe.baseline_handshake_ms = now_ms();
    const bool follower = !local_initiator();
    if (rnet_rb_recommend_light_tip(g_rbe.rb)) {
        // With one peer the light path goes on without its ready. With two or more, every seat has
        // to be ready first.
        if (!g_rbe.peer_baseline_ready && __builtin_popcount(peer_mask()) > 1) {
            send_baseline_burst(1, kBurst, 1);
            return;
        }
        g_rbe.peer_baseline_ready = 1;
        send_baseline_burst(1, kBurst, 1);
        std::fprintf(stderr,
                     "velmora: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
                     load, target);
    } else {
        const uint32_t budget = ready_budget_ms();
        const int64_t waited = g_rbe.baseline_handshake_ms ? now_ms() - g_rbe.baseline_handshake_ms : 0;
        // The two roles differ so that they cannot block each other: the follower sends its ready
        // before it waits, the initiator answers with ready only after it has seen that.
        if (follower) {
            send_baseline_burst(1, kBurst, 1);
            if (!g_rbe.peer_baseline_ready) {
                if (waited >= int64_t(budget)) {
                    std::fprintf(stderr,
                                 "velmora: rb ready timeout — abort (no initiator GO) waited=%ums budget=%u\n",
                                 uint32_t(waited), budget);
                    abort_episode_realign("ready timeout (initiator never sent GO)");
                }
                return;
            }
        } else {
            if (!g_rbe.peer_baseline_ready) {
                send_baseline_burst(0, kBurst, 1);
                if (waited >= int64_t(budget)) {
                    std::fprintf(stderr,
                                 "velmora: rb ready timeout — abort (no peer ready-ACK) waited=%ums budget=%u\n",
                                 uint32_t(waited), budget);
                    abort_episode_realign("ready timeout (peer never ACK'd baseline)");
                }
                return;
            }
            send_baseline_burst(1, kBurst, 1);
        }
    }
    // Replay.
    if (RNetHashConfirm* hc = ledger())
        rnet_hc_prime_after(hc, load);
    rnet_rb_set_phase(g_rbe.rb, RNET_RB_REPLAY);
    g_rbe.local_post_sent = g_rbe.peer_post_ok = 0;
    // POSTs counted before this replay must not confirm its result.
    rnet_rb_quorum_reset(&g_rbe.post_q, peer_mask(), rnet_rb_get_epoch_id(g_rbe.rb));
    g_rbe.post_rexmit_logged = 0;
    if (target < load + 1) {
        // The machine holds the state at the end of the load tick, as after a replay of its last
        // tick: the next tick it runs is the one after.
        set_sim_tick(load + 1);
        g_rbe.needs_advance = 0;
        std::fprintf(stderr,
                     "velmora: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n",
                     load, g_rbe.pending_resume_valid, g_rbe.peer_baseline_ready, follower ? 1 : 0);
        if (g_rbe.pending_resume_valid) {
            // The loaded machine has yet to resume, so the verify is left to that step and only
            // marked here.
            g_rbe.empty_span_verify = 1;
            std::fprintf(stderr, "velmora: rb empty span defer verify (flush_resume will POST)\n");
        } else {
            enter_verify_at_tip(target);
        }
        return;
    }
    // With load 300 and target 304 the replay runs ticks 301 to 304. If the rows for 301 are not
    // in yet, nothing is armed here and psx_netplay_rb_try_admit arms the tick later.
    set_sim_tick(load + 1);
    if (rb_arm_rows_ready(load + 1))
        arm_replay_tick(load + 1);
    std::fprintf(stderr,
                 "velmora: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d "
                 "hc_primed_after=%u)\n",
                 load + 1, target, g_rbe.needs_advance ? load + 1 : 0, g_rbe.pending_resume_valid, g_rbe.peer_baseline_ready,
                 follower ? 1 : 0, load);
}

}  // namespace rbe
