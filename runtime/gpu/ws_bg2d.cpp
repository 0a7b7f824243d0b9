// Widened 2D background streaming. A scrolling stage keeps its background as tile maps in guest RAM
// and streams them into a ring of 16-pixel tile columns as the camera moves, drawing only the
// columns a 320-pixel screen shows. In native-wide mode the hooks below widen the game's column
// count, start column and streaming edges, and a once-per-frame pass writes the extra ring columns
// itself from the tile map, so the revealed margins show the stage instead of stale tiles.
#include <algorithm>
#include <cstdio>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_ws_config.h"
#include "psx/gr_backend.h"
#include "psx/memory.h"
#include "psx/ws_bg2d.h"
#include "ws_state.h"

extern "C" {
// Works out how many extra 16-pixel tile columns a scrolling background needs on each side and
// keeps the game's tile ring filled for them. The game's own values pass through small hooks that
// add those columns; the first column-count or start-column hook in a frame also samples the
// camera view and refills the ring from the tile map. The amounts come from the shared view,
// refined for a layer that scrolls on its own between the begin and end calls. With a host arena
// set, the hooks add nothing and the ring is left alone.
uint32_t g_bg2d_layer_base = 0x800971F8;
uint32_t g_bg2d_ring_base = 0x800A21B8;
uint32_t g_bg2d_map_size_addr = 0x800CD338;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10;
// Must be a power of two: columns wrap with ring_cols - 1 as a mask.
uint32_t g_bg2d_ring_cols = 64;
uint32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_layer_struct_stride = 84;
uint32_t g_bg2d_packet_cap = 1000;
int g_bg2d_parent_links = 1;
// Column count from the last psx_ws_bg2d_cols call. The start-column hook may trigger the refill
// first, and then the previous value is used.
int32_t g_bg2d_native_cols = 21;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;

// Layer now being drawn, or -1 outside a begin/end pair; -1 fails layer_gates, so the shared view
// applies.
int ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;

int g_tarn_freshfix = 1;
int g_tarn_refill_cols = 0;
int32_t g_tarn_refill_frame = -1;
uint32_t g_tarn_void_generation = 1;
}

namespace {

// Layer record fields.
constexpr uint32_t kScrollX = 10, kScrollY = 14, kFirstBlock = 77, kLastBlock = 78, kLink = 82;
constexpr uint8_t kIndependent = 0x80;  // link byte: the layer scrolls on its own
// Scratchpad words holding the tile-map base and the tile-data base.
constexpr uint32_t kMapBasePtr = 0x1F800004, kTileBasePtr = 0x1F800008;
constexpr int kRingRows = 32;
constexpr int kBlockPx = 256;  // a block is 16 x 16 tiles of 16 pixels
constexpr int kTarnRingMask = 63;
constexpr uint32_t kTarnCap = 1000;

int32_t s_stage_init_last_frame = -1;

// The stage data is plain guest RAM (the scratchpad for the two base words). Host code reads and
// writes only there: a stray pointer must not reach device registers, whose reads have effects.
bool in_ram_or_scratchpad(uint32_t addr, uint32_t size)
{
    // Addresses from here up are refused before masking, since masking would fold them onto RAM.
    if (addr >= 0xC0000000u)
        return false;
    const uint32_t p = addr & 0x1FFFFFFF;
    if (p < PSX_RAM_MAX)
        return p + size <= PSX_RAM_MAX;
    return p >= PSX_SCRATCHPAD_BASE && p + size <= PSX_SCRATCHPAD_BASE + PSX_SCRATCHPAD_SIZE;
}
uint32_t rd8(uint32_t a) { return in_ram_or_scratchpad(a, 1) ? psx_read_byte(a) & 0xFF : 0; }
uint32_t rd16(uint32_t a) { return in_ram_or_scratchpad(a, 2) ? psx_read_half(a) & 0xFFFF : 0; }
uint32_t rd32(uint32_t a) { return in_ram_or_scratchpad(a, 4) ? psx_read_word(a) : 0; }
// Narrower than the read helpers: the scratchpad can be read but is not written.
void wr16(uint32_t a, uint32_t v)
{
    if (in_ram_or_scratchpad(a, 2) && (a & 0x1FFFFFFF) < PSX_RAM_MAX)
        psx_host_write_half(a, v & 0xFFFF);
}

uint32_t layer_record(int layer) { return g_bg2d_layer_base + uint32_t(layer) * g_bg2d_layer_struct_stride; }
// Each entry is 2 bytes and a layer has 32 rows, hence 64 bytes per column: 64 columns make 4096
// bytes per layer.
uint32_t ring_entry(int layer, uint32_t c, uint32_t r)
{
    return g_bg2d_ring_base + uint32_t(layer) * g_bg2d_ring_cols * 64 + (c + r * g_bg2d_ring_cols) * 2;
}

// Width of the game's picture, or of one half in a split layout. It can be 0, so callers that need
// a real width fall back to 320.
int32_t view_width()
{
    int half;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr))
        return half;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return int32_t(di.width);
}

