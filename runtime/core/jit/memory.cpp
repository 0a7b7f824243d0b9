// Loads and stores made in line: their guards and address tests, load timing, and runs of
// stores and loads through one base register.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

void BodyEmitter::store_guards(bool guards_known, Xbyak::Label& call)
{
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    const auto guards_test = [this, &call, guards] {
        cmp(qword[global(&g_overlay_flush_pending_cycles, rcx)], 0);
        jne(call, T_NEAR);
        const void* const flags[] = {&g_psx_render_pass_active, &g_ls_mode,         &g_ds_recording,
                                     &g_psx_track_last_store,   &g_psx_ram_store_watchers, &g_dma_exec_depth,
                                     &g_host_store_depth};
        xor_(edx, edx);
        for (const void* f : flags) {
            or_(edx, dword[global(f, rcx)]);
        }
        jne(call, T_NEAR);
        Xbyak::Label no_sr;
        mov(rcx, qword[global(guards.sr, rcx)]);
        test(rcx, rcx);
        je(no_sr);
        test(dword[rcx], guards.sr_isolate);
        jne(call, T_NEAR);
        L(no_sr);
        mov(guarded(), 1);
    };
    // Tested again only after a call out, which clears guarded().
    tests_unless(guards_known, guarded(), guards_test);
}

void BodyEmitter::run_address(uint32_t rs, uint32_t low, uint32_t span, uint32_t align, Xbyak::Label& apart)
{
    mov(eax, gpr(rs));
    if (low)
        add(eax, low);
    if (align > 1) {
        test(al, uint8_t(align - 1));
        jne(apart, T_NEAR);
    }
    if (span) {
        lea(edx, ptr[rax + span]);
        xor_(edx, eax);
        cmp(edx, (1u << PSX_PAGE_SHIFT) - 1);
        ja(apart, T_NEAR);
    }
}

void BodyEmitter::ram_address_test(Xbyak::Label& out, const Xbyak::Reg32& a)
{
    cmp(a, 0xC0000000u);
    jae(out, T_NEAR);
    and_(a, 0x1FFFFFFF);
    cmp(a, 0x800000);
    jae(out, T_NEAR);
}

void BodyEmitter::store_bus_test(uint32_t size, Xbyak::Label& out)
{
    PsxWriteFn bus = size == 4 ? psx_write_word : size == 2 ? psx_write_half : psx_write_byte;
    const size_t bus_at = size == 4   ? offsetof(CPUState, write_word)
                          : size == 2 ? offsetof(CPUState, write_half)
                                      : offsetof(CPUState, write_byte);
    mov(rcx, reinterpret_cast<uintptr_t>(bus));
    cmp(qword[ctx_ + bus_at], rcx);
    jne(out, T_NEAR);
}

void BodyEmitter::store_page_test(Xbyak::Label& out)
{
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    mov(esi, eax);
    shr(esi, PSX_PAGE_SHIFT);
    mov(edi, esi);
    shr(edi, 5);
    mov(edx, dword[global(g_dirty_ram_store_watch_pages, rcx) + rdi * 4]);
    bt(edx, esi);
    jc(out, T_NEAR);
    mov(edx, dword[global(g_dirty_ram_exec_page_bitmap, rcx) + rdi * 4]);
    bt(edx, esi);
}

void BodyEmitter::store_look(const InterpBlock& b, Xbyak::Label& changed)
{
    Xbyak::Label& back = label();
    cmp(called(), 0);
    jne(cold([this, &b, &changed, &back] {
            mov(ecx, dword[global(dirty_ram_exec_clear_gen_of(b.pc), rcx)]);
            cmp(ecx, dword[run_ + offsetof(JitRun, covered_gen)]);
            jne(changed, T_NEAR);
            mov(ecx, dword[global(&b.icache_gen, rcx)]);
            cmp(ecx, dword[global(&g_psx_icache_gen, rdx)]);
            jne(changed, T_NEAR);
            jmp(back, T_NEAR);
        }),
        T_NEAR);
    L(back);
}

