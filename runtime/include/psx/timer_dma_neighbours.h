// Guest-time services the root counters and the DMA controller use, declared here until guest
// time's own header declares them; runtime/stubs/timer_dma_neighbours.cpp holds neutral versions.
#pragma once

#include <stdint.h>

#include "psx/cycles.h"
#include "psx/interrupts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Adds n cycles to the count, merging a pending batch, and services the devices at the deadline.
void psx_advance_cycles(uint32_t n);
// Steps every device from its synced cycle up to the count.
void psx_devices_service_to_now(void);

#ifdef __cplusplus
}
#endif
