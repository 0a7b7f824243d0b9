// Rollback episodes between two machines: two processes run the same guest, each with its own
// rollback engine, linked by a harness session over a datagram socket pair that can delay, drop,
// duplicate and reorder what it carries. Inputs reach the peer late on purpose, so that one machine
// predicts wrong and an episode repairs it; at the end both machines must hold the same state as a
// run that was fed the inputs the match committed from the start.
#include <gtest/gtest.h>

#include "rb_pair.h"
#include "test_scale.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace velmora::test::rb_pair;

// The rows each machine ran a few ticks either side of t, both seats.
std::string rows_around(const Pair& p, uint32_t t)
{
    std::string out;
    for (uint32_t k = t > 3 ? t - 3 : 0; k <= t + 3; ++k) {
        char line[160];
        int n = std::snprintf(line, sizeof line, "tick %u:", k);
        for (int i = 0; i < 2; ++i) {
            auto u = p.r[i].used.find(k);
            if (u == p.r[i].used.end()) {
                n += std::snprintf(line + n, sizeof line - size_t(n), " | machine %d -", i);
                continue;
            }
            n += std::snprintf(line + n, sizeof line - size_t(n), " | machine %d", i);
            for (const Pad& s : u->second)
                n += std::snprintf(line + n, sizeof line - size_t(n), " %04x %02x %02x %u", s.buttons, s.x, s.y, s.mode);
        }
        out += line;
        out += '\n';
    }
    return out;
}

// Both machines end alike, agree on every tick's digest and inputs, and equal the reference.
void expect_converged(const Scenario& sc, const Pair& p)
{
    ASSERT_TRUE(p.error.empty()) << p.error << "\n" << p.r[0].error << "\n" << p.r[1].error;
    for (auto& [t, d] : p.r[0].digest)
        if (p.r[1].digest.count(t) && p.r[1].digest.at(t) != d) {
            ADD_FAILURE() << sc.name << ": first tick whose digests differ: " << t;
            break;
        }
    for (auto& [t, u] : p.r[0].used)
        if (p.r[1].used.count(t) && !(p.r[1].used.at(t) == u)) {
            ADD_FAILURE() << sc.name << ": first tick whose inputs differ: " << t << "\n" << rows_around(p, t);
            break;
        }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p.r[i].ok) << sc.name << " machine " << i << ": " << p.r[i].error << " (machine " << 1 - i
                               << ": " << p.r[1 - i].error << ")\n"
                               << tail(p.log[i]);
    ASSERT_EQ(p.r[0].final, p.r[1].final) << sc.name;
    EXPECT_EQ(p.r[0].used, p.r[1].used) << sc.name;
    ASSERT_EQ(p.r[0].digest.size(), p.r[1].digest.size()) << sc.name;
    for (auto& [t, d] : p.r[0].digest)
        EXPECT_EQ(d, p.r[1].digest.at(t)) << sc.name << " tick " << t;
    EXPECT_TRUE(p.r[0].raw == p.r[1].raw) << sc.name << ": the two machines' final states differ";
    std::map<uint32_t, std::array<Pad, 2>> inputs = p.r[0].used;
    const Result ref = run_reference(sc, inputs, p.r[0].final);
    ASSERT_TRUE(ref.ok) << ref.error;
    for (auto& [t, d] : ref.digest)
        if (p.r[0].digest.count(t)) {
            EXPECT_EQ(p.r[0].digest.at(t), d) << sc.name << " tick " << t << " differs from the reference";
        }
    EXPECT_TRUE(p.r[0].raw == ref.raw) << sc.name << ": the final state differs from the reference";
    // Every input was taken as sent: each prediction was repaired, and no replay ran a row invented
    // for a tick its seat had not sampled yet. (A media keyframe settles the ticks below its load
    // whatever they ran.)
    const uint32_t settled = std::max(p.r[0].keyframe_through, p.r[1].keyframe_through);
    for (auto& [t, u] : inputs)
        for (uint32_t s = 0; s < 2 && t > settled; ++s)
            if (!(u[s] == sc_script(sc, s, t))) {
                ADD_FAILURE() << sc.name << ": seat " << s << " ran another input at tick " << t << " than it sent\n"
                              << rows_around(p, t);
                return;
            }
}

