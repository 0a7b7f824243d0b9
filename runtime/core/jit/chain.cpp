// Going on from a body's exit into the next block's code: the chain step made as code, the exit
// links, and the steps of the chain rule the code calls.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

namespace {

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
    static_assert(sizeof(ExitLink) == 64 && sizeof(g_jit.exits[0]) == 128 && offsetof(ExitLink, link) == 0,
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
        cmp(rsi, qword[global(g_jit.exit_epoch, rdi) + rcx * 8]);
        jne(apart, T_NEAR);
        shl(ecx, 6);
        lea(r9, ptr[global(g_jit.exits, r9) + rcx]);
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
    // Within the room the budget and the per-turn tests pass (JitRun::room); past it they are
    // made, and the room is worked out anew.
    cmp(ecx, dword[run_ + offsetof(JitRun, room)]);
    jbe(tested, T_NEAR);
    cmp(ecx, dword[run_ + offsetof(JitRun, budget)]);
    ja(no, T_NEAR);
    per_turn_tests(no, false);
    // The count (chain insns + done, in ecx) passed its tests: up to the next multiple of the
    // yield period above it, short of the guard and within the budget, none of them can fail for
    // the words done as they grow.
    mov(esi, ecx);
    or_(esi, 4095);
    inc(esi);
    mov(edi, kDirtyGuardInsns);
    cmp(esi, edi);
    cmova(esi, edi);
    sub(esi, dword[r8 + offsetof(InterpChain, insns)]);
    mov(edi, dword[run_ + offsetof(JitRun, budget)]);
    cmp(esi, edi);
    cmova(esi, edi);
    mov(dword[run_ + offsetof(JitRun, room)], esi);
    L(tested);
    hook_armed_test(rsi, full);
    // The interrupt check at the target, its steady form (irq_check_if_needed): skipped for a
    // check made at this address at this very time, else quiet or needed.
    // r8 holds the chain only on the way past the room: enter_block reads it again.
    bool r8_kept = false;
    const Xbyak::RegExp q = check_made_here(elsewhere, r8_kept);
    jne(elsewhere, T_NEAR);
    mov(byte[run_ + offsetof(JitRun, steady)], 0);  // the check made here ran no quiet tests
    add(qword[insns()], 1);
    jmp(commit, T_NEAR);
    L(elsewhere);
    Xbyak::Label poll_due;
    quiet_go_on(rcx, q, poll_due, needed);
    // The line goes on at the target (dirty_chain_check_at), into the block's code (enter_linked).
    L(commit);
    enter_block(false, false);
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
    lea(r9, ptr[global(g_jit.exits, r9) + rcx]);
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
    // Every test made: the exit joins the running epoch. A frame with none goes on in the last
    // one begun while its key holds (EpochKey), else begins one; r8 holds the chain here.
    {
        Xbyak::Label have, begin, keep;
        mov(rsi, epoch);
        cmp(rsi, -1);  // kNoEpoch
        jne(have, T_NEAR);
        // Part i of the key as it is now, in rcx for the stamp and ecx for the others, and where the
        // last epoch's is kept.
        EpochKey& k = g_jit.epoch_key;
        constexpr size_t kParts = 8;
        const auto part = [&](size_t i) -> Xbyak::Address {
            switch (i) {
            case 0: mov(rcx, qword[global(&s_link_stamp, rdi)]); return qword[global(&k.stamp, rdi)];
            case 1: mov(ecx, dword[global(&g_dirty_ram_links_moved, rdi)]); return dword[global(&k.links_moved, rdi)];
            case 2: mov(ecx, dword[global(&g_psx_icache_gen, rdi)]); return dword[global(&k.icache_gen, rdi)];
            case 3: mov(ecx, dword[global(&g_psx_ram_mask, rdi)]); return dword[global(&k.ram_mask, rdi)];
            case 4: mov(ecx, dword[global(&g_dirty_interp_all, rdi)]); return dword[global(&k.interp_all, rdi)];
            case 5: mov(ecx, dword[run_ + offsetof(JitRun, stop)]); return dword[global(&k.run_stop, rdi)];
            case 6: mov(ecx, dword[r8 + offsetof(InterpChain, stop)]); return dword[global(&k.chain_stop, rdi)];
            default: movzx(ecx, byte[run_ + offsetof(JitRun, pgxp)]); return dword[global(&k.pgxp, rdi)];
            }
        };
        for (size_t i = 0; i < kParts; ++i) {
            const Xbyak::Address kept = part(i);
            if (i == 0)
                cmp(rcx, kept);
            else
                cmp(ecx, kept);
            jne(begin, T_NEAR);
        }
        inc(qword[global(&g_jit.stats.epochs_kept, rdi)]);
        mov(rsi, qword[global(&g_jit.ring_epoch, rdi)]);
        jmp(keep, T_NEAR);
        L(begin);
        for (size_t i = 0; i < kParts; ++i) {
            const Xbyak::Address kept = part(i);
            if (i == 0)
                mov(kept, rcx);
            else
                mov(kept, ecx);
        }
        mov(rsi, qword[global(&g_jit.ring_epoch, rdi)]);
        inc(rsi);
        mov(qword[global(&g_jit.ring_epoch, rdi)], rsi);
        L(keep);
        mov(epoch, rsi);
        L(have);
        mov(ecx, exit_at);
        mov(qword[global(g_jit.exit_epoch, rdi) + rcx * 8], rsi);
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
    lea(r11, ptr[global(g_jit.bind, rsi) + r11]);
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

}  // namespace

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
        g_jit.chain_step = s_step_cache.install(buf, em.getSize());
        if (g_jit.chain_step) {
            g_jit.chain_step_fixed = static_cast<const uint8_t*>(g_jit.chain_step) + em.fixed_at();
            jit_perf_map_note(g_jit.chain_step, em.getSize(), "jit_chain_step");
        }
    } catch (const Xbyak::Error&) {
        g_jit.chain_step = nullptr;
    }
}

