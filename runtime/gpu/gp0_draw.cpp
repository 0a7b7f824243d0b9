// GP0 drawing commands: polygons, lines and rectangles decoded from the command buffer, run
// through the widescreen transforms and the triangle preparation, and drawn by the backend. The
// order of the steps per family is fixed: reject, transforms, draw offset, clip, state, draw.
#include <algorithm>
#include <cstdlib>

#include "gpu_state.h"
#include "psx/frame_count.h"
#include "psx/gr_upcalls.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/gr_backend.h"
#include "psx/gte_neighbours.h"
#include "psx/memory.h"
#include "psx/mod_memory.h"
#include "psx/mod_upcalls.h"
#include "psx/pgxp.h"

// Turns the complete drawing command held in gp0_cmd_buf into backend draw calls.
// gp0_draw_primitive picks a handler from the opcode, and the handler decodes the packet words
// into local coordinates, moves them through the widescreen transforms and then adds the draw
// offset. Coordinates stay relative to the draw offset until that step, so the transforms come
// before it and the draw-area tests after it. Blend, modulation and precision state live in the
// backend and must be set just before the draw they belong to. Textured polygons also leave their
// page attributes in shared globals.
int sq_cap_armed = 0, sq_cap_count = 0;
ShadedQuadCapture sq_cap_buf[32] = {};

namespace {

// Source address of a command that has none; it is tested before the address is used for a packet
// key or a precision probe.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Compared with the low 31 bits of a slot's kind word, because the top bit of that word is a
// separate mirror flag.
constexpr uint32_t kBgSlotSprite = 0x51374248u;

inline uint32_t word0() { return gp0_cmd_buf[0]; }
inline int semi_bit() { return int((word0() >> 25) & 1); }
inline int raw_bit() { return int((word0() >> 24) & 1); }
inline uint16_t colour15() { return gp0_color15(word0()); }

inline int native_wide() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

void semi() { gr_set_semi_transparency(semi_bit(), semi_transparency); }

// Sets the state for textured draws that take one colour from word 0: three 8-bit channels, the
// raw bit and the blend mode. It includes semi(), so callers don't call both.
void modulate()
{
    const uint32_t w = word0();
    gr_set_color_modulation(int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF), raw_bit());
    semi();
}

void offset(int32_t* xs, int32_t* ys, int n)
{
    for (int i = 0; i < n; ++i) {
        xs[i] += draw_offset_x;
        ys[i] += draw_offset_y;
    }
}

// The page attribute of a polygon's second texture word, kept for the rectangles that follow.
uint16_t store_page(uint32_t word)
{
    // Unpacks the upper half of the word. With 0x0115 there, x is 5, y is 1, the blend mode is 0
    // and the colour mode is 2, and the returned page is 0x115. semi() and modulate() read
    // semi_transparency, so this must run before them.
    texpage_x = int((word >> 16) & 0xF);
    texpage_y = int((word >> 20) & 1);
    semi_transparency = int((word >> 21) & 3);
    texpage_colors = int((word >> 23) & 3);
    return uint16_t((word >> 16) & 0x1FF);
}

// Six bits in steps of 16, so the result runs from 0 to 1008.
inline uint16_t clut_x(uint32_t word) { return uint16_t(((word >> 16) & 0x3F) * 16); }
inline uint16_t clut_y(uint32_t word) { return uint16_t((word >> 22) & 0x1FF); }
inline int tex_u(uint32_t word) { return int(word & 0xFF); }
inline int tex_v(uint32_t word) { return int((word >> 8) & 0xFF); }

// A ratio of one means there is nothing to scale, so the rectangle handlers then skip their anchor
// and width scaling.
inline int scaling_active() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

int display_height()
{
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return int(di.height);
}

// --- split-screen divider ------------------------------------------------------------------------

// An opaque black full-height bar on the centre of a native-wide split layout.
int divider_layout(int* cx, int* h)
{
    // Only opaque black primitives qualify; a blended or coloured bar falls through to the normal
    // path. The outputs are written only when the result is 1.
    if (ws_mode != 2 || gpu_ws_present_native_43() || semi_bit() || colour15() != 0)
        return 0;
    if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr))
        return 0;
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    *cx = int(di.display_x + di.width / 2);
    *h = int(di.height);
    return 1;
}

// Must come before the divider's draw, and each caller follows that draw with ws_nw_sync_target.
// The blend flag is forced to 0 because these draws bypass semi().
void divider_begin()
{
    gr_wide_disable_target();
    gr_set_semi_transparency(0, semi_transparency);
}

