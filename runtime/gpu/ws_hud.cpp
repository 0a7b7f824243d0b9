// HUD and UI geometry: HUD anchoring and scaling in projection mode, HUD shifting in native wide,
// the automatic placement of the UI groups found by the ordering-table pre-pass, and the grouping
// itself. Everything answers "unchanged" when a tag, an item or the widening is missing.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/mod_memory.h"

extern "C" {
// Negative means no shared copy is being drawn, and ws_shared_ui_delta then returns 0. Zero
// selects the left copy, a positive value the right one.
int ws_shared_ui_copy = -1;
// The first counts packets that matched a pre-pass item by address, length and hash; the second
// counts primitives really moved with their group.
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
}

namespace {

// Has to be tested before an address is masked: with its top three bits cut off it would look like
// an ordinary physical address.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

inline int native43() { return gpu_ws_present_native_43(); }
// Equal numerator and denominator is the identity, so nothing has to move. The denominator test
// also protects the divisions made by callers that check this first.
inline int scaling_on() { return ws_xnum != ws_xden && ws_xden > 0; }

// vx, W: the local split viewport when one is laid out, else 0 and the display width (320 when 0);
// H: the display height (240 when 0).
struct Viewport {
    int32_t vx, W, H;
};
// A split replaces only the left edge and the width; the height stays that of the whole display.
Viewport viewport()
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    Viewport v{0, di.width ? int32_t(di.width) : 320, di.height ? int32_t(di.height) : 240};
    int base = 0, half = 0;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr)) {
        v.vx = base;
        v.W = half;
    }
    return v;
}

// t is six times the centre of the bounds, measured from the viewport's left edge, so the thirds
// can be tested without halving an odd width. With W = 320, bounds x = 10, w = 20 give t = 120,
// below 640, hence the left edge. A centre exactly on a third counts as middle.
int32_t thirds(int64_t t, int32_t left, int32_t W)
{
    if (t < 2 * int64_t(W))
        return left;
    if (t > 4 * int64_t(W))
        return left + W;
    return left + W / 2;
}

// How the automatic placement treats the current packet.
enum class Route { projection, blocked, automatic };
// Projection is asked first because it also supplies the anchor, which is left unwritten on the
// other two routes. Blocked keeps the automatic grouping away from primitives that carry a tag of
// their own.
Route route(int32_t* anchor)
{
    if (ws_projection_hud_anchor(anchor))
        return Route::projection;
    // Only the presence of the tag matters here; the sign is fetched because the call returns it.
    int sign;
    if ((ws_mode == 2 && !native43() && ws_explicit_hud_anchor(&sign)) || psx_ws_prim_is_tagged())
        return Route::blocked;
    return Route::automatic;
}

// Moves n vertices with the UI item's group: x about the group anchor, y too when proportional.
void move_with_item(const WsUiItem& item, int32_t* xs, int32_t* ys, int n)
{
    // At s = 1 only x changes, through the same integer rounding as ws_anchor_scale. Below 1 both
    // axes shrink: with a fraction of 1/2, s is about 0.816, so a point 100 right of and 100 below
    // the anchors ends 41 right and 82 below. The copy offset is added after scaling and is
    // therefore not shrunk itself.
    const double s = ws_auto_ui_size();
    const int32_t ax = item.anchor, ay = item.anchor_y, delta = ws_shared_ui_delta();
    for (int i = 0; i < n; ++i) {
        const int32_t dx = s >= 1 ? ws_anchor_scale(xs[i], ax) - ax
                                  : int32_t(std::lround(double(ws_xnum) * (int64_t(xs[i]) - ax) / ws_xden * s));
        xs[i] = ax + dx + delta;
        if (s < 1)
            ys[i] = ay + int32_t(std::lround((int64_t(ys[i]) - ay) * s));
    }
    ++ws_auto_ui_transform_count;
}

// Returns 0 with the coordinates untouched when the current packet has no valid item.
int auto_move(int32_t* xs, int32_t* ys, int n)
{
    const WsUiItem* item = ws_auto_ui_item();
    if (!item)
        return 0;
    move_with_item(*item, xs, ys, n);
    return 1;
}

// The whole viewport, or wider than half and taller than a quarter of it: a backdrop, not UI.
bool screen_sized(int32_t x0, int32_t x1, int32_t y0, int32_t y1, const Viewport& v)
{
    // On a 320x240 viewport a 161x61 box already counts as a backdrop by the second test, while a
    // bar 320 wide and 20 tall passes both tests and remains UI.
    if (v.vx >= x0 && x1 >= v.vx + v.W && y0 <= 0 && y1 >= v.H)
        return true;
    return x1 - x0 > v.W / 2 && y1 - y0 > v.H / 4;
}

