// Triangle preparation: whether a polygon's triangle is drawn at all, the precise positions, depths
// and perspective weights handed to the backend with it, and the native-wide projective path.
#include <algorithm>
#include <cmath>

#include "gpu_state.h"
#include "psx/frame_count.h"
#include "psx/gr_upcalls.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/gte_neighbours.h"
#include "psx/mod_memory.h"
#include "psx/pgxp.h"
#include "psx/sw_renderer.h"

// Decides whether polygon triangles are drawn and supplies the backend with finer positions,
// depths and texture weights than the command words carry. Vertices are read from gp0_cmd_buf, and
// the command's source address leads to the precision records of its words; without that address
// the record-based corrections are skipped. prepare_precise_triangle clears the perspective
// weights, so prepare_texture_triangle has to come after it for the same triangle.
// native_wide_projective_draw is an alternative path that draws a whole textured polygon itself
// and reports whether it did.
int s_texture_correction_enabled = 0;
uint64_t s_texcorr[5] = {};
int s_native_wide_projection_correction = 0;
uint64_t s_native_wide_projection_vertices = 0;

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Precise x is 16.16 fixed point, so these bounds are about -4096 and +4096 pixels.
// recovery_record excludes both bounds themselves.
constexpr int32_t kPreciseXLow = -0x10000000;
constexpr int32_t kPreciseXHigh = 0x0FFFFFFF;

inline int native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Word index of vertex i of the current polygon command.
inline int vertex_word(int i)
{
    const uint32_t w0 = gp0_cmd_buf[0];
    // A vertex takes one word, plus one if textured (bit 26) and one if shaded (bit 28). For
    // opcode 0x3C both are set, the stride is 3 and vertex 2 is at word 1 + 2 * 3 = 7.
    return 1 + i * (1 + int((w0 >> 26) & 1) + int((w0 >> 28) & 1));
}

// Assumes the command's words lie consecutively in guest memory. Callers rule out kNoSource first,
// since adding to it would wrap to a small, unrelated address.
inline uint32_t word_address(int index) { return gp0_cmd_source_addr + 4u * uint32_t(index); }

// Precise record usable for native-wide recovery: non-zero depth, same integer y, sane x.
int recovery_record(int index, int32_t y, GtePreciseWord* rec)
{
    if (!gte_precision_load_word(word_address(index), gp0_cmd_buf[index], rec) || rec->depth == 0)
        return 0;
    // The record's upper half holds a signed y; a mismatch with the command's y means the record
    // doesn't describe this vertex.
    if (int32_t(int16_t(rec->record >> 16)) != y)
        return 0;
    return rec->x > kPreciseXLow && rec->x < kPreciseXHigh;
}

// These are the limits of an 11-bit signed coordinate. A vertex may really lie there, so callers
// also consult the precise record.
int clamped(int32_t v) { return v == 1023 || v == -1024; }

// Native-wide projection correction may recover triangles whose x the console's 11 bits clamped.
int recovery_possible()
{
    return s_native_wide_projection_correction && native_wide() && ws_nw_configured_offset() > 0 &&
           gr_backend() == GR_KIND_OPENGL && gp0_cmd_source_addr != kNoSource;
}

// Takes a vertex number, not a word index. True when the command's x is what the precise x would
// give after clamping. A y at a limit is refused, because only x can be recovered.
int vertex_consistent(int vertex)
{
    const int index = vertex_word(vertex);
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[index], &x, &y);
    GtePreciseWord rec;
    if (!recovery_record(index, y, &rec) || clamped(y))
        return 0;
    if (x == 1023 && rec.x >= 0x3FF0000)
        return 1;
    // The right shift rounds down, so anything below -1023.0 has integer part -1024 or less:
    // -1023.5 already belongs to the lower limit.
    if (x == -1024 && rec.x < -0x3FF0000)
        return 1;
    // For example, rec.x = 0x648000 is 100.5 and matches x = 100.
    return x == (rec.x >> 16);
}

// Prefers the local viewport's width, then the display width, and falls back to 320 when both are
// zero.
int view_width()
{
    int vw = 0;
    if (ws_local_viewport_layout(nullptr, &vw, nullptr, nullptr) && vw > 0)
        return vw;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? int(di.width) : 320;
}

}  // namespace

int gpu_is_display_origin(int x)
{
    for (int i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == x)
            return 1;
    return 0;
}