int divider_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int cx, height;
    if (!divider_layout(&cx, &height))
        return 0;
    // The centre includes display_x, so x is compared with the draw offset added, while y is
    // compared as it stands in the packet. With a 320x240 display at 0 and no offset, cx is 160: a
    // bar at x 159, 2 wide and 240 high from y 0 passes, since 159 >= 159 and 161 <= 161.
    if (!(x + draw_offset_x >= cx - 1 && x + w + draw_offset_x <= cx + 1 && y <= 0 && w != 0 && y + h >= height))
        return 0;
    divider_begin();
    gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, 0);
    ws_nw_sync_target();
    return 1;
}

int divider_quad(const int32_t* xs, const int32_t* ys)
{
    int cx, height;
    if (!divider_layout(&cx, &height))
        return 0;
    // Needs corners in the order top left, top right, bottom left, bottom right. A mirrored or
    // zero-width quad fails xs[0] < xs[1] and is drawn as an ordinary polygon.
    if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] && xs[0] + draw_offset_x >= cx - 1 &&
          xs[1] + draw_offset_x <= cx + 1 && ys[0] <= 0 && xs[0] < xs[1] && ys[2] >= height))
        return 0;
    divider_begin();
    gr_draw_flat_rect(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] - xs[0], ys[2] - ys[0], 0);
    ws_nw_sync_target();
    return 1;
}

int divider_line(const int32_t* xs, const int32_t* ys)
{
    int cx, height;
    if (!divider_layout(&cx, &height))
        return 0;
    const int32_t x = xs[0] + draw_offset_x;
    // A vertical line has no width, so only columns cx - 1 and cx match. Its end row counts as
    // covered, hence the + 1: rows 0 to 239 span a height of 240. The endpoints may come in either
    // order.
    if (!(xs[0] == xs[1] && x >= cx - 1 && x <= cx && std::min(ys[0], ys[1]) <= 0 &&
          std::max(ys[0], ys[1]) + 1 >= height))
        return 0;
    divider_begin();
    gr_draw_line(x, ys[0] + draw_offset_y, x, ys[1] + draw_offset_y, 0);
    ws_nw_sync_target();
    return 1;
}

// --- polygons ------------------------------------------------------------------------------------

struct Poly {
    // Vertex count, words per vertex, and flags that are 0 or 1 because the stride is summed from
    // them.
    int n, stride, textured, shaded;
    int32_t xs[4], ys[4];
    int w[4];  // word index of each vertex
};

// Word 0 holds the opcode and first colour, so vertex 0 is at word 1 in each layout. For 0x3C the
// stride is 3 and the vertices are at words 1, 4, 7 and 10; for 0x2C it is 2 and they are at 1, 3,
// 5 and 7. Only bits 2 to 4 of the opcode matter, which lets the quad handlers pass a constant.
void decode_poly(Poly& p, uint32_t opcode)
{
    p.n = (opcode & 0x08) ? 4 : 3;
    p.textured = int((opcode >> 2) & 1);
    p.shaded = int((opcode >> 4) & 1);
    p.stride = 1 + p.textured + p.shaded;
    for (int i = 0; i < p.n; ++i) {
        p.w[i] = 1 + i * p.stride;
        parse_vertex(gp0_cmd_buf[p.w[i]], &p.xs[i], &p.ys[i]);
    }
}

// Valid only for textured polygons; in the other layouts the next word belongs to another vertex
// or lies past the packet.
inline uint32_t tex_word(const Poly& p, int i) { return gp0_cmd_buf[p.w[i] + 1]; }
// In a shaded packet each vertex after the first has its colour in the word just before its
// position.
inline uint32_t vertex_colour(const Poly& p, int i) { return i == 0 ? word0() : gp0_cmd_buf[p.w[i] - 1]; }

// Precision state for vertices a, b, c of the polygon drawn as one triangle.
void prepare(const Poly& p, int a, int b, int c, int textured)
{
    // The word indices tell the preparation which packet vertices are used, and the coordinates
    // passed along are the transformed ones. It has to be repeated for each half of a quad,
    // because the halves use different vertices.
    const int32_t xs[3] = {p.xs[a], p.xs[b], p.xs[c]}, ys[3] = {p.ys[a], p.ys[b], p.ys[c]};
    prepare_precise_triangle(p.w[a], p.w[b], p.w[c], xs, ys);
    if (textured)
        prepare_texture_triangle(p.w[a], p.w[b], p.w[c]);
}

