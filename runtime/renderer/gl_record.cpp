// The recording backend: while the render thread runs, the GPU's calls on the emulator thread become
// records in the command ring; calls that need a GL result take the context instead, and a few
// queries are answered from emulator-side mirrors of the renderer's state.
#include <algorithm>
#include <cstring>

#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/hd_textures.h"
#include "psx/host_upcalls.h"


// The renderer state as the emulator thread last knew it, so that queries and draw_arg() need not
// take the context. rth_mirrors_refresh() loads the mirrors from the renderer, and the recording
// slots then move them along with the records they write. A base of -1 marks a free slot, and a
// width of 0 means no wide surface.
int s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0, s_rthm_base[4] = {-1, -1, -1, -1},
    s_rthm_area[4] = {};
// The values last sent with record 33. They start at -1, which the 0 or 1 flags can never equal,
// so the first recorded call with a wide surface sends them.
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
uint64_t s_rth_presents = 0;

namespace {

// False on the render thread and while the context is held, so a slot reached in either state goes
// straight to the glb_ function instead of writing to the ring.
bool recording_possible(void) { return s_rth_on == 1 && !rt_on_render_thread() && !rt_held(); }

// Copies the bits of a float into a word. rec() converts its arguments by value, so a plain float
// would lose its fraction: 1.5f would arrive as 1, while fw(1.5f) gives 0x3FC00000.
uint32_t fw(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// One record of 32-bit words; dropped when the ring refuses it.
template <typename... A>
void rec(uint16_t op, uint16_t arg, A... a)
{
    // Each argument takes one full word whatever its type. Negative coordinates wrap, so -1 is
    // stored as 0xFFFFFFFF and reads back as -1 through an int32_t. A fill with five arguments
    // makes a 20-byte record.
    const uint32_t words[] = {uint32_t(a)...};
    void* p = rt_cmd_begin(op, arg, sizeof words);
    if (!p)
        return;
    std::memcpy(p, words, sizeof words);
    rt_cmd_commit();
}

// The widescreen bits of a draw record.
uint16_t draw_arg(void)
{
    // Without a wide surface or with backdrop stretching off, the argument is 0 and no widescreen
    // bit is set.
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on)
        return 0;
    // In phase mode bit 0 is set and bits 2 and 3 carry the low two bits of the backdrop value, so
    // a value of 2 gives 1 | 8 = 9. Bit 1 is used only in the other mode, where it marks a tagged
    // primitive.
    if (g_ws_bd_phase_mode)
        return uint16_t(1 | (psx_ws_prim_in_backdrop() & 3) << 2);
    return psx_ws_prim_is_tagged() ? 3 : 1;
}

// Whether a native-wide surface at the current sizes would exceed the GPU's limit.
bool wide_too_big(void)
{
    // Takes the larger of the mirrored and the allocated scale, so the stricter size is tested.
    // The products are 64-bit and cannot overflow an int. With a limit of 16384 and scale 8, a
    // width of 2100 is refused, since 16800 is too large. A limit of 0 disables the test.
    const int64_t s = std::max(s_rthm_scale, s_alloc_scale);
    return s_gl_max_dim > 0 && (int64_t(s_rthm_wide_w) * s > s_gl_max_dim || 512 * s > s_gl_max_dim);
}

// Returns the slot index from 0 to 3, or -1 when no slot holds this base.
int base_known(int base)
{
    for (int i = 0; i < 4; ++i)
        if (s_rthm_base[i] == base)
            return i;
    return -1;
}

// Finds or reserves a mirror slot for a base. A base already present succeeds before the size test
// is made. A new one takes the lowest free slot, and fails if the surface would be too big or all
// four slots are taken.
bool claim_base(int base)
{
    if (base_known(base) >= 0)
        return true;
    if (wide_too_big())
        return false;
    for (int& b : s_rthm_base)
        if (b < 0) {
            b = base;
            return true;
        }
    return false;
}

// Turns a numbered note into the matching HD texture call. Kind 3 uses the source position, which
// comes last in the parameters but first in the call. Kind 4 ignores the rectangle, and a kind
// outside 1 to 4 invalidates it.
void hd_note_apply(int kind, int x, int y, int w, int h, int sx, int sy)
{
    switch (kind) {
    case 1: gpu_hd_textures_track_upload(x, y, w, h, nullptr); break;
    case 2: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case 3: gpu_hd_textures_begin_copy(sx, sy, x, y, w, h); break;
    case 4: gpu_hd_textures_end_copy(); break;
    default: gpu_hd_textures_invalidate(x, y, w, h); break;
    }
}

}  // namespace

