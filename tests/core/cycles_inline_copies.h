// The charging functions as a table, so one test can drive the static inline copies (compiled in
// cycles_inline_copies.cpp) and the runtime's out-of-line versions through the same code.
#pragma once

#include <cstdint>

struct CPUState;

namespace velmora::test {

struct ChargeOps {
    void (*cyc_charge)(uint32_t n);
    void (*cpu_charge)(uint32_t n);
    void (*advance_cycles)(uint32_t n);
    void (*batch_flush)();
    void (*cyc_step)(CPUState* ctx, uint32_t deps);
    uint32_t (*load_word)(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
    uint32_t (*load_half)(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps);
};

extern const ChargeOps kInlineChargeOps;

}  // namespace velmora::test
