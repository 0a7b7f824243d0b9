// Services of modules not built yet that the root counters and the DMA controller use. Each is
// declared here only until its owning module's header declares it; the definitions in
// runtime/stubs/timer_dma_neighbours.cpp are neutral and go away with them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Video timing (interrupt controller): cycles per scanline and scanlines per frame.
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;

// Guest time: set while time is frozen (render pass or uncharged window).
extern int32_t g_psx_guest_time_frozen;
// Guest time: adds n cycles to the count, merging a pending batch, and services the devices at
// the deadline (through the exact path under replay or conservative stepping).
void psx_advance_cycles(uint32_t n);
// Guest time: steps every device from its synced cycle up to the count.
void psx_devices_service_to_now(void);

#ifdef __cplusplus
}
#endif
