// Translation of interpreter block bodies to x86-64. A body's pure words (ALU, shifts, LUI, HI/LO
// writes) become host instructions with the block loop's one-cycle batch charge in line; every
// other word calls the interpreter's own step for it, and the body then stops wherever the block
// loop would have changed course: the cycle step leaving its quiet form is handled by the
// interpreter's step, a rewritten word or a change of the marks or cache tags hands the rest of
// the block back to the interpreter at the next word.
#include "psx/jit.h"

#include "psx/cycles.h"
#include "psx/dirty_ram.h"
#include "psx/env_switch.h"
#include "psx/interp.h"
#include "psx/host_fiber.h"
#include "psx/jit_code.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

int32_t g_psx_jit_enabled = -1;  // -1: not yet read from the environment
uint32_t g_psx_jit_threshold = 32;

#if defined(__x86_64__) && defined(VELMORA_HAVE_XBYAK)

#include <xbyak/xbyak.h>

namespace {

using BodyFn = uint32_t (*)(JitRun*);

struct Entry {
    uint32_t pc;     // the block this entry belongs to (1: none)
    uint32_t hits;   // runs counted before translation
    uint32_t gen;    // code generation the code belongs to
    uint32_t body;   // words translated
    BodyFn code;     // null: not translated (yet)
    bool refused;
    uint32_t words[PSX_INTERP_BLOCK_MAX];
};

Entry s_entries[PSX_INTERP_BLOCK_SLOTS];
JitStats s_stats = {};
JitCodeCache s_cache;
// Translated bodies that may be on a stack: the frame and fiber of each entry not yet returned.
// Adding code never touches code already there, but reusing the memory after a clear would, so
// the cache is cleared only when none of them can be returned to. A body can be left without
// returning (a long jump out of a call it makes, a fiber left for good): an entry on the running
// fiber below the current frame is such a one.
struct Active {
    const void* frame;
    const HostFiber* fiber;
};
constexpr uint32_t kActiveMax = 16;
Active s_active[kActiveMax];
uint32_t s_active_n = 0;

void prune_active(const void* here)
{
    const HostFiber* const fiber = host_fiber_current();
    uint32_t n = 0;
    for (uint32_t k = 0; k < s_active_n; ++k) {
        const Active& a = s_active[k];
        if (a.frame && !(a.fiber == fiber && a.frame < here))
            s_active[n++] = a;
    }
    s_active_n = n;
}

constexpr uint32_t kInsnPure = 1;  // the block word's mark for a pure instruction

inline uint32_t body_of(const InterpBlock& b) { return b.transfer ? b.count - 2u : b.count; }

// Whether a word after `from` no longer holds what the block was decoded from.
bool later_changed(const JitRun* jr, uint32_t from)
{
    const InterpBlock& b = *jr->block;
    const uint32_t body = body_of(b);
    for (uint32_t k = from; k < body; ++k) {
        uint32_t w;
        std::memcpy(&w, jr->src + 4 * k, 4);
        if (w != b.insn[k].word)
            return true;
    }
    return false;
}

// The cycle step of pure word i when the one-cycle batch add does not apply. 1 when the block
// loop must take over after the word (a word after it was rewritten meanwhile).
int jit_slow_step(JitRun* jr, uint32_t i)
{
    bool quiet = jr->quiet != 0;
    interp_block_step(jr->ctx, jr->block->insn[i].mask, &quiet);
    jr->quiet = quiet;
    return later_changed(jr, i + 1) ? 1 : 0;
}

// A word that is not pure, run by the interpreter's step for it. 0: go on; 1: the word completed
// and the block loop takes over after it; 2: the word ended the line (run->r).
int jit_call_word(JitRun* jr, uint32_t i)
{
    const InterpBlock& b = *jr->block;
    CPUState* const ctx = jr->ctx;
    bool quiet = jr->quiet != 0;
    const int r = interp_block_word(ctx, b.pc + 4 * i, b.insn[i].word, b.insn[i].mask, &quiet);
    jr->quiet = quiet;
    if (r != 0) {
        jr->r = r;
        return 2;
    }
    ++g_dirty_ram_insns_run;
    jr->quiet = interp_cyc_quiet(ctx);
    const bool cover = !jr->covered || jr->covered_gen != g_dirty_ram_exec_clear_gen;
    const bool cached = b.icache_gen == g_psx_icache_gen;
    if (cover || !cached) {
        jr->cover = cover;
        jr->cached = cached;
        return 1;
    }
    return later_changed(jr, i + 1) ? 1 : 0;
}

inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline int32_t simm(uint32_t w) { return int32_t(int16_t(w & 0xFFFF)); }
inline uint32_t zimm(uint32_t w) { return w & 0xFFFF; }

class BodyEmitter : public Xbyak::CodeGenerator {
public:
    BodyEmitter(uint8_t* buf, size_t size) : Xbyak::CodeGenerator(size, buf) {}

