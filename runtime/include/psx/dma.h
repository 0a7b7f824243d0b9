// DMA controller at 0x1F801080-0x1F8010FF.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void dma_init(void);
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
// Cycles until DMA next needs service; ~0u when none.
uint32_t dma_cycles_to_internal_event(void);
// Cycles until a DMA completion interrupt (~0u when I_MASK bit 3 is clear or nothing runs).
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
// A CD-ROM transfer on channel 3 is running.
bool dma_cdrom_transfer_active(void);

// The running transfer, read by the memory bus to tell DMA stores from CPU stores.
extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;

#ifdef __cplusplus
}
#endif
