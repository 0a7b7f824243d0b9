// The interpreter's plain path: every instruction decoded and executed with all its hooks, loads
// and stores, COP0 and COP2, the exceptions the interpreter raises itself, the load-delay slot of
// kernel and ROM code, instruction fetch, and calls from interpreted code (handed to native code
// whenever the callee has one).
#include "psx/cycles_inline.h"  // before anything that declares the out-of-line copies

#include "psx/fntrace.h"
#include "psx/frame_count.h"
#include "psx/gte.h"
#include "psx/gte_neighbours.h"
#include "psx/pgxp.h"
#include "psx/scheduler.h"
#include "psx/traps.h"
#include "interp_chain.h"
#include "interp_internal.h"

#include <cstring>

using namespace interp;

// Executes guest instructions one at a time against CPUState. exec_one_fetched settles the
// held-back load, exec_hooked raises the events armed at the address, and exec_one_fetched_inner
// charges time and switches on the opcode to the helpers for ALU, branch, memory and coprocessor
// work. A result of 0 lets the caller go on at *next; a transfer, an exception or a redirect
// returns 1 with the new address in ctx->pc. Calls go through interp_call, which runs the callee
// to its return elsewhere and continues at pc + 8, or hands the target back to be interpreted. The
// pending load, the branch owning the current delay slot and the fault count are globals, so the
// steps depend on this order.
int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;
uint8_t g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_insns_run = 0;
// How the last dispatch_nonlocal_call ended: 11 for a bail in progress, 12 for a callee that left
// ctx->pc set, 13 for a normal return. interp_call copies it into the call ring.
uint32_t g_nl_exit_code = 0;
CallRetEntry g_callret_ring[PSX_CALLRET_RING_SIZE];
uint64_t g_callret_seq = 0;
uint32_t g_callret_lo = 0, g_callret_hi = 0;
int32_t g_interp_plain_stepping = 0;

namespace interp {

// The one load whose value has not reached its register yet. Age 0 means the next instruction is
// its delay slot and must still see the old value; age 1 means that slot has been reached, so the
// value lands before the instruction after it.
LoadDelayRecord s_ld = {};
// Address of the branch whose delay slot is running, or 0 outside a slot. An exception uses it for
// EPC, and a write to SR or CAUSE uses it to put off the interrupt check.
uint32_t s_slot_branch = 0;
// Set only while an LWL or LWR runs in the delay slot of a load to the same register.
// s_merge_value then holds the loaded value, which the register itself does not have yet.
bool s_merge_in_flight = false;
uint32_t s_merge_value = 0;

}  // namespace interp