bool host_arena() { return g_bg2d_host_size != 0; }
bool native_wide_frame() { return ws_mode == 2 && !gpu_ws_present_native_43(); }
bool view_addresses_set()
{
    return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
}
// The game's own streaming is widened.
bool widened() { return !host_arena() && native_wide_frame() && view_width() <= 384; }
// View layers and layer views apply.
bool layer_gates(int layer) { return view_addresses_set() && native_wide_frame() && uint32_t(layer) <= 7 && view_width() <= 384; }

WsView open_view()
{
    WsView v;
    ws_bg2d_layer_view(&v, ws_view_layer);
    return v;
}
// Rounds up so that a partly shown tile still gets its column: 53 pixels need 4 columns.
int32_t right_cols(const WsView& v) { return (v.right + 15) / 16; }
int32_t left_cols_of(const WsView& v) { return v.left > 0 ? (v.left + 15) / 16 : 0; }
int32_t extra_right_cols() { return widened() ? right_cols(open_view()) : 0; }

// The layer's scroll, plus its parent's when the link byte names one.
void layer_scroll(int layer, int32_t* sx, int32_t* sy)
{
    const uint32_t rec = layer_record(layer);
    *sx = int16_t(rd16(rec + kScrollX));
    *sy = int16_t(rd16(rec + kScrollY));
    if (!g_bg2d_parent_links)
        return;
    // Read as signed, so a link byte with the 0x80 bit set is negative and names no parent.
    const int8_t parent = int8_t(rd8(rec + kLink));
    if (parent >= 0 && uint32_t(parent) < g_bg2d_layer_count) {
        const uint32_t p = layer_record(parent);
        *sx += int16_t(rd16(p + kScrollX));
        *sy += int16_t(rd16(p + kScrollY));
    }
}

// Columns a pass visits beyond the extras: the game's own count, at most one ring's worth (a larger
// count would only rewrite the same ring columns again).
int32_t native_cols() { return int32_t(std::min<int64_t>(g_bg2d_native_cols, g_bg2d_ring_cols)); }

// The frame number is stored before the work starts, so later hooks in the same frame return at
// once. The view has to be sampled before the refill, which takes its column range from it.
void per_frame_pass()
{
    const int32_t f = int32_t(ws_frame());
    if (f == g_tarn_refill_frame)
        return;
    g_tarn_refill_frame = f;
    ws_view_sample();
    psx_ws_tarn_bg_refill_all();
}

// Clears ring column c of a layer over `rows` rows from ring row r0, wrapping.
void clear_ring_column(int layer, uint32_t c, uint32_t r0, int rows)
{
    for (int i = 0; i < rows; ++i)
        wr16(ring_entry(layer, c, (r0 + uint32_t(i)) % kRingRows), 0);
}

}  // namespace