    void build(const InterpBlock& b, uint32_t body);

private:
    const Xbyak::Reg64 ctx_ = rbx, run_ = r12, batch_ = r13, limit_ = r14, insns_ = r15;

    Xbyak::Address gpr(uint32_t r) { return dword[ctx_ + 4 * r]; }
    void call_fn(const void* fn)
    {
        mov(rax, reinterpret_cast<uintptr_t>(fn));
        call(rax);
    }
    void add_insns(uint32_t n)
    {
        if (n)
            add(qword[insns_], n);
    }
    // The pure instruction's effect; whether it writes a general register (and with it r0).
    bool alu(uint32_t w, bool zero_r0);
    void epilogue_jump(uint32_t completed) { mov(eax, completed), jmp(exit_, T_NEAR); }

    Xbyak::Label exit_;
};

bool BodyEmitter::alu(uint32_t w, bool zero_r0)
{
    const uint32_t op = w >> 26;
    uint32_t dst = 0;
    if (op == 0) {
        const uint32_t fn = fn_of(w), rs = rs_of(w), rt = rt_of(w);
        dst = rd_of(w);
        switch (fn) {
        case 0x00: mov(eax, gpr(rt)); if (sa_of(w)) shl(eax, uint8_t(sa_of(w))); break;
        case 0x02: mov(eax, gpr(rt)); if (sa_of(w)) shr(eax, uint8_t(sa_of(w))); break;
        case 0x03: mov(eax, gpr(rt)); if (sa_of(w)) sar(eax, uint8_t(sa_of(w))); break;
        case 0x04: mov(ecx, gpr(rs)); mov(eax, gpr(rt)); shl(eax, cl); break;
        case 0x06: mov(ecx, gpr(rs)); mov(eax, gpr(rt)); shr(eax, cl); break;
        case 0x07: mov(ecx, gpr(rs)); mov(eax, gpr(rt)); sar(eax, cl); break;
        case 0x11:
        case 0x13:
            mov(eax, gpr(rs));
            mov(dword[ctx_ + (fn == 0x11 ? offsetof(CPUState, hi) : offsetof(CPUState, lo))], eax);
            return false;
        case 0x20:
        case 0x21: mov(eax, gpr(rs)); add(eax, gpr(rt)); break;
        case 0x22:
        case 0x23: mov(eax, gpr(rs)); sub(eax, gpr(rt)); break;
        case 0x24: mov(eax, gpr(rs)); and_(eax, gpr(rt)); break;
        case 0x25: mov(eax, gpr(rs)); or_(eax, gpr(rt)); break;
        case 0x26: mov(eax, gpr(rs)); xor_(eax, gpr(rt)); break;
        case 0x27: mov(eax, gpr(rs)); or_(eax, gpr(rt)); not_(eax); break;
        case 0x2A:
        case 0x2B:
            mov(ecx, gpr(rs));
            xor_(eax, eax);
            cmp(ecx, gpr(rt));
            if (fn == 0x2A)
                setl(al);
            else
                setb(al);
            break;
        default: throw Xbyak::Error(Xbyak::ERR_INTERNAL);
        }
    } else {
        const uint32_t rs = rs_of(w);
        dst = rt_of(w);
        switch (op) {
        case 0x08:
        case 0x09: mov(eax, gpr(rs)); if (simm(w)) add(eax, simm(w)); break;
        case 0x0A:
        case 0x0B:
            mov(ecx, gpr(rs));
            xor_(eax, eax);
            cmp(ecx, simm(w));
            if (op == 0x0A)
                setl(al);
            else
                setb(al);
            break;
        case 0x0C: mov(eax, gpr(rs)); and_(eax, zimm(w)); break;
        case 0x0D: mov(eax, gpr(rs)); if (zimm(w)) or_(eax, zimm(w)); break;
        case 0x0E: mov(eax, gpr(rs)); if (zimm(w)) xor_(eax, zimm(w)); break;
        case 0x0F: mov(eax, zimm(w) << 16); break;
        default: throw Xbyak::Error(Xbyak::ERR_INTERNAL);
        }
    }
    if (dst)
        mov(gpr(dst), eax);
    // The interpreter's register write leaves r0 zero, whichever register it named.
    if (zero_r0 || !dst)
        mov(gpr(0), 0);
    return true;
}

void BodyEmitter::build(const InterpBlock& b, uint32_t body)
{
    push(rbx);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    mov(run_, rdi);
    mov(ctx_, qword[run_ + offsetof(JitRun, ctx)]);
    mov(batch_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch));
    mov(limit_, reinterpret_cast<uintptr_t>(&g_psx_cyc_batch_limit));
    mov(insns_, reinterpret_cast<uintptr_t>(&g_dirty_ram_insns_run));