void draw_flat(const Poly& p, int a, int b, int c)
{
    prepare(p, a, b, c, 0);
    gr_draw_flat_triangle(p.xs[a], p.ys[a], p.xs[b], p.ys[b], p.xs[c], p.ys[c], colour15());
}

void draw_gouraud(const Poly& p, int a, int b, int c)
{
    prepare(p, a, b, c, 0);
    gr_draw_gouraud_triangle(p.xs[a], p.ys[a], gp0_color15(vertex_colour(p, a)), p.xs[b], p.ys[b],
                             gp0_color15(vertex_colour(p, b)), p.xs[c], p.ys[c], gp0_color15(vertex_colour(p, c)));
}

void draw_textured(const Poly& p, int a, int b, int c, uint16_t page)
{
    prepare(p, a, b, c, 1);
    // The palette sits in the texture word of vertex 0, at word 2. It is read from there even for
    // the second half of a quad, whose first vertex is vertex 2.
    const uint32_t clut = gp0_cmd_buf[2];
    gr_draw_textured_triangle(p.xs[a], p.ys[a], tex_u(tex_word(p, a)), tex_v(tex_word(p, a)), p.xs[b], p.ys[b],
                              tex_u(tex_word(p, b)), tex_v(tex_word(p, b)), p.xs[c], p.ys[c], tex_u(tex_word(p, c)),
                              tex_v(tex_word(p, c)), clut_x(clut), clut_y(clut), page);
}

// Draws without preparing, so that draw_bank_triangle can replace the precision state between the
// two steps. Vertex colours go to the backend at 24 bits here, not reduced to 15 as in
// draw_gouraud, and the raw bit travels with the call.
void draw_shaded_textured_prepared(const Poly& p, int a, int b, int c, uint16_t page)
{
    const uint32_t clut = gp0_cmd_buf[2];
    gr_draw_shaded_textured_triangle(
        p.xs[a], p.ys[a], tex_u(tex_word(p, a)), tex_v(tex_word(p, a)), vertex_colour(p, a) & 0xFFFFFF, p.xs[b],
        p.ys[b], tex_u(tex_word(p, b)), tex_v(tex_word(p, b)), vertex_colour(p, b) & 0xFFFFFF, p.xs[c], p.ys[c],
        tex_u(tex_word(p, c)), tex_v(tex_word(p, c)), vertex_colour(p, c) & 0xFFFFFF, clut_x(clut), clut_y(clut),
        page, raw_bit());
}

void draw_shaded_textured(const Poly& p, int a, int b, int c, uint16_t page)
{
    prepare(p, a, b, c, 1);
    draw_shaded_textured_prepared(p, a, b, c, page);
}

// A gouraud textured triangle whose packet names a mod texture bank: drawn from the bank or not at all.
void draw_bank_triangle(const Poly& p, int bank, uint16_t page)
{
    // The backend is tested first, so the bank selection is requested only under OpenGL. When
    // either test fails the triangle is dropped, with no fallback to the texture page.
    if (gr_backend() != GR_KIND_OPENGL || !g_psx_renderer_upcalls.select_texture_bank(uint32_t(bank)))
        return;
    semi();
    prepare(p, 0, 1, 2, 1);
    float w[3], xy[6];
    // Must follow prepare(), because it overrides the position and perspective state set there.
    // Even entries are x and odd ones y, converted to 16.16 fixed point after the draw offset is
    // added: 10.5 with no offset becomes 688128.
    if (g_psx_mod_video_upcalls.texture_packet_precision(gp0_cmd_source_addr, w, xy)) {
        int32_t fx[6];
        for (int i = 0; i < 6; ++i)
            fx[i] = int32_t((xy[i] + float(i & 1 ? draw_offset_y : draw_offset_x)) * 65536.0f);
        gr_set_precise_triangle(1, fx[0], fx[1], fx[2], fx[3], fx[4], fx[5]);
        gr_set_perspective_triangle(1, w[0], w[1], w[2]);
    }
    draw_shaded_textured_prepared(p, 0, 1, 2, page);
    // Deselects the bank again, so that it doesn't stay selected for the draws that follow.
    g_psx_renderer_upcalls.select_texture_bank(0);
}

