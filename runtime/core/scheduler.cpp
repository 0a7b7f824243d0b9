// The scheduler: the restart point of guest execution, SYSCALL, and guest thread switching,
// either deterministic (thread control blocks saved and restored in guest RAM, then a restart) or
// on one host fiber per guest thread.
//
// Non-local exits use sigsetjmp/siglongjmp, which run no destructors: no frame between the restart
// point and a jump may hold an object with a destructor.
#include "psx/scheduler.h"

#include "psx/bios_registry.h"
#include "psx/core_upcalls.h"
#include "psx/cycles.h"
#include "psx/data_shards.h"
#include "psx/trace_rings.h"
#include "psx/dirty_dispatch.h"
#include "psx/dispatch.h"
#include "psx/env_switch.h"
#include "psx/frame_count.h"
#include "psx/host_fiber.h"
#include "psx/interp.h"
#include "psx/interrupts.h"
#include "psx/jit.h"
#include "psx/state_upcalls.h"
#include "psx/traps.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// Guest code runs in a loop around one restart point. Code that wants to move execution elsewhere
// fills g_sched_escape and then jumps there; resolve_escape turns the request into a program
// counter and psx_dispatch runs from it. Guest threads live in control blocks in guest RAM, and
// the ChangeThread call saves one and loads another, either through that restart or by switching
// host fibers. The request and the guest's current-thread cell must both be written before the
// jump, since they are what the loop reads afterwards.
SchedEscapeRequest g_sched_escape = {};
bool g_in_scheduler_run = false;
uint32_t g_sched_return_tcb = 0;
bool g_sched_top_level_resume = false;
bool g_sched_restore_edge_check = false;
bool g_return_to_lobby_req = false;
uint32_t g_pc0_reason = 0;
ThreadCtxRingEntry g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
uint64_t g_thread_ctx_ring_seq = 0;
SchedEscapeRingEntry g_sched_escape_ring[PSX_SCHED_RING_SIZE];
uint64_t g_sched_escape_seq = 0;

namespace {

// Holds a usable target only while the frame of psx_scheduler_run is alive, which
// g_in_scheduler_run tracks.
sigjmp_buf g_scheduler_jmpbuf;
bool s_hle_sched_default = true;

// Stays null until the first switch in fiber mode; while it is null, jumps go straight to the
// restart point.
HostFiber* s_main_fiber = nullptr;
HostThreadSlot s_host_threads[PSX_HOST_THREAD_SLOTS];
// A jump to the restart point raised on a fiber other than the main one waits here until the
// main fiber runs again: a longjmp never crosses stacks.
bool s_sched_jump_pending = false;

// TCB field offsets.
constexpr uint32_t kTcbStatus = 0, kTcbRegs = 8, kTcbPc = 136, kTcbHi = 140, kTcbLo = 144, kTcbSr = 148,
                   kTcbCause = 152;

// Entering an exception shifts the three interrupt-enable/mode pairs up by two bits: 0x401 becomes
// 0x404.
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3F); }
// Undoes sr_push for the lower two pairs, so 0x404 becomes 0x401. Bits 4 and 5 come out as zero,
// because the push has already dropped the oldest pair.
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xF); }

bool tcb_valid(CPUState* ctx, uint32_t tcb)
{
    const uint32_t base = ctx->read_word(PSX_TCB_ARRAY), size = ctx->read_word(PSX_TCB_ARRAY + 4);
    // The subtraction is unsigned, so an address below base wraps to a huge value and fails the
    // size test. An address inside the array but not at the start of a block fails the remainder
    // test.
    return base && size && tcb - base < size && (tcb - base) % PSX_TCB_SIZE == 0;
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where)
{
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXCEPTION_SENTINEL, tcb, where);
    trap_crash(msg);
}

