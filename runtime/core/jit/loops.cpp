// Loop forms: a block's in-line turn back to its own start, held loops whose guest registers stay
// in host registers across turns, and rings of blocks going on into one another.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

namespace {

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

}  // namespace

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
    jmp(held_loop_ ? held_entry_ : poll_ ? poll_entry_ : again, T_NEAR);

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
    last_check_ahead(r9, r10, r11, call);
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

namespace {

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

// SUBU of a register from r0 into itself: negated where it is held.
inline bool held_negation(uint32_t w)
{
    return (w >> 26) == 0 && fn_of(w) == 0x23 && rs_of(w) == 0 && rt_of(w) == rd_of(w) && rd_of(w) != 0;
}

// A result is made in its register's host register unless the word reads that register after
// beginning the result (it is then made in the temporary); HI and LO go through the temporary.
inline bool held_in_place(uint32_t w)
{
    const uint32_t dst = pure_dst(w);
    return held_negation(w) || (dst < 32 && (dst == pure_base(w) || !(pure_sources(w) >> dst & 1)));
}

}  // namespace

std::vector<int> BodyEmitter::held_pool()
{
    std::vector<int> pool = {Xbyak::Operand::EAX, Xbyak::Operand::EDX, Xbyak::Operand::ESI, Xbyak::Operand::EDI,
                             8, 9, 10, 11};
    if (near_batch(&g_psx_cyc_batch_limit))
        pool.push_back(14);
    if (near_batch(&g_dirty_ram_insns_run))
        pool.push_back(15);
    return pool;
}

size_t BodyEmitter::held_homes(const std::vector<int>& pool, uint32_t used, bool temp)
{
    size_t next = 0;
    std::fill(std::begin(loop_home_), std::end(loop_home_), int8_t(-1));
    for (uint32_t r = 0; r < 32; ++r)
        if (used >> r & 1)
            loop_home_[r] = int8_t(pool[next++]);
    loop_temp_ = temp ? pool[next++] : -1;
    loop_used_ = used;
    return next;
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
        if (i < body && inline_load(iw))
            return false;  // a loop that loads: its turns one by one (poll_turns)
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
    const std::vector<int> pool = held_pool();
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
    size_t next = held_homes(pool, used, temp);
    loop_page_ = page_own ? pool[next++] : loop_temp_;
    loop_stores_ = stores;
    loop_batch_ = pool[next++];
    loop_turns_ = pool[next++];
    loop_countdown_ = pool[next++];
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
    last_check_ahead(r9, r10, r11, no);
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
    if (held_negation(w)) {
        neg(loop_reg(dst));
        return;
    }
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

void BodyEmitter::held_flush(const InterpBlock& b, uint32_t body, uint32_t words, bool registers)
{
    // The context's r0 is zero since the turn before the loop: the loop writes it nowhere.
    for (uint32_t r = 1; r < 32 && registers; ++r)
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
    if (pgxp_) {
        // In CPU mode each turn's scalars are built on the last one's: the turns one by one.
        Xbyak::Label off;
        cmp(dword[global(&g_pgxp_active, rcx)], 0);
        je(off);
        cmp(dword[global(pgxp_cpu_mode_word(), rcx)], 0);
        jne(not_in, T_NEAR);
        L(off);
    }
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
    // With the precision hooks the context keeps the registers as the turn begins, for the turn
    // made again on the way out.
    for (uint32_t r = 1; r < 32 && pgxp_; ++r)
        if (loop_dirty_ >> r & 1)
            mov(gpr(r), loop_reg(r));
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
    held_flush(b, body, body + 1, !pgxp_);
    if (pgxp_)
        replay_turn(b, body);
    jmp(moved_, T_NEAR);
    L(full);
    sub(batch, n);
    held_flush(b, body, 0, !pgxp_);
    if (pgxp_) {
        test(turns, turns);
        je(again, T_NEAR);
        replay_turn(b, body);
    }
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
    if (b.transfer != 1 || !branch_in_line(b) || !g_jit.chain_step)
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
        std::copy(ring, ring + blocks, ring_path_[ring_n_]);
        ring_path_n_[ring_n_] = blocks;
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
    cmp(rax, qword[global(g_jit.exit_epoch, rsi) + rcx * 8]);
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

namespace {

// The pure words the held ring's turns compute.
bool ring_word_pure(uint32_t w)
{
    const uint32_t op = w >> 26, fn = fn_of(w);
    if (op == 0)
        return fn == 0x00 || fn == 0x02 || fn == 0x03 || fn == 0x04 || fn == 0x06 || fn == 0x07 || fn == 0x11 ||
               fn == 0x13 || (fn >= 0x21 && fn <= 0x27 && fn != 0x22) || fn == 0x2A || fn == 0x2B;
    return op == 0x09 || (op >= 0x0A && op <= 0x0F);
}

// The loads a held ring's body makes in line: bytes, halfwords and words into a register.
bool ring_word_load(uint32_t w)
{
    const uint32_t op = w >> 26;
    return (op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25) && rt_of(w) != 0;
}

// The load-delay state of a context (CPUState from read_absorb to ld_absorb) as the block loop's
// steps and RAM loads change it, with the charges they make.
struct LdModel {
    uint8_t s[kRingLdBytes];
    static constexpr uint32_t kWhichAt = kWhich - kAbsorb, kFudgeAt = kFudge - kAbsorb;
    static constexpr uint32_t kPendingAt = kLdWhich - kAbsorb, kCreditAt = kLdAbsorb - kAbsorb;
    uint32_t fetch()
    {
        uint8_t& credit = s[s[kWhichAt]];
        if (credit) {
            --credit;
            return 0;
        }
        return 1;
    }
    void deps(uint32_t d)
    {
        for (d &= ~1u; d; d &= d - 1)
            s[__builtin_ctz(d)] = 0;
    }
    void commit(uint32_t t)
    {
        s[t] = s[kCreditAt];
        s[kFudgeAt] = uint8_t(t);
        s[kWhichAt] = uint8_t(s[kWhichAt] | (t & 31));
        s[kPendingAt] = PSX_LD_NONE;
    }
    uint32_t step(uint32_t d)
    {
        const uint32_t c = fetch();
        deps(d);
        commit(s[kPendingAt]);
        return c;
    }
    // A RAM load into reg: the fetch's charge, then the load's (*cost).
    uint32_t load(uint32_t reg, uint32_t d, uint32_t* cost)
    {
        const uint32_t c = fetch();
        deps(d);
        const uint32_t t = s[kPendingAt] == reg ? 0 : s[kPendingAt];
        commit(t);
        s[(t & 31) | s[kWhichAt]] = 0;
        s[kWhichAt] = 0;
        const uint32_t credit = PSX_CYC_RAM_LOAD_COST;
        std::memcpy(&s[kCreditAt], &credit, 4);
        *cost = t == PSX_LD_NONE ? PSX_CYC_RAM_LOAD_COST + PSX_CYC_FUDGE : PSX_CYC_RAM_LOAD_COST;
        s[kPendingAt] = uint8_t(reg);
        return c;
    }
    // As cyc_quiet finds it: nothing pending, the last commit's stores in place, no credit.
    bool quiet() const
    {
        return s[kPendingAt] == PSX_LD_NONE && s[kFudgeAt] == PSX_LD_NONE && s[PSX_LD_NONE] == s[kCreditAt] &&
               std::all_of(s, s + 32, [](uint8_t c) { return c == 0; });
    }
};
static_assert(kLdAbsorb + 4 - kAbsorb == kRingLdBytes && kAbsorb % 8 == 0);

// The block at pc as its words in RAM read now (words[0..*body + 2)), when the held ring takes it:
// pure words and loads closed by a branch that links nothing or a jump, and a pure slot, on pc's
// page.
bool ram_ring_block(uint32_t pc, uint32_t* words, uint32_t* body)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= PSX_RAM_MAX || (pc & 3))
        return false;
    const uint8_t* const ram = g_psx_ram + (phys & g_psx_ram_mask);
    for (uint32_t i = 0; i + 2 <= PSX_INTERP_BLOCK_MAX; ++i) {
        if (((pc + 4 * i + 4) ^ pc) >> PSX_PAGE_SHIFT)
            return false;
        std::memcpy(&words[i], ram + 4 * i, 4);
        const uint32_t w = words[i], op = w >> 26;
        if (op == 0x02 || (op >= 0x04 && op <= 0x07) || (op == 0x01 && (rt_of(w) & 0x1E) != 0x10)) {
            std::memcpy(&words[i + 1], ram + 4 * i + 4, 4);
            *body = i;
            return ring_word_pure(words[i + 1]);
        }
        if (!ring_word_pure(w) && !ring_word_load(w))
            return false;
    }
    return false;
}

}  // namespace

