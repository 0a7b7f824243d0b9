// The runner's end of a rollback match: the last tick's result is final once both machines agree on
// it and no episode can change it.
#include "rollback_settle.h"

#include <gtest/gtest.h>

using velmora::tools::rollback_last_tick_settled;
using velmora::tools::RollbackEndView;

namespace {

struct Case {
    const char* what;
    RollbackEndView view;
    bool settled;
};

constexpr uint32_t kLast = 599;

RollbackEndView view(uint32_t sim, bool agree, bool running, bool active, uint32_t mismatch)
{
    RollbackEndView v;
    v.last = kLast;
    v.sim = sim;
    v.digests_agree = agree;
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(rollback_last_tick_settled(c.view), c.settled) << c.what;
}
