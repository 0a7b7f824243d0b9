// Healing a fork after media, and the platform-nondeterminism state.
#include "rb_engine_state.h"

#include "psx/boot_state.h"
#include "psx/cycles.h"
#include "psx/rnet_session.h"
#include "psx/spu.h"

#include <algorithm>
#include <cstdio>

namespace rbe {

// Takes the maximum, so a raise can extend the sticky deadline but never shorten one already set.
// rb_post_fmv_heal_eligible treats the deadline as exclusive: the tick equal to it is already
// outside the window.
void heal_sticky_raise(uint32_t until, uint32_t fork, uint32_t tip)
{
    g_rbe.post_fmv_heal_sticky_until = std::max(g_rbe.post_fmv_heal_sticky_until, until);
    std::fprintf(stderr, "velmora: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
                 g_rbe.post_fmv_heal_sticky_until, fork, tip);
}

// Compares against the maximum minus b, so the test itself cannot wrap. For a=0xFFFFFFF0 and b=300
// a plain sum would wrap to 284, and such a small deadline would lose every std::max; this yields
// 0xFFFFFFFF.
uint32_t sat_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Zero means "not known" for each tick argument: live falls back to tip, and fork to tip when
// there is one. With tip=1000, fork=0 and live=0, the kept tick and heal fork become 1000, the
// sticky and lockstep deadlines at least 1300, and the next keyframe offer is due at 1016.
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* why)
{
    g_rbe.post_fmv_platform_nondet = 1;
    const uint32_t live2 = live ? live : tip;
    if (tip) {
        g_rbe.post_fmv_platform_keep_tick = tip;
        g_rbe.fmv_unmatched_desync = 1;
        g_rbe.fmv_unmatched_desync_arm_sim = live2;
        heal_sticky_raise(sat_add(tip, 300), fork, tip);
        g_rbe.post_fmv_heal_fork_tick = fork ? fork : tip;
        g_rbe.fmv_lockstep_until = std::max(g_rbe.fmv_lockstep_until, sat_add(tip, 300));
    } else {
        // Without a tip, the kept tick and the lockstep deadline keep their earlier values; the
        // arm tick is held at 1 or more.
        g_rbe.fmv_unmatched_desync = 1;
        g_rbe.fmv_unmatched_desync_arm_sim = std::max<uint32_t>(live2, 1);
        if (fork) {
            heal_sticky_raise(sat_add(fork, 300), fork, tip);
            g_rbe.post_fmv_heal_fork_tick = fork;
        }
    }
    g_rbe.platform_kf_next_sim = live2 + 16;
    g_rbe.post_fmv_heal_loop_count = 0;
    g_rbe.request_post_fmv_heal = 0;
    g_rbe.post_fmv_heal_kf = 0;
    g_rbe.rewind_cooldown_until = 0;
    g_rbe.promote_sweep = 0;
    std::fprintf(stderr, "velmora: rb rewind cooldown cleared (%s)\n", "§114 platform nondet");
    std::fprintf(stderr,
                 "velmora: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF "
                 "stream iv=%u (%s)\n",
                 g_rbe.post_fmv_platform_keep_tick, fork, live2, 16u, why ? why : "?");
}

