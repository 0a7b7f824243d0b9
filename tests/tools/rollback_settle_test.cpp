// The runner's end of a rollback match: the last tick's result is final once both machines agree on
// it and no episode can change it.
#include "rollback_settle.h"

#include <gtest/gtest.h>

using velmora::tools::rollback_last_tick_settled;
using velmora::tools::rollback_resend_last_digest;
using velmora::tools::rollback_result_stands_at_peer_exit;
using velmora::tools::RollbackEndView;

namespace {

struct Case {
    const char* what;
    RollbackEndView view;
    bool expected;
};

constexpr uint32_t kLast = 599;

RollbackEndView view(uint32_t sim, bool agree, bool running, bool active, uint32_t mismatch, bool held = true,
                     bool sent = false, bool sent_agree = false)
{
    RollbackEndView v;
    v.last = kLast;
    v.sim = sim;
    v.local_held = held;
    v.local_sent = held && sent;
    v.sent_agree = v.local_sent && sent_agree;
    v.digests_agree = agree && held;
    v.episode_running = running;
    v.episode_active = active;
    v.episode_mismatch = mismatch;
    return v;
}

}  // namespace

TEST(RollbackSettle, TheLastTickIsFinalOnlyWhenAgreedAndNoEpisodeCanChangeIt)
{
    const Case cases[] = {
        {"agreed, idle past the last tick", view(600, true, false, false, 0), true},
        {"agreed, idle on the last tick", view(599, true, false, false, 0), false},
        {"not agreed yet", view(600, false, false, false, 0), false},
        // A fresh episode just past the last tick loaded a snapshot below it and replays.
        {"agreed, episode past the last tick, replaying below it", view(596, true, true, true, 600), true},
        {"agreed, episode past the last tick, at its tip", view(602, true, true, true, 600), true},
        {"agreed, episode that corrects the last tick", view(596, true, true, true, 599), false},
        {"agreed, episode that corrects an earlier tick", view(601, true, true, true, 590), false},
        {"agreed, a realign without an episode", view(596, true, true, false, 0), false},
        {"not agreed, episode past the last tick", view(596, false, true, true, 600), false},
        // The digest we sent was of the tick with its inputs confirmed: a replay runs them again.
        {"sent and agreed, catch-up episode through the last tick", view(597, false, true, true, 597, true, true, true),
         true},
        {"sent and agreed, a realign below the last tick", view(597, false, true, false, 0, true, true, true), true},
        {"sent, the peer's digest differs", view(600, false, true, true, 597, true, true, false), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rollback_last_tick_settled(c.view), c.expected) << c.what;
}

// The peer leaves as soon as it holds our digest of the last tick; its own copy may have been lost on
// the way, or dropped with the ledger when a later episode loaded a snapshot below the last tick.
TEST(RollbackSettle, WhenThePeerLeftUnconfirmedOurResultStandsOnlyIfNothingCanChangeIt)
{
    const Case cases[] = {
        // A fresh episode for the tick after the last began as the peer left.
        {"episode past the last tick, its load pending", view(600, false, true, true, 600), true},
        {"episode past the last tick, replaying below it", view(597, false, true, true, 600), true},
        {"idle past the last tick", view(600, false, false, false, 0), true},
        {"confirmed anyway", view(600, true, true, true, 600), true},
        {"episode past the last tick, our replayed digest not out yet", view(600, false, true, true, 600, false), true},
        {"idle on the last tick", view(599, false, false, false, 0), false},
        {"episode that corrects the last tick", view(597, false, true, true, 599), false},
        {"episode that corrects an earlier tick", view(601, false, true, true, 590), false},
        {"a realign without an episode", view(597, false, true, false, 0), false},
        // Our digest went out with the tick's inputs confirmed: a catch-up replay runs them again.
        {"sent, catch-up episode through the last tick", view(597, false, true, true, 597, true, true), true},
        {"sent, a realign below the last tick", view(597, false, true, false, 0, true, true), true},
        {"sent, idle on the last tick", view(599, false, false, false, 0, true, true), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rollback_result_stands_at_peer_exit(c.view), c.expected) << c.what;
}

// The last tick run on a guess whose real input has not come: this machine is past it and idle, so
// nothing it knows of can change the tick yet, but its digest is not the tick's result until the
// input confirms it. Only a digest that went out is sent again.
TEST(RollbackSettle, OnlyADigestOfTheLastTickThatWentOutIsSentAgain)
{
    const Case cases[] = {
        {"held, idle past the last tick, inputs not confirmed", view(600, false, false, false, 0), false},
        {"held, episode past the last tick", view(600, false, true, true, 600), false},
        {"not held", view(600, false, false, false, 0, false), false},
        {"sent, idle past the last tick", view(600, false, false, false, 0, true, true), true},
        {"sent, a realign below the last tick", view(597, false, true, false, 0, true, true), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rollback_resend_last_digest(c.view), c.expected) << c.what;
}

// Settled on the peer's digest equal to the one we sent, then an episode at the last tick loaded
// below it and dropped ours from the ledger: this machine leaves, and the peer, following that
// episode, has ours only if it is sent again. Sent once, it goes out again while dropped; one
// never sent still does not.
TEST(RollbackSettle, ADigestThatWentOutIsSentAgainThoughAnEpisodeDroppedIt)
{
    RollbackEndView dropped = view(599, false, true, true, 599, false);
    dropped.sent_kept = true;
    dropped.sent_agree = dropped.sent_latched = true;
    ASSERT_TRUE(rollback_last_tick_settled(dropped));
    EXPECT_TRUE(rollback_resend_last_digest(dropped)) << "settled on it, dropped by an episode at the last tick";

    RollbackEndView idle = view(600, false, false, false, 0, false);
    idle.sent_kept = true;
    EXPECT_TRUE(rollback_resend_last_digest(idle)) << "dropped, idle past the last tick";

    EXPECT_FALSE(rollback_resend_last_digest(view(599, false, true, true, 599, true)))
        << "held, never sent, episode at the last tick";
}