TEST(RbEpisode, LateRemoteInputIsRepairedByOneEpisode)
{
    Scenario sc;
    sc.name = "late input";
    // Seat 0 never changes its pads; seat 1 changes them at tick 30 and sends that late.
    sc.hold[0] = 0;
    sc.hold[1] = 30;
    sc.seed = 3;
    sc.late_from = 30;
    sc.late_until = 36;
    sc.end = 56;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.r[i].episodes, 1u) << tail(p.log[i]);
        // Both the initiator and the follower report the first tick the episode corrects.
        EXPECT_EQ(p.r[i].first_mismatch, sc.late_from) << tail(p.log[i]);
    }
    EXPECT_EQ(count_of(p.log[0], "velmora: rb begin epoch="), 1u) << tail(p.log[0]);
    EXPECT_EQ(count_of(p.log[1], "velmora: rb follow epoch="), 1u) << tail(p.log[1]);
    EXPECT_GT(p.r[0].replayed, 0u);
}

}  // namespace

namespace {

// Over a slow link the verify waits a round trip for the peer's POST and the initiator waits one
// for the follower's seal rows, in the sealing phase when it lacks the peer's inputs of the span.
// What each resends meanwhile goes out at most every 40 ms, not at every pump (a resend per pump is
// thousands of datagrams a second, and the queue they build on a real link delays or drops the
// inputs behind them).
TEST(RbEpisode, ResendsOverASlowLinkArePaced)
{
    Scenario slow;
    slow.name = "slow link resends";
    slow.hold[0] = 0;
    slow.hold[1] = 30;
    slow.seed = 3;
    slow.late_from = 30;
    slow.late_until = 36;
    slow.end = 56;
    for (Faults& f : slow.faults)
        f.lat_lo_ms = f.lat_hi_ms = 150;
    // Machine 0 never hears seat 1's inputs of the ticks after the late one: the episode it begins
    // waits in the sealing phase a round trip for the follower's rows of them.
    Scenario sealing = slow;
    sealing.name = "initiator waits for the follower's seal rows";
    sealing.faults[0].lose_inputs_from = 33;
    sealing.faults[0].lose_inputs_to = 40;
    for (const Scenario& sc : {slow, sealing}) {
        SCOPED_TRACE(sc.name);
        const Pair p = run_pair(sc);
        expect_converged(sc, p);
        for (int i = 0; i < 2; ++i) {
            const size_t at = p.log[i].find("harness: sent posts=");
            ASSERT_NE(at, std::string::npos) << tail(p.log[i]);
            unsigned posts = 0, seals = 0;
            long long ms = 0;
            ASSERT_EQ(std::sscanf(p.log[i].c_str() + at, "harness: sent posts=%u seals=%u in %lld ms", &posts, &seals,
                                  &ms),
                      3);
            ASSERT_GE(p.r[i].episodes, 1u);
            // Bursts at the verify and the tip hold and the exports of each begin and extension,
            // then one resend per 40 ms of the whole run at the most.
            const long long allowed = 24 * p.r[i].episodes + ms / 40;
            EXPECT_LE(posts, allowed) << "machine " << i << " in " << ms << " ms\n" << tail(p.log[i]);
            EXPECT_LE(seals, allowed) << "machine " << i << " in " << ms << " ms\n" << tail(p.log[i]);
        }
    }
}

// Both machines predict wrong at the same tick and begin at once: the lower initiator slot wins.
TEST(RbEpisode, DualInitiationIsSettledByTheLowerSlot)
{
    Scenario sc;
    sc.name = "dual initiation";
    sc.hold[0] = sc.hold[1] = 30;
    sc.seed = 5;
    sc.both_late = true;
    sc.end = 56;
    // The two machines begin at one agreed instant and their BEGINs cross on the way.
    sc.barrier_first_begin = true;
    for (Faults& f : sc.faults)
        f.lat_lo_ms = f.lat_hi_ms = 150;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(count_of(p.log[i], "velmora: rb begin epoch="), 1u) << tail(p.log[i]);
    EXPECT_GE(count_of(p.log[1], "velmora: rb tie-break YIELD"), 1u) << tail(p.log[1]);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tie-break WIN"), 1u) << tail(p.log[0]);
}

// Machine 0 repairs a late input of seat 1 and machine 1 follows and commits that episode; later
// machine 1 begins its own repair of a late input of seat 0, and a copy of machine 0's BEGIN of
// the finished episode arrives just then. The lower slot of the stale epoch must not make machine
// 1 give up the only episode that repairs the new misprediction.
TEST(RbEpisode, AStaleBeginOfACommittedEpisodeDoesNotWinATieBreak)
{
    Scenario sc;
    sc.name = "stale begin at a new repair";
    // Only the late inputs change: seat 1 at 35, seat 0 at 60.
    sc.hold[0] = 60;
    sc.hold[1] = 35;
    sc.freeze_after = 69;
    sc.seed = 23;
    sc.wait_inputs_through = 34;
    sc.late_seat = 1;
    sc.late_from = 35;
    sc.late_until = 41;
    sc.late2_seat = 0;
    sc.late2_from = 60;
    sc.late2_until = 66;
    sc.end = 95;
    sc.faults[1].stale_begin_on_own_begin = true;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    ASSERT_EQ(count_of(p.log[1], "harness: stale BEGIN epoch="), 1u) << tail(p.log[1]);
    // One episode repairs each late input; none is aborted and the copy is not answered with a
    // refusal of the episode both machines committed.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(count_of(p.log[i], "velmora: rb episode ABORT"), 0u) << "machine " << i << "\n" << tail(p.log[i]);
        EXPECT_EQ(count_of(p.log[i], "velmora: rb begin epoch=") + count_of(p.log[i], "velmora: rb follow epoch="), 2u)
            << "machine " << i << "\n" << tail(p.log[i]);
    }
    EXPECT_EQ(count_of(p.log[1], "velmora: rb follow NACK"), 0u) << tail(p.log[1]);
    EXPECT_EQ(p.r[0].used.at(60)[0], sc_script(sc, 0, 60));
    EXPECT_EQ(p.r[1].used.at(60)[0], sc_script(sc, 0, 60));
}

