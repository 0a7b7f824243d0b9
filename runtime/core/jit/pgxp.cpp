// Translated code with the precision hooks on: the shadow of the register a pure word writes, the
// hooks of in-line loads and stores, and the words of steps made as one on the context's registers.
#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

bool BodyEmitter::load_in_line(uint32_t w) const { return inline_load(w) && !(pgxp_ && rs_of(w) == rt_of(w)); }

// The shadow of the register pure word w writes, its result in eax (kept), made before the result
// is written (the context still holds the sources): outside CPU mode in line for an integer shadow
// or a move, by the bitwise rule for a bitwise word; else, and in CPU mode, by the interpreter's
// hook. Nothing while the hooks are off (they may go off during the line), and with `dead` nothing
// outside CPU mode.
void BodyEmitter::alu_shadow(uint32_t w, bool dead)
{
    uint32_t at = 0, from = 0;
    const int form = pgxp_alu_form(w, &at, &from);
    if (form == PGXP_ALU_NONE)
        return;
    // What the sources' shadows are known to be, then what this word leaves: an integer shadow
    // has no flags, and a move of a shadow without flags (or of a stale one) is integer too.
    const uint64_t known = straight_ ? flagless_ : 0, exact = straight_ ? exact_ : 0;
    const uint64_t made = straight_ && hooks_ != kHooksCpu ? made_ : 0;
    if (straight_ && (form == PGXP_ALU_INTEGER || (form == PGXP_ALU_MOVE && (known >> from & 1))))
        flagless_ |= 1ull << at;
    else
        flagless_ &= ~(1ull << at);
    if (straight_ && form == PGXP_ALU_INTEGER)
        exact_ |= 1ull << at;
    else
        exact_ &= ~(1ull << at);
    // Every form outside CPU mode (the rule and the hook included) leaves the shadow current with
    // the result as its word; a dead one is not made.
    if (straight_ && hooks_ != kHooksCpu && !dead)
        made_ |= 1ull << at;
    else
        made_ &= ~(1ull << at);
    Xbyak::Label& done = label();
    if (hooks_ == kHooksAsked) {
        cmp(dword[global(&g_pgxp_active, rdx)], 0);
        je(done, T_NEAR);
    }
    const auto hook = [this, w] {
        mov(rdi, ctx_);
        mov(esi, w);
        mov(edx, eax);
        call_only(reinterpret_cast<const void*>(&interp_pgxp_alu));
    };
    if (form == PGXP_ALU_OTHER || hooks_ == kHooksCpu) {
        hook();
        L(done);
        return;
    }
    if (hooks_ == kHooksAsked) {
        cmp(dword[global(pgxp_cpu_mode_word(), rdx)], 0);
        jne(cold([this, hook, &done] {
                hook();
                jmp(done, T_NEAR);
            }),
            T_NEAR);
    }
    if (dead) {
        L(done);
        return;
    }
    Xbyak::Label& integer = label();
    if (form == PGXP_ALU_BITWISE) {
        bitwise_exact(w, at, known, made, done);
        // The rule reads the integer shadows an earlier word may have left unmade.
        uint64_t unmade = exact;
        for (const uint32_t r : {rs_of(w), (w >> 26) == 0 ? rt_of(w) : rs_of(w)})
            if (unmade >> r & 1) {
                unmade &= ~(1ull << r);
                mov(rdx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + r));
                mov(qword[rdx + offsetof(PGXPValue, x)], 0);
                mov(dword[rdx + offsetof(PGXPValue, z)], 0);
                mov(r9d, gpr(r));
                mov(dword[rdx + offsetof(PGXPValue, value)], r9d);
                mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
                mov(dword[rdx + offsetof(PGXPValue, gen)], ecx);
            }
        // The sources are still the context's: the result is written after this.
        mov(edi, w);
        mov(esi, eax);
        mov(edx, gpr(rs_of(w)));
        if ((w >> 26) == 0)
            mov(ecx, gpr(rt_of(w)));
        call_only(reinterpret_cast<const void*>(&pgxp_alu_bitwise));
        L(done);
        return;
    }
    if (form == PGXP_ALU_MOVE) {
        // The source's shadow when it is current and describes the result (else the hook brings it
        // in line); the result's integer shadow when it is not current.
        static_assert(sizeof(PGXPValue) == 36, "a shadow is copied as 16, 16 and 4 bytes");
        const Xbyak::RegExp source = shadow_of(from, rdx);
        if (!(made >> from & 1)) {
            mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
            cmp(dword[source + offsetof(PGXPValue, gen)], ecx);
            jne(integer, T_NEAR);
            cmp(dword[source + offsetof(PGXPValue, value)], eax);
            jne(cold([this, hook, &done] {
                    hook();
                    jmp(done, T_NEAR);
                }),
                T_NEAR);
        }
        if (from != at)
            copy_shadow(source, shadow_of(at, rcx));
        jmp(done, T_NEAR);
    }
    // An integer shadow: no precise halves, depth or flags (LUI: its high half, exact), the word, the
    // current generation.
    L(integer);
    static_assert(offsetof(PGXPValue, y) == offsetof(PGXPValue, x) + 4 && offsetof(PGXPValue, z) == offsetof(PGXPValue, x) + 8 &&
                      offsetof(PGXPValue, flags) == offsetof(PGXPValue, z) + 2,
                  "the halves, depth and flags are stored as two words");
    const Xbyak::RegExp to = shadow_of(at, rdx);
    mov(qword[to + offsetof(PGXPValue, x)], 0);
    mov(dword[to + offsetof(PGXPValue, z)], form == PGXP_ALU_UPPER ? int32_t(PGXP_X_VALID | PGXP_Y_VALID) << 16 : 0);
    if (form == PGXP_ALU_UPPER)
        mov(dword[to + offsetof(PGXPValue, y)], eax);  // LUI's low half is zero
    mov(dword[to + offsetof(PGXPValue, value)], eax);
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    mov(dword[to + offsetof(PGXPValue, gen)], ecx);
    L(done);
}

