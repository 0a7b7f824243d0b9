// Screen-space and backdrop transforms: full-screen and backdrop primitives stretched over the side
// margins, screen and radial masks enlarged, reveal clears, tiled strips, repeat copies and feedback
// spans continued into the margins, remapped screen tags, the per-packet view and the per-frame
// backdrop coverage detector. Every unmet condition leaves the primitive as it was.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "ws_state.h"

extern "C" {
// Coverage state shared by the two detector functions: ws_bdx_rect adds rectangles to the masks,
// counter and extremes, and ws_bdx_evaluate reduces them to the r_ results. Neither resets the
// accumulated part, so it must be cleared between measured frames.
WsBackdropDetector ws_bdx = {};
// Searched in index order by ws_view_packet, where the first match wins. A zeroed entry has lo ==
// hi and so matches no address.
WsViewLayer ws_view_layers[8] = {};
}

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Compared with the top bit of the packet's marker word masked off. The second value also selects
// a 16-bit stage x in ws_view_packet.
constexpr uint32_t kBgSlot = 0x51374247u, kBgSlotSprite = 0x51374248u;
constexpr int kMaxPieces = 128;
constexpr int kMaxTiles = 128;

inline int native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Nearest integer of n / d for d > 0, halves away from zero.
int64_t div_nearest(__int128 n, int64_t d) { return int64_t((n + (n >= 0 ? d / 2 : -(d / 2))) / d); }

// The source address is a 4-aligned word of guest RAM.
bool source_in_ram()
{
    const uint32_t src = gp0_cmd_source_addr;
    // The mask drops the top three address bits, so 0x80010000 and 0x00010000 test as the same RAM
    // offset.
    return src != kNoSource && !(src & 3) && (src & 0x1FFFFFFFu) < g_psx_ram_size;
}

int display_height()
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return int(di.height);
}

// The CLUT field fills the upper half of the word: six bits of x in 16-pixel steps, then nine bits
// of y. An upper half of 0x7812 gives x = 0x12 * 16 = 288 and y = 480.
inline uint16_t clut_x(uint32_t word) { return uint16_t(((word >> 16) & 0x3F) * 16); }
inline uint16_t clut_y(uint32_t word) { return uint16_t((word >> 22) & 0x1FF); }

// Colour modulation and semi-transparency of the current textured rectangle.
void modulate()
{
    const uint32_t w = gp0_cmd_buf[0];
    // The low 24 bits are the colour, bit 24 selects raw texture and bit 25 enables blending. The
    // blend mode itself comes from the current semi_transparency state.
    gr_set_color_modulation(int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF), int((w >> 24) & 1));
    gr_set_semi_transparency(int((w >> 25) & 1), semi_transparency);
}

// The wide target a reveal clear applies to, chosen as the native-wide target is; -1 when none.
int reveal_target()
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    int base = 0, half = 0;
    // draw_area_right and draw_area_bottom are inclusive, hence >= against a left edge but <
    // against a one-past-the-end edge.
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0 && di.height > 0 &&
        draw_area_right >= base && draw_area_left < base + half && draw_area_bottom >= draw_area_top)
        return base;
    // With a local viewport configured, failing the test above means no target; the display
    // rectangle must not be used instead.
    if (ws_local_viewport_cfg)
        return -1;
    const int dx = int(di.display_x), dy = int(di.display_y), w = int(di.width), h = int(di.height);
    if (!di.depth24 && !di.disabled && w > 0 && h > 0 && draw_area_right >= dx && draw_area_left < dx + w &&
        draw_area_bottom >= dy && draw_area_top < dy + h)
        return dx;
    // The draw area misses the displayed picture, so its left edge is accepted only if it is
    // itself a known display origin, such as a buffer being drawn off screen.
    return gpu_is_display_origin(draw_area_left) ? draw_area_left : -1;
}

// Repeat copies and feedback spans need the draw area to be exactly one viewport wide.
bool one_viewport_wide(int32_t W)
{
    return draw_area_right >= draw_area_left && draw_area_right - draw_area_left + 1 == W;
}

struct Piece {
    int32_t x, w, u;
};

