// Neutral services of the video timing (interrupt controller) and of guest time, used by the root
// counters and the DMA controller until their owners define them. Without a device service,
// advancing time moves nothing, so a GPU hold stops after one iteration without progress.
#include "psx/timer_dma_neighbours.h"

// Video timing: NTSC until the interrupt controller sets the region's values.
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;

// Guest time.
int32_t g_psx_guest_time_frozen = 0;
extern "C" void psx_advance_cycles(uint32_t) {}
extern "C" void psx_devices_service_to_now(void) {}