    struct Slow {
        Xbyak::Label entry, back;
        uint32_t i, pending;
        bool zero_r0;
    };
    std::vector<Slow> slows;
    slows.reserve(body);
    std::vector<Xbyak::Label> outs(body);
    uint32_t pending = 0;     // words completed since the count was last brought up to date
    bool r0_zeroed = false;   // r0 was stored since the last call out

    for (uint32_t i = 0; i < body; ++i) {
        const uint32_t w = b.insn[i].word;
        if (b.insn[i].mask & kInsnPure) {
            slows.push_back({});
            Slow& s = slows.back();
            s.i = i;
            s.pending = pending;
            s.zero_r0 = !r0_zeroed;
            // The quiet step: one cycle onto a running batch below its limit.
            cmp(byte[run_ + offsetof(JitRun, quiet)], 0);
            je(s.entry, T_NEAR);
            mov(eax, dword[batch_]);
            test(eax, eax);
            je(s.entry, T_NEAR);
            lea(ecx, ptr[rax + 1]);
            cmp(ecx, dword[limit_]);
            jae(s.entry, T_NEAR);
            mov(dword[batch_], ecx);
            L(s.back);
            if (alu(w, !r0_zeroed))
                r0_zeroed = true;
            ++pending;
        } else {
            add_insns(pending);
            pending = 0;
            mov(rdi, run_);
            mov(esi, i);
            call_fn(reinterpret_cast<const void*>(&jit_call_word));
            r0_zeroed = false;
            test(eax, eax);
            jne(outs[i], T_NEAR);
        }
    }
    add_insns(pending);
    mov(eax, body);
    L(exit_);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    ret();

