// Software rasteriser state, its drawing surfaces and the texturing shared by every primitive.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "psx/gpu_vram_dirty.h"
#include "sw_state.h"

namespace sw {

// The setters below store drawing state in these globals, and each primitive then takes a snapshot
// of it through the surface functions, pixel_writer() and tex_sampler(). A setter therefore has to
// run before the primitive it is meant for. The VRAM pointer is borrowed and never freed here,
// while the high-resolution mirror is allocated and released by sw_renderer_set_scale().
uint16_t* g_vram = nullptr;
// Inclusive native coordinates, so the initial values cover all of VRAM.
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = kVramW - 1, g_clip_y2 = kVramH - 1;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
int g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
int g_mod_r = 16, g_mod_g = 16, g_mod_b = 16, g_raw_texture = 0;
// The request is kept apart from the filter in effect, so that faithful mode can switch filtering
// off and later bring the user's choice back.
int g_texture_filter_req = 0, g_texture_filter = 0, g_faithful_authority = 0;
int g_precise_valid = 0;
int32_t g_precise_x16[3] = {}, g_precise_y16[3] = {};
int g_perspective_valid = 0;
float g_perspective_q[3] = {};
uint64_t g_perspective_triangles = 0;
int g_scale = 1;
uint16_t* g_hr = nullptr;
int g_hr_w = kVramW, g_hr_h = kVramH;
int g_uv_lim[4] = {0, 0, 255, 255};

namespace {

// Clip rectangle limited to the surface itself, so that span loops need no bounds test.
void bound_clip(SwSurface* s, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    // Only limits the ends and does not order them. An area outside the surface ends up with its
    // first column or row after its last, which the span loops treat as empty.
    s->clip_x1 = int(std::max<int64_t>(x1, 0));
    s->clip_y1 = int(std::max<int64_t>(y1, 0));
    s->clip_x2 = int(std::min<int64_t>(x2, s->width - 1));
    s->clip_y2 = int(std::min<int64_t>(y2, s->height - 1));
}

}  // namespace

SwSurface surface_native()
{
    SwSurface s{g_vram, kVramW, kVramH, 1, 0, 0, 0, 0};
    bound_clip(&s, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2);
    return s;
}

bool surface_hires(SwSurface* out)
{
    if (!g_hr)
        return false;
    const int64_t s = g_scale;
    *out = SwSurface{g_hr, g_hr_w, g_hr_h, g_scale, 0, 0, 0, 0};
    // The clip ends are inclusive, so the last native pixel must contribute its whole block: at
    // scale 2, a right edge of 319 becomes 639, not 638.
    bound_clip(out, s * g_clip_x1, s * g_clip_y1, s * (g_clip_x2 + 1) - 1, s * (g_clip_y2 + 1) - 1);
    return true;
}

bool surface_wide(SwSurface* out)
{
    if (!g_wide_cur)
        return false;
    const int64_t s = g_scale;
    *out = SwSurface{g_wide_cur, int(s * g_wide_w), int(s * kVramH), g_scale, 0, 0, 0, 0};
    // Vertically the draw area applies, but horizontally only the view pads do, since the native
    // clip would cut off the margins. A width of 426 at scale 2 without pads gives columns 0..851.
    bound_clip(out, s * view_pad_left, s * g_clip_y1, s * (int64_t(g_wide_w) - view_pad_right) - 1,
               s * (g_clip_y2 + 1) - 1);
    return true;
}

int64_t subpixel_round(int s, int32_t v16)
{
    const int64_t sv = int64_t(s) * v16;
    // Negative values are negated, rounded and negated back, because a plain shift rounds towards
    // minus infinity. With s 1, -32768 (minus one half) gives -1, mirroring +32768, which gives 1.
    return sv >= 0 ? (sv + 32768) >> 16 : -((32768 - sv) >> 16);
}

// The factor is the configured percentage, or else the ratio that makes the picture fill the wide
// surface, about the picture's centre. A wide width of 426 and offset of 53 give 426 / 320 and a
// centre 160 right of the base. On false, k and c are left unset.
bool backdrop_stretch(float* k, float* c)
{
    if (!g_ws_bd_stretch_on || g_wide_w <= 0 || psx_ws_prim_in_backdrop() != 1)
        return false;
    const int f = g_wide_w - 2 * g_wide_off;
    if (f <= 0)
        return false;
    *k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(f);
    *c = float(g_wide_cur_base) + float(f) * 0.5f;
    return true;
}

// Rounds halves away from zero. With that example and a base of 0, the edges 0 and 320 move to -53
// and 373, which is the full 426 pixels.
int64_t backdrop_stretch_x(int64_t x, float k, float c)
{
    const float xs = (float(x) - c) * k + c;
    return trunc_i64(xs >= 0.0f ? xs + 0.5f : xs - 0.5f);
}

// Scale 1 gives 0.484375, scale 2 gives 0.234375. A non-positive scale is treated as 1, which
// avoids the division by zero.
float filter_bias(int s)
{
    return s <= 0 ? 0.484375f : 0.5f / float(s) - 1.0f / 64.0f;
}

void uv_axis_wrap(int64_t lo, int64_t hi, int* out_lo, int* out_hi)
{
    // Any difference above the low eight bits means the ends lie in different 256-texel blocks.
    // 250..260 opens to 0..255, while 260..270 becomes 4..14.
    if ((lo ^ hi) & ~int64_t(0xFF)) {
        *out_lo = 0;
        *out_hi = 255;
    } else {
        *out_lo = int(lo & 0xFF);
        *out_hi = int(hi & 0xFF);
    }
}

void set_rect_uv_limits(int64_t u0, int64_t u1, int64_t v0, int64_t v1)
{
    sw_rect_uv_limits(u0, v0, u1, v1, g_uv_lim);
}

// Freezes the write state for one primitive. Only a surface that is the bound VRAM itself reports
// dirty rows, the mirrors having memory of their own.
PixelWriter pixel_writer(const SwSurface& s)
{
    return PixelWriter{s.pixels,
                       s.width,
                       s.pixels == g_vram && g_psx_vram_dirty_tracking != 0,
                       g_semi_trans_enabled != 0,
                       g_semi_trans_mode,
                       g_mask_check_bit != 0,
                       uint16_t(g_mask_set_bit ? 0x8000 : 0)};
}

// Decodes the page word once: 0x0115 gives x0 320, y0 256 and depth 2. Depth value 3 is read as 2.
// The sampler points into VRAM, so it must not outlive a rebind.
TexSampler tex_sampler(uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    TexSampler t{};
    t.vram = g_vram;
    t.x0 = (texpage & 15) * 64;
    t.y0 = (texpage & 0x10) ? 256 : 0;
    const int bits = (texpage >> 7) & 3;
    t.depth = (bits & 2) ? 2 : bits;
    t.clut_row = g_vram + (clut_y & (kVramH - 1)) * kVramW;
    t.clut_x = clut_x;
    t.window = g_tw_mask_x != 0 || g_tw_mask_y != 0;
    // Window fields count in units of 8 texels. Mask 1 with offset 1 clears bit 3 and then sets
    // it, so u 3 and u 11 both read texel 11. Offset bits outside the mask are dropped.
    t.keep_u = ~(g_tw_mask_x * 8);
    t.set_u = (g_tw_off_x & g_tw_mask_x) * 8;
    t.keep_v = ~(g_tw_mask_y * 8);
    t.set_v = (g_tw_off_y & g_tw_mask_y) * 8;
    t.u_min = g_uv_lim[0];
    t.v_min = g_uv_lim[1];
    t.u_max = g_uv_lim[2];
    t.v_max = g_uv_lim[3];
    return t;
}

// Blends the texel under the point with its nearest neighbours. Texel centres lie at fraction 128
// of 256, so at fraction 64 the base has weight 192 and the left neighbour 64.
uint16_t tex_fetch_bilinear(const TexSampler& t, float u, float v)
{
    const float fu = std::floor(u), fv = std::floor(v);
    const int frac_u = int(trunc_i64((u - fu) * 256.0f)), frac_v = int(trunc_i64((v - fv) * 256.0f));
    const int wx = std::min(std::abs(frac_u - 128), 128), wy = std::min(std::abs(frac_v - 128), 128);
    int bu = int(trunc_i64(fu) & 255), bv = int(trunc_i64(fv) & 255);
    if (!t.window) {
        // std::clamp needs ordered bounds. Wrapping can leave the upper limit below the lower one,
        // so it is raised to match.
        bu = std::clamp(bu, t.u_min, std::max(t.u_min, t.u_max));
        bv = std::clamp(bv, t.v_min, std::max(t.v_min, t.v_max));
    }
    const uint16_t c00 = tex_fetch(t, bu, bv);
    // A transparent base stays transparent, so filtering does not widen a sprite's outline. It
    // also guarantees a non-zero total for the divisions below.
    if (c00 == 0)
        return 0;
    const int du = frac_u < 128 ? -1 : 1, dv = frac_v < 128 ? -1 : 1;
    int nu, nv;
    if (t.window) {
        nu = (bu + du) & 255;
        nv = (bv + dv) & 255;
    } else {
        nu = std::clamp(bu + du, t.u_min, std::max(t.u_min, t.u_max));
        nv = std::clamp(bv + dv, t.v_min, std::max(t.v_min, t.v_max));
    }
    const uint16_t c[4] = {c00, tex_fetch(t, nu, bv), tex_fetch(t, bu, nv), tex_fetch(t, nu, nv)};
    int w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int total = 0, masked = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        // Transparent neighbours lose their weight and the sum is divided by what remains, so they
        // do not darken the edges.
        if (c[i] == 0)
            w[i] = 0;
        total += w[i];
        r += w[i] * (c[i] & 31);
        g += w[i] * ((c[i] >> 5) & 31);
        b += w[i] * ((c[i] >> 10) & 31);
        if (c[i] & 0x8000)
            masked += w[i];
    }
    // total >= w00 >= 128 * 128: the base texel is never dropped here.
    return uint16_t((r / total) | ((g / total) << 5) | ((b / total) << 10) |
                    (2 * masked >= total ? 0x8000 : 0));
}

}  // namespace sw

