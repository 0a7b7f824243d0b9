// Single-pixel access, block transfers between VRAM and caller buffers, and 15-bit scan-out. The
// high-resolution mirror is kept in step by replicating each written pixel into its s x s block.
#include <algorithm>
#include <climits>
#include <cstring>

#include "psx/gpu_vram_dirty.h"
#include "sw_state.h"

using namespace sw;

namespace {

// Moves 16-bit pixels between caller buffers and g_vram, singly or as blocks, and converts them
// through scanout_pixel into 32-bit rows for display. Coordinates past an edge wrap round, so a
// block may start anywhere. Writes go to g_vram, to the mirror g_hr if there is one, and to the
// dirty-row tracking. Hires display reads g_hr when it exists and the scale is above 1, and
// otherwise falls back to g_vram.
inline int wrap_x(int64_t x) { return int(x & (kVramW - 1)); }
// The mask also wraps negatives because the height is a power of two: with 512 rows, -1 becomes
// 511 and 512 becomes 0.
inline int wrap_y(int64_t y) { return int(y & (kVramH - 1)); }
// The second step is needed because % keeps the sign of v: for v = -3 and m = 1536 the first
// remainder is -3, and adding m gives 1533. Unlike a mask it works for sizes that are not powers
// of two.
inline int64_t wrap(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// At scale 2, pixel (5, 3) fills columns 10 and 11 of rows 6 and 7. Needs g_hr set and x, y
// already wrapped, since % would leave a negative index negative.
void hr_block(int x, int y, uint16_t pixel)
{
    const int s = g_scale;
    for (int k = 0; k < s; ++k) {
        uint16_t* row = g_hr + size_t((y * s + k) % g_hr_h) * size_t(g_hr_w);
        for (int m = 0; m < s; ++m)
            row[(x * s + m) % g_hr_w] = pixel;
    }
}

void hr_rebuild_from_vram()
{
    const int s = g_scale;
    for (int y = 0; y < kVramH; ++y) {
        uint16_t* first = g_hr + size_t(y * s) * size_t(g_hr_w);
        const uint16_t* src = g_vram + size_t(y) * kVramW;
        for (int x = 0; x < kVramW; ++x)
            std::fill(first + x * s, first + x * s + s, src[x]);
        // The first row of the group is complete by now, so the other s - 1 rows are plain copies
        // of it.
        for (int k = 1; k < s; ++k)
            std::memcpy(first + size_t(k) * size_t(g_hr_w), first, size_t(g_hr_w) * sizeof(uint16_t));
    }
}

int pixel_count(int64_t w, int64_t h) { return int(std::min<int64_t>(w * h, INT_MAX)); }

// The pitch counts bytes, not pixels, hence the step through a byte pointer.
inline uint32_t* out_row(uint32_t* out, int pitch, int64_t i)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + i * int64_t(pitch));
}

}  // namespace

extern "C" {

void sw_vram_write(int x, int y, uint16_t pixel)
{
    if (!g_vram)
        return;
    const int wx = wrap_x(x), wy = wrap_y(y);
    g_vram[size_t(wy) * kVramW + size_t(wx)] = pixel;
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(uint32_t(wy));
    if (g_hr)
        hr_block(wx, wy, pixel);
}

uint16_t sw_vram_read(int x, int y)
{
    return g_vram ? g_vram[size_t(wrap_y(y)) * kVramW + size_t(wrap_x(x))] : 0;
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src)
{
    if (w <= 0 || h <= 0 || !src || !g_vram)
        return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(g_vram, src, size_t(kVramW) * kVramH * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale >= 2)
            hr_rebuild_from_vram();
        return;
    }
    const int x0 = wrap_x(x), y0 = wrap_y(y);
    // Whole rows can be copied only if the block crosses no edge and no mirror needs its pixels
    // replicated. At x0 = 1000 a width of 64 ends at 1064, past 1024, and takes the loop below.
    // The sums are 64-bit so that a huge w or h cannot overflow.
    if (!g_hr && y0 + int64_t(h) <= kVramH && x0 + int64_t(w) <= kVramW) {
        for (int j = 0; j < h; ++j)
            std::memcpy(g_vram + size_t(y0 + j) * kVramW + size_t(x0), src + size_t(j) * size_t(w),
                        size_t(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    // Later pixels overwrite earlier ones on wrapping, so only the last 512 rows and the last
    // 1024 pixels of a row can survive: skipping the rest draws the same picture in bounded time.
    for (int64_t j = std::max<int64_t>(0, int64_t(h) - kVramH); j < h; ++j) {
        const int row = wrap_y(y0 + j);
        uint16_t* dst = g_vram + size_t(row) * kVramW;
        // The source is tightly packed, w pixels a row, and is indexed by the unwrapped j: with h
        // = 600 the loop starts at source row 88.
        const uint16_t* in = src + size_t(j) * size_t(w);
        for (int64_t i = std::max<int64_t>(0, int64_t(w) - kVramW); i < w; ++i) {
            const int col = wrap_x(x0 + i);
            dst[col] = in[i];
            if (g_hr)
                hr_block(col, row, in[i]);
        }
        if (g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(uint32_t(row));
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst)
{
    if (w <= 0 || h <= 0 || !dst || !g_vram)
        return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(dst, g_vram, size_t(kVramW) * kVramH * sizeof(uint16_t));
        return;
    }
    const int x0 = wrap_x(x), y0 = wrap_y(y);
    if (y0 + int64_t(h) <= kVramH && x0 + int64_t(w) <= kVramW) {
        for (int j = 0; j < h; ++j)
            std::memcpy(dst + size_t(j) * size_t(w), g_vram + size_t(y0 + j) * kVramW + size_t(x0),
                        size_t(w) * sizeof(uint16_t));
        return;
    }
    // No rows or pixels are skipped here, unlike in the transfer in: each one has its own place in
    // dst, even when the same VRAM pixel is read twice.
    for (int64_t j = 0; j < h; ++j) {
        const uint16_t* src = g_vram + size_t(wrap_y(y0 + j)) * kVramW;
        for (int64_t i = 0; i < w; ++i)
            dst[size_t(j) * size_t(w) + size_t(i)] = src[wrap_x(x0 + i)];
    }
}

int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || !out || !g_vram)
        return 0;
    for (int64_t i = 0; i < h; ++i) {
        const uint16_t* src = g_vram + size_t(wrap_y(int64_t(y) + i)) * kVramW;
        uint32_t* dst = out_row(out, pitch, i);
        for (int64_t j = 0; j < w; ++j)
            dst[j] = scanout_pixel(src[wrap_x(int64_t(x) + j)]);
    }
    return pixel_count(w, h);
}

int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    if (!g_hr || g_scale <= 1)
        return sw_render_display(out, pitch, x, y, w, h);
    // The output grows by s both ways, so the caller's buffer and pitch must allow for it: 320 x
    // 240 at scale 2 writes 640 x 480 and returns 307200.
    const int64_t s = g_scale, ws = int64_t(w) * s, hs = int64_t(h) * s;
    if (ws <= 0 || hs <= 0 || !out)
        return 0;
    for (int64_t i = 0; i < hs; ++i) {
        const uint16_t* src = g_hr + size_t(wrap(int64_t(y) * s + i, g_hr_h)) * size_t(g_hr_w);
        uint32_t* dst = out_row(out, pitch, i);
        for (int64_t j = 0; j < ws; ++j)
            dst[j] = scanout_pixel(src[wrap(int64_t(x) * s + j, g_hr_w)]);
    }
    return pixel_count(ws, hs);
}

}  // extern "C"
