// The turns of a translated loop that loads and neither stores nor calls, made as counts alone
// once a turn left the machine as it found it (a guest polling RAM for what a device, an interrupt
// or the host writes).
#pragma once

#include "psx/jit.h"

#include <stdint.h>

// What a turn of the loop found at its fixed point does to the cycle model: onto a running batch
// that it does not fill, `cycles`. One that fills it, or begins one: the turns seen beginning at a
// batch `batch` under a limit `limit` (`seen` set), kept by the batch's low bits: the count moved
// by `head` (the batch and the charges up to the one that filled it), and a new batch began with
// the rest, `tail`, under `new_limit` (none when the last charge filled it: both 0), the count it
// left at least PSX_CYC_BATCH_MAX short of the device deadline.
struct JitPollFill {
    uint32_t seen, batch, limit, head, tail, new_limit;
};
constexpr uint32_t kJitPollFills = 64;  // a batch never holds more than PSX_CYC_BATCH_MAX
struct JitPollPlan {
    uint32_t cycles;
    JitPollFill fills[kJitPollFills];
};

// Turn ends the code passes by before it takes one to jit_poll_turn again (counted down by the
// code): loops that never settle are looked at ever less often, up to one turn end in 256.
extern "C" uint32_t g_jit_poll_wait;

// At the end of a turn of jr's block that called nothing, with `frame` the body's flags as the
// turn leaves them and `turn_insns` the instructions a turn counts: the plan of the turns that
// follow once this turn and the one before it began and ended in the same state (the context, the
// run and the flags the same), with the turn's cycles known; else null, this turn's end kept for
// the next one to compare with.
extern "C" const JitPollPlan* jit_poll_turn(JitRun* jr, uint32_t frame, uint32_t turn_insns);

// After turns made from a plan: their end is kept as a turn's end. `at_roll`: they stopped at a
// batch the plan does not know how to fill, and the plan stays for the turn the code makes; else
// the code goes on where anything may change, and the plan is dropped.
// `turns`: the turns made.
extern "C" void jit_poll_made(JitRun* jr, uint32_t frame, uint32_t at_roll, uint32_t turns);

// The runs of turns made from plans (and their turns) since the start.
extern "C" uint64_t jit_poll_runs(uint64_t* turns);
