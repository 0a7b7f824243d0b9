// Sound processing unit: registers, DMA data path and the audio trace.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t spu_ctrl_read(void);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
void audio_trace_event(uint16_t type, int32_t value, uint32_t extra);

#ifdef __cplusplus
}
#endif
