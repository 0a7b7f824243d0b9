// Translation of interpreter block bodies to x86-64. A body's pure words (ALU, shifts, LUI, HI/LO
// writes) become host instructions with the block loop's one-cycle batch charge in line; every
// other word calls the interpreter's own step for it, and the body then stops wherever the block
// loop would have changed course: the cycle step leaving its quiet form is handled by the
// interpreter's step, a rewritten word or a change of the marks or cache tags hands the rest of
// the block back to the interpreter at the next word.
#include "psx/jit.h"

#include "psx/core_upcalls.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/data_shards.h"
#include "psx/debug_server.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/dirty_ram.h"
#include "psx/dma.h"
#include "psx/ram_pages.h"
#include "psx/env_switch.h"
#include "psx/interp.h"
#include "psx/host_fiber.h"
#include "psx/jit_code.h"
#include "psx/pgxp.h"
#include "interp_chain.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

int32_t g_psx_jit_enabled = -1;  // -1: not yet read from the environment
uint32_t g_psx_jit_threshold = 32;
int32_t g_psx_jit_adaptive = 1;
int32_t g_psx_jit_pgxp = 0;
uint8_t g_psx_jit_slot_live[PSX_INTERP_BLOCK_SLOTS];

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include <xbyak/xbyak.h>

namespace {

using BodyFn = uint32_t (*)(JitRun*);

// Translations by guest address, apart from the block cache so that a block evicted there and
// decoded again finds its code: an entry serves a block whose words are the ones translated.
struct Entry {
    uint32_t pc;     // the block this entry belongs to (1: none)
    uint32_t hits;   // runs counted before translation
    uint32_t gen;    // code generation the code belongs to
    uint32_t body;   // words translated (or looked at, when refused)
    uint32_t count;  // words kept: the body, and the closing transfer and its slot
    BodyFn code;     // null: not translated (yet)
    uint32_t top;    // offset in the code where a block's turn begins (entered from other code)
    uint32_t ring_top;  // offset where a turn entered within an epoch begins (past the top's end of it)
    uint32_t runs;   // runs of the code since it was made
    uint32_t alone;  // of those, runs the block loop entered itself since `runs` was `mark`
    uint32_t mark;
    uint8_t backoff; // times in a row its code was given up (see give_up)
    bool refused;    // these words are left to the interpreter
    uint32_t seen;   // the write counts its code last found its words in RAM at (seen_count)
    uint32_t words[PSX_INTERP_BLOCK_MAX];
};
constexpr uint32_t kEntries = 4096;

// What a body's look at its words on entry is skipped by: the clear count of the marks of the
// block's page plus the host-write count. Both only move on, so the sum is unchanged only while
// neither moved. Bodies shorter than kTrustedBody words look at them: that costs less.
inline uint32_t seen_count(const InterpBlock& b)
{
    return g_dirty_ram_exec_clear_gens[(b.pc & 0x1FFFFFFF & g_psx_ram_mask) >> PSX_PAGE_SHIFT] + g_psx_ram_host_writes;
}
constexpr uint32_t kTrustedBody = 4;

inline uint32_t entry_of(uint32_t pc) { return ((pc >> 2) ^ (pc >> 14)) & (kEntries - 1); }

// What each decoded block runs as: looked up again only when the block is decoded anew.
enum class Bound : uint8_t { None, Counting, Translated, Refused };
struct Binding {
    Entry* entry;  // the block's entry
    uint32_t pc;   // the block it was found for (1: not looked up since it was decoded)
    Bound state;
    bool counted;  // the block loop counted first_runs() runs before the lookup
};
Binding s_bind[PSX_INTERP_BLOCK_SLOTS];
// Moves on whenever a binding, an entry's code or a slot's live count may have changed: what an
// exit found of the block it goes on into (that it runs as translated code, and its entry) holds
// while the exit's stamp is the current one. Never 0 (an exit not yet found).
uint64_t s_link_stamp = 1;
inline void links_moved() { ++s_link_stamp; }

// Per block slot, the blocks its closing transfer last went on into (taken, fall-through): the
// link and the block it found, and whether at s_link_stamp that block ran as translated code.
struct alignas(64) ExitLink {
    InterpBlockLink link;
    const InterpBlock* block;  // null: not set
    uint64_t stamp;            // 0: not found since the link was set
    Entry* entry;              // the block's entry, at `stamp`
    uint16_t page;             // the target's RAM page, found outside kernel RAM at `stamp` (kNoPage: not looked at)
    uint16_t clear_page;       // the target's page among the marks' generations, at `stamp`
    uint32_t need;             // the budget the link's block needs past the words done: its body, at least 1
};
constexpr uint32_t kNoPage = 0xFFFF;
static_assert(PSX_RAM_PAGES <= kNoPage, "a page fits an exit's halfword");
ExitLink s_exits[PSX_INTERP_BLOCK_SLOTS][2];
// An epoch: a stretch of translated code going on from block to block while it calls nothing
// that could drop marks or links, kept in the frame. An exit that went on once in it, every test
// of the chain step made, goes on again with only what moves with every step tested. Per exit,
// the epoch it went on in (0: none). Epochs are never reused.
// A ring: up to kRingMax translated blocks of one page going on into one another by branches and
// jumps, whose exits into one another make the epoch's steps in line.
constexpr uint32_t kRingMax = 4;
uint64_t s_exit_epoch[PSX_INTERP_BLOCK_SLOTS][2];
uint64_t s_ring_epoch = 0;
// A frame's epoch when it runs in none; epochs count up from 1 and never reach it.
constexpr uint64_t kNoEpoch = ~uint64_t(0);

void refuse_slot(Binding& bd)
{
    bd.state = Bound::Refused;
    g_psx_jit_slot_live[&bd - s_bind] = 0;
    links_moved();
}

Entry s_entries[kEntries];
// Per entry, the address its code is for while it has code (otherwise one no block starts at):
// what a block decoded anew asks, kept apart from the entries so that it stays in the data cache.
uint32_t s_code_pc[kEntries];
// Its `entered` counts the bodies the block loop entered; psx_jit_stats adds the turns (bodies
// entered from other code), so that a turn bumps one counter.
JitStats s_stats = {};

// Code that is rewritten soon after it was translated costs more than it saves (a guest writing
// code in a loop): when most translations of a window are dropped before they ran often enough to
// pay for themselves, blocks must run longer before they are translated, and shorter again once
// translations last.
constexpr uint32_t kPayback = 64, kWindow = 64, kShiftMax = 14;
uint32_t s_retired = 0, s_wasted = 0, s_shift = 0;

void retire(Entry& e)
{
    if (!e.code)
        return;
    if (e.runs < kPayback)
        ++s_wasted;
    e.code = nullptr;
    links_moved();
    s_code_pc[&e - s_entries] = 1;
    if (++s_retired < kWindow)
        return;
    if (s_wasted > kWindow / 2 && s_shift < kShiftMax)
        ++s_shift;
    else if (s_wasted < kWindow / 8 && s_shift > 0)
        --s_shift;
    s_retired = s_wasted = 0;
}

uint32_t threshold() { return g_psx_jit_adaptive ? g_psx_jit_threshold << s_shift : g_psx_jit_threshold; }
JitCodeCache s_cache;
// Translated bodies that may be on a stack: the frame and fiber of each entry not yet returned.
// Adding code never touches code already there, but reusing the memory after a clear would, so
// the cache is cleared only when none of them can be returned to. A body can be left without
// returning (a long jump out of a call it makes, a fiber left for good): an entry on the running
// fiber below the current frame is such a one, and so is one at the frame of a body being entered.
struct Active {
    const void* frame;
    const HostFiber* fiber;
};
constexpr uint32_t kActiveMax = 16;
Active s_active[kActiveMax];
uint32_t s_active_n = 0;

void prune_active(const void* here, bool at_here = false)
{
    const HostFiber* const fiber = host_fiber_current();
    uint32_t n = 0;
    for (uint32_t k = 0; k < s_active_n; ++k) {
        const Active& a = s_active[k];
        if (a.frame && !(a.fiber == fiber && (a.frame < here || (at_here && a.frame == here))))
            s_active[n++] = a;
    }
    s_active_n = n;
}

constexpr uint32_t kInsnPure = 1;  // the block word's mark for a pure instruction

inline uint32_t body_of(const InterpBlock& b) { return b.transfer ? b.count - 2u : b.count; }

// Whether a word after `from` no longer holds what the block was decoded from.
bool later_changed(const JitRun* jr, uint32_t from)
{
    const uint32_t body = body_of(*jr->block);
    return from < body && std::memcmp(jr->src + 4 * from, jr->words + from, 4 * (body - from)) != 0;
}

// Whether this turn set marks ahead of its words: the interpreter then marks what it runs for it.
inline bool marking_turn(const JitRun* jr) { return jr->marks.block == jr->block && jr->marks.done == jr->done; }

// Whether the marks this turn set ahead of its words were cleared since (a device serviced in a
// step wrote the page): the block loop, which marks every word it runs in such a turn, takes over.
bool marks_cleared_ahead(const JitRun* jr)
{
    return marking_turn(jr) && dirty_ram_exec_clear_gen(jr->block->pc) != jr->covered_gen;
}

// What a cycle step called from the code returns in bit 1: guest time moved, so devices may have
// been serviced (and anything changed that only a call out can change); a step that did not move
// it changed nothing but the cycle model's state.
constexpr int kStepMovedTime = 2;

// The cycle step of pure word i when the one-cycle batch add does not apply. Bit 0: the block
// loop must take over after the word (a word after it was rewritten meanwhile: only a charge that
// moved guest time can have serviced a device that wrote RAM); kStepMovedTime.
int jit_slow_step(JitRun* jr, uint32_t i)
{
    bool quiet = jr->quiet != 0;
    const uint64_t before = psx_cycle_count;
    interp_block_step(jr->ctx, jr->block->insn[i].mask, &quiet);
    jr->quiet = quiet;
    if (psx_cycle_count == before)
        return 0;
    return kStepMovedTime | (later_changed(jr, i + 1) || marks_cleared_ahead(jr) ? 1 : 0);
}

// The block loop's look after word i when it is not pure: the cycle step's form, and whether the
// marks and cache tags are still known. 1 when it must take over after the word.
int after_word(JitRun* jr, uint32_t i)
{
    jr->quiet = interp_cyc_quiet(jr->ctx);
    const InterpBlock& b = *jr->block;
    const uint32_t gen = dirty_ram_exec_clear_gen(b.pc);
    bool cover = !jr->covered || jr->covered_gen != gen;
    const bool cached = b.icache_gen == g_psx_icache_gen;
    // The word cleared the marks of the block's page (a store beside the code) and left the words
    // after it as they were: those are marked now, as the block loop would mark them running them.
    if (cover && cached && jr->covered &&
        std::memcmp(jr->src + 4 * (i + 1), jr->words + i + 1, 4 * (b.count - i - 1)) == 0) {
        interp_block_mark(&b, i + 1, &jr->marks);
        jr->marks.done = jr->done;
        jr->covered_gen = gen;
        cover = false;
    }
    if (cover || !cached) {
        jr->cover = cover;
        jr->cached = cached;
        return 1;
    }
    return 0;
}

// A word that is not pure, run by the interpreter's step for it. 0: go on; 1: the word completed
// and the block loop takes over after it; 2: the word ended the line (run->r).
int jit_call_word(JitRun* jr, uint32_t i)
{
    const InterpBlock& b = *jr->block;
    CPUState* const ctx = jr->ctx;
    bool quiet = jr->quiet != 0;
    const uint32_t w = b.insn[i].word;
    const uint64_t before = psx_cycle_count;
    const int r = interp_block_word(ctx, b.pc + 4 * i, w, b.insn[i].mask, &quiet);
    jr->quiet = quiet;
    if (r != 0) {
        jr->r = r;
        return 2;
    }
    ++g_dirty_ram_insns_run;
    if (after_word(jr, i))
        return 1;
    // Stores can write the block; anything else only through a device serviced as time moved.
    const uint32_t op = w >> 26;
    const bool store = op >= 0x28;
    return (store || psx_cycle_count != before) && later_changed(jr, i + 1) ? 1 : 0;
}

// The cycle step of a store when the one-cycle batch add does not apply (its words are looked at
// after the store); kStepMovedTime or 0.
int jit_store_step(JitRun* jr, uint32_t i)
{
    bool quiet = jr->quiet != 0;
    const uint64_t before = psx_cycle_count;
    interp_block_step(jr->ctx, jr->block->insn[i].mask, &quiet);
    jr->quiet = quiet;
    return psx_cycle_count != before ? kStepMovedTime : 0;
}

// A store after its step: 0 go on, 1 the block loop takes over after it, 2 it ended the line.
int jit_store(JitRun* jr, uint32_t i)
{
    const InterpBlock& b = *jr->block;
    const int r = interp_block_store(jr->ctx, b.pc + 4 * i, b.insn[i].word);
    if (r != 0) {
        jr->r = r;
        return 2;
    }
    ++g_dirty_ram_insns_run;
    if (after_word(jr, i))
        return 1;
    return later_changed(jr, i + 1) ? 1 : 0;
}

// Before an in-line store of word i at RAM offset `off` into a page holding marked code: 1 when
// the store may write a word of the block (the interpreter's store makes it); else the page's
// marks are dropped as the store would drop them, and when it is the block's page the words after
// the store are marked as the block loop would mark them running them.
int jit_store_drop(JitRun* jr, uint32_t i, uint32_t off)
{
    const InterpBlock& b = *jr->block;
    const uint32_t lo = uint32_t(jr->src - g_psx_ram);
    if (off + 4 > lo && off < lo + 4 * b.count)
        return 1;
    dirty_ram_drop_exec_marks(off >> PSX_PAGE_SHIFT);
    if ((off ^ lo) >> PSX_PAGE_SHIFT == 0) {
        interp_block_mark(&b, i + 1, &jr->marks);
        jr->marks.done = jr->done;
        jr->covered_gen = jr->marks.gen;
    }
    return 0;
}

// A turn of a block going back to its own start, when the turn had marks set ahead: the next one
// sets them too (its words are those the turn began with: nothing it ran wrote them). Once a turn
// ran with the marks of all its words set ahead and none cleared since, every word is marked: the
// block is covered, and the next turns run as the block loop runs a covered block, setting none.
void jit_turn_marks(JitRun* jr)
{
    const InterpBlock& b = *jr->block;
    if (jr->marks.block != &b || jr->marks.done + body_of(b) + 1 != jr->done)
        return;
    const uint32_t gen = dirty_ram_exec_clear_gen(b.pc);
    if (jr->marks.from == 0 && jr->marks.to == b.count && jr->marks.gen == gen && jr->covered_gen == gen) {
        jr->marks.block = nullptr;
        return;
    }
    interp_block_mark(&b, 0, &jr->marks);
    jr->marks.done = jr->done;
}

// After an inline load whose charges called out and moved guest time: 1 when the block loop must
// take over.
int jit_load_after(JitRun* jr, uint32_t i) { return later_changed(jr, i + 1) ? 1 : 0; }

// Leaving after a word that is not pure for a change of marks or tags: the loop's flags as now.
void jit_leave(JitRun* jr)
{
    jr->cover = !jr->covered || jr->covered_gen != dirty_ram_exec_clear_gen(jr->block->pc);
    jr->cached = jr->block->icache_gen == g_psx_icache_gen;
}

// The closing transfer by the interpreter: whole (1), after its cycle step made in line (0; a JR 3),
// or a call (2: -1 with nothing done when the loop would not make it in line).
int jit_transfer(JitRun* jr, uint32_t how)
{
    const InterpBlock& b = *jr->block;
    const uint32_t i = body_of(b), pc = b.pc + 4 * i;
    bool quiet = jr->quiet != 0;
    const bool cover = marking_turn(jr);
    int r;
    if (how == 2)
        r = interp_block_call(jr->ctx, pc, b.insn[i].word, b.insn[i].mask, &b.insn[i + 1], cover, &quiet);
    else if (how == 3)
        r = interp_block_jr_rest(jr->ctx, pc, b.insn[i].word, &b.insn[i + 1], cover, &quiet);
    else if (how == 1)
        r = interp_block_transfer(jr->ctx, pc, b.insn[i].word, b.insn[i].mask, &b.insn[i + 1], cover, &quiet);
    else
        r = interp_block_transfer_rest(jr->ctx, pc, b.insn[i].word, &b.insn[i + 1], cover, &quiet);
    jr->quiet = quiet;
    return r;
}

// The cycle step of a pure delay slot when the one-cycle batch add does not apply; kStepMovedTime
// or 0.
int jit_slot_step(JitRun* jr)
{
    const InterpBlock& b = *jr->block;
    bool quiet = jr->quiet != 0;
    const uint64_t before = psx_cycle_count;
    interp_block_step(jr->ctx, b.insn[body_of(b) + 1].mask, &quiet);
    jr->quiet = quiet;
    return psx_cycle_count != before ? kStepMovedTime : 0;
}

// The store in a delay slot after its cycle step, when it is not a plain RAM store made in line:
// the interpreter's store, then the branch's target `next` unless the store raised an exception.
// Returns 1, the transfer made.
int jit_slot_store(JitRun* jr, uint32_t next)
{
    const InterpBlock& b = *jr->block;
    const uint32_t i = body_of(b);
    CPUState* const ctx = jr->ctx;
    const int r = interp_block_slot_store(ctx, b.pc + 4 * i, b.insn[i + 1].word);
    ++g_dirty_ram_insns_run;
    jr->quiet = interp_cyc_quiet(ctx);
    if (!r)
        ctx->pc = next;
    return 1;
}

const void* jit_chain_next(JitRun* jr);
const void* jit_chain_known(JitRun* jr);
int jit_loop_turn(JitRun* jr);
// jit_chain_known's common case as generated code (ChainStepEmitter), made before the first body;
// while it is not there, bodies call jit_chain_known itself.
const void* s_chain_step = nullptr;
// Its entry for an exit whose sides each have one target (a closing branch or jump, not JR or
// JALR), which skips the test of the target against the exit's link.
const void* s_chain_step_fixed = nullptr;

// JR, J and the branches.
inline bool branch_in_line(const InterpBlock& b)
{
    if (!b.transfer)
        return false;
    const uint32_t w = b.insn[body_of(b)].word, op = w >> 26;
    return (op == 0 && (w & 63) == 0x08) || (op >= 0x01 && op <= 0x02) || (op >= 0x04 && op <= 0x07);
}

// A closing JAL or JALR: made by the interpreter's step when the block loop would make it in line
// (the callee runs in the same line), else handed back to the loop untouched.
inline bool call_closes(const InterpBlock& b)
{
    if (!b.transfer)
        return false;
    const uint32_t w = b.insn[body_of(b)].word;
    return (w >> 26) == 0x03 || ((w >> 26) == 0 && (w & 63) == 0x09);
}

inline bool transfer_in_line(const InterpBlock& b) { return branch_in_line(b) || call_closes(b); }

// Whether the closing branch's step and its pure slot's are made in line as one.
inline bool slot_fused(const InterpBlock& b)
{
    return branch_in_line(b) && (b.insn[body_of(b)].word >> 26) != 0 && (b.insn[body_of(b) + 1].mask & kInsnPure);
}

// Where the closing branch, jump or JAL goes when taken.
inline uint32_t transfer_target(const InterpBlock& b)
{
    const uint32_t i = body_of(b), pc = b.pc + 4 * i, w = b.insn[i].word;
    if ((w >> 26) == 0x02 || (w >> 26) == 0x03)
        return ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
    return pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
}


inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm(uint32_t w) { return int32_t(int16_t(w & 0xFFFF)); }
inline uint32_t zimm(uint32_t w) { return w & 0xFFFF; }

// The sides of the block at pc as its words in RAM read now: the targets of its closing branch or
// jump when that and its slot lie on pc's page (2 for a conditional branch: taken, fall-through);
// 0 when it closes otherwise (a register jump, a call, an exception) or not on the page. The block
// loop may end the block earlier; the ring's steps find out what it decoded.
uint32_t ram_block_sides(uint32_t pc, uint32_t next[2])
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= PSX_RAM_MAX || (pc & 3))
        return 0;
    const uint8_t* const ram = g_psx_ram + (phys & g_psx_ram_mask);
    for (uint32_t i = 0; i < PSX_INTERP_BLOCK_MAX; ++i) {
        const uint32_t at = pc + 4 * i;
        if (((at + 4) ^ pc) >> PSX_PAGE_SHIFT)
            return 0;
        uint32_t w;
        std::memcpy(&w, ram + 4 * i, 4);
        const uint32_t op = w >> 26;
        if (op == 0x02) {
            next[0] = ((at + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
            return 1;
        }
        if ((op >= 0x04 && op <= 0x07) || (op == 0x01 && (rt_of(w) & 0x1E) != 0x10)) {
            next[0] = at + 4 + (uint32_t(simm(w)) << 2);
            next[1] = at + 8;
            // BEQ of a register with itself and BGEZ of r0 are always taken.
            const bool always = (op == 0x04 && rs_of(w) == rt_of(w)) || (op == 0x01 && rs_of(w) == 0 && (rt_of(w) & 1));
            return always ? 1 : 2;
        }
        if (op == 0x01 || op == 0x03 || (op == 0 && fn_of(w) >= 0x08 && fn_of(w) <= 0x0D) || (op >= 0x10 && op < 0x20))
            return 0;  // a call, a register jump, an exception, a coprocessor's word
    }
    return 0;
}

// Whether going on at t comes back to `home` within `left` more blocks of home's page, each
// closing with a branch or jump (a side back to its own block aside: the self-loop's turn); the
// blocks on the way are then path[0..*n).
bool ring_back(uint32_t home, uint32_t t, uint32_t left, uint32_t* path, uint32_t* n)
{
    if (t == home)
        return true;
    if (left == 0 || ((t ^ home) >> PSX_PAGE_SHIFT))
        return false;
    uint32_t next[2];
    const uint32_t sides = ram_block_sides(t, next);
    path[(*n)++] = t;
    for (uint32_t k = 0; k < sides; ++k)
        if (next[k] != t && ring_back(home, next[k], left - 1, path, n))
            return true;
    --*n;
    return false;
}

// The sides of the ring's blocks (ring[0..n)) that go on outside it.
uint32_t ring_leaves(const uint32_t* ring, uint32_t n)
{
    uint32_t leaves = 0;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t next[2];
        const uint32_t sides = ram_block_sides(ring[k], next);
        for (uint32_t j = 0; j < sides; ++j)
            leaves += std::find(ring, ring + n, next[j]) == ring + n ? 1 : 0;
    }
    return leaves;
}

// The load-delay fields of the CPU context the emitted code reads and writes.
constexpr uint32_t kAbsorb = offsetof(CPUState, read_absorb), kWhich = offsetof(CPUState, read_absorb_which);
constexpr uint32_t kFudge = offsetof(CPUState, read_fudge), kLdWhich = offsetof(CPUState, ld_which);
constexpr uint32_t kLdAbsorb = offsetof(CPUState, ld_absorb);
// An in-line load keeps its offset at rsp + 8, with this bit set for the scratchpad.
constexpr uint32_t kScratchBit = 0x80000000u;

// Code that runs in a body's frame: the body itself, or a routine its code calls, which finds the
// body's registers in place.
class FrameEmitter : public Xbyak::CodeGenerator {
protected:
    FrameEmitter(uint8_t* buf, size_t size) : Xbyak::CodeGenerator(size, buf) {}

    // batch_ holds the cycle batch's address for the whole body, and with it every global of this
    // image: one displacement from it instead of a 64-bit address loaded before each use.
    const Xbyak::Reg64 ctx_ = rbx, run_ = r12, batch_ = r13, limit_ = r14, insns_ = r15;
    // In a body's frame: the epoch the code runs in (s_exit_epoch), kNoEpoch when none, which no
    // exit ever holds: one compare tells an exit that went on in it. Ended on the way in at the top
    // and before a call that drops marks, so that it lasts while bodies go on into one another past
    // their tops and call nothing that could change what an epoch's steps take as known (a call
    // that sets called() leaves the line to the rule: no exit goes on then).
    static constexpr uint32_t kEpochAt = 32;
    // The exit the chain step was called for, as an index into s_exit_epoch (and s_exits).
    static constexpr uint32_t kExitAt = 40;

    static intptr_t from_batch(const void* p)
    {
        return reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(&g_psx_cyc_batch);
    }
    static bool near_batch(const void* p) { return from_batch(p) == int32_t(from_batch(p)); }
    // The global at p as an operand base; through `spare` when it lies out of reach.
    Xbyak::RegExp global(const void* p, const Xbyak::Reg64& spare)
    {
        if (near_batch(p))
            return batch_ + size_t(from_batch(p));
        mov(spare, reinterpret_cast<uintptr_t>(p));
        return Xbyak::RegExp(spare);
    }
    Xbyak::RegExp limit() { return near_batch(&g_psx_cyc_batch_limit) ? global(&g_psx_cyc_batch_limit, limit_) : limit_; }
    Xbyak::RegExp insns() { return near_batch(&g_dirty_ram_insns_run) ? global(&g_dirty_ram_insns_run, insns_) : insns_; }