void BodyEmitter::ram_store(const InterpBlock& b, uint32_t i, Xbyak::Label& call, bool guards_known, bool in_slot)
{
    const uint32_t w = b.insn[i].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t size = op == 0x2B ? 4 : op == 0x29 ? 2 : 1;
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    // The same tests as the bus's quick RAM store: the context's bus is the guest bus, no hook,
    // recording, render pass or tracking is on, the cache is not isolated, and neither the page
    // (watched, or holding marked code: such a store may rewrite code and is the interpreter's)
    // nor the word is one whose writers are seen.
    if (!in_slot)
        store_look(b, call);
    mov(eax, gpr(rs));
    if (simm(w))
        add(eax, simm(w));
    if (size > 1) {
        test(al, uint8_t(size - 1));
        jne(call, T_NEAR);  // the address error
    }
    ram_address_test(call);
    store_bus_test(size, call);
    store_guards(guards_known, call);
    // A page holding marked code that nobody else follows: the store drops its marks (the
    // interpreter's store when it may write this block's own words).
    store_page_test(call);
    if (in_slot) {
        // Nothing of the block runs after its slot to be marked again.
        jc(call, T_NEAR);
    } else {
        Xbyak::Label& unmarked = label();
        jc(cold([this, &call, &unmarked, i] {
               mov(dword[rsp + 8], eax);
               mov(rdi, run_);
               mov(esi, i);
               mov(edx, eax);
               end_epoch();  // the marks of a page are dropped
               call_only(reinterpret_cast<const void*>(&jit_store_drop));
               test(eax, eax);
               jne(call, T_NEAR);
               mov(eax, dword[rsp + 8]);
               mov(esi, eax);
               shr(esi, PSX_PAGE_SHIFT);
               jmp(unmarked, T_NEAR);
           }),
           T_NEAR);
        L(unmarked);
    }
    mov(edx, gpr(rt));
    if (size == 4) {
        cmp(eax, guards.traced_word);
        je(call, T_NEAR);
        cmp(edx, guards.traced_value);
        je(call, T_NEAR);
    }
    // An aligned store stays on its page: one page note.
    mov(byte[global(g_psx_ram_page_written, rcx) + rsi], 1);
    add(qword[global(&g_guest_store_count, rcx)], 1);
    mov(dword[global(&g_debug_last_store_pc, rcx)], b.pc + 4 * i);
    mov(rcx, qword[global(&g_psx_ram, rcx)]);
    switch (size) {
    case 1: mov(byte[rcx + rax], dl); break;
    case 2: mov(word[rcx + rax], dx); break;
    default: mov(dword[rcx + rax], edx); break;
    }
    add(qword[insns()], 1);
    if (pgxp_)
        pgxp_store(w);
}

void BodyEmitter::call_load(const InterpBlock& b, uint32_t i, Xbyak::Label& out)
{
    if (pgxp_ || (b.insn[i].word >> 26) != 0x23) {
        call_word(i, out);
        return;
    }
    mov(rdi, run_);
    mov(esi, i);
    // A quiet load counts as a call that only reads.
    Xbyak::Label& quiet = label();
    call_only(reinterpret_cast<const void*>(&jit_call_load_word));
    test(eax, kLoadQuiet);
    jne(quiet, T_NEAR);
    note_called();
    L(quiet);
    and_(eax, ~kLoadQuiet);
    jne(out, T_NEAR);
}

