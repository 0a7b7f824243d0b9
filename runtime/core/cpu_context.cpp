// The globals that generated code and the runtime share, and the context reset main performs.
#include "psx/cpu_state.h"

#include <cstring>

int32_t g_psx_cyc_bb_defer = 0;
int32_t g_psx_precise_slice = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_psx_last_block = 0;
uint32_t g_debug_current_func_addr = 0;
int32_t g_psx_dispatch_depth = 0;

extern "C" void psx_cpu_reset(CPUState* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->ld_which = PSX_LD_NONE;
}

extern "C" void psx_cpu_set_accessors(CPUState* ctx, const GuestMemoryAccessors* mem)
{
    ctx->read_word = mem->read_word;
    ctx->write_word = mem->write_word;
    ctx->read_half = mem->read_half;
    ctx->write_half = mem->write_half;
    ctx->read_byte = mem->read_byte;
    ctx->write_byte = mem->write_byte;
}
