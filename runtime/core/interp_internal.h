// What the interpreter's files share: instruction fields, the small steps the plain path and the
// fast path both keep in line, the load-delay and delay-slot state, the decoded-block cache and the
// wait loops' record. Only runtime/core/interp_*.cpp include it.
#pragma once

#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/interp.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/ws_sites.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdint.h>

namespace interp {

extern LoadDelayRecord s_ld;
// The branch whose delay slot is executing (0 otherwise). An exception raised there names the
// branch in EPC and sets CAUSE.BD, so a handler that returns to EPC runs the branch again.
extern uint32_t s_slot_branch;
// An LWL/LWR in a load's delay slot merges into the value still in flight (its address comes
// from the register as it was).
extern bool s_merge_in_flight;
extern uint32_t s_merge_value;

// The decoded blocks, direct-mapped by block_slot, and what happened to them.
extern InterpBlock s_blocks[PSX_INTERP_BLOCK_SLOTS];
extern InterpBlockStats s_block_stats;

// What a wait loop's turn starts from: registers and the cycle model's state (batch included).
struct SpinState {
    uint32_t gpr[32], hi, lo, ld_absorb, batch, batch_limit;
    uint8_t absorb[33], absorb_which, fudge, ld_which;
};

// What turns move, read at a turn's start.
struct SpinCounts {
    uint64_t cycle, insns, mmio, shadow, misses, idle, quiet, next_service, synced;
    uint32_t done;
};

struct SpinSeen {
    uint32_t pc;      // the block (1: nothing seen)
    uint32_t turns;   // turns since the state was taken
    uint32_t ictl;    // loads from the interrupt controller per turn
    SpinState st;
    SpinCounts at;
};
// The wait loops' record of the last turn seen (interp_spin.cpp); a line starts it afresh.
extern SpinSeen s_spin;

// The general register an instruction writes (0 for none): what a load's delay slot must not
// let the late load overwrite.
uint32_t written_reg(uint32_t w);

// Enters the exception handler for an exception the instruction at pc raised itself.
int raise_exception(CPUState* ctx, uint32_t pc, uint32_t code);

// A SPECIAL instruction (primary opcode 0) on the plain path, every hook included.
int exec_special(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next);

// The events armed at pc, raised before the word there runs; 1 when a subscriber took the function
// over (the guest goes on at ctx->pc). The subscribers see the pc of what they hook; a branch may
// hold its target in ctx->pc.
int raise_armed(CPUState* ctx, uint32_t pc, uint32_t* word);

// Decodes the block at pc (RAM offset off) into b; b.count 0 when the word at pc is not one the
// fast path runs.
void block_build(InterpBlock& b, uint32_t pc, uint32_t off);

// At the start of a spin block the line went on at from its own transfer, with `done` the line's
// count so far: counts whole periods of turns at once when the state has come round, and returns
// the line's count after them.
uint32_t spin_arrival(CPUState* ctx, const InterpBlock& b, uint32_t line_done, uint32_t budget,
                      const InterpChain* chain);

// The steps below are each file's own (internal linkage), as they were when one file held them all,
// so that the compiler weighs them for inlining as it did then.
namespace {

// Unaligned word merges: m is the aligned memory word, r the register, addr the byte address.
inline uint32_t lwl_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
    return (m << (8 * (3 - (addr & 3)))) | (r & kKeep[addr & 3]);
}
inline uint32_t lwr_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
    return (m >> (8 * (addr & 3))) | (r & kKeep[addr & 3]);
}
inline uint32_t swl_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
    return (m & kKeep[addr & 3]) | (r >> (8 * (3 - (addr & 3))));
}
inline uint32_t swr_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
    return (m & kKeep[addr & 3]) | (r << (8 * (addr & 3)));
}

constexpr uint32_t kRomBase = 0x1FC00000;

