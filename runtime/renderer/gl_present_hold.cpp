// The hold texture of the present path: what a repeat of the last present shows (a copy of the
// window, a native frame captured by blending, or the source picture of a VRAM present).
#include <algorithm>
#include <cmath>

#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer.h"
#include "psx/gpu_timeline.h"
#include "psx/postfx.h"

using namespace glpresent;

namespace {

// Largest source texture (in texels) a kind 3 hold copies; above it the present draws its picture
// twice, as a copy that size would cost more memory than the second drawing costs time.
constexpr int64_t kHoldSourceMaxTexels = 2048 * 1024;

}  // namespace

namespace glpresent {

GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_w = 0, s_hold_h = 0;
int s_hold_kind = 0;
int s_hold_force_4_3 = 0, s_hold_linear = 0;
HoldSource s_hold_src{};

// The hold texture at the window size as the target of the window pass: true when the picture can
// be drawn there as well. With post effects the hold is a copy of the window instead, as they
// draw onto the window alone.
bool hold_draw_target(int W, int H)
{
    if (!has_context() || W <= 0 || H <= 0 || postfx_configured())
        return false;
    hold_ensure_tex(W, H);
    return s_hold_tex && s_hold_fbo && s_hold_w == W && s_hold_h == H;
}

// The source picture of a VRAM present is kept as a kind 3 hold: the texels of the rectangle copied
// to the same place in a texture of the source's size, so that a repeat with the same quad samples
// exactly what the present sampled (the quad's half-texel inset keeps every sample, filtered or
// not, inside the rectangle). On a software rasteriser the copy is a plain memory copy, where a
// second drawing of the window costs a pass over every window pixel.

// Makes the hold texture ready for a copy of src's source; false when it cannot be (post effects,
// a source too large, no hold surface), and the present then draws the hold itself.
bool hold_source_ready(const HoldSource& src)
{
    const int64_t tw = std::llround(double(src.tex_w) * src.scale), th = std::llround(double(src.tex_h) * src.scale);
    if (!has_context() || postfx_configured() || tw <= 0 || th <= 0 || tw * th > kHoldSourceMaxTexels)
        return false;
    hold_ensure_tex(int(tw), int(th));
    return s_hold_tex && s_hold_fbo && s_hold_w == tw && s_hold_h == th;
}

// Copies the source rectangle from fbo into the hold made ready by hold_source_ready. Done after
// the swap, which has waited for the source's drawing anyway: before it, the copy would make a
// software rasteriser finish that drawing while the window's waits behind it.
void hold_copy_source(GLuint fbo, const HoldSource& src, int fit_4_3, int linear)
{
    const auto texel = [&](float v, int hi) {
        return int(std::clamp<int64_t>(std::llround(std::floor(double(v) * src.scale)), 0, hi));
    };
    const int x0 = texel(src.sx, s_hold_w), x1 = texel(src.sx + src.sw, s_hold_w);
    const int y0 = texel(src.sy, s_hold_h), y1 = texel(src.sy + src.sh, s_hold_h);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    p_glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_hold_src = src;
    s_hold_src.scanline_on = s_scanline_on;
    s_hold_src.scanline_strength = s_scanline_strength;
    s_hold_src.aspect_num = s_aspect_num;
    s_hold_src.aspect_den = s_aspect_den;
    s_hold_force_4_3 = fit_4_3 ? 1 : 0;
    s_hold_linear = linear ? 1 : 0;
    s_hold_kind = 3;
}

// The hold texture at the window size, as a copy of the window.
void hold_capture_drawable(void)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    if (!has_context() || W <= 0 || H <= 0)
        return;
    hold_ensure_tex(W, H);
    if (!s_hold_tex) {
        s_hold_kind = 0;
        return;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = s_hold_linear = 0;
}

}  // namespace glpresent