void ring_thread_ctx(CPUState* ctx, uint8_t op, uint32_t tcb, uint32_t resume_pc)
{
    // The sequence number keeps growing and only the index wraps, so the ring holds the latest
    // entries and the number tells how many were ever written.
    ThreadCtxRingEntry& e = g_thread_ctx_ring[g_thread_ctx_ring_seq % PSX_SCHED_RING_SIZE];
    e = {uint32_t(g_thread_ctx_ring_seq), uint32_t(s_frame_count), op, tcb, resume_pc, ctx->gpr[PSX_REG_SP],
         ctx->gpr[PSX_REG_RA], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_EPC]};
    ++g_thread_ctx_ring_seq;
}

void ring_escape(CPUState* ctx, uint32_t from, uint32_t to)
{
    SchedEscapeRingEntry& e = g_sched_escape_ring[g_sched_escape_seq % PSX_SCHED_RING_SIZE];
    e = {uint32_t(g_sched_escape_seq), uint32_t(s_frame_count), SCHED_ESCAPE_SWITCH, from, to, 0, ctx->pc,
         ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP]};
    ++g_sched_escape_seq;
}

uint32_t restore_tcb(CPUState* ctx, uint32_t tcb, const char* where)
{
    const uint32_t resume = ctx->read_word(tcb + kTcbPc);
    // Tested before any register changes, so the fatal report comes with the CPU state still
    // intact.
    if (resume == PSX_EXCEPTION_SENTINEL)
        sentinel_fatal(tcb, where);
    // Register i sits at 8 + 4 * i, so r31 is at 132, just below the PC at 136. Register 26 (k0)
    // is skipped because it receives the resume address below; ctx->pc is left to the caller.
    for (int i = 1; i < 32; ++i)
        if (i != 26)
            ctx->gpr[i] = ctx->read_word(tcb + kTcbRegs + 4 * i);
    ctx->hi = ctx->read_word(tcb + kTcbHi);
    ctx->lo = ctx->read_word(tcb + kTcbLo);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(tcb + kTcbSr));
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + kTcbCause);
    // The load above replaced the whole CAUSE register, so the refresh must follow it.
    psx_irq_refresh_cause_ip2();
    ctx->gpr[26] = resume;
    ring_thread_ctx(ctx, 1, tcb, resume);
    return resume;
}

// Lands on the restart point of psx_scheduler_run, from whichever fiber is running.
[[noreturn]] void jump_to_scheduler()
{
    // The restart point lies on the main fiber's stack. Any other fiber sets the flag first, then
    // switches, and the main fiber finishes the jump in take_pending_scheduler_jump.
    if (s_main_fiber && psx_fiber_current() != s_main_fiber) {
        s_sched_jump_pending = true;
        psx_fiber_switch(s_main_fiber);
        trap_crash("scheduler: a fiber resumed after handing over a scheduler escape");
    }
    siglongjmp(g_scheduler_jmpbuf, 1);
}

// Called after every fiber switch returns: completes a scheduler jump handed over by another fiber.
void take_pending_scheduler_jump()
{
    if (!s_sched_jump_pending)
        return;
    if (psx_fiber_current() != s_main_fiber) {
        psx_fiber_switch(s_main_fiber);
        return;
    }
    // Cleared before the jump, or the next fiber switch to return would jump again for a request
    // already served.
    s_sched_jump_pending = false;
    siglongjmp(g_scheduler_jmpbuf, 1);
}

// Everything a jump to the restart point abandons.
void reset_after_escape()
{
    // The jump skips the code with which the abandoned frames would have lowered their depth
    // counters and dropped their state, so it is all put back to its idle value here.
    psx_snapshot_host_call_reset();
    const ModFunctionEntryContext empty = {};
    g_psx_mod_upcalls.context_restore(&empty);
    g_psx_native_code_upcalls.shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_drop();
}

