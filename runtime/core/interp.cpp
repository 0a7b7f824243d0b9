// The MIPS interpreter. It charges guest time, models the instruction cache and the load-delay
// slot of kernel and ROM code, raises address errors itself, hands SYSCALL and BREAK to the trap
// handlers, and offers calls back to native code whenever the callee has one.
#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies
#include "psx/interp.h"

#include "psx/bios_registry.h"
#include "psx/core_upcalls.h"
#include "psx/cpu_state.h"
#include "psx/cycle_costs.h"
#include "psx/cycle_scale.h"
#include "psx/data_shards.h"
#include "psx/debug_server.h"
#include "psx/dirty_dispatch.h"
#include "psx/dirty_ram.h"
#include "psx/dispatch.h"
#include "psx/dma.h"
#include "psx/fntrace.h"
#include "psx/guest_events.h"
#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/host_shell.h"
#include "psx/interrupts.h"
#include "psx/jit.h"
#include "psx/ls_shadow.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/scheduler.h"
#include "psx/sio.h"
#include "psx/traps.h"
#include "psx/ws_sites.h"
#include "interp_chain.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;
uint8_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint32_t g_nl_exit_code = 0;
CallRetEntry g_callret_ring[PSX_CALLRET_RING_SIZE];
uint64_t g_callret_seq = 0;
uint32_t g_callret_lo = 0, g_callret_hi = 0;
int32_t g_interp_plain_stepping = 0;

namespace {

// Unaligned word merges: m is the aligned memory word, r the register, addr the byte address.
inline uint32_t lwl_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
    return (m << (8 * (3 - (addr & 3)))) | (r & kKeep[addr & 3]);
}
inline uint32_t lwr_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
    return (m >> (8 * (addr & 3))) | (r & kKeep[addr & 3]);
}
inline uint32_t swl_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
    return (m & kKeep[addr & 3]) | (r >> (8 * (3 - (addr & 3))));
}
inline uint32_t swr_merge(uint32_t m, uint32_t r, uint32_t addr)
{
    static constexpr uint32_t kKeep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
    return (m & kKeep[addr & 3]) | (r << (8 * (addr & 3)));
}

constexpr uint32_t kRomBase = 0x1FC00000;
constexpr uint32_t kSrBev = 0x400000;

LoadDelayRecord s_ld = {};
// The branch whose delay slot is executing (0 otherwise). An exception raised there names the
// branch in EPC and sets CAUSE.BD, so a handler that returns to EPC runs the branch again.
uint32_t s_slot_branch = 0;
// An LWL/LWR in a load's delay slot merges into the value still in flight (its address comes
// from the register as it was).
bool s_merge_in_flight = false;
uint32_t s_merge_value = 0;
uint64_t s_faults = 0;  // exceptions the interpreter raised itself

constexpr uint32_t kCauseBd = 0x80000000u;
constexpr uint32_t kCauseCodeMask = 0x7Cu;

// Register roles by primary opcode and by SPECIAL function: bit 0 rs, 1 rt, 2 rd, 3 r31.
constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00-0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x1F
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00-0x0F
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10-0x1F
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline uint32_t simm(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
inline uint32_t zimm(uint32_t w) { return w & 0xFFFF; }
inline bool is_load(uint32_t op) { return op >= 0x20 && op <= 0x26; }
// Shifts hand the precision hook their source (rt) and the amount instead of rs and rt.
inline bool rt_shift_source(uint32_t w) { return op_of(w) == 0 && fn_of(w) <= 0x07; }
inline uint32_t shift_amount(uint32_t w, uint32_t rs) { return (fn_of(w) & 4) ? rs & 31 : sa_of(w); }

inline void set_reg(CPUState* ctx, uint32_t r, uint32_t v)
{
    ctx->gpr[r] = v;
    ctx->gpr[0] = 0;
}

[[gnu::always_inline]] inline uint32_t dep_mask(uint32_t w)
{
    const uint32_t op = op_of(w);
    uint32_t roles = op == 0 ? kSpecialRoles[fn_of(w)] : kOpRoles[op];
    if (op == 0x01 && (rt_of(w) == 16 || rt_of(w) == 17))
        roles |= 8;
    uint32_t mask = 0;
    if (roles & 1)
        mask |= 1u << rs_of(w);
    if (roles & 2)
        mask |= 1u << rt_of(w);
    if (roles & 4)
        mask |= 1u << rd_of(w);
    if (roles & 8)
        mask |= 1u << 31;
    return mask & ~1u;
}

// The general register an instruction writes (0 for none): what a load's delay slot must not
// let the late load overwrite.
uint32_t written_reg(uint32_t w)
{
    const uint32_t op = op_of(w);
    switch (op) {
    case 0x00: {
        const uint32_t f = fn_of(w);
        const bool writes = f == 0x00 || (f >= 0x02 && f <= 0x04) || f == 0x06 || f == 0x07 || f == 0x09 ||
                            f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B;
        return writes ? rd_of(w) : 0;
    }
    case 0x01: return (rt_of(w) & 0x1E) == 0x10 ? 31 : 0;  // BLTZAL, BGEZAL
    case 0x03: return 31;
    case 0x10:
    case 0x12: return (rs_of(w) == 0 || rs_of(w) == 2) ? rt_of(w) : 0;  // MFCz, CFCz
    default: return (op >= 0x08 && op <= 0x0F) || is_load(op) ? rt_of(w) : 0;
    }
}

// Kernel RAM and the BIOS ROM see loads one instruction late.
inline bool load_delay_region(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    return phys < 0x10000 || phys - kRomBase < PSX_BIOS_ROM_SIZE;
}

void ld_commit(CPUState* ctx)
{
    if (s_ld.armed)
        set_reg(ctx, s_ld.rt, s_ld.value);
    s_ld.armed = 0;
}

int refuse(uint32_t pc, uint32_t word, const char* reason)
{
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    ++g_dirty_ram_aborts;
    return 1;
}

// EPC and CAUSE of an exception raised by the instruction at pc.
void exception_cause_epc(CPUState* ctx, uint32_t pc, uint32_t code)
{
    const uint32_t branch = s_slot_branch;
    ctx->cop0[PSX_COP0_CAUSE] =
        (ctx->cop0[PSX_COP0_CAUSE] & ~(kCauseBd | kCauseCodeMask)) | (code << 2) | (branch ? kCauseBd : 0);
    ctx->cop0[PSX_COP0_EPC] = branch ? branch : pc;
}

// Enters the exception handler for an exception the instruction at pc raised itself.
int raise_exception(CPUState* ctx, uint32_t pc, uint32_t code)
{
    ++s_faults;
    exception_cause_epc(ctx, pc, code);
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3F);
    ctx->pc = (sr & kSrBev) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

int address_error(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t code)
{
    ctx->cop0[8] = addr;
    return raise_exception(ctx, pc, code);
}

// ADD, ADDI and SUB trap on a signed overflow and leave their destination as it was.
constexpr uint32_t kExcOverflow = 12;

inline bool add_overflows(uint32_t a, uint32_t b)
{
    int32_t r;
    return __builtin_add_overflow(int32_t(a), int32_t(b), &r);
}

inline bool sub_overflows(uint32_t a, uint32_t b)
{
    int32_t r;
    return __builtin_sub_overflow(int32_t(a), int32_t(b), &r);
}

bool is_control_transfer(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0)
        return fn_of(w) == 0x08 || fn_of(w) == 0x09;
    return op >= 0x01 && op <= 0x07;
}

// The interrupt check made for interpreted code: the resume address and the site are published
// for the duration of the check.
void irq_check_site(CPUState* ctx, uint32_t resume, uint32_t site)
{
    const uint32_t saved_resume = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

void note_coverage(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    if ((pc & 3) || phys >= g_psx_ram_size)
        return;
    g_dirty_ram_exec_pc_bitmap[phys >> 5] |= uint8_t(1u << ((phys >> 2) & 7));
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

int interp_call(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t target, bool is_jal, uint32_t* next);

uint32_t mem_address(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t unpatched)
{
    uint32_t addr = ctx->gpr[rs_of(word)] + simm(word);
    if (PSX_CYC_UNLIKELY(g_psx_guest_access_arms) && psx_guest_page_armed(pc))
        addr = psx_guest_events_access(ctx, pc, unpatched, addr);
    return addr;
}

int exec_special(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next)
{
    const uint32_t rs = ctx->gpr[rs_of(w)], rt = ctx->gpr[rt_of(w)];
    const uint32_t d = rd_of(w);
    uint32_t result = 0;
    switch (fn_of(w)) {
    case 0x00: result = rt << sa_of(w); break;
    case 0x02: result = rt >> sa_of(w); break;
    case 0x03: result = uint32_t(int32_t(rt) >> sa_of(w)); break;
    case 0x04: result = rt << (rs & 31); break;
    case 0x06: result = rt >> (rs & 31); break;
    case 0x07: result = uint32_t(int32_t(rt) >> (rs & 31)); break;
    case 0x08:  // JR
        if (rs & 3)
            return address_error(ctx, pc, rs, 4);
        if (exec_delay_slot(ctx, pc + 4))
            return 1;
        ctx->pc = rs;
        return 1;
    case 0x09: {  // JALR
        if (rs & 3)
            return address_error(ctx, pc, rs, 4);
        if (is_control_transfer(fetch_word(pc + 4)))
            return refuse(pc + 4, fetch_word(pc + 4), "control-transfer in delay slot");
        if (d)
            set_reg(ctx, d, pc + 8);
        return interp_call(ctx, pc, w, rs, false, next);
    }
    case 0x0C: {  // SYSCALL: follows the handler's result as compiled code does
        ctx->pc = pc;
        if (psx_syscall(ctx, (w >> 6) & 0xFFFFF))
            return 1;
        return 0;
    }
    case 0x0D:
        exception_cause_epc(ctx, pc, 9);
        psx_break(ctx, (w >> 6) & 0xFFFFF, pc);
    case 0x10:
        psx_muldiv_stall(ctx);
        set_reg(ctx, d, ctx->hi);
        psx_pgxp_alu(ctx, w, ctx->hi, ctx->hi, 0);
        return 0;
    case 0x12:
        psx_muldiv_stall(ctx);
        set_reg(ctx, d, ctx->lo);
        psx_pgxp_alu(ctx, w, ctx->lo, ctx->lo, 0);
        return 0;
    case 0x11:
        ctx->hi = rs;
        psx_pgxp_alu(ctx, w, rs, rs, 0);
        return 0;
    case 0x13:
        ctx->lo = rs;
        psx_pgxp_alu(ctx, w, rs, rs, 0);
        return 0;
    case 0x18: {
        const int64_t p = int64_t(int32_t(rs)) * int64_t(int32_t(rt));
        ctx->hi = uint32_t(uint64_t(p) >> 32);
        ctx->lo = uint32_t(uint64_t(p));
        psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs, rt);
        psx_muldiv_set(ctx, psx_mult_latency_s(rs));
        return 0;
    }
    case 0x19: {
        const uint64_t p = uint64_t(rs) * uint64_t(rt);
        ctx->hi = uint32_t(p >> 32);
        ctx->lo = uint32_t(p);
        psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs, rt);
        psx_muldiv_set(ctx, psx_mult_latency_u(rs));
        return 0;
    }
    case 0x1A:
        if (rt == 0) {
            ctx->lo = int32_t(rs) >= 0 ? 0xFFFFFFFFu : 1u;
            ctx->hi = rs;
        } else if (rs == 0x80000000u && rt == 0xFFFFFFFFu) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = uint32_t(int32_t(rs) / int32_t(rt));
            ctx->hi = uint32_t(int32_t(rs) % int32_t(rt));
        }
        psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs, rt);
        psx_muldiv_set(ctx, 37);
        return 0;
    case 0x1B:
        if (rt == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = rs;
        } else {
            ctx->lo = rs / rt;
            ctx->hi = rs % rt;
        }
        psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rs, rt);
        psx_muldiv_set(ctx, 37);
        return 0;
    case 0x20:
        if (add_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x21: result = rs + rt; break;
    case 0x22:
        if (sub_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x23:
        if (rs_of(w) == 0 && psx_ws_is_cull_negsub_site(pc))
            result = 0u - rt - uint32_t(psx_ws_x_margin());
        else
            result = rs - rt;
        break;
    case 0x24: result = rs & rt; break;
    case 0x25: result = rs | rt; break;
    case 0x26: result = rs ^ rt; break;
    case 0x27: result = ~(rs | rt); break;
    case 0x2A: {
        result = int32_t(rs) < int32_t(rt);
        uint32_t out;
        if (psx_ws_cull_scale_site(pc, w, rs, rt, &out) || psx_ws_aspect_cone_site(ctx, pc, w, result, &out) ||
            psx_ws_cull_keep_site(pc, w, result, &out))
            result = out;
        break;
    }
    case 0x2B: {
        result = rs < rt;
        uint32_t out;
        if (psx_ws_cull_scale_site(pc, w, rs, rt, &out) || psx_ws_cull_keep_site(pc, w, result, &out))
            result = out;
        else if (psx_ws_is_cull_screen_x_site(pc))
            result = psx_ws_cull_sltu_band(rs, rt);
        break;
    }
    default:
        return 0;  // unknown SPECIAL functions change nothing
    }
    set_reg(ctx, d, result);
    psx_pgxp_alu(ctx, w, result, rt_shift_source(w) ? rt : rs, rt_shift_source(w) ? shift_amount(w, rs) : rt);
    return 0;
}