// The first BEGIN and the first POSTs are lost on the way: the initiator sends its BEGIN again and
// the verify completes through the retransmitted POST or the peer's resolved tick.
TEST(RbEpisode, LostBeginAndPostAreRecovered)
{
    Scenario sc;
    sc.name = "lost BEGIN and POST";
    sc.hold[0] = 0;
    sc.hold[1] = 30;
    sc.seed = 7;
    sc.end = 56;
    sc.faults[1].drop_first_begin = 1;
    sc.faults[0].drop_first_post = 1;
    sc.faults[1].drop_first_post = 1;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_EQ(count_of(p.log[0], "velmora: rb begin epoch="), 1u) << tail(p.log[0]);
    EXPECT_EQ(count_of(p.log[0], "velmora: rb BEGIN rexmit"), 1u) << tail(p.log[0]);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p.r[i].episodes, 1u) << tail(p.log[i]);
}

// The follower's baselines arrive damaged: the initiator aborts the episode and tells the follower,
// which aborts too without answering; a later episode repairs the match.
TEST(RbEpisode, PeerAbortEndsTheEpisodeOnBothMachines)
{
    Scenario sc;
    sc.name = "peer abort";
    sc.hold[0] = 0;
    sc.hold[1] = 40;
    sc.seed = 9;
    sc.late_from = 40;
    sc.late_until = 46;
    // The abort leaves no snapshot below its load to realign to (class 3): the next episode
    // waits out the 90-tick cooldown, and loads below the fork cap the abort set. The first
    // episode loads at or above the grid's tick 32, so the grid's tick 16 is there for the repair
    // (the first snapshot the harness takes is of tick 1: a fork cap of 16 would leave none).
    sc.end = 170;
    sc.freeze_after = 40;
    sc.faults[1].corrupt_first_baseline = true;
    sc.budget_ms = 30000;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[0], "velmora: rb episode ABORT — baseline core mismatch"), 1u) << tail(p.log[0]);
    // The follower ends the episode on the initiator's ABORT; when that reached it before it had
    // joined (a slow machine), its own verify time-out ends it instead.
    EXPECT_GE(count_of(p.log[1], "velmora: rb episode ABORT — peer abort epoch=") +
                  count_of(p.log[1], "velmora: rb episode ABORT — verify timeout"),
              1u)
        << tail(p.log[1]);
}

// The follower's rollback messages stop for a while: the initiator gives up on the episode within
// its time-outs, goes back to live play and repairs the match once the peer answers again.
TEST(RbEpisode, SilentPeerTimesTheEpisodeOut)
{
    Scenario sc;
    sc.name = "silent peer";
    sc.hold[0] = 0;
    sc.hold[1] = 30;
    sc.seed = 11;
    sc.end = 150;
    sc.freeze_after = 40;
    sc.faults[1].silent_from_first_episode_send = true;
    sc.faults[1].silent_for_ms = 6000;
    sc.budget_ms = 40000;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[0], "timeout"), 1u) << tail(p.log[0]);
}