void triangle(uint32_t opcode)
{
    Poly p;
    // Textured triangles are offered to the projective path first; a nonzero result ends the
    // command before anything is decoded here.
    if ((opcode & 0x04) && native_wide_projective_draw())
        return;
    decode_poly(p, opcode);
    // Stored before the rejection test, so even a triangle that is not drawn updates the page
    // state for later commands.
    const uint16_t page = p.textured ? store_page(tex_word(p, 1)) : 0;
    // Tests the packet's own coordinates. After the transforms the same triangle could have a
    // different size and get a different answer.
    if (gpu_triangle_rejected(p.xs, p.ys, 0, 2))
        return;
    ws_auto_ui_transform_part(p.xs, p.ys, 3);
    ws_nw_hud_shift_vertices(p.xs, 3);
    offset(p.xs, p.ys, 3);
    if (draw_area_out_bbox(p.xs, p.ys, 3))
        return;
    // The mask keeps bit 5 and the textured and shaded bits, so the raw and blend bits don't
    // affect the choice. The default case is 0x34, shaded and textured.
    switch (opcode & 0x34) {
    case 0x20: semi(); draw_flat(p, 0, 1, 2); break;
    case 0x24: modulate(); draw_textured(p, 0, 1, 2, page); break;
    case 0x30: semi(); draw_gouraud(p, 0, 1, 2); break;
    default: {
        // This packet is nine words long: the command word, two words for the first vertex and
        // three for each of the others. A result whose low 16 bits are zero means the normal
        // texture page is used.
        const int bank = g_psx_mod_video_upcalls.texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9);
        if (bank & 0xFFFF) {
            draw_bank_triangle(p, bank, page);
            break;
        }
        semi();
        draw_shaded_textured(p, 0, 1, 2, page);
        break;
    }
    }
}

// Quad halves (P0, P1, P2) and (P2, P1, P3); the command ends when both are rejected.
struct Halves {
    // Each flag is 1 when that half is to be drawn. They are taken from untransformed coordinates
    // and applied at the end of the handler, after the vertices have moved.
    int first, second;
};
inline Halves reject_quad(const Poly& p)
{
    return {!gpu_triangle_rejected(p.xs, p.ys, 0, 2), !gpu_triangle_rejected(p.xs, p.ys, 2, 3)};
}

inline int rect_shaped(const int32_t* xs, const int32_t* ys)
{
    return xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
}

void flat_quad()
{
    Poly p;
    decode_poly(p, 0x28);
    // Comes before the rejection and the transforms, because the divider test expects raw packet
    // coordinates and adds the draw offset itself.
    if (divider_quad(p.xs, p.ys))
        return;
    const Halves h = reject_quad(p);
    if (!h.first && !h.second)
        return;
    const int radial = ws_nw_radial_mask_transform(p.xs, p.ys);
    // The tag is looked up by packet key, so a command without a source address can't be a screen
    // mask.
    const int screen_mask = ws_mode == 2 && !gpu_ws_present_native_43() && gp0_cmd_source_addr != kNoSource &&
                            ws_screen_mask_tag_lookup(psx_gpu_packet_key(gp0_cmd_source_addr), 5,
                                                      uint32_t(s_frame_count));
    // Screen masks and radial masks have their own geometry rules, so the UI transform here and
    // the backdrop stretch and HUD shift further down leave them alone.
    if (!screen_mask && !radial)
        ws_auto_ui_transform_quad(p.xs, p.ys);
    if (screen_mask)
        ws_screen_mask_extend(p.xs, p.ys, colour15());
    ws_screen_transform_quad(p.xs);
    const int disp_h = display_height() ? display_height() : 240;
    // A quad that covers the display from edge to edge is widened and drawn as one rectangle. Only
    // x and w are passed by pointer, so the vertical extent stays as it was. The display height
    // falls back to 240 when it is reported as 0.
    if (rect_shaped(p.xs, p.ys) && p.xs[0] < p.xs[1] && p.ys[0] < p.ys[2] && p.xs[0] <= 0 && p.ys[0] <= 0 &&
        p.xs[1] >= ws_disp_w() && p.ys[2] >= disp_h) {
        int32_t x = p.xs[0], w = p.xs[1] - p.xs[0];
        const int32_t hgt = p.ys[2] - p.ys[0];
        ws_expand_fullscreen_rect(&x, p.ys[0], &w, hgt);
        semi();
        gr_draw_flat_rect(x + draw_offset_x, p.ys[0] + draw_offset_y, w, hgt, colour15());
        return;
    }
    if (!screen_mask && !radial) {
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        ws_nw_hud_shift_vertices(p.xs, 4);
    }
    // From here on the coordinates include the draw offset; the full-screen branch above adds it
    // in its own call instead.
    offset(p.xs, p.ys, 4);
    if (draw_area_out_bbox(p.xs, p.ys, 4))
        return;
    semi();
    // One rectangle blends each covered pixel once, with no diagonal shared by two triangles. The
    // corners may come in any order, hence the minimum and maximum; a quad without width or height
    // goes on to the triangle path.
    if (semi_bit() && ws_axis_aligned_quad(p.xs, p.ys)) {
        const int32_t x0 = *std::min_element(p.xs, p.xs + 4), x1 = *std::max_element(p.xs, p.xs + 4);
        const int32_t y0 = *std::min_element(p.ys, p.ys + 4), y1 = *std::max_element(p.ys, p.ys + 4);
        if (x1 - x0 >= 1 && y1 - y0 >= 1) {
            gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, colour15());
            return;
        }
    }
    if (h.first)
        draw_flat(p, 0, 1, 2);
    if (h.second)
        draw_flat(p, 2, 1, 3);
}

