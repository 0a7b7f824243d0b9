// The interpreter's decoded blocks: building them (and finding the wait loops among them), their
// marks, and the look-ups translated code makes to enter or link one.
#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies

#include "interp_chain.h"
#include "interp_internal.h"

#include <cstring>

using namespace interp;

namespace interp {

// ---- decoded blocks ----
// A block is the run of fast-path instructions from its first address up to and including the
// first control transfer (whose delay slot the transfer runs itself), a refused kind, the page end
// or kBlockMax words. It is decoded once and then run without looking anything up per word. A
// block serves while its words are the ones in memory: the loop compares each word with RAM as it
// reaches it, so code written by the CPU (in the block being run too), by DMA or by the host is
// seen at the same instruction as on the plain path; a word that differs drops the block and the
// rest of the line runs word by word. The cache is direct-mapped and so bounded.
InterpBlock s_blocks[PSX_INTERP_BLOCK_SLOTS];
InterpBlockStats s_block_stats = {};

}  // namespace interp

extern "C" uint32_t interp_word_deps(uint32_t w)
{
    return dep_mask_of(w, kind_of(w));
}

namespace {

// The registers an instruction of a wait loop reads (the kinds spin_shape admits).
uint32_t spin_reads(uint32_t w)
{
    const uint32_t op = op_of(w), rs = 1u << rs_of(w), rt = 1u << rt_of(w);
    switch (op) {
    case 0x00: {
        const uint32_t fn = fn_of(w);
        if (fn <= 0x03)
            return rt;
        if (fn == 0x11 || fn == 0x13)
            return rs;
        return rs | rt;
    }
    case 0x02:
    case 0x0F: return 0;
    case 0x04:
    case 0x05: return rs | rt;
    default: return rs;  // REGIMM and the other branches, immediate ALU, loads (the base)
    }
}

// Whether a transfer-closed block is a wait loop (InterpBlock::transfer 2): it branches back to its
// first word, every other word is a pure instruction or a load other than LWL/LWR whose base no
// word writes, and no word reads a register the block writes before the block has written it.
// Its registers after a turn then follow from the registers it never writes and what it loaded.
bool spin_shape(const InterpBlock& b)
{
    if (!b.transfer || b.count < 2)
        return false;
    const uint32_t t = b.count - 2u;
    const uint32_t tpc = b.pc + 4 * t, tw = b.insn[t].word, op = op_of(tw);
    uint32_t target;
    if (op == 0x02)
        target = ((tpc + 4) & 0xF0000000u) | ((tw & 0x3FFFFFF) << 2);
    else if ((op >= 0x04 && op <= 0x07) || (op == 0x01 && !(rt_of(tw) & 0x10)))
        target = tpc + 4 + (simm(tw) << 2);
    else
        return false;
    if (target != b.pc)
        return false;
    uint32_t writes = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t w = b.insn[i].word, o = op_of(w);
        if (i != t && !(b.insn[i].mask & kInsnPure) && !(is_load(o) && o != 0x22 && o != 0x26))
            return false;
        writes |= 1u << written_reg(w);
    }
    writes &= ~1u;
    uint32_t written = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t w = b.insn[i].word;
        const uint32_t reads = spin_reads(w) & ~1u;
        if (reads & writes & ~written)
            return false;
        if (is_load(op_of(w)) && (writes & (1u << rs_of(w))))
            return false;
        written |= (1u << written_reg(w)) & ~1u;
    }
    return true;
}

// The entry of a fast-path word with its mask, and the decoded form of a pure instruction.
InterpBlockInsn block_insn(uint32_t w, uint32_t mask)
{
    InterpBlockInsn in = {w, mask, 0, kPureNone, uint8_t(rs_of(w)), uint8_t(rt_of(w)), uint8_t(rd_of(w))};
    if (!(mask & kInsnPure))
        return in;
    const uint32_t op = op_of(w);
    if (op == 0) {
        static constexpr uint8_t kSpecial[64] = {
            kPureSll, 0, kPureSrl, kPureSra, kPureSllv, 0, kPureSrlv, kPureSrav,  // 0x00
            0, 0, 0, 0, 0, 0, 0, 0,                                               // 0x08
            0, kPureMthi, 0, kPureMtlo, 0, 0, 0, 0,                               // 0x10
            0, 0, 0, 0, 0, 0, 0, 0,                                               // 0x18
            0, kPureAdd, 0, kPureSub, kPureAnd, kPureOr, kPureXor, kPureNor,      // 0x20
            0, 0, kPureSlt, kPureSltu, 0, 0, 0, 0,                                // 0x28
        };
        in.op = kSpecial[fn_of(w)];
        in.imm = sa_of(w);
        return in;
    }
    in.rd = uint8_t(rt_of(w));
    switch (op) {
    case 0x09: in.op = kPureAddi, in.imm = simm(w); break;
    case 0x0A: in.op = kPureSlti, in.imm = simm(w); break;
    case 0x0B: in.op = kPureSltiu, in.imm = simm(w); break;
    case 0x0C: in.op = kPureAndi, in.imm = zimm(w); break;
    case 0x0D: in.op = kPureOri, in.imm = zimm(w); break;
    case 0x0E: in.op = kPureXori, in.imm = zimm(w); break;
    default: in.op = kPureLui, in.imm = zimm(w) << 16; break;  // 0x0F
    }
    return in;
}

}  // namespace

