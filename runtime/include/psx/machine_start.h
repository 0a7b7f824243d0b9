// Power-on and reset of the guest machine, in the one order the host uses: the boot counters, the
// devices and the CPU at the reset vector. Session set-up and the headless runner both call it.
#pragma once

#include "psx/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RESET_VECTOR 0xBFC00000u
#define PSX_RESET_SR 0x00400000u /* BEV set */

/* The cycle counters, the starvation ring, a deferred present and the guest's frame and
 * dispatch counters back to their boot values. */
void psx_machine_reset_counters(void);
/* DMA, movie decoder, timers, interrupts and serial port 0, then the event-step switch. */
void psx_machine_init_devices(void);
/* A zeroed CPU with no load pending, a cold instruction cache and the bus accessors. */
void psx_machine_reset_cpu(CPUState* cpu);
/* The CPU at the reset vector with BEV set, bound to the bus, the interrupt controller and
 * the debug server. */
void psx_machine_enter_reset_vector(CPUState* cpu);

#ifdef __cplusplus
}
#endif