// Moves the extra 2 * O pixels so that the picture stays within lo..hi. With W 320, O 53, bounds
// 0..1024, shift 0 and scroll 20, only 20 pixels exist on the left, so left is 20, right 86 and
// shift -33. If the bounds are narrower than the wide picture, a host arena gets the shortfall as
// padding, split over both sides; otherwise the view is left unchanged.
void ws_bg2d_refine_view(WsView* out, int32_t s, int32_t lo, int32_t hi, int32_t W, int32_t O, int arena)
{
    const int64_t wide = int64_t(W) + 2 * int64_t(O), span = int64_t(hi) - lo;
    if (wide <= span && s >= lo && int64_t(s) + W <= hi) {
        // The lower limit cannot exceed the upper one here, because wide <= span was tested first;
        // std::clamp requires that.
        const int64_t L = std::clamp<int64_t>(int64_t(out->shift) + O, s + wide - hi, int64_t(s) - lo);
        out->left = int32_t(L);
        out->shift = int32_t(L - O);
        out->right = int32_t(2 * int64_t(O) - L);
    } else if (wide > span && arena && hi > lo) {
        const int64_t deficit = wide - span;
        out->pad_left = int32_t(deficit / 2);
        out->pad_right = int32_t(deficit - deficit / 2);
        out->left = int32_t(std::max<int64_t>(int64_t(s) - lo, 0));
        out->shift = int32_t(int64_t(s) - lo - O + out->pad_left);
        out->right = int32_t(std::max<int64_t>(int64_t(hi) - (int64_t(W) + s), 0));
    }
}

extern "C" {

int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap)
{
    // Nothing is stored until all values pass, so a refused table leaves the old one whole.
    if (!layer_base || !ring_base || !map_size_addr || !layer_stride_addr || !layer_count || !layer_struct_stride ||
        !packet_cap || !ring_cols || (ring_cols & (ring_cols - 1))) {
        std::fprintf(stderr, "velmora: widescreen: 2D background table refused (ring_cols %u must be a power of two, "
                             "no value may be 0); the previous table stays\n",
                     ring_cols);
        return 0;
    }
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
    return 1;
}

void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on != 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size)
{
    g_bg2d_host_base = base & 0x1FFFFFFF;
    // Size 0 means no arena, so a misaligned base or a size below 32 switches it off.
    g_bg2d_host_size = (base & 31) == 0 && size >= 32 ? size : 0;
}

void ws_bg2d_layer_view(WsView* out, int layer)
{
    ws_view_current(out);
    // layer_gates must be tested first: it limits layer to 0..7, which keeps the shift valid.
    if (!layer_gates(layer) || !((ws_view_independent_mask >> layer) & 1))
        return;
    const uint32_t rec = layer_record(layer);
    if (!(rd8(rec + kLink) & kIndependent))
        return;
    const int32_t W = view_width() ? view_width() : 320;
    const int32_t lo = int32_t(rd8(rec + kFirstBlock)) * kBlockPx;
    // The last block is included, so the right bound is its far edge: last block 3 gives 1024.
    const int32_t hi = int32_t(rd8(rec + kLastBlock)) * kBlockPx + kBlockPx;
    ws_bg2d_refine_view(out, int16_t(rd16(rec + kScrollX)), lo, hi, W, ws_nw_configured_offset(), host_arena());
}

int32_t ws_bg2d_left_cols(void) { return widened() ? left_cols_of(open_view()) : 0; }

// The native count is stored before the pass because the refill uses it for its right end. With 53
// pixels on each side, 21 columns become 21 + 4 + 4 = 29.
int32_t psx_ws_bg2d_cols(int32_t n)
{
    g_bg2d_native_cols = n;
    per_frame_pass();
    return n + ws_bg2d_left_cols() + extra_right_cols();
}

// Steps back by the left columns and wraps in the ring: column 2 with 4 extra and mask 63 becomes
// 62.
uint32_t psx_ws_bg2d_startcol(uint32_t col, uint32_t mask)
{
    per_frame_pass();
    return (col - uint32_t(ws_bg2d_left_cols())) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) { return x - 16 * ws_bg2d_left_cols(); }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return x - 16 * ws_bg2d_left_cols(); }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return x + 16 * extra_right_cols(); }