// Copies every k pixels left and right of the rectangle at drawn x, w wide, cut to the margins
// [L - M, L) and [L + W, L + W + M).
void repeat_copies(int32_t X, int32_t dy, int32_t w, int32_t h, int32_t u, int32_t v, int32_t k, int32_t L,
                   int32_t W, int32_t M)
{
    // Besides bounding the arithmetic, this rejects k < 1, which would divide by zero below, and u
    // + w > 256, which would run past the 256-texel page row.
    if (w < 1 || w > 256 || X < -8192 || X > 8192 || L > 1023 || W > 1024 || u + w > 256 || M > 2048 || k < 1 ||
        k > 4096)
        return;
    // Copy j sits at X + j * k; the ones reaching into [lo, hi) run from j0 to j1.
    auto first = [&](int64_t lo) { return int64_t(std::floor(double(lo - w - X) / k)) + 1; };
    auto last = [&](int64_t hi) { return int64_t(std::ceil(double(hi - X) / k)) - 1; };
    // Example with X = 0, w = 32, k = 64, L = 0, W = 320, M = 53: the left margin [-53, 0) gives j
    // from -1 to -1 and the right margin [320, 373) gives j = 5.
    const int64_t margins[2][2] = {{int64_t(L) - M, L}, {int64_t(L) + W, int64_t(L) + W + M}};
    int64_t range[2][2];
    for (int m = 0; m < 2; ++m) {
        range[m][0] = first(margins[m][0]);
        range[m][1] = last(margins[m][1]);
    }
    // Distinct copy positions (the rectangle itself, j = 0, is not a copy).
    auto count = [](int64_t a, int64_t b) { return b >= a ? b - a + 1 - (a <= 0 && 0 <= b) : 0; };
    int64_t positions = count(range[0][0], range[0][1]) + count(range[1][0], range[1][1]);
    // A rectangle wide enough to reach both margins has copies in both ranges; subtracting the
    // overlap keeps such a copy from counting twice.
    const int64_t both0 = std::max(range[0][0], range[1][0]), both1 = std::min(range[0][1], range[1][1]);
    positions -= count(both0, both1);
    if (positions > kMaxPieces)
        return;
    Piece pieces[kMaxPieces];
    int n = 0;
    for (int m = 0; m < 2; ++m)
        for (int64_t j = range[m][0]; j <= range[m][1]; ++j) {
            if (j == 0)
                continue;
            const int64_t cx = X + j * k;
            // A copy is cut at the margin edges so that it never paints over the native picture.
            const int64_t x0 = std::max(cx, margins[m][0]), x1 = std::min(cx + w, margins[m][1]);
            if (x1 <= x0)
                continue;
            if (n == kMaxPieces)
                return;  // more pieces than the bound: none are drawn
            // u advances by the columns cut from the left. In the example above copy -1 starts at
            // -64, is cut to -53 and so begins 11 texels in, 21 pixels wide.
            pieces[n++] = {int32_t(x0), int32_t(x1 - x0), int32_t(u + (x0 - cx))};
        }
    // The copies set no modulation or blending of their own, so they are drawn with whatever state
    // is in force when this runs.
    const uint32_t tex = gp0_cmd_buf[2];
    for (int i = 0; i < n; ++i) {
        if (gp0_rect_outside(pieces[i].x, dy, pieces[i].w, h))
            continue;
        gr_draw_textured_rect(pieces[i].x, dy, pieces[i].w, h, pieces[i].u, v, clut_x(tex), clut_y(tex),
                              gp0_rect_page());
    }
}

