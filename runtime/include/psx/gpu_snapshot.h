// The GPU's register state as one flat little-endian block (savestates and rollback store it
// beside VRAM), the render-pass checkpoint built on it, and the cosimulation dump.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the block: 288.
uint32_t gpu_snapshot_bytes(void);
// Writes the block; dst holds gpu_snapshot_bytes() bytes.
void gpu_snapshot_write(uint8_t* dst);
// 1 after a complete restore. 0 for any size but 288 or a block whose values no GPU state can
// hold (counts, rectangles, cursors, state numbers out of range); the GPU is then untouched.
int gpu_snapshot_read(const uint8_t* src, uint32_t size);
// 1 when gpu_snapshot_read would accept the block; changes nothing.
int gpu_snapshot_validate(const uint8_t* src, uint32_t size);

// The same block for an outside comparison harness; the write answers 1 when it fitted.
uint32_t gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(uint8_t* dst);
// " name hexvalue" per field up to vram_read_row, then "\n"; cut at the buffer end and
// NUL-terminated. A null buffer or size below 2 writes nothing. Returns the characters written.
int gpu_cosim_dump(char* buf, size_t size);

// Render-pass checkpoint: one at a time, restored at most once.
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
// 64-bit hash of the block and the GPUSTAT poll count.
uint64_t gpu_pass_state_hash(void);

// Presentation state that the checkpoint carries besides the block: bytes at data are saved and
// restored with it; recopy regions are copied back once more after the backend and the wide target
// were re-synced (the sync may touch them). used, when given, answers how many of the bytes are in
// use at save time (at most bytes). Registering the same data again replaces the entry. Returns 0
// for a null pointer, a zero size or a full list.
int gpu_pass_register_state(void* data, size_t bytes, int recopy_after_sync, size_t (*used)(void));

#ifdef __cplusplus
}
#endif
