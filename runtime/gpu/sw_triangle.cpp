// Software triangles: flat, Gouraud, textured and shaded textured, each drawn by one edge walker
// into the native VRAM, the high-resolution mirror and the wide target.
#include <algorithm>
#include <utility>

#include "psx/gpu_vram_dirty.h"
#include "sw_state.h"

using namespace sw;

namespace {

constexpr int64_t kOne = int64_t(1) << 32;
// 1 - 2^-21 of a pixel: a pixel belongs to a row when the left edge is at or left of it and the
// right edge is right of it (left and top inclusive, right and bottom exclusive).
constexpr int64_t kStartOffset = 0xFFFFF800;

// One edge in 32.32 fixed point, walked from its upper end.
struct Edge {
    int64_t x32;  // x at ya, start offset included
    int64_t slope;
    int64_t ya, dy;
    int a, b;  // vertex indices of the upper and lower end
};

Edge make_edge(const int64_t* xs, const int64_t* ys, int a, int b)
{
    const int64_t dy = ys[b] - ys[a], dx = xs[b] - xs[a];
    const int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
    const int64_t slope = dy > 0 ? (dx * kOne + bias) / dy : 0;
    return Edge{xs[a] * kOne + kStartOffset, slope, ys[a], dy, a, b};
}

// Exact for any row inside the edge's own range (|slope * (y - ya)| <= |dx| * 2^32 + dy).
inline int64_t edge_x(const Edge& e, int64_t y) { return (e.x32 + e.slope * (y - e.ya)) >> 32; }

inline float edge_t(const Edge& e, int64_t y)
{
    return float(y - e.ya) / float(std::max<int64_t>(e.dy, 1));
}

// Walks the rows of one triangle that lie inside the surface's clip, handing each non-empty span
// to the shader with the attributes of its left and right edge.
template <class Shader>
void walk_triangle(const SwSurface& surf, const int64_t* xs, const int64_t* ys, Shader& sh)
{
    int top = 0, mid = 1, bot = 2;
    if (ys[top] > ys[mid]) std::swap(top, mid);
    if (ys[mid] > ys[bot]) std::swap(mid, bot);
    if (ys[top] > ys[mid]) std::swap(top, mid);
    const int64_t ytop = ys[top], ymid = ys[mid], ybot = ys[bot];
    if (ybot == ytop)
        return;
    const Edge long_edge = make_edge(xs, ys, top, bot);
    const Edge upper = make_edge(xs, ys, top, mid);
    const Edge lower = make_edge(xs, ys, mid, bot);
    const int64_t first = std::max<int64_t>(ytop, surf.clip_y1);
    const int64_t last = std::min<int64_t>(ybot - 1, surf.clip_y2);
    const PixelWriter w = pixel_writer(surf);
    sh.begin(surf);
    for (int64_t y = first; y <= last; ++y) {
        // A zero-height short edge is never used: y < ymid implies upper.dy > 0, y >= ymid lower.dy > 0.
        const Edge& short_edge = y < ymid ? upper : lower;
        const int64_t xl_edge = edge_x(long_edge, y), xs_edge = edge_x(short_edge, y);
        if (xl_edge == xs_edge)
            continue;
        const bool long_left = xl_edge < xs_edge;
        const int64_t x_left = long_left ? xl_edge : xs_edge;
        const int64_t x_right = long_left ? xs_edge : xl_edge;
        const int64_t xa = std::max<int64_t>(x_left, surf.clip_x1);
        const int64_t xb = std::min<int64_t>(x_right - 1, surf.clip_x2);
        if (xa > xb)
            continue;
        const auto a_long = sh.edge(long_edge.a, long_edge.b, edge_t(long_edge, y));
        const auto a_short = sh.edge(short_edge.a, short_edge.b, edge_t(short_edge, y));
        uint16_t* row = surf.pixels + size_t(y) * size_t(surf.width);
        const bool wrote = sh.span(w, row, int(xa), int(xb), int(x_left), int(x_right),
                                   long_left ? a_long : a_short, long_left ? a_short : a_long);
        if (wrote && w.report_dirty)
            gpu_vram_dirty_mark_row_impl(uint32_t(y));
    }
}

inline float span_s(int x, int x_left, int width) { return float(x - x_left) / float(width); }

struct FlatShader {
    uint16_t colour;
    struct Attr {};
    void begin(const SwSurface&) {}
    Attr edge(int, int, float) const { return {}; }
    bool span(const PixelWriter& w, uint16_t* row, int xa, int xb, int, int, Attr, Attr) const
    {
        bool wrote = false;
        for (int x = xa; x <= xb; ++x)
            wrote |= put_untextured(w, row + x, colour);
        return wrote;
    }
};

inline int clamp5(int c) { return c < 0 ? 0 : c > 31 ? 31 : c; }

struct GouraudShader {
    int col[3][3];  // per vertex: r, g, b
    struct Attr { int c[3]; };
    void begin(const SwSurface&) {}
    // Edge colours are truncated to integers before the span interpolation.
    Attr edge(int a, int b, float t) const
    {
        Attr r;
        for (int ch = 0; ch < 3; ++ch)
            r.c[ch] = col[a][ch] + int(t * float(col[b][ch] - col[a][ch]));
        return r;
    }
    // The colours are worked out eight pixels at a time (a fixed count the compiler can do in
    // vector registers), the same arithmetic per pixel as one at a time.
    bool span(const PixelWriter& w, uint16_t* row, int xa, int xb, int xl, int xr, const Attr& l,
              const Attr& r) const
    {
        const int width = xr - xl;
        const float dr = float(r.c[0] - l.c[0]), dg = float(r.c[1] - l.c[1]), db = float(r.c[2] - l.c[2]);
        bool wrote = false;
        for (int x0 = xa; x0 <= xb; x0 += 8) {
            uint16_t colours[8];
            for (int k = 0; k < 8; ++k) {
                const float s = span_s(x0 + k, xl, width);
                const int cr = clamp5(l.c[0] + int(s * dr));
                const int cg = clamp5(l.c[1] + int(s * dg));
                const int cb = clamp5(l.c[2] + int(s * db));
                colours[k] = uint16_t(cr | (cg << 5) | (cb << 10));
            }
            const int n = std::min(8, xb - x0 + 1);
            // Without blending or the mask test every pixel is written as it is.
            if (!w.semi && !w.check_mask) {
                for (int k = 0; k < n; ++k)
                    row[x0 + k] = uint16_t(colours[k] | w.set_mask);
                wrote = true;
                continue;
            }
            for (int k = 0; k < n; ++k)
                wrote |= put_untextured(w, row + x0 + k, colours[k]);
        }
        return wrote;
    }
};

// Textured and shaded textured: u, v (and with perspective q, u*q, v*q) and optionally the colour
// interpolated as floats.
struct TextureShader {
    TexSampler tex;
    bool shaded, raw, perspective, filter;
    int mod_r, mod_g, mod_b;  // flat modulation (unshaded kind)
    float u[3], v[3], q[3], uq[3], vq[3];
    float col[3][3];
    float bias = 0.0f;
    struct Attr { float u, v, q, uq, vq, c[3]; };