// --- hand-over of the context --------------------------------------------------------------------

void rth_rebind_vram(void)
{
    // Both modules hold their own VRAM pointer, so they must be moved together whenever s_vram
    // changes.
    sw_renderer_rebind_vram(s_vram);
    gpu_hd_textures_bind_vram(s_vram);
}

// Takes the GL context for the emulator thread. It does nothing when threading is off, on the
// render thread, or when the context is already held, so slots may call it freely. While rt_held()
// stays true, recording_possible() is false and later slots run directly.
void gl_rth_acquire(const char* reason)
{
    if (s_rth_on != 1 || rt_on_render_thread() || rt_held())
        return;
    rt_acquire(reason);
    extern void rth_priv_to_pub(void);
    // The order matters: the context is taken first, then the private side is brought over to the
    // public one, and only then are s_vram and the two modules pointed at the public array.
    rth_priv_to_pub();
    s_vram = s_rth_vram_pub;
    rth_rebind_vram();
}

// Decides whether the calling slot records (1) or calls the glb_ function itself (0). It is more
// than a query: it can take the context or write record 33, so a slot calls it just before writing
// its own record.
int rth_record_mode(void)
{
    if (!recording_possible())
        return 0;
    // A 24-bit display is not recorded. The context is taken here, so the caller's direct call
    // runs with it held.
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (s_rthm_wide_w <= 0)
        return 1;
    const int flat_bd = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    const int vp_w = gpu_ws_netplay_local_viewport_width();
    const int bg_full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    // Sends these settings only when one has changed. As this runs before the caller writes its
    // record, record 33 stands ahead of the first draw that needs the new values.
    if (flat_bd != s_rthe_flat_bd || vp_w != s_rthe_vp_w || bg_full != s_rthe_bg_full) {
        s_rthe_flat_bd = flat_bd;
        s_rthe_vp_w = vp_w;
        s_rthe_bg_full = bg_full;
        rec(33, 0, flat_bd, vp_w, bg_full);
    }
    return 1;
}

void rth_mirrors_refresh(void)
{
    s_rthm_scale = s_out_scale;
    s_rthm_wide_w = g_wide_w;
    s_rthm_wide_off = g_wide_off;
    s_rthm_cur = g_wide_cur ? 1 : 0;
    // A base counts only while its framebuffer exists; otherwise an old number left in s_wide_base
    // would look like a live surface.
    for (int i = 0; i < 4; ++i)
        s_rthm_base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
    sw_get_draw_area(&s_rthm_area[0], &s_rthm_area[1], &s_rthm_area[2], &s_rthm_area[3]);
}

// Packs the present arguments and up to four host images into a single record. Returns 1 once it
// is committed and 0 when the ring gives no room or the size exceeds 32 bits; in that case
// present_done() is not called and the counter stays as it was.
int rth_record_present(uint16_t op, int argc, const int* args)
{
    const uint32_t* px[4] = {};
    int w[4] = {}, h[4] = {};
    const PsxHostPresentUpcalls& host = g_psx_host_present_upcalls;
    // The order of these four calls fixes the flag bits and the order of the pixels: bit 0 is the
    // OSD, 1 the volume, 2 the rewind and 3 the menu image.
    host.osd_image(&px[0], &w[0], &h[0]);
    host.volume_image(&px[1], &w[1], &h[1]);
    host.rewind_image(&px[2], &w[2], &h[2]);
    host.menu_image(&px[3], &w[3], &h[3]);
    const int needs = host.needs_present();
    const float slide = float(host.rewind_slide());
    uint64_t pixels = 0;
    int flags = 0;
    for (int i = 0; i < 4; ++i)
        if (px[i] && w[i] > 0 && h[i] > 0) {
            flags |= 1 << i;
            pixels += uint64_t(w[i]) * uint64_t(h[i]);
        } else {
            // An image without pixels or with an empty size gets both dimensions cleared, so the
            // header never describes pixels that are not in the record.
            w[i] = h[i] = 0;
        }
    // 80 bytes are the 20 header words, followed by 4 bytes per pixel. A single 320 by 240 image
    // makes 80 + 307200 = 307280 bytes.
    const uint64_t bytes = 80 + 4 * pixels;
    void* p = bytes <= UINT32_MAX ? rt_cmd_begin(op, 0, uint32_t(bytes)) : nullptr;
    if (!p)
        return 0;
    // Header words: 0 needs, 1 flags, 2 to 5 widths, 6 to 9 heights, 10 the bits of the slide
    // value, 11 to 18 arguments, 19 their count. Unused words stay zero.
    int32_t head[20] = {};
    head[0] = needs;
    head[1] = flags;
    for (int i = 0; i < 4; ++i) {
        head[2 + i] = w[i];
        head[6 + i] = h[i];
    }
    head[10] = int32_t(fw(slide));
    // At most eight arguments are stored, which keeps them out of word 19.
    for (int i = 0; i < argc && i < 8; ++i)
        head[11 + i] = args[i];
    head[19] = argc;
    auto* out = static_cast<uint8_t*>(p);
    std::memcpy(out, head, sizeof head);
    out += sizeof head;
    // Images lie one after another without padding, and absent ones take no space. A reader has to
    // use the flags, widths and heights to find where each begins.
    for (int i = 0; i < 4; ++i)
        if (flags & (1 << i)) {
            const size_t n = size_t(w[i]) * size_t(h[i]) * 4;
            std::memcpy(out, px[i], n);
            out += n;
        }
    rt_cmd_commit();
    // The host is told only after its images have been copied into the record.
    g_psx_host_present_upcalls.present_done();
    psx_ws_dbg_gate_frame_snapshot();
    ++s_rth_presents;
    return 1;
}