// Ends the keep-live state and drops pending heal work. The guards below only keep the log quiet
// when there is nothing to clear.
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* why)
{
    const char* reason = why ? why : "§115 platform accept";
    // The ledger may be absent, and zero ticks prime nothing. The later of the two ticks is used,
    // so priming starts beyond both the accepted range and the fork.
    if (RNetHashConfirm* hc = ledger(); hc && std::max(through, fork))
        rnet_hc_prime_after(hc, std::max(through, fork));
    // platform_kf_stream compares the ledger's fork with this value and skips a match, so an
    // accepted fork starts no further stream episode.
    g_rbe.platform_accepted_fork = fork ? fork : through;
    g_rbe.request_post_fmv_heal = 0;
    g_rbe.post_fmv_heal_kf = 0;
    g_rbe.platform_kf_stream_count = 0;
    if (g_rbe.post_fmv_platform_nondet || g_rbe.post_fmv_platform_keep_tick || g_rbe.platform_kf_next_sim) {
        std::fprintf(stderr, "velmora: rb §114 platform nondet cleared (%s)\n", reason);
        g_rbe.post_fmv_platform_nondet = 0;
        g_rbe.post_fmv_platform_keep_tick = g_rbe.platform_kf_next_sim = 0;
    }
    if (g_rbe.post_fmv_heal_fork_tick || g_rbe.post_fmv_heal_sticky_until) {
        std::fprintf(stderr, "velmora: rb post-FMV heal sticky cleared (%s)\n", reason);
        g_rbe.post_fmv_heal_fork_tick = g_rbe.post_fmv_heal_sticky_until = 0;
        g_rbe.post_fmv_heal_loop_fork = g_rbe.post_fmv_heal_loop_count = 0;
    }
    rb_clear_fmv_desync_hold(reason);
    g_psx_rb_netplay_upcalls.fork_recovery_clear();
    std::fprintf(stderr,
                 "velmora: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for "
                 "this tip+1\n",
                 through, g_rbe.platform_accepted_fork, reason);
}

// A heal keyframe episode that matched: the fork it healed is either accepted as the platform's
// (it came back after a keep-live) or the platform state is entered for it.
void settle_post_fmv_heal(uint32_t tip, const char* why_nondet, const char* why_accept)
{
    if (!g_rbe.post_fmv_heal_kf)
        return;
    // A negative last_begin_mismatch means none was recorded, hence the sign test before the cast.
    // The fork is read here because accepting clears post_fmv_heal_fork_tick.
    const uint32_t fork = g_rbe.last_begin_mismatch >= 0 ? uint32_t(g_rbe.last_begin_mismatch) : g_rbe.post_fmv_heal_fork_tick;
    g_rbe.post_fmv_heal_kf = 0;
    g_rbe.fmv_core_match_streak = 0;
    // Acceptance needs a kept tick strictly older than tip. A first match at 1000 enters the state
    // and keeps 1000; a later match at 1001 accepts, while another at 1000 enters again.
    if (g_rbe.post_fmv_platform_nondet && g_rbe.post_fmv_platform_keep_tick && g_rbe.post_fmv_platform_keep_tick < tip)
        rb_post_fmv_platform_accept(tip, fork, why_accept);
    else
        rb_post_fmv_platform_nondet_enter(tip, fork, tip, why_nondet);
}

bool want_heal_kf(uint32_t mismatch, uint32_t load)
{
    if (!rb_media_kf_enabled())
        return false;
    if (rb_fmv_media_active() || g_rbe.fmv_unmatched_desync)
        return true;
    uint32_t lo = 0, hi = 0;
    // Both window ends are inclusive and either tick is enough: with a window of 100 to 200, a
    // load at 90 still qualifies if the mismatch is at 150.
    if (media_window(lo, hi) && ((load >= lo && load <= hi) || (mismatch >= lo && mismatch <= hi)))
        return true;
    return g_rbe.post_fmv_heal_kf || g_rbe.request_post_fmv_heal;
}