// Continues a rectangle that samples an earlier rendered picture into the margins. It finds which
// framebuffer the texture lies in, lets ws_feedback_rect_spans work out the margin spans, and
// draws them from that framebuffer's wide target.
void feedback_spans(int32_t X, int32_t dy, int32_t h, int32_t u, int32_t v, int32_t L, int32_t W, int32_t M)
{
    if (!ws_feedback_rect_tag())
        return;
    if (((gp0_rect_page() >> 7) & 3) != 2)
        return;  // only 15-bit direct-colour pages hold a picture
    // Texture position as VRAM coordinates. At 15 bits one texel is one VRAM pixel, so u is added
    // unscaled: page 5 with u = 0 gives 320.
    const int32_t sx = texpage_x * 64 + u, vy = v + 256 * texpage_y;
    int fb = -1;
    for (int i = 0; i < ws_fb_n && i < 4; ++i) {
        // The first negative base ends the list.
        if (ws_fb_base[i] < 0)
            break;
        if (ws_fb_base[i] <= sx && sx < ws_fb_base[i] + W) {
            fb = ws_fb_base[i];
            break;
        }
    }
    if (fb < 0)
        return;
    WsFeedbackSpan spans[2];
    // The width comes from the packet's size word, not from a parameter.
    const int n = ws_feedback_rect_spans(X, int32_t(gp0_cmd_buf[3] & 0x3FF), sx, L, W, M, spans);
    const uint32_t w0 = gp0_cmd_buf[0];
    // Blend mode 0 is a valid mode, so opaque drawing is signalled by -1.
    const int semi = (w0 >> 25) & 1 ? semi_transparency : -1;
    for (int i = 0; i < n; ++i)
        gr_wide_feedback_rect(fb, spans[i].src_x, vy, spans[i].dst_x, dy, spans[i].w, h, int(w0 & 0xFF),
                              int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), int((w0 >> 24) & 1), semi);
}

// Integer division truncates towards zero; this corrects it to round down, so -3 / 8 gives -1
// instead of 0. Grid origins left of the screen depend on it.
int64_t floor_div(int64_t n, int64_t d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); }

// Columns whose grid pixel x0 + 8c + 4 lies in [x0, x1), limited to the grid.
void column_range(const WsBackdropDetector& d, int32_t x0, int32_t x1, int64_t* c0, int64_t* c1)
{
    // The first column is a ceiling, written as a negated floor. With d.x0 = -56 and the span [0,
    // 16), base is -52, so c0 = 7 (pixel 4) and c1 = 8 (pixel 12). A span that holds no grid pixel
    // yields c0 > c1, and the caller's loop does not run.
    const int64_t base = int64_t(d.x0) + 4;
    *c0 = std::max<int64_t>(0, -floor_div(base - x0, 8));
    *c1 = std::min<int64_t>(std::min(d.columns, 1024) - 1, floor_div(int64_t(x1) - 1 - base, 8));
}

// The margin a radial mask grows into: the override, else the widening of this mode plus the
// cull guard; 0 when only the local view is widened.
int32_t radial_margin()
{
    if (ws_local_view_only && !ws_local_view_scope)
        return 0;
    if (ws_margin_override >= 0)
        return ws_margin_override;
    int32_t m = 0;
    if (ws_aspect_wide()) {
        const int32_t o = ws_nw_configured_offset();
        // With a view camera address set, the margin is twice the configured offset.
        m = ws_view_camera_addr ? o << 1 : o;
    } else if (ws_xnum != ws_xden && ws_xnum > 0 && !gpu_ws_present_native_43()) {
        // Half of the extra width of a 320-pixel view, rounded to nearest: a ratio of 3 to 4 gives
        // (160 + 1) / 3 = 53.
        m = ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum;
    }
    // The guard is added even when m stayed 0, so a positive guard alone makes the margin
    // positive.
    return m + ws_cull_guard_pixels;
}

}  // namespace

extern "C" {

// --- screen-space transforms ---------------------------------------------------------------------

void ws_screen_transform_quad(int32_t* xs)
{
    WsScreenTag t;
    if (!ws_screen_tag_get(&t))
        return;
    // An empty source span cannot be interpolated, and dividing by its width would fail; the
    // vertices are scaled about the tag's single anchor instead.
    if (t.sx0 >= t.sx1) {
        for (int i = 0; i < 4; ++i)
            xs[i] = ws_anchor_scale(xs[i], t.anchor);
        return;
    }
    // The two ends of the tagged span are anchored separately and the vertices keep their relative
    // place between them. If 0..320 maps to 40..280, x = 160 stays at 40 + 240 * 160 / 320 = 160.
    // Vertices outside the span are extrapolated.
    const int64_t left = ws_anchor_scale(t.sx0, t.left_anchor), right = ws_anchor_scale(t.sx1, t.right_anchor);
    const int64_t span = right - left, src = int64_t(t.sx1) - t.sx0;
    for (int i = 0; i < 4; ++i)
        xs[i] = int32_t(left + div_nearest(__int128(span) * (int64_t(xs[i]) - t.sx0), src));
}

// Widens a rectangle that covers the whole viewport by the offset on both sides: x = 0, w = 320
// with an offset of 53 becomes x = -53, w = 426. A rectangle that leaves part of the viewport bare
// is not changed.
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h)
{
    if (!native_wide())
        return;
    int32_t vx, W, H;
    ws_hud_viewport(&vx, &W, &H);
    if (!(*x <= vx && y <= 0 && int64_t(*x) + *w >= int64_t(vx) + W && int64_t(y) + h >= H))
        return;
    const int32_t o = ws_aspect_wide() ? ws_nw_configured_offset() : 0;
    *x -= o;
    *w += 2 * o;
}