Xbyak::RegExp BodyEmitter::shadow_of(uint32_t r, const Xbyak::Reg64& spare) { return global(pgxp_gpr_shadows() + r, spare); }

// Outside CPU mode, the shadow of bitwise word w's result (in eax, kept) in line while every
// current source shadow is plain (no depth or derived half) and each half it carries is exactly
// its word's integer half. The rule then carries a half from a source only as the exact half of
// the result, so the result's valid halves are the ones a source carries (its half the operand's,
// the low 11 bits kept) or that are zero, each exact; then on to `done`. Falls through to the rule
// otherwise, and for an ORI onto a zero low half (the rule gives it the immediate's half). A
// source in `known` carries nothing, its shadow having no flags; one in `made` is current and
// holds its register's word.
void BodyEmitter::bitwise_exact(uint32_t w, uint32_t at, uint64_t known, uint64_t made, Xbyak::Label& done)
{
    Xbyak::Label general;
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    xor_(esi, esi);  // the halves carried: PGXP_X_VALID, PGXP_Y_VALID
    // The halves source register r's shadow carries into the result.
    const auto carries = [this, &general, known, made](uint32_t r) {
        if (known >> r & 1)
            return;
        Xbyak::Label skip, no_x;
        const Xbyak::RegExp from = shadow_of(r, rdx);
        if (!(made >> r & 1)) {
            cmp(dword[from + offsetof(PGXPValue, gen)], ecx);
            jne(skip, T_NEAR);
        }
        movzx(r8d, word[from + offsetof(PGXPValue, flags)]);
        test(r8d, ~uint32_t(PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJ_VALID) & 0xFFFF);
        jne(general, T_NEAR);
        // r9d: in each half, the bits that keep the half from being carried: where the operand
        // differs from the shadow's word, or from the result in the low 11 bits.
        mov(r11d, gpr(r));
        mov(r9d, r11d);
        xor_(r9d, eax);
        and_(r9d, 0x07FF07FF);
        if (!(made >> r & 1)) {
            mov(r10d, dword[from + offsetof(PGXPValue, value)]);
            xor_(r10d, r11d);
            or_(r9d, r10d);
        }
        test(r8d, PGXP_X_VALID);
        je(no_x, T_NEAR);
        test(r9d, 0xFFFF);
        jne(no_x, T_NEAR);
        mov(r10d, r11d);
        shl(r10d, 16);
        cmp(r10d, dword[from + offsetof(PGXPValue, x)]);
        jne(general, T_NEAR);
        or_(esi, PGXP_X_VALID);
        L(no_x);
        test(r8d, PGXP_Y_VALID);
        je(skip, T_NEAR);
        test(r9d, 0xFFFF0000u);
        jne(skip, T_NEAR);
        mov(r10d, r11d);
        and_(r10d, 0xFFFF0000u);
        cmp(r10d, dword[from + offsetof(PGXPValue, y)]);
        jne(general, T_NEAR);
        or_(esi, PGXP_Y_VALID);
        L(skip);
    };
    carries(rs_of(w));
    if ((w >> 26) == 0)
        carries(rt_of(w));
    if ((w >> 26) == 0x0D) {
        test(gpr(rs_of(w)), 0xFFFF);
        je(general, T_NEAR);
    }
    // Zero halves are valid too.
    xor_(r9d, r9d);
    test(ax, ax);
    sete(r9b);
    or_(esi, r9d);
    cmp(eax, 0xFFFF);
    setbe(r9b);
    add(r9d, r9d);
    or_(esi, r9d);
    const Xbyak::RegExp to = shadow_of(at, rdx);
    xor_(r10d, r10d);
    mov(r9d, eax);
    shl(r9d, 16);
    test(esi, PGXP_X_VALID);
    cmove(r9d, r10d);
    mov(dword[to + offsetof(PGXPValue, x)], r9d);
    mov(r9d, eax);
    and_(r9d, 0xFFFF0000u);
    test(esi, PGXP_Y_VALID);
    cmove(r9d, r10d);
    mov(dword[to + offsetof(PGXPValue, y)], r9d);
    shl(esi, 16);  // the flags above a zero depth
    mov(dword[to + offsetof(PGXPValue, z)], esi);
    mov(dword[to + offsetof(PGXPValue, value)], eax);
    mov(dword[to + offsetof(PGXPValue, gen)], ecx);
    jmp(done, T_NEAR);
    L(general);
}