// Callers multiply the native-wide offset by this, so a larger sign value cannot shift a primitive
// by more than one offset.
int32_t sign_of(int s) { return s > 0 ? 1 : (s < 0 ? -1 : 0); }

// Union-find over item indices with path compression.
int64_t find_root(int64_t* parent, int64_t i)
{
    // The first loop only finds the root, the second points the visited items straight at it. Both
    // end because a root is its own parent.
    int64_t r = i;
    while (parent[r] != r)
        r = parent[r];
    while (parent[i] != r) {
        const int64_t next = parent[i];
        parent[i] = r;
        i = next;
    }
    return r;
}

// Distance between [a0, a1) and [b0, b1); 0 when they overlap.
int64_t gap(int64_t a0, int64_t a1, int64_t b0, int64_t b1)
{
    // The ranges are half open, so [0, 10) and [10, 20) do not overlap, yet their distance is
    // still 0. [0, 10) and [14, 20) are 4 apart.
    if (a0 < b1 && b0 < a1)
        return 0;
    return a1 <= b0 ? b0 - a1 : a0 - b1;
}

// Three ways to belong together: stacked closely in a shared column, same cls and horizontally
// near at whatever height, or neighbours in list order that are near on both axes. The sums are
// taken in 64 bits so that extreme bounds cannot wrap.
bool joins(const WsUiGroupRecord& r, const WsUiGroupRecord& s, bool consecutive)
{
    const int64_t hgap = gap(r.x, int64_t(r.x) + r.w, s.x, int64_t(s.x) + s.w);
    const int64_t vgap = gap(r.y, int64_t(r.y) + r.h, s.y, int64_t(s.y) + s.h);
    const bool x_overlap = r.x < int64_t(s.x) + s.w && s.x < int64_t(r.x) + r.w;
    if (x_overlap && vgap <= 4)
        return true;
    if (r.cls == s.cls && hgap <= 24)
        return true;
    return consecutive && hgap <= 24 && vgap <= 4;
}

}  // namespace

extern "C" {

void ws_hud_viewport(int32_t* vx, int32_t* W, int32_t* H)
{
    const Viewport v = viewport();
    if (vx)
        *vx = v.vx;
    if (W)
        *W = v.W;
    if (H)
        *H = v.H;
}

// Scales the distance from a and rounds halves away from zero; the division truncates, so the half
// must carry the sign of d. At 3/4 with a = 160, x = 170 gives (30 + 2) / 4 = 8, so 168, and x =
// 150 mirrors it to 152. The anchor itself maps to itself.
int32_t ws_anchor_scale(int32_t x, int32_t a)
{
    if (ws_xden <= 0)
        return x;
    // 128-bit: a tag's anchor may lie anywhere in 32 bits and the fraction may use all of 31.
    const __int128 d = int64_t(x) - a, half = ws_xden / 2;
    return int32_t(a + (d * ws_xnum + (d >= 0 ? half : -half)) / ws_xden);
}

// The lower bound of 1 keeps thin sprites visible: at 1/4 a width of 1 computes (1 + 2) / 4 = 0
// and is raised to 1.
int32_t ws_width_scale(int32_t w)
{
    if (ws_xden <= 0)
        return w;
    return std::max<int32_t>(1, int32_t((int64_t(w) * ws_xnum + ws_xden / 2) / ws_xden));
}

// x is in display coordinates, so the viewport's left edge is taken off before the thirds test and
// is added back through the returned anchor.
int32_t ws_thirds_anchor(int32_t x, int32_t w)
{
    const Viewport v = viewport();
    return thirds(6 * int64_t(x) + 3 * int64_t(w) - 6 * int64_t(v.vx), v.vx, v.W);
}

// Returns 1 only for an explicitly tagged primitive while scaling is in force, and leaves *anchor
// alone otherwise. Negative, zero and positive signs select the left edge, the middle and the
// right edge. A null anchor asks just the yes or no question.
int ws_projection_hud_anchor(int32_t* anchor)
{
    int sign;
    if (!scaling_on() || native43() || !ws_explicit_hud_anchor(&sign))
        return 0;
    if (anchor) {
        const Viewport v = viewport();
        *anchor = sign < 0 ? v.vx : (sign == 0 ? v.vx + v.W / 2 : v.vx + v.W);
    }
    return 1;
}

// --- automatic UI placement ----------------------------------------------------------------------

void ws_ui_prepass_drop(void)
{
    // The new generation invalidates the sorted node order that find_node caches. With the item
    // count at zero, later lookups miss and the list validators return at once.
    ++ws_ui_prepass_gen;
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
}

// An address match alone is not enough: the words now in the command buffer must have the length
// and hash recorded by the pre-pass. The call has side effects, since a match is counted and a
// mismatch drops the whole pass, so ask once per primitive.
const WsUiItem* ws_auto_ui_item(void)
{
    if (!ws_auto_ui_squash || !scaling_on() || native43() || gp0_cmd_source_addr == kNoSource)
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr);
    if (!key)
        return nullptr;
    const uint32_t n = std::min<uint32_t>(ws_ui_prepass_count, WS_UI_PREPASS_ITEMS);
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& item = ws_ui_prepass[i];
        if (item.src != key)
            continue;
        // The length is bounded before the hash is computed, so the hash never covers more than
        // kGp0CmdWords words of the buffer.
        const int words = gp0_words_needed;
        if (words > 0 && words <= kGp0CmdWords && item.words == uint32_t(words) &&
            item.hash == ws_packet_guard(gp0_cmd_buf, uint32_t(words))) {
            ++ws_auto_ui_candidate_count;
            return &item;
        }
        // The game changed the packet after the pre-pass read it: nothing of that pass holds.
        ++ws_ui_stale_why[1];
        ws_ui_stale_addr = key;
        ws_ui_prepass_drop();
        // Slot 6 is kStale in the Reject enum of ws_prepass.cpp. Dropping the pass does not clear
        // these counters.
        ++ws_ui_reject[6];
        return nullptr;
    }
    return nullptr;
}