// A rectangular textured quad drawn as a sprite; 0 when it must stay two triangles.
int textured_quad_as_rect(const Poly& p, const int32_t* raw_x, const int32_t* raw_y, uint16_t page)
{
    int u[4], v[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = tex_u(tex_word(p, i));
        v[i] = tex_v(tex_word(p, i));
    }
    // A sprite can only express a texture mapping where u depends on x alone and v on y alone.
    // Anything sheared or rotated stays two triangles.
    if (!rect_shaped(p.xs, p.ys) || !(u[0] == u[2] && u[1] == u[3] && v[0] == v[1] && v[2] == v[3]))
        return 0;
    // Vertex i is at word 1 + 2 * i, which is byte 4 + 8 * i of the packet: vertex 3 is word 7,
    // byte 28. The probe gets the raw coordinates because the packet word still holds the
    // untransformed position.
    if ((gte_geometry_correction_enabled() || s_texture_correction_enabled) && gp0_cmd_source_addr != kNoSource) {
        int precise = 0;
        for (int i = 0; i < 4; ++i)
            precise += pgxp_probe_precise_vertex(gp0_cmd_source_addr + 4u + 8u * uint32_t(i), gp0_cmd_buf[1 + 2 * i],
                                                 raw_x[i], raw_y[i]) == 2;
        // Four precise vertices keep the quad on the triangle path, which passes through
        // prepare(); the sprite calls take whole-pixel positions. With one to three, the quad
        // still becomes a sprite and that is noted.
        if (precise == 4) {
            pgxp_note_rect_bypass(1);
            return 0;
        }
        if (precise)
            pgxp_note_rect_bypass(0);
    }
    if (p.xs[1] == p.xs[0] || p.ys[2] == p.ys[0])
        return 0;
    // Sorts the edges and swaps the texture edges with them. For xs 50 and 10 with u 0 and 40, the
    // sprite starts at x 10, is 40 wide, and runs from u 40 down to 0. The span of -40 differs
    // from the width, so it takes the scaled call, which handles mirroring.
    const int w = std::abs(p.xs[1] - p.xs[0]), h = std::abs(p.ys[2] - p.ys[0]);
    const int lu = p.xs[0] < p.xs[1] ? u[0] : u[1], ru = p.xs[0] < p.xs[1] ? u[1] : u[0];
    const int tv = p.ys[0] < p.ys[2] ? v[0] : v[2], bv = p.ys[0] < p.ys[2] ? v[2] : v[0];
    const int x = std::min(p.xs[0], p.xs[1]), y = std::min(p.ys[0], p.ys[2]);
    const uint32_t clut = gp0_cmd_buf[2];
    if (ru - lu == w && bv - tv == h)
        gr_draw_textured_rect(x, y, w, h, lu, tv, clut_x(clut), clut_y(clut), page);
    else
        gr_draw_textured_rect_scaled(x, y, w, h, lu, tv, ru, bv, clut_x(clut), clut_y(clut), page);
    return 1;
}

void textured_quad()
{
    if (native_wide_projective_draw())
        return;
    Poly p;
    decode_poly(p, 0x2C);
    const uint16_t page = store_page(tex_word(p, 1));
    const Halves h = reject_quad(p);
    if (!h.first && !h.second)
        return;
    // Keeps the packet coordinates for the precision probe, since the steps below change p.xs and
    // p.ys in place.
    int32_t raw_x[4], raw_y[4];
    std::copy(p.xs, p.xs + 4, raw_x);
    std::copy(p.ys, p.ys + 4, raw_y);
    int32_t a;
    // A tagged quad is scaled around its own anchor before the automatic UI transform sees it.
    if (ws_tagged_anchor(&a))
        for (int32_t& x : p.xs)
            x = ws_anchor_scale(x, a);
    ws_auto_ui_transform_quad(p.xs, p.ys);
    ws_nw_backdrop_stretch_quad(p.xs, p.ys);
    ws_nw_hud_shift_vertices(p.xs, 4);
    offset(p.xs, p.ys, 4);
    if (draw_area_out_bbox(p.xs, p.ys, 4))
        return;
    // Needed before the sprite attempt as well, because textured_quad_as_rect draws without
    // setting any colour or blend state.
    modulate();
    if (textured_quad_as_rect(p, raw_x, raw_y, page))
        return;
    if (h.first)
        draw_textured(p, 0, 1, 2, page);
    if (h.second)
        draw_textured(p, 2, 1, 3, page);
}

