// The present path: the displayed VRAM area, the wide surface, CPU frames, the stereo pair and
// black into the window once per host frame, with skipping of unchanged frames and the temporal
// blending draw. The window pass, hold, on-screen images, screenshots, swap, settings and
// read-backs live in the other gl_present_*.cpp files.
#include <algorithm>
#include <cstdlib>

#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "openxr_handoff.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/render_pass_plan.h"
#include "psx/render_pass.h"
#include "psx/gl_renderer.h"
#include "psx/gpu.h"
#include "psx/gpu_timeline.h"
#include "psx/gpu_widescreen.h"
#include "psx/host_fs.h"
#include "psx/postfx.h"
#include "psx/present_cadence.h"

using namespace glpresent;

// What the last present showed and the crop of the last VRAM present (render passes save them).
int s_last_present_path = -1;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

namespace {

int s_present_w = 0, s_present_h = 0;

void tiles_range(int x, int y, int w, int h, int* c0, int* c1, int* r0, int* r1)
{
    const int64_t xs = std::max(x, 0), ys = std::max(y, 0);
    const int64_t xe = std::min<int64_t>(int64_t(x) + w, 1024), ye = std::min<int64_t>(int64_t(y) + h, 512);
    *c0 = int(xs >> 4);
    *r0 = int(ys >> 4);
    *c1 = xe > xs ? int((xe - 1) >> 4) : -1;
    *r1 = ye > ys ? int((ye - 1) >> 4) : -1;
}

bool tiles_dirty(int x, int y, int w, int h)
{
    int c0, c1, r0, r1;
    tiles_range(x, y, w, h, &c0, &c1, &r0, &r1);
    if (c1 < c0 || r1 < r0)
        return false;
    uint64_t bits = 0;
    for (int c = c0; c <= c1; ++c)
        bits |= 1ull << c;
    for (int r = r0; r <= r1; ++r)
        if (s_present_dirty[r] & bits)
            return true;
    return false;
}

}  // namespace

namespace glpresent {

void mark_all_present_dirty(void)
{
    for (uint64_t& w : s_present_dirty)
        w = ~0ull;
}

}  // namespace glpresent

namespace {

// The CPU-frame and blank presents and an invalidation drop temporal blending.
void reset_blending(void) { interp_reset(); }

// Any present tile of the VRAM rectangle drawn into since the last present.
bool tiles_dirty_inclusive(int x, int y, int w, int h)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>(int64_t(x) + w - 1, 1023)), y1 = int(std::min<int64_t>(int64_t(y) + h - 1, 511));
    if (x1 < x0 || y1 < y0)
        return false;
    return tiles_dirty(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

}  // namespace

// --- presents ----------------------------------------------------------------------------------------

namespace {

// Once per shown frame: publish the backdrop counters, settle the precise-depth clear, and
// snapshot the matcher's per-frame gate counts when the emulator thread presents.
void present_diagnostics(void)
{
    bdg_present_note();
    if (s_depth_used) {
        s_depth_need_clear = 0;
        s_depth_need_reason = 4;
    }
    if (!rt_on_render_thread())
        psx_ws_dbg_gate_frame_snapshot();
}

}  // namespace