    // irq_quiet_check's steady form for a check reading the cycle count in `cycles`, g_irq_quiet at
    // q: to `needed` when it does not pass. Uses `scratch` and `spare`.
    void quiet_steady(const Xbyak::Reg64& cycles, const Xbyak::Reg64& q, const Xbyak::Reg32& scratch,
                      const Xbyak::Reg64& spare, Xbyak::Label& needed)
    {
        mov(scratch, dword[q + offsetof(IrqQuietState, fast_maintenance)]);
        inc(scratch);
        test(scratch, kIrqPollEvery - 1);
        je(needed, T_NEAR);
        quiet_short_of_deadline(cycles, scratch, spare, needed);
    }
    // irq_quiet_short_of_deadline for the cycle count in `cycles`: to `needed` when it does not pass.
    void quiet_short_of_deadline(const Xbyak::Reg64& cycles, const Xbyak::Reg32& scratch, const Xbyak::Reg64& spare,
                                 Xbyak::Label& needed)
    {
        // The switches first: they are rarely on, while the batch rarely is empty.
        Xbyak::Label timed;
        mov(scratch, dword[global(&g_ls_replay_active, spare)]);
        or_(scratch, dword[global(&g_event_step_conservative, spare)]);
        je(timed);
        cmp(dword[batch_], 0);
        jne(needed, T_NEAR);
        L(timed);
        cmp(cycles, qword[global(&psx_next_service_cycle, spare)]);
        jae(needed, T_NEAR);
    }
    // Whether function entries are watched (another thread may turn a watch on): to `armed` when
    // one is. Uses `spare` for a count out of reach.
    void hook_armed_test(const Xbyak::Reg64& spare, Xbyak::Label& armed)
    {
        cmp(dword[global(&g_psx_guest_watching, spare)], 0);
        jne(armed, T_NEAR);
    }
    // The chain rule's per-turn tests for the target in eax, the transfer counted in edx: to `no` at
    // the instruction count's periodic yields and, `at_stop`, at the line's stop address (which an
    // exit that went on in the frame's epoch passed for its target: the line's chain stays). The
    // chain in r8; uses ecx.
    void per_turn_tests(Xbyak::Label& no, bool at_stop = true)
    {
        mov(r8, qword[run_ + offsetof(JitRun, chain)]);
        mov(ecx, dword[r8 + offsetof(InterpChain, insns)]);
        add(ecx, edx);
        test(ecx, 4095);
        je(no, T_NEAR);
        cmp(ecx, kDirtyGuardInsns);
        jae(no, T_NEAR);
        if (at_stop) {
            cmp(eax, dword[r8 + offsetof(InterpChain, stop)]);
            je(no, T_NEAR);
        }
    }
    // The cycle count now (the clock and the batch) in rcx, then whether the last interrupt check
    // was made at this very time at the target in eax: to `elsewhere` when the time differs, else
    // ZF set when the address is the same. The time first: the clock is read for the deadline
    // anyway, and it rarely matches. Returns where g_irq_quiet is reached; r8 is kept unless it is
    // out of reach (`chain_kept`). Uses esi.
    Xbyak::RegExp check_made_here(Xbyak::Label& elsewhere, bool& chain_kept)
    {
        mov(rcx, qword[global(&psx_cycle_count, rsi)]);
        mov(esi, dword[batch_]);
        add(rcx, rsi);
        chain_kept = near_batch(&g_irq_quiet);
        const Xbyak::RegExp q = global(&g_irq_quiet, r8);
        cmp(rcx, qword[q + offsetof(IrqQuietState, last_check_cycle)]);
        jne(elsewhere, T_NEAR);
        mov(esi, dword[q + offsetof(IrqQuietState, last_check_pc)]);
        xor_(esi, eax);
        test(esi, 0x1FFFFFFF);
        return q;
    }
    // The steady quiet check's tests past the last check's time and address, for the cycle count
    // in `cycles` (g_irq_quiet at q): passed, they are counted and so is the transfer into a block
    // entered calm and steady, as JitRun has it already (the code steps on from block to block
    // only calm and steady, with moved and chained 0 until it leaves); else to `needed` with
    // nothing changed, or to `poll_due` with the poll counter to take back. The poll counter last,
    // counted as it is tested. Uses rcx, esi, rdi.
    void quiet_go_on(const Xbyak::Reg64& cycles, const Xbyak::RegExp& q, Xbyak::Label& poll_due, Xbyak::Label& needed)
    {
        quiet_short_of_deadline(cycles, esi, rdi, needed);
        inc(dword[q + offsetof(IrqQuietState, fast_maintenance)]);
        test(dword[q + offsetof(IrqQuietState, fast_maintenance)], kIrqPollEvery - 1);
        je(poll_due, T_NEAR);
        inc(qword[q + offsetof(IrqQuietState, path_fast_none)]);
        add(qword[insns()], 1);
        mov(rcx, qword[insns()]);
        mov(qword[global(&g_dirty_last_irq_pump_insns, rsi)], rcx);
    }
    // The line goes on at the target in eax (dirty_chain_check_at) into the block in r10 (its entry
    // r11, found by the exit link at r9: enter_linked), the transfer counted in edx; the block's RAM
    // (JitRun::src) left to the caller with `src_set`, the chain in r8 with `chain_in_r8`. Uses rcx,
    // rsi, r8.
    void enter_block(bool src_set, bool chain_in_r8);
};

void FrameEmitter::enter_block(bool src_set, bool chain_in_r8)
{
    inc(qword[global(&psx_ov_static_address_misses, rsi)]);
    if (!chain_in_r8)
        mov(r8, qword[run_ + offsetof(JitRun, chain)]);
    mov(dword[r8 + offsetof(InterpChain, target)], eax);
    inc(qword[global(&s_stats.turns, rsi)]);
    inc(dword[r11 + offsetof(Entry, runs)]);
    lea(ecx, ptr[rdx - 1]);  // the body that ran: done less the transfer and the words before
    sub(ecx, dword[run_ + offsetof(JitRun, done)]);
    add(qword[global(&s_stats.words, rsi)], rcx);
    mov(dword[run_ + offsetof(JitRun, done)], edx);
    mov(qword[run_ + offsetof(JitRun, block)], r10);
    if (!src_set) {
        // The RAM mask (2 or 8 MiB less one) leaves no segment bits.
        mov(ecx, dword[r10 + offsetof(InterpBlock, pc)]);
        and_(ecx, dword[global(&g_psx_ram_mask, rsi)]);
        add(rcx, qword[global(&g_psx_ram, rsi)]);
        mov(qword[run_ + offsetof(JitRun, src)], rcx);
    }
    lea(rcx, ptr[r11 + offsetof(Entry, words)]);
    mov(qword[run_ + offsetof(JitRun, words)], rcx);
    mov(ecx, dword[r9 + offsetof(InterpBlockLink, slot)]);
    mov(dword[run_ + offsetof(JitRun, slot)], ecx);
    mov(ecx, dword[r10 + offsetof(InterpBlock, covered_gen)]);
    mov(dword[run_ + offsetof(JitRun, covered_gen)], ecx);
    // cover, cached and covered stay as the block loop handed them (0, 1, 1): they change only as
    // the code leaves (after_word, jit_leave), never on the way into the next block.
}

bool inline_load(uint32_t w);

class BodyEmitter : public FrameEmitter {
public:
    BodyEmitter(uint8_t* buf, size_t size, uint32_t* runs, uint32_t* seen)
        : FrameEmitter(buf, size), runs_(runs), seen_(seen), pgxp_(g_psx_jit_pgxp != 0)
    {
        hold_begin(false);
    }

    void build(const InterpBlock& b, uint32_t body);
    size_t top_offset() const { return size_t(top_.getAddress() - getCode()); }
    size_t ring_top_offset() const { return size_t(ring_top_.getAddress() - getCode()); }

private:
    Xbyak::Address gpr(uint32_t r) { return dword[ctx_ + 4 * r]; }
    // Set on the stack by every call out of the code (call_fn): a callee may charge cycles, and a
    // charge may service devices that raise interrupts or change what the loop turn and the chain
    // step test. Calls that only read, and cycle steps that left guest time as it was, leave it.
    Xbyak::Address called() { return byte[rsp + 12]; }
    // Set by the in-line turn of such a block: the tests of what only a call can change passed,
    // and nothing was called since (cleared with called() at the top).
    Xbyak::Address steady() { return byte[rsp + 13]; }
    // Set once an in-line store found the store guards that only a call can change clear; cleared
    // with every call out of the code.
    Xbyak::Address guarded() { return byte[rsp + 14]; }
    // Set once an in-line load found the tests that only a call can change passing: no load switch
    // on, the charge switches off, the marks and cache tags as the block was entered with. Cleared
    // with every call out of the code and at the top.
    Xbyak::Address known() { return byte[rsp + 15]; }
    // Set by the calls an in-line load's charges make (cleared as the load begins): without one,
    // no device was serviced and nothing but the load can have written RAM.
    Xbyak::Address load_called() { return byte[rsp + 16]; }
    // The in-line turns made since the last call out or exit whose statistics and quiet checks are
    // not counted yet (tight blocks only; zero wherever code outside the block can look): every
    // turn adds the same amounts, so one count stands for them all (count_turns).
    static constexpr uint32_t kTurnsAt = 20;
    Xbyak::Address turns_pending() { return dword[rsp + kTurnsAt]; }
    // The words further turns may still count before a test of the turn other than the device
    // deadline and the callee hook can fail (loop_turn). Set only with turns pending and cleared
    // with them, or on a held loop's way in (held_on_entry) and cleared at the top, so it lasts
    // while nothing is called.
    static constexpr uint32_t kCountdownAt = kTurnsAt + 4;
    Xbyak::Address turn_countdown() { return dword[rsp + kCountdownAt]; }
    // The RAM page a held loop's stores last found free to write (no watch, no marked code), or
    // ~0; set anew on every way into the held turns.
    static constexpr uint32_t kHeldPageAt = kCountdownAt + 4;
    Xbyak::Address ring_epoch() { return qword[rsp + kEpochAt]; }
    void end_epoch() { or_(ring_epoch(), -1); }  // the short form of a store of kNoEpoch
    static constexpr uint32_t kFrame = 48;  // kept across calls; the stack stays aligned for calls
    // The exits of this block into the next block of a ring: target and exit side.
    uint32_t ring_n_ = 0, ring_to_[2] = {}, ring_side_[2] = {};
    bool tight_ = false;  // the block loops into itself and calls nothing while its steps stay quiet
    // Rare paths are emitted after the body (emit_cold), so that the common path stays short and
    // dense: cold(emit) gives the label the common path jumps to, and emit ends with a jump back.
    // Labels a rare path jumps back to, or that outlive the function emitting them, come from
    // label(); a deque keeps both where they are as more are added.
    struct ColdPart {
        Xbyak::Label entry;
        std::function<void()> emit;
    };
    std::deque<ColdPart> cold_;
    size_t cold_done_ = 0;
    std::deque<Xbyak::Label> labels_;
    Xbyak::Label& label() { return labels_.emplace_back(); }
    Xbyak::Label& cold(std::function<void()> emit)
    {
        ColdPart& c = cold_.emplace_back();
        c.emit = std::move(emit);
        return c.entry;
    }
    // `tests` in line; with `after`, only while `flag` (a frame byte a call out clears) is clear,
    // after the body, coming back here.
    void tests_unless(bool after, const Xbyak::Address& flag, std::function<void()> tests)
    {
        if (!after) {
            tests();
            return;
        }
        Xbyak::Label& back = label();
        cmp(flag, 0);
        je(cold([this, tests = std::move(tests), &back] {
               tests();
               jmp(back, T_NEAR);
           }),
           T_NEAR);
        L(back);
    }
    // The rare paths collected so far, and those they collect in turn.
    void emit_cold()
    {
        for (; cold_done_ < cold_.size(); ++cold_done_) {
            ColdPart& c = cold_[cold_done_];
            L(c.entry);
            c.emit();
        }
    }
    bool known_read_ = false;  // emitting an in-line load that may find known() set
    // The epoch is left as it is: with called() set no exit goes on past the block's top.
    void call_fn(const void* fn)
    {
        note_called();
        call_only(fn);
    }
    void note_called()
    {
        mov(called(), 1);
        mov(word[rsp + 14], 0);  // guarded() and known()
    }
    // A call that only reads: nothing called() stands for can change, nor what the steps within
    // an epoch take as known (a call that drops marks ends the epoch first: end_epoch).
    void call_only(const void* fn)
    {
        count_turns();
        mov(rax, reinterpret_cast<uintptr_t>(fn));
        call(rax);
    }
    // A cycle step's call: counted as a call out only when it moved guest time (kStepMovedTime in
    // eax, which is kept).
    void call_step(const void* fn)
    {
        Xbyak::Label same_time;
        call_only(fn);
        test(eax, kStepMovedTime);
        je(same_time);
        note_called();
        L(same_time);
    }
    // The pending turns counted (count_body, a local subroutine) before a call out or an exit.
    // Keeps every register but r10 and r11.
    void count_turns()
    {
        if (!tight_)
            return;
        Xbyak::Label none;
        cmp(turns_pending(), 0);
        je(none, T_NEAR);
        call(count_);
        L(none);
    }
    void count_body();
    // The ring sides of the block (ring_n_ and the rest), found from the guest words in RAM.
    void ring_find(const InterpBlock& b, uint32_t body);
    void add_insns(uint32_t n)
    {
        if (n)
            add(qword[insns()], n);
    }
    // The pure instruction's effect; whether it writes a general register (and with it r0).
    bool alu(uint32_t w, bool zero_r0);
    // Its result into t, its sources read through src (a context operand or a host register).
    // t may hold the source the result is built on (pure_base), which is then read in place.
    template <class Src> void compute(uint32_t w, const Xbyak::Reg32& t, Src src);
    void load(const Xbyak::Reg32& t, const Xbyak::Operand& v)
    {
        if (!(v.isREG() && v.getIdx() == t.getIdx()))
            mov(t, v);
    }

    // Guest registers held in host registers across words that call nothing and look at nothing
    // of the context: each read from the context once, written back together by hold_end, which
    // must come before anything that can look at the context (a call out, an exit, a join with
    // code that reads the registers there). Up to kHeld of them; the least recently used goes
    // back to the context when another needs room. ecx stays free for shift counts.
    static constexpr uint32_t kHeld = 8;
    static constexpr int kHeldIdx[kHeld] = {Xbyak::Operand::EAX, Xbyak::Operand::EDX, Xbyak::Operand::ESI,
                                            Xbyak::Operand::EDI, 8, 9, 10, 11};
    int8_t home_[32];        // host register (its index in kHeldIdx) holding the guest register; -1: none
    int8_t owner_[kHeld];    // guest register each host register holds; -1: free, kTemp: a result
    static constexpr int8_t kTemp = 32;
    uint32_t used_[kHeld];   // when each host register was last used
    uint32_t dirty_ = 0;     // guest registers whose held value the context does not have yet
    bool r0_clear_ = false;  // the context's r0 is known to be zero
    uint32_t clock_ = 0;
    static Xbyak::Reg32 held(uint32_t h) { return Xbyak::Reg32(kHeldIdx[h]); }
    static uint32_t held_slot(const Xbyak::Reg32& t)
    {
        return uint32_t(std::find(kHeldIdx, kHeldIdx + kHeld, t.getIdx()) - kHeldIdx);
    }
    // A register from held_free given back unused.
    void held_release(const Xbyak::Reg32& t) { owner_[held_slot(t)] = -1; }
    void hold_begin(bool r0_clear);
    void hold_end();
    // A free host register (for a result), or the least recently used one made free.
    Xbyak::Reg32 held_free();
    // The host register holding guest register r, read from the context if it is not held.
    Xbyak::Reg32 held_in(uint32_t r);
    // Guest register r is now the value in t (a register from held_free).
    void held_out(uint32_t r, const Xbyak::Reg32& t);
    // Forgets r's held value (the context's is the one that counts now).
    void held_drop(uint32_t r);
    // alu() with the registers held: whether it writes a general register (and with it r0).
    bool alu_held(uint32_t w, bool zero_r0);
    // Pure words from..body-1 (the first alu to write r0 with zero_r0), the closing branch and its
    // pure slot, after their steps were made as one: registers held throughout, the words counted
    // with `pending` more, then on to moved_.
    void held_tail(const InterpBlock& b, uint32_t from, uint32_t body, bool zero_r0, uint32_t pending);
    // next = taken (in `taken`) when the closing branch's condition holds on the flags of the
    // compare made just before, else left as it is (the fall-through).
    void pick_next(uint32_t op, uint32_t rt, const Xbyak::Reg32& next, const Xbyak::Reg32& taken);
    // A RAM or scratchpad load in line, the interpreter's step otherwise (to `slow`); the block
    // loop's look after it. Leaves to `leave` (word completed, flags to take) when the loop must
    // take over. `after` and `before`: an in-line load comes earlier or later in the body (known()
    // is read, or set for it); `r0_zeroed`: r0 was stored since the last call out.
    void ram_load(const InterpBlock& b, uint32_t i, Xbyak::Label& slow, Xbyak::Label& leave, bool after,
                  bool before, bool r0_zeroed);
    // The timing of a RAM load right after an in-line load (of register prev) in line, falling
    // through to the RAM read with the offset in eax and RAM in rcx, when the state that load
    // leaves and the batch allow; to `apart` with nothing done otherwise.
    // An in-line load's full timing of a load of `size` bytes into rt through rs (the located
    // offset at rsp + 8).
    void load_timing(uint32_t rs, uint32_t rt, uint32_t size);
    void chained_load_timing(uint32_t rs, uint32_t rt, uint32_t prev, Xbyak::Label& apart);
    // A run of loads from..from+n-1 right after an in-line load, each one the chained timing would
    // take (words or halfwords off one base register that none but the last writes, within one
    // page): the base's look, the RAM range test and what known() stands for made once, each
    // word's batch test and its value read with the load-delay bookkeeping the next word rewrites
    // left to the run's end. Whatever the run's first test does not find as it needs goes to the
    // words' own code (after the body); so does a word whose cycles no longer fit the batch, from
    // which the run is tried again further on.
    struct LoadRun {
        uint32_t from = 0, n = 0;
        uint32_t low = 0, span = 0, align = 1;  // the lowest offset, the offsets' spread, the largest size
    };
    LoadRun load_run(const InterpBlock& b, uint32_t i, uint32_t body) const;
    // Emits the run; the words' own code (to `outs`) goes after the body. Falls through past it.
    void emit_load_run(const InterpBlock& b, const LoadRun& run, uint32_t loads_after, std::vector<Xbyak::Label>& outs);
    // The run's test for going on with its words from word m (after word m-1's load): to `apart` with
    // nothing changed when it fails; else rsi the RAM at the run's lowest offset, ecx the batch with
    // word m's cycles (at the run's first word rolled as load_run_roll rolls them when they do not
    // fit), r8d its limit, and what word m's own bookkeeping leaves to it done.
    void load_run_test(const InterpBlock& b, const LoadRun& run, uint32_t m, Xbyak::Label& apart);
    // The bookkeeping of the run's words before word k, left to the run's end: the batch (in ecx),
    // the last load pending, the words counted.
    void load_run_close(const InterpBlock& b, const LoadRun& run, uint32_t k);
    // Word k's cycles when they do not fit the running batch (in ecx with them, its limit in r8d):
    // rolled onto the count in line, as word k's own code rolls them, going on at `read`; to word
    // k's own code (`own`) when that reaches a deadline, with the bookkeeping of the run's words
    // before k closed before it when `close`. A batch the cost rolled is begun for the next word
    // when one follows in the run.
    void load_run_roll(const InterpBlock& b, const LoadRun& run, uint32_t k, bool close, Xbyak::Label& own,
                       Xbyak::Label& read);
    // The cycle step of a pure word (registers read in mask) right after an in-line load of register
    // prev in line, to `back`, when the state that load leaves and the batch allow; falls through
    // with nothing done otherwise.
    void step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back);
    // The same for a pure word a step or two later, the words between pure.
    void later_step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back);
    // psx_cpu_charge of the cycles in edi (the batch flushed with them) in line while no device is
    // due, the call otherwise. Uses eax, ecx, rdx, r8.
    void cpu_charge();
    // A plain RAM store in line (the bus write's unwatched case); to `call` for everything else.
    // With `guards_known`, an in-line store since the last call out may have found the guards clear.
    // A delay slot's store (`in_slot`) into a page holding marked code is the interpreter's.
    void ram_store(const InterpBlock& b, uint32_t i, Xbyak::Label& call, bool guards_known, bool in_slot = false);
    // A run of plain RAM stores from..from+n-1 off one base register within one page: when the steps
    // are quiet and reach no deadline (a batch they fill rolled onto the count as they roll it) and
    // the first word's tests find the page and the guards as a store made in line needs them, the
    // words' steps and those tests once, each word's value written, and what the stores note (the
    // page written, their count, the last pc) once at the end. Anything else takes the words' own
    // code (after the body).
    struct StoreRun {
        uint32_t from = 0, n = 0;
        uint32_t low = 0, span = 0, align = 1;  // the lowest offset, the offsets' spread, the largest size
        uint32_t sizes = 0;                     // the sizes stored (bit 1, 2, 4)
    };
    StoreRun store_run(const InterpBlock& b, uint32_t i, uint32_t body) const;
    // Emits the run for `guards_known` and `r0_zeroed` as ram_store and its call take them. Falls
    // through past it.
    void emit_store_run(const InterpBlock& b, const StoreRun& run, bool guards_known, bool r0_zeroed,
                        std::vector<Xbyak::Label>& outs);
    // What the run's words before word k leave to its end: the batch (ecx, which holds the charge
    // of all of them), the page note, the counts.
    void store_run_close(const InterpBlock& b, const StoreRun& run, uint32_t k);
    // The run's steps when they do not all fit the running batch (ecx: 0 when none runs, else the
    // batch with all of them): as the words' quiet steps make them while that reaches no deadline,
    // a full batch rolled onto the count and the rest begun under the next deadline, ecx the batch
    // left, then to `back` with eax kept; to `apart` with nothing changed otherwise.
    void store_run_roll(const InterpBlock& b, const StoreRun& run, Xbyak::Label& apart, Xbyak::Label& back);
    // The limit of a batch begun d cycles (d > 0) before the next deadline: d, at most
    // PSX_CYC_BATCH_MAX.
    void batch_limit(const Xbyak::Reg32& out, const Xbyak::Reg64& d)
    {
        mov(out, PSX_CYC_BATCH_MAX);
        cmp(d, out.cvt64());
        cmovb(out, d.cvt32());
    }
    // The bus's store guards that only a call out can turn on: to `call` when one is on. With
    // `guards_known` tested after the body, only while guarded() is clear. Uses rcx, edx.
    void store_guards(bool guards_known, Xbyak::Label& call);
    // A run's lowest address (register rs plus low) in eax: to `apart` unless it is aligned to
    // `align` and the run's highest (span on) lies on its page. Uses edx.
    void run_address(uint32_t rs, uint32_t low, uint32_t span, uint32_t align, Xbyak::Label& apart);
    // The guest address in eax within RAM or its mirrors (kuseg, kseg0, kseg1), left as its
    // physical address: to `out` otherwise.
    void ram_address_test(Xbyak::Label& out, const Xbyak::Reg32& a = Xbyak::util::eax);
    // The context's bus for a store of `size` bytes the guest bus: to `out` otherwise. Uses rcx.
    void store_bus_test(uint32_t size, Xbyak::Label& out);
    // The physical address in eax masked to RAM, esi its page and edi the page's word in the page
    // bitmaps: to `out` when the page's stores are watched; the carry then the page's bit in the
    // bitmap of pages holding marked code. Uses rcx, edx.
    void store_page_test(Xbyak::Label& out);
    void call_word(uint32_t i, Xbyak::Label& out);
    // The block loop's quiet cycle step in line; to `slow` when it does not apply.
    void quiet_step(Xbyak::Label& slow);
    // A local subroutine (roll_, made once per body by roll_body): psx_cyc_charge of the cycles in
    // edi when the batch is empty or full and no device is due, eax 0; else eax 1 with nothing
    // done. Uses eax, ecx, rdx, r8.
    void roll_body();
    // Its call for one cycle (edi set by the caller), to `slow` when it declined.
    void charge_roll(Xbyak::Label& slow);
    // The step of word i from an out-of-line stub: the full step through credit_, or the quiet
    // one's charge through roll_, then to `back`; to `out` (nothing done) when neither applies.
    void stub_step(const InterpBlock& b, uint32_t i, Xbyak::Label& back, Xbyak::Label& out);
    // Local subroutines: credit_ (made when credit_used_) is credit_step for the registers read in
    // esi, then the step's form looked at again, eax 0; eax 1 with nothing done when its charge is
    // not one made in line. Uses eax, ecx, rdx, esi, edi, r8, xmm0, xmm1. look_ is that look alone.
    void credit_body();
    // JitRun::quiet set when the step's form is the quiet one again (interp_cyc_quiet), left as it
    // is otherwise. Uses eax, rdx, xmm0, xmm1.
    void look_again()
    {
        look_used_ = true;
        call(look_);
    }
    // The quiet steps of n words that run nothing between them, as one: when each of them would
    // be the quiet one, the n cycles onto the batch; to `slow` (nothing done) otherwise.
    void quiet_steps(uint32_t n, Xbyak::Label& slow);
    // The closing branch's next pc into [rsp + 8] (and BLTZAL/BGEZAL's link).
    void branch_next(const InterpBlock& b, uint32_t body);
    // psx_cyc_charge of the cycles in edi in line onto a batch that stays below its limit (a running
    // one or one begun here), or through roll_ with the batch full and no device due; the full
    // charge (a call) when anything else decides it. Uses eax, ecx, rdx, r8.
    void charge_small();
    // Its in-line part: the cycles in edi added to the batch (begun when none runs), or to `full`
    // with nothing done.
    void batch_add(Xbyak::Label& full);
    // To `off` when a switch sends cycle charges past the in-line batch (deferred block charges,
    // a scaled clock, a replay, conservative stepping, a device service running, a local
    // accumulator). Uses eax, rdx.
    void charge_switches(Xbyak::Label& off);
    // charge_switches in line, or with `known_on` only while known() is clear (the first charge
    // after a call out), after the body.
    void charge_switches_unless_known(bool known_on, Xbyak::Label& off);
    // The step's quiet form set when no register holds read credit, otherwise to `loud`. Uses eax,
    // xmm0, xmm1.
    void quiet_without_credit(Xbyak::Label& loud);
    // n cycles onto a running batch with room for them and no charge switch on (known() read only
    // when `known_on` is set): ecx holds the new batch for the caller to store; otherwise to `apart`.
    // Uses eax, ecx, rdx.
    void onto_running_batch(uint32_t n, bool known_on, Xbyak::Label& apart);
    // To `off` when a switch sends an in-line load of `size` bytes to the interpreter's step (0:
    // any size). Uses edx.
    void load_switches(Xbyak::Label& off, uint32_t size);
    // The fetch's cycle drawn from the load credit of the register read_absorb_which names, then to
    // `drawn`; to `none` when it has none left. Uses eax.
    void fetch_credit(Xbyak::Label& none, Xbyak::Label& drawn)
    {
        movzx(eax, byte[ctx_ + kWhich]);
        cmp(byte[ctx_ + rax + kAbsorb], 0);
        je(none, T_NEAR);
        dec(byte[ctx_ + rax + kAbsorb]);
        jmp(drawn, T_NEAR);
    }
    // The pending load commits: its register's credit and the fudge from it, the register marked
    // written, no load pending. Uses eax, edx.
    void commit_pending_load()
    {
        movzx(eax, byte[ctx_ + kLdWhich]);
        mov(edx, dword[ctx_ + kLdAbsorb]);
        mov(byte[ctx_ + rax + kAbsorb], dl);
        mov(byte[ctx_ + kFudge], al);
        and_(eax, 31);
        or_(byte[ctx_ + kWhich], al);
        mov(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    }
    // The cycle step of pure word i when it is not the quiet one, when the fetch draws on load
    // credit or its cycle only grows the batch (nothing runs, time stays); to `slow` (nothing done)
    // otherwise.
    void credit_step(const InterpBlock& b, uint32_t i, Xbyak::Label& slow);
    void epilogue_jump(uint32_t completed) { mov(eax, completed), jmp(exit_, T_NEAR); }
    // The closing branch or jump and its delay slot, after a body of `body` words; `guards_known`
    // as for ram_store.
    void transfer(const InterpBlock& b, uint32_t body, bool guards_known);
    // The delay slot, as decoded and still there, after the transfer's step with its next pc at
    // [rsp + 8]: the slot's step and its pure word or plain RAM store (to `call`, nothing done,
    // when the store is not one made in line), the pc set, on to moved_.
    void slot_in_line(const InterpBlock& b, uint32_t body, Xbyak::Label& call, bool guards_known);
    // jit_transfer's whole transfer (`how` 1) or call (2), its result in eax.
    void transfer_whole(const InterpBlock& b, uint32_t body, uint32_t how);

    // jit_loop_turn's common case in line, for a block of `body` words back at its start with
    // JitRun::calm set (neither is written again):
    // on to the block's top when the rule's per-turn part lets the line go on with nothing
    // else to do; to `call` with nothing changed whenever anything else may apply.
    void loop_turn(const InterpBlock& b, uint32_t body, Xbyak::Label& call);
    // A held loop's countdown in r11d, worked out with esi: the words before the count in ecx
    // reaches its next yield (the periodic one or the guard's)...
    void countdown_to_yield()
    {
        mov(r11d, ecx);
        or_(r11d, 4095);
        sub(r11d, ecx);
        mov(esi, kDirtyGuardInsns - 1);
        sub(esi, ecx);
        cmp(esi, r11d);
        cmovb(r11d, esi);
    }
    // ... and at most those before the turn whose quiet check would be the poll (g_irq_quiet at
    // r10), `step` words a turn; `ahead`: the poll counter does not yet count this turn's check.
    void countdown_to_poll(uint32_t step, bool ahead)
    {
        mov(esi, dword[r10 + offsetof(IrqQuietState, fast_maintenance)]);
        if (ahead)
            inc(esi);
        and_(esi, kIrqPollEvery - 1);
        neg(esi);
        add(esi, kIrqPollEvery - 1);
        imul(esi, esi, step);
        cmp(esi, r11d);
        cmovb(r11d, esi);
    }
    // At the exit of ring side k (the transfer made, the pc moved, called() clear, calm and steady
    // set): straight into the next block of the ring while the epoch stands for this exit and
    // the tests that move with every step pass; else the chain step. To `rule` when the chain
    // step declined, nothing changed; falls through when the pc is not the side's target.
    void ring_exit(const InterpBlock& b, uint32_t body, uint32_t k, Xbyak::Label& rule);
    // The fall-through address and the body's length with the closing transfer for the chain
    // step, which the block's words fix.
    void chain_step_args(const InterpBlock& b)
    {
        mov(ecx, b.pc + 4 * b.count);
        mov(edx, body_of(b) + 1);
    }
    // The chain step's entry for the block's closing transfer: JR and JALR go anywhere.
    static const void* chain_step_for(const InterpBlock& b)
    {
        return b.insn[body_of(b)].word >> 26 == 0 ? s_chain_step : s_chain_step_fixed;
    }
    // The target's entry in r11: into its code at its ring entry.
    void jump_ring_top()
    {
        mov(eax, dword[r11 + offsetof(Entry, ring_top)]);
        add(rax, qword[r11 + offsetof(Entry, code)]);
        jmp(rax);
    }
    // r9 the exit link of side `side` of the block slot in ecx, which becomes the link's index.
    // Uses rsi.
    void exit_link(uint32_t side)
    {
        lea(ecx, ptr[rcx + rcx + side]);
        mov(esi, ecx);
        shl(esi, 6);
        lea(r9, ptr[global(s_exits, r9) + rsi]);
    }

    // The turns loop_turn's countdown covers, for a body of pure words and plain RAM stores made as
    // one with its closing branch and slot, with the guest registers they name and the counts the
    // turns move held in host registers from held_entry_ (where loop_turn goes on) while nothing is
    // called. Every way out writes them back first: to turned_ (held_top_ in a body that stores)
    // with nothing of the turn done (the batch full), to the body's own code for a store whose
    // tests fail (store_entry_), or to moved_ after its words (the branch not taken, or a test of
    // loop_turn's failing), where the code outside finds the context and the counts as the turns
    // made one by one leave them.
    // Whether the body's words fit the host registers (plan_held); the registers then.
    bool plan_held(const InterpBlock& b, uint32_t body);
    // On the way in, past the look at the words and the budget for the body and its branch: a
    // block entered by the chain rule with its quiet check passing goes into the held turns at
    // once, its first turn one of them, with loop_turn's countdown found here from what that
    // entry leaves; otherwise on with nothing changed.
    void held_on_entry(const InterpBlock& b, uint32_t body);
    void held_turns(const InterpBlock& b, uint32_t body);
    void held_word(uint32_t w);
    // A plain RAM store of the turns: its tests as the in-line store makes them, to `leave` with
    // nothing of it done when one fails or the page holds marked code (its marks are the body's
    // code to drop).
    void held_store(uint32_t w, Xbyak::Label& leave);
    // The context and counts as the turns leave them, `words` of the turn after the last whole
    // one made (0, a store's index, or body + 1: all of them).
    void held_flush(const InterpBlock& b, uint32_t body, uint32_t words);
    Xbyak::Reg32 loop_reg(uint32_t r) const { return Xbyak::Reg32(loop_home_[r]); }
    bool held_loop_ = false;
    Xbyak::Label held_entry_;
    int8_t loop_home_[32];     // the host register of each guest register the turns name; -1: none
    uint32_t loop_used_ = 0;   // guest registers the turns read or write
    uint32_t loop_dirty_ = 0;  // of those, the ones they write
    int loop_temp_ = -1;       // for a result built from its own register's old value, HI or LO
    // The batch, the turns made since held_entry_, and loop_turn's countdown; the device deadline
    // less the cycle count (at least 0) is kept at [rsp] meanwhile.
    int loop_batch_ = -1, loop_turns_ = -1, loop_countdown_ = -1;
    // The plain RAM stores of the turns, and the register their page tests work in.
    uint32_t loop_stores_ = 0;
    int loop_page_ = -1;
    // Where the body's own code makes each store of a held loop, past the words before it counted:
    // a store the held turns leave to it goes on there.
    std::vector<Xbyak::Label*> store_entry_;
    // Past held_on_entry in a body that stores: where the held turns' way out with nothing done goes.
    Xbyak::Label held_top_;

    Xbyak::Label exit_, top_, checked_;  // checked_: after the top's look at the words
    Xbyak::Label ring_top_;              // the top past its end of the epoch
    // In a body of pure words alone, past the tests of its steps made as one with the closing
    // branch's that a turn in line leaves true: the budget beyond the body, the branch and its slot
    // as decoded.
    Xbyak::Label turned_;
    bool turned_used_ = false;
    Xbyak::Label roll_, credit_, look_;  // the subroutines of roll_body and credit_body
    bool roll_used_ = false, credit_used_ = false, look_used_ = false;
    Xbyak::Label count_;  // count_body's subroutine
    uint32_t turn_words_ = 0;  // the words each in-line turn counts
    Xbyak::Label moved_;                 // the closing transfer moved the pc: on to the next block
    uint32_t* runs_;  // the entry's count of runs
    uint32_t* seen_;  // the entry's write counts at its last look at the words
    // The precision hooks are told of every word they follow: pure words update the shadow of the
    // register they write (alu_shadow), in-line loads and stores call their hooks after them
    // (pgxp_access), and nothing runs words past alu(), ram_load() and ram_store() (no held
    // registers, fused runs, runs of loads or stores, or in-line turns).
    const bool pgxp_;
    void alu_shadow(uint32_t w);
    void pgxp_access(uint32_t w, const void* hook);
    // A load made in line: with the hooks, not one that replaces its base (the hook wants the
    // address after the load), which the interpreter's step makes.
    bool load_in_line(uint32_t w) const { return inline_load(w) && !(pgxp_ && rs_of(w) == rt_of(w)); }
};