void BodyEmitter::copy_shadow(const Xbyak::RegExp& from, const Xbyak::RegExp& to)
{
    static_assert(sizeof(PGXPValue) == 36, "a shadow is two xwords and a dword");
    movdqu(xmm0, xword[from]);
    movdqu(xmm1, xword[from + 16]);
    movd(xmm2, dword[from + 32]);
    movdqu(xword[to], xmm0);
    movdqu(xword[to + 16], xmm1);
    movd(dword[to + 32], xmm2);
}

// The load hook of in-line load w after it, while the hooks are on: in line for a byte (the
// register's integer shadow) and for a word from RAM whose shadow is current and describes it (a
// copy of it) or is not current (the integer shadow); the hook itself for anything else. The
// located offset is at rsp + 8 (kScratchBit: the scratchpad), the value in the register.
void BodyEmitter::pgxp_load(uint32_t w)
{
    const uint32_t op = w >> 26, rt = rt_of(w);
    if (rt == 0)
        return;  // the hook follows no load into r0
    if (op != 0x20 && op != 0x24 && op != 0x23) {
        pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_load));
        return;
    }
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(done, T_NEAR);
    if (op == 0x23) {
        Xbyak::Label& hook = cold([this, w, &done] {
            pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_load));
            jmp(done, T_NEAR);
        });
        mov(eax, dword[rsp + 8]);
        test(eax, kScratchBit);
        jne(hook, T_NEAR);
        cmp(dword[global(pgxp_checkpoint_depth_word(), rdx)], 0);
        jne(hook, T_NEAR);
        mov(r8, qword[global(pgxp_ram_shadows_word(), rdx)]);
        test(r8, r8);
        je(hook, T_NEAR);
        load_word_shadow(w, hook);
        L(done);
        return;
    }
    mov(r10d, gpr(rt));
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    integer_load_shadow(rt);
    L(done);
}

