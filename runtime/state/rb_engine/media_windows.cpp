// Media windows: the movie and stream spans that change the snapshot cadence and admission.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycles.h"
#include "psx/gpu.h"
#include "psx/gpu_vblank.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/np_sched.h"
#include "psx/rnet_proto.h"
#include "psx/rnet_session.h"
#include "psx/sio.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// Brings the media windows up to the session's sim tick; every media predicate runs it first.
void rb_fmv_tick_settle()
{
    // Without a ring no window is tracked, and the state stays as it was.
    if (!g_rbe.ring)
        return;
    const uint32_t sim = sim_tick();
    // 1.
    if (rb_fmv_media_active()) {
        // This branch runs once as media begins. The low edge restarts at the current tick, while
        // the high edge is only ever raised here.
        if (!g_rbe.was_in_fmv) {
            g_rbe.was_in_fmv = 1;
            g_rbe.fmv_media_lo = sim;
            std::fprintf(stderr, "velmora: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
            // A tip hold still open when a movie begins is committed at once instead of being
            // carried into the media span.
            if (g_rbe.rb && rnet_rb_is_tip_holding(g_rbe.rb)) {
                std::fprintf(stderr, "velmora: rb FMV mid TipHold — tip-hold commit through=%u\n",
                             rnet_rb_get_target_tick(g_rbe.rb));
                finalize_tip_hold();
            }
        }
        g_rbe.fmv_media_hi = std::max(g_rbe.fmv_media_hi, sim);
        // Sim can be lower on a later call than when the media began, so the low edge has to
        // follow it down.
        g_rbe.fmv_media_lo = std::min(g_rbe.fmv_media_lo, sim);
        // Many predicates settle within the same tick, so the line is filtered by sim as well as
        // limited to every 32nd tick.
        if (sim % 32 == 0 && g_rbe.log_fmv_media_sim.first(sim)) {
            CdromDebugRecord cd{};
            cdrom_debug_snapshot(&cd);
            std::fprintf(stderr,
                         "velmora: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d mode=%02x "
                         "present_pend=%d\n",
                         sim, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(8) ? 1 : 0,
                         cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending() ? 1 : 0, int(cd.reading),
                         unsigned(cd.mode),
                         gpu_vblank_present_pending() ? 1 : 0);
        }
        // Everything below counts from the end of the media, so none of it applies while media is
        // still running.
        return;
    }
    // 2.
    if (g_rbe.was_in_fmv) {
        // This runs once as media ends. Progress from an earlier movie is wiped, so the cores have
        // to prove themselves again. For an end at 1000, settling lasts until 1024, the lockstep
        // is first set to 1180, and the release is forced at 1300 at the latest.
        g_rbe.was_in_fmv = 0;
        g_rbe.fmv_media_end_sim = sim;
        g_rbe.fmv_media_hi = std::max(g_rbe.fmv_media_hi, sim);
        g_rbe.fmv_core_match_streak = g_rbe.fmv_confirm_seen = 0;
        g_rbe.fmv_lockstep_released = 0;
        g_rbe.fmv_settle_until = sim + 24;
        g_rbe.fmv_lockstep_until = sim + 180;
        if (RNetHashConfirm* hc = ledger())
            rnet_hc_prime_after(hc, sim);
        std::fprintf(stderr,
                     "velmora: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u (no "
                     "invent through lockstep MIN — covers loading tip+1; hc primed)\n",
                     sim + 24, sim + 180, sim + 180, sim + 300, 16u);
    }
    // 3.
    if (!g_rbe.fmv_media_end_sim)
        return;
    // Zero stands for no media having ended yet, which is why the code above returns on it.
    const uint32_t end = g_rbe.fmv_media_end_sim;
    if (RNetHashConfirm* hc = ledger()) {
        uint32_t t = 0, l = 0, p = 0;
        if (rnet_hc_peek_mismatch(hc, &t, &l, &p)) {
            // One pending mismatch throws away the whole streak, and a full 16 ticks must be
            // earned again. The tick already seen is kept, so old ticks are not counted twice.
            g_rbe.fmv_core_match_streak = 0;
        } else if (rnet_hc_confirm_through(hc, end)) {
            const uint32_t resolved = rnet_hc_resolved_through(hc), seen = std::max(end, g_rbe.fmv_confirm_seen);
            // Only newly resolved ticks beyond the media end add to the streak. With end 1000 and
            // resolved 1005 it grows by 5; settling again at the same resolved tick adds nothing,
            // because the seen mark has moved to 1005.
            if (resolved > seen)
                g_rbe.fmv_core_match_streak += resolved - seen;
            g_rbe.fmv_confirm_seen = std::max(g_rbe.fmv_confirm_seen, resolved);
        }
    }
    const uint32_t streak = g_rbe.fmv_core_match_streak;
    const bool matched = streak >= 16;
    char why[96];
    // 4.
    if (g_rbe.fmv_lockstep_released) {
        // After the release, a desync hold armed at the cap is lifted as soon as the streak is
        // long enough.
        if (g_rbe.fmv_unmatched_desync && matched) {
            std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", streak, sim);
            rb_clear_fmv_desync_hold(why);
        }
        if (g_rbe.post_fmv_heal_sticky_until && streak > 15) {
            // Matching ticks before the fork say nothing about the fork itself. With a fork at
            // 1400 the sticky state survives a rematch at sim 1400 and is cleared at 1401.
            if (g_rbe.post_fmv_heal_fork_tick && g_rbe.post_fmv_heal_fork_tick >= sim) {
                if (g_rbe.log_heal_hold_sim.first(sim))
                    std::fprintf(stderr,
                                 "velmora: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past "
                                 "fork before clear)\n",
                                 sim, g_rbe.post_fmv_heal_fork_tick);
            } else {
                g_rbe.post_fmv_heal_sticky_until = g_rbe.post_fmv_heal_fork_tick = 0;
                g_rbe.post_fmv_heal_loop_fork = g_rbe.post_fmv_heal_loop_count = 0;
                std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", streak, sim);
                std::fprintf(stderr, "velmora: rb post-FMV heal sticky cleared (%s)\n", why);
            }
        }
        return;
    }
    // 5.
    if (sim < end + 180)
        return;
    const uint32_t cap = end + 300;
    // Two ways out: the cores matched, or the cap was reached. A match at 1180 moves the lockstep
    // end to 1244, so it lasts another 64 ticks after the release.
    if (sim >= cap || matched) {
        g_rbe.fmv_lockstep_until = std::max(g_rbe.fmv_lockstep_until, sim + 64);
        g_rbe.fmv_lockstep_released = 1;
        g_rbe.promote_sweep = 1;
        const bool at_cap = sim >= cap;
        // Reaching the cap without a match releases the lockstep but arms the desync hold. At sim
        // 1300 the lockstep end becomes 1428, and the cooldown is raised to 1900, the same tick at
        // which the hold may expire.
        if (at_cap && !matched) {
            g_rbe.fmv_lockstep_until = std::max(g_rbe.fmv_lockstep_until, sim + 128);
            g_rbe.fmv_unmatched_desync = 1;
            g_rbe.fmv_unmatched_desync_arm_sim = sim;
            raise_cooldown(sim + 600, "FMV lockstep MAX unmatched (cores never confirmed)");
            std::fprintf(stderr,
                         "velmora: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held "
                         "until cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
                         sim, streak, cap, 16u, 600u);
        }
        std::fprintf(stderr,
                     "velmora: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
                     "promote_sweep%s; %s)\n",
                     sim, streak, cap, g_rbe.fmv_lockstep_until, 64u,
                     !at_cap ? "; cores matched" : matched ? "; MAX" : "; MAX unmatched",
                     g_rbe.fmv_unmatched_desync ? "DESYNC hold — invent off until rematch" : "invent off through unlock_grace §113");
        return;
    }
    // 6.
    if (sim >= g_rbe.fmv_lockstep_until) {
        // Between the minimum and the cap the end is pushed one tick ahead on each settle. The
        // window query settles before it compares, so it keeps seeing sim below the end while the
        // cores are unconfirmed.
        g_rbe.fmv_lockstep_until = sim + 1;
        if (g_rbe.log_fmv_extend_sim.first(sim))
            std::fprintf(stderr, "velmora: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n",
                         g_rbe.fmv_lockstep_until, sim, streak);
    }
}

// The desync hold ends on its own 600 ticks after it was armed, unless the platform state keeps it.
void fmv_desync_hold_expire()
{
    if (g_rbe.fmv_unmatched_desync && g_rbe.fmv_unmatched_desync_arm_sim && !g_rbe.post_fmv_platform_nondet &&
        sim_tick() >= g_rbe.fmv_unmatched_desync_arm_sim + 600)
        rb_clear_fmv_desync_hold("invent-hold expired (no rematch)");
}

// The tick the keyframe stands for: the load the episode waits to apply.
uint32_t media_kf_load_tick() { return g_rbe.pending_load_valid ? g_rbe.pending_load_tick : rnet_rb_get_load_tick(g_rbe.rb); }

// Gives the span of ticks touched by media, both ends included, with 24 ticks added after the last
// one. Media from 900 to 1000 yields 900 to 1024. The outputs are written only when the result is
// true.
bool media_window(uint32_t& lo, uint32_t& hi)
{
    if (!g_rbe.fmv_media_hi && !g_rbe.fmv_media_end_sim)
        return false;
    uint32_t w = g_rbe.fmv_settle_until;
    if (g_rbe.fmv_media_hi)
        w = std::max(w, g_rbe.fmv_media_hi + 24);
    if (g_rbe.fmv_media_end_sim)
        w = std::max(w, g_rbe.fmv_media_end_sim + 24);
    if (!w)
        return false;
    lo = g_rbe.fmv_media_lo;
    hi = w;
    return true;
}

}  // namespace rbe