namespace {

constexpr uint32_t kSrBev = 0x400000;
// exec_slot_overwrite compares this count before and after a slot to tell whether the slot
// faulted, since the return value alone does not separate a fault from a transfer.
uint64_t s_faults = 0;  // exceptions the interpreter raised itself

constexpr uint32_t kCauseBd = 0x80000000u;
constexpr uint32_t kCauseCodeMask = 0x7Cu;

// Turns the role bits of an opcode into a register mask for the cycle model: 1 stands for rs, 2
// for rt, 4 for rd and 8 for r31. Roles 3 with rs = 4 and rt = 5 give 0x30. Bit 0 is cleared at
// the end because r0 can never be waited for.
[[gnu::always_inline]] inline uint32_t dep_mask(uint32_t w)
{
    const uint32_t op = op_of(w);
    uint32_t roles = op == 0 ? kSpecialRoles[fn_of(w)] : kOpRoles[op];
    // The linking forms of REGIMM share one primary opcode with the plain ones, so the table
    // cannot tell them apart and r31 is added here.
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

}  // namespace

namespace interp {

// The general register an instruction writes, with 0 standing for none. Writes to r0 fall together
// with that, which suits the callers: a load to r0 is never held back, and the wait loop test
// masks bit 0 out. Multiply and divide give 0 because they write only HI and LO.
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

}  // namespace interp

namespace {

// Lands the held-back load, if there is one. Disarming it afterwards makes a second call harmless.
void ld_commit(CPUState* ctx)
{
    if (s_ld.armed)
        set_reg(ctx, s_ld.rt, s_ld.value);
    s_ld.armed = 0;
}

// EPC and CAUSE of an exception raised by the instruction at pc.
void exception_cause_epc(CPUState* ctx, uint32_t pc, uint32_t code)
{
    // An exception in a delay slot must resume at the branch, or the branch would be lost on
    // return. EPC then gets the branch's address and the BD bit is set. The code sits in bits 2 to
    // 6, so code 9 is stored as 0x24.
    const uint32_t branch = s_slot_branch;
    ctx->cop0[PSX_COP0_CAUSE] =
        (ctx->cop0[PSX_COP0_CAUSE] & ~(kCauseBd | kCauseCodeMask)) | (code << 2) | (branch ? kCauseBd : 0);
    ctx->cop0[PSX_COP0_EPC] = branch ? branch : pc;
}

}  // namespace

namespace interp {

int raise_exception(CPUState* ctx, uint32_t pc, uint32_t code)
{
    ++s_faults;
    exception_cause_epc(ctx, pc, code);
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    // Pushes the interrupt-enable and mode stack in the low six bits of SR. The new current pair
    // is 0, kernel mode with interrupts off: low bits 0x01 become 0x04, and RFE later shifts them
    // back to 0x01.
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3F);
    // The BEV bit of SR selects the ROM vector instead of the one in RAM.
    ctx->pc = (sr & kSrBev) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

}  // namespace interp

namespace {

// The interrupt check made for interpreted code: the resume address and the site are published
// for the duration of the check.
void irq_check_site(CPUState* ctx, uint32_t resume, uint32_t site)
{
    // The old values are put back afterwards, so a check made while another is still running
    // leaves the outer one's resume address and site intact.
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
    // One bit per word, eight words to a byte: physical 0x10024 is bit 1 of byte 0x801. The page
    // bitmap below has one bit per 4 KB page, 32 to an entry, so the same address sets bit 16 of
    // entry 0.
    g_dirty_ram_exec_pc_bitmap[phys >> 5] |= uint8_t(1u << ((phys >> 2) & 7));
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

int interp_call(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t target, bool is_jal, uint32_t* next);

// Base plus signed offset, wrapping at 32 bits. When the page holds armed instructions an event
// may replace the address, and it is given the instruction word as it was before any event changed
// it. Alignment is left to the caller, which tests the address returned here.
uint32_t mem_address(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t unpatched)
{
    uint32_t addr = ctx->gpr[rs_of(word)] + simm(word);
    if (PSX_CYC_UNLIKELY(g_psx_guest_access_arms) && psx_guest_page_armed(pc))
        addr = psx_guest_events_access(ctx, pc, unpatched, addr);
    return addr;
}

}  // namespace

namespace interp {

int exec_special(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next)
{
    // Both operands are read before anything is written, so an instruction whose destination is
    // also a source, such as JALR with rd equal to rs, still uses the old value.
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
        // A misaligned target faults at the jump itself, before the delay slot has run.
        if (rs & 3)
            return address_error(ctx, pc, rs, 4);
        // A nonzero result means the slot has already settled where execution goes, so ctx->pc
        // must not be overwritten with the jump target.
        if (exec_delay_slot(ctx, pc + 4))
            return 1;
        ctx->pc = rs;
        return 1;
    case 0x09: {  // JALR
        if (rs & 3)
            return address_error(ctx, pc, rs, 4);
        // Tested before the link is written, so a refused pair leaves rd as it was.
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
        // Widening through int32_t makes the product signed. For 0xFFFFFFFF times 2 this gives HI
        // 0xFFFFFFFF and LO 0xFFFFFFFE, where the unsigned form below gives HI 1 and the same LO.
        // The latency depends on the size of rs, and a later read of HI or LO waits for it.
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
        // The hardware does not trap on a zero divisor: the quotient becomes -1 or 1 by the
        // dividend's sign and the remainder is the dividend, so -7 / 0 gives LO 1 and HI
        // 0xFFFFFFF9. This case and the next also have to be kept from the C++ division, for which
        // both are undefined.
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
        // Raised before any register is written, so rd keeps its old value when the sum overflows.
        // The subtraction below follows the same rule.
        if (add_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x21: result = rs + rt; break;
    case 0x22:
        if (sub_overflows(rs, rt))
            return raise_exception(ctx, pc, kExcOverflow);
        [[fallthrough]];
    case 0x23:
        // Only a negation, a subtract with r0 as its first operand, can take the margin: with rt =
        // 100 and a margin of 20 it gives -120. With a margin of 0 the result is the plain one.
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
        // The hooks are asked in order and the first to accept supplies the result; the ones after
        // it are not called. When none accepts, out is not read.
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
    // Shifts by register or constant take their value from rt, so the value and the shift amount
    // are passed in that order instead of rs and rt.
    psx_pgxp_alu(ctx, w, result, rt_shift_source(w) ? rt : rs, rt_shift_source(w) ? shift_amount(w, rs) : rt);
    return 0;
}

}  // namespace interp

namespace {

// Decides the branch first, then runs the delay slot, then sets ctx->pc. The slot may change the
// very registers that were compared, so reading them after it would give the wrong decision.
// Widescreen hooks can override the comparison: at a keep site with a positive margin a taken
// branch falls through.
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
            // The link is written whether or not the branch is taken, and before the slot runs, so
            // the slot sees the new r31. The condition was read earlier, so testing r31 itself
            // still works.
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
    // The offset counts words from the delay slot. At 0x80010000 an immediate of 0xFFFF gives
    // 0x80010004 - 4, a branch to itself. An untaken branch skips the slot, which has already run.
    ctx->pc = taken ? pc + 4 + (simm(w) << 2) : pc + 8;
    return 1;
}

// The sum of ADDI and ADDIU with the widescreen adjustments: an angle site replaces the whole
// result, a bias site moves it down or up by the activation margin. ADDI's overflow test is made
// by the caller on the plain operands, without the bias.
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
            // A software interrupt that this write has just enabled or requested is taken at once,
            // provided interrupts are on. The check resumes at pc + 4, and a different ctx->pc
            // afterwards means that execution was redirected and the line must end.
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
        // Pops the stack that raise_exception pushed. The oldest pair, bits 4 and 5, stays in
        // place, so low bits 0x14 become 0x15.
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
        psx_rfe_mark_escape();
        return 0;
    }
    return refuse(pc, w, "COP0 op");
}

// A register field of 16 or more marks a GTE command, whose low 25 bits are passed on. Otherwise
// it is a move: 0 and 4 use the data registers, 2 and 6 the control registers.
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

// Forms the address, checks its alignment, then reads and extends the value. A misaligned load
// returns before the read, so neither memory nor rt is touched. The cycle cost is charged by the
// psx_cyc_load calls, which take the base register as the only dependency. The register is written
// directly here; exec_hooked takes the value back again where a load delay applies.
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
        // An unaligned load reads the aligned word that holds the address and replaces only some
        // bytes of the register. The rest must come from merge_source, as rt may be waiting for a
        // load still in flight.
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
    // Set before the write, so that whatever runs during the write can tell which instruction made
    // it.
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
        // Only part of the word is replaced, so the aligned word is read, merged with rt and
        // written back whole. These two forms accept any alignment.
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
    // The slot runs before the stack pointer is sampled below. Code often adjusts sp in the slot
    // of a call, and the contract check compares against the value the callee starts with.
    if (exec_delay_slot(ctx, pc + 4))
        return 1;
    const int slot = callret_begin(ctx, pc, target);
    const uint32_t sp = ctx->gpr[PSX_REG_SP];
    const uint32_t ret = pc + 8;
    // In these modes the callee is not offered to native code: the line ends with ctx->pc at the
    // target and is interpreted from there.
    if (g_ls_replay_active || g_precise_mode || dirty_ram_in_span(pc & 0x1FFFFFFF)) {
        ctx->pc = target;
        callret_end(slot, ctx, 1);
        return 1;
    }
    // Served only when the return address is in r31, since psx_call_contract checks that register
    // on return. ctx->pc is cleared first, so a nonzero value afterwards shows that the callee
    // went somewhere other than back to this call.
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
            // 256 is added to an outcome when the callee returned but the interrupt check after it
            // redirected execution: 10 becomes 266 here, and 13 becomes 269 below.
            callret_end(slot, ctx, r ? 266 : 10);
            return r;
        }
    }
    // A JAL also goes to the dispatcher when the word at its target does not look like an
    // instruction. A JALR is judged by its address alone.
    if (!is_local_dirty_target(target) || (is_jal && !dirty_ram_word_looks_decodable(fetch_word(target)))) {
        const int r = dispatch_nonlocal_call(ctx, target, ret, next);
        callret_end(slot, ctx, g_nl_exit_code + (g_nl_exit_code == 13 && r ? 256 : 0));
        return r;
    }
    ctx->pc = target;
    // Leaves the entry event for whoever goes on at the target. dirty_enter_interp_callee raises
    // it when the address matches and clears it, so that the entry is reported once.
    if (psx_guest_entries_watched())
        g_psx_guest_pending_entry = target;
    callret_end(slot, ctx, 14);
    return 1;
}

}  // namespace

