// The displayed picture as RGB for host-side readers (software present, screenshots, thumbnails,
// debug server): 15-bit pixels through the screen colour table, 24-bit pictures unpacked from
// VRAM's byte stream with the part no upload has reached yet blanked.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu_state.h"
#include "psx/color_lut.h"
#include "psx/gpu.h"

namespace {

// Turns displayed VRAM into RGB, either pixel by pixel or as whole rows and frames. 15-bit pixels
// go through a colour table built on first use and rebuilt after the screen kind changes; 24-bit
// pixels are read as three consecutive bytes of a VRAM row and bypass that table. Frame staging
// clears the output to black, copies the picture rows in and then blanks the right edge, using the
// upload extent that other GPU code maintains.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int kRowBytes = kGpuVramWidth * 2;

int s_screen_kind_cfg = SCREEN_RAW;
// Zero means the table is out of date. Once this is set, a null table means the raw picture, not a
// table still to be built.
uint8_t s_screen_lut_init = 0;
ColorLut* s_screen_lut = nullptr;

void rebuild_screen_lut()
{
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    int env_kind = 0;
    // The environment variable wins over the configured kind, but only if it names a known kind;
    // unset or unknown leaves kind alone. It is read again on each rebuild.
    if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &env_kind))
        kind = env_kind;
    if (kind == SCREEN_RAW)
        return;
    const ColorLutParams params = {kind, -1.0, 0};
    s_screen_lut = color_lut_create(&params);
    // A table that changes nothing costs a lookup per pixel for nothing.
    if (color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

// Even byte numbers are the low half of a VRAM word and odd ones the high half: k = 5 reads the
// upper byte of row[2].
inline uint8_t vram_byte(const uint16_t* row, int k) { return uint8_t(row[k >> 1] >> ((k & 1) * 8)); }

inline uint32_t argb(uint8_t r, uint8_t g, uint8_t b)
{
    return kOpaqueBlack | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

inline const uint16_t* vram_row(const uint16_t* v, uint32_t y)
{
    return v + size_t(y & (kGpuVramHeight - 1)) * kGpuVramWidth;
}

// Pixels of a 24-bit row that have been uploaded, from VRAM x on, at most limit.
int uploaded_pixels(uint32_t x, int limit)
{
    const int x0 = int(x & (kGpuVramWidth - 1));
    if (s_d24_upload_x1 == 0 || s_d24_upload_x1 <= x0)
        return 0;
    // The extent is an exclusive column of 16-bit words, so an extent of 480 from x 0 is 960
    // bytes, or 320 whole pixels. A trailing part of a pixel is dropped.
    const int bytes = 2 * (s_d24_upload_x1 - x0);
    return bytes >= 3 ? std::min(bytes / 3, limit) : 0;
}

}  // namespace

extern "C" {

void gpu_set_screen_kind(uint32_t kind)
{
    const int k = kind > SCREEN_TRINITRON ? SCREEN_RAW : int(kind);
    if (k != s_screen_kind_cfg) {
        s_screen_kind_cfg = k;
        // Marks the table stale without building it; the next 15-bit pixel does that work.
        s_screen_lut_init = 0;
    }
}

int screen_kind_from_name(const char* name, int* kind)
{
    // The position in this list is the kind returned, so the order must match the SCREEN_
    // constants. Matching is exact, and a failed lookup leaves *kind untouched.
    static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind)
        return 0;
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(name, kNames[k]) == 0) {
            *kind = k;
            return 1;
        }
    return 0;
}

void gpu_display_pixel_rgb_in(const uint16_t* v, const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                              uint8_t* g, uint8_t* b)
{
    const uint16_t* row = vram_row(v, y + info->display_y);
    if (info->depth24) {
        // The start column wraps but the bytes after it do not: a pixel that would run past the
        // row comes out black. From column 0, x = 681 ends at byte 2045 and is read, while x = 682
        // would need byte 2048.
        const uint64_t k = 3 * uint64_t(x) + 2 * (info->display_x & (kGpuVramWidth - 1));
        if (k + 2 > kRowBytes - 1) {
            *r = *g = *b = 0;
            return;
        }
        *r = vram_byte(row, int(k));
        *g = vram_byte(row, int(k + 1));
        *b = vram_byte(row, int(k + 2));
        return;
    }
    const uint16_t c = row[(x + info->display_x) & (kGpuVramWidth - 1)];
    if (!s_screen_lut_init) {
        s_screen_lut_init = 1;
        rebuild_screen_lut();
    }
    // Without a table each 5-bit component is just shifted up, so full intensity 31 becomes 248,
    // and bit 15 of the pixel is masked away.
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, c, r, g, b);
        return;
    }
    *r = uint8_t(c << 3);
    *g = uint8_t((c >> 2) & 0xF8);
    *b = uint8_t((c >> 7) & 0xF8);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b)
{
    gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y)
{
    uint8_t r, g, b;
    gpu_display_pixel_rgb_in(vram, info, x, y, &r, &g, &b);
    return argb(r, g, b);
}

int gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count)
{
    const int start = int((2 * info->display_x) % kRowBytes);
    if (!out || count <= 0)
        return start;
    const uint16_t* src = vram_row(vram, uint32_t(row) + info->display_y);
    // A start of 2046 must keep n at 0. Division truncates toward zero, so (2045 - 2046) / 3 + 1
    // would give 1 and read beyond the row; a start of 0 gives 682.
    int n = 0;
    // Only whole pixels: the last one must end inside the row.
    if (start != kRowBytes - 2)
        n = std::min((kRowBytes - 3 - start) / 3 + 1, count);
    for (int i = 0; i < n; ++i) {
        const int k = start + 3 * i;
        out[i] = argb(vram_byte(src, k), vram_byte(src, k + 1), vram_byte(src, k + 2));
    }
    std::fill(out + n, out + count, kOpaqueBlack);
    return start;
}

int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int width, int trailing_margin)
{
    if (!out || !info || width <= 0 || info->frame_height == 0)
        return 0;
    const size_t lines = info->frame_height;
    // Lines above and below the picture are never written again, so this fill is what makes them
    // black. The buffer must hold frame_height lines of width pixels.
    std::fill(out, out + lines * size_t(width), kOpaqueBlack);
    if (info->frame_top >= info->frame_height)
        return 0;
    const int n = int(std::min(info->height, info->frame_height - info->frame_top));
    for (int j = 0; j < n; ++j)
        gpu_depth24_present_row(info, int(info->skip_rows) + j, out + (info->frame_top + size_t(j)) * size_t(width),
                                width);
    if (trailing_margin <= 0 || trailing_margin >= width || width < 8 || n <= 0)
        return n;
    const int limit = info->depth24 ? uploaded_pixels(info->display_x, width) : width;
    // The cut is the nearer of the upload extent and the fixed margin. With width 320 and margin
    // 8, 300 uploaded pixels blank from 300 on; an extent of 0 or of the full width leaves just
    // the margin, from 312 on.
    const int blank = (limit > 0 && limit < width) ? std::min(limit, width - trailing_margin) : width - trailing_margin;
    for (int j = 0; j < n; ++j) {
        uint32_t* line = out + (info->frame_top + size_t(j)) * size_t(width);
        std::fill(line + blank, line + width, kOpaqueBlack);
    }
    return n;
}

int gpu_depth24_rgb_limit(uint32_t x, int limit)
{
    if (limit == 0)
        return 0;
    // A 15-bit display has no upload extent to respect, so the limit comes back unchanged.
    if (!(display_depth & 1))
        return limit;
    return uploaded_pixels(x, limit);
}

}  // extern "C"
