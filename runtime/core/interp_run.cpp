// The interpreter's fast path and its line runner: instructions with every hook known to be off
// left out, the decoded blocks run word by word or handed to translated bodies, armed words raised
// in the loop, the entry points translated code calls for a block's words, and the single step.
#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies

#include "psx/pgxp.h"
#include "interp_chain.h"
#include "interp_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace interp;

namespace {

// The delay slot at addr, its word already fetched and known not to be a control transfer.
int slot_step(CPUState* ctx, uint32_t addr, uint32_t w, uint32_t* next);

int run_slot(CPUState* ctx, uint32_t addr, uint32_t w)
{
    uint32_t next;
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = addr - 4;
    const int r = slot_step(ctx, addr, w, &next);
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    if (r == 0)
        ctx->pc = saved_pc;
    return r;
}

// ---- the fast path ----
// The plain path's instructions with every hook that is known to be off left out. The preamble
// (coverage, instruction cache, cycle step) and all guest-visible effects are the plain path's, in
// its order; instructions it does not cover go to the plain path whole.

// Whether the word at pc, or the delay slot a transfer there runs with it, is armed: the plain
// path runs it then, where its events are raised.
[[gnu::always_inline]] inline bool armed_here_or_slot(uint32_t pc)
{
    return PSX_CYC_UNLIKELY(g_psx_guest_arms != 0) && (psx_guest_insn_armed(pc) || psx_guest_insn_armed(pc + 4));
}

// The first of the armed words (bits of `armed`) from word `from` on; 32 when none is.
inline uint32_t next_armed(uint32_t armed, uint32_t from)
{
    const uint32_t rest = from < 32 ? armed >> from << from : 0;
    return rest ? uint32_t(__builtin_ctz(rest)) : 32;
}

// Decoded words by pc, direct-mapped and so bounded: the kind and dependency mask of the word last
// seen at each slot. A slot serves only while its word is the one fetched now, so code written
// since (by the CPU, DMA or the host) is decoded afresh; nothing needs invalidating.
struct Decoded {
    uint32_t pc, word, kind, mask;
};
constexpr uint32_t kDecodedSlots = 4096;
using DecodedTable = std::array<Decoded, kDecodedSlots>;

constexpr DecodedTable empty_decoded()
{
    DecodedTable t{};
    for (Decoded& d : t)
        d.pc = 1;  // no instruction lives at an odd address
    return t;
}
DecodedTable s_decoded = empty_decoded();

[[gnu::always_inline]] inline const Decoded& decoded(uint32_t pc, uint32_t w)
{
    Decoded& d = s_decoded[(pc >> 2) & (kDecodedSlots - 1)];
    if (PSX_CYC_UNLIKELY(d.pc != pc || d.word != w)) {
        const uint32_t kind = kind_of(w);
        d = {pc, w, kind, dep_mask_of(w, kind)};
    }
    return d;
}

// A branch's or jump's delay slot: refused when it is a control transfer (as the plain path does
// before evaluating its condition) or cannot be fetched.
struct Slot {
    uint32_t word;
    bool fetched;
};

inline Slot fetch_slot(uint32_t pc)
{
    Slot s{0, false};
    const uint32_t phys = (pc + 4) & 0x1FFFFFFF;
    if (!(pc & 3) && phys < PSX_RAM_MAX) {
        std::memcpy(&s.word, g_psx_ram + (phys & g_psx_ram_mask), 4);
        s.fetched = true;
        return s;
    }
    s.fetched = interp_fetch(pc + 4, &s.word);
    if (!s.fetched)
        s.word = 0;
    return s;
}

inline int run_fetched_slot(CPUState* ctx, uint32_t addr, const Slot& s)
{
    if (!s.fetched)
        return refuse(addr, 0, "fetch outside memory");
    if (is_control_transfer(s.word))
        return refuse(addr, s.word, "control-transfer in delay slot");
    return run_slot(ctx, addr, s.word);
}

[[gnu::always_inline]] inline int exec_fast_any(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                                bool* quiet = nullptr, bool warm = false);
[[gnu::always_inline]] inline bool cyc_quiet(const CPUState* ctx);

// run_fetched_slot for a slot a block decoded (a fast-path line instruction) while the word fetched
// now is still that one; the hooks that would send it to the plain path were found off when the
// block was entered and stay so within it.
// With quiet, the block's knowledge of the cycle step is used and kept; with warm, the block knows
// that its words (the slot among them) carry their marks and hit the instruction cache.
inline int run_block_slot(CPUState* ctx, uint32_t addr, const Slot& s, const InterpBlockInsn* known, bool* quiet,
                          bool warm)
{
    if (!known || !s.fetched || s.word != known->word) {
        const int r = run_fetched_slot(ctx, addr, s);
        if (quiet)
            *quiet = cyc_quiet(ctx);
        return r;
    }
    uint32_t next;
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = addr - 4;
    const int r = exec_fast_any(ctx, addr, s.word, known->mask, &next, quiet, warm);
    if (quiet && !(known->mask & kInsnPure))
        *quiet = cyc_quiet(ctx);
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    if (r == 0)
        ctx->pc = saved_pc;
    return r;
}

// The precision hook of a pure word whose result is `result`, its sources' values rs and rt read
// before the word wrote its register: what the fast path tells the hook for each kind.
[[gnu::always_inline]] inline void pgxp_alu_hook(CPUState* ctx, uint32_t w, uint32_t result, uint32_t rs, uint32_t rt)
{
    if (op_of(w) != 0) {
        psx_pgxp_alu(ctx, w, result, rs, simm(w));
        return;
    }
    const uint32_t fn = fn_of(w);
    if (fn <= 0x07)
        psx_pgxp_alu(ctx, w, result, rt, shift_amount(w, rs));
    else if (fn == 0x10 || fn == 0x12)
        psx_pgxp_alu(ctx, w, result, result, 0);
    else if (fn == 0x11 || fn == 0x13)
        psx_pgxp_alu(ctx, w, rs, rs, 0);
    else
        psx_pgxp_alu(ctx, w, result, rs, rt);
}

// P: the precision hooks are live and see every instruction they follow.
// JR, kept out of line: its delay slot runs the fast path again.
[[gnu::noinline]] int fast_jr(CPUState* ctx, uint32_t pc, uint32_t rs, const InterpBlockInsn* slot, bool* quiet,
                             bool warm)
{
    if (rs & 3)
        return address_error(ctx, pc, rs, 4);
    const Slot s = fetch_slot(pc);
    if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
        return 1;
    ctx->pc = rs;
    return 1;
}

// In line in every copy of the fast path: nearly half of all instructions are SPECIAL ones.
template <bool P>
[[gnu::always_inline]] inline int fast_special(CPUState* ctx, uint32_t pc, uint32_t w, const InterpBlockInsn* slot,
                                               bool* quiet, bool warm)
{
    const uint32_t rs = ctx->gpr[rs_of(w)], rt = ctx->gpr[rt_of(w)];
    uint32_t result;
    switch (fn_of(w)) {
    case 0x00: result = rt << sa_of(w); break;
    case 0x02: result = rt >> sa_of(w); break;
    case 0x03: result = uint32_t(int32_t(rt) >> sa_of(w)); break;
    case 0x04: result = rt << (rs & 31); break;
    case 0x06: result = rt >> (rs & 31); break;
    case 0x07: result = uint32_t(int32_t(rt) >> (rs & 31)); break;
    case 0x08: return fast_jr(ctx, pc, rs, slot, quiet, warm);
    case 0x10:
        psx_muldiv_stall(ctx);
        result = ctx->hi;
        break;
    case 0x12:
        psx_muldiv_stall(ctx);
        result = ctx->lo;
        break;
    case 0x11:
    case 0x13:
        (fn_of(w) == 0x11 ? ctx->hi : ctx->lo) = rs;
        if constexpr (P)
            pgxp_alu_hook(ctx, w, rs, rs, rt);
        return 0;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
        uint32_t next;
        return exec_special(ctx, pc, w, &next);  // no other hook to skip; the precision one checks itself
    }
    case 0x20:
        if (add_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x21: result = rs + rt; break;
    case 0x22:
        if (sub_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x23: result = rs - rt; break;
    case 0x24: result = rs & rt; break;
    case 0x25: result = rs | rt; break;
    case 0x26: result = rs ^ rt; break;
    case 0x27: result = ~(rs | rt); break;
    case 0x2A: result = int32_t(rs) < int32_t(rt); break;
    default: result = rs < rt; break;  // 0x2B
    }
    set_reg(ctx, rd_of(w), result);
    if constexpr (P)
        pgxp_alu_hook(ctx, w, result, rs, rt);
    return 0;
}

int fast_branch(CPUState* ctx, uint32_t pc, uint32_t w, const InterpBlockInsn* slot, bool* quiet, bool warm)
{
    const Slot s = fetch_slot(pc);
    if (is_control_transfer(s.word))
        return refuse(pc + 4, s.word, "control-transfer in delay slot");
    const uint32_t op = op_of(w);
    const uint32_t rsv = ctx->gpr[rs_of(w)];
    const int32_t v = int32_t(rsv);
    bool taken;
    switch (op) {
    case 0x01: {
        const uint32_t rt = rt_of(w);
        taken = (rt & 1) ? v >= 0 : v < 0;
        if (rt & 0x10)
            set_reg(ctx, 31, pc + 8);
        break;
    }
    case 0x04: taken = rsv == ctx->gpr[rt_of(w)]; break;
    case 0x05: taken = rsv != ctx->gpr[rt_of(w)]; break;
    case 0x06: taken = v <= 0; break;
    default: taken = v > 0; break;  // 0x07
    }
    if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
        return 1;
    ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    return 1;
}

template <bool P>
int fast_load(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t op = op_of(w), rt = rt_of(w);
    const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
    const uint32_t deps = 1u << rs_of(w);
    uint32_t v;
    switch (op) {
    case 0x20: v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(ctx, addr, rt, deps)))); break;
    case 0x24: v = psx_cyc_load_byte(ctx, addr, rt, deps) & 0xFF; break;
    case 0x21:
    case 0x25:
        if (addr & 1)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_half(ctx, addr, rt, deps);
        v = op == 0x21 ? uint32_t(int32_t(int16_t(v))) : (v & 0xFFFF);
        break;
    case 0x23:
        if (addr & 3)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_word(ctx, addr, rt, deps);
        break;
    case 0x22: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwl_merge(m, r, addr);
        break;
    }
    default: {  // 0x26
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwr_merge(m, r, addr);
        break;
    }
    }
    set_reg(ctx, rt, v);
    if constexpr (P)
        psx_pgxp_load(ctx, w, addr, v);
    return 0;
}

