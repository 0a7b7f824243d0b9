// Software rasteriser internals shared by its modules (state, surfaces, triangles, and later
// rectangles, transfers and wide surfaces). Not part of the public interface.
#pragma once

#include <stdint.h>

#include "psx/gpu_widescreen.h"
#include "psx/sw_renderer.h"

namespace sw {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kMaxScale = 4;
// Surface coordinates beyond this are refused before any edge arithmetic: the 32.32 walk then
// stays inside 64 bits. Legal input (16-bit vertices at scale 4) is far below it.
constexpr int64_t kCoordLimit = int64_t(1) << 28;

// Drawing state. One instance per process; the bound VRAM decides whose copy is drawn.
extern uint16_t* g_vram;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern int g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern int g_mod_r, g_mod_g, g_mod_b, g_raw_texture;
extern int g_texture_filter_req, g_texture_filter, g_faithful_authority;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern uint64_t g_perspective_triangles;
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;
extern int g_uv_lim[4];  // u_min, v_min, u_max, v_max

// Wide target, set by the wide-surface module; no target until it configures one.
extern uint16_t* g_wide_cur;
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern int view_shift, view_pad_left, view_pad_right;

// --- surfaces ----------------------------------------------------------------------------------
SwSurface surface_native();
// False when the surface does not exist.
bool surface_hires(SwSurface* out);
bool surface_wide(SwSurface* out);
// The wide target's horizontal shift D in native pixels.
inline int64_t wide_shift() { return int64_t(view_shift) + g_wide_off - g_wide_cur_base; }
// round(s * v / 65536), halves away from zero, in 64 bits.
int64_t subpixel_round(int s, int32_t v16);
// Backdrop stretch of a native x on the wide pass; returns false when it does not apply.
bool backdrop_stretch(float* k, float* c);
int64_t backdrop_stretch_x(int64_t x, float k, float c);
// Half-texel bias of bilinear sampling on a surface of scale s.
float filter_bias(int s);
// The 256-crossing rule of texel limits: a range that crosses a 256-texel boundary opens the
// axis to 0..255, otherwise both ends are taken modulo 256.
void uv_axis_wrap(int64_t lo, int64_t hi, int* out_lo, int* out_hi);
// Texel limits of a rectangle sampling a0 .. a1 on each axis (a1 excluded; mirrored when a1 < a0).
void set_rect_uv_limits(int64_t u0, int64_t u1, int64_t v0, int64_t v1);
inline bool in_limit(int64_t v) { return v >= -kCoordLimit && v <= kCoordLimit; }

// --- pixel pipeline ----------------------------------------------------------------------------

// Float to integer truncation that gives 0 instead of undefined behaviour for NaN and values
// outside 64 bits (only reachable with hostile weights or coordinates).
inline int64_t trunc_i64(float f)
{
    return (f > -9.0e18f && f < 9.0e18f) ? int64_t(f) : 0;
}

inline uint16_t blend(uint16_t bg, uint16_t fg, int mode)
{
    const int br = bg & 31, bgc = (bg >> 5) & 31, bb = (bg >> 10) & 31;
    const int fr = fg & 31, fgc = (fg >> 5) & 31, fb = (fg >> 10) & 31;
    int r, g, b;
    switch (mode) {
    case 0: r = (br + fr) >> 1; g = (bgc + fgc) >> 1; b = (bb + fb) >> 1; break;
    case 1:
        r = br + fr; g = bgc + fgc; b = bb + fb;
        r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; b = b > 31 ? 31 : b;
        break;
    case 2:
        r = br - fr; g = bgc - fgc; b = bb - fb;
        r = r < 0 ? 0 : r; g = g < 0 ? 0 : g; b = b < 0 ? 0 : b;
        break;
    case 3:
        r = br + (fr >> 2); g = bgc + (fgc >> 2); b = bb + (fb >> 2);
        r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; b = b > 31 ? 31 : b;
        break;
    default: return fg;
    }
    return uint16_t(r | (g << 5) | (b << 10));
}

// Texel t times modulation m (5-bit channels, 16 neutral); bit 15 dropped.
inline uint16_t modulate(uint16_t t, int mr, int mg, int mb)
{
    int r = ((t & 31) * mr) >> 4, g = (((t >> 5) & 31) * mg) >> 4, b = (((t >> 10) & 31) * mb) >> 4;
    r = r > 31 ? 31 : r; g = g > 31 ? 31 : g; b = b > 31 ? 31 : b;
    return uint16_t(r | (g << 5) | (b << 10));
}

// Per-primitive, per-surface write rules.
struct PixelWriter {
    uint16_t* pixels;
    int width;
    bool report_dirty;  // pixels is the bound VRAM and tracking is on
    bool semi;
    int mode;
    bool check_mask;
    uint16_t set_mask;  // 0x8000 or 0
};

PixelWriter pixel_writer(const SwSurface& s);

// Untextured pixel: colour as passed in (bit 15 kept) or blended. Returns true when written.
inline bool put_untextured(const PixelWriter& w, uint16_t* p, uint16_t colour)
{
    if (w.check_mask && (*p & 0x8000))
        return false;
    const uint16_t c = w.semi ? blend(*p, colour, w.mode) : colour;
    *p = uint16_t(c | w.set_mask);
    return true;
}

// Textured pixel: 0x0000 is transparent; blends only texels with bit 15; keeps the texel's bit 15.
inline bool put_textured(const PixelWriter& w, uint16_t* p, uint16_t texel, int mr, int mg, int mb,
                         bool raw)
{
    if (texel == 0)
        return false;
    if (w.check_mask && (*p & 0x8000))
        return false;
    uint16_t c = raw ? uint16_t(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
    if (w.semi && (texel & 0x8000))
        c = blend(*p, c, w.mode);
    *p = uint16_t(c | (w.set_mask ? w.set_mask : (texel & 0x8000)));
    return true;
}

// Texture access for one primitive: page, depth, palette and window resolved once.
struct TexSampler {
    const uint16_t* vram;
    int x0, y0;
    int depth;  // 0 four-bit, 1 eight-bit, 2 fifteen-bit
    const uint16_t* clut_row;
    int clut_x;
    bool window;
    int keep_u, set_u, keep_v, set_v;
    // Filter limits, used only without a window.
    int u_min, v_min, u_max, v_max;
};

TexSampler tex_sampler(uint16_t texpage, uint16_t clut_x, uint16_t clut_y);

// u, v in 0..255.
inline uint16_t tex_fetch(const TexSampler& t, int u, int v)
{
    if (t.window) {
        u = (u & t.keep_u) | t.set_u;
        v = (v & t.keep_v) | t.set_v;
    }
    const uint16_t* row = t.vram + ((t.y0 + v) & (kVramH - 1)) * kVramW;
    if (t.depth == 2)
        return row[(t.x0 + u) & (kVramW - 1)];
    unsigned index;
    if (t.depth == 1)
        index = (row[(t.x0 + (u >> 1)) & (kVramW - 1)] >> ((u & 1) * 8)) & 0xFF;
    else
        index = (row[(t.x0 + (u >> 2)) & (kVramW - 1)] >> ((u & 3) * 4)) & 0xF;
    return t.clut_row[(t.clut_x + int(index)) & (kVramW - 1)];
}

uint16_t tex_fetch_bilinear(const TexSampler& t, float u, float v);

// 15-bit pixel to 0xAARRGGBB for presentation; each channel c becomes (c << 3) | (c >> 2).
inline uint32_t scanout_pixel(uint16_t p)
{
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) |
           ((b << 3) | (b >> 2));
}

// --- rectangle cores, in surface coordinates ---------------------------------------------------
void raster_flat_rect(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h,
                      uint16_t colour);
// Each texel covers scale x scale pixels of the surface.
void raster_textured_rect(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h, int u,
                          int v, const TexSampler& t);
// Texels u0 .. u1 (and v0 .. v1) stretched over w x h pixels.
void raster_textured_rect_scaled(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h,
                                 int u0, int v0, int u1, int v1, const TexSampler& t);

// Frees every wide surface and drops the target (scale changes).
void wide_release_all();

}  // namespace sw

// Named pieces of the pipeline (also used by tests and later modules).
uint16_t blend_pixels(uint16_t background, uint16_t foreground, int mode);
uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