namespace interp {

void block_build(InterpBlock& b, uint32_t pc, uint32_t off)
{
    ++s_block_stats.built;
    ++b.gen;
    psx_jit_block_built(uint32_t(&b - s_blocks), pc);
    b.pc = pc;
    b.count = 0;
    b.transfer = 0;
    b.covered = 0;
    b.icache_gen = g_psx_icache_gen - 1;  // not known: the counter only moves on
    b.armed = 0;
    const bool arms = psx_guest_page_armed(pc);
    const uint32_t page_left = (0x1000 - (pc & 0xFFF)) >> 2;
    const uint32_t limit = page_left < PSX_INTERP_BLOCK_MAX - 1 ? page_left : PSX_INTERP_BLOCK_MAX - 1;
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + ((off + 4 * i) & g_psx_ram_mask), 4);
        const uint32_t kind = kind_of(w);
        if (!(kind & kKindFast) && !is_call(w))
            break;
        // Armed words stay in the block, marked: the loop raises their events as it reaches them.
        if (PSX_CYC_UNLIKELY(arms)) {
            if (psx_guest_insn_armed(pc + 4 * i))
                b.armed |= 1u << i;
            if (!(kind & kKindLine) && psx_guest_insn_armed(pc + 4 * i + 4))
                b.armed |= 1u << (i + 1);
        }
        if (!(kind & kKindLine)) {
            // The transfer joins the block with its delay slot, when that is on the page and a
            // fast-path line instruction; otherwise the block ends before it.
            if (i + 1 >= page_left)
                break;
            uint32_t sw;
            std::memcpy(&sw, g_psx_ram + ((off + 4 * i + 4) & g_psx_ram_mask), 4);
            const uint32_t skind = kind_of(sw);
            if ((skind & (kKindFast | kKindLine)) != (kKindFast | kKindLine))
                break;
            b.insn[i] = block_insn(w, dep_mask_of(w, kind));
            b.insn[i + 1] = block_insn(sw, dep_mask_of(sw, skind) | ((skind & kKindPure) ? kInsnPure : 0));
            b.count = uint16_t(i + 2);
            b.transfer = 1;
            break;
        }
        b.insn[i] = block_insn(w, dep_mask_of(w, kind) | ((kind & kKindPure) ? kInsnPure : 0));
        b.count = uint16_t(i + 1);
    }
    // Counting the turns of a wait loop at once would skip the events of its armed words.
    if (b.count)
        b.armed &= uint32_t((uint64_t(1) << b.count) - 1);
    if (spin_shape(b) && !b.armed)
        b.transfer = 2;
    if (b.count == 0)
        b.pc = 1;
}

}  // namespace interp

namespace {

// The end of the words whose marks a turn sets ahead: the body and the closing transfer, which the
// loop marks as it begins it, and the slot too unless the transfer is a JR or JALR (whose address
// error comes before the slot runs).
inline uint32_t marked_ahead_end(const InterpBlock& b)
{
    if (!b.transfer)
        return b.count;
    return op_of(b.insn[b.count - 2].word) == 0x00 ? b.count - 1u : b.count;
}

}  // namespace

extern "C" InterpBlockStats interp_block_stats(void) { return s_block_stats; }

extern "C" void interp_blocks_drop_all(void)
{
    for (InterpBlock& b : s_blocks) {
        ++b.gen;
        b.pc = 1;
    }
    ++g_dirty_ram_links_moved;
}

extern "C" void interp_block_mark(const InterpBlock* b, uint32_t from, JitMarks* m)
{
    const uint32_t phys = b->pc & 0x1FFFFFFF;
    uint32_t& page = g_dirty_ram_exec_page_bitmap[phys >> 17];
    const uint32_t page_bit = 1u << ((phys >> 12) & 31);
    const uint32_t to = marked_ahead_end(*b);
    *m = {b, m->done, dirty_ram_exec_clear_gen(b->pc), from, to, 0, uint8_t((page & page_bit) != 0)};
    // With no word ahead to mark (a turn re-marked after its last such word), the page keeps its
    // bit as it is: the block loop sets it only running a word.
    if (from >= to)
        return;
    MarkWindow win(phys);
    const uint64_t bits = win.bits(from, to);
    m->before = uint32_t((win.value & bits) >> win.shift);
    win.store(win.value | bits);
    page |= page_bit;
}

extern "C" uint64_t interp_block_marks_take(const JitMarks* m, uint32_t from)
{
    from = std::max(from, m->from);
    if (from >= m->to || dirty_ram_exec_clear_gen(m->block->pc) != m->gen)
        return 0;
    MarkWindow win(m->block->pc & 0x1FFFFFFF);
    const uint64_t taken = win.value & win.bits(from, m->to) & ~(uint64_t(m->before) << win.shift);
    win.store(win.value & ~taken);
    return taken;
}

