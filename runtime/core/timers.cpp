// Neutral root counters until the counters land: registers read 0, no interrupts.
#include "psx/timers.h"

extern "C" void timers_init(void) {}
extern "C" uint32_t timers_read(uint32_t) { return 0; }
extern "C" void timers_write(uint32_t, uint32_t) {}
extern "C" void timers_advance(uint32_t) {}
extern "C" uint32_t timers_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