// Uniform size factor for proportional mode, never above 1. The fraction is measured against 3/4,
// where r is 1 and nothing shrinks; at 1/2, r is 0.667 and the factor its square root, about
// 0.816.
double ws_auto_ui_size(void)
{
    if (ws_xden <= 0 || ws_mode == 2 || !ws_auto_ui_proportional)
        return 1.0;
    const double r = double(ws_xnum) * (4.0 / 3.0) / double(ws_xden);
    return r >= 1.0 ? 1.0 : std::sqrt(r);
}

// The division relies on s coming from ws_auto_ui_size, which answers 1.0 for a denominator that
// is not positive and so sends that case down the integer path.
int32_t ws_ui_x(int32_t x, int32_t anchor, double s)
{
    if (s >= 1.0)
        return ws_anchor_scale(x, anchor);
    return anchor + int32_t(std::lround(s * (double(ws_xnum) * (int64_t(x) - anchor) / ws_xden)));
}

// Moves the viewport's middle to the centre of its left or right half. With W = 320 that is 80 -
// 160 = -80 or 240 - 160 = +80.
int32_t ws_shared_ui_delta(void)
{
    if (ws_shared_ui_copy < 0)
        return 0;
    const int32_t W = viewport().W;
    return ws_shared_ui_copy == 0 ? W / 4 - W / 2 : 3 * W / 4 - W / 2;
}

// Has no backdrop test, unlike the quad and rectangle versions: the given points are moved
// whatever their extent. Returns 1 when they were moved.
int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n)
{
    int32_t a;
    switch (route(&a)) {
    case Route::projection:
        for (int i = 0; i < n; ++i)
            xs[i] = ws_anchor_scale(xs[i], a);
        return 1;
    case Route::blocked: return 0;
    case Route::automatic: break;
    }
    return auto_move(xs, ys, n);
}

