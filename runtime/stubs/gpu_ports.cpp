// Neutral GPU ports until the GPU lands: commands are dropped and reads return 0.
#include "psx/gpu.h"

extern "C" void gpu_set_gp0_source(uint32_t) {}
extern "C" void gpu_write_gp0(uint32_t) {}
extern "C" void gpu_write_gp1(uint32_t) {}
extern "C" uint32_t gpu_read_gpustat(void) { return 0; }
extern "C" uint32_t gpu_read_gpuread(void) { return 0; }