// Stretches a quad that nearly fills the viewport width, so a native-width backdrop also covers
// the margins. Both arrays are read to judge the shape, but only xs is changed.
void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys)
{
    if (!ws_nw_backdrop || !native_wide())
        return;
    // An explicit HUD anchor marks the primitive as placed deliberately, so it is not treated as a
    // backdrop.
    int sign;
    if (ws_explicit_hud_anchor(&sign))
        return;
    const int32_t o = ws_nw_configured_offset();
    if (o < 1)
        return;
    int32_t vx, W, H;
    ws_hud_viewport(&vx, &W, &H);
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // Both sides may fall up to 24 pixels short of the viewport edges, and the quad must be at
    // least 64 tall, which keeps thin bars out.
    if (x0 > vx + 24 || x1 < vx + W - 24 || int64_t(y1) - y0 < 64)
        return;
    // Each vertex must lie within 24 pixels of a corner of the bounding box, so only roughly
    // upright rectangles pass. The test runs over all four before any x is written.
    for (int i = 0; i < 4; ++i)
        if (!((xs[i] - x0 < 25 || x1 - xs[i] < 25) && (ys[i] - y0 < 25 || y1 - ys[i] < 25)))
            return;
    const int64_t c = vx + W / 2;
    // Scales about the viewport centre by (W + 2 * o) / W. With W = 320 and o = 53, x = 0 becomes
    // 160 - 213 = -53 and x = 320 becomes 373.
    for (int i = 0; i < 4; ++i)
        xs[i] = int32_t(c + div_nearest((xs[i] - c) * (int64_t(W) + 2 * o), W));
}

// Returns 1 when the command is tagged as a radial mask, even if its factor is rejected and the
// vertices stay unchanged, and 0 when it is not handled here.
int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys)
{
    if (!native_wide() || gp0_cmd_source_addr == kNoSource)
        return 0;
    if (radial_margin() <= 0)
        return 0;
    const float f = ws_radial_screen_mask_tag();
    if (f == 0.f)
        return 0;
    int32_t W, H;
    ws_hud_viewport(nullptr, &W, &H);
    // Factors below 1 would shrink the mask, and a non-finite one could not be converted to
    // integers.
    if (W <= 0 || display_height() < 0 || !std::isfinite(f) || f < 1.f || f > 64.f)
        return 1;
    // Both axes grow by the same factor about the viewport centre, so a round opening stays round.
    // With W = 320 and a factor of 1.5, x = 0 becomes -80 and x = 320 becomes 400.
    const double cx = W * 0.5, cy = H * 0.5;
    for (int i = 0; i < 4; ++i) {
        xs[i] = int32_t(std::llround((xs[i] - cx) * double(f) + cx));
        ys[i] = int32_t(std::llround((ys[i] - cy) * double(f) + cy));
    }
    return 1;
}