// a and b are vertex numbers; vertex 1 is common to both halves of a quad. Differences don't
// depend on the draw offset, so drawn positions serve for the size test.
int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b)
{
    const int32_t min_x = std::min({xs[a], xs[1], xs[b]}), max_x = std::max({xs[a], xs[1], xs[b]});
    const int32_t min_y = std::min({ys[a], ys[1], ys[b]}), max_y = std::max({ys[a], ys[1], ys[b]});
    // Spans up to 1023 by 511 are drawn. From x = -600 to x = 500 the span is 1100, so that
    // triangle goes on to the recovery test.
    if (max_x - min_x < 1024 && max_y - min_y < 512)
        return 0;
    if (!recovery_possible())
        return 1;
    // One vertex that disagrees with its record is enough to reject, as the oversized shape can't
    // then be put down to clamping.
    return !(vertex_consistent(a) && vertex_consistent(1) && vertex_consistent(b));
}

int draw_area_wide_x_margin(void)
{
    if (!native_wide())
        return 0;
    const int offset = ws_nw_configured_offset();
    int vx = 0, vw = 0;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    // First case: the draw area overlaps the local viewport horizontally and isn't empty
    // vertically. The right edge is inclusive, hence >= on one side and < on the other.
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 && di.height > 0 &&
        draw_area_right >= vx && draw_area_left < vx + vw && draw_area_bottom >= draw_area_top)
        return offset;
    const int dx = int(di.display_x), dy = int(di.display_y), dw = int(di.width), dh = int(di.height);
    if (!di.depth24 && !di.disabled && dw > 0 && dh > 0 && draw_area_right >= dx && draw_area_left < dx + dw &&
        draw_area_bottom >= dy && draw_area_top < dy + dh)
        return offset;
    // Last case: the area overlaps neither viewport nor current display, but its left edge is a
    // known display origin, as with a second frame buffer drawn while another is shown.
    return gpu_is_display_origin(draw_area_left) ? offset : 0;
}

void draw_area_widened(int* left, int* right)
{
    *left = draw_area_left;
    *right = draw_area_right;
    const int m = draw_area_wide_x_margin();
    if (m <= 0)
        return;
    WsView view;
    ws_view_current(&view);
    ws_view_packet(&view);
    // The shift extends only the side it points to. With left 0, width 320, margin 53 and shift
    // 10, the range is -63 to 372; with shift -10 it is -53 to 382. The min and max below keep the
    // result from becoming narrower than the draw area.
    const int v = view.shift;
    *left = std::min(*left, draw_area_left - m - std::max(v, 0));
    *right = std::max(*right, draw_area_left + view_width() + m - 1 - std::min(v, 0));
}

int draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int n)
{
    // n must be at least 1, since the results of min_element and max_element are dereferenced.
    const int32_t min_x = *std::min_element(xs, xs + n), max_x = *std::max_element(xs, xs + n);
    const int32_t min_y = *std::min_element(ys, ys + n), max_y = *std::max_element(ys, ys + n);
    int left, right;
    draw_area_widened(&left, &right);
    // The comparisons are strict because the edges are inclusive: a box ending exactly on left
    // still touches the area. Only x is widened; y uses the plain draw area.
    return max_x < left || min_x > right || max_y < draw_area_top || min_y > draw_area_bottom;
}

