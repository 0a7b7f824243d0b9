// Translation of interpreter block bodies to x86-64. A body's pure words (ALU, shifts, LUI, HI/LO
// writes) become host instructions with the block loop's one-cycle batch charge in line; every
// other word calls the interpreter's own step for it, and the body then stops wherever the block
// loop would have changed course: the cycle step leaving its quiet form is handled by the
// interpreter's step, a rewritten word or a change of the marks or cache tags hands the rest of
// the block back to the interpreter at the next word.
// What the translator's files share: its state, the word helpers, and the emitters of a body's
// code and of the routines it calls.
#pragma once

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "psx/jit.h"

#include "psx/core_upcalls.h"
#include "psx/cycle_costs.h"
#include "psx/cycles.h"
#include "psx/data_shards.h"
#include "psx/diag_upcalls.h"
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
#include "../interp_chain.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include <xbyak/xbyak.h>

namespace psx_jit {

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
// An epoch: a stretch of translated code going on from block to block while it calls nothing
// that could drop marks or links, kept in the frame. An exit that went on once in it, every test
// of the chain step made, goes on again with only what moves with every step tested. Per exit,
// the epoch it went on in (0: none). Epoch numbers are never reused; the last epoch begun goes on
// in a later frame (EpochKey) while nothing an exit was found by has moved.
// A ring: up to kRingMax translated blocks of one page going on into one another by branches and
// jumps, whose exits into one another make the epoch's steps in line.
constexpr uint32_t kRingMax = 4;
// The CPUState bytes of the load-delay state: read_absorb to ld_absorb.
constexpr uint32_t kRingLdBytes = 40;
// A frame's epoch when it runs in none; epochs count up from 1 and never reach it.
constexpr uint64_t kNoEpoch = ~uint64_t(0);

// What the last epoch's exits were found by, beyond what the chain step tests at every step: the
// link stamp, the count of links moved by code marks and blocks dropped, the cache tags, the RAM
// size, the interpret-all switch, the line's stop addresses and the hooks' choice. A frame that
// begins with all of them as the epoch began goes on in it: its exits' links hold as they did.
// The stamp is never 0, so the key of no epoch matches.
struct EpochKey {
    uint64_t stamp;
    uint32_t links_moved, icache_gen, ram_mask, interp_all, run_stop, chain_stop, pgxp;
};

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

// The translator's state (cache.cpp owns it), all zero at start-up. The code it makes lives in
// the code caches.
struct JitState {
    Binding bind[PSX_INTERP_BLOCK_SLOTS];
    ExitLink exits[PSX_INTERP_BLOCK_SLOTS][2];
    // Per exit, the epoch it went on in (0: none); the last epoch begun.
    uint64_t exit_epoch[PSX_INTERP_BLOCK_SLOTS][2];
    uint64_t ring_epoch = 0;
    EpochKey epoch_key = {};
    // A held ring's registers at its turn's start, for a turn a load leaves.
    uint32_t ring_save[32];
    // The entries of each choice of the precision hooks (g_psx_jit_pgxp), so that a line making the
    // other choice finds the code made for it again; `entries` and `code_pc` are the current one's.
    struct Table {
        Entry entries[kEntries];
        // Per entry, the address its code is for while it has code (otherwise one no block starts
        // at): what a block decoded anew asks, kept apart from the entries so that it stays in the
        // data cache.
        uint32_t code_pc[kEntries];
    } tables[2];
    Entry* entries = tables[0].entries;
    uint32_t* code_pc = tables[0].code_pc;
    // Its `entered` counts the bodies the block loop entered; psx_jit_stats adds the turns (bodies
    // entered from other code), so that a turn bumps one counter.
    JitStats stats = {};
    // The adaptive threshold's window (retire): translations dropped, of those the ones dropped
    // before they paid for themselves, and the threshold's shift.
    uint32_t retired = 0, wasted = 0, shift = 0;
    Active active[kActiveMax];
    uint32_t active_n = 0;
    // jit_chain_known's common case as generated code (ChainStepEmitter), made before the first body;
    // while it is not there, bodies call jit_chain_known itself.
    const void* chain_step = nullptr;
    // Its entry for an exit whose sides each have one target (a closing branch or jump, not JR or
    // JALR), which skips the test of the target against the exit's link.
    const void* chain_step_fixed = nullptr;
};
extern JitState g_jit;
extern JitCodeCache s_cache;
// Moves on whenever a binding, an entry's code or a slot's live count may have changed: what an
// exit found of the block it goes on into (that it runs as translated code, and its entry) holds
// while the exit's stamp is the current one. Never 0 (an exit not yet found).
extern uint64_t s_link_stamp;
inline void links_moved() { ++s_link_stamp; }

// With PSX_JIT_PERF_MAP set, the code's range goes to /tmp/perf-<pid>.map under `name`, where a
// host profiler finds the names of translated code.
void jit_perf_map_note(const void* code, size_t size, const char* name);

constexpr uint32_t kInsnPure = 1;  // the block word's mark for a pure instruction

inline uint32_t body_of(const InterpBlock& b) { return b.transfer ? b.count - 2u : b.count; }

// What a cycle step called from the code returns in bit 1: guest time moved, so devices may have
// been serviced (and anything changed that only a call out can change); a step that did not move
// it changed nothing but the cycle model's state.
constexpr int kStepMovedTime = 2;
// What jit_call_load_word adds in bit 2: the load read a DMA or movie decoder register with no
// device stepped and no load switch on, so nothing that only a call out can change has changed.
constexpr int kLoadQuiet = 4;

// The interpreter's steps the code calls (steps.cpp, chain.cpp).
int jit_slow_step(JitRun* jr, uint32_t i);
int jit_call_word(JitRun* jr, uint32_t i);
int jit_call_load_word(JitRun* jr, uint32_t i);
// After the load of word i left a wait's words owed: the turns counted at once (wait_turns.cpp).
uint32_t jit_wait_turns(JitRun* jr, uint32_t i, uint32_t room);
int jit_store_step(JitRun* jr, uint32_t i);
int jit_store(JitRun* jr, uint32_t i);
int jit_store_drop(JitRun* jr, uint32_t i, uint32_t off);
void jit_turn_marks(JitRun* jr);
int jit_load_after(JitRun* jr, uint32_t i);
void jit_leave(JitRun* jr);
int jit_transfer(JitRun* jr, uint32_t how);
int jit_slot_step(JitRun* jr);
int jit_slot_store(JitRun* jr, uint32_t next);

const void* jit_chain_next(JitRun* jr);
const void* jit_chain_known(JitRun* jr);
int jit_loop_turn(JitRun* jr);
// Makes the chain step once, before the first body (chain.cpp).
void make_chain_step();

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
    // In a body's frame: the epoch the code runs in (g_jit.exit_epoch), kNoEpoch when none, which no
    // exit ever holds: one compare tells an exit that went on in it. Ended on the way in at the top
    // and before a call that drops marks, so that it lasts while bodies go on into one another past
    // their tops and call nothing that could change what an epoch's steps take as known (a call
    // that sets called() leaves the line to the rule: no exit goes on then).
    static constexpr uint32_t kEpochAt = 32;
    // The exit the chain step was called for, as an index into g_jit.exit_epoch (and g_jit.exits).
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
    // To `ahead` when the last check (g_irq_quiet at q) was made at a count the one in `cycles` has
    // not passed. With the latches cleared it reads UINT64_MAX while its address may be armed: no
    // check was made then, and none is ahead. Uses `spare`.
    void last_check_ahead(const Xbyak::Reg64& cycles, const Xbyak::Reg64& q, const Xbyak::Reg64& spare,
                          Xbyak::Label& ahead)
    {
        Xbyak::Label none;
        mov(spare, qword[q + offsetof(IrqQuietState, last_check_cycle)]);
        add(spare, 1);
        je(none);
        cmp(cycles, spare);
        jb(ahead, T_NEAR);
        L(none);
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
    // counted as it is tested. The counts are tested and copied from registers, never read back
    // from the stores just made. Uses rcx, esi, rdi.
    void quiet_go_on(const Xbyak::Reg64& cycles, const Xbyak::RegExp& q, Xbyak::Label& poll_due, Xbyak::Label& needed)
    {
        quiet_short_of_deadline(cycles, esi, rdi, needed);
        mov(esi, dword[q + offsetof(IrqQuietState, fast_maintenance)]);
        inc(esi);
        mov(dword[q + offsetof(IrqQuietState, fast_maintenance)], esi);
        test(esi, kIrqPollEvery - 1);
        je(poll_due, T_NEAR);
        inc(qword[q + offsetof(IrqQuietState, path_fast_none)]);
        mov(rcx, qword[insns()]);
        inc(rcx);
        mov(qword[insns()], rcx);
        mov(qword[global(&g_dirty_last_irq_pump_insns, rsi)], rcx);
    }
    // The line goes on at the target in eax (dirty_chain_check_at) into the block in r10 (its entry
    // r11, found by the exit link at r9: enter_linked), the transfer counted in edx; the block's RAM
    // (JitRun::src) left to the caller with `src_set`, the chain in r8 with `chain_in_r8`. Uses rcx,
    // rsi, r8.
    void enter_block(bool src_set, bool chain_in_r8);
};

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
    Xbyak::Address called() { return byte[rsp + frame_at_ + 12]; }
    // Set by the in-line turn of such a block: the tests of what only a call can change passed,
    // and nothing was called since (cleared with called() at the top).
    Xbyak::Address steady() { return byte[rsp + frame_at_ + 13]; }
    // Set once an in-line store found the store guards that only a call can change clear; cleared
    // with every call out of the code and at the top (a body entered past it keeps it).
    Xbyak::Address guarded() { return byte[rsp + frame_at_ + 14]; }
    // Set once an in-line load found the tests that only a call can change passing: no load switch
    // on, the charge switches off, the marks and cache tags as the block was entered with. Cleared
    // with every call out of the code and at the top (a body entered past it keeps it).
    Xbyak::Address known() { return byte[rsp + frame_at_ + 15]; }
    // Set by the calls an in-line load's charges make (cleared as the load begins): without one,
    // no device was serviced and nothing but the load can have written RAM.
    Xbyak::Address load_called() { return byte[rsp + frame_at_ + 16]; }
    // The bytes below the body's frame where code is being emitted: 0 in the body, 8 in a local
    // subroutine the body calls (credit_body's).
    uint32_t frame_at_ = 0;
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
    // A held ring with an inner block (ring_inner_): the ways between blocks its turns may still
    // make before the next poll, and the inner block's own turns made in this turn, in the whole
    // turns before and in the turn before this one.
    static constexpr uint32_t kRingWaysAt = 48, kRingInnerAt = 52, kRingInnerAllAt = 56, kRingInnerLastAt = 60;
    static constexpr uint32_t kFrame = 64;  // kept across calls; the stack stays aligned for calls
    // The exits of this block into the next block of a ring: target and exit side.
    uint32_t ring_n_ = 0, ring_to_[2] = {}, ring_side_[2] = {};
    // The blocks each ring side goes round, this one first.
    uint32_t ring_path_[2][kRingMax] = {}, ring_path_n_[2] = {};