// One machine repairs a late input and the other follows, but nothing the follower sends to verify
// or end that episode reaches the initiator, which waits at the episode's tip for its POST. The
// follower commits the episode and then begins its own repair of a late input of the initiator's
// seat, which waits for the initiator's seal rows. The initiator takes that BEGIN, counted past the
// episode it runs, as word that the peer has left it: its episode gives way and it follows the new
// one (whichever slot wins a tie-break), so neither machine waits on the other until a time-out
// ends both episodes.
TEST(RbEpisode, AnEpisodeThePeerLeftUnheardGivesWayToThePeersNext)
{
    for (const int initiator : {0, 1}) {
        Scenario sc;
        sc.name =
            initiator == 0 ? "machine 0 runs the episode machine 1 left" : "machine 1 runs the episode machine 0 left";
        const int follower = 1 - initiator;
        // The follower's seat changes at 30 and the initiator's at 41, just past the first
        // episode's tip (the initiator has sampled it as it runs that episode); each is sent late,
        // the second once the follower has left the episode. Then the pads stay.
        sc.hold[initiator] = 41;
        sc.hold[follower] = 30;
        sc.freeze_after = 45;
        sc.seed = 31;
        sc.wait_inputs_through = 29;
        sc.late_seat = follower;
        sc.late_from = 30;
        sc.late_until = 36;
        sc.late2_seat = initiator;
        sc.late2_from = 41;
        sc.late2_until_peer_first_over = true;
        sc.end = 110;
        sc.budget_ms = 60000;
        sc.faults[initiator].deaf_to_first_episode_end = true;
        SCOPED_TRACE(sc.name);
        const Pair p = run_pair(sc);
        expect_converged(sc, p);
        EXPECT_GE(count_of(p.log[follower], "velmora: rb begin epoch="), 1u) << tail(p.log[follower]);
        EXPECT_GE(count_of(p.log[initiator], "velmora: rb peer left epoch="), 1u) << tail(p.log[initiator]);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(count_of(p.log[i], "timeout"), 0u) << "machine " << i << "\n" << tail(p.log[i]);
    }
}

// A second late input lands after the first episode replayed to its tip. Neither engine sees the
// peer's inputs past the first tip until it holds it, so neither goes straight back to
// live play on inputs confirmed beyond it, and their engines' clocks stand still over the episode
// until the initiator's engine has the correction, so the correction finds the episode running.
Scenario correction_after_the_tip(const char* name)
{
    Scenario sc;
    sc.name = name;
    sc.hold[0] = 0;
    sc.hold[1] = 15;  // seat 1 changes at 30 and 45, then keeps its pads
    sc.freeze_after = 45;
    sc.seed = 17;
    sc.late_from = 30;
    sc.late_until = 36;
    sc.late2_from = 45;
    sc.late2_until = 46;
    sc.wait_inputs_through = 29;  // no misprediction before the first late input
    sc.end = 70;
    sc.barrier_first_tip_hold = true;
    sc.budget_ms = 60000;  // the clock that stands still makes a slow host slow, not wrong
    return sc;
}

// The running episode takes the correction (a raised target and a re-replay) instead of a new
// episode beginning beside it.
TEST(RbEpisode, ACorrectionAfterTheTipJoinsTheRunningEpisode)
{
    const Scenario sc = correction_after_the_tip("correction after the tip");
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(count_of(p.log[i], "harness: this machine holds the tip at"), 1u) << tail(p.log[i]);
        EXPECT_EQ(count_of(p.log[i], "ABORT"), 0u) << tail(p.log[i]);
    }
    EXPECT_EQ(count_of(p.log[0], "harness: the held episode took the correction at 45"), 1u) << tail(p.log[0]);
    EXPECT_EQ(count_of(p.log[0], "velmora: rb begin epoch="), 1u) << tail(p.log[0]);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tip-extend epoch="), 1u) << tail(p.log[0]);
    EXPECT_GE(count_of(p.log[1], "velmora: rb tip-extend FOLLOW"), 1u) << tail(p.log[1]);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tip-extend rereplay"), 1u) << tail(p.log[0]);
}

// The follower never hears of the extension and commits the old tip: the initiator abandons the
// extension at that commit, and the correction is repaired after it.
TEST(RbEpisode, APeerCommitBelowAnExtensionAbandonsIt)
{
    Scenario sc = correction_after_the_tip("peer commit below an extension");
    sc.faults[1].drop_extensions = true;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tip-extend epoch="), 1u) << tail(p.log[0]);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tip-extend ABANDON"), 1u) << tail(p.log[0]);
    EXPECT_EQ(count_of(p.log[1], "velmora: rb tip-extend FOLLOW"), 0u) << tail(p.log[1]);
}

// The follower seals its own rows of ticks it has not sampled yet as the rows the engine invents
// for them, and the seal rows it sends with its samples once it follows the extension are lost: the
// initiator's replay runs the rows the follower sent for those ticks, never the invented ones.
TEST(RbEpisode, AReplayRunsThePeersSentRowsWhenItsSealRowsHeldInventions)
{
    Scenario sc = correction_after_the_tip("peer seal rows held inventions");
    sc.faults[0].drop_extensions = true;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[0], "velmora: rb tip-extend epoch="), 1u) << tail(p.log[0]);
}

