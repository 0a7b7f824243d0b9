// Instruction words and shadow reads for the PGXP tests.
#pragma once

#include "psx/cpu_state.h"
#include "psx/pgxp.h"

#include <cstdint>

namespace pgxp_test {

// MIPS register numbers, unscoped so that they convert straight into the uint32_t fields of the
// encoders.
enum Reg : uint32_t { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t3 = 11 };

// Only the immediate is masked, so a negative offset can't spill into rt; register numbers must be
// below 32. LW(t1, a0) gives 0x8C000000 | 0x00800000 | 0x00090000 = 0x8C890000.
constexpr uint32_t imm_op(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// The primary opcode is 0, so fn in the low six bits selects the operation.
constexpr uint32_t special(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
// Here rs holds the direction of the move, 4 towards the GTE and 0 back, and rd is the GTE
// register. MTC2(t0, 14) gives 0x48887000.
constexpr uint32_t cop2_move(uint32_t rs, uint32_t rt, uint32_t rd) { return (0x12u << 26) | (rs << 21) | (rt << 16) | (rd << 11); }

constexpr uint32_t LW(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x23, base, rt, off); }
constexpr uint32_t LH(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x21, base, rt, off); }
constexpr uint32_t LB(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x20, base, rt, off); }
// For stores rt is the register being written out, not a destination.
constexpr uint32_t SW(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x2B, base, rt, off); }
constexpr uint32_t SH(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x29, base, rt, off); }
constexpr uint32_t SB(uint32_t rt, uint32_t base, uint32_t off = 0) { return imm_op(0x28, base, rt, off); }
constexpr uint32_t ADDIU(uint32_t rt, uint32_t rs, uint32_t imm) { return imm_op(0x09, rs, rt, imm); }
constexpr uint32_t ORI(uint32_t rt, uint32_t rs, uint32_t imm) { return imm_op(0x0D, rs, rt, imm); }
constexpr uint32_t LUI(uint32_t rt, uint32_t imm) { return imm_op(0x0F, 0, rt, imm); }
// The shifted register goes in rt and rs stays 0; arguments follow assembler order, destination
// first.
constexpr uint32_t SLL(uint32_t rd, uint32_t rt, uint32_t sa) { return special(0x00, 0, rt, rd, sa); }
constexpr uint32_t SRA(uint32_t rd, uint32_t rt, uint32_t sa) { return special(0x03, 0, rt, rd, sa); }
constexpr uint32_t ADDU(uint32_t rd, uint32_t rs, uint32_t rt) { return special(0x21, rs, rt, rd); }
constexpr uint32_t SUBU(uint32_t rd, uint32_t rs, uint32_t rt) { return special(0x23, rs, rt, rd); }
constexpr uint32_t OR(uint32_t rd, uint32_t rs, uint32_t rt) { return special(0x25, rs, rt, rd); }
constexpr uint32_t AND(uint32_t rd, uint32_t rs, uint32_t rt) { return special(0x24, rs, rt, rd); }
constexpr uint32_t MFLO(uint32_t rd) { return special(0x12, 0, 0, rd); }
// The result goes to HI and LO, so rd is 0.
constexpr uint32_t MULT(uint32_t rs, uint32_t rt) { return special(0x18, rs, rt, 0); }
constexpr uint32_t MULTU(uint32_t rs, uint32_t rt) { return special(0x19, rs, rt, 0); }
constexpr uint32_t DIV(uint32_t rs, uint32_t rt) { return special(0x1A, rs, rt, 0); }
constexpr uint32_t MTC2(uint32_t rt, uint32_t rd) { return cop2_move(4, rt, rd); }
constexpr uint32_t MFC2(uint32_t rt, uint32_t rd) { return cop2_move(0, rt, rd); }

// A shadow can exist without being current: exists tells whether the address or register has an
// entry, current whether its contents still count. x and y are 16.16 fixed point, so x >> 16 is
// the whole pixel.
struct Shadow {
    bool exists = false;
    int current = 0;
    uint32_t value = 0, flags = 0;
    int32_t x = 0, y = 0, z = 0;
};

// Space 0 is indexed by guest address, 1 by CPU register and 2 by GTE register.
inline Shadow shadow(int space, uint32_t index)
{
    Shadow s;
    s.exists = pgxp_debug_shadow(space, index, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z) != 0;
    return s;
}
inline Shadow mem(uint32_t addr) { return shadow(0, addr); }
inline Shadow gpr(uint32_t r) { return shadow(1, r); }
inline Shadow gte(uint32_t r) { return shadow(2, r); }

// Sets a register to value with a shadow holding both halves exactly (LUI then ORI).
inline void load_packed(uint32_t r, uint32_t value)
{
    // The order matters, as ORI builds on the high half that LUI leaves in r. For 0x00120034 the
    // first call reports the result 0x00120000, and the second reports 0x00120034 from the
    // operands 0x00120000 and 0x34.
    psx_pgxp_alu(nullptr, LUI(r, value >> 16), value & 0xFFFF0000u, 0, 0);
    psx_pgxp_alu(nullptr, ORI(r, r, value & 0xFFFF), value, value & 0xFFFF0000u, value & 0xFFFF);
}

}  // namespace pgxp_test