    // A held ring: the blocks of a ring side (this one first), each of pure words and RAM loads
    // closed by a branch or jump and a pure slot, run as one turn after another with the guest
    // registers they name in host registers, the charges of a turn onto the batch at once (a byte
    // load's onto the count with it, as the bus charges them), and the tests of every
    // block's step, exit and way in made once a turn for the whole turn. They hold on the way in
    // (ring_on_entry): entered by the chain rule, every exit of the ring gone on in the running
    // epoch into the blocks whose words these are. A turn whose tests do not all pass is left to
    // the blocks' own code at its start, and a branch out of the ring to the exit of its block.
    // One block after the first may loop on itself: its own turns run held as well, each making
    // the tests of a way as it goes back (the path, and with it a turn's charge, varies), and one
    // whose tests fail leaves by that way through the chain step.
    struct RingBlock {
        uint32_t pc, body;                      // the words before the closing branch
        uint32_t words[PSX_INTERP_BLOCK_MAX];   // the body, the closing branch and its slot
        uint32_t side;                          // the exit side the ring goes on by
        uint32_t out;                           // where the other side goes (leaves)
        bool leaves, on_taken;                  // a side goes out; the ring goes on when taken
        bool inner;                             // the taken side goes back to its own start
    };
    RingBlock ring_[kRingMax];
    uint32_t ring_len_ = 0;  // 0: no held ring
    // A held ring's loads: their timing from the load-delay state at a turn's start (ring_ld_, the
    // CPUState bytes from read_absorb to ld_absorb), the same every turn. The charges of a turn up
    // to each block's start (ring_at_[q]) and in all (ring_at_[ring_len_]); a byte load's charge
    // goes onto the count with the batch: the charges up to the last one by block q's end within
    // a turn (ring_flush_by_[q], ~0: none), those before the first one (ring_before_flush_). The
    // state after block q's slot (ring_ld_after_[q]) and whether the step is quiet there; the
    // registers a failed load's turn restores (ring_save_).
    bool ring_loads_ = false, ring_bytes_ = false;
    uint8_t ring_ld_[kRingLdBytes] = {}, ring_ld_after_[kRingMax][kRingLdBytes] = {};
    bool ring_quiet_after_[kRingMax] = {};
    uint32_t ring_at_[kRingMax + 1] = {}, ring_flush_by_[kRingMax] = {}, ring_before_flush_ = 0;
    uint32_t ring_save_ = 0;
    // The block of the ring looping on itself (0: none; never the first) and the charge of each
    // of its own turns, the same as its first in the turn.
    uint32_t ring_inner_ = 0, ring_inner_cycles_ = 0;
    bool ring_timing(uint32_t n);
    void ring_load(uint32_t w, Xbyak::Label& undo);
    bool plan_ring(const InterpBlock& b, uint32_t body);
    // At the body's start: into the held turns when they hold, else on at ring_no_.
    void ring_on_entry(const InterpBlock& b);
    void ring_turns(const InterpBlock& b);
    // The context and counts as the blocks one by one leave them: at the start of the turn after
    // the whole ones (j 0, `after` false), or at block j's exit with its words and transfer made.
    // `home`: at the inner block's exit back to its own start (the pc its start).
    void ring_flush(uint32_t j, bool after, bool home = false);
    Xbyak::Label ring_entry_, ring_no_;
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
    // The pure instruction's effect; whether it writes a general register (and with it r0). With
    // `shadow_dead`, its shadow outside CPU mode is left unmade (a later word overwrites it unread).
    bool alu(uint32_t w, bool zero_r0, bool shadow_dead = false);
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
    // held_tail, or with the precision hooks the same words on the context's registers, each
    // word's shadow made as it goes (pgxp.cpp).
    void fused_tail(const InterpBlock& b, uint32_t from, uint32_t body, bool zero_r0, uint32_t pending);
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
    // The block loop looks at the marks and cache tags after a store, which a call out since the
    // block was entered may have changed: to `changed` when they are not as it was entered with
    // (the interpreter's store makes it and looks). Uses ecx, rdx.
    void store_look(const InterpBlock& b, Xbyak::Label& changed);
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
    // A load not made in line (an I/O register, a switch on): the cycle model's load for an
    // aligned word, the interpreter's step for the rest.
    void call_load(const InterpBlock& b, uint32_t i, Xbyak::Label& out);
    // The block loop's quiet cycle step in line; to `slow` when it does not apply.
    void quiet_step(Xbyak::Label& slow);
    // A local subroutine (roll_, made once per body by roll_body): psx_cyc_charge of the cycles in
    // edi when the batch is empty or full and no device is due, eax 0; else eax 1 with nothing
    // done. Uses eax, ecx, rdx, r8.
    void roll_body();
    // Its call for one cycle (edi set by the caller), to `slow` when it declined.
    void charge_roll(Xbyak::Label& slow);
    // The step of word i from an out-of-line stub: the full step (in line while the fetch draws
    // on credit, else through credit_), or the quiet one's charge through roll_, then to `back`;
    // to `out` (nothing done) when neither applies.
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
    // Reading the registers of a word's mask ends their overlap with the loads that wrote them.
    void clear_read_credit(uint32_t mask)
    {
        for (uint32_t deps = mask & ~1u & ~kInsnPure, r = 0; deps; deps >>= 1, ++r)
            if (deps & 1)
                mov(byte[ctx_ + kAbsorb + r], 0);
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
    // After the chain step's call: into the code it found (rax), else through jit_chain_next at
    // `rule` (into its code, or on to not_run when nothing was chained); falls through when chained.
    void chain_rule_tail(Xbyak::Label& rule, Xbyak::Label& not_run);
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
        return b.insn[body_of(b)].word >> 26 == 0 ? g_jit.chain_step : g_jit.chain_step_fixed;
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
        lea(r9, ptr[global(g_jit.exits, r9) + rsi]);
    }