// The register a pure word writes: 0 none, 32 HI or LO.
inline uint32_t pure_dst(uint32_t w)
{
    if (w >> 26)
        return rt_of(w);
    return fn_of(w) == 0x11 || fn_of(w) == 0x13 ? 32 : rd_of(w);
}

// The source a pure word's result is built on (read into the result's register first, nothing
// read after it is written there); 32: none (the set-on-less-than words and LUI).
inline uint32_t pure_base(uint32_t w)
{
    const uint32_t op = w >> 26, fn = fn_of(w);
    if (op == 0)
        return fn <= 0x07 ? rt_of(w) : fn >= 0x21 && fn <= 0x27 ? rs_of(w) : 32;
    return op == 0x09 || (op >= 0x0C && op <= 0x0E) ? rs_of(w) : 32;
}

template <class Src> void BodyEmitter::compute(uint32_t w, const Xbyak::Reg32& t, Src src)
{
    const uint32_t op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        switch (fn) {
        case 0x00: load(t, src(rt)); if (sa_of(w)) shl(t, uint8_t(sa_of(w))); break;
        case 0x02: load(t, src(rt)); if (sa_of(w)) shr(t, uint8_t(sa_of(w))); break;
        case 0x03: load(t, src(rt)); if (sa_of(w)) sar(t, uint8_t(sa_of(w))); break;
        case 0x04: mov(ecx, src(rs)); load(t, src(rt)); shl(t, cl); break;
        case 0x06: mov(ecx, src(rs)); load(t, src(rt)); shr(t, cl); break;
        case 0x07: mov(ecx, src(rs)); load(t, src(rt)); sar(t, cl); break;
        case 0x11:
        case 0x13:
            mov(t, src(rs));
            mov(dword[ctx_ + (fn == 0x11 ? offsetof(CPUState, hi) : offsetof(CPUState, lo))], t);
            break;
        case 0x21: load(t, src(rs)); add(t, src(rt)); break;
        case 0x23: load(t, src(rs)); sub(t, src(rt)); break;
        case 0x24: load(t, src(rs)); and_(t, src(rt)); break;
        case 0x25: load(t, src(rs)); or_(t, src(rt)); break;
        case 0x26: load(t, src(rs)); xor_(t, src(rt)); break;
        case 0x27: load(t, src(rs)); or_(t, src(rt)); not_(t); break;
        case 0x2A:
        case 0x2B:
            mov(ecx, src(rs));
            xor_(t, t);
            cmp(ecx, src(rt));
            if (fn == 0x2A)
                setl(t.cvt8());
            else
                setb(t.cvt8());
            break;
        default: throw Xbyak::Error(Xbyak::ERR_INTERNAL);
        }
    } else {
        switch (op) {
        case 0x09: load(t, src(rs)); if (simm(w)) add(t, simm(w)); break;
        case 0x0A:
        case 0x0B:
            mov(ecx, src(rs));
            xor_(t, t);
            cmp(ecx, simm(w));
            if (op == 0x0A)
                setl(t.cvt8());
            else
                setb(t.cvt8());
            break;
        case 0x0C: load(t, src(rs)); and_(t, zimm(w)); break;
        case 0x0D: load(t, src(rs)); if (zimm(w)) or_(t, zimm(w)); break;
        case 0x0E: load(t, src(rs)); if (zimm(w)) xor_(t, zimm(w)); break;
        case 0x0F: mov(t, zimm(w) << 16); break;
        default: throw Xbyak::Error(Xbyak::ERR_INTERNAL);
        }
    }
}

bool BodyEmitter::alu(uint32_t w, bool zero_r0)
{
    compute(w, eax, [this](uint32_t r) { return gpr(r); });
    if (pgxp_)
        alu_shadow(w);
    const uint32_t dst = pure_dst(w);
    if (dst == 32)
        return false;
    if (dst)
        mov(gpr(dst), eax);
    // The interpreter's register write leaves r0 zero, whichever register it named.
    if (zero_r0 || !dst)
        mov(gpr(0), 0);
    return true;
}

// The shadow of the register pure word w writes, its result in eax (kept): in line where the
// hooks' rule outside CPU mode is a plain integer shadow, else by the interpreter's hook. Nothing
// while the hooks are off (they may go off during the line).
void BodyEmitter::alu_shadow(uint32_t w)
{
    uint32_t at = 0, from = 0;
    const int form = pgxp_alu_form(w, &at, &from);
    if (form == PGXP_ALU_NONE)
        return;
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(done, T_NEAR);
    const auto hook = [this, w] {
        mov(rdi, ctx_);
        mov(esi, w);
        mov(edx, eax);
        call_only(reinterpret_cast<const void*>(&interp_pgxp_alu));
    };
    if (form == PGXP_ALU_OTHER) {
        hook();
        L(done);
        return;
    }
    cmp(dword[global(pgxp_cpu_mode_word(), rdx)], 0);
    jne(cold([this, hook, &done] {
            hook();
            jmp(done, T_NEAR);
        }),
        T_NEAR);
    Xbyak::Label& integer = label();
    if (form == PGXP_ALU_BITWISE) {
        // The sources are still the context's: the result is written after this.
        mov(edi, w);
        mov(esi, eax);
        mov(edx, gpr(rs_of(w)));
        if ((w >> 26) == 0)
            mov(ecx, gpr(rt_of(w)));
        call_only(reinterpret_cast<const void*>(&pgxp_alu_bitwise));
        L(done);
        return;
    }
    if (form == PGXP_ALU_MOVE) {
        // The source's shadow when it is current and describes the result (else the hook brings it
        // in line); the result's integer shadow when it is not current.
        static_assert(sizeof(PGXPValue) == 36, "a shadow is copied as 16, 16 and 4 bytes");
        mov(rdx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + from));
        mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
        cmp(dword[rdx + offsetof(PGXPValue, gen)], ecx);
        jne(integer, T_NEAR);
        cmp(dword[rdx + offsetof(PGXPValue, value)], eax);
        jne(cold([this, hook, &done] {
                hook();
                jmp(done, T_NEAR);
            }),
            T_NEAR);
        if (from != at) {
            mov(rcx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + at));
            movdqu(xmm0, xword[rdx]);
            movdqu(xmm1, xword[rdx + 16]);
            movd(xmm2, dword[rdx + 32]);
            movdqu(xword[rcx], xmm0);
            movdqu(xword[rcx + 16], xmm1);
            movd(dword[rcx + 32], xmm2);
        }
        jmp(done, T_NEAR);
    }
    // An integer shadow: no precise halves, depth or flags (LUI: its high half, exact), the word, the
    // current generation.
    L(integer);
    static_assert(offsetof(PGXPValue, y) == offsetof(PGXPValue, x) + 4 && offsetof(PGXPValue, z) == offsetof(PGXPValue, x) + 8 &&
                      offsetof(PGXPValue, flags) == offsetof(PGXPValue, z) + 2,
                  "the halves, depth and flags are stored as two words");
    mov(rdx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + at));
    mov(qword[rdx + offsetof(PGXPValue, x)], 0);
    mov(dword[rdx + offsetof(PGXPValue, z)], form == PGXP_ALU_UPPER ? int32_t(PGXP_X_VALID | PGXP_Y_VALID) << 16 : 0);
    if (form == PGXP_ALU_UPPER)
        mov(dword[rdx + offsetof(PGXPValue, y)], eax);  // LUI's low half is zero
    mov(dword[rdx + offsetof(PGXPValue, value)], eax);
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    mov(dword[rdx + offsetof(PGXPValue, gen)], ecx);
    L(done);
}

// The hook of in-line load or store w after it, while the hooks are on.
void BodyEmitter::pgxp_access(uint32_t w, const void* hook)
{
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(done, T_NEAR);
    mov(rdi, ctx_);
    mov(esi, w);
    call_only(hook);
    L(done);
}

void BodyEmitter::hold_begin(bool r0_clear)
{
    r0_clear_ = r0_clear;
    std::fill(std::begin(home_), std::end(home_), int8_t(-1));
    std::fill(std::begin(owner_), std::end(owner_), int8_t(-1));
    std::fill(std::begin(used_), std::end(used_), 0u);
    dirty_ = 0;
}

void BodyEmitter::hold_end()
{
    for (uint32_t r = 1; r < 32; ++r)
        if (dirty_ >> r & 1)
            mov(gpr(r), held(uint32_t(home_[r])));
    hold_begin(false);
}

Xbyak::Reg32 BodyEmitter::held_free()
{
    uint32_t h = 0;
    for (uint32_t k = 1; k < kHeld; ++k)
        if (owner_[h] >= 0 && (owner_[k] < 0 || (owner_[k] != kTemp && used_[k] < used_[h])))
            h = k;
    if (owner_[h] >= 0) {
        const uint32_t r = uint32_t(owner_[h]);
        if (r == kTemp)
            throw Xbyak::Error(Xbyak::ERR_INTERNAL);
        if (dirty_ >> r & 1)
            mov(gpr(r), held(h));
        dirty_ &= ~(1u << r);
        home_[r] = -1;
        owner_[h] = -1;
    }
    used_[h] = ++clock_;
    owner_[h] = kTemp;
    return held(h);
}

Xbyak::Reg32 BodyEmitter::held_in(uint32_t r)
{
    if (home_[r] >= 0) {
        used_[home_[r]] = ++clock_;
        return held(uint32_t(home_[r]));
    }
    const Xbyak::Reg32 t = held_free();
    if (r == 0 && r0_clear_)
        xor_(t, t);
    else
        mov(t, gpr(r));
    const uint32_t h = held_slot(t);
    home_[r] = int8_t(h);
    owner_[h] = int8_t(r);
    return t;
}

void BodyEmitter::held_drop(uint32_t r)
{
    if (home_[r] >= 0)
        owner_[home_[r]] = -1;
    home_[r] = -1;
    dirty_ &= ~(1u << r);
}

void BodyEmitter::held_out(uint32_t r, const Xbyak::Reg32& t)
{
    held_drop(r);
    const uint32_t h = held_slot(t);
    home_[r] = int8_t(h);
    owner_[h] = int8_t(r);
    dirty_ |= 1u << r;
}

bool BodyEmitter::alu_held(uint32_t w, bool zero_r0)
{
    const uint32_t dst = pure_dst(w);
    if (dst != 0) {
        // A result built on the register it replaces is made in that register.
        const Xbyak::Reg32 t = dst < 32 && dst == pure_base(w) ? held_in(dst) : held_free();
        compute(w, t, [this](uint32_t r) { return held_in(r); });
        if (dst == 32) {
            held_release(t);
            return false;
        }
        held_out(dst, t);
    }
    // Written to the context at once: r0 read before this word may be held with another value.
    if (zero_r0 && !r0_clear_) {
        mov(gpr(0), 0);
        held_drop(0);
    }
    r0_clear_ = true;
    return true;
}

// Loads kept in line: LB, LH, LW, LBU, LHU (the merging LWL and LWR are the interpreter's).
bool inline_load(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
}

// Stores whose cycle step is made in line: all of them; byte, halfword and word stores to RAM are
// made in line too (the others, and anything but a plain RAM store, by the interpreter).
bool inline_store(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E;
}

bool ram_store_in_line(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2B;
}

void BodyEmitter::quiet_step(Xbyak::Label& slow)
{
    // The quiet step: one cycle onto a running batch below its limit.
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(slow, T_NEAR);
    mov(eax, dword[batch_]);
    test(eax, eax);
    je(slow, T_NEAR);
    lea(ecx, ptr[rax + 1]);
    cmp(ecx, dword[limit()]);
    jae(slow, T_NEAR);
    mov(dword[batch_], ecx);
}

void BodyEmitter::roll_body()
{
    // psx_cyc_charge(edi) where no device is due: a full batch and the cycles go onto the count,
    // an empty one starts with the cycles under a new limit. The switches it tests first all send
    // the charge elsewhere: those cases are the call's.
    Xbyak::Label fresh, fail;
    L(roll_);
    charge_switches(fail);
    mov(eax, dword[batch_]);
    test(eax, eax);
    je(fresh, T_NEAR);
    mov(ecx, eax);
    add(ecx, edi);
    jc(fail, T_NEAR);  // the sum wraps: the batch goes onto the count on its own
    cmp(ecx, dword[limit()]);
    jb(fail, T_NEAR);  // room left: the batch add failed for another reason
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    add(rdx, rcx);
    cmp(rdx, qword[global(&psx_next_service_cycle, r8)]);
    jae(fail, T_NEAR);
    mov(qword[global(&psx_cycle_count, r8)], rdx);
    mov(dword[batch_], 0);
    mov(dword[limit()], 0);
    xor_(eax, eax);
    ret();
    L(fresh);
    // The new limit: the cycles to the deadline, at most PSX_CYC_BATCH_MAX; the cycles must fit.
    mov(rdx, qword[global(&psx_next_service_cycle, rdx)]);
    sub(rdx, qword[global(&psx_cycle_count, r8)]);
    jbe(fail, T_NEAR);
    batch_limit(ecx, rdx);
    cmp(ecx, edi);
    jbe(fail, T_NEAR);
    mov(dword[limit()], ecx);
    mov(dword[batch_], edi);
    xor_(eax, eax);
    ret();
    L(fail);
    mov(eax, 1);
    ret();
}