// Register rt's shadow after a load: the integer shadow of the value in r10d, of generation ecx.
void BodyEmitter::integer_load_shadow(uint32_t rt)
{
    mov(dword[global(pgxp_gpr_scalars() + rt, rdx) + offsetof(PgxpScalar, gen)], 0);
    const Xbyak::RegExp to = shadow_of(rt, rdx);
    mov(qword[to + offsetof(PGXPValue, x)], 0);
    mov(dword[to + offsetof(PGXPValue, z)], 0);
    mov(dword[to + offsetof(PGXPValue, value)], r10d);
    mov(dword[to + offsetof(PGXPValue, gen)], ecx);
}

// What pgxp_load makes in line for a word from RAM past its tests, r8 holding the RAM shadows and
// the RAM offset in eax; then on after it, or to `hook` with nothing done.
void BodyEmitter::load_word_shadow(uint32_t w, Xbyak::Label& hook)
{
    const uint32_t rt = rt_of(w);
    Xbyak::Label integer, done;
    ram_shadow_entry();
    mov(r10d, gpr(rt));
    cmp(dword[r8 + offsetof(PGXPValue, gen)], ecx);
    jne(integer, T_NEAR);
    cmp(dword[r8 + offsetof(PGXPValue, value)], r10d);
    jne(hook, T_NEAR);  // brought in line with the word first
    copy_shadow(r8, shadow_of(rt, rdx));
    mov(dword[global(pgxp_gpr_scalars() + rt, rdx) + offsetof(PgxpScalar, gen)], 0);
    jmp(done, T_NEAR);
    L(integer);
    integer_load_shadow(rt);
    L(done);
}

namespace {

// The integer shadows before each of pure words run one after another, as alu_shadow follows
// them (exact_).
std::vector<uint64_t> integer_shadows(const std::vector<uint32_t>& words)
{
    std::vector<uint64_t> exact(words.size() + 1, 0);
    for (size_t k = 0; k < words.size(); ++k) {
        uint32_t at = 0, from = 0;
        const int form = pgxp_alu_form(words[k], &at, &from);
        exact[k + 1] = form == PGXP_ALU_NONE ? exact[k] : form == PGXP_ALU_INTEGER ? exact[k] | 1ull << at : exact[k] & ~(1ull << at);
    }
    return exact;
}

// The register shadows word w's form reads outside CPU mode, those in `integer` made integer by
// an earlier word of its run (its code knows them): a move's source and a bitwise word's sources.
uint64_t shadows_read(uint32_t w, int form, uint32_t from, uint64_t integer)
{
    if (form == PGXP_ALU_MOVE)
        return 1ull << from;
    if (form == PGXP_ALU_BITWISE)
        return (1ull << rs_of(w) | ((w >> 26) == 0 ? 1ull << rt_of(w) : 0)) & ~integer;
    return form == PGXP_ALU_OTHER ? ~0ull : 0;
}

}  // namespace

uint64_t BodyEmitter::shadows_overwritten(const std::vector<uint32_t>& words)
{
    // Outside CPU mode a form reads the shadows of a move's source and of a bitwise word's
    // sources; the integer, upper and bitwise forms write all of the shadow but its projection
    // record, which none of them writes, so that leaving one of them out changes nothing.
    const std::vector<uint64_t> exact = integer_shadows(words);
    uint64_t dead = 0;
    for (size_t k = 0; k < words.size() && k < 64; ++k) {
        uint32_t at = 0, from = 0;
        const int form = pgxp_alu_form(words[k], &at, &from);
        if (form != PGXP_ALU_INTEGER && form != PGXP_ALU_UPPER && form != PGXP_ALU_BITWISE)
            continue;
        for (size_t j = k + 1; j < words.size(); ++j) {
            uint32_t at_j = 0, from_j = 0;
            const int form_j = pgxp_alu_form(words[j], &at_j, &from_j);
            if (shadows_read(words[j], form_j, from_j, exact[j]) >> at & 1)
                break;
            if (form_j != PGXP_ALU_NONE && at_j == at) {
                dead |= 1ull << k;
                break;
            }
        }
    }
    return dead;
}

std::vector<uint32_t> BodyEmitter::turn_words(const InterpBlock& b, uint32_t body)
{
    std::vector<uint32_t> words;
    for (uint32_t k = 0; k < body; ++k)
        words.push_back(b.insn[k].word);
    words.push_back(b.insn[body + 1].word);
    return words;
}

