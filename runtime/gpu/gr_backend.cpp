// Renderer backend table and the gr_ wrappers: forwarding to the active table, and the reports of
// VRAM changes and sampled textures that texture replacement follows.
#include "psx/gr_backend.h"

#include <algorithm>
#include <cstdio>

#include "psx/gr_upcalls.h"
#include "psx/sw_renderer.h"

namespace {

// Adapter with the plain void(int) shape the table entry takes; it only passes the mode on to
// sw_set_texture_filter.
void sw_set_texture_filter_slot(int mode) { sw_set_texture_filter(mode); }

}  // namespace

// Entries are positional, so their order must follow the field order of GrBackend. The compiler
// may not catch a swap: the wrappers call fill_rect and draw_flat_rect with the same argument
// list, for example. A nullptr is allowed only in a slot whose caller tests it first, as
// gr_set_dither and notify do; slots such as init, copy_rect and get_draw_area are called
// unconditionally and must be filled.
extern "C" const GrBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter_slot,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: the rasteriser does not dither
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note: the wrappers call the service directly
    nullptr,  // vram_upload_open: uploads land in the bound VRAM at once
    sw_wide_feedback_rect,
};

namespace {

// Never null: it starts at the software table, and both gr_set_backend and gr_refresh_backend
// store a new pointer only after testing it.
const GrBackend* g_b = &SW_BACKEND;
// The kind of the table in g_b, not the kind last requested. The two change together in
// gr_set_backend, and the OpenGL and Vulkan special cases below depend on them agreeing.
int g_effective = GR_KIND_SOFTWARE;
// This and the next two values copy the latest draw state given to the wrappers, because the
// backend table has no getters for it and observe needs it with each sampled texture. gr_init
// resets all three.
uint32_t g_hd_texture_window = 0;
int g_hd_semi = 0;
int g_hd_perspective = 0;

// One note to texture replacement: through the backend's note slot when it has one (a recording
// backend replays it where it draws), else straight to the service. Only with a session.
void notify(int kind, int a, int b, int c, int d, int e, int f, const uint16_t* src = nullptr)
{
    if (!g_psx_hd_texture_upcalls.active())
        return;
    // The slot has no parameter for src, so a backend that takes notes receives an upload's
    // rectangle but not its pixel pointer.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(kind, a, b, c, d, e, f);
        return;
    }
    switch (kind) {
    case GR_HD_NOTE_CHANGED: g_psx_hd_texture_upcalls.invalidate(a, b, c, d); break;
    case GR_HD_NOTE_UPLOAD_DONE: g_psx_hd_texture_upcalls.track_upload(a, b, c, d, src); break;
    case GR_HD_NOTE_UPLOAD_BEGIN: g_psx_hd_texture_upcalls.begin_upload(a, b, c, d); break;
    // For copies a to d hold the destination rectangle and e, f the source corner, whereas
    // begin_copy takes the source first. A copy from (0, 0) to (640, 256) arrives as a=640, b=256,
    // e=0, f=0 and is swapped back here.
    case GR_HD_NOTE_COPY_BEGIN: g_psx_hd_texture_upcalls.begin_copy(e, f, a, b, c, d); break;
    case GR_HD_NOTE_COPY_END: g_psx_hd_texture_upcalls.end_copy(); break;
    default: break;
    }
}

// A draw changed the inclusive box; only what lies inside the drawing area was written.
void report_change(int x_min, int y_min, int x_max, int y_max)
{
    // Tested here as well as in notify, so that without a session a draw costs neither the draw
    // area query nor the clipping.
    if (!g_psx_hd_texture_upcalls.active())
        return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    g_b->get_draw_area(&x1, &y1, &x2, &y2);
    // Both boxes include their far edges. With x from 0 to 319 and a drawing area from 16 to 255,
    // the result is 16 to 255, reported below as x=16 with width 255 - 16 + 1 = 240.
    x_min = std::max(x_min, x1);
    x_max = std::min(x_max, x2);
    y_min = std::max(y_min, y1);
    y_max = std::min(y_max, y2);
    // A draw wholly outside the drawing area leaves an inverted box, which would otherwise become
    // a note with a zero or negative size.
    if (x_max < x_min || y_max < y_min)
        return;
    notify(GR_HD_NOTE_CHANGED, x_min, y_min, x_max - x_min + 1, y_max - y_min + 1, 0, 0);
}

void report_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    // The bounding box is reported, not the exact coverage, so pixels beside the slanted edges
    // count as changed too.
    report_change(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                  std::max({y0, y1, y2}));
}

void report_rect(int x, int y, int w, int h)
{
    // Converts a size to an inclusive far edge: x=10 with w=4 gives 10 to 13. Empty or negative
    // sizes report nothing. The sum is formed in 64 bits so that the addition itself cannot
    // overflow.
    if (w > 0 && h > 0)
        report_change(x, y, int(int64_t(x) + w - 1), int(int64_t(y) + h - 1));
}

