/*
 * Ends the run with a report when guest code hits a break, an overflow or an unaligned access, and
 * decides what to do when a dispatch finds no function for its target. The fatal paths build a
 * text and pass it to trap_crash, which writes the crash file and halts. Dispatch handling first
 * deals with special targets, then rejects misaligned ones, then tries to follow a small jump
 * stub, and only then logs the target as unknown. A handled dispatch returns with ctx->pc set to
 * where execution goes on, or to 0.
 */
#include "psx/traps.h"

#include "psx/crash_file.h"
#include "psx/fatal_halt.h"
#include "psx/unknown_dispatch.h"
#include "psx/dirty_dispatch.h"
#include "psx/env_switch.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/scheduler.h"

#include <cstdio>
#include <cstring>

uint64_t g_sentinel_reach_traps = 0;
uint32_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;

namespace {

inline uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t op(uint32_t w) { return w >> 26; }
inline uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
// Compares the whole word, so a JR with any other field set does not match.
inline bool is_jr(uint32_t w, uint32_t reg) { return w == ((reg << 21) | 8); }

// Recognises the small jump stubs that code without a generated function often is.
bool recover_jump_stub(CPUState* ctx, uint32_t pc)
{
    uint32_t w[7];
    // Seven words cover the longest pattern, the jump table with a NOP before its JR. On a
    // mismatch the function returns false with ctx unchanged.
    for (int i = 0; i < 7; ++i)
        w[i] = ctx->read_word(pc + 4 * i);

    if (op(w[0]) == 0 && (w[0] & 63) == 8) {  // JR rs
        ctx->pc = ctx->gpr[rs(w[0])];
        return true;
    }
    if (op(w[0]) == 2) {  // J
        // The 26-bit field counts words within the current 256 MB region: 0x08004000 at pc
        // 0x80012340 leads to 0x80010000.
        ctx->pc = (pc & 0xF0000000u) + (w[0] & 0x3FFFFFF) * 4;
        return true;
    }
    // The usual form of a BIOS call: the words 0x240A00B0, 0x01400008, 0x2409003D set pc to 0xB0
    // and put 0x3D in register 9 from the delay slot.
    if ((w[0] & 0xFFE00000u) == 0x24000000u && is_jr(w[1], rt(w[0]))) {  // ADDIU rt,zero,imm; JR rt
        ctx->pc = sext16(w[0]);
        if ((w[2] & 0xFFE00000u) == 0x24000000u)  // the delay slot's ADDIU rX,zero,imm2
            ctx->gpr[rt(w[2])] = sext16(w[2]);
        // The delay slot may name register 0 as its destination, and that register must read as 0.
        ctx->gpr[0] = 0;
        return true;
    }
    if ((w[0] & 0xFFE00000u) == 0x3C000000u) {  // LUI rt,hi
        const uint32_t r = rt(w[0]);
        uint32_t value;
        // ORI fills in the low half unchanged while ADDIU adds it sign-extended: with 0x8002 in
        // the upper half and 0x8000 in the lower, ORI gives 0x80028000 and ADDIU 0x80018000.
        if (op(w[1]) == 0x0D && rs(w[1]) == r && rt(w[1]) == r)
            value = (w[0] << 16) | (w[1] & 0xFFFF);
        else if (op(w[1]) == 0x09 && rs(w[1]) == r && rt(w[1]) == r)
            value = (w[0] << 16) + sext16(w[1]);
        else
            return false;
        if (is_jr(w[2], r)) {
            ctx->pc = value;
            return true;
        }
        // Jump table: SLL rd,ri,2 / ADDU-or-ADD r,r,rd / LW r,off(r) / [NOP] / JR r
        const uint32_t sll = w[2], add = w[3], lw = w[4];
        const bool sll_ok = op(sll) == 0 && (sll & 63) == 0 && ((sll >> 6) & 31) == 2 && rs(sll) == 0;
        const bool add_ok = op(add) == 0 && ((add & 63) == 0x21 || (add & 63) == 0x20) && rd(add) == r &&
                            ((rs(add) == r && rt(add) == rd(sll)) || (rt(add) == r && rs(add) == rd(sll)));
        const bool lw_ok = op(lw) == 0x23 && rs(lw) == r && rt(lw) == r;
        const bool jr_ok = is_jr(w[5], r) || (w[5] == 0 && is_jr(w[6], r));
        if (sll_ok && add_ok && lw_ok && jr_ok) {
            // The index comes from the live register, as the guest code would take it. With a
            // table at 0x80010000, offset 0x10 and index 3, the target is read from 0x8001001C.
            const uint32_t index = ctx->gpr[rt(sll)];
            ctx->pc = ctx->read_word(value + 4 * index + sext16(lw));
            return true;
        }
    }
    return false;
}

// Besides the registers, the report lists where live RAM holds the bad target or its aligned form,
// which helps find the place the pointer came from.
[[noreturn]] void misaligned_report(CPUState* ctx, uint32_t pc, uint32_t canonical)
{
    static char report[16384];
    constexpr size_t kScanLimit = 16320;
    size_t n = 0;
    auto add = [&](const char* fmt, auto... args) {
        if (n < sizeof report) {
            int k = std::snprintf(report + n, sizeof report - n, fmt, args...);
            // snprintf returns the length it wanted, not what fitted, so n is clamped to the last
            // byte. Once the buffer is full, later text is cut instead of written past the end.
            if (k > 0)
                n = std::min(sizeof report - 1, n + size_t(k));
        }
    };
    const uint32_t* r = ctx->gpr;
    add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
        "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
        "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
        "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
        pc, pc & ~3u, canonical, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7], ctx->cop0[PSX_COP0_EPC],
        ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);

    const uint64_t total = crash_trace_dispatch_seq_get();
    const int shown = total < 32 ? int(total) : 32;
    add("\n  dispatch_tail (last %d of %llu):\n", shown, static_cast<unsigned long long>(total));
    for (int i = 0; i < shown; ++i)
        add("    [%3d] 0x%08X\n", i, crash_trace_dispatch_ring_get(uint16_t(total - uint64_t(shown) + uint64_t(i))));

    const uint8_t* ram = memory_ram_view();
    const uint32_t ram_size = ram ? memory_get_ram_bytes() : 0;
    const uint32_t targets[2] = {pc, pc & ~3u};
    for (int t = 0; t < (targets[0] == targets[1] ? 1 : 2); ++t) {
        add("\n  RAM scan for 0x%08X:\n", targets[t]);
        int found = 0;
        // Stops after 16 hits per target, or near the end of the buffer. Without a RAM view the
        // size is 0 and the report says nothing was found.
        for (uint32_t off = 0; off + 4 <= ram_size && found < 16 && n < kScanLimit; off += 4) {
            uint32_t word;
            std::memcpy(&word, ram + off, 4);
            if (word == targets[t]) {
                add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, word);
                ++found;
            }
        }
        if (!found)
            add("    (not found in live PSX RAM)\n");
    }
    std::fputs(report, stderr);
    trap_crash(report);
}

}  // namespace

