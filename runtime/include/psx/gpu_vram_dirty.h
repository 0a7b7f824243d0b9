// VRAM dirty rows: one bit per 2048-byte VRAM row, so that rollback snapshots copy only the rows
// that may have changed since the last one.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while tracking is on; writers test it before calling gpu_vram_dirty_mark_row_impl.
extern int g_psx_vram_dirty_tracking;

// On: every row dirty until the next clear. Off: mask cleared and ignored.
void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
// Sets row mod 512 without looking at the tracking switch.
void gpu_vram_dirty_mark_row_impl(uint32_t row);
// count rows from first, wrapping past row 511; count >= 512 marks everything.
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
// Whole rows y .. y + h - 1 (x and w only gate on w > 0).
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
// 512 while tracking is off or the mask is not exact, else the number of marked rows.
uint32_t gpu_vram_dirty_row_count(void);
// Eight words; row r is bit r % 64 of word r / 64.
const uint64_t* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY: the snapshot code compares its shadow against a full copy.
int gpu_vram_dirty_verify_enabled(void);

#ifdef __cplusplus
}
#endif
