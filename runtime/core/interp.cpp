// Neutral interpreter state until the interpreter lands: never interpreting.
#include "psx/interp.h"

int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;

extern "C" int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
extern "C" int psx_exec_phase(void) { return g_exec_phase; }
