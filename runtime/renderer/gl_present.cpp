// The present path: the displayed VRAM area, CPU frames and black into the window once per host
// frame, with the bezel, the on-screen images, screenshots, the present ring and skipping of
// unchanged frames; the presentation settings and read-backs of the displayed area.
#include <SDL.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "fg_history.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "openxr_handoff.h"
#include "psx/present_thread.h"
#include "psx/cycles.h"
#include "psx/interrupts.h"
#include "psx/mod_runtime.h"
#include "psx/render_pass.h"
#include "psx/env_switch.h"
#include "psx/gl_renderer.h"
#include "psx/gl_renderer_test.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/host_clock.h"
#include "psx/host_fs.h"
#include "psx/host_osd.h"
#include "psx/host_shell.h"
#include "psx/present_shot.h"
#include "psx/png_write.h"
#include "psx/postfx.h"
#include "psx/rewind.h"

// What the last present showed and the crop of the last VRAM present (render passes save them).
int s_last_present_path = -1;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

namespace {

// --- settings ------------------------------------------------------------------------------------
int s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;
int s_present_d24 = 0;
int s_fmv_filter_cfg = 0;
GLuint s_bezel_tex = 0;

// --- present state -------------------------------------------------------------------------------
int s_present_w = 0, s_present_h = 0;
// One texture per on-screen image (message, volume, rewind, menu) with the pixels it holds: an
// image that did not change is not uploaded again, since writing a texture an earlier present
// sampled makes a software rasteriser finish the window's drawing first.
struct OsdTexture {
    GLuint tex = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> held;
};
constexpr int kOsdImages = 4;
OsdTexture s_osd[kOsdImages];
uint64_t s_osd_uploads = 0;
// The hold texture, shown again by a repeat: 1 a copy of the last drawn window, 2 a native frame
// captured by blending (shown fitted like a present, at 4:3 or the display aspect), 3 the source
// picture of a VRAM present, copied at its place in a texture of the source's size and drawn
// again with that present's quad.
GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_w = 0, s_hold_h = 0;
int s_hold_kind = 0;
int s_hold_force_4_3 = 0, s_hold_linear = 0;
// What a kind 3 repeat draws, as the present drew it.
struct HoldSource {
    float tex_w, tex_h, sx, sy, sw, sh;
    int scale, scanline_on, aspect_num, aspect_den;
    float scanline_strength;
};
HoldSource s_hold_src{};
// Largest source texture (in texels) a kind 3 hold copies; above it the present draws its picture
// twice, as a copy that size would cost more memory than the second drawing costs time.
constexpr int64_t kHoldSourceMaxTexels = 2048 * 1024;
uint64_t s_swaps_total = 0;

constexpr uint64_t kPresRing = 4096;
PresentRecord s_pres_ring[kPresRing];
uint64_t s_pres_seq = 0;

// Screenshot bursts: frames kept in memory and written after the last one.
constexpr int kShotPath = 512;
constexpr int kBurstMax = 240;
struct BurstFrame {
    std::unique_ptr<uint8_t[]> rgb;
    char kind;
    unsigned long long flips;
};
int s_burst_n = -1;  // -1 = not read yet
std::unique_ptr<BurstFrame[]> s_burst;
int s_burst_held = 0, s_burst_active = 0, s_burst_w = 0, s_burst_h = 0, s_burst_missing = 0;
char s_burst_path[kShotPath] = {};


bool has_context(void) { return s_ctx != nullptr && s_win != nullptr; }
bool pipeline_up(void) { return has_context() && s_raster_ok == 1; }

void window_size(int* w, int* h)
{
    *w = *h = 0;
    if (s_win)
        SDL_GetWindowSizeInPixels(s_win, w, h);
    *w = std::max(*w, 0);
    *h = std::max(*h, 0);
}

struct Rect {
    int x, y, w, h;
};

// The picture's rectangle in the window (GL convention, y from the bottom), in integers.
Rect fit_rect(int W, int H, int fit_4_3)
{
    const int64_t num = fit_4_3 ? 4 : s_aspect_num, den = fit_4_3 ? 3 : s_aspect_den;
    int64_t w = W, h = int64_t(W) * den / num;
    if (h > H) {
        w = int64_t(H) * num / den;
        h = H;
    }
    return Rect{int((W - w) / 2), int((H - h) / 2), int(w), int(h)};
}

// Where the window pass draws: the window, or the hold surface while a present draws its picture
// there too.
GLuint s_pass_target = 0;

void begin_window_pass(int W, int H)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_pass_target);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, W, H);
}