int exec_branch(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t op = op_of(w);
    const uint32_t rsv = ctx->gpr[rs_of(w)], rtv = ctx->gpr[rt_of(w)];
    const int32_t s = int32_t(rsv);
    const int32_t margin = psx_ws_is_cull_branch_keep_site(pc) ? psx_ws_x_margin() : 0;
    const bool keep_site = psx_ws_is_cull_branch_keep_site(pc) != 0;
    bool taken = false;
    switch (op) {
    case 0x01: {
        const uint32_t rt = rt_of(w);
        if (rt == 0) {
            if (psx_ws_is_cull_bltz_site(pc))
                taken = psx_ws_cull_bltz(rsv);
            else if (psx_ws_is_cull_screen_x_site(pc))
                taken = psx_ws_cull_bltz_hi(rsv);
            else if (psx_ws_auto_cull_on())
                taken = ws_cull_bltz_site(pc) ? psx_ws_cull_bltz(rsv) != 0 : s < 0;
            else
                taken = s < 0;
        } else if (rt == 1) {
            taken = psx_ws_is_cull_bgez_site(pc) ? psx_ws_cull_bgez(rsv) != 0 : s >= 0;
        } else {
            taken = rt == 16 ? s < 0 : s >= 0;
            set_reg(ctx, 31, pc + 8);
        }
        if (taken && keep_site && margin > 0)
            taken = false;
        taken = psx_ws_nclip_branch(pc, w, rsv, taken) != 0;
        break;
    }
    case 0x04:
        taken = rsv == rtv && !(keep_site && margin > 0);
        break;
    case 0x05:
        taken = rsv != rtv && !(keep_site && margin > 0);
        taken = psx_ws_masked_reject_site(pc, w, rsv, taken) != 0;
        break;
    case 0x06:
    case 0x07:
        taken = op == 0x06 ? s <= 0 : s > 0;
        if (taken && keep_site && !(margin < 1))
            taken = false;
        taken = psx_ws_nclip_branch(pc, w, rsv, taken) != 0;
        break;
    default:
        break;
    }
    if (exec_delay_slot(ctx, pc + 4))
        return 1;
    ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    return 1;
}

uint32_t add_imm_hooks(uint32_t pc, uint32_t w, uint32_t rs)
{
    uint32_t out;
    if (psx_ws_angle_site(pc, w, &out))
        return out;
    int32_t bias = 0;
    if (psx_ws_is_cull_bias_lower_site(pc))
        bias = -psx_ws_activation_margin();
    else if (psx_ws_is_cull_bias_site(pc))
        bias = psx_ws_activation_margin();
    return rs + simm(w) + uint32_t(bias);
}

int exec_cop0(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    if (rs == 0 || rs == 2) {
        const uint32_t v = ctx->cop0[rd];
        set_reg(ctx, rt, v);
        ctx->ld_which = uint8_t(rt);  // an interlocked read with no extra latency
        ctx->ld_absorb = 0;
        return 0;
    }
    if (rs == 4 || rs == 6) {
        const uint32_t v = ctx->gpr[rt];
        if (rd == PSX_COP0_CAUSE)
            ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300);
        else
            ctx->cop0[rd] = v;
        // In a delay slot the interrupt waits for the branch: it is taken at the branch's
        // destination, the next instruction, by the check made there.
        if ((rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) && !s_slot_branch) {
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300) && (sr & 1)) {
                ctx->pc = pc + 4;
                irq_check_site(ctx, pc + 4, 1);
                return ctx->pc != pc + 4 ? 1 : 0;
            }
        }
        return 0;
    }
    if (rs == 0x10 && fn_of(w) == 0x10) {
        uint32_t& sr = ctx->cop0[PSX_COP0_SR];
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
        psx_rfe_mark_escape();
        return 0;
    }
    return refuse(pc, w, "COP0 op");
}

int exec_cop2(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t unpatched)
{
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
    if (rs >= 16) {
        (void)unpatched;
        gte_execute(ctx, w & 0x1FFFFFF);
        return 0;
    }
    switch (rs) {
    case 0:
    case 2: {
        psx_gte_read(ctx, rt);
        const uint32_t v = rs == 0 ? gte_read_data(ctx, rd) : gte_read_ctrl(ctx, rd);
        set_reg(ctx, rt, v);
        psx_pgxp_cop2(ctx, w, v, 0);
        return 0;
    }
    case 4:
    case 6: {
        psx_gte_stall(ctx);
        const uint32_t v = ctx->gpr[rt];
        if (rs == 4)
            gte_write_data(ctx, rd, v);
        else
            gte_write_ctrl(ctx, rd, v);
        psx_pgxp_cop2(ctx, w, v, 0);
        return 0;
    }
    default:
        return refuse(pc, w, "COP2 op");
    }
}

uint32_t merge_source(const CPUState* ctx, uint32_t rt)
{
    if (!s_merge_in_flight)
        return ctx->gpr[rt];
    s_merge_in_flight = false;
    return s_merge_value;
}

int exec_load(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t unpatched)
{
    const uint32_t op = op_of(w), rt = rt_of(w);
    const uint32_t addr = mem_address(ctx, pc, w, unpatched);
    const uint32_t deps = 1u << rs_of(w);
    uint32_t v;
    switch (op) {
    case 0x20:
        v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(ctx, addr, rt, deps))));
        break;
    case 0x24:
        v = psx_cyc_load_byte(ctx, addr, rt, deps) & 0xFF;
        break;
    case 0x21:
    case 0x25:
        if (addr & 1)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_half(ctx, addr, rt, deps);
        v = op == 0x21 ? uint32_t(int32_t(int16_t(v))) : (v & 0xFFFF);
        v = uint32_t(ws_clip_edge_load(pc, int32_t(v)));
        break;
    case 0x23:
        if (addr & 3)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_word(ctx, addr, rt, deps);
        if (psx_ws_is_local_viewport_width_site(pc))
            v = psx_ws_local_viewport_width(v);
        else if (psx_ws_is_cull_plane_nx_site(pc))
            v = psx_ws_plane_nx(v);
        else if (psx_ws_is_cull_xclip_load_site(pc))
            v = psx_ws_xclip_bound(v);
        else
            v = uint32_t(ws_clip_edge_load(pc, int32_t(v)));
        break;
    case 0x22: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwl_merge(m, r, addr);
        break;
    }
    case 0x26: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwr_merge(m, r, addr);
        break;
    }
    default:
        return refuse(pc, w, "primary opcode");
    }
    set_reg(ctx, rt, v);
    psx_pgxp_load(ctx, w, addr, v);
    return 0;
}

int exec_store(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t unpatched)
{
    const uint32_t op = op_of(w);
    const uint32_t addr = mem_address(ctx, pc, w, unpatched);
    const uint32_t rt = ctx->gpr[rt_of(w)];
    g_debug_last_store_pc = pc;
    switch (op) {
    case 0x28:
        ctx->write_byte(addr, rt & 0xFF);
        break;
    case 0x29:
        if (addr & 1)
            return address_error(ctx, pc, addr, 5);
        ctx->write_half(addr, (psx_ws_is_backdrop_site(pc) ? psx_ws_backdrop_x(rt) : rt) & 0xFFFF);
        break;
    case 0x2B:
        if (addr & 3)
            return address_error(ctx, pc, addr, 5);
        ctx->write_word(addr, rt);
        break;
    case 0x2A: {
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swl_merge(m, rt, addr));
        break;
    }
    case 0x2E: {
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swr_merge(m, rt, addr));
        break;
    }
    default:
        return refuse(pc, w, "primary opcode");
    }
    psx_pgxp_store(ctx, w, addr, rt);
    return 0;
}

// A call from interpreted code (JAL, or JALR with rd already written): the callee runs natively
// when it has native code, else interpretation continues in it.
int interp_call(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t target, bool is_jal, uint32_t* next)
{
    if (exec_delay_slot(ctx, pc + 4))
        return 1;
    const int slot = callret_begin(ctx, pc, target);
    const uint32_t sp = ctx->gpr[PSX_REG_SP];
    const uint32_t ret = pc + 8;
    if (g_ls_replay_active || g_precise_mode || dirty_ram_in_span(pc & 0x1FFFFFFF)) {
        ctx->pc = target;
        callret_end(slot, ctx, 1);
        return 1;
    }
    if (is_jal || rd_of(w) == 31) {
        ctx->pc = 0;
        if (g_psx_guest_serving && psx_guest_events_serve(ctx, target, PSX_GUEST_SERVE_CALL)) {
            if (g_psx_call_bail) {
                callret_end(slot, ctx, 7);
                return 1;
            }
            if (ctx->pc) {
                callret_end(slot, ctx, 8);
                return 1;
            }
            if (psx_call_contract(ctx, ret, sp)) {
                callret_end(slot, ctx, 9);
                return 1;
            }
            const int r = dirty_ram_finish_call_return(ctx, ret, next);
            callret_end(slot, ctx, r ? 266 : 10);
            return r;
        }
    }
    if (!is_local_dirty_target(target) || (is_jal && !dirty_ram_word_looks_decodable(fetch_word(target)))) {
        const int r = dispatch_nonlocal_call(ctx, target, ret, next);
        callret_end(slot, ctx, g_nl_exit_code + (g_nl_exit_code == 13 && r ? 256 : 0));
        return r;
    }
    ctx->pc = target;
    if (psx_guest_entries_watched())
        g_psx_guest_pending_entry = target;
    callret_end(slot, ctx, 14);
    return 1;
}

}  // namespace

extern "C" int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
extern "C" int psx_exec_phase(void) { return g_exec_phase; }

extern "C" bool interp_fetch(uint32_t addr, uint32_t* word)
{
    static const uint8_t* ram = memory_ram_view();
    if (addr & 3)
        return false;
    const uint32_t phys = addr & 0x1FFFFFFF;
    if (phys < PSX_RAM_MAX) {
        std::memcpy(word, ram + (phys & g_psx_ram_mask), 4);
        return true;
    }
    // Scratchpad and ROM through the bus map, never folded into RAM.
    return psx_peek_word(addr >= 0xC0000000u ? addr : phys, word) != 0;
}

extern "C" uint32_t fetch_word(uint32_t addr)
{
    uint32_t w = 0;
    return interp_fetch(addr & ~3u, &w) ? w : 0;
}

extern "C" bool dirty_ram_word_looks_decodable(uint32_t w)
{
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu)
        return false;
    const uint32_t op = op_of(w);
    if (op >= 0x3B)
        return false;
    if (op == 0x00) {
        const uint32_t f = fn_of(w);
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 0x01) {
        const uint32_t rt = rt_of(w);
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

namespace {

// The events armed at pc, raised before the word there runs; 1 when a subscriber took the function
// over (the guest goes on at ctx->pc). The subscribers see the pc of what they hook; a branch may
// hold its target in ctx->pc.
[[gnu::noinline]] int raise_armed(CPUState* ctx, uint32_t pc, uint32_t* word)
{
    const uint32_t held = ctx->pc;
    ctx->pc = pc;
    if (psx_guest_events_reach(ctx, pc, word))
        return 1;
    ctx->pc = held;
    return 0;
}

// The events armed at pc, then the instruction; a load in kernel or ROM code holds its value back
// one instruction.
int exec_hooked(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    const uint32_t unpatched = word;
    if (PSX_CYC_UNLIKELY(psx_guest_insn_armed(pc)) && raise_armed(ctx, pc, &word))
        return 1;

    const uint32_t rt = rt_of(word);
    if (is_load(op_of(word)) && rt != 0 && load_delay_region(pc)) {
        const uint32_t old = ctx->gpr[rt];
        const int r = exec_one_fetched_inner(ctx, pc, word, next, unpatched);
        if (ctx->gpr[rt] != old) {
            if (s_ld.armed && s_ld.rt != rt)
                ld_commit(ctx);
            s_ld = {rt, ctx->gpr[rt], 0, 1};
            ctx->gpr[rt] = old;
        }
        return r;
    }
    return exec_one_fetched_inner(ctx, pc, word, next, unpatched);
}

// A load's delay slot that writes the load's register: the slot's own result wins and the late
// load is dropped, as on the R3000; LWL/LWR merge into the loaded value. Should the slot fault,
// the load has retired and its value lands; a refused slot changes nothing.
[[gnu::noinline]] int exec_slot_overwrite(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    const LoadDelayRecord pending = s_ld;
    const uint32_t op = op_of(word);
    const uint64_t aborts = g_dirty_ram_aborts, faults = s_faults;
    s_ld.armed = 0;
    s_merge_in_flight = op == 0x22 || op == 0x26;
    s_merge_value = pending.value;
    const int r = exec_hooked(ctx, pc, word, next);
    s_merge_in_flight = false;
    if (g_dirty_ram_aborts != aborts)
        s_ld = pending;
    else if (s_faults != faults)
        set_reg(ctx, pending.rt, pending.value);
    return r;
}

}  // namespace

extern "C" int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    if (s_ld.armed) {
        if (s_ld.age == 1)
            ld_commit(ctx);
        else if (written_reg(word) == s_ld.rt)
            return exec_slot_overwrite(ctx, pc, word, next);
        else
            s_ld.age = 1;
    }
    return exec_hooked(ctx, pc, word, next);
}