int psx_ws_bg2d_undercap(int32_t count, int32_t cap)
{
    // The table's packet cap replaces the game's own only while extra columns are drawn.
    if (ws_bg2d_left_cols() + extra_right_cols() > 0)
        return int64_t(count) < int64_t(g_bg2d_packet_cap);
    return count < cap;
}

int32_t psx_ws_tarn_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }

uint32_t psx_ws_tarn_bg_startcol(uint32_t col)
{
    per_frame_pass();
    return (col - uint32_t(ws_bg2d_left_cols())) & kTarnRingMask;
}

int32_t psx_ws_tarn_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_tarn_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_tarn_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_tarn_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, int32_t(kTarnCap)); }
uint32_t psx_ws_tarn_bg_bufbase(uint32_t v) { return v; }

// Copies one tile column from map to ring, or compares the two when write is 0. x and y are layer
// pixels, and layer_x is the layer's scroll. Returns 0 for negative x or missing stage data, 2
// when the column lies outside the layer's blocks and 1 when rows were processed; only 1 touches
// the ring.
int bg2d_fill_column(int layer, int32_t x, int32_t y, int32_t layer_x, int write, int* count, int* stats)
{
    if (x < 0)
        return 0;
    const uint32_t rec = layer_record(layer);
    const int32_t first = int32_t(rd8(rec + kFirstBlock)), last = int32_t(rd8(rec + kLastBlock));
    int32_t r = x / kBlockPx;
    if (x < first * kBlockPx)
        return 2;
    if (r > last) {
        // Past the last block the layer repeats from its first, as long as the scroll position is
        // still inside. With blocks 2..5, x 1600 falls in block 6, which maps to 6 + 2 - 5 - 1 =
        // 2.
        if (layer_x >= (last + 1) * kBlockPx)
            return 2;
        r = r + first - last - 1;
    }
    const uint32_t map_w = rd8(g_bg2d_map_size_addr);
    const uint32_t map_base = rd32(kMapBasePtr), tile_base = rd32(kTileBasePtr);
    if (!map_w || !map_base || !tile_base)
        return 0;
    const uint32_t row_addr = map_base + uint32_t(r) + uint32_t(layer) * rd16(g_bg2d_layer_stride_addr);

    const uint32_t y0 = y >= 1 ? uint32_t(y) : 0;
    uint32_t B = y0 / kBlockPx;
    // The map holds one byte per block, the number of a 16 x 16 tile block. That number has to be
    // fetched again each time t runs past row 15.
    uint32_t F = rd8(row_addr + B * map_w);
    const int rows = y < 0 ? 17 : 18;
    uint32_t g = (y0 / 16) % kRingRows, t = (y0 / 16) % 16;
    uint32_t c = (uint32_t(x) & (g_bg2d_ring_cols * 16 - 1)) / 16;
    const uint32_t tile_col = c % 16;
    c &= g_bg2d_ring_cols - 1;
    for (int i = 0; i < rows; ++i) {
        // A tile entry takes 2 bytes, so a row of a block is 32 bytes and a whole block 512.
        const uint32_t entry = rd16(tile_base + tile_col * 2 + t * 32 + F * 512);
        if (write) {
            wr16(ring_entry(layer, c, g), entry);
        } else if (count) {
            ++*count;
            if (stats && rd16(ring_entry(layer, c, g)) != entry)
                ++*stats;
        }
        if (t == 15) {
            ++B;
            F = rd8(row_addr + B * map_w);
            t = 0;
        } else {
            ++t;
        }
        g = (g + 1) % kRingRows;
    }
    return 1;
}