void clear_window(void)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void set_filter(GLuint tex, int linear)
{
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void uni1i(GLint loc, int v)
{
    if (loc >= 0)
        p_glUniform1i(loc, v);
}
void uni1f(GLint loc, float v)
{
    if (loc >= 0)
        p_glUniform1f(loc, v);
}
void uni2f(GLint loc, float a, float b)
{
    if (loc >= 0)
        p_glUniform2f(loc, a, b);
}
void uni4f(GLint loc, float a, float b, float c, float d)
{
    if (loc >= 0)
        p_glUniform4f(loc, a, b, c, d);
}

void draw_screen_triangle(void)
{
    p_glBindVertexArray(s_present_vao);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

// Draws a rectangle of a texture (in source units, scale texels each) into a window rectangle.
void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         Rect d, int rows_top_down, int apply_gamma, int scale)
{
    const bool area = scale >= 2 && sw > 0 && sh > 0 && d.w > 0 && d.h > 0 &&
                      (sw * float(scale) / float(d.w) > 1.25f || sh * float(scale) / float(d.h) > 1.25f);
    const bool lines = s_scanline_on && d.h > 0 && rows_top_down && tex_h > 0 && sh > 0;
    const float gamma = apply_gamma ? s_present_gamma : 1.0f;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_pass_target);
    glViewport(d.x, d.y, d.w, d.h);
    set_filter(tex, linear || area);
    present_program_use(area ? 0 : 1, lines || gamma != 1.0f);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, gamma);
    if (area) {
        uni1i(s_present_uSharp, 3);
        uni2f(s_present_uTexSize, tex_w * float(scale), tex_h * float(scale));
        uni2f(s_present_uSharpScale, float(d.w) / (sw * float(scale)), float(d.h) / (sh * float(scale)));
    } else {
        uni1i(s_present_uSharp, 0);
    }
    uni1i(s_present_uScanline, lines ? 1 : 0);
    if (lines) {
        uni1f(s_present_uScanlineStrength, s_scanline_strength);
        uni1f(s_present_uScanlineLines, tex_h);
        uni1f(s_present_uScanlineScale, float(d.h) / sh);
    }
    // Half a texel of the real texture inside the rectangle, so that no sample reaches past it.
    const float c = scale >= 2 ? 0.5f / float(scale) : 0.5f;
    const float x0 = (sx + c) / tex_w, x1 = (sx + sw - c) / tex_w;
    float ya = (sy + c) / tex_h, yb = (sy + sh - c) / tex_h;
    if (!rows_top_down)
        std::swap(ya, yb);
    uni4f(s_present_uUvRect, x0, ya, x1, yb);
    draw_screen_triangle();
}

void present_bezel(int W, int H, Rect p)
{
    if (W <= 0 || H <= 0 || !s_bezel_tex || (p.x <= 0 && p.y <= 0 && p.w >= W && p.h >= H))
        return;
    begin_window_pass(W, H);
    set_filter(s_bezel_tex, 1);
    present_program_use(1, 0);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, 1.0f);
    uni4f(s_present_uUvRect, 0, 0, 1, 1);
    uni1i(s_present_uScanline, 0);
    draw_screen_triangle();
}

bool probe_on(void)
{
    static PsxEnvSwitch sw{"PSX_GL_PRESENT_PROBE", psx_env_rule_on_when_one};
    return psx_env_get(&sw) != 0;
}