void gouraud_quad()
{
    Poly p;
    decode_poly(p, 0x38);
    const Halves h = reject_quad(p);
    if (!h.first && !h.second)
        return;
    // A radial mask that was transformed here takes none of the other widescreen steps, which
    // would move its vertices a second time.
    if (!ws_nw_radial_mask_transform(p.xs, p.ys)) {
        ws_screen_transform_quad(p.xs);
        ws_auto_ui_transform_quad(p.xs, p.ys);
        ws_nw_backdrop_stretch_quad(p.xs, p.ys);
        ws_nw_hud_shift_vertices(p.xs, 4);
    }
    offset(p.xs, p.ys, 4);
    if (draw_area_out_bbox(p.xs, p.ys, 4))
        return;
    // Captures the quad as it will be drawn, with transforms and draw offset applied. The stride
    // is 2, so the four colours are at words 0, 2, 4 and 6. Once 32 entries are filled, further
    // quads are not recorded and the old ones stay.
    if ((sq_cap_armed & 1) && sq_cap_count < 32) {
        ShadedQuadCapture& e = sq_cap_buf[sq_cap_count++];
        for (int i = 0; i < 4; ++i) {
            e.x[i] = p.xs[i];
            e.y[i] = p.ys[i];
            e.c[i] = gp0_cmd_buf[2 * i] & 0xFFFFFF;
        }
    }
    semi();
    if (h.first)
        draw_gouraud(p, 0, 1, 2);
    if (h.second)
        draw_gouraud(p, 2, 1, 3);
}

void gouraud_textured_quad()
{
    if (native_wide_projective_draw())
        return;
    Poly p;
    decode_poly(p, 0x3C);
    const uint16_t page = store_page(tex_word(p, 1));
    const Halves h = reject_quad(p);
    if (!h.first && !h.second)
        return;
    ws_screen_transform_quad(p.xs);
    ws_auto_ui_transform_quad(p.xs, p.ys);
    ws_nw_hud_shift_vertices(p.xs, 4);
    offset(p.xs, p.ys, 4);
    if (draw_area_out_bbox(p.xs, p.ys, 4))
        return;
    // Only the blend mode is set; the colours and the raw bit are passed with each triangle
    // instead of through modulate().
    semi();
    if (h.first)
        draw_shaded_textured(p, 0, 1, 2, page);
    if (h.second)
        draw_shaded_textured(p, 2, 1, 3, page);
}

// --- lines ---------------------------------------------------------------------------------------

void line(uint32_t opcode)
{
    const int shaded = int((opcode >> 4) & 1);
    int32_t xs[2], ys[2];
    parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
    // In a shaded line word 2 is the second colour, which pushes the second vertex to word 3.
    parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    // Drops lines that span 512 rows or 1024 columns; 511 and 1023 still pass. It measures the raw
    // coordinates, before the HUD shift.
    if (std::abs(ys[0] - ys[1]) >= 512 || std::abs(xs[0] - xs[1]) >= 1024)
        return;
    if (!shaded && divider_line(xs, ys))
        return;
    ws_nw_hud_shift_vertices(xs, 2);
    offset(xs, ys, 2);
    if (draw_area_out_bbox(xs, ys, 2))
        return;
    semi();
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], colour15(), xs[1], ys[1], gp0_color15(gp0_cmd_buf[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], colour15());
}

// --- rectangles ----------------------------------------------------------------------------------

void flat_variable_rect()
{
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t size = gp0_cmd_buf[2];
    // The width is unsigned and capped at 1023, while the height is signed and capped at 511.
    // 0x00F00140 gives 320 by 240, and a height of 0xFFFF becomes -1, which the size test below
    // discards.
    int32_t w = int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
    int32_t h = std::min<int32_t>(int16_t(size >> 16), 511);
    if (divider_rect(x, y, w, h))
        return;
    ws_expand_fullscreen_rect(&x, y, &w, h);
    if (scaling_active() && w > 0) {
        int32_t a;
        // An explicit tag takes precedence; the automatic UI transform is tried only for untagged
        // rectangles.
        if (ws_screen_tag(&a)) {
            x = ws_anchor_scale(x, a);
            w = ws_width_scale(w);
        } else {
            ws_auto_ui_transform_rect(&x, &y, &w, &h);
        }
    }
    const int32_t shift = ws_nw_hud_shift(x, w);
    if (w < 1 || h < 1)
        return;
    const int32_t dx = x + shift + draw_offset_x, dy = y + draw_offset_y;
    if (gp0_rect_outside(dx, dy, w, h))
        return;
    semi();
    gr_draw_flat_rect(dx, dy, w, h, colour15());
}