// Texture dumping only; the OpenGL renderer observes its own draws.
bool observing()
{
    if (g_effective == GR_KIND_OPENGL || !g_psx_hd_texture_upcalls.dump_enabled())
        return false;
    // The value is discarded; the read is made for its effect on the backend, before the observer
    // is told about the draw.
    if (g_effective == GR_KIND_VULKAN)
        (void)g_b->vram_read(0, 0);
    return true;
}

void observe(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int lim[4])
{
    // Repacks the limits as int32_t for the service and adds the texture window and
    // semi-transparency state remembered from the setters.
    const int32_t rect[4] = {lim[0], lim[1], lim[2], lim[3]};
    g_psx_hd_texture_upcalls.observe_draw(texpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}

void observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                      int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    if (!observing())
        return;
    int lim[4];
    // The limits depend on g_hd_perspective, so this must run before the calling wrapper clears
    // that flag at its end.
    sw_tri_uv_limits(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, g_hd_perspective, lim);
    observe(texpage, clut_x, clut_y, lim);
}

void observe_rect(int64_t u0, int64_t v0, int64_t u1, int64_t v1, uint16_t clut_x, uint16_t clut_y,
                  uint16_t texpage)
{
    if (!observing())
        return;
    int lim[4];
    sw_rect_uv_limits(u0, v0, u1, v1, lim);
    observe(texpage, clut_x, clut_y, lim);
}

// Without a note slot, notify reaches the service at once rather than at the point where the
// backend draws, so gr_copy_rect has to bring the backend into step itself.
bool vulkan_without_notes() { return g_effective == GR_KIND_VULKAN && !g_b->hd_texture_note; }

}  // namespace