// --- the slots ---------------------------------------------------------------------------------------

namespace {

void rtb_init(uint16_t* vram)
{
    // On the emulator thread the context is taken before glb_init() runs. On the render thread
    // only the public VRAM address is stored.
    if (s_rth_on == 1) {
        if (!rt_on_render_thread())
            gl_rth_acquire("init");
        s_rth_vram_pub = vram;
    }
    s_rth_a0_open = 0;
    glb_init(vram);
    if (s_hd_authority_pending == 1)
        gl_renderer_set_hd_texture_mode(1);
    // If the context is not held after the init, the software renderer and the HD textures are
    // pointed at the private VRAM array instead of the one passed in.
    if (s_rth_on == 1 && !rt_held()) {
        sw_renderer_rebind_vram(s_rth_vram_priv);
        gpu_hd_textures_bind_vram(s_rth_vram_priv);
    }
}

void rtb_set_scale(int scale)
{
    // Runs directly with the context held. The mirrored scale is not touched here;
    // rth_mirrors_refresh() copies it from s_out_scale.
    gl_rth_acquire("set_scale");
    glb_set_scale(scale);
}

int rtb_scale(void) { return recording_possible() ? s_rthm_scale : glb_scale(); }

void rtb_set_texture_filter(int mode)
{
    gl_rth_acquire("texture_filter");
    glb_set_texture_filter(mode);
}

int rtb_texture_filter(void) { return s_tex_filter; }

void rtb_set_semi_transparency(int enabled, int mode)
{
    // The pattern of most slots: when recording is refused, the same arguments go to the glb_
    // function at once; otherwise they become a record. The operation number and the order of the
    // words form the record's layout, so they may change only together with the code that reads
    // it.
    if (!rth_record_mode())
        return glb_set_semi_transparency(enabled, mode);
    rec(1, 0, enabled, mode);
}

void rtb_set_mask_bits(int set_bit, int check_bit)
{
    if (!rth_record_mode())
        return glb_set_mask_bits(set_bit, check_bit);
    rec(2, 0, set_bit, check_bit);
}

void rtb_set_texture_window(uint32_t word)
{
    if (!rth_record_mode())
        return glb_set_texture_window(word);
    rec(3, 0, word);
}

void rtb_set_color_modulation(int r, int g, int b, int raw)
{
    if (!rth_record_mode())
        return glb_set_color_modulation(r, g, b, raw);
    rec(4, 0, r, g, b, raw);
}

void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!rth_record_mode())
        return glb_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
    rec(5, 0, valid, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    if (!rth_record_mode())
        return glb_set_perspective_triangle(valid, q0, q1, q2);
    rec(6, 0, valid, fw(q0), fw(q1), fw(q2));
}

void rtb_set_dither(int on)
{
    if (!rth_record_mode())
        return glb_set_dither(on);
    rec(41, 0, on);
}

