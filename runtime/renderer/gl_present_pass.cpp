// The window pass of the present path: the picture's fit in the window, the present program's
// uniforms, the textured quad a present draws, the bezel, and the ring of present records.
#include <SDL.h>

#include <algorithm>

#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "openxr_handoff.h"
#include "psx/env_switch.h"
#include "psx/gl_renderer.h"
#include "psx/frame_count.h"
#include "psx/postfx.h"
#include "psx/present_telemetry.h"

using namespace glpresent;

namespace {

// Has to stay a power of two, because slots are picked by masking with kPresRing - 1: record 5000
// goes to slot 904.
constexpr uint64_t kPresRing = 4096;
PresentRecord s_pres_ring[kPresRing];
// Counts the records ever written, so it is also the number of the next one; the newest readable
// record is s_pres_seq - 1.
uint64_t s_pres_seq = 0;

}  // namespace

namespace glpresent {

bool has_context(void) { return s_ctx != nullptr && s_win != nullptr; }
bool pipeline_up(void) { return has_context() && s_raster_ok == 1; }

void window_size(int* w, int* h)
{
    *w = *h = 0;
    // With no window both sizes stay 0, which callers test for before they draw or divide.
    if (s_win)
        SDL_GetWindowSizeInPixels(s_win, w, h);
    *w = std::max(*w, 0);
    *h = std::max(*h, 0);
}

// The picture's rectangle in the window (GL convention, y from the bottom), in integers.
Rect fit_rect(int W, int H, int fit_4_3)
{
    // Divides by both aspect terms, so neither may be zero; gl_renderer_set_display_aspect
    // replaces such values with 4:3. The full width is tried first and the full height if that is
    // too tall: 1920x1080 at 4:3 gives h = 1440, over 1080, so w becomes 1440 and the bars are 240
    // pixels on each side.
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
    // The scissor would also cut the clear that may follow, and blending, stencil or depth tests
    // left on by earlier drawing could change or drop the picture's pixels.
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
    // Leaves the texture bound on unit 0. The draws that follow sample that unit, and
    // gl_draw_osd_image uploads into this binding.
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void uni1i(GLint loc, int v)
{
    // GL gives -1 for a uniform the linked program does not have, so one set of calls serves
    // programs with different uniforms.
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
    // Uses the viewport, program and uniforms the caller has set. The program is unbound
    // afterwards, so each draw has to select it again before setting uniforms.
    p_glBindVertexArray(s_present_vao);
    gl_draw_arrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

// Draws a rectangle of a texture (in source units, scale texels each) into a window rectangle.
void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         Rect d, int rows_top_down, int apply_gamma, int scale)
{
    // True when the texture shrinks by more than a quarter on either axis. 320 units at scale 4
    // are 1280 texels: into 960 pixels that is 1.33 and counts, into 1100 it is 1.16 and does not.
    const bool area = scale >= 2 && sw > 0 && sh > 0 && d.w > 0 && d.h > 0 &&
                      (sw * float(scale) / float(d.w) > 1.25f || sh * float(scale) / float(d.h) > 1.25f);
    // A repeat of a window copy passes rows_top_down as 0, so the scan lines already in the copy
    // are not laid over it twice.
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
        // Window pixels per texel on each axis: 960 pixels for 1280 texels give 0.75.
        uni2f(s_present_uSharpScale, float(d.w) / (sw * float(scale)), float(d.h) / (sh * float(scale)));
    } else {
        uni1i(s_present_uSharp, 0);
    }
    uni1i(s_present_uScanline, lines ? 1 : 0);
    if (lines) {
        uni1f(s_present_uScanlineStrength, s_scanline_strength);
        uni1f(s_present_uScanlineLines, tex_h);
        // Window pixels per source line: 240 lines in 720 pixels give 3.
        uni1f(s_present_uScanlineScale, float(d.h) / sh);
    }
    // Half a texel of the real texture inside the rectangle, so that no sample reaches past it.
    const float c = scale >= 2 ? 0.5f / float(scale) : 0.5f;
    // At scale 4 the inset is 0.125 units, so a 320 wide picture at 0 samples from 0.125 to
    // 319.875.
    const float x0 = (sx + c) / tex_w, x1 = (sx + sw - c) / tex_w;
    float ya = (sy + c) / tex_h, yb = (sy + sh - c) / tex_h;
    // A copy of the window has its bottom row first, so its vertical range is turned round.
    if (!rows_top_down)
        std::swap(ya, yb);
    uni4f(s_present_uUvRect, x0, ya, x1, yb);
    draw_screen_triangle();
}

void present_bezel(int W, int H, Rect p)
{
    // Nothing to draw when the picture covers the window. Otherwise the bezel fills all of it with
    // blending off, so the picture has to be drawn after it.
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
    // Does more than keep a record: it also reports the present and runs the post effects, so it
    // belongs after the picture is drawn and before the swap.
    int W = 0, H = 0;
    window_size(&W, &H);
    psx_video_telemetry_compose(2, s_out_scale, sw, sh, W, H, d.w, d.h);
    if ((type == 0 || type == 1 || type == 4) && postfx_configured())
        postfx_present(type != 4, 1, d.x, d.y, d.w, d.h);
    openxr_native_note_present(type, d.x, d.y, d.w, d.h);
    // Saturates instead of wrapping: 40000 is kept as 32767, where a plain cast would give -25536.
    const auto i16 = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
    PresentRecord& r = s_pres_ring[s_pres_seq & (kPresRing - 1)];
    // Clears what an older present left in the slot, so that without the probe no old colours or
    // surf_valid remain.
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
    // The read-backs make the CPU wait for the GPU, and glGetError takes an error flag away from
    // later checks, so this runs only with the switch set.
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
        // The same centre point in the source surface, to compare with the window's pixel;
        // surf_valid tells a black sample from none.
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
    // Moves on only once the slot is filled, so every number below it refers to a finished record.
    ++s_pres_seq;
}

}  // namespace glpresent

extern "C" uint64_t gl_renderer_pres_total(void)
{
    gl_rth_acquire("pres_total");
    return s_pres_seq;
}

extern "C" int gl_renderer_pres_get(uint64_t n, PresentRecord* out)
{
    gl_rth_acquire("pres_get");
    // Only the last kPresRing records still exist: with 5000 written, 904 to 4999 can be read, and
    // 903 has been overwritten.
    if (!out || n >= s_pres_seq || s_pres_seq - n > kPresRing)
        return 0;
    *out = s_pres_ring[n & (kPresRing - 1)];
    return 1;
}