template <bool P>
int fast_store(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
    const uint32_t rt = ctx->gpr[rt_of(w)];
    g_debug_last_store_pc = pc;
    switch (op_of(w)) {
    case 0x28: ctx->write_byte(addr, rt & 0xFF); break;
    case 0x29:
        if (addr & 1)
            return address_error(ctx, pc, addr, 5);
        ctx->write_half(addr, rt & 0xFFFF);
        break;
    case 0x2B:
        if (addr & 3)
            return address_error(ctx, pc, addr, 5);
        ctx->write_word(addr, rt);
        break;
    case 0x2A: {
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swl_merge(m, rt, addr));
        break;
    }
    default: {  // 0x2E
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swr_merge(m, rt, addr));
        break;
    }
    }
    if constexpr (P)
        psx_pgxp_store(ctx, w, addr, rt);
    return 0;
}

// note_coverage for an aligned pc. A word's bit is only ever cleared together with its page's
// bit, so a word already marked needs no store at all.
[[gnu::always_inline]] inline void note_coverage_fast(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= g_psx_ram_size)
        return;
    uint8_t& b = g_dirty_ram_exec_pc_bitmap[phys >> 5];
    const uint8_t bit = uint8_t(1u << ((phys >> 2) & 7));
    if (b & bit)
        return;
    b |= bit;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// psx_cyc_step with the one-cycle charge above.
