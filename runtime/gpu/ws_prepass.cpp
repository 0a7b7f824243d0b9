// The ordering-table UI pre-pass: before a GPU linked-list DMA moves a word, the whole list is read
// once from guest memory, the HUD drawn in its last slot is collected (with the panels behind it and
// the parts inside it), grouped and anchored for the draw path; the DMA's real walk is then checked
// node by node against what was read. Also the primitive census's switch and CSV dump.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "gpu_state.h"
#include "psx/gpu.h"
#include "psx/gpu_linked_list.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_ws_config.h"
#include "psx/host_fs.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "ws_state.h"

extern "C" {
WsUiItem ws_ui_prepass[WS_UI_PREPASS_ITEMS];
WsUiNode ws_ui_prepass_nodes[WS_UI_PREPASS_NODES];
// The generation starts at 1 and ws_ui_prepass_order_gen at 0, so the first find_node has to build
// its order.
uint32_t ws_ui_prepass_count = 0, ws_ui_prepass_node_count = 0, ws_ui_prepass_gen = 1;
uint16_t ws_ui_prepass_rank = 0xFFFF;
int ws_auto_ui_dense = 0;
// Node indices sorted by key, rebuilt by find_node when the generation or the count no longer
// agrees with the two values below.
uint16_t ws_ui_prepass_order[WS_UI_PREPASS_NODES];
uint32_t ws_ui_prepass_order_gen = 0, ws_ui_prepass_order_count = 0;
// Indexed by the Reject enum and cleared at the start of a pre-pass, unlike the stale reasons
// below, which keep adding up.
uint32_t ws_ui_reject[9] = {};
// Reasons: 1 packet changed before it was drawn, 2 node not recorded, 3 header differs, 4 word
// count differs, 5 contents differ.
uint32_t ws_ui_stale_why[6] = {};
uint32_t ws_ui_stale_addr = 0;
// The first eight items that compact threw out in a pass, kept for the JSON report.
WsUiRankDrop ws_ui_rankdrop[8];
uint32_t ws_ui_rankdrop_count = 0;
int ws_census_on = 1;
}