void BodyEmitter::count_body()
{
    // As jit_loop_turn counts each turn, and the quiet check that let it go on.
    const uint32_t at = 8 + kTurnsAt;  // the frame as seen from the subroutine
    L(count_);
    static_assert(kCountdownAt == kTurnsAt + 4, "the pending turns and the countdown are cleared as one");
    mov(r10d, dword[rsp + at]);
    mov(qword[rsp + at], 0);
    add(qword[global(&s_stats.turns, r11)], r10);
    add(qword[global(&psx_ov_static_address_misses, r11)], r10);
    add(dword[global(runs_, r11)], r10d);
    mov(r11, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    add(qword[r11 + offsetof(IrqQuietState, path_fast_none)], r10);
    add(dword[r11 + offsetof(IrqQuietState, fast_maintenance)], r10d);
    imul(r10, r10, turn_words_);
    add(qword[global(&s_stats.words, r11)], r10);
    ret();
}

void BodyEmitter::charge_roll(Xbyak::Label& slow)
{
    roll_used_ = true;
    call(roll_);
    test(eax, eax);
    jne(slow, T_NEAR);
}

void BodyEmitter::stub_step(const InterpBlock& b, uint32_t i, Xbyak::Label& back, Xbyak::Label& out)
{
    Xbyak::Label quiet;
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(quiet, T_NEAR);
    credit_used_ = true;
    mov(esi, b.insn[i].mask & ~1u & ~kInsnPure);
    call(credit_);
    test(eax, eax);
    jne(out, T_NEAR);
    jmp(back, T_NEAR);
    L(quiet);
    mov(edi, 1);
    charge_roll(out);
    jmp(back, T_NEAR);
}

void BodyEmitter::credit_body()
{
    Xbyak::Label loud, looking;
    // look_: a load may still be pending there (credit_ has just committed it).
    L(look_);
    cmp(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jne(loud, T_NEAR);
    if (credit_used_) {
        // credit_step with the registers read in esi.
        Xbyak::Label charge, fetched, clear, commit, fail;
        Xbyak::Label& roll = label();
        jmp(looking, T_NEAR);
        L(fail);
        mov(eax, 1);
        ret();
        L(credit_);
        fetch_credit(charge, fetched);
        L(charge);
        mov(edi, 1);
        batch_add(roll);
        jmp(fetched, T_NEAR);
        L(roll);
        roll_used_ = true;
        call(roll_);
        test(eax, eax);
        jne(fail, T_NEAR);
        L(fetched);
        L(clear);
        test(esi, esi);
        je(commit, T_NEAR);
        bsf(ecx, esi);
        mov(byte[ctx_ + rcx + kAbsorb], 0);
        lea(eax, ptr[rsi - 1]);
        and_(esi, eax);
        jmp(clear, T_NEAR);
        L(commit);
        commit_pending_load();
    }
    // The step's form looked at again, as the interpreter's step does after a full one (cyc_quiet):
    // nothing pending, no credit left, and the switches of the in-line charge off.
    L(looking);
    cmp(byte[ctx_ + kFudge], PSX_LD_NONE);
    jne(loud, T_NEAR);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    cmp(byte[ctx_ + kAbsorb + PSX_LD_NONE], al);
    jne(loud, T_NEAR);
    charge_switches(loud);
    quiet_without_credit(loud);
    L(loud);
    xor_(eax, eax);
    ret();
}

void BodyEmitter::quiet_steps(uint32_t n, Xbyak::Label& slow)
{
    // The step after k of them finds b + k below the limit when b + n is: the batch only grows.
    // A sum past 32 bits is left to the single steps, which wrap as the block loop does.
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(slow, T_NEAR);
    mov(eax, dword[batch_]);
    test(eax, eax);
    je(slow, T_NEAR);
    mov(ecx, eax);
    add(ecx, n);
    jc(slow, T_NEAR);
    cmp(ecx, dword[limit()]);
    jae(slow, T_NEAR);
    mov(dword[batch_], ecx);
}

void BodyEmitter::charge_small()
{
    Xbyak::Label& done = label();
    batch_add(cold([this, &done] {
        // A full batch goes onto the count with the cycles in line while that reaches no deadline:
        // no device is serviced, so nothing the load's look after it asks of a call can have changed.
        roll_used_ = true;
        call(roll_);
        test(eax, eax);
        je(done, T_NEAR);
        mov(load_called(), 1);
        call_fn(reinterpret_cast<const void*>(&psx_cyc_charge));
        jmp(done, T_NEAR);
    }));
    L(done);
}

void BodyEmitter::cpu_charge()
{
    Xbyak::Label& done = label();
    Xbyak::Label& full = cold([this, &done] {
        mov(load_called(), 1);
        call_fn(reinterpret_cast<const void*>(&psx_cpu_charge));
        jmp(done, T_NEAR);
    });
    const auto switches = [this, &full] {
        cmp(dword[global(&g_psx_gcs_recip_q16, rdx)], PSX_GCS_ONE_Q16);
        jne(full, T_NEAR);
        mov(eax, dword[global(&g_ls_replay_active, rdx)]);
        or_(eax, dword[global(&g_event_step_conservative, rdx)]);
        jne(full, T_NEAR);
    };
    // The switches tested here are among the charge switches known() found off.
    tests_unless(known_read_, known(), switches);
    // The batch and the charge onto the count, when that reaches no device deadline.
    mov(eax, dword[batch_]);
    mov(ecx, edi);
    add(rcx, rax);
    add(rcx, qword[global(&psx_cycle_count, rdx)]);
    cmp(rcx, qword[global(&psx_next_service_cycle, r8)]);
    jae(full, T_NEAR);
    mov(qword[global(&psx_cycle_count, rdx)], rcx);
    test(eax, eax);
    je(done, T_NEAR);
    mov(dword[batch_], 0);
    mov(dword[limit()], 0);
    L(done);
}

void BodyEmitter::onto_running_batch(uint32_t n, bool known_on, Xbyak::Label& apart)
{
    mov(eax, dword[batch_]);
    test(eax, eax);
    je(apart, T_NEAR);
    lea(ecx, ptr[rax + n]);
    cmp(ecx, dword[limit()]);
    jae(apart, T_NEAR);
    charge_switches_unless_known(known_on, apart);
}

void BodyEmitter::charge_switches_unless_known(bool known_on, Xbyak::Label& off)
{
    tests_unless(known_on, known(), [this, &off] { charge_switches(off); });
}

void BodyEmitter::quiet_without_credit(Xbyak::Label& loud)
{
    movdqu(xmm0, ptr[ctx_ + kAbsorb]);
    movdqu(xmm1, ptr[ctx_ + kAbsorb + 16]);
    por(xmm0, xmm1);
    pxor(xmm1, xmm1);
    pcmpeqb(xmm0, xmm1);
    pmovmskb(eax, xmm0);
    cmp(eax, 0xFFFF);
    jne(loud, T_NEAR);
    mov(byte[run_ + offsetof(JitRun, quiet)], 1);
}

void BodyEmitter::charge_switches(Xbyak::Label& off)
{
    cmp(dword[global(&g_psx_cyc_bb_defer, rdx)], 0);
    jg(off, T_NEAR);
    cmp(dword[global(&g_psx_gcs_recip_q16, rdx)], PSX_GCS_ONE_Q16);
    jne(off, T_NEAR);
    mov(eax, dword[global(&g_ls_replay_active, rdx)]);
    or_(eax, dword[global(&g_event_step_conservative, rdx)]);
    or_(eax, dword[global(&psx_in_device_service, rdx)]);
    jne(off, T_NEAR);
    cmp(qword[global(&g_psx_cyc_local_acc, rdx)], 0);
    jne(off, T_NEAR);
}

void BodyEmitter::load_switches(Xbyak::Label& off, uint32_t size)
{
    mov(edx, dword[global(&g_ls_mode, rcx)]);
    or_(edx, dword[global(&g_ds_recording, rcx)]);
    if (size == 0 || size == 1) {
        // Byte loads take the bus's timing, which adds the poll-proof cost when one is set.
        or_(edx, dword[global(&g_psx_poll_proof, rcx)]);
    }
    if (size == 0 || size == 4) {
        // Words the read watch sees are reported by the interpreter's load.
        or_(edx, dword[global(&g_ram_read_watch_active, rcx)]);
    }
    jne(off, T_NEAR);
}

void BodyEmitter::batch_add(Xbyak::Label& full)
{
    Xbyak::Label begun;
    Xbyak::Label& store = label();
    mov(eax, dword[batch_]);
    lea(ecx, ptr[rax + rdi]);
    test(eax, eax);
    je(begun, T_NEAR);
    cmp(ecx, dword[limit()]);
    jae(full, T_NEAR);
    L(begun);
    charge_switches_unless_known(known_read_, full);
    cmp(dword[batch_], 0);
    je(cold([this, &full, &store] {
           // No batch running: one begins with its limit at the next device deadline, at most
           // PSX_CYC_BATCH_MAX away; a deadline already reached leaves it 1, below which no charge
           // stays.
           mov(rax, qword[global(&psx_next_service_cycle, rdx)]);
           sub(rax, qword[global(&psx_cycle_count, rdx)]);
           jbe(full, T_NEAR);
           mov(edx, PSX_CYC_BATCH_MAX);
           cmp(rax, rdx);
           cmova(eax, edx);
           cmp(ecx, eax);
           jae(full, T_NEAR);
           mov(dword[limit()], eax);
           jmp(store, T_NEAR);
       }),
       T_NEAR);
    L(store);
    mov(dword[batch_], ecx);
}

void BodyEmitter::credit_step(const InterpBlock& b, uint32_t i, Xbyak::Label& slow)
{
    // A quiet step that found the batch at its limit charges: the interpreter's.
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(slow, T_NEAR);
    Xbyak::Label charge, fetched;
    fetch_credit(charge, fetched);
    // No credit: the fetch's cycle onto the batch, or a batch begun or ended, when that is all the
    // charge does.
    L(charge);
    Xbyak::Label& roll = label();
    mov(edi, 1);
    batch_add(roll);
    jmp(fetched, T_NEAR);
    L(roll);
    charge_roll(slow);
    L(fetched);
    // Reading a register ends its overlap with the load that wrote it; then the pending load
    // commits. The step's form stays the full one until a charging step looks again.
    for (uint32_t deps = b.insn[i].mask & ~1u & ~kInsnPure, r = 0; deps; deps >>= 1, ++r)
        if (deps & 1)
            mov(byte[ctx_ + kAbsorb + r], 0);
    commit_pending_load();
}

void BodyEmitter::call_word(uint32_t i, Xbyak::Label& out)
{
    mov(rdi, run_);
    mov(esi, i);
    call_fn(reinterpret_cast<const void*>(&jit_call_word));
    test(eax, eax);
    jne(out, T_NEAR);
}

void BodyEmitter::store_guards(bool guards_known, Xbyak::Label& call)
{
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    const auto guards_test = [this, &call, guards] {
        cmp(qword[global(&g_overlay_flush_pending_cycles, rcx)], 0);
        jne(call, T_NEAR);
        const void* const flags[] = {&g_psx_render_pass_active, &g_ls_mode,         &g_ds_recording,
                                     &g_psx_track_last_store,   &g_psx_ram_store_watchers, &g_dma_exec_depth,
                                     &g_host_store_depth};
        xor_(edx, edx);
        for (const void* f : flags) {
            or_(edx, dword[global(f, rcx)]);
        }
        jne(call, T_NEAR);
        Xbyak::Label no_sr;
        mov(rcx, qword[global(guards.sr, rcx)]);
        test(rcx, rcx);
        je(no_sr);
        test(dword[rcx], guards.sr_isolate);
        jne(call, T_NEAR);
        L(no_sr);
        mov(guarded(), 1);
    };
    // Tested again only after a call out, which clears guarded().
    tests_unless(guards_known, guarded(), guards_test);
}

void BodyEmitter::run_address(uint32_t rs, uint32_t low, uint32_t span, uint32_t align, Xbyak::Label& apart)
{
    mov(eax, gpr(rs));
    if (low)
        add(eax, low);
    if (align > 1) {
        test(al, uint8_t(align - 1));
        jne(apart, T_NEAR);
    }
    if (span) {
        lea(edx, ptr[rax + span]);
        xor_(edx, eax);
        cmp(edx, (1u << PSX_PAGE_SHIFT) - 1);
        ja(apart, T_NEAR);
    }
}

void BodyEmitter::ram_address_test(Xbyak::Label& out, const Xbyak::Reg32& a)
{
    cmp(a, 0xC0000000u);
    jae(out, T_NEAR);
    and_(a, 0x1FFFFFFF);
    cmp(a, 0x800000);
    jae(out, T_NEAR);
}

void BodyEmitter::store_bus_test(uint32_t size, Xbyak::Label& out)
{
    PsxWriteFn bus = size == 4 ? psx_write_word : size == 2 ? psx_write_half : psx_write_byte;
    const size_t bus_at = size == 4   ? offsetof(CPUState, write_word)
                          : size == 2 ? offsetof(CPUState, write_half)
                                      : offsetof(CPUState, write_byte);
    mov(rcx, reinterpret_cast<uintptr_t>(bus));
    cmp(qword[ctx_ + bus_at], rcx);
    jne(out, T_NEAR);
}

void BodyEmitter::store_page_test(Xbyak::Label& out)
{
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    mov(esi, eax);
    shr(esi, PSX_PAGE_SHIFT);
    mov(edi, esi);
    shr(edi, 5);
    mov(edx, dword[global(g_dirty_ram_store_watch_pages, rcx) + rdi * 4]);
    bt(edx, esi);
    jc(out, T_NEAR);
    mov(edx, dword[global(g_dirty_ram_exec_page_bitmap, rcx) + rdi * 4]);
    bt(edx, esi);
}

void BodyEmitter::ram_store(const InterpBlock& b, uint32_t i, Xbyak::Label& call, bool guards_known, bool in_slot)
{
    const uint32_t w = b.insn[i].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t size = op == 0x2B ? 4 : op == 0x29 ? 2 : 1;
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    // The same tests as the bus's quick RAM store: the context's bus is the guest bus, no hook,
    // recording, render pass or tracking is on, the cache is not isolated, and neither the page
    // (watched, or holding marked code: such a store may rewrite code and is the interpreter's)
    // nor the word is one whose writers are seen.
    mov(eax, gpr(rs));
    if (simm(w))
        add(eax, simm(w));
    if (size > 1) {
        test(al, uint8_t(size - 1));
        jne(call, T_NEAR);  // the address error
    }
    ram_address_test(call);
    store_bus_test(size, call);
    store_guards(guards_known, call);
    // A page holding marked code that nobody else follows: the store drops its marks (the
    // interpreter's store when it may write this block's own words).
    store_page_test(call);
    if (in_slot) {
        // Nothing of the block runs after its slot to be marked again.
        jc(call, T_NEAR);
    } else {
        Xbyak::Label& unmarked = label();
        jc(cold([this, &call, &unmarked, i] {
               mov(dword[rsp + 8], eax);
               mov(rdi, run_);
               mov(esi, i);
               mov(edx, eax);
               end_epoch();  // the marks of a page are dropped
               call_only(reinterpret_cast<const void*>(&jit_store_drop));
               test(eax, eax);
               jne(call, T_NEAR);
               mov(eax, dword[rsp + 8]);
               mov(esi, eax);
               shr(esi, PSX_PAGE_SHIFT);
               jmp(unmarked, T_NEAR);
           }),
           T_NEAR);
        L(unmarked);
    }
    mov(edx, gpr(rt));
    if (size == 4) {
        cmp(eax, guards.traced_word);
        je(call, T_NEAR);
        cmp(edx, guards.traced_value);
        je(call, T_NEAR);
    }
    // An aligned store stays on its page: one page note.
    mov(byte[global(g_psx_ram_page_written, rcx) + rsi], 1);
    add(qword[global(&g_guest_store_count, rcx)], 1);
    mov(dword[global(&g_debug_last_store_pc, rcx)], b.pc + 4 * i);
    mov(rcx, qword[global(&g_psx_ram, rcx)]);
    switch (size) {
    case 1: mov(byte[rcx + rax], dl); break;
    case 2: mov(word[rcx + rax], dx); break;
    default: mov(dword[rcx + rax], edx); break;
    }
    add(qword[insns()], 1);
    if (pgxp_)
        pgxp_access(w, reinterpret_cast<const void*>(&interp_pgxp_store));
}

void BodyEmitter::ram_load(const InterpBlock& b, uint32_t i, Xbyak::Label& slow, Xbyak::Label& leave, bool after,
                           bool before, bool r0_zeroed)
{
    // Only in-line loads set known(): with none before this one it reads as clear.
    known_read_ = after;
    const uint32_t w = b.insn[i].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
    // Bytes take the bus's charge, which flushes the batch: theirs is the full timing.
    const bool chained = size > 1 && i > 0 && load_in_line(b.insn[i - 1].word);
    Xbyak::Label &loaded = label(), &located = label();
    // The read after the full timing or none: the chained timing's read falls through to `loaded`.
    const auto read_located = [this, &loaded] {
        mov(eax, dword[rsp + 8]);
        test(eax, eax);
        js(cold([this, &loaded] {
               and_(eax, PSX_SCRATCHPAD_SIZE - 1);
               mov(rcx, reinterpret_cast<uintptr_t>(memory_get_scratchpad_ptr()));
               jmp(loaded, T_NEAR);
           }),
           T_NEAR);
        mov(rcx, qword[global(&g_psx_ram, rcx)]);
    };
    Xbyak::Label& read = chained ? cold([this, read_located, &loaded] {
        read_located();
        jmp(loaded, T_NEAR);
    })
                                 : label();
    mov(eax, gpr(rs));
    if (simm(w))
        add(eax, simm(w));
    if (size > 1) {
        test(al, uint8_t(size - 1));
        jne(slow, T_NEAR);  // the address error
    }
    // Only a call out turns a switch on, and it clears known().
    tests_unless(after, known(), [this, &slow, size] { load_switches(slow, size); });
    // Words and halfwords read RAM through any segment as the cycle model's RAM path does; the bus
    // reads nothing through the third kernel segment, which the byte path and the scratchpad use.
    mov(edx, eax);
    and_(eax, 0x1FFFFFFF);
    cmp(eax, PSX_CYC_RAM_PHYS_END);
    // The scratchpad: any aligned access stays inside it; its reads wait for nothing.
    jae(cold([this, &slow, &located] {
            cmp(edx, 0xC0000000u);
            jae(slow, T_NEAR);
            sub(eax, PSX_SCRATCHPAD_BASE);
            cmp(eax, PSX_SCRATCHPAD_SIZE);
            jae(slow, T_NEAR);
            or_(eax, kScratchBit);
            jmp(located, T_NEAR);
        }),
        T_NEAR);
    if (size == 1) {
        cmp(edx, 0xC0000000u);
        jae(slow, T_NEAR);
    }
    // The mask is the RAM size less one: an aligned access stays inside it.
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    L(located);
    mov(dword[rsp + 8], eax);
    mov(load_called(), 0);
    mov(edx, dword[global(&g_psx_load_delay, rcx)]);
    test(edx, edx);
    js(slow, T_NEAR);  // not yet decided
    // No timing: the step's form is whatever it was (the interpreter asks again).
    je(cold([this, &read] {
           mov(rdi, ctx_);
           call_only(reinterpret_cast<const void*>(&interp_cyc_quiet));
           mov(byte[run_ + offsetof(JitRun, quiet)], al);
           jmp(read, T_NEAR);
       }),
       T_NEAR);
    if (chained) {
        // The full timing when the short one does not apply.
        const bool known_read = known_read_;
        chained_load_timing(rs, rt, rt_of(b.insn[i - 1].word), cold([this, &read, rs, rt, size, known_read] {
                                const bool was = known_read_;
                                known_read_ = known_read;
                                load_timing(rs, rt, size);
                                jmp(read, T_NEAR);
                                known_read_ = was;
                            }));
    } else {
        load_timing(rs, rt, size);
        L(read);
        read_located();
    }
    L(loaded);
    switch (op) {
    case 0x20: movsx(edx, byte[rcx + rax]); break;
    case 0x24: movzx(edx, byte[rcx + rax]); break;
    case 0x21: movsx(edx, word[rcx + rax]); break;
    case 0x25: movzx(edx, word[rcx + rax]); break;
    default: mov(edx, dword[rcx + rax]); break;
    }
    if (rt)
        mov(gpr(rt), edx);
    if (!r0_zeroed)
        mov(gpr(0), 0);
    add(qword[insns()], 1);
    if (pgxp_)
        pgxp_access(w, reinterpret_cast<const void*>(&interp_pgxp_load));

    // The block loop's look after the word: marks, cache tags, rewritten words. Only a call out
    // of the code can change them, so none since they were last found as entered leaves them be.
    Xbyak::Label &seen = label(), &same_time = label();
    // After a call: the marks and tags as entered, and no word rewritten as guest time moved.
    const auto changed = [this, &b, i, &leave, &same_time] {
        mov(eax, dword[global(dirty_ram_exec_clear_gen_of(b.pc), rax)]);
        cmp(eax, dword[run_ + offsetof(JitRun, covered_gen)]);
        jne(leave, T_NEAR);
        mov(eax, dword[global(&b.icache_gen, rax)]);
        cmp(eax, dword[global(&g_psx_icache_gen, rcx)]);
        jne(leave, T_NEAR);
        // Rewritten words: only a device serviced by a charge's call, as guest time moved, can have.
        cmp(load_called(), 0);
        je(same_time, T_NEAR);
        mov(rax, qword[global(&psx_cycle_count, rax)]);
        cmp(rax, qword[rsp]);
        je(same_time, T_NEAR);
        mov(rdi, run_);
        mov(esi, i);
        call_only(reinterpret_cast<const void*>(&jit_load_after));
        test(eax, eax);
        jne(leave, T_NEAR);
    };
    // What only a call out can change found as the next in-line loads want it: they skip it.
    const auto known_again = [this, before, &seen] {
        if (before) {
            load_switches(seen, 0);
            charge_switches(seen);
            mov(known(), 1);
        }
    };
    if (after) {
        // An earlier load found it all as entered, and nothing was called since.
        cmp(known(), 0);
        je(cold([this, changed, known_again, &same_time, &seen] {
               cmp(called(), 0);
               je(same_time, T_NEAR);
               changed();
               L(same_time);
               known_again();
               jmp(seen, T_NEAR);
           }),
           T_NEAR);
    } else {
        // Nothing called since the body was entered: they are as the entry found them.
        cmp(called(), 0);
        jne(cold([this, changed, &same_time] {
                changed();
                jmp(same_time, T_NEAR);
            }),
            T_NEAR);
        L(same_time);
        known_again();
    }
    L(seen);
    known_read_ = false;
}

void BodyEmitter::load_timing(uint32_t rs, uint32_t rt, uint32_t size)
{
    Xbyak::Label fetched;
    Xbyak::Label& timed = label();
    Xbyak::Label& scratch_timing = cold([this, &timed] {
        mov(dword[ctx_ + kLdAbsorb], 0);
        jmp(timed, T_NEAR);
    });
    // The time before the charges, for the look after the load (only charges can move it).
    mov(rax, qword[global(&psx_cycle_count, rax)]);
    mov(qword[rsp], rax);
    // The load's timing: the fetch draws on the last load's credit, the register read ends its
    // overlap, the pending load commits, then the region's cost.
    movzx(eax, byte[ctx_ + kWhich]);
    cmp(byte[ctx_ + rax + kAbsorb], 0);
    Xbyak::Label charge_fetch;
    je(charge_fetch, T_NEAR);
    dec(byte[ctx_ + rax + kAbsorb]);
    jmp(fetched, T_NEAR);
    L(charge_fetch);
    mov(edi, 1);
    charge_small();
    L(fetched);
    if (rs)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    movzx(eax, byte[ctx_ + kLdWhich]);
    xor_(ecx, ecx);
    cmp(eax, rt);
    cmove(eax, ecx);
    mov(edx, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + rax + kAbsorb], dl);
    mov(byte[ctx_ + kFudge], al);
    mov(ecx, eax);
    and_(ecx, 31);
    movzx(edx, byte[ctx_ + kWhich]);
    or_(edx, ecx);
    mov(byte[ctx_ + rdx + kAbsorb], 0);
    mov(byte[ctx_ + kWhich], 0);
    test(byte[rsp + 11], uint8_t(kScratchBit >> 24));
    jne(scratch_timing, T_NEAR);
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    mov(edi, PSX_CYC_RAM_LOAD_COST);
    mov(esi, PSX_CYC_RAM_LOAD_COST + PSX_CYC_FUDGE);
    cmp(eax, PSX_LD_NONE);
    cmove(edi, esi);
    mov(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    // The batched RAM path of words and halfwords, the bus's charge of bytes.
    if (size == 1)
        cpu_charge();
    else
        charge_small();
    L(timed);
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    // The load pending in ld_which makes the next step a full one.
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
}

void BodyEmitter::chained_load_timing(uint32_t rs, uint32_t rt, uint32_t prev, Xbyak::Label& apart)
{
    // A timed load leaves no fetch credit chosen and its own register pending: then the commit's
    // slot is known here, the commit clears its credit at once, the charge has no fudge, and with
    // no credit in slot 0 the fetch's cycle and the load's cost go onto the batch together.
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    test(byte[rsp + 11], 0x80);  // the scratchpad (see ram_load)
    jne(apart, T_NEAR);
    onto_running_batch(1 + PSX_CYC_RAM_LOAD_COST, known_read_, apart);
    mov(dword[batch_], ecx);
    const uint32_t t = prev == rt ? 0 : prev;
    if (rs && rs != t)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    if (t)
        mov(byte[ctx_ + kAbsorb + t], 0);
    mov(byte[ctx_ + kFudge], uint8_t(t));
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
    mov(eax, dword[rsp + 8]);
    mov(rcx, qword[global(&g_psx_ram, rcx)]);
}

BodyEmitter::StoreRun BodyEmitter::store_run(const InterpBlock& b, uint32_t i, uint32_t body) const
{
    StoreRun run;
    const uint32_t rs = rs_of(b.insn[i].word);
    int32_t low = 0, high = 0;
    uint32_t align = 1, sizes = 0, n = 0;
    const auto size_of = [](uint32_t w) { return (w >> 26) == 0x2B ? 4u : (w >> 26) == 0x29 ? 2u : 1u; };
    for (uint32_t k = i; k < body; ++k) {
        const uint32_t w = b.insn[k].word;
        if (!ram_store_in_line(w) || rs_of(w) != rs)
            break;
        const int32_t lo = n ? std::min(low, simm(w)) : simm(w), hi = n ? std::max(high, simm(w)) : simm(w);
        if (hi - lo >= int32_t(1u << PSX_PAGE_SHIFT))
            break;
        bool aligned = true;
        for (uint32_t j = i; j <= k; ++j)
            aligned = aligned && uint32_t(simm(b.insn[j].word) - lo) % size_of(b.insn[j].word) == 0;
        if (!aligned)
            break;
        low = lo, high = hi, align = std::max(align, size_of(w)), sizes |= size_of(w);
        ++n;
    }
    if (n >= 2)
        run = {i, n, uint32_t(low), uint32_t(high - low), align, sizes};
    return run;
}

void BodyEmitter::store_run_close(const InterpBlock& b, const StoreRun& run, uint32_t k)
{
    const uint32_t done = k - run.from;
    if (k < run.from + run.n)
        sub(ecx, run.n - done);
    mov(dword[batch_], ecx);
    mov(byte[global(g_psx_ram_page_written, rcx) + rsi], 1);
    add(qword[global(&g_guest_store_count, rcx)], done);
    mov(dword[global(&g_debug_last_store_pc, rcx)], b.pc + 4 * (k - 1));
    add(qword[insns()], done);
}

void BodyEmitter::store_run_roll(const InterpBlock& b, const StoreRun& run, Xbyak::Label& apart, Xbyak::Label& back)
{
    // The steps are unit charges: from a batch b under limit L the first L - b fill it and roll it
    // onto the count with them, the r = b + n - L left begin the next batch, which holds them while
    // r stays below its limit. A word's store whose value is the traced one leaves the run after it
    // rolled: such a run is its words' own code from the start. Uses edx, edi, r8 and the full
    // charge's switch tests; eax is kept in edi meanwhile.
    Xbyak::Label begin, begun;
    mov(edi, eax);
    charge_switches(apart);
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    for (uint32_t k = run.from; k < run.from + run.n; ++k)
        if ((b.insn[k].word >> 26) == 0x2B) {
            cmp(gpr(rt_of(b.insn[k].word)), guards.traced_value);
            je(apart, T_NEAR);
        }
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    test(ecx, ecx);
    jne(begin, T_NEAR);
    mov(ecx, run.n);  // no batch running: all of them begin one
    jmp(begun, T_NEAR);
    L(begin);
    mov(r8d, dword[limit()]);
    mov(eax, ecx);
    sub(eax, run.n);
    cmp(eax, r8d);
    jae(apart, T_NEAR);  // a batch at its limit already (left by deferred charges)
    add(rdx, r8);
    cmp(rdx, qword[global(&psx_next_service_cycle, rax)]);
    jae(apart, T_NEAR);
    sub(ecx, r8d);
    jne(begun, T_NEAR);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    mov(dword[limit()], 0);
    mov(eax, edi);
    jmp(back, T_NEAR);
    // ecx cycles begin a batch at the count in rdx.
    L(begun);
    mov(r8, qword[global(&psx_next_service_cycle, rax)]);
    sub(r8, rdx);
    jbe(apart, T_NEAR);
    batch_limit(eax, r8);
    cmp(ecx, eax);
    jae(apart, T_NEAR);
    mov(dword[limit()], eax);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    mov(eax, edi);
    jmp(back, T_NEAR);
}

void BodyEmitter::emit_store_run(const InterpBlock& b, const StoreRun& run, bool guards_known, bool r0_zeroed,
                                 std::vector<Xbyak::Label>& outs)
{
    const uint32_t end = run.from + run.n, rs = rs_of(b.insn[run.from].word);
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    Xbyak::Label& done = label();
    std::vector<Xbyak::Label*> own(run.n);
    for (uint32_t k = 0; k < run.n; ++k)
        own[k] = &label();
    Xbyak::Label& apart = *own[0];
    // The steps: quiet ones, all onto the running batch.
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(apart, T_NEAR);
    // The tests of ram_store for every word at once: the addresses in RAM on one page, aligned.
    run_address(rs, run.low, run.span, run.align, apart);
    ram_address_test(apart);
    for (uint32_t size : {1u, 2u, 4u})
        if (run.sizes & size)
            store_bus_test(size, apart);
    store_guards(guards_known, apart);
    store_page_test(apart);
    jc(apart, T_NEAR);  // marked code: its marks are dropped word by word
    if (run.sizes & 4) {
        mov(edx, guards.traced_word);
        sub(edx, eax);
        cmp(edx, run.span);
        jbe(apart, T_NEAR);
    }
    Xbyak::Label& batched = label();
    Xbyak::Label& roll = cold([this, &b, run, &apart, &batched] { store_run_roll(b, run, apart, batched); });
    mov(ecx, dword[batch_]);
    test(ecx, ecx);
    je(roll, T_NEAR);
    add(ecx, run.n);
    jc(apart, T_NEAR);
    cmp(ecx, dword[limit()]);
    jae(roll, T_NEAR);
    L(batched);
    mov(rdi, qword[global(&g_psx_ram, rdi)]);
    add(rdi, rax);
    for (uint32_t k = run.from; k < end; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26;
        const Xbyak::RegExp at = rdi + int32_t(simm(w) - int32_t(run.low));
        mov(edx, gpr(rt_of(w)));
        if (op == 0x2B) {
            cmp(edx, guards.traced_value);
            je(k == run.from ? apart : cold([this, &b, run, k, own] {
                store_run_close(b, run, k);
                jmp(*own[k - run.from], T_NEAR);
            }), T_NEAR);
        }
        switch (op) {
        case 0x28: mov(byte[at], dl); break;
        case 0x29: mov(word[at], dx); break;
        default: mov(dword[at], edx); break;
        }
    }
    store_run_close(b, run, end);
    L(done);
    // The words' own code, as the body makes a store in line.
    cold([this, &b, run, guards_known, r0_zeroed, &outs, end, &done, own] {
        for (uint32_t k = run.from; k < end; ++k) {
            Xbyak::Label &slow = label(), &back = label(), &call = label(), &stored = label();
            L(*own[k - run.from]);
            if (store_entry_[k])
                L(*store_entry_[k]);
            quiet_step(slow);
            L(back);
            ram_store(b, k, call, guards_known || k > run.from);
            L(stored);
            jmp(k + 1 == end ? done : *own[k + 1 - run.from], T_NEAR);
            L(slow);
            Xbyak::Label step_call;
            stub_step(b, k, back, step_call);
            L(step_call);
            mov(rdi, run_);
            mov(esi, k);
            call_step(reinterpret_cast<const void*>(&jit_store_step));
            jmp(back, T_NEAR);
            // Not a plain RAM store: the interpreter's store and the block loop's look after it.
            L(call);
            mov(rdi, run_);
            mov(esi, k);
            call_fn(reinterpret_cast<const void*>(&jit_store));
            test(eax, eax);
            jne(outs[k], T_NEAR);
            if (r0_zeroed)
                mov(gpr(0), 0);  // as the code after the store takes it
            jmp(stored, T_NEAR);
        }
    });
}

BodyEmitter::LoadRun BodyEmitter::load_run(const InterpBlock& b, uint32_t i, uint32_t body) const
{
    LoadRun run;
    if (i == 0 || !inline_load(b.insn[i - 1].word))
        return run;
    const uint32_t rs = rs_of(b.insn[i].word);
    int32_t low = 0, high = 0;
    uint32_t align = 1, n = 0;
    for (uint32_t k = i; k < body; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26;
        const uint32_t size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
        if (!inline_load(w) || size == 1 || rs_of(w) != rs)
            break;
        const int32_t lo = n ? std::min(low, simm(w)) : simm(w), hi = n ? std::max(high, simm(w)) : simm(w);
        // One page for all of them, and each aligned when the lowest address is to the largest size.
        if (hi - lo >= int32_t(1u << PSX_PAGE_SHIFT))
            break;
        bool aligned = true;
        for (uint32_t j = i; j <= k; ++j) {
            const uint32_t wj = b.insn[j].word, sj = (wj >> 26) == 0x23 ? 4 : 2;
            aligned = aligned && uint32_t(simm(wj) - lo) % sj == 0;
        }
        if (!aligned)
            break;
        low = lo, high = hi, align = std::max(align, size);
        ++n;
        if (rt_of(w) == rs)
            break;  // the base changes: the run ends with this word
    }
    if (n >= 2)
        run = {i, n, uint32_t(low), uint32_t(high - low), align};
    return run;
}

void BodyEmitter::load_run_test(const InterpBlock& b, const LoadRun& run, uint32_t m, Xbyak::Label& apart)
{
    const uint32_t rs = rs_of(b.insn[run.from].word);
    // As the chained timing of word m finds them: the load switches and charge switches off and the
    // looks after loads passing (known(): nothing called since), timing on, no fetch slot chosen,
    // the last load pending and no credit in slot 0.
    cmp(known(), 0);
    je(apart, T_NEAR);
    cmp(dword[global(&g_psx_load_delay, rcx)], 0);
    jle(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(rt_of(b.insn[m - 1].word)));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    // Every word's address in RAM on the page of the lowest, aligned.
    run_address(rs, run.low, run.span, run.align, apart);
    and_(eax, 0x1FFFFFFF);
    cmp(eax, PSX_CYC_RAM_PHYS_END);
    jae(apart, T_NEAR);
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    mov(rsi, qword[global(&g_psx_ram, rsi)]);
    add(rsi, rax);
    // Word m's cycles onto the running batch; at the run's first word, rolled with it when they
    // do not fit. (Further on the words' own code has just charged: rolls there do not pay.)
    Xbyak::Label& batched = label();
    Xbyak::Label& roll = m > run.from ? apart : cold([this, &b, run, m, &apart, &batched] {
        load_run_roll(b, run, m, false, apart, batched);
    });
    mov(ecx, dword[batch_]);
    test(ecx, ecx);
    je(m > run.from ? apart : cold([this, &roll] {
           mov(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
           jmp(roll, T_NEAR);
       }),
       T_NEAR);
    add(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
    mov(r8d, dword[limit()]);
    cmp(ecx, r8d);
    jae(roll, T_NEAR);
    L(batched);
    // What every word's timing writes alike, and the base's overlap ended by word m's read.
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
    mov(load_called(), 0);
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    if (rs)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    if (m > run.from)
        sub(qword[insns()], m - run.from);  // load_run_close counts from the run's first word
}

void BodyEmitter::load_run_close(const InterpBlock& b, const LoadRun& run, uint32_t k)
{
    const uint32_t prev = rt_of(b.insn[k - 2].word), rt = rt_of(b.insn[k - 1].word);
    mov(dword[batch_], ecx);
    mov(byte[ctx_ + kFudge], uint8_t(prev == rt ? 0 : prev));
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    add(qword[insns()], k - run.from);
}

void BodyEmitter::load_run_roll(const InterpBlock& b, const LoadRun& run, uint32_t k, bool close, Xbyak::Label& own,
                                Xbyak::Label& read)
{
    // Word k's charges as its own code makes them when they reach no deadline: the fetch's cycle,
    // then the load's cost, each onto the batch or rolling it onto the count, a new batch begun
    // under the next deadline. Anything else is word k's own code from the state the words before
    // leave.
    constexpr uint32_t kWord = 1 + PSX_CYC_RAM_LOAD_COST;
    Xbyak::Label fresh, fetch_rolls, own_code;
    sub(ecx, kWord);
    test(ecx, ecx);
    je(fresh, T_NEAR);
    lea(eax, ptr[rcx + 1]);
    cmp(eax, r8d);
    jae(fetch_rolls, T_NEAR);
    // The fetch fits; the cost rolls the batch with both onto the count.
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    lea(rdx, ptr[rdx + rcx + kWord]);
    cmp(rdx, qword[global(&psx_next_service_cycle, rax)]);
    jae(own_code, T_NEAR);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    xor_(ecx, ecx);
    if (k + 1 < run.from + run.n) {
        // The next word's fetch would begin a batch under the limit the deadline gives now.
        mov(rax, qword[global(&psx_next_service_cycle, rax)]);
        sub(rax, rdx);
        batch_limit(r8d, rax);
    } else {
        xor_(r8d, r8d);
    }
    mov(dword[limit()], r8d);
    jmp(read, T_NEAR);
    // The fetch rolls the batch onto the count; the cost begins the next batch.
    L(fetch_rolls);
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    lea(rdx, ptr[rdx + rcx + 1]);
    mov(rax, qword[global(&psx_next_service_cycle, rax)]);
    sub(rax, rdx);
    jbe(own_code, T_NEAR);
    cmp(rax, PSX_CYC_RAM_LOAD_COST);
    jbe(own_code, T_NEAR);
    mov(qword[global(&psx_cycle_count, r8)], rdx);
    mov(ecx, PSX_CYC_RAM_LOAD_COST);
    Xbyak::Label limited;
    L(limited);
    batch_limit(r8d, rax);
    mov(dword[limit()], r8d);
    jmp(read, T_NEAR);
    // No batch running (the word before rolled it): the fetch begins one, the cost goes onto it.
    L(fresh);
    mov(rax, qword[global(&psx_next_service_cycle, rax)]);
    sub(rax, qword[global(&psx_cycle_count, rdx)]);
    jbe(own_code, T_NEAR);
    cmp(rax, kWord);
    jbe(own_code, T_NEAR);
    mov(ecx, kWord);
    jmp(limited, T_NEAR);
    L(own_code);
    if (close) {
        // The word before rolled the batch: its own code begins the next one.
        Xbyak::Label running;
        test(ecx, ecx);
        jne(running, T_NEAR);
        mov(dword[limit()], 0);
        L(running);
        load_run_close(b, run, k);
    }
    jmp(own, T_NEAR);
}

void BodyEmitter::emit_load_run(const InterpBlock& b, const LoadRun& run, uint32_t loads_after,
                                std::vector<Xbyak::Label>& outs)
{
    const uint32_t end = run.from + run.n;
    Xbyak::Label& done = label();
    std::vector<Xbyak::Label*> own(run.n), going_on(run.n);
    for (uint32_t k = 0; k < run.n; ++k) {
        own[k] = &label();
        going_on[k] = &label();
    }
    load_run_test(b, run, run.from, *own[0]);
    for (uint32_t k = run.from; k < end; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26, rt = rt_of(w), prev = rt_of(b.insn[k - 1].word);
        if (k > run.from) {
            add(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
            cmp(ecx, r8d);
            jae(cold([this, &b, run, k, own, going_on] {
                    load_run_roll(b, run, k, true, *own[k - run.from], *going_on[k - run.from]);
                }),
                T_NEAR);
        }
        L(*going_on[k - run.from]);
        const Xbyak::RegExp at = rsi + int32_t(simm(w) - int32_t(run.low));
        switch (op) {
        case 0x21: movsx(edx, word[at]); break;
        case 0x25: movzx(edx, word[at]); break;
        default: mov(edx, dword[at]); break;
        }
        if (rt)
            mov(gpr(rt), edx);
        // The last load commits, and its credit is cleared at once.
        if (prev != rt && prev)
            mov(byte[ctx_ + kAbsorb + prev], 0);
    }
    load_run_close(b, run, end);
    L(done);
    // The words' own code, as an in-line load after another makes it; after each word the run is
    // tried again while two or more of its words are left.
    cold([this, &b, run, loads_after, &outs, end, &done, own, going_on] {
        for (uint32_t k = run.from; k < end; ++k) {
            Xbyak::Label &slow = label(), &leave = label(), &back = label();
            L(*own[k - run.from]);
            ram_load(b, k, slow, leave, true, loads_after + (end - 1 - k) > 0, true);
            L(back);
            Xbyak::Label& next = k + 1 == end ? done : *own[k + 1 - run.from];
            if (end - (k + 1) >= 2) {
                load_run_test(b, run, k + 1, next);
                jmp(*going_on[k + 1 - run.from], T_NEAR);
            } else {
                jmp(next, T_NEAR);
            }
            // Anything but a plain RAM load: the interpreter's step for the word.
            L(slow);
            call_word(k, outs[k]);
            jmp(back, T_NEAR);
            L(leave);
            mov(rdi, run_);
            call_fn(reinterpret_cast<const void*>(&jit_leave));
            epilogue_jump(k + 1);
        }
    });
}

void BodyEmitter::step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back)
{
    // The full step with what a timed load leaves (no fetch slot chosen, its register pending)
    // and no credit in slot 0: the fetch's cycle onto a running batch, the registers read lose
    // their overlap, the load commits into its own slot, which the fetches draw on next. Its
    // fudge is not PSX_LD_NONE, so the step's form stays the full one.
    Xbyak::Label& apart = label();
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    onto_running_batch(1, true, apart);
    mov(dword[batch_], ecx);
    for (uint32_t deps = mask & ~1u & ~kInsnPure & ~(1u << prev), r = 0; deps; deps >>= 1, ++r)
        if (deps & 1)
            mov(byte[ctx_ + kAbsorb + r], 0);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + kAbsorb + prev], al);
    mov(byte[ctx_ + kFudge], uint8_t(prev));
    if (prev)
        mov(byte[ctx_ + kWhich], uint8_t(prev));
    mov(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jmp(back, T_NEAR);
    L(apart);
}

void BodyEmitter::later_step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back)
{
    // The step after step_after_load's, nothing pending: the fetch draws on the load's slot,
    // which the fetches use until a load, or the fetch's cycle goes onto a running batch; the
    // registers read lose their overlap, the empty commit leaves the fudge PSX_LD_NONE, and the
    // step's form is looked at again as credit_body looks.
    Xbyak::Label& apart = label();
    Xbyak::Label charge, fetched;
    Xbyak::Label& loud = label();
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb + prev], 0);
    je(charge, T_NEAR);
    dec(byte[ctx_ + kAbsorb + prev]);
    jmp(fetched, T_NEAR);
    L(charge);
    onto_running_batch(1, true, apart);
    mov(dword[batch_], ecx);
    L(fetched);
    for (uint32_t deps = mask & ~1u & ~kInsnPure, r = 0; deps; deps >>= 1, ++r)
        if (deps & 1)
            mov(byte[ctx_ + kAbsorb + r], 0);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + kAbsorb + PSX_LD_NONE], al);
    mov(byte[ctx_ + kFudge], PSX_LD_NONE);
    charge_switches_unless_known(true, loud);
    quiet_without_credit(loud);
    L(loud);
    jmp(back, T_NEAR);
    L(apart);
}