// Dots, 8x8 and 16x16 rectangles other than the textured 16x16 sprite.
void fixed_rect(uint32_t opcode)
{
    const int textured = int((opcode >> 2) & 1);
    // Bits 3 and 4 hold the size: 0x68 gives 1, 0x70 gives 8 and 0x78 gives 16.
    const int size = (opcode & 0x18) == 0x08 ? 1 : (opcode & 0x18) == 0x10 ? 8 : 16;
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t tex = gp0_cmd_buf[2];
    // May move x, and returns the width to use: 0 or the nominal size means unchanged, and another
    // positive value is the new width. The height is not scaled.
    const int32_t t = ws_sprt_fixed_transform(&x, y, size, size);
    const int32_t shift = ws_nw_hud_shift(x, size);
    const int32_t dx = x + shift + draw_offset_x, dy = y + draw_offset_y;
    if (size == 1) {
        if (textured) {
            modulate();
            gr_draw_textured_rect(dx, dy, 1, 1, tex_u(tex), tex_v(tex), clut_x(tex), clut_y(tex), gp0_rect_page());
            return;
        }
        int left, right;
        draw_area_widened(&left, &right);
        // The right and bottom limits are inclusive, so a dot exactly on them is still drawn.
        if (dx < left || dx > right || dy < draw_area_top || dy > draw_area_bottom)
            return;
        semi();
        gr_draw_flat_rect(dx, dy, 1, 1, colour15());
        return;
    }
    const int32_t w = (t == 0 || t == size) ? size : t;
    if (size == 16) {
        semi();
        gr_draw_flat_rect(dx, dy, w, size, colour15());
        return;
    }
    if (t < 0 || gp0_rect_outside(dx, dy, w, size))
        return;
    if (!textured) {
        semi();
        gr_draw_flat_rect(dx, dy, w, size, colour15());
        return;
    }
    modulate();
    // When the width was changed, the same 8 texels are stretched over w pixels.
    if (w == 8)
        gr_draw_textured_rect(dx, dy, 8, 8, tex_u(tex), tex_v(tex), clut_x(tex), clut_y(tex), gp0_rect_page());
    else
        gr_draw_textured_rect_scaled(dx, dy, w, 8, tex_u(tex), tex_v(tex), tex_u(tex) + 8, tex_v(tex) + 8,
                                     clut_x(tex), clut_y(tex), gp0_rect_page());
}

void textured_variable_rect()
{
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t tex = gp0_cmd_buf[2];
    // The width keeps 10 bits and the height 9, so a width of 1024 wraps to 0 and the size test
    // below drops the rectangle.
    int32_t width = int32_t(gp0_cmd_buf[3] & 0x3FF);
    const int32_t height = int32_t((gp0_cmd_buf[3] >> 16) & 0x1FF);
    int32_t u = tex_u(tex);
    ws_reveal_clear_rect(y, height);
    // A strip too long to tile goes on as one tile: its width and texture span are the tile's.
    if (ws_tiled_strip(&x, y, &width, height, &u))
        return;
    int32_t w = width, h = height;
    // Keeps the width from before scaling, since the HUD shift below is asked with the scaled x
    // but the unscaled width.
    const int32_t shift_w = w;
    if (scaling_active() && w >= 1) {
        int32_t a;
        // Three choices in order: the anchor of a tagged primitive, the automatic UI transform,
        // and, if that declines and ws_hud_sprt is set, an anchor chosen from the rectangle's
        // position.
        if (ws_tagged_anchor(&a)) {
            x = ws_anchor_scale(x, a);
            w = ws_width_scale(w);
        } else if (!ws_auto_ui_transform_rect(&x, &y, &w, &h) && ws_hud_sprt) {
            a = ws_thirds_anchor(x, w);
            x = ws_anchor_scale(x, a);
            w = ws_width_scale(w);
        }
    }
    const int32_t shift = ws_nw_hud_shift(x, shift_w);
    if (h < 1 || w < 1)
        return;
    const int32_t dx = x + shift + draw_offset_x, dy = y + draw_offset_y;
    if (gp0_rect_outside(dx, dy, w, h))
        return;
    modulate();
    const int v = tex_v(tex);
    // The texture span stays width by height texels. If a transform changed the drawn size, the
    // scaled call maps that span onto the new one.
    if (w == width && h == height)
        gr_draw_textured_rect(dx, dy, w, h, u, v, clut_x(tex), clut_y(tex), gp0_rect_page());
    else
        gr_draw_textured_rect_scaled(dx, dy, w, h, u, v, u + width, v + height, clut_x(tex), clut_y(tex),
                                     gp0_rect_page());
    // Runs last, with the final position, so a rectangle dropped by the tests above gets no
    // repeated margins.
    ws_repeat_rect_margins(dx, dy, w, h, u, v);
}

