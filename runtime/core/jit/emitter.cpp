// Emitter helpers shared by a body's code: entering a linked block, the pure words, guest registers
// held in host registers, and the cycle charges made in line.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

void FrameEmitter::enter_block(bool src_set, bool chain_in_r8)
{
    inc(qword[global(&psx_ov_static_address_misses, rsi)]);
    if (!chain_in_r8)
        mov(r8, qword[run_ + offsetof(JitRun, chain)]);
    mov(dword[r8 + offsetof(InterpChain, target)], eax);
    inc(qword[global(&g_jit.stats.turns, rsi)]);
    inc(dword[r11 + offsetof(Entry, runs)]);
    lea(ecx, ptr[rdx - 1]);  // the body that ran: done less the transfer and the words before
    sub(ecx, dword[run_ + offsetof(JitRun, done)]);
    add(qword[global(&g_jit.stats.words, rsi)], rcx);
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

bool BodyEmitter::alu(uint32_t w, bool zero_r0, bool shadow_dead)
{
    compute(w, eax, [this](uint32_t r) { return gpr(r); });
    if (pgxp_)
        alu_shadow(w, shadow_dead);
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
    add(qword[global(&g_jit.stats.turns, r11)], r10);
    add(qword[global(&psx_ov_static_address_misses, r11)], r10);
    add(dword[global(runs_, r11)], r10d);
    mov(r11, reinterpret_cast<uintptr_t>(&g_irq_quiet));
    add(qword[r11 + offsetof(IrqQuietState, path_fast_none)], r10);
    add(dword[r11 + offsetof(IrqQuietState, fast_maintenance)], r10d);
    imul(r10, r10, turn_words_);
    add(qword[global(&g_jit.stats.words, r11)], r10);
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
    Xbyak::Label quiet, charge;
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(quiet, T_NEAR);
    // credit_'s steps in line while the fetch draws on credit (the steps after a load), then its
    // look, which the slot's credit left answers alone until it is spent.
    Xbyak::Label drawn;
    fetch_credit(charge, drawn);
    L(drawn);
    clear_read_credit(b.insn[i].mask);
    commit_pending_load();
    movzx(eax, byte[ctx_ + kWhich]);
    and_(eax, 31);
    cmp(byte[ctx_ + rax + kAbsorb], 0);
    jne(back, T_NEAR);
    look_used_ = true;
    call(looked_);  // the commit left no load pending
    jmp(back, T_NEAR);
    L(charge);
    credit_used_ = true;
    mov(esi, b.insn[i].mask & ~1u & ~kInsnPure);
    call(credit_charge_);  // the fetch found no credit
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
    // Called from the body's own code: its frame lies past the return address, and the charge
    // switches are tested only while known() is clear.
    frame_at_ = 8;
    known_read_ = true;
    Xbyak::Label& loud = label();  // a rare path goes there
    // look_: a load may still be pending there (credit_ has just committed it).
    L(look_);
    cmp(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jne(loud, T_NEAR);
    if (credit_used_) {
        // credit_step with the registers read in esi.
        Xbyak::Label charge, fetched, clear, commit, fail;
        Xbyak::Label& roll = label();
        jmp(looked_, T_NEAR);
        L(fail);
        mov(eax, 1);
        ret();
        L(credit_);
        fetch_credit(charge, fetched);
        L(charge);
        L(credit_charge_);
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
    L(looked_);
    cmp(byte[ctx_ + kFudge], PSX_LD_NONE);
    jne(loud, T_NEAR);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    cmp(byte[ctx_ + kAbsorb + PSX_LD_NONE], al);
    jne(loud, T_NEAR);
    charge_switches_unless_known(true, loud);
    quiet_without_credit(loud);
    L(loud);
    xor_(eax, eax);
    ret();
    known_read_ = false;
    frame_at_ = 0;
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
    clear_read_credit(b.insn[i].mask);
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

}  // namespace psx_jit

#endif
