/*
 * Classifies one instruction word by its major opcode, then by the funct, rt or rs field where the
 * opcode alone does not decide. It keeps no state and returns string literals, so a caller may
 * hold the pointer and never frees it.
 */
#include "r3000_isa.h"

namespace velmora::tools {

const char* r3000_reject_reason(uint32_t word)
{
    // For 0x03E00008 this gives op 0, rs 31, rt 0 and funct 8, which the SPECIAL case accepts as
    // JR.
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31;
    const uint32_t rt = (word >> 16) & 31;
    const uint32_t funct = word & 63;

    switch (op) {
    case 0x00:  // SPECIAL
        switch (funct) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:  // shifts
        case 0x08: case 0x09:                                              // JR, JALR
        case 0x0C: case 0x0D:                                              // SYSCALL, BREAK
        case 0x10: case 0x11: case 0x12: case 0x13:                        // MFHI MTHI MFLO MTLO
        case 0x18: case 0x19: case 0x1A: case 0x1B:                        // MULT(U), DIV(U)
        case 0x20: case 0x21: case 0x22: case 0x23:                        // ADD(U), SUB(U)
        case 0x24: case 0x25: case 0x26: case 0x27:                        // AND OR XOR NOR
        case 0x2A: case 0x2B:                                              // SLT(U)
            return nullptr;
        default:
            return "SPECIAL function outside MIPS I (MOVZ/MOVN, traps, SYNC ...)";
        }
    case 0x01:  // REGIMM
        // Here rt selects the branch: BLTZ, BGEZ, BLTZAL and BGEZAL pass, while BLTZL (rt 2) is
        // rejected.
        if (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11)
            return nullptr;
        return "REGIMM form outside MIPS I (likely branches, traps)";
    case 0x02: case 0x03:                          // J, JAL
    case 0x04: case 0x05:                          // BEQ, BNE
    case 0x08: case 0x09: case 0x0A: case 0x0B:    // ADDI ADDIU SLTI SLTIU
    case 0x0C: case 0x0D: case 0x0E: case 0x0F:    // ANDI ORI XORI LUI
        return nullptr;
    case 0x06: case 0x07:  // BLEZ, BGTZ
        // These branches compare rs with zero and have no second register, so rt has to be 0.
        return rt == 0 ? nullptr : "BLEZ/BGTZ with a non-zero rt";
    case 0x10:  // COP0
        if (rs == 0x00 || rs == 0x04)  // MFC0, MTC0
            return nullptr;
        // RFE is 0x42000010: op 0x10, rs 0x10, funct 0x10. Testing funct keeps out TLB operations
        // and ERET, which share that rs value.
        if (rs == 0x10 && funct == 0x10)  // RFE
            return nullptr;
        return "COP0 operation other than MFC0, MTC0 and RFE";
    case 0x12:  // COP2
        if (rs == 0x00 || rs == 0x02 || rs == 0x04 || rs == 0x06)  // MFC2 CFC2 MTC2 CTC2
            return nullptr;
        // Bit 25 of the word marks a command, so any rs from 16 to 31 passes and the command bits
        // below are not examined.
        if (rs & 0x10)  // GTE command
            return nullptr;
        return "COP2 operation other than the moves and commands";
    // The gaps matter: 0x27 (LWU), 0x2F (CACHE), 0x30 (LL) and 0x38 (SC) fall through to the
    // default.
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:  // loads
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:                        // stores
    case 0x32: case 0x3A:                                                         // LWC2, SWC2
        return nullptr;
    case 0x11:
        return "floating-point coprocessor (COP1)";
    case 0x1C:
        return "SPECIAL2 (MIPS32 MUL, MADD, CLZ ...)";
    case 0x1F:
        return "SPECIAL3 (MIPS32r2 EXT, INS, SEB ...)";
    default:
        return "opcode outside MIPS I";
    }
}

}  // namespace velmora::tools
