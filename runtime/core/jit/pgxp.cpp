// Translated code with the precision hooks on: the shadow of the register a pure word writes, and
// the hooks of in-line loads and stores.
#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include "jit_internal.h"

namespace psx_jit {

bool BodyEmitter::load_in_line(uint32_t w) const { return inline_load(w) && !(pgxp_ && rs_of(w) == rt_of(w)); }

// The shadow of the register pure word w writes, its result in eax (kept), made before the result
// is written (the context still holds the sources): outside CPU mode in line for an integer shadow
// or a move, by the bitwise rule for a bitwise word; else, and in CPU mode, by the interpreter's
// hook. Nothing while the hooks are off (they may go off during the line).
void BodyEmitter::alu_shadow(uint32_t w)
{
    uint32_t at = 0, from = 0;
    const int form = pgxp_alu_form(w, &at, &from);
    if (form == PGXP_ALU_NONE)
        return;
    Xbyak::Label& done = label();
    cmp(dword[global(&g_pgxp_active, rdx)], 0);
    je(done, T_NEAR);
    const auto hook = [this, w] {
        mov(rdi, ctx_);
        mov(esi, w);
        mov(edx, eax);
        call_only(reinterpret_cast<const void*>(&interp_pgxp_alu));
    };
    if (form == PGXP_ALU_OTHER) {
        hook();
        L(done);
        return;
    }
    cmp(dword[global(pgxp_cpu_mode_word(), rdx)], 0);
    jne(cold([this, hook, &done] {
            hook();
            jmp(done, T_NEAR);
        }),
        T_NEAR);
    Xbyak::Label& integer = label();
    if (form == PGXP_ALU_BITWISE) {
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
        mov(rdx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + from));
        mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
        cmp(dword[rdx + offsetof(PGXPValue, gen)], ecx);
        jne(integer, T_NEAR);
        cmp(dword[rdx + offsetof(PGXPValue, value)], eax);
        jne(cold([this, hook, &done] {
                hook();
                jmp(done, T_NEAR);
            }),
            T_NEAR);
        if (from != at) {
            mov(rcx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + at));
            movdqu(xmm0, xword[rdx]);
            movdqu(xmm1, xword[rdx + 16]);
            movd(xmm2, dword[rdx + 32]);
            movdqu(xword[rcx], xmm0);
            movdqu(xword[rcx + 16], xmm1);
            movd(dword[rcx + 32], xmm2);
        }
        jmp(done, T_NEAR);
    }
    // An integer shadow: no precise halves, depth or flags (LUI: its high half, exact), the word, the
    // current generation.
    L(integer);
    static_assert(offsetof(PGXPValue, y) == offsetof(PGXPValue, x) + 4 && offsetof(PGXPValue, z) == offsetof(PGXPValue, x) + 8 &&
                      offsetof(PGXPValue, flags) == offsetof(PGXPValue, z) + 2,
                  "the halves, depth and flags are stored as two words");
    mov(rdx, reinterpret_cast<uintptr_t>(pgxp_gpr_shadows() + at));
    mov(qword[rdx + offsetof(PGXPValue, x)], 0);
    mov(dword[rdx + offsetof(PGXPValue, z)], form == PGXP_ALU_UPPER ? int32_t(PGXP_X_VALID | PGXP_Y_VALID) << 16 : 0);
    if (form == PGXP_ALU_UPPER)
        mov(dword[rdx + offsetof(PGXPValue, y)], eax);  // LUI's low half is zero
    mov(dword[rdx + offsetof(PGXPValue, value)], eax);
    mov(ecx, dword[global(pgxp_generation_word(), rcx)]);
    mov(dword[rdx + offsetof(PGXPValue, gen)], ecx);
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