void pres_record(int type, int sx, int sy, int sw, int sh, Rect d)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    psx_video_telemetry_compose(2, s_out_scale, sw, sh, W, H, d.w, d.h);
    if ((type == 0 || type == 1 || type == 4) && postfx_configured())
        postfx_present(type != 4, 1, d.x, d.y, d.w, d.h);
    openxr_native_note_present(type, d.x, d.y, d.w, d.h);
    const auto i16 = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
    PresentRecord& r = s_pres_ring[s_pres_seq & (kPresRing - 1)];
    r = PresentRecord{};
    r.frame = uint32_t(s_frame_count);
    r.ticks = SDL_GetTicks();
    r.type = uint8_t(type);
    r.src_x = i16(sx);
    r.src_y = i16(sy);
    r.src_w = i16(sw);
    r.src_h = i16(sh);
    r.dst_x = i16(d.x);
    r.dst_y = i16(d.y);
    r.dst_w = i16(d.w);
    r.dst_h = i16(d.h);
    if (probe_on()) {
        r.gl_error = int16_t(glGetError());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (d.w > 0 && d.h > 0) {
            uint8_t px[3] = {};
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadPixels(d.x + d.w / 2, d.y + d.h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            r.win_r = px[0];
            r.win_g = px[1];
            r.win_b = px[2];
        }
        if (type == 0 && s_hr_fbo && sw > 0 && sh > 0) {
            uint8_t px[3] = {};
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels((sx + sw / 2) * s_hr_scale, (sy + sh / 2) * s_hr_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            r.surf_r = px[0];
            r.surf_g = px[1];
            r.surf_b = px[2];
            r.surf_valid = 1;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ++s_pres_seq;
}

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

// Draws the picture into the hold surface, when it can be, and then into the window; true when the
// hold was drawn, else the caller copies the window once it is complete. Drawn twice rather than
// copied: a copy of the window waits for the window's drawing to finish, which stalls the present
// on a software rasteriser, while the second drawing runs on with the first.
template <typename Draw>
bool draw_picture_and_hold(int W, int H, Draw draw)
{
    const bool hold = hold_draw_target(W, H);
    if (hold) {
        s_pass_target = s_hold_fbo;
        draw();
        s_pass_target = 0;
        s_hold_kind = 1;
        s_hold_force_4_3 = s_hold_linear = 0;
    }
    draw();
    return hold;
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

// The window pass of a target picture at d: the window cleared around it, the bezel, then quad().
template <typename Quad>
void draw_target_window(int W, int H, const Rect& d, Quad quad)
{
    begin_window_pass(W, H);
    if (!(d.x == 0 && d.y == 0 && d.w == W && d.h == H))
        clear_window();
    if (W > 0 && H > 0) {
        present_bezel(W, H, d);
        quad();
    }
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

// --- on-screen images ------------------------------------------------------------------------------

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
        case 0: return host_osd_image(px, w, h);
        case 1: return host_osd_volume_image(px, w, h);
        case 2: return psx_rewind_overlay_image(px, w, h);
        default: return psx_host_menu_overlay_image(px, w, h);
        }
    }
    *px = s_rth_ov.img[i];
    *w = s_rth_ov.w[i];
    *h = s_rth_ov.h[i];
    return *px && *w > 0 && *h > 0;
}

int needs_present(void) { return snapshot_on() ? s_rth_ov.needs_present : host_osd_needs_present(); }

void draw_osd_images(int W, int H)
{
    const int s = std::clamp(H / 480, 1, 8), m = 8 * s;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    // The menus first: messages raised while one is open are drawn over it.
    if (osd_image(2, &px, &iw, &ih)) {
        const double slide = snapshot_on() ? double(s_rth_ov.slide) : psx_rewind_slide();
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
    psx_host_overlay_draw(W, H);
}

// --- screenshots -----------------------------------------------------------------------------------

// The window as top-down RGB rows (GL reads bottom-up); null when a buffer cannot be had.
std::unique_ptr<uint8_t[]> read_window_rgb(int W, int H)
{
    const size_t row = size_t(W) * 3, bytes = row * size_t(H);
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[bytes]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[bytes]);
    if (!raw || !out)
        return nullptr;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, raw.get());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < H; ++y)
        std::memcpy(out.get() + size_t(y) * row, raw.get() + size_t(H - 1 - y) * row, row);
    return out;
}

