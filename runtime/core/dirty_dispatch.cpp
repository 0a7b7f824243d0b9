// Neutral interpreted execution until the interpreter lands: only the static game table runs.
#include "psx/dirty_dispatch.h"

#include "psx/dispatch.h"

uint32_t g_async_rfe_resume_pc = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;

extern "C" int dirty_ram_dispatch(CPUState* ctx, uint32_t pc, uint32_t)
{
    return psx_overlay_dispatch(ctx, pc);
}