// Register roles by primary opcode and by SPECIAL function: bit 0 rs, 1 rt, 2 rd, 3 r31.
constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00-0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x1F
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00-0x0F
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10-0x1F
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t zimm(uint32_t w) { return w & 0xFFFF; }
inline bool is_load(uint32_t op) { return op >= 0x20 && op <= 0x26; }
// Shifts hand the precision hook their source (rt) and the amount instead of rs and rt.
inline bool rt_shift_source(uint32_t w) { return op_of(w) == 0 && fn_of(w) <= 0x07; }
inline uint32_t shift_amount(uint32_t w, uint32_t rs) { return (fn_of(w) & 4) ? rs & 31 : sa_of(w); }

inline void set_reg(CPUState* ctx, uint32_t r, uint32_t v)
{
    ctx->gpr[r] = v;
    ctx->gpr[0] = 0;
}

// Kernel RAM and the BIOS ROM see loads one instruction late.
inline bool load_delay_region(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    return phys < 0x10000 || phys - kRomBase < PSX_BIOS_ROM_SIZE;
}

[[maybe_unused]] int refuse(uint32_t pc, uint32_t word, const char* reason)
{
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    ++g_dirty_ram_aborts;
    return 1;
}

[[maybe_unused]] int address_error(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t code)
{
    ctx->cop0[8] = addr;
    return raise_exception(ctx, pc, code);
}

// ADD, ADDI and SUB trap on a signed overflow and leave their destination as it was.
constexpr uint32_t kExcOverflow = 12;

inline bool add_overflows(uint32_t a, uint32_t b)
{
    int32_t r;
    return __builtin_add_overflow(int32_t(a), int32_t(b), &r);
}

inline bool sub_overflows(uint32_t a, uint32_t b)
{
    int32_t r;
    return __builtin_sub_overflow(int32_t(a), int32_t(b), &r);
}

[[maybe_unused]] bool is_control_transfer(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0)
        return fn_of(w) == 0x08 || fn_of(w) == 0x09;
    return op >= 0x01 && op <= 0x07;
}

// The bodies of fetch_word and callret_armed, in line where the block loop asks them (for a call a
// block closes with) as where the plain path does.
[[maybe_unused]] uint32_t fetch_word_in_line(uint32_t addr)
{
    uint32_t w = 0;
    const uint32_t phys = addr & 0x1FFFFFFF & ~3u;
    if (phys < PSX_RAM_MAX) {  // RAM, where nearly every callee lies, read here
        std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        return w;
    }
    return interp_fetch(addr & ~3u, &w) ? w : 0;
}
[[maybe_unused]] bool callret_armed_in_line() { return g_callret_lo < g_callret_hi; }
// The body of is_local_dirty_target: with every page interpreted, RAM needs no look at the bus.
[[maybe_unused]] bool local_dirty_target_in_line(uint32_t addr)
{
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (g_dirty_interp_all) {
        uint32_t w;
        return !(addr & 3) && (phys < PSX_RAM_MAX || interp_fetch(addr, &w));
    }
    const uint32_t off = phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
    return off >= 0x10000 && off < g_psx_ram_size && dirty_ram_is_dirty(addr);
}

[[maybe_unused]] uint32_t merge_source(const CPUState* ctx, uint32_t rt)
{
    if (!s_merge_in_flight)
        return ctx->gpr[rt];
    s_merge_in_flight = false;
    return s_merge_value;
}

// SPECIAL functions the fast path executes: shifts, JR, HI/LO moves, multiply/divide, ALU.
constexpr uint64_t kFastSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (1ull << 0x08) | (0xFull << 0x10) | (0xFull << 0x18) |
                                  (0xFFull << 0x20) | (1ull << 0x2A) | (1ull << 0x2B);