// The frame digests of the ticks before a late input are lost both ways, so neither machine has an
// agreed snapshot near the misprediction: the span cap leaves the episode's tip below it and far
// below the inputs already confirmed. The machine whose POST matches first commits that tip and
// hops to the next span within the hop budget: the initiator begins it, or the follower waits for
// one (the initiator, committed by the follower's COMMIT, then runs on live from the tip). The
// follower follows every span the initiator begins.
TEST(RbEpisode, InputsConfirmedFarPastTheTipHopToTheNextSpan)
{
    Scenario sc;
    sc.name = "far-ahead frontier";
    sc.hold[0] = 0;
    sc.hold[1] = 44;  // seat 1 changes at 44, then keeps its pads
    sc.freeze_after = 44;
    sc.seed = 19;
    sc.late_from = 44;
    sc.late_until = 50;
    sc.late_own_until = 50;  // so that the late inputs reach well past the initiator's tip
    sc.wait_inputs_through = 29;
    sc.end = 90;
    sc.budget_ms = 60000;
    for (Faults& f : sc.faults) {
        f.lose_commits_from = 17;
        f.lose_commits_to = 52;
    }
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[0], "velmora: rb begin SPAN CAP mismatch=44 load=16 target"), 1u) << tail(p.log[0]);
    EXPECT_GE(count_of(p.log[0], "(Replay owns catch-up") + count_of(p.log[1], "— wait FOLLOW (slot 1"), 1u)
        << tail(p.log[0]) << tail(p.log[1]);
    EXPECT_EQ(count_of(p.log[1], "velmora: rb follow epoch="), count_of(p.log[0], "velmora: rb begin epoch="))
        << tail(p.log[1]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(count_of(p.log[i], "velmora: rb ownership chain BUDGET"), 0u) << tail(p.log[i]);
        EXPECT_EQ(count_of(p.log[i], "ABORT"), 0u) << tail(p.log[i]);
    }
}

// After an episode's commit, a machine that runs its ticks much faster than real time reaches a
// late input more than the input history's length later while the engine's clock has hardly
// moved: the agreed snapshot has followed the digests meanwhile, so the episode loads one whose
// inputs are still held and repairs the misprediction.
TEST(RbEpisode, AMachineFarAheadOfItsClockStillRepairsTheNextLateInput)
{
    Scenario sc;
    sc.name = "fast ticks after a commit";
    // Seat 1 changes its pads only at the two late ticks, 170 apart.
    sc.hold[0] = 0;
    sc.hold[1] = 170;
    sc.seed = 7;
    sc.late_from = 170;
    sc.late_until = 176;
    sc.late2_from = 340;
    sc.late2_until = 346;
    sc.end = 380;
    sc.clock_still_after_first_until = 600;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(count_of(p.log[i], "harness: the engine's clock stands still from"), 1u) << tail(p.log[i]);
    EXPECT_GE(count_of(p.log[0], "velmora: rb begin epoch="), 2u) << tail(p.log[0]);
}

// A long match over a bad link: random latency up to six ticks, loss, duplication and reordering
// both ways, and both seats changing their pads at their own pace. Every misprediction the link
// causes is repaired: the machines end alike and equal to the reference.
TEST(RbEpisode, LongRunOverABadLinkEndsLikeTheReference)
{
    Scenario sc;
    sc.name = "long bad link";
    sc.end = velmora::test::sized<uint32_t>(2000, 600);
    sc.hold[0] = velmora::test::sized<uint32_t>(530, 130);
    sc.hold[1] = velmora::test::sized<uint32_t>(410, 90);
    sc.seed = 13;
    sc.late_seat = -1;
    sc.late_from = 0;
    for (Faults& f : sc.faults) {
        f.lat_lo_ms = 0;
        f.lat_hi_ms = 100;
        f.loss = 0.05;
        f.dup = 0.01;
        f.reorder = 0.01;
    }
    sc.budget_ms = 300000;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i)
        std::fprintf(stderr, "machine %d: %u episodes, %llu ticks replayed\n", i, p.r[i].episodes,
                     static_cast<unsigned long long>(p.r[i].replayed));
}

}  // namespace