void BodyEmitter::loop_turn(const InterpBlock& b, uint32_t body, Xbyak::Label& call)
{
    const uint32_t t = b.pc, step = body + 1;  // the words a turn counts, the transfer's with them
    Xbyak::Label& again = turned_used_ ? turned_ : checked_;
    // A turn the countdown covers: of its tests only the device deadline and the callee hook
    // (another thread may arm it) are left; the chain's target, steady() and the marks stay as
    // the turn that set the countdown left them, so only the counts are written.
    Xbyak::Label full;
    sub(turn_countdown(), step);
    jb(full, T_NEAR);
    hook_armed_test(rsi, call);
    mov(r9d, dword[batch_]);
    add(r9, qword[global(&psx_cycle_count, r8)]);
    cmp(r9, qword[global(&psx_next_service_cycle, r8)]);
    jae(call, T_NEAR);
    mov(r11, qword[insns()]);
    inc(r11);
    mov(qword[insns()], r11);
    mov(qword[global(&g_dirty_last_irq_pump_insns, rdx)], r11);
    add(dword[run_ + offsetof(JitRun, done)], step);
    inc(turns_pending());
    jmp(held_loop_ ? held_entry_ : again, T_NEAR);

    // Every test, with the quiet checks of the turns before counted: the poll counter is read.
    L(full);
    count_turns();
    // The instruction count's periodic yields: the count after the transfer.
    mov(rdi, qword[run_ + offsetof(JitRun, chain)]);
    mov(eax, dword[run_ + offsetof(JitRun, done)]);
    add(eax, step);
    mov(ecx, dword[rdi + offsetof(InterpChain, insns)]);
    add(ecx, eax);
    test(ecx, 4095);
    je(call, T_NEAR);
    cmp(ecx, kDirtyGuardInsns);
    jae(call, T_NEAR);
    // Budget for another turn.
    // Budget left for the branch after the body as well when the turns make its step with theirs.
    const uint32_t after = turned_used_ || held_loop_ ? body + 1 : body;
    mov(edx, dword[run_ + offsetof(JitRun, budget)]);
    cmp(eax, edx);
    jae(call, T_NEAR);
    sub(edx, eax);
    cmp(edx, after);
    jb(call, T_NEAR);
    // The callee hook and the cycle model's local accumulator: the call's.
    hook_armed_test(rsi, call);
    // The check made at this address at this very time, or guest time frozen: the call's. So is a
    // last check here that the clock has not reached (a count set back): past it, the clock only
    // moves on while nothing is called, and the turns the countdown covers need not look again.
    mov(r8, qword[global(&psx_cycle_count, r8)]);
    mov(r9d, dword[batch_]);
    add(r9, r8);  // the cycle count the check reads
    mov(r10, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    Xbyak::Label elsewhere;
    mov(r11d, dword[r10 + offsetof(IrqQuietState, last_check_pc)]);
    xor_(r11d, t);
    test(r11d, 0x1FFFFFFF);
    jne(elsewhere);
    cmp(r9, qword[r10 + offsetof(IrqQuietState, last_check_cycle)]);
    jbe(call, T_NEAR);
    L(elsewhere);
    // What only a call out of the code can change (this thread writes it): found as needed by the
    // turn before, when this one called nothing either, or by the interrupt check on the way into
    // the block (JitRun::steady; a turn is only made with nothing called since).
    Xbyak::Label still;
    cmp(steady(), 0);
    jne(still, T_NEAR);
    cmp(byte[run_ + offsetof(JitRun, steady)], 0);
    jne(still, T_NEAR);
    cmp(qword[global(&g_psx_cyc_local_acc, r8)], 0);
    jne(call, T_NEAR);
    cmp(dword[global(&g_psx_guest_time_frozen, r11)], 0);
    jne(call, T_NEAR);
    mov(esi, dword[global(&g_psx_netplay_live, r11)]);
    and_(esi, dword[global(&g_psx_present_deferred, r11)]);
    or_(esi, dword[global(&g_idle_skip_enabled, r11)]);
    jne(call, T_NEAR);
    // irq_quiet_check: nothing pending, no exception or switch, no poll due, short of the deadline.
    movzx(esi, byte[r10 + offsetof(IrqQuietState, in_exception)]);
    movzx(r11d, byte[r10 + offsetof(IrqQuietState, defer_switch_pending)]);
    or_(esi, r11d);
    mov(r11d, dword[global(&i_stat, r11)]);
    and_(r11d, dword[global(&i_mask, rdx)]);
    and_(r11d, 0x7FF);
    or_(esi, r11d);
    mov(r11d, dword[ctx_ + offsetof(CPUState, cop0) + 4 * PSX_COP0_CAUSE]);
    and_(r11d, dword[ctx_ + offsetof(CPUState, cop0) + 4 * PSX_COP0_SR]);
    and_(r11d, 0x300);
    or_(esi, r11d);
    or_(esi, dword[global(&psx_in_device_service, r11)]);
    jne(call, T_NEAR);
    L(still);
    quiet_steady(r9, r10, esi, r11, call);
    // Quiet. The countdown: the words counted before the least of the next yield of the count
    // (ecx holds it after this turn), the budget's end and the next poll of the quiet check (the
    // turns' checks are counted with their statistics); each of these moves by `step` a turn.
    countdown_to_yield();
    mov(esi, dword[run_ + offsetof(JitRun, budget)]);
    sub(esi, eax);
    sub(esi, after);
    cmp(esi, r11d);
    cmovb(r11d, esi);
    countdown_to_poll(step, true);
    // With exact stepping or a replay on, the quiet check fails on any batch, which one begun
    // later would have: no countdown then.
    Xbyak::Label timed;
    mov(esi, dword[global(&g_ls_replay_active, r8)]);
    or_(esi, dword[global(&g_event_step_conservative, r8)]);
    je(timed);
    xor_(r11d, r11d);
    L(timed);
    mov(turn_countdown(), r11d);
    // The transfer counted, the line goes on at t (the pc is t, and calm set, as the turn was
    // entered).
    mov(r11, qword[insns()]);
    inc(r11);
    mov(qword[insns()], r11);
    mov(qword[global(&g_dirty_last_irq_pump_insns, rdx)], r11);
    mov(dword[rdi + offsetof(InterpChain, target)], t);
    mov(dword[run_ + offsetof(JitRun, done)], eax);
    inc(turns_pending());
    mov(steady(), 1);
    // Marks set ahead for this block: set again for the next turn, which also ends the countdown
    // (every call counts the pending turns).
    Xbyak::Label marked;
    mov(rax, reinterpret_cast<uintptr_t>(&b));
    cmp(qword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, block)], rax);
    jne(marked, T_NEAR);
    mov(rdi, run_);
    call_only(reinterpret_cast<const void*>(&jit_turn_marks));
    L(marked);
    // Nothing this turn ran can have written the block: the in-line stores into pages of marked
    // code leave those that may write its words to the interpreter.
    jmp(held_loop_ ? held_entry_ : again, T_NEAR);
}

// The general registers a pure word reads.
inline uint32_t pure_sources(uint32_t w)
{
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        if (fn <= 0x03)
            return 1u << rt_of(w);
        if (fn == 0x11 || fn == 0x13)
            return 1u << rs_of(w);
        return 1u << rs_of(w) | 1u << rt_of(w);
    }
    return op == 0x0F ? 0 : 1u << rs_of(w);
}

// A result is made in its register's host register unless the word reads that register after
// beginning the result (it is then made in the temporary); HI and LO go through the temporary.
inline bool held_in_place(uint32_t w)
{
    const uint32_t dst = pure_dst(w);
    return dst < 32 && (dst == pure_base(w) || !(pure_sources(w) >> dst & 1));
}

