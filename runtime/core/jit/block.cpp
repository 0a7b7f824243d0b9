// A body's translation: its words in order, its closing transfer and delay slot.

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

void BodyEmitter::chain_rule_tail(Xbyak::Label& rule, Xbyak::Label& not_run)
{
    Xbyak::Label no_code;
    test(rax, rax);
    je(rule, T_NEAR);
    jmp(rax);
    L(rule);
    mov(byte[run_ + offsetof(JitRun, moved)], 1);  // jit_chain_next clears it going on
    mov(rdi, run_);
    call_fn(reinterpret_cast<const void*>(&jit_chain_next));
    test(rax, rax);
    je(no_code, T_NEAR);
    jmp(rax);
    L(no_code);
    cmp(byte[run_ + offsetof(JitRun, chained)], 0);
    je(not_run, T_NEAR);
}

void BodyEmitter::slot_in_line(const InterpBlock& b, uint32_t body, Xbyak::Label& call, bool guards_known)
{
    const uint32_t sw = b.insn[body + 1].word;
    Xbyak::Label& back = label();
    quiet_step(cold([this, &b, body, &back] {
        Xbyak::Label step_call;
        stub_step(b, body + 1, back, step_call);
        L(step_call);
        mov(rdi, run_);
        call_step(reinterpret_cast<const void*>(&jit_slot_step));
        jmp(back, T_NEAR);
    }));
    L(back);
    if (b.insn[body + 1].mask & kInsnPure) {
        alu(sw, true);
        add(qword[insns()], 1);
    } else {
        ram_store(b, body + 1, call, guards_known, true);
    }
    mov(eax, dword[rsp + 8]);
    mov(dword[ctx_ + offsetof(CPUState, pc)], eax);
    jmp(moved_, T_NEAR);
}

void BodyEmitter::transfer_whole(const InterpBlock& b, uint32_t body, uint32_t how)
{
    const void* const fn = reinterpret_cast<const void*>(&jit_transfer);
    mov(rdi, run_);
    mov(esi, how);
    if (!(b.insn[body + 1].mask & kInsnPure)) {
        call_fn(fn);
        return;
    }
    // With the slot still the pure word decoded, a transfer whose steps left guest time as it was
    // ran nothing but its own and the slot's register effects: no call out, so the exit may take
    // the chain step's short form (which tests the target: it varies). Once time moved, devices
    // may have run.
    Xbyak::Label apart, done;
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
    jne(apart, T_NEAR);
    mov(rax, qword[global(&psx_cycle_count, rax)]);
    mov(qword[rsp], rax);
    call_only(fn);
    mov(rcx, qword[global(&psx_cycle_count, rcx)]);
    cmp(rcx, qword[rsp]);
    je(done, T_NEAR);
    note_called();
    jmp(done, T_NEAR);
    L(apart);
    call_fn(fn);
    L(done);
}

