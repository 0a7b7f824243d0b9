// Texture replacement services the renderer backend reports VRAM changes to.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// --- the session -----------------------------------------------------------------------------------
// Opens, replaces (carrying tracking over when the folder text is the same) or, with no folder and
// both switches off, ends the session. 1 on success; 0 with the reason in error, the old session
// kept as it was.
int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size);
// configure again with the session's own folder and switches.
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_reset_tracking(void);
int gpu_hd_textures_replacements_enabled(void);

typedef struct GpuHdTextureDiag {
    const char* root;  // empty without a session
    int32_t active;
    int32_t replacements;
    int32_t dump;    // dumping on and not failed
    int32_t format;  // 1 the CRC-keyed layout, 2 the content-hashed one
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;  // valid while the session lives
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
} GpuHdTextureDiag;
// Zeroes and fills out; null is ignored.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);

// 1 while a texture-pack session exists with replacement or dumping on.
int gpu_hd_textures_active(void);
// 1 while a texture-pack session exists with dumping on.
int gpu_hd_textures_dump_enabled(void);
// The 1024x512 VRAM to read; with a session, drops every cached replacement and all tracking.
void gpu_hd_textures_set_vram(uint16_t* vram);
// Drops replacements and tracking overlapping the rectangle (x mod 1024, y mod 512).
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// A completed upload of w x h at (x, y); the texels are read from the bound VRAM (pixels may be null
// and is not read).
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
// Offers a draw for dumping: rect = u_lo, v_lo, u_hi, v_hi (inclusive, before the texture window).
// Always 0.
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
// The image stands for draw texels [origin_x, origin_x + extent_w) x [origin_y, origin_y + extent_h)
// (page-relative, after the texture window); the origin may lie left of or above the page.
typedef struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8
    uint32_t width, height;
    uint32_t stride;  // bytes per row
    uint64_t key, generation;
    int32_t origin_x, origin_y;
    uint32_t extent_w, extent_h;
    uint32_t mode;  // 1 CRC-keyed image, 2 content-hashed part, 3 the same for semi-transparent draws, 4 composed
    void* lease;
} GpuHdTextureImage;
// 1 and the record filled when a replacement applies to the draw; may answer from the renderer's
// texture cache (pixels null). Release every image that an acquire call filled.
int gpu_hd_textures_acquire_gl_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, int umin, int vmin, int umax,
                                    int vmax, uint32_t texture_window, int semi, GpuHdTextureImage* image);
// The same, always with pixels.
int gpu_hd_textures_acquire_draw(uint16_t page, uint16_t clut_x, uint16_t clut_y, int umin, int vmin, int umax,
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