    void begin(const SwSurface& s) { bias = filter_bias(s.scale); }

    static float lerp(float a, float b, float t) { return a + t * (b - a); }

    Attr edge(int a, int b, float t) const
    {
        Attr r{};
        r.u = lerp(u[a], u[b], t);
        r.v = lerp(v[a], v[b], t);
        if (perspective) {
            r.q = lerp(q[a], q[b], t);
            r.uq = lerp(uq[a], uq[b], t);
            r.vq = lerp(vq[a], vq[b], t);
        }
        if (shaded)
            for (int ch = 0; ch < 3; ++ch)
                r.c[ch] = lerp(col[a][ch], col[b][ch], t);
        return r;
    }

    bool span(const PixelWriter& w, uint16_t* row, int xa, int xb, int xl, int xr, const Attr& l,
              const Attr& r) const
    {
        const int width = xr - xl;
        bool wrote = false;
        for (int x = xa; x <= xb; ++x) {
            const float s = span_s(x, xl, width);
            float pu = lerp(l.u, r.u, s), pv = lerp(l.v, r.v, s);
            if (perspective) {
                const float pq = lerp(l.q, r.q, s);
                if (pq > 1e-12f) {
                    pu = lerp(l.uq, r.uq, s) / pq;
                    pv = lerp(l.vq, r.vq, s) / pq;
                }
            }
            const uint16_t texel = filter ? tex_fetch_bilinear(tex, pu + bias, pv + bias)
                                          : tex_fetch(tex, int(trunc_i64(pu) & 255),
                                                      int(trunc_i64(pv) & 255));
            int mr = mod_r, mg = mod_g, mb = mod_b;
            if (shaded) {
                mr = clamp5(int(trunc_i64(lerp(l.c[0], r.c[0], s))));
                mg = clamp5(int(trunc_i64(lerp(l.c[1], r.c[1], s))));
                mb = clamp5(int(trunc_i64(lerp(l.c[2], r.c[2], s))));
            }
            wrote |= put_textured(w, row + x, texel, mr, mg, mb, raw);
        }
        return wrote;
    }
};

bool coords_in_range(const int64_t* xs, const int64_t* ys)
{
    for (int i = 0; i < 3; ++i)
        if (xs[i] < -kCoordLimit || xs[i] > kCoordLimit || ys[i] < -kCoordLimit ||
            ys[i] > kCoordLimit)
            return false;
    return true;
}

void clear_pending()
{
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

// Native pass, then the high-resolution and wide passes with their own vertex mapping. Colours,
// texture coordinates and weights are the same in every pass.
template <class Shader>
void draw_passes(const int64_t* nx, const int64_t* ny, Shader& sh)
{
    walk_triangle(surface_native(), nx, ny, sh);

    SwSurface surf;
    int64_t xs[3], ys[3];
    if (surface_hires(&surf)) {
        const int s = surf.scale;
        for (int i = 0; i < 3; ++i) {
            xs[i] = g_precise_valid ? subpixel_round(s, g_precise_x16[i]) : s * nx[i];
            ys[i] = g_precise_valid ? subpixel_round(s, g_precise_y16[i]) : s * ny[i];
        }
        if (coords_in_range(xs, ys))
            walk_triangle(surf, xs, ys, sh);
    }
    if (surface_wide(&surf)) {
        const int s = surf.scale;
        const int64_t d = wide_shift();
        float k = 1.0f, c = 0.0f;
        const bool stretch = !g_precise_valid && backdrop_stretch(&k, &c);
        bool in_range = true;
        for (int i = 0; i < 3; ++i) {
            if (g_precise_valid) {
                xs[i] = subpixel_round(s, g_precise_x16[i]) + s * d;
                ys[i] = subpixel_round(s, g_precise_y16[i]);
            } else {
                // A stretched x can be anything under hostile settings: bound it before scaling.
                const int64_t x = (stretch ? backdrop_stretch_x(nx[i], k, c) : nx[i]) + d;
                in_range = in_range && x >= -kCoordLimit && x <= kCoordLimit;
                xs[i] = in_range ? s * x : 0;
                ys[i] = s * ny[i];
            }
        }
        if (in_range && coords_in_range(xs, ys))
            walk_triangle(surf, xs, ys, sh);
    }
}

// Common entry checks; false when nothing is to be drawn.
bool triangle_accepted(const int64_t* nx, const int64_t* ny)
{
    return g_vram != nullptr && coords_in_range(nx, ny);
}

bool zero_area(const int64_t* x, const int64_t* y)
{
    return (x[1] - x[0]) * (y[2] - y[0]) == (x[2] - x[0]) * (y[1] - y[0]);
}

void unpack15(uint16_t c, int* out)
{
    out[0] = c & 31;
    out[1] = (c >> 5) & 31;
    out[2] = (c >> 10) & 31;
}

template <class Int>
void draw_textured(const int64_t* nx, const int64_t* ny, const Int* us, const Int* vs,
                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage, TextureShader& sh)
{
    if (zero_area(nx, ny))
        return;
    if (g_texture_filter) {
        int lim[4];
        sw_tri_uv_limits(int(nx[0]), int(ny[0]), us[0], vs[0], int(nx[1]), int(ny[1]), us[1], vs[1],
                         int(nx[2]), int(ny[2]), us[2], vs[2], g_perspective_valid, lim);
        for (int i = 0; i < 4; ++i)
            g_uv_lim[i] = lim[i];
    }
    sh.tex = tex_sampler(texpage, clut_x, clut_y);
    sh.perspective = g_perspective_valid != 0;
    sh.filter = g_texture_filter != 0;
    for (int i = 0; i < 3; ++i) {
        sh.u[i] = float(us[i]);
        sh.v[i] = float(vs[i]);
        sh.q[i] = g_perspective_q[i];
        sh.uq[i] = sh.u[i] * sh.q[i];
        sh.vq[i] = sh.v[i] * sh.q[i];
    }
    draw_passes(nx, ny, sh);
}

}  // namespace

extern "C" {

void sw_tri_uv_limits(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                      int u2, int v2, int perspective, int out[4])
{
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // 128-bit products: the entry point is public and its arguments unbounded.
    using I = __int128;
    const I a = I(int64_t(y2) - y0) * (int64_t(x1) - x0) + I(int64_t(x0) - x2) * (int64_t(y1) - y0);
    for (int axis = 0; axis < 2; ++axis) {
        const int* c = axis == 0 ? us : vs;
        int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
        if (!perspective && a != 0) {
            const I nx = I(c[0]) * (int64_t(y1) - y2) + I(c[1]) * (int64_t(y2) - y0) +
                         I(c[2]) * (int64_t(y0) - y1);
            const I ny = I(c[0]) * (int64_t(x2) - x1) + I(c[1]) * (int64_t(x0) - x2) +
                         I(c[2]) * (int64_t(x1) - x0);
            I g = nx == 0 ? ny : ny == 0 ? nx : 0;
            if (a < 0)
                g = -g;
            if (lo < hi && g > 0)
                --hi;
            if (lo < hi && g < 0)
                ++lo;
        }
        uv_axis_wrap(lo, hi, &out[axis], &out[axis + 2]);
    }
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    const int64_t nx[3] = {x0, x1, x2}, ny[3] = {y0, y1, y2};
    if (triangle_accepted(nx, ny)) {
        FlatShader sh{colour};
        draw_passes(nx, ny, sh);
    }
    clear_pending();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2)
{
    const int64_t nx[3] = {x0, x1, x2}, ny[3] = {y0, y1, y2};
    if (triangle_accepted(nx, ny)) {
        GouraudShader sh;
        unpack15(c0, sh.col[0]);
        unpack15(c1, sh.col[1]);
        unpack15(c2, sh.col[2]);
        draw_passes(nx, ny, sh);
    }
    clear_pending();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage)
{
    const int64_t nx[3] = {x0, x1, x2}, ny[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (triangle_accepted(nx, ny)) {
        TextureShader sh{};
        sh.shaded = false;
        sh.raw = g_raw_texture != 0;
        sh.mod_r = g_mod_r;
        sh.mod_g = g_mod_g;
        sh.mod_b = g_mod_b;
        draw_textured(nx, ny, us, vs, clut_x, clut_y, texpage, sh);
    }
    clear_pending();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage, int raw)
{
    const int64_t nx[3] = {x0, x1, x2}, ny[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (triangle_accepted(nx, ny)) {
        TextureShader sh{};
        sh.shaded = true;
        sh.raw = raw != 0;
        const uint32_t cs[3] = {c0, c1, c2};
        for (int i = 0; i < 3; ++i) {
            sh.col[i][0] = float((cs[i] >> 3) & 31);
            sh.col[i][1] = float((cs[i] >> 11) & 31);
            sh.col[i][2] = float((cs[i] >> 19) & 31);
        }
        draw_textured(nx, ny, us, vs, clut_x, clut_y, texpage, sh);
    }
    clear_pending();
}

}  // extern "C"