void ws_screen_mask_extend(const int32_t* xs, const int32_t* ys, uint16_t colour)
{
    int32_t W, H;
    ws_hud_viewport(nullptr, &W, &H);
    const int32_t M = draw_area_wide_x_margin();
    if (W <= 0 || display_height() < 0 || M <= 0)
        return;
    Piece pieces[2];
    int32_t py = 0, ph = 0;
    int n = 0;
    // A band is an upright rectangle across the full width that touches exactly one of the top and
    // bottom edges, like a letterbox bar. Vertices 0 and 2 form its left side, 0 and 1 its top.
    const bool band = xs[0] == xs[2] && xs[0] <= 0 && xs[1] == xs[3] && xs[1] >= W && ys[0] == ys[1] &&
                      ys[2] == ys[3] && ys[0] < ys[2] && ((ys[0] <= 0) != (ys[2] >= H));
    if (band) {
        py = ys[0];
        ph = ys[2] - ys[0];
        // The added piece ends exactly where the quad begins, so a semi-transparent mask is not
        // blended twice. With M = 53 and a left edge at -10 it runs from -53 and is 43 wide.
        if (xs[0] > -M)
            pieces[n++] = {-M, xs[0] + M, 0};
        if (xs[1] < W + M)
            pieces[n++] = {xs[1], W + M - xs[1], 0};
    } else if (ys[0] == 0 && ys[1] == 0 && ys[2] == H && ys[3] == H) {
        // Full-height shapes need one straight outer side at or beyond the viewport edge; the
        // opposite side may slant, as in a wipe. At most one piece is made, with the left side
        // tested first.
        py = 0;
        ph = H;
        if (xs[0] == xs[2] && xs[0] <= 0 && xs[0] < xs[1] && xs[0] < xs[3] && xs[0] > -M)
            pieces[n++] = {-M, xs[0] + M, 0};
        else if (xs[1] == xs[3] && xs[1] >= W && xs[1] < W + M && xs[0] < xs[1] && xs[2] < xs[1])
            pieces[n++] = {xs[1], W + M - xs[1], 0};
    }
    for (int i = 0; i < n; ++i) {
        gr_set_semi_transparency(int((gp0_cmd_buf[0] >> 25) & 1), semi_transparency);
        // The vertices are relative to the drawing offset, so it is added here.
        gr_draw_flat_rect(pieces[i].x + draw_offset_x, py + draw_offset_y, pieces[i].w, ph, colour);
    }
}

// --- textured variable rectangles ----------------------------------------------------------------

void ws_reveal_clear_rect(int32_t y, int32_t h)
{
    if (!native_wide() || !source_in_ram() || h == 0 || !ws_reveal_clear_tag())
        return;
    const int key = reveal_target();
    if (key < 0)
        return;
    // The rows are clipped to the draw area, whose bottom is inclusive, hence the + 1. The sums
    // are 64-bit so that offsets cannot overflow them.
    const int64_t top = std::max<int64_t>(draw_area_top, int64_t(y) + draw_offset_y);
    const int64_t end = std::min<int64_t>(int64_t(y) + draw_offset_y + h, int64_t(draw_area_bottom) + 1);
    if (end > top)
        gr_wide_clear_margins(key, int(top), int(end - top), 0, 3);
}

// Returns 1 when the strip has been dealt with and 0 when the caller should draw an ordinary
// rectangle. x, w and u are in-out: a tag with a tile width moves x and u even on a path that
// returns 0.
int ws_tiled_strip(int32_t* x, int32_t y, int32_t* w, int32_t h, int32_t* u)
{
    WsScreenTag t;
    if (h == 0 || *w == 0 || !ws_screen_tag_get(&t) || t.period <= 0 || ws_xnum <= 0)
        return 0;
    int32_t tw = t.tile_w;
    // Without a tile width the rectangle itself is the tile. Otherwise x steps back by u so that
    // the tile starts at texel column 0: x = 100, u = 30 becomes x = 70, u = 0.
    if (tw < 1) {
        tw = *w;
    } else {
        *x -= *u;
        *u = 0;
    }
    const int64_t p = t.period, a = t.anchor;
    int32_t vx, W;
    ws_hud_viewport(&vx, &W, nullptr);
    // The source span the widened view shows, kept far inside 64 bits whatever a tag asks for.
    auto unscaled = [&](int64_t edge) {
        // Inverts the horizontal squeeze about the anchor. With a ratio of 3 to 4 and an anchor at
        // 160, the viewport 0..320 shows source columns -53..373.
        const __int128 v = a + __int128(edge - a) * ws_xden / ws_xnum, lim = __int128(1) << 40;
        return int64_t(v < -lim ? -lim : (v > lim ? lim : v));
    };
    const int64_t span0 = unscaled(vx), span1 = unscaled(int64_t(vx) + W);
    // Tile k covers [x + k p, x + k p + tw): from the first reaching span0 to the last starting before span1.
    const int64_t k0 = int64_t(std::floor(double(span0 - tw - *x) / double(p))) + 1;
    // For that span with x = 0 and both period and tile width 64, k runs from -1 to 5, which is
    // seven tiles.
    const int64_t k1 = int64_t(std::ceil(double(span1 - *x) / double(p))) - 1;
    if (k1 - k0 + 1 > kMaxTiles) {
        *w = tw;  // too long to tile: one tile drawn as an ordinary rectangle
        return 0;
    }
    // No tile reaches the view, yet the strip counts as handled so that the unscaled rectangle is
    // not drawn in its place.
    if (k1 < k0)
        return 1;
    // These tiles replace the ordinary rectangle, so colour and blending must be set here before
    // the first draw.
    modulate();
    const uint32_t tex = gp0_cmd_buf[2];
    const int v = int((tex >> 8) & 0xFF);
    for (int64_t k = k0; k <= k1; ++k) {
        const int64_t left = *x + k * p;
        // Both edges are scaled from source positions instead of adding a scaled width. When the
        // tile width equals the period, neighbours share the same rounded edge and no seam opens,
        // though drawn widths can differ by a pixel.
        const int32_t sl = ws_anchor_scale(int32_t(left), int32_t(a)), sr = ws_anchor_scale(int32_t(left + tw), int32_t(a));
        const int32_t sw = sr - sl;
        if (sw <= 0)
            continue;
        const int32_t dx = sl + draw_offset_x, dy = y + draw_offset_y;
        if (gp0_rect_outside(dx, dy, sw, h))
            continue;
        gr_draw_textured_rect_scaled(dx, dy, sw, h, *u, v, *u + tw, v + h, clut_x(tex), clut_y(tex), gp0_rect_page());
    }
    return 1;
}

