// Host code for hot interpreter blocks: a block that has run often enough is translated to x86-64
// and its body then runs as that code, with the interpreter's results. The translation follows
// the block loop's own rules (cycle steps, execution marks, instruction cache, rewritten words),
// so the interpreter can take over at any word; words that call out of the CPU run through the
// interpreter's own path for that word.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CPUState;
struct InterpBlock;
struct InterpBlockInsn;

// PSX_JIT=0 turns translation off for the run (read once); tests switch it with these.
extern int32_t g_psx_jit_enabled;
// Runs of a block before it is translated. With g_psx_jit_adaptive (the default) only bodies
// that gain from it are translated, and blocks must run longer while translations are mostly
// dropped before they paid for themselves (code rewritten soon); without it every block is
// translated at the threshold (tests).
extern uint32_t g_psx_jit_threshold;
extern int32_t g_psx_jit_adaptive;

// Execution marks set ahead of the words that set them as they run: those of `block`'s words
// [from, to), in its turn that began after `done` words of the line, at marks generation `gen`;
// `before` holds what they were until then (bit k: word k) and `page` the page's bit. In such a
// turn the interpreter's steps the code calls mark what they run, and a turn that stops before
// `to` puts back the marks of the words it did not run.
typedef struct JitMarks {
    const struct InterpBlock* block;
    uint32_t done, gen, from, to, before;
    uint8_t page;
} JitMarks;

// What the block loop hands the translated body and what it hands back.
typedef struct JitRun {
    struct CPUState* ctx;
    const struct InterpBlock* block;
    const uint8_t* src;    // RAM holding the block's first word
    const uint32_t* words; // the body's words as translated (set by psx_jit_run_body)
    uint32_t slot;         // the block's slot (set by psx_jit_run_body)
    uint32_t covered_gen;  // the execution-marks generation the block's marks were found at
    uint8_t quiet;         // the block loop's knowledge of the cycle step, kept up to date
    uint8_t cover, cached; // set when the body stopped because they changed (0, 1 until then)
    uint8_t covered;
    int32_t r;             // non-zero: the word at the returned index ended the line with this
    // The line around the block: the caller's chain (null: the line ends at every transfer), the
    // words the line ran before the current turn of the block, and its budget.
    struct InterpChain* chain;
    uint32_t done, budget, stop;
    // The code can go on into other translated blocks: block, src, words and slot are then the
    // block run last, and the returned words are that block's.
    uint8_t moved;    // the closing transfer ran too (its result 1), after the returned words
    uint8_t chained;  // the line went on at ctx->pc; `done` counts everything run
    // Set when the block was entered from translated code under the run loop's own chain rule,
    // every test of it passed; the block's code keeps it while it calls nothing.
    uint8_t calm;
    // With calm: the interrupt check made on the way in ran the quiet check's tests and found
    // them passing.
    uint8_t steady;
    // The marks set last ahead of their words (block null: none).
    JitMarks marks;
    // The line's choice of the precision hooks: it goes on only into code translated for it.
    uint8_t pgxp;
    // The words done, the next block's body with them, up to which neither the budget nor the
    // instruction count's yields or guard can stop the line (0: not worked out yet). Worked out by
    // the chain step from what the line's chain and budget fix, and the words done then.
    uint32_t room;
} JitRun;

typedef struct JitStats {
    // declined: bodies left to the interpreter, mostly words translated code would call it for.
    // turns: blocks entered from translated code without returning to the block loop.
    uint64_t translated, entered, words, flushes, refused, declined, turns;
    uint64_t code_bytes;
    // polls: runs of a polling loop's turns made as counts alone at its fixed point; poll_turns:
    // the turns they made.
    uint64_t polls, poll_turns;
    // ring_turns: turns of rings of blocks made with their guest registers held across them;
    // ring_inner_turns: the turns of such a ring's block looping on itself made with them.
    uint64_t ring_turns, ring_inner_turns;
    // epochs_kept: bodies entered anew that went on in the last epoch begun, nothing its exits were
    // found by having moved since.
    uint64_t epochs_kept;
} JitStats;

// Whether translation is possible on this host and switched on.
int psx_jit_active(void);
// Whether this build can translate on this host at all (the switch aside).
int psx_jit_available(void);
// The block in slot `slot` was decoded anew at pc: what it runs as is looked up again.
void psx_jit_block_built(uint32_t slot, uint32_t pc);
// Per block slot, for the block loop: 0 once the block decoded there was found not worth
// translating (nothing more is asked until the slot is decoded anew); n > 1: the block runs n - 1
// more times before its translation is looked for; 1: ask psx_jit_ready.
extern uint8_t g_psx_jit_slot_live[];
// Whether the block in `slot` runs as translated code now; otherwise the run is counted and the
// block translated once it is hot (and worth it).
int psx_jit_ready(uint32_t slot, const struct InterpBlock* block);
// Runs the body (every word before the closing transfer) of the ready block in `slot` as host
// code. Returns the words completed; 0 with run->r 0 when the interpreter runs the block itself.
uint32_t psx_jit_run_body(uint32_t slot, JitRun* run);
// Drops every translation (and the code memory's contents): only where no translated body runs.
void psx_jit_flush(void);
// A jump to a restart point in the frame at `frame` left every body entered further down this
// fiber's stack: none of them can be returned into, so none keeps the code memory from being
// reused once it is full.
void psx_jit_left_below(const void* frame);
// The choice of the precision hooks (on: translated code tells them of every word they follow, as
// the block loop's steps do) the current translations were made with. A line that makes the other
// choice asks psx_jit_pgxp_mode, which makes that choice's translations the current ones (each
// choice keeps its own, in one code memory); 1 when the line may run translated code.
extern int32_t g_psx_jit_pgxp;
int psx_jit_pgxp_switch(int pgxp);
static inline int psx_jit_pgxp_mode(int pgxp) { return g_psx_jit_pgxp == pgxp || psx_jit_pgxp_switch(pgxp); }
JitStats psx_jit_stats(void);