namespace {

// The order is fixed by other code: psx_ws_ui_groups_json reads the counters by number and
// ws_hud.cpp bumps slot 6 directly. The last two count items that were kept, not refused.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBackingPanels, kEnclosedParts };

constexpr uint32_t kListEnd = 0xFFFFFF;
constexpr uint32_t kMaxNodes = 0x40001;  // a list this long without an end marker loops
constexpr uint16_t kNoRank = 0xFFFF;
constexpr uint64_t kEmptyHash = 0x44BD2BD473CCF799ull;
constexpr int kMaxCommandWords = 16;
// Only reported in the JSON. The grouping has its own literal 24 in joins of ws_hud.cpp, so the
// two must be changed together.
constexpr int kJoinGap = 24;

// Work arrays of one pre-pass (kept static: the pass runs on the main thread only).
uint8_t keep[WS_UI_PREPASS_ITEMS];
// Top and bottom of the vertical run of a group, indexed by the group's root.
int32_t run_y0[WS_UI_PREPASS_ITEMS], run_y1[WS_UI_PREPASS_ITEMS];

inline uint32_t resolve(uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
// Flipping the sign bit and subtracting it extends the sign without a shift of a negative value.
// For 11 bits, 0x7FF becomes 0x3FF - 0x400 = -1 and 0x3FF becomes 0x7FF - 0x400 = 1023.
inline int32_t sext(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return int32_t(v ^ m) - int32_t(m);
}
// x sits in the low half of a vertex word and y in the high half; only x can use all 16 bits.
inline int32_t vx(uint32_t w) { return sext(w, gp0_vertex_x_is_wide() ? 16 : 11); }
inline int32_t vy(uint32_t w) { return sext(w >> 16, 11); }

inline bool squeeze_active() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// Hash of n words read from the list at addr (each word's address resolved on its own).
uint64_t hash_guest_words(uint32_t addr, uint32_t n, uint32_t* out)
{
    // A list header holds its word count in 8 bits, so 255 is the largest node. Callers must not
    // pass a larger n.
    uint32_t words[255];
    for (uint32_t i = 0; i < n; ++i)
        words[i] = psx_read_word(resolve(addr + 4 * i));
    if (out)
        std::memcpy(out, words, n * 4);
    return ws_packet_guard(words, n);
}

struct Box {
    int32_t x, w, y, h;
};
inline Box box_of(const WsUiItem& it) { return {it.x, it.w, it.y2, it.h2}; }
// Shared edges count as enclosed, so a box encloses itself. The overlap tests below are strict:
// boxes that merely touch do not overlap.
inline bool encloses(const Box& a, const Box& b)
{
    return a.x <= b.x && a.x + a.w >= b.x + b.w && a.y <= b.y && a.y + a.h >= b.y + b.h;
}
inline bool overlap_x(const Box& a, const Box& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
inline bool overlap_y(const Box& a, const Box& b) { return a.y < b.y + b.h && b.y < a.y + a.h; }
// Matches untextured quads, flat or shaded (0x28 to 0x2B and 0x38 to 0x3B), and untextured
// rectangles of free size (0x60 to 0x63). The low two bits are ignored.
inline bool panel_opcode(uint8_t op) { return (op & 0xEC) == 0x28 || (op & 0xFC) == 0x60; }

struct Layout {
    int32_t base, V, H, disp_w;
};
// V and H arrive with the fallbacks of ws_hud_viewport applied, while disp_w is the raw display
// width, even in a split.
Layout layout()
{
    Layout l{};
    ws_hud_viewport(&l.base, &l.V, &l.H);
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    l.disp_w = int32_t(di.width);
    return l;
}

// Classifies one drawing command (words c) drawn at rank r; appends an item or counts a reject.
void classify(const uint32_t* cmd, int c, uint32_t addr, uint16_t r, const Layout& L, int32_t area_l, int32_t area_r)
{
    // Polygons and rectangles are reduced to a bounding box. The caller must have checked that
    // ws_ui_prepass still has room, as the append below does not.
    const uint8_t op = uint8_t(cmd[0] >> 24);
    int32_t left, top, right, bottom;
    uint8_t not_axis = 0;
    const bool polygon = op < 0x40;
    if (polygon) {
        // Words from one vertex to the next: one for the position, one more for texture
        // coordinates and one more for a colour. A textured quad 0x2C has s = 2 and vertices at
        // words 1, 3, 5, 7; the shaded 0x3C has s = 3 and uses 1, 4, 7, 10.
        const int s = 1 + ((op & 0x04) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
        const int n = (op & 0x08) ? 4 : 3;
        int32_t xs[4], ys[4];
        for (int i = 0; i < n; ++i) {
            xs[i] = vx(cmd[1 + i * s]);
            ys[i] = vy(cmd[1 + i * s]);
        }
        // Such shapes are still recorded, but flagged: they never start a group of kept items and
        // survive only through keep_enclosed_parts. Triangles are flagged without being counted.
        if (n == 3 || !ws_axis_aligned_quad(xs, ys)) {
            not_axis = 1;
            if (n == 4)
                ++ws_ui_reject[kNotAxis];
        }
        left = *std::min_element(xs, xs + n);
        right = *std::max_element(xs, xs + n);
        top = *std::min_element(ys, ys + n);
        bottom = *std::max_element(ys, ys + n);
    } else if (op >= 0x60) {
        int32_t w, h;
        switch (op & 0x18) {
        case 0x08: w = h = 1; break;
        case 0x10: w = h = 8; break;
        case 0x18: w = h = 16; break;
        default:
            // A textured rectangle has its size one word later, after the texture word. There the
            // size is masked to its field, while the untextured size is clamped to 1023 by 511.
            if (op & 0x04) {
                w = int32_t(cmd[3] & 0x3FF);
                h = int32_t((cmd[3] >> 16) & 0x1FF);
            } else {
                w = int32_t(std::min<uint32_t>(cmd[2] & 0xFFFF, 1023));
                h = int32_t(std::min<uint32_t>(cmd[2] >> 16, 511));
            }
        }
        if (!w || !h) {
            ++ws_ui_reject[kDegenerate];
            return;
        }
        left = vx(cmd[1]);
        top = vy(cmd[1]);
        right = left + w;
        bottom = top + h;
    } else {
        ++ws_ui_reject[kOpcode];
        return;
    }
    const int32_t w = right - left, h = bottom - top;
    const int32_t H = L.H ? L.H : 240;
    // Reaching both sides within 1/64 of the width is enough, whatever the height: at V = 320 that
    // is left <= 5 and right >= 315 from the base. Otherwise it takes more than half the width and
    // more than a quarter of the height, such as 161x61 on 320x240.
    if ((left <= L.base + L.V / 64 && right >= L.base + L.V - L.V / 64) || (w > L.V / 2 && h > H / 4)) {
        ++ws_ui_reject[kTooBig];
        return;
    }
    // The key lets joins recognise pieces of one element: it mixes the palette word, for textured
    // polygons the low nine texture page bits, the height band and the kind of primitive.
    // Untextured polygons have only the last two.
    uint32_t key = 0;
    const bool textured = (op & 0x04) != 0;
    if (!polygon || textured) {
        key = (cmd[2] >> 16) * 0x9E3779B1u;
        if (polygon)
            key ^= (cmd[(op & 0x10) ? 5 : 4] >> 5) & 0xFF800u;
    }
    // The multiplication divides by 3 and the mask drops the low three bits, which leaves bands 24
    // lines high. yc = 100 gives 33, masked to 32, the fifth band. A centre above the screen adds
    // no band.
    const int64_t yc = int64_t(top) + h / 2;
    if (yc >= 0)
        key ^= uint32_t((yc * 43691) >> 17) & 0xF8u;
    // Bits 0 and 1 are free of the band value, so a polygon and a rectangle with otherwise equal
    // parts still differ.
    key ^= polygon ? 1u : 2u;
    if (!key)
        key = 1;
    const uint32_t i = ws_ui_prepass_count++;
    WsUiItem& it = ws_ui_prepass[i];
    it = {};
    it.key = key;
    // x is stored relative to the viewport for the grouping, which adds the base back to the
    // anchor. y stays in display coordinates.
    it.x = left - L.base;
    it.w = w;
    it.y = it.y2 = top;
    it.h = it.h2 = h;
    it.root = int32_t(i);
    it.src = psx_gpu_packet_key(addr);
    it.rank = r;
    it.opcode = op;
    // The right edge of the drawing area is inclusive, hence the + 1. Used later to recognise
    // elements drawn across a split.
    it.full_width_area = area_r - area_l + 1 >= L.disp_w;
    it.not_axis = not_axis;
    it.words = uint32_t(c);
    // Source key, length and hash are what ws_auto_ui_item compares at draw time, so both sides
    // must hash the same words in the same way.
    it.hash = ws_packet_guard(cmd, uint32_t(c));
}

// Used when the walk fails: a partly read list must not leave items behind. Rank and dense flag
// still hold their reset values at that point.
void abandon()
{
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
}

// Walks the list; 0 when it was abandoned. Sets the top rank of any drawing command.
bool walk(uint32_t start, const Layout& L, uint16_t* top_out)
{
    uint32_t addr = resolve(start);
    // Starts from the GPU's present drawing area and follows the changes made inside the list, so
    // an item is judged by the area in force when it is drawn.
    int32_t area_l = draw_area_left, area_r = draw_area_right;
    // The rank counts empty nodes, which mark the slots of an ordering table. It starts at 0xFFFF
    // so the first empty node wraps it to 0; two empty nodes followed by a packet put that packet
    // at rank 1.
    uint16_t r = kNoRank, top = kNoRank;
    uint32_t words[255];
    for (uint32_t nodes = 0; nodes < kMaxNodes; ++nodes) {
        const uint32_t header = psx_read_word(addr);
        // A full node table abandons the pass, because the later check could not recognise the
        // nodes left out.
        if (ws_ui_prepass_node_count >= WS_UI_PREPASS_NODES) {
            ++ws_ui_reject[kCap];
            return false;
        }
        const uint32_t n = header >> 24;
        WsUiNode& node = ws_ui_prepass_nodes[ws_ui_prepass_node_count++];
        node = {psx_gpu_packet_key(addr), header, n, hash_guest_words(addr + 4, n, words)};
        ++ws_ui_prepass_gen;
        if (n == 0)
            r = uint16_t(r + 1);
        for (uint32_t k = 0; k < n;) {
            const uint8_t op = uint8_t(words[k] >> 24);
            const int c = gpu_gp0_command_word_count(op);
            // Parsing of the node stops at a command of unknown length, one that runs past the
            // node, or an image upload (0xA0 to 0xBF), whose pixel data would otherwise be read as
            // commands.
            if (c <= 0 || (op >> 5) == 5 || k + uint32_t(c) > n)
                break;
            const uint32_t cmd_addr = addr + 4 + 4 * k;
            // Commands ahead of the first empty node have no rank and are skipped. The top rank
            // rises even for commands that classify then refuses, so a last slot without usable
            // shapes leaves no item of top rank.
            if (op >= 0x20 && op <= 0x7F && r != kNoRank) {
                if (top == kNoRank || r > top)
                    top = r;
                // Zero filled, because classify reads word 2 even for rectangles that have only
                // two words.
                uint32_t cmd[kMaxCommandWords] = {};
                std::memcpy(cmd, words + k, size_t(std::min(c, kMaxCommandWords)) * 4);
                // Unlike a full node table, a full item table only loses the surplus items; the
                // walk goes on so that the nodes can still be validated.
                if (ws_ui_prepass_count >= WS_UI_PREPASS_ITEMS)
                    ++ws_ui_reject[kCap];
                else
                    classify(cmd, c, resolve(cmd_addr), r, L, area_l, area_r);
            }
            // 0xE3 and 0xE4 set the corners of the drawing area; only the x part, the low ten
            // bits, is of use here.
            if (op == 0xE3)
                area_l = int32_t(words[k] & 0x3FF);
            else if (op == 0xE4)
                area_r = int32_t(words[k] & 0x3FF);
            k += uint32_t(c);
        }
        // Tested after the node's commands, since the node carrying the end marker can hold
        // packets too.
        if ((header & 0xFFFFFF) == kListEnd) {
            *top_out = top;
            return true;
        }
        addr = resolve(header & 0xFFFFFF);
    }
    return false;  // no end marker: a looping list
}

// Works on rank m, the highest one below the top that has upright items. A panel may lie behind
// another panel, so the scan repeats until a round adds nothing; a continuing round keeps at least
// one more item, which bounds the loop.
void keep_backing_panels(uint16_t m, const Layout& L)
{
    const uint32_t n = ws_ui_prepass_count;
    const int32_t V4 = L.V / 4, H4 = (L.H ? L.H : 240) / 4;
    for (bool added = true; added;) {
        added = false;
        for (uint32_t j = 0; j < n; ++j) {
            const WsUiItem& a = ws_ui_prepass[j];
            if (keep[j] || a.not_axis || a.rank != m)
                continue;
            const Box bj = box_of(a);
            const bool small = a.w <= V4 && a.h <= H4;
            for (uint32_t k = 0; k < n && !keep[j]; ++k) {
                if (!keep[k] || k == j)
                    continue;
                const Box bk = box_of(ws_ui_prepass[k]);
                // An untextured panel has to enclose something already kept. Other opcodes qualify
                // only when small, at most a quarter of the viewport each way, and close to a kept
                // item.
                bool hit = panel_opcode(a.opcode) && encloses(bj, bk);
                if (!hit && small && overlap_x(bj, bk)) {
                    // Negative when the boxes overlap vertically. A box ending at 110 and a kept
                    // one starting at 114 are 4 apart and count as touching; 5 is too far.
                    const int32_t gap = std::max(bj.y - (bk.y + bk.h), bk.y - (bj.y + bj.h));
                    hit = gap < 5;
                }
                if (hit) {
                    keep[j] = 1;
                    ++ws_ui_reject[kBackingPanels];
                    added = true;
                }
            }
        }
    }
}

// Rescues triangles and skewed quads of the top rank that lie inside the kept upright items. The
// overlapping boxes are merged first: a triangle from 40 to 60 across two panels, 0 to 50 and 50
// to 100, fits the merged box though neither panel holds it. Rescued parts do not widen the box
// for others, so the scan order has no effect.
void keep_enclosed_parts(uint16_t top)
{
    const uint32_t n = ws_ui_prepass_count;
    for (uint32_t j = 0; j < n; ++j) {
        const WsUiItem& a = ws_ui_prepass[j];
        if (!a.not_axis || a.rank != top || keep[j])
            continue;
        const Box bj = box_of(a);
        bool any = false;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const WsUiItem& b = ws_ui_prepass[k];
            if (!keep[k] || b.not_axis)
                continue;
            const Box bk = box_of(b);
            if (!overlap_x(bj, bk) || !overlap_y(bj, bk))
                continue;
            if (!any) {
                x0 = bk.x, y0 = bk.y, x1 = bk.x + bk.w, y1 = bk.y + bk.h;
                any = true;
            } else {
                x0 = std::min(x0, bk.x), y0 = std::min(y0, bk.y);
                x1 = std::max(x1, bk.x + bk.w), y1 = std::max(y1, bk.y + bk.h);
            }
        }
        if (any && encloses({x0, x1 - x0, y0, y1 - y0}, bj)) {
            keep[j] = 1;
            ++ws_ui_reject[kEnclosedParts];
        }
    }
}

// Closes the gaps while keeping list order, which the neighbour test in joins depends on.
// Afterwards keep no longer matches the item indices, and the root values are old until group
// rewrites them.
void compact()
{
    uint32_t kept = 0, dropped = 0;
    for (uint32_t i = 0; i < ws_ui_prepass_count; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        if (keep[i]) {
            if (kept != i)
                ws_ui_prepass[kept] = it;
            ++kept;
            continue;
        }
        if (ws_ui_rankdrop_count < 8)
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = {it.x, it.y2, it.w, it.h2, it.rank, it.opcode};
        ++dropped;
    }
    ws_ui_reject[kRank] = dropped;
    ws_ui_prepass_count = kept;
}

// A dense screen switches off the joining: its items stand alone and are anchored at the middle.
// It takes 32 or more kept items, so it must run after compact.
int dense_verdict()
{
    if (ws_ui_prepass_count < 32 || ws_gte_game_mode_cfg)
        return 0;
    if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_recent())
        return !ws_split_gate_passes();  // an unset gate passes, so this needs a set gate matching nothing
    return 1;
}

void group(const Layout& L)
{
    const uint32_t n = ws_ui_prepass_count;
    WsUiGroupRecord rec[WS_UI_PREPASS_ITEMS];
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        rec[i] = {it.key, it.x, it.w, it.y, it.h, it.anchor, it.root};
    }
    // The x values are relative to the viewport, so V is the width to judge by. The base is added
    // to the anchors afterwards to get display coordinates.
    ws_ui_group_assign(rec, n, L.V > 0 ? L.V : 320, ws_auto_ui_dense, ws_auto_ui_in_place);
    for (uint32_t i = 0; i < n; ++i) {
        ws_ui_prepass[i].anchor = L.base + rec[i].anchor;
        ws_ui_prepass[i].root = rec[i].group;
    }
    // Vertical anchor: the top or bottom edge of the group's vertical run, by the run's half.
    for (uint32_t g = 0; g < n; ++g) {
        run_y0[g] = INT32_MAX;
        run_y1[g] = INT32_MIN;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        // A root outside the table would index past the run arrays; such an item falls back to its
        // own top and bottom further down.
        if (it.root < 0 || uint32_t(it.root) >= n)
            continue;
        run_y0[it.root] = std::min(run_y0[it.root], it.y);
        run_y1[it.root] = std::max(run_y1[it.root], it.y + it.h);
    }
    const int32_t half = (L.H ? L.H : 240) / 2;
    for (uint32_t i = 0; i < n; ++i) {
        WsUiItem& it = ws_ui_prepass[i];
        int32_t y0 = it.y, y1 = it.y + it.h;
        if (it.root >= 0 && uint32_t(it.root) < n)
            y0 = run_y0[it.root], y1 = run_y1[it.root];
        // The chosen edge stays fixed when the group shrinks. On a 240 line display a run from 10
        // to 30 has its centre at 20 and keeps its top at 10, while one from 200 to 230 keeps its
        // bottom at 230.
        it.anchor_y = (int64_t(y0) + y1) / 2 < half ? y0 : y1;
    }
    // Split centre: groups drawn across the middle of a vertical split keep to the middle.
    if (!ws_local_viewport_cfg || ws_mode == 2 || !ws_vertical_split_active())
        return;
    const int32_t D = ws_disp_w(), H = L.H ? L.H : 240;
    for (uint32_t i = 0; i < n; ++i) {
        // Changes only the anchor and the split mark, neither of which is read for the group's
        // bounds, so members visited later see the same bounds.
        WsUiItem& it = ws_ui_prepass[i];
        bool full = true;
        int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
        for (uint32_t k = 0; k < n; ++k) {
            const WsUiItem& b = ws_ui_prepass[k];
            if (b.root != it.root)
                continue;
            full = full && b.full_width_area;
            x0 = std::min(x0, b.x), x1 = std::max(x1, b.x + b.w);
            y0 = std::min(y0, b.y), y1 = std::max(y1, b.y + b.h);
        }
        // The group must straddle the display's middle, be at most half as wide and a quarter as
        // tall, and have all its members drawn with a full width area. At D = 320, H = 240, a
        // group from 120 to 200 and 20 tall qualifies.
        if (full && x0 < D / 2 && D / 2 < x1 && x1 - x0 <= D / 2 && y1 - y0 <= H / 4) {
            it.split_centre = 1;
            it.anchor = L.base + D / 2;
        }
    }
}

// --- validation --------------------------------------------------------------------------------

void stale(uint32_t key, int why)
{
    ++ws_ui_stale_why[why];
    ws_ui_stale_addr = key;
    ws_ui_prepass_drop();
    ++ws_ui_reject[kStale];
}

// Index of the recorded node with this key, or -1.
int32_t find_node(uint32_t key)
{
    const uint32_t n = std::min<uint32_t>(ws_ui_prepass_node_count, WS_UI_PREPASS_NODES);
    // Sorts only on the first lookup after the nodes have changed, so the checks of one list share
    // a single sort. Code that changes a node key must bump ws_ui_prepass_gen, or the search runs
    // on an old order.
    if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != n) {
        for (uint32_t i = 0; i < n; ++i)
            ws_ui_prepass_order[i] = uint16_t(i);
        std::qsort(ws_ui_prepass_order, n, sizeof ws_ui_prepass_order[0], ws_ui_prepass_order_cmp);
        ws_ui_prepass_order_gen = ws_ui_prepass_gen;
        ws_ui_prepass_order_count = n;
    }
    const uint16_t* end = ws_ui_prepass_order + n;
    const uint16_t* p = std::lower_bound(static_cast<const uint16_t*>(ws_ui_prepass_order), end, key,
                                         [](uint16_t i, uint32_t k) { return ws_ui_prepass_nodes[i].key < k; });
    return p != end && ws_ui_prepass_nodes[*p].key == key ? int32_t(*p) : -1;
}

