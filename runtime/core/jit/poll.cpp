// The turns of a polling loop made as counts alone at its fixed point (poll_plan.h): the code that
// takes a loop turn's end to jit_poll_turn, and the turns its plan lets pass.
#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"
#include "poll_plan.h"

namespace psx_jit {

void BodyEmitter::poll_turns(const InterpBlock& b, uint32_t body)
{
    const uint32_t step = body + 1, turn_insns = body + 2;
    Xbyak::Label& again = turned_used_ ? turned_ : checked_;
    Xbyak::Label loop, fill, turn, commit, made, stop, at_roll;
    // The helpers are called as reading nothing: the turns pending and the countdown stay (see
    // count_turns).
    const auto call_raw = [this](const void* fn) {
        mov(rax, reinterpret_cast<uintptr_t>(fn));
        call(rax);
    };
    L(poll_entry_);
    mov(rax, reinterpret_cast<uintptr_t>(&g_jit_poll_wait));
    sub(dword[rax], 1);
    jae(again, T_NEAR);  // still waiting
    mov(rdi, run_);
    mov(esi, dword[rsp + 12]);
    mov(edx, turn_insns);
    call_raw(reinterpret_cast<const void*>(&jit_poll_turn));
    test(rax, rax);
    je(again, T_NEAR);
    // rdi: the plan. r9d counts the turns made, r10d is the batch, r11d the countdown; the count
    // and the batch's limit stay in memory, written as a turn that fills the batch writes them.
    mov(rdi, rax);
    xor_(r9d, r9d);
    mov(r10d, dword[batch_]);
    mov(r11d, turn_countdown());
    align(16);
    L(loop);
    // A turn as the body's code makes it, then loop_turn's tests after it: the countdown, the
    // callee hook and the device deadline for the count and batch the turn leaves (rsi, ecx).
    mov(ecx, r10d);
    add(ecx, dword[rdi + offsetof(JitPollPlan, cycles)]);
    jc(stop, T_NEAR);
    test(r10d, r10d);
    je(fill, T_NEAR);
    cmp(ecx, dword[limit()]);
    jae(fill, T_NEAR);
    mov(rsi, qword[global(&psx_cycle_count, rsi)]);
    L(turn);
    cmp(r11d, step);
    jb(stop, T_NEAR);
    hook_armed_test(rdx, stop);
    mov(eax, ecx);
    add(rax, rsi);
    cmp(rax, qword[global(&psx_next_service_cycle, rdx)]);
    jae(stop, T_NEAR);
    L(commit);
    mov(qword[global(&psx_cycle_count, rdx)], rsi);
    mov(r10d, ecx);
    sub(r11d, step);
    inc(r9d);
    jmp(loop, T_NEAR);
    // A turn that fills the batch or begins one: as the one the plan saw from the same batch under
    // the same limit, far from the deadline as that one was.
    L(fill);
    // The fill seen from this batch: rdx.
    static_assert(sizeof(JitPollFill) == 24 && (kJitPollFills & (kJitPollFills - 1)) == 0, "fills are found by index");
    mov(eax, r10d);
    and_(eax, kJitPollFills - 1);
    lea(rax, ptr[rax + rax * 2]);
    lea(rdx, ptr[rdi + rax * 8 + offsetof(JitPollPlan, fills)]);
    cmp(dword[rdx + offsetof(JitPollFill, seen)], 0);
    je(at_roll, T_NEAR);
    cmp(r10d, dword[rdx + offsetof(JitPollFill, batch)]);
    jne(at_roll, T_NEAR);
    mov(eax, dword[limit()]);
    cmp(eax, dword[rdx + offsetof(JitPollFill, limit)]);
    jne(at_roll, T_NEAR);
    mov(ecx, dword[rdx + offsetof(JitPollFill, tail)]);
    mov(eax, dword[rdx + offsetof(JitPollFill, new_limit)]);
    mov(esi, dword[rdx + offsetof(JitPollFill, head)]);
    add(rsi, qword[global(&psx_cycle_count, rdx)]);
    // A whole batch short of the deadline at the count it leaves, as when it was seen: every
    // limit a batch begun in the turn took was PSX_CYC_BATCH_MAX.
    mov(rdx, qword[global(&psx_next_service_cycle, rdx)]);
    sub(rdx, rsi);
    jb(at_roll, T_NEAR);
    cmp(rdx, PSX_CYC_BATCH_MAX);
    jb(at_roll, T_NEAR);
    // The turn's tests (the deadline is passed): the limit is written only for a turn made.
    cmp(r11d, step);
    jb(at_roll, T_NEAR);
    hook_armed_test(rdx, at_roll);
    mov(dword[limit()], eax);
    jmp(commit, T_NEAR);
    // The turn that does not pass is the body's code's to make.
    L(at_roll);
    mov(esi, 1);
    jmp(made, T_NEAR);
    L(stop);
    xor_(esi, esi);
    L(made);
    mov(dword[batch_], r10d);
    mov(turn_countdown(), r11d);
    add(turns_pending(), r9d);
    imul(ecx, r9d, step);
    add(dword[run_ + offsetof(JitRun, done)], ecx);
    imul(rcx, r9, turn_insns);
    add(rcx, qword[insns()]);
    mov(qword[insns()], rcx);
    mov(qword[global(&g_dirty_last_irq_pump_insns, rdx)], rcx);
    mov(edx, esi);
    mov(esi, dword[rsp + 12]);
    mov(ecx, r9d);
    mov(rdi, run_);
    call_raw(reinterpret_cast<const void*>(&jit_poll_made));
    jmp(again, T_NEAR);
}

}  // namespace psx_jit

#endif