[[gnu::always_inline]] inline void cyc_step_fast(CPUState* ctx, uint32_t deps)
{
    uint8_t* const credit = &ctx->read_absorb[ctx->read_absorb_which];
    if (*credit)
        --*credit;
    else
        psx_cyc_inl_charge_small(1);
    psx_cyc_inl_deps(ctx, deps);
    psx_cyc_inl_commit(ctx, ctx->ld_which);
}

// Whether the next cycle step is a one-cycle charge to a batch and nothing else: no register has
// load-overlap credit, no load is pending and the last commit's stores are in place, so clearing
// credits and committing would store what is there; and nothing but the batch and its limit
// decides how the charge is made (psx_cyc_inl_charge_small's other conditions hold). A step keeps this so;
// loads and anything that calls out may end it.
[[gnu::always_inline]] inline bool cyc_quiet(const CPUState* ctx)
{
    // ld_which and read_fudge are tested apart, with another test between: a commit or a load has
    // just stored them as separate bytes, and one word read over the pair (what adjacent tests get
    // merged into) cannot be forwarded from two stores and waits for them to reach the cache.
    if (ctx->ld_which != PSX_LD_NONE || ctx->read_absorb[PSX_LD_NONE] != uint8_t(ctx->ld_absorb) ||
        ctx->read_fudge != PSX_LD_NONE)
        return false;
    if (g_psx_cyc_bb_defer > 0 || g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16 || psx_cyc_inl_slow() ||
        psx_in_device_service || g_psx_cyc_local_acc)
        return false;
#if defined(__SSE2__)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->read_absorb));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->read_absorb + 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128())) == 0xFFFF;
#else
    uint8_t any = 0;
    for (uint32_t r = 0; r < 32; ++r)
        any |= ctx->read_absorb[r];
    return any == 0;
#endif
}

// cyc_step_fast, with what the block knows of the step kept in *quiet.
[[gnu::always_inline]] inline void cyc_step_block(CPUState* ctx, uint32_t deps, bool* quiet)
{
    if (PSX_CYC_LIKELY(*quiet)) {
        const uint32_t b = g_psx_cyc_batch;
        if (PSX_CYC_LIKELY(b != 0 && b + 1 < g_psx_cyc_batch_limit)) {
            g_psx_cyc_batch = b + 1;
            return;
        }
        psx_cyc_charge(1);
        *quiet = cyc_quiet(ctx);
        return;
    }
    cyc_step_fast(ctx, deps);
    *quiet = cyc_quiet(ctx);
}

// The immediate ALU instructions (primary opcodes 0x08-0x0F), rs the source register's value.
[[gnu::always_inline]] inline void fast_immediate(CPUState* ctx, uint32_t w, uint32_t rs)
{
    const uint32_t rt = rt_of(w);
    switch (op_of(w)) {
    case 0x08:
    case 0x09: set_reg(ctx, rt, rs + simm(w)); break;
    case 0x0A: set_reg(ctx, rt, int32_t(rs) < int32_t(simm(w))); break;
    case 0x0B: set_reg(ctx, rt, rs < simm(w)); break;
    case 0x0C: set_reg(ctx, rt, rs & zimm(w)); break;
    case 0x0D: set_reg(ctx, rt, rs | zimm(w)); break;
    case 0x0E: set_reg(ctx, rt, rs ^ zimm(w)); break;
    default: set_reg(ctx, rt, zimm(w) << 16); break;  // 0x0F
    }
}

// With cached, the word is known to hit the instruction cache.
template <bool P>
[[gnu::always_inline]] inline int exec_fast(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                            const InterpBlockInsn* slot = nullptr, bool cover = true,
                                            bool* quiet = nullptr, bool cached = false)
{
    if (cover)
        note_coverage_fast(pc);
    if (next)  // always pc + 4: a block's caller knows it without the store
        *next = pc + 4;
    if (!cached && g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc) {
        psx_icache_fetch_miss(ctx, pc);
        if (quiet)
            *quiet = cyc_quiet(ctx);
    }
    const uint32_t op = op_of(w);
    if (!is_load(op)) {
        if (quiet)
            cyc_step_block(ctx, mask, quiet);
        else
            cyc_step_fast(ctx, mask);
    }
    const uint32_t rs = ctx->gpr[rs_of(w)];
    const uint32_t rt = rt_of(w);
    switch (op) {
    case 0x00: return fast_special<P>(ctx, pc, w, slot, quiet, !cover && cached);
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: return fast_branch(ctx, pc, w, slot, quiet, !cover && cached);
    case 0x02: {
        const Slot s = fetch_slot(pc);
        if (run_block_slot(ctx, pc + 4, s, slot, quiet, !cover && cached))
            return 1;
        ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
        return 1;
    }
    case 0x08:
        if (add_overflows(rs, simm(w)))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: fast_immediate(ctx, w, rs); break;
    case 0x23:
        if constexpr (!P) {
            // The common load kept in line: an aligned word from RAM.
            const uint32_t addr = rs + simm(w);
            uint32_t v;
            if (!(addr & 3) && psx_cyc_inl_load_word_ram(ctx, addr, rt, 1u << rs_of(w), &v)) {
                set_reg(ctx, rt, v);
                return 0;
            }
        }
        return fast_load<P>(ctx, pc, w);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x24:
    case 0x25:
    case 0x26: return fast_load<P>(ctx, pc, w);
    case 0x2B:
        if constexpr (!P) {
            // The common store kept in line: an aligned word.
            const uint32_t addr = rs + simm(w);
            if (!(addr & 3)) {
                g_debug_last_store_pc = pc;
                ctx->write_word(addr, ctx->gpr[rt]);
                return 0;
            }
        }
        return fast_store<P>(ctx, pc, w);
    default: return fast_store<P>(ctx, pc, w);
    }
    if constexpr (P)
        pgxp_alu_hook(ctx, w, ctx->gpr[rt], rs, 0);
    return 0;
}

[[gnu::noinline]] int exec_fast_pgxp(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                     bool* quiet, bool warm)
{
    return exec_fast<true>(ctx, pc, w, mask, next, nullptr, !warm, quiet, warm);
}