bool BodyEmitter::turn_replays(const InterpBlock& b, uint32_t body)
{
    // Every shadow a turn reads is one the loop never writes or one the turn itself made before:
    // no shadow reaches a turn from the one before, and every shadow the loop writes is made again
    // by each turn (a word whose shadow is left out has it made by a later word of the turn), so
    // the last turn alone leaves the shadows all the turns would. HI and LO go through the context
    // as the turns run: none of those.
    const std::vector<uint32_t> words = turn_words(b, body);
    const std::vector<uint64_t> exact = integer_shadows(words);
    const uint64_t dead = shadows_overwritten(words);
    uint64_t written = 0;
    for (const uint32_t w : words) {
        uint32_t at = 0, from = 0;
        if (pgxp_alu_form(w, &at, &from) != PGXP_ALU_NONE)
            written |= 1ull << at;
        if ((w >> 26) == 0 && fn_of(w) >= 0x10 && fn_of(w) <= 0x13)
            return false;
    }
    uint64_t made = 0;
    for (size_t k = 0; k < words.size(); ++k) {
        uint32_t at = 0, from = 0;
        const int form = pgxp_alu_form(words[k], &at, &from);
        if (form == PGXP_ALU_NONE || (k < 64 && (dead >> k & 1)))
            continue;
        if (shadows_read(words[k], form, from, exact[k]) & written & ~made)
            return false;
        made |= 1ull << at;
    }
    return true;
}

void BodyEmitter::replay_turn(const InterpBlock& b, uint32_t body)
{
    // The context holds the registers as the last turn began (held_turns): its words again, with
    // their shadows, leave them and the shadows as it did. Each word looks at the hooks itself.
    const std::vector<uint32_t> words = turn_words(b, body);
    const uint64_t dead = shadows_overwritten(words);
    straight_words(true);
    for (size_t k = 0; k < words.size(); ++k)
        alu(words[k], false, k < 64 && (dead >> k & 1));
    straight_words(false);
}

void BodyEmitter::fused_tail(const InterpBlock& b, uint32_t from, uint32_t body, bool zero_r0, uint32_t pending)
{
    if (!pgxp_) {
        held_tail(b, from, body, zero_r0, pending);
        return;
    }
    std::vector<uint32_t> words;
    for (uint32_t k = from; k < body; ++k)
        words.push_back(b.insn[k].word);
    words.push_back(b.insn[body + 1].word);
    const uint64_t dead = shadows_overwritten(words);
    Xbyak::Label cpu, off;
    hooks_test(cpu, off);
    for (const uint8_t hooks : {kHooksPlain, kHooksCpu, kHooksAsked}) {
        if (hooks != kHooksPlain)
            L(hooks == kHooksCpu ? cpu : off);
        bool zeroed = !zero_r0;
        straight_words(true);
        hooks_ = hooks;
        for (uint32_t k = from; k < body; ++k)
            zeroed = alu(b.insn[k].word, !zeroed, dead >> (k - from) & 1) || zeroed;
        // The branch reads its registers before the slot runs.
        branch_next(b, body);
        alu(b.insn[body + 1].word, !zeroed);
        straight_words(false);
        hooks_ = kHooksAsked;
        add_insns(pending + body - from + 1);
        mov(eax, dword[rsp + 8]);
        mov(dword[ctx_ + offsetof(CPUState, pc)], eax);
        jmp(moved_, T_NEAR);
    }
}

void BodyEmitter::hooks_test(Xbyak::Label& cpu, Xbyak::Label& off)
{
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(off, T_NEAR);
    cmp(dword[global(pgxp_cpu_mode_word(), rdx)], 0);
    jne(cpu, T_NEAR);
}

