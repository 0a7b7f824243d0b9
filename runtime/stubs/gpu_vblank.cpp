// Neutral vblank tick until the GPU lands: no field, no present.
#include "psx/gpu_vblank.h"

extern "C" void gpu_vblank_tick(void) {}
extern "C" void gpu_vblank_flush_present(void) {}
extern "C" void gpu_vblank_clear_deferred_present(void) {}
