// The interpreter's steps translated code calls for the words it does not make in line, and the
// look after each such word at whether the block loop must take over.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

namespace {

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

}  // namespace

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

namespace {

// The block loop's look after word i when it is not pure: the cycle step's form, and whether the
// marks and cache tags are still known. 1 when it must take over after the word.
int after_word(JitRun* jr, uint32_t i)
{
    jr->quiet = interp_cyc_quiet(jr->ctx);
    const InterpBlock& b = *jr->block;
    const uint32_t gen = dirty_ram_exec_clear_gen(b.pc);
    bool cover = !jr->covered || jr->covered_gen != gen;
    const bool cached = b.icache_gen == g_psx_icache_gen;
    // The word cleared the marks of the block's page (a store into other code there) and left the words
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

// The interpreter's store for word i, made on the marks the block loop would have now: in a turn
// that set marks ahead, those of the words after i alone are out of the bitmap while it stores (a
// store into such a word is not into run code).
template <class Store>
int store_as_run(JitRun* jr, uint32_t i, Store store)
{
    if (!marking_turn(jr))
        return store();
    const uint64_t taken = interp_block_marks_take(&jr->marks, i + 1);
    const int r = store();
    interp_block_marks_put(&jr->marks, taken);
    return r;
}

}  // namespace

// A word that is not pure, run by the interpreter's step for it. 0: go on; 1: the word completed
// and the block loop takes over after it; 2: the word ended the line (run->r).
int jit_call_word(JitRun* jr, uint32_t i)
{
    const InterpBlock& b = *jr->block;
    CPUState* const ctx = jr->ctx;
    bool quiet = jr->quiet != 0;
    const uint32_t w = b.insn[i].word;
    const uint64_t before = psx_cycle_count;
    // Stores can write the block; anything else only through a device serviced as time moved.
    const bool store = (w >> 26) >= 0x28;
    const auto word = [&] { return interp_block_word(ctx, b.pc + 4 * i, w, b.insn[i].mask, &quiet); };
    const int r = store ? store_as_run(jr, i, word) : word();
    jr->quiet = quiet;
    if (r != 0) {
        jr->r = r;
        return 2;
    }
    ++g_dirty_ram_insns_run;
    if (after_word(jr, i))
        return 1;
    return (store || psx_cycle_count != before) && later_changed(jr, i + 1) ? 1 : 0;
}

// The words the line can still run after word i before its budget, yield period or guard can
// stop it (0 without the run loop's chain).
static uint32_t line_room(const JitRun* jr, uint32_t i)
{
    if (!jr->chain)
        return 0;
    const uint32_t done = jr->done + i + 1, at = jr->chain->insns + done;
    const uint32_t until = std::min(std::min((at | 4095u) + 1, kDirtyGuardInsns) - jr->chain->insns, jr->budget);
    return until > done ? until - done : 0;
}

// A word load (op 0x23) not made in line, as jit_call_word runs it without the interpreter's
// dispatch: the cycle model's aligned load (its timing, its read through the bus, the register)
// and the same look after it, with kLoadQuiet when it is quiet. Misaligned, or with the precision
// hooks on: jit_call_word.
int jit_call_load_word(JitRun* jr, uint32_t i)
{
    CPUState* const ctx = jr->ctx;
    const uint32_t w = jr->block->insn[i].word, rt = rt_of(w);
    const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
    if ((addr & 3) || jr->pgxp || g_pgxp_active)
        return jit_call_word(jr, i);
    const uint64_t before = psx_cycle_count, work = g_psx_devices_work;
    const uint32_t phys = addr & 0x1FFFFFFF;
    const bool dma_or_mdec = (phys >= 0x1F801080 && phys <= 0x1F8010FF) || (phys & ~7u) == 0x1F801820;
    const uint32_t pc = jr->block->pc + 4 * i;
    if (dma_or_mdec && g_psx_dma_wait_owed)
        psx_devices_dma_wait_enter(pc);
    const uint32_t v = psx_cyc_load_word(ctx, addr, rt, 1u << rs_of(w));
    ctx->gpr[rt] = v;
    ctx->gpr[0] = 0;
    ++g_dirty_ram_insns_run;
    // A wait on the busy bit of a movie decoder channel's CHCR.
    bool counted = false;
    if ((phys | 0x10) == 0x1F801098u && (v & (1u << 24)) && addr < 0xC0000000u) {
        const uint32_t room = line_room(jr, i);
        psx_devices_dma_wait_turn(ctx, pc, room, jr->stop || !jr->chain ? jr->stop : jr->chain->stop);
        // Turns counted at once move registers and counts: not a load that only read.
        counted = psx_devices_dma_wait_pc() == pc && jit_wait_turns(jr, i, room) != 0;
    } else if (dma_or_mdec && g_psx_dma_wait_owed) {
        psx_devices_dma_wait_turn(nullptr, pc, 0, 0);
    }
    const bool quiet = !counted && addr < 0xC0000000u && dma_or_mdec && g_psx_devices_work == work &&
                       (g_ls_mode | g_ds_recording | g_psx_render_pass_active) == 0;
    const int q = quiet ? kLoadQuiet : 0;
    if (after_word(jr, i))
        return 1 | q;
    // Words after it are rewritten only by a device stepped as time moved.
    return (!quiet && psx_cycle_count != before && later_changed(jr, i + 1) ? 1 : 0) | q;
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
    const int r = store_as_run(jr, i, [&] { return interp_block_store(jr->ctx, b.pc + 4 * i, b.insn[i].word); });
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
// the store may write a word of the block (the interpreter's store makes it); else, when it writes
// a marked word, the page's marks are dropped as the store would drop them, and when it is the
// block's page the words after the store are marked as the block loop would mark them running them.
int jit_store_drop(JitRun* jr, uint32_t i, uint32_t off)
{
    const InterpBlock& b = *jr->block;
    const uint32_t lo = uint32_t(jr->src - g_psx_ram);
    if (off + 4 > lo && off < lo + 4 * b.count)
        return 1;
    if (!dirty_ram_note_code_store(off))
        return 0;
    if ((off ^ lo) >> PSX_PAGE_SHIFT == 0) {
        interp_block_mark(&b, i + 1, &jr->marks);
        jr->marks.done = jr->done;
        jr->covered_gen = jr->marks.gen;
    }
    return 0;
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

}  // namespace psx_jit

#endif