extern "C" {

void gr_set_backend(int kind)
{
    // Any kind other than OpenGL or Vulkan selects software, without a message. This function only
    // switches tables; it does not call init, which gr_init does for whichever table is active
    // when it runs.
    if (kind != GR_KIND_OPENGL && kind != GR_KIND_VULKAN) {
        g_b = &SW_BACKEND;
        g_effective = GR_KIND_SOFTWARE;
        return;
    }
    const char* what = kind == GR_KIND_OPENGL ? "opengl" : "vulkan";
    const GrBackend* table = kind == GR_KIND_OPENGL ? g_psx_renderer_upcalls.gl_backend() : g_psx_renderer_upcalls.vk_backend();
    // A null table means the requested renderer is unavailable. Software is then installed and
    // gr_backend reports GR_KIND_SOFTWARE, so callers can detect the fallback.
    if (table) {
        g_b = table;
        g_effective = kind;
        std::printf("velmora: renderer = %s (%s)\n", what, table->name);
    } else {
        g_b = &SW_BACKEND;
        g_effective = GR_KIND_SOFTWARE;
        // U+2014 EM DASH, spelled as its UTF-8 bytes.
        std::printf("velmora: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    what);
    }
    std::fflush(stdout);
}

int gr_backend(void) { return g_effective; }

void gr_refresh_backend(void)
{
    // Fetches the OpenGL table again, in case the provider now returns a different one. A null
    // answer keeps the current table, and the other renderers are left alone.
    if (g_effective != GR_KIND_OPENGL)
        return;
    if (const GrBackend* table = g_psx_renderer_upcalls.gl_backend())
        g_b = table;
}

void gr_init(uint16_t* vram)
{
    // The texture service gets the same VRAM pointer as the backend, whether or not a session is
    // active, and gets it first.
    g_psx_hd_texture_upcalls.set_vram(vram);
    g_b->init(vram);
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

// --- pure forwards -----------------------------------------------------------------------------

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int mode) { g_b->set_texture_filter(mode); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    return g_b->render_display(out, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    return g_b->render_display_hires(out, pitch, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_settle(void)
{
    // Only OpenGL has a render thread to wait for here; for the other kinds this does nothing.
    if (g_effective == GR_KIND_OPENGL)
        g_psx_renderer_upcalls.render_thread_sync("vram_settle");
}
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) { g_b->vram_transfer_out(x, y, w, h, dst); }
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// --- optional slots ----------------------------------------------------------------------------

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2)
{
    // From here on a backend may leave the slot null, and the call is then dropped without telling
    // the caller.
    if (g_b->set_precise_triangle)
        g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_dither(int on)
{
    if (g_b->set_dither)
        g_b->set_dither(on);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (g_b->set_depth_triangle)
        g_b->set_depth_triangle(valid, z0, z1, z2);
}

// Wide support is judged by the display slot alone; the other wide slots are still tested one by
// one in their wrappers.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr; }

void gr_wide_configure(int width, int margin)
{
    if (g_b->wide_configure)
        g_b->wide_configure(width, margin);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (g_b->wide_set_view)
        g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

// Null means no target, which is also the answer when the backend lacks the slot.
void* gr_wide_set_target(int key) { return g_b->wide_set_target ? g_b->wide_set_target(key) : nullptr; }

void gr_wide_disable_target(void)
{
    if (g_b->wide_disable_target)
        g_b->wide_disable_target();
}

void gr_wide_clear(int key, int y, int h, uint16_t colour)
{
    if (g_b->wide_clear)
        g_b->wide_clear(key, y, h, colour);
}

void gr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides)
{
    if (g_b->wide_clear_margins)
        g_b->wide_clear_margins(key, y, h, colour, sides);
}

void gr_wide_feedback_rect(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                           int g, int b, int raw, int semi_mode)
{
    if (g_b->wide_feedback_rect)
        g_b->wide_feedback_rect(src_key, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}

int gr_render_wide_display(uint32_t* out, int pitch, int key, int y, int h)
{
    return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, key, y, h) : 0;
}

int gr_wide_dump_full(uint32_t* out, int capacity, int* width, int* height, int key)
{
    // Returns 0 without the slot, and then leaves out, width and height untouched, so callers must
    // check the result before reading them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, width, height, key) : 0;
}

// --- forwards with bookkeeping -----------------------------------------------------------------

void gr_set_semi_transparency(int enabled, int mode)
{
    g_b->set_semi_transparency(enabled, mode);
    // Only the enable flag is kept for observation; the blend mode goes to the backend alone.
    g_hd_semi = enabled;
}

void gr_set_texture_window(uint32_t word)
{
    g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    // All three q values must be positive: valid=1 with 1.0, 0.5 and 0.0 gives 0 here, though the
    // backend still receives the original arguments. The flag serves one triangle, since each
    // triangle wrapper clears it, so set it again before every perspective triangle.
    g_hd_perspective = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    if (g_b->set_perspective_triangle)
        g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    g_b->fill_rect(x, y, w, h, colour);
    // Sent straight to notify, so unlike the draws it is not clipped to the drawing area.
    notify(GR_HD_NOTE_CHANGED, x, y, w, h, 0, 0);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h)
{
    // Read once, so that the notes and the reads around the copy follow the same decision.
    const bool session = g_psx_hd_texture_upcalls.active() != 0;
    if (session)
        notify(GR_HD_NOTE_COPY_BEGIN, dst_x, dst_y, w, h, src_x, src_y);
    // Comes after the begin note and before the copy; the matching read below falls between the
    // copy and the end note. Keep this order, so that each note meets the backend in the state it
    // describes.
    if (session && vulkan_without_notes())
        (void)g_b->vram_read(0, 0);
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    if (session && vulkan_without_notes())
        (void)g_b->vram_read(0, 0);
    if (session)
        notify(GR_HD_NOTE_COPY_END, 0, 0, 0, 0, 0, 0);
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    report_triangle(x0, y0, x1, y1, x2, y2);
    // Untextured triangles use up the flag too, so a value set for one triangle cannot leak into
    // the limits of a later textured one.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2)
{
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage)
{
    // Observed before drawing because the triangle may overwrite the very texels or palette it
    // samples. The change is reported only after the draw.
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                                      int raw)
{
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                       clut_y, texpage, raw);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    g_b->draw_flat_rect(x, y, w, h, colour);
    // Rectangles and lines leave g_hd_perspective as it is; only the triangle wrappers and gr_init
    // clear it.
    report_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage)
{
    // Unscaled, so the texture span equals the size on screen: u=16 with w=32 ends at 48, one past
    // the last texel. The 64-bit sums cannot overflow.
    observe_rect(u, v, int64_t(u) + w, int64_t(v) + h, clut_x, clut_y, texpage);
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    report_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    // The caller supplies both texture ends here, since the span may differ from w and h.
    observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    report_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    g_b->draw_line(x0, y0, x1, y1, colour);
    // Endpoints are already inclusive, so no 1 is subtracted. A line from (0, 0) to (10, 5)
    // reports its whole 11 by 6 box before clipping.
    report_change(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    report_change(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_vram_write(int x, int y, uint16_t pixel)
{
    g_b->vram_write(x, y, pixel);
    notify(GR_HD_NOTE_CHANGED, x, y, 1, 1, 0, 0);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src)
{
    g_b->vram_transfer_in(x, y, w, h, src);
    // Sent after the transfer, so the service finds the new pixels in place. An upload through
    // this wrapper has no begin note.
    notify(GR_HD_NOTE_UPLOAD_DONE, x, y, w, h, 0, 0, src);
}

// --- uploads -----------------------------------------------------------------------------------

void gr_vram_upload_begin(int x, int y, int w, int h)
{
    // Opened before the begin note and closed after the done note in gr_vram_upload_commit, so
    // both notes fall inside the open upload. Each begin needs a commit, or a
    // gr_vram_upload_set_open(0), to close it again.
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(1);
    notify(GR_HD_NOTE_UPLOAD_BEGIN, x, y, w, h, 0, 0);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src)
{
    g_b->vram_transfer_in(x, y, w, h, src);
    notify(GR_HD_NOTE_UPLOAD_DONE, x, y, w, h, 0, 0, src);
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open)
{
    // Any nonzero value becomes 1, so the backend sees only 0 or 1. No note is sent, which makes
    // this a change of the open state alone.
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(open != 0);
}

}  // extern "C"
