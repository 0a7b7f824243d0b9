// Test seams of the OpenGL renderer: fault injection and observation for its tests only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Full-VRAM and native-wide surfaces at a scale above max_scale fail as if the driver refused them
// (-1: never).
void gl_test_fail_surfaces_above(int max_scale);
// The named entry point loads as missing at the next set-up (null or "" hides none).
void gl_test_hide_entry_point(const char* name);
// Draw calls issued by the renderer since start.
uint64_t gl_test_draw_calls(void);
// Uploads of on-screen images since start (an unchanged image is drawn from its texture).
uint64_t gl_test_osd_uploads(void);
// Flushes pending batches, then reads the full-VRAM surface back, one 16-bit VRAM word per native
// pixel packed from the block's host pixel (sub_x, sub_y). 0 without a pipeline.
int gl_test_read_vram(uint16_t* out, int sub_x, int sub_y);
// Stencil byte of the host pixel (sub_x, sub_y) of every native pixel.
int gl_test_read_stencil(uint8_t* out, int sub_x, int sub_y);
// Draws every pending batch and waits for the GPU to finish.
void gl_test_finish(void);
// Vertices queued in the flat batch.
int gl_test_flat_batch_count(void);
// Stale-stencil rectangle of a wide slot (half-open, wide-local); 1 when non-empty.
int gl_test_wide_stale_rect(int slot, int* x0, int* y0, int* x1, int* y1);
// Wide slots in use, stale-stencil rebuilds, deferred centre parts, surface allocations.
void gl_test_wide_stats(int* slots_used, uint64_t* rebuilds, uint64_t* deferred, int* fbo_creates);
// Notes a draw of count vertices (stride floats) on a wide surface as the batch flushes do.
void gl_test_wide_note_draw(void* fbo, const float* vertices, int count, int stride, float x_off, float x_scale,
                            float x_centre, int mask_check);
// Rebuilds a wide slot's stale stencil (allow_centre_skip: only the margins, deferring the centre).
void gl_test_wide_rebuild(int slot, int allow_centre_skip);
// Opens or closes a render pass as far as dynamic resolution sees it (steps are deferred while open).
void gl_test_set_pass_active(int on);
// The render-pass allocation step of this name ("generation_texture", "backup_hr", "backup_raw",
// "backup_wide", "backup_cpu", "journal") fails as if the driver refused it; null or "" for none.
void gl_test_pass_fail_stage(const char* stage);

#ifdef __cplusplus
}
#endif