void rtb_fill_rect(int x, int y, int w, int h, uint16_t colour)
{
    if (!rth_record_mode())
        return glb_fill_rect(x, y, w, h, colour);
    rec(7, 0, x, y, w, h, colour);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!rth_record_mode())
        return glb_copy_rect(sx, sy, dx, dy, w, h);
    rec(8, 0, sx, sy, dx, dy, w, h);
}

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    if (!rth_record_mode())
        return glb_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    // draw_arg() is evaluated now, while the emulator is still submitting this primitive, because
    // its backdrop and tag state may differ by the time the record is executed.
    rec(9, draw_arg(), x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2)
{
    if (!rth_record_mode())
        return glb_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    rec(10, draw_arg(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t page)
{
    if (!rth_record_mode())
        return glb_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    rec(11, draw_arg(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}

void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t page, int raw)
{
    if (!rth_record_mode())
        return glb_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                                 page, raw);
    rec(12, draw_arg(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c)
{
    if (!rth_record_mode())
        return glb_draw_flat_rect(x, y, w, h, c);
    rec(13, draw_arg(), x, y, w, h, c);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page)
{
    if (!rth_record_mode())
        return glb_draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
    rec(14, draw_arg(), x, y, w, h, u, v, cx, cy, page);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                   uint16_t cy, uint16_t page)
{
    if (!rth_record_mode())
        return glb_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
    rec(15, draw_arg(), x, y, w, h, u0, v0, u1, v1, cx, cy, page);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c)
{
    if (!rth_record_mode())
        return glb_draw_line(x0, y0, x1, y1, c);
    rec(16, draw_arg(), x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
{
    if (!rth_record_mode())
        return glb_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    rec(17, draw_arg(), x0, y0, c0, x1, y1, c1);
}

int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    // The pixels go into the caller's buffer and a result is returned, so this call cannot be put
    // off as a record.
    gl_rth_acquire("render_display");
    return glb_render_display(out, pitch, x, y, w, h);
}

int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    gl_rth_acquire("render_display_hires");
    return glb_render_display_hires(out, pitch, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t pixel)
{
    if (!rth_record_mode())
        return glb_vram_write(x, y, pixel);
    rec(18, 0, x, y, pixel);
}

uint16_t rtb_vram_read(int x, int y)
{
    gl_rth_acquire("vram_read");
    return glb_vram_read(x, y);
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels)
{
    if (!rth_record_mode())
        return glb_vram_transfer_in(x, y, w, h, pixels);
    // An empty or negative size gives no pixels and a record of just the 16-byte header. An upload
    // of 64 by 32 has 2048 pixels and takes 16 + 4096 = 4112 bytes.
    const uint64_t n = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;
    const uint64_t bytes = 16 + 2 * n;
    void* p = bytes <= UINT32_MAX ? rt_cmd_begin(19, 0, uint32_t(bytes)) : nullptr;
    // Unlike rec(), a refused upload is not dropped: the context is taken and the transfer is made
    // directly.
    if (!p) {
        gl_rth_acquire("oversize_upload");
        return glb_vram_transfer_in(x, y, w, h, pixels);
    }
    const int32_t head[4] = {x, y, w, h};
    std::memcpy(p, head, sizeof head);
    // With no pixel pointer the payload is zeroed, so the record does not carry whatever bytes the
    // ring held before.
    if (n && pixels)
        std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, size_t(2 * n));
    else if (n)
        std::memset(static_cast<uint8_t*>(p) + 16, 0, size_t(2 * n));
    rt_cmd_commit();
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out)
{
    gl_rth_acquire("vram_transfer_out");
    glb_vram_transfer_out(x, y, w, h, out);
}

void rtb_set_draw_area(int x1, int y1, int x2, int y2)
{
    if (!rth_record_mode())
        return glb_set_draw_area(x1, y1, x2, y2);
    // Mirrored so that rtb_get_draw_area() can answer without taking the context.
    s_rthm_area[0] = x1;
    s_rthm_area[1] = y1;
    s_rthm_area[2] = x2;
    s_rthm_area[3] = y2;
    rec(20, 0, x1, y1, x2, y2);
}

void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    // Tests recording_possible() and not rth_record_mode(), so reading the area neither takes the
    // context nor writes record 33.
    if (!recording_possible())
        return glb_get_draw_area(x1, y1, x2, y2);
    *x1 = s_rthm_area[0];
    *y1 = s_rthm_area[1];
    *x2 = s_rthm_area[2];
    *y2 = s_rthm_area[3];
}

void rtb_set_draw_offset(int x, int y)
{
    if (!rth_record_mode())
        return glb_set_draw_offset(x, y);
    rec(21, 0, x, y);
}

void rtb_wide_configure(int width, int offset)
{
    if (!rth_record_mode())
        return glb_wide_configure(width, offset);
    if (s_raster_ok == 1) {
        // A new width, or turning the wide surface off, frees all four bases and clears the
        // current target. Going from 426 to 480 does so, while a change of offset at the same
        // width keeps them.
        if (width <= 0 || width != s_rthm_wide_w) {
            for (int& b : s_rthm_base)
                b = -1;
            s_rthm_cur = 0;
        }
        // The mirror stores a width of zero or less as 0 with offset 0, while the record carries
        // the values as they were passed.
        s_rthm_wide_w = std::max(width, 0);
        s_rthm_wide_off = width <= 0 ? 0 : offset;
    }
    rec(22, 0, width, offset);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (!rth_record_mode())
        return glb_wide_set_view(enabled, shift, pad_left, pad_right);
    rec(23, 0, enabled, shift, pad_left, pad_right);
}

void* rtb_wide_set_target(int base)
{
    if (!rth_record_mode())
        return glb_wide_set_target(base);
    int cur = 0;
    // The target counts as current only if the base has, or can still get, a slot; otherwise the
    // mirror reports none.
    if (s_raster_ok == 1 && s_rthm_wide_w > 0)
        cur = claim_base(base) ? 1 : 0;
    s_rthm_cur = cur;
    rec(24, 0, base);
    // No target pointer is available while recording; only the direct path returns one.
    return nullptr;
}

void rtb_wide_disable_target(void)
{
    if (!rth_record_mode())
        return glb_wide_disable_target();
    // Only the current target is cleared. The claimed bases keep their slots.
    s_rthm_cur = 0;
    rec(25, 0, 0);
}

void rtb_wide_clear(int base, int y, int h, uint16_t colour)
{
    if (!rth_record_mode())
        return glb_wide_clear(base, y, h, colour);
    // A clear claims a slot for its base but leaves s_rthm_cur alone, so it does not select the
    // target.
    if (s_raster_ok == 1 && s_ws_ablate != 1 && s_rthm_wide_w > 0)
        claim_base(base);
    rec(26, 0, base, y, h, colour);
}

void rtb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides)
{
    if (!rth_record_mode())
        return glb_wide_clear_margins(base, y, h, colour, sides);
    // As for a full clear, but with an offset of 0 nothing is claimed.
    if (s_raster_ok == 1 && s_ws_ablate != 1 && s_rthm_wide_w > 0 && s_rthm_wide_off > 0)
        claim_base(base);
    rec(27, 0, base, y, h, colour, sides);
}

int rtb_render_wide_display(uint32_t* out, int stride, int base, int y, int rows)
{
    gl_rth_acquire("render_wide_display");
    return glb_render_wide_display(out, stride, base, y, rows);
}

int rtb_wide_dump_full(uint32_t* out, int max_pixels, int* width, int* height, int base)
{
    gl_rth_acquire("wide_dump_full");
    return glb_wide_dump_full(out, max_pixels, width, height, base);
}

void rtb_set_depth_triangle(int valid, float z0, float z1, float z2)
{
    if (!rth_record_mode())
        return glb_set_depth_triangle(valid, z0, z1, z2);
    rec(39, 0, valid, fw(z0), fw(z1), fw(z2));
}

void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int sx, int sy)
{
    if (!rth_record_mode())
        return hd_note_apply(kind, x, y, w, h, sx, sy);
    // The note goes through the ring so that it keeps its place among the recorded uploads, copies
    // and draws.
    rec(40, 0, kind, x, y, w, h, sx, sy);
}

// Tracks whether a VRAM upload is in progress. Closing one applies a pending HD texture mode,
// which is thus held back until the upload ends.
void rtb_vram_upload_open(int open)
{
    s_rth_a0_open = open;
    if (!open && s_hd_authority_pending) {
        gl_renderer_set_hd_texture_mode(1);
        return;
    }
    // With native authority on, opening an upload takes the context, so the transfers that follow
    // run directly for as long as it is held.
    if (open && s_hd_native_authority && s_rth_on == 1)
        gl_rth_acquire("hd_upload");
}

void rtb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                            int raw, int blend)
{
    if (!rth_record_mode())
        return glb_wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, blend);
    rec(42, 0, src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, blend);
}

}  // namespace

// Gives other source files access to the note switch, which is local to this one, so recorded and
// direct notes can be handled alike.
void hd_note_exec(int kind, int x, int y, int w, int h, int sx, int sy) { hd_note_apply(kind, x, y, w, h, sx, sy); }

// The entries are matched by position, so their order must follow the members of GrBackend. The
// explicit extern is needed because a const object at namespace scope is otherwise local to its
// source file.
extern "C" const GrBackend GL_RT_BACKEND = {
    "opengl",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
};