// The fast path, with the precision hooks when they are live (kept out of line: rare).
[[gnu::always_inline]] inline int exec_fast_any(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                                bool* quiet, bool warm)
{
    if (PSX_CYC_UNLIKELY(g_pgxp_active))
        return exec_fast_pgxp(ctx, pc, w, mask, next, quiet, warm);
    return exec_fast<false>(ctx, pc, w, mask, next, nullptr, !warm, quiet, warm);
}

bool s_jit_live = false;  // translated bodies run in this line
// The line's choice of the precision hooks, which the steps translated code calls make as the
// line's own steps do.
bool s_line_pgxp = false;

// Whether interp_call, for the call w at its turn now, would only go on at the target: no call
// record armed, no overlay loader to hand the callee to, and a target the interpreter runs here
// (aligned, local, and for JAL a word it decodes). Otherwise the plain path makes the call.
inline bool call_in_line(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const bool jal = op_of(w) == 0x03;
    const uint32_t t = jal ? ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2) : ctx->gpr[rs_of(w)];
    if (callret_armed_in_line() || (t & 3) || (g_psx_guest_serving && (jal || rd_of(w) == 31)))
        return false;
    return local_dirty_target_in_line(t) && (!jal || dirty_ram_word_looks_decodable(fetch_word_in_line(t)));
}

void block_drop(InterpBlock& b)
{
    ++s_block_stats.stale;
    ++b.gen;
    ++g_dirty_ram_links_moved;
    b.pc = 1;
}

// After a translated run whose last turn, of block `last`, had marks set ahead: those of the words
// from `stop` (the first it did not run) go back to what they were when nothing cleared them since.
void marks_put_back(const JitMarks& m, const InterpBlock& last, uint32_t stop)
{
    const uint32_t from = std::max(stop, m.from);
    if (dirty_ram_exec_clear_gen(last.pc) != m.gen || from >= m.to)
        return;
    const uint32_t phys = last.pc & 0x1FFFFFFF;
    MarkWindow win(phys);
    const uint64_t bits = win.bits(from, m.to);
    const uint64_t put = (win.value & ~bits) | ((uint64_t(m.before) << win.shift) & bits);
    const bool unmarked = put != win.value;
    win.store(put);
    const bool page_off = stop <= m.from && !m.page;
    if (page_off)
        g_dirty_ram_exec_page_bitmap[phys >> 17] &= ~(1u << ((phys >> 12) & 31));
    // Taking marks back is a clearing of them: counted, since a store into a word without its
    // mark (or into a page without its bit) moves nothing, and translated code trusts an unmoved
    // count for its words.
    if (unmarked || page_off)
        ++*dirty_ram_exec_clear_gen_of(last.pc);
}

// The block at pc (aligned, in RAM, outside kernel RAM), built when missing; null when the word at
// pc is not one the fast path runs.
[[gnu::always_inline]] inline InterpBlock* block_at(uint32_t pc, uint32_t off)
{
    InterpBlock& b = s_blocks[block_slot(pc)];
    if (PSX_CYC_LIKELY(b.pc == pc))
        return &b;
    block_build(b, pc, off);
    return b.count ? &b : nullptr;
}

// From the block's word i on, the pure instructions (kInsnPure) while the cycle step is known to be
// quiet, the words carry their marks and hit the instruction cache, each still the word in memory
// and each charge one cycle that grows the batch below its limit: exec_fast's steps for them,
// with the batch and the instruction count kept in locals (nothing these instructions do reads
// them) and stored once. Returns the words run; the word it stops at is left to exec_fast.
[[gnu::always_inline]] inline uint32_t run_pure(CPUState* ctx, const InterpBlockInsn* insn, const uint8_t* src,
                                                uint32_t n)
{
    const uint32_t b = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
    if (b == 0 || b + 1 >= limit)
        return 0;
    n = std::min(n, limit - 1 - b);  // the charges that stay below the limit
    uint32_t k = 0;
    for (; k < n; ++k) {
        const InterpBlockInsn& in = insn[k];
        uint32_t w;
        std::memcpy(&w, src + 4 * k, 4);
        if (PSX_CYC_UNLIKELY(w != in.word))
            break;
        uint32_t* const r = ctx->gpr;
        const uint32_t rs = r[in.rs], rt = r[in.rt], imm = in.imm;
        uint32_t v;
        switch (in.op) {
        case kPureSll: v = rt << imm; break;
        case kPureSrl: v = rt >> imm; break;
        case kPureSra: v = uint32_t(int32_t(rt) >> imm); break;
        case kPureSllv: v = rt << (rs & 31); break;
        case kPureSrlv: v = rt >> (rs & 31); break;
        case kPureSrav: v = uint32_t(int32_t(rt) >> (rs & 31)); break;
        case kPureMthi: ctx->hi = rs; continue;
        case kPureMtlo: ctx->lo = rs; continue;
        case kPureAdd: v = rs + rt; break;
        case kPureSub: v = rs - rt; break;
        case kPureAnd: v = rs & rt; break;
        case kPureOr: v = rs | rt; break;
        case kPureXor: v = rs ^ rt; break;
        case kPureNor: v = ~(rs | rt); break;
        case kPureSlt: v = int32_t(rs) < int32_t(rt); break;
        case kPureSltu: v = rs < rt; break;
        case kPureAddi: v = rs + imm; break;
        case kPureSlti: v = int32_t(rs) < int32_t(imm); break;
        case kPureSltiu: v = rs < imm; break;
        case kPureAndi: v = rs & imm; break;
        case kPureOri: v = rs | imm; break;
        case kPureXori: v = rs ^ imm; break;
        case kPureLui: v = imm; break;
        case kPureNone: goto out;  // not a pure instruction
        default: __builtin_unreachable();  // block_insn makes no other operation
        }
        set_reg(ctx, in.rd, v);
    }
out:
    g_psx_cyc_batch = b + k;
    g_dirty_ram_insns_run += k;
    return k;
}