extern "C" int exec_one_fetched_inner(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next, uint32_t unpatched)
{
    note_coverage(pc);
    *next = pc + 4;
    if (!g_ls_replay_active)
        psx_icache_fetch(ctx, pc);
    const uint32_t op = op_of(w);
    if (!is_load(op))
        psx_cyc_step(ctx, dep_mask(w));
    if ((op == 0x08 || op == 0x09 || (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25))) && psx_ws_backdrop_preload() &&
        ws_backdrop_rewrite(ctx, pc, w))
        return 0;

    const uint32_t rs = ctx->gpr[rs_of(w)];
    const uint32_t rt = rt_of(w);
    switch (op) {
    case 0x00:
        return exec_special(ctx, pc, w, next);
    case 0x01:
        if (rt != 0 && rt != 1 && rt != 16 && rt != 17)
            return refuse(pc, w, "REGIMM rt");
        [[fallthrough]];
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
        if (is_control_transfer(fetch_word(pc + 4)))
            return refuse(pc + 4, fetch_word(pc + 4), "control-transfer in delay slot");
        return exec_branch(ctx, pc, w);
    case 0x02:
        if (exec_delay_slot(ctx, pc + 4))
            return 1;
        ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
        return 1;
    case 0x03:
        if (is_control_transfer(fetch_word(pc + 4)))
            return refuse(pc + 4, fetch_word(pc + 4), "control-transfer in delay slot");
        set_reg(ctx, 31, pc + 8);
        return interp_call(ctx, pc, w, ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2), true, next);
    case 0x08:
        if (add_overflows(rs, simm(w)))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x09:
        set_reg(ctx, rt, add_imm_hooks(pc, w, rs));
        break;
    case 0x0A:
    case 0x0B: {
        uint32_t result = op == 0x0A ? int32_t(rs) < int32_t(simm(w)) : rs < simm(w);
        uint32_t out;
        if (op == 0x0A && psx_ws_aspect_cone_site(ctx, pc, w, result, &out))
            result = out;
        else if (psx_ws_cull_keep_site(pc, w, result, &out))
            result = out;
        else if (psx_ws_is_cull_depth_site(pc))
            result = op == 0x0A ? int32_t(rs) < int32_t(psx_ws_depth_bound(simm(w))) : rs < psx_ws_depth_bound(simm(w));
        else if (op == 0x0A && psx_ws_is_cull_slti_lower_site(pc))
            result = psx_ws_cull_slti_lower(rs, w);
        else if (op == 0x0A && psx_ws_is_cull_slti_site(pc))
            result = psx_ws_cull_slti(rs, zimm(w));
        else if (op == 0x0B && psx_ws_is_cull_vxrange_site(pc))
            result = psx_ws_cull_vxrange(rs, w);
        else if (op == 0x0B && psx_ws_is_cull_range_site(pc))
            result = rs < simm(w) + 2u * uint32_t(psx_ws_activation_margin());
        else if (op == 0x0B && psx_ws_is_cull_screen_x_site(pc))
            result = psx_ws_cull_sltiu(rs, zimm(w));
        else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(zimm(w)) && ws_cull_site(pc))
            result = op == 0x0A ? psx_ws_cull_slti(rs, zimm(w)) : psx_ws_cull_sltiu(rs, zimm(w));
        set_reg(ctx, rt, result);
        psx_pgxp_alu(ctx, w, result, rs, simm(w));
        return 0;
    }
    case 0x0C: set_reg(ctx, rt, rs & zimm(w)); break;
    case 0x0D:
        if (rs_of(w) == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w))
            set_reg(ctx, rt, psx_ws_screen_x_bound(zimm(w)));
        else
            set_reg(ctx, rt, rs | zimm(w));
        break;
    case 0x0E: set_reg(ctx, rt, rs ^ zimm(w)); break;
    case 0x0F:
        if (psx_ws_is_signed_x_bound_site(pc, w))
            set_reg(ctx, rt, psx_ws_player_x_bound(zimm(w) << 16));
        else if (psx_ws_is_cull_screen_x_site(pc))
            set_reg(ctx, rt, psx_ws_cull_lui_hi(w));
        else
            set_reg(ctx, rt, zimm(w) << 16);
        break;
    case 0x10:
        return exec_cop0(ctx, pc, w);
    case 0x12:
        return exec_cop2(ctx, pc, w, unpatched);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
        return exec_load(ctx, pc, w, unpatched);
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E:
        return exec_store(ctx, pc, w, unpatched);
    case 0x32: {
        psx_gte_stall(ctx);
        const uint32_t addr = mem_address(ctx, pc, w, unpatched);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
        psx_pgxp_cop2(ctx, w, v, addr);
        return 0;
    }
    case 0x3A: {
        psx_gte_stall(ctx);
        const uint32_t addr = mem_address(ctx, pc, w, unpatched);
        const uint32_t v = gte_read_data(ctx, rt);
        g_debug_last_store_pc = pc;
        ctx->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        psx_pgxp_cop2(ctx, w, v, addr);
        return 0;
    }
    default:
        return refuse(pc, w, "primary opcode");
    }
    psx_pgxp_alu(ctx, w, ctx->gpr[rt], rs, simm(w));
    return 0;
}

namespace {

// The delay slot at addr, its word already fetched and known not to be a control transfer.
int slot_step(CPUState* ctx, uint32_t addr, uint32_t w, uint32_t* next);

int run_slot(CPUState* ctx, uint32_t addr, uint32_t w)
{
    uint32_t next;
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = addr - 4;
    const int r = slot_step(ctx, addr, w, &next);
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    if (r == 0)
        ctx->pc = saved_pc;
    return r;
}

// ---- the fast path ----
// The plain path's instructions with every hook that is known to be off left out. The preamble
// (coverage, instruction cache, cycle step) and all guest-visible effects are the plain path's, in
// its order; instructions it does not cover go to the plain path whole.

// SPECIAL functions the fast path executes: shifts, JR, HI/LO moves, multiply/divide, ALU.
constexpr uint64_t kFastSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (1ull << 0x08) | (0xFull << 0x10) | (0xFull << 0x18) |
                                  (0xFFull << 0x20) | (1ull << 0x2A) | (1ull << 0x2B);
// Primary opcodes: REGIMM, J, the branches, immediate ALU, loads and stores (JAL, coprocessors,
// LWC2/SWC2 and the rest take the plain path).
constexpr uint64_t kFastPrimary = (1ull << 0x01) | (1ull << 0x02) | (0xFull << 0x04) | (0xFFull << 0x08) |
                                  (0x7Full << 0x20) | (0xFull << 0x28) | (1ull << 0x2E);

// The switches that keep every address off the fast path.
inline bool fast_switches_off()
{
    return !(g_interp_plain_stepping | g_ls_replay_active | g_psx_ws_interp_hooks | int32_t(s_ld.armed));
}

inline bool fast_allowed(uint32_t pc)
{
    return fast_switches_off() && !load_delay_region(pc);
}

// Whether the word at pc, or the delay slot a transfer there runs with it, is armed: the plain
// path runs it then, where its events are raised.
[[gnu::always_inline]] inline bool armed_here_or_slot(uint32_t pc)
{
    return PSX_CYC_UNLIKELY(g_psx_guest_arms != 0) && (psx_guest_insn_armed(pc) || psx_guest_insn_armed(pc + 4));
}

// The first of the armed words (bits of `armed`) from word `from` on; 32 when none is.
inline uint32_t next_armed(uint32_t armed, uint32_t from)
{
    const uint32_t rest = from < 32 ? armed >> from << from : 0;
    return rest ? uint32_t(__builtin_ctz(rest)) : 32;
}

// One byte per instruction kind (primary opcode 0-63, SPECIAL function 64 + fn): the register
// roles of dep_mask in bits 0-3, in bit 7 whether the fast path covers it, in bit 6 whether it
// also never leaves the straight line but by an exception (a line instruction), in bit 5 whether
// it calls nothing outside the interpreter (a pure instruction: ALU, shifts, HI/LO writes).
constexpr uint32_t kKindFast = 0x80, kKindLine = 0x40, kKindPure = 0x20;
constexpr uint64_t kPureSpecial = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (1ull << 0x11) | (1ull << 0x13) | (0xFAull << 0x20) |
                                  (1ull << 0x2A) | (1ull << 0x2B);
// ADD, SUB and ADDI are not pure: they may raise the overflow exception.
constexpr uint64_t kPurePrimary = 0xFEull << 0x08;
// A block word's dependency mask never names r0; its bit 0 marks a pure instruction instead.
constexpr uint32_t kInsnPure = 1;
using KindTable = std::array<uint8_t, 128>;

constexpr KindTable build_kinds()
{
    KindTable t{};
    for (uint32_t i = 0; i < 64; ++i) {
        const bool transfer = i >= 0x01 && i <= 0x07;
        t[i] = uint8_t(kOpRoles[i] | (((kFastPrimary >> i) & 1) ? kKindFast | (transfer ? 0 : kKindLine) : 0) |
                       (((kPurePrimary >> i) & 1) ? kKindPure : 0));
        const bool jr = i == 0x08;
        t[64 + i] = uint8_t(kSpecialRoles[i] | (((kFastSpecial >> i) & 1) ? kKindFast | (jr ? 0 : kKindLine) : 0) |
                            (((kPureSpecial >> i) & 1) ? kKindPure : 0));
    }
    return t;
}
constexpr KindTable kKinds = build_kinds();

[[gnu::always_inline]] inline uint32_t kind_of(uint32_t w)
{
    const uint32_t op = op_of(w);
    uint32_t k = kKinds[op == 0 ? 64 + fn_of(w) : op];
    if (op == 0x01) {
        const uint32_t rt = rt_of(w);
        if (rt & 0x0E)
            k &= ~kKindFast;  // only BLTZ, BGEZ, BLTZAL, BGEZAL exist
        if ((rt & 0x1E) == 0x10)
            k |= 8;  // the AL forms write r31
    }
    return k;
}

// dep_mask from the kind's roles, without branches.
[[gnu::always_inline]] inline uint32_t dep_mask_of(uint32_t w, uint32_t roles)
{
    const uint32_t m = ((0u - (roles & 1)) & (1u << rs_of(w))) | ((0u - ((roles >> 1) & 1)) & (1u << rt_of(w))) |
                       ((0u - ((roles >> 2) & 1)) & (1u << rd_of(w))) | ((0u - ((roles >> 3) & 1)) & 0x80000000u);
    return m & ~1u;
}

// Decoded words by pc, direct-mapped and so bounded: the kind and dependency mask of the word last
// seen at each slot. A slot serves only while its word is the one fetched now, so code written
// since (by the CPU, DMA or the host) is decoded afresh; nothing needs invalidating.
struct Decoded {
    uint32_t pc, word, kind, mask;
};
constexpr uint32_t kDecodedSlots = 4096;
using DecodedTable = std::array<Decoded, kDecodedSlots>;

constexpr DecodedTable empty_decoded()
{
    DecodedTable t{};
    for (Decoded& d : t)
        d.pc = 1;  // no instruction lives at an odd address
    return t;
}
DecodedTable s_decoded = empty_decoded();

[[gnu::always_inline]] inline const Decoded& decoded(uint32_t pc, uint32_t w)
{
    Decoded& d = s_decoded[(pc >> 2) & (kDecodedSlots - 1)];
    if (PSX_CYC_UNLIKELY(d.pc != pc || d.word != w)) {
        const uint32_t kind = kind_of(w);
        d = {pc, w, kind, dep_mask_of(w, kind)};
    }
    return d;
}

// A branch's or jump's delay slot: refused when it is a control transfer (as the plain path does
// before evaluating its condition) or cannot be fetched.
struct Slot {
    uint32_t word;
    bool fetched;
};

inline Slot fetch_slot(uint32_t pc)
{
    Slot s{0, false};
    const uint32_t phys = (pc + 4) & 0x1FFFFFFF;
    if (!(pc & 3) && phys < PSX_RAM_MAX) {
        std::memcpy(&s.word, g_psx_ram + (phys & g_psx_ram_mask), 4);
        s.fetched = true;
        return s;
    }
    s.fetched = interp_fetch(pc + 4, &s.word);
    if (!s.fetched)
        s.word = 0;
    return s;
}

inline int run_fetched_slot(CPUState* ctx, uint32_t addr, const Slot& s)
{
    if (!s.fetched)
        return refuse(addr, 0, "fetch outside memory");
    if (is_control_transfer(s.word))
        return refuse(addr, s.word, "control-transfer in delay slot");
    return run_slot(ctx, addr, s.word);
}

[[gnu::always_inline]] inline int exec_fast_any(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                                bool* quiet = nullptr, bool warm = false);
[[gnu::always_inline]] inline bool cyc_quiet(const CPUState* ctx);

// run_fetched_slot for a slot a block decoded (a fast-path line instruction) while the word fetched
// now is still that one; the hooks that would send it to the plain path were found off when the
// block was entered and stay so within it.
// With quiet, the block's knowledge of the cycle step is used and kept; with warm, the block knows
// that its words (the slot among them) carry their marks and hit the instruction cache.
inline int run_block_slot(CPUState* ctx, uint32_t addr, const Slot& s, const InterpBlockInsn* known, bool* quiet,
                          bool warm)
{
    if (!known || !s.fetched || s.word != known->word) {
        const int r = run_fetched_slot(ctx, addr, s);
        if (quiet)
            *quiet = cyc_quiet(ctx);
        return r;
    }
    uint32_t next;
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = addr - 4;
    const int r = exec_fast_any(ctx, addr, s.word, known->mask, &next, quiet, warm);
    if (quiet && !(known->mask & kInsnPure))
        *quiet = cyc_quiet(ctx);
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    if (r == 0)
        ctx->pc = saved_pc;
    return r;
}

// The precision hook of a pure word whose result is `result`, its sources' values rs and rt read
// before the word wrote its register: what the fast path tells the hook for each kind.
[[gnu::always_inline]] inline void pgxp_alu_hook(CPUState* ctx, uint32_t w, uint32_t result, uint32_t rs, uint32_t rt)
{
    if (op_of(w) != 0) {
        psx_pgxp_alu(ctx, w, result, rs, simm(w));
        return;
    }
    const uint32_t fn = fn_of(w);
    if (fn <= 0x07)
        psx_pgxp_alu(ctx, w, result, rt, shift_amount(w, rs));
    else if (fn == 0x10 || fn == 0x12)
        psx_pgxp_alu(ctx, w, result, result, 0);
    else if (fn == 0x11 || fn == 0x13)
        psx_pgxp_alu(ctx, w, rs, rs, 0);
    else
        psx_pgxp_alu(ctx, w, result, rs, rt);
}

// P: the precision hooks are live and see every instruction they follow.
// JR, kept out of line: its delay slot runs the fast path again.
[[gnu::noinline]] int fast_jr(CPUState* ctx, uint32_t pc, uint32_t rs, const InterpBlockInsn* slot, bool* quiet,
                             bool warm)
{
    if (rs & 3)
        return address_error(ctx, pc, rs, 4);
    const Slot s = fetch_slot(pc);
    if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
        return 1;
    ctx->pc = rs;
    return 1;
}

// In line in every copy of the fast path: nearly half of all instructions are SPECIAL ones.
template <bool P>
[[gnu::always_inline]] inline int fast_special(CPUState* ctx, uint32_t pc, uint32_t w, const InterpBlockInsn* slot,
                                               bool* quiet, bool warm)
{
    const uint32_t rs = ctx->gpr[rs_of(w)], rt = ctx->gpr[rt_of(w)];
    uint32_t result;
    switch (fn_of(w)) {
    case 0x00: result = rt << sa_of(w); break;
    case 0x02: result = rt >> sa_of(w); break;
    case 0x03: result = uint32_t(int32_t(rt) >> sa_of(w)); break;
    case 0x04: result = rt << (rs & 31); break;
    case 0x06: result = rt >> (rs & 31); break;
    case 0x07: result = uint32_t(int32_t(rt) >> (rs & 31)); break;
    case 0x08: return fast_jr(ctx, pc, rs, slot, quiet, warm);
    case 0x10:
        psx_muldiv_stall(ctx);
        result = ctx->hi;
        break;
    case 0x12:
        psx_muldiv_stall(ctx);
        result = ctx->lo;
        break;
    case 0x11:
    case 0x13:
        (fn_of(w) == 0x11 ? ctx->hi : ctx->lo) = rs;
        if constexpr (P)
            pgxp_alu_hook(ctx, w, rs, rs, rt);
        return 0;
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
        uint32_t next;
        return exec_special(ctx, pc, w, &next);  // no other hook to skip; the precision one checks itself
    }
    case 0x20:
        if (add_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x21: result = rs + rt; break;
    case 0x22:
        if (sub_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x23: result = rs - rt; break;
    case 0x24: result = rs & rt; break;
    case 0x25: result = rs | rt; break;
    case 0x26: result = rs ^ rt; break;
    case 0x27: result = ~(rs | rt); break;
    case 0x2A: result = int32_t(rs) < int32_t(rt); break;
    default: result = rs < rt; break;  // 0x2B
    }
    set_reg(ctx, rd_of(w), result);
    if constexpr (P)
        pgxp_alu_hook(ctx, w, result, rs, rt);
    return 0;
}

int fast_branch(CPUState* ctx, uint32_t pc, uint32_t w, const InterpBlockInsn* slot, bool* quiet, bool warm)
{
    const Slot s = fetch_slot(pc);
    if (is_control_transfer(s.word))
        return refuse(pc + 4, s.word, "control-transfer in delay slot");
    const uint32_t op = op_of(w);
    const uint32_t rsv = ctx->gpr[rs_of(w)];
    const int32_t v = int32_t(rsv);
    bool taken;
    switch (op) {
    case 0x01: {
        const uint32_t rt = rt_of(w);
        taken = (rt & 1) ? v >= 0 : v < 0;
        if (rt & 0x10)
            set_reg(ctx, 31, pc + 8);
        break;
    }
    case 0x04: taken = rsv == ctx->gpr[rt_of(w)]; break;
    case 0x05: taken = rsv != ctx->gpr[rt_of(w)]; break;
    case 0x06: taken = v <= 0; break;
    default: taken = v > 0; break;  // 0x07
    }
    if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
        return 1;
    ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    return 1;
}

template <bool P>
int fast_load(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t op = op_of(w), rt = rt_of(w);
    const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
    const uint32_t deps = 1u << rs_of(w);
    uint32_t v;
    switch (op) {
    case 0x20: v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(ctx, addr, rt, deps)))); break;
    case 0x24: v = psx_cyc_load_byte(ctx, addr, rt, deps) & 0xFF; break;
    case 0x21:
    case 0x25:
        if (addr & 1)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_half(ctx, addr, rt, deps);
        v = op == 0x21 ? uint32_t(int32_t(int16_t(v))) : (v & 0xFFFF);
        break;
    case 0x23:
        if (addr & 3)
            return address_error(ctx, pc, addr, 4);
        v = psx_cyc_load_word(ctx, addr, rt, deps);
        break;
    case 0x22: {
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwl_merge(m, r, addr);
        break;
    }
    default: {  // 0x26
        const uint32_t m = psx_cyc_load_word(ctx, addr & ~3u, rt, deps), r = merge_source(ctx, rt);
        v = lwr_merge(m, r, addr);
        break;
    }
    }
    set_reg(ctx, rt, v);
    if constexpr (P)
        psx_pgxp_load(ctx, w, addr, v);
    return 0;
}