void psx_ws_tarn_bg_refill_all(void)
{
    const int32_t O = ws_nw_configured_offset();
    if (host_arena() || !g_tarn_freshfix || !native_wide_frame() || view_width() > 384 || O <= 0)
        return;
    g_tarn_refill_cols = 0;
    for (uint32_t i = 0; i < g_bg2d_layer_count; ++i) {
        const int layer = int(i);
        int32_t sx, sy;
        layer_scroll(layer, &sx, &sy);
        WsView v;
        ws_bg2d_layer_view(&v, layer);
        // j counts columns from the scroll position: with 4 left, 4 right and 21 native columns it
        // runs from -4 to 24.
        const int32_t j0 = -((v.left + 15) / 16), j1 = right_cols(v) + native_cols() - 1;
        for (int32_t j = j0; j <= j1; ++j) {
            const int32_t x = sx + 16 * j;
            if (x < 0) {
                // Left of the layer's start there is no map data, so the ring column is cleared or
                // it would show old tiles. With sx 40 and j -4, x is -24 and the column is (2 - 4)
                // & 63 = 62. Start row and row count match what bg2d_fill_column would use for sy
                // - 16.
                const uint32_t c = uint32_t(sx / 16 + j) & (g_bg2d_ring_cols - 1);
                const uint32_t r0 = uint32_t(sy <= 16 ? 0 : sy - 16) / 16;
                clear_ring_column(layer, c, r0, sy < 16 ? 17 : 18);
            } else if (bg2d_fill_column(layer, x, sy - 16, sx, 1, nullptr, nullptr)) {
                ++g_tarn_refill_cols;
            }
        }
    }
}

// Acts once per frame however often it is called. The generation advances even with a host arena,
// but the margins are cleared only without one.
void psx_ws_tarn_bg_stage_init(void)
{
    const int32_t f = int32_t(ws_frame());
    if (!ws_clear_reveal || ws_mode != 2 || f == s_stage_init_last_frame)
        return;
    ++g_tarn_void_generation;
    s_stage_init_last_frame = f;
    if (host_arena())
        return;
    for (int i = 0; i < ws_fb_n && i < 4; ++i)
        gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

int gpu_ws_tarn_set_freshfix(int on)
{
    g_tarn_freshfix = on != 0;
    return g_tarn_freshfix;
}
int gpu_ws_tarn_freshfix_get(void) { return g_tarn_freshfix; }
int gpu_ws_tarn_refill_cols(void) { return g_tarn_refill_cols; }

// Writes nothing: it counts the ring entries in the game's own columns and reports through bad how
// many differ from the tile map.
int gpu_ws_tarn_validate(int* bad)
{
    int total = 0, mismatched = 0;
    for (uint32_t i = 0; i < g_bg2d_layer_count; ++i) {
        const int layer = int(i);
        int32_t sx, sy;
        layer_scroll(layer, &sx, &sy);
        for (int32_t j = 0; j < native_cols(); ++j)
            bg2d_fill_column(layer, sx + 16 * j, sy - 16, sx, 0, &total, &mismatched);
    }
    if (bad)
        *bad = mismatched;
    return total;
}

// Opens a layer's address range as empty; the end call sets hi and stores the layer's view. The
// host generation advances once per layer 0, before the gates, so it counts even when no view
// applies.
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t addr, uint32_t independent_mask)
{
    if (host_arena()) {
        ws_view_sample();
        if (layer == 0)
            ++g_bg2d_host_generation;
    }
    if (!layer_gates(layer))
        return;
    ws_view_independent_mask = independent_mask;
    ws_view_layer = layer;
    WsViewLayer& rec = ws_view_layers[layer];
    rec.lo = rec.hi = addr & 0x1FFFFFFF;
    rec.frame = ws_frame();
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t addr)
{
    if (!layer_gates(layer))
        return;
    WsViewLayer& rec = ws_view_layers[layer];
    rec.hi = addr & 0x1FFFFFFF;
    ws_bg2d_layer_view(&rec.view, layer);
    ws_view_layer = -1;
}

// Returns 0 and leaves out untouched when no wide view applies, otherwise the width that the view
// was built for.
int gpu_ws_bg2d_get_view(int layer, WsView* out)
{
    const int32_t W = view_width();
    if (!out || !native_wide_frame() || W > 384)
        return 0;
    ws_bg2d_layer_view(out, layer);
    return W ? W : 320;
}

}  // extern "C"