void BodyEmitter::ram_load(const InterpBlock& b, uint32_t i, Xbyak::Label& slow, Xbyak::Label& leave, bool after,
                           bool before, bool r0_zeroed)
{
    // Only in-line loads set known(): with none before this one it reads as clear.
    known_read_ = after;
    const uint32_t w = b.insn[i].word, op = w >> 26, rs = rs_of(w), rt = rt_of(w);
    const uint32_t size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
    // Bytes take the bus's charge, which flushes the batch: theirs is the full timing.
    const bool chained = size > 1 && i > 0 && load_in_line(b.insn[i - 1].word);
    Xbyak::Label &loaded = label(), &located = label();
    // The read after the full timing or none: the chained timing's read falls through to `loaded`.
    const auto read_located = [this, &loaded] {
        mov(eax, dword[rsp + 8]);
        test(eax, eax);
        js(cold([this, &loaded] {
               and_(eax, PSX_SCRATCHPAD_SIZE - 1);
               mov(rcx, reinterpret_cast<uintptr_t>(memory_get_scratchpad_ptr()));
               jmp(loaded, T_NEAR);
           }),
           T_NEAR);
        mov(rcx, qword[global(&g_psx_ram, rcx)]);
    };
    Xbyak::Label& read = chained ? cold([this, read_located, &loaded] {
        read_located();
        jmp(loaded, T_NEAR);
    })
                                 : label();
    mov(eax, gpr(rs));
    if (simm(w))
        add(eax, simm(w));
    if (size > 1) {
        test(al, uint8_t(size - 1));
        jne(slow, T_NEAR);  // the address error
    }
    // Only a call out turns a switch on, and it clears known().
    tests_unless(after, known(), [this, &slow, size] { load_switches(slow, size); });
    // Words and halfwords read RAM through any segment as the cycle model's RAM path does; the bus
    // reads nothing through the third kernel segment, which the byte path and the scratchpad use.
    mov(edx, eax);
    and_(eax, 0x1FFFFFFF);
    cmp(eax, PSX_CYC_RAM_PHYS_END);
    // The scratchpad: any aligned access stays inside it; its reads wait for nothing.
    jae(cold([this, &slow, &located] {
            cmp(edx, 0xC0000000u);
            jae(slow, T_NEAR);
            sub(eax, PSX_SCRATCHPAD_BASE);
            cmp(eax, PSX_SCRATCHPAD_SIZE);
            jae(slow, T_NEAR);
            or_(eax, kScratchBit);
            jmp(located, T_NEAR);
        }),
        T_NEAR);
    if (size == 1) {
        cmp(edx, 0xC0000000u);
        jae(slow, T_NEAR);
    }
    // The mask is the RAM size less one: an aligned access stays inside it.
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    L(located);
    mov(dword[rsp + 8], eax);
    mov(load_called(), 0);
    mov(edx, dword[global(&g_psx_load_delay, rcx)]);
    test(edx, edx);
    js(slow, T_NEAR);  // not yet decided
    // No timing: the step's form is whatever it was (the interpreter asks again).
    je(cold([this, &read] {
           mov(rdi, ctx_);
           call_only(reinterpret_cast<const void*>(&interp_cyc_quiet));
           mov(byte[run_ + offsetof(JitRun, quiet)], al);
           jmp(read, T_NEAR);
       }),
       T_NEAR);
    if (chained) {
        // The full timing when the short one does not apply.
        const bool known_read = known_read_;
        chained_load_timing(rs, rt, rt_of(b.insn[i - 1].word), cold([this, &read, rs, rt, size, known_read] {
                                const bool was = known_read_;
                                known_read_ = known_read;
                                load_timing(rs, rt, size);
                                jmp(read, T_NEAR);
                                known_read_ = was;
                            }));
    } else {
        load_timing(rs, rt, size);
        L(read);
        read_located();
    }
    L(loaded);
    switch (op) {
    case 0x20: movsx(edx, byte[rcx + rax]); break;
    case 0x24: movzx(edx, byte[rcx + rax]); break;
    case 0x21: movsx(edx, word[rcx + rax]); break;
    case 0x25: movzx(edx, word[rcx + rax]); break;
    default: mov(edx, dword[rcx + rax]); break;
    }
    if (rt)
        mov(gpr(rt), edx);
    if (!r0_zeroed)
        mov(gpr(0), 0);
    add(qword[insns()], 1);
    if (pgxp_)
        pgxp_load(w);

    // The block loop's look after the word: marks, cache tags, rewritten words. Only a call out
    // of the code can change them, so none since they were last found as entered leaves them be.
    Xbyak::Label &seen = label(), &same_time = label();
    // After a call: the marks and tags as entered, and no word rewritten as guest time moved.
    const auto changed = [this, &b, i, &leave, &same_time] {
        mov(eax, dword[global(dirty_ram_exec_clear_gen_of(b.pc), rax)]);
        cmp(eax, dword[run_ + offsetof(JitRun, covered_gen)]);
        jne(leave, T_NEAR);
        mov(eax, dword[global(&b.icache_gen, rax)]);
        cmp(eax, dword[global(&g_psx_icache_gen, rcx)]);
        jne(leave, T_NEAR);
        // Rewritten words: only a device serviced by a charge's call, as guest time moved, can have.
        cmp(load_called(), 0);
        je(same_time, T_NEAR);
        mov(rax, qword[global(&psx_cycle_count, rax)]);
        cmp(rax, qword[rsp]);
        je(same_time, T_NEAR);
        mov(rdi, run_);
        mov(esi, i);
        call_only(reinterpret_cast<const void*>(&jit_load_after));
        test(eax, eax);
        jne(leave, T_NEAR);
    };
    // What only a call out can change found as the next in-line loads want it: they skip it.
    const auto known_again = [this, before, &seen] {
        if (before) {
            load_switches(seen, 0);
            charge_switches(seen);
            mov(known(), 1);
        }
    };
    if (after) {
        // An earlier load found it all as entered, and nothing was called since.
        cmp(known(), 0);
        je(cold([this, changed, known_again, &same_time, &seen] {
               cmp(called(), 0);
               je(same_time, T_NEAR);
               changed();
               L(same_time);
               known_again();
               jmp(seen, T_NEAR);
           }),
           T_NEAR);
    } else {
        // Nothing called since the body was entered: they are as the entry found them.
        cmp(called(), 0);
        jne(cold([this, changed, &same_time] {
                changed();
                jmp(same_time, T_NEAR);
            }),
            T_NEAR);
        L(same_time);
        known_again();
    }
    L(seen);
    known_read_ = false;
}

