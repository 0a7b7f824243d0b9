// Software rasteriser: draws the console's primitives into the 1024x512 VRAM, and optionally into
// a high-resolution mirror of it and into a widescreen target surface.
//
// All coordinates are VRAM pixels with the drawing offset already applied; 15-bit colours are VRAM
// pixels, 24-bit colours 0xBBGGRR words. texpage is the 9-bit texture-page attribute and
// (clut_x, clut_y) the palette's VRAM position. The state is process-wide and unlocked: the
// caller guarantees that only one thread draws at a time, on the VRAM it has bound.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One drawing surface: native VRAM, the high-resolution mirror or the wide target.
typedef struct SwSurface {
    uint16_t* pixels;
    int width, height;  // row stride is width
    int scale;          // surface pixels per native pixel
    int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive, in surface pixels
} SwSurface;

// --- state -------------------------------------------------------------------------------------
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
// Reallocates the high-resolution mirror (none at scale 1) and drops every wide surface.
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
// Faithful authority: no enhancement (filtering, sub-pixel vertices, perspective) may change the
// picture. Returns the effective filter flag.
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
int sw_set_texture_filter(int mode);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
// Sub-pixel vertices (signed 16.16, absolute VRAM coordinates) for the next triangle only.
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
// Perspective weights (one per vertex) for the next triangle only.
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
uint64_t sw_perspective_triangle_count(void);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// --- texturing ---------------------------------------------------------------------------------
// The texel rectangle a filtered triangle samples (u_min, v_min, u_max, v_max), as used for the
// filter's limits and for texture observation.
void sw_tri_uv_limits(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                      int u2, int v2, int perspective, int out[4]);
// The texel rectangle a rectangle samples between texel corners (u0, v0) and (u1, v1): the second
// corner is excluded, and the rectangle is mirrored where it lies below the first.
void sw_rect_uv_limits(int64_t u0, int64_t v0, int64_t u1, int64_t v1, int out[4]);

// --- triangles ---------------------------------------------------------------------------------
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw);

// --- rectangles, lines, fill and copy ----------------------------------------------------------
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
// Sprite: texel (u + j, v + i) at pixel (x + j, y + i).
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
// Texels u0 .. u1, v0 .. v1 stretched over w x h pixels (u1 < u0 mirrors).
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// Plain VRAM fill: no drawing area, mask rules or blending; wraps at the VRAM edges.
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
// VRAM-to-VRAM copy, rows top to bottom; mask rules apply, the drawing area does not.
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);

// --- single pixels, transfers and scan-out -----------------------------------------------------
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
// w x h pixels, rows of w without padding; VRAM addresses wrap.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
// 0xAARRGGBB words, rows pitch bytes apart. Returns the number of pixels written.
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

// --- wide surfaces -----------------------------------------------------------------------------
// Width in native pixels (0 off) and the margin left of the 4:3 picture.
void sw_wide_configure(int width, int margin);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
// Selects the surface extending the displayed buffer at VRAM x = key; null when none can be had.
void* sw_wide_set_target(int key);
void sw_wide_disable_target(void);
void sw_wide_clear(int key, int y, int h, uint16_t colour);
// sides: bit 0 left margin, bit 1 right margin.
void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
// semi_mode < 0: opaque; a mode above 3 leaves the source colour unblended.
void sw_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int semi_mode);
int sw_render_wide_display(uint32_t* out, int pitch, int key, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* width_out, int* height_out, int key);
int sw_wide_width(void);
void sw_wide_emit_tile(int y_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour, int semi, int mode, int raw);

#ifdef __cplusplus
}
#endif