// x and y are compared with the draw area, so they must already include the drawing offset. Repeat
// copies and feedback spans are independent: a rectangle may get both, one or neither.
void ws_repeat_rect_margins(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v)
{
    const int32_t M = draw_area_wide_x_margin();
    if (M <= 0 || !source_in_ram())
        return;
    int32_t W;
    ws_hud_viewport(nullptr, &W, nullptr);
    if (!one_viewport_wide(W))
        return;
    if (const int32_t k = ws_repeat_rect_tag())
        repeat_copies(x, y, w, h, u, v, k, draw_area_left, W, M);
    feedback_spans(x, y, h, u, v, draw_area_left, W, M);
}

// Writes up to two spans, so out must have room for two. A margin gets a span only if the
// rectangle reaches that viewport edge, and the source moves by the same distance as the
// destination. With x = 0, w = 320, sx = 320, L = 0, W = 320 and M = 53, the spans are -53 from
// 267 and 320 from 640.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t sx, int32_t L, int32_t W, int32_t M, WsFeedbackSpan* out)
{
    int n = 0;
    const int64_t x1 = int64_t(x) + w, right = int64_t(L) + W;
    if (L >= x && L < x1)
        out[n++] = {L - M, sx + (L - x) - M, M};
    if (right > x && right <= x1)
        out[n++] = {int32_t(right), int32_t(sx + (right - x)), M};
    return n;
}

// --- host background packets and the per-packet view ---------------------------------------------

// Records of the host arena start 4 bytes in, 32 bytes each; the packet is the record's second word
// and its fields lie at packet + 12 (stage x), + 16 and + 20 (view values) and + 24 (marker).
uint32_t ws_bg2d_host_packet(void)
{
    if (!g_bg2d_host_size || gp0_cmd_source_addr == kNoSource)
        return 0;
    const uint32_t s = gp0_cmd_source_addr & 0x1FFFFFFFu, base = g_bg2d_host_base & 0x1FFFFFFFu;
    // s == 4 would make the returned slot address 0, which means no packet. The size test keeps
    // the subtraction of 32 below from wrapping.
    if (s == 4 || s < base + 4 || g_bg2d_host_size < 32)
        return 0;
    const uint32_t off = s - base - 4;
    // The offset must be a whole number of records with a full record left, so the marker at s +
    // 24 is still the last word inside that record.
    if (off % 32 != 0 || off > g_bg2d_host_size - 32)
        return 0;
    const uint32_t marker = psx_read_word(s + 24) & 0x7FFFFFFFu;
    return marker == kBgSlot || marker == kBgSlotSprite ? s - 4 : 0;
}