template <bool P>
int fast_store(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
    const uint32_t rt = ctx->gpr[rt_of(w)];
    g_debug_last_store_pc = pc;
    switch (op_of(w)) {
    case 0x28: ctx->write_byte(addr, rt & 0xFF); break;
    case 0x29:
        if (addr & 1)
            return address_error(ctx, pc, addr, 5);
        ctx->write_half(addr, rt & 0xFFFF);
        break;
    case 0x2B:
        if (addr & 3)
            return address_error(ctx, pc, addr, 5);
        ctx->write_word(addr, rt);
        break;
    case 0x2A: {
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swl_merge(m, rt, addr));
        break;
    }
    default: {  // 0x2E
        const uint32_t m = ctx->read_word(addr & ~3u);
        ctx->write_word(addr & ~3u, swr_merge(m, rt, addr));
        break;
    }
    }
    if constexpr (P)
        psx_pgxp_store(ctx, w, addr, rt);
    return 0;
}

// note_coverage for an aligned pc. A word's bit is only ever cleared together with its page's
// bit, so a word already marked needs no store at all.
[[gnu::always_inline]] inline void note_coverage_fast(uint32_t pc)
{
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= g_psx_ram_size)
        return;
    uint8_t& b = g_dirty_ram_exec_pc_bitmap[phys >> 5];
    const uint8_t bit = uint8_t(1u << ((phys >> 2) & 7));
    if (b & bit)
        return;
    b |= bit;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// psx_cyc_step with the one-cycle charge above.
[[gnu::always_inline]] inline void cyc_step_fast(CPUState* ctx, uint32_t deps)
{
    uint8_t* const credit = &ctx->read_absorb[ctx->read_absorb_which];
    if (*credit)
        --*credit;
    else
        psx_cyc_inl_charge_small(1);
    psx_cyc_inl_deps(ctx, deps);
    psx_cyc_inl_commit(ctx, ctx->ld_which);
}

// Whether the next cycle step is a one-cycle charge to a batch and nothing else: no register has
// load-overlap credit, no load is pending and the last commit's stores are in place, so clearing
// credits and committing would store what is there; and nothing but the batch and its limit
// decides how the charge is made (psx_cyc_inl_charge_small's other conditions hold). A step keeps this so;
// loads and anything that calls out may end it.
[[gnu::always_inline]] inline bool cyc_quiet(const CPUState* ctx)
{
    // ld_which and read_fudge are tested apart, with another test between: a commit or a load has
    // just stored them as separate bytes, and one word read over the pair (what adjacent tests get
    // merged into) cannot be forwarded from two stores and waits for them to reach the cache.
    if (ctx->ld_which != PSX_LD_NONE || ctx->read_absorb[PSX_LD_NONE] != uint8_t(ctx->ld_absorb) ||
        ctx->read_fudge != PSX_LD_NONE)
        return false;
    if (g_psx_cyc_bb_defer > 0 || g_psx_gcs_recip_q16 != PSX_GCS_ONE_Q16 || psx_cyc_inl_slow() ||
        psx_in_device_service || g_psx_cyc_local_acc)
        return false;
#if defined(__SSE2__)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->read_absorb));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctx->read_absorb + 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128())) == 0xFFFF;
#else
    uint8_t any = 0;
    for (uint32_t r = 0; r < 32; ++r)
        any |= ctx->read_absorb[r];
    return any == 0;
#endif
}

// cyc_step_fast, with what the block knows of the step kept in *quiet.
[[gnu::always_inline]] inline void cyc_step_block(CPUState* ctx, uint32_t deps, bool* quiet)
{
    if (PSX_CYC_LIKELY(*quiet)) {
        const uint32_t b = g_psx_cyc_batch;
        if (PSX_CYC_LIKELY(b != 0 && b + 1 < g_psx_cyc_batch_limit)) {
            g_psx_cyc_batch = b + 1;
            return;
        }
        psx_cyc_charge(1);
        *quiet = cyc_quiet(ctx);
        return;
    }
    cyc_step_fast(ctx, deps);
    *quiet = cyc_quiet(ctx);
}

// The immediate ALU instructions (primary opcodes 0x08-0x0F), rs the source register's value.
[[gnu::always_inline]] inline void fast_immediate(CPUState* ctx, uint32_t w, uint32_t rs)
{
    const uint32_t rt = rt_of(w);
    switch (op_of(w)) {
    case 0x08:
    case 0x09: set_reg(ctx, rt, rs + simm(w)); break;
    case 0x0A: set_reg(ctx, rt, int32_t(rs) < int32_t(simm(w))); break;
    case 0x0B: set_reg(ctx, rt, rs < simm(w)); break;
    case 0x0C: set_reg(ctx, rt, rs & zimm(w)); break;
    case 0x0D: set_reg(ctx, rt, rs | zimm(w)); break;
    case 0x0E: set_reg(ctx, rt, rs ^ zimm(w)); break;
    default: set_reg(ctx, rt, zimm(w) << 16); break;  // 0x0F
    }
}

// With cached, the word is known to hit the instruction cache.
template <bool P>
[[gnu::always_inline]] inline int exec_fast(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                            const InterpBlockInsn* slot = nullptr, bool cover = true,
                                            bool* quiet = nullptr, bool cached = false)
{
    if (cover)
        note_coverage_fast(pc);
    if (next)  // always pc + 4: a block's caller knows it without the store
        *next = pc + 4;
    if (!cached && g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc) {
        psx_icache_fetch_miss(ctx, pc);
        if (quiet)
            *quiet = cyc_quiet(ctx);
    }
    const uint32_t op = op_of(w);
    if (!is_load(op)) {
        if (quiet)
            cyc_step_block(ctx, mask, quiet);
        else
            cyc_step_fast(ctx, mask);
    }
    const uint32_t rs = ctx->gpr[rs_of(w)];
    const uint32_t rt = rt_of(w);
    switch (op) {
    case 0x00: return fast_special<P>(ctx, pc, w, slot, quiet, !cover && cached);
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: return fast_branch(ctx, pc, w, slot, quiet, !cover && cached);
    case 0x02: {
        const Slot s = fetch_slot(pc);
        if (run_block_slot(ctx, pc + 4, s, slot, quiet, !cover && cached))
            return 1;
        ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
        return 1;
    }
    case 0x08:
        if (add_overflows(rs, simm(w)))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F: fast_immediate(ctx, w, rs); break;
    case 0x23:
        if constexpr (!P) {
            // The common load kept in line: an aligned word from RAM.
            const uint32_t addr = rs + simm(w);
            uint32_t v;
            if (!(addr & 3) && psx_cyc_inl_load_word_ram(ctx, addr, rt, 1u << rs_of(w), &v)) {
                set_reg(ctx, rt, v);
                return 0;
            }
        }
        return fast_load<P>(ctx, pc, w);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x24:
    case 0x25:
    case 0x26: return fast_load<P>(ctx, pc, w);
    case 0x2B:
        if constexpr (!P) {
            // The common store kept in line: an aligned word.
            const uint32_t addr = rs + simm(w);
            if (!(addr & 3)) {
                g_debug_last_store_pc = pc;
                ctx->write_word(addr, ctx->gpr[rt]);
                return 0;
            }
        }
        return fast_store<P>(ctx, pc, w);
    default: return fast_store<P>(ctx, pc, w);
    }
    if constexpr (P)
        pgxp_alu_hook(ctx, w, ctx->gpr[rt], rs, 0);
    return 0;
}

[[gnu::noinline]] int exec_fast_pgxp(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                     bool* quiet, bool warm)
{
    return exec_fast<true>(ctx, pc, w, mask, next, nullptr, !warm, quiet, warm);
}

// The fast path, with the precision hooks when they are live (kept out of line: rare).
[[gnu::always_inline]] inline int exec_fast_any(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask, uint32_t* next,
                                                bool* quiet, bool warm)
{
    if (PSX_CYC_UNLIKELY(g_pgxp_active))
        return exec_fast_pgxp(ctx, pc, w, mask, next, quiet, warm);
    return exec_fast<false>(ctx, pc, w, mask, next, nullptr, !warm, quiet, warm);
}

// ---- decoded blocks ----
// A block is the run of fast-path instructions from its first address up to and including the
// first control transfer (whose delay slot the transfer runs itself), a refused kind, the page end
// or kBlockMax words. It is decoded once and then run without looking anything up per word. A
// block serves while its words are the ones in memory: the loop compares each word with RAM as it
// reaches it, so code written by the CPU (in the block being run too), by DMA or by the host is
// seen at the same instruction as on the plain path; a word that differs drops the block and the
// rest of the line runs word by word. The cache is direct-mapped and so bounded.
InterpBlock s_blocks[PSX_INTERP_BLOCK_SLOTS];
InterpBlockStats s_block_stats = {};
bool s_jit_live = false;  // translated bodies run in this line
// The line's choice of the precision hooks, which the steps translated code calls make as the
// line's own steps do.
bool s_line_pgxp = false;

// Pages fold onto each other at different offsets, so loops a page apart do not evict each other.
[[gnu::always_inline]] inline uint32_t block_slot(uint32_t pc)
{
    return ((pc >> 2) ^ (pc >> 12) * 5) & (PSX_INTERP_BLOCK_SLOTS - 1);
}

// The registers an instruction of a wait loop reads (the kinds spin_shape admits).
uint32_t spin_reads(uint32_t w)
{
    const uint32_t op = op_of(w), rs = 1u << rs_of(w), rt = 1u << rt_of(w);
    switch (op) {
    case 0x00: {
        const uint32_t fn = fn_of(w);
        if (fn <= 0x03)
            return rt;
        if (fn == 0x11 || fn == 0x13)
            return rs;
        return rs | rt;
    }
    case 0x02:
    case 0x0F: return 0;
    case 0x04:
    case 0x05: return rs | rt;
    default: return rs;  // REGIMM and the other branches, immediate ALU, loads (the base)
    }
}

// Whether a transfer-closed block is a wait loop (InterpBlock::transfer 2): it branches back to its
// first word, every other word is a pure instruction or a load other than LWL/LWR whose base no
// word writes, and no word reads a register the block writes before the block has written it.
// Its registers after a turn then follow from the registers it never writes and what it loaded.
bool spin_shape(const InterpBlock& b)
{
    if (!b.transfer || b.count < 2)
        return false;
    const uint32_t t = b.count - 2u;
    const uint32_t tpc = b.pc + 4 * t, tw = b.insn[t].word, op = op_of(tw);
    uint32_t target;
    if (op == 0x02)
        target = ((tpc + 4) & 0xF0000000u) | ((tw & 0x3FFFFFF) << 2);
    else if ((op >= 0x04 && op <= 0x07) || (op == 0x01 && !(rt_of(tw) & 0x10)))
        target = tpc + 4 + (simm(tw) << 2);
    else
        return false;
    if (target != b.pc)
        return false;
    uint32_t writes = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t w = b.insn[i].word, o = op_of(w);
        if (i != t && !(b.insn[i].mask & kInsnPure) && !(is_load(o) && o != 0x22 && o != 0x26))
            return false;
        writes |= 1u << written_reg(w);
    }
    writes &= ~1u;
    uint32_t written = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t w = b.insn[i].word;
        const uint32_t reads = spin_reads(w) & ~1u;
        if (reads & writes & ~written)
            return false;
        if (is_load(op_of(w)) && (writes & (1u << rs_of(w))))
            return false;
        written |= (1u << written_reg(w)) & ~1u;
    }
    return true;
}