// --- JSON --------------------------------------------------------------------------------------

struct Out {
    char* buf;
    size_t size, pos = 0;
    size_t left() const { return pos < size ? size - pos : 0; }
    template <class... A>
    void put(const char* fmt, A... a)
    {
        const int r = std::snprintf(left() ? buf + pos : nullptr, left(), fmt, a...);
        if (r > 0)
            pos += size_t(r);
    }
};

}  // namespace

extern "C" {

// Everything from the previous list is cleared before the switches are tested, so turning the
// feature off leaves no old items for the draw path.
void gpu_ws_prepass_linked_list(uint32_t start)
{
    ++ws_ui_prepass_gen;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    std::memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_rankdrop_count = 0;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = 0;
    if (!ws_auto_ui_squash || !squeeze_active())
        return;
    const Layout L = layout();
    uint16_t top = kNoRank;
    if (!walk(start, L, &top)) {
        abandon();
        return;
    }
    if (!ws_ui_prepass_count)
        return;
    ws_ui_prepass_rank = top;
    const uint32_t n = ws_ui_prepass_count;
    uint16_t m = kNoRank;
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = ws_ui_prepass[i];
        // Starts with the upright items of the last slot. The same loop finds m, the nearest lower
        // rank with upright items, where backing panels are looked for.
        keep[i] = it.rank == top && !it.not_axis;
        if (!it.not_axis && it.rank < top && (m == kNoRank || it.rank > m))
            m = it.rank;
    }
    if (m != kNoRank)
        keep_backing_panels(m, L);
    // Runs after the panels, because the panels kept above take part in the merged boxes, and
    // before compact, which discards what is not kept.
    keep_enclosed_parts(top);
    compact();
    ws_auto_ui_dense = dense_verdict();
    if (ws_ui_prepass_count)
        group(L);
}

