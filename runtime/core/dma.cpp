// Neutral DMA controller until the controller lands: registers read 0, nothing transfers.
#include "psx/dma.h"

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_cur_ch = 0;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint32_t g_dma_initiator_pc = 0;

extern "C" void dma_init(void) {}
extern "C" uint32_t dma_read(uint32_t) { return 0; }
extern "C" void dma_write(uint32_t addr, uint32_t value) { dma_write_masked(addr, value, 0xFFFFFFFFu); }
extern "C" void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
extern "C" void dma_advance(uint32_t) {}
extern "C" uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
extern "C" uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
extern "C" bool dma_cdrom_transfer_active(void) { return false; }