bool BodyEmitter::plan_held(const InterpBlock& b, uint32_t body)
{
    const uint32_t w = b.insn[body].word, op = w >> 26;
    if (op == 0x01 && (rt_of(w) & 0x10))
        return false;  // the link the branch writes: the turns one by one
    // The loop reads these where no spare register is left to reach them through.
    if (!near_batch(&g_psx_guest_watching) || !near_batch(&g_dirty_last_irq_pump_insns) || !near_batch(&psx_next_service_cycle) ||
        !near_batch(&psx_cycle_count))
        return false;
    uint32_t used = op == 0x02 ? 0 : 1u << rs_of(w) | (op == 0x04 || op == 0x05 ? 1u << rt_of(w) : 0);
    uint32_t dirty = 0, stores = 0;
    bool temp = false;
    for (uint32_t i = 0; i <= body + 1; ++i) {
        if (i == body)
            continue;
        const uint32_t iw = b.insn[i].word;
        if (i < body && ram_store_in_line(iw)) {
            // r0 as base or value is the constant.
            used |= (1u << rs_of(iw) | 1u << rt_of(iw)) & ~1u;
            ++stores;
            continue;
        }
        const uint32_t dst = pure_dst(iw);
        if (dst == 0)
            continue;  // changes nothing the loop keeps
        used |= pure_sources(iw);
        if (dst < 32) {
            used |= 1u << dst;
            dirty |= 1u << dst;
        }
        temp = temp || !held_in_place(iw);
    }
    // ecx stays free for shift counts and the loop's own tests.
    std::vector<int> pool = {Xbyak::Operand::EAX, Xbyak::Operand::EDX, Xbyak::Operand::ESI, Xbyak::Operand::EDI,
                             8, 9, 10, 11};
    if (near_batch(&g_psx_cyc_batch_limit))
        pool.push_back(14);
    if (near_batch(&g_dirty_ram_insns_run))
        pool.push_back(15);
    // The stores reach these off the batch's register, with no spare left for them.
    if (stores && (!near_batch(&g_psx_ram) || !near_batch(&g_psx_ram_mask) ||
                   !near_batch(g_dirty_ram_store_watch_pages) || !near_batch(g_dirty_ram_exec_page_bitmap) ||
                   !near_batch(g_psx_ram_page_written) || !near_batch(&g_guest_store_count) ||
                   !near_batch(&g_debug_last_store_pc)))
        return false;
    // The stores' page tests work in the temporary when there is one.
    const bool page_own = stores && !temp;
    if (uint32_t(__builtin_popcount(used)) + (temp ? 1 : 0) + (page_own ? 1 : 0) + 3 > pool.size())
        return false;
    size_t next = 0;
    std::fill(std::begin(loop_home_), std::end(loop_home_), int8_t(-1));
    for (uint32_t r = 0; r < 32; ++r)
        if (used >> r & 1)
            loop_home_[r] = int8_t(pool[next++]);
    loop_temp_ = temp ? pool[next++] : -1;
    loop_page_ = page_own ? pool[next++] : loop_temp_;
    loop_stores_ = stores;
    loop_batch_ = pool[next++];
    loop_turns_ = pool[next++];
    loop_countdown_ = pool[next++];
    loop_used_ = used;
    loop_dirty_ = dirty;
    return true;
}

void BodyEmitter::held_on_entry(const InterpBlock& b, uint32_t body)
{
    const uint32_t t = b.pc, step = body + 1;
    Xbyak::Label no, elsewhere;
    // Entered at t by the chain rule, whose check ran the quiet tests and found them passing: what
    // only a call out can change passes for every turn (loop_turn's steady tests). No marks set
    // ahead for this block (each turn would set them again), r0 zero as the turns keep it, and no
    // exact stepping or replay (the quiet check fails on a running batch).
    cmp(word[run_ + offsetof(JitRun, calm)], 0x0101);
    jne(no, T_NEAR);
    cmp(dword[ctx_ + offsetof(CPUState, pc)], t);
    jne(no, T_NEAR);
    cmp(gpr(0), 0);
    jne(no, T_NEAR);
    mov(rax, reinterpret_cast<uintptr_t>(&b));
    cmp(qword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, block)], rax);
    je(no, T_NEAR);
    mov(esi, dword[global(&g_ls_replay_active, r8)]);
    or_(esi, dword[global(&g_event_step_conservative, r8)]);
    jne(no, T_NEAR);
    // A last check here that the clock has not passed yet (a count set back): the turns would
    // have to look for the check made at this very time.
    mov(r10, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    mov(r11d, dword[r10 + offsetof(IrqQuietState, last_check_pc)]);
    xor_(r11d, t);
    test(r11d, 0x1FFFFFFF);
    jne(elsewhere);
    mov(r9d, dword[batch_]);
    add(r9, qword[global(&psx_cycle_count, r8)]);
    cmp(r9, qword[r10 + offsetof(IrqQuietState, last_check_cycle)]);
    jbe(no, T_NEAR);
    L(elsewhere);
    // The countdown as loop_turn finds it after a turn, from the count, the budget and the poll
    // counter the entry left: the least of the words before the count's next yield, before the
    // budget leaves no room for the branch after the body, and before the turn whose quiet check
    // would be the poll (each turn's check is the next one).
    mov(rdi, qword[run_ + offsetof(JitRun, chain)]);
    mov(eax, dword[run_ + offsetof(JitRun, done)]);
    mov(ecx, dword[rdi + offsetof(InterpChain, insns)]);
    add(ecx, eax);
    cmp(ecx, kDirtyGuardInsns);
    jae(no, T_NEAR);
    countdown_to_yield();
    mov(esi, dword[run_ + offsetof(JitRun, budget)]);
    sub(esi, eax);
    jb(no, T_NEAR);
    sub(esi, step);
    jb(no, T_NEAR);
    cmp(esi, r11d);
    cmovb(r11d, esi);
    countdown_to_poll(step, false);
    mov(turn_countdown(), r11d);
    jmp(held_entry_, T_NEAR);
    L(no);
}

void BodyEmitter::held_word(uint32_t w)
{
    const uint32_t dst = pure_dst(w);
    if (dst == 0)
        return;
    const auto src = [this](uint32_t r) { return loop_reg(r); };
    if (held_in_place(w)) {
        compute(w, loop_reg(dst), src);
        return;
    }
    const Xbyak::Reg32 t(loop_temp_);
    compute(w, t, src);
    if (dst < 32)
        mov(loop_reg(dst), t);
}

void BodyEmitter::held_store(uint32_t w, Xbyak::Label& leave)
{
    const uint32_t op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t size = op == 0x2B ? 4 : op == 0x29 ? 2 : 1;
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    const Xbyak::Reg32 page(loop_page_);
    if (rs) {
        mov(ecx, loop_reg(rs));
        if (simm(w))
            add(ecx, simm(w));
    } else {
        mov(ecx, uint32_t(simm(w)));
    }
    if (size > 1) {
        test(cl, uint8_t(size - 1));
        jne(leave, T_NEAR);  // the address error
    }
    ram_address_test(leave, ecx);
    and_(ecx, dword[global(&g_psx_ram_mask, rcx)]);
    // A page found free to write stays so while nothing is called: only a new page is looked up.
    mov(page, ecx);
    shr(page, PSX_PAGE_SHIFT);
    Xbyak::Label& looked = label();
    cmp(page, dword[rsp + kHeldPageAt]);
    jne(cold([this, page, &leave, &looked] {
            bt(dword[global(g_dirty_ram_store_watch_pages, rcx)], page);
            jc(leave, T_NEAR);
            bt(dword[global(g_dirty_ram_exec_page_bitmap, rcx)], page);
            jc(leave, T_NEAR);
            mov(dword[rsp + kHeldPageAt], page);
            mov(byte[global(g_psx_ram_page_written, rcx) + Xbyak::Reg64(loop_page_)], 1);
            jmp(looked, T_NEAR);
        }),
        T_NEAR);
    L(looked);
    if (size == 4) {
        cmp(ecx, guards.traced_word);
        je(leave, T_NEAR);
        if (rt) {
            cmp(loop_reg(rt), guards.traced_value);
            je(leave, T_NEAR);
        } else if (guards.traced_value == 0) {
            jmp(leave, T_NEAR);
        }
    }
    add(rcx, qword[global(&g_psx_ram, rcx)]);
    const Xbyak::Reg32 v = rt ? loop_reg(rt) : Xbyak::Reg32();
    switch (size) {
    case 1: rt ? mov(byte[rcx], v.cvt8()) : mov(byte[rcx], 0); break;
    case 2: rt ? mov(word[rcx], v.cvt16()) : mov(word[rcx], 0); break;
    default: rt ? mov(dword[rcx], v) : mov(dword[rcx], 0); break;
    }
}

void BodyEmitter::held_flush(const InterpBlock& b, uint32_t body, uint32_t words)
{
    // The context's r0 is zero since the turn before the loop: the loop writes it nowhere.
    for (uint32_t r = 1; r < 32; ++r)
        if (loop_dirty_ >> r & 1)
            mov(gpr(r), loop_reg(r));
    const Xbyak::Reg32 batch(loop_batch_), turns(loop_turns_);
    mov(dword[batch_], batch);
    // The countdown holds only while turns are pending: a call counts them and clears it with them,
    // and one made with none pending would leave it standing over what the call changed.
    mov(turn_countdown(), Xbyak::Reg32(loop_countdown_));
    add(turns_pending(), turns);
    Xbyak::Label pending;
    jne(pending);
    mov(turn_countdown(), 0);
    L(pending);
    imul(ecx, turns, body + 1);
    add(dword[run_ + offsetof(JitRun, done)], ecx);
    // Each turn counts its words and its transfer; the last interrupt check's count is the one
    // after the last whole turn.
    imul(rcx, Xbyak::Reg64(loop_turns_), body + 2);
    add(rcx, qword[insns()]);
    mov(qword[global(&g_dirty_last_irq_pump_insns, rcx)], rcx);
    if (words)
        add(rcx, words);
    mov(qword[insns()], rcx);
    if (!loop_stores_)
        return;
    // The stores made: those of the whole turns and of the words of this one.
    uint32_t made = 0, last = 0, last_all = 0;
    for (uint32_t i = 0; i < body; ++i)
        if (ram_store_in_line(b.insn[i].word)) {
            made += i < words ? 1 : 0;
            last = i < words ? b.pc + 4 * i : last;
            last_all = b.pc + 4 * i;
        }
    imul(ecx, turns, loop_stores_);
    if (made)
        add(ecx, made);
    add(qword[global(&g_guest_store_count, rdx)], rcx);
    if (made) {
        mov(dword[global(&g_debug_last_store_pc, rcx)], last);
    } else {
        Xbyak::Label none;
        test(turns, turns);
        je(none);
        mov(dword[global(&g_debug_last_store_pc, rcx)], last_all);
        L(none);
    }
}

void BodyEmitter::held_turns(const InterpBlock& b, uint32_t body)
{
    const uint32_t w = b.insn[body].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t n = body + 2, step = body + 1, fall = b.pc + 4 * body + 8;
    const Xbyak::Reg32 batch(loop_batch_), turns(loop_turns_), countdown(loop_countdown_);
    Xbyak::Label loop, not_taken, full, leave_turn, after_words;
    // Nothing of the turn done: on through the body's own code.
    Xbyak::Label& again = turned_used_ ? turned_ : held_top_;
    // The same before any turn, with the countdown held_on_entry set ended when no turns are
    // pending (see held_flush).
    Xbyak::Label& not_in = cold([this, &again] {
        cmp(turns_pending(), 0);
        jne(again, T_NEAR);
        mov(turn_countdown(), 0);
        jmp(again, T_NEAR);
    });
    std::vector<Xbyak::Label*> leaves(body, nullptr);
    // As quiet_steps at turned_ would find it: else that takes its slow path.
    L(held_entry_);
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(not_in, T_NEAR);
    if (loop_stores_) {
        // The tests of the stores that only a call out can change, as the in-line store makes them.
        uint32_t sizes = 0;
        for (uint32_t i = 0; i < body; ++i)
            if (const uint32_t iw = b.insn[i].word; ram_store_in_line(iw))
                sizes |= (iw >> 26) == 0x2B ? 4 : (iw >> 26) == 0x29 ? 2 : 1;
        for (uint32_t size : {1u, 2u, 4u})
            if (sizes & size)
                store_bus_test(size, not_in);
        store_guards(true, not_in);
        mov(dword[rsp + kHeldPageAt], ~0u);
    }
    mov(batch, dword[batch_]);
    test(batch, batch);
    je(not_in, T_NEAR);
    Xbyak::Label room;
    mov(rcx, qword[global(&psx_next_service_cycle, rcx)]);
    sub(rcx, qword[global(&psx_cycle_count, rcx)]);
    jae(room);
    xor_(ecx, ecx);
    L(room);
    mov(qword[rsp], rcx);
    for (uint32_t r = 0; r < 32; ++r)
        if (loop_used_ >> r & 1)
            mov(loop_reg(r), gpr(r));
    mov(countdown, turn_countdown());
    xor_(turns, turns);

    // A turn: the steps of the words, the branch and its slot as one onto the batch, the words,
    // then loop_turn's countdown, callee hook and device deadline.
    align(16);
    L(loop);
    add(batch, n);
    jc(full, T_NEAR);
    cmp(batch, dword[limit()]);
    jae(full, T_NEAR);
    for (uint32_t i = 0; i < body; ++i) {
        if (ram_store_in_line(b.insn[i].word)) {
            leaves[i] = &label();
            held_store(b.insn[i].word, *leaves[i]);
        } else {
            held_word(b.insn[i].word);
        }
    }
    switch (op) {
    case 0x01:
        cmp(loop_reg(rs), 0);
        (rt & 1) ? jl(not_taken, T_NEAR) : jge(not_taken, T_NEAR);
        break;
    case 0x04: cmp(loop_reg(rs), loop_reg(rt)); jne(not_taken, T_NEAR); break;
    case 0x05: cmp(loop_reg(rs), loop_reg(rt)); je(not_taken, T_NEAR); break;
    case 0x06: cmp(loop_reg(rs), 0); jg(not_taken, T_NEAR); break;
    case 0x07: cmp(loop_reg(rs), 0); jle(not_taken, T_NEAR); break;
    default: break;  // J
    }
    held_word(b.insn[body + 1].word);
    sub(countdown, step);
    jb(leave_turn, T_NEAR);
    hook_armed_test(rcx, leave_turn);
    cmp(Xbyak::Reg64(loop_batch_), qword[rsp]);
    jae(leave_turn, T_NEAR);
    inc(turns);
    jmp(loop, T_NEAR);

    L(not_taken);
    held_word(b.insn[body + 1].word);
    mov(dword[ctx_ + offsetof(CPUState, pc)], fall);
    jmp(after_words, T_NEAR);
    // loop_turn makes its tests again on what the flush leaves, and fails where this one did.
    L(leave_turn);
    add(countdown, step);
    L(after_words);
    held_flush(b, body, body + 1);
    jmp(moved_, T_NEAR);
    L(full);
    sub(batch, n);
    held_flush(b, body, 0);
    jmp(again, T_NEAR);
    // A store the turns leave to the body's code: the words before it made, its step not yet.
    for (uint32_t i = 0; i < body; ++i) {
        if (!leaves[i])
            continue;
        L(*leaves[i]);
        sub(batch, n - i);
        held_flush(b, body, i);
        mov(gpr(0), 0);  // as the body's code may take it past its words before the store
        jmp(*store_entry_[i], T_NEAR);
    }
}

void BodyEmitter::ring_find(const InterpBlock& b, uint32_t body)
{
    ring_n_ = 0;
    if (b.transfer != 1 || !branch_in_line(b) || !s_chain_step)
        return;
    const uint32_t w = b.insn[body].word, op = w >> 26;
    if (op == 0 || (op == 0x01 && (rt_of(w) & 0x1E) == 0x10))
        return;  // JR, and the branches that link
    if ((b.pc & 0x1FFFFFFF) < 0x10000)
        return;  // kernel RAM: the chain step goes on into none of it
    // The sides as the words in RAM are now: those of the block decoded, unless rewritten since.
    const uint32_t fall = b.pc + 4 * b.count;
    uint32_t to[2];
    const uint32_t n = ram_block_sides(b.pc, to);
    if (n == 0 || to[0] != transfer_target(b) || (n == 2 && to[1] != fall))
        return;
    // A ring is worth its steps where the line goes round it again and again: a loop (an inner
    // self-loop in it or not) that one side leaves, not a nest of loops each with its own way out.
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t t = to[k];
        uint32_t ring[kRingMax] = {b.pc}, blocks = 1;
        if (t == b.pc || (k == 1 && t == to[0]) || !ring_back(b.pc, t, kRingMax - 1, ring, &blocks) ||
            ring_leaves(ring, blocks) > 1)
            continue;
        ring_to_[ring_n_] = t;
        ring_side_[ring_n_] = t == fall ? 1 : 0;  // as the chain step tells the sides apart
        ++ring_n_;
    }
}

void BodyEmitter::ring_exit(const InterpBlock& b, uint32_t body, uint32_t k, Xbyak::Label& rule)
{
    const uint32_t t = ring_to_[k], side = ring_side_[k];
    Xbyak::Label other, shared, elsewhere, poll_due;
    cmp(dword[ctx_ + offsetof(CPUState, pc)], t);
    jne(other, T_NEAR);
    // This exit went on in the running epoch: its link, the next block's code, the marks, the
    // cache tags and the switches the chain step tests are as they were then.
    mov(rax, ring_epoch());
    mov(ecx, dword[run_ + offsetof(JitRun, slot)]);
    exit_link(side);
    cmp(rax, qword[global(s_exit_epoch, rsi) + rcx * 8]);
    jne(shared, T_NEAR);
    count_turns();
    // The budget for the transfer and the next block's body; the count's periodic yields.
    mov(eax, t);
    mov(edx, dword[run_ + offsetof(JitRun, done)]);
    add(edx, body + 1);
    mov(ecx, dword[r9 + offsetof(ExitLink, need)]);
    add(ecx, edx);
    cmp(ecx, dword[run_ + offsetof(JitRun, budget)]);
    ja(shared, T_NEAR);
    per_turn_tests(shared, false);
    // The callee hook (another thread may arm it).
    hook_armed_test(rsi, shared);
    // The interrupt check at t: one made there at this very time is the chain step's; else the
    // steady quiet check, which holds the device deadline.
    bool chain_kept = false;
    const Xbyak::RegExp q = check_made_here(elsewhere, chain_kept);
    je(shared, T_NEAR);
    L(elsewhere);
    quiet_go_on(rcx, q, poll_due, shared);
    mov(r10, qword[r9 + offsetof(ExitLink, block)]);
    mov(r11, qword[r9 + offsetof(ExitLink, entry)]);
    // The next block's words lie on this block's page, in RAM.
    add(qword[run_ + offsetof(JitRun, src)], int32_t(t - b.pc));
    enter_block(true, chain_kept);
    jump_ring_top();
    L(poll_due);
    dec(dword[q + offsetof(IrqQuietState, fast_maintenance)]);

    // The chain step, which makes every test the ring's steps leave out where the exit has not
    // gone on in the running epoch yet.
    L(shared);
    chain_step_args(b);
    call_only(chain_step_for(b));
    test(rax, rax);
    je(rule, T_NEAR);
    jmp(rax);
    L(other);
}

void BodyEmitter::branch_next(const InterpBlock& b, uint32_t body)
{
    const uint32_t w = b.insn[body].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t taken = transfer_target(b), fall = b.pc + 4 * body + 8;
    if (op == 0x02) {
        mov(dword[rsp + 8], taken);
        return;
    }
    mov(eax, fall);
    mov(edx, taken);
    mov(ecx, gpr(rs));
    if (op == 0x04 || op == 0x05)
        cmp(ecx, gpr(rt));
    else
        cmp(ecx, 0);
    pick_next(op, rt, eax, edx);
    mov(dword[rsp + 8], eax);
    if (op == 0x01 && (rt & 0x10))
        mov(gpr(31), fall);
}

void BodyEmitter::pick_next(uint32_t op, uint32_t rt, const Xbyak::Reg32& next, const Xbyak::Reg32& taken)
{
    switch (op) {
    case 0x01: (rt & 1) ? cmovge(next, taken) : cmovl(next, taken); break;
    case 0x04: cmove(next, taken); break;
    case 0x05: cmovne(next, taken); break;
    case 0x06: cmovle(next, taken); break;
    default: cmovg(next, taken); break;  // 0x07
    }
}

void BodyEmitter::held_tail(const InterpBlock& b, uint32_t from, uint32_t body, bool zero_r0, uint32_t pending)
{
    const uint32_t w = b.insn[body].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    hold_begin(!zero_r0);
    bool zeroed = !zero_r0;
    for (uint32_t k = from; k < body; ++k)
        zeroed = alu_held(b.insn[k].word, !zeroed) || zeroed;
    // The branch reads its registers before the slot runs; nothing looks at the pc before the
    // slot's end.
    const uint32_t taken = transfer_target(b), fall = b.pc + 4 * body + 8;
    if (op == 0x02) {
        mov(dword[ctx_ + offsetof(CPUState, pc)], taken);
    } else {
        const Xbyak::Reg32 next = held_free();
        mov(next, fall);
        mov(ecx, taken);
        if (op == 0x04 || op == 0x05) {
            const Xbyak::Reg32 a = held_in(rs);
            cmp(a, held_in(rt));
        } else {
            cmp(held_in(rs), 0);
        }
        pick_next(op, rt, next, ecx);
        mov(dword[ctx_ + offsetof(CPUState, pc)], next);
        held_release(next);
        if (op == 0x01 && (rt & 0x10)) {
            held_drop(31);
            mov(gpr(31), fall);
        }
    }
    alu_held(b.insn[body + 1].word, !zeroed);
    add_insns(pending + body - from + 1);
    hold_end();
    jmp(moved_, T_NEAR);
}

void BodyEmitter::slot_in_line(const InterpBlock& b, uint32_t body, Xbyak::Label& call, bool guards_known)
{
    const uint32_t sw = b.insn[body + 1].word;
    Xbyak::Label& back = label();
    quiet_step(cold([this, &b, body, &back] {
        Xbyak::Label step_call;
        stub_step(b, body + 1, back, step_call);
        L(step_call);
        mov(rdi, run_);
        call_step(reinterpret_cast<const void*>(&jit_slot_step));
        jmp(back, T_NEAR);
    }));
    L(back);
    if (b.insn[body + 1].mask & kInsnPure) {
        alu(sw, true);
        add(qword[insns()], 1);
    } else {
        ram_store(b, body + 1, call, guards_known, true);
    }
    mov(eax, dword[rsp + 8]);
    mov(dword[ctx_ + offsetof(CPUState, pc)], eax);
    jmp(moved_, T_NEAR);
}

void BodyEmitter::transfer_whole(const InterpBlock& b, uint32_t body, uint32_t how)
{
    const void* const fn = reinterpret_cast<const void*>(&jit_transfer);
    mov(rdi, run_);
    mov(esi, how);
    if (!(b.insn[body + 1].mask & kInsnPure)) {
        call_fn(fn);
        return;
    }
    // With the slot still the pure word decoded, a transfer whose steps left guest time as it was
    // ran nothing but its own and the slot's register effects: no call out, so the exit may take
    // the chain step's short form (which tests the target: it varies). Once time moved, devices
    // may have run.
    Xbyak::Label apart, done;
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
    jne(apart, T_NEAR);
    mov(rax, qword[global(&psx_cycle_count, rax)]);
    mov(qword[rsp], rax);
    call_only(fn);
    mov(rcx, qword[global(&psx_cycle_count, rcx)]);
    cmp(rcx, qword[rsp]);
    je(done, T_NEAR);
    note_called();
    jmp(done, T_NEAR);
    L(apart);
    call_fn(fn);
    L(done);
}