void BodyEmitter::load_timing(uint32_t rs, uint32_t rt, uint32_t size)
{
    Xbyak::Label fetched;
    Xbyak::Label& timed = label();
    Xbyak::Label& scratch_timing = cold([this, &timed] {
        mov(dword[ctx_ + kLdAbsorb], 0);
        jmp(timed, T_NEAR);
    });
    // The time before the charges, for the look after the load (only charges can move it).
    mov(rax, qword[global(&psx_cycle_count, rax)]);
    mov(qword[rsp], rax);
    // The load's timing: the fetch draws on the last load's credit, the register read ends its
    // overlap, the pending load commits, then the region's cost.
    movzx(eax, byte[ctx_ + kWhich]);
    cmp(byte[ctx_ + rax + kAbsorb], 0);
    Xbyak::Label charge_fetch;
    je(charge_fetch, T_NEAR);
    dec(byte[ctx_ + rax + kAbsorb]);
    jmp(fetched, T_NEAR);
    L(charge_fetch);
    mov(edi, 1);
    charge_small();
    L(fetched);
    if (rs)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    movzx(eax, byte[ctx_ + kLdWhich]);
    xor_(ecx, ecx);
    cmp(eax, rt);
    cmove(eax, ecx);
    mov(edx, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + rax + kAbsorb], dl);
    mov(byte[ctx_ + kFudge], al);
    mov(ecx, eax);
    and_(ecx, 31);
    movzx(edx, byte[ctx_ + kWhich]);
    or_(edx, ecx);
    mov(byte[ctx_ + rdx + kAbsorb], 0);
    mov(byte[ctx_ + kWhich], 0);
    test(byte[rsp + 11], uint8_t(kScratchBit >> 24));
    jne(scratch_timing, T_NEAR);
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    mov(edi, PSX_CYC_RAM_LOAD_COST);
    mov(esi, PSX_CYC_RAM_LOAD_COST + PSX_CYC_FUDGE);
    cmp(eax, PSX_LD_NONE);
    cmove(edi, esi);
    mov(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    // The batched RAM path of words and halfwords, the bus's charge of bytes.
    if (size == 1)
        cpu_charge();
    else
        charge_small();
    L(timed);
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    // The load pending in ld_which makes the next step a full one.
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
}

void BodyEmitter::chained_load_timing(uint32_t rs, uint32_t rt, uint32_t prev, Xbyak::Label& apart)
{
    // A timed load leaves no fetch credit chosen and its own register pending: then the commit's
    // slot is known here, the commit clears its credit at once, the charge has no fudge, and with
    // no credit in slot 0 the fetch's cycle and the load's cost go onto the batch together.
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    test(byte[rsp + 11], 0x80);  // the scratchpad (see ram_load)
    jne(apart, T_NEAR);
    onto_running_batch(1 + PSX_CYC_RAM_LOAD_COST, known_read_, apart);
    mov(dword[batch_], ecx);
    const uint32_t t = prev == rt ? 0 : prev;
    if (rs && rs != t)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    if (t)
        mov(byte[ctx_ + kAbsorb + t], 0);
    mov(byte[ctx_ + kFudge], uint8_t(t));
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
    mov(eax, dword[rsp + 8]);
    mov(rcx, qword[global(&g_psx_ram, rcx)]);
}

BodyEmitter::StoreRun BodyEmitter::store_run(const InterpBlock& b, uint32_t i, uint32_t body) const
{
    StoreRun run;
    const uint32_t rs = rs_of(b.insn[i].word);
    int32_t low = 0, high = 0;
    uint32_t align = 1, sizes = 0, n = 0;
    const auto size_of = [](uint32_t w) { return (w >> 26) == 0x2B ? 4u : (w >> 26) == 0x29 ? 2u : 1u; };
    for (uint32_t k = i; k < body; ++k) {
        const uint32_t w = b.insn[k].word;
        if (!ram_store_in_line(w) || rs_of(w) != rs)
            break;
        const int32_t lo = n ? std::min(low, simm(w)) : simm(w), hi = n ? std::max(high, simm(w)) : simm(w);
        if (hi - lo >= int32_t(1u << PSX_PAGE_SHIFT))
            break;
        bool aligned = true;
        for (uint32_t j = i; j <= k; ++j)
            aligned = aligned && uint32_t(simm(b.insn[j].word) - lo) % size_of(b.insn[j].word) == 0;
        if (!aligned)
            break;
        low = lo, high = hi, align = std::max(align, size_of(w)), sizes |= size_of(w);
        ++n;
    }
    if (n >= 2)
        run = {i, n, uint32_t(low), uint32_t(high - low), align, sizes};
    return run;
}

void BodyEmitter::store_run_close(const InterpBlock& b, const StoreRun& run, uint32_t k)
{
    const uint32_t done = k - run.from;
    if (k < run.from + run.n)
        sub(ecx, run.n - done);
    mov(dword[batch_], ecx);
    mov(byte[global(g_psx_ram_page_written, rcx) + rsi], 1);
    add(qword[global(&g_guest_store_count, rcx)], done);
    mov(dword[global(&g_debug_last_store_pc, rcx)], b.pc + 4 * (k - 1));
    add(qword[insns()], done);
}