    for (Slow& s : slows) {
        L(s.entry);
        add_insns(s.pending);
        mov(rdi, run_);
        mov(esi, s.i);
        call_fn(reinterpret_cast<const void*>(&jit_slow_step));
        if (s.pending)
            sub(qword[insns_], s.pending);
        test(eax, eax);
        je(s.back, T_NEAR);
        // A later word was rewritten: finish this one and hand over.
        alu(b.insn[s.i].word, true);
        add_insns(s.pending + 1);
        epilogue_jump(s.i + 1);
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
    ready();
}

bool jit_switch_on()
{
    if (g_psx_jit_enabled < 0) {
        static PsxEnvSwitch s_sw{"PSX_JIT", psx_env_rule_on_unless_zero};
        g_psx_jit_enabled = psx_env_get(&s_sw) ? 1 : 0;
    }
    return g_psx_jit_enabled > 0;
}

bool translate(Entry& e, const InterpBlock& b)
{
    const uint32_t body = body_of(b);
    static std::vector<uint8_t> scratch(64 * 1024);
    size_t size = 0;
    try {
        BodyEmitter em(scratch.data(), scratch.size());
        em.build(b, body);
        size = em.getSize();
    } catch (const Xbyak::Error&) {
        ++s_stats.refused;
        e.refused = true;
        return false;
    }
    void* code = s_cache.install(scratch.data(), size);
    if (!code) {
        // Full: start again with an empty cache, so that it stays bounded; not while a body may
        // still return into it.
        prune_active(__builtin_frame_address(0));
        if (s_active_n) {
            ++s_stats.refused;
            return false;
        }
        psx_jit_flush();
        code = s_cache.install(scratch.data(), size);
        if (!code) {
            ++s_stats.refused;
            return false;
        }
    }
    e.code = reinterpret_cast<BodyFn>(code);
    e.gen = s_cache.generation();
    e.body = body;
    for (uint32_t k = 0; k < body; ++k)
        e.words[k] = b.insn[k].word;
    ++s_stats.translated;
    s_stats.code_bytes = s_cache.used();
    return true;
}

}  // namespace

extern "C" int psx_jit_active(void) { return jit_switch_on() && s_cache.usable(); }
extern "C" int psx_jit_available(void) { return s_cache.usable(); }

extern "C" void psx_jit_block_built(uint32_t slot)
{
    if (slot < PSX_INTERP_BLOCK_SLOTS) {
        Entry& e = s_entries[slot];
        e.pc = 1;
        e.code = nullptr;
    }
}

extern "C" uint32_t psx_jit_run_body(uint32_t slot, JitRun* run)
{
    if (slot >= PSX_INTERP_BLOCK_SLOTS)
        return 0;
    const InterpBlock& b = *run->block;
    Entry& e = s_entries[slot];
    if (e.pc != b.pc) {
        e.pc = b.pc;
        e.hits = 0;
        e.code = nullptr;
        e.refused = false;
    }
    if (!e.code || e.gen != s_cache.generation()) {
        e.code = nullptr;
        if (e.refused || ++e.hits < g_psx_jit_threshold || body_of(b) == 0)
            return 0;
        if (!translate(e, b))
            return 0;
    }
    if (std::memcmp(run->src, e.words, 4 * e.body) != 0)
        return 0;  // rewritten: the block loop finds the word and drops the block
    if (s_active_n == kActiveMax) {
        prune_active(__builtin_frame_address(0));
        if (s_active_n == kActiveMax)
            return 0;
    }
    ++s_stats.entered;
    const uint32_t slot_at = s_active_n++;
    s_active[slot_at] = {__builtin_frame_address(0), host_fiber_current()};
    const uint32_t n = e.code(run);
    // Entries made after this one were left without returning (or belong to other fibers and stay).
    s_active[slot_at].frame = nullptr;
    while (s_active_n && !s_active[s_active_n - 1].frame)
        --s_active_n;
    s_stats.words += n;
    return n;
}

extern "C" void psx_jit_flush(void)
{
    s_cache.clear();
    ++s_stats.flushes;
    for (Entry& e : s_entries)
        e.code = nullptr;
}

#else  // not x86-64: the interpreter runs everything

extern "C" int psx_jit_active(void) { return 0; }
extern "C" int psx_jit_available(void) { return 0; }
extern "C" void psx_jit_block_built(uint32_t) {}
extern "C" uint32_t psx_jit_run_body(uint32_t, JitRun*) { return 0; }
extern "C" void psx_jit_flush(void) {}
namespace {
JitStats s_stats = {};
}

#endif

extern "C" JitStats psx_jit_stats(void) { return s_stats; }
