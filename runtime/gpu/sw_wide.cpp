// Wide surfaces: up to four widescreen surfaces, one per displayed VRAM buffer (its key is the
// buffer's VRAM x), onto which every primitive is drawn a second time as its wide pass.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "sw_state.h"

namespace sw {

// Keeps a small table of surfaces found by key, allocated on first use and held until the width
// changes or wide_release_all runs. sw_wide_configure has to give a positive width first, because
// every lookup fails while g_wide_w is 0. sw_wide_set_target then points g_wide_cur at one
// surface, which feedback copies and emitted tiles draw into, while clears and display conversion
// pick theirs by key. A VRAM x lands in column g_scale * (x + g_wide_off + view_shift - key) of
// its surface.
uint16_t* g_wide_cur = nullptr;
int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
int view_shift = 0, view_pad_left = 0, view_pad_right = 0;

namespace {

constexpr int kSlots = 4;
// Widest surface configured from the display (display width plus both margins); anything wider
// is refused rather than allocated.
constexpr int kMaxWideWidth = 8192;

// A null pointer marks a free slot. The key is compared only when the pointer is set, so the -1 in
// an empty slot never matches.
uint16_t* g_wide_surf[kSlots] = {};
int g_wide_base[kSlots] = {-1, -1, -1, -1};
int view_enabled = 0;

// Sizes follow the current g_scale and are not stored per slot, so surfaces must be released
// before the scale changes, or row offsets would no longer fit the allocation.
int64_t surf_w() { return int64_t(g_scale) * g_wide_w; }
int64_t surf_h() { return int64_t(g_scale) * kVramH; }

uint16_t* wide_surf_for(int key, bool allocate)
{
    if (g_wide_w <= 0)
        return nullptr;
    for (int i = 0; i < kSlots; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == key)
            return g_wide_surf[i];
    if (!allocate || g_wide_w > kMaxWideWidth)
        return nullptr;
    for (int i = 0; i < kSlots; ++i)
        if (!g_wide_surf[i]) {
            // Zeroed memory matters: pixels not yet drawn read as 0, which sw_wide_feedback_rect
            // skips.
            g_wide_surf[i] = static_cast<uint16_t*>(
                std::calloc(size_t(surf_w()) * size_t(surf_h()), sizeof(uint16_t)));
            if (!g_wide_surf[i])
                return nullptr;
            // The key is stored only after the allocation succeeds, so a failed slot stays free
            // and a later call tries again.
            g_wide_base[i] = key;
            return g_wide_surf[i];
        }
    return nullptr;  // all four slots hold other keys: no eviction
}

// Rows s*y .. s*(y + h) - 1 of the surface, limited to the surface.
void clear_rows(uint16_t* surf, int y, int h, int64_t col0, int64_t col1, uint16_t colour)
{
    const int64_t s = g_scale;
    // At scale 2, y = -3 and h = 10 give rows 0 to 13. Columns are not limited here, so callers
    // must pass a range inside the surface.
    const int64_t r0 = std::max<int64_t>(s * y, 0), r1 = std::min<int64_t>(s * (int64_t(y) + h), surf_h());
    for (int64_t r = r0; r < r1; ++r)
        std::fill(surf + r * surf_w() + col0, surf + r * surf_w() + col1, colour);
}

void convert_rows(const uint16_t* surf, uint32_t* out, int64_t pitch_bytes, int64_t first_row,
                  int64_t rows)
{
    for (int64_t i = 0; i < rows; ++i) {
        // Rows outside the surface repeat the nearest edge row, so all requested output rows are
        // filled: at scale 1, a request for row 515 shows row 511.
        const int64_t r = std::clamp<int64_t>(first_row + i, 0, surf_h() - 1);
        const uint16_t* src = surf + r * surf_w();
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + i * pitch_bytes);
        for (int64_t j = 0; j < surf_w(); ++j)
            dst[j] = scanout_pixel(src[j]);
    }
}

}  // namespace

void wide_release_all()
{
    for (int i = 0; i < kSlots; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // g_wide_cur points into one of the freed slots, so it must be dropped too; drawing resumes
    // only after sw_wide_set_target is called again.
    g_wide_cur = nullptr;
}

}  // namespace sw

using namespace sw;