void ws_view_packet(WsView* view)
{
    const int32_t o = ws_nw_configured_offset();
    if (const uint32_t slot = ws_bg2d_host_packet()) {
        const uint32_t packet = slot + 4;
        // Fills the whole view first; the lines below then replace just the shift, pads and
        // bounds.
        ws_view_current(view);
        const uint32_t marker = psx_read_word(packet + 24) & 0x7FFFFFFFu;
        const uint32_t word = psx_read_word(packet + 12);
        const int32_t wide = native_wide() ? o : 0;
        // Sprite packets carry x in the low half-word, which is sign-extended: 0xFFF0 means -16.
        const int32_t c = (marker == kBgSlotSprite ? int32_t(int16_t(word)) : int32_t(word)) + wide;
        view->shift = c;
        view->pad_left = int32_t(psx_read_word(packet + 16));
        view->pad_right = int32_t(psx_read_word(packet + 20));
        view->left = c - view->pad_left;
        // Distance left over on the right of a view widened by 2 * wide. With wide = 53, x = -10
        // and no pads, c = 43, left is 43 and right is 106 - 43 = 63.
        view->right = 2 * wide - (c + view->pad_right);
        return;
    }
    if (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr && native_wide() &&
        gp0_cmd_source_addr != kNoSource) {
        int half = 0, width;
        if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) {
            width = half;
        } else {
            GpuDisplayInfo di;
            gpu_get_display_info(&di);
            width = int(di.width);
        }
        // Layers recorded for camera views apply only to widths up to 384; wider views use the
        // current view.
        if (width <= 384) {
            const uint32_t f = ws_frame(), src = gp0_cmd_source_addr & 0x1FFFFFFFu;
            // The unsigned difference accepts layers stamped this frame or the one before; a stamp
            // ahead of f wraps to a large number and is refused.
            for (const WsViewLayer& layer : ws_view_layers)
                if (f - layer.frame <= 1 && layer.lo <= src && src < layer.hi) {
                    *view = layer.view;
                    return;
                }
        }
    }
    ws_view_current(view);
}

// --- backdrop coverage detector ------------------------------------------------------------------

void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    WsBackdropDetector& d = ws_bdx;
    if (!d.active || !d.armed || x1 <= x0 || y1 <= y0)
        return;
    // The counter and extremes are updated before the grid checks, so they stay valid when no
    // usable grid is set up.
    ++d.rects;
    d.leftmost = std::min(d.leftmost, x0);
    d.rightmost = std::max(d.rightmost, x1);
    if (d.band_h <= 0 || d.bands <= 0 || d.columns <= 0)
        return;
    // Band b is counted by a rectangle that contains its centre row b * band_h + band_h / 2.
    uint32_t bits = 0;
    const int bands = std::min(d.bands, 32);
    for (int b = 0; b < bands; ++b) {
        // With band_h = 16 the centre rows are 8, 24 and so on; a rectangle over rows 0 to 19
        // counts for band 0 only.
        const int64_t row = int64_t(b) * d.band_h + d.band_h / 2;
        if (row >= y0 && row < y1)
            bits |= 1u << b;
    }
    if (!bits)
        return;
    int64_t c0, c1;
    column_range(d, x0, x1, &c0, &c1);
    // Bits are ORed in, so overlapping rectangles do not count a cell twice.
    for (int64_t c = c0; c <= c1; ++c)
        d.masks[c] |= bits;
}

