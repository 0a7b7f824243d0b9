// Movie decoder: registers and DMA data paths.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
bool mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
bool mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);
// 1 while a colour decode happened within n frames' worth of guest cycles.
int mdec_recently_active(unsigned n);

#ifdef __cplusplus
}
#endif
