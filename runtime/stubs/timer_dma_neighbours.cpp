// Neutral guest-time services until guest time lands: without a device service, advancing time
// moves nothing, so a GPU hold stops after one iteration without progress.
#include "psx/timer_dma_neighbours.h"

extern "C" void psx_advance_cycles(uint32_t) {}
extern "C" void psx_devices_service_to_now(void) {}
