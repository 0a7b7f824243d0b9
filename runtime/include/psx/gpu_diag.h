// GPU command histories kept for the debug server and the crash and freeze reports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One GPUREAD result of the VRAM-to-CPU transfer in progress; transfer_ended closes its entry.
void gpu_c0_history_note_read(uint32_t word, int transfer_ended);

#ifdef __cplusplus
}
#endif