namespace {

// Into the code of block b (slot `slot`) from the exit of block a, the transfer counted in `done`.
[[gnu::always_inline]] inline const void* enter_linked(JitRun* jr, const InterpBlock& a, const InterpBlock* b,
                                                       uint32_t slot, uint32_t done, bool calm)
{
    Entry& e = *g_jit.bind[slot].entry;
    ++g_jit.stats.turns;
    ++e.runs;
    g_jit.stats.words += body_of(a);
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

}  // namespace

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
    // The block loop goes on only while the hooks are as the line chose them, and into translated
    // code for that choice (a line run inside a call, the caller's handling of the transfer too,
    // may have made the translations for the other one).
    if (!chain || g_unsupported_seen || (g_pgxp_active != 0) != (jr->pgxp != 0) || jr->pgxp != g_psx_jit_pgxp)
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
    if (jr->done >= jr->budget || jr->pgxp != g_psx_jit_pgxp)
        return nullptr;
    // The link of the block just run for this target: its taken or its fall-through side.
    const uint32_t side = pc == a.pc + 4u * a.count ? 1 : 0;
    ExitLink& x = g_jit.exits[jr->slot][side];
    uint32_t slot;
    // A block whose marks were cleared while its words stayed (a marked word of its page stored as
    // it was) is entered with the marks its turn sets set ahead.
    uint8_t unmarked = 0;
    const InterpBlock* const b = interp_block_link_unmarked(&x.link, pc, jr->stop, jr->budget - jr->done, &slot, &unmarked);
    x.block = unmarked ? nullptr : b;
    x.stamp = 0;
    g_jit.exit_epoch[jr->slot][side] = 0;  // an epoch that goes on takes the link anew
    if (!b || g_psx_jit_slot_live[slot] != 1 || !current(g_jit.bind[slot], *b))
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
    const ExitLink& x = g_jit.exits[jr->slot][pc == a.pc + 4u * a.count ? 1 : 0];
    const uint32_t done = jr->done + body_of(a) + 1;  // the transfer counted
    if (!x.block || !interp_link_holds(x.link, *x.block, pc, jr->stop) || done >= jr->budget ||
        jr->budget - done < x.link.body || g_psx_jit_slot_live[x.link.slot] != 1 ||
        !current(g_jit.bind[x.link.slot], *x.block))
        return nullptr;
    InterpChain* const chain = jr->chain;
    if (!dirty_chain_go_on_known(ctx, pc, chain->insns + done, chain, true, &jr->steady))
        return nullptr;
    return enter_linked(jr, a, x.block, x.link.slot, done, true);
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
    ++g_jit.stats.turns;
    ++g_jit.bind[jr->slot].entry->runs;
    g_jit.stats.words += body;
    jr->calm = !psx_guest_entries_watched();
    jit_turn_marks(jr);
    return 1;
}

}  // namespace psx_jit

#endif
