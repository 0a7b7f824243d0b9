// The MIPS interpreter: one R3000 instruction at a time against the CPUState generated code uses,
// with the same cycle charging, the kernel/ROM load-delay slot and guest address errors.
#pragma once

#include <stdbool.h>
#include <stdint.h>

struct CPUState;

#ifdef __cplusplus
extern "C" {
#endif

// 1 while interpreted code runs.
extern int32_t g_dirty_interp_active;
// 0 generated code, 1 interpreting, 2 native shadow replay, 3 runtime code running a guest call
// through the dispatcher, 4 the GPU taking a GP0 word. Setters save and restore the previous value.
extern int32_t g_exec_phase;
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);

// The last refused instruction.
extern uint8_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_insns_run;
// Outcome of the last call run natively: 11 bail, 12 the callee left a resume address, 13 returned.
extern uint32_t g_nl_exit_code;

// 1 sends every instruction through the plain path with all its per-instruction hooks (the
// reference the fast path is tested against); 0, the default, lets interpreted runs take the
// fast path whenever no hook wants to see instructions.
extern int32_t g_interp_plain_stepping;

// One instruction with the mod hooks and the load-delay slot: 0 continue at *next, 1 continue at ctx->pc.
int exec_one_fetched(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);
int exec_one_fetched_inner(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched);
// The same instruction by the fast path when nothing needs the plain one: no mod, widescreen,
// PGXP or replay hook live, no late load pending and the code outside kernel RAM and ROM. Guest
// state, guest time and every counter end exactly as exec_one_fetched leaves them.
int exec_one_step(struct CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next);

// A straight line of fast-path instructions from pc in RAM, as the interpretation loop would run
// them one by one while each falls through to the next word of the same marked page, short of stop
// and of kernel RAM; a control transfer (with its delay slot) ends it. At most `budget`
// instructions are run; those that continued the line are counted in g_dirty_ram_insns_run and
// returned. `last` says whether one more was executed whose outcome (r, next, word at pc) the
// caller must handle itself, a refusal (g_unsupported_seen) included.
typedef struct InterpLineEnd {
    uint32_t pc, word, next;
    int r;
    bool executed;
} InterpLineEnd;
// A line that ends at a block's control transfer may also go on at the transfer's target without
// handing back, when `go_on` says so: it answers for the caller's whole handling of a transfer
// after `insns` instructions of its run (this one counted), and either does that handling in full
// (the transfer counted in g_dirty_ram_insns_run, the interrupt check at the target made) and
// returns true, or changes nothing and returns false, and the line hands the transfer back.
typedef struct InterpChain {
    bool (*go_on)(struct CPUState* ctx, uint32_t target, uint32_t insns, struct InterpChain* chain);
    uint32_t insns;   // instructions the caller's run made before the line
    uint32_t stop;
    bool no_handoff;
    uint32_t target;  // the last target the line went on at (0: none), set by go_on
} InterpChain;
uint32_t interp_run_line(struct CPUState* ctx, uint32_t pc, uint32_t budget, uint32_t stop, InterpLineEnd* last,
                         InterpChain* chain);
// A decoded block: the instructions from pc that the fast path runs, up to and including the
// first control transfer (transfer = 1; it runs its delay slot itself), or ended early by a word
// the fast path does not run, the end of the page or PSX_INTERP_BLOCK_MAX words. Each entry keeps
// the word it was decoded from and its register dependency mask; a pure instruction (ALU, shifts,
// HI/LO writes) also its operation, registers and immediate, so that it runs without decoding.
// An empty slot has pc 0 or 1, neither of which starts a block (address 0 is kernel RAM).
#define PSX_INTERP_BLOCK_MAX 32
#define PSX_INTERP_BLOCK_SLOTS 1024
typedef struct InterpBlockInsn {
    uint32_t word, mask;
    uint32_t imm;        // the shift amount, or the immediate extended as the instruction uses it
    uint8_t op;          // the pure operation (0: not a pure instruction)
    uint8_t rs, rt, rd;  // rd: the register written (for immediate forms their rt)
} InterpBlockInsn;
typedef struct InterpBlock {
    uint32_t pc;
    // transfer: 2 when the block is a wait loop: it branches back to its own start, reads only
    // what it does not write and writes nothing but registers, so that run again from the same
    // state it does the same.
    uint16_t count, transfer;
    // Set once every word was seen with its execution mark, at marks generation covered_gen.
    uint32_t covered, covered_gen;
    // Every word hit the instruction cache at tag generation icache_gen (+1: not known).
    uint32_t icache_gen;
    // Moves on whenever the slot is decoded anew or dropped: what was found of the block holds
    // while it stays.
    uint32_t gen;
    // Bit k: guest-code events are armed at word k (a closing transfer's slot among them); such a
    // block runs only in the block loop, which raises them.
    uint32_t armed;
    InterpBlockInsn insn[PSX_INTERP_BLOCK_MAX];
} InterpBlock;
// Blocks decoded, blocks dropped because a word of theirs was rewritten since, and turns of wait
// loops counted at once instead of run.
typedef struct InterpBlockStats {
    uint64_t built, stale, spun;
} InterpBlockStats;
InterpBlockStats interp_block_stats(void);
// Drops every decoded block (what makes a block changed: the armed guest addresses), so that each is
// decoded anew when next run.
void interp_blocks_drop_all(void);
// The registers whose load-overlap credit the step of word w ends, as the block decoder gives them
// (r0 never).
uint32_t interp_word_deps(uint32_t w);
// Runs the instruction at addr as a delay slot; 1 when it left the straight line (exception, refusal).
int exec_delay_slot(struct CPUState* ctx, uint32_t addr);
// The branch whose delay slot holds the instruction now raising an exception, else 0; taken once
// (the exception's handler runs outside the slot).
uint32_t interp_take_delay_slot_branch(void);
// The instruction word at a guest address, read from RAM (mirrors), the scratchpad or BIOS ROM;
// false for any other region or an unaligned address.
bool interp_fetch(uint32_t addr, uint32_t* word);
uint32_t fetch_word(uint32_t addr);
bool dirty_ram_word_looks_decodable(uint32_t word);

// The load-delay slot: rt, value, age, armed.
typedef struct LoadDelayRecord {
    uint32_t rt, value, age, armed;
} LoadDelayRecord;
void dirty_ram_ld_delay_flush(struct CPUState* ctx);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(LoadDelayRecord* out);
void dirty_ram_ld_delay_restore(const LoadDelayRecord* in);
bool dirty_ram_ld_delay_pending(void);

// Calls out of interpreted code.
int psx_call_contract(struct CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp);
int dirty_ram_finish_call_return(struct CPUState* ctx, uint32_t ret, uint32_t* next);
int dispatch_nonlocal_call(struct CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next);
bool is_local_dirty_target(uint32_t addr);

// The call/return ring the debug server arms with a caller range.
typedef struct CallRetEntry {
    uint64_t cycle;
    uint32_t frame, caller, target, sp, ra, s0, s3;
    uint32_t outcome, pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
    uint32_t call_bail, rfe_pending, escape_reason, in_exception;
    uint32_t static_hits, interp_blocks, freeze_diag_delta, func_after;
} CallRetEntry;
#define PSX_CALLRET_RING_SIZE 64
extern CallRetEntry g_callret_ring[PSX_CALLRET_RING_SIZE];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;
int callret_begin(struct CPUState* ctx, uint32_t caller, uint32_t target);
void callret_end(int slot, struct CPUState* ctx, uint32_t outcome);
bool callret_armed(void);

#ifdef __cplusplus
}
#endif
