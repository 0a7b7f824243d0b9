// Neutral GPU histories until the GPU diagnostics land: nothing is recorded.
#include "psx/gpu_diag.h"

extern "C" void gpu_c0_history_note_read(uint32_t, int) {}
extern "C" void gpu_a0_history_note_start(int, int, int, int) {}
extern "C" void gpu_a0_history_note_word(uint32_t) {}
extern "C" void gpu_c0_history_note_start(int, int, int, int) {}