// The store hook of in-line RAM store w after it (the RAM offset in eax, the value stored in edx),
// while the hooks are on: in line for a word outside CPU mode with no checkpoint open, when the
// register's shadow describes the value or is not current: the word's shadow becomes a copy of it
// or the value's integer shadow, and the store ring takes its record. The hook for anything else.
void BodyEmitter::pgxp_store(uint32_t w)
{
    if ((w >> 26) == 0x28) {
        pgxp_store_byte(w);
        return;
    }
    if ((w >> 26) != 0x2B) {
        pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_store));
        return;
    }
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rcx)], 0);
    je(done, T_NEAR);
    Xbyak::Label& hook = cold([this, w, &done] {
        pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_store));
        jmp(done, T_NEAR);
    });
    PgxpStoreRingState* const ring = pgxp_store_ring_state();
    cmp(dword[global(pgxp_cpu_mode_word(), rcx)], 0);
    jne(hook, T_NEAR);
    cmp(dword[global(pgxp_checkpoint_depth_word(), rcx)], 0);
    jne(hook, T_NEAR);
    mov(r8, qword[global(pgxp_ram_shadows_word(), rcx)]);
    test(r8, r8);
    je(hook, T_NEAR);
    mov(r11, qword[global(&ring->ring, rcx)]);
    test(r11, r11);
    je(hook, T_NEAR);
    store_word_shadow(w, hook);
    L(done);
}

// The hook of in-line RAM byte store w (the RAM offset in eax, the value in edx), in line with no
// checkpoint open: a current word shadow takes the byte into its word and loses the half it falls
// in, its depth and its projection; a stale one stays as it is. No record.
void BodyEmitter::pgxp_store_byte(uint32_t w)
{
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rcx)], 0);
    je(done, T_NEAR);
    Xbyak::Label& hook = cold([this, w, &done] {
        pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_store));
        jmp(done, T_NEAR);
    });
    cmp(dword[global(pgxp_checkpoint_depth_word(), rcx)], 0);
    jne(hook, T_NEAR);
    mov(r8, qword[global(pgxp_ram_shadows_word(), rcx)]);
    test(r8, r8);
    je(hook, T_NEAR);
    ram_shadow_entry();
    cmp(dword[r8 + offsetof(PGXPValue, gen)], ecx);
    jne(done, T_NEAR);
    mov(ecx, eax);
    and_(ecx, 3);
    shl(ecx, 3);
    mov(r9d, 0xFF);
    shl(r9d, cl);
    not_(r9d);
    and_(dword[r8 + offsetof(PGXPValue, value)], r9d);
    movzx(r9d, dl);
    shl(r9d, cl);
    or_(dword[r8 + offsetof(PGXPValue, value)], r9d);
    constexpr uint16_t kLow = uint16_t(~(PGXP_X_VALID | PGXP_X_DERIVED | PGXP_Z_VALID | PGXP_PROJ_VALID));
    constexpr uint16_t kHigh = uint16_t(~(PGXP_Y_VALID | PGXP_Y_DERIVED | PGXP_Z_VALID | PGXP_PROJ_VALID));
    mov(r9d, kLow);
    mov(r10d, kHigh);
    test(al, 2);
    cmovne(r9d, r10d);
    and_(word[r8 + offsetof(PGXPValue, flags)], r9w);
    mov(word[r8 + offsetof(PGXPValue, z)], 0);
    L(done);
}