void BodyEmitter::store_run_roll(const InterpBlock& b, const StoreRun& run, Xbyak::Label& apart, Xbyak::Label& back)
{
    // The steps are unit charges: from a batch b under limit L the first L - b fill it and roll it
    // onto the count with them, the r = b + n - L left begin the next batch, which holds them while
    // r stays below its limit. A word's store whose value is the traced one leaves the run after it
    // rolled: such a run is its words' own code from the start. Uses edx, edi, r8 and the full
    // charge's switch tests; eax is kept in edi meanwhile.
    Xbyak::Label begin, begun;
    mov(edi, eax);
    charge_switches(apart);
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    for (uint32_t k = run.from; k < run.from + run.n; ++k)
        if ((b.insn[k].word >> 26) == 0x2B) {
            cmp(gpr(rt_of(b.insn[k].word)), guards.traced_value);
            je(apart, T_NEAR);
        }
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    test(ecx, ecx);
    jne(begin, T_NEAR);
    mov(ecx, run.n);  // no batch running: all of them begin one
    jmp(begun, T_NEAR);
    L(begin);
    mov(r8d, dword[limit()]);
    mov(eax, ecx);
    sub(eax, run.n);
    cmp(eax, r8d);
    jae(apart, T_NEAR);  // a batch at its limit already (left by deferred charges)
    add(rdx, r8);
    cmp(rdx, qword[global(&psx_next_service_cycle, rax)]);
    jae(apart, T_NEAR);
    sub(ecx, r8d);
    jne(begun, T_NEAR);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    mov(dword[limit()], 0);
    mov(eax, edi);
    jmp(back, T_NEAR);
    // ecx cycles begin a batch at the count in rdx.
    L(begun);
    mov(r8, qword[global(&psx_next_service_cycle, rax)]);
    sub(r8, rdx);
    jbe(apart, T_NEAR);
    batch_limit(eax, r8);
    cmp(ecx, eax);
    jae(apart, T_NEAR);
    mov(dword[limit()], eax);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    mov(eax, edi);
    jmp(back, T_NEAR);
}

void BodyEmitter::emit_store_run(const InterpBlock& b, const StoreRun& run, bool guards_known, bool r0_zeroed,
                                 std::vector<Xbyak::Label>& outs)
{
    const uint32_t end = run.from + run.n, rs = rs_of(b.insn[run.from].word);
    const PsxRamStoreGuards guards = psx_ram_store_guards();
    Xbyak::Label& done = label();
    std::vector<Xbyak::Label*> own(run.n);
    for (uint32_t k = 0; k < run.n; ++k)
        own[k] = &label();
    Xbyak::Label& apart = *own[0];
    store_look(b, apart);
    // The steps: quiet ones, all onto the running batch.
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    je(apart, T_NEAR);
    // The tests of ram_store for every word at once: the addresses in RAM on one page, aligned.
    run_address(rs, run.low, run.span, run.align, apart);
    ram_address_test(apart);
    for (uint32_t size : {1u, 2u, 4u})
        if (run.sizes & size)
            store_bus_test(size, apart);
    store_guards(guards_known, apart);
    store_page_test(apart);
    jc(apart, T_NEAR);  // marked code: its marks are dropped word by word
    if (run.sizes & 4) {
        mov(edx, guards.traced_word);
        sub(edx, eax);
        cmp(edx, run.span);
        jbe(apart, T_NEAR);
    }
    Xbyak::Label& batched = label();
    Xbyak::Label& roll = cold([this, &b, run, &apart, &batched] { store_run_roll(b, run, apart, batched); });
    mov(ecx, dword[batch_]);
    test(ecx, ecx);
    je(roll, T_NEAR);
    add(ecx, run.n);
    jc(apart, T_NEAR);
    cmp(ecx, dword[limit()]);
    jae(roll, T_NEAR);
    L(batched);
    mov(rdi, qword[global(&g_psx_ram, rdi)]);
    add(rdi, rax);
    for (uint32_t k = run.from; k < end; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26;
        const Xbyak::RegExp at = rdi + int32_t(simm(w) - int32_t(run.low));
        mov(edx, gpr(rt_of(w)));
        if (op == 0x2B) {
            cmp(edx, guards.traced_value);
            je(k == run.from ? apart : cold([this, &b, run, k, own] {
                store_run_close(b, run, k);
                if (pgxp_)
                    store_run_shadows(b, run, k);
                jmp(*own[k - run.from], T_NEAR);
            }), T_NEAR);
        }
        switch (op) {
        case 0x28: mov(byte[at], dl); break;
        case 0x29: mov(word[at], dx); break;
        default: mov(dword[at], edx); break;
        }
    }
    store_run_close(b, run, end);
    if (pgxp_)
        store_run_shadows(b, run, end);
    L(done);
    // The words' own code, as the body makes a store in line.
    cold([this, &b, run, guards_known, r0_zeroed, &outs, end, &done, own] {
        for (uint32_t k = run.from; k < end; ++k) {
            Xbyak::Label &slow = label(), &back = label(), &call = label(), &stored = label();
            L(*own[k - run.from]);
            if (store_entry_[k])
                L(*store_entry_[k]);
            quiet_step(slow);
            L(back);
            ram_store(b, k, call, guards_known || k > run.from);
            L(stored);
            jmp(k + 1 == end ? done : *own[k + 1 - run.from], T_NEAR);
            L(slow);
            Xbyak::Label step_call;
            stub_step(b, k, back, step_call);
            L(step_call);
            mov(rdi, run_);
            mov(esi, k);
            call_step(reinterpret_cast<const void*>(&jit_store_step));
            jmp(back, T_NEAR);
            // Not a plain RAM store: the interpreter's store and the block loop's look after it.
            L(call);
            mov(rdi, run_);
            mov(esi, k);
            call_fn(reinterpret_cast<const void*>(&jit_store));
            test(eax, eax);
            jne(outs[k], T_NEAR);
            if (r0_zeroed)
                mov(gpr(0), 0);  // as the code after the store takes it
            jmp(stored, T_NEAR);
        }
    });
}