// Picks where to run next. Returns false when the run is over.
bool resolve_escape(CPUState* ctx)
{
    switch (g_sched_escape.kind) {
    case SCHED_ESCAPE_STOP:
    case SCHED_ESCAPE_LOBBY:
        // With the flag down, psx_request_return_to_lobby merely records its request instead of
        // jumping to a restart point that is about to disappear.
        g_in_scheduler_run = false;
        return false;
    case SCHED_ESCAPE_FATAL:
        g_in_scheduler_run = false;
        trap_crash("scheduler: structured FATAL escape");
    default:
        break;
    }
    // A resume keeps the registers already in ctx and changes only the program counter. A resume
    // request with pc 0 falls through to the thread reload below.
    if (g_sched_escape.kind == SCHED_ESCAPE_RESUME && g_sched_escape.pc) {
        const uint32_t pc = g_sched_escape.pc;
        ctx->pc = pc;
        g_sched_escape.kind = SCHED_ESCAPE_NONE;
        psx_irq_arm_compiled_resume_pc(pc);
        if (g_sched_restore_edge_check) {
            g_sched_restore_edge_check = false;
            psx_check_interrupts_dispatch_entry(ctx, pc);
            // The interrupt check can move ctx->pc. The resume address is passed on only if
            // execution will really start there; otherwise 0 is.
            dirty_ram_resume_arm(ctx->pc == pc ? pc : 0);
        }
        return true;
    }
    // Reached for a switch and also for a run that starts with no request. The thread comes from
    // the guest's current-thread cell, not from g_sched_escape.tcb. If that cell names no valid
    // block, ctx->pc stands as the caller left it.
    const uint32_t cur = psx_sched_current_tcb(ctx);
    if (tcb_valid(ctx, cur)) {
        ctx->pc = restore_tcb(ctx, cur, "restore_context_from_tcb");
        if (!psx_is_dispatchable(ctx->pc)) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, ctx->pc);
            trap_crash(msg);
        }
    }
    g_sched_escape.kind = SCHED_ESCAPE_NONE;
    return true;
}