// Primary opcodes: REGIMM, J, the branches, immediate ALU, loads and stores (JAL, coprocessors,
// LWC2/SWC2 and the rest take the plain path).
constexpr uint64_t kFastPrimary = (1ull << 0x01) | (1ull << 0x02) | (0xFull << 0x04) | (0xFFull << 0x08) |
                                  (0x7Full << 0x20) | (0xFull << 0x28) | (1ull << 0x2E);

// The switches that keep every address off the fast path.
inline bool fast_switches_off()
{
    return !(g_interp_plain_stepping | g_ls_replay_active | g_psx_ws_interp_hooks | int32_t(s_ld.armed));
}

inline bool fast_allowed(uint32_t pc)
{
    return fast_switches_off() && !load_delay_region(pc);
}

// One byte per instruction kind (primary opcode 0-63, SPECIAL function 64 + fn): the register
// roles of dep_mask in bits 0-3, in bit 7 whether the fast path covers it, in bit 6 whether it
// also never leaves the straight line but by an exception (a line instruction), in bit 5 whether
// it calls nothing outside the interpreter (a pure instruction: ALU, shifts, HI/LO writes).
constexpr uint32_t kKindFast = 0x80, kKindLine = 0x40, kKindPure = 0x20;
constexpr uint64_t kPureSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (1ull << 0x11) | (1ull << 0x13) | (0xFAull << 0x20) |
                                  (1ull << 0x2A) | (1ull << 0x2B);
// ADD, SUB and ADDI are not pure: they may raise the overflow exception.
constexpr uint64_t kPurePrimary = 0xFEull << 0x08;
// A block word's dependency mask never names r0; its bit 0 marks a pure instruction instead.
constexpr uint32_t kInsnPure = 1;
using KindTable = std::array<uint8_t, 128>;

constexpr KindTable build_kinds()
{
    KindTable t{};
    for (uint32_t i = 0; i < 64; ++i) {
        const bool transfer = i >= 0x01 && i <= 0x07;
        t[i] = uint8_t(kOpRoles[i] | (((kFastPrimary >> i) & 1) ? kKindFast | (transfer ? 0 : kKindLine) : 0) |
                       (((kPurePrimary >> i) & 1) ? kKindPure : 0));
        const bool jr = i == 0x08;
        t[64 + i] = uint8_t(kSpecialRoles[i] | (((kFastSpecial >> i) & 1) ? kKindFast | (jr ? 0 : kKindLine) : 0) |
                            (((kPureSpecial >> i) & 1) ? kKindPure : 0));
    }
    return t;
}
constexpr KindTable kKinds = build_kinds();

[[gnu::always_inline]] inline uint32_t kind_of(uint32_t w)
{
    const uint32_t op = op_of(w);
    uint32_t k = kKinds[op == 0 ? 64 + fn_of(w) : op];
    if (op == 0x01) {
        const uint32_t rt = rt_of(w);
        if (rt & 0x0E)
            k &= ~kKindFast;  // only BLTZ, BGEZ, BLTZAL, BGEZAL exist
        if ((rt & 0x1E) == 0x10)
            k |= 8;  // the AL forms write r31
    }
    return k;
}

// dep_mask from the kind's roles, without branches.
[[gnu::always_inline]] inline uint32_t dep_mask_of(uint32_t w, uint32_t roles)
{
    const uint32_t m = ((0u - (roles & 1)) & (1u << rs_of(w))) | ((0u - ((roles >> 1) & 1)) & (1u << rt_of(w))) |
                       ((0u - ((roles >> 2) & 1)) & (1u << rd_of(w))) | ((0u - ((roles >> 3) & 1)) & 0x80000000u);
    return m & ~1u;
}

// Pages fold onto each other at different offsets, so loops a page apart do not evict each other.
[[gnu::always_inline]] inline uint32_t block_slot(uint32_t pc)
{
    return ((pc >> 2) ^ (pc >> 12) * 5) & (PSX_INTERP_BLOCK_SLOTS - 1);
}