void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys)
{
    int32_t a;
    switch (route(&a)) {
    case Route::projection:
        for (int i = 0; i < 4; ++i)
            xs[i] = ws_anchor_scale(xs[i], a);
        return;
    case Route::blocked: return;
    case Route::automatic: break;
    }
    // A rotated or skewed quad is moved without the backdrop test, which is applied only to
    // upright boxes.
    if (!ws_axis_aligned_quad(xs, ys)) {
        auto_move(xs, ys, 4);
        return;
    }
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    if (screen_sized(x0, x1, y0, y1, viewport()))
        return;
    auto_move(xs, ys, 4);
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    // Checked ahead of both routes, because ws_width_scale would turn an empty rectangle into one
    // that is 1 wide.
    if (*w <= 0)
        return 0;
    int32_t a;
    switch (route(&a)) {
    case Route::projection:
        *x = ws_anchor_scale(*x, a);
        *w = ws_width_scale(*w);
        return 1;
    case Route::blocked: return 0;
    case Route::automatic: break;
    }
    // Done before the item lookup, so a backdrop is neither counted as a candidate nor able to
    // drop the pass.
    if (screen_sized(*x, *x + *w, *y, *y + *h, viewport()))
        return 0;
    const WsUiItem* item = ws_auto_ui_item();
    if (!item)
        return 0;
    const double s = ws_auto_ui_size();
    const int32_t ax = item->anchor, ay = item->anchor_y, delta = ws_shared_ui_delta();
    if (s >= 1.0) {
        *x = ws_anchor_scale(*x, ax) + delta;
        *w = ws_width_scale(*w);
    } else {
        // Both edges are scaled and the width is their difference, so rectangles sharing an edge
        // still meet. With anchor 0, fraction 1/2 and s about 0.816, x = 100, w = 100 becomes 41
        // to 82, and a neighbour starting at 200 starts at 82 too.
        const int32_t x0 = ws_ui_x(*x, ax, s), x1 = ws_ui_x(*x + *w, ax, s);
        const int32_t top = int32_t(std::lround((int64_t(*y) - ay) * s));
        const int32_t bottom = int32_t(std::lround((int64_t(*y) + *h - ay) * s));
        *x = x0 + delta;
        *w = std::max(1, x1 - x0);
        *y = ay + top;
        *h = std::max(1, bottom - top);
    }
    ++ws_auto_ui_transform_count;
    return 1;
}

// Returns the new width, or 0 for unchanged. A tag decides first, then the UI group, and last the
// thirds of the viewport, which are used only with ws_hud_sprt set.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t y, int32_t size, int32_t h)
{
    if (!scaling_on() || native43())
        return 0;
    int32_t a;
    if (!ws_tagged_anchor(&a)) {
        // Works on copies, because only x and the width go back to the caller.
        int32_t rx = *x, ry = y, rw = size, rh = h;
        if (ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh)) {
            *x = rx;
            return rw;
        }
        if (!ws_hud_sprt)
            return 0;
        a = ws_thirds_anchor(*x, size);
    }
    *x = ws_anchor_scale(*x, a);
    return ws_width_scale(size);
}

// --- native-wide HUD shift -----------------------------------------------------------------------

int32_t ws_nw_hud_shift(int32_t x, int32_t w)
{
    // Result is a shift in pixels, not a position. The tests run from most to least specific:
    // world primitives stay put, then a role sign, then an explicit anchor, and only then the
    // position on screen.
    if (ws_mode != 2 || native43())
        return 0;
    if (g_bg2d_host_size && ws_tagged_world_primitive())
        return 0;
    const int32_t o = ws_nw_configured_offset();
    if (o <= 0)
        return 0;
    if (const int r = ws_primitive_role_sign())
        return o * sign_of(r);
    int s;
    // An explicit sign of 0 means centred and ends here with no shift, so the position test below
    // cannot override it.
    if (ws_explicit_hud_anchor(&s))
        return o * sign_of(s);
    // Cutting the segment bits lets the cached and uncached views of one RAM address compare
    // equal. The packet range is half open, and an empty one matches nothing.
    const uint32_t src = gp0_cmd_source_addr & 0x1FFFFFFFu;
    const bool left_hud = gp0_cmd_source_addr != kNoSource && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                          src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
    if (!left_hud && !ws_nw_hud_corners)
        return 0;
    if (ws_anchor_addr && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged())
        return 0;
    // Same measure as in thirds, but the outer thirds answer with a shift: on a 320 wide display
    // at x 0, bounds x = 10, w = 20 give 120 < 640 and move left by o.
    const int64_t t = 6 * int64_t(x) + 3 * int64_t(w) - 6 * int64_t(ws_disp_x());
    const int64_t dw = ws_disp_w();
    if (t < 2 * dw)
        return -o;
    return t > 4 * dw ? o : 0;
}

void ws_nw_hud_shift_vertices(int32_t* xs, int n)
{
    if (ws_mode != 2 || native43())
        return;
    // One shift serves all the vertices, so the primitive keeps its shape. When ws_anchor_addr is
    // set but no explicit anchor is found, it stays 0.
    int32_t shift = 0;
    int s;
    if (ws_explicit_hud_anchor(&s)) {
        const int32_t o = ws_nw_configured_offset();
        shift = o > 0 ? o * sign_of(s) : 0;
    } else if (!ws_anchor_addr) {
        const int32_t lo = *std::min_element(xs, xs + n), hi = *std::max_element(xs, xs + n);
        shift = ws_nw_hud_shift(lo, hi - lo);
    }
    for (int i = 0; i < n; ++i)
        xs[i] += shift;
}