namespace {

// The frame-generation candidate a vertex takes; null when it has no choice.
const uint32_t* choose_fg_candidate(int v, const int counts[3], const uint32_t cands[3][2][6])
{
    if (counts[v] == 1)
        return cands[v][0];
    if (counts[v] != 2)
        return nullptr;
    // With two candidates, a vertex that has just one decides: the candidate sharing its element 1
    // wins.
    for (int o = 0; o < 3; ++o)
        if (o != v && counts[o] == 1)
            for (int c = 0; c < 2; ++c)
                if (cands[v][c][1] == cands[o][0][1])
                    return cands[v][c];
    // Without such a match, the candidate whose element 4 is nearest to that of the first
    // single-candidate vertex is taken. The key is 64 bits wide so the subtraction can't overflow,
    // and a tie goes to candidate 0.
    for (int o = 0; o < 3; ++o)
        if (o != v && counts[o] == 1) {
            const int64_t key = int32_t(cands[o][0][4]);
            const int64_t d0 = std::llabs(int32_t(cands[v][0][4]) - key);
            const int64_t d1 = std::llabs(int32_t(cands[v][1][4]) - key);
            return d1 < d0 ? cands[v][1] : cands[v][0];
        }
    return nullptr;
}

void send_fg_sources(const int idx[3], const int32_t* xs, const int32_t* ys)
{
    int counts[3];
    uint32_t cands[3][2][6] = {};
    // Looked up by the vertex word's value alone, so one word can have several candidates;
    // choose_fg_candidate settles that using the other vertices.
    for (int v = 0; v < 3; ++v)
        counts[v] = gte_fg_source_lookup(gp0_cmd_buf[idx[v]], cands[v]);
    int first[3] = {}, blocks[3][3] = {}, sixth[3] = {}, dx[3], dy[3];
    for (int v = 0; v < 3; ++v) {
        // A vertex with no usable candidate is still sent, with its source fields left at zero.
        // Element 1 only serves the matching and isn't passed on.
        if (const uint32_t* c = choose_fg_candidate(v, counts, cands)) {
            first[v] = int(c[0]);
            blocks[v][0] = int(c[2]), blocks[v][1] = int(c[3]), blocks[v][2] = int(c[4]);
            sixth[v] = int(c[5]);
        }
        dx[v] = xs[v];
        dy[v] = ys[v];
    }
    g_psx_renderer_upcalls.fg_source(first, blocks, sixth, dx, dy);
}

}  // namespace