// The published stereo pair, side by side at twice the display aspect, instead of the VRAM
// rectangle: only while it is fresh, shown, no pass is open and it was made for this rectangle.
int present_stereo_pair(int x, int y, int w, int h)
{
    const StereoPair& p = s_stereo_pair[s_stereo_current & 1];
    if (!s_stereo_valid || !s_stereo_mode || s_pass_active || p.rect_w != w || p.rect_h != h ||
        int64_t(p.eye_w[0]) != int64_t(w) * s_hr_scale || !p.eye_tex[0] || !p.eye_tex[1] ||
        !render_pass_stereo_pair_fresh(p.cycle, psx_cycle_count, g_psx_vblank_cycles) ||
        gl_renderer_stereo_unavailable() != 0)
        return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    present_diagnostics();
    const int64_t num = 2 * int64_t(s_aspect_num), den = s_aspect_den;
    int64_t fw = W, fh = int64_t(W) * den / num;
    if (fh > H) {
        fw = int64_t(H) * num / den;
        fh = H;
    }
    const Rect d{int((W - fw) / 2), int((H - fh) / 2), int(fw), int(fh)};
    begin_window_pass(W, H);
    clear_window();
    if (W > 0 && H > 0) {
        const Rect left{d.x, d.y, d.w / 2, d.h}, right{d.x + d.w / 2, d.y, d.w - d.w / 2, d.h};
        for (int e = 0; e < 2; ++e)
            present_target_quad(p.eye_tex[e], float(p.eye_w[e]), float(p.eye_h[e]), 0, 0, float(p.eye_w[e]),
                                float(p.eye_h[e]), 0, e ? right : left, 1, 1, 1);
    }
    pres_record(5, p.rect_x, p.rect_y, w, h, d);
    hold_capture_drawable();
    swap_marked();
    ++s_stereo_presents;
    present_dirty_rect(p.rect_x, p.rect_y, p.rect_x + w - 1, p.rect_y + h - 1, 0);
    if (s_force_present_remaining > 0)
        --s_force_present_remaining;
    s_last_present_path = 5;
    return 1;
}

namespace {

// What a VRAM or wide present leaves behind: one forced present used, the path and the rectangle shown.
void note_presented(int path, int x, int y, int w, int h)
{
    if (s_force_present_remaining > 0)
        --s_force_present_remaining;
    s_last_present_path = path;
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
}

void present_vram(int x, int y, int w, int h, int linear, int fit_4_3)
{
    if (!rt_on_render_thread()) {
        GpuDisplayInfo di = {};
        gpu_get_display_info(&di);
        s_present_crop_dx = x - int(di.display_x);
        s_present_crop_dy = y - int(di.display_y);
        s_present_crop_w = w;
        s_present_crop_h = h;
    }
    if (rth_record_mode()) {
        const int args[6] = {x, y, w, h, linear, fit_4_3};
        if (rth_record_present(31, 6, args))
            return;
        gl_rth_acquire("present_oversize");
    }
    if (!pipeline_up())
        return;
    flush_batches(kSitePresent);
    flush_cpu_upload();
    if (present_stereo_pair(x, y, w, h))
        return;

    const bool same = !openxr_native_surface_enabled() && s_force_present_remaining <= 0 && s_last_present_path == 0 &&
                      x == s_last_dx &&
                      y == s_last_dy && w == s_last_dw && h == s_last_dh;
    if (same && !tiles_dirty(x, y, w, h) && !needs_present() && !psx_present_vsync_owns_cadence() &&
        !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 2, int32_t(uint32_t(x) | uint32_t(y) << 16));
        return;
    }
    present_diagnostics();

    // The source: the full-VRAM surface, or in window mode the tile holding the columns (the
    // 1x surface, with nothing offered to blending, when no tile can be had).
    GLuint src_tex = s_hr_tex, src_fbo = s_hr_fbo, blend_fbo = s_hr_fbo;
    float tex_w = 1024.0f, tex_h = 512.0f;
    int scale = s_out_scale, src_x = x;
    if (s_hiw) {
        s_hiw_last_x0 = x;
        s_hiw_last_x1 = int(std::min<int64_t>(int64_t(x) + w, INT32_MAX));
        if (const HiwTile* t = hiw_ensure(x, s_hiw_last_x1)) {
            src_tex = t->tex;
            src_fbo = blend_fbo = t->fbo;
            tex_w = float(t->x1 - t->x0);
            src_x = x - t->x0;
        } else {
            blend_fbo = 0;
            scale = s_hr_scale;
        }
    }
    if (blend_fbo &&
        interp_capture(blend_fbo, src_x, y, w, h, linear, fit_4_3, 0, x, y, tiles_dirty_inclusive(x, y, w, h) ? 1 : 0)) {
        hold_capture_native_fbo(blend_fbo, src_x, y, w, h, fit_4_3, linear);
        interp_present_source_interval();
        present_dirty_rect(x, y, int(std::min<int64_t>(int64_t(x) + w - 1, 1023)),
                           int(std::min<int64_t>(int64_t(y) + h - 1, 511)), 0);
        note_presented(0, x, y, w, h);
        return;
    }

