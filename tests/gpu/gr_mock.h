// A recording renderer backend and a recording texture-replacement service for the GPU tests.
//
// The GPU's renderer and texture-replacement tables point at the mock (gr_mock.cpp), so the tables
// the tests install are the ones gr_set_backend finds, and every call the GPU makes to the service
// lands in the same log as the backend's slots.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "psx/gr_backend.h"

namespace grmock {

// A local static in an inline function is one object for the whole program, so every translation
// unit appends to the same log. Entries pile up across tests until a caller clears the returned
// vector.
inline std::vector<std::string>& log()
{
    static std::vector<std::string> l;
    return l;
}

// Declared apart from the definition to carry the format attribute, which lets the compiler check
// each call's arguments against its format string.
inline void rec(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline void rec(const char* fmt, ...)
{
    // vsnprintf always terminates the text and cuts an entry at 255 characters, so a longer line
    // is shortened rather than overrunning the buffer.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log().push_back(buf);
}

// Each entry is followed by a semicolon, the last one included: two calls give "init;scale;" and
// an empty log gives an empty string. Expected strings need that trailing semicolon.
inline std::string joined()
{
    std::string s;
    for (const std::string& e : log())
        s += e + ";";
    return s;
}

// What the wrapped service answers, and which tables the wrapped getters hand out.
struct Service {
    // With these defaults replacement is inactive, dumping is off and both getters return null
    // until a test assigns a table.
    int active = 0;
    int dump = 0;
    // Only the address is kept, so an installed table must stay alive for as long as the GPU may
    // call through it.
    const GrBackend* gl = nullptr;
    const GrBackend* vk = nullptr;
};
// Shared by the whole program like the log, so a setting made by one test stays in force for the
// next unless it is reset.
inline Service& service()
{
    static Service s;
    return s;
}

// The mock's drawing area, read back through get_draw_area.
inline int g_area[4] = {0, 0, 1023, 511};

inline void m_init(uint16_t*) { rec("init"); }
inline void m_set_scale(int s) { rec("set_scale(%d)", s); }
// The answer is fixed and ignores what m_set_scale received, so a caller that sees 3 got it from
// this slot and not from a value of its own.
inline int m_scale(void) { rec("scale"); return 3; }
inline void m_set_texture_filter(int m) { rec("set_texture_filter(%d)", m); }
inline int m_texture_filter(void) { rec("texture_filter"); return 1; }
inline void m_set_semi(int e, int m) { rec("set_semi_transparency(%d,%d)", e, m); }
inline void m_set_mask(int s, int c) { rec("set_mask_bits(%d,%d)", s, c); }
inline void m_set_tw(uint32_t w) { rec("set_texture_window(0x%X)", w); }
inline void m_set_mod(int r, int g, int b, int raw) { rec("set_color_modulation(%d,%d,%d,%d)", r, g, b, raw); }
// Only the valid flag is logged; the coordinates are dropped, so tests can tell setting from
// clearing but not which vertices were passed.
inline void m_precise(int v, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { rec("set_precise_triangle(%d)", v); }
inline void m_persp(int v, float, float, float) { rec("set_perspective_triangle(%d)", v); }
inline void m_dither(int on) { rec("set_dither(%d)", on); }
inline void m_fill(int x, int y, int w, int h, uint16_t c) { rec("fill_rect(%d,%d,%d,%d,0x%X)", x, y, w, h, c); }
inline void m_copy(int sx, int sy, int dx, int dy, int w, int h) { rec("copy_rect(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h); }
// The triangle slots log their name alone: they show which slot was chosen and in what order, not
// the arguments.
inline void m_flat_tri(int, int, int, int, int, int, uint16_t) { rec("draw_flat_triangle"); }
inline void m_gouraud_tri(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) { rec("draw_gouraud_triangle"); }
inline void m_tex_tri(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t)
{
    rec("draw_textured_triangle");
}
inline void m_shaded_tex_tri(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
                             uint32_t, uint16_t, uint16_t, uint16_t, int)
{
    rec("draw_shaded_textured_triangle");
}
inline void m_flat_rect(int x, int y, int w, int h, uint16_t) { rec("draw_flat_rect(%d,%d,%d,%d)", x, y, w, h); }
inline void m_tex_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) { rec("draw_textured_rect"); }
inline void m_tex_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t)
{
    rec("draw_textured_rect_scaled");
}
inline void m_line(int, int, int, int, uint16_t) { rec("draw_line"); }
inline void m_shaded_line(int, int, uint16_t, int, int, uint16_t) { rec("draw_shaded_line"); }
// Returning the area ties the result to the size passed in, so 320 by 240 gives 76800. No pixel is
// written to the output buffer.
inline int m_render(uint32_t*, int, int, int, int w, int h) { rec("render_display"); return w * h; }
inline int m_render_hires(uint32_t*, int, int, int, int w, int h) { rec("render_display_hires"); return w * h; }
inline void m_vram_write(int x, int y, uint16_t p) { rec("vram_write(%d,%d,0x%X)", x, y, p); }
// The value encodes the position, so (5,2) reads 2005. It is cut to 16 bits, so (0,511) reads
// 52248 rather than 511000, and columns from 1000 up repeat the next row's values: (1000,0) equals
// (0,1).
inline uint16_t m_vram_read(int x, int y) { rec("vram_read(%d,%d)", x, y); return uint16_t(x + 1000 * y); }
inline void m_xfer_in(int x, int y, int w, int h, const uint16_t*) { rec("vram_transfer_in(%d,%d,%d,%d)", x, y, w, h); }
// The destination buffer is left untouched, so its contents after the call are whatever the caller
// put there.
inline void m_xfer_out(int x, int y, int w, int h, uint16_t*) { rec("vram_transfer_out(%d,%d,%d,%d)", x, y, w, h); }
inline void m_set_area(int x1, int y1, int x2, int y2)
{
    rec("set_draw_area(%d,%d,%d,%d)", x1, y1, x2, y2);
    // Stored exactly as given, with no clamping or ordering, and kept until the next call, even
    // across tests.
    g_area[0] = x1, g_area[1] = y1, g_area[2] = x2, g_area[3] = y2;
}
// All four pointers are written without a check, so each must be valid.
inline void m_get_area(int* x1, int* y1, int* x2, int* y2)
{
    rec("get_draw_area");
    *x1 = g_area[0], *y1 = g_area[1], *x2 = g_area[2], *y2 = g_area[3];
}
inline void m_set_offset(int x, int y) { rec("set_draw_offset(%d,%d)", x, y); }
inline void m_wide_configure(int w, int m) { rec("wide_configure(%d,%d)", w, m); }
inline void m_wide_view(int e, int s, int l, int r) { rec("wide_set_view(%d,%d,%d,%d)", e, s, l, r); }
// The drawing area's address serves as a non-null handle that is the same for every key. It is not
// a surface: writing through it would change what m_get_area reports.
inline void* m_wide_target(int key) { rec("wide_set_target(%d)", key); return &g_area; }
inline void m_wide_disable(void) { rec("wide_disable_target"); }
inline void m_wide_clear(int k, int y, int h, uint16_t c) { rec("wide_clear(%d,%d,%d,0x%X)", k, y, h, c); }
inline void m_wide_clear_margins(int k, int y, int h, uint16_t c, int sides)
{
    rec("wide_clear_margins(%d,%d,%d,0x%X,%d)", k, y, h, c, sides);
}
// Returns the height alone, unlike the two display slots above, which return width times height.
inline int m_render_wide(uint32_t*, int, int, int, int h) { rec("render_wide_display"); return h; }
// The fixed 7 marks the result as this slot's. The two int pointers are not written, so a caller
// must not read sizes from them.
inline int m_wide_dump(uint32_t*, int, int*, int*, int) { rec("wide_dump_full"); return 7; }
inline void m_depth(int v, float, float, float) { rec("set_depth_triangle(%d)", v); }
inline void m_note(int k, int a, int b, int c, int d, int e, int f)
{
    rec("note(%d,%d,%d,%d,%d,%d,%d)", k, a, b, c, d, e, f);
}
inline void m_upload_open(int open) { rec("vram_upload_open(%d)", open); }
inline void m_feedback(int, int, int, int, int, int, int, int, int, int, int, int) { rec("wide_feedback_rect"); }

// Every slot filled, as the recording OpenGL table is.
inline GrBackend full_table(const char* name)
{
    // The order must follow the declaration of GrBackend. Several slots have identical signatures,
    // such as m_render and m_render_hires, so a swapped pair compiles and shows up only as wrong
    // names in the log.
    return GrBackend{name, m_init, m_set_scale, m_scale, m_set_texture_filter, m_texture_filter, m_set_semi,
                     m_set_mask, m_set_tw, m_set_mod, m_precise, m_persp, m_dither, m_fill, m_copy, m_flat_tri,
                     m_gouraud_tri, m_tex_tri, m_shaded_tex_tri, m_flat_rect, m_tex_rect, m_tex_rect_scaled,
                     m_line, m_shaded_line, m_render, m_render_hires, m_vram_write, m_vram_read, m_xfer_in,
                     m_xfer_out, m_set_area, m_get_area, m_set_offset, m_wide_configure, m_wide_view,
                     m_wide_target, m_wide_disable, m_wide_clear, m_wide_clear_margins, m_render_wide,
                     m_wide_dump, m_depth, m_note, m_upload_open, m_feedback};
}

// Mandatory slots only.
inline GrBackend bare_table(const char* name)
{
    // Starting from the full table keeps the mandatory slots recording. An optional slot added to
    // GrBackend has to be cleared here as well, or the bare table would still offer it.
    GrBackend t = full_table(name);
    t.set_precise_triangle = nullptr;
    t.set_perspective_triangle = nullptr;
    t.set_dither = nullptr;
    t.wide_configure = nullptr;
    t.wide_set_view = nullptr;
    t.wide_set_target = nullptr;
    t.wide_disable_target = nullptr;
    t.wide_clear = nullptr;
    t.wide_clear_margins = nullptr;
    t.render_wide_display = nullptr;
    t.wide_dump_full = nullptr;
    t.set_depth_triangle = nullptr;
    t.hd_texture_note = nullptr;
    t.vram_upload_open = nullptr;
    t.wide_feedback_rect = nullptr;
    return t;
}

}  // namespace grmock