// What pgxp_store makes in line past its tests, r8 holding the RAM shadows and r11 the ring; then
// on after it, or to `hook` with nothing done.
void BodyEmitter::store_word_shadow(uint32_t w, Xbyak::Label& hook)
{
    const uint32_t rt = rt_of(w);
    PgxpStoreRingState* const ring = pgxp_store_ring_state();
    ram_shadow_entry();
    mov(rsi, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + rt));
    Xbyak::Label integer, note;
    if (rt != 0) {
        cmp(dword[rsi + offsetof(PGXPValue, gen)], ecx);
        jne(integer, T_NEAR);
        cmp(dword[rsi + offsetof(PGXPValue, value)], edx);
        jne(hook, T_NEAR);  // brought in line with the value first
        copy_shadow(rsi, r8);
        jmp(note, T_NEAR);
    }
    L(integer);
    mov(qword[r8 + offsetof(PGXPValue, x)], 0);
    mov(dword[r8 + offsetof(PGXPValue, z)], 0);
    mov(dword[r8 + offsetof(PGXPValue, value)], edx);
    mov(dword[r8 + offsetof(PGXPValue, gen)], ecx);
    L(note);
    // The record: seq, frame, pc, address, value, then opcode, register, whether its shadow is
    // current and a zero as one word, the two flags as one, and the word shadow's halves.
    static_assert(sizeof(PgxpStoreRecord) == 40 && offsetof(PgxpStoreRecord, reg) == offsetof(PgxpStoreRecord, opcode) + 1 &&
                      offsetof(PgxpStoreRecord, reg_current) == offsetof(PgxpStoreRecord, opcode) + 2 &&
                      offsetof(PgxpStoreRecord, word_flags) == offsetof(PgxpStoreRecord, reg_flags) + 2 &&
                      offsetof(PgxpStoreRecord, y) == offsetof(PgxpStoreRecord, x) + 4,
                  "a record is written as words");
    mov(r9, qword[global(&ring->seq, rdi)]);
    mov(r10d, dword[global(&ring->mask, rdi)]);
    and_(r10, r9);
    lea(r10, ptr[r10 + r10 * 4]);
    lea(r10, ptr[r11 + r10 * 8]);
    mov(qword[r10 + offsetof(PgxpStoreRecord, seq)], r9);
    inc(r9);
    mov(qword[global(&ring->seq, rdi)], r9);
    const auto source = [this](const uint32_t* const* at, size_t to) {
        Xbyak::Label none;
        xor_(edi, edi);
        mov(r9, qword[global(at, r9)]);
        test(r9, r9);
        je(none);
        mov(edi, dword[r9]);
        L(none);
        mov(dword[r10 + to], edi);
    };
    source(&ring->frame, offsetof(PgxpStoreRecord, frame));
    source(&ring->pc, offsetof(PgxpStoreRecord, pc));
    mov(edi, gpr(rs_of(w)));
    if (simm(w))
        add(edi, simm(w));
    mov(dword[r10 + offsetof(PgxpStoreRecord, addr)], edi);
    mov(dword[r10 + offsetof(PgxpStoreRecord, value)], edx);
    xor_(edi, edi);
    cmp(dword[rsi + offsetof(PGXPValue, gen)], ecx);
    sete(dil);
    shl(edi, 16);
    or_(edi, rt << 8 | 0x2B);
    mov(dword[r10 + offsetof(PgxpStoreRecord, opcode)], edi);
    movzx(edi, word[rsi + offsetof(PGXPValue, flags)]);
    movzx(r9d, word[r8 + offsetof(PGXPValue, flags)]);
    shl(r9d, 16);
    or_(edi, r9d);
    mov(dword[r10 + offsetof(PgxpStoreRecord, reg_flags)], edi);
    mov(rdi, qword[r8 + offsetof(PGXPValue, x)]);
    mov(qword[r10 + offsetof(PgxpStoreRecord, x)], rdi);
}

// eax: the RAM offset run word w reaches through its base (a run's words all reach RAM).
// r8: the RAM shadow of the word at RAM offset eax, r8 holding the shadows; ecx: the generation
// a current shadow carries (r9 used).
void BodyEmitter::ram_shadow_entry()
{
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    static_assert(sizeof(PGXPValue) == 36, "an entry is 9 words");
    mov(r9d, eax);
    shr(r9d, 2);
    lea(r9, ptr[r9 + r9 * 8]);
    lea(r8, ptr[r8 + r9 * 4]);
}

void BodyEmitter::run_ram_offset(uint32_t w)
{
    mov(eax, gpr(rs_of(w)));
    if (simm(w))
        add(eax, simm(w));
    and_(eax, 0x1FFFFFFF);
    and_(eax, dword[global(&g_psx_ram_mask, rcx)]);
}