template <bool P>
[[gnu::always_inline]] inline int block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t w,
                                                      const InterpBlockInsn* slot, bool warm, bool* quiet,
                                                      bool slot_armed = false);

// A delay slot with events armed: they are raised as the plain path raises them in a slot, then the
// decoded slot runs (the plain path runs a replaced word or a hooked load or store, and a slot that
// is no longer the decoded one).
template <bool P>
[[gnu::noinline]] int run_armed_slot(CPUState* ctx, uint32_t pc, const Slot& s, const InterpBlockInsn* slot,
                                     bool* quiet)
{
    if (!s.fetched || s.word != slot->word)
        return run_block_slot(ctx, pc + 4, s, nullptr, quiet, false);
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = pc;
    uint32_t word = s.word;
    int r = 1;
    if (!raise_armed(ctx, pc + 4, &word)) {
        *quiet = cyc_quiet(ctx);
        if (word != s.word || (g_psx_guest_access_arms && (psx_guest_events_armed(pc + 4) & PSX_GUEST_ARM_ACCESS))) {
            uint32_t next;
            r = exec_one_fetched_inner(ctx, pc + 4, word, &next, s.word);
        } else {
            r = exec_fast<P>(ctx, pc + 4, word, slot->mask, nullptr, nullptr, true, quiet, false);
        }
        *quiet = cyc_quiet(ctx);
        if (r == 0)
            ctx->pc = saved_pc;
    }
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    return r;
}

// A block's closing transfer: exec_fast's, with a branch or jump and its delay slot run here in
// the line instead of through fast_branch and run_block_slot. With slot_armed, the slot's events
// are raised before it runs.
template <bool P>
[[gnu::always_inline]] inline int block_transfer(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask,
                                                 const InterpBlockInsn* slot, bool cover, bool* quiet, bool cached,
                                                 bool slot_armed = false)
{
    const uint32_t op = op_of(w);
    if ((op < 0x01 || op > 0x07) && !is_call(w))  // JR: a slot without its decoded form takes the plain path
        return exec_fast<P>(ctx, pc, w, mask, nullptr, slot_armed ? nullptr : slot, cover, quiet, cached);
    if (cover)
        note_coverage_fast(pc);
    if (!cached && g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc) {
        psx_icache_fetch_miss(ctx, pc);
        *quiet = cyc_quiet(ctx);
    }
    cyc_step_block(ctx, mask, quiet);
    return block_transfer_rest<P>(ctx, pc, w, slot, !cover && cached, quiet, slot_armed);
}

// block_transfer after the transfer's own cycle step: the delay slot and the transfer's effect.
template <bool P>
[[gnu::always_inline]] inline int block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t w,
                                                      const InterpBlockInsn* slot, bool warm, bool* quiet,
                                                      bool slot_armed)
{
    const uint32_t op = op_of(w);
    const uint32_t rsv = ctx->gpr[rs_of(w)];
    if (op == 0x00 && (rsv & 3))  // JALR
        return address_error(ctx, pc, rsv, 4);
    const Slot s = fetch_slot(pc);
    if (is_control_transfer(s.word))
        return refuse(pc + 4, s.word, "control-transfer in delay slot");
    const int32_t v = int32_t(rsv);
    bool taken;
    switch (op) {
    case 0x00:
        taken = true;
        if (rd_of(w))
            set_reg(ctx, rd_of(w), pc + 8);
        break;
    case 0x03:
        taken = true;
        set_reg(ctx, 31, pc + 8);
        break;
    case 0x01: {
        const uint32_t rt = rt_of(w);
        taken = (rt & 1) ? v >= 0 : v < 0;
        if (rt & 0x10)
            set_reg(ctx, 31, pc + 8);
        break;
    }
    case 0x02: taken = true; break;
    case 0x04: taken = rsv == ctx->gpr[rt_of(w)]; break;
    case 0x05: taken = rsv != ctx->gpr[rt_of(w)]; break;
    case 0x06: taken = v <= 0; break;
    default: taken = v > 0; break;  // 0x07
    }
    if (PSX_CYC_UNLIKELY(slot_armed)) {
        if (run_armed_slot<P>(ctx, pc, s, slot, quiet))
            return 1;
    } else if (PSX_CYC_UNLIKELY(!s.fetched || s.word != slot->word)) {
        if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
            return 1;
    } else {
        s_slot_branch = pc;
        const int r = exec_fast<P>(ctx, pc + 4, s.word, slot->mask, nullptr, nullptr, !warm, quiet, warm);
        if (!(slot->mask & kInsnPure))
            *quiet = cyc_quiet(ctx);
        s_slot_branch = 0;
        ++g_dirty_ram_insns_run;
        if (r)
            return 1;
    }
    if (op == 0x00)
        ctx->pc = rsv;
    else if (op == 0x02 || op == 0x03)
        ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
    else
        ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    if ((op == 0x00 || op == 0x03) && psx_guest_entries_watched())
        g_psx_guest_pending_entry = ctx->pc;
    return 1;
}

// ---- armed words ----
// A block with armed words runs them apart from the loop: each word's events are raised just
// before it runs, as the plain path raises them. A word a handler replaced, one whose load or store
// address is hooked, and one after which the block was dropped (a handler armed or disarmed) run on
// the plain path and end the line.
constexpr int kArmedReturn = -1;   // the line ends: *last holds its last instruction
constexpr int kArmedDropped = -2;  // the loop leaves the block (dropped, or a call it does not make)

// Raises the events of the armed word w at pc; 0 when the block runs it as decoded (the locals
// known anew), else kArmedReturn with the word run (or the function taken over) and *last set.
inline int raise_block_word(CPUState* ctx, const InterpBlock& b, uint32_t pc, uint32_t w, bool covered,
                            uint32_t covered_gen, uint32_t clear_gen, bool* quiet, bool* cover, bool* cached,
                            InterpLineEnd* last)
{
    const uint32_t gen = b.gen;
    uint32_t run_word = w;
    if (raise_armed(ctx, pc, &run_word)) {
        *last = {pc, w, pc + 4, 1, true};  // a subscriber took the function over
        return kArmedReturn;
    }
    if (run_word != w || b.gen != gen ||
        (g_psx_guest_access_arms && (psx_guest_events_armed(pc) & PSX_GUEST_ARM_ACCESS))) {
        uint32_t next;
        const int r = exec_one_fetched_inner(ctx, pc, run_word, &next, w);
        *last = {pc, w, next, r, true};
        return kArmedReturn;
    }
    *quiet = cyc_quiet(ctx);
    *cover = !covered || covered_gen != clear_gen;
    *cached = b.icache_gen == g_psx_icache_gen;
    return 0;
}