using namespace sw;

uint16_t blend_pixels(uint16_t background, uint16_t foreground, int mode)
{
    return blend(background, foreground, mode);
}

uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    return tex_fetch(tex_sampler(texpage, clut_x, clut_y), u & 255, v & 255);
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    return tex_fetch_bilinear(tex_sampler(texpage, clut_x, clut_y), u, v);
}

extern "C" {

// Resets the drawing state but leaves the scale, the mirrors and faithful mode as they are.
void sw_renderer_init(uint16_t* vram)
{
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = kVramW - 1;
    g_clip_y2 = kVramH - 1;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter_req = 0;
    g_texture_filter = 0;
}

void sw_renderer_rebind_vram(uint16_t* vram) { g_vram = vram; }

// The far end is excluded in either direction: 0 to 16 gives 0..15, and the mirrored 16 to 0 gives
// 1..16. Equal ends give that single texel.
void sw_rect_uv_limits(int64_t u0, int64_t v0, int64_t u1, int64_t v1, int out[4])
{
    const int64_t a0[2] = {u0, v0}, a1[2] = {u1, v1};
    for (int axis = 0; axis < 2; ++axis) {
        int64_t lo = std::min(a0[axis], a1[axis]), hi = std::max(a0[axis], a1[axis]);
        if (a1[axis] > a0[axis])
            --hi;
        if (a1[axis] < a0[axis] && lo < hi)
            ++lo;
        uv_axis_wrap(lo, hi, &out[axis], &out[axis + 2]);
    }
}

// Discards the mirror and the wide surfaces even when the scale is unchanged, as their sizes
// depend on it. The new mirror starts zeroed and is not filled from VRAM. If allocation fails the
// scale falls back to 1, so read it back with sw_renderer_scale().
void sw_renderer_set_scale(int scale)
{
    std::free(g_hr);
    g_hr = nullptr;
    g_hr_w = kVramW;
    g_hr_h = kVramH;
    wide_release_all();
    g_scale = std::clamp(scale, 1, kMaxScale);
    if (g_scale >= 2) {
        const size_t w = size_t(kVramW) * size_t(g_scale), h = size_t(kVramH) * size_t(g_scale);
        g_hr = static_cast<uint16_t*>(std::calloc(w * h, sizeof(uint16_t)));
        if (g_hr) {
            g_hr_w = int(w);
            g_hr_h = int(h);
        } else {
            g_scale = 1;
        }
    }
}

int sw_renderer_scale(void) { return g_scale; }

// Turning this on also drops precise and perspective data already set for a triangle. It returns
// the filter in effect, whereas sw_set_texture_filter() returns the request.
int sw_set_faithful_authority(int on)
{
    g_faithful_authority = on ? 1 : 0;
    g_texture_filter = g_faithful_authority ? 0 : g_texture_filter_req;
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
    }
    return g_texture_filter;
}