// The i arguments are word indices, while xs and ys are drawn positions for the same three
// vertices. Positions and depths of the previous triangle are replaced or switched off on every
// path where they are in use.
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys)
{
    const int idx[3] = {i0, i1, i2};
    const int opengl = gr_backend() == GR_KIND_OPENGL;
    const int nw_correction = s_native_wide_projection_correction && native_wide();
    if (opengl) {
        int recovery = 0;
        if (nw_correction) {
            int32_t vx[3], vy[3];
            for (int v = 0; v < 3; ++v)
                parse_vertex(gp0_cmd_buf[idx[v]], &vx[v], &vy[v]);
            // The same size limits as in gpu_triangle_rejected, so the flag marks a triangle that
            // is drawn only because recovery let it through. Zero is reported as well, which keeps
            // an earlier flag from applying to this triangle.
            recovery = std::max({vx[0], vx[1], vx[2]}) - std::min({vx[0], vx[1], vx[2]}) > 1023 ||
                       std::max({vy[0], vy[1], vy[2]}) - std::min({vy[0], vy[1], vy[2]}) >= 512;
        }
        g_psx_renderer_upcalls.note_wide_triangle_recovery(recovery);
        const int fg = g_psx_renderer_upcalls.frame_generation();
        // Source tracking on the GTE side follows the renderer's frame generation setting and is
        // switched only when the two differ.
        if (fg != gte_fg_source_enabled())
            gte_fg_source_set(fg);
        if (gte_fg_source_enabled())
            send_fg_sources(idx, xs, ys);
    }
    const int depth_wanted = g_psx_renderer_upcalls.pgxp_render_wanted();
    // Cleared before the early return below, so weights of an earlier triangle can't carry over.
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (depth_wanted)
        gr_set_depth_triangle(0, 0, 0, 0);
    const int geometry = gte_geometry_correction_enabled();
    if (!geometry && !s_native_wide_projection_correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int have_source = gp0_cmd_source_addr != kNoSource;
    const int offset_ok = nw_correction && ws_nw_configured_offset() > 0 && have_source;
    int32_t px[3], py[3];
    float z[3] = {};
    int precise = 0;
    PgxpTriangleDetail detail = {};
    for (int v = 0; v < 3; ++v) {
        const uint32_t word = gp0_cmd_buf[idx[v]];
        int32_t x, y;
        parse_vertex(word, &x, &y);
        // Integer position as 16.16, the starting value if no precise one turns up. Shifting as
        // unsigned avoids a left shift of a negative number.
        int32_t fx = int32_t(uint32_t(x) << 16), fy = int32_t(uint32_t(y) << 16);
        int found = 0;
        if (geometry) {
            const uint32_t addr = have_source ? word_address(idx[v]) : kNoSource;
            found = pgxp_get_precise_vertex(addr, word, x, y, &fx, &fy, &z[v]);
        }
        GtePreciseWord rec;
        // Replaces only an x that truly lies beyond the 11-bit range: 0x4000000 is 1024.0. A
        // command x of 1023 with a record of 0x4B00000 becomes 1200.0, while a record of 1023.5
        // leaves the x alone. y is never replaced here.
        if (offset_ok && clamped(x) && recovery_record(idx[v], y, &rec) &&
            ((x == 1023 && rec.x >= 0x4000000) || (x == -1024 && rec.x < -0x4000000))) {
            fx = rec.x;
            ++s_native_wide_projection_vertices;
            found = 1;
        }
        precise += found != 0;
        detail.flags[v] = uint32_t(found != 0);
        detail.x[v] = x, detail.y[v] = y;
        detail.words[v] = word;
        // xs - x is the whole-pixel distance from command to drawn position. With x = 100, xs =
        // 260 and a precise x of 100.5, the result is 260.5.
        px[v] = int32_t(uint32_t(fx) + (uint32_t(xs[v] - x) << 16));
        py[v] = int32_t(uint32_t(fy) + (uint32_t(ys[v] - y) << 16));
        detail.px[v] = px[v], detail.py[v] = py[v], detail.z[v] = z[v];
    }
    if (geometry) {
        detail.frame = uint32_t(s_frame_count);
        detail.source = gp0_cmd_source_addr;
        detail.opcode = gp0_cmd_buf[0] >> 24;
        pgxp_note_triangle(precise);
        pgxp_note_triangle_detail(&detail);
    }
    // Depth is all or nothing: a single zero leaves it off. z is filled only by the geometry
    // branch, so without geometry correction no depth is sent.
    const int depth_usable = depth_wanted && z[0] != 0 && z[1] != 0 && z[2] != 0;
    // One precise vertex is enough; the others then go along at their integer positions.
    if (precise || depth_usable) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        if (depth_usable)
            gr_set_depth_triangle(1, z[0], z[1], z[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Each call raises s_texcorr[0] and exactly one other counter, so the four outcomes add up to the
// number seen. Every early return leaves the weights cleared.
void prepare_texture_triangle(int i0, int i1, int i2)
{
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_texcorr[0];
    if (!s_texture_correction_enabled) {
        ++s_texcorr[2];
        return;
    }
    if (gp0_cmd_source_addr == kNoSource) {
        ++s_texcorr[3];
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int v = 0; v < 3; ++v) {
        GtePreciseWord rec;
        // This lookup goes through psx_gpu_packet_key, unlike the position lookups, which use the
        // word address directly.
        if (!gte_precision_load_word(psx_gpu_packet_key(word_address(idx[v])), gp0_cmd_buf[idx[v]], &rec) ||
            rec.depth == 0) {
            ++s_texcorr[4];
            return;
        }
        w[v] = 1.0f / float(rec.depth);
    }
    const float u = std::max({w[0], w[1], w[2]});
    if (u <= 0) {
        ++s_texcorr[4];
        return;
    }
    ++s_texcorr[1];
    // Weights are reciprocal depths scaled so the largest is 1: depths 100, 200 and 400 give 1,
    // 0.5 and 0.25.
    gr_set_perspective_triangle(1, w[0] / u, w[1] / u, w[2] / u);
}

// Returns 1 only after drawing the polygon. On 0 nothing has been drawn and no page state changed,
// so the caller can still use the ordinary path.
int native_wide_projective_draw(void)
{
    if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || !native_wide() ||
        ws_nw_configured_offset() <= 0 || gr_backend() != GR_KIND_OPENGL || !g_psx_renderer_upcalls.projective_supported() ||
        gp0_cmd_source_addr == kNoSource)
        return 0;
    const uint32_t w0 = gp0_cmd_buf[0];
    const int shaded = int((w0 >> 28) & 1);
    // Counts a texture word for each vertex, so this must be called for textured polygons only.
    const int stride = shaded ? 3 : 2;
    const int n = (w0 >> 27) & 1 ? 4 : 3;
    double rec[4][8];
    int wide = 0;
    for (int v = 0; v < n; ++v) {
        const int index = 1 + v * stride;
        const uint32_t word = gp0_cmd_buf[index];
        float p[4];
        if (!pgxp_load_projection(word_address(index), word, p))
            return 0;
        int32_t x, y;
        parse_vertex(word, &x, &y);
        // A single vertex at a limit, or with p[3] above p[2], sends the whole polygon this way;
        // if there is none, the function gives up below.
        if (clamped(x) || clamped(y) || p[3] > p[2])
            wide = 1;
        const uint32_t tex = gp0_cmd_buf[index + 1];
        // In a shaded polygon the colour word precedes each vertex word; a flat one takes the
        // command word's colour throughout.
        const uint32_t colour = shaded ? gp0_cmd_buf[index - 1] : w0;
        // The offset is multiplied by p[3] so it survives a later division by it: p[0] = 200, p[3]
        // = 2 and offset 10 give 220 / 2 = 110, the same as 100 + 10.
        rec[v][0] = double(p[0]) + double(p[3]) * draw_offset_x;
        rec[v][1] = double(p[1]) + double(p[3]) * draw_offset_y;
        rec[v][2] = p[3];
        rec[v][3] = double(tex & 0xFF);
        rec[v][4] = double((tex >> 8) & 0xFF);
        rec[v][5] = double(colour & 0xFF) / 255.0;
        rec[v][6] = double((colour >> 8) & 0xFF) / 255.0;
        rec[v][7] = double((colour >> 16) & 0xFF) / 255.0;
    }
    if (!wide)
        return 0;
    // The page sits in the second vertex's texture word, word 4 when flat and 5 when shaded; the
    // CLUT is in the first one's, always word 2.
    const uint32_t page_word = gp0_cmd_buf[1 + stride + 1];
    const uint32_t clut_word = gp0_cmd_buf[2];
    // Stored because later rectangles take their page from these variables through gp0_rect_page.
    texpage_x = int((page_word >> 16) & 0xF);
    texpage_y = int((page_word >> 20) & 1);
    semi_transparency = int((page_word >> 21) & 3);
    texpage_colors = int((page_word >> 23) & 3);
    const uint16_t page = uint16_t((page_word >> 16) & 0x1FF);
    // CLUT x counts in steps of 16 pixels: an upper half of 0x7801 gives x = 16 and y = 480.
    const uint16_t clut_x = uint16_t(((clut_word >> 16) & 0x3F) * 16);
    const uint16_t clut_y = uint16_t((clut_word >> 22) & 0x1FF);
    // -1 stands for opaque; otherwise the page's blend mode, 0 to 3, is passed.
    const int semi = (w0 >> 25) & 1 ? semi_transparency : -1;
    const int raw = int((w0 >> 24) & 1);
    const double tri0[3][8] = {{rec[0][0], rec[0][1], rec[0][2], rec[0][3], rec[0][4], rec[0][5], rec[0][6], rec[0][7]},
                               {rec[1][0], rec[1][1], rec[1][2], rec[1][3], rec[1][4], rec[1][5], rec[1][6], rec[1][7]},
                               {rec[2][0], rec[2][1], rec[2][2], rec[2][3], rec[2][4], rec[2][5], rec[2][6], rec[2][7]}};
    g_psx_renderer_upcalls.draw_projected_triangle(tri0, page, clut_x, clut_y, raw, semi, s_texture_correction_enabled);
    if (n == 4) {
        double tri1[3][8];
        // The second half uses vertices 2, 1 and 3, sharing the edge between 1 and 2 with the
        // first.
        std::copy(rec[2], rec[2] + 8, tri1[0]);
        std::copy(rec[1], rec[1] + 8, tri1[1]);
        std::copy(rec[3], rec[3] + 8, tri1[2]);
        g_psx_renderer_upcalls.draw_projected_triangle(tri1, page, clut_x, clut_y, raw, semi, s_texture_correction_enabled);
    }
    return 1;
}

extern "C" {

// Switching on also enables PGXP. Switching off leaves PGXP running while geometry correction,
// ws_precise_nclip_cfg or native-wide projection correction still asks for it.
void gpu_texture_correction_set(int on)
{
    s_texture_correction_enabled = on != 0;
    if (on)
        pgxp_set_enabled(1);
    else
        pgxp_set_enabled(gte_geometry_correction_enabled() || ws_precise_nclip_cfg ||
                         s_native_wide_projection_correction);
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

void gpu_texture_correction_stats(uint64_t* seen, uint64_t* corrected, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth)
{
    // The order must match the slots of s_texcorr; null pointers are skipped.
    uint64_t* out[5] = {seen, corrected, off, no_source, no_depth};
    for (int i = 0; i < 5; ++i)
        if (out[i])
            *out[i] = s_texcorr[i];
}

// Comes from the renderer's own counter, not from s_texcorr[1], so the two need not agree.
uint64_t gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

}  // extern "C"