// A refused switch: reload the current thread (or pop the exception state when there is none).
int reload_current_thread(CPUState* ctx, bool in_exception)
{
    const uint32_t cur = psx_sched_current_tcb(ctx);
    // Without a thread to load, this acts like a return from exception: SR 0x404 becomes 0x401 and
    // execution continues at EPC. Unlike sr_pop, it leaves bits 4 and 5 as they are.
    if (!tcb_valid(ctx, cur)) {
        uint32_t& sr = ctx->cop0[PSX_COP0_SR];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
        return 1;
    }
    // This loads k0 as well, from a slot that psx_save_context_to_tcb does not write.
    for (int i = 1; i < 32; ++i)
        ctx->gpr[i] = ctx->read_word(cur + kTcbRegs + 4 * i);
    ctx->hi = ctx->read_word(cur + kTcbHi);
    ctx->lo = ctx->read_word(cur + kTcbLo);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(cur + kTcbSr));
    ctx->pc = ctx->read_word(cur + kTcbPc);
    if (in_exception) {
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

int change_thread_deterministic(CPUState* ctx, uint32_t cur, uint32_t target)
{
    if (target == cur) {
        ctx->pc = 0;
        return 0;
    }
    if (psx_tcb_state(ctx, target) != PSX_TCB_IN_USE)
        return reload_current_thread(ctx, false);
    if (g_psx_native_code_upcalls.shadow_thread_switch_bail())
        return 1;
    // A thread whose block is no longer in use is not saved. For the others the resume address is
    // ra, so the thread later continues as if the call had returned.
    if (psx_tcb_state(ctx, cur) == PSX_TCB_IN_USE)
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
    // resolve_escape loads whichever thread this cell names, so it must be set before the jump.
    // g_sched_return_tcb remembers whom to go back to if the target runs out of code.
    psx_sched_set_current_tcb(ctx, target);
    g_sched_return_tcb = cur;
    g_sched_escape = {SCHED_ESCAPE_SWITCH, target, 0};
    ring_escape(ctx, cur, target);
    if (parity_trace_is_armed())
        parity_trace_record(3, ctx->pc, ctx->gpr[PSX_REG_RA], ctx->gpr[PSX_REG_SP], target,
                            [](void* c, uint32_t a) { return static_cast<CPUState*>(c)->read_word(a); }, ctx);
    jump_to_scheduler();
}

HostThreadSlot* slot_for(uint32_t tcb)
{
    HostThreadSlot* s = psx_find_host_thread(tcb);
    return s ? s : psx_alloc_host_thread();
}

int change_thread_fiber(CPUState* ctx, uint32_t cur, uint32_t target)
{
    if (target == cur) {
        g_pc0_reason = PSX_PC0_SWITCH_TO_SELF;
        ctx->pc = 0;
        return 0;
    }
    if (g_psx_native_code_upcalls.shadow_thread_switch_bail())
        return 1;
    if (!s_main_fiber && !(s_main_fiber = psx_fiber_convert_thread()))
        trap_crash("psx_fiber_convert_thread failed");

    // The caller's slot is tied to the fiber it is running on now. owns_fiber is 0 on the main
    // fiber, which keeps the cleanup below from destroying it.
    HostFiber* const me = psx_fiber_current();
    HostThreadSlot* caller = slot_for(cur);
    caller->tcb = cur;
    caller->fiber = me;
    caller->ctx = ctx;
    caller->in_use = 1;
    caller->owns_fiber = me != s_main_fiber;
    caller->restart = 0;
    bool saved = false;
    const uint32_t cur_state = psx_tcb_state(ctx, cur);
    if (cur_state == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(ctx, cur, ctx->gpr[PSX_REG_RA]);
        saved = true;
    } else if (cur_state == PSX_TCB_FREE) {
        // The thread has given up its block. If the same block is opened again, the mark makes the
        // next switch build a new fiber instead of waking this old stack.
        caller->restart = 1;
    }
    // When the caller was saved above, the reload reads that same context back, with its PC at ra,
    // so a refused switch simply returns to the guest caller.
    if (psx_tcb_state(ctx, target) != PSX_TCB_IN_USE)
        return reload_current_thread(ctx, false);

    HostThreadSlot* callee = psx_find_host_thread(target);
    // A fiber can be continued only if it stopped in the middle of a switch. One that is missing
    // or marked for restart is replaced, but a fiber never destroys the stack it is running on.
    if (!callee || !callee->fiber || callee->restart) {
        if (!callee)
            callee = psx_alloc_host_thread();
        else if (callee->fiber && callee->owns_fiber && callee->fiber != me)
            psx_fiber_destroy(callee->fiber);
        // psx_thread_fiber_entry reads tcb and ctx from the slot, so the slot must be filled
        // before the first switch to this fiber.
        HostFiber* f = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, callee);
        if (!f)
            trap_crash("psx_fiber_create failed for BIOS thread");
        *callee = {target, f, nullptr, 0, ctx, 1, 1, 0};
    }
    // Renewed on every switch, so a thread that ends goes back to whoever entered it last.
    callee->return_fiber = me;
    callee->return_tcb = cur;
    psx_sched_set_current_tcb(ctx, target);
    psx_restore_context_from_tcb(ctx, target);
    // Returns when some fiber switches back to this one, which need not be the callee; meanwhile
    // other threads have used the CPU state.
    psx_fiber_switch(callee->fiber);

    // Back on this fiber.
    take_pending_scheduler_jump();
    // Puts this thread's own registers back over whatever the last thread left.
    if (saved) {
        psx_sched_set_current_tcb(ctx, cur);
        psx_restore_context_from_tcb(ctx, cur);
    }
    // An exception exit that belongs to this fiber waits until the fiber runs again, because its
    // jump target is on this stack. The code is copied first so that the pending mark can be
    // cleared before jumping.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == me) {
        const int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        psx_exception_longjmp_code(code);
    }
    g_pc0_reason = PSX_PC0_FIBER_RETURNED;
    ctx->pc = 0;
    return 0;
}