    int W = 0, H = 0;
    window_size(&W, &H);
    const Rect d = fit_rect(W, H, fit_4_3);
    if (src_tex == s_hr_tex && 0 < s_hr_scale && s_hr_scale < s_hr_alloc) {
        tex_w *= float(s_hr_alloc) / float(s_hr_scale);
        tex_h *= float(s_hr_alloc) / float(s_hr_scale);
    }
    const HoldSource shown{tex_w, tex_h, float(src_x), float(y), float(w), float(h), scale, 0, 0, 0, 0.0f};
    const auto window = [&] {
        draw_target_window(W, H, d, [&] {
            present_target_quad(src_tex, shown.tex_w, shown.tex_h, shown.sx, shown.sy, shown.sw, shown.sh, linear, d,
                                1, 1, shown.scale);
        });
    };
    const bool copy_source = src_fbo != 0 && hold_source_ready(shown);
    bool held = copy_source;
    if (copy_source)
        window();
    else
        held = draw_picture_and_hold(W, H, window);
    postfx_note_source(src_fbo, src_tex, tex_w, tex_h, unsigned(src_x), unsigned(y), unsigned(w), unsigned(h));
    pres_record(0, x, y, w, h, d);
    gpu_timeline_note(6, 2, int32_t(uint32_t(x) | uint32_t(y) << 16));
    if (!held)
        hold_capture_drawable();
    swap_marked();
    if (copy_source)
        hold_copy_source(src_fbo, shown, fit_4_3, linear);

    present_dirty_rect(x, y, int(std::min<int64_t>(int64_t(x) + w - 1, 1023)),
                       int(std::min<int64_t>(int64_t(y) + h - 1, 511)), 0);
    note_presented(0, x, y, w, h);
    coh_record(8, x, y, int(int64_t(x) + w - 1), int(int64_t(y) + h - 1));
}