BodyEmitter::LoadRun BodyEmitter::load_run(const InterpBlock& b, uint32_t i, uint32_t body) const
{
    LoadRun run;
    if (i == 0 || !load_in_line(b.insn[i - 1].word))
        return run;
    const uint32_t rs = rs_of(b.insn[i].word);
    int32_t low = 0, high = 0;
    uint32_t align = 1, n = 0;
    for (uint32_t k = i; k < body; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26;
        const uint32_t size = op == 0x23 ? 4 : (op & 3) == 1 ? 2 : 1;
        if (!inline_load(w) || size == 1 || rs_of(w) != rs)
            break;
        // With the hooks the words' shadows are made after the run from their registers and the
        // base: none may write the base or a register another word of the run writes.
        if (pgxp_ && (rt_of(w) == rs || std::any_of(b.insn + i, b.insn + k, [w](const InterpBlockInsn& d) {
                          return rt_of(d.word) == rt_of(w);
                      })))
            break;
        const int32_t lo = n ? std::min(low, simm(w)) : simm(w), hi = n ? std::max(high, simm(w)) : simm(w);
        // One page for all of them, and each aligned when the lowest address is to the largest size.
        if (hi - lo >= int32_t(1u << PSX_PAGE_SHIFT))
            break;
        bool aligned = true;
        for (uint32_t j = i; j <= k; ++j) {
            const uint32_t wj = b.insn[j].word, sj = (wj >> 26) == 0x23 ? 4 : 2;
            aligned = aligned && uint32_t(simm(wj) - lo) % sj == 0;
        }
        if (!aligned)
            break;
        low = lo, high = hi, align = std::max(align, size);
        ++n;
        if (rt_of(w) == rs)
            break;  // the base changes: the run ends with this word
    }
    if (n >= 2)
        run = {i, n, uint32_t(low), uint32_t(high - low), align};
    return run;
}