void ws_bdx_evaluate(void)
{
    WsBackdropDetector& d = ws_bdx;
    // Returning here leaves the r_ results of the previous evaluation in place.
    if (!d.active || d.rects <= 0 || d.o < 1 || d.w < 1 || d.h < 1)
        return;
    const int columns = std::clamp(d.columns, 0, 1024), bands = std::clamp(d.bands, 0, 32);
    // Shifting a 32-bit value by 32 is undefined, so the full mask is a separate case.
    const uint32_t band_mask = bands == 32 ? 0xFFFFFFFFu : (1u << bands) - 1;
    // Native columns have their grid pixel inside [0, w); the others lie in the margins.
    auto pixel = [&](int c) { return int64_t(d.x0) + 8 * int64_t(c) + 4; };
    int native = 0;
    int64_t covered = 0;
    for (int c = 0; c < columns; ++c)
        if (pixel(c) >= 0 && pixel(c) < d.w) {
            ++native;
            covered += std::popcount(d.masks[c] & band_mask);
        }
    const int64_t total = int64_t(bands) * native;
    ++d.evaluations;
    d.r_frame = d.frame;
    d.r_rects = d.rects;
    d.r_leftmost = d.leftmost;
    d.r_rightmost = d.rightmost;
    d.r_offset = d.o;
    d.r_incomplete = 0;
    d.r_left_percent = d.r_right_percent = 0;
    if (total == 0) {
        d.r_covered = 0;
        d.r_percent = 0;
        return;
    }
    d.r_percent = int32_t(100 * covered / total);
    // Compared by cross-multiplication, because r_percent is truncated. With 8 bands over 40
    // native columns, 288 of 320 cells are exactly 90 % and pass.
    d.r_covered = 100 * covered >= 90 * total;
    if (!d.r_covered)
        return;
    // Full bands: covered over at least 90 % of the native columns.
    uint32_t full = 0;
    int full_count = 0;
    for (int b = 0; b < bands; ++b) {
        int n = 0;
        for (int c = 0; c < columns; ++c)
            if (pixel(c) >= 0 && pixel(c) < d.w && (d.masks[c] >> b & 1))
                ++n;
        if (100 * int64_t(n) >= 90 * int64_t(native)) {
            full |= 1u << b;
            ++full_count;
        }
    }
    int64_t set[2] = {0, 0}, cols[2] = {0, 0};
    for (int c = 0; c < columns; ++c) {
        if (pixel(c) >= 0 && pixel(c) < d.w)
            continue;
        const int side = pixel(c) < 0 ? 0 : 1;
        ++cols[side];
        set[side] += std::popcount(d.masks[c] & full);
    }
    int32_t pct[2];
    for (int side = 0; side < 2; ++side) {
        const int64_t denom = int64_t(full_count) * cols[side];
        // A side with no columns, or a frame with no full band, counts as complete; the extremes
        // tested below cover a grid that stops short of the margin.
        pct[side] = cols[side] == 0 || denom == 0 ? 100 : int32_t(100 * set[side] / denom);
    }
    d.r_left_percent = pct[0];
    d.r_right_percent = pct[1];
    const int64_t grid_end = int64_t(d.x0) + 8 * int64_t(columns), wide_end = int64_t(d.o) + d.w;
    // The extremes matter only where the grid misses part of a margin. With o = 53, w = 320 and a
    // grid over 0..320, both percentages are 100, so the rectangles themselves must reach -53 and
    // 373.
    const bool incomplete = pct[0] < 100 || pct[1] < 100 || (d.x0 > -d.o && d.leftmost > -d.o) ||
                            (grid_end < wide_end && d.rightmost < wide_end);
    d.r_incomplete = incomplete;
    if (!incomplete)
        return;
    ++d.incomplete_evaluations;
    const uint32_t f = uint32_t(d.frame);
    // Two incomplete frames at most 6 apart count as sustained, so a single bad frame does not.
    // The unsigned subtraction survives counter wrap-around, and r_sustained is not cleared here
    // once set.
    if (d.r_incomplete_seen && f - uint32_t(d.r_last_incomplete_frame) <= 6) {
        d.r_sustained = 1;
        d.r_sustained_frame = d.frame;
    }
    // Updated after the comparison above, which needs the previous incomplete frame.
    d.r_last_incomplete_frame = d.frame;
    d.r_incomplete_seen = 1;
}

// --- geometry of the current command -------------------------------------------------------------

void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x)
{
    int32_t x, y;
    // Only opcodes 0x20 to 0x3F are polygons. For anything else both results are the x of the
    // first vertex, without its width.
    if ((opcode & 0xE0) != 0x20) {
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        *min_x = *max_x = x;
        return;
    }
    const int n = (opcode & 0x08) ? 4 : 3;
    // Words per vertex: the position, plus a colour when shaded and a texture word when textured.
    // The first colour shares word 0 with the opcode, so vertex 0 is at word 1 in all layouts.
    // Opcode 0x3C has four vertices with a stride of 3, at words 1, 4, 7 and 10.
    const int stride = 1 + int((opcode >> 4) & 1) + int((opcode >> 2) & 1);
    int32_t lo = 32767, hi = -32768;
    for (int i = 0; i < n; ++i) {
        parse_vertex(gp0_cmd_buf[1 + i * stride], &x, &y);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    *min_x = lo;
    *max_x = hi;
}

}  // extern "C"
