/* The static copies as a C file includes them (generated files may be C). */
#include "psx/cycles_inline.h"

void velmora_c_cyc_charge(uint32_t n) { psx_cyc_charge(n); }
void velmora_c_cpu_charge(uint32_t n) { psx_cpu_charge(n); }
void velmora_c_advance_cycles(uint32_t n) { psx_advance_cycles(n); }
void velmora_c_batch_flush(void) { psx_cyc_batch_flush(); }
void velmora_c_cyc_step(CPUState* ctx, uint32_t deps) { psx_cyc_step(ctx, deps); }
uint32_t velmora_c_load_word(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    return psx_cyc_load_word(ctx, addr, reg, deps);
}
uint32_t velmora_c_load_half(CPUState* ctx, uint32_t addr, uint32_t reg, uint32_t deps)
{
    return psx_cyc_load_half(ctx, addr, reg, deps);
}