int present_wide_fbo(int base, int y, int h, int linear)
{
    if (rth_record_mode()) {
        bool known = false;
        for (int b : s_rthm_base)
            known = known || b == base;
        if (!s_ctx || s_raster_ok != 1 || s_rthm_wide_w <= 0 || !known)
            return 0;
        const int args[4] = {base, y, h, linear};
        if (rth_record_present(32, 4, args))
            return 1;
        gl_rth_acquire("present_oversize");
    }
    if (!pipeline_up() || g_wide_w <= 0)
        return 0;
    const int slot = wide_slot_of_base(base);
    if (slot < 0)
        return 0;
    const GLuint fbo = s_wide_fbo[slot];
    if (s_alloc_scale != 0) {
        const int y0 = std::max(y, 0), y1 = int(std::min<int64_t>(int64_t(y) + h, 512));
        if (s_dyn_wide_y0[slot] >= s_dyn_wide_y1[slot]) {
            s_dyn_wide_y0[slot] = y0;
            s_dyn_wide_y1[slot] = y1;
        } else {
            s_dyn_wide_y0[slot] = std::min(s_dyn_wide_y0[slot], y0);
            s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
        }
    }
    flush_batches(kSitePresent);
    flush_cpu_upload();
    hiw_flush_queue();

    const int r0 = std::max(y, 0) >> 4, r1 = int((std::min<int64_t>(int64_t(y) + h, 512) - 1) >> 4);
    bool dirty = false;
    for (int r = r0; r <= r1 && r < 32; ++r)
        dirty = dirty || s_present_dirty[r] != 0;
    const bool same = !openxr_native_surface_enabled() && s_force_present_remaining <= 0 && s_last_present_path == 1 &&
                      base == s_last_dx &&
                      y == s_last_dy && g_wide_w == s_last_dw && h == s_last_dh;
    if (same && !dirty && !needs_present() && !psx_present_vsync_owns_cadence() &&
        !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 1, int32_t(uint32_t(base) | uint32_t(y) << 16));
        return 1;
    }
    present_diagnostics();

    int W = 0, H = 0;
    window_size(&W, &H);
    const Rect d = fit_rect(W, H, 0);
    wide_blit_center(fbo, base);
    begin_window_pass(W, H);
    if (!(d.x == 0 && d.y == 0 && d.w == W && d.h == H))
        clear_window();
    if (interp_capture(fbo, 0, y, g_wide_w, h, linear, 0, 1, base, y, dirty ? 1 : 0)) {
        hold_capture_native_fbo(fbo, 0, y, g_wide_w, h, 0, linear);
        interp_present_source_interval();
        for (int row = r0; row <= r1 && row < 32; ++row)
            s_present_dirty[row] = 0;
        note_presented(1, base, y, g_wide_w, h);
        return 1;
    }
    const float r = (0 < s_out_scale && s_out_scale < s_wide_as[slot]) ? float(s_wide_as[slot]) / float(s_out_scale)
                                                                        : 1.0f;
    const bool held = draw_picture_and_hold(W, H, [&] {
        draw_target_window(W, H, d, [&] {
            present_target_quad(s_wide_tex[slot], float(g_wide_w) * r, 512.0f * r, 0.0f, float(y), float(g_wide_w),
                                float(h), linear, d, 1, 1, s_out_scale);
        });
    });
    postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], float(g_wide_w) * r, 512.0f * r, 0, unsigned(y),
                       unsigned(g_wide_w), unsigned(h));
    const bool rth = rt_on_render_thread() != 0;
    if (const int c = g_wide_w - 2 * g_wide_off;
        !s_hiw && s_wide_fast && (rth ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width()) <= 0 &&
        !(rth ? s_rths_bg_full : gpu_ws_background_requires_full_composite()) &&
                                                  !s_wide_view_enabled && c > 0) {
        float cw = 1024.0f, ch = 512.0f;
        if (0 < s_hr_scale && s_hr_scale < s_hr_alloc) {
            cw *= float(s_hr_alloc) / float(s_hr_scale);
            ch *= float(s_hr_alloc) / float(s_hr_scale);
        }
        postfx_note_center(s_hr_fbo, s_hr_tex, cw, ch, unsigned(base), unsigned(y), unsigned(c), unsigned(h),
                           unsigned(g_wide_off), unsigned(g_wide_w));
    }
    pres_record(1, base, y, g_wide_w, h, d);
    gpu_timeline_note(6, 1, int32_t(uint32_t(y) << 16 | uint32_t(base)));
    if (!held)
        hold_capture_drawable();
    swap_marked();
    for (int row = r0; row <= r1 && row < 32; ++row)
        s_present_dirty[row] = 0;
    note_presented(1, base, y, g_wide_w, h);
    coh_record(8, 0, y, g_wide_w - 1, int(int64_t(y) + h - 1));
    return 1;
}

}  // namespace

void present_generated(GLuint tex, float tex_w, float sx, float sy, float sw, float sh, int fit_4_3, int linear,
                       int wide)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0 || !tex)
        return;
    const Rect d = fit_rect(W, H, fit_4_3);
    begin_window_pass(W, H);
    if (std::abs(d.w - W) > 1 || std::abs(d.h - H) > 1)
        clear_window();
    const int scale = s_out_scale;
    float tw = tex_w, th = 512.0f;
    // Texture size in source units: the VRAM surface may be allocated above the scale in use, the
    // generation wide surface is made at the internal scale.
    float r = 1.0f;
    if (!wide && 0 < s_hr_scale && s_hr_scale < s_hr_alloc)
        r = float(s_hr_alloc) / float(s_hr_scale);
    else if (wide && 0 < scale && scale < s_hr_scale)
        r = float(s_hr_scale) / float(scale);
    tw *= r;
    th *= r;
    if (!wide)
        present_bezel(W, H, d);
    present_target_quad(tex, tw, th, sx, sy, sw, sh, linear, d, 1, 1, scale);
    if (postfx_configured())
        postfx_present(1, 0, d.x, d.y, d.w, d.h);
}