void BodyEmitter::load_run_test(const InterpBlock& b, const LoadRun& run, uint32_t m, Xbyak::Label& apart)
{
    const uint32_t rs = rs_of(b.insn[run.from].word);
    // As the chained timing of word m finds them: the load switches and charge switches off and the
    // looks after loads passing (known(): nothing called since), timing on, no fetch slot chosen,
    // the last load pending and no credit in slot 0.
    cmp(known(), 0);
    je(apart, T_NEAR);
    cmp(dword[global(&g_psx_load_delay, rcx)], 0);
    jle(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(rt_of(b.insn[m - 1].word)));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    // Every word's address in RAM on the page of the lowest, aligned.
    run_address(rs, run.low, run.span, run.align, apart);
    and_(eax, 0x1FFFFFFF);
    cmp(eax, PSX_CYC_RAM_PHYS_END);
    jae(apart, T_NEAR);
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
    mov(rsi, qword[global(&g_psx_ram, rsi)]);
    add(rsi, rax);
    // Word m's cycles onto the running batch; at the run's first word, rolled with it when they
    // do not fit. (Further on the words' own code has just charged: rolls there do not pay.)
    Xbyak::Label& batched = label();
    Xbyak::Label& roll = m > run.from ? apart : cold([this, &b, run, m, &apart, &batched] {
        load_run_roll(b, run, m, false, apart, batched);
    });
    mov(ecx, dword[batch_]);
    test(ecx, ecx);
    je(m > run.from ? apart : cold([this, &roll] {
           mov(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
           jmp(roll, T_NEAR);
       }),
       T_NEAR);
    add(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
    mov(r8d, dword[limit()]);
    cmp(ecx, r8d);
    jae(roll, T_NEAR);
    L(batched);
    // What every word's timing writes alike, and the base's overlap ended by word m's read.
    mov(byte[run_ + offsetof(JitRun, quiet)], 0);
    mov(load_called(), 0);
    mov(dword[ctx_ + kLdAbsorb], PSX_CYC_RAM_LOAD_COST);
    if (rs)
        mov(byte[ctx_ + kAbsorb + rs], 0);
    if (m > run.from)
        sub(qword[insns()], m - run.from);  // load_run_close counts from the run's first word
}

void BodyEmitter::load_run_close(const InterpBlock& b, const LoadRun& run, uint32_t k)
{
    const uint32_t prev = rt_of(b.insn[k - 2].word), rt = rt_of(b.insn[k - 1].word);
    mov(dword[batch_], ecx);
    mov(byte[ctx_ + kFudge], uint8_t(prev == rt ? 0 : prev));
    mov(byte[ctx_ + kLdWhich], uint8_t(rt));
    add(qword[insns()], k - run.from);
}

void BodyEmitter::load_run_roll(const InterpBlock& b, const LoadRun& run, uint32_t k, bool close, Xbyak::Label& own,
                                Xbyak::Label& read)
{
    // Word k's charges as its own code makes them when they reach no deadline: the fetch's cycle,
    // then the load's cost, each onto the batch or rolling it onto the count, a new batch begun
    // under the next deadline. Anything else is word k's own code from the state the words before
    // leave.
    constexpr uint32_t kWord = 1 + PSX_CYC_RAM_LOAD_COST;
    Xbyak::Label fresh, fetch_rolls, own_code;
    sub(ecx, kWord);
    test(ecx, ecx);
    je(fresh, T_NEAR);
    lea(eax, ptr[rcx + 1]);
    cmp(eax, r8d);
    jae(fetch_rolls, T_NEAR);
    // The fetch fits; the cost rolls the batch with both onto the count.
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    lea(rdx, ptr[rdx + rcx + kWord]);
    cmp(rdx, qword[global(&psx_next_service_cycle, rax)]);
    jae(own_code, T_NEAR);
    mov(qword[global(&psx_cycle_count, rax)], rdx);
    xor_(ecx, ecx);
    if (k + 1 < run.from + run.n) {
        // The next word's fetch would begin a batch under the limit the deadline gives now.
        mov(rax, qword[global(&psx_next_service_cycle, rax)]);
        sub(rax, rdx);
        batch_limit(r8d, rax);
    } else {
        xor_(r8d, r8d);
    }
    mov(dword[limit()], r8d);
    jmp(read, T_NEAR);
    // The fetch rolls the batch onto the count; the cost begins the next batch.
    L(fetch_rolls);
    mov(rdx, qword[global(&psx_cycle_count, rdx)]);
    lea(rdx, ptr[rdx + rcx + 1]);
    mov(rax, qword[global(&psx_next_service_cycle, rax)]);
    sub(rax, rdx);
    jbe(own_code, T_NEAR);
    cmp(rax, PSX_CYC_RAM_LOAD_COST);
    jbe(own_code, T_NEAR);
    mov(qword[global(&psx_cycle_count, r8)], rdx);
    mov(ecx, PSX_CYC_RAM_LOAD_COST);
    Xbyak::Label limited;
    L(limited);
    batch_limit(r8d, rax);
    mov(dword[limit()], r8d);
    jmp(read, T_NEAR);
    // No batch running (the word before rolled it): the fetch begins one, the cost goes onto it.
    L(fresh);
    mov(rax, qword[global(&psx_next_service_cycle, rax)]);
    sub(rax, qword[global(&psx_cycle_count, rdx)]);
    jbe(own_code, T_NEAR);
    cmp(rax, kWord);
    jbe(own_code, T_NEAR);
    mov(ecx, kWord);
    jmp(limited, T_NEAR);
    L(own_code);
    if (close) {
        // The word before rolled the batch: its own code begins the next one.
        Xbyak::Label running;
        test(ecx, ecx);
        jne(running, T_NEAR);
        mov(dword[limit()], 0);
        L(running);
        load_run_close(b, run, k);
        if (pgxp_)
            load_run_shadows(b, run, k);
    }
    jmp(own, T_NEAR);
}

void BodyEmitter::emit_load_run(const InterpBlock& b, const LoadRun& run, uint32_t loads_after,
                                std::vector<Xbyak::Label>& outs)
{
    const uint32_t end = run.from + run.n;
    Xbyak::Label& done = label();
    std::vector<Xbyak::Label*> own(run.n), going_on(run.n);
    for (uint32_t k = 0; k < run.n; ++k) {
        own[k] = &label();
        going_on[k] = &label();
    }
    load_run_test(b, run, run.from, *own[0]);
    for (uint32_t k = run.from; k < end; ++k) {
        const uint32_t w = b.insn[k].word, op = w >> 26, rt = rt_of(w), prev = rt_of(b.insn[k - 1].word);
        if (k > run.from) {
            add(ecx, 1 + PSX_CYC_RAM_LOAD_COST);
            cmp(ecx, r8d);
            jae(cold([this, &b, run, k, own, going_on] {
                    load_run_roll(b, run, k, true, *own[k - run.from], *going_on[k - run.from]);
                }),
                T_NEAR);
        }
        L(*going_on[k - run.from]);
        const Xbyak::RegExp at = rsi + int32_t(simm(w) - int32_t(run.low));
        switch (op) {
        case 0x21: movsx(edx, word[at]); break;
        case 0x25: movzx(edx, word[at]); break;
        default: mov(edx, dword[at]); break;
        }
        if (rt)
            mov(gpr(rt), edx);
        // The last load commits, and its credit is cleared at once.
        if (prev != rt && prev)
            mov(byte[ctx_ + kAbsorb + prev], 0);
    }
    load_run_close(b, run, end);
    if (pgxp_)
        load_run_shadows(b, run, end);
    L(done);
    // The words' own code, as an in-line load after another makes it; after each word the run is
    // tried again while two or more of its words are left.
    cold([this, &b, run, loads_after, &outs, end, &done, own, going_on] {
        for (uint32_t k = run.from; k < end; ++k) {
            Xbyak::Label &slow = label(), &leave = label(), &back = label();
            L(*own[k - run.from]);
            ram_load(b, k, slow, leave, true, loads_after + (end - 1 - k) > 0, true);
            L(back);
            Xbyak::Label& next = k + 1 == end ? done : *own[k + 1 - run.from];
            if (end - (k + 1) >= 2) {
                load_run_test(b, run, k + 1, next);
                jmp(*going_on[k + 1 - run.from], T_NEAR);
            } else {
                jmp(next, T_NEAR);
            }
            // Anything but a plain RAM load: the interpreter's step for the word.
            L(slow);
            call_load(b, k, outs[k]);
            jmp(back, T_NEAR);
            L(leave);
            mov(rdi, run_);
            call_fn(reinterpret_cast<const void*>(&jit_leave));
            epilogue_jump(k + 1);
        }
    });
}

void BodyEmitter::step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back)
{
    // The full step with what a timed load leaves (no fetch slot chosen, its register pending)
    // and no credit in slot 0: the fetch's cycle onto a running batch, the registers read lose
    // their overlap, the load commits into its own slot, which the fetches draw on next. Its
    // fudge is not PSX_LD_NONE, so the step's form stays the full one.
    Xbyak::Label& apart = label();
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb], 0);
    jne(apart, T_NEAR);
    onto_running_batch(1, true, apart);
    mov(dword[batch_], ecx);
    for (uint32_t deps = mask & ~1u & ~kInsnPure & ~(1u << prev), r = 0; deps; deps >>= 1, ++r)
        if (deps & 1)
            mov(byte[ctx_ + kAbsorb + r], 0);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + kAbsorb + prev], al);
    mov(byte[ctx_ + kFudge], uint8_t(prev));
    if (prev)
        mov(byte[ctx_ + kWhich], uint8_t(prev));
    mov(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jmp(back, T_NEAR);
    L(apart);
}

