// Texture replacement services the renderer backend reports VRAM changes to.
#pragma once

#include <stddef.h>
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

// The texels one textured draw samples, as the texture packs read it.
typedef struct HdTextureDrawQuery {
    uint16_t page_x;  // texture page origin in VRAM halfwords: (tpage & 15) * 64
    uint16_t page_y;  // 256 when tpage bit 4 is set, else 0
    uint8_t mode;     // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
    uint8_t u_min, u_max;  // page-relative texel bounds after the texture window; min > max wraps
    uint8_t v_min, v_max;
    uint16_t clut_x;  // CLUT position in halfwords
    uint16_t clut_y;
    const uint16_t* vram;  // 1024 x 512 words
    uint64_t vram_words;
} HdTextureDrawQuery;

// --- the OpenGL renderer's replacement images ----------------------------------------------------
// Filled by the acquire call (zeroed first). pixels is null when the renderer already holds the
// image under (key, generation).
typedef struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8
    uint32_t width, height;
    uint32_t stride;  // bytes per row
    uint64_t key, generation;
    uint32_t origin_x, origin_y, extent_w, extent_h;
    uint32_t mode;  // 1..4
    void* lease;
} GpuHdTextureImage;
// 1 and the record filled when a replacement applies to the draw.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, int umin, int vmin, int umax,
                                    int vmax, uint32_t texture_window, int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied(void);
// kind 0 insertion, 1 eviction.
void gpu_hd_textures_note_gl_cache(int kind);
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_restage(void);
void gpu_hd_textures_suppress_dumps(int on);

// The residency record kept beside a savestate: 1 with a malloc'd record the caller frees; and
// its restore, 1 when accepted.
int gpu_hd_textures_residency_save(void** out, size_t* size);
int gpu_hd_textures_residency_load(const void* data, size_t size);

#ifdef __cplusplus
}
#endif