// The header holds both link and word count, so this notices a node that was relinked or resized
// since the pre-pass read it.
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header)
{
    if (!ws_ui_prepass_count)
        return;
    const uint32_t key = psx_gpu_packet_key(resolve(addr));
    const int32_t i = find_node(key);
    if (i < 0)
        stale(key, 2);
    else if (ws_ui_prepass_nodes[i].header != header)
        stale(key, 3);
}

// Compares length, then contents, with what the pre-pass recorded. A mismatch drops the items
// before further packets can be placed by outdated groups.
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count)
{
    if (!ws_ui_prepass_count)
        return;
    const uint32_t a = resolve(addr);
    const uint32_t key = psx_gpu_packet_key(a);
    const int32_t i = find_node(key);
    if (i < 0) {
        stale(key, 2);
        return;
    }
    const WsUiNode& node = ws_ui_prepass_nodes[i];
    if (node.count != count) {
        stale(key, 4);
        return;
    }
    // An empty node is not read from memory; the constant has to equal the hash walk records for
    // zero words, or empty nodes would be reported stale.
    const uint64_t h = count ? hash_guest_words(a + 4, std::min<uint32_t>(count, 255), nullptr) : kEmptyHash;
    if (node.hash != h)
        stale(key, 5);
}

// Writes the members of a JSON object without the enclosing braces. Returns the length the text
// would need, which can exceed size; records left out for lack of room are not included.
int psx_ws_ui_groups_json(char* buf, size_t size)
{
    Out o{buf, size};
    if (buf && size)
        buf[0] = 0;
    int32_t base = 0, width = 0;
    if (!ws_local_viewport_layout(&base, &width, nullptr, nullptr)) {
        GpuDisplayInfo di;
        gpu_get_display_info(&di);
        base = 0;
        width = di.width ? int32_t(di.width) : 320;
    }
    const uint32_t* r = ws_ui_reject;
    const uint32_t* s = ws_ui_stale_why;
    o.put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
          "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
          "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
          "\"enclosed_parts\":%u,\"n\":%u,",
          int(squeeze_active()), ws_auto_ui_squash, ws_auto_ui_dense,
          ws_ui_prepass_rank == kNoRank ? -1 : int(ws_ui_prepass_rank), base, width, kJoinGap, r[0], r[1], r[2],
          r[3], r[4], r[5], r[6], s[1], s[2], s[3], s[4], s[5], ws_ui_stale_addr, r[7], r[8], ws_ui_prepass_count);
    o.put("\"rank_dropped\":[");
    for (uint32_t i = 0, shown = 0; i < std::min<uint32_t>(ws_ui_rankdrop_count, 8); ++i) {
        // Ends the list early when space runs short, so it gets shorter instead of being cut
        // inside a record. The item list below does the same with a larger reserve.
        if (o.left() <= 120)
            break;
        const WsUiRankDrop& d = ws_ui_rankdrop[i];
        o.put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", shown++ ? "," : "",
              unsigned(d.opcode), unsigned(d.rank), d.x, d.w, d.y, d.h);
    }
    o.put("],\"items\":[");
    for (uint32_t i = 0, shown = 0; i < std::min<uint32_t>(ws_ui_prepass_count, WS_UI_PREPASS_ITEMS); ++i) {
        if (o.left() <= 220)
            break;
        const WsUiItem& it = ws_ui_prepass[i];
        // The same 24 line bands as in the key made by classify: yc = 100 gives band 4.
        const int32_t yc = it.y2 + it.h2 / 2;
        const uint32_t band = yc < 0 ? 0 : uint32_t(yc / 24) % 32;
        o.put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
              "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
              shown++ ? "," : "", i, unsigned(it.opcode), it.key, uint32_t(it.root), it.x, it.w, it.y2, it.h2, band,
              it.opcode < 0x60 ? 1u : 2u, it.anchor, it.src);
    }
    o.put("]");
    return int(o.pos);
}

