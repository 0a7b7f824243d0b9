// Software rectangles, sprites, lines, fill and VRAM copy.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "psx/gpu_vram_dirty.h"
#include "sw_state.h"

using namespace sw;

namespace {

// Lines step once per pixel of their longer axis; legal end points (16-bit x with the drawing
// offset) stay far below this, hostile ones would loop for billions of steps.
constexpr int64_t kLineCoordLimit = int64_t(1) << 17;

// Both ends are inclusive, so a span is empty when first is greater than last.
struct Span {
    int64_t first, last;
};

// Start -4 with length 10 against limits 0..1023 gives 0..5. The sum is taken in 64 bits, so a
// scaled start and length cannot overflow here.
inline Span clip_range(int64_t start, int64_t len, int lo, int hi)
{
    return Span{std::max<int64_t>(start, lo), std::min<int64_t>(start + len - 1, hi)};
}

// Filtered or nearest texel for the rectangle cores; (fu, fv) are the float texel coordinates
// before the bias, (iu, iv) the truncated ones.
inline uint16_t rect_texel(const TexSampler& t, bool filter, float bias, int64_t iu, int64_t iv,
                           float fu, float fv)
{
    // The nearest path wraps by masking, so texel 256 reads 0 and -1 reads 255. The bilinear path
    // gets unwrapped floats and does its own wrapping and limiting.
    return filter ? tex_fetch_bilinear(t, fu + bias, fv + bias) : tex_fetch(t, int(iu & 255), int(iv & 255));
}

// The wide pass's horizontal extent of a rectangle (left, width in wide-surface pixels).
struct WideExtent {
    bool ok;
    int64_t left, width;
};

// Both edges are mapped and the width is their difference, so rectangles that share a native edge
// still meet after the stretch has rounded them. Without a stretch, x 10, w 20, shift 53 and scale
// 2 give left 126 and width 40.
WideExtent wide_extent_stretched(int64_t x, int64_t w, int s)
{
    const int64_t d = wide_shift();
    float k, c;
    int64_t l = x, r = x + w;
    if (backdrop_stretch(&k, &c)) {
        l = backdrop_stretch_x(l, k, c);
        r = backdrop_stretch_x(r, k, c);
    }
    // The stretch can move an edge outside the range the caller already tested, so the edges are
    // tested again before they are scaled.
    if (!in_limit(l) || !in_limit(r))
        return {false, 0, 0};
    return {true, s * (l + d), s * (r - l)};
}

// Keeps every value within 2^28 either way, so the later products with a scale of at most 4 stay
// far inside 64 bits.
bool rect_in_limit(int64_t x, int64_t y, int64_t w, int64_t h)
{
    return in_limit(x) && in_limit(y) && in_limit(w) && in_limit(h);
}

}  // namespace