int burst_count(void)
{
    if (s_burst_n >= 0)
        return s_burst_n;
    static PsxEnvSwitch sw{"PSX_PRESENT_SHOT_BURST", [](const char* v) -> int64_t {
                               return v ? std::clamp<int64_t>(std::strtoll(v, nullptr, 10), 0, kBurstMax) : 0;
                           }};
    s_burst_n = int(psx_env_get(&sw));
    if (s_burst_n > 0) {
        s_burst.reset(new (std::nothrow) BurstFrame[size_t(s_burst_n)]);
        if (!s_burst)
            s_burst_n = 0;
    }
    return s_burst_n;
}

bool shot_generated_only(void)
{
    static PsxEnvSwitch sw{"PSX_PRESENT_SHOT_GENERATED", psx_env_rule_on_when_set};
    return psx_env_get(&sw) != 0;
}

bool burst_capture(int W, int H)
{
    std::unique_ptr<uint8_t[]> rgb = read_window_rgb(W, H);
    if (!rgb)
        return false;
    BurstFrame& f = s_burst[s_burst_held++];
    f.rgb = std::move(rgb);
    f.kind = s_fg_presenting ? 'g' : 'r';
    f.flips = (unsigned long long)s_fg_flips;
    return true;
}

void burst_finish(void)
{
    int ok = s_burst_missing ? 0 : 1;
    if (s_burst_held < s_burst_n)
        ok = 0;
    for (int m = 0; m < s_burst_held; ++m) {
        BurstFrame& f = s_burst[m];
        char name[kShotPath + 32];
        const int n = std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_path, m, f.kind, f.flips);
        if (n < 0 || size_t(n) >= sizeof name || !png_publish_rgb(name, f.rgb.get(), s_burst_w, s_burst_h))
            ok = 0;
        f.rgb.reset();
    }
    s_burst_held = s_burst_active = s_burst_missing = 0;
    present_shot_done(ok);
}

void take_screenshots(int W, int H)
{
    const int n = burst_count();
    if (n > 0) {
        if (s_burst_active) {
            if (W != s_burst_w || H != s_burst_h || !burst_capture(W, H)) {
                s_burst_missing = 1;
                burst_finish();
            } else if (s_burst_held >= n) {
                burst_finish();
            }
            return;
        }
        char path[kShotPath];
        if (!present_shot_take(path, kShotPath))
            return;
        if (W <= 0 || H <= 0 || !path[0]) {
            present_shot_done(0);
            return;
        }
        std::memcpy(s_burst_path, path, sizeof path);
        s_burst_w = W;
        s_burst_h = H;
        s_burst_held = s_burst_missing = 0;
        if (!burst_capture(W, H)) {
            present_shot_done(0);
            return;
        }
        s_burst_active = 1;
        if (s_burst_held >= n)
            burst_finish();
        return;
    }
    if (shot_generated_only() && !s_fg_presenting)
        return;
    char path[kShotPath];
    if (!present_shot_take(path, kShotPath))
        return;
    if (W <= 0 || H <= 0) {
        present_shot_done(0);
        return;
    }
    std::unique_ptr<uint8_t[]> rgb = read_window_rgb(W, H);
    present_shot_done(rgb && png_publish_rgb(path, rgb.get(), W, H) ? 1 : 0);
}

}  // namespace

// --- swap ------------------------------------------------------------------------------------------

uint64_t gl_swaps_total(void) { return s_swaps_total; }