int change_thread(CPUState* ctx)
{
    const uint32_t target = ctx->gpr[5];
    const bool in_exception = psx_get_in_exception() != 0;
    // Inside an exception the requested target is ignored: the current thread is reloaded and left
    // through the exception jump.
    if (in_exception)
        return reload_current_thread(ctx, true);
    if (!psx_hle_scheduler_enabled())
        ds_note_thread_switch();
    const uint32_t cur = psx_sched_current_tcb(ctx);
    if (!tcb_valid(ctx, cur) || !tcb_valid(ctx, target))
        return reload_current_thread(ctx, false);
    return psx_hle_scheduler_enabled() ? change_thread_deterministic(ctx, cur, target)
                                       : change_thread_fiber(ctx, cur, target);
}

}  // namespace

extern "C" void psx_scheduler_run(CPUState* ctx)
{
    g_in_scheduler_run = true;
    g_sched_escape.kind = SCHED_ESCAPE_NONE;
    psx_devices_reschedule();  // the host may have acted on devices between runs
    for (;;) {
        // The point is set again on each turn of the loop. The 0 means that the signal mask is
        // neither saved nor restored. ctx is never reassigned, so it keeps its value across the
        // jump; a local changed after this call would not reliably do so.
        if (sigsetjmp(g_scheduler_jmpbuf, 0)) {
            psx_jit_left_below(__builtin_frame_address(0));
            reset_after_escape();
        }
        if (!resolve_escape(ctx))
            return;
        psx_dispatch(ctx, ctx->pc);

        const uint32_t back = g_sched_return_tcb;
        const uint32_t cur = psx_sched_current_tcb(ctx);
        // If thread A switched to B and B's code returns, back is A and cur is B, so A becomes
        // current and is loaded on the next turn.
        if (tcb_valid(ctx, back) && back != cur) {
            // The thread switched to ran out of code: go back to the one that switched away.
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(ctx, back);
            g_sched_escape.kind = SCHED_ESCAPE_SWITCH;
            // Both sides of the ring entry carry the same block, which tells this return apart
            // from a real switch, where they differ.
            const uint32_t now = psx_sched_current_tcb(ctx);
            ring_escape(ctx, now, now);
            continue;
        }
        uint32_t resume = 0;
        // A recovered address is run as a resume, so the registers stay as they are instead of
        // being loaded from a control block.
        if (g_psx_state_upcalls.rb_recover_null_pc(ctx, &resume) && resume) {
            g_sched_escape = {SCHED_ESCAPE_RESUME, 0, resume};
            continue;
        }
        g_sched_escape.kind = SCHED_ESCAPE_STOP;
        g_in_scheduler_run = false;
        return;
    }
}

extern "C" void psx_scheduler_resume_at(uint32_t pc)
{
    char msg[96];
    if (!psx_is_dispatchable(pc)) {
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    if (!g_in_scheduler_run) {
        // The restart point only exists while the scheduler runs.
        std::snprintf(msg, sizeof msg, "savestate restore: resume at 0x%08X requested outside the scheduler", pc);
        trap_crash(msg);
    }
    // All state is written before the jump, since nothing after it runs. The edge-check flag is
    // used up by resolve_escape, whereas the top-level flag stays set until
    // psx_scheduler_top_level_resume_clear.
    g_sched_escape = {SCHED_ESCAPE_RESUME, 0, pc};
    g_sched_top_level_resume = true;
    g_sched_restore_edge_check = true;
    psx_irq_arm_compiled_resume_pc(pc);
    jump_to_scheduler();
}

// The current-thread cell must already name the thread to run, because the reload follows the cell
// and not this argument. The scheduler must be running.
extern "C" void psx_scheduler_switch_escape(uint32_t tcb)
{
    g_sched_escape = {SCHED_ESCAPE_SWITCH, tcb, 0};
    jump_to_scheduler();
}

extern "C" int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
extern "C" void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = false; }

