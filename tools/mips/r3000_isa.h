// Membership of a 32-bit word in the instruction set of the console's CPU: MIPS I integer
// instructions, the COP0 moves and RFE, and the COP2 moves, commands, LWC2 and SWC2.
#pragma once

#include <cstdint>

namespace velmora::tools {

// Returns nullptr for an R3000 instruction, else a short description of why it is not one.
const char* r3000_reject_reason(uint32_t word);

}  // namespace velmora::tools