// The pure operations a block carries decoded (InterpBlockInsn::op).
enum PureOp : uint8_t {
    kPureNone,
    kPureSll, kPureSrl, kPureSra, kPureSllv, kPureSrlv, kPureSrav, kPureMthi, kPureMtlo,
    kPureAdd, kPureSub, kPureAnd, kPureOr, kPureXor, kPureNor, kPureSlt, kPureSltu,
    kPureAddi, kPureSlti, kPureSltiu, kPureAndi, kPureOri, kPureXori, kPureLui,
};

// The entry of a fast-path word with its mask, and the decoded form of a pure instruction.
InterpBlockInsn block_insn(uint32_t w, uint32_t mask)
{
    InterpBlockInsn in = {w, mask, 0, kPureNone, uint8_t(rs_of(w)), uint8_t(rt_of(w)), uint8_t(rd_of(w))};
    if (!(mask & kInsnPure))
        return in;
    const uint32_t op = op_of(w);
    if (op == 0) {
        static constexpr uint8_t kSpecial[64] = {
            kPureSll, 0, kPureSrl, kPureSra, kPureSllv, 0, kPureSrlv, kPureSrav,  // 0x00
            0, 0, 0, 0, 0, 0, 0, 0,                                               // 0x08
            0, kPureMthi, 0, kPureMtlo, 0, 0, 0, 0,                               // 0x10
            0, 0, 0, 0, 0, 0, 0, 0,                                               // 0x18
            0, kPureAdd, 0, kPureSub, kPureAnd, kPureOr, kPureXor, kPureNor,      // 0x20
            0, 0, kPureSlt, kPureSltu, 0, 0, 0, 0,                                // 0x28
        };
        in.op = kSpecial[fn_of(w)];
        in.imm = sa_of(w);
        return in;
    }
    in.rd = uint8_t(rt_of(w));
    switch (op) {
    case 0x09: in.op = kPureAddi, in.imm = simm(w); break;
    case 0x0A: in.op = kPureSlti, in.imm = simm(w); break;
    case 0x0B: in.op = kPureSltiu, in.imm = simm(w); break;
    case 0x0C: in.op = kPureAndi, in.imm = zimm(w); break;
    case 0x0D: in.op = kPureOri, in.imm = zimm(w); break;
    case 0x0E: in.op = kPureXori, in.imm = zimm(w); break;
    default: in.op = kPureLui, in.imm = zimm(w) << 16; break;  // 0x0F
    }
    return in;
}

// JAL and JALR: a block may close with one, run in line only while call_in_line holds.
[[gnu::always_inline]] inline bool is_call(uint32_t w)
{
    return op_of(w) == 0x03 || (op_of(w) == 0x00 && fn_of(w) == 0x09);
}

// Whether interp_call, for the call w at its turn now, would only go on at the target: no call
// record armed, no overlay loader to hand the callee to, and a target the interpreter runs here
// (aligned, local, and for JAL a word it decodes). Otherwise the plain path makes the call.
inline bool call_in_line(CPUState* ctx, uint32_t pc, uint32_t w)
{
    const bool jal = op_of(w) == 0x03;
    const uint32_t t = jal ? ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2) : ctx->gpr[rs_of(w)];
    if (callret_armed() || (t & 3) || (g_psx_guest_serving && (jal || rd_of(w) == 31)))
        return false;
    return is_local_dirty_target(t) && (!jal || dirty_ram_word_looks_decodable(fetch_word(t)));
}

void block_build(InterpBlock& b, uint32_t pc, uint32_t off)
{
    ++s_block_stats.built;
    ++b.gen;
    psx_jit_block_built(uint32_t(&b - s_blocks), pc);
    b.pc = pc;
    b.count = 0;
    b.transfer = 0;
    b.covered = 0;
    b.icache_gen = g_psx_icache_gen - 1;  // not known: the counter only moves on
    b.armed = 0;
    const bool arms = psx_guest_page_armed(pc);
    const uint32_t page_left = (0x1000 - (pc & 0xFFF)) >> 2;
    const uint32_t limit = page_left < PSX_INTERP_BLOCK_MAX - 1 ? page_left : PSX_INTERP_BLOCK_MAX - 1;
    for (uint32_t i = 0; i < limit; ++i) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + ((off + 4 * i) & g_psx_ram_mask), 4);
        const uint32_t kind = kind_of(w);
        if (!(kind & kKindFast) && !is_call(w))
            break;
        // Armed words stay in the block, marked: the loop raises their events as it reaches them.
        if (PSX_CYC_UNLIKELY(arms)) {
            if (psx_guest_insn_armed(pc + 4 * i))
                b.armed |= 1u << i;
            if (!(kind & kKindLine) && psx_guest_insn_armed(pc + 4 * i + 4))
                b.armed |= 1u << (i + 1);
        }
        if (!(kind & kKindLine)) {
            // The transfer joins the block with its delay slot, when that is on the page and a
            // fast-path line instruction; otherwise the block ends before it.
            if (i + 1 >= page_left)
                break;
            uint32_t sw;
            std::memcpy(&sw, g_psx_ram + ((off + 4 * i + 4) & g_psx_ram_mask), 4);
            const uint32_t skind = kind_of(sw);
            if ((skind & (kKindFast | kKindLine)) != (kKindFast | kKindLine))
                break;
            b.insn[i] = block_insn(w, dep_mask_of(w, kind));
            b.insn[i + 1] = block_insn(sw, dep_mask_of(sw, skind) | ((skind & kKindPure) ? kInsnPure : 0));
            b.count = uint16_t(i + 2);
            b.transfer = 1;
            break;
        }
        b.insn[i] = block_insn(w, dep_mask_of(w, kind) | ((kind & kKindPure) ? kInsnPure : 0));
        b.count = uint16_t(i + 1);
    }
    // Counting the turns of a wait loop at once would skip the events of its armed words.
    if (b.count)
        b.armed &= uint32_t((uint64_t(1) << b.count) - 1);
    if (spin_shape(b) && !b.armed)
        b.transfer = 2;
    if (b.count == 0)
        b.pc = 1;
}

void block_drop(InterpBlock& b)
{
    ++s_block_stats.stale;
    ++b.gen;
    b.pc = 1;
}

// Whether every word of the block has its execution mark, so that running it need not set them:
// found once, it holds until the marks of its page are next cleared (gen: their clear count now; a
// block never leaves its page).
inline bool block_covered(InterpBlock& b, uint32_t gen)
{
    if (PSX_CYC_LIKELY(b.covered_gen == gen && b.covered))
        return true;
    const uint32_t phys = b.pc & 0x1FFFFFFF;
    if (phys + 4 * b.count > g_psx_ram_size)
        return false;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t a = phys + 4 * i;
        if (!(g_dirty_ram_exec_pc_bitmap[a >> 5] & (1u << ((a >> 2) & 7))))
            return false;
    }
    b.covered_gen = gen;
    b.covered = 1;
    return true;
}

// Whether every word of the block, its closing transfer and slot too, still holds what it was
// decoded from, and the block lies in RAM, where its words carry marks.
inline bool block_words_hold(const InterpBlock& b, const uint8_t* src)
{
    if ((b.pc & 0x1FFFFFFF) + 4 * b.count > g_psx_ram_size)
        return false;
    for (uint32_t i = 0; i < b.count; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        if (w != b.insn[i].word)
            return false;
    }
    return true;
}

// The marks of a block's words as one 64-bit window of the page's marks: bit shift + k is word k
// (a block never leaves its page, and has at most 32 words).
struct MarkWindow {
    uint8_t* at;
    uint32_t shift;
    uint64_t value;
    explicit MarkWindow(uint32_t phys)
    {
        const uint32_t page_marks = (phys >> 12) * 128, first = (phys & 0xFFF) >> 5;
        const uint32_t byte = std::min(first, 128u - 8u);
        at = g_dirty_ram_exec_pc_bitmap + page_marks + byte;
        shift = (first - byte) * 8 + ((phys >> 2) & 7);
        std::memcpy(&value, at, sizeof value);
    }
    uint64_t bits(uint32_t from, uint32_t to) const { return ((uint64_t(1) << (to - from)) - 1) << (shift + from); }
    void store(uint64_t v) { std::memcpy(at, &v, sizeof v); }
};
static_assert(PSX_INTERP_BLOCK_MAX <= 32, "a block's marks fit a window with any start bit");

// The end of the words whose marks a turn sets ahead: the body and the closing transfer, which the
// loop marks as it begins it, and the slot too unless the transfer is a JR or JALR (whose address
// error comes before the slot runs).
inline uint32_t marked_ahead_end(const InterpBlock& b)
{
    if (!b.transfer)
        return b.count;
    return op_of(b.insn[b.count - 2].word) == 0x00 ? b.count - 1u : b.count;
}

// After a translated run whose last turn, of block `last`, had marks set ahead: those of the words
// from `stop` (the first it did not run) go back to what they were when nothing cleared them since.
void marks_put_back(const JitMarks& m, const InterpBlock& last, uint32_t stop)
{
    const uint32_t from = std::max(stop, m.from);
    if (dirty_ram_exec_clear_gen(last.pc) != m.gen || from >= m.to)
        return;
    const uint32_t phys = last.pc & 0x1FFFFFFF;
    MarkWindow win(phys);
    const uint64_t bits = win.bits(from, m.to);
    win.store((win.value & ~bits) | ((uint64_t(m.before) << win.shift) & bits));
    // Clearing the page's bit is a clearing of its marks: counted, since stores into a page
    // without the bit move nothing, and translated code trusts an unmoved count for its words.
    if (stop <= m.from && !m.page) {
        g_dirty_ram_exec_page_bitmap[phys >> 17] &= ~(1u << ((phys >> 12) & 31));
        ++*dirty_ram_exec_clear_gen_of(last.pc);
    }
}

// Whether every word of the block hits the instruction cache now: found once, it holds until a tag
// next changes.
inline bool block_cached(InterpBlock& b)
{
    const uint32_t gen = g_psx_icache_gen;
    if (PSX_CYC_LIKELY(b.icache_gen == gen))
        return true;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t pc = b.pc + 4 * i;
        if (g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc)
            return false;
    }
    b.icache_gen = gen;
    return true;
}

// The block at pc (aligned, in RAM, outside kernel RAM), built when missing; null when the word at
// pc is not one the fast path runs.
[[gnu::always_inline]] inline InterpBlock* block_at(uint32_t pc, uint32_t off)
{
    InterpBlock& b = s_blocks[block_slot(pc)];
    if (PSX_CYC_LIKELY(b.pc == pc))
        return &b;
    block_build(b, pc, off);
    return b.count ? &b : nullptr;
}

// Where a line from pc hands back: the end of the page, or the stop address when it comes first;
// in kernel RAM after every instruction.
inline uint32_t line_end_of(uint32_t pc, uint32_t stop)
{
    const uint32_t page_end = (pc | 0xFFF) + 1;
    if ((pc & 0x1FFFFFFF & g_psx_ram_mask) < 0x10000)
        return pc + 4;
    return stop && stop - pc - 4 < page_end - pc - 4 ? stop : page_end;
}

// ---- wait loops ----
// A wait loop (a spin block) that comes back to its start in the same state as the turn before,
// with every load it makes answered as before (RAM and the scratchpad, which only it and the
// devices could write, and the interrupt controller between device events), does the same turn
// again: the same cycles, the same counts, the same outcome of its interrupt check. So instead of
// running the turns up to the point where something could differ (the next device service or
// event, a periodic host check, the instruction count at which the run polls the debugger or
// yields), they are counted at once. A batch of cycle charges that does not empty every turn
// comes back to the same value after a few turns; the state is then compared that many turns apart.

// What a turn starts from: registers and the cycle model's state (batch included).
struct SpinState {
    uint32_t gpr[32], hi, lo, ld_absorb, batch, batch_limit;
    uint8_t absorb[33], absorb_which, fudge, ld_which;
};

// What turns move, read at a turn's start.
struct SpinCounts {
    uint64_t cycle, insns, mmio, shadow, misses, idle, quiet, next_service, synced;
    uint32_t done;
};

struct SpinSeen {
    uint32_t pc;      // the block (1: nothing seen)
    uint32_t turns;   // turns since the state was taken
    uint32_t ictl;    // loads from the interrupt controller per turn
    SpinState st;
    SpinCounts at;
};
constexpr uint32_t kSpinPeriodMax = 64;  // a batch repeats within PSX_CYC_BATCH_MAX turns
SpinSeen s_spin = {1, 0, 0, {}, {}};

void spin_state(const CPUState* ctx, SpinState* st)
{
    std::memset(st, 0, sizeof *st);
    std::memcpy(st->gpr, ctx->gpr, sizeof st->gpr);
    st->hi = ctx->hi;
    st->lo = ctx->lo;
    st->ld_absorb = ctx->ld_absorb;
    st->batch = g_psx_cyc_batch;
    st->batch_limit = g_psx_cyc_batch_limit;
    std::memcpy(st->absorb, ctx->read_absorb, sizeof st->absorb);
    st->absorb_which = ctx->read_absorb_which;
    st->fudge = ctx->read_fudge;
    st->ld_which = ctx->ld_which;
}

void spin_counts(SpinCounts* c, uint32_t done)
{
    c->cycle = psx_cycle_count;
    c->insns = g_dirty_ram_insns_run;
    c->mmio = g_mmio_access_count;
    c->shadow = g_shadow_mmio_hits;
    c->misses = psx_ov_static_address_misses;
    c->idle = g_psx_idle_reads;
    c->quiet = psx_irq_quiet_checks();
    c->next_service = psx_next_service_cycle;
    c->synced = psx_devices_synced_cycle();
    c->done = done;
}

// Nothing that a turn reads besides its state may change from turn to turn: no cycle scale, exact
// stepping, accumulator or device service in progress, no bus hook, poll-proof cost, DMA in
// progress, restored port countdown on I_STAT reads or translator hook.
bool spin_conditions()
{
    return g_psx_gcs_recip_q16 == PSX_GCS_ONE_Q16 && !psx_cyc_inl_slow() && !psx_in_device_service &&
           !g_psx_cyc_local_acc && g_psx_cyc_bb_defer <= 0 && !g_psx_guest_time_frozen && !g_psx_render_pass_active &&
           (g_ls_mode | g_ds_recording) == 0 && !g_ram_read_watch_active && g_psx_poll_proof <= 0 &&
           !g_dma_exec_depth && !sio_istat_countdown_active() && !psx_guest_entries_watched();
}

