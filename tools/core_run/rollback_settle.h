// The end of a rollback match: when the result of its last tick can no longer change.
#pragma once

#include <cstdint>

namespace velmora::tools {

struct RollbackEndView {
    uint32_t last = 0;              // the match's last tick
    uint32_t sim = 0;               // the tick this machine runs next
    bool local_held = false;        // this machine holds its digest of the last tick
    bool local_sent = false;        // ... and sent it to the peer, the tick's inputs all confirmed
    bool digests_agree = false;     // both machines hold the same digest of the last tick
    bool sent_agree = false;        // the peer's last digest of it equals the one we sent
    bool sent_latched = false;      // ... the one we sent before an episode dropped it
    bool sent_kept = false;         // our digest of it went out on this timeline, though dropped since
    bool episode_running = false;   // an episode, a snapshot load or a replay is in progress
    bool episode_active = false;    // ... and it is an episode with a known mismatch tick
    uint32_t episode_mismatch = 0;  // the first tick the episode corrects
};

// Nothing that runs can change the last tick: no episode runs and this machine is past the last
// tick, or the running episode corrects only ticks after it (its replay may pass through the last
// tick again, with the inputs it had).
inline bool rollback_last_tick_final(const RollbackEndView& v)
{
    if (!v.episode_running)
        return v.sim > v.last;
    return v.episode_active && v.episode_mismatch > v.last;
}

// Settled once both machines agree on the last tick and nothing can change it. A digest we sent
// was of the tick run with its inputs all confirmed: a replay through the tick (a catch-up after a
// load below it) runs those same inputs, so the peer's equal digest settles the tick even then,
// and even once an episode's load dropped it from the ledger.
inline bool rollback_last_tick_settled(const RollbackEndView& v)
{
    return v.sent_agree || (v.digests_agree && rollback_last_tick_final(v));
}

// The peer left before this machine saw its digest of the last tick: the peer leaves as soon as it
// holds ours, and its own may have been lost on the way or dropped with the ledger by a later
// episode (ours may then wait to go out again behind that episode's replay). The result stands as
// this machine has it when nothing can change its last tick, or when its digest of the tick went
// out with the tick's inputs all confirmed: a replay through the tick runs those same inputs.
// Otherwise the match ends without one.
inline bool rollback_result_stands_at_peer_exit(const RollbackEndView& v)
{
    return v.local_sent || rollback_last_tick_final(v);
}

// Our digest of the last tick is sent again (a frame commit travels once and may be lost) only
// once it went out, with the tick's inputs all confirmed. Held but not sent, it may be of a tick
// run on a guess whose real input has not come yet: sent, the peer sees a fork that the tick's
// replay then mends, though nothing can change the tick as far as this machine knows yet.
// One that went out is sent again though an episode's load dropped it since: this machine may
// settle on it and leave while the peer, following that episode, still waits for it.
inline bool rollback_resend_last_digest(const RollbackEndView& v) { return v.local_sent || v.sent_kept; }

}  // namespace velmora::tools