// Where the block loop stands: its word, pc and count, and what it knows of the cycle step, the
// marks and the cache. Handed to and back from the armed words' functions by value, so that the
// loop keeps its own in registers.
struct LoopAt {
    uint32_t i, pc, done;
    int status;  // 0: go on; else a transfer's result, kArmedReturn or kArmedDropped
    bool quiet, cover, cached;
};

// The block loop's words [at.i, run) of a block with armed words.
template <bool P>
[[gnu::noinline]] LoopAt run_armed_words(CPUState* ctx, InterpBlock& b, const uint8_t* src, uint32_t run, bool covered,
                                         uint32_t covered_gen, uint32_t clear_gen, LoopAt at, InterpLineEnd* last)
{
    at.status = 0;
    for (; at.i < run; ++at.i, at.pc += 4) {
        if constexpr (!P) {
            if (!((b.armed >> at.i) & 1) && at.quiet && !at.cover && at.cached && (b.insn[at.i].mask & kInsnPure)) {
                const uint32_t to = std::min(run, next_armed(b.armed, at.i));
                const uint32_t k = run_pure(ctx, b.insn + at.i, src + 4 * at.i, to - at.i);
                at.i += k;
                at.pc += 4 * k;
                at.done += k;
                if (at.i == run)
                    break;
            }
        }
        uint32_t w;
        std::memcpy(&w, src + 4 * at.i, 4);
        if (PSX_CYC_UNLIKELY(w != b.insn[at.i].word)) {
            block_drop(b);
            at.status = kArmedDropped;
            return at;
        }
        if (((b.armed >> at.i) & 1) && raise_block_word(ctx, b, at.pc, w, covered, covered_gen, clear_gen, &at.quiet,
                                                        &at.cover, &at.cached, last)) {
            at.status = kArmedReturn;
            return at;
        }
        const uint32_t mask = b.insn[at.i].mask;
        const int r = exec_fast<P>(ctx, at.pc, w, mask, nullptr, nullptr, at.cover, &at.quiet, at.cached);
        if (r != 0) {
            *last = {at.pc, w, at.pc + 4, r, true};
            at.status = kArmedReturn;
            return at;
        }
        ++g_dirty_ram_insns_run;
        ++at.done;
        if (!(mask & kInsnPure)) {
            at.quiet = cyc_quiet(ctx);
            at.cover = !covered || covered_gen != clear_gen;
            at.cached = b.icache_gen == g_psx_icache_gen;
        }
    }
    return at;
}

// The closing transfer w at at.pc, word at.i, of a block with armed words: status its result, or
// kArmedReturn or kArmedDropped.
template <bool P>
[[gnu::noinline]] LoopAt run_armed_transfer(CPUState* ctx, const InterpBlock& b, uint32_t w, bool covered,
                                            uint32_t covered_gen, uint32_t clear_gen, LoopAt at, InterpLineEnd* last)
{
    const uint32_t i = at.i, pc = at.pc;
    const bool slot_armed = (b.armed >> (i + 1)) & 1;
    if ((b.armed >> i) & 1) {
        if (raise_block_word(ctx, b, pc, w, covered, covered_gen, clear_gen, &at.quiet, &at.cover, &at.cached, last)) {
            at.status = kArmedReturn;
            return at;
        }
        if (is_call(w) && !call_in_line(ctx, pc, w)) {
            // Raised already: the plain path makes the call without raising again.
            uint32_t next;
            const int r = exec_one_fetched_inner(ctx, pc, w, &next, w);
            at.quiet = cyc_quiet(ctx);
            if (r != 1)
                *last = {pc, w, next, r, true};
            at.status = r != 1 ? kArmedReturn : r;
            return at;
        }
    } else if (is_call(w) && !call_in_line(ctx, pc, w)) {
        at.status = kArmedDropped;
        return at;
    }
    at.status =
        block_transfer<P>(ctx, pc, w, b.insn[i].mask, &b.insn[i + 1], at.cover, &at.quiet, at.cached, slot_armed);
    return at;
}