// Whether every load of the block reads RAM, the scratchpad or the interrupt controller (counted
// in *ictl), its address following from registers the block does not write; and every word hits
// the instruction cache, so no turn refills it.
bool spin_steady(const CPUState* ctx, const InterpBlock& b, uint32_t* ictl)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const uint32_t pc = b.pc + 4 * i;
        if (g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc)
            return false;
        const uint32_t w = b.insn[i].word;
        if (!is_load(op_of(w)))
            continue;
        const uint32_t addr = ctx->gpr[rs_of(w)] + simm(w);
        const uint32_t phys = addr & 0x1FFFFFFF;
        if (addr >= 0xC0000000u)
            return false;
        if ((phys & ~7u) == 0x1F801070)
            ++n;
        else if (phys >= PSX_CYC_RAM_PHYS_END && (phys < 0x1F800000 || phys >= 0x1F800400))
            return false;
    }
    *ictl = n;
    return true;
}

// At the start of a spin block the line went on at from its own transfer, with `done` the line's
// count so far: counts whole periods of turns at once when the state has come round, and returns
// the line's count after them.
[[gnu::noinline]] uint32_t spin_arrival(CPUState* ctx, const InterpBlock& b, uint32_t line_done, uint32_t budget,
                                        const InterpChain* chain)
{
    uint32_t* const done = &line_done;
    uint32_t ictl = 0;
    if (!spin_conditions() || !spin_steady(ctx, b, &ictl)) {
        s_spin.pc = 1;
        return line_done;
    }
    SpinState st;
    spin_state(ctx, &st);
    SpinCounts now;
    spin_counts(&now, *done);
    SpinSeen& seen = s_spin;
    const bool same_regs = seen.pc == b.pc && seen.ictl == ictl &&
                           std::memcmp(&st, &seen.st, offsetof(SpinState, batch)) == 0 &&
                           std::memcmp(&st.absorb, &seen.st.absorb, sizeof st - offsetof(SpinState, absorb)) == 0;
    ++seen.turns;
    const bool round = same_regs && st.batch == seen.st.batch && st.batch_limit == seen.st.batch_limit;
    if (!round) {
        // Only the batch differs: it comes round within a few turns.
        if (!same_regs || seen.turns > kSpinPeriodMax)
            seen = {b.pc, 0, ictl, st, now};
        return line_done;
    }
    const uint32_t p = seen.turns;
    const SpinCounts a = seen.at;
    const uint64_t dcyc = now.cycle - a.cycle, dns = now.next_service - a.next_service;
    const uint32_t dn = now.done - a.done;
    // Every turn made its interrupt check quietly and no device service ran; the interrupt
    // controller was read as often as the block says, and each read left the devices idle.
    bool ok = dcyc > 0 && dcyc < (1u << 20) && dn > 0 && now.quiet - a.quiet == p && now.synced == a.synced &&
              now.mmio - a.mmio == uint64_t(ictl) * p && now.idle - a.idle == uint64_t(ictl) * p;
    uint64_t until = 0, event = 0;
    if (ictl) {
        // Each read moves the deadline along with it, up to the event.
        ok = ok && (dns == 0 || dns == dcyc) && psx_devices_idle_read_window(&until, &event);
    } else {
        ok = ok && dns == 0;
        until = psx_next_service_cycle;
    }
    seen = {b.pc, 0, ictl, st, now};
    if (!ok)
        return line_done;
    // Whole periods that end, with two more after them and a batch's worth, before anything could
    // differ; the run's instruction count must not reach a multiple of 4096 at any turn in them.
    const uint64_t start = psx_cycle_count + g_psx_cyc_batch;
    const uint64_t margin = 2 * dcyc + PSX_CYC_BATCH_MAX;
    if (until <= start + margin)
        return line_done;
    uint64_t periods = (until - start - margin) / dcyc;
    const uint32_t v0 = chain->insns + *done;
    periods = std::min<uint64_t>(periods, (((v0 | 4095u) - v0) / dn));
    const uint32_t room = budget - *done;
    periods = std::min<uint64_t>(periods, room / dn >= 2 ? room / dn - 2 : 0);
    periods = std::min<uint64_t>(periods, psx_irq_quiet_checks_left() / p);
    if (!periods)
        return line_done;
    const uint64_t k = periods;
    psx_cycle_count += k * dcyc;
    g_dirty_ram_insns_run += k * (now.insns - a.insns);
    *done += uint32_t(k * dn);
    g_mmio_access_count += k * (now.mmio - a.mmio);
    g_shadow_mmio_hits += k * (now.shadow - a.shadow);
    psx_ov_static_address_misses += k * (now.misses - a.misses);
    g_psx_idle_reads += k * (now.idle - a.idle);
    psx_irq_quiet_checks_skip(uint32_t(k * p));
    if (dns)
        psx_next_service_cycle = std::min(event, psx_next_service_cycle + k * dcyc);
    dirty_ram_note_irq_pump();
    s_block_stats.spun += k * p;
    spin_counts(&seen.at, *done);
    return line_done;
}

// From the block's word i on, the pure instructions (kInsnPure) while the cycle step is known to be
// quiet, the words carry their marks and hit the instruction cache, each still the word in memory
// and each charge one cycle that grows the batch below its limit: exec_fast's steps for them,
// with the batch and the instruction count kept in locals (nothing these instructions do reads
// them) and stored once. Returns the words run; the word it stops at is left to exec_fast.
[[gnu::always_inline]] inline uint32_t run_pure(CPUState* ctx, const InterpBlockInsn* insn, const uint8_t* src,
                                                uint32_t n)
{
    const uint32_t b = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit;
    if (b == 0 || b + 1 >= limit)
        return 0;
    n = std::min(n, limit - 1 - b);  // the charges that stay below the limit
    uint32_t k = 0;
    for (; k < n; ++k) {
        const InterpBlockInsn& in = insn[k];
        uint32_t w;
        std::memcpy(&w, src + 4 * k, 4);
        if (PSX_CYC_UNLIKELY(w != in.word))
            break;
        uint32_t* const r = ctx->gpr;
        const uint32_t rs = r[in.rs], rt = r[in.rt], imm = in.imm;
        uint32_t v;
        switch (in.op) {
        case kPureSll: v = rt << imm; break;
        case kPureSrl: v = rt >> imm; break;
        case kPureSra: v = uint32_t(int32_t(rt) >> imm); break;
        case kPureSllv: v = rt << (rs & 31); break;
        case kPureSrlv: v = rt >> (rs & 31); break;
        case kPureSrav: v = uint32_t(int32_t(rt) >> (rs & 31)); break;
        case kPureMthi: ctx->hi = rs; continue;
        case kPureMtlo: ctx->lo = rs; continue;
        case kPureAdd: v = rs + rt; break;
        case kPureSub: v = rs - rt; break;
        case kPureAnd: v = rs & rt; break;
        case kPureOr: v = rs | rt; break;
        case kPureXor: v = rs ^ rt; break;
        case kPureNor: v = ~(rs | rt); break;
        case kPureSlt: v = int32_t(rs) < int32_t(rt); break;
        case kPureSltu: v = rs < rt; break;
        case kPureAddi: v = rs + imm; break;
        case kPureSlti: v = int32_t(rs) < int32_t(imm); break;
        case kPureSltiu: v = rs < imm; break;
        case kPureAndi: v = rs & imm; break;
        case kPureOri: v = rs | imm; break;
        case kPureXori: v = rs ^ imm; break;
        case kPureLui: v = imm; break;
        case kPureNone: goto out;  // not a pure instruction
        default: __builtin_unreachable();  // block_insn makes no other operation
        }
        set_reg(ctx, in.rd, v);
    }
out:
    g_psx_cyc_batch = b + k;
    g_dirty_ram_insns_run += k;
    return k;
}

template <bool P>
[[gnu::always_inline]] inline int block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t w,
                                                      const InterpBlockInsn* slot, bool warm, bool* quiet,
                                                      bool slot_armed = false);

// A delay slot with events armed: they are raised as the plain path raises them in a slot, then the
// decoded slot runs (the plain path runs a replaced word or a hooked load or store, and a slot that
// is no longer the decoded one).
template <bool P>
[[gnu::noinline]] int run_armed_slot(CPUState* ctx, uint32_t pc, const Slot& s, const InterpBlockInsn* slot,
                                     bool* quiet)
{
    if (!s.fetched || s.word != slot->word)
        return run_block_slot(ctx, pc + 4, s, nullptr, quiet, false);
    const uint32_t saved_pc = ctx->pc;
    s_slot_branch = pc;
    uint32_t word = s.word;
    int r = 1;
    if (!raise_armed(ctx, pc + 4, &word)) {
        *quiet = cyc_quiet(ctx);
        if (word != s.word || (g_psx_guest_access_arms && (psx_guest_events_armed(pc + 4) & PSX_GUEST_ARM_ACCESS))) {
            uint32_t next;
            r = exec_one_fetched_inner(ctx, pc + 4, word, &next, s.word);
        } else {
            r = exec_fast<P>(ctx, pc + 4, word, slot->mask, nullptr, nullptr, true, quiet, false);
        }
        *quiet = cyc_quiet(ctx);
        if (r == 0)
            ctx->pc = saved_pc;
    }
    s_slot_branch = 0;
    ++g_dirty_ram_insns_run;
    return r;
}

// A block's closing transfer: exec_fast's, with a branch or jump and its delay slot run here in
// the line instead of through fast_branch and run_block_slot. With slot_armed, the slot's events
// are raised before it runs.
template <bool P>
[[gnu::always_inline]] inline int block_transfer(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t mask,
                                                 const InterpBlockInsn* slot, bool cover, bool* quiet, bool cached,
                                                 bool slot_armed = false)
{
    const uint32_t op = op_of(w);
    if ((op < 0x01 || op > 0x07) && !is_call(w))  // JR: a slot without its decoded form takes the plain path
        return exec_fast<P>(ctx, pc, w, mask, nullptr, slot_armed ? nullptr : slot, cover, quiet, cached);
    if (cover)
        note_coverage_fast(pc);
    if (!cached && g_psx_icache_tv[(pc & 0xFFC) >> 2] != pc) {
        psx_icache_fetch_miss(ctx, pc);
        *quiet = cyc_quiet(ctx);
    }
    cyc_step_block(ctx, mask, quiet);
    return block_transfer_rest<P>(ctx, pc, w, slot, !cover && cached, quiet, slot_armed);
}

// block_transfer after the transfer's own cycle step: the delay slot and the transfer's effect.
template <bool P>
[[gnu::always_inline]] inline int block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t w,
                                                      const InterpBlockInsn* slot, bool warm, bool* quiet,
                                                      bool slot_armed)
{
    const uint32_t op = op_of(w);
    const uint32_t rsv = ctx->gpr[rs_of(w)];
    if (op == 0x00 && (rsv & 3))  // JALR
        return address_error(ctx, pc, rsv, 4);
    const Slot s = fetch_slot(pc);
    if (is_control_transfer(s.word))
        return refuse(pc + 4, s.word, "control-transfer in delay slot");
    const int32_t v = int32_t(rsv);
    bool taken;
    switch (op) {
    case 0x00:
        taken = true;
        if (rd_of(w))
            set_reg(ctx, rd_of(w), pc + 8);
        break;
    case 0x03:
        taken = true;
        set_reg(ctx, 31, pc + 8);
        break;
    case 0x01: {
        const uint32_t rt = rt_of(w);
        taken = (rt & 1) ? v >= 0 : v < 0;
        if (rt & 0x10)
            set_reg(ctx, 31, pc + 8);
        break;
    }
    case 0x02: taken = true; break;
    case 0x04: taken = rsv == ctx->gpr[rt_of(w)]; break;
    case 0x05: taken = rsv != ctx->gpr[rt_of(w)]; break;
    case 0x06: taken = v <= 0; break;
    default: taken = v > 0; break;  // 0x07
    }
    if (PSX_CYC_UNLIKELY(slot_armed)) {
        if (run_armed_slot<P>(ctx, pc, s, slot, quiet))
            return 1;
    } else if (PSX_CYC_UNLIKELY(!s.fetched || s.word != slot->word)) {
        if (run_block_slot(ctx, pc + 4, s, slot, quiet, warm))
            return 1;
    } else {
        s_slot_branch = pc;
        const int r = exec_fast<P>(ctx, pc + 4, s.word, slot->mask, nullptr, nullptr, !warm, quiet, warm);
        if (!(slot->mask & kInsnPure))
            *quiet = cyc_quiet(ctx);
        s_slot_branch = 0;
        ++g_dirty_ram_insns_run;
        if (r)
            return 1;
    }
    if (op == 0x00)
        ctx->pc = rsv;
    else if (op == 0x02 || op == 0x03)
        ctx->pc = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2);
    else
        ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    if ((op == 0x00 || op == 0x03) && psx_guest_entries_watched())
        g_psx_guest_pending_entry = ctx->pc;
    return 1;
}

// ---- armed words ----
// A block with armed words runs them apart from the loop: each word's events are raised just
// before it runs, as the plain path raises them. A word a handler replaced, one whose load or store
// address is hooked, and one after which the block was dropped (a handler armed or disarmed) run on
// the plain path and end the line.
constexpr int kArmedReturn = -1;   // the line ends: *last holds its last instruction
constexpr int kArmedDropped = -2;  // the loop leaves the block (dropped, or a call it does not make)

// Raises the events of the armed word w at pc; 0 when the block runs it as decoded (the locals
// known anew), else kArmedReturn with the word run (or the function taken over) and *last set.
inline int raise_block_word(CPUState* ctx, const InterpBlock& b, uint32_t pc, uint32_t w, bool covered,
                            uint32_t covered_gen, uint32_t clear_gen, bool* quiet, bool* cover, bool* cached,
                            InterpLineEnd* last)
{
    const uint32_t gen = b.gen;
    uint32_t run_word = w;
    if (raise_armed(ctx, pc, &run_word)) {
        *last = {pc, w, pc + 4, 1, true};  // a subscriber took the function over
        return kArmedReturn;
    }
    if (run_word != w || b.gen != gen ||
        (g_psx_guest_access_arms && (psx_guest_events_armed(pc) & PSX_GUEST_ARM_ACCESS))) {
        uint32_t next;
        const int r = exec_one_fetched_inner(ctx, pc, run_word, &next, w);
        *last = {pc, w, next, r, true};
        return kArmedReturn;
    }
    *quiet = cyc_quiet(ctx);
    *cover = !covered || covered_gen != clear_gen;
    *cached = b.icache_gen == g_psx_icache_gen;
    return 0;
}

