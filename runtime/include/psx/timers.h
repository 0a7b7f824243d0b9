// Root counters 0-2 at 0x1F801100-0x1F80112F: 16-bit counters with a target, clocked by the system
// clock or, per counter, the dot clock (0), horizontal blanks (1) or the system clock / 8 (2);
// they raise interrupt lines 4, 5 and 6.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt conditions met per counter (diagnostics).
extern uint64_t g_timer_irq_fired[3];

void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
// Cycles until the next interrupt of a counter selected by mask (I_MASK layout); ~0u when none.
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
// Step-by-step variant of timers_advance (counter 1 in hblank mode ticks once per scanline of a frame).
void timers_tick(uint32_t cycles);

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]);
// Applies a snapshot only when all of it is valid (toggle states 0 or 1, remainders below their
// divisors, no mode bits above 12); 1 when applied, 0 when refused with nothing changed.
int timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                        const uint32_t toggle[3], const uint32_t frac[3]);
// 1 when timers_set_snapshot would apply these records; changes nothing.
int timers_snapshot_validate(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                             const uint32_t toggle[3], const uint32_t frac[3]);
// One counter's state; every pointer may be null; n above 2 does nothing.
void timers_get_debug(uint32_t n, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* irq_count);

#ifdef __cplusplus
}
#endif