// The file is written first because psx_fatal_halt does not return.
extern "C" void trap_crash(const char* message)
{
    psx_crash_file_write(message);
    psx_fatal_halt(message);
}

extern "C" void psx_break(CPUState*, uint32_t code, uint32_t pc)
{
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

extern "C" void psx_arith_overflow(CPUState* ctx)
{
    char msg[64];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
    trap_crash(msg);
}

extern "C" void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc)
{
    // The callback table and mask at 0x800DFEE0 are where the game keeps its event handlers:
    // the likeliest source of a stray pointer.
    char msg[768];
    const uint32_t* r = ctx->gpr;
    int n = std::snprintf(msg, sizeof msg,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, r[31], r[2], r[4], r[25], 1);
    // n is not clamped here: the fixed-width fields make about 360 characters in all, well inside
    // the 768. Longer text would need a clamp. The mask word read afterwards lies directly behind
    // these 11 entries.
    for (int i = 0; i < 11; ++i)
        n += std::snprintf(msg + n, sizeof msg - size_t(n), " [%d]=0x%08X", i, ctx->read_word(0x800DFEE0u + 4 * i));
    std::snprintf(msg + n, sizeof msg - size_t(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(0x800DFF0Cu), r[16], r[17], r[18]);
    trap_crash(msg);
}

// The order of the checks matters: misaligned targets must be gone before recover_jump_stub reads
// instruction words at pc.
extern "C" void psx_unknown_dispatch(CPUState* ctx, uint32_t pc, uint32_t canonical)
{
    if (pc == PSX_EXCEPTION_SENTINEL) {
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        // A pending resume address takes over the dispatch. Without one, the sentinel goes through
        // the checks below like any other target.
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            ctx->pc = g_async_rfe_resume_pc;
            return;
        }
    }
    if (pc == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (canonical == 0xE10) {
        ctx->pc = 0;
        return;
    }
    if (pc & 3)
        misaligned_report(ctx, pc, canonical);
    if (recover_jump_stub(ctx, pc))
        return;

    // Logged before the switch is tested, so the dispatch is counted whether the run goes on or
    // stops.
    psx_unknown_dispatch_record(pc, canonical, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    static PsxEnvSwitch s_fail_fast{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", psx_env_rule_on_unless_zero};
    if (!psx_env_get(&s_fail_fast)) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    psx_fatal_report("fail_fast_unknown_dispatch");
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X"
                  " \xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it"
                  " \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to"
                  " survive-and-log instead)\n",
                  pc, canonical, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    trap_crash(msg);
}