// A line decides once whether the precision hooks see its instructions. They check for themselves
// whether they are live, so a line that started with them stays right should they go off, and one
// that started without them at worst leaves a few results to the revalidation of their values.
template <bool P>
uint32_t run_line(CPUState* ctx, uint32_t pc, uint32_t budget, uint32_t stop, InterpLineEnd* last,
                  InterpChain* chain)
{
    uint32_t done = 0;
    last->executed = false;
    uint32_t line_end = line_end_of(pc, stop);
    // Kept from block to block: between them, and across the transfers the line goes on from,
    // nothing else steps the cycle model.
    bool quiet = cyc_quiet(ctx);
    // Whole blocks while the fast path holds for every word of them (the hooks that would end it
    // are only switched between lines); a word that changed hands the line to the loop below.
    while (done < budget && !(pc & 3) && (pc & 0x1FFFFFFF) < PSX_RAM_MAX && fast_allowed(pc)) {
        const uint32_t off = pc & 0x1FFFFFFF & g_psx_ram_mask;
        InterpBlock* b = block_at(pc, off);
        if (!b)
            break;
        const uint8_t* src = g_psx_ram + off;  // a block never leaves its page
        uint32_t body = b->transfer ? b->count - 2 : b->count;  // the words before the closing transfer
        // The word whose successor ends the line, when it comes before the transfer, is left to
        // the word loop below, which ends the line after it.
        const uint32_t end_at = ((line_end - pc) >> 2) - 1;
        uint32_t run = std::min({budget - done, body, end_at});
        // The marks can be cleared and cache tags changed while the block runs (a store into its
        // page, a DMA a device read brings about, a store with the cache isolated), so whether
        // they are still known is asked again after every word that is not a pure instruction.
        const uint32_t* clear_gen = dirty_ram_exec_clear_gen_of(pc);
        bool covered = block_covered(*b, *clear_gen);
        uint32_t covered_gen = b->covered_gen;
        bool cover = !covered;
        bool cached = block_cached(*b);
        uint32_t i = 0;
        bool moved = false;  // the translated code ran the closing transfer too
        {
            // A translated body runs the same words with the same steps; it hands back at a word
            // boundary with the loop's state. Its code follows the line's choice of the hooks.
            const uint32_t slot = uint32_t(b - s_blocks);
            uint8_t& live = g_psx_jit_slot_live[slot];
            // A block whose marks were cleared while its words stayed as decoded (a store into other
            // code of its page) runs as translated code too, with the marks its words set as they
            // run set ahead; put back for those a turn then did not run.
            if (PSX_CYC_UNLIKELY(s_jit_live) && live && run == body && cached && psx_jit_pgxp_mode(P) &&
                (!cover || block_words_hold(*b, src)) &&
                (live > 1 ? (--live, false) : psx_jit_ready(slot, b) != 0)) {
                JitRun jr{ctx, b, src, nullptr, 0, covered_gen, uint8_t(quiet), 0, 1, 1, 0,
                          chain, done, budget, stop, 0, 0, 0, 0, {}, uint8_t(P), 0};
                if (cover) {
                    interp_block_mark(b, 0, &jr.marks);
                    jr.marks.done = done;
                    jr.covered_gen = *clear_gen;
                }
                i = psx_jit_run_body(slot, &jr);
                quiet = jr.quiet != 0;
                cover = jr.cover != 0;
                cached = jr.cached != 0;
                done = jr.done + i;
                if (jr.chained) {
                    pc = ctx->pc;
                    line_end = line_end_of(pc, stop);
                    continue;
                }
                if (jr.block != b) {
                    // The line went on into the code of other blocks, each entered as this loop
                    // would have entered it; the last one is the block now.
                    b = &s_blocks[jr.slot];
                    src = jr.src;
                    body = b->count - 2 * (b->transfer != 0);
                    run = body;
                    covered = true;
                    covered_gen = b->covered_gen;
                    pc = b->pc;
                    clear_gen = dirty_ram_exec_clear_gen_of(pc);
                    line_end = line_end_of(pc, stop);
                }
                pc += 4 * i;
                moved = jr.moved != 0;
                if (PSX_CYC_UNLIKELY(jr.marks.block == b) && jr.marks.done == jr.done) {
                    // The block loop marks whatever of the turn is left as it runs it.
                    marks_put_back(jr.marks, *b, moved ? b->count : i + (jr.r != 0));
                    b->covered = 0;
                    covered = false;
                    cover = true;
                }
                if (jr.r != 0) {
                    *last = {pc, b->insn[i].word, pc + 4, jr.r, true};
                    return done;
                }
            }
        }
        if (PSX_CYC_UNLIKELY(b->armed)) {
            const LoopAt at = run_armed_words<P>(ctx, *b, src, run, covered, covered_gen, *clear_gen,
                                                 {i, pc, done, 0, quiet, cover, cached}, last);
            i = at.i, pc = at.pc, done = at.done, quiet = at.quiet, cover = at.cover, cached = at.cached;
            if (at.status == kArmedReturn)
                return done;
            if (at.status == kArmedDropped)
                break;
        }
        for (; i < run; ++i, pc += 4) {
            if constexpr (!P) {
                if (quiet && !cover && cached && (b->insn[i].mask & kInsnPure)) {
                    const uint32_t k = run_pure(ctx, b->insn + i, src + 4 * i, run - i);
                    i += k;
                    pc += 4 * k;
                    done += k;
                    if (i == run)
                        break;
                }
            }
            uint32_t w;
            std::memcpy(&w, src + 4 * i, 4);
            if (PSX_CYC_UNLIKELY(w != b->insn[i].word)) {
                block_drop(*b);
                break;
            }
            const uint32_t mask = b->insn[i].mask;
            const int r = exec_fast<P>(ctx, pc, w, mask, nullptr, nullptr, cover, &quiet, cached);
            if (r != 0) {
                *last = {pc, w, pc + 4, r, true};
                return done;
            }
            ++g_dirty_ram_insns_run;
            ++done;
            if (!(mask & kInsnPure)) {
                quiet = cyc_quiet(ctx);
                cover = !covered || covered_gen != *clear_gen;
                cached = b->icache_gen == g_psx_icache_gen;
            }
        }
        if (i < body || done >= budget)
            break;
        const uint32_t transfer = b->transfer;
        if (!transfer)
            continue;
        // The closing transfer, which runs the decoded delay slot itself and ends the line.
        uint32_t w = b->insn[i].word;
        int r = 1;
        if (!moved) {
            std::memcpy(&w, src + 4 * i, 4);
            if (PSX_CYC_UNLIKELY(w != b->insn[i].word)) {
                block_drop(*b);
                break;
            }
            if (PSX_CYC_UNLIKELY(b->armed)) {
                const LoopAt at = run_armed_transfer<P>(ctx, *b, w, covered, covered_gen, *clear_gen,
                                                        {i, pc, done, 0, quiet, cover, cached}, last);
                quiet = at.quiet, cover = at.cover, cached = at.cached;
                r = at.status;
                if (r == kArmedReturn)
                    return done;
                if (r == kArmedDropped)
                    break;  // the plain path makes the call
            } else {
                if (PSX_CYC_UNLIKELY(is_call(w)) && !call_in_line(ctx, pc, w))
                    break;  // the plain path makes the call
                r = block_transfer<P>(ctx, pc, w, b->insn[i].mask, &b->insn[i + 1], cover, &quiet, cached);
            }
        }
        // The line goes on at the target when the caller's handling of the transfer would bring
        // it straight back here (the precision hooks' choice holds while they stay as they were).
        if (chain && r == 1 && !g_unsupported_seen && (g_pgxp_active != 0) == P &&
            (chain->go_on == dirty_chain_go_on
                 ? dirty_chain_go_on_inline(ctx, ctx->pc, chain->insns + done + 1, chain)
                 : chain->go_on(ctx, ctx->pc, chain->insns + done + 1, chain))) {
            ++done;
            if constexpr (!P) {
                if (PSX_CYC_UNLIKELY(transfer == 2) && ctx->pc == b->pc)
                    done = spin_arrival(ctx, *b, done, budget, chain);
            }
            pc = ctx->pc;
            line_end = line_end_of(pc, stop);
            continue;
        }
        *last = {pc, w, pc + 4, r, true};
        return done;
    }
    for (; done < budget; pc += 4) {
        const uint32_t phys = pc & 0x1FFFFFFF;
        if ((pc & 3) || phys >= PSX_RAM_MAX)
            break;
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        const Decoded& d = decoded(pc, w);
        if (!(d.kind & kKindFast) || !fast_allowed(pc) || armed_here_or_slot(pc))
            break;
        uint32_t next;
        const int r = exec_fast<P>(ctx, pc, w, d.mask, &next);
        if (r != 0 || next == line_end || !(d.kind & kKindLine)) {
            *last = {pc, w, next, r, true};
            return done;
        }
        ++g_dirty_ram_insns_run;
        ++done;
    }
    last->pc = pc;
    return done;
}

}  // namespace