// A level left pending for the next present is applied right after it, on the context owner.
extern "C" void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int fit_4_3)
{
    present_vram(x, y, w, h, linear, fit_4_3);
    dyn_after_present();
}

extern "C" int gl_renderer_present_wide_fbo(int base, int y, int h, int linear)
{
    const int r = present_wide_fbo(base, y, h, linear);
    dyn_after_present();
    return r;
}

extern "C" void gl_renderer_present(const uint32_t* pixels, int width, int height, int linear, int fit_4_3,
                                    int visible_w)
{
    gl_rth_acquire("present");
    if (!has_context() || !s_present_prog)
        return;
    reset_blending();
    flush_batches(kSitePresent);
    int W = 0, H = 0;
    window_size(&W, &H);
    const Rect f = fit_rect(W, H, fit_4_3);
    Rect p = f;
    if (height >= 1 && height <= 191) {
        p.h = std::max(int(int64_t(f.h) * height / 240), 1);
        p.y = f.y + (f.h - p.h) / 2;
    }
    const bool cropped = visible_w > 0 && visible_w < width;
    if (cropped)
        p.w = std::max(int(int64_t(f.w) * visible_w / width), 1);

    // Frames without pixels, of no size or larger than a texture can be are shown as black.
    const bool drawable = pixels && width > 0 && height > 0 && (s_gl_max_dim <= 0 || (width <= s_gl_max_dim &&
                                                                                     height <= s_gl_max_dim)) &&
                          W > 0 && H > 0;
    const int m = linear ? s_fmv_filter_cfg - 1 : -1;
    if (drawable) {
        set_filter(s_present_tex, m >= 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (width == s_present_w && height == s_present_h) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            s_present_w = width;
            s_present_h = height;
        }
    }
    const bool chroma = drawable && s_fmv_chroma && s_present_d24;
    const bool held = draw_picture_and_hold(W, H, [&] {
        begin_window_pass(W, H);
        clear_window();
        // As every present: the bezel around the picture, a black frame's too.
        present_bezel(W, H, p);
        if (!drawable)
            return;
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_present_tex);
        glViewport(p.x, p.y, p.w, p.h);
        const bool lines = s_scanline_on && p.h > 0;
        present_program_use(m >= 1 || chroma ? 0 : 1, lines || s_present_gamma != 1.0f);
        uni1i(s_present_uTex, 0);
        uni1f(s_present_uGamma, s_present_gamma);
        if (m >= 1) {
            uni1i(s_present_uSharp, m);
            uni2f(s_present_uTexSize, float(width), float(height));
            uni2f(s_present_uSharpScale, float(p.w) / float(width), float(p.h) / float(height));
        } else {
            uni1i(s_present_uSharp, 0);
        }
        uni1i(s_present_uScanline, lines ? 1 : 0);
        if (lines) {
            uni1f(s_present_uScanlineStrength, s_scanline_strength);
            uni1f(s_present_uScanlineLines, float(height));
            uni1f(s_present_uScanlineScale, float(p.h) / float(height));
        }
        const float hx = 0.5f / float(width), hy = 0.5f / float(height);
        if (cropped)
            uni4f(s_present_uUvRect, hx, hy, float(visible_w) / float(width) - hx, 1.0f - hy);
        else
            uni4f(s_present_uUvRect, hx, hy, 1.0f - hx, 1.0f - hy);
        if (chroma) {
            uni1i(s_present_uChroma, 1);
            uni2f(s_present_uTexSize, float(width), float(height));
            p_glBindVertexArray(s_present_vao);
            gl_draw_arrays(GL_TRIANGLES, 0, 3);
            uni1i(s_present_uChroma, 0);
            p_glBindVertexArray(0);
            p_glUseProgram(0);
        } else {
            draw_screen_triangle();
        }
    });
    if (chroma)
        ++s_fmv_chroma_frames;
    pres_record(2, 0, 0, width, height, p);
    if (!held)
        hold_capture_drawable();
    swap_marked();
    if (s_force_present_remaining > 0)
        --s_force_present_remaining;
    s_last_present_path = 2;
}