bool BodyEmitter::ring_timing(uint32_t n)
{
    ring_loads_ = ring_bytes_ = false;
    ring_save_ = 0;
    for (uint32_t q = 0; q < n; ++q)
        for (uint32_t i = 0; i < ring_[q].body; ++i)
            if (ring_word_load(ring_[q].words[i])) {
                ring_loads_ = true;
                ring_bytes_ = ring_bytes_ || ((ring_[q].words[i] >> 26) & 3) == 0;
            }
    // HI and LO are written in the context at once: a turn a later load leaves could not restore
    // them.
    bool hilo = false;
    for (uint32_t q = 0; q < n && ring_loads_; ++q)
        for (uint32_t i = 0; i < ring_[q].body + 2; ++i) {
            if (hilo && i < ring_[q].body && ring_word_load(ring_[q].words[i]))
                return false;
            hilo = hilo || (i != ring_[q].body && pure_dst(ring_[q].words[i]) == 32);
        }
    // A turn from the state m; per byte load the charges before its own and up to it.
    std::vector<std::pair<uint32_t, uint32_t>> flushes;
    const auto turn = [this, n, &flushes](LdModel& m, bool keep) {
        uint32_t at = 0, written = 0;
        flushes.clear();
        for (uint32_t q = 0; q < n; ++q) {
            const RingBlock& rb = ring_[q];
            if (keep)
                ring_at_[q] = at;
            for (uint32_t i = 0; i < rb.body + 2; ++i) {
                const uint32_t w = rb.words[i];
                const uint32_t deps = interp_word_deps(w);
                if (i < rb.body && ring_word_load(w)) {
                    uint32_t cost;
                    at += m.load(rt_of(w), 1u << rs_of(w), &cost);
                    if (((w >> 26) & 3) == 0)
                        flushes.emplace_back(at, at + cost);
                    at += cost;
                    if (keep)
                        ring_save_ |= written;
                    written |= 1u << rt_of(w);
                } else {
                    at += m.step(deps);
                    if (i != rb.body && pure_dst(w) && pure_dst(w) < 32)
                        written |= 1u << pure_dst(w);
                }
            }
            if (keep) {
                std::memcpy(ring_ld_after_[q], m.s, kRingLdBytes);
                ring_quiet_after_[q] = m.quiet();
                ring_flush_by_[q] = flushes.empty() ? ~0u : flushes.back().second;
            }
        }
        if (keep)
            ring_at_[n] = at;
    };
    // The inner block's turns load nothing, and no load comes after them in a turn: a turn a load
    // leaves restores the registers of its start. Between two byte loads the batch then rolls
    // onto the count at each full PSX_CYC_BATCH_MAX, which only steps of a cycle or none reach
    // exactly: no other loads.
    const uint32_t s = ring_inner_;
    for (uint32_t q = s; s && q < n; ++q)
        for (uint32_t i = 0; i < ring_[q].body; ++i)
            if (ring_word_load(ring_[q].words[i]))
                return false;
    for (uint32_t q = 0; s && ring_bytes_ && q < n; ++q)
        for (uint32_t i = 0; i < ring_[q].body; ++i)
            if (ring_word_load(ring_[q].words[i]) && ((ring_[q].words[i] >> 26) & 3) != 0)
                return false;
    if (!ring_loads_) {
        for (uint32_t q = 0; q <= n; ++q)
            ring_at_[q] = q ? ring_at_[q - 1] + ring_[q - 1].body + 2 : 0;
        ring_inner_cycles_ = s ? ring_[s].body + 2 : 0;
        return true;
    }
    // The state a turn leaves the same, found from a quiet one.
    LdModel m{};
    m.s[PSX_LD_NONE] = PSX_CYC_RAM_LOAD_COST;
    m.s[LdModel::kFudgeAt] = m.s[LdModel::kPendingAt] = PSX_LD_NONE;
    m.s[LdModel::kCreditAt] = PSX_CYC_RAM_LOAD_COST;
    bool fixed = false;
    for (uint32_t k = 0; k < 4 && !fixed; ++k) {
        LdModel next = m;
        turn(next, false);
        fixed = std::memcmp(next.s, m.s, kRingLdBytes) == 0;
        m = next;
    }
    if (!fixed || !m.quiet())
        return false;
    std::memcpy(ring_ld_, m.s, kRingLdBytes);
    turn(m, true);
    ring_before_flush_ = flushes.empty() ? 0 : flushes[0].first;
    if (s) {
        // Each of the inner block's turns begins in the state its first one began in, so its
        // charge is the first one's.
        if (std::memcmp(ring_ld_after_[s - 1], ring_ld_after_[s], kRingLdBytes) != 0)
            return false;
        ring_inner_cycles_ = ring_at_[s + 1] - ring_at_[s];
        return true;
    }
    // Between two byte loads the batch begins anew and must stay below its largest limit.
    const uint32_t cycles = ring_at_[n];
    for (size_t k = 0; k < flushes.size(); ++k) {
        const uint32_t to = k + 1 < flushes.size() ? flushes[k + 1].first : flushes[0].first + cycles;
        if (to - flushes[k].second >= PSX_CYC_BATCH_MAX)
            return false;
    }
    return true;
}