// --- primitive census ----------------------------------------------------------------------------

int gpu_ws_census_set(int on)
{
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

// Returns the number of rows written, 0 when there is no census buffer, and -1 for a null path,
// lack of memory or a failed write. Both frame limits are inclusive.
int64_t gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path)
{
    if (!ws_census)
        return 0;
    if (!path)
        return -1;
    std::string csv;
    int64_t rows = 0;
    try {
        csv = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
        const uint64_t seq = ws_census_seq;
        const uint64_t n = std::min<uint64_t>(seq, WS_CENSUS_RECORDS);
        char row[128];
        // The census is a ring, read from oldest to newest. If it held 4 records and seq were 6, i
        // would run from 2 to 5 and visit slots 2, 3, 0, 1.
        for (uint64_t i = seq - n; i < seq; ++i) {
            const WsCensusRecord& r = ws_census[i % WS_CENSUS_RECORDS];
            if (r.frame < first || r.frame > last)
                continue;
            const int len = std::snprintf(row, sizeof row, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame,
                                          r.source, r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x,
                                          unsigned(r.opcode), unsigned(r.tagged));
            csv.append(row, size_t(len));
            ++rows;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Published whole: a reader never sees part of a dump, and a failed write leaves the old file.
    return host_fs_publish(path, csv.data(), csv.size(), nullptr, 0) ? rows : -1;
}

}  // extern "C"