extern "C" void psx_request_return_to_lobby(void)
{
    // The flag outlives the run, so the host can still ask for it afterwards. During a run the
    // call does not return; outside one, setting the flag is all that happens.
    g_return_to_lobby_req = true;
    if (g_in_scheduler_run) {
        g_sched_escape = {SCHED_ESCAPE_LOBBY, 0, 0};
        jump_to_scheduler();
    }
}

extern "C" int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
extern "C" void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = false; }

extern "C" int psx_hle_scheduler_enabled(void)
{
    // Unset or empty: -1, the default main chose.
    static PsxEnvSwitch s_hle{"PSX_HLE_SCHEDULER",
                              [](const char* v) -> int64_t { return !v || !*v ? -1 : v[0] != '0'; }};
    const int64_t v = psx_env_get(&s_hle);
    // Only the first character counts: "0" and "01" turn it off, while "1" and even "no" turn it
    // on.
    return v < 0 ? s_hle_sched_default : int(v);
}

extern "C" void psx_hle_scheduler_set_default(int on) { s_hle_sched_default = on != 0; }

extern "C" int psx_syscall(CPUState* ctx, uint32_t)
{
    // In a branch delay slot EPC names the branch and CAUSE.BD is set; elsewhere BD is cleared.
    const uint32_t branch = interp_take_delay_slot_branch();
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t a0 = ctx->gpr[4];
    switch (a0) {
    case 1:  // EnterCriticalSection
        // The guest gets the previous enable bit: with SR 0x401, v0 becomes 1 and SR 0x400.
        ctx->gpr[2] = sr & 1;
        sr &= ~1u;
        g_pc0_reason = PSX_PC0_CRITICAL_SECTION;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        // Sets the current interrupt enable (bit 0) and the mask bit of the hardware interrupt
        // line (bit 10).
        sr |= 0x401;
        g_pc0_reason = PSX_PC0_CRITICAL_SECTION;
        ctx->pc = 0;
        return 0;
    case 3:  // ChangeThread
        return change_thread(ctx);
    default:
        break;
    }
    // Other numbers are left to the guest's own handler; a zero first word at the RAM vector is
    // taken to mean that none is installed.
    if (ctx->read_word(0x80000080u) == 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
        trap_crash(msg);
    }
    // Pointing EPC at the branch lets the handler's return run the branch again, so its target is
    // not lost.
    ctx->cop0[PSX_COP0_EPC] = branch ? branch : ctx->pc;
    // The mask clears BD and the exception code in bits 2 to 6 and keeps the pending interrupt
    // bits; 8 << 2 gives 0x20.
    ctx->cop0[PSX_COP0_CAUSE] =
        (ctx->cop0[PSX_COP0_CAUSE] & ~0x8000007Cu) | 0x20 | (branch ? 0x80000000u : 0);  // exception code 8
    sr = sr_push(sr);
    // SR bit 22 selects the ROM vector over the RAM one; sr_push does not touch it.
    psx_dispatch(ctx, (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

extern "C" void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume_pc)
{
    // Refused before the first write, so the block keeps its previous contents.
    if (resume_pc == PSX_EXCEPTION_SENTINEL)
        sentinel_fatal(tcb, "save_context_to_tcb");
    for (int i = 1; i < 32; ++i)
        if (i != 26)  // k0 belongs to the kernel
            ctx->write_word(tcb + kTcbRegs + 4 * i, ctx->gpr[i]);
    ctx->write_word(tcb + kTcbPc, resume_pc);
    ctx->write_word(tcb + kTcbHi, ctx->hi);
    ctx->write_word(tcb + kTcbLo, ctx->lo);
    // Stored as if an exception had been taken, since restore_tcb pops it: 0x401 is saved as 0x404
    // and comes back as 0x401.
    ctx->write_word(tcb + kTcbSr, sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->write_word(tcb + kTcbCause, ctx->cop0[PSX_COP0_CAUSE]);
    ring_thread_ctx(ctx, 0, tcb, resume_pc);
}

extern "C" void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume_pc)
{
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

extern "C" uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb)
{
    return restore_tcb(ctx, tcb, "restore_context_from_tcb");
}

extern "C" uint32_t psx_sched_current_tcb(CPUState* ctx)
{
    // Two steps: the fixed address holds a pointer to a cell, and the cell holds the current
    // block's address. A null pointer gives 0, which tcb_valid rejects for any nonzero base.
    const uint32_t p = ctx->read_word(PSX_TCB_CURRENT_PTR);
    return p ? ctx->read_word(p) : 0;
}

extern "C" void psx_sched_set_current_tcb(CPUState* ctx, uint32_t tcb)
{
    const uint32_t p = ctx->read_word(PSX_TCB_CURRENT_PTR);
    if (p)
        ctx->write_word(p, tcb);
}

extern "C" uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb)
{
    // An address that is no control block yields 0 without its status being read.
    return tcb_valid(ctx, tcb) ? ctx->read_word(tcb + kTcbStatus) : 0;
}

// Rejects only these two values; any other address passes, whether or not code exists there.
extern "C" int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }

