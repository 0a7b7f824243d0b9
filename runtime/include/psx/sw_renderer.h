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

#ifdef __cplusplus
}
#endif