namespace sw {

// Coordinates are already in surface pixels. The surface's clip rectangle lies inside its memory,
// so once the spans are clipped the loops need no bounds test.
void raster_flat_rect(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h,
                      uint16_t colour)
{
    if (w <= 0 || h <= 0)
        return;
    const Span rows = clip_range(y, h, s.clip_y1, s.clip_y2);
    const Span cols = clip_range(x, w, s.clip_x1, s.clip_x2);
    // An empty row span ends the outer loop by itself. This test saves walking rows that have no
    // column to draw.
    if (cols.first > cols.last)
        return;
    const PixelWriter pw = pixel_writer(s);
    for (int64_t py = rows.first; py <= rows.last; ++py) {
        uint16_t* row = s.pixels + size_t(py) * size_t(s.width);
        bool wrote = false;
        for (int64_t px = cols.first; px <= cols.last; ++px)
            wrote |= put_untextured(pw, row + px, colour);
        // The mask test can refuse every pixel of a row, so a row is reported only when something
        // was stored. Mirror surfaces never report, because report_dirty needs the bound VRAM.
        if (wrote && pw.report_dirty)
            gpu_vram_dirty_mark_row_impl(uint32_t(py));
    }
}

// Texel positions count from the unclipped corner, so cutting off the left or top does not shift
// the picture. With scale 2, v 16 and y -6, the first visible row 0 has i = 6 and reads texel row
// 19.
void raster_textured_rect(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h, int u,
                          int v, const TexSampler& t)
{
    if (w <= 0 || h <= 0)
        return;
    const Span rows = clip_range(y, h, s.clip_y1, s.clip_y2);
    const Span cols = clip_range(x, w, s.clip_x1, s.clip_x2);
    if (cols.first > cols.last)
        return;
    const PixelWriter pw = pixel_writer(s);
    // The scale is a divisor below, so it is held to at least 1.
    const int scale = std::max(s.scale, 1);
    const bool filter = g_texture_filter != 0, raw = g_raw_texture != 0;
    const float bias = filter_bias(s.scale);
    for (int64_t py = rows.first; py <= rows.last; ++py) {
        const int64_t i = py - y;
        const int64_t tv = v + i / scale;
        // Keeps the part between texels that the integer division above drops: at scale 2, row 7
        // lies at v + 3.5. Only the filtered path uses it.
        const float fv = float(i) / float(scale) + float(v);
        uint16_t* row = s.pixels + size_t(py) * size_t(s.width);
        bool wrote = false;
        for (int64_t px = cols.first; px <= cols.last; ++px) {
            const int64_t j = px - x;
            const uint16_t texel = rect_texel(t, filter, bias, u + j / scale, tv,
                                              float(j) / float(scale) + float(u), fv);
            wrote |= put_textured(pw, row + px, texel, g_mod_r, g_mod_g, g_mod_b, raw);
        }
        if (wrote && pw.report_dirty)
            gpu_vram_dirty_mark_row_impl(uint32_t(py));
    }
}

// Spreads the texel range over the whole target size, so the ratio need not be a whole number. A
// u1 below u0 mirrors the image. With u 0..64 over 128 pixels, the last pixel has j = 127 and
// reads texel 63, so u1 itself is not sampled.
void raster_textured_rect_scaled(const SwSurface& s, int64_t x, int64_t y, int64_t w, int64_t h,
                                 int u0, int v0, int u1, int v1, const TexSampler& t)
{
    if (w <= 0 || h <= 0)
        return;
    const Span rows = clip_range(y, h, s.clip_y1, s.clip_y2);
    const Span cols = clip_range(x, w, s.clip_x1, s.clip_x2);
    if (cols.first > cols.last)
        return;
    const PixelWriter pw = pixel_writer(s);
    const bool filter = g_texture_filter != 0, raw = g_raw_texture != 0;
    const float bias = filter_bias(s.scale);
    const int64_t du = int64_t(u1) - u0, dv = int64_t(v1) - v0;
    for (int64_t py = rows.first; py <= rows.last; ++py) {
        const int64_t i = py - y;
        // Multiplying before dividing keeps the fraction until the last step. The division
        // truncates towards zero, for mirrored ranges too.
        const int64_t tv = v0 + (i * dv) / h;
        const float fv = float(i) * float(dv) / float(h) + float(v0);
        uint16_t* row = s.pixels + size_t(py) * size_t(s.width);
        bool wrote = false;
        for (int64_t px = cols.first; px <= cols.last; ++px) {
            const int64_t j = px - x;
            const uint16_t texel = rect_texel(t, filter, bias, u0 + (j * du) / w, tv,
                                              float(j) * float(du) / float(w) + float(u0), fv);
            wrote |= put_textured(pw, row + px, texel, g_mod_r, g_mod_g, g_mod_b, raw);
        }
        if (wrote && pw.report_dirty)
            gpu_vram_dirty_mark_row_impl(uint32_t(py));
    }
}

}  // namespace sw

namespace {

// Native, high-resolution and wide pass of a line point.
struct LinePlotter {
    SwSurface native;
    bool has_hr, has_wide;
    SwSurface hr, wide;
    PixelWriter native_w, hr_w, wide_w;
    // Native to wide shift, read once so that the whole line uses the same value.
    int64_t d;

    // Takes the surfaces and write rules once per line. hr_w and wide_w are filled in only when
    // their flag is true, so plot() has to test the flag before using them.
    LinePlotter()
    {
        native = surface_native();
        native_w = pixel_writer(native);
        has_hr = surface_hires(&hr);
        has_wide = surface_wide(&wide);
        if (has_hr)
            hr_w = pixel_writer(hr);
        if (has_wide)
            wide_w = pixel_writer(wide);
        d = wide_shift();
    }

