// Texture replacement services the renderer backend reports VRAM changes to.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a texture-pack session exists with replacement or dumping on.
int gpu_hd_textures_active(void);
// 1 while a texture-pack session exists with dumping on.
int gpu_hd_textures_dump_enabled(void);
// The 1024x512 VRAM to read; with a session, drops every cached replacement and all tracking.
void gpu_hd_textures_set_vram(uint16_t* vram);
// Drops replacements and tracking overlapping the rectangle (x mod 1024, y mod 512).
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// A completed upload of w x h pixels (rows of w) at (x, y).
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
// Which texels a draw samples: rect = u_lo, v_lo, u_hi, v_hi (inclusive). The answer is unused.
int gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t rect[4],
                                 uint32_t texture_window, int semi);

#ifdef __cplusplus
}
#endif