// Where the block loop stands: its word, pc and count, and what it knows of the cycle step, the
// marks and the cache. Handed to and back from the armed words' functions by value, so that the
// loop keeps its own in registers.
struct LoopAt {
    uint32_t i, pc, done;
    int status;  // 0: go on; else a transfer's result, kArmedReturn or kArmedDropped
    bool quiet, cover, cached;
};

// The block loop's words [at.i, run) of a block with armed words.
template <bool P>
[[gnu::noinline]] LoopAt run_armed_words(CPUState* ctx, InterpBlock& b, const uint8_t* src, uint32_t run, bool covered,
                                         uint32_t covered_gen, uint32_t clear_gen, LoopAt at, InterpLineEnd* last)
{
    at.status = 0;
    for (; at.i < run; ++at.i, at.pc += 4) {
        if constexpr (!P) {
            if (!((b.armed >> at.i) & 1) && at.quiet && !at.cover && at.cached && (b.insn[at.i].mask & kInsnPure)) {
                const uint32_t to = std::min(run, next_armed(b.armed, at.i));
                const uint32_t k = run_pure(ctx, b.insn + at.i, src + 4 * at.i, to - at.i);
                at.i += k;
                at.pc += 4 * k;
                at.done += k;
                if (at.i == run)
                    break;
            }
        }
        uint32_t w;
        std::memcpy(&w, src + 4 * at.i, 4);
        if (PSX_CYC_UNLIKELY(w != b.insn[at.i].word)) {
            block_drop(b);
            at.status = kArmedDropped;
            return at;
        }
        if (((b.armed >> at.i) & 1) && raise_block_word(ctx, b, at.pc, w, covered, covered_gen, clear_gen, &at.quiet,
                                                        &at.cover, &at.cached, last)) {
            at.status = kArmedReturn;
            return at;
        }
        const uint32_t mask = b.insn[at.i].mask;
        const int r = exec_fast<P>(ctx, at.pc, w, mask, nullptr, nullptr, at.cover, &at.quiet, at.cached);
        if (r != 0) {
            *last = {at.pc, w, at.pc + 4, r, true};
            at.status = kArmedReturn;
            return at;
        }
        ++g_dirty_ram_insns_run;
        ++at.done;
        if (!(mask & kInsnPure)) {
            at.quiet = cyc_quiet(ctx);
            at.cover = !covered || covered_gen != clear_gen;
            at.cached = b.icache_gen == g_psx_icache_gen;
        }
    }
    return at;
}

// The closing transfer w at at.pc, word at.i, of a block with armed words: status its result, or
// kArmedReturn or kArmedDropped.
template <bool P>
[[gnu::noinline]] LoopAt run_armed_transfer(CPUState* ctx, const InterpBlock& b, uint32_t w, bool covered,
                                            uint32_t covered_gen, uint32_t clear_gen, LoopAt at, InterpLineEnd* last)
{
    const uint32_t i = at.i, pc = at.pc;
    const bool slot_armed = (b.armed >> (i + 1)) & 1;
    if ((b.armed >> i) & 1) {
        if (raise_block_word(ctx, b, pc, w, covered, covered_gen, clear_gen, &at.quiet, &at.cover, &at.cached, last)) {
            at.status = kArmedReturn;
            return at;
        }
        if (is_call(w) && !call_in_line(ctx, pc, w)) {
            // Raised already: the plain path makes the call without raising again.
            uint32_t next;
            const int r = exec_one_fetched_inner(ctx, pc, w, &next, w);
            at.quiet = cyc_quiet(ctx);
            if (r != 1)
                *last = {pc, w, next, r, true};
            at.status = r != 1 ? kArmedReturn : r;
            return at;
        }
    } else if (is_call(w) && !call_in_line(ctx, pc, w)) {
        at.status = kArmedDropped;
        return at;
    }
    at.status =
        block_transfer<P>(ctx, pc, w, b.insn[i].mask, &b.insn[i + 1], at.cover, &at.quiet, at.cached, slot_armed);
    return at;
}

// A line decides once whether the precision hooks see its instructions. They check for themselves
// whether they are live, so a line that started with them stays right should they go off, and one
// that started without them at worst leaves a few results to the revalidation of their values.
template <bool P>
uint32_t run_line(CPUState* ctx, uint32_t pc, uint32_t budget, uint32_t stop, InterpLineEnd* last,
                  InterpChain* chain)
{
    uint32_t done = 0;
    last->executed = false;
    uint32_t line_end = line_end_of(pc, stop);
    // Kept from block to block: between them, and across the transfers the line goes on from,
    // nothing else steps the cycle model.
    bool quiet = cyc_quiet(ctx);
    // Whole blocks while the fast path holds for every word of them (the hooks that would end it
    // are only switched between lines); a word that changed hands the line to the loop below.
    while (done < budget && !(pc & 3) && (pc & 0x1FFFFFFF) < PSX_RAM_MAX && fast_allowed(pc)) {
        const uint32_t off = pc & 0x1FFFFFFF & g_psx_ram_mask;
        InterpBlock* b = block_at(pc, off);
        if (!b)
            break;
        const uint8_t* src = g_psx_ram + off;  // a block never leaves its page
        uint32_t body = b->transfer ? b->count - 2 : b->count;  // the words before the closing transfer
        // The word whose successor ends the line, when it comes before the transfer, is left to
        // the word loop below, which ends the line after it.
        const uint32_t end_at = ((line_end - pc) >> 2) - 1;
        uint32_t run = std::min({budget - done, body, end_at});
        // The marks can be cleared and cache tags changed while the block runs (a store into its
        // page, a DMA a device read brings about, a store with the cache isolated), so whether
        // they are still known is asked again after every word that is not a pure instruction.
        const uint32_t* clear_gen = dirty_ram_exec_clear_gen_of(pc);
        bool covered = block_covered(*b, *clear_gen);
        uint32_t covered_gen = b->covered_gen;
        bool cover = !covered;
        bool cached = block_cached(*b);
        uint32_t i = 0;
        bool moved = false;  // the translated code ran the closing transfer too
        {
            // A translated body runs the same words with the same steps; it hands back at a word
            // boundary with the loop's state. Its code follows the line's choice of the hooks.
            const uint32_t slot = uint32_t(b - s_blocks);
            uint8_t& live = g_psx_jit_slot_live[slot];
            // A block whose marks were cleared while its words stayed as decoded (data stored into
            // its page) runs as translated code too, with the marks its words set as they run set
            // ahead; put back for those a turn then did not run.
            if (PSX_CYC_UNLIKELY(s_jit_live) && live && run == body && cached && psx_jit_pgxp_mode(P) &&
                (!cover || block_words_hold(*b, src)) &&
                (live > 1 ? (--live, false) : psx_jit_ready(slot, b) != 0)) {
                JitRun jr{ctx, b, src, nullptr, 0, covered_gen, uint8_t(quiet), 0, 1, 1, 0,
                          chain, done, budget, stop, 0, 0, 0, 0, {}, uint8_t(P)};
                if (cover) {
                    interp_block_mark(b, 0, &jr.marks);
                    jr.marks.done = done;
                    jr.covered_gen = *clear_gen;
                }
                i = psx_jit_run_body(slot, &jr);
                quiet = jr.quiet != 0;
                cover = jr.cover != 0;
                cached = jr.cached != 0;
                done = jr.done + i;
                if (jr.chained) {
                    pc = ctx->pc;
                    line_end = line_end_of(pc, stop);
                    continue;
                }
                if (jr.block != b) {
                    // The line went on into the code of other blocks, each entered as this loop
                    // would have entered it; the last one is the block now.
                    b = &s_blocks[jr.slot];
                    src = jr.src;
                    body = b->count - 2 * (b->transfer != 0);
                    run = body;
                    covered = true;
                    covered_gen = b->covered_gen;
                    pc = b->pc;
                    clear_gen = dirty_ram_exec_clear_gen_of(pc);
                    line_end = line_end_of(pc, stop);
                }
                pc += 4 * i;
                moved = jr.moved != 0;
                if (PSX_CYC_UNLIKELY(jr.marks.block == b) && jr.marks.done == jr.done) {
                    // The block loop marks whatever of the turn is left as it runs it.
                    marks_put_back(jr.marks, *b, moved ? b->count : i + (jr.r != 0));
                    b->covered = 0;
                    covered = false;
                    cover = true;
                }
                if (jr.r != 0) {
                    *last = {pc, b->insn[i].word, pc + 4, jr.r, true};
                    return done;
                }
            }
        }
        if (PSX_CYC_UNLIKELY(b->armed)) {
            const LoopAt at = run_armed_words<P>(ctx, *b, src, run, covered, covered_gen, *clear_gen,
                                                 {i, pc, done, 0, quiet, cover, cached}, last);
            i = at.i, pc = at.pc, done = at.done, quiet = at.quiet, cover = at.cover, cached = at.cached;
            if (at.status == kArmedReturn)
                return done;
            if (at.status == kArmedDropped)
                break;
        }
        for (; i < run; ++i, pc += 4) {
            if constexpr (!P) {
                if (quiet && !cover && cached && (b->insn[i].mask & kInsnPure)) {
                    const uint32_t k = run_pure(ctx, b->insn + i, src + 4 * i, run - i);
                    i += k;
                    pc += 4 * k;
                    done += k;
                    if (i == run)
                        break;
                }
            }
            uint32_t w;
            std::memcpy(&w, src + 4 * i, 4);
            if (PSX_CYC_UNLIKELY(w != b->insn[i].word)) {
                block_drop(*b);
                break;
            }
            const uint32_t mask = b->insn[i].mask;
            const int r = exec_fast<P>(ctx, pc, w, mask, nullptr, nullptr, cover, &quiet, cached);
            if (r != 0) {
                *last = {pc, w, pc + 4, r, true};
                return done;
            }
            ++g_dirty_ram_insns_run;
            ++done;
            if (!(mask & kInsnPure)) {
                quiet = cyc_quiet(ctx);
                cover = !covered || covered_gen != *clear_gen;
                cached = b->icache_gen == g_psx_icache_gen;
            }
        }
        if (i < body || done >= budget)
            break;
        const uint32_t transfer = b->transfer;
        if (!transfer)
            continue;
        // The closing transfer, which runs the decoded delay slot itself and ends the line.
        uint32_t w = b->insn[i].word;
        int r = 1;
        if (!moved) {
            std::memcpy(&w, src + 4 * i, 4);
            if (PSX_CYC_UNLIKELY(w != b->insn[i].word)) {
                block_drop(*b);
                break;
            }
            if (PSX_CYC_UNLIKELY(b->armed)) {
                const LoopAt at = run_armed_transfer<P>(ctx, *b, w, covered, covered_gen, *clear_gen,
                                                        {i, pc, done, 0, quiet, cover, cached}, last);
                quiet = at.quiet, cover = at.cover, cached = at.cached;
                r = at.status;
                if (r == kArmedReturn)
                    return done;
                if (r == kArmedDropped)
                    break;  // the plain path makes the call
            } else {
                if (PSX_CYC_UNLIKELY(is_call(w)) && !call_in_line(ctx, pc, w))
                    break;  // the plain path makes the call
                r = block_transfer<P>(ctx, pc, w, b->insn[i].mask, &b->insn[i + 1], cover, &quiet, cached);
            }
        }
        // The line goes on at the target when the caller's handling of the transfer would bring
        // it straight back here (the precision hooks' choice holds while they stay as they were).
        if (chain && r == 1 && !g_unsupported_seen && (g_pgxp_active != 0) == P &&
            (chain->go_on == dirty_chain_go_on
                 ? dirty_chain_go_on_inline(ctx, ctx->pc, chain->insns + done + 1, chain)
                 : chain->go_on(ctx, ctx->pc, chain->insns + done + 1, chain))) {
            ++done;
            if constexpr (!P) {
                if (PSX_CYC_UNLIKELY(transfer == 2) && ctx->pc == b->pc)
                    done = spin_arrival(ctx, *b, done, budget, chain);
            }
            pc = ctx->pc;
            line_end = line_end_of(pc, stop);
            continue;
        }
        *last = {pc, w, pc + 4, r, true};
        return done;
    }
    for (; done < budget; pc += 4) {
        const uint32_t phys = pc & 0x1FFFFFFF;
        if ((pc & 3) || phys >= PSX_RAM_MAX)
            break;
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), 4);
        const Decoded& d = decoded(pc, w);
        if (!(d.kind & kKindFast) || !fast_allowed(pc) || armed_here_or_slot(pc))
            break;
        uint32_t next;
        const int r = exec_fast<P>(ctx, pc, w, d.mask, &next);
        if (r != 0 || next == line_end || !(d.kind & kKindLine)) {
            *last = {pc, w, next, r, true};
            return done;
        }
        ++g_dirty_ram_insns_run;
        ++done;
    }
    last->pc = pc;
    return done;
}

}  // namespace

extern "C" InterpBlockStats interp_block_stats(void) { return s_block_stats; }

extern "C" void interp_blocks_drop_all(void)
{
    for (InterpBlock& b : s_blocks) {
        ++b.gen;
        b.pc = 1;
    }
}

extern "C" int interp_block_word(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return exec_fast<true>(ctx, pc, word, mask, nullptr, nullptr, false, quiet, true);
    return exec_fast<false>(ctx, pc, word, mask, nullptr, nullptr, false, quiet, true);
}

extern "C" uint32_t interp_pgxp_alu(CPUState* ctx, uint32_t word, uint32_t result)
{
    pgxp_alu_hook(ctx, word, result, ctx->gpr[rs_of(word)], ctx->gpr[rt_of(word)]);
    return result;
}

extern "C" void interp_block_step(CPUState* ctx, uint32_t deps, bool* quiet) { cyc_step_block(ctx, deps, quiet); }

extern "C" int interp_block_store(CPUState* ctx, uint32_t pc, uint32_t word)
{
    return s_line_pgxp ? fast_store<true>(ctx, pc, word) : fast_store<false>(ctx, pc, word);
}

