// GPU command histories, counters and the shaded-quad capture, read by the debug server and the
// crash and freeze reports. Recording costs a few stores per command and allocates nothing.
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

// GP0 words written; commands by kind (null pointers skipped); commands by opcode (mod 256).
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t opcode);

// Uploads: the first 128 of the run. Each getter answers 1 and fills the non-null outputs for
// 0 <= i < count, else 0 without writing.
int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words);
// Function address, sp, ra, s1 and the ten words at sp (stack: 10 words).
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);

// Read-backs: a ring of the newest 256; i counts from the oldest kept entry.
uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp, uint32_t* s1,
                       uint32_t* word0, uint32_t* word1, uint32_t* words);
uint32_t gpu_get_c0_frame(int i);

// Shaded quads as drawn (after the widescreen transforms and the draw offset), colours 0xBBGGRR.
typedef struct GpuShadedQuad {
    int32_t x[4], y[4];
    uint32_t c[4];
} GpuShadedQuad;
// Arms the capture of the next 32 shaded quads.
void gpu_arm_shaded_quad_capture(void);
// Disarms, stores the buffer's address and returns how many quads it holds.
int gpu_get_shaded_quad_capture(const GpuShadedQuad** out);

// 1 when the OpenGL backend is active and its renderer can use mod texture banks.
int psx_mod_texture_banks_supported(void);

// The GPU keeps no GP0 word ring: these report an empty one.
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(uint32_t frame, char* buf, int size);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);

#ifdef __cplusplus
}
#endif
