// OpenGL renderer services used by the GPU.
#pragma once

#include <stddef.h>

#include "psx/gr_backend.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// The OpenGL table in force now: the recording table while the render thread runs, otherwise the
// direct one; null when no OpenGL renderer is built in.
const GrBackend* gl_backend_get(void);
// No vulkan renderer exists: always null.
const GrBackend* vk_backend_get(void);

// Queries and draws of the enhanced path used by the GPU's triangle preparation and texture banks.
void gl_renderer_note_wide_triangle_recovery(int flag);
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_projective_supported(void);
// Vertices {x, y, w, u, v, red, green, blue}; semi_mode -1 = opaque.
void gl_renderer_draw_projected_triangle(const double vertices[3][8], uint16_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi_mode, int perspective);
int gl_renderer_select_texture_bank(uint32_t index);
int gl_renderer_select_texture_bank_live_clut(int bank);

// Frame generation: on/off, and one triangle's source records.
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const int first[3], const int blocks[3][3], const int sixth[3], const int xs[3],
                           const int ys[3]);

// --- context, scale and diagnostics --------------------------------------------------------------

// Builds the whole pipeline on a window made with configure_core_gl_context_attributes: 1 when
// ready; 0 with no context left (the host then uses the software renderer). Called again while a
// context exists, it tears the old one down first.
int gl_renderer_init_context(struct SDL_Window* window);
// Releases everything; harmless without a context.
void gl_renderer_shutdown(void);

typedef struct GlScaleInfo {
    int32_t req_scale, out_scale, gl_max_scale, gl_max_dim, gl_clamp_reason, gl_alloc_retries,
        gl_budget_mib, fbo_w, fbo_h, window_px_w, window_px_h, hr_scale, windowed, hires_window_x,
        hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows, hires_window_tiles,
        hires_window_mib, alloc_scale;
} GlScaleInfo;
// Fills the record; returns 1 while the pipeline is ready (0 for a null record).
int gl_renderer_scale_info(GlScaleInfo* info);

// Upload-flush counters, kept while PSX_RUNTIME_PERF_DIAG is on (times in clock ticks).
typedef struct GlRuntimeDiag {
    uint64_t flushes, rects, pixels, convert_ticks, upload_ticks, draw_to_flush_ticks;
} GlRuntimeDiag;
void gl_renderer_runtime_diag(GlRuntimeDiag* out);
// GPU-dirty flag; pending upload count and bounds {n, x0, y0, x1, y1}; pending read-back
// {valid, x0, y0, x1, y1}. Each pointer may be null.
void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]);
// Scene primitives drawn; *textured_share = textured / total (0 when none).
uint64_t gl_renderer_perf_prim_split(double* textured_share);
typedef struct GlPerfAggregate {
    uint64_t counters[8];
} GlPerfAggregate;
// Clears the record and returns 0: no aggregate is kept.
int gl_renderer_perf_aggregate(int unused, GlPerfAggregate* out);

// --- drawing settings --------------------------------------------------------------------------
// 0 off, 1 at native VRAM positions (default), 2 at output-pixel positions.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
// Surfaces hold channels as k*8/255 (on, default) or k/31.
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
// Copies up to max non-empty flush sites of a batch (0 textured, else flat); returns how many.
int gl_renderer_batch_sites(int table, uint32_t* sites, uint64_t* counts, int max);

// --- slots of the OpenGL backend table ------------------------------------------------------------
void glb_init(uint16_t* vram);
void glb_set_scale(int scale);
int glb_scale(void);
void glb_set_texture_filter(int mode);
int glb_texture_filter(void);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_set_mask_bits(int set_bit, int check_bit);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_dither(int on);
void glb_set_texture_window(uint32_t word);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_depth_triangle(int valid, float z0, float z1, float z2);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// The OpenXR hand-off: no session exists in this build.
void psx_openxr_shutdown(void);

#ifdef __cplusplus
}
#endif