// Corners 1 (min x, min y), 2 (max x, min y), 4 (min x, max y), 8 (max x, max y), tested in that order.
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys)
{
    // Vertices may come in whatever order, but must cover four different corners. A quad of zero
    // width or height fails, since the first matching test takes its vertices and some corner bit
    // is never set.
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        if (xs[i] == x0 && ys[i] == y0)
            corners |= 1;
        else if (xs[i] == x1 && ys[i] == y0)
            corners |= 2;
        else if (xs[i] == x0 && ys[i] == y1)
            corners |= 4;
        else if (xs[i] == x1 && ys[i] == y1)
            corners |= 8;
        else
            return 0;
    }
    return corners == 15;
}

// --- grouping for the pre-pass ---------------------------------------------------------------------

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W)
{
    // x is relative to the viewport, so the left anchor is 0. With W = 320, x = 150 and w = 20
    // give 960, between 640 and 1280, hence 160.
    return thirds(6 * int64_t(x) + 3 * int64_t(w), 0, W);
}

// Joins the records into groups and gives the members of a group one anchor, so they move as a
// unit. Anchors are relative to the viewport; with in_place the anchor is the group's own centre
// instead of an edge or the middle of the screen.
void ws_ui_group_assign(WsUiGroupRecord* items, uint32_t count, int32_t W, int dense, int in_place)
{
    if (!count || !items || W <= 0)
        return;
    if (dense) {
        for (uint32_t i = 0; i < count; ++i) {
            items[i].anchor = W / 2;
            items[i].group = int32_t(i);
        }
        return;
    }
    // One block: the union-find parents, then the left and right bounds of every group.
    std::unique_ptr<int64_t[]> work(new (std::nothrow) int64_t[size_t(count) * 3]);
    // Without memory the grouping is skipped but the placement still works: items stand alone and
    // are anchored by their own bounds.
    if (!work) {
        for (uint32_t i = 0; i < count; ++i) {
            WsUiGroupRecord& r = items[i];
            r.anchor = in_place ? r.x + r.w / 2 : ws_ui_anchor_for_bounds(r.x, r.w, W);
            r.group = int32_t(i);
        }
        return;
    }
    int64_t* parent = work.get();
    int64_t* left = parent + count;
    int64_t* right = left + count;
    for (uint32_t i = 0; i < count; ++i) {
        parent[i] = i;
        left[i] = INT64_MAX;
        right[i] = INT64_MIN;
    }
    // Compares all pairs, so the cost grows with the square of count. The record order matters, as
    // r + 1 == s tells joins that two records are neighbours in the list.
    for (uint32_t s = 1; s < count; ++s)
        for (uint32_t r = 0; r < s; ++r)
            if (joins(items[r], items[s], r + 1 == s)) {
                // The lower index becomes the root, so a group's number is the smallest index in
                // it. It is therefore below count, which lets the caller index arrays with it.
                const int64_t a = find_root(parent, r), b = find_root(parent, s);
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t g = find_root(parent, i);
        left[g] = std::min<int64_t>(left[g], items[i].x);
        right[g] = std::max<int64_t>(right[g], int64_t(items[i].x) + items[i].w);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t g = find_root(parent, i), l = left[g], r = right[g];
        // 3r + 3l is six times the group's centre, the measure thirds expects. A group from 10 to
        // 50 gives 180 and, with W = 320, anchor 0; in place it gets 10 + 20 = 30.
        items[i].anchor = in_place ? int32_t(l + (r - l) / 2) : thirds(3 * r + 3 * l, 0, W);
        items[i].group = int32_t(g);
    }
}

// Equal keys are ordered by index because qsort is not stable; a search for the first match then
// finds the node recorded earliest.
int ws_ui_prepass_order_cmp(const void* a, const void* b)
{
    const uint16_t ia = *static_cast<const uint16_t*>(a), ib = *static_cast<const uint16_t*>(b);
    const uint32_t ka = ws_ui_prepass_nodes[ia % WS_UI_PREPASS_NODES].key;
    const uint32_t kb = ws_ui_prepass_nodes[ib % WS_UI_PREPASS_NODES].key;
    if (ka != kb)
        return ka < kb ? -1 : 1;
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

// Compares instead of subtracting, since the difference of two unsigned words need not fit the int
// result.
int ws_explicit_cmp_u32(const void* a, const void* b)
{
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // extern "C"