    // The host registers a held loop or ring may give guest registers, ecx left free.
    std::vector<int> held_pool();
    // The guest registers in `used` homed in pool's first registers, then the temporary when
    // `temp`: the index of the first register left.
    size_t held_homes(const std::vector<int>& pool, uint32_t used, bool temp);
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
    void held_flush(const InterpBlock& b, uint32_t body, uint32_t words, bool registers = true);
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
    // A loop that loads and neither stores nor calls (poll_): from the end of a turn loop_turn's
    // countdown covered (poll_entry_), once jit_poll_turn finds the turn leaving the machine as it
    // found it, the turns that follow as counts alone while the countdown, the batch's limit, the
    // device deadline and the callee hook allow; then on at the body's code with the counts as
    // those turns made one by one leave them.
    void poll_turns(const InterpBlock& b, uint32_t body);
    bool poll_ = false;
    Xbyak::Label poll_entry_;

    Xbyak::Label exit_, top_, checked_;  // checked_: after the top's look at the words
    Xbyak::Label ring_top_;              // the top past its end of the epoch
    // In a body of pure words alone, past the tests of its steps made as one with the closing
    // branch's that a turn in line leaves true: the budget beyond the body, the branch and its slot
    // as decoded.
    Xbyak::Label turned_;
    bool turned_used_ = false;
    // The subroutines of roll_body and credit_body; credit_charge_ is credit_ past its fetch's test
    // for credit, looked_ is look_ past its test for a pending load.
    Xbyak::Label roll_, credit_, credit_charge_, look_, looked_;
    bool roll_used_ = false, credit_used_ = false, look_used_ = false;
    Xbyak::Label count_;  // count_body's subroutine
    uint32_t turn_words_ = 0;  // the words each in-line turn counts
    Xbyak::Label moved_;                 // the closing transfer moved the pc: on to the next block
    uint32_t* runs_;  // the entry's count of runs
    uint32_t* seen_;  // the entry's write counts at its last look at the words
    // The precision hooks are told of every word they follow: pure words update the shadow of the
    // register they write (alu_shadow), in-line loads and stores call their hooks after them
    // (pgxp_load, pgxp_store), and nothing runs words past alu(), ram_load() and ram_store() but a
    // run of loads or stores, whose hooks follow it (load_run_shadows, store_run_shadows): fused
    // steps and in-line turns run the words on the context's registers (fused_tail), and there are
    // no held registers or turns made as counts alone; held loops only where the last turn alone
    // leaves the shadows (turn_replays), their turns then running without them. In pgxp.cpp.
    const bool pgxp_;
    // The words of a turn of a loop of pure words: the body's and the slot.
    static std::vector<uint32_t> turn_words(const InterpBlock& b, uint32_t body);
    // Whether the shadows the loop's last turn leaves are the ones all its turns would, outside
    // CPU mode: the held turns then run without them, and a turn made again on the context as it
    // began (replay_turn) makes them as they leave.
    static bool turn_replays(const InterpBlock& b, uint32_t body);
    void replay_turn(const InterpBlock& b, uint32_t body);
    void alu_shadow(uint32_t w, bool dead);
    // Pure words run one after another with nothing called between them: bit k is set when the
    // shadow words[k] makes outside CPU mode is overwritten by a later one before any reads it (a
    // bitwise word reads no integer shadow an earlier word of the run made: its code knows it).
    static uint64_t shadows_overwritten(const std::vector<uint32_t>& words);
    // known: the registers whose shadow carries no flags (integer or stale), made: those whose
    // shadow is current and holds the register's word (see straight_words).
    void bitwise_exact(uint32_t w, uint32_t at, uint64_t known, uint64_t made, Xbyak::Label& done);
    // Register shadow r as an operand base: off the batch's register when in reach, else in `spare`.
    Xbyak::RegExp shadow_of(uint32_t r, const Xbyak::Reg64& spare);
    // While on, the pure words alu() emits run one after another with nothing called between
    // them: the hooks and CPU mode stay as they are, so a register whose shadow such a word made
    // integer (or copied from one) keeps a shadow without flags until a later word writes it, and
    // a bitwise word need not look at it. Outside CPU mode every shadow such a word makes is
    // current and holds the word it writes, which a later word reading it need not test. Each
    // switch forgets what was known.
    void straight_words(bool on)
    {
        straight_ = on;
        flagless_ = exact_ = made_ = 0;
    }
    bool straight_ = false;
    uint64_t flagless_ = 0;  // bit r: register shadow r (32 HI, 33 LO) has no flags
    // bit r: an integer word made register r's shadow (maybe left unmade, see shadows_overwritten),
    // which the rule's path of a bitwise word reading r makes first.
    uint64_t exact_ = 0;
    uint64_t made_ = 0;  // bit r: outside CPU mode, a word of the run made register r's shadow
    // Such words emitted three times: where the hooks were found on as the run began, outside
    // CPU mode (kHooksPlain) or in it (kHooksCpu), which they stay through the run, the words then
    // leaving out those tests; and as they are (kHooksAsked), where hooks_test goes with the hooks
    // off.
    enum : uint8_t { kHooksAsked, kHooksPlain, kHooksCpu };
    uint8_t hooks_ = kHooksAsked;
    void hooks_test(Xbyak::Label& cpu, Xbyak::Label& off);
    void pgxp_access(uint32_t w, const void* hook);
    void pgxp_load(uint32_t w);
    void load_word_shadow(uint32_t w, Xbyak::Label& hook);
    void integer_load_shadow(uint32_t rt);
    void pgxp_store(uint32_t w);
    void store_word_shadow(uint32_t w, Xbyak::Label& hook);
    void pgxp_store_byte(uint32_t w);
    // r8: the RAM shadow entry of RAM offset eax from the shadows' base in r8; ecx the generation.
    void ram_shadow_entry();
    // eax: the RAM offset a run's word reaches (ecx used).
    void run_ram_offset(uint32_t w);
    // The load hooks of a run's words before word `end` once they ran, in order (each word's own
    // code makes its own). Applying one again after the word's own code leaves its shadow as it was.
    void load_run_shadows(const InterpBlock& b, const LoadRun& run, uint32_t end);
    // The same for a run of stores: each word's store hook, with the last store's pc its own.
    void store_run_shadows(const InterpBlock& b, const StoreRun& run, uint32_t end);
    // Copies the whole shadow at `from` to the register shadow `to` points at (xmm0-xmm2 used).
    void copy_shadow(const Xbyak::RegExp& from, const Xbyak::RegExp& to);
    // A load made in line: with the hooks, not one that replaces its base (the hook wants the
    // address after the load), which the interpreter's step makes.
    bool load_in_line(uint32_t w) const;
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

// Loads kept in line: LB, LH, LW, LBU, LHU (the merging LWL and LWR are the interpreter's).
inline bool inline_load(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
}

// Stores whose cycle step is made in line: all of them; byte, halfword and word stores to RAM are
// made in line too (the others, and anything but a plain RAM store, by the interpreter).
inline bool inline_store(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E;
}

inline bool ram_store_in_line(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 0x28 || op == 0x29 || op == 0x2B;
}

inline bool current(const Binding& bd, const InterpBlock& b)
{
    return bd.state == Bound::Translated && bd.pc == b.pc && bd.entry->pc == b.pc && bd.entry->code &&
           bd.entry->gen == s_cache.generation();
}

}  // namespace psx_jit

#endif