void gl_swap_now(void)
{
    ++s_swaps_total;
    const uint64_t dyn_t0 = s_dyn_on ? host_clock_ns() : 0;
    const bool timed = rt_on_render_thread() != 0;
    const uint64_t t0 = timed ? rt_now_ns() : 0;
    if (s_pt_on) {
        pt_target_fbo();
        GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        uint64_t back = 0;
        pt_submit(reinterpret_cast<uint64_t>(fence), &back, nullptr);
        if (back) {
            GLsync f = reinterpret_cast<GLsync>(back);
            p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
            p_glDeleteSync(f);
        }
        // A slot bound now stands for window 0: bind 0 again so it resolves to the new slot.
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (int i = 0; i < 4; ++i) {
            if (!s_pts_fbo[i])
                continue;
            if (GLuint(draw) == s_pts_fbo[i])
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            if (GLuint(read) == s_pts_fbo[i])
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
    } else {
        SDL_GL_SwapWindow(s_win);
        psx_video_telemetry_present(1);  // SDL2's swap reports no failure
    }
    if (s_dyn_on)
        dyn_ledger_note_swap(host_clock_ns() - dyn_t0);
    if (timed) {
        const uint64_t dt = rt_now_ns() - t0;
        s_rthf_swap_ns += dt;
        s_fg_swap_ema = s_fg_swap_ema == 0 ? double(dt) / 1e9 : 0.9 * s_fg_swap_ema + 0.1 * double(dt) / 1e9;
    }
}

void gl_swap_with_osd(void)
{
    int W = 0, H = 0;
    window_size(&W, &H);
    openxr_native_submit(W, H);
    if (s_present_prog && has_context() && W > 0 && H > 0)
        draw_osd_images(W, H);
    if (!s_rth_on || !rt_on_render_thread())
        host_osd_present_done();
    take_screenshots(W, H);
    // A real frame held back by frame generation is kept aside instead of shown.
    if (s_fg_capture_real && fg_keep_window(W, H))
        return;
    gl_swap_now();
}

namespace {

void swap_marked(void)
{
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    ++s_probe_swap;
}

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

void mark_all_present_dirty(void)
{
    for (uint64_t& w : s_present_dirty)
        w = ~0ull;
}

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

extern "C" uint64_t gl_test_osd_uploads(void) { return s_osd_uploads; }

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

// --- settings ----------------------------------------------------------------------------------------

extern "C" int gl_renderer_set_display_aspect(int num, int den)
{
    gl_rth_acquire("set_display_aspect");
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
    return s_aspect_num;
}

extern "C" int gl_renderer_fit_wide_aspect(int width, int* num, int* den)
{
    if (s_gl_max_dim <= 0 || !pipeline_up() || width <= 0 || !num || !den)
        return 0;
    const int64_t s = std::max({s_out_scale, s_alloc_scale, 1});
    const int64_t limit = s_gl_max_dim;
    const int64_t L = s * 512 > limit ? 1 : std::max<int64_t>(limit / s, 1);
    const int64_t n = *num, d = *den;
    int64_t need = width;
    if (n > 0 && d > 0 && 3 * n > 4 * d)
        need = width + 2 * (((3 * n - 4 * d) * width + 4 * d) / (8 * d));
    if (need <= L)
        return 0;
    if (L - 1 <= width) {
        *num = 4;
        *den = 3;
    } else {
        const int64_t a = 4 * (L - 1), b = 3 * int64_t(width), g = std::gcd(a, b);
        *num = int(a / g);
        *den = int(b / g);
    }
    return 1;
}

extern "C" int gl_renderer_set_scanlines(int on, float strength)
{
    gl_rth_acquire("set_scanlines");
    s_scanline_on = on != 0;
    s_scanline_strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
    return s_scanline_on;
}

extern "C" int gl_renderer_get_scanlines(float* strength)
{
    if (strength)
        *strength = s_scanline_strength;
    return s_scanline_on;
}

extern "C" void gl_renderer_set_post_gamma(float gamma)
{
    gl_rth_acquire("set_post_gamma");
    float g = std::isfinite(gamma) ? std::clamp(gamma, 0.5f, 3.0f) : 1.0f;
    if (std::fabs(g - 1.0f) <= 0.005f)
        g = 1.0f;
    if (g == s_present_gamma)
        return;
    s_present_gamma = g;
    mark_all_present_dirty();
    s_last_present_path = -1;
    s_force_present_remaining = 2;
    s_hold_kind = 0;
}

extern "C" float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

extern "C" void gl_renderer_set_fmv_filter(unsigned mode)
{
    gl_rth_acquire("set_fmv_filter");
    if (mode <= 3)
        s_fmv_filter_cfg = int(mode);
}

extern "C" int gl_renderer_set_fmv_chroma_smoothing(int on)
{
    gl_rth_acquire("fmv_chroma");
    s_fmv_chroma = on != 0;
    return s_fmv_chroma;
}

extern "C" int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }
extern "C" uint64_t gl_renderer_fmv_chroma_frames(void)
{
    gl_rth_acquire("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}

extern "C" int gl_renderer_note_present_depth24(int is_24bit)
{
    gl_rth_acquire("present_d24");
    s_present_d24 = is_24bit != 0;
    return s_present_d24;
}

extern "C" void gl_renderer_set_swap_interval(int interval)
{
    gl_rth_acquire("set_swap_interval");
    s_swap_interval = interval;
    s_pt_interval_gen.fetch_add(1);
    if (!has_context())
        return;
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

extern "C" int gl_renderer_get_swap_interval(void)
{
    gl_rth_acquire("get_swap_interval");
    if (!has_context())
        return -2;
    if (s_pt_on)
        return s_swap_interval;
    return SDL_GL_GetSwapInterval();
}

extern "C" int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height)
{
    gl_rth_acquire("set_bezel");
    if (s_bezel_tex && s_ctx)
        glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (width <= 0 || height <= 0 || !rgba)
        return 1;
    if (!pipeline_up() || (s_gl_max_dim > 0 && (width > s_gl_max_dim || height > s_gl_max_dim)))
        return 0;
    glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex)
        return 0;
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

extern "C" int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }

extern "C" uint64_t gl_renderer_pres_total(void)
{
    gl_rth_acquire("pres_total");
    return s_pres_seq;
}

extern "C" int gl_renderer_pres_get(uint64_t n, PresentRecord* out)
{
    gl_rth_acquire("pres_get");
    if (!out || n >= s_pres_seq || s_pres_seq - n > kPresRing)
        return 0;
    *out = s_pres_ring[n & (kPresRing - 1)];
    return 1;
}

// --- read-backs of the displayed area ------------------------------------------------------------------

extern "C" int gl_read_display_argb(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int capacity_px,
                                    int* out_w, int* out_h)
{
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !out || !pipeline_up() || int64_t(x) + w > 1024 ||
        int64_t(y) + h > 512)
        return 0;
    const int64_t s = s_out_scale, pw = w * s, ph = h * s;
    if (capacity_px < pw * ph || stride_bytes % 4 != 0 || stride_bytes < 4 * pw)
        return 0;
    flush_batches(kSiteReadDisplay);
    flush_cpu_upload();
    GLuint fbo = s_hr_fbo;
    if (s_hiw) {
        hiw_flush_queue();
        const HiwTile* t = hiw_tile_covering(x, x + w);
        fbo = t ? t->fbo : 0;
        x -= t ? t->x0 : 0;
    }
    if (!fbo)
        return 0;
    GLint read_fb = 0, pack_buf = 0, row_len = 0, align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The surface keeps VRAM row order: the first row read is the top line.
    glReadPixels(int(s * x), int(s * y), int(pw), int(ph), GL_BGRA, GL_UNSIGNED_BYTE, out);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
    glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    const size_t stride_px = size_t(stride_bytes / 4);
    for (int64_t r = 0; r < ph; ++r)
        for (int64_t c = 0; c < pw; ++c)
            out[size_t(r) * stride_px + size_t(c)] |= 0xFF000000u;
    if (out_w)
        *out_w = int(pw);
    if (out_h)
        *out_h = int(ph);
    return int(pw * ph);
}

extern "C" int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity_px, int* out_w,
                                              int* out_h)
{
    gl_rth_acquire("read_display_hires");
    const int64_t stride = int64_t(w) * s_out_scale * 4;
    if (w <= 0 || stride > INT32_MAX)
        return 0;
    return gl_read_display_argb(x, y, w, h, out, int(stride), capacity_px, out_w, out_h);
}

extern "C" int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h)
{
    gl_rth_acquire("capture_display_hires");
    if (h <= 0 || w <= 0 || !out || int64_t(stride) < int64_t(4) * w * s_out_scale)
        return 0;
    depth24_upload_policy();
    if (stride > 0 && stride % 4 == 0 && pipeline_up() && !s_depth24_skip_up) {
        const int n = gl_read_display_argb(x, y, w, h, out, stride, 0x7fffffff, nullptr, nullptr);
        if (n > 0)
            return n;
    }
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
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