void BodyEmitter::later_step_after_load(uint32_t mask, uint32_t prev, Xbyak::Label& back)
{
    // The step after step_after_load's, nothing pending: the fetch draws on the load's slot,
    // which the fetches use until a load, or the fetch's cycle goes onto a running batch; the
    // registers read lose their overlap, the empty commit leaves the fudge PSX_LD_NONE, and the
    // step's form is looked at again as credit_body looks.
    Xbyak::Label& apart = label();
    Xbyak::Label charge, fetched;
    Xbyak::Label& loud = label();
    cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kWhich], uint8_t(prev));
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kLdWhich], PSX_LD_NONE);
    jne(apart, T_NEAR);
    cmp(byte[ctx_ + kAbsorb + prev], 0);
    je(charge, T_NEAR);
    dec(byte[ctx_ + kAbsorb + prev]);
    jmp(fetched, T_NEAR);
    L(charge);
    onto_running_batch(1, true, apart);
    mov(dword[batch_], ecx);
    L(fetched);
    for (uint32_t deps = mask & ~1u & ~kInsnPure, r = 0; deps; deps >>= 1, ++r)
        if (deps & 1)
            mov(byte[ctx_ + kAbsorb + r], 0);
    mov(eax, dword[ctx_ + kLdAbsorb]);
    mov(byte[ctx_ + kAbsorb + PSX_LD_NONE], al);
    mov(byte[ctx_ + kFudge], PSX_LD_NONE);
    charge_switches_unless_known(true, loud);
    quiet_without_credit(loud);
    L(loud);
    jmp(back, T_NEAR);
    L(apart);
}

}  // namespace psx_jit

#endif