// After media, while the machines stay apart (the desync hold or platform nondeterminism), seat 0
// offers a heal keyframe episode at the ledger's first fork every 16 ticks; a fork that keeps
// coming back at the kept tip is taken as the platform's after seven tries.
void platform_kf_stream(RNetSession* s)
{
    if (!(g_rbe.post_fmv_platform_nondet || g_rbe.fmv_unmatched_desync) || !rb_media_kf_enabled() || active() ||
        rnet_session_state_busy(s) || local_slot() != 0)
        return;
    const uint32_t sim = sim_tick();
    if (g_rbe.platform_kf_next_sim && sim < g_rbe.platform_kf_next_sim)
        return;
    uint32_t fork = 0;
    // With a ledger but no mismatch, the next look is put off 16 ticks. With no ledger, fork stays
    // zero and the current tick stands in, or 1 at tick zero.
    if (RNetHashConfirm* hc = ledger()) {
        uint32_t local = 0, peer = 0;
        if (!rnet_hc_peek_mismatch(hc, &fork, &local, &peer)) {
            g_rbe.platform_kf_next_sim = sim + 16;
            return;
        }
    }
    if (!fork)
        fork = sim ? sim : 1;
    if (g_rbe.platform_accepted_fork && fork == g_rbe.platform_accepted_fork) {
        g_rbe.platform_kf_next_sim = sim + 16;
        return;
    }
    // Keeps the ledger's own tick, since fork may be moved to sim below; acceptance and the
    // rewind's last argument need the original.
    const uint32_t found = fork;
    const bool stale = (g_rbe.post_fmv_heal_fork_tick && fork == g_rbe.post_fmv_heal_fork_tick) ||
                       (g_rbe.post_fmv_platform_keep_tick && fork == g_rbe.post_fmv_platform_keep_tick + 1);
    if (stale) {
        if (fork < sim) {
            std::fprintf(stderr, "velmora: rb §115 KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)\n", fork,
                         sim, sim);
            fork = sim;
        }
        // Counting from zero, six stale offers go out and the seventh stale pass accepts instead
        // of rewinding. A different fork resets the count.
        if (++g_rbe.platform_kf_stream_count >= 7) {
            std::fprintf(stderr,
                         "velmora: rb §115 KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1\n", found,
                         g_rbe.platform_kf_stream_count, sim);
            const uint32_t keep = g_rbe.post_fmv_platform_keep_tick;
            // Accepts through the tick before sim, but never below the kept one: keep=1000 gives
            // 1099 at sim=1100 and 1000 at sim=1000. The comparison also catches sim=0, so the
            // subtraction cannot wrap.
            rb_post_fmv_platform_accept(sim <= keep ? keep : sim - 1, found, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        g_rbe.platform_kf_stream_count = 0;
    }
    // Set before the rewind begins, because want_heal_kf answers true on this flag even outside
    // the media window.
    g_rbe.request_post_fmv_heal = 1;
    g_rbe.post_fmv_heal_loop_count = 0;
    g_rbe.platform_kf_next_sim = sim + 16;
    std::fprintf(stderr, "velmora: rb §114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)\n",
                 found, fork, sim, g_rbe.platform_kf_stream_count);
    begin_rewind_at(fork, seat_count() > 1 ? 1 : 0, found);
}

}  // namespace rbe

extern "C" {

int rb_post_fmv_heal_eligible(void)
{
    rb_fmv_tick_settle();
    if (!rb_media_kf_enabled() || rb_fmv_media_active())
        return 0;
    // An unmatched desync stays eligible with no time limit, so this comes before the deadline
    // checks.
    if (g_rbe.fmv_unmatched_desync)
        return 1;
    const uint32_t sim = sim_tick();
    if (g_rbe.fmv_media_end_sim && !g_rbe.fmv_lockstep_released) {
        const uint32_t late = g_rbe.fmv_media_end_sim + 364;
        // Until lockstep is released, this inclusive cutoff decides alone and the sticky deadline
        // is not consulted. Media ending at 1000 gives 1364; a lockstep deadline of 1300 leaves
        // that unchanged, while 1500 moves it to 1564.
        return sim <= (late >= g_rbe.fmv_lockstep_until ? late : g_rbe.fmv_lockstep_until + 64);
    }
    return g_rbe.post_fmv_heal_sticky_until && sim < g_rbe.post_fmv_heal_sticky_until;
}

void psx_netplay_rb_request_post_fmv_heal_kf(void)
{
    if (!g_rbe.ring || !rb_post_fmv_heal_eligible())
        return;
    // Loop counts 0 to 3 may still request a heal and 4 is refused, except under platform
    // nondeterminism, where platform_kf_stream applies its own limit.
    if (g_rbe.post_fmv_heal_loop_count > 3 && !g_rbe.post_fmv_platform_nondet)
        return;
    g_rbe.request_post_fmv_heal = 1;
    std::fprintf(stderr,
                 "velmora: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
                 "platform=%d)\n",
                 g_rbe.post_fmv_heal_sticky_until, g_rbe.post_fmv_heal_loop_count, g_rbe.post_fmv_platform_nondet);
}

}  // extern "C"