    // Draws one native pixel as a scale x scale square, clipped to the mirror's own rectangle. The
    // mask test runs on each mirror pixel. Nothing is marked dirty, as this memory is not VRAM.
    static void block(const SwSurface& s, const PixelWriter& w, int64_t x0, int64_t y0,
                      uint16_t colour)
    {
        const int n = s.scale;
        for (int64_t y = std::max<int64_t>(y0, s.clip_y1); y <= std::min<int64_t>(y0 + n - 1, s.clip_y2); ++y)
            for (int64_t x = std::max<int64_t>(x0, s.clip_x1); x <= std::min<int64_t>(x0 + n - 1, s.clip_x2); ++x)
                put_untextured(w, s.pixels + size_t(y) * size_t(s.width) + size_t(x), colour);
    }

    // Takes native coordinates, which may lie outside the native clip rectangle. Such a point can
    // still be visible in the wide margins: x -10 with a shift of 53 lands in wide column 43,
    // before scaling.
    void plot(int64_t x, int64_t y, uint16_t colour) const
    {
        if (x >= native.clip_x1 && x <= native.clip_x2 && y >= native.clip_y1 && y <= native.clip_y2) {
            if (put_untextured(native_w, native.pixels + size_t(y) * kVramW + size_t(x), colour) &&
                native_w.report_dirty)
                gpu_vram_dirty_mark_row_impl(uint32_t(y));
        }
        // The mirrors get their block whether or not the native pixel was drawn.
        if (has_hr)
            block(hr, hr_w, hr.scale * x, hr.scale * y, colour);
        if (has_wide)
            block(wide, wide_w, wide.scale * (x + d), wide.scale * y, colour);
    }
};

// Draws both end points and passes colour_at the step number, counted from 0 and including steps
// that are clipped away. From (0,0) to (4,2) it plots (0,0), (1,1), (2,1), (3,2), (4,2). A line
// with any coordinate beyond the limit is dropped whole, not clipped.
template <class ColourAt>
void bresenham(int x0, int y0, int x1, int y1, ColourAt colour_at)
{
    if (!sw::g_vram)
        return;
    for (int64_t c : {x0, y0, x1, y1})
        if (c < -kLineCoordLimit || c > kLineCoordLimit)
            return;
    const LinePlotter plot;
    const int64_t dx = std::abs(int64_t(x1) - x0), dy = std::abs(int64_t(y1) - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx - dy, x = x0, y = y0;
    for (int64_t k = 0;; ++k) {
        plot.plot(x, y, colour_at(k));
        // Tested after plotting, so a line whose ends coincide still draws one pixel.
        if (x == x1 && y == y1)
            break;
        // Taken once, before either test: the first branch changes err, and the second must still
        // judge the old value.
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The VRAM sizes are powers of two, so the mask wraps negative values as well: -1 becomes column
// 1023.
inline int wrap_x(int64_t x) { return int(x & (kVramW - 1)); }
inline int wrap_y(int64_t y) { return int(y & (kVramH - 1)); }

}  // namespace

extern "C" {

// Draws the same rectangle up to three times: at native size, scaled into the high-resolution
// mirror, and shifted or stretched into the wide surface. Each pass clips for itself, so a
// rectangle outside the native area can still appear in the wide one.
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (!g_vram || w <= 0 || h <= 0 || !rect_in_limit(x, y, w, h))
        return;
    raster_flat_rect(surface_native(), x, y, w, h, colour);
    SwSurface surf;
    if (surface_hires(&surf)) {
        const int s = surf.scale;
        raster_flat_rect(surf, int64_t(s) * x, int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, colour);
    }
    if (surface_wide(&surf)) {
        const int s = surf.scale;
        // Width of the picture without its two margins: a wide width of 426 with an offset of 53
        // leaves 320.
        const int64_t picture = int64_t(g_wide_w) - 2 * int64_t(g_wide_off);
        WideExtent e;
        // A rectangle spanning the whole 4:3 picture (a full-screen background) covers the margins.
        if (x <= g_wide_cur_base && int64_t(x) + w - g_wide_cur_base >= picture && picture > 0)
            e = {true, 0, int64_t(s) * g_wide_w};
        else
            e = wide_extent_stretched(x, w, s);
        if (e.ok)
            raster_flat_rect(surf, e.left, int64_t(s) * y, e.width, int64_t(s) * h, colour);
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage)
{
    if (!g_vram || !rect_in_limit(x, y, w, h))
        return;
    // Must come before tex_sampler(), which copies the limits into the sampler. Nearest sampling
    // does not read them, so they are left alone when the filter is off.
    if (g_texture_filter)
        set_rect_uv_limits(u, int64_t(u) + w, v, int64_t(v) + h);
    // Tested after the limits are stored, so an empty rectangle still updates g_uv_lim while the
    // filter is on.
    if (w <= 0 || h <= 0)
        return;
    const TexSampler t = tex_sampler(texpage, clut_x, clut_y);
    raster_textured_rect(surface_native(), x, y, w, h, u, v, t);
    SwSurface surf;
    if (surface_hires(&surf)) {
        const int64_t s = surf.scale;
        raster_textured_rect(surf, s * x, s * y, s * w, s * h, u, v, t);
    }
    if (surface_wide(&surf)) {
        const int64_t s = surf.scale;
        float k, c;
        // A stretched width is generally no multiple of the scale, so the core that maps a texel
        // range onto any width is needed. Without a stretch, a shift is enough and each texel
        // keeps its scale x scale block.
        if (backdrop_stretch(&k, &c)) {
            const WideExtent e = wide_extent_stretched(x, w, surf.scale);
            if (e.ok)
                raster_textured_rect_scaled(surf, e.left, s * y, e.width, s * h, u, v,
                                            int(int64_t(u) + w), int(int64_t(v) + h), t);
        } else {
            raster_textured_rect(surf, s * (x + wide_shift()), s * y, s * w, s * h, u, v, t);
        }
    }
}

// The same three passes for a texel range that is resized to w x h. The wide pass uses the scaled
// core with or without a stretch, since only the left edge and width differ.
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (!g_vram || w <= 0 || h <= 0 || !rect_in_limit(x, y, w, h))
        return;
    if (g_texture_filter)
        set_rect_uv_limits(u0, u1, v0, v1);
    const TexSampler t = tex_sampler(texpage, clut_x, clut_y);
    raster_textured_rect_scaled(surface_native(), x, y, w, h, u0, v0, u1, v1, t);
    SwSurface surf;
    if (surface_hires(&surf)) {
        const int64_t s = surf.scale;
        raster_textured_rect_scaled(surf, s * x, s * y, s * w, s * h, u0, v0, u1, v1, t);
    }
    if (surface_wide(&surf)) {
        const WideExtent e = wide_extent_stretched(x, w, surf.scale);
        if (e.ok)
            raster_textured_rect_scaled(surf, e.left, int64_t(surf.scale) * y, e.width,
                                        int64_t(surf.scale) * h, u0, v0, u1, v1, t);
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    bresenham(x0, y0, x1, y1, [colour](int64_t) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    // Equals the number of steps bresenham() takes, so the last point has k = n and gets exactly
    // c1. The minimum of 1 prevents a division by zero when both ends coincide.
    const int64_t n = std::max<int64_t>(
        {std::abs(int64_t(x1) - x0), std::abs(int64_t(y1) - y0), int64_t(1)});
    const int a[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int b[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    // Interpolates each 5-bit channel from the start colour, so no rounding error builds up. A
    // channel going from 0 to 31 over four steps gives 0, 7, 15, 23, 31. Bit 15 of both colours is
    // dropped.
    bresenham(x0, y0, x1, y1, [&](int64_t k) {
        int ch[3];
        for (int i = 0; i < 3; ++i)
            ch[i] = int(a[i] + (k * (b[i] - a[i])) / n);
        return uint16_t(ch[0] | (ch[1] << 5) | (ch[2] << 10));
    });
}

namespace {

// n pixels from p on, eight at a store.
void fill_run(uint16_t* p, int n, uint16_t colour)
{
    // The multiplication repeats the colour in all four 16-bit lanes without carries: 0x1234
    // becomes 0x1234123412341234.
    const uint64_t four = uint64_t(colour) * 0x0001000100010001ull;
    const uint64_t eight[2] = {four, four};
    int i = 0;
    // memcpy puts no alignment demand on p, which may start at any column. The loop below writes
    // the remaining 0 to 7 pixels.
    for (; i + 8 <= n; i += 8)
        std::memcpy(p + i, eight, sizeof eight);
    for (; i < n; ++i)
        p[i] = colour;
}

// n pixels of a row of width columns from column first on, wrapping to column 0.
void fill_wrapped(uint16_t* row, int width, int first, int n, uint16_t colour)
{
    // Expects first in 0..width-1. With width 1024, first 1000 and n 100 it writes 24 pixels at
    // the end of the row, then 76 from column 0.
    while (n > 0) {
        const int run = std::min(n, width - first);
        fill_run(row + first, run, colour);
        n -= run;
        first = 0;
    }
}

}  // namespace

// Writes straight to memory: the draw area, mask bits and blending play no part, and the colour is
// stored with its bit 15 as given. The rectangle wraps at both VRAM edges. The wide surface is not
// touched.
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (!g_vram || w <= 0 || h <= 0)
        return;
    // Wrapping makes anything wider or taller than VRAM the same as VRAM itself.
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int x0 = wrap_x(x), y0 = wrap_y(y);
    for (int i = 0; i < h; ++i)
        fill_wrapped(g_vram + size_t(wrap_y(y0 + i)) * kVramW, kVramW, x0, w, colour);
    // Passes the wrapped origin with the full size, so the rectangle can extend past the edge: x0
    // 1000 with w 100 goes beyond column 1023.
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    // Repeats the fill in the mirror with everything multiplied by the scale. A modulo is used
    // here because a width such as 3 x 1024 is no power of two and cannot be wrapped with a mask.
    if (g_hr) {
        const int s = g_scale;
        for (int i = 0; i < s * h; ++i)
            fill_wrapped(g_hr + size_t((y0 * s + i) % g_hr_h) * size_t(g_hr_w), g_hr_w, (x0 * s) % g_hr_w, s * w,
                         colour);
    }
}

// Copies row by row from the top. Each row is read completely before it is written, so overlap
// within a row does no harm. Later rows do see what earlier ones wrote: with the target one row
// below the source, the first row is repeated downwards. The draw area is ignored, but the mask
// bits apply.
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    if (!g_vram || w <= 0 || h <= 0)
        return;
    // The row buffer holds one VRAM row; wider copies only repeat the same columns.
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int s = g_scale;
    uint16_t* staging = nullptr;
    // Room for one native row in the mirror, which is s rows of s * w pixels. When it stays null,
    // the copy runs on native VRAM alone.
    if (g_hr)
        staging = static_cast<uint16_t*>(std::malloc(size_t(s) * size_t(s) * size_t(w) * sizeof(uint16_t)));
    const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
    const bool check = g_mask_check_bit != 0;
    uint16_t line[kVramW];
    for (int i = 0; i < h; ++i) {
        // Widened before adding, so the row sum cannot overflow int before it is wrapped.
        const int src_row = wrap_y(int64_t(src_y) + i), dst_row = wrap_y(int64_t(dst_y) + i);
        const uint16_t* src = g_vram + size_t(src_row) * kVramW;
        for (int j = 0; j < w; ++j)
            line[j] = src[wrap_x(int64_t(src_x) + j)];
        // The mirror's source rows are buffered before any target pixel is written, for the same
        // overlap reason as line[].
        if (staging)
            for (int k = 0; k < s; ++k) {
                const uint16_t* hr_row = g_hr + size_t((src_row * s + k) % g_hr_h) * size_t(g_hr_w);
                for (int j = 0; j < w; ++j)
                    for (int m = 0; m < s; ++m)
                        staging[size_t(k) * size_t(s * w) + size_t(j * s + m)] =
                            hr_row[(wrap_x(int64_t(src_x) + j) * s + m) % g_hr_w];
            }
        uint16_t* dst = g_vram + size_t(dst_row) * kVramW;
        for (int j = 0; j < w; ++j) {
            const int col = wrap_x(int64_t(dst_x) + j);
            // The native pixel's bit 15 decides for its whole mirror block, so both copies skip
            // the same places.
            if (check && (dst[col] & 0x8000))
                continue;
            dst[col] = uint16_t(line[j] | set);
            if (staging)
                for (int k = 0; k < s; ++k) {
                    uint16_t* hr_row = g_hr + size_t((dst_row * s + k) % g_hr_h) * size_t(g_hr_w);
                    for (int m = 0; m < s; ++m)
                        hr_row[(col * s + m) % g_hr_w] =
                            uint16_t(staging[size_t(k) * size_t(s * w) + size_t(j * s + m)] | set);
                }
        }
        // Marked once per row, even when the mask test has kept every pixel.
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(uint32_t(dst_row));
    }
    std::free(staging);
}

}  // extern "C"