extern "C" int interp_block_word(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return exec_fast<true>(ctx, pc, word, mask, nullptr, nullptr, false, quiet, true);
    return exec_fast<false>(ctx, pc, word, mask, nullptr, nullptr, false, quiet, true);
}

extern "C" uint32_t interp_pgxp_alu(CPUState* ctx, uint32_t word, uint32_t result)
{
    pgxp_alu_hook(ctx, word, result, ctx->gpr[rs_of(word)], ctx->gpr[rt_of(word)]);
    return result;
}

extern "C" void interp_block_step(CPUState* ctx, uint32_t deps, bool* quiet) { cyc_step_block(ctx, deps, quiet); }

extern "C" int interp_block_store(CPUState* ctx, uint32_t pc, uint32_t word)
{
    return s_line_pgxp ? fast_store<true>(ctx, pc, word) : fast_store<false>(ctx, pc, word);
}

extern "C" int interp_block_slot_store(CPUState* ctx, uint32_t branch_pc, uint32_t word)
{
    s_slot_branch = branch_pc;
    const int r = s_line_pgxp ? fast_store<true>(ctx, branch_pc + 4, word) : fast_store<false>(ctx, branch_pc + 4, word);
    s_slot_branch = 0;
    return r;
}

extern "C" bool interp_cyc_quiet(const CPUState* ctx) { return cyc_quiet(ctx); }

extern "C" int interp_block_transfer(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask,
                                     const InterpBlockInsn* slot, bool cover, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer<true>(ctx, pc, word, mask, slot, cover, quiet, true);
    return block_transfer<false>(ctx, pc, word, mask, slot, cover, quiet, true);
}

extern "C" int interp_block_call(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, const InterpBlockInsn* slot,
                                 bool cover, bool* quiet)
{
    if (!call_in_line(ctx, pc, word))
        return -1;
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer<true>(ctx, pc, word, mask, slot, cover, quiet, true);
    return block_transfer<false>(ctx, pc, word, mask, slot, cover, quiet, true);
}

extern "C" bool interp_call_in_line(CPUState* ctx, uint32_t pc, uint32_t word)
{
    return call_in_line(ctx, pc, word) && !psx_guest_entries_watched();
}

extern "C" int interp_block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t word, const InterpBlockInsn* slot,
                                          bool cover, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer_rest<true>(ctx, pc, word, slot, !cover, quiet);
    return block_transfer_rest<false>(ctx, pc, word, slot, !cover, quiet);
}

extern "C" int interp_block_jr_rest(CPUState* ctx, uint32_t pc, uint32_t word, const InterpBlockInsn* slot, bool cover,
                                    bool* quiet)
{
    return fast_jr(ctx, pc, ctx->gpr[rs_of(word)], slot, quiet, !cover);
}

extern "C" uint32_t interp_run_line(CPUState* ctx, uint32_t pc, uint32_t budget, uint32_t stop, InterpLineEnd* last,
                                    InterpChain* chain)
{
    s_spin.pc = 1;  // turns are compared within one line
    s_jit_live = psx_jit_active() != 0;
    // A line run inside a call this one makes keeps the outer line's choice once it returns.
    const bool outer_pgxp = s_line_pgxp;
    s_line_pgxp = g_pgxp_active != 0;
    const uint32_t done = s_line_pgxp ? run_line<true>(ctx, pc, budget, stop, last, chain)
                                      : run_line<false>(ctx, pc, budget, stop, last, chain);
    s_line_pgxp = outer_pgxp;
    return done;
}

namespace {

// exec_one_step for a delay slot, with the fast path in line (a slot is never a transfer).
int slot_step(CPUState* ctx, uint32_t addr, uint32_t w, uint32_t* next)
{
    const Decoded& d = decoded(addr, w);
    if ((d.kind & kKindLine) && fast_allowed(addr) && !psx_guest_insn_armed(addr))
        return exec_fast_any(ctx, addr, w, d.mask, next);
    return exec_one_fetched(ctx, addr, w, next);
}

}  // namespace

extern "C" int exec_one_step(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    const Decoded& d = decoded(pc, word);
    if ((d.kind & kKindFast) && fast_allowed(pc) && !armed_here_or_slot(pc))
        return exec_fast_any(ctx, pc, word, d.mask, next);
    return exec_one_fetched(ctx, pc, word, next);
}

extern "C" int exec_delay_slot(CPUState* ctx, uint32_t addr)
{
    uint32_t w;
    if (!interp_fetch(addr, &w))
        return refuse(addr, 0, "fetch outside memory");
    if (is_control_transfer(w))
        return refuse(addr, w, "control-transfer in delay slot");
    return run_slot(ctx, addr, w);
}