extern "C" HostThreadSlot* psx_find_host_thread(uint32_t tcb)
{
    for (HostThreadSlot& s : s_host_threads)
        if (s.in_use && s.tcb == tcb)
            return &s;
    return nullptr;
}

extern "C" HostThreadSlot* psx_alloc_host_thread(void)
{
    for (HostThreadSlot& s : s_host_threads)
        if (!s.in_use) {
            // The slot is wiped so that no fiber, return target or restart mark of an earlier use
            // shows through.
            s = {};
            s.in_use = 1;
            return &s;
        }
    trap_crash("BIOS thread fiber table full");
}

extern "C" void psx_thread_fiber_entry(void* param)
{
    HostThreadSlot* slot = static_cast<HostThreadSlot*>(param);
    CPUState* ctx = slot->ctx;
    psx_sched_set_current_tcb(ctx, slot->tcb);
    // The registers were already loaded before the switch; loading them again yields the resume
    // address.
    const uint32_t pc = restore_tcb(ctx, slot->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = PSX_PC0_NORMAL;
    if (pc)
        psx_dispatch(ctx, pc);
    // The guest code has run to its end, so this stack cannot be continued and the next switch to
    // the thread must create a new fiber.
    slot->restart = 1;
    if (slot->return_fiber) {
        // The thread being returned to gets its registers and the current-thread cell before its
        // fiber wakes.
        if (tcb_valid(ctx, slot->return_tcb)) {
            psx_sched_set_current_tcb(ctx, slot->return_tcb);
            psx_restore_context_from_tcb(ctx, slot->return_tcb);
        }
        psx_fiber_switch(slot->return_fiber);
        take_pending_scheduler_jump();
    }
    // The entry function of a fiber has no caller to return to, so arriving here is fatal.
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

extern "C" HostFiber* psx_fiber_convert_thread(void) { return host_fiber_convert_thread(); }
extern "C" HostFiber* psx_fiber_current(void) { return host_fiber_current(); }

extern "C" HostFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* param)
{
    return host_fiber_create(stack_bytes, entry, param);
}

extern "C" void psx_fiber_switch(HostFiber* fiber) { host_fiber_switch(fiber); }

extern "C" void psx_fiber_destroy(HostFiber* fiber)
{
    if (fiber)
        host_fiber_destroy(fiber);
}

extern "C" size_t psx_fiber_stack_bytes(void)
{
    static PsxEnvSwitch s_stack_kb{"PSX_FIBER_STACK_KB", [](const char* v) -> int64_t {
                                       if (!v || !*v)
                                           return 1024;
                                       const int kb = std::atoi(v);
                                       // Values below 257 give 256, including text that atoi reads
                                       // as 0; "512" gives 512, or 524288 bytes after the scaling
                                       // below.
                                       return kb < 257 ? 256 : kb;
                                   }};
    return size_t(psx_env_get(&s_stack_kb)) * 1024;
}