namespace {

// The number after `key` in the first line of text that holds it, or -1.
long number_after(const std::string& text, const char* key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// The guest shows a movie for a dozen frames (a 24-bit display). A late input of the peer inside it
// is waited for rather than predicted, so no episode runs; after the movie the windows settle 24
// ticks and the lockstep ends 180 ticks after it, once the ledgers confirmed 16 ticks past it.
TEST(RbEpisodeMedia, ALateInputDuringMediaIsWaitedForAndTheLockstepEndsOnConfirmation)
{
    Scenario sc;
    sc.name = "late input in media";
    sc.fixture = "pad_media";
    sc.hold[0] = 0;
    sc.hold[1] = 44;
    sc.freeze_after = 44;
    sc.seed = 23;
    sc.late_from = 44;
    sc.late_until = 44;
    sc.wait_inputs_through = 29;
    sc.end = 250;
    // Every tick of the lockstep waits for the peer's input: slow under sanitizers and load.
    sc.budget_ms = 240000;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    for (int i = 0; i < 2; ++i) {
        const std::string& log = p.log[i];
        EXPECT_EQ(p.r[i].episodes, 0u) << tail(log);
        EXPECT_EQ(count_of(log, "velmora: rb FMV rewind-defer ON"), 1u) << tail(log);
        const long settle = number_after(log, "velmora: rb FMV settle until sim=");
        ASSERT_GT(settle, 24) << tail(log);
        const long end = settle - 24;
        EXPECT_NE(log.find("invent_hold=" + std::to_string(end + 180) + " dense_lockstep min=" +
                           std::to_string(end + 180) + " max=" + std::to_string(end + 300)),
                  std::string::npos)
            << tail(log);
        EXPECT_NE(log.find("velmora: rb FMV lockstep RELEASE sim=" + std::to_string(end + 180)), std::string::npos)
            << tail(log);
        EXPECT_NE(log.find("dense_until=" + std::to_string(end + 244) + " (unlock_grace=64; promote_sweep; cores matched"),
                  std::string::npos)
            << tail(log);
        EXPECT_EQ(count_of(log, "DESYNC"), 0u) << tail(log);
    }
}

// Both machines end alike from the newest keyframe on: a keyframe takes seat 0's state for both,
// whatever inputs each machine ran before it.
void expect_alike_after_keyframe(const Scenario& sc, const Pair& p)
{
    ASSERT_TRUE(p.error.empty()) << p.error;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p.r[i].ok) << sc.name << " machine " << i << ": " << p.r[i].error << "\n" << tail(p.log[i]);
    const uint32_t from = p.r[0].keyframe_through;
    ASSERT_GT(from, 0u) << sc.name << tail(p.log[0]);
    EXPECT_EQ(p.r[1].keyframe_through, from) << sc.name << tail(p.log[1]);
    ASSERT_EQ(p.r[0].final, p.r[1].final) << sc.name;
    for (auto& [t, d] : p.r[0].digest)
        if (t > from && p.r[1].digest.count(t)) {
            EXPECT_EQ(d, p.r[1].digest.at(t)) << sc.name << " tick " << t;
        }
    for (auto& [t, u] : p.r[0].used)
        if (t > from && p.r[1].used.count(t)) {
            EXPECT_TRUE(p.r[1].used.at(t) == u) << sc.name << " inputs of tick " << t;
        }
    EXPECT_TRUE(p.r[0].raw == p.r[1].raw) << sc.name << ": the two machines' final states differ";
}

// After a movie, seat 0 heals a fork of the ledgers with a keyframe episode: both machines load
// seat 0's snapshot at the load tick, checked by a probe of its bytes. The peer that holds the same
// bytes seals its own (a fork that came later, without a wrong input). A misprediction found while
// the movie played cannot be rewound (no episode begins inside the media windows): the ledgers fork
// after it and the keyframe, whose bytes the peer does not hold, is sent and installed. A keyframe
// that arrives cut short is refused and the fork healed by the next one.
struct MediaHeal {
    const char* name;
    bool mispredict;
    bool cut = false;  // the first keyframe reaches seat 1 cut short
    bool lose_commit = false;  // seat 0 never gets seat 1's frame commit of the tick before the fork
};

void heal_after_media(const std::vector<MediaHeal>& cases)
{
    for (const MediaHeal& c : cases) {
        Scenario sc;
        sc.name = c.name;
        sc.fixture = "pad_media";
        sc.hold[0] = 0;
        sc.seed = 29;
        sc.wait_inputs_through = 29;
        sc.end = 160;
        sc.budget_ms = 240000;
        sc.commit_every_tick = true;
        sc.heal_forks = true;
        if (c.mispredict) {
            sc.hold[1] = 36;
            sc.freeze_after = 36;
            sc.late_from = 36;
            sc.late_until = 40;
            // Held until the peer's machine has run into the movie (from about tick 42) and waits
            // there for it: this machine may run two ticks past where the peer waits.
            sc.late_own_until = 45;
            sc.faults[1].cut_first_transfer = c.cut;
        } else {
            sc.hold[1] = 0;
            sc.late_seat = -1;
            sc.late_from = 0;
            sc.faults[1].poke_ram_at = 70;
            if (c.lose_commit) {
                sc.faults[0].lose_commits_from = 69;
                sc.faults[0].lose_commits_to = 70;
            }
        }
        const Pair p = run_pair(sc);
        if (c.mispredict) {
            expect_alike_after_keyframe(sc, p);
        } else {
            expect_converged(sc, p);
        }
        const std::string &host = p.log[0], &guest = p.log[1];
        if (c.mispredict) {
            EXPECT_GE(count_of(host, "velmora: rb begin REFUSED mismatch=36 — FMV lockstep"), 1u) << c.name << tail(host);
        }
        // Every episode is a heal keyframe episode: none begins into the media.
        EXPECT_GE(count_of(host, "velmora: rb begin post-FMV heal KF "), 1u) << c.name << tail(host);
        EXPECT_EQ(count_of(host, "velmora: rb begin epoch="), count_of(host, "velmora: rb begin post-FMV heal KF "))
            << c.name << tail(host);
        EXPECT_GE(count_of(host, "velmora: rb MEDIA-KF probe load="), 1u) << c.name << tail(host);
        EXPECT_GE(count_of(guest, "media_kf=1"), 1u) << c.name << tail(guest);
        if (!c.mispredict) {
            EXPECT_GE(count_of(guest, "velmora: netplay MEDIA-KF probe — match"), 1u) << c.name << tail(guest);
            EXPECT_GE(count_of(host, "velmora: rb MEDIA-KF hash match load="), 1u) << c.name << tail(host);
            EXPECT_EQ(count_of(host, "MEDIA-KF transfer start"), 0u) << c.name << tail(host);
        } else {
            EXPECT_GE(count_of(guest, "velmora: netplay MEDIA-KF probe — miss"), 1u) << c.name << tail(guest);
            EXPECT_GE(count_of(host, "velmora: rb MEDIA-KF transfer start load="), 1u) << c.name << tail(host);
            EXPECT_GE(count_of(guest, "velmora: rb MEDIA-KF installed load="), 1u) << c.name << tail(guest);
        }
        if (!c.cut) {
            EXPECT_EQ(count_of(guest, "MEDIA-KF install reject"), 0u) << c.name << tail(guest);
            continue;
        }
        // The keyframe cut short is refused before anything is installed and its episode ends; the
        // fork stays, and a later heal sends the keyframe again, whole.
        const size_t reject = guest.find("velmora: rb MEDIA-KF install reject load=");
        ASSERT_NE(reject, std::string::npos) << tail(guest);
        EXPECT_NE(guest.find(" — section", reject), std::string::npos) << tail(guest);
        EXPECT_NE(guest.find("episode ABORT — MEDIA-KF install integrity reject", reject), std::string::npos)
            << tail(guest);
        EXPECT_EQ(guest.rfind("velmora: rb MEDIA-KF installed load=", reject), std::string::npos) << tail(guest);
        EXPECT_NE(guest.find("velmora: rb MEDIA-KF installed load=", reject), std::string::npos) << tail(guest);
        EXPECT_EQ(count_of(guest, "MEDIA-KF install reject"), 1u) << tail(guest);
        EXPECT_GE(count_of(host, "velmora: rb MEDIA-KF transfer start load="), 2u) << tail(host);
    }
}

// With the CD bisect diagnostic on, a machine that resumes into the movie after an episode arms the
// bisect window at its tick; a resume outside media and drive reads arms nothing.
TEST(RbEpisodeMedia, AResumeIntoTheMovieArmsTheCdBisect)
{
    Scenario sc;
    sc.name = "cd bisect";
    sc.fixture = "pad_media";
    // A misprediction inside the movie: the heal after it resumes both machines into the movie.
    sc.hold[0] = 0;
    sc.hold[1] = 36;
    sc.freeze_after = 36;
    sc.late_from = 36;
    sc.late_until = 40;
    sc.late_own_until = 45;
    sc.seed = 29;
    sc.wait_inputs_through = 29;
    sc.end = 160;
    sc.budget_ms = 240000;
    sc.commit_every_tick = true;
    sc.heal_forks = true;
    setenv("PSX_RB_CD_BISECT", "1", 1);
    const Pair p = run_pair(sc);
    unsetenv("PSX_RB_CD_BISECT");
    expect_alike_after_keyframe(sc, p);
    size_t in_media = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string& log = p.log[i];
        for (size_t at = log.find("velmora: rb flush_resume pc="); at != std::string::npos;
             at = log.find("velmora: rb flush_resume pc=", at + 1)) {
            const std::string line = log.substr(at, log.find('\n', at) - at);
            const bool media = line.find(" media=1 ") != std::string::npos || line.find(" cd_reading=1 ") != std::string::npos;
            // The arm line follows at once, after the switch's own line the first time.
            const size_t end1 = log.find('\n', at), end3 = log.find('\n', log.find('\n', end1 + 1) + 1);
            const std::string after = log.substr(end1 + 1, end3 == std::string::npos ? std::string::npos : end3 - end1);
            const bool armed = after.find("velmora: rb CD bisect arm sim=") != std::string::npos;
            EXPECT_EQ(armed, media) << line << tail(log);
            in_media += media;
        }
    }
    EXPECT_GE(in_media, 1u) << tail(p.log[0]);
}

