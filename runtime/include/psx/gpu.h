// GPU ports as the memory bus and DMA reach them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Guest address (or packet key) of the next GP0 word; 0xFFFFFFFF when it has none.
void gpu_set_gp0_source(uint32_t source);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);

#ifdef __cplusplus
}
#endif
