// Two machines running one guest with their own rollback engines, linked over a datagram socket
// pair that can delay, drop, duplicate and reorder what it carries; and a reference machine fed a
// given input timeline. Shared by the episode tests and the episode benchmark.
#pragma once

#include "psx/sio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RNetInputRow;

namespace velmora::test::rb_pair {

struct Faults {
    double loss = 0, dup = 0, reorder = 0;
    int lat_lo_ms = 0, lat_hi_ms = 0;
    int drop_first_begin = 0;  // BEGINs (sync kind 1) dropped on arrival
    int drop_first_post = 0;
    bool corrupt_first_baseline = false;  // the first baseline this side sends carries a wrong digest
    int64_t silent_from_ms = -1, silent_for_ms = 0;  // rollback control sends dropped for a while
    bool silent_from_first_episode_send = false;       // ... starting with this side's first episode message
    bool drop_extensions = false;  // an epoch's later BEGINs and seal rows past its first target dropped on arrival
    uint32_t lose_commits_from = 0, lose_commits_to = 0;  // the peer's frame commits of these ticks [from, to) lost
    // The peer's input rows of these ticks [from, to) are lost while this machine runs below `to`:
    // only the peer's seal rows bring them to an episode over them.
    uint32_t lose_inputs_from = 0, lose_inputs_to = 0;
    // Once, when this machine first runs this tick live, a word of guest RAM changes: the machines
    // fork without a wrong input, as a platform's media playback may make them (0: never).
    uint32_t poke_ram_at = 0;
    // The first state transfer this side receives arrives with only its first half.
    bool cut_first_transfer = false;
    // When this side first sends a BEGIN of its own epoch, the last BEGIN of the peer's it took
    // arrives again, as a retransmission held up on the link would.
    bool stale_begin_on_own_begin = false;
    // Over this machine's first episode nothing of the peer's that would end or verify it arrives
    // (its POSTs, RESOLVED ticks, frame digests, COMMITs and ABORTs): the peer may leave that
    // episode while this machine still runs it.
    bool deaf_to_first_episode_end = false;
};

// A seat's input in the bytes of its history row: the sticks' first two bytes are offsets from
// the centre, as the session stores them.
struct Pad {
    uint16_t buttons = 0xFFFF;
    uint8_t x = 0x80, y = 0x80, mode = SIO_PAD_DIGITAL, a3 = 0x80, a4 = 0x80;
    bool operator==(const Pad&) const = default;
};

RNetInputRow to_row(const Pad& p, uint32_t tick);
Pad to_pad(const RNetInputRow& r);
// Each seat's buttons change every `hold` ticks (seeded), so a late input is a wrong prediction.
Pad script(uint32_t seed, uint32_t hold, uint32_t seat, uint32_t tick);

struct Scenario {
    const char* name;
    uint32_t end = 80;        // both machines stop before running this tick
    uint32_t hold[2] = {1, 1};  // ticks per input change of each seat (0: never changes)
    uint32_t seed = 1;
    // Seat `late_seat` holds back its inputs from tick late_from until the peer reached late_until.
    int late_seat = 1;
    uint32_t late_from = 30, late_until = 36;
    // ... and until its own machine reached this tick too (0: no such wait).
    uint32_t late_own_until = 0;
    // Ticks up to this one run only with the peer's input in (later ones may be predicted).
    uint32_t wait_inputs_through = 8;
    // A second hold-back from this tick until the peer reached late2_until (0: none), of
    // late2_seat (-1: late_seat).
    uint32_t late2_from = 0, late2_until = 0;
    int late2_seat = -1;
    // ... or instead until the peer's first episode has ended there.
    bool late2_until_peer_first_over = false;
    // Both seats hold back their inputs over the same ticks (dual initiation).
    bool both_late = false;
    Faults faults[2];
    // From this tick on the pads stay as they are (0: they keep changing).
    uint32_t freeze_after = 0;
    // Bound the run's wall time (the engine's time-outs are real milliseconds).
    int64_t budget_ms = 15000;
    // Both machines begin their first episode at the same wall-clock instant, agreed over the
    // link once each has seen its misprediction, so that their BEGINs cross whatever the pace.
    bool barrier_first_begin = false;
    // Over the first episode an engine sees none of the peer's inputs past the episode's target
    // until it holds its tip, and the engines' clocks stand still over it until the initiator's
    // engine has taken the next misprediction.
    bool barrier_first_tip_hold = false;
    const char* fixture = "pad_frames";
    // Every tick run live sends its digest as the session's frame commits do, not only the ticks
    // that ran with the peer's inputs, so the ledgers see where the machines fork.
    bool commit_every_tick = false;
    // Seat 0 answers a fork of the ledgers that lasts with a heal keyframe episode, as the
    // session's fork recovery does.
    bool heal_forks = false;
    // From the end of the first episode the engines' clocks stand still until the machine reaches
    // this tick or another episode begins (0: never): the machines run their ticks far faster
    // than the engines' time-outs count.
    uint32_t clock_still_after_first_until = 0;
};

Pad sc_script(const Scenario& sc, uint32_t seat, uint32_t tick);

struct Result {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> raw;
    std::map<uint32_t, uint32_t> digest;   // tick finished -> core digest
    std::map<uint32_t, std::array<Pad, 2>> used;  // tick -> pads it ran with
    uint32_t episodes = 0;
    uint64_t replayed = 0;
    uint32_t final = 0;  // the tick the machine stopped before
    uint32_t keyframe_through = 0;  // the newest load tick a media keyframe settled (0: none)
    uint32_t first_mismatch = 0;    // the mismatch tick the engine reported in its first episode (0: none)
};

struct Pair {
    Result r[2];
    std::string log[2];
    std::string error;  // a machine that did not exit cleanly
};

// Forks the two machines; each writes its result and its log to files the parent reads.
Pair run_pair(const Scenario& sc);
// One machine fed these inputs for every tick before end, from the start.
Result run_reference(const Scenario& sc, const std::map<uint32_t, std::array<Pad, 2>>& inputs, uint32_t end);
size_t count_of(const std::string& text, const char* what);
std::string tail(const std::string& s);

}  // namespace velmora::test::rb_pair