extern "C" void interp_block_marks_put(const JitMarks* m, uint64_t taken)
{
    if (!taken || dirty_ram_exec_clear_gen(m->block->pc) != m->gen)
        return;
    MarkWindow win(m->block->pc & 0x1FFFFFFF);
    win.store(win.value | taken);
}

namespace {

// interp_block_enter's tests but for the marks.
const InterpBlock* block_enterable(uint32_t pc, uint32_t stop, uint32_t left, uint32_t* slot)
{
    if ((pc & 3) || (pc & 0x1FFFFFFF) >= PSX_RAM_MAX || !fast_allowed(pc))
        return nullptr;
    const uint32_t k = block_slot(pc);
    InterpBlock& b = s_blocks[k];
    if (b.pc != pc)
        return nullptr;
    const uint32_t body = b.transfer ? b.count - 2 : b.count;
    if (left < body || ((line_end_of(pc, stop) - pc) >> 2) - 1 < body)
        return nullptr;
    // A tag changed elsewhere (a fetch that missed) leaves the block's own words cached: the loop's
    // own look at them, so that code fetched fresh on every turn does not keep links from holding.
    if (!block_cached(b))
        return nullptr;
    *slot = k;
    return &b;
}

}  // namespace

extern "C" const InterpBlock* interp_block_enter(uint32_t pc, uint32_t stop, uint32_t left, uint32_t* slot)
{
    uint32_t k;
    if (!block_enterable(pc, stop, left, &k) || !block_covered(s_blocks[k], dirty_ram_exec_clear_gen(pc)))
        return nullptr;
    *slot = k;
    return &s_blocks[k];
}

namespace {

// Everything but the budget that interp_block_enter tested is as it was when the link was set: the
// block in its slot (and so its words, marks and tags found), the generations those were found at,
// the line's end and the switches. Only the linked slot's own generation counts: blocks decoded in
// other slots leave the link as it is.
[[gnu::always_inline]] inline bool link_stands(const InterpBlockLink& link, uint32_t pc, uint32_t stop)
{
    return interp_link_holds(link, s_blocks[link.slot], pc, stop) && fast_switches_off();
}

// block_link when the link does not stand: kept apart so that a link that stands is answered
// without the spills of the lookup.
[[gnu::noinline]] const InterpBlock* block_link_anew(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                                     uint32_t* slot, uint8_t* unmarked)
{
    const uint32_t gen = dirty_ram_exec_clear_gen(pc);
    const uint8_t* const src = g_psx_ram + (pc & 0x1FFFFFFF & g_psx_ram_mask);
    // A link set for a block without all its marks has pc + 1 (it never holds as it is); one whose
    // marks were cleared since has the old generation. Either way all but the marks are as they
    // were (the slot is pc's own), so only the words and marks are looked at again.
    InterpBlockLink held = *link;
    held.pc = pc;
    held.clear_gen = gen;
    if ((link->pc == pc || (unmarked && link->pc == pc + 1)) && link_stands(held, pc, stop)) {
        InterpBlock& b = s_blocks[link->slot];
        if (left < link->body)
            return nullptr;
        if (block_covered(b, gen)) {
            *slot = link->slot;
            *link = held;
            return &b;
        }
        if (!unmarked || !block_words_hold(b, src))
            return nullptr;
        *slot = link->slot;
        *unmarked = 1;
        return &b;
    }
    uint32_t k;
    if (!block_enterable(pc, stop, left, &k))
        return nullptr;
    InterpBlock& b = s_blocks[k];
    const bool covered = block_covered(b, gen);
    if (!covered && (!unmarked || !block_words_hold(b, src)))
        return nullptr;
    *link = {covered ? pc : pc + 1, stop, k, uint32_t(b.transfer ? b.count - 2 : b.count), b.gen, gen, b.icache_gen,
             g_psx_ram_mask};
    if (unmarked)
        *unmarked = !covered;
    *slot = k;
    return &b;
}

// interp_block_link, and with `unmarked` also a block whose marks are not all set while its words
// are all still those decoded (*unmarked then set; no link stands for such a block).
[[gnu::always_inline]] inline const InterpBlock* block_link(InterpBlockLink* link, uint32_t pc, uint32_t stop,
                                                            uint32_t left, uint32_t* slot, uint8_t* unmarked)
{
    if (PSX_CYC_LIKELY(link_stands(*link, pc, stop))) {
        if (left < link->body)
            return nullptr;
        *slot = link->slot;
        return &s_blocks[link->slot];
    }
    return block_link_anew(link, pc, stop, left, slot, unmarked);
}

}  // namespace

extern "C" const InterpBlock* interp_block_link(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                               uint32_t* slot)
{
    return block_link(link, pc, stop, left, slot, nullptr);
}

extern "C" const InterpBlock* interp_block_link_unmarked(InterpBlockLink* link, uint32_t pc, uint32_t stop,
                                                        uint32_t left, uint32_t* slot, uint8_t* unmarked)
{
    return block_link(link, pc, stop, left, slot, unmarked);
}