void BodyEmitter::transfer(const InterpBlock& b, uint32_t body, bool guards_known)
{
    const uint32_t w = b.insn[body].word, sw = b.insn[body + 1].word, op = w >> 26;
    const bool slot_pure = (b.insn[body + 1].mask & kInsnPure) != 0;
    Xbyak::Label not_run, whole, rest, result, out, credit, stepped;
    // The loop runs the transfer only with budget left after the body, and while it is the word
    // decoded (the transfer's own checks follow the interpreter's).
    mov(eax, dword[run_ + offsetof(JitRun, done)]);
    add(eax, body);
    cmp(eax, dword[run_ + offsetof(JitRun, budget)]);
    jae(not_run, T_NEAR);
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    cmp(dword[rax + 4 * body], w);
    jne(not_run, T_NEAR);
    // A JAL with a pure slot is made in line when the block loop would make the call in line.
    const bool jal_in_line = op == 0x03 && slot_pure;
    Xbyak::Label call_whole;
    // In a turn that set marks ahead the interpreter's whole step marks what it runs (a JR's slot
    // is not marked ahead) and looks at the cache lines.
    const auto whole_when_marking = [&](Xbyak::Label& to) {
        Xbyak::Label unmarked;
        mov(rax, qword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, block)]);
        cmp(rax, qword[run_ + offsetof(JitRun, block)]);
        jne(unmarked);
        mov(eax, dword[run_ + offsetof(JitRun, marks) + offsetof(JitMarks, done)]);
        cmp(eax, dword[run_ + offsetof(JitRun, done)]);
        je(to, T_NEAR);
        L(unmarked);
    };
    if (call_closes(b) && !jal_in_line) {
        transfer_whole(b, body, 2);
        cmp(eax, -1);
        je(not_run, T_NEAR);
        jmp(result, T_NEAR);
    } else if (op == 0 && !slot_pure) {
        // JR: the interpreter's whole step (its register target, address error and slot).
        jmp(whole, T_NEAR);
    } else {
        if (jal_in_line) {
            whole_when_marking(call_whole);
            mov(rdi, ctx_);
            mov(esi, b.pc + 4 * body);
            mov(edx, w);
            call_only(reinterpret_cast<const void*>(&interp_call_in_line));
            test(al, al);
            je(call_whole, T_NEAR);
        } else if (op == 0) {
            whole_when_marking(whole);
        }
        // Steps that drew on load credit leave the step's form to be looked at again.
        Xbyak::Label known;
        cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
        jne(known);
        look_again();
        L(known);
        if (slot_fused(b)) {
            // Two quiet steps run nothing that could rewrite the slot: it is looked at first and
            // both steps are made as one.
            Xbyak::Label one_by_one;
            mov(rax, qword[run_ + offsetof(JitRun, src)]);
            cmp(dword[rax + 4 * (body + 1)], sw);
            jne(one_by_one, T_NEAR);
            quiet_steps(2, one_by_one);
            fused_tail(b, body, body, true, 0);
            L(one_by_one);
        }
        quiet_step(credit);
        L(stepped);
    }
    if (branch_in_line(b) && op != 0 && (slot_pure || ram_store_in_line(sw))) {
        // The slot as fetched after the step: when it is still the word decoded, in line (a store
        // as the body's are, so that the exit counts as calling nothing). The branch's next pc is
        // read before the slot runs.
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * (body + 1)], sw);
        jne(rest, T_NEAR);
        branch_next(b, body);
        Xbyak::Label& slot_store = label();
        slot_in_line(b, body, slot_store, guards_known);
        if (!slot_pure) {
            // Anything but a plain RAM store is the interpreter's.
            L(slot_store);
            mov(rdi, run_);
            mov(esi, dword[rsp + 8]);
            call_fn(reinterpret_cast<const void*>(&jit_slot_store));
            jmp(result, T_NEAR);
        }
    } else if (op == 0 && slot_pure) {
        // The target is read before the slot runs; a misaligned one (the JR's own address error)
        // or a slot rewritten is the interpreter's.
        Xbyak::Label jr_rest, unused;
        mov(eax, gpr(rs_of(w)));
        test(al, 3);
        jne(jr_rest, T_NEAR);
        mov(rcx, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rcx + 4 * (body + 1)], sw);
        jne(jr_rest, T_NEAR);
        mov(dword[rsp + 8], eax);
        slot_in_line(b, body, unused, false);
        L(jr_rest);
        mov(rdi, run_);
        mov(esi, 3);
        call_fn(reinterpret_cast<const void*>(&jit_transfer));
        jmp(result, T_NEAR);
    } else if (jal_in_line) {
        // The link is written before the slot runs.
        Xbyak::Label unused;
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * (body + 1)], sw);
        jne(rest, T_NEAR);
        mov(gpr(31), b.pc + 4 * body + 8);
        mov(dword[rsp + 8], transfer_target(b));
        slot_in_line(b, body, unused, false);
        L(call_whole);
        transfer_whole(b, body, 2);
        cmp(eax, -1);
        je(not_run, T_NEAR);
        jmp(result, T_NEAR);
    }
    L(rest);
    mov(rdi, run_);
    xor_(esi, esi);
    call_fn(reinterpret_cast<const void*>(&jit_transfer));
    jmp(result, T_NEAR);
    L(whole);
    transfer_whole(b, body, 1);
    L(result);
    cmp(eax, 1);
    je(moved_, T_NEAR);
    mov(dword[run_ + offsetof(JitRun, r)], eax);
    jmp(not_run, T_NEAR);
    L(moved_);
    // JitRun::moved stays 0 while the code goes on from block to block; it is set only on the way
    // to the block loop, which reads it.
    if (b.transfer == 1) {
        // On into the next block's code when the loop would run it now; else back to the loop,
        // which either goes on itself (not chained) or has everything counted (chained).
        Xbyak::Label full, chained;
        if (tight_) {
            // Back at its start after a turn that called nothing, entered by the chain rule last
            // time: only what moves with every turn is tested again.
            cmp(called(), 0);
            jne(full, T_NEAR);
            cmp(byte[run_ + offsetof(JitRun, calm)], 0);
            je(full, T_NEAR);
            cmp(dword[ctx_ + offsetof(CPUState, pc)], b.pc);
            jne(full, T_NEAR);
            Xbyak::Label turn_call;
            loop_turn(b, body, turn_call);
            L(turn_call);
            mov(rdi, run_);
            call_fn(reinterpret_cast<const void*>(&jit_loop_turn));
            cmp(eax, 1);
            je(top_, T_NEAR);
            cmp(eax, 2);
            je(chained, T_NEAR);
        }
        L(full);
        // Entered under the chain rule, its interrupt check's quiet tests found passing, and
        // nothing called since: the short form first.
        static_assert(offsetof(JitRun, steady) == offsetof(JitRun, calm) + 1, "calm and steady are read as one");
        Xbyak::Label rule;
        cmp(called(), 0);
        jne(rule, T_NEAR);
        cmp(word[run_ + offsetof(JitRun, calm)], 0x0101);
        jne(rule, T_NEAR);
        for (uint32_t k = 0; k < ring_n_; ++k)
            ring_exit(b, body, k, rule);
        if (g_jit.chain_step) {
            chain_step_args(b);
            call_only(chain_step_for(b));  // finds the run in run_ and the epoch in the frame
        } else {
            mov(rdi, run_);
            call_only(reinterpret_cast<const void*>(&jit_chain_known));
        }
        chain_rule_tail(rule, not_run);
        L(chained);
        xor_(eax, eax);
        jmp(exit_, T_NEAR);
    } else {
        mov(byte[run_ + offsetof(JitRun, moved)], 1);
    }
    L(not_run);
    mov(eax, body);
    jmp(exit_, T_NEAR);
    if ((branch_in_line(b) && (op != 0 || slot_pure)) || jal_in_line) {
        // After a load the step is the full one: in line when the fetch draws on the load's
        // credit or only grows the batch; the quiet one with the batch empty or full through
        // roll_ while no device is due; the interpreter's whole transfer otherwise.
        Xbyak::Label full_step;
        L(credit);
        cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
        je(full_step, T_NEAR);
        mov(edi, 1);
        charge_roll(whole);
        jmp(stepped, T_NEAR);
        L(full_step);
        credit_step(b, body, whole);
        jmp(stepped, T_NEAR);
    }
}

