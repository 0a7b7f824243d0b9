// GPU command histories kept for the debug server and the crash and freeze reports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A CPU-to-VRAM transfer starts (GP0 A0), and one of its data words arrives.
void gpu_a0_history_note_start(int x, int y, int w, int h);
void gpu_a0_history_note_word(uint32_t word);
// A VRAM-to-CPU transfer starts (GP0 C0).
void gpu_c0_history_note_start(int x, int y, int w, int h);
// One GPUREAD result of the VRAM-to-CPU transfer in progress; transfer_ended closes its entry.
void gpu_c0_history_note_read(uint32_t word, int transfer_ended);

#ifdef __cplusplus
}
#endif