extern "C" void gl_renderer_present_blank(void)
{
    gl_rth_acquire("present_blank");
    if (!has_context())
        return;
    reset_blending();
    int W = 0, H = 0;
    window_size(&W, &H);
    const bool held = draw_picture_and_hold(W, H, [&] {
        begin_window_pass(W, H);
        clear_window();
    });
    pres_record(3, 0, 0, 0, 0, Rect{0, 0, W, H});
    if (!held)
        hold_capture_drawable();
    swap_marked();
    if (s_force_present_remaining > 0)
        --s_force_present_remaining;
    s_last_present_path = 3;
}

extern "C" void gl_renderer_invalidate_present(void)
{
    gl_rth_acquire("invalidate_present");
    s_stereo_valid = 0;
    s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
    mark_all_present_dirty();
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    s_hold_kind = 0;
    reset_blending();
}

// --- life cycle ----------------------------------------------------------------------------------------

void present_reset(void)
{
    // The objects went with the context; only their names are forgotten.
    s_present_w = s_present_h = 0;
    for (OsdTexture& t : s_osd)
        t = OsdTexture{};
    s_hold_tex = s_hold_fbo = 0;
    s_hold_w = s_hold_h = 0;
    s_hold_kind = 0;
    s_hold_force_4_3 = s_hold_linear = 0;
    s_bezel_tex = 0;
    interp_forget();
    s_last_present_path = -1;
    s_force_present_remaining = 0;
}

// --- temporal blending: window fit, blend draw and the native hold capture ------------------------------

void present_window_fit(int fit_4_3, int* x, int* y, int* w, int* h)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    const Rect f = fit_rect(W, H, fit_4_3);
    *x = f.x;
    *y = f.y;
    *w = f.w;
    *h = f.h;
}

int present_blend_draw(GLuint prev, GLuint curr, float alpha, int blend_mode, int force_4_3, int linear, int src_h,
                       int tex_w, int tex_h)
{
    if (!has_context() || !s_interp_prog)
        return 0;
    int W = 0, H = 0;
    window_size(&W, &H);
    const Rect d = fit_rect(W, H, force_4_3);
    begin_window_pass(W, H);
    if (!(d.x == 0 && d.y == 0 && d.w == W && d.h == H))
        clear_window();
    present_bezel(W, H, d);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(d.x, d.y, d.w, d.h);
    const GLint f = linear == 1 ? GL_LINEAR : GL_NEAREST;
    const GLuint units[2] = {prev, curr};
    for (int i = 1; i >= 0; --i) {
        p_glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, units[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    }
    p_glUseProgram(s_interp_prog);
    uni1i(s_interp_uPrev, 0);
    uni1i(s_interp_uCurr, 1);
    uni1f(s_interp_uAlpha, alpha);
    uni1i(s_interp_uBlendMode, blend_mode);
    uni1f(s_interp_uGamma, s_present_gamma);
    uni4f(s_interp_uUvRect, 0, 0, 1, 1);
    const bool lines = s_scanline_on && src_h > 0 && d.h > 0;
    uni1i(s_interp_uScanline, lines ? 1 : 0);
    if (lines) {
        uni1f(s_interp_uScanlineStrength, s_scanline_strength);
        uni1f(s_interp_uScanlineLines, float(src_h));
        uni1f(s_interp_uScanlineScale, float(d.h) / float(src_h));
    }
    draw_screen_triangle();
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    pres_record(4, 0, 0, tex_w, tex_h, d);
    s_dyn_last_swap_ticks = 0;
    gl_swap_with_osd();
    return 1;
}