void BodyEmitter::transfer(const InterpBlock& b, uint32_t body, bool guards_known)
{
    const uint32_t w = b.insn[body].word, sw = b.insn[body + 1].word, op = w >> 26;
    const bool slot_pure = (b.insn[body + 1].mask & kInsnPure) != 0;
    Xbyak::Label not_run, whole, rest, result, out, credit, stepped;
    // The loop runs the transfer only with budget left after the body, and while it is the word
    // decoded (the transfer's own checks follow the interpreter's).
    mov(eax, dword[run_ + offsetof(JitRun, done)]);
    add(eax, body);
    cmp(eax, dword[run_ + offsetof(JitRun, budget)]);
    jae(not_run, T_NEAR);
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    cmp(dword[rax + 4 * body], w);
    jne(not_run, T_NEAR);
    // A JAL with a pure slot is made in line when the block loop would make the call in line.
    const bool jal_in_line = op == 0x03 && slot_pure;
    Xbyak::Label call_whole;
    // In a turn that set marks ahead the interpreter's whole step marks what it runs (a JR's slot
    // is not marked ahead) and looks at the cache lines.
    const auto whole_when_marking = [&](Xbyak::Label& to) {
        Xbyak::Label unmarked;
        mov(rax, qword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, block)]);
        cmp(rax, qword[run_ + offsetof(JitRun, block)]);
        jne(unmarked);
        mov(eax, dword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, done)]);
        cmp(eax, dword[run_ + offsetof(JitRun, done)]);
        je(to, T_NEAR);
        L(unmarked);
    };
    if (call_closes(b) && !jal_in_line) {
        transfer_whole(b, body, 2);
        cmp(eax, -1);
        je(not_run, T_NEAR);
        jmp(result, T_NEAR);
    } else if (op == 0 && !slot_pure) {
        // JR: the interpreter's whole step (its register target, address error and slot).
        jmp(whole, T_NEAR);
    } else {
        if (jal_in_line) {
            whole_when_marking(call_whole);
            mov(rdi, ctx_);
            mov(esi, b.pc + 4 * body);
            mov(edx, w);
            call_only(reinterpret_cast<const void*>(&interp_call_in_line));
            test(al, al);
            je(call_whole, T_NEAR);
        } else if (op == 0) {
            whole_when_marking(whole);
        }
        // Steps that drew on load credit leave the step's form to be looked at again.
        Xbyak::Label known;
        cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
        jne(known);
        look_again();
        L(known);
        if (slot_fused(b) && !pgxp_) {
            // Two quiet steps run nothing that could rewrite the slot: it is looked at first and
            // both steps are made as one.
            Xbyak::Label one_by_one;
            mov(rax, qword[run_ + offsetof(JitRun, src)]);
            cmp(dword[rax + 4 * (body + 1)], sw);
            jne(one_by_one, T_NEAR);
            quiet_steps(2, one_by_one);
            held_tail(b, body, body, true, 0);
            L(one_by_one);
        }
        quiet_step(credit);
        L(stepped);
    }
    if (branch_in_line(b) && op != 0 && (slot_pure || ram_store_in_line(sw))) {
        // The slot as fetched after the step: when it is still the word decoded, in line (a store
        // as the body's are, so that the exit counts as calling nothing). The branch's next pc is
        // read before the slot runs.
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * (body + 1)], sw);
        jne(rest, T_NEAR);
        branch_next(b, body);
        Xbyak::Label& slot_store = label();
        slot_in_line(b, body, slot_store, guards_known);
        if (!slot_pure) {
            // Anything but a plain RAM store is the interpreter's.
            L(slot_store);
            mov(rdi, run_);
            mov(esi, dword[rsp + 8]);
            call_fn(reinterpret_cast<const void*>(&jit_slot_store));
            jmp(result, T_NEAR);
        }
    } else if (op == 0 && slot_pure) {
        // The target is read before the slot runs; a misaligned one (the JR's own address error)
        // or a slot rewritten is the interpreter's.
        Xbyak::Label jr_rest, unused;
        mov(eax, gpr(rs_of(w)));
        test(al, 3);
        jne(jr_rest, T_NEAR);
        mov(rcx, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rcx + 4 * (body + 1)], sw);
        jne(jr_rest, T_NEAR);
        mov(dword[rsp + 8], eax);
        slot_in_line(b, body, unused, false);
        L(jr_rest);
        mov(rdi, run_);
        mov(esi, 3);
        call_fn(reinterpret_cast<const void*>(&jit_transfer));
        jmp(result, T_NEAR);
    } else if (jal_in_line) {
        // The link is written before the slot runs.
        Xbyak::Label unused;
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * (body + 1)], sw);
        jne(rest, T_NEAR);
        mov(gpr(31), b.pc + 4 * body + 8);
        mov(dword[rsp + 8], transfer_target(b));
        slot_in_line(b, body, unused, false);
        L(call_whole);
        transfer_whole(b, body, 2);
        cmp(eax, -1);
        je(not_run, T_NEAR);
        jmp(result, T_NEAR);
    }
    L(rest);
    mov(rdi, run_);
    xor_(esi, esi);
    call_fn(reinterpret_cast<const void*>(&jit_transfer));
    jmp(result, T_NEAR);
    L(whole);
    transfer_whole(b, body, 1);
    L(result);
    cmp(eax, 1);
    je(moved_, T_NEAR);
    mov(dword[run_ + offsetof(JitRun, r)], eax);
    jmp(not_run, T_NEAR);
    L(moved_);
    // JitRun::moved stays 0 while the code goes on from block to block; it is set only on the way
    // to the block loop, which reads it.
    if (b.transfer == 1) {
        // On into the next block's code when the loop would run it now; else back to the loop,
        // which either goes on itself (not chained) or has everything counted (chained).
        Xbyak::Label no_code, full, chained;
        if (tight_) {
            // Back at its start after a turn that called nothing, entered by the chain rule last
            // time: only what moves with every turn is tested again.
            cmp(called(), 0);
            jne(full, T_NEAR);
            cmp(byte[run_ + offsetof(JitRun, calm)], 0);
            je(full, T_NEAR);
            cmp(dword[ctx_ + offsetof(CPUState, pc)], b.pc);
            jne(full, T_NEAR);
            Xbyak::Label turn_call;
            loop_turn(b, body, turn_call);
            L(turn_call);
            mov(rdi, run_);
            call_fn(reinterpret_cast<const void*>(&jit_loop_turn));
            cmp(eax, 1);
            je(top_, T_NEAR);
            cmp(eax, 2);
            je(chained, T_NEAR);
        }
        L(full);
        // Entered under the chain rule, its interrupt check's quiet tests found passing, and
        // nothing called since: the short form first.
        static_assert(offsetof(JitRun, steady) == offsetof(JitRun, calm) + 1, "calm and steady are read as one");
        Xbyak::Label rule;
        cmp(called(), 0);
        jne(rule, T_NEAR);
        cmp(word[run_ + offsetof(JitRun, calm)], 0x0101);
        jne(rule, T_NEAR);
        for (uint32_t k = 0; k < ring_n_; ++k)
            ring_exit(b, body, k, rule);
        if (s_chain_step) {
            chain_step_args(b);
            call_only(chain_step_for(b));  // finds the run in run_ and the epoch in the frame
        } else {
            mov(rdi, run_);
            call_only(reinterpret_cast<const void*>(&jit_chain_known));
        }
        test(rax, rax);
        je(rule, T_NEAR);
        jmp(rax);
        L(rule);
        mov(byte[run_ + offsetof(JitRun, moved)], 1);  // jit_chain_next clears it going on
        mov(rdi, run_);
        call_fn(reinterpret_cast<const void*>(&jit_chain_next));
        test(rax, rax);
        je(no_code, T_NEAR);
        jmp(rax);
        L(no_code);
        cmp(byte[run_ + offsetof(JitRun, chained)], 0);
        je(not_run, T_NEAR);
        L(chained);
        xor_(eax, eax);
        jmp(exit_, T_NEAR);
    } else {
        mov(byte[run_ + offsetof(JitRun, moved)], 1);
    }
    L(not_run);
    mov(eax, body);
    jmp(exit_, T_NEAR);
    if ((branch_in_line(b) && (op != 0 || slot_pure)) || jal_in_line) {
        // After a load the step is the full one: in line when the fetch draws on the load's
        // credit or only grows the batch; the quiet one with the batch empty or full through
        // roll_ while no device is due; the interpreter's whole transfer otherwise.
        Xbyak::Label full_step;
        L(credit);
        cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
        je(full_step, T_NEAR);
        mov(edi, 1);
        charge_roll(whole);
        jmp(stepped, T_NEAR);
        L(full_step);
        credit_step(b, body, whole);
        jmp(stepped, T_NEAR);
    }
}

void BodyEmitter::build(const InterpBlock& b, uint32_t body)
{
    push(rbx);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, kFrame);
    mov(run_, rdi);
    mov(ctx_, qword[run_ + offsetof(JitRun, ctx)]);
    mov(batch_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch));
    if (!near_batch(&g_psx_cyc_batch_limit))
        mov(limit_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch_limit));
    if (!near_batch(&g_dirty_ram_insns_run))
        mov(insns_, reinterpret_cast<uintptr_t>(&g_dirty_ram_insns_run));
    // The words in RAM must still be the ones translated; else the block loop finds the changed
    // word and drops the block.
    Xbyak::Label rewritten;
    tight_ = !pgxp_ && body > 0 && branch_in_line(b) && b.transfer == 1 && (b.insn[body].word >> 26) != 0 &&
             (b.insn[body + 1].mask & kInsnPure) && transfer_target(b) == b.pc;
    for (uint32_t i = 0; i < body; ++i)
        tight_ = tight_ && ((b.insn[i].mask & kInsnPure) || ram_store_in_line(b.insn[i].word));
    ring_find(b, body);
    L(top_);
    end_epoch();
    L(ring_top_);
    mov(dword[rsp + 12], 0);  // called(), steady(), guarded() and known()
    if (tight_) {
        turn_words_ = body;
        mov(qword[rsp + kTurnsAt], 0);  // turns_pending() and turn_countdown()
    }
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    // No look is needed while nothing can have written them since the last one, made while the
    // page held marked code: every bus store into such a page drops its marks, which moves their
    // clear count, and every other writer of RAM (a change of its size too) moves the host-write
    // count.
    const bool trusted = body >= kTrustedBody;
    const uint32_t off = b.pc & 0x1FFFFFFF & g_psx_ram_mask, page = off >> PSX_PAGE_SHIFT;
    if (trusted) {
        mov(ecx, dword[global(&g_dirty_ram_exec_clear_gens[page], rdx)]);
        add(ecx, dword[global(&g_psx_ram_host_writes, rdx)]);
        cmp(ecx, dword[global(seen_, rdx)]);
        je(checked_, T_NEAR);
    }
    for (uint32_t i = 0; i < body; ++i) {
        cmp(dword[rax + 4 * i], b.insn[i].word);
        jne(rewritten, T_NEAR);
    }
    if (trusted) {
        // The counts go with the page the code was made for, and protect its words only while the
        // page's bit is set (a store into a page without it moves nothing).
        mov(rdx, reinterpret_cast<uintptr_t>(g_psx_ram + off));
        cmp(rax, rdx);
        jne(checked_, T_NEAR);
        const uint8_t* const bits = reinterpret_cast<const uint8_t*>(g_dirty_ram_exec_page_bitmap);
        test(byte[global(bits + page / 8, rsi)], uint8_t(1u << (page % 8)));
        je(checked_, T_NEAR);
        mov(dword[global(seen_, rsi)], ecx);
    }
    L(checked_);
    // A loop that stores goes into its held turns here, as a loop of pure words does past the
    // tests of its steps made as one.
    bool stores_held = false;
    store_entry_.assign(body, nullptr);
    if (tight_) {
        for (uint32_t i = 0; i < body; ++i)
            if (ram_store_in_line(b.insn[i].word)) {
                store_entry_[i] = &label();
                stores_held = true;
            }
        stores_held = stores_held && plan_held(b, body);
    }
    if (stores_held) {
        Xbyak::Label apart;
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * body], b.insn[body].word);
        jne(apart, T_NEAR);
        cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
        jne(apart, T_NEAR);
        held_on_entry(b, body);
        L(apart);
        L(held_top_);
    }

    struct Slow {
        Xbyak::Label entry, back;
        uint32_t i, pending;
        bool zero_r0;
    };
    std::vector<Slow> slows;
    slows.reserve(body);
    std::vector<Xbyak::Label> outs(body);
    struct Loaded {
        Xbyak::Label slow, leave, back;
        uint32_t i;
    };
    std::vector<Loaded> loads;
    loads.reserve(body);
    struct Stored {
        Xbyak::Label slow, back, call, done;
        uint32_t i;
        bool in_line = false, r0_zeroed = false;
    };
    std::vector<Stored> stores;
    stores.reserve(body);
    uint32_t pending = 0;     // words completed since the count was last brought up to date
    bool r0_zeroed = false;   // r0 was stored since the last call out
    // Words since the last load: a load's credit lasts a few steps, which are the full ones.
    constexpr uint32_t kCreditSpan = 8;
    uint32_t since_load = kCreditSpan;
    uint32_t run_end = 0, run_at = 0;  // the run of pure words being emitted
    bool run_fused = false;            // and whether its steps are tried as one
    // An in-line store came before with nothing but pure words and in-line stores since: only
    // their steps can have called out.
    bool store_before = false;
    std::vector<Xbyak::Label> run_slow(body), run_done(body);
    std::vector<uint8_t> run_zero(body);  // the r0 write each pure word's alu makes
    uint32_t loads_left = 0;
    for (uint32_t i = 0; i < body; ++i)
        loads_left += load_in_line(b.insn[i].word) ? 1 : 0;
    const uint32_t loads_all = loads_left;

    for (uint32_t i = 0; i < body; ++i, ++since_load) {
        const uint32_t w = b.insn[i].word;
        if (i > 0 && (b.insn[i - 1].word >> 26) >= 0x20 && (b.insn[i - 1].word >> 26) <= 0x26)
            since_load = 0;
        if ((b.insn[i].mask & kInsnPure) && i >= run_end) {
            // A run of pure words: their steps as one when all of them are quiet, else word by
            // word below.
            run_at = run_end = i;
            while (run_end < body && (b.insn[run_end].mask & kInsnPure))
                ++run_end;
            // Shortly after a load the steps are the full ones (its overlap pending): no run's
            // steps are quiet then, and the code only grows.
            const bool after_load = since_load < kCreditSpan;
            if (!after_load && !pgxp_ && run_end == body && slot_fused(b)) {
                // The run ends the body: with the closing branch and its slot still the words
                // decoded and budget left for the branch, all their steps as one as well.
                Xbyak::Label apart;
                mov(eax, dword[run_ + offsetof(JitRun, done)]);
                add(eax, body);
                cmp(eax, dword[run_ + offsetof(JitRun, budget)]);
                jae(apart, T_NEAR);
                mov(rax, qword[run_ + offsetof(JitRun, src)]);
                cmp(dword[rax + 4 * body], b.insn[body].word);
                jne(apart, T_NEAR);
                cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
                jne(apart, T_NEAR);
                if (i == 0) {
                    turned_used_ = true;
                    if (tight_ && plan_held(b, body))
                        held_on_entry(b, body);
                    L(turned_);
                }
                quiet_steps(run_end - i + 2, apart);
                held_tail(b, i, body, !r0_zeroed, pending);
                L(apart);
            }
            run_fused = !after_load && !pgxp_ && run_end - i > 1;
            if (run_fused) {
                quiet_steps(run_end - i, run_slow[i]);
                hold_begin(r0_zeroed);
                for (uint32_t k = i, zeroed = r0_zeroed; k < run_end; ++k)
                    zeroed = alu_held(b.insn[k].word, !zeroed) || zeroed;
                hold_end();
                jmp(run_done[i], T_NEAR);
                L(run_slow[i]);
            }
        }
        if (b.insn[i].mask & kInsnPure) {
            slows.push_back({});
            Slow& s = slows.back();
            s.i = i;
            s.pending = pending;
            s.zero_r0 = !r0_zeroed;
            // A run shortly after a load: its first steps are the full ones, and once the step is
            // the quiet one again the rest of the run's steps are made as one.
            const bool rest_fused = !run_fused && run_end - run_at > 1;
            if (i > 0 && load_in_line(b.insn[i - 1].word))
                step_after_load(b.insn[i].mask, rt_of(b.insn[i - 1].word), s.back);
            // The next two steps, while the words between are pure.
            for (uint32_t k = 2; k <= 3 && k <= i; ++k) {
                if (!(b.insn[i - k + 1].mask & kInsnPure))
                    break;
                if (load_in_line(b.insn[i - k].word))
                    later_step_after_load(b.insn[i].mask, rt_of(b.insn[i - k].word), s.back);
            }
            if (rest_fused && run_end - i > 1) {
                Xbyak::Label single;
                cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
                je(s.entry, T_NEAR);
                mov(eax, dword[batch_]);
                test(eax, eax);
                je(single, T_NEAR);
                mov(ecx, eax);
                add(ecx, run_end - i);
                jc(single, T_NEAR);
                cmp(ecx, dword[limit()]);
                jae(single, T_NEAR);
                mov(dword[batch_], ecx);
                jmp(run_slow[i], T_NEAR);  // the rest of the run's words, stepped
                L(single);
            }
            quiet_step(s.entry);
            L(s.back);
            run_zero[i] = !r0_zeroed;
            if (alu(w, !r0_zeroed))
                r0_zeroed = true;
            ++pending;
            if (i + 1 == run_end && run_fused)
                L(run_done[run_at]);
            if (i + 1 == run_end && rest_fused) {
                // The words again without their steps, entered at the word whose steps were made.
                jmp(run_done[run_at], T_NEAR);
                for (uint32_t k = run_at; k + 1 < run_end; ++k) {
                    L(run_slow[k]);
                    alu(b.insn[k].word, run_zero[k]);
                }
                L(run_slow[run_end - 1]);  // not entered
                alu(b.insn[run_end - 1].word, run_zero[run_end - 1]);
                L(run_done[run_at]);
            }
        } else if (inline_store(w)) {
            add_insns(pending);
            pending = 0;
            if (const StoreRun run = ram_store_in_line(w) && !pgxp_ ? store_run(b, i, body) : StoreRun{}; run.n) {
                emit_store_run(b, run, store_before, r0_zeroed, outs);
                store_before = true;
                i += run.n - 1;
                since_load += run.n - 1;
                continue;
            }
            Stored& st = stores.emplace_back();
            st.i = i;
            if (store_entry_[i])
                L(*store_entry_[i]);
            quiet_step(st.slow);
            L(st.back);
            if (ram_store_in_line(w)) {
                st.in_line = true;
                st.r0_zeroed = r0_zeroed;  // the in-line store writes no register
                ram_store(b, i, st.call, store_before);
                store_before = true;
                L(st.done);
            } else {
                store_before = false;
                mov(rdi, run_);
                mov(esi, i);
                call_fn(reinterpret_cast<const void*>(&jit_store));
                r0_zeroed = false;
                test(eax, eax);
                jne(outs[i], T_NEAR);
            }
        } else if (load_in_line(w)) {
            add_insns(pending);
            pending = 0;
            store_before = false;
            if (const LoadRun run = pgxp_ ? LoadRun{} : load_run(b, i, body); run.n) {
                loads_left -= run.n;
                emit_load_run(b, run, loads_left, outs);
                r0_zeroed = true;
                i += run.n - 1;
                since_load += run.n - 1;
                continue;
            }
            Loaded& l = loads.emplace_back();
            l.i = i;
            --loads_left;
            ram_load(b, i, l.slow, l.leave, loads_left + 1 < loads_all, loads_left > 0, r0_zeroed);
            L(l.back);
            r0_zeroed = true;
        } else {
            store_before = false;
            add_insns(pending);
            pending = 0;
            call_word(i, outs[i]);
            r0_zeroed = false;
        }
    }
    add_insns(pending);
    held_loop_ = tight_ && (turned_used_ || stores_held) && plan_held(b, body);
    if (transfer_in_line(b)) {
        transfer(b, body, store_before);
    } else {
        mov(eax, body);
        jmp(exit_);
    }
    L(rewritten);
    xor_(eax, eax);
    L(exit_);
    count_turns();
    add(rsp, kFrame);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    ret();

    if (held_loop_)
        held_turns(b, body);
    for (Slow& s : slows) {
        L(s.entry);
        Xbyak::Label call;
        stub_step(b, s.i, s.back, call);
        L(call);
        add_insns(s.pending);
        mov(rdi, run_);
        mov(esi, s.i);
        call_step(reinterpret_cast<const void*>(&jit_slow_step));
        if (s.pending)
            sub(qword[insns()], s.pending);
        test(eax, 1);
        je(s.back, T_NEAR);
        // A later word was rewritten: finish this one and hand over.
        alu(b.insn[s.i].word, true);
        add_insns(s.pending + 1);
        epilogue_jump(s.i + 1);
    }
    for (Stored& st : stores) {
        L(st.slow);
        Xbyak::Label step_call;
        stub_step(b, st.i, st.back, step_call);
        L(step_call);
        mov(rdi, run_);
        mov(esi, st.i);
        call_step(reinterpret_cast<const void*>(&jit_store_step));
        jmp(st.back, T_NEAR);
        if (!st.in_line)
            continue;
        // Not a plain RAM store: the interpreter's store and the block loop's look after it.
        L(st.call);
        mov(rdi, run_);
        mov(esi, st.i);
        call_fn(reinterpret_cast<const void*>(&jit_store));
        test(eax, eax);
        jne(outs[st.i], T_NEAR);
        if (st.r0_zeroed)
            mov(gpr(0), 0);  // as the code after the store takes it
        jmp(st.done, T_NEAR);
    }
    for (Loaded& l : loads) {
        // Anything but a plain RAM load: the interpreter's step for the word.
        L(l.slow);
        call_word(l.i, outs[l.i]);
        jmp(l.back, T_NEAR);
        L(l.leave);
        mov(rdi, run_);
        call_fn(reinterpret_cast<const void*>(&jit_leave));
        epilogue_jump(l.i + 1);
    }
    for (uint32_t i = 0; i < body; ++i) {
        if (b.insn[i].mask & kInsnPure)
            continue;
        L(outs[i]);
        // 2: the word ended the line and is not counted; 1: it completed.
        cmp(eax, 2);
        mov(eax, i);
        mov(ecx, i + 1);
        cmovne(eax, ecx);
        jmp(exit_, T_NEAR);
    }
    emit_cold();
    if (credit_used_ || look_used_)
        credit_body();
    emit_cold();
    if (roll_used_)
        roll_body();
    emit_cold();
    if (tight_)
        count_body();
    ready();
}

// jit_chain_known as one routine, called from a body's exit with the body's registers in place (the
// run in run_), ecx the fall-through address of the block that ran and edx its body's length with
// the closing transfer: rax the next block's code with all that jit_chain_known does for it done, or 0
// with nothing changed that it would not change (its interrupt check's finding).
// What it does not decide in line (with every page interpreted, a target outside RAM or by the
// kernel's call vectors; the overlay loader; the callee hook) it leaves to jit_chain_known. Going
// on decided in line, it leaves the exit link in r9 and the block's entry in r11; r11 is 0 when
// jit_chain_known decided. An exit that went on in the frame's epoch skips the tests that only a
// call can make fail; one that passes them all joins the epoch, and the next block is entered
// past its top's end of the epoch.
class ChainStepEmitter : public FrameEmitter {
public:
    ChainStepEmitter(uint8_t* buf, size_t size) : FrameEmitter(buf, size) {}
    void build();
    size_t fixed_at() const { return fixed_at_; }

private:
    size_t fixed_at_ = 0;
};