void textured_sprite16()
{
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t tex = gp0_cmd_buf[2];
    const uint32_t slot = ws_bg2d_host_packet();
    int32_t w = 16, shift = 0;
    const int32_t h = 16;
    // Sprites from a host background slot keep their packet position and 16-pixel width. Others go
    // through the fixed-size transform, where a negative result cancels the sprite.
    if (!slot) {
        const int32_t t = ws_sprt_fixed_transform(&x, y, 16, h);
        shift = ws_nw_hud_shift(x, 16);
        w = (t == 0 || t == 16) ? 16 : t;
        if (t < 0)
            return;
    }
    const int32_t dx = x + shift + draw_offset_x, dy = y + draw_offset_y;
    if (gp0_rect_outside(dx, dy, w, h))
        return;
    uint32_t slot_kind = 0;
    int bank = 0;
    if (slot) {
        // The bank number is the upper half of the word at slot + 16. It counts only when the kind
        // matches, so other slots draw from the normal texture page.
        slot_kind = psx_read_word(slot + 28);
        const uint32_t bank_word = psx_read_word(slot + 16);
        if ((slot_kind & 0x7FFFFFFFu) == kBgSlotSprite && (bank_word >> 16))
            bank = int(bank_word >> 16);
    }
    // A sprite that names a bank is dropped if the bank can't be selected, so it never shows
    // texels from the page instead. This is the last early exit, so a selected bank is always
    // released below.
    if (bank && (gr_backend() != GR_KIND_OPENGL || !g_psx_renderer_upcalls.select_texture_bank_live_clut(bank)))
        return;
    modulate();
    const int u = tex_u(tex), v = tex_v(tex);
    // The top bit of the kind word mirrors the sprite: u runs from u + 15 down to u - 1, an end
    // that is not sampled. For u 32 that is 47 down to 32, still 16 texels.
    if (slot && (slot_kind & 0x80000000u))
        gr_draw_textured_rect_scaled(dx, dy, 16, h, u + 15, v, u - 1, v + 16, clut_x(tex), clut_y(tex), gp0_rect_page());
    else if (w == 16)
        gr_draw_textured_rect(dx, dy, 16, 16, u, v, clut_x(tex), clut_y(tex), gp0_rect_page());
    else
        gr_draw_textured_rect_scaled(dx, dy, w, h, u, v, u + 16, v + 16, clut_x(tex), clut_y(tex), gp0_rect_page());
    if (bank)
        g_psx_renderer_upcalls.select_texture_bank(0);
}

}  // namespace

int gp0_rect_outside(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int left, right;
    draw_area_widened(&left, &right);
    // The rectangle's far edges are exclusive and the draw area's are inclusive. For an area from
    // 0 to 319, x -16 with width 16 is outside and x 319 is inside. Left and right are the widened
    // limits, so parts drawn in the wide margins are kept.
    return x + w <= left || x > right || y + h <= draw_area_top || y > draw_area_bottom;
}

void gp0_draw_primitive(uint32_t opcode)
{
    // The two low bits, raw and blend, are masked off here; the handlers read them again from word
    // 0.
    switch (opcode & 0xFC) {
    case 0x20: case 0x24: case 0x30: case 0x34: triangle(opcode); return;
    case 0x28: flat_quad(); return;
    case 0x2C: textured_quad(); return;
    case 0x38: gouraud_quad(); return;
    case 0x3C: gouraud_textured_quad(); return;
    case 0x40: case 0x44: case 0x50: case 0x54: line(opcode); return;
    case 0x60: flat_variable_rect(); return;
    case 0x64: textured_variable_rect(); return;
    case 0x7C: textured_sprite16(); return;
    default: fixed_rect(opcode); return;
    }
}
