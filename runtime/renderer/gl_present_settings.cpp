// The presentation settings: display aspect, scan lines, gamma, the FMV filter and chroma
// smoothing, the swap interval and the bezel.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "gl_present_state.h"
#include "gl_rth.h"
#include "gl_state.h"
#include "pass_state.h"
#include "psx/gl_renderer.h"

using namespace glpresent;

namespace glpresent {

// Both terms stay above zero, as fit_rect divides by either one.
int s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;
int s_present_d24 = 0;
int s_fmv_filter_cfg = 0;
GLuint s_bezel_tex = 0;

}  // namespace glpresent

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
    // Returns 1 only when it has replaced the aspect with a narrower one that fits the largest
    // texture, and 0 when the aspect can stay or cannot be judged.
    if (s_gl_max_dim <= 0 || !pipeline_up() || width <= 0 || !num || !den)
        return 0;
    const int64_t s = std::max({s_out_scale, s_alloc_scale, 1});
    const int64_t limit = s_gl_max_dim;
    // The widest picture in unscaled pixels: a limit of 4096 at scale 4 gives 1024. If 512 lines
    // do not fit at this scale, no widening can either, and 1 leads to 4:3 below.
    const int64_t L = s * 512 > limit ? 1 : std::max<int64_t>(limit / s, 1);
    const int64_t n = *num, d = *den;
    int64_t need = width;
    // Adds the same margin on both sides for an aspect wider than 4:3, rounded to whole pixels:
    // width 320 at 16:9 gets 53 a side, 426 in all.
    if (n > 0 && d > 0 && 3 * n > 4 * d)
        need = width + 2 * (((3 * n - 4 * d) * width + 4 * d) / (8 * d));
    if (need <= L)
        return 0;
    // No room for a margin, so the picture falls back to 4:3.
    if (L - 1 <= width) {
        *num = 4;
        *den = 3;
    } else {
        // The aspect that spreads width over L - 1 pixels, in lowest terms. For L = 1024 and width
        // 512 it is 4092:1536, or 341:128; put through the sum above, that needs exactly 1024.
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
    // Tested first because std::clamp lets a NaN through.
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
    // Values next to 1 become exactly 1, as present_target_quad compares with 1.0f to tell whether
    // gamma is needed: 1.004 counts as none.
    if (std::fabs(g - 1.0f) <= 0.005f)
        g = 1.0f;
    if (g == s_present_gamma)
        return;
    // The picture on screen has the old gamma, so it must be drawn again. A held window copy has
    // it baked in, so the hold is dropped and a repeat returns 0 until something new is held.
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
    // A mode above 3 is ignored and the earlier one stays.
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
    // Without a context the interval is only stored.
    if (!has_context())
        return;
    // A negative interval asks for adaptive sync, which not every driver offers; when refused,
    // plain sync is used and stored instead.
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

extern "C" int gl_renderer_get_swap_interval(void)
{
    gl_rth_acquire("get_swap_interval");
    // Not -1, which is a valid interval.
    if (!has_context())
        return -2;
    // SDL answers for the context current on the calling thread, so with s_pt_on the stored value
    // is given instead.
    if (s_pt_on)
        return s_swap_interval;
    return SDL_GL_GetSwapInterval();
}

extern "C" int gl_renderer_set_bezel(const uint8_t* rgba, int width, int height)
{
    gl_rth_acquire("set_bezel");
    // The old bezel goes before the new one is checked, so a failed call leaves none. A null image
    // or an empty size is the way to remove it and counts as success.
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
