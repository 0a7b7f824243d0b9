// The end of a rollback match: when the result of its last tick can no longer change.
#pragma once

#include <cstdint>

namespace velmora::tools {

struct RollbackEndView {
    uint32_t last = 0;              // the match's last tick
    uint32_t sim = 0;               // the tick this machine runs next
    bool digests_agree = false;     // both machines hold the same digest of the last tick
    bool episode_running = false;   // an episode, a snapshot load or a replay is in progress
    bool episode_active = false;    // ... and it is an episode with a known mismatch tick
    uint32_t episode_mismatch = 0;  // the first tick the episode corrects
};

// Settled once both machines agree on the last tick and nothing can change it: no episode runs and
// this machine is past the last tick, or the running episode corrects only ticks after it (its
// replay may pass through the last tick again, with the inputs it had).
inline bool rollback_last_tick_settled(const RollbackEndView& v)
{
    if (!v.digests_agree)
        return false;
    if (!v.episode_running)
        return v.sim > v.last;
    return v.episode_active && v.episode_mismatch > v.last;
}

}  // namespace velmora::tools
