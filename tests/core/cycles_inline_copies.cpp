// The static copies that generated files carry, reached through a table.
#include "psx/cycles_inline.h"

#include "cycles_inline_copies.h"

namespace velmora::test {

const ChargeOps kInlineChargeOps = {
    [](uint32_t n) { psx_cyc_charge(n); },
    [](uint32_t n) { psx_cpu_charge(n); },
    [](uint32_t n) { psx_advance_cycles(n); },
    [] { psx_cyc_batch_flush(); },
    [](CPUState* ctx, uint32_t deps) { psx_cyc_step(ctx, deps); },
    [](CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps) { return psx_cyc_load_word(ctx, addr, reg, deps); },
    [](CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps) { return psx_cyc_load_half(ctx, addr, reg, deps); },
};

}  // namespace velmora::test
