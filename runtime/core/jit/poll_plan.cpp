// The fixed point of a polling loop's turn (poll_plan.h). A turn is a function of the context, the
// run, the body's flags, the RAM it reads, the batch and its limit, the device deadline, and
// switches only a call out can change: when one turn maps the context, the run and the flags onto
// themselves, calling nothing and storing nothing, the next turn is the same turn while nothing
// is called. Its charges are learned from turns the code made: one onto a running batch it did
// not fill gives the turn's cycles, one that filled it gives where the count moves and what a new
// batch begins with, for a turn beginning at that batch under that limit.
#include "poll_plan.h"

#include "psx/cpu_state.h"
#include "psx/cycles.h"
#include "psx/interp.h"

#include <algorithm>
#include <cstring>

namespace {

struct TurnEnd {
    const InterpBlock* block = nullptr;  // null: none kept
    CPUState ctx;
    JitRun run;
    uint64_t insns = 0, count = 0;
    uint32_t batch = 0, limit = 0, frame = 0;
};

struct Poll {
    TurnEnd end;         // the last turn's end seen
    bool planned = false;  // plan holds for end.block at end's context, run and flags
    JitPollPlan plan{};
    uint32_t backoff = 0;  // the wait set after the last look that found no fixed point
    uint64_t runs = 0, turns = 0;
};
Poll s_poll;

// The run as the code reads it: the words done move by a turn.
bool same_state(const TurnEnd& e, const JitRun* jr, uint32_t frame)
{
    if (frame != e.frame || std::memcmp(&e.ctx, jr->ctx, sizeof e.ctx) != 0)
        return false;
    JitRun x;
    std::memcpy(&x, &e.run, sizeof x);
    x.done = jr->done;
    return std::memcmp(&x, jr, sizeof x) == 0;
}

void keep_end(TurnEnd& e, JitRun* jr, uint32_t frame)
{
    e.block = jr->block;
    std::memcpy(&e.ctx, jr->ctx, sizeof e.ctx);
    std::memcpy(&e.run, jr, sizeof e.run);
    e.insns = g_dirty_ram_insns_run;
    e.count = psx_cycle_count;
    e.batch = g_psx_cyc_batch;
    e.limit = g_psx_cyc_batch_limit;
    e.frame = frame;
}

}  // namespace

uint32_t g_jit_poll_wait = 0;

extern "C" const JitPollPlan* jit_poll_turn(JitRun* jr, uint32_t frame, uint32_t turn_insns)
{
    Poll& p = s_poll;
    TurnEnd& e = p.end;
    const uint64_t insns = g_dirty_ram_insns_run, count = psx_cycle_count;
    const uint32_t batch = g_psx_cyc_batch;
    // Only this turn ran since the end kept (the instruction count moved by one turn's, the words
    // done by one turn's), and it left the state it began in: a turn at the fixed point.
    const bool next_turn = e.block == jr->block && insns - e.insns == turn_insns && jr->done - e.run.done == turn_insns - 1;
    if (!next_turn || !same_state(e, jr, frame)) {
        p.planned = false;
        if (next_turn) {
            // The turn after the end kept does not settle it: wait longer before the next look,
            // which keeps the end the look after it compares with.
            p.backoff = std::min<uint32_t>(p.backoff * 2 + 1, 255);
            g_jit_poll_wait = p.backoff;
            e.block = nullptr;
        } else {
            keep_end(e, jr, frame);
            g_jit_poll_wait = 0;
        }
        return nullptr;
    }
    p.backoff = 0;
    g_jit_poll_wait = 0;
    if (e.batch != 0 && count == e.count && batch > e.batch) {
        // Onto a running batch that it did not fill: every such turn's charges are these.
        p.plan.cycles = batch - e.batch;
        if (!p.planned)
            for (JitPollFill& f : p.plan.fills)
                f.seen = 0;
        p.planned = true;
    } else if (p.planned && count - e.count >= e.batch && count - e.count - e.batch + batch == p.plan.cycles &&
               psx_next_service_cycle >= count + PSX_CYC_BATCH_MAX) {
        // It filled the batch (in line: it called nothing), or began a new one: the count took
        // the batch and the charges up to the one that filled it, a new batch the rest. Seen only
        // a whole batch short of the deadline, where every batch begun takes the largest limit,
        // and made again only there.
        JitPollFill& f = p.plan.fills[e.batch & (kJitPollFills - 1)];
        f = {1, e.batch, e.limit, uint32_t(count - e.count), batch, g_psx_cyc_batch_limit};
    }
    keep_end(e, jr, frame);
    return p.planned ? &p.plan : nullptr;
}

extern "C" void jit_poll_made(JitRun* jr, uint32_t frame, uint32_t at_roll, uint32_t turns)
{
    Poll& p = s_poll;
    g_jit_poll_wait = 0;
    p.runs += turns != 0;
    p.turns += turns;
    keep_end(p.end, jr, frame);
    p.planned = p.planned && at_roll != 0;
}

extern "C" uint64_t jit_poll_runs(uint64_t* turns)
{
    *turns = s_poll.turns;
    return s_poll.runs;
}