// The interpreter's parts that translated code calls (runtime/core/interp_run.cpp): a block word
// run by the block loop's own step (marks known set, cache known hit), the cycle step of a word, a
// store, and whether the next step is a plain one-cycle batch charge.
int interp_block_word(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, bool* quiet);
void interp_block_step(struct CPUState* ctx, uint32_t deps, bool* quiet);
// A store's effect after its cycle step (address errors raised as the block loop raises them).
int interp_block_store(struct CPUState* ctx, uint32_t pc, uint32_t word);
// The store in the delay slot of the branch at branch_pc, after the slot's cycle step: its address
// error is raised in the delay slot.
int interp_block_slot_store(struct CPUState* ctx, uint32_t branch_pc, uint32_t word);
bool interp_cyc_quiet(const struct CPUState* ctx);
// The precision hook of pure word `word` made before its register is written (the context still
// holds its sources), with the result it writes; returns the result.
uint32_t interp_pgxp_alu(struct CPUState* ctx, uint32_t word, uint32_t result);
// A block's closing branch or jump with its decoded delay slot, whole or after its cycle step.
// With cover, the transfer and its slot get their marks as they run (a turn whose marks were set
// ahead).
int interp_block_transfer(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask,
                          const struct InterpBlockInsn* slot, bool cover, bool* quiet);
// A closing JAL or JALR as interp_block_transfer makes it, when the block loop would make the call in
// line; otherwise -1 with nothing done (the loop's plain path makes it).
int interp_block_call(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, const struct InterpBlockInsn* slot,
                      bool cover, bool* quiet);
// Whether interp_block_call would make the closing call `word` at pc in line now, and no hook is to
// be told of its callee.
bool interp_call_in_line(struct CPUState* ctx, uint32_t pc, uint32_t word);
int interp_block_transfer_rest(struct CPUState* ctx, uint32_t pc, uint32_t word, const struct InterpBlockInsn* slot,
                               bool cover, bool* quiet);
// A closing JR after its cycle step: its address error, its slot and the jump.
int interp_block_jr_rest(struct CPUState* ctx, uint32_t pc, uint32_t word, const struct InterpBlockInsn* slot, bool cover,
                         bool* quiet);
// Sets the execution marks of block b's words from `from` on that a turn marks ahead (the body,
// the closing transfer and, unless it is a JR or JALR, its slot), as running them would, noting in
// *m what they were (m->done is the caller's).
void interp_block_mark(const struct InterpBlock* b, uint32_t from, JitMarks* m);
// Takes out of the bitmap the marks *m set ahead of its block's words from `from` on, those of
// words marked before staying, while their count is still m->gen: the marks the block loop would
// have before running those words. Returns what it took, for interp_block_marks_put.
uint64_t interp_block_marks_take(const JitMarks* m, uint32_t from);
// Sets again what interp_block_marks_take took, unless the page's marks were cleared since.
void interp_block_marks_put(const JitMarks* m, uint64_t taken);
// The block the block loop would run at pc now with its body whole (the fast path allowed there,
// the block decoded, its words known to carry their marks and hit the instruction cache, `left`
// words of budget and the line's end past its body), and its slot; null when the loop decides.
const struct InterpBlock* interp_block_enter(uint32_t pc, uint32_t stop, uint32_t left, uint32_t* slot);
// What interp_block_enter found for a target, with what it depended on: entering the same target
// again while none of that changed (no block decoded or dropped, marks and cache tags as they were,
// the fast path's switches off) tests only the budget.
typedef struct InterpBlockLink {
    uint32_t pc, stop, slot, body;
    uint32_t block_gen, clear_gen, icache_gen, ram_mask;
} InterpBlockLink;
// interp_block_enter through a link, which is set again when it no longer holds.
const struct InterpBlock* interp_block_link(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                            uint32_t* slot);
// interp_block_link, and also a block whose marks are not all set while its words all still are
// those decoded, with *unmarked set (its turn then has its marks set ahead: interp_block_mark); no
// link is set for such a block.
const struct InterpBlock* interp_block_link_unmarked(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                                     uint32_t* slot, uint8_t* unmarked);

#ifdef __cplusplus
}
#endif
