// The on-screen images of the present path: the message, volume, rewind and menu images drawn over
// the window before the swap, from the host or from a present recorded for the render thread.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "psx/gl_renderer_test.h"
#include "psx/host_upcalls.h"

using namespace glpresent;

namespace {

uint64_t s_osd_uploads = 0;

}  // namespace

namespace glpresent {

OsdTexture s_osd[kOsdImages];

void gl_draw_osd_image(int slot, const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H)
{
    if (slot < 0 || slot >= kOsdImages || !pixels || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0 || W <= 0 || H <= 0 ||
        !s_present_prog)
        return;
    OsdTexture& t = s_osd[slot];
    if (!t.tex) {
        glGenTextures(1, &t.tex);
        glBindTexture(GL_TEXTURE_2D, t.tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    p_glActiveTexture(GL_TEXTURE0);
    set_filter(t.tex, 0);
    const size_t n = size_t(iw) * size_t(ih);
    if (iw != t.w || ih != t.h || !std::equal(pixels, pixels + n, t.held.begin())) {
        if (iw == t.w && ih == t.h) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            t.w = iw;
            t.h = ih;
        }
        t.held.assign(pixels, pixels + n);
        ++s_osd_uploads;
    }
    // The whole image is squeezed into what is left of the window, never cropped.
    if (int64_t(y) + dh > H)
        dh = H - y;
    if (int64_t(x) + dw > W)
        dw = W - x;
    if (dw <= 0 || dh <= 0)
        return;
    begin_window_pass(W, H);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, H - y - dh, dw, dh);
    present_program_use(1, 0);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, 1.0f);
    uni1i(s_present_uSharp, 0);
    uni1i(s_present_uScanline, 0);
    uni4f(s_present_uUvRect, 0, 0, 1, 1);
    draw_screen_triangle();
}

// On the render thread a recorded present carries its own images; elsewhere the host is asked.
bool snapshot_on(void) { return rt_on_render_thread() && s_rth_ov.active; }

int osd_image(int i, const uint32_t** px, int* w, int* h)
{
    if (!snapshot_on()) {
        switch (i) {
        case 0: return g_psx_host_present_upcalls.osd_image(px, w, h);
        case 1: return g_psx_host_present_upcalls.volume_image(px, w, h);
        case 2: return g_psx_host_present_upcalls.rewind_image(px, w, h);
        default: return g_psx_host_present_upcalls.menu_image(px, w, h);
        }
    }
    *px = s_rth_ov.img[i];
    *w = s_rth_ov.w[i];
    *h = s_rth_ov.h[i];
    return *px && *w > 0 && *h > 0;
}

int needs_present(void) { return snapshot_on() ? s_rth_ov.needs_present : g_psx_host_present_upcalls.needs_present(); }

void draw_osd_images(int W, int H)
{
    const int s = std::clamp(H / 480, 1, 8), m = 8 * s;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    // The menus first: messages raised while one is open are drawn over it.
    if (osd_image(2, &px, &iw, &ih)) {
        const double slide = snapshot_on() ? double(s_rth_ov.slide) : g_psx_host_present_upcalls.rewind_slide();
        const int dh = int64_t(ih) * H >= 3840 ? int(int64_t(ih) * H / 480) : ih;
        const int y = H - int(std::trunc(slide * dh + 0.5));
        gl_draw_osd_image(2, px, iw, ih, W, dh, 0, y, W, H);
    }
    if (osd_image(3, &px, &iw, &ih))
        gl_draw_osd_image(3, px, iw, ih, W, H, 0, 0, W, H);
    if (osd_image(0, &px, &iw, &ih))
        gl_draw_osd_image(0, px, iw, ih, iw * s, ih * s, m, m, W, H);
    if (osd_image(1, &px, &iw, &ih)) {
        const int dw = iw * s, dh = ih * s;
        const int x = W - dw - m > 0 ? W - dw - m : m;
        const int y = dh < H ? (H - dh) / 2 : m;
        gl_draw_osd_image(1, px, iw, ih, dw, dh, x, y, W, H);
    }
    g_psx_host_present_upcalls.overlay_draw(W, H);
}

}  // namespace glpresent

extern "C" uint64_t gl_test_osd_uploads(void) { return s_osd_uploads; }