// The pure operations a block carries decoded (InterpBlockInsn::op).
enum PureOp : uint8_t {
    kPureNone,
    kPureSll, kPureSrl, kPureSra, kPureSllv, kPureSrlv, kPureSrav, kPureMthi, kPureMtlo,
    kPureAdd, kPureSub, kPureAnd, kPureOr, kPureXor, kPureNor, kPureSlt, kPureSltu,
    kPureAddi, kPureSlti, kPureSltiu, kPureAndi, kPureOri, kPureXori, kPureLui,
};

// JAL and JALR: a block may close with one, run in line only while call_in_line holds.
[[gnu::always_inline]] inline bool is_call(uint32_t w)
{
    return op_of(w) == 0x03 || (op_of(w) == 0x00 && fn_of(w) == 0x09);
}

// Whether every word of the block has its execution mark, so that running it need not set them:
// found once, it holds until the marks of its page are next cleared (gen: their clear count now; a
// block never leaves its page).
inline bool block_covered(InterpBlock& b, uint32_t gen)
{
    if (PSX_CYC_LIKELY(b.covered_gen == gen && b.covered))
        return true;
    const uint32_t phys = b.pc & 0x1FFFFFFF;
    if (phys + 4 * b.count > g_psx_ram_size)
        return false;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t a = phys + 4 * i;
        if (!(g_dirty_ram_exec_pc_bitmap[a >> 5] & (1u << ((a >> 2) & 7))))
            return false;
    }
    b.covered_gen = gen;
    b.covered = 1;
    return true;
}

// Whether every word of the block, its closing transfer and slot too, still holds what it was
// decoded from, and the block lies in RAM, where its words carry marks.
inline bool block_words_hold(const InterpBlock& b, const uint8_t* src)
{
    if ((b.pc & 0x1FFFFFFF) + 4 * b.count > g_psx_ram_size)
        return false;
    for (uint32_t i = 0; i < b.count; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        if (w != b.insn[i].word)
            return false;
    }
    return true;
}

// The marks of a block's words as one 64-bit window of the page's marks: bit shift + k is word k
// (a block never leaves its page, and has at most 32 words).
struct MarkWindow {
    uint8_t* at;
    uint32_t shift;
    uint64_t value;
    explicit MarkWindow(uint32_t phys)
    {
        const uint32_t page_marks = (phys >> 12) * 128, first = (phys & 0xFFF) >> 5;
        const uint32_t byte = std::min(first, 128u - 8u);
        at = g_dirty_ram_exec_pc_bitmap + page_marks + byte;
        shift = (first - byte) * 8 + ((phys >> 2) & 7);
        std::memcpy(&value, at, sizeof value);
    }
    uint64_t bits(uint32_t from, uint32_t to) const { return ((uint64_t(1) << (to - from)) - 1) << (shift + from); }
    void store(uint64_t v) { std::memcpy(at, &v, sizeof v); }
};
static_assert(PSX_INTERP_BLOCK_MAX <= 32, "a block's marks fit a window with any start bit");

// Whether every word of the block hits the instruction cache now: found once, it holds until a tag
// next changes.
inline bool block_cached(InterpBlock& b)
{
    const uint32_t gen = g_psx_icache_gen;
    if (PSX_CYC_LIKELY(b.icache_gen == gen))
        return true;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t pc = b.pc + 4 * i;
        if (g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc)
            return false;
    }
    b.icache_gen = gen;
    return true;
}

// Where a line from pc hands back: the end of the page, or the stop address when it comes first;
// in kernel RAM after every instruction.
inline uint32_t line_end_of(uint32_t pc, uint32_t stop)
{
    const uint32_t page_end = (pc | 0xFFF) + 1;
    if ((pc & 0x1FFFFFFF & g_psx_ram_mask) < 0x10000)
        return pc + 4;
    return stop && stop - pc - 4 < page_end - pc - 4 ? stop : page_end;
}

}  // namespace

}  // namespace interp