extern "C" int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
extern "C" int psx_exec_phase(void) { return g_exec_phase; }

// Reads an instruction word without charging time. RAM addresses are folded by the size mask, so
// mirrors give the same word. A misaligned address returns false and leaves *word unchanged.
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

extern "C" uint32_t fetch_word(uint32_t addr) { return fetch_word_in_line(addr); }

// A test on the opcode fields alone, used to tell code from data at a call target. It is not proof
// of code: a zero word passes, being SLL r0, r0, 0, the usual NOP.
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

namespace interp {

// Publishes pc for the event handlers. When they return nonzero, ctx->pc stays as they left it;
// otherwise the previous value comes back. The handlers may also replace *word, which is why
// exec_hooked keeps a copy of the original.
[[gnu::noinline]] int raise_armed(CPUState* ctx, uint32_t pc, uint32_t* word)
{
    const uint32_t held = ctx->pc;
    ctx->pc = pc;
    if (psx_guest_events_reach(ctx, pc, word))
        return 1;
    ctx->pc = held;
    return 0;
}

}  // namespace interp

namespace {

// The events armed at pc, then the instruction; a load in kernel or ROM code holds its value back
// one instruction.
int exec_hooked(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t* next)
{
    const uint32_t unpatched = word;
    if (PSX_CYC_UNLIKELY(psx_guest_insn_armed(pc)) && raise_armed(ctx, pc, &word))
        return 1;

    // Decoded only after the events have run, since they may have replaced the word.
    const uint32_t rt = rt_of(word);
    if (is_load(op_of(word)) && rt != 0 && load_delay_region(pc)) {
        const uint32_t old = ctx->gpr[rt];
        const int r = exec_one_fetched_inner(ctx, pc, word, next, unpatched);
        // An unchanged register needs no delay, and this also covers a load that faulted before
        // writing. Otherwise the new value moves into s_ld and the old one is put back. An earlier
        // load to another register lands first, because this instruction was its delay slot and
        // there is room for only one record.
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
    // Disarmed before the slot runs, so that nothing inside it can land the old load over the
    // slot's own result.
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

// Advances the pending load by one instruction, then executes. With a load of r8 at A, the
// instruction at B finds age 0, sets it to 1 and still reads the old r8; the one at C finds age 1
// and lands the value before it runs. Should B write r8 itself, exec_slot_overwrite settles which
// value survives.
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

// Executes one word whose events and load delay have been dealt with. Coverage, the default *next
// and the instruction cache come first, so they are accounted for even when the instruction then
// faults or is refused.
extern "C" int exec_one_fetched_inner(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t* next, uint32_t unpatched)
{
    note_coverage(pc);
    *next = pc + 4;
    if (!g_ls_replay_active)
        psx_icache_fetch(ctx, pc);
    const uint32_t op = op_of(w);
    // Loads are left out because their own read calls charge the step together with the memory
    // access; charging here as well would count them twice.
    if (!is_load(op))
        psx_cyc_step(ctx, dep_mask(w));
    if ((op == 0x08 || op == 0x09 || (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25))) && psx_ws_backdrop_preload() &&
        ws_backdrop_rewrite(ctx, pc, w))
        return 0;

    // Here rs is the register's value while rt is only its number. The value is taken before the
    // write, so the PGXP call at the end still gets the original operand of an instruction such as
    // ADDIU r4, r4, 1.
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
        // A branch in a delay slot is refused at the slot's address, before the condition, the
        // link or the slot has changed anything.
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
        // The immediate is sign-extended for both forms and then compared as signed or unsigned,
        // so SLTIU with 0xFFFF compares against 0xFFFFFFFF. In the chain below the first hook that
        // matches decides the result and the later ones are not consulted.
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
        // The loaded word goes straight to a GTE data register, so the general registers and the
        // load-delay record are not involved.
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

// Hands over the address of the branch whose slot is running and clears it, so a second call
// returns 0.
extern "C" uint32_t interp_take_delay_slot_branch(void)
{
    const uint32_t branch = s_slot_branch;
    s_slot_branch = 0;
    return branch;
}

// Flush lands the pending value in its register; discard drops it, and the register keeps the
// value from before the load.
extern "C" void dirty_ram_ld_delay_flush(CPUState* ctx) { ld_commit(ctx); }
extern "C" void dirty_ram_ld_delay_discard(void) { s_ld.armed = 0; }
extern "C" bool dirty_ram_ld_delay_pending(void) { return s_ld.armed != 0; }

// Copies the record without disarming it, so the load is still pending after a save.
extern "C" void dirty_ram_ld_delay_save(LoadDelayRecord* out)
{
    if (out)
        *out = s_ld;
}

extern "C" void dirty_ram_ld_delay_restore(const LoadDelayRecord* in)
{
    // The fields are brought into range, which keeps the register number below 32 and the age and
    // armed flags at 0 or 1 whatever the saved record holds.
    if (in)
        s_ld = {in->rt & 31, in->value, in->age ? 1u : 0u, in->armed ? 1u : 0u};
}

// Checks that a callee came back to its caller with the expected ra and sp. On a mismatch it
// starts a bail: ctx->pc gets the actual ra, and callers return 1 one after another. The caller
// whose return address and stack pointer both match ends the bail, clears ctx->pc and returns 0.
// Comparing sp as well keeps a recursive function from stopping at the wrong frame, since its
// frames can share a return address.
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

// Makes the interrupt check due at the return address, unless one was already made at this cycle.
// A ctx->pc of 0 afterwards is counted and taken as a return to ret. Any other address means a
// redirect, which is left in ctx->pc with a result of 1; otherwise the earlier ctx->pc is restored
// and the line goes on at ret.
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
    // Cleared so that a nonzero value after the dispatch can only mean that the callee did not
    // return here.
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
    // Both values mean that the caller goes on at ret. ctx->pc is cleared again because the
    // address travels through *next.
    if (ctx->pc == ret || ctx->pc == 0) {
        ctx->pc = 0;
        *next = ret;
        return 0;
    }
    return 1;
}

extern "C" bool is_local_dirty_target(uint32_t addr) { return local_dirty_target_in_line(addr); }

extern "C" bool callret_armed(void) { return callret_armed_in_line(); }

// Opens a ring entry for a call made from the half-open range g_callret_lo to g_callret_hi; with
// both at 0 nothing is recorded. The result is the slot for callret_end, or -1, which that
// function ignores. The mask picks slots in turn and needs the ring size to be a power of two.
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
    // These counters are stored as running totals and callret_end turns them into differences.
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x10 is 0x20.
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