void BodyEmitter::load_run_shadows(const InterpBlock& b, const LoadRun& run, uint32_t end)
{
    const bool words = end - run.from > 1 && std::all_of(b.insn + run.from, b.insn + end, [](const InterpBlockInsn& d) {
                           return (d.word >> 26) == 0x23;
                       });
    if (!words) {
        for (uint32_t k = run.from; k < end; ++k) {
            // The located offset pgxp_load takes: the run reads RAM, through its unchanged base.
            const uint32_t w = b.insn[k].word;
            run_ram_offset(w);
            mov(dword[rsp + 8], eax);
            pgxp_load(w);
        }
        return;
    }
    // Words read from RAM (never the scratchpad): the hooks' tests made once for them all, else
    // (a checkpoint open, no shadows) the interpreter's hook after each.
    Xbyak::Label each, done;
    cmp(dword[global(&g_pgxp_active, rcx)], 0);
    je(done, T_NEAR);
    cmp(dword[global(pgxp_checkpoint_depth_word(), rcx)], 0);
    jne(each, T_NEAR);
    cmp(qword[global(pgxp_ram_shadows_word(), rcx)], 0);
    je(each, T_NEAR);
    for (uint32_t k = run.from; k < end; ++k) {
        const uint32_t w = b.insn[k].word;
        if (rt_of(w) == 0)
            continue;  // the hook follows no load into r0
        Xbyak::Label& next = label();
        run_ram_offset(w);
        mov(r8, qword[global(pgxp_ram_shadows_word(), rcx)]);
        load_word_shadow(w, cold([this, w, &next] {
            pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_load));
            jmp(next, T_NEAR);
        }));
        L(next);
    }
    jmp(done, T_NEAR);
    L(each);
    for (uint32_t k = run.from; k < end; ++k)
        if (rt_of(b.insn[k].word) != 0)
            pgxp_access(b.insn[k].word, reinterpret_cast<const void*>(&psx_pgxp_load));
    L(done);
}

void BodyEmitter::store_run_shadows(const InterpBlock& b, const StoreRun& run, uint32_t end)
{
    // As ram_store leaves them for pgxp_store: the RAM offset, the value, the store's pc.
    const auto located = [this, &b](uint32_t k) {
        const uint32_t w = b.insn[k].word;
        run_ram_offset(w);
        mov(edx, gpr(rt_of(w)));
        mov(dword[global(&g_debug_last_store_pc, rcx)], b.pc + 4 * k);
    };
    const bool words = end - run.from > 1 && std::all_of(b.insn + run.from, b.insn + end, [](const InterpBlockInsn& d) {
                           return (d.word >> 26) == 0x2B;
                       });
    Xbyak::Label each, done;
    if (words) {
        // Nothing the hooks' tests look at changes between the words: made once for them all.
        PgxpStoreRingState* const ring = pgxp_store_ring_state();
        cmp(dword[global(&g_pgxp_active, rcx)], 0);
        je(done, T_NEAR);
        cmp(dword[global(pgxp_cpu_mode_word(), rcx)], 0);
        jne(each, T_NEAR);
        cmp(dword[global(pgxp_checkpoint_depth_word(), rcx)], 0);
        jne(each, T_NEAR);
        for (const void* const* at : {reinterpret_cast<const void* const*>(pgxp_ram_shadows_word()),
                                      reinterpret_cast<const void* const*>(&ring->ring)}) {
            cmp(qword[global(at, rcx)], 0);
            je(each, T_NEAR);
        }
        for (uint32_t k = run.from; k < end; ++k) {
            const uint32_t w = b.insn[k].word;
            Xbyak::Label& next = label();
            located(k);
            mov(r8, qword[global(pgxp_ram_shadows_word(), rcx)]);
            mov(r11, qword[global(&ring->ring, rcx)]);
            store_word_shadow(w, cold([this, w, &next] {
                pgxp_access(w, reinterpret_cast<const void*>(&psx_pgxp_store));
                jmp(next, T_NEAR);
            }));
            L(next);
        }
        jmp(done, T_NEAR);
    }
    L(each);
    for (uint32_t k = run.from; k < end; ++k) {
        located(k);
        // Else (in CPU mode, with a checkpoint open, no shadows or no ring): the hooks.
        if (words)
            pgxp_access(b.insn[k].word, reinterpret_cast<const void*>(&psx_pgxp_store));
        else
            pgxp_store(b.insn[k].word);
    }
    L(done);
}

// The hook of in-line load or store w after it, while the hooks are on.
void BodyEmitter::pgxp_access(uint32_t w, const void* hook)
{
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(done, T_NEAR);
    // The hook's address and value: a load's base is not its destination (load_in_line), and a
    // store writes no register.
    mov(rdi, ctx_);
    mov(esi, w);
    mov(edx, gpr(rs_of(w)));
    if (simm(w))
        add(edx, simm(w));
    mov(ecx, gpr(rt_of(w)));
    call_only(hook);
    L(done);
}

}  // namespace psx_jit

#endif