extern "C" {

// Ends the hold together with what came with it: the platform state, the rewind cooldown and a
// promote sweep not yet taken. When no hold is set it returns early, so a cooldown raised for
// another reason is left untouched.
void rb_clear_fmv_desync_hold(const char* why)
{
    if (!g_rbe.fmv_unmatched_desync)
        return;
    g_rbe.fmv_unmatched_desync = 0;
    g_rbe.fmv_unmatched_desync_arm_sim = 0;
    if (g_rbe.post_fmv_platform_nondet || g_rbe.post_fmv_platform_keep_tick || g_rbe.platform_kf_next_sim ||
        g_rbe.platform_kf_stream_count) {
        std::fprintf(stderr, "velmora: rb §114 platform nondet cleared (%s)\n", why ? why : "?");
        g_rbe.post_fmv_platform_nondet = 0;
        g_rbe.post_fmv_platform_keep_tick = g_rbe.platform_kf_next_sim = g_rbe.platform_kf_stream_count = 0;
    }
    std::fprintf(stderr, "velmora: rb FMV DESYNC invent-hold cleared (%s)\n", why ? why : "?");
    g_rbe.rewind_cooldown_until = 0;
    g_rbe.promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", why ? why : "FMV DESYNC invent-hold cleared");
}

// While media runs, the answer depends only on whether keyframes are enabled, since they allow a
// rewind there. Afterwards the desync hold or the settle time keeps rewinds deferred. Settling
// comes before the expiry test, so a rematch can end the hold first.
int rb_in_fmv_defer_rewind_window(void)
{
    rb_fmv_tick_settle();
    fmv_desync_hold_expire();
    if (rb_fmv_media_active())
        return !rb_media_kf_enabled();
    return g_rbe.fmv_unmatched_desync || sim_tick() < g_rbe.fmv_settle_until;
}

// Wider than the defer window: running media always counts, keyframes or not, and the lockstep
// outlasts the settle time.
int rb_in_fmv_lockstep_window(void)
{
    rb_fmv_tick_settle();
    fmv_desync_hold_expire();
    if (rb_fmv_media_active() || g_rbe.fmv_unmatched_desync)
        return 1;
    const uint32_t sim = sim_tick();
    // Outside the sticky heal period the lockstep end alone decides. Inside it a remote lead also
    // keeps the lockstep on, and without a session to ask the answer is yes.
    if (sim >= g_rbe.post_fmv_heal_sticky_until)
        return sim < g_rbe.fmv_lockstep_until;
    RNetSession* s = session();
    if (!s)
        return 1;
    RNetSessionStats st{};
    rnet_session_get_stats(s, &st);
    return st.remote_lead > 0 || sim < g_rbe.fmv_lockstep_until;
}

int rb_fmv_tick_unsafe_for_episode(uint32_t tick)
{
    rb_fmv_tick_settle();
    // During media or a desync hold every tick is refused, whatever its number. Later only ticks
    // inside the recorded span are: after an end at 1000, tick 1024 is still unsafe and 1025 is
    // not.
    if (rb_fmv_media_active() || g_rbe.fmv_unmatched_desync)
        return 1;
    uint32_t lo = 0, hi = 0;
    return media_window(lo, hi) && tick >= lo && tick <= hi;
}

// Reads the devices directly and must not settle, because rb_fmv_tick_settle itself calls it.
int rb_fmv_media_active(void)
{
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}

int psx_netplay_rb_fmv_media_active(void)
{
    if (!g_rbe.ring)
        return 0;
    // Settling makes even this query change state: it can record the start or end of a movie.
    rb_fmv_tick_settle();
    return rb_fmv_media_active();
}

int psx_netplay_rb_fmv_defer_rewind(void) { return g_rbe.ring ? rb_in_fmv_defer_rewind_window() : 0; }

int psx_netplay_rb_lockstep_no_invent(void) { return g_rbe.ring ? rb_in_fmv_lockstep_window() : 0; }

int psx_netplay_rb_fmv_settle_active(void)
{
    if (!g_rbe.ring)
        return 0;
    rb_fmv_tick_settle();
    return sim_tick() < g_rbe.fmv_settle_until;
}

int psx_netplay_rb_fmv_desync_hold(void)
{
    if (!g_rbe.ring)
        return 0;
    rb_fmv_tick_settle();
    // Asking can itself end the hold, once its 600 ticks are over.
    fmv_desync_hold_expire();
    return g_rbe.fmv_unmatched_desync;
}

int psx_netplay_rb_fmv_unlock_grace_active(void)
{
    if (!g_rbe.ring)
        return 0;
    rb_fmv_tick_settle();
    // True only after the release, which separates these last ticks from the lockstep that waits
    // for the cores.
    return g_rbe.fmv_lockstep_released && g_rbe.fmv_lockstep_until && sim_tick() < g_rbe.fmv_lockstep_until;
}

int psx_netplay_rb_post_fmv_heal_eligible(void) { return g_rbe.ring ? rb_post_fmv_heal_eligible() : 0; }

int psx_netplay_rb_post_fmv_heal_sticky(void)
{
    if (!g_rbe.ring)
        return 0;
    rb_fmv_tick_settle();
    return sim_tick() < g_rbe.post_fmv_heal_sticky_until;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick)
{
    // With keyframes enabled no tick is reported unsafe, even in the middle of a movie.
    if (!g_rbe.ring || rb_media_kf_enabled())
        return 0;
    return rb_fmv_tick_unsafe_for_episode(tick);
}

// Stays true from the choice of a keyframe episode until its keyframe is sealed or installed.
int psx_netplay_rb_media_kf_busy(void) { return g_rbe.media_kf_episode && !g_rbe.media_kf_ready; }

// A one-shot request raised by the lockstep release: the first caller gets it and later ones read
// 0.
int psx_netplay_rb_take_promote_sweep(void)
{
    const int sweep = g_rbe.promote_sweep;
    g_rbe.promote_sweep = 0;
    return sweep;
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* why) { rb_clear_fmv_desync_hold(why); }

}  // extern "C"