TEST(RbEpisodeMedia, AForkAfterMediaIsHealedByAKeyframeEpisode)
{
    heal_after_media({{"keyframe matches", false}, {"keyframe sent", true}});
}

// The commit lost just before the fork leaves a gap in seat 0's ledger below it: the fork is still
// seen past the gap and healed.
TEST(RbEpisodeMedia, AForkJustPastALostFrameCommitIsStillHealed)
{
    heal_after_media({{"commit lost before the fork", false, false, true}});
}

TEST(RbEpisodeMedia, AKeyframeCutShortIsRefusedAndTheNextHeals)
{
    heal_after_media({{"keyframe cut short", true, true}});
}

// Seat 1 falls silent (nothing but its inputs and frame commits goes out) from its first message
// of the heal keyframe episode for longer than the keyframe's ready budget, so the answer to seat
// 0's keyframe probe never comes. Seat 0's wait counts from its probe and ends the episode while
// seat 1 is still silent; seat 1 realigns to the load tick it holds and the fork is mended. The
// wait must not start again while only seat 0's own unanswered probe keeps the state channel busy.
TEST(RbEpisodeMedia, AKeyframeProbeThePeerNeverAnswersTimesTheEpisodeOut)
{
    Scenario sc;
    sc.name = "keyframe probe never answered";
    sc.fixture = "pad_media";
    sc.hold[0] = sc.hold[1] = 0;
    sc.seed = 29;
    sc.wait_inputs_through = 29;
    sc.end = 160;
    sc.budget_ms = 60000;
    sc.commit_every_tick = true;
    sc.heal_forks = true;
    sc.late_seat = -1;
    sc.late_from = 0;
    sc.faults[1].poke_ram_at = 70;
    sc.faults[1].silent_from_first_episode_send = true;
    sc.faults[1].silent_for_ms = 6000;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    const std::string &host = p.log[0], &guest = p.log[1];
    EXPECT_EQ(count_of(host, "velmora: rb MEDIA-KF wait timeout load=64 "), 1u) << tail(host);
    EXPECT_EQ(count_of(guest, "velmora: rb episode ABORT — peer abort epoch="), 1u) << tail(guest);
}

}  // namespace