int sw_faithful_authority(void) { return g_faithful_authority; }

int sw_set_texture_filter(int mode)
{
    g_texture_filter_req = mode != 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
    return g_texture_filter_req;
}

int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode)
{
    g_semi_trans_enabled = enabled;
    // Keeps the mode within the four cases blend() handles.
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit)
{
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

void sw_set_texture_window(uint32_t word)
{
    g_tw_mask_x = int(word & 31);
    g_tw_mask_y = int((word >> 5) & 31);
    g_tw_off_x = int((word >> 10) & 31);
    g_tw_off_y = int((word >> 15) & 31);
}

// Reduces each channel to the 5-bit factor that modulate() expects: 128 becomes 16, which is
// neutral, and 255 becomes 31.
void sw_set_color_modulation(int r, int g, int b, int raw)
{
    // Channels are 0..255 by contract; the mask keeps other values from skewing the products.
    g_mod_r = (r >> 3) & 31;
    g_mod_g = (g >> 3) & 31;
    g_mod_b = (b >> 3) & 31;
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2)
{
    g_precise_valid = valid && !g_faithful_authority;
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    const bool positive = q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;  // NaN is not positive
    g_perspective_valid = valid && positive && !g_faithful_authority;
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // Counts every triangle with usable weights, including those faithful mode keeps from being
    // used.
    if (valid && positive)
        ++g_perspective_triangles;
}

uint64_t sw_perspective_triangle_count(void) { return g_perspective_triangles; }

// Each edge is clamped separately and not swapped, so a right edge left of the left one gives an
// area where nothing native is drawn.
void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    g_clip_x1 = std::clamp(x1, 0, kVramW - 1);
    g_clip_y1 = std::clamp(y1, 0, kVramH - 1);
    g_clip_x2 = std::clamp(x2, 0, kVramW - 1);
    g_clip_y2 = std::clamp(y2, 0, kVramH - 1);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// The offset is not stored; the draw functions use coordinates as passed.
void sw_set_draw_offset(int, int) {}

}  // extern "C"