extern "C" int interp_block_slot_store(CPUState* ctx, uint32_t branch_pc, uint32_t word)
{
    s_slot_branch = branch_pc;
    const int r = s_line_pgxp ? fast_store<true>(ctx, branch_pc + 4, word) : fast_store<false>(ctx, branch_pc + 4, word);
    s_slot_branch = 0;
    return r;
}

extern "C" bool interp_cyc_quiet(const CPUState* ctx) { return cyc_quiet(ctx); }

extern "C" int interp_block_transfer(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask,
                                     const InterpBlockInsn* slot, bool cover, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer<true>(ctx, pc, word, mask, slot, cover, quiet, true);
    return block_transfer<false>(ctx, pc, word, mask, slot, cover, quiet, true);
}

extern "C" int interp_block_call(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t mask, const InterpBlockInsn* slot,
                                 bool cover, bool* quiet)
{
    if (!call_in_line(ctx, pc, word))
        return -1;
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer<true>(ctx, pc, word, mask, slot, cover, quiet, true);
    return block_transfer<false>(ctx, pc, word, mask, slot, cover, quiet, true);
}

extern "C" bool interp_call_in_line(CPUState* ctx, uint32_t pc, uint32_t word)
{
    return call_in_line(ctx, pc, word) && !psx_guest_entries_watched();
}

extern "C" void interp_block_mark(const InterpBlock* b, uint32_t from, JitMarks* m)
{
    const uint32_t phys = b->pc & 0x1FFFFFFF;
    uint32_t& page = g_dirty_ram_exec_page_bitmap[phys >> 17];
    const uint32_t page_bit = 1u << ((phys >> 12) & 31);
    const uint32_t to = marked_ahead_end(*b);
    *m = {b, m->done, dirty_ram_exec_clear_gen(b->pc), from, to, 0, uint8_t((page & page_bit) != 0)};
    if (from < to) {
        MarkWindow win(phys);
        const uint64_t bits = win.bits(from, to);
        m->before = uint32_t((win.value & bits) >> win.shift);
        win.store(win.value | bits);
    }
    page |= page_bit;
}

extern "C" int interp_block_transfer_rest(CPUState* ctx, uint32_t pc, uint32_t word, const InterpBlockInsn* slot,
                                          bool cover, bool* quiet)
{
    if (PSX_CYC_UNLIKELY(s_line_pgxp))
        return block_transfer_rest<true>(ctx, pc, word, slot, !cover, quiet);
    return block_transfer_rest<false>(ctx, pc, word, slot, !cover, quiet);
}

extern "C" int interp_block_jr_rest(CPUState* ctx, uint32_t pc, uint32_t word, const InterpBlockInsn* slot, bool cover,
                                    bool* quiet)
{
    return fast_jr(ctx, pc, ctx->gpr[rs_of(word)], slot, quiet, !cover);
}

namespace {

// interp_block_enter's tests but for the marks.
const InterpBlock* block_enterable(uint32_t pc, uint32_t stop, uint32_t left, uint32_t* slot)
{
    if ((pc & 3) || (pc & 0x1FFFFFFF) >= PSX_RAM_MAX || !fast_allowed(pc))
        return nullptr;
    const uint32_t k = block_slot(pc);
    InterpBlock& b = s_blocks[k];
    if (b.pc != pc)
        return nullptr;
    const uint32_t body = b.transfer ? b.count - 2 : b.count;
    if (left < body || ((line_end_of(pc, stop) - pc) >> 2) - 1 < body)
        return nullptr;
    // A tag changed elsewhere (a fetch that missed) leaves the block's own words cached: the loop's
    // own look at them, so that code fetched fresh on every turn does not keep links from holding.
    if (!block_cached(b))
        return nullptr;
    *slot = k;
    return &b;
}

}  // namespace

extern "C" const InterpBlock* interp_block_enter(uint32_t pc, uint32_t stop, uint32_t left, uint32_t* slot)
{
    uint32_t k;
    if (!block_enterable(pc, stop, left, &k) || !block_covered(s_blocks[k], dirty_ram_exec_clear_gen(pc)))
        return nullptr;
    *slot = k;
    return &s_blocks[k];
}

namespace {

// Everything but the budget that interp_block_enter tested is as it was when the link was set: the
// block in its slot (and so its words, marks and tags found), the generations those were found at,
// the line's end and the switches. Only the linked slot's own generation counts: blocks decoded in
// other slots leave the link as it is.
[[gnu::always_inline]] inline bool link_stands(const InterpBlockLink& link, uint32_t pc, uint32_t stop)
{
    return interp_link_holds(link, s_blocks[link.slot], pc, stop) && fast_switches_off();
}

// block_link when the link does not stand: kept apart so that a link that stands is answered
// without the spills of the lookup.
[[gnu::noinline]] const InterpBlock* block_link_anew(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                                     uint32_t* slot, uint8_t* unmarked)
{
    const uint32_t gen = dirty_ram_exec_clear_gen(pc);
    const uint8_t* const src = g_psx_ram + (pc & 0x1FFFFFFF & g_psx_ram_mask);
    // A link set for a block without all its marks has pc + 1 (it never holds as it is); one whose
    // marks were cleared since has the old generation. Either way all but the marks are as they
    // were (the slot is pc's own), so only the words and marks are looked at again.
    InterpBlockLink held = *link;
    held.pc = pc;
    held.clear_gen = gen;
    if ((link->pc == pc || (unmarked && link->pc == pc + 1)) && link_stands(held, pc, stop)) {
        InterpBlock& b = s_blocks[link->slot];
        if (left < link->body)
            return nullptr;
        if (block_covered(b, gen)) {
            *slot = link->slot;
            *link = held;
            return &b;
        }
        if (!unmarked || !block_words_hold(b, src))
            return nullptr;
        *slot = link->slot;
        *unmarked = 1;
        return &b;
    }
    uint32_t k;
    if (!block_enterable(pc, stop, left, &k))
        return nullptr;
    InterpBlock& b = s_blocks[k];
    const bool covered = block_covered(b, gen);
    if (!covered && (!unmarked || !block_words_hold(b, src)))
        return nullptr;
    *link = {covered ? pc : pc + 1, stop, k, uint32_t(b.transfer ? b.count - 2 : b.count), b.gen, gen, b.icache_gen,
             g_psx_ram_mask};
    if (unmarked)
        *unmarked = !covered;
    *slot = k;
    return &b;
}

// interp_block_link, and with `unmarked` also a block whose marks are not all set while its words
// are all still those decoded (*unmarked then set; no link stands for such a block).
[[gnu::always_inline]] inline const InterpBlock* block_link(InterpBlockLink* link, uint32_t pc, uint32_t stop,
                                                            uint32_t left, uint32_t* slot, uint8_t* unmarked)
{
    if (PSX_CYC_LIKELY(link_stands(*link, pc, stop))) {
        if (left < link->body)
            return nullptr;
        *slot = link->slot;
        return &s_blocks[link->slot];
    }
    return block_link_anew(link, pc, stop, left, slot, unmarked);
}

}  // namespace

extern "C" const InterpBlock* interp_block_link(InterpBlockLink* link, uint32_t pc, uint32_t stop, uint32_t left,
                                               uint32_t* slot)
{
    return block_link(link, pc, stop, left, slot, nullptr);
}

extern "C" const InterpBlock* interp_block_link_unmarked(InterpBlockLink* link, uint32_t pc, uint32_t stop,
                                                        uint32_t left, uint32_t* slot, uint8_t* unmarked)
{
    return block_link(link, pc, stop, left, slot, unmarked);
}

extern "C" uint32_t interp_run_line(CPUState* ctx, uint32_t pc, uint32_t budget, uint32_t stop, InterpLineEnd* last,
                                    InterpChain* chain)
{
    s_spin.pc = 1;  // turns are compared within one line
    s_jit_live = psx_jit_active() != 0;
    // A line run inside a call this one makes keeps the outer line's choice once it returns.
    const bool outer_pgxp = s_line_pgxp;
    s_line_pgxp = g_pgxp_active != 0;
    const uint32_t done = s_line_pgxp ? run_line<true>(ctx, pc, budget, stop, last, chain)
                                      : run_line<false>(ctx, pc, budget, stop, last, chain);
    s_line_pgxp = outer_pgxp;
    return done;
}

namespace {

// exec_one_step for a delay slot, with the fast path in line (a slot is never a transfer).
int slot_step(CPUState* ctx, uint32_t addr, uint32_t w, uint32_t* next)
{
    const Decoded& d = decoded(addr, w);
    if ((d.kind & kKindLine) && fast_allowed(addr) && !psx_guest_insn_armed(addr))
        return exec_fast_any(ctx, addr, w, d.mask, next);
    return exec_one_fetched(ctx, addr, w, next);
}

}  // namespace

extern "C" int exec_one_step(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    const Decoded& d = decoded(pc, word);
    if ((d.kind & kKindFast) && fast_allowed(pc) && !armed_here_or_slot(pc))
        return exec_fast_any(ctx, pc, word, d.mask, next);
    return exec_one_fetched(ctx, pc, word, next);
}

extern "C" int exec_delay_slot(CPUState* ctx, uint32_t addr)
{
    uint32_t w;
    if (!interp_fetch(addr, &w))
        return refuse(addr, 0, "fetch outside memory");
    if (is_control_transfer(w))
        return refuse(addr, w, "control-transfer in delay slot");
    return run_slot(ctx, addr, w);
}

extern "C" uint32_t interp_take_delay_slot_branch(void)
{
    const uint32_t branch = s_slot_branch;
    s_slot_branch = 0;
    return branch;
}

extern "C" void dirty_ram_ld_delay_flush(CPUState* ctx) { ld_commit(ctx); }
extern "C" void dirty_ram_ld_delay_discard(void) { s_ld.armed = 0; }
extern "C" bool dirty_ram_ld_delay_pending(void) { return s_ld.armed != 0; }

extern "C" void dirty_ram_ld_delay_save(LoadDelayRecord* out)
{
    if (out)
        *out = s_ld;
}

extern "C" void dirty_ram_ld_delay_restore(const LoadDelayRecord* in)
{
    if (in)
        s_ld = {in->rt & 31, in->value, in->age ? 1u : 0u, in->armed ? 1u : 0u};
}

extern "C" int psx_call_contract(CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp)
{
    if (g_psx_call_bail) {
        if (ctx->pc == expected_ra && ctx->gpr[PSX_REG_SP] == expected_sp) {
            ++g_psx_bail_resolved;
            g_psx_call_bail = 0;
            ctx->pc = 0;
            return 0;
        }
        return 1;
    }
    const uint32_t sp = ctx->gpr[PSX_REG_SP], ra = ctx->gpr[PSX_REG_RA];
    if (sp != expected_sp || ra != expected_ra) {
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(expected_ra, expected_sp, ra, sp);
        ctx->pc = ra;
        return 1;
    }
    return 0;
}

extern "C" int dirty_ram_finish_call_return(CPUState* ctx, uint32_t ret, uint32_t* next)
{
    const uint32_t saved = ctx->pc;
    ctx->pc = ret;
    if (!psx_interrupts_checked_at_current_cycle(ret))
        irq_check_site(ctx, ret, 5);
    if (g_psx_call_bail)
        return 1;
    if (ctx->pc == 0) {
        ctx->pc = ret;
        ++g_async_rfe_fire_count;
    }
    if (ctx->pc != ret)
        return 1;
    ctx->pc = saved;
    *next = ret;
    return 0;
}

extern "C" int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ret, uint32_t* next)
{
    ctx->pc = 0;
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    ctx->pc = ret;
    if (!psx_interrupts_checked_at_current_cycle(ret))
        irq_check_site(ctx, ret, 5);
    if (ctx->pc == ret || ctx->pc == 0) {
        ctx->pc = 0;
        *next = ret;
        return 0;
    }
    return 1;
}

extern "C" bool is_local_dirty_target(uint32_t addr)
{
    uint32_t w;
    if (g_dirty_interp_all)
        return interp_fetch(addr, &w);
    const uint32_t phys = addr & 0x1FFFFFFF;
    const uint32_t off = phys < PSX_RAM_MAX ? phys & g_psx_ram_mask : phys;
    return off >= 0x10000 && off < g_psx_ram_size && dirty_ram_is_dirty(addr);
}

extern "C" bool callret_armed(void) { return g_callret_lo < g_callret_hi; }

extern "C" int callret_begin(CPUState* ctx, uint32_t caller, uint32_t target)
{
    if (!callret_armed() || caller < g_callret_lo || caller >= g_callret_hi)
        return -1;
    const int slot = int(g_callret_seq++ & (PSX_CALLRET_RING_SIZE - 1));
    CallRetEntry& e = g_callret_ring[slot];
    e = {};
    e.cycle = psx_get_cycle_count();
    e.frame = uint32_t(s_frame_count);
    e.caller = caller;
    e.target = target;
    e.sp = ctx->gpr[PSX_REG_SP];
    e.ra = ctx->gpr[PSX_REG_RA];
    e.s0 = ctx->gpr[16];
    e.s3 = ctx->gpr[19];
    e.static_hits = uint32_t(g_dispatch_static_hits);
    e.interp_blocks = uint32_t(g_dirty_ram_blocks_run);
    uint64_t reentry = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &reentry);
    e.freeze_diag_delta = uint32_t(reentry);
    return slot;
}

extern "C" void callret_end(int slot, CPUState* ctx, uint32_t outcome)
{
    if (slot < 0 || slot >= int(PSX_CALLRET_RING_SIZE))
        return;
    CallRetEntry& e = g_callret_ring[slot];
    e.outcome = outcome;
    e.pc_after = ctx->pc;
    e.ra_after = ctx->gpr[PSX_REG_RA];
    e.sp_after = ctx->gpr[PSX_REG_SP];
    e.s0_after = ctx->gpr[16];
    e.s3_after = ctx->gpr[19];
    e.v0_after = ctx->gpr[2];
    e.call_bail = g_psx_call_bail;
    e.rfe_pending = g_rfe_escape_pending;
    e.escape_reason = g_exc_escape_reason;
    e.in_exception = uint32_t(psx_get_in_exception());
    e.static_hits = uint32_t(g_dispatch_static_hits) - e.static_hits;
    e.interp_blocks = uint32_t(g_dirty_ram_blocks_run) - e.interp_blocks;
    uint64_t reentry = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &reentry);
    e.freeze_diag_delta = uint32_t(reentry) - e.freeze_diag_delta;
    e.func_after = g_debug_current_func_addr;
}