namespace {

// The frame digests after tick 16 are lost (for good on the way to machine 1), so the only agreed
// snapshot is that of tick 16 when seat 1's late input at 130 is found wrong, and machine 1 has run
// far enough ahead that its history has reused the entries of ticks 16 to 20 for ticks 144 to 148.
// An episode loading 16 would replay machine 1's own seat on idle rows it invents for them (and
// lose its rows of 144 on): the follow is refused and the initiator mends its misprediction by
// going back to 16 and running on live.
TEST(RbEpisode, AnEpisodeNeverReplaysLocalInputsTheHistoryHasReused)
{
    Scenario sc;
    sc.name = "local inputs aged out";
    sc.hold[0] = 0;
    sc.hold[1] = 130;
    sc.freeze_after = 130;
    sc.seed = 29;
    sc.late_from = 130;
    sc.late_until = 136;
    sc.late_own_until = 146;
    sc.wait_inputs_through = 120;
    sc.end = 170;
    sc.budget_ms = 120000;
    sc.faults[0].lose_commits_from = 17;
    sc.faults[0].lose_commits_to = 170;
    sc.faults[1].lose_commits_from = 17;
    sc.faults[1].lose_commits_to = 170;
    const Pair p = run_pair(sc);
    expect_converged(sc, p);
    EXPECT_GE(count_of(p.log[1], "velmora: rb follow REFUSED epoch=8 load=16 — local inputs from 16 aged out"), 1u)
        << tail(p.log[1]);
}

}  // namespace