void BodyEmitter::build(const InterpBlock& b, uint32_t body)
{
    push(rbx);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, kFrame);
    mov(run_, rdi);
    mov(ctx_, qword[run_ + offsetof(JitRun, ctx)]);
    mov(batch_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch));
    if (!near_batch(&g_psx_cyc_batch_limit))
        mov(limit_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch_limit));
    if (!near_batch(&g_dirty_ram_insns_run))
        mov(insns_, reinterpret_cast<uintptr_t>(&g_dirty_ram_insns_run));
    // The words in RAM must still be the ones translated; else the block loop finds the changed
    // word and drops the block.
    Xbyak::Label rewritten;
    tight_ = body > 0 && branch_in_line(b) && b.transfer == 1 && (b.insn[body].word >> 26) != 0 &&
             (b.insn[body + 1].mask & kInsnPure) && transfer_target(b) == b.pc;
    for (uint32_t i = 0; i < body; ++i)
        tight_ = tight_ && ((b.insn[i].mask & kInsnPure) || ram_store_in_line(b.insn[i].word) || load_in_line(b.insn[i].word));
    ring_find(b, body);
    plan_ring(b, body);
    L(top_);
    end_epoch();
    mov(word[rsp + 14], 0);  // guarded() and known()
    // Entered past the top, from a body in the same frame that called nothing: what guarded() and
    // known() found holds as that body left it (only a call out changes it, and clears them).
    L(ring_top_);
    mov(word[rsp + 12], 0);  // called() and steady()
    if (tight_) {
        turn_words_ = body;
        mov(qword[rsp + kTurnsAt], 0);  // turns_pending() and turn_countdown()
    }
    mov(rax, qword[run_ + offsetof(JitRun, src)]);
    // No look is needed while nothing can have written them since the last one, made while the
    // page held marked code: every bus store into such a page drops its marks, which moves their
    // clear count, and every other writer of RAM (a change of its size too) moves the host-write
    // count.
    const bool trusted = body >= kTrustedBody;
    const uint32_t off = b.pc & 0x1FFFFFFF & g_psx_ram_mask, page = off >> PSX_PAGE_SHIFT;
    if (trusted) {
        mov(ecx, dword[global(&g_dirty_ram_exec_clear_gens[page], rdx)]);
        add(ecx, dword[global(&g_psx_ram_host_writes, rdx)]);
        cmp(ecx, dword[global(seen_, rdx)]);
        je(checked_, T_NEAR);
    }
    for (uint32_t i = 0; i < body; ++i) {
        cmp(dword[rax + 4 * i], b.insn[i].word);
        jne(rewritten, T_NEAR);
    }
    if (trusted) {
        // The counts go with the page the code was made for, and protect its words only while the
        // page's bit is set (a store into a page without it moves nothing).
        mov(rdx, reinterpret_cast<uintptr_t>(g_psx_ram + off));
        cmp(rax, rdx);
        jne(checked_, T_NEAR);
        const uint8_t* const bits = reinterpret_cast<const uint8_t*>(g_dirty_ram_exec_page_bitmap);
        test(byte[global(bits + page / 8, rsi)], uint8_t(1u << (page % 8)));
        je(checked_, T_NEAR);
        mov(dword[global(seen_, rsi)], ecx);
    }
    L(checked_);
    if (ring_len_)
        ring_on_entry(b);
    // A loop that stores goes into its held turns here, as a loop of pure words does past the
    // tests of its steps made as one.
    bool stores_held = false;
    store_entry_.assign(body, nullptr);
    if (tight_) {
        for (uint32_t i = 0; i < body; ++i)
            if (ram_store_in_line(b.insn[i].word)) {
                store_entry_[i] = &label();
                stores_held = true;
            }
        stores_held = stores_held && !pgxp_ && plan_held(b, body);
    }
    if (stores_held) {
        Xbyak::Label apart;
        mov(rax, qword[run_ + offsetof(JitRun, src)]);
        cmp(dword[rax + 4 * body], b.insn[body].word);
        jne(apart, T_NEAR);
        cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
        jne(apart, T_NEAR);
        held_on_entry(b, body);
        L(apart);
        L(held_top_);
    }

    struct Slow {
        Xbyak::Label entry, back;
        uint32_t i, pending;
        bool zero_r0;
    };
    std::vector<Slow> slows;
    slows.reserve(body);
    std::vector<Xbyak::Label> outs(body);
    struct Loaded {
        Xbyak::Label slow, leave, back;
        uint32_t i;
    };
    std::vector<Loaded> loads;
    loads.reserve(body);
    struct Stored {
        Xbyak::Label slow, back, call, done;
        uint32_t i;
        bool in_line = false, r0_zeroed = false;
    };
    std::vector<Stored> stores;
    stores.reserve(body);
    uint32_t pending = 0;     // words completed since the count was last brought up to date
    bool r0_zeroed = false;   // r0 was stored since the last call out
    // Words since the last load: a load's credit lasts a few steps, which are the full ones.
    constexpr uint32_t kCreditSpan = 8;
    uint32_t since_load = kCreditSpan;
    uint32_t run_end = 0, run_at = 0;  // the run of pure words being emitted
    bool run_fused = false;            // and whether its steps are tried as one
    // guarded() and known() may be set on the way in (a body entered past its top) or by any
    // in-line store or load before: every one reads them, and the first to find them clear sets them.
    std::vector<Xbyak::Label> run_slow(body), run_done(body);
    std::vector<uint8_t> run_zero(body);  // the r0 write each pure word's alu makes
    uint32_t loads_left = 0;
    for (uint32_t i = 0; i < body; ++i)
        loads_left += load_in_line(b.insn[i].word) ? 1 : 0;
    const uint32_t loads_all = loads_left;

    for (uint32_t i = 0; i < body; ++i, ++since_load) {
        const uint32_t w = b.insn[i].word;
        if (i > 0 && (b.insn[i - 1].word >> 26) >= 0x20 && (b.insn[i - 1].word >> 26) <= 0x26)
            since_load = 0;
        if ((b.insn[i].mask & kInsnPure) && i >= run_end) {
            // A run of pure words: their steps as one when all of them are quiet, else word by
            // word below.
            run_at = run_end = i;
            while (run_end < body && (b.insn[run_end].mask & kInsnPure))
                ++run_end;
            // Shortly after a load the steps are the full ones (its overlap pending): no run's
            // steps are quiet then, and the code only grows.
            const bool after_load = since_load < kCreditSpan;
            if (!after_load && run_end == body && slot_fused(b)) {
                // The run ends the body: with the closing branch and its slot still the words
                // decoded and budget left for the branch, all their steps as one as well.
                Xbyak::Label apart;
                mov(eax, dword[run_ + offsetof(JitRun, done)]);
                add(eax, body);
                cmp(eax, dword[run_ + offsetof(JitRun, budget)]);
                jae(apart, T_NEAR);
                mov(rax, qword[run_ + offsetof(JitRun, src)]);
                cmp(dword[rax + 4 * body], b.insn[body].word);
                jne(apart, T_NEAR);
                cmp(dword[rax + 4 * (body + 1)], b.insn[body + 1].word);
                jne(apart, T_NEAR);
                if (i == 0) {
                    turned_used_ = true;
                    if (tight_ && (!pgxp_ || turn_replays(b, body)) && plan_held(b, body))
                        held_on_entry(b, body);
                    L(turned_);
                }
                quiet_steps(run_end - i + 2, apart);
                fused_tail(b, i, body, !r0_zeroed, pending);
                L(apart);
            }
            run_fused = !after_load && run_end - i > 1;
            if (run_fused) {
                quiet_steps(run_end - i, run_slow[i]);
                hold_begin(r0_zeroed);
                // With the precision hooks the words keep the context's registers as they go.
                std::vector<uint32_t> words;
                for (uint32_t k = i; k < run_end; ++k)
                    words.push_back(b.insn[k].word);
                const uint64_t dead = pgxp_ ? shadows_overwritten(words) : 0;
                Xbyak::Label in_cpu, hooks_off;
                if (pgxp_) {
                    hooks_test(in_cpu, hooks_off);
                    for (const uint8_t hooks : {kHooksPlain, kHooksCpu}) {
                        if (hooks == kHooksCpu)
                            L(in_cpu);
                        straight_words(true);
                        hooks_ = hooks;
                        for (uint32_t k = i, zeroed = r0_zeroed; k < run_end; ++k)
                            zeroed = alu(b.insn[k].word, !zeroed, dead >> (k - i) & 1) || zeroed;
                        hooks_ = kHooksAsked;
                        jmp(run_done[i], T_NEAR);
                    }
                    L(hooks_off);
                }
                straight_words(pgxp_);
                for (uint32_t k = i, zeroed = r0_zeroed; k < run_end; ++k)
                    zeroed = (pgxp_ ? alu(b.insn[k].word, !zeroed, dead >> (k - i) & 1) : alu_held(b.insn[k].word, !zeroed)) ||
                             zeroed;
                straight_words(false);
                hold_end();
                jmp(run_done[i], T_NEAR);
                L(run_slow[i]);
            }
        }
        if (b.insn[i].mask & kInsnPure) {
            slows.push_back({});
            Slow& s = slows.back();
            s.i = i;
            s.pending = pending;
            s.zero_r0 = !r0_zeroed;
            // A run shortly after a load: its first steps are the full ones, and once the step is
            // the quiet one again the rest of the run's steps are made as one.
            const bool rest_fused = !run_fused && run_end - run_at > 1;
            if (i > 0 && load_in_line(b.insn[i - 1].word))
                step_after_load(b.insn[i].mask, rt_of(b.insn[i - 1].word), s.back);
            // The next two steps, while the words between are pure.
            for (uint32_t k = 2; k <= 3 && k <= i; ++k) {
                if (!(b.insn[i - k + 1].mask & kInsnPure))
                    break;
                if (load_in_line(b.insn[i - k].word))
                    later_step_after_load(b.insn[i].mask, rt_of(b.insn[i - k].word), s.back);
            }
            if (rest_fused && run_end - i > 1) {
                Xbyak::Label single;
                cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
                je(s.entry, T_NEAR);
                mov(eax, dword[batch_]);
                test(eax, eax);
                je(single, T_NEAR);
                mov(ecx, eax);
                add(ecx, run_end - i);
                jc(single, T_NEAR);
                cmp(ecx, dword[limit()]);
                jae(single, T_NEAR);
                mov(dword[batch_], ecx);
                jmp(run_slow[i], T_NEAR);  // the rest of the run's words, stepped
                L(single);
            }
            quiet_step(s.entry);
            L(s.back);
            run_zero[i] = !r0_zeroed;
            if (alu(w, !r0_zeroed))
                r0_zeroed = true;
            ++pending;
            if (i + 1 == run_end && run_fused)
                L(run_done[run_at]);
            if (i + 1 == run_end && rest_fused) {
                // The words again without their steps, entered at the word whose steps were made.
                jmp(run_done[run_at], T_NEAR);
                for (uint32_t k = run_at; k + 1 < run_end; ++k) {
                    L(run_slow[k]);
                    alu(b.insn[k].word, run_zero[k]);
                }
                L(run_slow[run_end - 1]);  // not entered
                alu(b.insn[run_end - 1].word, run_zero[run_end - 1]);
                L(run_done[run_at]);
            }
        } else if (inline_store(w)) {
            add_insns(pending);
            pending = 0;
            if (const StoreRun run = ram_store_in_line(w) ? store_run(b, i, body) : StoreRun{}; run.n) {
                emit_store_run(b, run, true, r0_zeroed, outs);
                i += run.n - 1;
                since_load += run.n - 1;
                continue;
            }
            Stored& st = stores.emplace_back();
            st.i = i;
            if (store_entry_[i])
                L(*store_entry_[i]);
            quiet_step(st.slow);
            L(st.back);
            if (ram_store_in_line(w)) {
                st.in_line = true;
                st.r0_zeroed = r0_zeroed;  // the in-line store writes no register
                ram_store(b, i, st.call, true);
                L(st.done);
            } else {
                mov(rdi, run_);
                mov(esi, i);
                call_fn(reinterpret_cast<const void*>(&jit_store));
                r0_zeroed = false;
                test(eax, eax);
                jne(outs[i], T_NEAR);
            }
        } else if (load_in_line(w)) {
            add_insns(pending);
            pending = 0;
            if (const LoadRun run = load_run(b, i, body); run.n) {
                loads_left -= run.n;
                emit_load_run(b, run, loads_left, outs);
                r0_zeroed = true;
                i += run.n - 1;
                since_load += run.n - 1;
                continue;
            }
            Loaded& l = loads.emplace_back();
            l.i = i;
            --loads_left;
            ram_load(b, i, l.slow, l.leave, true, true, r0_zeroed);
            L(l.back);
            r0_zeroed = true;
        } else {
            add_insns(pending);
            pending = 0;
            call_word(i, outs[i]);
            r0_zeroed = false;
        }
    }
    add_insns(pending);
    // With the precision hooks every turn runs the body's code, which keeps the shadows, but for
    // a loop whose last turn alone leaves them; no turns made as counts alone.
    held_loop_ = tight_ && (!pgxp_ || (turned_used_ && turn_replays(b, body))) && (turned_used_ || stores_held) &&
                 plan_held(b, body);
    poll_ = tight_ && !pgxp_ && !held_loop_ && loads_all && !ram_store_in_line(b.insn[body + 1].word) &&
            std::none_of(b.insn, b.insn + body, [](const InterpBlockInsn& d) { return ram_store_in_line(d.word); });
    if (transfer_in_line(b)) {
        transfer(b, body, true);
    } else {
        mov(eax, body);
        jmp(exit_);
    }
    L(rewritten);
    xor_(eax, eax);
    L(exit_);
    count_turns();
    add(rsp, kFrame);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    ret();

    if (held_loop_)
        held_turns(b, body);
    if (poll_)
        poll_turns(b, body);
    if (ring_len_)
        ring_turns(b);
    for (Slow& s : slows) {
        L(s.entry);
        Xbyak::Label call;
        stub_step(b, s.i, s.back, call);
        L(call);
        add_insns(s.pending);
        mov(rdi, run_);
        mov(esi, s.i);
        call_step(reinterpret_cast<const void*>(&jit_slow_step));
        if (s.pending)
            sub(qword[insns()], s.pending);
        test(eax, 1);
        je(s.back, T_NEAR);
        // A later word was rewritten: finish this one and hand over.
        alu(b.insn[s.i].word, true);
        add_insns(s.pending + 1);
        epilogue_jump(s.i + 1);
    }
    for (Stored& st : stores) {
        L(st.slow);
        Xbyak::Label step_call;
        stub_step(b, st.i, st.back, step_call);
        L(step_call);
        mov(rdi, run_);
        mov(esi, st.i);
        call_step(reinterpret_cast<const void*>(&jit_store_step));
        jmp(st.back, T_NEAR);
        if (!st.in_line)
            continue;
        // Not a plain RAM store: the interpreter's store and the block loop's look after it.
        L(st.call);
        mov(rdi, run_);
        mov(esi, st.i);
        call_fn(reinterpret_cast<const void*>(&jit_store));
        test(eax, eax);
        jne(outs[st.i], T_NEAR);
        if (st.r0_zeroed)
            mov(gpr(0), 0);  // as the code after the store takes it
        jmp(st.done, T_NEAR);
    }
    for (Loaded& l : loads) {
        // Anything but a plain RAM load: the interpreter's step for the word.
        L(l.slow);
        call_load(b, l.i, outs[l.i]);
        jmp(l.back, T_NEAR);
        L(l.leave);
        mov(rdi, run_);
        call_fn(reinterpret_cast<const void*>(&jit_leave));
        epilogue_jump(l.i + 1);
    }
    for (uint32_t i = 0; i < body; ++i) {
        if (b.insn[i].mask & kInsnPure)
            continue;
        L(outs[i]);
        // 2: the word ended the line and is not counted; 1: it completed.
        cmp(eax, 2);
        mov(eax, i);
        mov(ecx, i + 1);
        cmovne(eax, ecx);
        jmp(exit_, T_NEAR);
    }
    emit_cold();
    if (credit_used_ || look_used_)
        credit_body();
    emit_cold();
    if (roll_used_)
        roll_body();
    emit_cold();
    if (tight_)
        count_body();
    ready();
}

}  // namespace psx_jit

#endif
