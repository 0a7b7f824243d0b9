// Serial port of the pads and memory cards.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t sio_get_seq(void);
int sio_card_protocol_active(void);
// Cycles until the port's next interrupt; ~0u when none (or bit 7 of mask clear).
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
int32_t sio_tick(int32_t steps);
void sio_advance(uint32_t cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
int sio_hold_present_for_card(void);
// Memory-card diagnostic: a guest store landing in the armed card data buffer.
void card_data_writes_check(uint32_t ram_offset, uint32_t value, uint8_t width);

#ifdef __cplusplus
}
#endif