bool BodyEmitter::plan_ring(const InterpBlock& b, uint32_t body)
{
    ring_len_ = 0;
    if (pgxp_ || tight_ || b.count != body + 2 || !slot_fused(b) || !g_jit.chain_step_fixed)
        return false;
    for (uint32_t i = 0; i < body + 2; ++i)
        if (i != body && (!(b.insn[i].mask & kInsnPure) || !ring_word_pure(b.insn[i].word)) &&
            (i > body || !ring_word_load(b.insn[i].word)))
            return false;
    for (uint32_t k = 0; k < ring_n_; ++k) {
        const uint32_t n = ring_path_n_[k], *const path = ring_path_[k];
        const auto in_ring = [path, n](uint32_t t) { return std::find(path, path + n, t) != path + n; };
        bool fits = n >= 2, temp = false;
        uint32_t used = 0, dirty = 0, inner = 0;
        // With an inner block, a side going on within the ring by another way than the ring's
        // leaves it through the chain step.
        bool inner_ring = false;
        for (uint32_t q = 1; q < n; ++q) {
            uint32_t to[2];
            inner_ring = inner_ring || (ram_block_sides(path[q], to) == 2 && to[0] == path[q]);
        }
        for (uint32_t q = 0; q < n && fits; ++q) {
            RingBlock& rb = ring_[q];
            rb.pc = path[q];
            if (q == 0) {
                rb.body = body;
                for (uint32_t i = 0; i < body + 2; ++i)
                    rb.words[i] = b.insn[i].word;
            } else if (!ram_ring_block(rb.pc, rb.words, &rb.body)) {
                fits = false;
                break;
            }
            const uint32_t w = rb.words[rb.body], op = w >> 26, at = rb.pc + 4 * rb.body, fall = at + 8;
            const uint32_t taken =
                op == 0x02 ? ((at + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2) : at + 4 + (uint32_t(simm(w)) << 2);
            const uint32_t next = path[(q + 1) % n];
            // BEQ of a register with itself and BGEZ of r0 are always taken.
            const bool always = op == 0x02 || (op == 0x04 && rs_of(w) == rt_of(w)) ||
                                (op == 0x01 && rs_of(w) == 0 && (rt_of(w) & 1));
            rb.leaves = rb.inner = false;
            rb.on_taken = true;
            rb.out = 0;
            if (always || taken == fall) {
                fits = taken == next;
            } else if (taken == rb.pc && fall == next && q > 0 && !inner) {
                // The inner block: its own turns run held too, each with the tests of a way.
                rb.inner = true;
                rb.on_taken = false;
                inner = q;
            } else if (taken == next) {
                rb.leaves = true;
                rb.out = fall;
                fits = !in_ring(fall) || inner_ring;
            } else if (fall == next) {
                rb.leaves = true;
                rb.on_taken = false;
                rb.out = taken;
                fits = !in_ring(taken) || inner_ring;
            } else {
                fits = false;
            }
            rb.side = next == fall ? 1 : 0;  // as the chain step tells the sides apart
            if (op != 0x02)
                used |= 1u << rs_of(w) | (op == 0x04 || op == 0x05 ? 1u << rt_of(w) : 0);
            for (uint32_t i = 0; i <= rb.body + 1; ++i) {
                const uint32_t iw = rb.words[i], dst = pure_dst(iw);
                if (i < rb.body && ring_word_load(iw)) {
                    used |= 1u << rs_of(iw) | 1u << rt_of(iw);
                    dirty |= 1u << rt_of(iw);
                    continue;
                }
                if (i == rb.body || dst == 0)
                    continue;
                used |= pure_sources(iw);
                if (dst < 32) {
                    used |= 1u << dst;
                    dirty |= 1u << dst;
                }
                temp = temp || !held_in_place(iw);
            }
        }
        if (!fits)
            continue;
        ring_inner_ = inner;
        if (!ring_timing(n))
            continue;
        const std::vector<int> pool = held_pool();
        if (uint32_t(__builtin_popcount(used)) + (temp ? 1 : 0) + 2 > pool.size())
            continue;
        size_t next = held_homes(pool, used, temp);
        loop_batch_ = pool[next++];
        loop_turns_ = pool[next++];
        loop_dirty_ = dirty;
        ring_len_ = n;
        return true;
    }
    return false;
}

void BodyEmitter::ring_on_entry(const InterpBlock& b)
{
    const uint32_t n = ring_len_;
    uint32_t words = 0;  // a turn's words bar the slots: what it adds to the line's count
    for (uint32_t q = 0; q < n; ++q)
        words += ring_[q].body + 1;
    Xbyak::Label& no = ring_no_;
    // Entered by the chain rule with the quiet check passing, r0 zero, the step's form the quiet
    // one, no exact stepping or replay, no hook, a running batch and no last check ahead of the
    // clock (a count set back): each way between the blocks would find them so while nothing is
    // called, and no check made at its address at its very time.
    cmp(word[run_ + offsetof(JitRun, calm)], 0x0101);
    jne(no, T_NEAR);
    cmp(dword[ctx_ + offsetof(CPUState, pc)], b.pc);
    jne(no, T_NEAR);
    cmp(gpr(0), 0);
    jne(no, T_NEAR);
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(no, T_NEAR);
    mov(esi, dword[global(&g_ls_replay_active, r8)]);
    or_(esi, dword[global(&g_event_step_conservative, r8)]);
    jne(no, T_NEAR);
    hook_armed_test(rsi, no);
    mov(r9d, dword[batch_]);
    test(r9d, r9d);
    je(no, T_NEAR);
    add(r9, qword[global(&psx_cycle_count, r8)]);
    mov(r10, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    last_check_ahead(r9, r10, r11, no);
    if (ring_loads_) {
        // Load timing on, no switch sending loads elsewhere, and the load-delay state the turns
        // leave as they find it.
        cmp(dword[global(&g_psx_load_delay, rcx)], 0);
        jle(no, T_NEAR);
        load_switches(no, 0);
        for (uint32_t k = 0; k < kRingLdBytes; k += 8) {
            uint64_t v;
            std::memcpy(&v, ring_ld_ + k, 8);
            mov(rcx, v);
            cmp(qword[ctx_ + kAbsorb + k], rcx);
            jne(no, T_NEAR);
        }
    }
    // The blocks' words in RAM as the turns make them (all on this page).
    mov(rsi, qword[run_ + offsetof(JitRun, src)]);
    for (uint32_t q = 0; q < n; ++q)
        for (uint32_t i = 0; i < ring_[q].body + 2; ++i) {
            cmp(dword[rsi + int32_t(ring_[q].pc - b.pc + 4 * i)], ring_[q].words[i]);
            jne(no, T_NEAR);
        }
    // Every exit of the ring went on in the running epoch into the block decoded from these words
    // and its code made for them, the last back into this one. r8d: the most budget a way between
    // two blocks of a turn needs past the words done at its start.
    mov(rax, ring_epoch());
    mov(ecx, dword[run_ + offsetof(JitRun, slot)]);
    xor_(r8d, r8d);
    uint32_t past = 0;
    for (uint32_t q = 0; q < n; ++q) {
        const RingBlock& nb = ring_[(q + 1) % n];
        past += ring_[q].body + 1;
        lea(ecx, ptr[rcx + rcx + ring_[q].side]);
        cmp(rax, qword[global(g_jit.exit_epoch, rdx) + rcx * 8]);
        jne(no, T_NEAR);
        mov(esi, ecx);
        shl(esi, 6);
        lea(r9, ptr[global(g_jit.exits, r9) + rsi]);
        mov(edx, dword[r9 + offsetof(ExitLink, need)]);
        add(edx, past);
        cmp(edx, r8d);
        cmova(r8d, edx);
        mov(r10, qword[r9 + offsetof(ExitLink, block)]);
        mov(r11, qword[r9 + offsetof(ExitLink, entry)]);
        if (q + 1 == n) {
            cmp(r10, qword[run_ + offsetof(JitRun, block)]);
            jne(no, T_NEAR);
            mov(rdx, reinterpret_cast<uintptr_t>(runs_) - offsetof(Entry, runs));
            cmp(r11, rdx);
            jne(no, T_NEAR);
            mov(edx, dword[r9 + offsetof(InterpBlockLink, slot)]);
            cmp(edx, dword[run_ + offsetof(JitRun, slot)]);
            jne(no, T_NEAR);
            break;
        }
        test(r10, r10);
        je(no, T_NEAR);
        test(r11, r11);
        je(no, T_NEAR);
        cmp(dword[r10 + offsetof(InterpBlock, pc)], nb.pc);
        jne(no, T_NEAR);
        cmp(word[r10 + offsetof(InterpBlock, count)], nb.body + 2);
        jne(no, T_NEAR);
        cmp(word[r10 + offsetof(InterpBlock, transfer)], 1);
        jne(no, T_NEAR);
        cmp(dword[r10 + offsetof(InterpBlock, armed)], 0);
        jne(no, T_NEAR);
        cmp(dword[r11 + offsetof(Entry, pc)], nb.pc);
        jne(no, T_NEAR);
        cmp(dword[r11 + offsetof(Entry, count)], nb.body + 2);
        jne(no, T_NEAR);
        for (uint32_t i = 0; i < nb.body + 2; ++i) {
            const size_t at = offsetof(InterpBlock, insn) + i * sizeof(InterpBlockInsn);
            cmp(dword[r10 + at + offsetof(InterpBlockInsn, word)], nb.words[i]);
            jne(no, T_NEAR);
            if (i != nb.body && !ring_word_load(nb.words[i])) {
                test(byte[r10 + at + offsetof(InterpBlockInsn, mask)], uint8_t(kInsnPure));
                je(no, T_NEAR);
            }
            cmp(dword[r11 + offsetof(Entry, words) + 4 * i], nb.words[i]);
            jne(no, T_NEAR);
        }
        mov(ecx, dword[r9 + offsetof(InterpBlockLink, slot)]);
        if (nb.inner) {
            // The inner block's way back to its own start goes on in its own code (its in-line
            // turn) with the tests of a way: the budget for its words and its branch once more.
            mov(edx, past + 2 * nb.body + 3);
            cmp(edx, r8d);
            cmova(r8d, edx);
        }
    }
    // The whole turns every test passes for without looking: each adds `words` to the line's count,
    // which must reach neither its next yield nor the guard, and leave the budget each way between
    // blocks needs; and one quiet check per block, none of which may be the poll.
    mov(rdi, qword[run_ + offsetof(JitRun, chain)]);
    mov(ecx, dword[rdi + offsetof(InterpChain, insns)]);
    mov(edx, dword[run_ + offsetof(JitRun, done)]);
    add(rcx, rdx);
    mov(r9d, ecx);
    and_(r9d, 4095);
    neg(r9);
    add(r9, 4095);
    mov(r10, uint64_t(kDirtyGuardInsns) - 1);
    sub(r10, rcx);
    cmp(r10, r9);
    cmovl(r9, r10);
    mov(r10d, dword[run_ + offsetof(JitRun, budget)]);
    sub(r10, rdx);
    sub(r10, r8);
    add(r10, words);
    cmp(r10, r9);
    cmovl(r9, r10);
    // eax: the words left before the interrupt poll's next turn (r10, ecx clobbered).
    const auto poll_room = [&] {
        mov(r10, reinterpret_cast<uintptr_t>(&g_irq_quiet));
        mov(eax, kIrqPollEvery - 1);
        mov(ecx, dword[r10 + offsetof(IrqQuietState, fast_maintenance)]);
        and_(ecx, kIrqPollEvery - 1);
        sub(eax, ecx);
    };
    if (ring_inner_) {
        // With inner turns the path varies: the words and the ways left, each turn taking its
        // fixed part as it begins and each inner turn its own as it is made.
        cmp(r9, words);
        jl(no, T_NEAR);
        mov(dword[rsp + 4], r9d);
        poll_room();
        cmp(eax, n);
        jb(no, T_NEAR);
        mov(dword[rsp + kRingWaysAt], eax);
    } else {
        test(r9, r9);
        jle(no, T_NEAR);
        mov(rax, r9);
        xor_(edx, edx);
        mov(ecx, words);
        div(rcx);
        mov(r11, rax);
        poll_room();
        xor_(edx, edx);
        mov(ecx, n);
        div(ecx);
        cmp(r11, rax);
        cmovb(rax, r11);
        test(eax, eax);
        je(no, T_NEAR);
        mov(dword[rsp + 4], eax);
    }
    // The batch a turn may leave: below its limit and short of the device deadline.
    mov(rcx, qword[global(&psx_next_service_cycle, rcx)]);
    sub(rcx, qword[global(&psx_cycle_count, rdx)]);
    jbe(no, T_NEAR);
    if (ring_bytes_) {
        // A byte load's charge ends the batch: the batch before the first must stay below its
        // limit, those after begin anew, and only the deadline bounds the turns.
        mov(eax, dword[batch_]);
        add(eax, ring_before_flush_);
        cmp(eax, dword[limit()]);
        jae(no, T_NEAR);
        mov(edx, ~0u);
    } else {
        mov(edx, dword[limit()]);
    }
    cmp(rcx, rdx);
    cmovb(rdx, rcx);
    mov(dword[rsp], edx);
    jmp(ring_entry_, T_NEAR);
    L(ring_no_);
    mov(rax, qword[run_ + offsetof(JitRun, src)]);  // as the look at the words leaves it
}

void BodyEmitter::ring_flush(uint32_t j, bool after, bool home)
{
    const uint32_t n = ring_len_;
    const RingBlock& rj = ring_[j];
    uint32_t body_words = 0;
    for (uint32_t q = 0; q < n; ++q)
        body_words += ring_[q].body;
    // Up to block j: the cycles, instructions, line words and body words made.
    const uint32_t cycles = after ? ring_at_[j + 1] : ring_at_[j];
    uint32_t counted = 0, line = 0, bodies = 0;
    for (uint32_t q = 0; q < j; ++q) {
        counted += ring_[q].body + 2;
        line += ring_[q].body + 1;
        bodies += ring_[q].body;
    }
    if (after)
        counted += rj.body + 1;  // the slot is counted on the way into the next block
    for (uint32_t r = 1; r < 32; ++r)
        if (loop_dirty_ >> r & 1)
            mov(gpr(r), loop_reg(r));
    mov(dword[ctx_ + offsetof(CPUState, pc)], home ? rj.pc : after ? rj.out : ring_[0].pc);
    if (ring_loads_ && after) {
        for (uint32_t k = 0; k < kRingLdBytes; k += 8) {
            uint64_t v;
            std::memcpy(&v, ring_ld_after_[j] + k, 8);
            mov(rcx, v);
            mov(qword[ctx_ + kAbsorb + k], rcx);
        }
        mov(byte[run_ + offsetof(JitRun, quiet)], ring_quiet_after_[j] ? 1 : 0);
    }
    const Xbyak::Reg64 batch(loop_batch_);
    const Xbyak::Reg32 turns(loop_turns_);
    Xbyak::Label plain, split;
    if (ring_bytes_) {
        // The count up to the last byte load made (in this turn, else in the turn before when
        // there was one) and the batch begun after it, its limit as the first charge set it.
        const uint32_t now = after ? ring_flush_by_[j] : ~0u;
        int32_t upto;
        if (now == ~0u) {
            test(turns, turns);
            je(plain, T_NEAR);
            upto = int32_t(ring_flush_by_[ring_len_ - 1]) - int32_t(ring_at_[ring_len_]);
        } else {
            upto = int32_t(now);
        }
        const uint32_t rest = uint32_t(int32_t(cycles) - upto);
        if (ring_inner_) {
            // The inner turns made since that load lengthen the batch begun after it, which rolls
            // onto the count at each full PSX_CYC_BATCH_MAX: what is left of it stays.
            Xbyak::Label empty;
            imul(ecx, dword[rsp + (now == ~0u ? kRingInnerLastAt : kRingInnerAt)], ring_inner_cycles_);
            add(ecx, rest);
            and_(ecx, PSX_CYC_BATCH_MAX - 1);
            mov(dword[batch_], ecx);
            neg(rcx);
            lea(rcx, ptr[rcx + batch + cycles]);
            add(qword[global(&psx_cycle_count, batch)], rcx);
            cmp(dword[batch_], 0);
            je(empty, T_NEAR);
            mov(rcx, qword[global(&psx_next_service_cycle, batch)]);
            sub(rcx, qword[global(&psx_cycle_count, batch)]);
            Xbyak::Label capped;
            cmp(rcx, PSX_CYC_BATCH_MAX);
            jb(capped);
            mov(ecx, PSX_CYC_BATCH_MAX);
            L(capped);
            mov(dword[limit()], ecx);
            jmp(split, T_NEAR);
            L(empty);
            mov(dword[limit()], 0);
            jmp(split, T_NEAR);
        }
        lea(rcx, ptr[batch + upto]);
        add(qword[global(&psx_cycle_count, batch)], rcx);
        mov(dword[batch_], rest);
        if (rest == 0) {
            mov(dword[limit()], 0);
        } else {
            Xbyak::Label capped;
            mov(rcx, qword[global(&psx_next_service_cycle, batch)]);
            sub(rcx, qword[global(&psx_cycle_count, batch)]);
            cmp(rcx, PSX_CYC_BATCH_MAX);
            jb(capped);
            mov(ecx, PSX_CYC_BATCH_MAX);
            L(capped);
            mov(dword[limit()], ecx);
        }
        jmp(split, T_NEAR);
    }
    L(plain);
    lea(ecx, ptr[batch + cycles]);
    mov(dword[batch_], ecx);
    L(split);
    mov(ecx, turns);
    const uint32_t s = ring_inner_;
    const Xbyak::Address inner = dword[rsp + kRingInnerAllAt];  // all inner turns made
    if (s) {
        mov(eax, dword[rsp + kRingInnerAt]);
        add(inner, eax);
    }
    // rdx: the ways between blocks made; rax: the instruction count.
    imul(rdx, rcx, n);
    if (j)
        add(rdx, j);
    if (s) {
        mov(esi, inner);
        add(rdx, rsi);
    }
    imul(rax, rcx, body_words + 2 * n);
    if (counted)
        add(rax, counted);
    if (s) {
        imul(esi, inner, ring_[s].body + 2);
        add(rax, rsi);
    }
    add(rax, qword[insns()]);
    mov(qword[insns()], rax);
    // The last way between blocks: its interrupt check's count and the line's target.
    Xbyak::Label none;
    if (j == 0) {
        test(rdx, rdx);
        je(none, T_NEAR);
    }
    if (after)
        lea(rsi, ptr[rax - int32_t(rj.body + 1)]);
    else
        mov(rsi, rax);
    mov(qword[global(&g_dirty_last_irq_pump_insns, rdi)], rsi);
    mov(r8, qword[run_ + offsetof(JitRun, chain)]);
    mov(dword[r8 + offsetof(InterpChain, target)], rj.pc);
    L(none);
    mov(r8, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    add(dword[r8 + offsetof(IrqQuietState, fast_maintenance)], edx);
    add(qword[r8 + offsetof(IrqQuietState, path_fast_none)], rdx);
    add(qword[global(&psx_ov_static_address_misses, rsi)], rdx);
    add(qword[global(&g_jit.stats.turns, rsi)], rdx);
    imul(rax, rcx, body_words);
    if (bodies)
        add(rax, bodies);
    if (s) {
        imul(esi, inner, ring_[s].body);
        add(rax, rsi);
    }
    add(qword[global(&g_jit.stats.words, rsi)], rax);
    imul(eax, ecx, body_words + n);
    if (line)
        add(eax, line);
    if (s) {
        imul(esi, inner, ring_[s].body + 1);
        add(eax, esi);
    }
    add(dword[run_ + offsetof(JitRun, done)], eax);
    add(qword[global(&g_jit.stats.ring_turns, rsi)], rcx);
    if (s) {
        mov(eax, inner);
        add(qword[global(&g_jit.stats.ring_inner_turns, rsi)], rax);
    }
    // Each block's run counted as it was entered; within the turn block j was entered last.
    mov(esi, dword[run_ + offsetof(JitRun, slot)]);
    for (uint32_t q = 0; q < n; ++q) {
        lea(esi, ptr[rsi + rsi + ring_[q].side]);
        shl(esi, 6);
        lea(r9, ptr[global(g_jit.exits, r9) + rsi]);
        mov(r11, qword[r9 + offsetof(ExitLink, entry)]);
        if (s && q + 1 == s) {
            // The inner block's runs by its way back to itself.
            mov(eax, inner);
            add(dword[r11 + offsetof(Entry, runs)], eax);
        }
        if (q < j) {
            lea(eax, ptr[rcx + 1]);
            add(dword[r11 + offsetof(Entry, runs)], eax);
        } else {
            add(dword[r11 + offsetof(Entry, runs)], ecx);
        }
        if (q + 1 == j) {
            mov(r10, qword[r9 + offsetof(ExitLink, block)]);
            mov(qword[run_ + offsetof(JitRun, block)], r10);
            lea(rax, ptr[r11 + offsetof(Entry, words)]);
            mov(qword[run_ + offsetof(JitRun, words)], rax);
            mov(eax, dword[r10 + offsetof(InterpBlock, covered_gen)]);
            mov(dword[run_ + offsetof(JitRun, covered_gen)], eax);
            add(qword[run_ + offsetof(JitRun, src)], int32_t(rj.pc - ring_[0].pc));
        }
        mov(esi, dword[r9 + offsetof(InterpBlockLink, slot)]);
        if (q + 1 == j)
            mov(dword[run_ + offsetof(JitRun, slot)], esi);
    }
}

void BodyEmitter::ring_turns(const InterpBlock&)
{
    const uint32_t n = ring_len_, cycles = ring_at_[n];
    const Xbyak::Reg32 batch(loop_batch_), turns(loop_turns_);
    Xbyak::Label loop, out, undo;
    std::vector<Xbyak::Label> leave(n);
    L(ring_entry_);
    for (uint32_t r = 0; r < 32; ++r)
        if (loop_used_ >> r & 1)
            mov(loop_reg(r), gpr(r));
    mov(batch, dword[batch_]);
    xor_(turns, turns);
    const uint32_t s = ring_inner_;
    uint32_t words = 0;
    for (uint32_t q = 0; q < n; ++q)
        words += ring_[q].body + 1;
    if (s) {
        mov(dword[rsp + kRingInnerAt], 0);
        mov(qword[rsp + kRingInnerAllAt], 0);  // and the turn before's
    }
    // A turn: its tests, then the blocks' words, each closing branch going on round the ring or to
    // its block's exit.
    align(16);
    L(loop);
    if (s) {
        sub(dword[rsp + 4], words);
        jb(out, T_NEAR);
        sub(dword[rsp + kRingWaysAt], n);
        jb(out, T_NEAR);
    } else {
        sub(dword[rsp + 4], 1);
        jb(out, T_NEAR);
    }
    hook_armed_test(rcx, out);
    mov(ecx, batch);
    add(ecx, cycles);
    jc(out, T_NEAR);
    cmp(ecx, dword[rsp]);
    jae(out, T_NEAR);
    for (uint32_t r = 0; r < 32; ++r)
        if (ring_save_ >> r & 1)
            mov(dword[global(&g_jit.ring_save[r], rcx)], loop_reg(r));
    Xbyak::Label inner_top, inner_turn, inner_out;
    for (uint32_t q = 0; q < n; ++q) {
        const RingBlock& rb = ring_[q];
        if (rb.inner)
            L(inner_top);
        for (uint32_t i = 0; i < rb.body; ++i) {
            if (ring_word_load(rb.words[i]))
                ring_load(rb.words[i], undo);
            else
                held_word(rb.words[i]);
        }
        if (rb.leaves || rb.inner) {
            const uint32_t w = rb.words[rb.body], op = w >> 26, rs = rs_of(w), rt = rt_of(w);
            const bool when_taken = !rb.on_taken;
            Xbyak::Label& to = rb.inner ? inner_turn : leave[q];
            switch (op) {
            case 0x01:
                cmp(loop_reg(rs), 0);
                ((rt & 1) != 0) == when_taken ? jge(to, T_NEAR) : jl(to, T_NEAR);
                break;
            case 0x04:
                cmp(loop_reg(rs), loop_reg(rt));
                when_taken ? je(to, T_NEAR) : jne(to, T_NEAR);
                break;
            case 0x05:
                cmp(loop_reg(rs), loop_reg(rt));
                when_taken ? jne(to, T_NEAR) : je(to, T_NEAR);
                break;
            case 0x06:
                cmp(loop_reg(rs), 0);
                when_taken ? jle(to, T_NEAR) : jg(to, T_NEAR);
                break;
            default:
                cmp(loop_reg(rs), 0);
                when_taken ? jg(to, T_NEAR) : jle(to, T_NEAR);
                break;
            }
        }
        held_word(rb.words[rb.body + 1]);
    }
    if (s) {
        // The inner turns of this one move to the whole turns'.
        mov(ecx, dword[rsp + kRingInnerAt]);
        mov(dword[rsp + kRingInnerLastAt], ecx);
        add(dword[rsp + kRingInnerAllAt], ecx);
        mov(dword[rsp + kRingInnerAt], 0);
    }
    add(batch, cycles);
    inc(turns);
    jmp(loop, T_NEAR);
    if (s) {
        // An inner turn: its slot, then the tests of its way back, against the turn's fixed part
        // still to come and the inner turns so far.
        const RingBlock& rb = ring_[s];
        const uint32_t own = rb.body + 1;
        L(inner_turn);
        held_word(rb.words[rb.body + 1]);
        cmp(dword[rsp + 4], own);
        jb(inner_out, T_NEAR);
        cmp(dword[rsp + kRingWaysAt], 0);
        je(inner_out, T_NEAR);
        hook_armed_test(rcx, inner_out);
        mov(ecx, batch);
        add(ecx, cycles + ring_inner_cycles_);
        jc(inner_out, T_NEAR);
        cmp(ecx, dword[rsp]);
        jae(inner_out, T_NEAR);
        sub(dword[rsp + 4], own);
        dec(dword[rsp + kRingWaysAt]);
        add(batch, ring_inner_cycles_);
        inc(dword[rsp + kRingInnerAt]);
        jmp(inner_top, T_NEAR);
    }
    // A load the turn does not make in line: the turn is the blocks' own from its start.
    L(undo);
    for (uint32_t r = 0; r < 32; ++r)
        if (ring_save_ >> r & 1)
            mov(loop_reg(r), dword[global(&g_jit.ring_save[r], rcx)]);
    L(out);
    ring_flush(0, false);
    jmp(ring_no_, T_NEAR);
    // Block rb's exit past its branch and slot, through the chain step.
    const auto exit_through_chain_step = [&](const RingBlock& rb) {
        Xbyak::Label rule, not_run;
        mov(ecx, rb.pc + 4 * (rb.body + 2));
        mov(edx, rb.body + 1);
        call_only(g_jit.chain_step_fixed);
        chain_rule_tail(rule, not_run);
        xor_(eax, eax);
        jmp(exit_, T_NEAR);
        L(not_run);
        mov(eax, rb.body);
        jmp(exit_, T_NEAR);
    };
    // A branch out of the ring: its slot, then the block's exit as its own code makes it.
    for (uint32_t q = 0; q < n; ++q) {
        const RingBlock& rb = ring_[q];
        if (!rb.leaves)
            continue;
        L(leave[q]);
        held_word(rb.words[rb.body + 1]);
        ring_flush(q, true);
        exit_through_chain_step(rb);
    }
    if (s) {
        // An inner turn whose tests fail: the block's exit back to its start.
        L(inner_out);
        ring_flush(s, true, true);
        exit_through_chain_step(ring_[s]);
    }
}

void BodyEmitter::ring_load(uint32_t w, Xbyak::Label& undo)
{
    const uint32_t op = w >> 26, size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
    const Xbyak::Reg32 v = loop_reg(rt_of(w));
    const Xbyak::Reg64 p(loop_home_[rt_of(w)]);
    // Aligned, in RAM through any segment (bytes: not the third kernel one), as ram_load takes it.
    mov(ecx, loop_reg(rs_of(w)));
    if (simm(w))
        add(ecx, simm(w));
    if (size > 1) {
        test(cl, uint8_t(size - 1));
        jne(undo, T_NEAR);
    } else {
        cmp(ecx, 0xC0000000u);
        jae(undo, T_NEAR);
    }
    and_(ecx, 0x1FFFFFFF);
    cmp(ecx, PSX_CYC_RAM_PHYS_END);
    jae(undo, T_NEAR);
    and_(ecx, dword[global(&g_psx_ram_mask, p)]);
    mov(p, qword[global(&g_psx_ram, p)]);
    switch (op) {
    case 0x20: movsx(v, byte[p + rcx]); break;
    case 0x24: movzx(v, byte[p + rcx]); break;
    case 0x21: movsx(v, word[p + rcx]); break;
    case 0x25: movzx(v, word[p + rcx]); break;
    default: mov(v, dword[p + rcx]); break;
    }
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

}  // namespace psx_jit

#endif