void ChainStepEmitter::build()
{
    static_assert(sizeof(ExitLink) == 64 && sizeof(s_exits[0]) == 128 && offsetof(ExitLink, link) == 0,
                  "an exit's link is found by shifts");
    static_assert(sizeof(Binding) == 16, "a binding is found by a shift");
    Xbyak::Label no, full, needed, elsewhere, commit, tested, apart, in_epoch;
    // The body's frame past the return address.
    const Xbyak::Address epoch = qword[rsp + 8 + kEpochAt], exit_at = dword[rsp + 8 + kExitAt];
    const auto side_and_epoch = [&] {
        // The exit's side: the fall-through past the closing transfer and its slot, or taken.
        mov(eax, dword[ctx_ + offsetof(CPUState, pc)]);
        xor_(r8d, r8d);
        cmp(ecx, eax);
        sete(r8b);
        add(edx, dword[run_ + offsetof(JitRun, done)]);  // done: the transfer counted
        mov(ecx, dword[run_ + offsetof(JitRun, slot)]);
        lea(ecx, ptr[r8 + rcx * 2]);
        // The exit went on in the running epoch: its link, the next block's code, the marks, the
        // cache tags and the switches only a call changes are as they were then. While the target is
        // the one its link found, only what moves with every step is tested (the budget, the rule's
        // per-turn part, the callee hook, the interrupt check).
        mov(rsi, epoch);
        cmp(rsi, qword[global(s_exit_epoch, rdi) + rcx * 8]);
        jne(apart, T_NEAR);
        shl(ecx, 6);
        lea(r9, ptr[global(s_exits, r9) + rcx]);
    };
    // Any target: the exit's link must have found this one.
    side_and_epoch();
    cmp(eax, dword[r9 + offsetof(InterpBlockLink, pc)]);
    jne(no, T_NEAR);  // as the link's test below would find
    jmp(in_epoch, T_NEAR);
    // An exit whose sides have one target each (a branch or jump): the link of a side that went
    // on in the epoch found its target.
    fixed_at_ = getSize();
    side_and_epoch();
    L(in_epoch);
    mov(r10, qword[r9 + offsetof(ExitLink, block)]);
    mov(r11, qword[r9 + offsetof(ExitLink, entry)]);
    mov(ecx, dword[r9 + offsetof(ExitLink, need)]);
    add(ecx, edx);
    cmp(ecx, dword[run_ + offsetof(JitRun, budget)]);
    ja(no, T_NEAR);
    per_turn_tests(no, false);
    L(tested);
    hook_armed_test(rsi, full);
    // The interrupt check at the target, its steady form (irq_check_if_needed): skipped for a
    // check made at this address at this very time, else quiet or needed.
    // r8 keeps the chain from the rule's per-turn part.
    bool chain_kept = false;
    const Xbyak::RegExp q = check_made_here(elsewhere, chain_kept);
    jne(elsewhere, T_NEAR);
    mov(byte[run_ + offsetof(JitRun, steady)], 0);  // the check made here ran no quiet tests
    add(qword[insns()], 1);
    jmp(commit, T_NEAR);
    L(elsewhere);
    Xbyak::Label poll_due;
    quiet_go_on(rcx, q, poll_due, needed);
    // The line goes on at the target (dirty_chain_check_at), into the block's code (enter_linked).
    L(commit);
    enter_block(false, chain_kept);
    mov(eax, dword[r11 + offsetof(Entry, ring_top)]);  // past the top's end of the epoch
    add(rax, qword[r11 + offsetof(Entry, code)]);
    ret();
    L(poll_due);
    dec(dword[q + offsetof(IrqQuietState, fast_maintenance)]);
    L(needed);
    mov(byte[run_ + offsetof(JitRun, steady)], 0);
    L(no);
    xor_(eax, eax);
    ret();
    L(full);
    sub(rsp, 8);  // aligned for the call
    mov(rdi, run_);
    mov(rax, reinterpret_cast<uintptr_t>(&jit_chain_known));
    call(rax);
    add(rsp, 8);
    xor_(r11d, r11d);  // not found in line
    ret();
    L(apart);
    mov(exit_at, ecx);
    shl(ecx, 6);
    lea(r9, ptr[global(s_exits, r9) + rcx]);
    // The link still stands for the block it found (interp_link_holds), r10, and the budget; with
    // `stamped`, the target's page among the marks' generations is the one kept.
    const auto link_holds = [&](bool stamped) {
        cmp(eax, dword[r9 + offsetof(InterpBlockLink, pc)]);
        jne(no, T_NEAR);
        mov(ecx, dword[run_ + offsetof(JitRun, stop)]);
        cmp(ecx, dword[r9 + offsetof(InterpBlockLink, stop)]);
        jne(no, T_NEAR);
        mov(ecx, dword[r10 + offsetof(InterpBlock, gen)]);
        cmp(ecx, dword[r9 + offsetof(InterpBlockLink, block_gen)]);
        jne(no, T_NEAR);
        if (stamped) {
            movzx(ecx, word[r9 + offsetof(ExitLink, clear_page)]);
        } else {
            mov(ecx, eax);
            shr(ecx, PSX_PAGE_SHIFT);
            and_(ecx, PSX_RAM_PAGES - 1);
        }
        mov(ecx, dword[global(g_dirty_ram_exec_clear_gens, rsi) + rcx * 4]);
        cmp(ecx, dword[r9 + offsetof(InterpBlockLink, clear_gen)]);
        jne(no, T_NEAR);
        mov(ecx, dword[global(&g_psx_icache_gen, rsi)]);
        cmp(ecx, dword[r9 + offsetof(InterpBlockLink, icache_gen)]);
        jne(no, T_NEAR);
        mov(ecx, dword[global(&g_psx_ram_mask, rsi)]);
        cmp(ecx, dword[r9 + offsetof(InterpBlockLink, ram_mask)]);
        jne(no, T_NEAR);
        // Budget for the transfer and the block's body.
        if (stamped) {
            mov(ecx, dword[r9 + offsetof(ExitLink, need)]);
            add(ecx, edx);
            cmp(ecx, dword[run_ + offsetof(JitRun, budget)]);
            ja(no, T_NEAR);
        } else {
            mov(ecx, dword[run_ + offsetof(JitRun, budget)]);
            cmp(edx, ecx);
            jae(no, T_NEAR);
            sub(ecx, edx);
            cmp(ecx, dword[r9 + offsetof(InterpBlockLink, body)]);
            jb(no, T_NEAR);
        }
    };
    // Whether the target's page (in ecx) is marked.
    const auto page_marked = [&] {
        mov(esi, ecx);
        shr(esi, 5);
        mov(edi, dword[global(dirty_ram_get_bitmap(), rdi) + rsi * 4]);
        bt(edi, ecx);
        jnc(no, T_NEAR);
    };
    // While the exit's stamp is current, the block still runs as translated code
    // (g_psx_jit_slot_live, current()), r11 its entry, and the target passed the tests that depend
    // on it and the RAM mask the link holds alone: with every page interpreted, a RAM address but
    // the kernel's call vectors; otherwise also outside kernel RAM, which passes the former too.
    // With a page found, only its mark can have been dropped since.
    Xbyak::Label find, allowed;
    mov(r10, qword[r9 + offsetof(ExitLink, block)]);
    mov(rcx, qword[r9 + offsetof(ExitLink, stamp)]);
    cmp(rcx, qword[global(&s_link_stamp, rsi)]);
    jne(find, T_NEAR);
    link_holds(true);
    mov(r11, qword[r9 + offsetof(ExitLink, entry)]);
    per_turn_tests(no);
    cmp(dword[global(&g_dirty_interp_all, rsi)], 0);
    jne(allowed, T_NEAR);
    movzx(ecx, word[r9 + offsetof(ExitLink, page)]);
    cmp(ecx, kNoPage);
    je(find, T_NEAR);
    page_marked();
    L(allowed);
    cmp(dword[global(&g_psx_guest_serving, rsi)], 0);
    jne(full, T_NEAR);
    // Every test made: the exit joins the running epoch, begun here when none runs.
    {
        Xbyak::Label have;
        mov(rsi, epoch);
        cmp(rsi, -1);  // kNoEpoch
        jne(have);
        mov(rsi, qword[global(&s_ring_epoch, rdi)]);
        inc(rsi);
        mov(qword[global(&s_ring_epoch, rdi)], rsi);
        mov(epoch, rsi);
        L(have);
        mov(ecx, exit_at);
        mov(qword[global(s_exit_epoch, rdi) + rcx * 8], rsi);
    }
    jmp(tested, T_NEAR);
    L(find);
    test(r10, r10);
    je(no, T_NEAR);
    link_holds(false);
    mov(edi, dword[r9 + offsetof(InterpBlockLink, slot)]);
    cmp(byte[global(g_psx_jit_slot_live, rsi) + rdi], 1);
    jne(no, T_NEAR);
    mov(r11, rdi);
    shl(r11, 4);
    lea(r11, ptr[global(s_bind, rsi) + r11]);
    cmp(byte[r11 + offsetof(Binding, state)], uint8_t(Bound::Translated));
    jne(no, T_NEAR);
    mov(ecx, dword[r10 + offsetof(InterpBlock, pc)]);
    cmp(ecx, dword[r11 + offsetof(Binding, pc)]);
    jne(no, T_NEAR);
    mov(r11, qword[r11 + offsetof(Binding, entry)]);
    cmp(ecx, dword[r11 + offsetof(Entry, pc)]);
    jne(no, T_NEAR);
    cmp(qword[r11 + offsetof(Entry, code)], 0);
    je(no, T_NEAR);
    mov(ecx, dword[r11 + offsetof(Entry, gen)]);
    cmp(ecx, dword[global(s_cache.generation_word(), rsi)]);
    jne(no, T_NEAR);
    per_turn_tests(no);
    // With every page interpreted, any RAM address but the kernel's call vectors (the BIOS hook's
    // test), and whatever else can be fetched, are left to jit_chain_known; otherwise a marked RAM
    // page outside kernel RAM (which holds address 0 and those vectors).
    Xbyak::Label marked, stamp;
    mov(ecx, eax);
    and_(ecx, 0x1FFFFFFF);
    cmp(dword[global(&g_dirty_interp_all, rsi)], 0);
    je(marked, T_NEAR);
    cmp(ecx, PSX_RAM_MAX);
    jae(full, T_NEAR);
    lea(esi, ptr[rcx - 0xA0]);
    cmp(esi, 0x20);
    jbe(full, T_NEAR);
    mov(ecx, kNoPage);
    jmp(stamp, T_NEAR);
    L(marked);
    cmp(ecx, PSX_RAM_MAX);
    jae(no, T_NEAR);
    and_(ecx, dword[global(&g_psx_ram_mask, rsi)]);
    cmp(ecx, 0x10000);
    jb(no, T_NEAR);
    cmp(ecx, dword[global(&g_psx_ram_size, rsi)]);
    jae(no, T_NEAR);
    shr(ecx, PSX_PAGE_SHIFT);
    page_marked();
    L(stamp);
    mov(rsi, qword[global(&s_link_stamp, rsi)]);
    mov(qword[r9 + offsetof(ExitLink, stamp)], rsi);
    mov(qword[r9 + offsetof(ExitLink, entry)], r11);
    mov(word[r9 + offsetof(ExitLink, page)], cx);
    mov(ecx, eax);
    shr(ecx, PSX_PAGE_SHIFT);
    and_(ecx, PSX_RAM_PAGES - 1);
    mov(word[r9 + offsetof(ExitLink, clear_page)], cx);
    mov(ecx, dword[r9 + offsetof(InterpBlockLink, body)]);
    cmp(ecx, 1);
    adc(ecx, 0);  // a body of none still needs the budget to go on
    mov(dword[r9 + offsetof(ExitLink, need)], ecx);
    jmp(allowed, T_NEAR);
    ready();
}

JitCodeCache s_step_cache{4096};

void make_chain_step()
{
    static bool tried = false;
    if (tried)
        return;
    tried = true;
    uint8_t buf[2048];
    try {
        ChainStepEmitter em(buf, sizeof buf);
        em.build();
        s_chain_step = s_step_cache.install(buf, em.getSize());
        if (s_chain_step)
            s_chain_step_fixed = static_cast<const uint8_t*>(s_chain_step) + em.fixed_at();
    } catch (const Xbyak::Error&) {
        s_chain_step = nullptr;
    }
}

bool jit_switch_on()
{
    if (g_psx_jit_enabled < 0) {
        static PsxEnvSwitch s_sw{"PSX_JIT", psx_env_rule_on_unless_zero};
        g_psx_jit_enabled = psx_env_get(&s_sw) ? 1 : 0;
    }
    return g_psx_jit_enabled > 0;
}

// With keep_memory the code stays where it is (a body may still return into it) and only what
// finds it is dropped.
void clear_code(bool keep_memory = false)
{
    if (!keep_memory)
        s_cache.clear();
    links_moved();
    ++s_stats.flushes;
    for (Entry& e : s_entries) {
        e.code = nullptr;
        e.hits = 0;
    }
    std::fill(std::begin(s_code_pc), std::end(s_code_pc), 1u);
    for (Binding& bd : s_bind)
        bd = {nullptr, 1, Bound::None, false};
    std::memset(g_psx_jit_slot_live, 1, sizeof g_psx_jit_slot_live);
}

// Whether the body gains from translation: entering translated code costs about what the block
// loop spends on a few words, and words that call the interpreter's step cost more from translated
// code than from the loop, so a body must be long enough and two thirds words done in line.
constexpr uint32_t kMinInLine = 8;
uint32_t in_line_words(const InterpBlock& b, uint32_t body)
{
    uint32_t in_line = 0;
    for (uint32_t i = 0; i < body; ++i)
        in_line += (b.insn[i].mask & kInsnPure) || inline_load(b.insn[i].word) || ram_store_in_line(b.insn[i].word) ? 1 : 0;
    return in_line;
}

bool worth_translating(const InterpBlock& b, uint32_t body)
{
    const uint32_t in_line = in_line_words(b, body);
    if (in_line < 2 * (body - in_line))
        return false;
    // Code that goes on into other translated code (a loop into itself) is entered once for many
    // blocks.
    if (b.transfer == 1 && transfer_in_line(b))
        return true;
    return in_line >= kMinInLine;
}

// An entry is found by all the block's words, its closing transfer and slot too: the code of a
// body that is only a branch would otherwise serve any branch decoded at its address later.
bool same_words(const Entry& e, const InterpBlock& b, uint32_t body)
{
    if (e.body != body || e.count != b.count)
        return false;
    for (uint32_t i = 0; i < b.count; ++i)
        if (e.words[i] != b.insn[i].word)
            return false;
    return true;
}

void keep_words(Entry& e, const InterpBlock& b, uint32_t body)
{
    e.body = body;
    e.count = b.count;
    for (uint32_t k = 0; k < b.count; ++k)
        e.words[k] = b.insn[k].word;
}

[[gnu::noinline]] bool translate(Entry& e, const InterpBlock& b)
{
    const uint32_t body = body_of(b);
    if (g_psx_jit_adaptive && !worth_translating(b, body)) {
        e.refused = true;
        ++s_stats.declined;
        return false;
    }
    make_chain_step();
    static std::vector<uint8_t> scratch(64 * 1024);
    size_t size = 0, top = 0, ring_top = 0;
    try {
        e.seen = seen_count(b) - 1;  // not found yet: the counts only move on
        BodyEmitter em(scratch.data(), scratch.size(), &e.runs, &e.seen);
        em.build(b, body);
        size = em.getSize();
        top = em.top_offset();
        ring_top = em.ring_top_offset();
    } catch (const Xbyak::Error&) {
        ++s_stats.refused;
        e.refused = true;
        return false;
    }
    void* code = s_cache.install(scratch.data(), size);
    if (!code) {
        // Full: start again with an empty cache, so that it stays bounded; not while a body may
        // still return into it.
        prune_active(__builtin_frame_address(0));
        if (s_active_n) {
            ++s_stats.refused;
            return false;
        }
        clear_code();
        code = s_cache.install(scratch.data(), size);
        if (!code) {
            ++s_stats.refused;
            return false;
        }
    }
    e.code = reinterpret_cast<BodyFn>(code);
    links_moved();
    s_code_pc[&e - s_entries] = b.pc;
    e.top = uint32_t(top);
    e.ring_top = uint32_t(ring_top);
    e.runs = 0;
    e.alone = 0;
    e.mark = 0;
    e.gen = s_cache.generation();
    keep_words(e, b, body);
    ++s_stats.translated;
    s_stats.code_bytes = s_cache.used();
    return true;
}

}  // namespace

extern "C" int psx_jit_active(void) { return jit_switch_on() && s_cache.usable(); }
extern "C" int psx_jit_available(void) { return s_cache.usable(); }

namespace {

// Runs a block decoded anew makes before its entry is looked up (when its address has no code).
uint32_t first_runs() { return std::min<uint32_t>(threshold(), 255); }

}  // namespace

extern "C" void psx_jit_block_built(uint32_t slot, uint32_t pc)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS)
        return;
    links_moved();
    if (g_psx_jit_enabled <= 0) {  // looked up once translation is on
        s_bind[slot] = {nullptr, 1, Bound::None, false};
        g_psx_jit_slot_live[slot] = 1;
        return;
    }
    const bool has_code = s_code_pc[entry_of(pc)] == pc;
    s_bind[slot] = {nullptr, 1, Bound::None, !has_code};
    g_psx_jit_slot_live[slot] = uint8_t(has_code ? 1 : first_runs());
}

namespace {

// Runs a block makes before it is translated: more for each time its code was given up.
constexpr uint32_t kBackoffMax = 12;
uint32_t wait_of(const Entry& e) { return uint32_t(std::min<uint64_t>(uint64_t(threshold()) << e.backoff, 1u << 24)); }

// One more run of a block not translated; translated once hot (and worth it). The runs until the
// next look are counted down by the block loop itself (counted here ahead).
int count_run(Binding& bd, Entry& e, const InterpBlock& b)
{
    const uint32_t wait = wait_of(e);
    if (++e.hits < wait) {
        const uint32_t ahead = std::min<uint32_t>(wait - e.hits, 255);
        g_psx_jit_slot_live[&bd - s_bind] = uint8_t(ahead);
        e.hits += ahead - 1;
        return 0;
    }
    if (translate(e, b)) {
        bd = {&e, b.pc, Bound::Translated, false};  // a full cache was cleared on the way, bindings too
        return 1;
    }
    if (e.refused)
        refuse_slot(bd);
    else
        e.hits = 0;  // no room now: count again
    return 0;
}

// A block decoded anew: its entry found (or taken over) by its address and words.
[[gnu::noinline]] int bind(uint32_t slot, const InterpBlock& b)
{
    Binding& bd = s_bind[slot];
    const uint32_t body = body_of(b);
    Entry& e = s_entries[entry_of(b.pc)];
    const uint32_t before = bd.counted ? first_runs() - 1 : 0;  // runs made before this lookup
    bd = {&e, b.pc, Bound::Counting, false};
    links_moved();
    if (e.pc == b.pc && same_words(e, b, body)) {
        if (e.code && e.gen == s_cache.generation()) {
            bd.state = Bound::Translated;
            return 1;
        }
        if (e.refused) {
            refuse_slot(bd);
            return 0;
        }
        e.code = nullptr;
        e.hits += before;
        return count_run(bd, e, b);
    }
    // Another block, or this one rewritten: what was known of the entry goes.
    retire(e);
    e.pc = b.pc;
    e.hits = before;
    e.backoff = 0;
    e.refused = false;
    keep_words(e, b, body);
    return count_run(bd, e, b);
}

inline bool current(const Binding& bd, const InterpBlock& b)
{
    return bd.state == Bound::Translated && bd.pc == b.pc && bd.entry->pc == b.pc && bd.entry->code &&
           bd.entry->gen == s_cache.generation();
}

}  // namespace

extern "C" int psx_jit_ready(uint32_t slot, const InterpBlock* b)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS)
        return 0;
    Binding& bd = s_bind[slot];
    if (__builtin_expect(current(bd, *b), 1))
        return 1;
    // A block with armed words runs in the block loop, which raises their events.
    if (b->armed) {
        g_psx_jit_slot_live[slot] = 0;
        return 0;
    }
    if (bd.pc == b->pc && bd.entry->pc == b->pc) {
        if (bd.state == Bound::Refused)
            return 0;
        if (bd.state == Bound::Counting)
            return count_run(bd, *bd.entry, *b);
    }
    return bind(slot, *b);
}

namespace {

// Into the code of block b (slot `slot`) from the exit of block a, the transfer counted in `done`.
[[gnu::always_inline]] inline const void* enter_linked(JitRun* jr, const InterpBlock& a, const InterpBlock* b,
                                                       uint32_t slot, uint32_t done, bool calm)
{
    Entry& e = *s_bind[slot].entry;
    ++s_stats.turns;
    ++e.runs;
    s_stats.words += body_of(a);
    jr->done = done;
    jr->moved = 0;
    jr->chained = 0;
    jr->block = b;
    jr->src = g_psx_ram + (b->pc & 0x1FFFFFFF & g_psx_ram_mask);
    jr->words = e.words;
    jr->slot = slot;
    jr->calm = calm;
    jr->covered_gen = dirty_ram_exec_clear_gen(b->pc);  // the link's, or the marks just set
    return reinterpret_cast<const uint8_t*>(e.code) + e.top;
}

// The block loop's steps after a block's closing transfer (its result 1) up to running the next
// block: the caller's handling of the transfer (go_on), then the tests that would send the block at
// the target to its translated code. Returns that code's entry with `jr` set for the block; null
// with `chained` 0 when go_on was not asked (the loop asks it), or 1 when the line went on but the
// loop has to take the next block (done counts the transfer).
const void* jit_chain_next(JitRun* jr)
{
    InterpChain* const chain = jr->chain;
    const InterpBlock& a = *jr->block;
    CPUState* const ctx = jr->ctx;
    if (!chain || g_unsupported_seen || (g_pgxp_active != 0) != (g_psx_jit_pgxp != 0))
        return nullptr;
    const uint32_t pc = ctx->pc;
    const uint32_t done = jr->done + body_of(a);
    const uint32_t insns = chain->insns + done + 1;
    if (!(chain->go_on == dirty_chain_go_on ? dirty_chain_go_on_inline(ctx, pc, insns, chain, &jr->steady)
                                            : chain->go_on(ctx, pc, insns, chain)))
        return nullptr;
    jr->done = done + 1;
    jr->moved = 0;
    jr->chained = 1;
    if (jr->done >= jr->budget)
        return nullptr;
    // The link of the block just run for this target: its taken or its fall-through side.
    ExitLink& x = s_exits[jr->slot][pc == a.pc + 4u * a.count ? 1 : 0];
    uint32_t slot;
    // A block whose marks were cleared while its words stayed (data stored beside it) is entered
    // with the marks its turn sets set ahead.
    uint8_t unmarked = 0;
    const InterpBlock* const b = interp_block_link_unmarked(&x.link, pc, jr->stop, jr->budget - jr->done, &slot, &unmarked);
    x.block = unmarked ? nullptr : b;
    x.stamp = 0;
    if (!b || g_psx_jit_slot_live[slot] != 1 || !current(s_bind[slot], *b))
        return nullptr;
    // A callee hook the rule can call may change the switches it tested.
    const void* const code =
        enter_linked(jr, a, b, slot, done + 1, chain->go_on == dirty_chain_go_on && !psx_guest_entries_watched());
    if (unmarked) {
        interp_block_mark(b, 0, &jr->marks);
        jr->marks.done = jr->done;
    }
    return code;
}

// jit_chain_next for a block entered under the run loop's own rule whose code called nothing since
// (calm), the interrupt check on the way in having run the quiet check's tests and found them
// passing (steady): the switches the rule, jit_chain_next and the link tested then are as they were
// (only a call out can change them). Going on into the block this exit's side went on into last,
// while its link holds and it still runs as translated code, leaves the rule's per-turn part, the
// target's own tests and the budget. Null whenever anything else may apply, with nothing the
// block loop would see changed: jit_chain_next then decides.
const void* jit_chain_known(JitRun* jr)
{
    const InterpBlock& a = *jr->block;
    CPUState* const ctx = jr->ctx;
    const uint32_t pc = ctx->pc;
    const ExitLink& x = s_exits[jr->slot][pc == a.pc + 4u * a.count ? 1 : 0];
    const uint32_t done = jr->done + body_of(a) + 1;  // the transfer counted
    if (!x.block || !interp_link_holds(x.link, *x.block, pc, jr->stop) || done >= jr->budget ||
        jr->budget - done < x.link.body || g_psx_jit_slot_live[x.link.slot] != 1 ||
        !current(s_bind[x.link.slot], *x.block))
        return nullptr;
    InterpChain* const chain = jr->chain;
    if (!dirty_chain_go_on_known(ctx, pc, chain->insns + done, chain, true, &jr->steady))
        return nullptr;
    return enter_linked(jr, a, x.block, x.link.slot, done, true);
}

// jit_chain_next for a block that went back to its own start after a turn that called nothing,
// when the previous turn was entered by the run loop's chain rule (jr->calm): the target, the
// switches the rule tests and everything the block's entry was found by are as they were then, so
// only the rule's per-turn part, the budget and the counters remain. 0: declined, nothing changed;
// 1: go on into the block again; 2: the line went on but the loop takes the block.
int jit_loop_turn(JitRun* jr)
{
    InterpChain* const chain = jr->chain;
    const InterpBlock& b = *jr->block;
    const uint32_t body = body_of(b);
    const uint32_t done = jr->done + body;
    if (!dirty_chain_turn(jr->ctx, b.pc, chain->insns + done + 1, chain, &jr->steady))
        return 0;
    jr->done = done + 1;
    jr->moved = 0;
    if (jr->done >= jr->budget || jr->budget - jr->done < body) {
        jr->chained = 1;
        return 2;
    }
    ++s_stats.turns;
    ++s_bind[jr->slot].entry->runs;
    s_stats.words += body;
    jr->calm = !psx_guest_entries_watched();
    jit_turn_marks(jr);
    return 1;
}

// A short body gains only when entered from other code, not from the block loop (see
// worth_translating). When most runs of one the loop entered were such entries (the code around it
// never runs translated: a guest that calls code it has just written), it runs interpreted again
// and waits longer, up to a bound, before it is translated anew; code that pays ends the wait.
constexpr uint32_t kAloneWindow = 64;
bool give_up(Entry& e, const InterpBlock& b)
{
    const uint32_t linked = e.runs - e.mark - e.alone;
    if (linked >= e.alone || in_line_words(b, body_of(b)) >= kMinInLine) {
        e.backoff = 0;
        e.mark = e.runs;
        e.alone = 0;
        return false;
    }
    retire(e);
    e.hits = 0;
    if (e.backoff < kBackoffMax)
        ++e.backoff;
    return true;
}

}  // namespace

extern "C" uint32_t psx_jit_run_body(uint32_t slot, JitRun* run)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS || !current(s_bind[slot], *run->block))
        return 0;
    Entry& e = *s_bind[slot].entry;
    if (e.alone >= kAloneWindow && g_psx_jit_adaptive && give_up(e, *run->block))
        return 0;
    // A body entered from this very frame earlier was left without returning: its entry goes
    // (else such entries pile up while every later body runs deeper, and keep the code memory
    // from ever being reused).
    if (s_active_n) {
        prune_active(__builtin_frame_address(0), true);
        if (s_active_n == kActiveMax)
            return 0;
    }
    ++s_stats.entered;
    ++e.runs;
    ++e.alone;
    run->words = e.words;
    run->slot = slot;
    const uint32_t slot_at = s_active_n++;
    s_active[slot_at] = {__builtin_frame_address(0), host_fiber_current()};
    const uint32_t n = e.code(run);
    // Entries made after this one were left without returning (or belong to other fibers and stay).
    s_active[slot_at].frame = nullptr;
    while (s_active_n && !s_active[s_active_n - 1].frame)
        --s_active_n;
    s_stats.words += n;
    return n;
}

extern "C" int psx_jit_pgxp_switch(int pgxp)
{
    // The code's memory is reused only while no body may still return into it.
    prune_active(__builtin_frame_address(0));
    clear_code(s_active_n != 0);
    g_psx_jit_pgxp = pgxp ? 1 : 0;
    return 1;
}

extern "C" void psx_jit_flush(void)
{
    clear_code();
    for (Entry& e : s_entries)
        e.backoff = 0;
    s_retired = s_wasted = s_shift = 0;
}


#else  // not x86-64: the interpreter runs everything

extern "C" int psx_jit_active(void) { return 0; }
extern "C" int psx_jit_available(void) { return 0; }
extern "C" void psx_jit_block_built(uint32_t, uint32_t) {}
extern "C" int psx_jit_ready(uint32_t, const InterpBlock*) { return 0; }
extern "C" uint32_t psx_jit_run_body(uint32_t, JitRun*) { return 0; }
extern "C" void psx_jit_flush(void) {}
extern "C" int psx_jit_pgxp_switch(int pgxp)
{
    g_psx_jit_pgxp = pgxp ? 1 : 0;
    return 1;
}
namespace {
JitStats s_stats = {};
}

#endif

extern "C" JitStats psx_jit_stats(void)
{
    JitStats s = s_stats;
    s.entered += s.turns;
    return s;
}