extern "C" int gl_renderer_present_hold_last(void)
{
    gl_rth_acquire("present_hold_last");
    int W = 0, H = 0;
    window_size(&W, &H);
    if (!has_context() || !s_hold_kind || !s_hold_tex || W <= 0 || H <= 0 || s_hold_w <= 0 || s_hold_h <= 0)
        return 0;
    if (s_hold_kind == 3) {
        // The present again, with the window fit and the scan lines it had.
        const HoldSource& h = s_hold_src;
        const int scan_on = s_scanline_on, aspect_num = s_aspect_num, aspect_den = s_aspect_den;
        const float scan_strength = s_scanline_strength;
        s_scanline_on = h.scanline_on;
        s_scanline_strength = h.scanline_strength;
        s_aspect_num = h.aspect_num;
        s_aspect_den = h.aspect_den;
        const Rect d = fit_rect(W, H, s_hold_force_4_3);
        draw_target_window(W, H, d, [&] {
            present_target_quad(s_hold_tex, h.tex_w, h.tex_h, h.sx, h.sy, h.sw, h.sh, s_hold_linear, d, 1, 1, h.scale);
        });
        s_scanline_on = scan_on;
        s_scanline_strength = scan_strength;
        s_aspect_num = aspect_num;
        s_aspect_den = aspect_den;
        gpu_timeline_note(6, 4, 0);
        swap_marked();
        return 1;
    }
    begin_window_pass(W, H);
    clear_window();
    if (s_hold_kind == 2) {
        // A native frame: fitted like a present, with gamma; afterwards the hold is this window.
        const Rect f = fit_rect(W, H, s_hold_force_4_3);
        present_target_quad(s_hold_tex, float(s_hold_w), float(s_hold_h), 0, 0, float(s_hold_w), float(s_hold_h),
                            s_hold_linear, f, 1, 1, 1);
        hold_capture_drawable();
        gpu_timeline_note(6, 4, 0);
        swap_marked();
        return 1;
    }
    // Keep the copy's shape: it was taken from a window that may have had another size.
    const int64_t tw = s_hold_w, th = s_hold_h;
    Rect d{0, 0, W, H};
    if (tw * H < th * W) {
        d.w = int(std::max<int64_t>(tw * H / th, 1));
        d.x = (W - d.w) / 2;
    } else if (tw * H > th * W) {
        d.h = int(std::max<int64_t>(W * th / tw, 1));
        d.y = (H - d.h) / 2;
    }
    // The copy already carries gamma.
    present_target_quad(s_hold_tex, float(tw), float(th), 0, 0, float(tw), float(th), 0, d, 0, 0, 1);
    gpu_timeline_note(6, 4, 0);
    swap_marked();
    return 1;
}

void hold_ensure_tex(int w, int h)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (!s_hold_tex)
        glGenTextures(1, &s_hold_tex);
    if (!s_hold_fbo)
        p_glGenFramebuffers(1, &s_hold_fbo);
    if (!s_hold_tex || (w == s_hold_w && h == s_hold_h))
        return;
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (s_hold_fbo) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    s_hold_w = w;
    s_hold_h = h;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear)
{
    if (w <= 0 || h <= 0 || fbo == 0 || !has_context())
        return;
    const int scale = std::max(s_out_scale, 1);
    int tw = w * scale, th = h * scale;
    if (s_hiw) {
        int fx = 0, fy = 0, fw = 0, fh = 0;
        present_window_fit(force_4_3, &fx, &fy, &fw, &fh);
        if (fw > 0 && fh > 0 && int64_t(fw) * fh < int64_t(tw) * th) {
            tw = fw;
            th = fh;
        }
    }
    hold_ensure_tex(tw, th);
    if (!s_hold_fbo || !s_hold_tex)
        return;
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    const bool same = tw == w * scale && th == h * scale;
    p_glBlitFramebuffer(x * scale, y * scale, (x + w) * scale, (y + h) * scale, 0, 0, tw, th, GL_COLOR_BUFFER_BIT,
                        linear && !same ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3 ? 1 : 0;
    s_hold_linear = linear ? 1 : 0;
}