extern "C" {

void sw_wide_configure(int width, int margin)
{
    // With the width unchanged the surfaces keep their layout and contents, and only the margin
    // moves. A new width changes the row length, so everything is released below.
    if (width > 0 && width == g_wide_w) {
        g_wide_off = margin;
        return;
    }
    wide_release_all();
    g_wide_w = std::max(width, 0);
    g_wide_off = width > 0 ? margin : 0;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    view_enabled = enabled ? 1 : 0;
    // Zeroed when disabled, so the column formulas can add the shift without testing for it.
    view_shift = enabled ? shift : 0;
    view_pad_left = enabled ? pad_left : 0;
    view_pad_right = enabled ? pad_right : 0;
}

void* sw_wide_set_target(int key)
{
    // Null if no width is configured, the width is over the limit, all slots are taken or memory
    // runs out. The slot table keeps ownership, so the caller must not free the result.
    g_wide_cur = wide_surf_for(key, true);
    g_wide_cur_base = key;
    return g_wide_cur;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

void sw_wide_clear(int key, int y, int h, uint16_t colour)
{
    if (uint16_t* surf = wide_surf_for(key, true))
        clear_rows(surf, y, h, 0, surf_w(), colour);
}

void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides)
{
    uint16_t* surf = wide_surf_for(key, true);
    if (!surf)
        return;
    const int64_t m = int64_t(g_scale) * g_wide_off, w = surf_w();
    // Margins that meet in the middle would clear the whole picture, so nothing is done. With
    // width 400, margin 40 and scale 2, columns 0 to 79 and 720 to 799 are cleared.
    if (m <= 0 || 2 * m >= w)
        return;
    if (sides & 1)
        clear_rows(surf, y, h, 0, m, colour);
    if (sides & 2)
        clear_rows(surf, y, h, w - m, w, colour);
}

void sw_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                           int r, int g, int b, int raw, int semi_mode)
{
    if (g_wide_w <= 0 || !g_wide_cur || w <= 0 || h <= 0)
        return;
    // Looks up without allocating, as a new surface would hold nothing to copy.
    const uint16_t* src = wide_surf_for(src_key, false);
    if (!src || src == g_wide_cur)
        return;
    // The blend state is set before pixel_writer builds pw and put back after the loop, so no
    // return may be added in between. A negative semi_mode turns blending off.
    const int saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
    g_semi_trans_enabled = semi_mode >= 0;
    if (semi_mode >= 0)
        g_semi_trans_mode = semi_mode;
    SwSurface target;
    surface_wide(&target);
    const PixelWriter pw = pixel_writer(target);
    const int64_t s = g_scale;
    const int64_t src_row0 = s * src_y, dst_row0 = s * dst_y;
    // At scale 2, with src_x = 330, key 320, margin 40 and no shift, the first column is 2 * (330
    // + 40 - 320) = 100.
    const int64_t src_col0 = s * (int64_t(src_x) + g_wide_off + view_shift - src_key);
    const int64_t dst_col0 = s * (int64_t(dst_x) + view_shift + g_wide_off - g_wide_cur_base);
    // Offsets i, k inside the source surface and the target's clip; nothing else can be drawn.
    const int64_t i0 = std::max({int64_t(0), -src_row0, target.clip_y1 - dst_row0});
    // The clip's last row is inclusive, hence the + 1 for this exclusive end. If the ranges do not
    // overlap, i1 is not above i0 and the loop draws nothing.
    const int64_t i1 = std::min({s * h, surf_h() - src_row0, target.clip_y2 + 1 - dst_row0});
    const int64_t k0 = std::max({int64_t(0), -src_col0, target.clip_x1 - dst_col0});
    const int64_t k1 = std::min({s * w, surf_w() - src_col0, target.clip_x2 + 1 - dst_col0});
    const int mr = (r >> 3) & 31, mg = (g >> 3) & 31, mb = (b >> 3) & 31;
    for (int64_t i = i0; i < i1; ++i) {
        const int64_t in_row = (src_row0 + i) * surf_w() + src_col0;
        const int64_t out_row = (dst_row0 + i) * target.width + dst_col0;
        // A source pixel of 0 leaves the target as it is. The others get bit 15, which marks a
        // PlayStation texel as open to blending.
        for (int64_t k = k0; k < k1; ++k)
            if (const uint16_t p = src[in_row + k])
                put_textured(pw, target.pixels + out_row + k, uint16_t(p | 0x8000), mr, mg, mb,
                             raw != 0);
    }
    g_semi_trans_enabled = saved_enabled;
    g_semi_trans_mode = saved_mode;
}

int sw_render_wide_display(uint32_t* out, int pitch, int key, int y, int h)
{
    const uint16_t* surf = wide_surf_for(key, false);
    if (!surf || g_wide_w <= 0 || !out || h <= 0)
        return 0;
    const int64_t s = g_scale;
    convert_rows(surf, out, pitch, s * y, s * h);
    // Counts converted pixels: width 426 at scale 2 with h = 240 gives 852 * 480 = 408960.
    return int(std::min<int64_t>(surf_w() * s * h, INT32_MAX));
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* width_out, int* height_out, int key)
{
    const uint16_t* surf = wide_surf_for(key, false);
    // The capacity is in pixels, not bytes, and a buffer too small for the whole surface gets
    // nothing, with both size outputs left untouched.
    if (!surf || g_wide_w <= 0 || !out || capacity < surf_w() * surf_h())
        return 0;
    convert_rows(surf, out, surf_w() * int64_t(sizeof(uint32_t)), 0, surf_h());
    if (width_out)
        *width_out = int(surf_w());
    if (height_out)
        *height_out = int(surf_h());
    return int(surf_w() * surf_h());
}

int sw_wide_width(void) { return g_wide_w; }

void sw_wide_emit_tile(int y_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour, int semi, int mode, int raw)
{
    if (!g_wide_cur || !g_vram)
        return;
    // Each colour channel keeps its top five bits, red lowest: 0x808080 gives 16, 16, 16. These
    // globals stay set after the call.
    g_mod_r = int((colour >> 3) & 31);
    g_mod_g = int((colour >> 11) & 31);
    g_mod_b = int((colour >> 19) & 31);
    g_raw_texture = raw;
    g_semi_trans_enabled = semi;
    g_semi_trans_mode = mode & 3;
    const int64_t s = g_scale;
    SwSurface surf{g_wide_cur, int(surf_w()), int(surf_h()), g_scale, 0, 0, 0, 0};
    surf.clip_x1 = 0;
    surf.clip_x2 = surf.width - 1;
    surf.clip_y1 = int(std::clamp<int64_t>(s * y_top, 0, surf_h()));
    // The tile is clipped to 240 native rows from y_top: at scale 2, y_top = 16 allows rows 32 to
    // 511. The end may be -1, so a window wholly above the surface is empty.
    surf.clip_y2 = int(std::clamp<int64_t>(s * (int64_t(y_top) + 240) - 1, -1, surf_h() - 1));
    const int64_t col = s * (int64_t(x) + g_wide_off + view_shift - g_wide_cur_base);
    raster_textured_rect(surf, col, s * y, 16 * s, 16 * s, u, v, tex_sampler(texpage, clut_x, clut_y));
}

}  // extern "C"
